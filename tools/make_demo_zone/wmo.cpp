#include "demo.hpp"

namespace demo {

void write_world_object_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
