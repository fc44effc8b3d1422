// Fuzz target for "position.json": the input read as the file; a position read from it
// is written to a file in a temporary folder and must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "player/walk/walk.hpp"
#include "support/temp_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::TempFolder folder;
    auto saved = walk::read_position_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!saved) {
        return 0;
    }
    const auto path = folder.path() / "position.json";
    if (!walk::write_position_file(path, *saved)) {
        std::abort();  // the temporary folder takes any file
    }
    auto read = walk::load_position_from(path);
    if (!read || !(*read == *saved)) {
        std::abort();  // a written position reads back as another
    }
    return 0;
}
