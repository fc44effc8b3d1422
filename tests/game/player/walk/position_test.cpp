// The saved position: the file's compact form, reading damaged or partial files and
// whatever else stands at its path, the 2-second save rule, reporting failed writes, and
// turning the camera behind the restored character.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "player/orbit/orbit.hpp"
#include "player/walk/walk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Reads in binary so the tests compare the exact bytes on disk. A file that is missing or can't be
// opened yields an empty string, so it shows up as a mismatch in the caller's comparison and not
// as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PositionFile, CompactFormWithShortestNumbers) {
    struct Case {
        walk::Saved saved;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Numbers use the fewest digits that still read back as the same float. Floats near 123456792
    // lie 8 apart, so 123456790 is close enough to return to it and becomes the expected text.
    // Whole numbers keep a ".0", and negative zero keeps its sign. JSON has no infinity or NaN, so
    // both become null, which the reader then refuses.
    const Case cases[] = {
        {{12.5f, -3.25f, 1.5707964f}, R"({"x":12.5,"z":-3.25,"facing":1.5707964})"},
        {{0.0f, 0.0f, 0.0f}, R"({"x":0.0,"z":0.0,"facing":0.0})"},
        {{12.0f, -100.0f, 0.1f}, R"({"x":12.0,"z":-100.0,"facing":0.1})"},
        {{inf, std::nanf(""), 1.0f}, R"({"x":null,"z":null,"facing":1.0})"},
        // Plain decimals even where an exponent would be shorter; exponents only far out.
        {{100000.0f, 0.0001f, -0.00001f}, R"({"x":100000.0,"z":0.0001,"facing":-0.00001})"},
        {{123456792.0f, -0.0f, 1e-7f}, R"({"x":123456790.0,"z":-0.0,"facing":1e-7})"},
        {{1e13f, 1.5e-7f, 2.5e20f}, R"({"x":1e13,"z":1.5e-7,"facing":2.5e20})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk::format_position(c.saved), c.text);
    }
}

TEST(PositionFile, ReadsObjectsInAnyOrderAndArraysOfThree) {
    struct Case {
        const char* text;
        walk::Saved saved;
    };
    // An array is taken as x, z, facing, while an object goes by key: facing 1, z 2, x 3 gives {3,
    // 2, 1}. Unknown keys are skipped together with their values, so the two x keys inside
    // "nested" neither replace the outer x nor count as duplicates.
    const Case cases[] = {
        {R"({"x":12.5,"z":-3.25,"facing":1.5707964})", {12.5f, -3.25f, 1.5707964f}},
        {R"({"facing":1,"z":2,"x":3,"extra":true})", {3.0f, 2.0f, 1.0f}},
        {" [1, 2.5, -3] \n", {1.0f, 2.5f, -3.0f}},
        {R"({"x":1,"nested":{"x":5,"x":6},"z":2,"facing":0})", {1.0f, 2.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        auto read = walk::read_position_file(c.text);
        // Must stop the test here, because the next line dereferences the result.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.saved) << c.text;
    }
}

TEST(PositionFile, DamagedOrPartialFilesAreUnusable) {
    // One bad part spoils the whole file: a null, a repeated or absent key, text after the closing
    // brace, a number given as a string or boolean, or an array that isn't exactly three long.
    // 1e300 is valid JSON but beyond a float's range of about 3.4e38, so it is refused too.
    const char* cases[] = {
        "",
        R"({"x":null,"z":2,"facing":1})",
        R"({"x":1,"z":2,"facing":1,"x":4})",
        R"({"x":1,"z":2})",
        R"({"x":1,"z":2,"facing":1} x)",
        R"({"x":1,"z":2,"facing":"1"})",
        R"({"x":1,"z":2,"facing":true})",
        R"({"x":1,"z":2,"fac)",
        R"([1,2])",
        R"([1,2,3,4])",
        R"([1,2,null])",
        R"({"x":1e300,"z":2,"facing":1})",
        "12",
        "\xff\xfe",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(walk::read_position_file(text)) << text;
    }
}

TEST(PositionFile, WrittenThroughARenamedTemporaryFile) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "position.json";
    // The unnamed stream closes at the end of this statement, so "old" is on disk before the write
    // that has to replace it.
    std::ofstream(path) << "old";
    ASSERT_TRUE(walk::write_position_file(path, {1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(read_file(path), R"({"x":1.0,"z":2.0,"facing":3.0})");
    // Nothing but the position is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // The parent folder doesn't exist and isn't created; the failure comes back as the return
    // value.
    auto failed = walk::write_position_file(dir.path() / "missing" / "position.json", {});
    EXPECT_FALSE(failed);
}

// The save and face systems on a manual clock, saving into a folder of the test's own.
class SaveGame : public ::testing::Test {
protected:
    // The resources go in directly, without SavePlugin, so nothing is read at the start and each
    // test begins with a default player and no file.
    void SetUp() override {
        app.insert_resource(engine::FrameClock{clock});
        app.add_plugins(engine::TimePlugin{});
        app.insert_resource(walk::Player{});
        app.insert_resource(walk::PositionFile{path});
        app.add_systems(engine::Update, {&walk::face_camera_once, &walk::save_position});
    }
    // Takes the absolute time since the clock's zero, not a step: frame_at(2.0) sets 2,000,000,000
    // ns. Calls within a test should therefore go forward in time.
    void frame_at(double seconds) {
        clock->set_ns(static_cast<std::uint64_t>(seconds * 1e9));
        app.update();
    }
    walk::Player& player() { return app.world().resource_mut<walk::Player>().write(); }

    // Declaration order matters: path is built from dir, so dir has to come first. The clock is
    // shared with the FrameClock resource, which is how frame_at moves the time the app sees.
    test_support::TempDir dir;
    fs::path path = dir.path() / "position.json";
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    engine::App app;
};

TEST_F(SaveGame, FirstCheckWritesAndUnchangedPositionDoesNot) {
    frame_at(0.0);
    EXPECT_EQ(read_file(path), R"({"x":0.0,"z":0.0,"facing":0.0})");
    // With the file gone, its mere existence later tells whether a write happened. The system
    // compares against the position it last wrote, not against the disk, so a deleted file alone
    // doesn't bring on a new write.
    fs::remove(path);
    frame_at(2.0);
    EXPECT_FALSE(fs::exists(path));  // unchanged: not written again
    player().x = 5.0f;
    frame_at(3.0);
    EXPECT_FALSE(fs::exists(path));  // the next check is at 4 s
    frame_at(4.0);
    EXPECT_EQ(read_file(path), R"({"x":5.0,"z":0.0,"facing":0.0})");
    player().facing = 1.5f;
    // Falls 0.1 s before the check due at 6 s and must not push that check back.
    frame_at(5.9);
    frame_at(6.0);
    EXPECT_EQ(read_file(path), R"({"x":5.0,"z":0.0,"facing":1.5})");
}

TEST_F(SaveGame, CameraTurnsBehindTheCharacterOnceItExists) {
    player().facing = 1.0f;
    // No camera exists yet in this frame, so the turn has to stay pending and not count as done.
    frame_at(0.0);
    engine::Entity camera = app.world().spawn(viewer::Orbit{}, engine::Transform{});
    frame_at(0.1);
    // Behind the character means half a turn from its facing: 1.0 + pi, about 4.14.
    EXPECT_FLOAT_EQ(app.world().get<viewer::Orbit>(camera)->yaw, 1.0f + 3.1415927f);
    // Stands in for a later turn of the camera, which the next frame must leave alone.
    app.world().get_mut<viewer::Orbit>(camera).write().yaw = 0.0f;
    frame_at(0.2);
    EXPECT_EQ(app.world().get<viewer::Orbit>(camera)->yaw, 0.0f);  // once only
}

TEST_F(SaveGame, AFailingWriteIsReportedOnceWhileItGoesOn) {
    // A folder at the save path makes the write fail, since a file can't be renamed over a folder.
    fs::create_directory(path);
    testing::internal::CaptureStderr();
    for (int check = 0; check < 3; ++check) {
        // Checks run at 0, 2 and 4 s. Moving x gives the later ones something new to save, so all
        // three attempt a write and fail, yet the exact comparison below allows a single line.
        player().x = static_cast<float>(check);
        frame_at(2.0 * check);
    }
    std::string line = "[walk] can't save: " + path.string() + ": Is a directory\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(fs::is_directory(path));

    // Clears the way for a successful write at 6 s, which re-arms the report. Without that success
    // in between, the failure at 8 s would stay silent.
    fs::remove(path);
    player().x = 10.0f;
    frame_at(6.0);
    EXPECT_EQ(read_file(path), R"({"x":10.0,"z":0.0,"facing":0.0})");
    fs::remove(path);
    fs::create_directory(path);
    testing::internal::CaptureStderr();
    player().x = 11.0f;
    frame_at(8.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);  // a new failure is told again
}

TEST_F(SaveGame, TheEndKeepsTheStepsSinceTheLastCheck) {
    frame_at(0.0);
    player().x = 3.5f;
    frame_at(1.0);  // between checks: the file still holds the start
    EXPECT_EQ(read_file(path), R"({"x":0.0,"z":0.0,"facing":0.0})");
    // Called directly, outside a frame, and it doesn't wait for the check due at 2 s.
    walk::save_position_at_end(app.world());
    EXPECT_EQ(read_file(path), R"({"x":3.5,"z":0.0,"facing":0.0})");

    // Nothing moved since the last write: the end leaves the file alone.
    fs::remove(path);
    walk::save_position_at_end(app.world());
    EXPECT_FALSE(fs::exists(path));

    // A failed write at the end is told like a check's.
    fs::create_directory(path);
    // Without a change the save would be skipped as already written, and no failure could occur.
    player().facing = 2.0f;
    testing::internal::CaptureStderr();
    walk::save_position_at_end(app.world());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[walk] can't save: " + path.string() + ": Is a directory\n");
}

// Covers both ways of having nowhere to save: no PositionFile resource at all, then one whose path
// is empty. The test passes if both calls simply return.
TEST(SaveAtEnd, WithoutAPositionFileNothingIsWritten) {
    engine::App app;
    app.insert_resource(walk::Player{});
    walk::save_position_at_end(app.world());  // the headless game: no file, no failure
    app.insert_resource(walk::PositionFile{std::nullopt});
    walk::save_position_at_end(app.world());
}

TEST(SavePluginRead, RestoresTheFileOrKeepsTheDefault) {
    test_support::TempDir dir;
    fs::path path = dir.path() / "position.json";
    std::ofstream(path) << R"({"facing":1,"z":2,"x":3,"other":false})";
    {
        engine::App app;
        // Sets fields the file doesn't hold, to show that a successful read replaces the entire
        // Player and not just x, z and facing. Whatever was stored in it before the plugin is
        // added is lost.
        app.insert_resource(walk::Player{.move_anim = 5, .model_height = 2.0f});
        // The file is read while the plugin is being added; no update is needed before the player
        // is restored.
        app.add_plugins(walk::SavePlugin{path});
        const walk::Player& player = app.world().resource<walk::Player>();
        EXPECT_EQ(player.x, 3.0f);
        EXPECT_EQ(player.z, 2.0f);
        EXPECT_EQ(player.facing, 1.0f);
        EXPECT_EQ(player.move_anim, std::nullopt);  // the rest is a fresh player's
        EXPECT_EQ(player.model_height, 0.0f);
        EXPECT_EQ(app.world().resource<walk::PositionFile>().path, path);
    }
    // The null x makes the file unusable as a whole, so the valid z and facing aren't taken over
    // either and the player inserted below stays as it was.
    std::ofstream(path) << R"({"x":null,"z":2,"facing":1})";
    {
        engine::App app;
        walk::Player before;
        before.x = 7.0f;
        app.insert_resource(before);
        app.add_plugins(walk::SavePlugin{path});
        EXPECT_EQ(app.world().resource<walk::Player>().x, 7.0f);
    }
}

TEST(SavePluginRead, WhatIsNoReadableFileKeepsTheDefaultWithOneLine) {
    struct Case {
        const char* name;
        // Puts something at the path before the plugin looks there.
        std::function<void(const fs::path&)> make;
        const char* line;  // after "[walk] can't read {path}: "
    };
    // A missing file is an ordinary first start and prints nothing. The link leads to a device
    // that never reaches an end, so it has to be refused by its type before any reading, or the
    // start would hang.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, nullptr},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        fs::path path = dir.path() / "position.json";
        c.make(path);
        testing::internal::CaptureStderr();
        engine::App app;
        walk::Player before;
        before.x = 7.0f;
        app.insert_resource(before);
        app.add_plugins(walk::SavePlugin{path});
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.world().resource<walk::Player>().x, 7.0f) << c.name;
        // Compares the entire output, so an extra line fails as well; a null line means nothing
        // may be printed.
        EXPECT_EQ(printed, c.line ? "[walk] can't read " + path.string() + ": " + c.line + "\n" : "")
            << c.name;
    }
}

}  // namespace
