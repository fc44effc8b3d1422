// Character tables and models of the demo zone.
#include "demo.hpp"

namespace demo {

void write_character_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
