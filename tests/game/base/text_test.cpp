// The one UTF-8 check the game's modules share.
#include <gtest/gtest.h>

#include <string_view>

#include "base/text.hpp"

namespace {

struct Case {
    const char* name;
    std::string_view bytes;
    bool valid;
};

TEST(Utf8Check, AcceptsWellFormedTextOnly) {
    using namespace std::string_view_literals;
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

}  // namespace
