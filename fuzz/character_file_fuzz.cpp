// Fuzz target for "character.json": the input read as the file; a character read from
// it is written to a file in a temporary folder and must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "player/character/character.hpp"
#include "support/temp_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::TempFolder folder;
    auto saved = character::read_character_file(std::span<const std::uint8_t>(data, size));
    if (!saved) {
        return 0;
    }
    const character::Race* race = nullptr;
    for (const character::Race& r : character::RACES) {
        if (r.key == saved->race) {
            race = &r;
        }
    }
    if (race == nullptr) {
        return 0;  // an unknown race means the default character; nothing is written
    }
    const character::Character written{*race, saved->options, saved->female};
    const auto path = folder.path() / "character.json";
    if (!character::write_character_file(path, written)) {
        std::abort();  // the temporary folder takes any file
    }
    auto read = character::load_character_from(path);
    if (!read || !(*read == written)) {
        std::abort();  // a written character reads back as another
    }
    return 0;
}
