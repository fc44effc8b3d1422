// Small BLP files built byte by byte for the tests, plus DXT and JPEG encoders for
// their level data (libsquish and libjpeg-turbo), and a capture of log records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <squish.h>

namespace blp_test {

using Bytes = std::vector<std::uint8_t>;

inline void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void append_u32(Bytes& bytes, std::uint32_t value) { put_u32(bytes, bytes.size(), value); }
inline void append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

// Offsets of the level tables inside each header.
inline constexpr std::size_t BLP1_OFFSETS = 28, BLP1_SIZES = 92, BLP1_CONTENT = 156;
inline constexpr std::size_t BLP2_OFFSETS = 20, BLP2_SIZES = 84, BLP2_CONTENT = 148;

struct Blp2Fields {
    std::uint32_t content = 1;  // 1 direct, 0 JPEG
    std::uint8_t compression = 2, alpha_bits = 0, alpha_type = 0, has_mipmaps = 0;
    std::uint32_t width = 4, height = 4;
};

struct Blp1Fields {
    std::uint32_t content = 1;
    std::uint32_t alpha_bits = 0;
    std::uint32_t width = 4, height = 4;
    std::uint32_t extra = 0, has_mipmaps = 0;
};

// Header, then `prefix` (palette or JPEG header block), then the levels in order, the
// offset and size tables pointing at them.
inline Bytes blp2_file(const Blp2Fields& f, const Bytes& prefix, const std::vector<Bytes>& levels) {
    Bytes out{'B', 'L', 'P', '2'};
    append_u32(out, f.content);
    out.insert(out.end(), {f.compression, f.alpha_bits, f.alpha_type, f.has_mipmaps});
    append_u32(out, f.width);
    append_u32(out, f.height);
    out.resize(BLP2_CONTENT, 0);
    append(out, prefix);
    for (std::size_t k = 0; k < levels.size() && k < 16; ++k) {
        put_u32(out, BLP2_OFFSETS + 4 * k, static_cast<std::uint32_t>(out.size()));
        put_u32(out, BLP2_SIZES + 4 * k, static_cast<std::uint32_t>(levels[k].size()));
        append(out, levels[k]);
    }
    return out;
}

inline Bytes blp1_file(const Blp1Fields& f, const Bytes& prefix, const std::vector<Bytes>& levels) {
    Bytes out{'B', 'L', 'P', '1'};
    for (std::uint32_t v : {f.content, f.alpha_bits, f.width, f.height, f.extra, f.has_mipmaps}) {
        append_u32(out, v);
    }
    out.resize(BLP1_CONTENT, 0);
    append(out, prefix);
    for (std::size_t k = 0; k < levels.size() && k < 16; ++k) {
        put_u32(out, BLP1_OFFSETS + 4 * k, static_cast<std::uint32_t>(out.size()));
        put_u32(out, BLP1_SIZES + 4 * k, static_cast<std::uint32_t>(levels[k].size()));
        append(out, levels[k]);
    }
    return out;
}

// 256 entries; entry i stored as bytes (i, i+1, i+2, 0x80) = B, G, R, A.
inline Bytes test_palette() {
    Bytes out;
    for (int i = 0; i < 256; ++i) {
        out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1),
                               static_cast<std::uint8_t>(i + 2), 0x80});
    }
    return out;
}

// A w x h RGBA test pattern whose pixels differ from each other.
inline Bytes pattern_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
    Bytes out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 37 + seed);
            p[1] = static_cast<std::uint8_t>(y * 53 + seed);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 11);
            p[3] = static_cast<std::uint8_t>(255 - x * 7 - y * 3);
        }
    }
    return out;
}

// DXT blocks of an RGBA image, and what libsquish decodes them back to.
inline Bytes dxt_encode(const Bytes& rgba, int w, int h, int flags) {
    Bytes blocks(static_cast<std::size_t>(squish::GetStorageRequirements(w, h, flags)));
    squish::CompressImage(rgba.data(), w, h, blocks.data(), flags);
    return blocks;
}
inline Bytes dxt_decode(const Bytes& blocks, int w, int h, int flags) {
    Bytes rgba(static_cast<std::size_t>(w) * h * 4);
    squish::DecompressImage(rgba.data(), w, h, blocks.data(), flags);
    return rgba;
}

// A baseline JPEG of `components` (1, 3 or 4) channels, interleaved, row by row.
inline Bytes jpeg_encode(const Bytes& pixels, std::uint32_t w, std::uint32_t h, int components,
                         int quality = 100) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (components == 3) {
        // No chroma subsampling, so decoded colours stay close to the input.
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::size_t stride = std::size_t{w} * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Splits complete JPEG streams into the shared header (their common prefix, at most
// `max_header` bytes) and one body per stream, the way BLP stores them.
struct JpegSplit {
    Bytes header;
    std::vector<Bytes> bodies;
};
inline JpegSplit split_jpegs(const std::vector<Bytes>& streams, std::size_t max_header = 624) {
    std::size_t common = max_header;
    for (const auto& s : streams) {
        std::size_t n = 0;
        while (n < common && n < s.size() && n < streams[0].size() && s[n] == streams[0][n])
            ++n;
        common = n;
    }
    JpegSplit split;
    split.header.assign(streams[0].begin(), streams[0].begin() + static_cast<std::ptrdiff_t>(common));
    for (const auto& s : streams)
        split.bodies.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(common), s.end());
    return split;
}

// The JPEG content prefix: size field, header, two unused bytes.
inline Bytes jpeg_prefix(const Bytes& header) {
    Bytes out;
    append_u32(out, static_cast<std::uint32_t>(header.size()));
    append(out, header);
    out.insert(out.end(), {0xAB, 0xCD});
    return out;
}

// ---------------------------------------------------------------- log capture

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Record> records;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                           std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
};

// Installed as the default logger's only sink before any reader logger exists, so every
// reader record lands here instead of on the console.
inline std::shared_ptr<CaptureSink> capture() {
    static const std::shared_ptr<CaptureSink> sink = [] {
        auto s = std::make_shared<CaptureSink>();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("", s));
        spdlog::set_level(spdlog::level::trace);
        return s;
    }();
    return sink;
}
inline const bool CAPTURE_INSTALLED = (capture(), true);

inline bool logged(const std::string& target, spdlog::level::level_enum level, const std::string& text) {
    for (const auto& r : capture()->records) {
        if (r.target == target && r.level == level && r.text == text)
            return true;
    }
    return false;
}
inline void clear_log() { capture()->records.clear(); }

}  // namespace blp_test
