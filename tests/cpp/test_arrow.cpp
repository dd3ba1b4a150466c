// The C-level contract of the Arrow export and import: who releases what and when, and what a
// failing producer turns into. Python's consumers cannot show these orders of release.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/arrow_export.hpp"
#include "arrow/arrow_import.hpp"
#include "core/column_builder.hpp"

using namespace velto;

namespace {

Column int_column(const std::string& name, std::vector<std::optional<std::int64_t>> cells) {
    ColumnBuilder builder(DType::INT64);
    for (const auto& cell : cells) {
        if (cell.has_value()) {
            builder.append(*cell);
        } else {
            builder.append_null();
        }
    }
    return std::move(builder).finish(name);
}

Column text_column(const std::string& name, const std::vector<std::string>& cells) {
    ColumnBuilder builder(DType::STRING);
    for (const auto& cell : cells) {
        builder.append(std::string_view(cell));
    }
    return std::move(builder).finish(name);
}

const std::int64_t* int_values(const ArrowArray& array) {
    return static_cast<const std::int64_t*>(array.buffers[1]);
}

} // namespace

TEST(ArrowExport, ArrayOutlivesAndIgnoresItsColumn) {
    ArrowSchema schema{};
    ArrowArray array{};
    {
        Column column = int_column("n", {1, std::nullopt, 3});
        arrow::export_array(column, &schema, &array);
        for (std::int64_t i = 0; i < 1000; ++i) {
            column.push_back(Value{i});
        }
    }
    EXPECT_STREQ(schema.format, "l");
    EXPECT_STREQ(schema.name, "n");
    ASSERT_EQ(array.length, 3);
    EXPECT_EQ(array.null_count, 1);
    EXPECT_EQ(int_values(array)[0], 1);
    EXPECT_EQ(int_values(array)[2], 3);
    schema.release(&schema);
    array.release(&array);
    EXPECT_EQ(array.release, nullptr);
}

TEST(ArrowExport, ChildrenMovedOutOfABatchOutliveIt) {
    Frame frame;
    frame.add_column(int_column("n", {7, 8}));
    frame.add_column(text_column("s", {"ab", "c"}));
    ArrowArrayStream stream{};
    arrow::export_stream(frame, &stream);
    frame = Frame();

    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    ASSERT_EQ(batch.n_children, 2);
    ArrowArray text = *batch.children[1];
    batch.children[1]->release = nullptr; // moved out, as the interface lets a consumer do
    batch.release(&batch);
    stream.release(&stream);

    const auto* offsets = static_cast<const std::int64_t*>(text.buffers[1]);
    const auto* bytes = static_cast<const char*>(text.buffers[2]);
    EXPECT_EQ(std::string(bytes + offsets[0], bytes + offsets[2]), "abc");
    text.release(&text);
}

TEST(ArrowExport, StreamEndsAfterOneBatchAndStillDescribesItself) {
    Frame frame;
    frame.add_column(int_column("n", {1}));
    ArrowArrayStream stream{};
    arrow::export_stream(frame, &stream);
    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    batch.release(&batch);
    ArrowArray end{};
    ASSERT_EQ(stream.get_next(&stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);
    ArrowSchema schema{};
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 1);
    EXPECT_STREQ(schema.children[0]->name, "n");
    schema.release(&schema);
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);
    stream.release(&stream);
}

TEST(ArrowImport, ReadsBackWhatWasExported) {
    Frame frame;
    frame.add_column(int_column("n", {std::nullopt, -4}));
    frame.add_column(text_column("s", {"", "\xc3\xa9"}));
    ArrowArrayStream stream{};
    arrow::export_stream(frame, &stream);
    const arrow::StreamHandle handle = arrow::take_stream(stream);
    EXPECT_EQ(stream.release, nullptr);
    const auto fields = arrow::read_fields(*handle);
    ASSERT_EQ(fields.size(), 2U);
    EXPECT_EQ(fields[1].type, "large_string");
    const Frame back = arrow::read_frame(*handle, fields);
    EXPECT_TRUE(back.column(0).is_null(0));
    EXPECT_EQ(std::get<std::int64_t>(back.column(0).at(1)), -4);
    EXPECT_EQ(std::get<std::string>(back.column(1).at(1)), "\xc3\xa9");
}

namespace {

// A producer whose every batch fails, and that says why.
int failing_schema(ArrowArrayStream*, ArrowSchema* out) {
    *out = ArrowSchema{};
    out->format = "+s";
    out->release = [](ArrowSchema* schema) { schema->release = nullptr; };
    return 0;
}
int failing_next(ArrowArrayStream*, ArrowArray*) {
    return EIO;
}
const char* failing_error(ArrowArrayStream*) {
    return "the disk went away";
}

} // namespace

TEST(ArrowImport, AFailingProducerIsReportedInItsOwnWords) {
    ArrowArrayStream stream{};
    stream.get_schema = failing_schema;
    stream.get_next = failing_next;
    stream.get_last_error = failing_error;
    stream.release = [](ArrowArrayStream* self) { self->release = nullptr; };
    const auto fields = arrow::read_fields(stream);
    EXPECT_TRUE(fields.empty());
    try {
        arrow::read_frame(stream, fields);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Arrow stream failed: the disk went away");
    }
}
