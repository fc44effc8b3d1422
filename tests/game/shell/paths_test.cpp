// The running executable's path, also once its file was replaced while it ran.
#include <gtest/gtest.h>

#include "shell/paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::write_whole;

TEST(Executable, IsThisProgram) {
    auto exe = paths::executable();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
    EXPECT_EQ(paths::executable_dir(), exe->parent_path());
}

// The system appends " (deleted)" once another install replaced the file.
TEST(LiveExecutablePath, AReplacedFileIsFoundAtItsOriginalPath) {
    test_support::TempDir dir;
    fs::path game = dir.path() / "velmora_game";
    write_whole(game, {1, 2, 3});
    write_whole(dir.path() / "named (deleted)", {4, 5, 6});  // a program truly named so
    struct Case {
        fs::path reported, live;
    };
    const Case cases[] = {
        {game, game},
        {dir.path() / "velmora_game (deleted)", game},
        {dir.path() / "named (deleted)", dir.path() / "named (deleted)"},
    };
    for (const auto& c : cases) {
        auto live = paths::live_executable_path(c.reported);
        ASSERT_TRUE(live) << c.reported << ": " << live.error();
        EXPECT_EQ(*live, c.live) << c.reported;
    }
    auto gone = paths::live_executable_path(dir.path() / "removed (deleted)");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(),
              (dir.path() / "removed").string() + ": the program's file was removed while it ran");
}

}  // namespace
