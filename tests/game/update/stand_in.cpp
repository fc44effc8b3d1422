// A tiny program that the updater tests install and restart in place of the game:
// it says how it was started on standard error and ends with status 0.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string line = "[stand-in] args:";
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i];
    }
    const char* no_update = std::getenv("VELMORA_NO_UPDATE");
    line += " | VELMORA_NO_UPDATE=";
    line += no_update != nullptr ? no_update : "(unset)";
    std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}
