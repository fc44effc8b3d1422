// The game program for tests that run it, and the folder a game test program runs in.
// Both come from the main every game test program shares (game_test_main.cpp).
#pragma once

#include <filesystem>

namespace test_support {

// The folder of this run of the test program: it runs from a copy in it, so what the
// game's code keeps beside the executable ("error.log", "position.json",
// "character.json", "icon.png", the download cache) lands here; removed at the end.
const std::filesystem::path& run_folder();

// The game program, copied on first use into a folder of its own inside run_folder():
// what it writes beside itself never reaches the build tree, and no file a previous
// run left there (a saved position, say) changes what it does.
const std::filesystem::path& game_program();

}  // namespace test_support
