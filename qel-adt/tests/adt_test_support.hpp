// Small helpers the reader's tests build their ADT bytes and capture log records with.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace adt_test {

// Little-endian byte builder.
struct Bytes {
    std::vector<std::uint8_t> v;

    Bytes& u8(std::uint8_t x) {
        v.push_back(x);
        return *this;
    }
    Bytes& u16(std::uint16_t x) { return u8(x & 0xFF).u8(x >> 8); }
    Bytes& u32(std::uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes& u64(std::uint64_t x) {
        return u32(static_cast<std::uint32_t>(x)).u32(static_cast<std::uint32_t>(x >> 32));
    }
    Bytes& i16(std::int16_t x) { return u16(static_cast<std::uint16_t>(x)); }
    Bytes& f32(float x) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        return u32(bits);
    }
    Bytes& zeros(std::size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    Bytes& fill(std::size_t n, std::uint8_t byte) {
        v.insert(v.end(), n, byte);
        return *this;
    }
    Bytes& text(std::string_view s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& b) {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& raw(const Bytes& b) { return raw(b.v); }
    // The id as stored in a file: the readable name reversed.
    Bytes& id(std::string_view name) {
        for (std::size_t i = name.size(); i-- > 0;)
            u8(static_cast<std::uint8_t>(name[i]));
        return *this;
    }
    // A whole chunk: id, payload size, payload.
    Bytes& chunk(std::string_view name, const Bytes& payload) {
        return id(name).u32(static_cast<std::uint32_t>(payload.v.size())).raw(payload);
    }
    // A chunk header claiming `size` bytes, without them.
    Bytes& header(std::string_view name, std::uint32_t size) { return id(name).u32(size); }

    std::size_t size() const { return v.size(); }
    void set_u32(std::size_t at, std::uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
    }
    void set_u16(std::size_t at, std::uint16_t x) {
        v[at] = static_cast<std::uint8_t>(x);
        v[at + 1] = static_cast<std::uint8_t>(x >> 8);
    }
    void set_f32(std::size_t at, float x) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        set_u32(at, bits);
    }
};

inline Bytes chunk(std::string_view name, const Bytes& payload) { return Bytes{}.chunk(name, payload); }

// Header field offsets of a map chunk, counted from the 128-byte header's first byte.
namespace mcnk_field {
inline constexpr std::size_t FLAGS = 0, N_DOODAD_REFS = 16, MCVT = 20, MCNR = 24, OFS_LAYER = 28,
                             OFS_REFS = 32, OFS_ALPHA = 36, SIZE_ALPHA = 40, OFS_SHADOW = 44,
                             SIZE_SHADOW = 48, AREA_ID = 52, N_MAP_OBJ_REFS = 56, HOLES = 60, OFS_SND = 88,
                             N_SND = 92, OFS_LIQUID = 96, SIZE_LIQUID = 100, POSITION = 104, OFS_MCCV = 116,
                             OFS_MCLV = 120, UNUSED = 124;
}

// A map chunk of a root tile: a 128-byte header, then sub-chunks whose offsets count
// from the MCNK chunk's id, as the header stores them.
struct McnkBuilder {
    Bytes header = Bytes{}.zeros(128);
    Bytes body;

    // Appends a sub-chunk and returns its offset from the chunk start.
    std::uint32_t add(std::string_view name, const Bytes& data) {
        const auto offset = static_cast<std::uint32_t>(8 + 128 + body.size());
        body.chunk(name, data);
        return offset;
    }
    McnkBuilder& set(std::size_t field, std::uint32_t value) {
        header.set_u32(field, value);
        return *this;
    }
    Bytes payload() const { return Bytes{}.raw(header).raw(body); }
    Bytes chunk() const { return adt_test::chunk("MCNK", payload()); }
};

inline Bytes floats(std::size_t n, float first = 0, float step = 1) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i)
        b.f32(first + step * static_cast<float>(i));
    return b;
}

// Registers a logger under `target` for the test's lifetime and collects its lines.
class LogCapture {
public:
    explicit LogCapture(std::string target) : target_(std::move(target)) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%l|%v");
        auto logger = std::make_shared<spdlog::logger>(target_, sink);
        logger->set_level(spdlog::level::trace);
        spdlog::drop(target_);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(target_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return out_.str(); }

private:
    std::string target_;
    std::ostringstream out_;
};

}  // namespace adt_test
