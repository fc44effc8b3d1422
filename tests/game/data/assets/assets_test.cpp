// Asset fetcher: path checks, folder roots, and downloads from servers that the tests
// start on 127.0.0.1 (a plain HTTP server on a thread, and `openssl s_server` with a
// certificate made for the test), with the cache beside the test program or in a
// temporary folder.
//
// Sections: helpers; loopback HTTP server; text helpers; path checks; folder roots;
// downloads and the cache; HTTPS.
#include "data/assets/assets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/loads.hpp"
#include "support/files.hpp"
#include "support/http_environment.hpp"
#include "support/https_server.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

// ---------------------------------------------------------------- helpers

namespace fs = std::filesystem;
using assets::Bytes;
using assets::detail::Download;
using assets::detail::fetch_from;
using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::read_whole;
using test_support::Reply;
using test_support::TempDir;
using test_support::to_bytes;
using test_support::write_whole;
using testing::HasSubstr;
using testing::StartsWith;

// googletest owns the environment, sets it up before the first test and tears it down after the
// last. The pointer is kept so that its initializer registers the environment before the tests
// run.
const auto* const http_environment = testing::AddGlobalTestEnvironment(new test_support::LoopbackHttp);

// The same size and seed give the same bytes on each call, so a test can build the expected body
// again instead of keeping it. The cast keeps the low eight bits of each number.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Short time-outs so the failing cases stay quick.
Download quick() {
    // Fields not set here, such as `body_limit`, keep their defaults. Tests that need another
    // limit change their own copy.
    Download d;
    d.connect_timeout = 2'000ms;
    d.total_timeout = 5'000ms;
    return d;
}

// Splits at newlines without keeping them. "a\nb\n" gives "a" and "b": after "b" `start` is 4, the
// size of the text, so the final newline adds no empty line. A blank line in the middle is kept as
// an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline runs to the end of the text; `start` then passes the
            // size and the loop stops.
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Points the fetcher at a root of the test's own and gives the old one back afterwards.
class FetchAsset : public testing::Test {
protected:
    // googletest calls this even when a failed ASSERT leaves the test body early, so a changed
    // root doesn't reach the next test.
    void TearDown() override { assets::set_asset_root(previous_); }
    static void set_root(const std::string& root) { assets::set_asset_root(root); }

private:
    // Set while the fixture is being built, before the test body can call `set_root`. Each test
    // gets a new fixture, so this is the root that held just before that test.
    const std::string previous_ = assets::asset_root();
};

// ---------------------------------------------------------------- text helpers

TEST(NormalizeAssetPath, TurnsBackslashesIntoSlashesAndLowerCasesAllOfUnicode) {
    struct Case {
        std::string in, out;
    };
    // The result can be longer than the input: "İ" takes two bytes in UTF-8, but "i" with U+0307
    // takes three. Code that lower-cases in place or sizes its buffer by the input would fail that
    // row.
    const Case cases[] = {
        {R"(World\Maps\Kalimdor\Kalimdor_29_11.ADT)", "world/maps/kalimdor/kalimdor_29_11.adt"},
        {"Textures/ÄÖÜ_É.blp", "textures/äöü_é.blp"},
        {"ΟΔΟΣ/ΣΑΣ", "οδος/σας"},  // a word-final sigma lower-cases to ς
        {"İ.blp", "i\u0307.blp"},  // one letter becomes two code points
        {"already/lower_case-1.wav", "already/lower_case-1.wav"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assets::normalize_asset_path(c.in), c.out) << c.in;
    }
}

TEST(NormalizeAssetPath, KeepsBytesThatAreNotUtf8) {
    // FF can't occur in UTF-8 and C3 lacks its second byte. Both must come through unchanged,
    // while the letters and the backslash around them are still converted.
    EXPECT_EQ(assets::normalize_asset_path("A\xff\\B\xc3"), "a\xff/b\xc3");
}

TEST(PercentEncodePath, KeepsLettersDigitsAndFourMarksAndEncodesEveryOtherByte) {
    struct Case {
        std::string in, out;
    };
    // The four marks are slash, dot, hyphen and underscore; even "~" becomes %7E. Bytes are
    // encoded one at a time with upper-case digits, so "ä" gives two groups. "%" becomes %25, so
    // encoding a path twice changes it again. The NUL row needs its explicit length of 3, or the
    // string would end at "x".
    const Case cases[] = {
        {"World/Maps/a-b.c_d/09", "World/Maps/a-b.c_d/09"},
        {"a b~c", "a%20b%7Ec"},
        {"100%+?#&=", "100%25%2B%3F%23%26%3D"},
        {"ä", "%C3%A4"},
        {std::string("x\0y", 3), "x%00y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assets::percent_encode_path(c.in), c.out) << c.in;
    }
}

// ---------------------------------------------------------------- path checks

TEST(FetchPathCheck, RefusesPathsThatAreNotPlainNamesBeforeReadingAnything) {
    // This server has no files; it is here for its list of requested targets, which shows whether
    // a refused path got as far as a request.
    LoopbackServer server({});
    // A ".." segment is refused wherever it stands, even in "a/../b.adt", which would stay inside
    // the root. A "." is refused here at the start of a path; the next test shows that one further
    // on is accepted.
    const std::string refused[] = {"",     "/etc/passwd", "..",      "../x.adt",    "a/../b.adt",
                                   "a/..", ".",           "./a.adt", "a/b/../../.."};
    for (const auto& path : refused) {
        testing::internal::CaptureStderr();
        auto result = fetch_from(server.base(), path, std::nullopt, quick());
        // Take the captured text before any ASSERT. A failed ASSERT returns at once, and with the
        // capture still open the next `CaptureStderr` would abort, as googletest allows one at a
        // time.
        std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "bad asset path: " + path);
        EXPECT_EQ(printed, "") << path;
    }
    // Checked once after the loop, so it covers all the refused paths together.
    EXPECT_TRUE(server.targets().empty());
}

TEST(FetchPathCheck, AcceptsDoubledSlashesLaterDotsAndTrailingSlashes) {
    LoopbackServer server({});
    // The check looks at whole segments: "a..b" and "c.d..e" contain two dots in a row, but
    // neither segment is "..".
    const std::string accepted[] = {"world/maps/kalimdor/kalimdor_29_11.adt", "a//b.adt", "a/./b.adt", "a/b/",
                                    "a..b/c.d..e"};
    for (const auto& path : accepted) {
        auto result = fetch_from(server.base(), path, std::nullopt, quick());
        ASSERT_FALSE(result);  // the server knows none of them
        // A 404 is the wanted result here: it can come only from the server, so the path has
        // passed the check.
        EXPECT_THAT(result.error(), HasSubstr("http status: 404")) << path;
    }
    // `ElementsAre` compares order and count too, so each path must cause exactly one request.
    EXPECT_THAT(server.targets(),
                testing::ElementsAre("/files/world/maps/kalimdor/kalimdor_29_11.adt", "/files/a//b.adt",
                                     // the client drops "." segments of an address
                                     "/files/a/b.adt", "/files/a/b/", "/files/a..b/c.d..e"));
}

// ---------------------------------------------------------------- folder roots

TEST_F(FetchAsset, ReadsFromAFolderRootWithoutTouchingCacheOrCounter) {
    TempDir dir;
    write_whole(dir.path() / "world/a.adt", to_bytes("tile"));
    // The extra slashes must be trimmed, since the printed line below is expected with a single
    // slash between root and path.
    set_root(dir.path().string() + "///");
    // The counter belongs to the whole process and other tests add to it, so tests compare it with
    // an earlier reading and not with zero.
    auto before = loading::BYTES_FETCHED.load();

    testing::internal::CaptureStderr();
    auto result = assets::fetch_asset("world/a.adt");
    std::string printed = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, to_bytes("tile"));
    EXPECT_EQ(printed, fmt::format("[assets] reading {}/world/a.adt\n", dir.path().string()));
    EXPECT_EQ(loading::BYTES_FETCHED.load(), before);
    auto cache = assets::detail::cache_folder();
    ASSERT_TRUE(cache);
    // A copy in the cache would outlive this folder and could be served later in place of the
    // root's own file.
    EXPECT_FALSE(fs::exists(*cache / "world/a.adt"));
}

TEST_F(FetchAsset, FolderRootFailureNamesThePathAsGiven) {
    TempDir dir;
    fs::create_directories(dir.path() / "a_folder");
    set_root(dir.path().string());
    struct Case {
        std::string path, cause;
    };
    // This file must exist. If the name were cut at the NUL, the read would then succeed and the
    // last case below would notice.
    write_whole(dir.path() / "secret.adt", to_bytes("not this one"));
    // The length 15 counts the ten bytes of "secret.adt", the NUL and the four bytes of ".blp";
    // without it the string would stop at the NUL and name the real file.
    const Case cases[] = {
        {"missing.adt", "No such file or directory"},
        {"a_folder", "Is a directory"},
        // the system would read "secret.adt", cut at the NUL
        {std::string("secret.adt\0.blp", 15), "file name contained an unexpected NUL byte"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto result = assets::fetch_asset(c.path);
        std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result);
        // The error begins with the path as the caller gave it, without the root; only the printed
        // line shows the two joined.
        EXPECT_EQ(result.error(), c.path + ": " + c.cause);
        EXPECT_EQ(printed, fmt::format("[assets] reading {}/{}\n", dir.path().string(), c.path));
    }
}

TEST_F(FetchAsset, EmptyOrSlashOnlyRootReadsFromTheWorkingFolder) {
    TempDir dir;
    write_whole(dir.path() / "here.txt", to_bytes("cwd"));
    // The working folder is shared by the whole process, so it is noted here and put back after
    // the loop for the tests that follow.
    fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    // Trimming leaves all three roots empty. "/" therefore doesn't mean the top of the file
    // system, and the path is printed with no slash before it.
    for (const char* root : {"", "/", "///"}) {
        set_root(root);
        testing::internal::CaptureStderr();
        auto result = assets::fetch_asset("here.txt");
        std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result) << root << ": " << result.error();
        EXPECT_EQ(*result, to_bytes("cwd"));
        EXPECT_EQ(printed, "[assets] reading here.txt\n");
    }
    fs::current_path(previous);
}

TEST(FetchRoot, ServerPrefixesAreExactAndLowerCase) {
    LoopbackServer server({{"/files/a.txt", Reply{200, to_bytes("x")}}});
    std::string shouting = server.base();
    // Only the scheme changes; host and port still point at the running server. If the prefix were
    // compared without regard to case, the request would arrive and show up in `targets()`.
    shouting.replace(0, 4, "HTTP");
    testing::internal::CaptureStderr();
    auto result = fetch_from(shouting, "a.txt", std::nullopt, quick());
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("a.txt: "));
    // The "reading" line is the one printed for folder roots, so the upper-case address was taken
    // as a folder name. A download prints "got" instead.
    EXPECT_THAT(printed, StartsWith("[assets] reading HTTP://127.0.0.1:"));
    EXPECT_TRUE(server.targets().empty());
}

TEST(FetchRoot, TheVariableNamesTheRootWhenSetAndUtf8ElseTheDefaultServer) {
    struct Case {
        const char* value;
        std::string root;
    };
    const std::string fallback(assets::DEFAULT_ASSET_BASE);
    // After C3 a byte from 80 to BF must follow, but 28 is "(", so that value isn't UTF-8 and the
    // default is used. An empty value counts as set and stays empty, which differs from an unset
    // variable.
    const Case cases[] = {
        {nullptr, fallback},
        {"/data/\xc3\x28", fallback},
        {"/data/é", "/data/é"},
        {"", ""},
        {"http://127.0.0.1:8/files//", "http://127.0.0.1:8/files//"},  // fetches trim the slashes
    };
    for (const Case& c : cases) {
        // A null `const char*` must not be streamed into the message, hence the word "unset" for
        // that row.
        EXPECT_EQ(assets::detail::root_named_by(c.value), c.root) << (c.value ? c.value : "unset");
    }
    // Only the scheme and the ending are pinned, so the host can change without touching this
    // test.
    EXPECT_THAT(fallback, StartsWith("https://"));
    EXPECT_THAT(fallback, testing::EndsWith("/files"));
}

TEST_F(FetchAsset, TheEnvironmentIsReadOnceAndASetRootTakesItsPlace) {
    TempDir dir;
    write_whole(dir.path() / "a.txt", to_bytes("set"));
    // Asks for the root before the variable changes, so the environment has been read by then; the
    // second call must give the same answer.
    const std::string root = assets::asset_root();
    // No thread of this program runs now; the test main puts the variable back.
    ::setenv("VELMORA_ASSETS", "/nowhere", 1);
    EXPECT_EQ(assets::asset_root(), root);

    // A root set by the program wins over the one taken from the environment, both in `asset_root`
    // and in the fetch below.
    set_root(dir.path().string());
    EXPECT_EQ(assets::asset_root(), dir.path().string());
    // Captured only to keep the fetcher's line out of the test output; the text is dropped.
    testing::internal::CaptureStderr();
    auto result = assets::fetch_asset("a.txt");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, to_bytes("set"));
}

// ---------------------------------------------------------------- downloads and the cache

// Uses the real cache beside the test program, under a folder unique to this process.
class CacheBesideExecutable : public FetchAsset {
protected:
    // Later steps build paths from `cache_`, so a missing cache folder is a fatal failure, and
    // googletest then skips the test body. The process id keeps test programs that run at the same
    // time out of each other's files.
    void SetUp() override {
        auto folder = assets::detail::cache_folder();
        ASSERT_TRUE(folder);
        cache_ = *folder;
        prefix_ = fmt::format("assets-test-{}", ::getpid());
    }
    void TearDown() override {
        // With an error code `remove_all` reports failure without throwing, so the root is still
        // put back below. A folder that was never made is no error.
        std::error_code ignored;
        // Only this process's own folder: the cache folder itself stays, because removing
        // it races with another test process creating its folders inside it.
        fs::remove_all(cache_ / prefix_, ignored);
        // This override hides the base version, so it has to call it, or the root set by the test
        // would stay in place.
        FetchAsset::TearDown();
    }
    fs::path cache_;
    std::string prefix_;
};

TEST_F(CacheBesideExecutable, SecondFetchReadsTheCacheSilentlyAndDownloadsNothing) {
    std::string path = prefix_ + "/world/maps/kalimdor/kalimdor_29_11.adt";
    // 70,000 / 1,024 is 68.4, which is why the line checked below says 68 KB.
    Bytes body = random_bytes(70'000, 1);  // more than one 64 KiB read
    LoopbackServer server({{"/files/" + path, Reply{200, body}}});
    set_root(server.base());

    auto before = loading::BYTES_FETCHED.load();
    testing::internal::CaptureStderr();
    auto first = assets::fetch_asset(path);
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, body);
    // The counter grows by the size of the body, not by the rounded kilobytes that are printed.
    EXPECT_EQ(loading::BYTES_FETCHED.load() - before, body.size());
    // The time differs from run to run, so the line is matched by a pattern and not compared as
    // text.
    EXPECT_TRUE(std::regex_match(printed, std::regex("\\[assets\\] got " + path + ": 68 KB in \\d+ ms\n")))
        << printed;
    EXPECT_EQ(read_whole(cache_ / path), body);
    // The temporary file went by rename; nothing else is left beside the cache file.
    EXPECT_EQ(std::distance(fs::directory_iterator((cache_ / path).parent_path()), fs::directory_iterator{}),
              1);

    // Read again so that the comparison below covers the second fetch alone.
    before = loading::BYTES_FETCHED.load();
    testing::internal::CaptureStderr();
    auto second = assets::fetch_asset(path);
    printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, body);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(loading::BYTES_FETCHED.load(), before);
    // One request for both fetches: the second doesn't even ask the server whether the file has
    // changed.
    EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(CacheBesideExecutable, AnyCacheFileIsServedEvenAnEmptyOne) {
    std::string path = prefix_ + "/empty.wav";
    // The file is put in the cache by hand and the server knows no files, so a fetch that treated
    // an empty file as missing would end in a 404.
    write_whole(cache_ / path, {});
    LoopbackServer server({});
    set_root(server.base());
    auto result = assets::fetch_asset(path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(server.targets().empty());
}

TEST(FetchFromServer, TrailingSlashesOfTheRootAndEncodedPathsGiveTheSameAddress) {
    // Only this one address is known. A doubled slash or a differently encoded byte would get a
    // 404 and fail the fetch.
    LoopbackServer server({{"/files/sounds/a%20b%7Ec.wav", Reply{200, to_bytes("ok")}}});
    for (const char* suffix : {"", "/", "///"}) {
        auto result = fetch_from(server.base() + suffix, "sounds/a b~c.wav", std::nullopt, quick());
        ASSERT_TRUE(result) << suffix << ": " << result.error();
        EXPECT_EQ(*result, to_bytes("ok"));
    }
    EXPECT_THAT(server.targets(), testing::Each(std::string("/files/sounds/a%20b%7Ec.wav")));
}

TEST(FetchFromServer, ReportsKilobytesRoundedDown) {
    struct Case {
        std::size_t size;
        int kb;
    };
    // Sizes on both sides of a step: 2,047 / 1,024 is 1.999 and must print 1, while 2,048 prints
    // 2. The row with 0 also shows that an empty body is a successful download.
    const Case cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}};
    std::map<std::string, Reply> replies;
    for (const auto& c : cases) {
        replies[fmt::format("/files/{}.bin", c.size)] = Reply{200, random_bytes(c.size, 2)};
    }
    LoopbackServer server(replies);
    for (const auto& c : cases) {
        std::string path = fmt::format("{}.bin", c.size);
        testing::internal::CaptureStderr();
        auto result = fetch_from(server.base(), path, std::nullopt, quick());
        std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->size(), c.size);
        EXPECT_TRUE(std::regex_match(
            printed, std::regex(fmt::format("\\[assets\\] got {}: {} KB in \\d+ ms\n", path, c.kb))))
            << printed;
    }
}

TEST(FetchFromServer, FailingStatusesAreErrorsWithTheAddressAndAreNotCached) {
    TempDir cache;
    // 399 is the last status below the error range and has no location to follow, so it tests the
    // border from the good side. The 404 case below needs no entry, as the server answers that for
    // paths it doesn't know.
    LoopbackServer server({{"/files/gone.blp", Reply{410, to_bytes("gone")}},
                           {"/files/broken.blp", Reply{500, to_bytes("oops")}},
                           {"/files/moved.blp", Reply{399, to_bytes("fine")}}});
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {{"missing.blp", 404}, {"gone.blp", 410}, {"broken.blp", 500}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto result = fetch_from(server.base(), c.path, cache.path(), quick());
        std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result) << c.path;
        // The error gives the full address, unlike a folder root's error, which gives only the
        // path.
        EXPECT_EQ(result.error(), fmt::format("{}/{}: http status: {}", server.base(), c.path, c.status));
        EXPECT_EQ(printed, "");
    }
    // Checked after the loop and before the 399 fetch, which is given no cache. Even an unfinished
    // temporary file would show here.
    EXPECT_TRUE(fs::is_empty(cache.path()));
    auto below = fetch_from(server.base(), "moved.blp", std::nullopt, quick());
    ASSERT_TRUE(below) << below.error();
    EXPECT_EQ(*below, to_bytes("fine"));
}

TEST(FetchFromServer, FollowsAMovedFileAndCachesItsBodyNotTheRedirect) {
    TempDir cache;
    // The redirect has a body of its own, so returning or caching it in place of the file's would
    // be noticed.
    Reply moved{301, to_bytes("see elsewhere")};
    // The location is a path without a host, so the client has to complete it from the address it
    // asked first.
    moved.location = "/files/new/sky.blp";
    LoopbackServer server(
        {{"/files/old/sky.blp", moved}, {"/files/new/sky.blp", Reply{200, to_bytes("sky")}}});
    testing::internal::CaptureStderr();
    auto result = fetch_from(server.base(), "old/sky.blp", cache.path(), quick());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, to_bytes("sky"));
    // The cache uses the path that was asked for, not the one redirected to, so the next fetch of
    // the old path can find it.
    EXPECT_EQ(read_whole(cache.path() / "old/sky.blp"), to_bytes("sky"));
}

TEST(FetchFromServer, BodyOverTheLimitFailsAndIsNotCachedWhileOneAtTheLimitIsWhole) {
    TempDir cache;
    Download limited = quick();
    // The limit is inclusive: 100,000 bytes pass and 100,001 fail.
    limited.body_limit = 100'000;
    LoopbackServer server({{"/files/at.m2", Reply{200, random_bytes(100'000, 3)}},
                           {"/files/over.m2", Reply{200, random_bytes(100'001, 4)}}});

    testing::internal::CaptureStderr();
    auto over = fetch_from(server.base(), "over.m2", cache.path(), limited);
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(over);
    // This failure comes while the body is being read, so the text carries no address.
    EXPECT_EQ(over.error(), "the response body is larger than request limit: 100000");
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(fs::is_empty(cache.path()));

    auto at = fetch_from(server.base(), "at.m2", cache.path(), limited);
    ASSERT_TRUE(at) << at.error();
    // Seed 3 again builds the same bytes the server was given.
    EXPECT_EQ(*at, random_bytes(100'000, 3));
    EXPECT_EQ(read_whole(cache.path() / "at.m2"), *at);
}

TEST(FetchFromServer, DefaultBodyLimitIs64MiB) {
    // 64 * 1,024 * 1,024 is 67,108,864. The tests mostly run with the shorter times from `quick`,
    // so the defaults are pinned here.
    EXPECT_EQ(Download{}.body_limit, 67'108'864u);
    EXPECT_EQ(Download{}.connect_timeout, 5s);
    EXPECT_EQ(Download{}.total_timeout, 60s);
}

TEST(FetchFromServer, StalledServersTimeOutWithinTheOverallLimit) {
    Bytes body = random_bytes(50'000, 5);
    // Two ways to stall: one server sends nothing at all, the other stops after 20,000 of its
    // 50,000 bytes. The time limit must cover the wait for the reply as well as the body.
    Reply silent_reply;
    silent_reply.stall_before_reply = true;
    Reply halfway_reply{200, body};
    halfway_reply.stall_after = 20'000;
    LoopbackServer server({{"/files/silent.adt", silent_reply}, {"/files/halfway.adt", halfway_reply}});
    Download impatient = quick();
    // Each fetch should give up after about half a second, so both take about one. The bound of 5
    // seconds at the end leaves room for a busy machine.
    impatient.total_timeout = 500ms;

    auto started = std::chrono::steady_clock::now();
    auto silent = fetch_from(server.base(), "silent.adt", std::nullopt, impatient);
    auto halfway = fetch_from(server.base(), "halfway.adt", std::nullopt, impatient);
    auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(silent);
    // Only the start is compared, because the rest of the text comes from the client's own
    // time-out message.
    EXPECT_THAT(silent.error(), StartsWith(server.base() + "/silent.adt: timeout: "));
    // Once the body is under way a failure carries only its own text.
    ASSERT_FALSE(halfway);
    EXPECT_THAT(halfway.error(), StartsWith("timeout: "));
    EXPECT_LT(elapsed, 5s);
}

TEST(FetchFromServer, UnreachableServerIsAnErrorWithTheAddress) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and `bind` lets the system choose a free one. `getsockname` then
    // writes the chosen port back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);  // nobody listens on this port now
    // The port is stored in network byte order, so `ntohs` must turn it round before it is printed
    // into the address.
    std::string base = fmt::format("http://127.0.0.1:{}/files", ntohs(address.sin_port));

    auto result = fetch_from(base, "a.adt", std::nullopt, quick());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(base + "/a.adt: connection failed"));
}

TEST(FetchFromServer, UnwritableCacheStillReturnsTheBytesAndSaysSoOnce) {
    TempDir dir;
    write_whole(dir.path() / "not_a_folder", to_bytes("file"));
    // The parent is a regular file, so no folder can be made under it, whatever rights the user
    // has. Taking away write permission wouldn't stop a test run as root.
    fs::path cache = dir.path() / "not_a_folder" / "cache";
    LoopbackServer server({{"/files/world/a.adt", Reply{200, to_bytes("tile")}}});

    testing::internal::CaptureStderr();
    auto result = fetch_from(server.base(), "world/a.adt", cache, quick());
    std::string printed = testing::internal::GetCapturedStderr();

    // The cache is an extra: failing to write it costs a warning, not the result of the fetch.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, to_bytes("tile"));
    auto lines = lines_of(printed);
    // Exactly two lines, the download and one warning, even though both the folder and the file
    // are out of reach.
    ASSERT_EQ(lines.size(), 2u) << printed;
    EXPECT_THAT(lines[0], StartsWith("[assets] got world/a.adt: 0 KB in "));
    EXPECT_THAT(lines[1], StartsWith("[assets] can't cache world/a.adt: "));
}

// "a/b/" names no file; its download must not leave a folder where "a/b" is cached.
TEST(FetchFromServer, TrailingSlashPathIsNotCachedAndLeavesTheFilesPlaceFree) {
    TempDir cache;
    // The two bodies differ, so the checks below can tell which address was really fetched.
    LoopbackServer server(
        {{"/files/a/b/", Reply{200, to_bytes("listing")}}, {"/files/a/b", Reply{200, to_bytes("file")}}});

    // The order matters: the path with the slash goes first, so a folder left at "a/b" would block
    // the second fetch from caching its file.
    testing::internal::CaptureStderr();
    auto slashed = fetch_from(server.base(), "a/b/", cache.path(), quick());
    auto plain = fetch_from(server.base(), "a/b", cache.path(), quick());
    std::string printed = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(slashed) << slashed.error();
    EXPECT_EQ(*slashed, to_bytes("listing"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, to_bytes("file"));
    EXPECT_THAT(printed, HasSubstr("[assets] can't cache a/b/: "));
    // The colon keeps this apart from the warning expected above, which reads "a/b/:" and so
    // doesn't contain "a/b:".
    EXPECT_THAT(printed, testing::Not(HasSubstr("can't cache a/b:")));
    EXPECT_EQ(read_whole(cache.path() / "a/b"), to_bytes("file"));
}

TEST(FetchFromServer, FailedCacheRenameLeavesNoTemporaryFile) {
    TempDir cache;
    // A file can't be renamed over a folder, so the download and the temporary file succeed and
    // only the last step fails.
    fs::create_directories(cache.path() / "taken.adt" / "inside");  // a folder where the file goes
    LoopbackServer server({{"/files/taken.adt", Reply{200, to_bytes("tile")}}});

    testing::internal::CaptureStderr();
    auto result = fetch_from(server.base(), "taken.adt", cache.path(), quick());
    std::string printed = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(printed, HasSubstr("[assets] can't cache taken.adt: "));
    // Lists what is left at the top of the cache: the folder made above and nothing else, so the
    // temporary file must be gone.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(cache.path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_THAT(left, testing::ElementsAre(fs::path("taken.adt")));
}

// Many threads fetch the same paths at once, including two files that share a stem,
// while a watcher keeps reading the cache files: a cache file, once there, is always
// complete and always the right file's.
TEST(FetchFromServer, ConcurrentWritersNeverExposeAPartialOrForeignCacheFile) {
    TempDir cache;
    // Both names have the stem "tree". Temporary files named by the stem alone would collide, and
    // one download could end up under the other's name. The different sizes and seeds make such a
    // mix-up visible.
    const std::map<std::string, Bytes> files = {{"tree.m2", random_bytes(300'000, 6)},
                                                {"tree.blp", random_bytes(200'000, 7)}};
    std::map<std::string, Reply> replies;
    for (const auto& [name, body] : files) {
        // Sent in pieces with pauses, 300,000 bytes need ten pieces of up to 32,768. That
        // stretches each download so that the sixteen fetches overlap.
        Reply slow{200, body};
        slow.piece = 32'768;
        slow.pause = 2ms;
        replies["/files/doodads/" + name] = slow;
    }
    LoopbackServer server(replies);

    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<int> full_reads{0};
    // Compares each file it finds with the whole expected body, so a half-written file and the
    // other file's bytes both count as bad reads.
    std::thread watcher([&] {
        while (!done) {
            for (const auto& [name, body] : files) {
                fs::path file = cache.path() / "doodads" / name;
                // The folder doesn't exist until the first fetch writes it; with the error code
                // `exists` doesn't throw, and the watcher just tries again.
                std::error_code error;
                if (!fs::exists(file, error)) {
                    continue;
                }
                (read_whole(file) == body ? full_reads : bad_reads)++;
            }
        }
    });
    // The capture takes the stderr of the whole process, so warnings from all the fetching threads
    // land in one text.
    testing::internal::CaptureStderr();
    std::vector<std::thread> fetchers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 16; ++i) {
        // `i` is copied because the loop goes on changing it while the threads run. The rest is
        // shared by reference and outlives the threads, which are joined below.
        fetchers.emplace_back([&, i] {
            // The map is sorted by name, so even numbers fetch "tree.blp" and odd ones "tree.m2",
            // eight threads each.
            const auto& [name, body] = *std::next(files.begin(), i % 2);
            auto result = fetch_from(server.base(), "doodads/" + name, cache.path(), quick());
            if (!result || *result != body) {
                failures++;
            }
        });
    }
    for (auto& t : fetchers) {
        t.join();
    }
    // Set only after all fetchers have been joined, so the watcher looks on during the whole time
    // files are written. Without it the next join would never return.
    done = true;
    watcher.join();
    std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_THAT(printed, testing::Not(HasSubstr("can't cache")));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cache.path() / "doodads")) {
        left.push_back(entry.path().filename().string());
    }
    // Just the two finished files: sixteen writers must leave none of their temporary files
    // behind.
    EXPECT_THAT(left, testing::UnorderedElementsAre("tree.m2", "tree.blp"));
    for (const auto& [name, body] : files) {
        EXPECT_EQ(read_whole(cache.path() / "doodads" / name), body) << name;
    }
}

// ---------------------------------------------------------------- HTTPS

TEST(FetchFromServer, HttpsVerifiesTheServerCertificate) {
    // It ends after two connections, or when this test ends it.
    test_support::HttpsFileServer server(2);
    // The helper couldn't start its server, so there is nothing to test; the test is marked as
    // skipped, not failed.
    if (!server.started()) {
        GTEST_SKIP() << "openssl is not available to serve HTTPS";
    }
    Bytes body = random_bytes(5'000, 8);
    // The file lies under "files" because the root below ends in "/files", and the server maps
    // addresses to its own folder.
    write_whole(server.folder() / "files/textures/sky.blp", body);
    std::string base = server.origin() + "/files";

    TempDir cache;
    // Without the extra certificate file the client has no reason to accept the one made for this
    // test, so the fetch must fail and leave nothing in the cache.
    auto untrusted = fetch_from(base, "textures/sky.blp", cache.path(), quick());
    ASSERT_FALSE(untrusted);
    EXPECT_THAT(untrusted.error(), StartsWith(base + "/textures/sky.blp: "));
    EXPECT_TRUE(fs::is_empty(cache.path()));

    Download trusting = quick();
    // The one change from the first fetch. Same server, same file, so the success that follows
    // comes from knowing the authority and not from skipping the check.
    trusting.extra_ca_file = server.ca_file();
    auto trusted = fetch_from(base, "textures/sky.blp", cache.path(), trusting);
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(*trusted, body);
    EXPECT_EQ(read_whole(cache.path() / "textures/sky.blp"), body);
}

}  // namespace
