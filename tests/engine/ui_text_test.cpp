// Text layout with the compiled-in font: sizes, lines, justification, bad input.
#include "engine/ui/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace engine::ui;

class UiText : public ::testing::Test {
protected:
    void SetUp() override {
        engine = TextEngine::create(default_font_bytes());
        ASSERT_NE(engine, nullptr);
    }
    // Summed coverage of the atlas texels under a glyph.
    int ink(const GlyphQuad& q) {
        const GlyphAtlas& a = engine->atlas();
        int sum = 0;
        for (int y = q.atlas_min.y; y < q.atlas_max.y; ++y) {
            for (int x = q.atlas_min.x; x < q.atlas_max.x; ++x) {
                sum += a.pixels()[static_cast<std::size_t>(y) * a.size() + x];
            }
        }
        return sum;
    }
    std::unique_ptr<TextEngine> engine;
};

TEST_F(UiText, DefaultFontIsCompiledIn) {
    auto font = default_font_bytes();
    ASSERT_GT(font.size(), 100'000u);
    EXPECT_EQ(font[0], 0x00);  // TrueType version 1.0
    EXPECT_EQ(font[1], 0x01);
}

TEST_F(UiText, GlyphsCarryInkAndGrowWithTheSize) {
    TextLayout small = engine->layout("Velmora", 13, JustifyText::Left);
    TextLayout big = engine->layout("Velmora", 26, JustifyText::Left);
    ASSERT_EQ(small.glyphs.size(), 7u);
    for (const GlyphQuad& q : small.glyphs) {
        EXPECT_GT(ink(q), 0);
        EXPECT_GE(q.min.y, 0.0f);
        EXPECT_LE(q.max.y, small.size.y);
    }
    EXPECT_NEAR(big.size.x, small.size.x * 2, 3.0f);
    EXPECT_NEAR(big.size.y, small.size.y * 2, 2.0f);
    // Glyphs run left to right.
    for (std::size_t i = 1; i < small.glyphs.size(); ++i) {
        EXPECT_GT(small.glyphs[i].min.x, small.glyphs[i - 1].min.x);
    }
}

TEST_F(UiText, LinesStackAndRightJustifyAlignsTheirEnds) {
    TextLayout one = engine->layout("X 10311.3", 16, JustifyText::Left);
    TextLayout two = engine->layout("X 10311.3  Y 832.5\nFacing N (0)", 16, JustifyText::Right);
    EXPECT_NEAR(two.size.y, one.size.y * 2, 0.01f);
    float first_end = 0, second_end = 0, second_start = 1e9f;
    for (const GlyphQuad& q : two.glyphs) {
        if (q.min.y < one.size.y) {
            first_end = std::max(first_end, q.max.x);
        } else {
            second_end = std::max(second_end, q.max.x);
            second_start = std::min(second_start, q.min.x);
        }
    }
    EXPECT_NEAR(first_end, second_end, 2.0f);  // ")" and "5" end within a bearing of each other
    EXPECT_GT(second_start, 20.0f);  // the short line is pushed right
    EXPECT_NEAR(two.size.x, first_end, 2.0f);
}

TEST_F(UiText, ScaleRasterisesFinerButKeepsLogicalSize) {
    TextLayout one = engine->layout("Appearance", 16, JustifyText::Left, 1.0f);
    TextLayout two = engine->layout("Appearance", 16, JustifyText::Left, 2.0f);
    EXPECT_NEAR(two.size.x, one.size.x, 2.0f);
    const GlyphQuad& a = one.glyphs[0];
    const GlyphQuad& b = two.glyphs[0];
    EXPECT_GT(b.atlas_max.x - b.atlas_min.x, a.atlas_max.x - a.atlas_min.x);
}

// Glyphs per line, top to bottom, for a layout whose lines are `line_height` apart.
std::vector<int> glyphs_per_line(const TextLayout& l, float line_height) {
    std::vector<int> counts;
    for (const GlyphQuad& q : l.glyphs) {
        auto line = static_cast<std::size_t>((q.min.y + q.max.y) / 2 / line_height);
        counts.resize(std::max(counts.size(), line + 1), 0);
        ++counts[line];
    }
    return counts;
}

TEST_F(UiText, WrappedLinesBreakAtSpacesSlashesOrInsideOverlongWords) {
    const float line = engine->layout("x", 16, JustifyText::Left).size.y;
    auto width = [&](const char* t) { return engine->layout(t, 16, JustifyText::Left).size.x; };
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        float width;
        std::uint32_t max_lines;
        std::vector<int> lines;  // glyphs on each line
    } cases[] = {
        {"one two three", width("one two") + 2, 0, {6, 5}},  // at the last space that fits
        {"one   two", width("one") + 2, 0, {3, 3}},  // the spaces at the break go
        {"ab/cdef/gh", width("ab/cdef/g"), 0, {8, 2}},  // after a "/"
        {"one two/three", width("one two/th"), 0, {7, 5}},  // the later of the two
        {"abcdefghij", width("abcde") + 1, 0, {5, 5}},  // neither: inside the word
        {"WW", 1, 0, {1, 1}},  // a glyph wider than the width stands alone
        {"ab\ncd", inf, 0, {2, 2}},  // line breaks still break
        {"one two", width("one two"), 0, {6}},  // a text as wide as the width fits
        {"one two three four", width("one two") + 2, 1, {}},  // one line, ending in "..."
        {"a\nb\nc", inf, 2, {}},
        // Combining marks take no width: the cut line holds them all, then drops them.
        {"one two\u0301\u0301\u0301\u0301\u0301\u0301 three", width("one two") + 2, 1, {}},
    };
    const GlyphQuad dots = engine->layout("\u2026", 16, JustifyText::Left).glyphs.at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextLayout l = engine->layout(c.text, 16, JustifyText::Left, 1.0f, TextWrap{c.width, c.max_lines});
        if (std::isfinite(c.width)) {
            EXPECT_LE(l.size.x, std::max(c.width, width("W")));
        }
        if (c.max_lines == 0) {
            EXPECT_EQ(glyphs_per_line(l, line), c.lines);
            EXPECT_FLOAT_EQ(l.size.y, line * static_cast<float>(c.lines.size()));
            for (const GlyphQuad& q : l.glyphs) {
                EXPECT_LE(q.max.x, std::max(c.width, width("W")) + 1);
            }
            continue;
        }
        // Cut short: the last glyph is the ellipsis, on the last line allowed.
        EXPECT_FLOAT_EQ(l.size.y, line * static_cast<float>(c.max_lines));
        ASSERT_FALSE(l.glyphs.empty());
        EXPECT_EQ(l.glyphs.back().atlas_min, dots.atlas_min);
        EXPECT_EQ(glyphs_per_line(l, line).size(), c.max_lines);
    }
}

TEST_F(UiText, AWidthTheTextFitsChangesNothing) {
    const char* text = "Failed to load model: character/nightelf/female/nightelffemale.m2: no such file";
    for (float scale : {1.0f, 2.0f}) {
        TextLayout plain = engine->layout(text, 16, JustifyText::Left, scale);
        TextLayout roomy = engine->layout(text, 16, JustifyText::Left, scale, TextWrap{plain.size.x + 1});
        ASSERT_EQ(roomy.glyphs.size(), plain.glyphs.size());
        EXPECT_EQ(roomy.size, plain.size);
        for (std::size_t i = 0; i < plain.glyphs.size(); ++i) {
            EXPECT_EQ(roomy.glyphs[i].min, plain.glyphs[i].min) << i;
        }
        // Narrow, at any scale, every glyph is kept and none passes the width.
        TextLayout narrow = engine->layout(text, 16, JustifyText::Left, scale, TextWrap{150});
        EXPECT_EQ(narrow.glyphs.size(), plain.glyphs.size());
        EXPECT_GT(narrow.size.y, plain.size.y * 3);
        EXPECT_LE(narrow.size.x, 150);
        for (const GlyphQuad& q : narrow.glyphs) {
            EXPECT_LE(q.max.x, 151);
        }
    }
}

// Where each glyph of a layout sits in the atlas: which characters show, in order.
std::vector<glm::ivec2> shown(const TextLayout& l) {
    std::vector<glm::ivec2> out;
    for (const GlyphQuad& q : l.glyphs) {
        out.push_back(q.atlas_min);
    }
    return out;
}

TEST_F(UiText, ACutTextGivesUpTheMiddleOfItsShortenedBytesFirst) {
    const float line = engine->layout("x", 16, JustifyText::Left).size.y;
    const std::string failure = "Failed to load model: http://assets.example.org:8080/velmora/" +
                                std::string(300, 'x') +
                                "/character/nightelf/female/nightelffemale.m2: http status: 404";
    const ByteRange address{22, failure.rfind('/')};
    const std::string endless = "Failed to load model: a/b.m2: " + std::string(3000, 'y');
    struct Case {
        const std::string* text;
        ByteRange shorten;
        float width;
        std::uint32_t max_lines;
        bool shortened;  // else laid out as without `shorten`
    } cases[] = {
        {&failure, address, 300, 6, true},
        {&failure, address, 150, 4, true},
        {&failure, {0, failure.size()}, 300, 2, true},  // all of it may go
        {&failure, address, 4000, 6, false},  // fits as it is
        {&failure, address, 300, 0, false},  // any number of lines
        {&endless, {22, 23}, 300, 6, false},  // the rest alone is too long: cut at the end
        {&failure, {failure.size(), failure.size() + 5}, 300, 6, false},  // nothing to give up
    };
    const glm::ivec2 dots = engine->layout("\u2026", 16, JustifyText::Left).glyphs.at(0).atlas_min;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " px, " << c.max_lines << " lines, " << c.shorten.begin);
        const std::string& text = *c.text;
        TextLayout l = engine->layout(text, 16, JustifyText::Left, 1.0f, {c.width, c.max_lines, c.shorten});
        TextLayout plain = engine->layout(text, 16, JustifyText::Left, 1.0f, {c.width, c.max_lines});
        if (!c.shortened) {
            EXPECT_EQ(shown(l), shown(plain));
            EXPECT_EQ(l.size, plain.size);
            continue;
        }
        // Every line is used, none passes the width.
        EXPECT_FLOAT_EQ(l.size.y, line * static_cast<float>(c.max_lines));
        EXPECT_LE(l.size.x, c.width);
        // One ellipsis, between a start and an end of the whole text that keep everything
        // outside the shortened bytes.
        const std::vector<glm::ivec2> all = shown(engine->layout(text, 16, JustifyText::Left));
        const std::vector<glm::ivec2> ids = shown(l);
        ASSERT_EQ(std::count(ids.begin(), ids.end(), dots), 1);
        const auto head = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), dots) - ids.begin());
        const std::size_t tail = ids.size() - head - 1;
        EXPECT_TRUE(std::equal(ids.begin(), ids.begin() + head, all.begin()));
        EXPECT_TRUE(std::equal(ids.end() - tail, ids.end(), all.end() - tail));
        const auto before =
            engine->layout(text.substr(0, c.shorten.begin), 16, JustifyText::Left).glyphs.size();
        const auto after = engine->layout(text.substr(c.shorten.end), 16, JustifyText::Left).glyphs.size();
        EXPECT_GE(head, before);
        EXPECT_GE(tail, after);
        EXPECT_LT(ids.size(), all.size());
    }
}

TEST_F(UiText, OddInputLaysOutWithoutFailing) {
    struct Case {
        std::string text;
        float size;
    } cases[] = {
        {"", 16},
        {"\n\n", 16},
        {"\xff\xfe bad \xe2\x82", 16},
        {"\xc0\xaf overlong", 16},
        {"tiny", 0},
        {"huge", 1e9f},
        {"nan", std::numeric_limits<float>::quiet_NaN()},
    };
    const TextWrap wraps[] = {{},
                              {0.0f, 1},
                              {-5.0f},
                              {std::numeric_limits<float>::quiet_NaN(), 3},
                              {0.0f, 1, {2, 1000}},
                              {-5.0f, 2, {3, 1}}};
    for (const Case& c : cases) {
        for (const TextWrap& wrap : wraps) {
            TextLayout l = engine->layout(c.text, c.size, JustifyText::Center, 1.0f, wrap);
            EXPECT_TRUE(std::isfinite(l.size.x) && std::isfinite(l.size.y)) << c.text;
        }
    }
    EXPECT_EQ(decode_utf8("a\xffz\xe2\x82"), (std::u32string{U'a', 0xFFFD, U'z', 0xFFFD}));
    EXPECT_EQ(decode_utf8("\xc3\xa9\xf0\x9f\x99\x82"), (std::u32string{0xE9, 0x1F642}));
}

TEST(UiTextAtlas, GrowsWithoutMovingPlacedGlyphs) {
    GlyphAtlas atlas;
    std::vector<std::uint8_t> bitmap(100 * 100, 7);
    glm::ivec2 first;
    ASSERT_TRUE(atlas.insert(100, 100, bitmap.data(), 100, first));
    glm::ivec2 at;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(atlas.insert(100, 100, bitmap.data(), 100, at));
    }
    EXPECT_GT(atlas.size(), GlyphAtlas::INITIAL_SIZE);
    EXPECT_EQ(atlas.pixels()[static_cast<std::size_t>(first.y) * atlas.size() + first.x], 7);
    EXPECT_FALSE(atlas.insert(GlyphAtlas::MAX_SIZE + 1, 1, bitmap.data(), 1, at));
}

TEST(UiTextEngine, RejectsBytesThatAreNoFont) {
    std::vector<std::uint8_t> junk(64, 0xAB);
    EXPECT_EQ(TextEngine::create(junk), nullptr);
    EXPECT_EQ(TextEngine::create({}), nullptr);
}

}  // namespace
