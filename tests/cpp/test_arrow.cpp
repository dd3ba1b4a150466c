// The C-level contract of the Arrow export and import: who releases what and when, what a
// failing producer turns into, and what the import makes of structs that lie. Python's
// consumers cannot show these orders of release, nor build such structs.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/arrow_export.hpp"
#include "arrow/arrow_import.hpp"
#include "core/column_builder.hpp"
#include "hand_made_arrow.hpp"

using namespace velto;

namespace {

// A nullopt becomes a null cell, any other entry a value.
Column int_column(const std::string& name, std::vector<std::optional<std::int64_t>> cells) {
    ColumnBuilder builder(DType::INT64);
    for (const auto& cell : cells) {
        if (cell.has_value()) {
            builder.append(*cell);
        } else {
            builder.append_null();
        }
    }
    // finish is called on an rvalue, so the builder is spent afterwards.
    return std::move(builder).finish(name);
}

Column text_column(const std::string& name, const std::vector<std::string>& cells) {
    ColumnBuilder builder(DType::STRING);
    for (const auto& cell : cells) {
        builder.append(std::string_view(cell));
    }
    return std::move(builder).finish(name);
}

// Arrow keeps the validity bitmap of a fixed-width array in buffer 0 and its values in buffer 1.
// The array's offset is not added, so indexing from 0 fits only arrays whose offset is 0.
const std::int64_t* int_values(const ArrowArray& array) {
    return static_cast<const std::int64_t*>(array.buffers[1]);
}

} // namespace

// The array must keep its memory alive by itself and show the column as it was at the export.
TEST(ArrowExport, ArrayOutlivesAndIgnoresItsColumn) {
    ArrowSchema schema{};
    ArrowArray array{};
    {
        Column column = int_column("n", {1, std::nullopt, 3});
        arrow::export_array(column, &schema, &array);
        // The column changes only after the export: 1000 more cells, then its destruction at the
        // closing brace. The array must still have 3 cells.
        for (std::int64_t i = 0; i < 1000; ++i) {
            column.push_back(Value{i});
        }
    }
    // Arrow's format string for int64 is "l".
    EXPECT_STREQ(schema.format, "l");
    EXPECT_STREQ(schema.name, "n");
    ASSERT_EQ(array.length, 3);
    EXPECT_EQ(array.null_count, 1);
    // Cell 1 is null, so its value slot is left unchecked: Arrow gives such a slot no defined
    // content.
    EXPECT_EQ(int_values(array)[0], 1);
    EXPECT_EQ(int_values(array)[2], 3);
    // Schema and array are released separately, each through its own callback. A callback set to
    // null is how the interface marks a struct as released.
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
    // Drops the frame before the first batch is asked for, so the stream has to hold the data
    // itself.
    frame = Frame();

    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    ASSERT_EQ(batch.n_children, 2);
    // A move in the C interface is a plain copy of the struct followed by clearing the source's
    // release. Without the clearing, the batch's release would release the child too, and the copy
    // would point at freed memory.
    ArrowArray text = *batch.children[1];
    batch.children[1]->release = nullptr; // moved out, as the interface lets a consumer do
    batch.release(&batch);
    stream.release(&stream);

    // A large string array has 64-bit offsets in buffer 1 and the text in buffer 2. The cells "ab"
    // and "c" take 2 and 1 bytes, so the range from the first offset to the third covers both,
    // "abc".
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
    // The end of a stream is no error: get_next returns 0 and hands out an array whose release is
    // null.
    ArrowArray end{};
    ASSERT_EQ(stream.get_next(&stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);
    ArrowSchema schema{};
    // Asked for after the end on purpose: the schema must not depend on batches being left. A
    // table is described as a struct, "+s", with one child per column.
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
    // An empty string and a two-byte UTF-8 character: the first has no bytes, the second has more
    // bytes than characters.
    frame.add_column(text_column("s", {"", "\xc3\xa9"}));
    ArrowArrayStream stream{};
    arrow::export_stream(frame, &stream);
    // Taking the stream moves it into the handle, and the cleared release in the source keeps it
    // from being released twice.
    const arrow::StreamHandle handle = arrow::take_stream(stream);
    EXPECT_EQ(stream.release, nullptr);
    const auto fields = arrow::read_fields(*handle);
    ASSERT_EQ(fields.size(), 2U);
    // The type name for strings with 64-bit offsets, which is how the export hands out text.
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
    // A struct without children, so the schema reads well as a table of no columns and the failure
    // can come only from the first batch.
    out->format = "+s";
    out->release = [](ArrowSchema* schema) { schema->release = nullptr; };
    return 0;
}
// A nonzero errno value is the interface's sign of failure; the out array is left untouched.
int failing_next(ArrowArrayStream*, ArrowArray*) {
    return EIO;
}
const char* failing_error(ArrowArrayStream*) {
    return "the disk went away";
}

} // namespace

// Reading the fields must succeed and reading the frame must throw, with the producer's message
// after a fixed prefix. The EIO code does not show in the text.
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
        // Reached only if read_frame returns normally, which would otherwise let the test pass
        // unnoticed.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Arrow stream failed: the disk went away");
    }
}

namespace {

// A table of one column of two cells, made by hand; each case changes one thing its structs
// say, or gives the sizes of its buffers.
struct HandMadeColumn {
    // The structs point into this object: the field at the characters of format, the column at the
    // array inside buffers, the batch at column. It must therefore stay where it was built, and
    // the stream member, which cannot be copied, rules out copies and moves.
    explicit HandMadeColumn(const std::string& format_) : format(format_) {
        field = &stream.add_field("c", format.c_str());
        // Text with 32-bit offsets: 0, 1, 2 over the bytes 'a' and 'b' make the cells "a" and "b".
        if (format == "u") {
            buffers = {nullptr, offsets, text};
        } else if (format == "vu") {
            // Each view takes 16 bytes, so the second starts at byte 16 with its length, and its
            // inline text starts 4 bytes on. The first view stays all zero, an empty string.
            views[16] = 1; // the second cell is "a", held in its view
            views[20] = 'a';
            // View arrays end with an extra buffer that gives the length of each data buffer, here
            // 64 for the only one.
            buffers = {nullptr, views, data, data_sizes};
        }
        // Comes after buffers has its final size, because leaf_array stores its count and the
        // address of its elements. Cases may later overwrite single entries, but not make it grow.
        column = test_support::leaf_array(2, buffers);
        batch = &stream.add_batch(2, {&column});
    }
    // The message of the import's refusal, or "read".
    std::string import() {
        // The stream reads the schema and batches only when asked, so what a case changed after
        // construction is seen. It also hands out each batch once, so one object serves for one
        // import.
        ArrowArrayStream handed = stream.stream();
        try {
            const auto fields = arrow::read_fields(handed, sizes);
            arrow::read_frame(handed, fields, sizes);
            return "read";
        } catch (const std::invalid_argument& error) {
            // Only a refusal is turned into text. An exception of another type leaves this
            // function and fails the test.
            return error.what();
        }
    }

    std::string format;
    std::int64_t numbers[2] = {1, 2};
    std::int32_t offsets[3] = {0, 1, 2};
    char text[2] = {'a', 'b'};
    unsigned char views[32] = {};
    char data[64] = {};
    std::int64_t data_sizes[1] = {64};
    // The layout for "l": no validity bitmap, then the values. The constructor replaces it for the
    // text formats.
    std::vector<const void*> buffers{nullptr, numbers};
    ArrowArray column{};
    test_support::HandMadeStream stream;
    ArrowSchema* field = nullptr;
    ArrowArray* batch = nullptr;
    // Byte sizes by address, handed to both reading calls. It is empty unless a case adds to it,
    // so most cases are refused on what the structs themselves say.
    arrow::BufferSizes sizes;
};

// One case: a label for the failure trace, the column's format, the change to make, and the exact
// message expected, or "read" where the import must succeed.
struct Lie {
    const char* what;
    const char* format;
    std::function<void(HandMadeColumn&)> tell;
    const char* message;
};

// A view of 20 bytes at `offset` in data buffer `index`.
void far_view(HandMadeColumn& t, std::int32_t index, std::int32_t offset) {
    // Above the 12 bytes a view can hold inline, so the view refers to a data buffer: length at
    // byte 0, prefix at 4, buffer index at 8, offset at 12. The prefix stays zero, as the data is.
    const std::int32_t size = 20;
    // Copied bytewise because views is an array of unsigned char, not of integers.
    std::memcpy(t.views, &size, 4);
    std::memcpy(t.views + 8, &index, 4);
    std::memcpy(t.views + 12, &offset, 4);
}

constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();

} // namespace

// The first three cases tell no lie and must be read, which shows that a later refusal comes from
// the change its case makes. The honest view starts at 44 and is 20 long, so it ends at 64,
// exactly the end of its data.
TEST(ArrowImport, StructsThatLieAreRefusedNamingTheFault) {
    // Several numbers sit at an edge. A batch offset of the largest int64 overflows once the
    // length 2 is added. A second string offset of 1 << 30 is followed by 2, so the offsets
    // decrease. An offsets buffer of 8 bytes holds two 32-bit offsets where two cells need three.
    // Four bytes of 0xff make a view length of -1.
    const std::vector<Lie> lies = {
        {"nothing", "l", [](HandMadeColumn&) {}, "read"},
        {"nothing in text", "u", [](HandMadeColumn&) {}, "read"},
        {"nothing in views", "vu", [](HandMadeColumn& t) { far_view(t, 0, 44); }, "read"},
        {"schema format",
         "l",
         [](HandMadeColumn& t) { t.stream.schema.format = nullptr; },
         "Arrow schema has no format"},
        {"field format",
         "l",
         [](HandMadeColumn& t) { t.field->format = nullptr; },
         "Column 'c' has no Arrow format"},
        {"field children",
         "l",
         [](HandMadeColumn& t) { t.field->n_children = 1; },
         "Column 'c' has 1 Arrow children, which its type does not have"},
        {"schema children",
         "l",
         [](HandMadeColumn& t) { t.stream.schema.children = nullptr; },
         "Arrow schema does not have the 1 fields it declares"},
        {"batch children",
         "l",
         [](HandMadeColumn& t) { t.batch->children = nullptr; },
         "Arrow batch does not have the 1 columns it declares"},
        {"batch length",
         "l",
         [](HandMadeColumn& t) { t.batch->length = -1; },
         "Arrow batch has length -1 and offset 0"},
        {"batch offset",
         "l",
         [](HandMadeColumn& t) { t.batch->offset = int64_max; },
         "Arrow batch has length 2 and offset 9223372036854775807"},
        {"batch longer",
         "l",
         [](HandMadeColumn& t) { t.batch->length = 3; },
         "Column 'c' is shorter than its Arrow batch"},
        {"buffers",
         "l",
         [](HandMadeColumn& t) { t.column.buffers = nullptr; },
         "Column 'c' does not have the 2 buffers it declares"},
        {"buffers short of their count",
         "vu",
         [](HandMadeColumn& t) {
             // The array of pointers has a size too: it is recorded as holding 4 while the column
             // claims 5, so the fifth must be refused without being read.
             t.column.n_buffers = 5;
             t.sizes.add(t.buffers.data(), 4 * sizeof(const void*));
         },
         "Column 'c' does not have the 5 buffers it declares"},
        {"buffer count",
         "l",
         [](HandMadeColumn& t) { t.column.n_buffers = 3; },
         "Column 'c' came with 3 buffers, which its Arrow type does not have"},
        {"values",
         "l",
         [](HandMadeColumn& t) { t.buffers[1] = nullptr; },
         "Column 'c' has no Arrow values buffer"},
        {"released",
         "l",
         [](HandMadeColumn& t) { t.column.release = nullptr; },
         "Column 'c' was released before it was read"},
        {"dictionary",
         "l",
         [](HandMadeColumn& t) { t.column.dictionary = &t.column; },
         "Column 'c' has a dictionary, which its type does not have"},
        {"children",
         "l",
         [](HandMadeColumn& t) { t.column.n_children = 1; },
         "Column 'c' has 1 Arrow children, which its type does not have"},
        {"negative offset",
         "l",
         [](HandMadeColumn& t) { t.column.offset = -1'000'000; },
         "Column 'c' has length 2 and offset -1000000"},
        {"offset past the values",
         "l",
         [](HandMadeColumn& t) {
             // Chosen so that unchecked arithmetic would wrap to a fit: offset plus length is 2^61
             // + 2 cells, times 8 bytes is 2^64 + 16, which in 64 bits leaves 16, just the size of
             // numbers.
             t.column.offset = std::int64_t{1} << 60;
             t.column.length = 2 + t.column.offset;
             t.sizes.add(t.numbers, sizeof t.numbers);
         },
         "Column 'c' has an Arrow values buffer shorter than its cells"},
        {"null count",
         "l",
         [](HandMadeColumn& t) { t.column.null_count = 3; },
         "Column 'c' has a null count of 3 in 2 cells"},
        {"no bitmap",
         "l",
         [](HandMadeColumn& t) { t.column.null_count = 1; },
         "Column 'c' has nulls but no validity bitmap"},
        {"short bitmap",
         "l",
         [](HandMadeColumn& t) {
             // A null count of 1 makes the bitmap necessary. Two cells need one byte of it, and
             // the recorded size is 0.
             t.column.null_count = 1;
             t.buffers[0] = t.text;
             t.sizes.add(t.text, 0);
         },
         "Column 'c' has a validity bitmap shorter than its cells"},
        {"negative string offset",
         "u",
         [](HandMadeColumn& t) { t.offsets[1] = -1'000'000; },
         "Column 'c' has Arrow string offsets that are negative or decrease"},
        {"huge string offset",
         "u",
         [](HandMadeColumn& t) { t.offsets[1] = 1 << 30; },
         "Column 'c' has Arrow string offsets that are negative or decrease"},
        {"string data",
         "u",
         [](HandMadeColumn& t) { t.buffers[2] = nullptr; },
         "Column 'c' has no Arrow string data where its offsets reach 2"},
        {"string data size",
         "u",
         [](HandMadeColumn& t) { t.sizes.add(t.text, 1); },
         "Column 'c' has Arrow string offsets past the end of its data"},
        {"offsets size",
         "u",
         [](HandMadeColumn& t) { t.sizes.add(t.offsets, 8); },
         "Column 'c' has Arrow string offsets past the end of their buffer"},
        {"view 1 GiB past its buffer",
         "vu",
         [](HandMadeColumn& t) { far_view(t, 0, 1 << 30); },
         "Column 'c' has a string view past the end of its buffer"},
        {"view into no buffer",
         "vu",
         [](HandMadeColumn& t) { far_view(t, 1, 0); },
         "Column 'c' has a string view into a buffer it does not have"},
        {"view of negative length",
         "vu",
         [](HandMadeColumn& t) { std::memset(t.views, 0xff, 4); },
         "Column 'c' has a string view of negative length"},
        {"view data",
         "vu",
         [](HandMadeColumn& t) {
             // The view itself is in range, bytes 0 to 20 of a declared 64, so the missing data
             // buffer is the only thing wrong.
             far_view(t, 0, 0);
             t.buffers[2] = nullptr;
         },
         "Column 'c' has an Arrow data buffer that does not hold its declared size"},
        {"view data size",
         "vu",
         [](HandMadeColumn& t) {
             // Here the two sizes disagree: the array declares 64 bytes of data, the recorded size
             // is 10.
             far_view(t, 0, 0);
             t.sizes.add(t.data, 10);
         },
         "Column 'c' has an Arrow data buffer that does not hold its declared size"},
        {"view sizes",
         "vu",
         [](HandMadeColumn& t) { t.buffers[3] = nullptr; },
         "Column 'c' has no Arrow sizes for its 1 data buffers"},
    };
    for (const Lie& lie : lies) {
        // Adds the case's label to a failure message, as all cases share one expectation.
        SCOPED_TRACE(lie.what);
        // A new table for each case, so that no change carries over into the next and the stream
        // still has its batch to give.
        HandMadeColumn table(lie.format);
        lie.tell(table);
        // Compares the whole message, so a refusal for another reason than the expected one fails
        // as well.
        EXPECT_EQ(table.import(), lie.message);
    }
}
