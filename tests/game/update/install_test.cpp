// Download, verification and installation: archives built in the test, served on
// 127.0.0.1, installed over a stand-in executable in a folder of the test's own.
//
// Sections: helpers; addresses and digests; the archive's entry; the start test;
// replacement; whole downloads; leftovers and concurrent updates; restart; printing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/http_environment.hpp"
#include "support/https_server.hpp"
#include "support/loopback_server.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "update/update.hpp"

namespace {

// ---------------------------------------------------------------- helpers

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::LoopbackServer;
using test_support::make_tar_gz;
using test_support::read_whole;
using test_support::Reply;
using test_support::TarEntry;
using test_support::to_bytes;
using test_support::write_whole;
using testing::HasSubstr;
using update::Progress;
using update::Release;
using update::UpdateStage;
using update::detail::Settings;

// Registering from a namespace-scope initializer puts the environment in place before the tests
// run, whichever main the test program has. GoogleTest takes ownership of the object, so nothing
// here deletes it, and the pointer is kept only so that the call can stand as an initializer.
const auto* const http_environment = testing::AddGlobalTestEnvironment(new test_support::LoopbackHttp);

// The stand-in program's bytes: a real executable for this machine.
const Bytes& stand_in() {
    // Read once, at the first call, and kept until the program ends. The helpers below build
    // copies from begin() of one call and begin() of another, which is valid only because each
    // call returns the same vector.
    static const Bytes bytes = read_whole(VELMORA_STAND_IN);
    return bytes;
}

// What a broken release pipeline might publish: the start of a real build.
Bytes truncated_program() { return Bytes(stand_in().begin(), stand_in().begin() + 4096); }

// An ELF header like the stand-in's with one field changed.
Bytes elf_with(std::size_t offset, std::uint8_t value) {
    // 64 bytes are the whole header of a 64-bit ELF file, and a 32-bit one needs 52, so the copy
    // ends no sooner than the header does. The offset isn't checked and must stay below 64.
    Bytes bytes(stand_in().begin(), stand_in().begin() + 64);
    bytes[offset] = value;
    return bytes;
}

// Lists one level only, by bare names, hidden files included, so a temporary copy left behind
// shows up. The order of directory_iterator is unspecified: compare several names without regard
// to order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// ---------------------------------------------------------------- addresses and digests

TEST(ArchiveUrl, HttpsIsAbsoluteAndEverythingElseIsAPathBelowTheBase) {
    const std::string base = "https://releases.example.org/game";
    struct Case {
        std::string url, address;
    };
    const Case cases[] = {
        {"https://cdn.example.org/v2.tar.gz", "https://cdn.example.org/v2.tar.gz"},
        {"/v2.tar.gz", base + "/v2.tar.gz"},
        {"v2.tar.gz", base + "/v2.tar.gz"},
        {"//cdn.example.org/v2.tar.gz", base + "/cdn.example.org/v2.tar.gz"},
        {"@cdn.example.org/v2.tar.gz", base + "/@cdn.example.org/v2.tar.gz"},
        {"http://cdn.example.org/v2.tar.gz", base + "/http://cdn.example.org/v2.tar.gz"},
        {"HTTPS://cdn.example.org/v2.tar.gz", base + "/HTTPS://cdn.example.org/v2.tar.gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::detail::archive_url(base, c.url), c.address) << c.url;
    }
    // Exactly one slash joins the two parts, whether the url brings it, as here, the base does, as
    // in the next line, or neither does, as with "v2.tar.gz" above.
    EXPECT_EQ(update::detail::archive_url("https://example.org", "/a"), "https://example.org/a");
    EXPECT_EQ(update::detail::archive_url("https://example.org/", "a"), "https://example.org/a");
}

TEST(Sha256Hex, GivesLowerCaseHex) {
    // The digests of "abc" and of empty input are well-known SHA-256 values. The letter case
    // matters because the update compares digests as text: an upper-case one in the release is
    // refused in the failure cases below.
    EXPECT_EQ(update::detail::sha256_hex(to_bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(update::detail::sha256_hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// ---------------------------------------------------------------- the archive's entry

TEST(IsNativeExecutable, OnlyAnElfProgramForThisMachine) {
    EXPECT_TRUE(update::detail::is_native_executable(stand_in()));
    EXPECT_FALSE(update::detail::is_native_executable(to_bytes("#!/bin/sh\necho new\n")));
    // 40 bytes end inside the header of either word size, so the length has to be checked before
    // the header's fields are read.
    EXPECT_FALSE(update::detail::is_native_executable(Bytes(stand_in().begin(), stand_in().begin() + 40)));
    // Byte 4 of an ELF header is the class, 1 for 32-bit and 2 for 64-bit. The test picks the one
    // this build doesn't have: with 8-byte pointers it writes 1.
    EXPECT_FALSE(update::detail::is_native_executable(elf_with(4, sizeof(void*) == 8 ? 1 : 2)));  // word size
    // The file type starts at offset 16, and 1 there means an object file still to be linked,
    // which the system can't start although its machine and word size are right.
    EXPECT_FALSE(update::detail::is_native_executable(elf_with(16, 1)));  // relocatable
    // The machine field starts at offset 18. Adding one to its first byte gives some other machine
    // wherever the test is built; on x86-64, for example, 62 becomes 63.
    EXPECT_FALSE(update::detail::is_native_executable(elf_with(18, stand_in()[18] + 1)));  // machine
}

TEST(ReadExecutableEntry, TakesTheFirstEntryWhoseLastComponentIsTheGame) {
    Bytes other = stand_in();
    other.push_back(1);
    struct Case {
        std::vector<TarEntry> entries;
        // Points at the static bytes of stand_in(), which outlive the cases, so the expected
        // program isn't copied for each of them.
        const Bytes* expected;
    };
    // The last path component must equal velmora_game exactly, letter case included:
    // velmora_game.sh and Velmora_game are passed over even though they come first. Folders in
    // front don't matter, and of two matches the earlier in the archive wins.
    const Case cases[] = {
        {{{"velmora_game", stand_in()}}, &stand_in()},
        {{{"README", to_bytes("hi")}, {"release/bin/velmora_game", stand_in()}}, &stand_in()},
        {{{"a/velmora_game", stand_in()}, {"b/velmora_game", other}}, &stand_in()},
        {{{"velmora_game.sh", other}, {"Velmora_game", other}, {"velmora_game", stand_in()}}, &stand_in()},
        // Packed as a folder: the folder entry comes first and is not the program.
        {{{"velmora_game/", {}, TarEntry::Kind::Folder}, {"velmora_game/velmora_game", stand_in()}},
         &stand_in()},
    };
    for (const auto& c : cases) {
        auto content = update::detail::read_executable_entry(make_tar_gz(c.entries));
        // Has to be an ASSERT: the next line dereferences the result, which is valid only when it
        // holds a value.
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(*content, *c.expected);
    }
}

TEST(ReadExecutableEntry, RefusesAnythingButANonEmptyProgramForThisMachine) {
    using Kind = TarEntry::Kind;
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
        std::string error;
    };
    // A folder or another name is skipped and the search goes on, while a link with the right name
    // ends it with an error. The hard link is refused even though its target x holds a good
    // program. The messages give the entry's full path in the archive, as in bin/velmora_game, and
    // are compared whole.
    const Case cases[] = {
        {"none",
         {{"velmora_game.sh", stand_in()}, {"bin/Velmora_game", stand_in()}},
         "the release archive has no velmora_game in it"},
        {"only a folder",
         {{"velmora_game/", {}, Kind::Folder}, {"velmora_game/README", to_bytes("hi")}},
         "the release archive has no velmora_game in it"},
        {"link after a folder",
         {{"velmora_game/", {}, Kind::Folder}, {"velmora_game/velmora_game", {}, Kind::Symlink, "/bin/sh"}},
         "the release archive's velmora_game/velmora_game is not a regular file"},
        {"symlink",
         {{"bin/velmora_game", {}, Kind::Symlink, "/bin/sh"}},
         "the release archive's bin/velmora_game is not a regular file"},
        {"hard link",
         {{"x", stand_in()}, {"velmora_game", {}, Kind::Hardlink, "x"}},
         "the release archive's velmora_game is not a regular file"},
        {"empty", {{"velmora_game", {}}}, "the release archive's velmora_game is empty"},
        {"script",
         {{"velmora_game", to_bytes("#!/bin/sh\nrm -rf ~\n")}},
         "the release archive's velmora_game is not a program for this machine"},
        {"other machine",
         {{"velmora_game", elf_with(18, stand_in()[18] + 1)}},
         "the release archive's velmora_game is not a program for this machine"},
    };
    for (const auto& c : cases) {
        auto content = update::detail::read_executable_entry(make_tar_gz(c.entries));
        ASSERT_FALSE(content) << c.name;
        EXPECT_EQ(content.error(), c.error) << c.name;
    }
}

TEST(ReadExecutableEntry, BoundsTheUnpackedSize) {
    Bytes archive = make_tar_gz({{"velmora_game", stand_in()}});
    auto too_big = update::detail::read_executable_entry(archive, stand_in().size() - 1);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), fmt::format("the release archive's velmora_game is larger than {} bytes",
                                           stand_in().size() - 1));
    EXPECT_TRUE(update::detail::read_executable_entry(archive, stand_in().size()));
    // 512 MiB, that is 512 * 1024 * 1024 bytes.
    EXPECT_EQ(update::detail::ARCHIVE_LIMIT, 536'870'912u);
}

TEST(ReadExecutableEntry, BoundsWhatAllEntriesUnpackTo) {
    // A run of zeros ahead of the program packs into almost nothing but takes its time to skip.
    const std::uint64_t zeros = 4 << 20;
    Bytes archive = make_tar_gz({{"zeros", Bytes(zeros, 0)}, {"velmora_game", stand_in()}});
    // Guards the test's premise: 4 MiB of zeros, 4,194,304 bytes, must pack together with the
    // program into fewer than 41,943 bytes. Otherwise a bound on the download alone would already
    // catch such an archive.
    ASSERT_LT(archive.size(), zeros / 100);
    const std::uint64_t limit = 1 << 20;
    // The third argument bounds the sum over the entries, skipped ones included. The entry limit
    // stays at its large default, so only the sum can fail here: 4 MiB of zeros against 1 MiB.
    auto bomb = update::detail::read_executable_entry(archive, update::detail::ARCHIVE_LIMIT, limit);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error(), fmt::format("the release archive unpacks to more than {} bytes", limit));
    // The program counts as well, and a bound above the whole lets it through.
    Bytes alone = make_tar_gz({{"velmora_game", stand_in()}});
    // The entry limit admits the program exactly, so it is the total, set to half its size, that
    // refuses it.
    EXPECT_FALSE(update::detail::read_executable_entry(alone, stand_in().size(), stand_in().size() / 2));
    EXPECT_TRUE(update::detail::read_executable_entry(archive, update::detail::ARCHIVE_LIMIT, 2 * zeros));
    EXPECT_EQ(update::detail::UNPACKED_LIMIT, 2 * update::detail::ARCHIVE_LIMIT);
}

TEST(ReadExecutableEntry, BrokenArchivesAreErrorsNotCrashes) {
    Bytes whole = make_tar_gz({{"velmora_game", stand_in()}});
    // Half of the compressed bytes: the start is valid gzip, and the data runs out only while it
    // is being unpacked. The plain text below isn't gzip at all, and the last input is empty. Only
    // the failure is checked, not its wording.
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    EXPECT_FALSE(update::detail::read_executable_entry(cut));
    EXPECT_FALSE(update::detail::read_executable_entry(to_bytes("not an archive at all")));
    EXPECT_FALSE(update::detail::read_executable_entry({}));
}

// ---------------------------------------------------------------- the start test

// A shell script standing in for a program, executable.
fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
    fs::path path = folder / name;
    write_whole(path, to_bytes("#!/bin/sh\n" + body));
    // The permissions are set after writing, as the system refuses to start a script without an
    // execute bit. The interpreter line put in front of the body is what lets it be started
    // directly like a program.
    fs::permissions(path, fs::perms(0755));
    return path;
}

TEST(SelfTest, OnlyABuildThatStartsAndIsNotOlderThanTheReleasePasses) {
    test_support::TempDir dir;
    write_whole(dir.path() / "truncated", truncated_program());
    // Made executable so that the failure comes from the cut-off contents and not from a lack of
    // permission.
    fs::permissions(dir.path() / "truncated", fs::perms(0755));
    // Answers only when started as the updater starts it: one argument, updates off,
    // nothing to read.
    fs::path strict = script(dir.path(), "strict",
                             "[ $# = 1 ] && [ \"$1\" = --build-time ] && [ \"$VELMORA_NO_UPDATE\" = 1 ] && "
                             "! read line && echo 2099-01-01T00:00:00Z\n");
    struct Case {
        std::string name;
        fs::path program;
        std::string release_date;
        // Otherwise a part of the expected message. It can be a fragment where the full text
        // depends on the system, as for the truncated program, which may be refused at the start
        // or die after it.
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"same time", VELMORA_STAND_IN, "2099-01-01T00:00:00Z", ""},
        {"later than the release", VELMORA_STAND_IN, "2098-12-31T23:59:59+00:00", ""},
        {"started as the updater starts it", strict, "2099-01-01T00:00:00Z", ""},
        {"older", VELMORA_STAND_IN_OLD, "2099-01-01T00:00:00Z",
         "the new build's time 2000-01-01T00:00:00Z is older than the release's date 2099-01-01T00:00:00Z"},
        {"release a second later", VELMORA_STAND_IN, "2099-01-01T00:00:01Z", "is older than"},
        {"crashes", VELMORA_STAND_IN_CRASH, "2099-01-01T00:00:00Z",
         "the new build was ended by signal 6 (Aborted) when started with --build-time"},
        {"truncated", dir.path() / "truncated", "2099-01-01T00:00:00Z", "the new build "},
        {"never answers", VELMORA_STAND_IN_HANG, "2099-01-01T00:00:00Z",
         "the new build didn't answer --build-time within 500 ms"},
        {"fails", script(dir.path(), "fails", "echo 2099-01-01T00:00:00Z; exit 3\n"), "2099-01-01T00:00:00Z",
         "the new build ended with status 3 when started with --build-time"},
        {"answers, then fails", VELMORA_STAND_IN_FAIL, "2099-01-01T00:00:00Z",
         "the new build ended with status 1 when started with --build-time"},
        {"no time", script(dir.path(), "no_time", "echo hello\n"), "2099-01-01T00:00:00Z",
         "the new build gave no valid build time: "},
        {"two lines",
         script(dir.path(), "two_lines", "echo 2099-01-01T00:00:00Z; echo 2099-01-01T00:00:00Z\n"),
         "2099-01-01T00:00:00Z", "the new build gave no valid build time: "},
        {"chatty", script(dir.path(), "chatty", "yes 2099-01-01T00:00:00Z\n"), "2099-01-01T00:00:00Z",
         "the new build printed more than a build time for --build-time"},
        {"missing", dir.path() / "missing", "2099-01-01T00:00:00Z",
         "the new build can't be started: No such file or directory"},
    };
    for (const auto& c : cases) {
        // The 500 ms apply to each start. They keep the hanging program short and appear in its
        // message, and the good programs have to answer within them too.
        auto tested = update::detail::self_test(c.program, c.release_date, 500ms);
        if (c.error.empty()) {
            // The text after << is evaluated only when the expectation fails, so error() isn't
            // called on a result that holds a value.
            EXPECT_TRUE(tested) << c.name << ": " << tested.error();
        } else {
            ASSERT_FALSE(tested) << c.name;
            // Checked apart from the fragment, so that even the cases with a short one, such as
            // "is older than", have a message that says what it is about.
            EXPECT_THAT(tested.error(), testing::StartsWith("the new build")) << c.name;
            EXPECT_THAT(tested.error(), HasSubstr(c.error)) << c.name;
        }
    }
}

// ---------------------------------------------------------------- replacement

TEST(ReplaceExecutable, ReplacesByRenameKeepingTheTargetsPermissions) {
    test_support::TempDir dir;
    fs::path exe = dir.path() / "velmora_game";
    write_whole(exe, to_bytes("old build"));
    // A mode that differs from the usual one of a new file and from the 0755 used elsewhere, so
    // finding it afterwards shows that it was taken over from the old file.
    fs::permissions(exe, fs::perms(0750));

    auto replaced = update::detail::replace_executable(exe, to_bytes("new build"));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_whole(exe), to_bytes("new build"));
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("velmora_game"));
}

TEST(ReplaceExecutable, ALinkedExecutableReplacesTheFileTheLinkPointsTo) {
    test_support::TempDir dir;
    fs::path real = dir.path() / "opt/velmora_game";
    write_whole(real, to_bytes("old build"));
    fs::path link = dir.path() / "bin/velmora_game";
    fs::create_directories(link.parent_path());
    fs::create_symlink(real, link);

    auto replaced = update::detail::replace_executable(link, to_bytes("new build"));
    ASSERT_TRUE(replaced) << replaced.error();
    // Renaming onto the link's own path would put a regular file in place of the link and leave
    // the old build in opt. The link therefore has to be resolved first and the rename done in the
    // folder of the real file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_whole(real), to_bytes("new build"));
}

TEST(ReplaceExecutable, FailedRenameLeavesTheTargetAndNoTemporaryCopy) {
    test_support::TempDir dir;
    fs::path exe = dir.path() / "velmora_game";
    fs::create_directories(exe / "inside");  // something the rename can't replace

    auto replaced = update::detail::replace_executable(exe, to_bytes("new build"));
    ASSERT_FALSE(replaced);
    // The message begins with the path of the target, which the user knows, and not with that of
    // the temporary copy.
    EXPECT_THAT(replaced.error(), testing::StartsWith(exe.string() + ": "));
    EXPECT_TRUE(fs::is_directory(exe / "inside"));
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("velmora_game"));
}

// The check sees the very file that is then renamed, complete and with the target's
// permissions; a refusal leaves the target and no copy.
TEST(ReplaceExecutable, InstallsOnlyWhatTheCheckAccepted) {
    test_support::TempDir dir;
    fs::path exe = dir.path() / "velmora_game";
    write_whole(exe, to_bytes("old build"));
    fs::permissions(exe, fs::perms(0755));
    fs::path checked;
    // An empty result means accepted, an error refuses the installation. The lambda records the
    // path it was given, so that the test can tell afterwards that it ran.
    auto accept = [&](const fs::path& program) -> tl::expected<void, update::Error> {
        checked = program;
        // The copy lies in the target's own folder, because a rename is atomic only within one
        // file system.
        EXPECT_EQ(program.parent_path(), dir.path());
        EXPECT_THAT(program.filename().string(), testing::StartsWith(".velmora_game.__temp__"));
        EXPECT_EQ(read_whole(program), to_bytes("new build"));
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
        return {};
    };
    ASSERT_TRUE(update::detail::replace_executable(exe, to_bytes("new build"), accept));
    // Without this, a replacement that never called the check would pass, since the expectations
    // inside the lambda wouldn't run.
    EXPECT_FALSE(checked.empty());
    EXPECT_EQ(read_whole(exe), to_bytes("new build"));

    auto refuse = [](const fs::path&) -> tl::expected<void, update::Error> {
        return tl::unexpected(update::Error("the new build crashed"));
    };
    // The target now holds "new build", so the third text, "newest build", would show at once if
    // the refused bytes had been installed.
    auto refused = update::detail::replace_executable(exe, to_bytes("newest build"), refuse);
    ASSERT_FALSE(refused);
    // The check's error comes back word for word, without the path that a failed rename puts in
    // front.
    EXPECT_EQ(refused.error(), "the new build crashed");
    EXPECT_EQ(read_whole(exe), to_bytes("new build"));
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("velmora_game"));
}

// ---------------------------------------------------------------- whole downloads

// An old "executable" in a folder of its own and a server for the release archive.
class Install : public testing::Test {
protected:
    void SetUp() override {
        write_whole(exe_, to_bytes("old build"));
        fs::permissions(exe_, fs::perms(0755));
    }
    Settings settings_for(const std::string& base) {
        // The test server speaks plain HTTP, so both protocols are allowed here; the HTTPS test
        // narrows this again. The time-outs are short enough to end a hanging test and long enough
        // for transfers on the same machine. Fields not set keep their defaults, and tests change
        // single ones afterwards.
        Settings s;
        s.base = base;
        s.protocols = "http,https";
        s.connect_timeout = 1'000ms;
        s.download_timeout = 5'000ms;
        return s;
    }
    Release release_of(const Bytes& archive, std::string url = "/v2.tar.gz") {
        return Release{"2099-01-01T00:00:00Z", std::move(url), update::detail::sha256_hex(archive)};
    }
    // Runs the download thread's body and returns what it printed.
    std::string run(const Settings& settings, const Release& release) {
        testing::internal::CaptureStderr();
        // Called directly and not on a thread of its own, so the stage, the files and the output
        // are final when it returns. The capture takes the stderr of the whole process, and
        // GoogleTest allows only one at a time.
        update::detail::update_thread(settings, release, exe_, progress_);
        return testing::internal::GetCapturedStderr();
    }
    void expect_old_build_untouched() {
        EXPECT_EQ(read_whole(exe_), to_bytes("old build"));
        EXPECT_EQ(progress_.load_stage(), UpdateStage::Failed);
    }

    // Declared before exe_, whose initializer uses its path: members are initialized in the order
    // of their declaration and destroyed in reverse, so the folder also outlasts the rest.
    test_support::TempDir dir_;
    fs::path exe_ = dir_.path() / "velmora_game";
    Progress progress_ = Progress::start();
};

TEST_F(Install, NewerBuildIsDownloadedVerifiedAndInstalled) {
    Bytes archive = make_tar_gz({{"release/velmora_game", stand_in()}});
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive}}});

    std::string printed = run(settings_for(server.base()), release_of(archive));

    EXPECT_EQ(progress_.load_stage(), UpdateStage::Installed) << printed;
    EXPECT_EQ(read_whole(exe_), stand_in());
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
    // The server announces the size of this reply, so total is known and ends up equal to the
    // bytes counted while reading.
    EXPECT_EQ(progress_.total->load(), archive.size());
    EXPECT_EQ(progress_.downloaded->load(), archive.size());
    // The whole output is compared, so a successful update prints these two lines and nothing
    // more. An archive of less than one megabyte shows as 0 MB.
    EXPECT_EQ(printed,
              fmt::format("[update] downloading {}/v2.tar.gz\n[update] downloaded 0 MB, checksum OK\n",
                          server.base()));
    EXPECT_THAT(names_in(dir_.path()), testing::ElementsAre("velmora_game"));
}

TEST_F(Install, ArchiveWithoutContentLengthOverHttpsStillCompletes) {
    test_support::HttpsFileServer server;
    if (!server.started()) {
        GTEST_SKIP() << "openssl is not available to serve HTTPS";
    }
    Bytes archive = make_tar_gz({{"velmora_game", stand_in()}});
    write_whole(server.folder() / "rel/v2.tar.gz", archive);
    Settings settings = settings_for(server.origin() + "/rel");
    settings.protocols = "https";
    // The server's certificate comes from an authority made for the test, which the system doesn't
    // know, so the download has to be told to accept it.
    settings.ca_file = server.ca_file();

    std::string printed = run(settings, release_of(archive));

    EXPECT_EQ(progress_.load_stage(), UpdateStage::Installed) << printed;
    // 0 stands for an unknown size: without Content-Length there is nothing to set total from,
    // while downloaded still counts each byte. A progress display must not divide by total
    // unchecked.
    EXPECT_EQ(progress_.total->load(), 0u);
    EXPECT_EQ(progress_.downloaded->load(), archive.size());
    EXPECT_EQ(read_whole(exe_), stand_in());
}

TEST_F(Install, FailuresLeaveTheOldBuildAndNoFilesBehind) {
    Bytes good = make_tar_gz({{"velmora_game", stand_in()}});
    Bytes missing = make_tar_gz({{"velmora_game.sh", stand_in()}});
    Bytes folder = make_tar_gz({{"velmora_game/", {}, TarEntry::Kind::Folder}});
    Bytes crashes = make_tar_gz({{"velmora_game", read_whole(VELMORA_STAND_IN_CRASH)}});
    Bytes truncated = make_tar_gz({{"velmora_game", truncated_program()}});
    Bytes older = make_tar_gz({{"velmora_game", read_whole(VELMORA_STAND_IN_OLD)}});
    Bytes fails = make_tar_gz({{"velmora_game", read_whole(VELMORA_STAND_IN_FAIL)}});
    Bytes bomb = make_tar_gz({{"zeros", Bytes(4 << 20, 0)}, {"velmora_game", stand_in()}});
    Bytes link = make_tar_gz({{"velmora_game", {}, TarEntry::Kind::Symlink, "/bin/sh"}});
    // Its release is made from the cut bytes, so the checksum matches and unpacking is what fails.
    Bytes broken(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Release upper = release_of(good);
    for (char& c : upper.sha256) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, and char may be signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string name;
        Bytes body;
        Release release;
        std::string error;
        // Only the last case sets this: its 4 MiB of zeros go past 1 << 20, that is 1,048,576
        // bytes. The others keep the real limit.
        std::uint64_t unpacked_limit = update::detail::UNPACKED_LIMIT;
    };
    // The cases follow the order of the steps: download, checksum, unpacking, start test. Fields
    // that belong to a later step can be dummies, such as the date "d" with a wrong digest, or the
    // digest "00" with an address that gives 404. The broken archive has an empty error, so only
    // the common "update failed" prefix is checked for it.
    const std::vector<Case> cases = {
        {"wrong digest", good, Release{"d", "/v2.tar.gz", std::string(64, '0')},
         "the download didn't match its checksum"},
        {"upper-case digest", good, upper, "the download didn't match its checksum"},
        {"missing entry", missing, release_of(missing), "the release archive has no velmora_game in it"},
        {"folder entry", folder, release_of(folder), "the release archive has no velmora_game in it"},
        {"link entry", link, release_of(link), "is not a regular file"},
        {"broken archive", broken, release_of(broken), ""},
        {"not found", {}, Release{"d", "/gone.tar.gz", "00"}, "404"},
        {"crashes when started", crashes, release_of(crashes), "the new build was ended by signal"},
        {"truncated program", truncated, release_of(truncated), "the new build "},
        {"older than the manifest", older, release_of(older), "is older than the release's date"},
        {"answers, then fails", fails, release_of(fails), "the new build ended with status 1"},
        {"unpacks too far", bomb, release_of(bomb), "the release archive unpacks to more than 1048576 bytes",
         1 << 20},
    };
    for (const auto& c : cases) {
        // A fresh progress for each case: the stage Failed left by the one before would otherwise
        // satisfy the check even if this run never set it.
        progress_ = Progress::start();
        LoopbackServer server({{"/files/v2.tar.gz", Reply{200, c.body}}});
        Settings settings = settings_for(server.base());
        settings.unpacked_limit = c.unpacked_limit;
        std::string printed = run(settings, c.release);
        expect_old_build_untouched();
        EXPECT_THAT(printed, HasSubstr("[update] update failed: ")) << c.name;
        EXPECT_THAT(printed, HasSubstr(c.error)) << c.name;
        EXPECT_THAT(names_in(dir_.path()), testing::ElementsAre("velmora_game")) << c.name;
    }
}

TEST_F(Install, OversizeBodyFailsWhileOneAtTheLimitIsRead) {
    Bytes archive = make_tar_gz({{"velmora_game", stand_in()}});
    Settings settings = settings_for("");
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive}}});
    settings = settings_for(server.base());
    // One byte less than the body. This limit is applied to the compressed response, before the
    // checksum and before anything is unpacked.
    settings.archive_limit = archive.size() - 1;
    std::string printed = run(settings, release_of(archive));
    expect_old_build_untouched();
    EXPECT_THAT(printed, HasSubstr(fmt::format("[update] update failed: the response body is larger than the "
                                               "limit of {} bytes",
                                               archive.size() - 1)));

    // Sent without announcing its size, the body is stopped as it grows past the limit.
    Reply piecemeal{200, archive};
    piecemeal.piece = 1000;
    LoopbackServer unannounced({{"/files/v2.tar.gz", piecemeal}});
    settings.base = unannounced.base();
    // Reset for the same reason as between the failure cases: the first run has already left the
    // stage at Failed.
    progress_ = Progress::start();
    printed = run(settings, release_of(archive));
    expect_old_build_untouched();
    EXPECT_THAT(printed, HasSubstr("larger than the limit"));
}

TEST_F(Install, StalledDownloadFailsAfterItsTimeOut) {
    Bytes archive = make_tar_gz({{"velmora_game", stand_in()}});
    Reply halfway{200, archive};
    // The server sends half of the body and then nothing more while the connection stays open, so
    // only the time-out can end the download.
    halfway.stall_after = archive.size() / 2;
    LoopbackServer server({{"/files/v2.tar.gz", halfway}});
    Settings settings = settings_for(server.base());
    settings.download_timeout = 500ms;
    std::string printed = run(settings, release_of(archive));
    expect_old_build_untouched();
    // The bytes that did arrive are counted as they come in, so the figure stands at exactly half
    // when the time-out strikes.
    EXPECT_EQ(progress_.downloaded->load(), archive.size() / 2);
    EXPECT_THAT(printed, HasSubstr("timed out"));
}

// ---------------------------------------------------------------- leftovers and concurrent updates

// A file outside the install folder that a planted link aims at.
class InstallBesideOthers : public Install {
protected:
    void SetUp() override {
        // The override replaces the base's SetUp, so the old build must be put in place by calling
        // it explicitly.
        Install::SetUp();
        write_whole(victim_, to_bytes("the user's file"));
    }
    test_support::TempDir elsewhere_;
    fs::path victim_ = elsewhere_.path() / "notes.txt";
    Bytes archive_ = make_tar_gz({{"velmora_game", stand_in()}});
};

TEST_F(InstallBesideOthers, LeftoversOfKilledUpdatesAndPlantedLinksAreRemovedFirst) {
    write_whole(dir_.path() / "velmora_game.update", Bytes(1000, 1));  // a partial unpacked program
    write_whole(dir_.path() / ".velmora_game.__temp__0123456789abcdef", Bytes(1000, 2));  // a killed install
    // The name has the form of a temporary copy, so the link is removed, and only the link:
    // deleting or emptying what it points to would destroy the user's file.
    fs::create_symlink(victim_, dir_.path() / ".velmora_game.__temp__00000000000000aa");
    // Not the updater's names: kept.
    write_whole(dir_.path() / "velmora_game.update.bak", to_bytes("kept"));
    // A leftover's tag is 16 lower-case hexadecimal digits. This one has other letters and the
    // next one upper-case digits, so both files are taken for someone else's and kept.
    write_whole(dir_.path() / ".velmora_game.__temp__notatag0notatag", to_bytes("kept"));
    write_whole(dir_.path() / ".velmora_game.__temp__0123456789ABCDEF", to_bytes("kept"));
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive_}}});

    std::string printed = run(settings_for(server.base()), release_of(archive_));

    EXPECT_EQ(progress_.load_stage(), UpdateStage::Installed) << printed;
    EXPECT_EQ(read_whole(exe_), stand_in());
    EXPECT_EQ(read_whole(victim_), to_bytes("the user's file"));
    EXPECT_THAT(names_in(dir_.path()),
                testing::UnorderedElementsAre("velmora_game", "velmora_game.update.bak",
                                              ".velmora_game.__temp__notatag0notatag",
                                              ".velmora_game.__temp__0123456789ABCDEF"));
}

// The download once went to "velmora_game.update", opened through whatever lay there.
TEST_F(InstallBesideOthers, APlantedLinkIsNeverWrittenThrough) {
    fs::create_symlink(victim_, dir_.path() / "velmora_game.update");
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive_}}});

    std::string printed = run(settings_for(server.base()), release_of(archive_));

    EXPECT_EQ(progress_.load_stage(), UpdateStage::Installed) << printed;
    EXPECT_EQ(read_whole(victim_), to_bytes("the user's file"));
    // Changing permissions follows links just as writing does. An execute bit on the user's file
    // would show that the updater had set the mode through the link.
    EXPECT_EQ(fs::status(victim_).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_THAT(names_in(dir_.path()), testing::ElementsAre("velmora_game"));
}

// Folders are never the updater's: one with a leftover's name is kept and is no hindrance.
TEST_F(InstallBesideOthers, AFolderWithALeftoversNameIsKeptAndInNobodysWay) {
    // The file inside makes this a real, filled folder: treating it as a leftover would either
    // lose "kept" or fail on a folder that isn't empty.
    write_whole(dir_.path() / "velmora_game.update/inside", to_bytes("kept"));
    write_whole(dir_.path() / ".velmora_game.__temp__00000000000000bb/inside", to_bytes("kept"));
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive_}}});

    std::string printed = run(settings_for(server.base()), release_of(archive_));

    EXPECT_EQ(progress_.load_stage(), UpdateStage::Installed) << printed;
    EXPECT_EQ(read_whole(exe_), stand_in());
    EXPECT_EQ(read_whole(dir_.path() / "velmora_game.update/inside"), to_bytes("kept"));
    EXPECT_EQ(read_whole(dir_.path() / ".velmora_game.__temp__00000000000000bb/inside"), to_bytes("kept"));
}

// The program may itself bear a leftover's name (older builds downloaded to
// "velmora_game.update"; a user may copy the game under any name) or be started through
// a link of such a name: neither is taken for a leftover, and the update installs.
TEST(InstallUnderLeftoverNames, TheRunningProgramAndItsLinksAreKept) {
    Bytes archive = make_tar_gz({{"velmora_game", stand_in()}});
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive}}});
    Settings settings;
    settings.base = server.base();
    settings.protocols = "http";
    Release release{"2099-01-01T00:00:00Z", "/v2.tar.gz", update::detail::sha256_hex(archive)};
    enum class Other { None, Symlink, Hardlink };
    struct Case {
        std::string name;
        std::string program;  // the program's file
        Other other;  // "velmora_game.update" beside "velmora_game"
        std::string started_as;
    };
    // The leftover's name is used in turn for the program itself, for the link it is started
    // through, and for a symbolic and a hard link that merely lie beside it. Recognizing the
    // program by its name alone would fail on the last two, since there it is started as
    // velmora_game.
    const Case cases[] = {
        {"named like the old download", "velmora_game.update", Other::None, "velmora_game.update"},
        {"started through a link of that name", "velmora_game", Other::Symlink, "velmora_game.update"},
        {"a link of that name beside it", "velmora_game", Other::Symlink, "velmora_game"},
        {"a hard link of that name beside it", "velmora_game", Other::Hardlink, "velmora_game"},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        fs::path program = dir.path() / c.program;
        write_whole(program, to_bytes("old build"));
        fs::permissions(program, fs::perms(0755));
        fs::path other = dir.path() / "velmora_game.update";
        if (c.other == Other::Symlink) {
            // A relative target is resolved from the link's own folder, so it means the
            // velmora_game beside it and not one in the working directory.
            fs::create_symlink("velmora_game", other);
        } else if (c.other == Other::Hardlink) {
            fs::create_hard_link(program, other);
        }
        // Taken before the update and compared as a set afterwards: the update may neither remove
        // one of the names nor leave a new one.
        std::vector<std::string> names_before = names_in(dir.path());
        Progress progress = Progress::start();

        testing::internal::CaptureStderr();
        update::detail::update_thread(settings, release, dir.path() / c.started_as, progress);
        std::string printed = testing::internal::GetCapturedStderr();

        EXPECT_EQ(progress.load_stage(), UpdateStage::Installed) << c.name << ": " << printed;
        // Read through the program's real path: when it was started through the link, the file
        // behind the link must be the one replaced.
        EXPECT_EQ(read_whole(program), stand_in()) << c.name;
        EXPECT_THAT(names_in(dir.path()), testing::UnorderedElementsAreArray(names_before)) << c.name;
        if (c.other == Other::Symlink) {
            EXPECT_TRUE(fs::is_symlink(other)) << c.name;
        } else if (c.other == Other::Hardlink) {
            // The rename gives the name velmora_game a new file, while the hard link still refers
            // to the old one. Seeing the new build here would mean that the old file had been
            // overwritten in place.
            EXPECT_EQ(read_whole(other), to_bytes("old build")) << c.name;
        }
    }
}

// A second start of the program while the first one updates touches nothing of it.
TEST_F(InstallBesideOthers, ASecondUpdateGivesWayToOneUnderWay) {
    int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // A flock belongs to the open file description, so the updater's own open of the folder
    // conflicts with this one even within the same process. LOCK_NB makes the call fail instead of
    // wait if the lock is already taken. Closing the descriptor after the run releases it.
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);  // what the first update holds
    write_whole(dir_.path() / ".velmora_game.__temp__0123456789abcdef", to_bytes("the first one's"));
    LoopbackServer server({{"/files/v2.tar.gz", Reply{200, archive_}}});

    std::string printed = run(settings_for(server.base()), release_of(archive_));
    ::close(folder);

    expect_old_build_untouched();
    EXPECT_EQ(printed, fmt::format("[update] update failed: another update is under way in {}\n",
                                   dir_.path().string()));
    // No request reached the server, so the lock is tried before the download and a second start
    // costs no traffic.
    EXPECT_TRUE(server.targets().empty());
    // The clean-up of leftovers must also come after the lock: this file has a leftover's name,
    // but it belongs to the update that is under way.
    EXPECT_EQ(read_whole(dir_.path() / ".velmora_game.__temp__0123456789abcdef"),
              to_bytes("the first one's"));

    // Once the first one is done, the next start updates.
    progress_ = Progress::start();
    printed = run(settings_for(server.base()), release_of(archive_));
    EXPECT_EQ(progress_.load_stage(), UpdateStage::Installed) << printed;
}

// Two starts of the program updating one install folder at once: while the first one
// downloads, the second gives way and touches nothing; the first one installs.
TEST_F(InstallBesideOthers, OfTwoUpdatesAtOnceTheSecondGivesWay) {
    Reply slow{200, archive_};
    // At most eight pieces: an archive of 8,000 bytes would go out in pieces of 1,001. With 200 ms
    // between them the transfer takes over a second, enough for the second update to run in the
    // meantime and well within the 5 s allowed for a download.
    slow.piece = archive_.size() / 8 + 1;
    slow.pause = 200ms;
    LoopbackServer first_server({{"/files/v2.tar.gz", slow}});
    LoopbackServer second_server({{"/files/v2.tar.gz", Reply{200, archive_}}});
    Progress first = Progress::start();
    std::thread first_update([&] {
        update::detail::update_thread(settings_for(first_server.base()), release_of(archive_), exe_, first);
    });
    // Once bytes have arrived, the first update surely holds the lock. The test of the stage ends
    // the loop if that update fails early, when the count might stay at 0 for good.
    while (first.downloaded->load() == 0 && first.load_stage() == UpdateStage::Downloading) {
        std::this_thread::sleep_for(1ms);
    }

    // The capture also catches what the first thread prints. Its "downloading" line is out before
    // the wait above ends, and its next line comes only after the slow transfer, so the text
    // compared below is the second update's alone.
    std::string printed = run(settings_for(second_server.base()), release_of(archive_));
    // Joined before the expectations: only then are the first one's stage and files final, and a
    // std::thread destroyed while still joinable would end the whole test program.
    first_update.join();

    EXPECT_EQ(printed, fmt::format("[update] update failed: another update is under way in {}\n",
                                   dir_.path().string()));
    EXPECT_EQ(progress_.load_stage(), UpdateStage::Failed);
    EXPECT_TRUE(second_server.targets().empty());
    EXPECT_EQ(first.load_stage(), UpdateStage::Installed);
    EXPECT_EQ(read_whole(exe_), stand_in());
    EXPECT_THAT(names_in(dir_.path()), testing::ElementsAre("velmora_game"));
}

// ---------------------------------------------------------------- restart

TEST(Restart, RunsTheProgramWithTheArgumentsAndUpdatesOnOrOff) {
    // In this style GoogleTest starts the test program anew for each death test instead of only
    // forking, which is the sound way in a program that has run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("VELMORA_NO_UPDATE", "", 1);  // replaced, not doubled; or removed
    EXPECT_EXIT(update::detail::restart(VELMORA_STAND_IN, {"--screenshot", "a b.png"}, true),
                testing::ExitedWithCode(0),
                "^\\[stand-in\\] args: --screenshot a b.png \\| VELMORA_NO_UPDATE=1\n$");
    EXPECT_EXIT(update::detail::restart(VELMORA_STAND_IN, {"--screenshot", "a b.png"}, false),
                testing::ExitedWithCode(0),
                "^\\[stand-in\\] args: --screenshot a b.png \\| VELMORA_NO_UPDATE=\\(unset\\)\n$");
    ::unsetenv("VELMORA_NO_UPDATE");
}

TEST(Restart, AProgramThatCantBeStartedGivesTheSystemsReason) {
    test_support::TempDir dir;
    // restart returns only if the program couldn't be started, and its result is then the system's
    // error text. That is why these calls can be made in the test process itself.
    EXPECT_EQ(update::detail::restart(dir.path() / "missing", {}, true), "No such file or directory");
    write_whole(dir.path() / "not_executable", stand_in());
    // With no execute bit set for anyone, the start is refused even when the tests run as root.
    fs::permissions(dir.path() / "not_executable", fs::perms(0644));
    EXPECT_EQ(update::detail::restart(dir.path() / "not_executable", {}, true), "Permission denied");
}

TEST(OwnArguments, AreThisProgramsArgumentsAfterItsName) {
    // GoogleTest keeps the arguments as they were before it removed its own flags, so
    // own_arguments has to give the complete command line, --gtest options included. The first
    // element is the program's name and is dropped.
    std::vector<std::string> expected = testing::internal::GetArgvs();
    expected.erase(expected.begin());
    EXPECT_EQ(update::detail::own_arguments(), expected);
}

// ---------------------------------------------------------------- printing

TEST(Printable, EscapesControlCharactersAndBrokenUtf8Only) {
    struct Case {
        std::string text, shown;
    };
    // Line breaks and tabs get their short escapes and other control characters a lower-case \xNN
    // for each byte, while valid text in any script stays as it is. The length 6 is given because
    // the text holds a zero byte, at which a plain literal would end. "\xc2\x9b" is valid UTF-8
    // but encodes the control character U+009B; "\xe6\x97" lacks its third byte; "\xed\xa0\x80"
    // would be U+D800.
    const Case cases[] = {
        {"https://example.org/v2.tar.gz?a=1&b=%20", "https://example.org/v2.tar.gz?a=1&b=%20"},
        {"v2\r\n[update] installed, restarting", "v2\\r\\n[update] installed, restarting"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {std::string("a\0b\tc\x7f", 6), "a\\x00b\\tc\\x7f"},
        {"Grüße, 日本, 🙂", "Grüße, 日本, 🙂"},
        {"\xc2\x9b[31m", "\\xc2\\x9b[31m"},  // the one-character CSI
        {"\xff\xfe \xe6\x97", "\\xff\\xfe \\xe6\\x97"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::detail::printable(c.text), c.shown) << c.shown;
    }
}

// A manifest's url with a line break and terminal commands reaches the log as one line.
TEST_F(Install, ServerTextIsPrintedWithControlCharactersEscaped) {
    // The digest "00" is never compared, because the run ends at the connection: no server of the
    // test listens on that port. What counts is that the address is printed before the attempt.
    Release release{"2099-01-01T00:00:00Z", "/v2.tar.gz\r\n[update] installed, restarting\x1b[2J", "00"};
    std::string printed = run(settings_for("https://127.0.0.1:1/files"), release);
    EXPECT_THAT(printed, testing::StartsWith("[update] downloading https://127.0.0.1:1/files/v2.tar.gz\\r\\n"
                                             "[update] installed, restarting\\x1b[2J\n"));
    EXPECT_EQ(printed.find_first_of("\r\x1b"), std::string::npos) << printed;
    // Two line ends, one after the download line and one after the failure. The line break inside
    // the url would make a third if it were printed raw, and would let the server's text pass for
    // a message of the updater.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
}

}  // namespace
