// ColumnState: one column of a read, taken a block at a time. Its type follows its texts (leading
// nulls counted, a widening calling for a second conversion), a given type holds whatever the
// texts, and the column it finishes is the one the texts make.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv/internal/column_state.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/record_stream.hpp"
#include "scratch_file.hpp"

using namespace velto;
using test_support::ScratchFile;

namespace {

struct Case {
    const char* name;
    std::string data; // the CSV text after the header "a,b"; column b is the one taken
    std::size_t block_rows;
    std::optional<DType> given;
    DTypeErrors errors;
    DType dtype;              // after the first pass
    bool reconverts;          // whether the first pass calls for a second conversion
    std::vector<Value> cells; // of the finished column; monostate for null
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"ints and a null",
         "0,1\n0,\n0,-3\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::INT64,
         false,
         {std::int64_t{1}, {}, std::int64_t{-3}}},
        {"leading nulls are counted",
         "0,\n0,\n0,\n0,5\n",
         1,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::INT64,
         false,
         {{}, {}, {}, std::int64_t{5}}},
        {"a float in a later block widens",
         "0,1\n0,2\n0,2.5\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::FLOAT64,
         true,
         {1.0, 2.0, 2.5}},
        {"a float in the same block widens",
         "0,1\n0,2.5\n",
         8,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::FLOAT64,
         true,
         {1.0, 2.5}},
        {"text widens numbers",
         "0,1\n0,x\n",
         1,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::STRING,
         true,
         {std::string("1"), std::string("x")}},
        {"bools",
         "0,true\n0,false\n0,\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::BOOL,
         false,
         {true, false, {}}},
        {"a record too short is a null",
         "0,7\n0\n0,8\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::INT64,
         false,
         {std::int64_t{7}, {}, std::int64_t{8}}},
        {"quoted numbers are numbers",
         "0,\"1\"\n0,\"2\"\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::INT64,
         false,
         {std::int64_t{1}, std::int64_t{2}}},
        {"doubled quotes are unescaped",
         "0,\"a\"\"b\"\n0,c\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::STRING,
         false,
         {std::string("a\"b"), std::string("c")}},
        {"given string keeps digits as text",
         "0,08123\n0,1\n",
         2,
         DType::STRING,
         DTypeErrors::RAISE,
         DType::STRING,
         false,
         {std::string("08123"), std::string("1")}},
        {"given int64 reads no text as null",
         "0,1\n0,x\n0,3\n",
         2,
         DType::INT64,
         DTypeErrors::AS_NULL,
         DType::INT64,
         false,
         {std::int64_t{1}, {}, std::int64_t{3}}},
        {"given float64 takes ints",
         "0,1\n0,2.5\n",
         1,
         DType::FLOAT64,
         DTypeErrors::RAISE,
         DType::FLOAT64,
         false,
         {1.0, 2.5}},
        {"no value at all",
         "0,\n0,\n",
         2,
         std::nullopt,
         DTypeErrors::RAISE,
         DType::NULL_TYPE,
         false,
         {std::string(), std::string()}},
    };
    return all;
}

// Every record of the file after its header, in blocks of `rows` rows, through `take`.
template <typename Take>
void for_each_block(const std::string& path, std::size_t rows, const Take& take) {
    csv::internal::InputFile file(path);
    csv::internal::RecordStream records(file, ',', 1 << 16);
    std::vector<csv::internal::FieldSpan> header;
    records.next_header(header);
    csv::internal::Block block;
    while (records.append_records(block, {.records = rows}, true) != 0) {
        take(records.text(), block);
        block.clear();
    }
}

} // namespace

// The first pass gives the type (and whether the cells must be converted again); after the
// second, when asked for, the column holds each text's cell at the final type.
TEST(ColumnState, TypesAndCellsOfTheTexts) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const ScratchFile scratch("a,b\n" + c.data);
        csv::internal::ColumnState state(4, c.given, c.errors, nullptr);
        std::size_t rows = 0;
        std::string text_scratch;
        for_each_block(scratch.path(), c.block_rows, [&](std::string_view text, const auto& block) {
            ASSERT_EQ(state.take_block(text, block, 1, text_scratch), block.rows());
            rows += block.rows();
        });
        EXPECT_EQ(state.dtype(), c.dtype);
        EXPECT_EQ(state.needs_reconversion(), c.reconverts);
        EXPECT_EQ(state.is_given(), c.given.has_value());
        state.start_reconversion(rows);
        for_each_block(scratch.path(), 1, [&](std::string_view text, const auto& block) {
            state.reconvert(text, block.field(0, 1), text_scratch);
        });
        const Column column = std::move(state).finish("b", rows);
        ASSERT_EQ(column.size(), c.cells.size());
        EXPECT_EQ(column.dtype(), c.dtype == DType::NULL_TYPE ? DType::STRING : c.dtype);
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const bool null = std::holds_alternative<std::monostate>(c.cells[i]);
            EXPECT_EQ(column.is_null(i), null || c.dtype == DType::NULL_TYPE) << "cell " << i;
            if (!null && c.dtype != DType::NULL_TYPE) {
                EXPECT_EQ(column.at(i), c.cells[i]) << "cell " << i;
            }
        }
    }
}

// Under dtype_errors "raise", a take stops at the first text that is no value of the given
// type, in any block, and goes on from the row after it when asked to.
TEST(ColumnState, GivenTypeRefusalStopsTheTake) {
    const ScratchFile scratch("a,b\n0,1\n0,2\n0,x\n0,4\n");
    csv::internal::ColumnState state(4, DType::INT64, DTypeErrors::RAISE, nullptr);
    EXPECT_TRUE(state.refuses());
    std::string text_scratch;
    std::vector<std::size_t> stops;
    for_each_block(scratch.path(), 8, [&](std::string_view text, const auto& block) {
        stops.push_back(state.take_block(text, block, 1, text_scratch));
        stops.push_back(state.take_block(text, block, 1, text_scratch, stops.back() + 1));
    });
    EXPECT_EQ(stops, (std::vector<std::size_t>{2, 4}));
    const Column column = std::move(state).finish("b", 3);
    EXPECT_EQ(column.at(0), Value(std::int64_t{1}));
    EXPECT_EQ(column.at(2), Value(std::int64_t{4}));
}
