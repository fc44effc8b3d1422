// The chunk-bounded reader (see chunk_reader.hpp).
#include "chunk_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qel_m2 {
namespace {

// Reported when an array's offset lies past the declared size, as InvalidInput rather than the
// end-of-data error a short read gives.
M2Error seek_beyond_chunk(std::uint64_t position, std::uint32_t size) {
    return M2Error(M2Error::Io{IoError{
        IoErrorKind::InvalidInput, fmt::format("Seek position {} exceeds chunk size {}", position, size)}});
}

// Takes the bytes in the host's order, so little-endian file values need a little-endian host;
// memcpy keeps this free of alignment demands.
template <class T>
Result<T> read_value(ChunkReader& reader) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    auto filled = reader.read_bounded_exact(bytes);
    if (!filled)
        return tl::unexpected(std::move(filled.error()));
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

}  // namespace

std::size_t ChunkReader::read(std::span<std::uint8_t> buffer) {
    // A seek may leave position_ past the payload, where the plain difference would wrap; that
    // counts as nothing left.
    const std::uint64_t in_payload = position_ < payload_.size() ? payload_.size() - position_ : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({allowed(), buffer.size(), in_payload}));
    if (n == 0)
        return 0;
    std::memcpy(buffer.data(), payload_.data() + position_, n);
    position_ += n;
    return n;
}

Result<void> ChunkReader::read_bounded_exact(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const auto n = read(buffer.subspan(filled));
        // read already hands out all it can, so zero with room left in the buffer means the chunk
        // or the payload is used up. An empty buffer never enters the loop and succeeds.
        if (n == 0)
            return tl::unexpected(eof_error());
        filled += n;
    }
    return {};
}

// A payload shorter than declared is no error here: the caller gets what there is and the returned
// count.
std::size_t ChunkReader::read_bounded_to_end(std::vector<std::uint8_t>& out) {
    const std::uint64_t in_payload = position_ < payload_.size() ? payload_.size() - position_ : 0;
    const auto n = static_cast<std::size_t>(std::min(allowed(), in_payload));
    out.insert(out.end(), payload_.begin() + static_cast<std::ptrdiff_t>(position_),
               payload_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    return n;
}

Result<void> ChunkReader::skip_bounded(std::uint64_t n) {
    const std::uint64_t in_payload = position_ < payload_.size() ? payload_.size() - position_ : 0;
    const std::uint64_t available = std::min(allowed(), in_payload);
    if (n > available) {
        // Moves to the end of what was there, as a failed read_bounded_exact would.
        position_ += available;
        return tl::unexpected(eof_error());
    }
    position_ += n;
    return {};
}

Result<std::uint8_t> ChunkReader::u8() { return read_value<std::uint8_t>(*this); }
Result<std::uint16_t> ChunkReader::u16() { return read_value<std::uint16_t>(*this); }
Result<std::uint32_t> ChunkReader::u32() { return read_value<std::uint32_t>(*this); }
Result<float> ChunkReader::f32() { return read_value<float>(*this); }

Result<M2Array> ChunkReader::array() {
    auto count = u32();
    if (!count)
        return tl::unexpected(std::move(count.error()));
    auto offset = u32();
    if (!offset)
        return tl::unexpected(std::move(offset.error()));
    return M2Array{*count, *offset};
}

Result<Vec3> ChunkReader::vec3() {
    std::array<std::uint8_t, 12> bytes{};
    auto filled = read_bounded_exact(bytes);
    if (!filled)
        return tl::unexpected(std::move(filled.error()));
    Vec3 v;
    std::memcpy(&v.x, bytes.data(), 4);
    std::memcpy(&v.y, bytes.data() + 4, 4);
    std::memcpy(&v.z, bytes.data() + 8, 4);
    return v;
}

Result<std::vector<float>> read_md21_array_values(ChunkReader& reader, M2Array array) {
    std::vector<float> values;
    if (array.count == 0)
        return values;
    // An offset equal to the size passes and fails at the first f32 as end of data: in a 64-byte
    // chunk 64 does that, while 65 is a seek error. An empty array skips this check.
    if (array.offset > reader.size()) {
        return tl::unexpected(seek_beyond_chunk(array.offset, reader.size()));
    }
    reader.seek_in_chunk(array.offset);
    // Must follow the seek, as the room left is measured from the current position: at offset 40
    // of 64 bytes, 24 are left, so at most 6 values are reserved whatever the count.
    values.reserve(bounded_reserve(reader, array.count, 4));
    for (std::uint32_t i = 0; i < array.count; ++i) {
        auto value = reader.f32();
        if (!value)
            return tl::unexpected(std::move(value.error()));
        values.push_back(*value);
    }
    return values;
}

Result<Md21Array> read_md21_array(ChunkReader& reader) {
    auto array = reader.array();
    if (!array)
        return tl::unexpected(std::move(array.error()));
    // Taken just after the 8-byte locator, relative to the chunk start as seek_in_chunk expects.
    // Going back here lets the caller read the next field although the values lie elsewhere.
    const std::uint32_t saved = reader.consumed();
    auto values = read_md21_array_values(reader, *array);
    if (!values)
        return tl::unexpected(std::move(values.error()));
    if (saved > reader.size())
        return tl::unexpected(seek_beyond_chunk(saved, reader.size()));
    reader.seek_in_chunk(saved);
    return Md21Array{std::move(*values), array->count, array->offset};
}

}  // namespace qel_m2
