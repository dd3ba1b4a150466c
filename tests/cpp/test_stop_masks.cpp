// The stop masks: every kernel this machine runs marks exactly the quote, the delimiter, CR and LF,
// at every position of its four blocks, and no byte beside them.

#include <array>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv/internal/stop_masks.hpp"

using namespace velto;

namespace {

using Masks = std::array<std::uint64_t, csv::internal::stop_blocks_per_call>;

Masks masks_of(csv::internal::StopKernel kernel, const std::string& bytes, char delimiter) {
    Masks masks{};
    csv::internal::stop_mask_function(kernel)(bytes.data(), delimiter, masks.data());
    return masks;
}

} // namespace

// Each stop byte on its own at the edges of every block (and inside one) gives one bit there;
// the bytes one above and below it, a delimiter's twin with its high bit flipped, and a delimiter
// byte of another call give none.
TEST(StopMasks, EachStopByteAtEachEdge) {
    struct Case {
        const char* name;
        char delimiter;
        char byte;
        bool stop;
    };
    constexpr Case cases[] = {
        {"quote", ',', '"', true},
        {"comma delimiter", ',', ',', true},
        {"CR", ',', '\r', true},
        {"LF", ',', '\n', true},
        {"tab delimiter", '\t', '\t', true},
        {"high delimiter byte", '\xA7', '\xA7', true},
        {"byte below the quote", ',', '!', false},
        {"byte above the quote", ',', '#', false},
        {"another call's delimiter", '\t', ',', false},
        {"the delimiter's low twin", '\xA7', '\x27', false},
        {"byte below LF", ',', '\t', false},
        {"NUL", ',', '\0', false},
    };
    constexpr std::size_t positions[] = {0, 1, 31, 32, 63, 64, 127, 128, 200, 255};
    for (const auto kernel : csv::internal::available_stop_kernels()) {
        for (const Case& c : cases) {
            for (const std::size_t position : positions) {
                SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << ", "
                                                << c.name << " at " << position);
                std::string bytes(csv::internal::stop_call_bytes, 'a');
                bytes[position] = c.byte;
                Masks expected{};
                if (c.stop) {
                    expected[position / csv::internal::stop_block_size] =
                        std::uint64_t{1} << (position % csv::internal::stop_block_size);
                }
                EXPECT_EQ(masks_of(kernel, bytes, c.delimiter), expected);
            }
        }
    }
}

// A block of stops alone has every bit set, with any delimiter.
TEST(StopMasks, BlocksOfStopsOnly) {
    for (const auto kernel : csv::internal::available_stop_kernels()) {
        std::string bytes;
        for (std::size_t i = 0; i < csv::internal::stop_call_bytes; ++i) {
            bytes += "\";\r\n"[i % 4];
        }
        Masks all{};
        all.fill(~std::uint64_t{0});
        EXPECT_EQ(masks_of(kernel, bytes, ';'), all) << static_cast<int>(kernel);
    }
}

// The kernels' masks agree byte for byte, for every delimiter byte (a high one stands for a
// Latin-1 character, and compares as a signed char on x86).
TEST(StopMasks, KernelsAgree) {
    std::mt19937_64 random(3);
    const auto kernels = csv::internal::available_stop_kernels();
    ASSERT_EQ(kernels.front(), csv::internal::StopKernel::SCALAR);
    ASSERT_EQ(kernels.back(), csv::internal::best_stop_kernel());
    std::string bytes(csv::internal::stop_call_bytes, ' ');
    using Masks = std::array<std::uint64_t, csv::internal::stop_blocks_per_call>;
    for (int round = 0; round < 4096; ++round) {
        for (auto& c : bytes) {
            // Mostly the four stop bytes and their neighbours, sometimes anything.
            static constexpr char near[] = {'"', '!', '#', '\r', '\n', '\t', '\v', ',', 'a'};
            c = random() % 4 == 0 ? static_cast<char>(random()) : near[random() % std::size(near)];
        }
        const auto delimiter = static_cast<char>(round % 256);
        Masks expected{};
        csv::internal::stop_mask_function(csv::internal::StopKernel::SCALAR)(
            bytes.data(), delimiter, expected.data());
        for (const auto kernel : kernels) {
            Masks masks{};
            csv::internal::stop_mask_function(kernel)(bytes.data(), delimiter, masks.data());
            ASSERT_EQ(masks, expected) << static_cast<int>(kernel) << " delimiter " << round % 256;
        }
    }
}
