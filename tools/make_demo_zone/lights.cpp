#include "demo.hpp"

namespace demo {

void write_light_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
