// Self-updater: compares this build with the release manifest before the game starts.
#pragma once

namespace update {

// Returns when the game should start (skipped, up to date, or the check failed);
// never returns when an update takes over.
void check_for_update();

}  // namespace update
