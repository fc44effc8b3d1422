// Chunked "MD21" files: a flat list of (id, size, payload) chunks. The MD21 chunk
// stands for the model and gives the empty model without its payload being read; each
// recognised side chunk is kept in its field of the model, the last of an id winning.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "chunk_records.hpp"
#include "fields.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {
namespace {

// The header version of every chunked model: the chunk payload is never read for it.
constexpr std::uint32_t CHUNKED_MODEL_VERSION = 276;
// The packed size of one level as read_lod_levels decodes it: f32, u16, u32, u32, so 4 + 2 + 4 + 4
// bytes with no padding. It must change together with the reads there and is not sizeof(LodLevel).
constexpr std::uint64_t LOD_LEVEL_SIZE = 14;

using ChunkId = std::array<std::uint8_t, 4>;

// Takes the first four characters, so text must hold at least four. Being constexpr, it can also
// build the WFV table at compile time.
constexpr ChunkId id(std::string_view text) {
    return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
            static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

// An error without an I/O cause, or with another I/O kind, gives false, so parse_m2_chunked
// reports it instead of ending the list quietly.
bool is_end_of_data(const M2Error& error) {
    const IoError* io = error.cause();
    return io != nullptr && io->kind == IoErrorKind::UnexpectedEof;
}

// size / 4 u32 values straight from the file; 1 to 3 trailing bytes are skipped.
Result<std::vector<std::uint32_t>> read_u32_list(Cursor& cursor, std::uint32_t size) {
    // A size of 10 gives a count of 2 and a read of 8 bytes, which leaves the cursor 2 bytes short
    // of the payload end. The caller has to seek over that rest.
    const std::uint64_t count = size / 4;
    auto bytes = cursor.read_exact(count * 4);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    // Allocated only after the read succeeded, so a large declared size cannot reserve more than
    // the file backs.
    std::vector<std::uint32_t> values(count);
    // An empty read yields a span with a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (count > 0)
        std::memcpy(values.data(), bytes->data(), count * 4);
    return values;
}

// Expects a size that is a multiple of LOD_LEVEL_SIZE, which handle_chunk checks first; the
// division would drop a remainder silently.
Result<std::vector<LodLevel>> read_lod_levels(Cursor& cursor, std::uint32_t size) {
    const std::uint64_t count = size / LOD_LEVEL_SIZE;
    auto bytes = cursor.read_exact(count * LOD_LEVEL_SIZE);
    if (!bytes)
        return tl::unexpected(std::move(bytes.error()));
    std::vector<LodLevel> levels;
    levels.reserve(count);
    // Fields reads one after another over the whole block, so the order of the reads in the loop
    // is the file layout.
    Fields f(*bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        LodLevel level;
        level.value_a = f.f32();
        level.value_b = f.u16();
        level.value_c = f.u32();
        level.value_d = f.u32();
        levels.push_back(level);
    }
    return levels;
}

// Accepting only size 4 means the read ends exactly at the payload end, so the callers need no
// seek afterwards. The name serves only the error text.
Result<std::uint32_t> read_exact_u32_chunk(Cursor& cursor, std::uint32_t size, const char* name) {
    if (size != 4) {
        return tl::unexpected(
            parse_error(fmt::format("{} chunk should contain exactly 4 bytes, got {}", name, size)));
    }
    return cursor.read_u32();
}

// Copy handling: the payload is copied once for its reader; whatever the reader leaves
// unread is ignored, since the file position is already past the payload.
template <class T, class Read>
Result<void> copy_chunk(Cursor& cursor, std::uint32_t size, std::optional<T>& into, Read read) {
    // Reading the whole payload first moves the cursor to the next chunk header and proves the
    // bytes exist before they are copied.
    auto payload = cursor.read_exact(size);
    if (!payload)
        return tl::unexpected(std::move(payload.error()));
    ChunkReader reader(std::vector<std::uint8_t>(payload->begin(), payload->end()), size);
    auto record = read(reader);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    // Assigned only after the record was read in full, so a failing reader leaves the field as it
    // was.
    into = std::move(*record);
    return {};
}

// The counterpart of copy_chunk for values read straight from the cursor: a value replaces what
// the field held, an error is passed on. It does not move the cursor.
template <class T>
Result<void> store(Result<T> value, std::optional<T>& into) {
    if (!value)
        return tl::unexpected(std::move(value.error()));
    into = std::move(*value);
    return {};
}

// Handles one chunk whose header has been read; the cursor is at its payload.
Result<void> handle_chunk(Cursor& cursor, const ChunkId& chunk, std::uint32_t size, M2Model& m,
                          bool& saw_model) {
    const std::uint64_t payload_start = cursor.position();
    const std::uint64_t payload_end = payload_start + size;
    // Shared by the four id lists read in place. The seek comes after the read because 1 to 3
    // trailing bytes may be left; without it the next header would be read from inside this
    // payload.
    const auto list = [&](std::optional<std::vector<std::uint32_t>>& into) {
        auto stored = store(read_u32_list(cursor, size), into);
        cursor.seek(payload_end);
        return stored;
    };

    // Only the flag records that this chunk was met. parse_m2_chunked tests it once the list is
    // over, so MD21 may stand anywhere among the chunks.
    if (chunk == id("MD21")) {
        saw_model = true;
        cursor.seek(payload_end);
        return {};
    }
    if (chunk == id("AFID"))
        return list(m.afid);
    if (chunk == id("BFID"))
        return list(m.bfid);
    if (chunk == id("SFID"))
        return list(m.sfid);
    if (chunk == id("TXID"))
        return list(m.txid);
    if (chunk == id("SKID"))
        return store(read_exact_u32_chunk(cursor, size, "SKID"), m.skid);
    if (chunk == id("PFID"))
        return store(read_exact_u32_chunk(cursor, size, "PFID"), m.pfid);
    if (chunk == id("LDV1")) {
        // Stricter than the u32 lists, which drop a remainder: 28 bytes give two levels, while 30
        // leave 2 over and are refused.
        if (size % LOD_LEVEL_SIZE != 0) {
            return tl::unexpected(parse_error(fmt::format(
                "LDV1 chunk size {} is not a multiple of LOD level size {}", size, LOD_LEVEL_SIZE)));
        }
        auto stored = store(read_lod_levels(cursor, size), m.ldv1);
        cursor.seek(payload_end);
        return stored;
    }
    if (chunk == id("AFRA"))
        return copy_chunk(cursor, size, m.afra, read_raw_chunk);
    if (chunk == id("DBOC"))
        return copy_chunk(cursor, size, m.dboc, read_raw_chunk);
    if (chunk == id("DETL"))
        return copy_chunk(cursor, size, m.detl, read_detl_chunk);
    if (chunk == id("DPIV"))
        return copy_chunk(cursor, size, m.dpiv, read_dpiv_chunk);
    if (chunk == id("EDGF"))
        return copy_chunk(cursor, size, m.edgf, read_edgf_chunk);
    // EXPT and EXP2 fill the same field, so when a file has both, the later one in the file is
    // kept, whichever version it is.
    if (chunk == id("EXPT")) {
        return copy_chunk(cursor, size, m.exp, [](ChunkReader& r) { return read_exp_chunk(r, 1); });
    }
    if (chunk == id("EXP2")) {
        return copy_chunk(cursor, size, m.exp, [](ChunkReader& r) { return read_exp_chunk(r, 2); });
    }
    if (chunk == id("GPID"))
        return copy_chunk(cursor, size, m.gpid, read_u32_list_chunk);
    if (chunk == id("RPID"))
        return copy_chunk(cursor, size, m.rpid, read_u32_list_chunk);
    if (chunk == id("NERF"))
        return copy_chunk(cursor, size, m.nerf, read_nerf_chunk);
    if (chunk == id("PABC"))
        return copy_chunk(cursor, size, m.pabc, read_pabc_chunk);
    if (chunk == id("PADC"))
        return copy_chunk(cursor, size, m.padc, read_padc_chunk);
    if (chunk == id("PCOL"))
        return copy_chunk(cursor, size, m.pcol, read_pcol_chunk);
    if (chunk == id("PEDC"))
        return copy_chunk(cursor, size, m.pedc, read_pedc_chunk);
    if (chunk == id("PFDC"))
        return copy_chunk(cursor, size, m.pfdc, read_pfdc_chunk);
    if (chunk == id("PGD1"))
        return copy_chunk(cursor, size, m.pgd1, read_pgd1_chunk);
    if (chunk == id("PSBC"))
        return copy_chunk(cursor, size, m.psbc, read_psbc_chunk);
    if (chunk == id("TXAC"))
        return copy_chunk(cursor, size, m.txac, read_txac_chunk);
    // The three ids share one reader and one field. The table index is version - 1, so WFV2
    // matches at index 1 and passes 2 to the reader.
    constexpr std::array<ChunkId, 3> WFV{id("WFV1"), id("WFV2"), id("WFV3")};
    for (std::uint32_t version = 1; version <= 3; ++version) {
        if (chunk == WFV[version - 1]) {
            return copy_chunk(cursor, size, m.wfv,
                              [version](ChunkReader& r) { return read_wfv_chunk(r, version); });
        }
    }
    cursor.seek(payload_end);  // an id this reader does not know
    return {};
}

}  // namespace

// No header value comes from the file: what is not set here keeps its default. The magic is MD20,
// not the MD21 of the chunk id.
M2Model init_m2_model() {
    M2Model m;
    M2Header& h = m.header;
    h.magic = id("MD20");
    h.version = CHUNKED_MODEL_VERSION;
    h.skin_profile_count = 0;
    h.expansion6_array = M2Array{};
    return m;
}

Result<M2Model> parse_m2_chunked(Cursor& cursor) {
    M2Model model = init_m2_model();
    bool saw_model = false;
    while (true) {
        // A chunk header is a 4-byte id and a u32 size that does not count the header itself.
        // Fewer than 8 bytes left fail the read just as an empty rest does, so stray bytes at the
        // end also close the list.
        auto header = cursor.read_exact(8);
        if (!header) {
            if (is_end_of_data(header.error()))
                break;  // the chunk list is over
            return tl::unexpected(std::move(header.error()));
        }
        ChunkId chunk{};
        std::copy_n(header->begin(), 4, chunk.begin());
        std::uint32_t size = 0;
        std::memcpy(&size, header->data() + 4, 4);
        // On success handle_chunk has to leave the cursor at the end of the payload, where the
        // next header starts. Running out of data inside a payload is an error here, not the end
        // of the list, and the partly filled model is dropped.
        if (auto handled = handle_chunk(cursor, chunk, size, model, saw_model); !handled) {
            return tl::unexpected(std::move(handled.error()));
        }
    }
    // An empty file arrives here too, since its first header read ends the loop.
    if (!saw_model)
        return tl::unexpected(M2Error(M2Error::MissingMD21Chunk{}));
    return model;
}

}  // namespace qel_m2
