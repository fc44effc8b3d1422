// The chunk-bounded reader: a chunk's own copy of its payload that never yields more
// bytes than the size its header declares, and the f32 arrays located inside a chunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel_m2/chunk_records.hpp"
#include "qel_m2/error.hpp"

namespace qel_m2 {

class ChunkReader {
public:
    // Offsets inside the chunk are added to `start`, the payload position the reader began at.
    ChunkReader(std::vector<std::uint8_t> payload, std::uint32_t size, std::uint64_t start = 0)
        : payload_(std::move(payload)), position_(start), start_(start), size_(size) {}

    // Copies as many bytes as the chunk still allows (at most the buffer's length) and
    // returns their number; 0 when nothing is allowed.
    std::size_t read(std::span<std::uint8_t> buffer);
    // Fills the whole buffer or fails with end of data; bytes read before stay consumed.
    Result<void> read_bounded_exact(std::span<std::uint8_t> buffer);
    // Appends every byte the chunk still allows; returns how many.
    std::size_t read_bounded_to_end(std::vector<std::uint8_t>& out);
    // Passes over n bytes as if read, failing like read_bounded_exact when they are not there.
    Result<void> skip_bounded(std::uint64_t n);

    Result<std::uint8_t> u8();
    Result<std::uint16_t> u16();
    Result<std::uint32_t> u32();
    Result<float> f32();
    Result<M2Array> array();
    Result<Vec3> vec3();

    // Positions at start + a chunk-relative offset.
    void seek_in_chunk(std::uint64_t offset) { position_ = start_ + offset; }
    // Bytes consumed so far, as the 32-bit difference position - start.
    std::uint32_t consumed() const { return static_cast<std::uint32_t>(position_ - start_); }
    // Bytes the declared size still allows (not counting the end of the payload).
    std::uint64_t allowed() const { return consumed() <= size_ ? size_ - consumed() : 0; }
    // True while the declared size is not used up: the loop test of lists that fill a chunk.
    bool has_more() const { return consumed() < size_; }
    std::uint32_t size() const { return size_; }

private:
    std::vector<std::uint8_t> payload_;
    std::uint64_t position_;
    std::uint64_t start_;
    std::uint32_t size_;
};

// Room to reserve for `count` elements of `element_size` bytes: never more than the
// chunk can still hold, so a damaged count cannot drive a large allocation.
inline std::size_t bounded_reserve(const ChunkReader& reader, std::uint64_t count,
                                   std::uint64_t element_size) {
    return static_cast<std::size_t>(std::min(count, reader.allowed() / element_size));
}

// The f32 values an M2Array locates inside the chunk; the position is left after them.
Result<std::vector<float>> read_md21_array_values(ChunkReader& reader, M2Array array);

// An M2Array at the position and its f32 values; reading goes on right after the array.
Result<Md21Array> read_md21_array(ChunkReader& reader);

}  // namespace qel_m2
