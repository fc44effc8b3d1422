#include "demo.hpp"

namespace demo {

void write_doodad_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
