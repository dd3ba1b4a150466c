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

// Builds one column per cell type and fills them row by row. Each column holds `rows` cells, and
// the contents depend only on the state of `rng`, so a fixed seed gives the same frame on every
// run.
Frame random_frame(std::size_t rows, std::mt19937_64& rng) {
    std::vector<Column> columns = {Column("n", DType::INT64),
                                   Column("x", DType::FLOAT64),
                                   Column("b", DType::BOOL),
                                   Column("s", DType::STRING),
                                   Column("d", DType::DATE),
                                   Column("t", DType::TIMESTAMP, TimeZone::UTC)};
    // Both ends are included, so texts run from empty to 90 bytes.
    std::uniform_int_distribution<int> length(0, 90);
    for (std::size_t row = 0; row < rows; ++row) {
        // Cells stand in the order of `columns`, since the loop below pairs them by index. Dates
        // span -20000 to 19999 days, so both signs occur; the shift by 8 keeps timestamps
        // non-negative and below 2^56.
        const Value cells[] = {
            static_cast<std::int64_t>(rng()),
            static_cast<double>(row) / 3,
            rng() % 2 == 0,
            std::string(static_cast<std::size_t>(length(rng)), static_cast<char>('a' + row % 26)),
            Date{static_cast<std::int32_t>(rng() % 40000) - 20000},
            Timestamp{static_cast<std::int64_t>(rng() >> 8), TimeZone::UTC},
        };
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // About one cell in seven is null, drawn for each column on its own, so nulls fall on
            // different rows in different columns.
            if (rng() % 7 == 0) {
                columns[c].push_null();
            } else {
                columns[c].push_back(cells[c]);
            }
        }
    }
    return Frame(std::move(columns));
}

// Masks that keep each row with the given chance, in runs of about the given length.
Bitmap random_mask(std::size_t rows, double keep, std::size_t run, std::mt19937_64& rng) {
    Bitmap mask(rows, false);
    std::bernoulli_distribution kept(keep);
    bool on = kept(rng);
    for (std::size_t row = 0; row < rows; ++row) {
        // A new draw every `run` rows, which must not be zero. Neighbouring draws can agree, so a
        // stretch may be longer: with `run` 3, two kept draws in a row give six kept rows.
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

// The expected result is a plain list of kept row numbers, built from the mask one bit at a time
// and independent of the kernel under test.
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
    // The last mask, keep 0.95 in runs of 70, may have drawn every row; dropping row 999 makes it
    // differ from the all-rows mask and end on a dropped row.
    masks.back().reset(rows - 1);
    for (const detail::BitKernel kernel : detail::available_bit_kernels()) {
        for (const Bitmap& mask : masks) {
            std::vector<std::size_t> kept;
            for (std::size_t row = 0; row < rows; ++row) {
                if (mask[row]) {
                    // Ascending order matters: output row i must come from `kept[i]`. With rows 2
                    // and 5 kept, output row 1 is compared with row 5.
                    kept.push_back(row);
                }
            }
            const Frame out = detail::filter_rows(frame, mask, {}, kernel);
            ASSERT_EQ(out.num_rows(), kept.size());
            for (std::size_t c = 0; c < frame.num_cols(); ++c) {
                const Column& from = frame.columns()[c];
                const Column& to = out.columns()[c];
                // Checked before the cell loop, which indexes `to` by positions in `kept`.
                ASSERT_EQ(to.size(), kept.size());
                ASSERT_EQ(to.zone(), from.zone());
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    ASSERT_EQ(to.is_null(i), from.is_null(kept[i])) << from.name() << " " << i;
                    ASSERT_EQ(to.at(i), from.at(kept[i])) << from.name() << " " << i;
                }
            }
        }
    }
}
