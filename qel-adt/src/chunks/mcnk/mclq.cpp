// MCLQ: the legacy liquid of a map chunk. Empty or damaged bodies carry garbage heights,
// so a body is accepted only with a finite, ordered height range within +-10000; the
// liquid mesh builder relies on that when it clamps vertex heights into the range.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "chunks/mcnk/subchunks.hpp"

namespace qel_adt {

namespace {

constexpr float HEIGHT_LIMIT = 10000.0f;
constexpr std::size_t VERTEX_COUNT = 81;  // 9 x 9
constexpr std::uint32_t FLAG_KIND_1 = 0x8;
constexpr std::uint32_t FLAG_KIND_2 = 0x10;
constexpr std::uint32_t FLAG_KIND_3 = 0x20;

bool plausible_range(float min, float max) {
    return std::isfinite(min) && std::fabs(min) <= HEIGHT_LIMIT && std::isfinite(max) && !(max < min) &&
           std::fabs(max) <= HEIGHT_LIMIT;
}

// Plain decimal form with the fewest significant digits that read back as the same value,
// never an exponent: a garbage height like 1e20 reads "100000000000000000000".
std::string decimal(float value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come in scientific form ("-1.2345e+07"), placed here.
    std::array<char, 32> buffer;
    auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::uint8_t liquid_kind(std::uint32_t flags) {
    if (flags & FLAG_KIND_1)
        return 1;
    if (flags & FLAG_KIND_2)
        return 2;
    if (flags & FLAG_KIND_3)
        return 3;
    return 0;
}

StreamResult<LiquidVertex> read_liquid_vertex(ByteStream& s) {
    LiquidVertex v;
    Record r(s, "LiquidVertex");
    r.field("union_data", v.union_data);
    r.field("height", v.height);
    return r.finish(v);
}

}  // namespace

StreamResult<MclqChunk> read_mclq(ByteStream& s, std::uint32_t mcnk_flags) {
    MclqChunk c;
    auto min = s.read<float>();
    if (!min)
        return tl::unexpected(std::move(min.error()));
    auto max = s.read<float>();
    if (!max)
        return tl::unexpected(std::move(max.error()));
    if (!plausible_range(*min, *max)) {
        return tl::unexpected(StreamError::assertion(
            0, fmt::format("MCLQ has invalid height range: min={}, max={} (likely corrupted/empty)",
                           decimal(*min), decimal(*max))));
    }
    c.min_height = *min;
    c.max_height = *max;
    c.kind = liquid_kind(mcnk_flags);

    c.vertices.reserve(VERTEX_COUNT);
    for (std::size_t i = 0; i < VERTEX_COUNT; ++i) {
        auto v = read_liquid_vertex(s);
        if (!v)
            return tl::unexpected(std::move(v.error()));
        c.vertices.push_back(*v);
    }
    auto tiles = s.read_span(c.tiles.size());
    if (!tiles)
        return tl::unexpected(std::move(tiles.error()));
    std::copy(tiles->begin(), tiles->end(), c.tiles.begin());
    return c;
}

}  // namespace qel_adt
