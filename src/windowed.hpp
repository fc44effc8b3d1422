// The windowed game: the primary window, the engine's default plugins and the game's own.
#pragma once

namespace windowed {

// Builds the game application and runs its loop until the window closes.
void run();

}  // namespace windowed
