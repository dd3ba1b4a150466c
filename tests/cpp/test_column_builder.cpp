// ColumnBuilder: every way of filling a column (cell by cell, numbers read in place, strings
// copied in runs or written in place, bools 64 at a time, rooms written by parts in any order)
// gives the column that pushing the same cells one by one gives, nulls' placeholders included,
// whatever the expected size says.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/column_builder.hpp"

using namespace velto;

namespace {

// Where the nulls of a column of `size` cells are.
enum class Nulls { NONE, LATE, EVERY_THIRD, ALL };

bool is_null_at(Nulls nulls, std::size_t i) {
    switch (nulls) {
    case Nulls::NONE:
        return false;
    case Nulls::LATE:
        // The first null after a full validity word and more: the validity is made then.
        return i == 100 || i == 101 || i == 190;
    case Nulls::EVERY_THIRD:
        return i % 3 == 1;
    case Nulls::ALL:
        return true;
    }
    return false;
}

// The i-th cell's value, when it is not null; texts of 1 to 40 bytes cross the 32-byte step.
Value value_at(DType dtype, std::size_t i) {
    const auto n = static_cast<std::int64_t>(i);
    switch (dtype) {
    case DType::INT64:
        return n % 5 == 0 ? -(n << 40) : n * 7919 - 5000;
    case DType::FLOAT64:
        return static_cast<double>(n) * 0.5 - 3.25;
    case DType::BOOL:
        return n * n % 3 == 0;
    case DType::STRING:
        return std::string(1 + i % 40, static_cast<char>('a' + i % 26));
    case DType::DATE:
        return Date{static_cast<std::int32_t>(n - 100)};
    default:
        return Timestamp{n * 1'000'003 - 7, TimeZone::NAIVE};
    }
}

// The column that pushing the cells one by one gives.
Column pushed(DType dtype, Nulls nulls, std::size_t size) {
    Column column("c", dtype);
    for (std::size_t i = 0; i < size; ++i) {
        if (is_null_at(nulls, i)) {
            column.push_null();
        } else {
            column.push_back(value_at(dtype, i));
        }
    }
    return column;
}

// Appends the cells [first, last) one by one.
void append_each(ColumnBuilder& builder, Nulls nulls, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        if (is_null_at(nulls, i)) {
            builder.append_null();
            continue;
        }
        std::visit(
            [&builder](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, Date>) {
                    builder.append(value.days);
                } else if constexpr (std::is_same_v<T, Timestamp>) {
                    builder.append(value.micros);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    builder.append(std::string_view(value));
                } else if constexpr (!std::is_same_v<T, std::monostate>) {
                    builder.append(value);
                }
            },
            value_at(builder.dtype(), i));
    }
}

// Numbers read in place, `run` cells per call, each call offered one cell more that it must
// not take (STOP).
template <typename Number>
void append_read_runs(ColumnBuilder& builder, Nulls nulls, std::size_t size, std::size_t run) {
    for (std::size_t first = 0; first < size; first += run) {
        const std::size_t count = std::min(run, size - first);
        const std::size_t taken =
            builder.append_read<Number>(count + 1, [&](std::size_t i, Number& slot) {
                if (i == count) {
                    return CellRead::STOP;
                }
                if (is_null_at(nulls, first + i)) {
                    slot = Number{42}; // a null's slot is overwritten by its placeholder
                    return CellRead::NULL_CELL;
                }
                const Value value = value_at(builder.dtype(), first + i);
                if (const auto* date = std::get_if<Date>(&value)) {
                    slot = static_cast<Number>(date->days);
                } else if (const auto* timestamp = std::get_if<Timestamp>(&value)) {
                    slot = static_cast<Number>(timestamp->micros);
                } else if constexpr (!std::is_same_v<Number, std::int32_t>) {
                    slot = std::get<Number>(value);
                }
                return CellRead::VALUE;
            });
        ASSERT_EQ(taken, count);
    }
}

// Texts copied in runs from one buffer, each followed by the padding append_strings reads.
void append_string_runs(ColumnBuilder& builder, Nulls nulls, std::size_t size, std::size_t run) {
    for (std::size_t first = 0; first < size; first += run) {
        const std::size_t count = std::min(run, size - first);
        std::string source;
        std::vector<std::string_view> texts;
        std::vector<std::size_t> starts;
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text =
                is_null_at(nulls, first + i)
                    ? ""
                    : std::get<std::string>(value_at(DType::STRING, first + i));
            starts.push_back(source.size());
            source += text;
            source += std::string(ColumnBuilder::string_padding, '\0');
            total += text.size();
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t end = i + 1 < count ? starts[i + 1] : source.size();
            texts.emplace_back(source.data() + starts[i],
                               end - starts[i] - ColumnBuilder::string_padding);
        }
        builder.append_strings(count, total, [&texts](std::size_t i) { return texts[i]; });
    }
}

// Texts written in place, `run` cells per call.
void write_string_runs(ColumnBuilder& builder, Nulls nulls, std::size_t size, std::size_t run) {
    for (std::size_t first = 0; first < size; first += run) {
        const std::size_t count = std::min(run, size - first);
        builder.write_strings(count, 40, [&](std::size_t i, char* out) -> const char* {
            if (is_null_at(nulls, first + i)) {
                return nullptr;
            }
            const auto text = std::get<std::string>(value_at(DType::STRING, first + i));
            text.copy(out, text.size());
            return out + text.size();
        });
    }
}

// Bools 64 at a time where no null comes between them, nulls one by one.
void append_flag_runs(ColumnBuilder& builder, Nulls nulls, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        if (is_null_at(nulls, i)) {
            builder.append_null();
            ++i;
            continue;
        }
        std::uint64_t flags = 0;
        std::size_t count = 0;
        while (i + count < size && count < 64 && !is_null_at(nulls, i + count)) {
            flags |= std::uint64_t{std::get<bool>(value_at(DType::BOOL, i + count))} << count;
            ++count;
        }
        builder.append_flags(flags, count);
        i += count;
    }
}

// The column, and the slots of its null cells, are those of the column pushed cell by cell.
void expect_same(const Column& built, const Column& expected) {
    ASSERT_EQ(built.dtype(), expected.dtype());
    ASSERT_EQ(built.size(), expected.size());
    EXPECT_EQ(built.null_count(), expected.null_count());
    for (std::size_t i = 0; i < built.size(); ++i) {
        ASSERT_EQ(built.is_null(i), expected.is_null(i)) << "cell " << i;
        ASSERT_EQ(built.at(i), expected.at(i)) << "cell " << i;
    }
    std::visit(
        [&](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, Strings>) {
                const auto& other = std::get<Strings>(expected.data());
                EXPECT_EQ(values.offsets, other.offsets);
                EXPECT_EQ(values.bytes, other.bytes);
            } else if constexpr (!std::is_same_v<Values, std::monostate>) {
                EXPECT_TRUE(values == std::get<Values>(expected.data()));
            }
        },
        built.data());
}

enum class Way { ONE_BY_ONE, IN_RUNS, WRITTEN_IN_PLACE };

constexpr DType all_types[] = {
    DType::INT64, DType::FLOAT64, DType::BOOL, DType::STRING, DType::DATE, DType::TIMESTAMP};
constexpr Nulls all_nulls[] = {Nulls::NONE, Nulls::LATE, Nulls::EVERY_THIRD, Nulls::ALL};
constexpr std::size_t sizes[] = {0, 1, 64, 65, 300};

void fill(ColumnBuilder& builder, Way way, Nulls nulls, std::size_t size) {
    const std::size_t run = 37;
    if (way == Way::ONE_BY_ONE) {
        append_each(builder, nulls, 0, size);
        return;
    }
    switch (builder.dtype()) {
    case DType::INT64:
    case DType::TIMESTAMP:
        append_read_runs<std::int64_t>(builder, nulls, size, run);
        break;
    case DType::FLOAT64:
        append_read_runs<double>(builder, nulls, size, run);
        break;
    case DType::DATE:
        append_read_runs<std::int32_t>(builder, nulls, size, run);
        break;
    case DType::BOOL:
        append_flag_runs(builder, nulls, size);
        break;
    default:
        if (way == Way::IN_RUNS) {
            append_string_runs(builder, nulls, size, run);
        } else {
            write_string_runs(builder, nulls, size, run);
        }
    }
}

} // namespace

// Every way of filling, every type, nulls nowhere, late, often or everywhere, with the expected
// size exact, missing, or an estimate too high or too low: the same column.
TEST(ColumnBuilder, EveryWayOfFillingGivesThePushedColumn) {
    struct Expectation {
        const char* name;
        std::size_t cells; // times the size, in quarters
        Expected expected;
    };
    constexpr Expectation expectations[] = {{"none", 0, Expected::exact},
                                            {"exact", 4, Expected::exact},
                                            {"estimate too high", 16, Expected::estimate},
                                            {"estimate too low", 2, Expected::estimate}};
    for (const Way way : {Way::ONE_BY_ONE, Way::IN_RUNS, Way::WRITTEN_IN_PLACE}) {
        for (const DType dtype : all_types) {
            for (const Nulls nulls : all_nulls) {
                for (const std::size_t size : sizes) {
                    for (const auto& expectation : expectations) {
                        SCOPED_TRACE(testing::Message()
                                     << "way " << static_cast<int>(way) << ", " << dtype_name(dtype)
                                     << ", nulls " << static_cast<int>(nulls) << ", " << size
                                     << " cells, " << expectation.name);
                        ColumnBuilder builder(
                            dtype, size * expectation.cells / 4, expectation.expected);
                        fill(builder, way, nulls, size);
                        ASSERT_EQ(builder.size(), size);
                        expect_same(std::move(builder).finish("c"), pushed(dtype, nulls, size));
                    }
                }
            }
        }
    }
}

// A builder cleared and filled again gives the column a fresh one gives: no null, bit or byte
// of the cells before is left.
TEST(ColumnBuilder, ClearedBuilderStartsOver) {
    for (const DType dtype : all_types) {
        for (const Nulls nulls : all_nulls) {
            SCOPED_TRACE(testing::Message()
                         << dtype_name(dtype) << ", nulls " << static_cast<int>(nulls));
            ColumnBuilder builder(dtype);
            append_each(builder, Nulls::EVERY_THIRD, 0, 130);
            builder.clear();
            EXPECT_EQ(builder.size(), 0u);
            append_each(builder, nulls, 0, 65);
            expect_same(std::move(builder).finish("c"), pushed(dtype, nulls, 65));
        }
    }
}

// A room after some cells, written by parts of every length (validity and bool words shared at
// their edges, texts at their byte offsets) in reverse order, holds the cells in order.
TEST(ColumnBuilder, RoomsWrittenByPartsInAnyOrder) {
    struct Split {
        std::size_t before; // cells appended before the room
        std::vector<std::size_t> parts;
    };
    const std::vector<Split> splits = {
        {0, {300}}, {0, {1, 63, 1, 64, 171}}, {5, {59, 70, 0, 166}}, {130, {3, 3, 3, 161}}};
    for (const DType dtype : all_types) {
        for (const Nulls nulls : all_nulls) {
            for (const Split& split : splits) {
                SCOPED_TRACE(testing::Message()
                             << dtype_name(dtype) << ", nulls " << static_cast<int>(nulls) << ", "
                             << split.before << " cells before");
                ColumnBuilder builder(dtype);
                append_each(builder, nulls, 0, split.before);
                std::vector<ColumnBuilder> parts;
                std::size_t cells = 0;
                std::size_t bytes = 0;
                std::size_t first = split.before;
                for (const std::size_t count : split.parts) {
                    parts.emplace_back(dtype);
                    append_each(parts.back(), nulls, first, first + count);
                    bytes += parts.back().text_bytes(count);
                    cells += count;
                    first += count;
                }
                const ColumnBuilder::CellRoom room = builder.open_cells(cells, bytes);
                EXPECT_EQ(room.cell, split.before);
                EXPECT_EQ(builder.size(), split.before + cells);
                std::vector<ColumnBuilder::CellRoom> places;
                ColumnBuilder::CellRoom at = room;
                for (const ColumnBuilder& part : parts) {
                    places.push_back(at);
                    at.cell += part.size();
                    at.byte += part.text_bytes(part.size());
                }
                for (std::size_t i = parts.size(); i-- > 0;) {
                    builder.write_cells(places[i], parts[i], parts[i].size());
                }
                expect_same(std::move(builder).finish("c"),
                            pushed(dtype, nulls, split.before + cells));
            }
        }
    }
}

// text_bytes counts the text of the first cells, nulls as none; other types have none.
TEST(ColumnBuilder, TextBytesOfTheFirstCells) {
    ColumnBuilder strings(DType::STRING);
    append_each(strings, Nulls::EVERY_THIRD, 0, 6); // 1 byte, null, 3 bytes, 4, null, 6
    const std::size_t expected[] = {0, 1, 1, 4, 8, 8, 14};
    for (std::size_t count = 0; count <= 6; ++count) {
        EXPECT_EQ(strings.text_bytes(count), expected[count]) << count << " cells";
    }
    ColumnBuilder numbers(DType::INT64);
    append_each(numbers, Nulls::NONE, 0, 6);
    EXPECT_EQ(numbers.text_bytes(6), 0u);
}

// A TIMESTAMP column takes the zone finish gives it.
TEST(ColumnBuilder, FinishGivesTheZone) {
    ColumnBuilder builder(DType::TIMESTAMP);
    builder.append(std::int64_t{5});
    builder.append_null();
    const Column column = std::move(builder).finish("t", TimeZone::UTC);
    EXPECT_EQ(column.zone(), TimeZone::UTC);
    EXPECT_EQ(column.at(0), Value(Timestamp{5, TimeZone::UTC}));
    EXPECT_EQ(std::get<Buffer<std::int64_t>>(column.data())[1], null_timestamp);
}
