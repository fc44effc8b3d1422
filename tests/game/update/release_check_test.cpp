// The release check: the manifest reader, timestamps, the skip rules, and whole checks
// against a manifest served on 127.0.0.1 (plain HTTP with Content-Length, and HTTPS).
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_environment.hpp"
#include "support/https_server.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/update.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::LoopbackServer;
using test_support::Reply;
using test_support::to_bytes;
using testing::HasSubstr;
using testing::StartsWith;
using update::Release;
using update::detail::Outcome;
using update::detail::Settings;

// Build time handed to the checks. The release dates in the tests below are picked around this
// instant, and header() expects it back in the output exactly as written here.
constexpr const char* BUILT = "2026-10-31T02:06:11Z";

// The call runs while globals are initialised, so the environment is registered before the tests
// start. GoogleTest takes ownership of the object and deletes it, so nothing here may delete it;
// the variable exists to have something to initialise.
const auto* const http_environment = testing::AddGlobalTestEnvironment(new test_support::LoopbackHttp);

// ---------------------------------------------------------------- the manifest

TEST(ReadReleaseManifest, AcceptsMembersInAnyOrderWithOthersAndTheThreeStringArray) {
    // The second text also has blanks around the object and an unused member holding a nested
    // array. In the array form position replaces the names: date, then url, then sha256.
    const std::string accepted[] = {
        R"({"date":"2026-11-01T00:00:00Z","url":"/a.tar.gz","sha256":"ab"})",
        R"( {"sha256":"ab", "notes":{"x":[1,2]}, "url":"/a.tar.gz", "date":"2026-11-01T00:00:00Z"} )",
        R"(["2026-11-01T00:00:00Z", "/a.tar.gz", "ab"])",
    };
    for (const auto& text : accepted) {
        auto release = update::read_release_manifest(text);
        // ASSERT rather than EXPECT, since it leaves the test before the lines below read a
        // release that isn't there.
        ASSERT_TRUE(release) << text << ": " << release.error();
        EXPECT_EQ(release->date, "2026-11-01T00:00:00Z");
        EXPECT_EQ(release->url, "/a.tar.gz");
        EXPECT_EQ(release->sha256, "ab");
    }
}

TEST(ReadReleaseManifest, RefusesMissingRepeatedOrNonStringMembersAndTrailingData) {
    struct Case {
        std::string text, error;
    };
    // Each error is a fragment looked for in the full message. An array of two, of four, or with a
    // number in it gets the same message as something that is no object at all, while empty text
    // and anything after the closing brace count as parse errors.
    const Case cases[] = {
        {R"({"date":"d","url":"u"})", "missing member \"sha256\""},
        {R"({"date":"d","url":"u","sha256":"s","url":"v"})", "member \"url\" occurs twice"},
        {R"({"date":"d","url":"u","sha256":5})", "member \"sha256\" is not a string"},
        {R"({"date":"d","url":"u","sha256":"s"} x)", "parse error"},
        {R"({"date":"d","url":"u","sha256":"s"}{})", "parse error"},
        {R"(["d","u"])", "expected an object"},
        {R"(["d","u","s","t"])", "expected an object"},
        {R"(["d","u",3])", "expected an object"},
        {"", "parse error"},
    };
    for (const auto& c : cases) {
        auto release = update::read_release_manifest(c.text);
        ASSERT_FALSE(release) << c.text;
        EXPECT_THAT(release.error(), HasSubstr(c.error)) << c.text;
    }
}

// A repeated member that the manifest does not use is nobody's concern.
TEST(ReadReleaseManifest, IgnoresRepeatsOfOtherMembersAndNestedKeys) {
    // The two dates inside "more" are numbers and repeated, yet neither rule applies to them
    // because just the outer members are looked at. The outer date "d" is accepted too: the reader
    // takes any string, and whether it is a timestamp is found out later in the check.
    auto release = update::read_release_manifest(
        R"({"x":1,"x":2,"more":{"date":1,"date":2},"date":"d","url":"u","sha256":"s"})");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->date, "d");
}

// ---------------------------------------------------------------- timestamps

// Seconds since 1970 of a UTC date and time.
std::int64_t utc_seconds(std::chrono::year_month_day date, std::chrono::seconds time = 0s) {
    // The day count since 1970 turns into seconds when a seconds duration is added. Dates before
    // 1970 give negative results, which the year 0 and 1600 cases rely on.
    return (std::chrono::sys_days{date}.time_since_epoch() + time).count();
}

TEST(ParseTimestamp, ReadsUtcOffsetsAndFractionsAsInstants) {
    using std::chrono::year;
    // The instant that the first eight cases share, apart from their fractions, so that differing
    // spellings are measured against one number.
    const std::int64_t base = utc_seconds(year{2026} / 10 / 31, 2h + 6min + 11s);
    struct Case {
        std::string text;
        update::detail::Timestamp instant;
    };
    // An offset is subtracted to reach UTC: 03:06:11+01:00 is 02:06:11, and 21:36:11-04:30 on the
    // 30th is 02:06:11 on the 31st. With +23:59 the result lies 23 * 3600 + 59 * 60 = 86,340
    // seconds before midnight. A fraction is scaled to nanoseconds, so .25 gives 250,000,000, and
    // digits past the ninth are dropped without rounding up. Second 60 counts as the first second
    // of the next day.
    const Case cases[] = {
        {"2026-10-31T02:06:11Z", {base, 0}},
        {"2026-10-31t02:06:11z", {base, 0}},
        {"2026-10-31T03:06:11+01:00", {base, 0}},
        {"2026-10-30T21:36:11-04:30", {base, 0}},
        {"2026-10-31T02:06:11-00:00", {base, 0}},
        {"2026-10-31T02:06:11.25Z", {base, 250'000'000}},
        {"2026-10-31T02:06:11.000000001Z", {base, 1}},
        {"2026-10-31T02:06:11.9999999999999Z", {base, 999'999'999}},  // finer than 1 ns: cut
        // Far outside the 1677..2262 span of a nanosecond clock.
        {"1600-01-01T00:00:00Z", {utc_seconds(year{1600} / 1 / 1), 0}},
        {"9999-12-31T23:59:59.5Z", {utc_seconds(year{9999} / 12 / 31, 23h + 59min + 59s), 500'000'000}},
        {"0000-01-01T00:00:00+23:59", {utc_seconds(year{0} / 1 / 1) - 86'340, 0}},
        {"2024-02-29T00:00:00Z", {utc_seconds(year{2024} / 2 / 29), 0}},
        {"2016-12-31T23:59:60Z", {utc_seconds(year{2017} / 1 / 1), 0}},  // a leap second
    };
    for (const auto& c : cases) {
        auto parsed = update::detail::parse_timestamp(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->seconds, c.instant.seconds) << c.text;
        EXPECT_EQ(parsed->nanos, c.instant.nanos) << c.text;
    }
}

TEST(ParseTimestamp, RefusesTextThatIsNotRfc3339) {
    // Beyond wrong shapes, the list holds values just past their limits: hour 24, minute 60,
    // second 61, offset hour 24, offset minute 60, month 0 and 13, day 0, 31 April, and 29
    // February in 2026, which is no leap year. Signs, blanks, a fifth year digit and a trailing
    // newline are refused as well, so the whole text has to match.
    for (const char* text : {"",
                             "2026-10-31",
                             "2026-10-31T02:06:11",
                             "2026-10-31 02:06:11Z",
                             "2026-1-31T02:06:11Z",
                             "2026-10-31T02:06:11Zjunk",
                             "2026-13-31T02:06:11Z",
                             "yesterday",
                             "2026-01-05T10:20:30-",  // an offset cut short
                             "2026-01-05T10:20Z",  // no seconds
                             "2026-01-05T10:20:123456789012Z",  // twelve digits of seconds
                             "2026-01-05T10:20:30.Z",
                             "2026-01-05T10:20:30+01",
                             "2026-01-05T10:20:30+0100",
                             "2026-01-05T10:20:30+24:00",
                             "2026-01-05T10:20:30+01:60",
                             "2026-01-05T24:00:00Z",
                             "2026-01-05T10:60:00Z",
                             "2026-01-05T10:20:61Z",
                             "2026-02-29T00:00:00Z",
                             "2026-04-31T00:00:00Z",
                             "2026-00-05T10:20:30Z",
                             "2026-01-00T10:20:30Z",
                             "12026-01-05T10:20:30Z",
                             "+2026-01-05T10:20:30Z",
                             "-001-01-05T10:20:30Z",
                             " 2026-01-05T10:20:30Z",
                             "2026-01-05T10:20:30Z\n",
                             "2026-01-05T1:20:30Z",
                             "2026-01-05T10:20:3 Z",
                             "2026-01-05T10:20:30.1.2Z",
                             "2026-01-05T10:20:30ZZ"}) {
        auto parsed = update::detail::parse_timestamp(text);
        ASSERT_FALSE(parsed) << text;
        // The message repeats the refused text unchanged, including the empty one and the one
        // ending in a newline.
        EXPECT_EQ(parsed.error(), fmt::format("invalid RFC 3339 timestamp: {}", text));
    }
}

TEST(ParseTimestamp, OrdersBySecondsThenNanoseconds) {
    // The fourth pair is 1 ns against 100,000,000 ns, which goes wrong if fraction digits are read
    // as a plain number, where both would be 1. The third pair crosses 1970, where the seconds
    // turn negative. In the last pair the clock times are equal, but -01:00 makes the second one
    // 04:06:11 UTC, an hour later.
    const std::pair<const char*, const char*> earlier_later[] = {
        {"1600-01-01T00:00:00Z", "2026-10-31T02:06:11Z"},
        {"2026-10-31T02:06:11Z", "9999-12-31T23:59:59Z"},
        {"1969-12-31T23:59:59.999999999Z", "1970-01-01T00:00:00Z"},
        {"2026-10-31T02:06:11.000000001Z", "2026-10-31T02:06:11.1Z"},
        {"2026-10-31T02:06:11.9Z", "2026-10-31T02:06:12Z"},
        {"2026-10-31T03:06:11+00:00", "2026-10-31T03:06:11-01:00"},
    };
    for (const auto& [earlier, later] : earlier_later) {
        auto a = update::detail::parse_timestamp(earlier);
        auto b = update::detail::parse_timestamp(later);
        ASSERT_TRUE(a && b) << earlier << " " << later;
        // Both directions are asked, so the two operators have to agree with each other.
        EXPECT_LT(*a, *b) << earlier << " " << later;
        EXPECT_GT(*b, *a) << earlier << " " << later;
    }
}

// ---------------------------------------------------------------- skip rules

TEST(SkipReason, ATargetComponentAnywhereSkipsButNotTargetsOrTarget) {
    struct Case {
        std::string exe;
        bool skipped;
    };
    // A path component has to equal "target" exactly, in lower case, and it may be the last one.
    // "targets", "Target" and "my-target" are other names.
    const Case cases[] = {
        {"/home/u/game/target/release/velmora_game", true},
        {"/target/velmora_game", true},
        {"/opt/velmora/target", true},
        {"/opt/targets/velmora_game", false},
        {"/opt/Target/velmora_game", false},
        {"/opt/my-target/velmora_game", false},
    };
    for (const auto& c : cases) {
        // The build tree is left empty so that the folder name alone decides; the three cases that
        // are not skipped show that an empty tree matches none of them.
        auto reason = update::detail::skip_reason(c.exe, "");
        EXPECT_EQ(reason.has_value(), c.skipped) << c.exe;
        if (reason) {
            EXPECT_THAT(*reason, StartsWith("running from a build tool's target folder")) << c.exe;
        }
    }
}

TEST(SkipReason, AnExecutableInsideTheBuildTreeIsSkipped) {
    test_support::TempDir dir;
    fs::path tree = dir.path() / "build";
    // The folders exist but the executable doesn't; the rule is decided from its path.
    fs::create_directories(tree / "src");
    EXPECT_EQ(update::detail::skip_reason(tree / "src/velmora_game", tree),
              fmt::format("running from the build tree it was built in ({})", tree.string()));
    // "build2" begins with the same letters as "build", so comparing the paths as plain text would
    // wrongly place this executable inside the tree.
    EXPECT_FALSE(update::detail::skip_reason(dir.path() / "build2/velmora_game", tree));
    EXPECT_FALSE(update::detail::skip_reason(dir.path() / "velmora_game", tree));
}

// ---------------------------------------------------------------- whole checks

// A check of an executable in a folder of its own, against `base`, with short time-outs.
class Check : public testing::Test {
protected:
    // Without this, a variable set in the shell that runs the tests would make the checks skip
    // before they reach the server.
    void SetUp() override { ::unsetenv("VELMORA_NO_UPDATE"); }
    // Removes what a test has set, so that it doesn't leak into later tests in the same process.
    void TearDown() override { ::unsetenv("VELMORA_NO_UPDATE"); }

    // The base must not end in a slash, because the check appends "/release.json" to it.
    Settings settings_for(const std::string& base) {
        Settings s;
        s.base = base;
        // The loopback server speaks plain HTTP, which the default settings don't allow.
        s.protocols = "http,https";
        s.check_timeout = 2'000ms;
        s.connect_timeout = 1'000ms;
        // A sibling of the "game" folder that holds exe_, so the build tree rule doesn't skip an
        // ordinary check.
        s.build_tree = dir_.path() / "build";
        return s;
    }
    // Runs the check and returns its outcome and what it printed.
    std::pair<update::detail::CheckResult, std::string> run(const Settings& settings,
                                                            std::string_view built = BUILT) {
        // GoogleTest allows one stderr capture at a time, so each capture has to be fetched before
        // the next begins. A test that captures by itself must finish that before it calls run().
        testing::internal::CaptureStderr();
        auto result = update::detail::check(settings, exe_, built);
        return {result, testing::internal::GetCapturedStderr()};
    }
    // The two lines a check prints once it has passed the skip rules. Skipped checks print
    // neither, which is why the skip tests compare against the skip line alone.
    std::string header(const std::string& base) {
        return fmt::format("[update] this build: {}\n[update] checking {}/release.json\n", BUILT, base);
    }

    test_support::TempDir dir_;
    // Built from dir_, and members are initialised in the order they are declared, so it has to
    // stay below dir_. The file itself is never created.
    fs::path exe_ = dir_.path() / "game/velmora_game";
};

TEST_F(Check, VariableSetEvenEmptySkipsBeforeAnythingElse) {
    // The server has no replies to give; it is there to show through targets() that nothing was
    // requested.
    LoopbackServer server({});
    ::setenv("VELMORA_NO_UPDATE", "", 1);
    auto [result, printed] = run(settings_for(server.base()));
    EXPECT_EQ(result.outcome, Outcome::Skipped);
    EXPECT_EQ(printed, "[update] skipped: VELMORA_NO_UPDATE is set\n");
    EXPECT_TRUE(server.targets().empty());
}

TEST_F(Check, UnknownExecutableOrBuildTreeSkipsWithoutAsking) {
    LoopbackServer server({});
    Settings settings = settings_for(server.base());
    // run() always passes exe_, so the case of an unknown executable calls the check directly and
    // captures the output itself.
    testing::internal::CaptureStderr();
    auto unknown =
        update::detail::check(settings, tl::unexpected(std::string("No such file or directory")), BUILT);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unknown.outcome, Outcome::Skipped);
    EXPECT_EQ(printed, "[update] skipped: can't find own executable: No such file or directory\n");

    // run() reads exe_ at the time of the call, so moving it into the build tree is enough to
    // trigger the other rule.
    exe_ = settings.build_tree / "src/velmora_game";
    auto [in_tree, said] = run(settings);
    EXPECT_EQ(in_tree.outcome, Outcome::Skipped);
    EXPECT_THAT(said, StartsWith("[update] skipped: running from the build tree"));
    EXPECT_TRUE(server.targets().empty());
}

TEST_F(Check, SameOrEarlierReleaseIsUpToDateAndShownInUtc) {
    struct Case {
        std::string date, shown;
    };
    // 04:06:11+02:00 is 02:06:11 UTC, equal to BUILT, and an equal date counts as up to date.
    // 23:00-01:00 on the 30th is midnight UTC on the 31st, about two hours before BUILT, and is
    // printed in that converted form.
    const Case cases[] = {
        {BUILT, BUILT},
        {"2026-10-31T04:06:11+02:00", BUILT},  // the same instant written with an offset
        {"2026-10-30T23:00:00-01:00", "2026-10-31T00:00:00Z"},
    };
    for (const auto& c : cases) {
        // The doubled braces are fmt's escape for single ones; just the inner {} takes the date.
        std::string manifest = fmt::format(R"({{"date":"{}","url":"/a.tar.gz","sha256":"00"}})", c.date);
        LoopbackServer server({{"/files/release.json", Reply{200, to_bytes(manifest)}}});
        auto [result, printed] = run(settings_for(server.base()));
        EXPECT_EQ(result.outcome, Outcome::UpToDate) << c.date;
        EXPECT_EQ(printed, header(server.base()) +
                               fmt::format("[update] up to date (latest release built {})\n", c.shown));
    }
}

TEST_F(Check, LaterReleaseIsNewerAndRepeatsTheManifestsOwnDate) {
    // Half a second and one second after BUILT: 03:06:12+01:00 is 02:06:12 UTC. The first shows
    // that a fraction alone makes a release newer. The line printed keeps the manifest's spelling,
    // offset included, unlike the up to date line.
    const std::string dates[] = {"2026-10-31T02:06:11.5Z", "2026-10-31T03:06:12+01:00"};
    for (const auto& date : dates) {
        std::string manifest = fmt::format(R"(["{}","/v2.tar.gz","{}"])", date, std::string(64, 'a'));
        LoopbackServer server({{"/files/release.json", Reply{200, to_bytes(manifest)}}});
        auto [result, printed] = run(settings_for(server.base()));
        ASSERT_EQ(result.outcome, Outcome::Newer) << date;
        // The release is optional in the result, so its presence is asserted before it is read.
        ASSERT_TRUE(result.release);
        EXPECT_EQ(result.release->url, "/v2.tar.gz");
        EXPECT_EQ(printed, header(server.base()) + fmt::format("[update] newer build available: {}\n", date));
    }
}

TEST_F(Check, ReleasesCenturiesAwayCompareAsTheInstantsTheyName) {
    struct Case {
        std::string date;
        Outcome outcome;
        std::string line;
    };
    // 00:30 at +01:00 on the first day of year 0 is 23:30 UTC the day before, which falls in year
    // -1 and is printed with a minus sign and four digits.
    const Case cases[] = {
        {"1600-01-01T00:00:00Z", Outcome::UpToDate,
         "[update] up to date (latest release built 1600-01-01T00:00:00Z)"},
        {"0000-01-01T00:30:00+01:00", Outcome::UpToDate,
         "[update] up to date (latest release built -0001-12-31T23:30:00Z)"},
        {"9999-12-31T23:59:59Z", Outcome::Newer, "[update] newer build available: 9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        std::string manifest = fmt::format(R"(["{}","/v2.tar.gz","{}"])", c.date, std::string(64, 'a'));
        LoopbackServer server({{"/files/release.json", Reply{200, to_bytes(manifest)}}});
        auto [result, printed] = run(settings_for(server.base()));
        EXPECT_EQ(result.outcome, c.outcome) << c.date;
        EXPECT_EQ(printed, header(server.base()) + c.line + "\n");
    }
}

TEST_F(Check, FailuresAreReportedAndLetTheGameStart) {
    Bytes big = to_bytes(R"({"date":"2099-01-01T00:00:00Z","url":"/a","sha256":"s","pad":")");
    // One byte over the 10 * 1024 * 1024 = 10,485,760 that the error names. The JSON is left
    // unclosed, so if the limit didn't stop it first, the cause would be a parse error instead.
    big.resize(10 * 1024 * 1024 + 1, ' ');
    struct Case {
        std::string name;
        Reply reply;
        std::string cause;
    };
    // The dates from 2099 would count as newer, so a check that overlooked the defect would not
    // end as Failed. "soon" passes the manifest reader and is refused when it is parsed as a
    // timestamp. The byte \xff can't occur in UTF-8; that case uses an ordinary literal because a
    // raw one would keep the escape as text.
    const Case cases[] = {
        {"missing", Reply{404, to_bytes("no")}, "404"},
        {"not_json", Reply{200, to_bytes("<html>")}, "parse error"},
        {"no_digest", Reply{200, to_bytes(R"({"date":"2099-01-01T00:00:00Z","url":"/a"})")},
         "missing member \"sha256\""},
        {"bad_date", Reply{200, to_bytes(R"({"date":"soon","url":"/a","sha256":"s"})")},
         "invalid RFC 3339 timestamp: soon"},
        {"not_utf8", Reply{200, to_bytes("[\"2099-01-01T00:00:00Z\",\"/\xff\",\"s\"]")}, "not UTF-8"},
        {"too_big", Reply{200, big}, "10485760"},
    };
    for (const auto& c : cases) {
        LoopbackServer server({{"/files/release.json", c.reply}});
        auto [result, printed] = run(settings_for(server.base()));
        EXPECT_EQ(result.outcome, Outcome::Failed) << c.name;
        EXPECT_THAT(printed, StartsWith(header(server.base()) + "[update] check failed: ")) << c.name;
        EXPECT_THAT(printed, HasSubstr(c.cause)) << c.name;
    }
}

TEST_F(Check, ServerThatNeverAnswersFailsAfterTheTimeOut) {
    Reply silent;
    // The wait is bounded by the 2,000 ms check time-out from settings_for(), so this test takes
    // seconds at the longest.
    silent.stall_before_reply = true;
    LoopbackServer server({{"/files/release.json", silent}});
    auto [result, printed] = run(settings_for(server.base()));
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_THAT(printed, StartsWith(header(server.base()) + "[update] check failed: "));
    EXPECT_THAT(printed, HasSubstr("timed out"));
}

TEST_F(Check, TheGamesClientSpeaksOnlyHttpsWithTheGamesTimeOuts) {
    // Left as constructed, because the defaults are what the game uses and are what is being
    // pinned here.
    Settings game;
    EXPECT_EQ(game.protocols, "https");
    EXPECT_EQ(game.connect_timeout, 3s);
    EXPECT_EQ(game.check_timeout, 5s);
    EXPECT_EQ(game.download_timeout, 300s);
    EXPECT_THAT(std::string(update::RELEASE_BASE_URL), StartsWith("https://"));
    // A slash at the end would double up with the one in "/release.json".
    EXPECT_THAT(std::string(update::RELEASE_BASE_URL), testing::Not(testing::EndsWith("/")));

    LoopbackServer server(
        {{"/files/release.json", Reply{200, to_bytes(R"(["2099-01-01T00:00:00Z","/a","s"])")}}});
    Settings plain = settings_for(server.base());
    // The protocol list is the one setting changed from the working ones. The manifest on offer is
    // newer, so if plain HTTP were allowed the outcome would be Newer; the empty target list shows
    // the refusal comes before any request.
    plain.protocols = game.protocols;
    auto [result, printed] = run(plain);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_TRUE(server.targets().empty());
}

TEST_F(Check, ManifestOverHttpsWithTheServersCertificate) {
    test_support::HttpsFileServer server;
    if (!server.started()) {
        GTEST_SKIP() << "openssl is not available to serve HTTPS";
    }
    fs::create_directories(server.folder() / "rel");
    std::FILE* file = std::fopen((server.folder() / "rel/release.json").c_str(), "w");
    std::fputs(fmt::format(R"({{"date":"{}","url":"/a.tar.gz","sha256":"00"}})", BUILT).c_str(), file);
    // Closing flushes the text to disk, so the server can read the whole manifest when the checks
    // below ask for it.
    std::fclose(file);
    Settings settings = settings_for(server.origin() + "/rel");
    settings.protocols = "https";

    // No ca_file is set yet, so the server's certificate can't be verified and the check fails.
    auto [untrusted, refused] = run(settings);
    EXPECT_EQ(untrusted.outcome, Outcome::Failed);

    // The only change between the two runs, so the different outcomes come from the certificate.
    // The manifest carries BUILT itself, hence up to date.
    settings.ca_file = server.ca_file();
    auto [trusted, printed] = run(settings);
    EXPECT_EQ(trusted.outcome, Outcome::UpToDate) << printed;
}

// The game's own settings take this build's output folder for the build tree, so the
// program the build made never asks. Asked of the check with the server on 127.0.0.1:
// a test never runs the real check, which would ask the release server.
TEST_F(Check, TheGamesSettingsSkipTheBuildsOwnProgram) {
    LoopbackServer server({});
    // build_tree is deliberately not set: its default is what this test examines. Only the address
    // and the protocols are replaced.
    Settings settings;
    settings.base = server.base();
    settings.protocols = "http,https";
    testing::internal::CaptureStderr();
    auto result = update::detail::check(settings, fs::path(VELMORA_BUILD_TREE) / "src/velmora_game", BUILT);
    EXPECT_EQ(result.outcome, Outcome::Skipped);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("[update] skipped: running from the build tree it was built in ({})\n",
                          VELMORA_BUILD_TREE));
    EXPECT_TRUE(server.targets().empty());
}

}  // namespace
