// Fuzz target for the M2 reader: the legacy parse on the raw input, then the whole file
// entry followed by the embedded skin extraction, as the model loader calls them. Any
// input must give a model or an M2Error, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_m2/model.hpp"
#include "qel_m2/skin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        qel_m2::Cursor cursor(bytes);
        auto model = qel_m2::parse_m2_legacy(cursor);
        if (model)
            (void)model->vertices.size();
    }
    {
        qel_m2::Cursor cursor(bytes);
        auto file = qel_m2::parse_m2(cursor);
        if (file) {
            auto skin = qel_m2::extract_embedded_skin(file->model, bytes, 0);
            if (skin)
                (void)skin->triangles.size();
        }
    }
    return 0;
}
