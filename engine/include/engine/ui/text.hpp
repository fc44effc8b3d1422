// Text: lines of UTF-8 laid out with FreeType into glyph quads over a glyph atlas.
//
// `TextEngine` owns one font face (by default the font compiled into the program)
// and an 8-bit coverage atlas that grows as new glyphs and sizes appear. The UI
// draws a laid-out text as one textured quad per glyph. Lines break at "\n" and,
// given a width, wherever a line would grow past it; a justification places each
// line inside the text's own block (its widest line). Everything here runs on the
// main thread and needs no GPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

namespace engine::ui {

enum class JustifyText : std::uint8_t { Left, Center, Right };

// The bytes of the default font (DejaVu Sans), compiled into the program.
std::span<const std::uint8_t> default_font_bytes();

// One glyph to draw: where (relative to the text's top-left, logical pixels) and
// which part of the atlas (texel coordinates).
struct GlyphQuad {
    glm::vec2 min{0.0f};
    glm::vec2 max{0.0f};
    glm::ivec2 atlas_min{0};
    glm::ivec2 atlas_max{0};
};

// Bytes [begin, end) of a text.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const ByteRange&) const = default;
};

// Where lines break besides "\n", and how many there may be.
struct TextWrap {
    // A line that would grow wider than this (logical pixels) breaks at its last space
    // (the spaces there dropped) or after its last "/", whichever comes later; a word
    // with neither breaks between two characters, so nothing but a single glyph wider
    // than the width exceeds it.
    float width = std::numeric_limits<float>::infinity();
    // At most this many lines (0: any number); a text cut short ends in an ellipsis (U+2026).
    std::uint32_t max_lines = 0;
    // What gives way first when the text needs more lines: characters from the middle of
    // these bytes, as few as let the text fit, become one ellipsis; the rest of the text
    // stays whole. Only when even all of them are not enough is the end cut instead.
    ByteRange shorten{};

    bool operator==(const TextWrap&) const = default;
};

struct TextLayout {
    glm::vec2 size{0.0f};  // the text block: widest line × number of lines × line height
    std::vector<GlyphQuad> glyphs;
};

// A square single-channel atlas of glyph coverage, packed in shelves.
class GlyphAtlas {
public:
    static constexpr int INITIAL_SIZE = 512;
    static constexpr int MAX_SIZE = 4096;

    int size() const { return size_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // Bumped whenever pixels change, so a GPU copy knows to upload again.
    std::uint64_t version() const { return version_; }
    // Bumped when the atlas is emptied: every earlier layout then points at nothing.
    std::uint64_t generation() const { return generation_; }

    // Room for a w × h bitmap; false when even the largest atlas is full.
    bool insert(int w, int h, const std::uint8_t* rows, int pitch, glm::ivec2& at);
    void clear();

private:
    void grow();

    int size_ = INITIAL_SIZE;
    std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(INITIAL_SIZE * INITIAL_SIZE, 0);
    int shelf_x_ = 0;
    int shelf_y_ = 0;
    int shelf_h_ = 0;
    std::uint64_t version_ = 1;
    std::uint64_t generation_ = 0;
};

class TextEngine {
public:
    // A text engine over the given font bytes (kept alive by the caller, e.g. the
    // embedded font); null when FreeType cannot read them.
    static std::unique_ptr<TextEngine> create(std::span<const std::uint8_t> font);
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Lays out `text` at `font_size` (pixels per em, logical) for a display whose
    // physical pixels are `scale` logical ones, its lines broken as `wrap` says.
    // Invalid UTF-8 shows as U+FFFD.
    TextLayout layout(std::string_view text, float font_size, JustifyText justify, float scale = 1.0f,
                      TextWrap wrap = {});

    const GlyphAtlas& atlas() const { return atlas_; }
    // How many times `layout` ran, for checks that unchanged text is not laid out again.
    std::uint64_t layout_count() const { return layout_count_; }

private:
    TextEngine() = default;
    struct CachedGlyph {
        glm::ivec2 atlas_min{0};
        glm::ivec2 size{0};  // bitmap size, physical pixels
        glm::ivec2 bearing{0};  // left, top (y up) in physical pixels
        float advance = 0.0f;  // physical pixels
    };
    const CachedGlyph* glyph(std::uint32_t glyph_index, int pixel_size);
    TextLayout layout_once(std::string_view text, float font_size, JustifyText justify, float scale,
                           TextWrap wrap);

    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;  // FT_Face
    GlyphAtlas atlas_;
    std::unordered_map<std::uint64_t, CachedGlyph> glyphs_;  // (pixel size << 32) | glyph index
    int current_pixel_size_ = 0;
    std::uint64_t layout_count_ = 0;
};

// Decodes UTF-8; each invalid or truncated sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace engine::ui
