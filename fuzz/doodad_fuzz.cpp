// Fuzz target for the doodad reader: the input read as a vanilla M2 file. Any input must
// give a model or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "world/m2/m2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto model = m2::read_m2("f.m2", std::span<const std::uint8_t>(data, size));
    if (model) {
        (void)model->model.sub_meshes.size();
    }
    return 0;
}
