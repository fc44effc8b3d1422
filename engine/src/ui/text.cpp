#include "engine/ui/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H

// The default font is taken from Debian's fonts-dejavu-core when the program is
// built; the repository holds no copy of it.
asm(R"(
    .section .rodata
    .balign 16
    .global velmora_default_font_begin
velmora_default_font_begin:
    .incbin "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    .global velmora_default_font_end
velmora_default_font_end:
    .byte 0
    .previous
)");
extern "C" const std::uint8_t velmora_default_font_begin[];
extern "C" const std::uint8_t velmora_default_font_end[];

namespace engine::ui {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr int GLYPH_PADDING = 1;  // texels between atlas entries, so sampling never bleeds

FT_Face as_face(void* face) { return static_cast<FT_Face>(face); }

}  // namespace

std::span<const std::uint8_t> default_font_bytes() {
    return {velmora_default_font_begin,
            static_cast<std::size_t>(velmora_default_font_end - velmora_default_font_begin)};
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        std::size_t k = 1;
        for (; k <= static_cast<std::size_t>(extra); ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (k <= static_cast<std::size_t>(extra)) {
            out.push_back(REPLACEMENT);
            i += k;
            continue;
        }
        static constexpr char32_t MIN_FOR[] = {0, 0x80, 0x800, 0x10000};
        bool bad = cp < MIN_FOR[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
        out.push_back(bad ? REPLACEMENT : cp);
        i += k;
    }
    return out;
}

// ---------------------------------------------------------------- atlas

bool GlyphAtlas::insert(int w, int h, const std::uint8_t* rows, int pitch, glm::ivec2& at) {
    if (w < 0 || h < 0 || w + GLYPH_PADDING > MAX_SIZE || h + GLYPH_PADDING > MAX_SIZE) {
        return false;
    }
    for (;;) {
        if (shelf_x_ + w + GLYPH_PADDING > size_) {
            shelf_y_ += shelf_h_;
            shelf_x_ = 0;
            shelf_h_ = 0;
        }
        if (shelf_y_ + h + GLYPH_PADDING <= size_) {
            break;
        }
        if (size_ >= MAX_SIZE) {
            return false;
        }
        grow();
    }
    at = {shelf_x_, shelf_y_};
    for (int y = 0; y < h; ++y) {
        std::memcpy(&pixels_[static_cast<std::size_t>(at.y + y) * size_ + at.x],
                    rows + static_cast<std::ptrdiff_t>(y) * pitch, static_cast<std::size_t>(w));
    }
    shelf_x_ += w + GLYPH_PADDING;
    shelf_h_ = std::max(shelf_h_, h + GLYPH_PADDING);
    ++version_;
    return true;
}

// Doubling keeps every placed glyph where it is: the old square becomes the top-left
// quarter and packing goes on below it.
void GlyphAtlas::grow() {
    int old = size_;
    size_ *= 2;
    std::vector<std::uint8_t> bigger(static_cast<std::size_t>(size_) * size_, 0);
    for (int y = 0; y < old; ++y) {
        std::memcpy(&bigger[static_cast<std::size_t>(y) * size_], &pixels_[static_cast<std::size_t>(y) * old],
                    static_cast<std::size_t>(old));
    }
    pixels_ = std::move(bigger);
    shelf_y_ = old;
    shelf_x_ = 0;
    shelf_h_ = 0;
    ++version_;
}

void GlyphAtlas::clear() {
    size_ = INITIAL_SIZE;
    pixels_.assign(static_cast<std::size_t>(size_) * size_, 0);
    shelf_x_ = shelf_y_ = shelf_h_ = 0;
    ++version_;
    ++generation_;
}

// ---------------------------------------------------------------- lines

namespace {

// A character of a text with the room it takes in a line.
struct Slot {
    char32_t c;
    std::uint32_t index;  // its glyph in the face
    float kern;  // after the character before it, physical pixels
    float advance;  // physical pixels
    bool drawn;  // has a glyph; one that cannot be loaded takes no room
};

// The kerning between two neighbouring characters.
using Kern = std::function<float(const Slot& left, const Slot& right)>;

// Characters [begin, end) of a text, and whether an ellipsis follows them.
struct Line {
    std::size_t begin, end;
    bool ellipsis = false;
};

// The room a character takes in a line; as the line's first it takes no kerning.
float step(const Slot& s, bool first) { return s.drawn ? (first ? 0.0f : s.kern) + s.advance : 0.0f; }

// Breaks the text into at most `most` lines (the lines after them never show): at "\n",
// and greedily where a line would grow past `limit`, with the spaces at a break dropped.
// Linear in the text's length: only the characters after a line's last place to break
// are measured a second time, at the start of the next line.
std::vector<Line> break_lines(std::span<const Slot> chars, float limit, std::size_t most) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    for (std::size_t k = 0; lines.size() < most; ++k) {
        if (k < chars.size() && chars[k].c != U'\n') {
            continue;
        }
        // Breaks inside the paragraph [begin, k).
        std::size_t start = begin;
        float pen = 0.0f;
        // The line's last place to break, `start` for none: the first space of a run
        // after a word, or just after a "/" (a path or an address breaks there).
        std::size_t opening = start;
        for (std::size_t i = start; i < k && lines.size() < most;) {
            if (chars[i].c == U' ') {
                if (i > start && chars[i - 1].c != U' ') {
                    opening = i;
                }
                pen += step(chars[i], i == start);
                ++i;
                continue;
            }
            if (i > start && chars[i - 1].c == U'/') {
                opening = i;
            }
            float next = pen + step(chars[i], i == start);
            if (next > limit && i > start) {
                std::size_t end = opening > start ? opening : i;
                lines.push_back({start, end});
                start = end;
                while (start < k && chars[start].c == U' ') {
                    ++start;
                }
                i = start;
                pen = 0.0f;
                opening = start;
                continue;
            }
            pen = next;
            ++i;
        }
        if ((start < k || start == begin) && lines.size() < most) {
            lines.push_back({start, k});
        }
        if (k == chars.size()) {
            break;
        }
        begin = k + 1;
    }
    return lines;
}

// Shortens the last line of a cut text to its longest start that leaves `room` for the
// ellipsis and does not end in a space, in one pass: characters that take no width
// (combining marks) never push a line past its width, so a line can hold any number
// of them.
void cut_for_ellipsis(std::span<const Slot> chars, Line& last, float room) {
    float pen = 0.0f;
    std::size_t end = last.begin;
    for (std::size_t k = last.begin; k < last.end; ++k) {
        pen += step(chars[k], k == last.begin);
        if (pen <= room && chars[k].c != U' ') {
            end = k + 1;
        }
    }
    last.end = end;
    last.ellipsis = true;
}

// The position among the decoded characters of `text` of the one at byte `offset`.
std::size_t char_index(std::string_view text, std::size_t offset) {
    return decode_utf8(text.substr(0, std::min(offset, text.size()))).size();
}

// The text with the middle of its characters [begin, end) given up for the ellipsis,
// as few of them as let it fit in `max_lines` lines, the rest kept evenly on both
// sides; none when even giving up all of them is not enough. The number kept is
// searched by halving, each step one pass over the text.
std::optional<std::vector<Slot>> shorten_middle(const std::vector<Slot>& chars, std::size_t begin,
                                                std::size_t end, const Slot& ellipsis, const Kern& kern,
                                                float limit, std::uint32_t max_lines) {
    end = std::min(end, chars.size());
    if (begin >= end) {
        return std::nullopt;
    }
    auto keeping = [&](std::size_t kept) {
        const std::size_t head = begin + kept - kept / 2;
        const std::size_t tail = end - kept / 2;
        std::vector<Slot> out;
        out.reserve(chars.size() - (tail - head) + 1);
        out.insert(out.end(), chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(head));
        out.push_back(ellipsis);
        out.back().kern = head > 0 ? kern(chars[head - 1], ellipsis) : 0.0f;
        out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(tail), chars.end());
        if (tail < chars.size()) {
            out[head + 1].kern = kern(ellipsis, chars[tail]);
        }
        return out;
    };
    auto fits = [&](const std::vector<Slot>& text) {
        return break_lines(text, limit, std::size_t{max_lines} + 1).size() <= max_lines;
    };
    std::vector<Slot> best = keeping(0);
    if (!fits(best)) {
        return std::nullopt;
    }
    // Keeping `low` fits; keeping all `high` is the text that does not.
    std::size_t low = 0;
    std::size_t high = end - begin;
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        std::vector<Slot> text = keeping(mid);
        if (fits(text)) {
            low = mid;
            best = std::move(text);
        } else {
            high = mid;
        }
    }
    return best;
}

}  // namespace

// ---------------------------------------------------------------- engine

std::unique_ptr<TextEngine> TextEngine::create(std::span<const std::uint8_t> font) {
    std::unique_ptr<TextEngine> engine(new TextEngine());
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return nullptr;
    }
    engine->library_ = library;
    FT_Face face = nullptr;
    if (font.empty() ||
        FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0, &face) != 0) {
        return nullptr;
    }
    engine->face_ = face;
    return engine;
}

TextEngine::~TextEngine() {
    if (face_) {
        FT_Done_Face(as_face(face_));
    }
    if (library_) {
        FT_Done_FreeType(static_cast<FT_Library>(library_));
    }
}

const TextEngine::CachedGlyph* TextEngine::glyph(std::uint32_t glyph_index, int pixel_size) {
    std::uint64_t key = (static_cast<std::uint64_t>(pixel_size) << 32) | glyph_index;
    if (auto it = glyphs_.find(key); it != glyphs_.end()) {
        return &it->second;
    }
    FT_Face face = as_face(face_);
    if (FT_Load_Glyph(face, glyph_index, FT_LOAD_RENDER) != 0) {
        return nullptr;
    }
    FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0) {
        return nullptr;
    }
    CachedGlyph g;
    g.size = {static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows)};
    g.bearing = {slot->bitmap_left, slot->bitmap_top};
    g.advance = static_cast<float>(slot->advance.x) / 64.0f;
    if (g.size.x > 0 && g.size.y > 0) {
        glm::ivec2 at;
        if (!atlas_.insert(g.size.x, g.size.y, bitmap.buffer, bitmap.pitch, at)) {
            // Full at its largest: start over; quads handed out earlier go stale, which
            // is why callers lay their text out again when the atlas is cleared.
            atlas_.clear();
            glyphs_.clear();
            if (!atlas_.insert(g.size.x, g.size.y, bitmap.buffer, bitmap.pitch, at)) {
                return nullptr;
            }
        }
        g.atlas_min = at;
    }
    return &glyphs_.emplace(key, g).first->second;
}

TextLayout TextEngine::layout(std::string_view text, float font_size, JustifyText justify, float scale,
                              TextWrap wrap) {
    ++layout_count_;
    std::uint64_t generation = atlas_.generation();
    TextLayout out = layout_once(text, font_size, justify, scale, wrap);
    if (atlas_.generation() != generation) {
        // The atlas filled up half-way; the glyphs placed before that are gone.
        out = layout_once(text, font_size, justify, scale, wrap);
    }
    return out;
}

TextLayout TextEngine::layout_once(std::string_view text, float font_size, JustifyText justify, float scale,
                                   TextWrap wrap) {
    TextLayout out;
    FT_Face face = as_face(face_);
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        scale = 1.0f;
    }
    float physical = std::clamp(font_size * scale, 1.0f, 1024.0f);
    if (!std::isfinite(physical)) {
        physical = 16.0f;
    }
    int pixel_size = static_cast<int>(std::lround(physical));
    if (pixel_size != current_pixel_size_) {
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
            return out;
        }
        current_pixel_size_ = pixel_size;
    }
    const float ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    const float line_height = static_cast<float>(face->size->metrics.height) / 64.0f;
    const bool kerning = FT_HAS_KERNING(face);
    // NaN wraps nowhere; a negative width breaks after every glyph.
    const float limit =
        std::isnan(wrap.width) ? std::numeric_limits<float>::infinity() : std::max(0.0f, wrap.width) * scale;
    // A cut text needs no more than the line after the limit, which says that it is cut.
    const std::size_t most =
        wrap.max_lines > 0 ? std::size_t{wrap.max_lines} + 1 : std::numeric_limits<std::size_t>::max();

    const Kern kern = [&](const Slot& left, const Slot& right) {
        FT_Vector delta;
        if (kerning && left.drawn && left.index && right.drawn && right.index &&
            FT_Get_Kerning(face, left.index, right.index, FT_KERNING_DEFAULT, &delta) == 0) {
            return static_cast<float>(delta.x) / 64.0f;
        }
        return 0.0f;
    };
    // A character with its glyph; one whose glyph cannot be loaded takes no room.
    auto shape = [&](char32_t c) {
        Slot s{c, 0, 0.0f, 0.0f, false};
        if (c == U'\n') {
            return s;
        }
        s.index = FT_Get_Char_Index(face, c);
        if (const CachedGlyph* g = glyph(s.index, pixel_size)) {
            s.advance = g->advance;
            s.drawn = true;
        }
        return s;
    };
    std::vector<Slot> chars;
    {
        std::u32string decoded = decode_utf8(text);
        chars.reserve(decoded.size());
        for (char32_t c : decoded) {
            chars.push_back(shape(c));
            if (chars.size() > 1) {
                chars.back().kern = kern(chars[chars.size() - 2], chars.back());
            }
        }
    }
    std::vector<Line> lines = break_lines(chars, limit, most);
    std::optional<Slot> ellipsis;
    if (wrap.max_lines > 0 && lines.size() > wrap.max_lines) {
        ellipsis = shape(U'\u2026');
        const std::size_t begin = char_index(text, wrap.shorten.begin);
        const std::size_t end = std::max(begin, char_index(text, wrap.shorten.end));
        if (auto shortened = shorten_middle(chars, begin, end, *ellipsis, kern, limit, wrap.max_lines)) {
            chars = std::move(*shortened);
            lines = break_lines(chars, limit, most);
        }
    }

    if (std::isfinite(limit)) {
        // Spaces at the end of a line hang past the width; they take no room in it.
        for (Line& line : lines) {
            while (line.end > line.begin && chars[line.end - 1].c == U' ') {
                --line.end;
            }
        }
    }
    if (wrap.max_lines > 0 && lines.size() > wrap.max_lines) {
        lines.resize(wrap.max_lines);
        cut_for_ellipsis(chars, lines.back(), limit - (ellipsis->drawn ? ellipsis->advance : 0.0f));
    }

    std::vector<float> widths;
    std::vector<std::size_t> first_glyph;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const Line& line = lines[l];
        first_glyph.push_back(out.glyphs.size());
        const float baseline = ascender + line_height * static_cast<float>(l);
        float pen_x = 0.0f;
        auto place = [&](const Slot& s, bool first) {
            const CachedGlyph* g = s.drawn ? glyph(s.index, pixel_size) : nullptr;
            if (!g) {
                return;
            }
            pen_x += first ? 0.0f : s.kern;
            if (g->size.x > 0 && g->size.y > 0) {
                GlyphQuad q;
                q.min = glm::vec2(std::round(pen_x) + static_cast<float>(g->bearing.x),
                                  std::round(baseline) - static_cast<float>(g->bearing.y));
                q.max = q.min + glm::vec2(g->size);
                q.atlas_min = g->atlas_min;
                q.atlas_max = g->atlas_min + g->size;
                out.glyphs.push_back(q);
            }
            pen_x += g->advance;
        };
        for (std::size_t k = line.begin; k < line.end; ++k) {
            place(chars[k], k == line.begin);
        }
        if (line.ellipsis) {
            place(*ellipsis, line.end == line.begin);
        }
        widths.push_back(pen_x);
    }

    float block = 0.0f;
    for (float w : widths) {
        block = std::max(block, w);
    }
    for (std::size_t l = 0; l < lines.size(); ++l) {
        float shift = justify == JustifyText::Right    ? block - widths[l]
                      : justify == JustifyText::Center ? (block - widths[l]) / 2.0f
                                                       : 0.0f;
        std::size_t end = l + 1 < lines.size() ? first_glyph[l + 1] : out.glyphs.size();
        for (std::size_t k = first_glyph[l]; k < end; ++k) {
            float x = std::round(shift);
            out.glyphs[k].min.x += x;
            out.glyphs[k].max.x += x;
        }
    }
    // Back to logical pixels.
    for (GlyphQuad& q : out.glyphs) {
        q.min /= scale;
        q.max /= scale;
    }
    out.size = glm::vec2(std::ceil(block), line_height * static_cast<float>(lines.size())) / scale;
    return out;
}

}  // namespace engine::ui
