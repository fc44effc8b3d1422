// Embedded model views: the 44-byte view records of models before version 264 and the
// five arrays each points at, kept as raw bytes.
#include <algorithm>

#include "array_reader.hpp"
#include "body_readers.hpp"

namespace qel_m2 {
namespace {

constexpr std::uint64_t MODEL_VIEW_SIZE = 44;

// An array whose count or offset is 0 is empty; the offset is then never looked at.
Result<std::vector<std::uint8_t>> read_view_array(Cursor& cursor, M2Array array, std::uint64_t element_size) {
    if (array.count == 0 || array.offset == 0)
        return std::vector<std::uint8_t>{};
    return read_m2_bytes(cursor, array, element_size);
}

}  // namespace

Result<std::vector<ModelViewData>> read_model_views(Cursor& cursor, const M2Header& header) {
    std::vector<ModelViewData> views;
    const M2Array table = header.views;
    if (header.version >= 264 || table.count == 0 || table.offset == 0)
        return views;
    // The whole table must be in the file before room is reserved for it.
    if (!array_fits(cursor.data().size(), table.offset, table.count, MODEL_VIEW_SIZE)) {
        return tl::unexpected(eof_error());
    }
    const std::uint64_t submesh_size = header.version >= 260 ? 48 : 32;
    views.reserve(table.count);
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const std::uint64_t position = std::uint64_t{table.offset} + MODEL_VIEW_SIZE * i;
        cursor.seek(position);
        auto record = cursor.read_exact(MODEL_VIEW_SIZE);
        if (!record)
            return tl::unexpected(std::move(record.error()));
        ModelViewData view;
        std::copy(record->begin(), record->end(), view.view.begin());
        view.view_offset = static_cast<std::uint32_t>(position);
        Fields f(*record);
        const M2Array indices = f.array();
        const M2Array triangles = f.array();
        const M2Array properties = f.array();
        const M2Array submeshes = f.array();
        const M2Array batches = f.array();
        view.indices_offset = indices.offset;
        view.triangles_offset = triangles.offset;
        view.properties_offset = properties.offset;
        view.submeshes_offset = submeshes.offset;
        view.batches_offset = batches.offset;

        const std::pair<M2Array, std::uint64_t> parts[] = {
            {indices, 2}, {triangles, 2}, {properties, 4}, {submeshes, submesh_size}, {batches, 24}};
        std::vector<std::uint8_t>* targets[] = {&view.indices, &view.triangles, &view.properties,
                                                &view.submeshes, &view.batches};
        for (std::size_t k = 0; k < 5; ++k) {
            auto bytes = read_view_array(cursor, parts[k].first, parts[k].second);
            if (!bytes)
                return tl::unexpected(std::move(bytes.error()));
            *targets[k] = std::move(*bytes);
        }
        views.push_back(std::move(view));
    }
    return views;
}

}  // namespace qel_m2
