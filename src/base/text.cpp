#include "base/text.hpp"

#include <cstdio>
#include <string>

namespace text {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// The sequence starting at `at`: its length and whether it is well-formed. An
// ill-formed one is its maximal subpart: the lead byte and the continuation bytes
// that fit it so far (never overlong, a surrogate or past U+10FFFF), at least one byte.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence next_sequence(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t more = 0;
    unsigned char low = 0x80;  // the second byte's range; later bytes take 0x80-0xBF
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        low = lead == 0xE0 ? 0xA0 : low;    // shorter forms are overlong
        high = lead == 0xED ? 0x9F : high;  // D800-DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        low = lead == 0xF0 ? 0x90 : low;    // overlong
        high = lead == 0xF4 ? 0x8F : high;  // past U+10FFFF
    } else {
        return {1, false};  // a continuation byte, C0, C1 or F5-FF: begins nothing
    }
    for (std::size_t k = 1; k <= more; ++k) {
        if (at + k >= bytes.size()) {
            return {k, false};
        }
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < low || next > high) {
            return {k, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {more + 1, true};
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence sequence = next_sequence(bytes, i);
        if (!sequence.valid) {
            return false;
        }
        i += sequence.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence sequence = next_sequence(bytes, i);
        if (sequence.valid) {
            text.append(bytes.substr(i, sequence.length));
        } else {
            text.append(REPLACEMENT);
        }
        i += sequence.length;
    }
    return text;
}

void print_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace text
