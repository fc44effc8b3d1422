// Fuzzes the ADT reader on every file kind. A first input byte of 1 to 4 picks a lead-in
// that steers detection (root, texture, object or LOD chunks) and the rest of the input
// follows it as the file's other chunks. Any other input is the file as it is: a real
// file begins with a chunk id's letter, so the seeds (whole tiles) are read as tiles.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_adt/adt.hpp"
#include "support/quiet_logs.hpp"

namespace {

void put_chunk_header(std::vector<std::uint8_t>& out, const char* name, std::uint32_t size) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(name[i]));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}

void put_empty_chunk(std::vector<std::uint8_t>& out, const char* name, std::uint32_t size) {
    put_chunk_header(out, name, size);
    out.insert(out.end(), size, 0);
}

constexpr std::uint8_t LEAD_INS = 4;

std::vector<std::uint8_t> with_lead_in(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file;
    if (size == 0 || data[0] == 0 || data[0] > LEAD_INS)
        return std::vector<std::uint8_t>(data, data + size);
    switch (data[0]) {
        case 1:  // root: header and index; the input supplies the map chunks
            put_empty_chunk(file, "MHDR", 64);
            put_empty_chunk(file, "MCIN", 4096);
            put_empty_chunk(file, "MTEX", 0);
            break;
        case 2: put_empty_chunk(file, "MTEX", 0); break;  // texture file
        case 3: put_empty_chunk(file, "MMDX", 0); break;  // object file
        default: put_empty_chunk(file, "MHDR", 64); break;  // 4: LOD unless the input adds MCNK
    }
    file.insert(file.end(), data + 1, data + size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logs();
    const std::vector<std::uint8_t> file = with_lead_in(data, size);
    auto parsed = qel_adt::parse_adt(file);
    if (!parsed)
        (void)parsed.error().message();
    return 0;
}
