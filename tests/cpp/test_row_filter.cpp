// Row selection against a cell-by-cell copy of the kept rows: with every way this processor can
// pack kept bits, for masks from none to all rows, runs long and short, cells of every type with
// nulls, and texts of every length around the fixed-size moves.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "ops/internal.hpp"

using namespace velto;

namespace {

Frame random_frame(std::size_t rows, std::mt19937_64& rng) {
    std::vector<Column> columns = {Column("n", DType::INT64),
                                   Column("x", DType::FLOAT64),
                                   Column("b", DType::BOOL),
                                   Column("s", DType::STRING)};
    std::uniform_int_distribution<int> length(0, 90);
    for (std::size_t row = 0; row < rows; ++row) {
        const bool null = rng() % 7 == 0;
        for (Column& column : columns) {
            if (null && column.name() != "s") {
                column.push_null();
            }
        }
        if (null) {
            columns[3].push_null();
            continue;
        }
        columns[0].push_back(static_cast<std::int64_t>(rng()));
        columns[1].push_back(static_cast<double>(row) / 3);
        columns[2].push_back(rng() % 2 == 0);
        columns[3].push_back(
            std::string(static_cast<std::size_t>(length(rng)), static_cast<char>('a' + row % 26)));
    }
    return Frame(std::move(columns));
}

// Masks that keep each row with the given chance, in runs of about the given length.
Bitmap random_mask(std::size_t rows, double keep, std::size_t run, std::mt19937_64& rng) {
    Bitmap mask(rows, false);
    std::bernoulli_distribution kept(keep);
    bool on = kept(rng);
    for (std::size_t row = 0; row < rows; ++row) {
        if (row % run == 0) {
            on = kept(rng);
        }
        if (on) {
            mask.set(row);
        }
    }
    return mask;
}

} // namespace

TEST(RowFilter, EveryKernelCopiesTheKeptRowsCellByCell) {
    std::mt19937_64 rng(5);
    const std::size_t rows = 1000;
    const Frame frame = random_frame(rows, rng);
    std::vector<Bitmap> masks = {Bitmap(rows, false), Bitmap(rows, true)};
    for (const double keep : {0.05, 0.5, 0.95}) {
        for (const std::size_t run : {1, 3, 70}) {
            masks.push_back(random_mask(rows, keep, run, rng));
        }
    }
    masks.back().reset(rows - 1);
    for (const detail::BitKernel kernel : detail::available_bit_kernels()) {
        for (const Bitmap& mask : masks) {
            std::vector<std::size_t> kept;
            for (std::size_t row = 0; row < rows; ++row) {
                if (mask[row]) {
                    kept.push_back(row);
                }
            }
            const Frame out = detail::filter_rows(frame, mask, {}, kernel);
            ASSERT_EQ(out.num_rows(), kept.size());
            for (std::size_t c = 0; c < frame.num_cols(); ++c) {
                const Column& from = frame.columns()[c];
                const Column& to = out.columns()[c];
                ASSERT_EQ(to.size(), kept.size());
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    ASSERT_EQ(to.is_null(i), from.is_null(kept[i])) << from.name() << " " << i;
                    ASSERT_EQ(to.at(i), from.at(kept[i])) << from.name() << " " << i;
                }
            }
        }
    }
}
