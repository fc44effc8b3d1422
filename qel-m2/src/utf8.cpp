// Lossy UTF-8 decoding (see utf8.hpp).
#include "utf8.hpp"

namespace qel_m2 {
namespace {

// U+FFFD encoded as UTF-8, three bytes long.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// For a lead byte: the sequence length and the allowed range of its second byte.
struct Lead {
    std::size_t length;
    std::uint8_t low;
    std::uint8_t high;
};

// The narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and code points
// above U+10FFFF (F4). Length 0 marks a byte that cannot start a sequence.
Lead classify(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Just a first estimate: one bad byte grows to three in the output.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = bytes[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Lead lead = classify(b);
        // For E2 82 41, end stops at 41, two bytes in; the lead wanted three, so E2 82 gives one
        // U+FFFD and 41 is then decoded as "A". C0 80 gives two, as neither byte can lead.
        std::size_t end = i + 1;  // one past the valid prefix of this sequence
        if (lead.length != 0 && end < bytes.size() && bytes[end] >= lead.low && bytes[end] <= lead.high) {
            ++end;
            while (end < i + lead.length && end < bytes.size() && bytes[end] >= 0x80 && bytes[end] <= 0xBF) {
                ++end;
            }
        }
        if (lead.length != 0 && end == i + lead.length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), lead.length);
        } else {
            out += REPLACEMENT;
        }
        // end is at least i + 1, so the loop advances even on a bad lead byte.
        i = end;
    }
    return out;
}

}  // namespace qel_m2
