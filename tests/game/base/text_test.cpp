// The one UTF-8 check and the one lossy UTF-8 decoder the game's modules share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace {

// One row of the table below: `valid` is the answer `text::is_utf8` must give for `bytes`, and
// `name` shows in the failure message.
struct Case {
    const char* name;
    std::string_view bytes;
    bool valid;
};

TEST(Utf8Check, AcceptsWellFormedTextOnly) {
    using namespace std::string_view_literals;
    // The bad rows sit right beside good ones. F4 8F BF BF is U+10FFFF and passes, while F4 90 80
    // 80 would be U+110000 and fails. C0 AF would decode to 2F, the slash, which has a one-byte
    // form, so the longer form is refused.
    const Case cases[] = {
        {"empty", ""sv, true},
        {"ascii", "world/maps/kalimdor"sv, true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"sv, true},
        {"largest code point", "\xF4\x8F\xBF\xBF"sv, true},
        {"lone continuation byte", "\x80"sv, false},
        {"truncated sequence", "a\xE2\x82"sv, false},
        {"overlong slash", "\xC0\xAF"sv, false},
        {"surrogate", "\xED\xA0\x80"sv, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80"sv, false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"sv, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::is_utf8(c.bytes), c.valid) << c.name;
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    using namespace std::string_view_literals;
    // A `std::string`, not a literal, so that `+` can join it with the pieces of the expected
    // texts.
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Lossy {
        const char* name;
        std::string_view bytes;
        std::string text;
    };
    // A cut-off but well-begun sequence gives one mark: E2 82 becomes one R. After E0 the next
    // byte must be A0 to BF, so in E0 80 AF no two bytes belong together and each gets its own R.
    // Literals are split before letters such as "b" because a hex escape would swallow them as
    // further digits.
    const Lossy cases[] = {
        {"empty", ""sv, ""},
        {"well-formed text is kept", "a\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"sv,
         "a\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"overlong NUL: C0 begins nothing, 80 is stray", "a\xC0\x80" "b.blp"sv, "a" + R + R + "b.blp"},
        {"overlong three-byte slash", "\xE0\x80\xAF"sv, R + R + R},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, R + R + R + R},
        {"surrogate", "\xED\xA0\x80z"sv, R + R + R + "z"},
        {"truncated at the end", "a\xE2\x82"sv, "a" + R},
        {"truncated before text", "\xF0\x9F\x98z\xC3"sv, R + "z" + R},
        {"stray continuation bytes", "\x80\xBFx"sv, R + R + "x"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"sv, R + R + R + R},
        {"lead past F4", "\xF5\x80"sv, R + R},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"sv, R + R + R + R + R},
        {"FE and FF", "\xFE\xFF"sv, R + R},
        {"mixed, as in Unicode's example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d"sv,
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const Lossy& c : cases) {
        EXPECT_EQ(text::utf8_lossy(c.bytes), c.text) << c.name;
    }
}

}  // namespace
