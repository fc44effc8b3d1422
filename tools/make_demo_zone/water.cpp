#include "demo.hpp"

namespace demo {

void write_water_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
