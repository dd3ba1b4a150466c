// UTF-8 validation of single texts and of string cells, including the ways a check of the whole
// byte buffer alone would go wrong: a character split across two cells.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.hpp"

using velto::Strings;
using velto::detail::cells_are_utf8;
using velto::detail::is_valid_utf8;

TEST(Utf8, ValidAndInvalidTexts) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string(100, 'a') + "\xc3\xa9", true}, // past the 32-byte ASCII stride
        {"\xc2\x80", true},                         // U+0080, the smallest two-byte character
        {"\xdf\xbf", true},
        {"\xe0\xa0\x80", true}, // U+0800
        {"\xed\x9f\xbf", true}, // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},
        {"\xf0\x90\x80\x80", true}, // U+10000
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF, the last code point
        {"\x80", false},            // a continuation byte on its own
        {"\xbf", false},
        {"\xc0\xaf", false}, // overlong '/'
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},     // overlong three-byte form
        {"\xed\xa0\x80", false},     // U+D800, a surrogate
        {"\xed\xbf\xbf", false},     // U+DFFF
        {"\xf0\x8f\xbf\xbf", false}, // overlong four-byte form
        {"\xf4\x90\x80\x80", false}, // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xc3", false}, // cut short by the end
        {"\xe2\x82", false},
        {"\xf0\x9f\x98", false},
        {"\xc3(", false}, // a lead byte followed by ASCII
        {"\xe2(\xa1", false},
        {std::string(64, 'a') + "\xff" + std::string(64, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << '"' << c.text << '"';
    }
}

TEST(Utf8, EveryCellOnItsOwn) {
    struct Case {
        std::vector<std::string> cells;
        bool valid;
    };
    const Case cases[] = {
        {{}, true},
        {{"", "", ""}, true},
        {{"a", "\xc3\xa9", "", "\xf0\x9f\x98\x80"}, true},
        {{"\xc3", "\xa9"}, false}, // valid bytes as a whole, yet each cell is cut
        {{"a\xe2\x82", "\xac"}, false},
        {{"\xc3\xa9", "\xff"}, false},
        {{"ok", "", "\x80"}, false},
    };
    for (const auto& c : cases) {
        Strings strings;
        for (const auto& cell : c.cells) {
            strings.push_back(cell);
        }
        EXPECT_EQ(cells_are_utf8(strings), c.valid) << c.cells.size() << " cells";
    }
}
