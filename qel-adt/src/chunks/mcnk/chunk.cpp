// The map-chunk parse: where each sub-chunk lies (an offset from the header, a scan for
// its id, or an offset and size from the header with a magic check), which reader gets
// its bytes, and which failures fail the chunk. A damaged legacy liquid only leaves the
// chunk without liquid.
#include "chunks/mcnk/chunk.hpp"

#include <fmt/format.h>

#include "chunk_header.hpp"
#include "chunks/mcnk/header.hpp"
#include "chunks/mcnk/subchunks.hpp"
#include "log.hpp"

namespace qel_adt {

namespace {

// Turns one map chunk into a McnkChunk: the header is read first, then its offsets, sizes, counts
// and flags decide which sub-chunks are looked up. Each lookup yields a span of the stream's
// bytes, which is charged to the budget if it can grow, parsed through a stream of its own and
// stored by fill. Lookups seek to absolute positions, so sub-chunks may lie in any order and the
// stream ends wherever the last lookup left it. The first error ends the parse, and no partial
// chunk is returned.
constexpr std::uint64_t MCNK_HEADER_END = 8 + MCNK_HEADER_SIZE;  // chunk header plus MCNK header
// A sub-chunk header claiming this many bytes or more gets no mismatch message; the read uses the
// MCNK header's size either way.
constexpr std::uint32_t SIZE_MISMATCH_LOG_LIMIT = 0x100000;

using Bytes = std::span<const std::uint8_t>;

// On success the stream stands at the first payload byte, which the callers rely on when they call
// read_span next. A failure is wrapped with the sub-chunk's name and both its file offset and its
// offset within the map chunk.
StreamResult<ChunkHeader> read_subchunk_header(ByteStream& s, std::uint64_t chunk_start, std::uint32_t offset,
                                               std::string_view name) {
    // The sum is 64-bit because chunk_start is, so a large 32-bit offset does not wrap round to an
    // earlier position.
    const std::uint64_t at = chunk_start + offset;
    s.seek(at);
    auto header = read_chunk_header(s);
    if (!header) {
        return tl::unexpected(StreamError::custom(
            at, fmt::format("Failed to read {} subchunk header at file offset {} (MCNK+{}): {}", name, at,
                            offset, header.error().render())));
    }
    return header;
}

StreamError over_budget(std::uint64_t at, std::string_view name, std::uint64_t bytes,
                        const CopyBudget& budget) {
    return StreamError::custom(
        at, fmt::format("{} of {} bytes passes the {} bytes this file holds", name, bytes, budget.limit()));
}

// Passes sub-chunk bytes on after charging all but their first `fixed` bytes to the
// budget. Records of a fixed size (heights, normals, colours, shadow, liquid) are bounded
// by the number of map chunks, which the header charge bounds; the lists and alpha maps
// that grow with the data are charged.
StreamResult<Bytes> charged(const ByteStream& s, CopyBudget& budget, StreamResult<Bytes>&& bytes,
                            std::string_view name, std::size_t fixed = 0) {
    // The order of the tests matters: a failed lookup has no size to ask for, and the budget is
    // only touched when there is something beyond the fixed part. With 448 MCNR bytes and a fixed
    // part of 435, 13 are charged.
    if (!bytes || bytes->size() <= fixed || budget.take(bytes->size() - fixed))
        return std::move(bytes);
    // The span points into the stream's own buffer, so the distance from the buffer's start is the
    // file offset. Empty spans, which may have no such pointer, have already returned above.
    const auto at = static_cast<std::uint64_t>(bytes->data() - s.data().data());
    return tl::unexpected(over_budget(at, name, bytes->size(), budget));
}

// Runs `read` over non-empty sub-chunk bytes; empty bytes leave the record absent.
template <typename T, typename Reader>
StreamResult<std::optional<T>> parse_record(const StreamResult<Bytes>& bytes, Reader read) {
    // The error is copied, not moved, because the same lookup result may be parsed again, as the
    // reference list is.
    if (!bytes)
        return tl::unexpected(bytes.error());
    if (bytes->empty())
        return std::optional<T>{};
    // The sub-stream holds only this sub-chunk's bytes, so a reader cannot run on into the next
    // one. Bytes the reader leaves over are ignored.
    ByteStream sub(*bytes);
    auto record = read(sub);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    return std::optional<T>{std::move(*record)};
}

// Stores a parsed record in `field`; returns the error instead when there is one.
template <typename T>
std::optional<StreamError> fill(std::optional<T>& field, StreamResult<std::optional<T>>&& parsed) {
    // The optional returned here carries an error, so an empty one means success, even when the
    // record itself is absent.
    if (!parsed)
        return std::move(parsed.error());
    field = std::move(*parsed);
    return std::nullopt;
}

StreamResult<std::optional<McalChunk>> take_alpha(const StreamResult<Bytes>& bytes) {
    if (!bytes)
        return tl::unexpected(bytes.error());
    if (bytes->empty())
        return std::optional<McalChunk>{};
    // The alpha bytes are copied without decoding, so the record does not depend on the stream's
    // buffer. The charge has been made by the time this copy is allocated.
    return std::optional<McalChunk>{McalChunk{std::vector<std::uint8_t>(bytes->begin(), bytes->end())}};
}

// The legacy liquid. Failing to read its header or body from the file fails the chunk;
// a body that `read_mclq` rejects only leaves the chunk without liquid.
StreamResult<std::optional<MclqChunk>> read_liquid(ByteStream& s, std::uint64_t chunk_start,
                                                   const McnkHeader& h) {
    s.seek(chunk_start + h.ofs_liquid);
    auto header = read_chunk_header(s);  // id and size are not used
    if (!header)
        return tl::unexpected(std::move(header.error()));
    auto body = s.read_span(h.size_liquid);
    if (!body)
        return tl::unexpected(std::move(body.error()));
    ByteStream sub(*body);
    auto liquid = read_mclq(sub, h.flags.value);
    if (!liquid)
        return std::optional<MclqChunk>{};
    return std::optional<MclqChunk>{std::move(*liquid)};
}

}  // namespace

StreamResult<Bytes> read_subchunk_at(ByteStream& s, std::uint64_t chunk_start, std::uint32_t offset,
                                     std::string_view name) {
    // Offset 0 would point at the map chunk's own id, so it can stand for an absent sub-chunk.
    if (offset == 0)
        return Bytes{};
    auto header = read_subchunk_header(s, chunk_start, offset, name);
    if (!header)
        return tl::unexpected(std::move(header.error()));
    // The length comes from the sub-chunk's own header here, unlike in read_subchunk_checked,
    // where the caller supplies it.
    return s.read_span(header->size);
}

StreamResult<Bytes> find_subchunk(ByteStream& s, std::uint64_t chunk_start, std::uint32_t chunk_size,
                                  ChunkId id) {
    // The scan starts 136 bytes in, past the 8-byte chunk header and the 128-byte MCNK header.
    std::uint64_t pos = chunk_start + MCNK_HEADER_END;
    // chunk_size leaves out the chunk's own 8 header bytes, so they are added back. With a
    // chunk_size of 128, end equals the starting pos and the result is empty.
    const std::uint64_t end = chunk_start + 8 + chunk_size;
    while (pos + 8 <= end) {
        s.seek(pos);
        auto header = read_chunk_header(s);
        // An unreadable header gives no size to skip by, so the scan moves one byte on and still
        // advances towards end.
        if (!header) {
            ++pos;
            continue;
        }
        if (header->id == id)
            return s.read_span(header->size);
        // The size is widened before the addition: in 32 bits, 8 + 0xFFFFFFF8 would wrap to 0 and
        // the loop would stay on the same header for ever.
        pos += 8 + std::uint64_t{header->size};
    }
    return Bytes{};
}

StreamResult<Bytes> read_subchunk_checked(ByteStream& s, std::uint64_t chunk_start, std::uint32_t offset,
                                          std::uint32_t size, std::string_view name) {
    auto header = read_subchunk_header(s, chunk_start, offset, name);
    if (!header)
        return tl::unexpected(std::move(header.error()));
    const std::uint64_t at = chunk_start + offset;
    // Ids are stored with their bytes reversed and to_string turns them round, so the text
    // compares directly with a name such as "MCAL".
    const std::string found = header->id.to_string();
    if (found != name) {
        log::write(spdlog::level::warn, log::MCNK_CHUNK,
                   "{} subchunk at 0x{:x} has unexpected magic '{}' (expected '{}')", name, at, found, name);
    }
    if (header->size != size && header->size < SIZE_MISMATCH_LOG_LIMIT) {
        log::write(spdlog::level::debug, log::MCNK_CHUNK,
                   "{} subchunk size mismatch: header says 0x{:x}, MCNK header says 0x{:x}", name,
                   header->size, size);
    }
    // With 0x1000 in the sub-chunk header and 0x800 from the caller, 0x800 bytes are read.
    return s.read_span(size);
}

StreamResult<McnkChunk> parse_mcnk(ByteStream& s, std::uint64_t chunk_start, std::uint32_t chunk_size) {
    // This budget serves a single map chunk; a caller parsing several can pass one budget to the
    // other overload so that they share its limit.
    CopyBudget budget(s.length());
    return parse_mcnk(s, chunk_start, chunk_size, budget);
}

StreamResult<McnkChunk> parse_mcnk(ByteStream& s, std::uint64_t chunk_start, std::uint32_t chunk_size,
                                   CopyBudget& budget) {
    // Taken before the read moves the stream, so a refused charge is reported at the header's
    // start.
    const std::uint64_t header_at = s.position();
    auto header = read_mcnk_header(s);
    if (!header)
        return tl::unexpected(std::move(header.error()));
    // Charging each header limits how many map chunks one budget admits, even if several of them
    // lie over the same bytes: 1280 bytes pay for ten headers.
    if (!budget.take(MCNK_HEADER_SIZE))
        return tl::unexpected(over_budget(header_at, "MCNK header", MCNK_HEADER_SIZE, budget));
    McnkChunk c;
    c.header = *header;
    const McnkHeader& h = c.header;
    std::optional<StreamError> e;

    // Heights are looked up by offset when the header has a usable one, otherwise by scanning for
    // the id. Finding nothing leaves the record absent and is no error.
    e = fill(c.mcvt, parse_record<McvtChunk>(h.has_mcvt_offset()
                                                 ? read_subchunk_at(s, chunk_start, h.mcvt_offset(), "MCVT")
                                                 : find_subchunk(s, chunk_start, chunk_size, chunk_ids::MCVT),
                                             read_mcvt));
    if (e)
        return tl::unexpected(std::move(*e));
    // The 145 three-byte normals are free of charge; only the bytes after them, which are kept as
    // padding, count against the budget.
    e = fill(c.mcnr,
             parse_record<McnrChunk>(
                 charged(s, budget,
                         h.has_mcnr_offset() ? read_subchunk_at(s, chunk_start, h.mcnr_offset(), "MCNR")
                                             : find_subchunk(s, chunk_start, chunk_size, chunk_ids::MCNR),
                         "MCNR", 3 * GRID_VALUES),
                 read_mcnr));
    if (e)
        return tl::unexpected(std::move(*e));
    if (h.ofs_layer != 0) {
        e = fill(c.mcly,
                 parse_record<MclyChunk>(
                     charged(s, budget, read_subchunk_at(s, chunk_start, h.ofs_layer, "MCLY"), "MCLY"),
                     read_mcly));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    // The two counts only decide whether the list is read at all; its length comes from the
    // sub-chunk header. If both are 0, the three reference records stay absent.
    if (h.ofs_refs != 0 && (h.n_doodad_refs != 0 || h.n_map_obj_refs != 0)) {
        // One reference sub-chunk feeds all three records, each with the whole list.
        const auto refs = charged(s, budget, read_subchunk_at(s, chunk_start, h.ofs_refs, "MCRF"), "MCRF");
        // An error from the lookup or the charge is held in refs and surfaces through this first
        // fill.
        e = fill(c.mcrf, parse_record<McrfChunk>(refs, read_mcrf));
        if (e)
            return tl::unexpected(std::move(*e));
        e = fill(c.mcrd, parse_record<McrdChunk>(refs, read_mcrd));
        if (e)
            return tl::unexpected(std::move(*e));
        e = fill(c.mcrw, parse_record<McrwChunk>(refs, read_mcrw));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    // Both values must be non-zero because the size, too, comes from the MCNK header; a size of 0
    // leaves the alpha map absent.
    if (h.ofs_alpha != 0 && h.size_alpha != 0) {
        e = fill(c.mcal,
                 take_alpha(charged(s, budget,
                                    read_subchunk_checked(s, chunk_start, h.ofs_alpha, h.size_alpha, "MCAL"),
                                    "MCAL")));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    // The shadow map has a fixed size, so it is not charged; its reader copies the same number of
    // bytes however large size_shadow is.
    if (h.ofs_shadow != 0 && h.size_shadow != 0) {
        e = fill(c.mcsh,
                 parse_record<McshChunk>(
                     read_subchunk_checked(s, chunk_start, h.ofs_shadow, h.size_shadow, "MCSH"), read_mcsh));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    // The colours need the header flag as well as an offset, whereas MCLV below goes by its offset
    // alone.
    if (h.has_mccv()) {
        e = fill(c.mccv,
                 parse_record<MccvChunk>(read_subchunk_at(s, chunk_start, h.ofs_mccv, "MCCV"), read_mccv));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    if (h.ofs_mclv != 0) {
        e = fill(c.mclv,
                 parse_record<MclvChunk>(read_subchunk_at(s, chunk_start, h.ofs_mclv, "MCLV"), read_mclv));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    // The emitter count only switches the lookup on; read_mcse takes records to the end of the
    // sub-chunk whatever the count says.
    if (h.ofs_snd_emitters != 0 && h.n_snd_emitters != 0) {
        e = fill(c.mcse,
                 parse_record<McseChunk>(
                     charged(s, budget, read_subchunk_at(s, chunk_start, h.ofs_snd_emitters, "MCSE"), "MCSE"),
                     read_mcse));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    // An offset or size of 0x100000 or more was already stored as 0 by the header reader, so such
    // liquid is skipped here.
    if (h.ofs_liquid != 0 && h.size_liquid != 0) {
        e = fill(c.mclq, read_liquid(s, chunk_start, h));
        if (e)
            return tl::unexpected(std::move(*e));
    }
    return c;
}

}  // namespace qel_adt
