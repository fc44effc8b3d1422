// Lenient UTF-8 decoding and the name-list reader.
#include "chunks/strings.hpp"

namespace qel_adt {

namespace {

// Turns stored name bytes into valid UTF-8 strings. read_string_list splits the rest of the stream
// at zero bytes and gives each name to decode_utf8_lossy, which asks sequence_length at each
// position whether to copy a sequence or to write one replacement character. The sign of the
// answer carries that choice and its size the step, so it must never be zero or the loop would
// stand still.
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence starting at `i`, or the length of its longest valid
// prefix negated (at least -1) when it is ill-formed.
int sequence_length(std::span<const std::uint8_t> b, std::size_t i) {
    const std::uint8_t lead = b[i];
    if (lead < 0x80)
        return 1;
    int needed = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED
        // and values above U+10FFFF after F4.
        if (lead == 0xE0)
            lo = 0xA0;
        if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lo = 0x90;
        if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= needed; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k);
        if (at >= b.size())
            return -k;
        const std::uint8_t c = b[at];
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        // The offending byte is not counted, so it is decoded afresh: E2 41 gives U+FFFD and then
        // the letter A.
        if (!ok)
            return -k;
    }
    return needed + 1;
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out += REPLACEMENT;
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

StreamResult<std::vector<std::string>> read_string_list(ByteStream& s) {
    std::vector<std::string> names;
    auto rest = s.read_span(s.remaining());
    if (!rest)
        return tl::unexpected(std::move(rest.error()));
    std::size_t begin = 0;
    // The loop runs one step past the last byte to close a name without a zero; the size test
    // comes first so that this step reads nothing.
    for (std::size_t i = 0; i <= rest->size(); ++i) {
        if (i == rest->size() || (*rest)[i] == 0) {
            if (i > begin)
                names.push_back(decode_utf8_lossy(rest->subspan(begin, i - begin)));
            begin = i + 1;
        }
    }
    return names;
}

}  // namespace qel_adt
