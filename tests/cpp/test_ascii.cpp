// The byte classes and case maps of the text operations, over every byte value: only the
// ASCII bytes they name may ever change or count, so the bytes of other UTF-8 characters pass
// through them untouched (a case change maps those characters afterwards, cell by cell).

#include <string>

#include <gtest/gtest.h>

#include "core/ascii.hpp"
#include "ops/internal.hpp"

using namespace velto::detail;

namespace {

// The kernels work on byte ranges; these apply them to one whole string.
void strip_in_place(std::string& text) {
    text = std::string(strip_view(text));
}
void lower_in_place(std::string& text) {
    lower_bytes(text.data(), text.size());
}
void upper_in_place(std::string& text) {
    upper_bytes(text.data(), text.size());
}
void title_in_place(std::string& text) {
    title_bytes(text.data(), text.size());
}

} // namespace

TEST(Ascii, ByteClassesAndCaseMapsOverAllBytes) {
    for (int byte = 0; byte < 256; ++byte) {
        const auto u = static_cast<unsigned char>(byte);
        const auto c = static_cast<char>(u);
        const bool upper = byte >= 'A' && byte <= 'Z';
        const bool lower = byte >= 'a' && byte <= 'z';
        EXPECT_EQ(is_strip_space(u), byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r')
            << byte;
        EXPECT_EQ(is_word_separator(u),
                  byte == ' ' || (byte >= 0x09 && byte <= 0x0d) || byte == '-' || byte == '.'
                      || byte == '/' || byte == '_')
            << byte;
        EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(byte + 32) : c) << byte;
        EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(byte - 32) : c) << byte;
    }
}

TEST(Ascii, TransformsLeaveHighBytesAlone) {
    std::string high;
    for (int byte = 0x80; byte < 256; ++byte) {
        high.push_back(static_cast<char>(byte));
    }
    for (auto transform : {strip_in_place, lower_in_place, upper_in_place, title_in_place}) {
        std::string text = high;
        transform(text);
        EXPECT_EQ(text, high);
    }
    // A high byte is no separator: the letter after it continues the word.
    std::string word = "\xc3\xa9T\xc3\xa9 x";
    title_in_place(word);
    EXPECT_EQ(word, "\xc3\xa9t\xc3\xa9 X");
}

TEST(Ascii, StripAndTitleEdges) {
    struct Case {
        const char* text;
        const char* stripped;
        const char* titled;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n", "", " \t\r\n"},
        {"\vA b\f", "\vA b\f", "\vA B\f"},
        {"--x--y", "--x--y", "--X--Y"},
        {"o'NEIL 2ND", "o'NEIL 2ND", "O'neil 2nd"},
    };
    for (const auto& c : cases) {
        std::string stripped = c.text;
        strip_in_place(stripped);
        EXPECT_EQ(stripped, c.stripped) << '"' << c.text << '"';
        std::string titled = c.text;
        title_in_place(titled);
        EXPECT_EQ(titled, c.titled) << '"' << c.text << '"';
    }
}

TEST(Ascii, TitleMatchesAByteByByteTitleOverEveryPairOfBytes) {
    // Each byte after each other one, at every place in a word, past its cells' one-byte start.
    std::string text;
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            text += static_cast<char>(first);
            text += static_cast<char>(second);
            if (second % 7 == 0) {
                text += 'q';
            }
        }
    }
    for (const std::size_t skip : {0, 1, 5}) {
        std::string titled = text.substr(skip);
        std::string expected = titled;
        lower_in_place(expected);
        for (std::size_t i = 1; i < expected.size(); ++i) {
            if (is_word_separator(static_cast<unsigned char>(expected[i - 1]))) {
                expected[i] = ascii_upper(expected[i]);
            }
        }
        expected[0] = ascii_upper(expected[0]);
        title_in_place(titled);
        ASSERT_EQ(titled, expected) << skip;
    }
}
