// The environment of the programs the updater starts (internal to the update module).
#pragma once

#include <string>
#include <vector>

namespace update::process {

// This process's environment for a program it starts: "VELMORA_NO_UPDATE" removed, and
// set to "1" when `updates_off`. Built by hand rather than with setenv, which is not
// safe while other threads (the window's, the download thread's) may read the environment.
class ChildEnvironment {
public:
    explicit ChildEnvironment(bool updates_off);
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    // The null-terminated list execve and posix_spawn take.
    char** get() { return entries_.data(); }

private:
    std::string no_update_;
    std::vector<char*> entries_;
};

}  // namespace update::process
