// velmora_game: walks a character through one zone, rebuilt from the world's own data files.
#include <string>
#include <vector>

#include "program/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return entry::run(args);
}
