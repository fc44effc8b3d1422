#include "demo.hpp"

namespace demo {

void write_terrain_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
