// make_demo_zone OUT_DIR: writes the demo zone, every file the game reads for its zone,
// under OUT_DIR. The output is the same, byte for byte, on every run.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "demo.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_zone OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    try {
        demo::write_terrain_files(out);
        demo::write_world_object_files(out);
        demo::write_doodad_files(out);
        demo::write_light_files(out);
        demo::write_water_files(out);
        demo::write_character_files(out);
        demo::write_sound_files(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo_zone: %s\n", e.what());
        return 1;
    }
    return 0;
}
