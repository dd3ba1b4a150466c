#pragma once

// Texts for the splitting tests: records as their fields' texts, and random CSV texts made of
// the pieces where splitting goes wrong.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace velto::test_support {

using Texts = std::vector<std::string>;

// Few distinct bytes, so that quotes, doubled quotes, CR, CR LF, LF inside quotes, delimiters
// inside quotes and blank lines all come up often; long plain runs put the special bytes on
// every position of a 64-byte block, and at the very end of the text. § (C2 A7) delimits too,
// beside ° (C2 B0) and a lone C2, which begin as it does.
inline std::string random_text(std::mt19937_64& random) {
    const std::string pieces[] = {"a",
                                  "bc",
                                  ",",
                                  ";",
                                  "\xC2\xA7",
                                  "\xC2\xB0",
                                  "\xC2",
                                  "\"",
                                  "\"\"",
                                  "\r",
                                  "\r\n",
                                  "\n",
                                  "\n\n",
                                  std::string(15, 'x'),
                                  std::string(16, 'y'),
                                  std::string(33, 'z'),
                                  std::string(63, 'v'),
                                  std::string(64, 'w')};
    std::string text;
    const auto count = random() % 24;
    for (std::size_t i = 0; i < count; ++i) {
        text += pieces[random() % std::size(pieces)];
    }
    return text;
}

} // namespace velto::test_support
