// Shell commands a test runs (the game under a virtual display, say) and what they print.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace test_support {

struct CommandRun {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string out;  // everything it wrote on its standard output
};

// Reads a pipe that `popen` opened to its end, then closes it. A null pipe gives a run
// with status -1.
inline CommandRun finish_command(FILE* pipe) {
    CommandRun run;
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs `command` through the shell and reads its standard output.
inline CommandRun run_command(const std::string& command) {
    return finish_command(::popen(command.c_str(), "r"));
}

}  // namespace test_support
