/*
 * Copies the cells of an Arrow C stream into a Frame. A caller takes the stream over, reads its
 * schema into ImportFields, checks their dtypes, then passes the same fields on to have the
 * batches read. Each batch is validated against those fields before its cells are touched, and
 * goes column by column through append_array to an appender chosen by the format string. The
 * appenders share a ColumnSink whose validity bits are extended first, because they look there to
 * see which slots are null. Guards release the schema and each batch, on exceptions too, and the
 * columns are built only after the last batch.
 */
#include "arrow/arrow_import.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "arrow/arrow_validate.hpp"

namespace velto::arrow {

namespace {

// append_bits relies on this: byte 0 of a bitmap must land in bits 0 to 7 of a word, and on a
// big-endian machine it would land in the top bits.
static_assert(std::endian::native == std::endian::little,
              "Arrow bitmaps are copied into Bitmap words byte by byte");

// Releases a struct the consumer filled in place; the struct itself lives elsewhere.
struct ReleaseInPlace {
    // Frees no memory, because the struct is a local of read_fields or read_frame. A struct whose
    // release is already null is left alone.
    template <typename Struct> void operator()(Struct* filled) const {
        if (filled->release != nullptr) {
            filled->release(filled);
        }
    }
};
using SchemaGuard = std::unique_ptr<ArrowSchema, ReleaseInPlace>;
using ArrayGuard = std::unique_ptr<ArrowArray, ReleaseInPlace>;

// Turns a failing callback's code into an exception with the producer's own words.
void check(ArrowArrayStream& stream, int code) {
    if (code == 0) {
        return;
    }
    // The text belongs to the stream, so it is copied into the exception, which may outlive the
    // stream. A producer may give no text, and then the code is reported.
    const char* message = stream.get_last_error(&stream);
    throw std::runtime_error(
        "Arrow stream failed: "
        + (message != nullptr ? std::string(message) : "error code " + std::to_string(code)));
}

// A letter other than s, m and u reads as "ns". That is enough for messages; dtype_of does its own
// check of the unit before a column is accepted.
std::string_view time_unit(char unit) {
    switch (unit) {
    case 's':
        return "s";
    case 'm':
        return "ms";
    case 'u':
        return "us";
    default:
        return "ns";
    }
}

// Looks for an exact match first, then for formats that carry parameters: "tsu:UTC" gives
// "timestamp[us, tz=UTC]" and "d:10,2" gives "decimal(10,2)".
std::string type_name(std::string_view format) {
    struct Named {
        std::string_view format;
        std::string_view name;
    };
    constexpr Named plain[] = {
        {"n", "null"},
        {"b", "bool"},
        {"c", "int8"},
        {"C", "uint8"},
        {"s", "int16"},
        {"S", "uint16"},
        {"i", "int32"},
        {"I", "uint32"},
        {"l", "int64"},
        {"L", "uint64"},
        {"e", "halffloat"},
        {"f", "float"},
        {"g", "double"},
        {"z", "binary"},
        {"Z", "large_binary"},
        {"vz", "binary_view"},
        {"u", "string"},
        {"U", "large_string"},
        {"vu", "string_view"},
        {"tdD", "date32[day]"},
        {"tdm", "date64[ms]"},
        {"tiM", "month_interval"},
        {"tiD", "day_time_interval"},
        {"tin", "month_day_nano_interval"},
        {"+l", "list"},
        {"+L", "large_list"},
        {"+vl", "list_view"},
        {"+vL", "large_list_view"},
        {"+s", "struct"},
        {"+m", "map"},
        {"+r", "run_end_encoded"},
    };
    for (const Named& entry : plain) {
        if (entry.format == format) {
            return std::string(entry.name);
        }
    }
    const std::string text(format);
    if (format.size() >= 3 && format[0] == 't') {
        const std::string unit(time_unit(format[2]));
        if (format[1] == 't') {
            // Arrow keeps seconds and milliseconds in 32 bits and the finer units in 64, so "ttm"
            // gives "time32[ms]" and "ttu" gives "time64[us]".
            return (format[2] == 's' || format[2] == 'm' ? "time32[" : "time64[") + unit + "]";
        }
        if (format[1] == 'D') {
            return "duration[" + unit + "]";
        }
        if (format[1] == 's' && format.size() >= 4) {
            // The zone follows the colon at index 3. For "tsu:" it is empty, and the result is
            // plain "timestamp[us]".
            const std::string zone(format.substr(4));
            return "timestamp[" + unit + (zone.empty() ? "" : ", tz=" + zone) + "]";
        }
    }
    if (format.starts_with("d:")) {
        return "decimal(" + text.substr(2) + ")";
    }
    if (format.starts_with("w:")) {
        return "fixed_size_binary[" + text.substr(2) + "]";
    }
    if (format.starts_with("+w:")) {
        return "fixed_size_list[" + text.substr(3) + "]";
    }
    if (format.starts_with("+ud:") || format.starts_with("+us:")) {
        return format[2] == 'd' ? "dense_union" : "sparse_union";
    }
    return text;
}

// Decides what can be imported: append_array picks its appender from the format alone, so a format
// accepted here needs a matching case there.
std::optional<DType> dtype_of(std::string_view format) {
    if (format.size() == 1) {
        switch (format[0]) {
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        // uint64 is accepted as a type although its upper half does not fit; append_numbers
        // refuses such a value when it meets one in a valid cell.
        case 'L':
            return DType::INT64;
        case 'f':
        case 'g':
            return DType::FLOAT64;
        case 'b':
            return DType::BOOL;
        case 'u':
        case 'U':
        case 'z':
        case 'Z':
            // Cells hold bytes, so binary columns fit as well as text ones; a STRING column
            // that is not valid UTF-8 exports as binary, and comes back this way.
            return DType::STRING;
        case 'n':
            return DType::NULL_TYPE;
        // Half floats, "e", are among those that end here, so they are named by type_name but not
        // read.
        default:
            return std::nullopt;
        }
    }
    if (format == "vu" || format == "vz") {
        return DType::STRING;
    }
    // For date64, "tdm", this accepts the type only; whether each value is a whole day is checked
    // cell by cell in append_temporal.
    if (format == "tdD" || format == "tdm") {
        return DType::DATE;
    }
    // The unit letter has to be checked here, because append_temporal takes a unit other than n, u
    // and s for milliseconds.
    if (format.size() >= 4 && format.starts_with("ts") && format[3] == ':'
        && std::string_view("smun").find(format[2]) != std::string_view::npos) {
        return DType::TIMESTAMP;
    }
    return std::nullopt;
}

// Expects a schema that validate_schema has passed, since the format, and that of a dictionary if
// there is one, is used without a null check. The strings are copied, so the field outlives the
// schema.
ImportField field_of(const ArrowSchema& schema) {
    ImportField field;
    field.name = schema.name != nullptr ? schema.name : "";
    field.format = schema.format;
    // dtype stays empty here, even where the values alone could be imported, so read_frame refuses
    // the column.
    if (schema.dictionary != nullptr) {
        field.type = "dictionary<values=" + type_name(schema.dictionary->format)
                     + ", indices=" + type_name(field.format) + ">";
    } else {
        field.type = type_name(field.format);
        field.dtype = dtype_of(field.format);
        // "tsu:" is four characters and has no zone; anything longer names one. The zone's name
        // survives only in the format and in the type text.
        if (field.dtype == DType::TIMESTAMP && field.format.size() > 4) {
            field.zone = TimeZone::UTC;
        }
    }
    return field;
}

// Appends `length` bits of an Arrow bitmap, starting at bit `start`.
void append_bits(Bitmap& out, const void* bitmap, std::size_t start, std::size_t length) {
    const std::size_t old = out.size();
    // The new bits start as zeros, so the loop below has only the ones to set.
    out.resize(old + length, false);
    const auto* bytes = static_cast<const unsigned char*>(bitmap);
    if (old % 64 == 0 && start % 8 == 0) {
        // Both sides start on a byte: Arrow's bit order within a byte is the words' own.
        std::memcpy(reinterpret_cast<unsigned char*>(out.words()) + old / 8,
                    bytes + start / 8,
                    (length + 7) / 8);
        // Whole bytes were copied: for 10 bits that is two bytes, whose last six bits belong to no
        // cell and hold whatever the producer left there.
        out.clear_padding();
        return;
    }
    // Taken when either side is out of step, as when the column already holds 100 cells. Arrow
    // numbers bits from the lowest up, so bit 10 is bit 2 of byte 1.
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t bit = start + i;
        if (((bytes[bit / 8] >> (bit % 8)) & 1) != 0) {
            out.set(old + i);
        }
    }
}

// Checked arrays have a validity bitmap whenever this holds.
bool may_have_nulls(const ArrowArray& array) {
    // A count of -1 means unknown and counts as a yes, so the bitmap is consulted.
    return array.null_count != 0;
}

// One column being filled batch by batch.
struct ColumnSink {
    // A reference, so the vector of fields given to read_frame must outlive the sinks.
    const ImportField& field;
    // Holds the alternative that empty_data made for the field's dtype; the std::get calls in the
    // appenders throw if the two disagree.
    ColumnData data;
    // A set bit marks a valid cell. While a batch is being appended this is longer than data by
    // that batch's rows; afterwards the two match again, except for the null type, whose data is
    // never added to.
    Bitmap validity;
};

// Null cells hold the placeholder every other column holds there (null_slot: 0, 0.0, false,
// empty text), whatever bytes the producer left in their slots.
template <typename T> void clear_null_slots(ColumnSink& sink, Buffer<T>& values, std::size_t from) {
    // Only the cells from `from` on are visited, as earlier batches were cleared in their turn.
    // The validity bits must already cover them.
    const T placeholder = null_slot<T>(*sink.field.dtype);
    for (std::size_t i = from; i < values.size(); ++i) {
        if (!sink.validity[i]) {
            values[i] = placeholder;
        }
    }
}

// Integers widen to int64 and floats to double unless the caller names a Target, as date32 does to
// stay int32. Target must be the element type of the buffer in the sink. `start` counts items of
// Source, not bytes.
template <
    typename Source,
    typename Target = std::conditional_t<std::is_floating_point_v<Source>, double, std::int64_t>>
void append_numbers(ColumnSink& sink, const void* buffer, std::size_t start, std::size_t length) {
    auto& values = std::get<Buffer<Target>>(sink.data);
    const auto* source = static_cast<const Source*>(buffer) + start;
    const std::size_t old = values.size();
    values.resize(old + length);
    if constexpr (std::is_same_v<Source, Target>) {
        if (length > 0) {
            std::memcpy(values.data() + old, source, length * sizeof(Target));
        }
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            if constexpr (std::is_same_v<Source, std::uint64_t>) {
                // Without this check 2^63 would turn into the lowest int64. A null cell is let
                // through, since its slot may hold any bits and is overwritten below.
                if (source[i] > static_cast<std::uint64_t>(std::numeric_limits<Target>::max())
                    && sink.validity[old + i]) {
                    throw std::overflow_error("Column '" + sink.field.name
                                              + "' holds an unsigned value above the int64 range");
                }
            }
            values[old + i] = static_cast<Target>(source[i]);
        }
    }
    // Both branches above copy the slots of null cells too, so this has to come after them.
    clear_null_slots(sink, values, old);
}

[[noreturn]] void refuse_value(const ColumnSink& sink, const std::string& what) {
    throw std::invalid_argument("Column '" + sink.field.name + "' holds " + what);
}

// date32 cells as they are. date64 counts milliseconds, of whole days only; a timestamp of any
// unit becomes microseconds, which must hold it exactly.
void append_temporal(ColumnSink& sink, const void* buffer, std::size_t start, std::size_t length) {
    const std::string& format = sink.field.format;
    if (format == "tdD") {
        // Source and Target are the same type here, so the days are copied as one block.
        return append_numbers<std::int32_t, std::int32_t>(sink, buffer, start, length);
    }
    const auto* source = static_cast<const std::int64_t*>(buffer) + start;
    // The validity bits already include this batch: with 150 of them and a length of 50, the new
    // cells start at 100.
    const std::size_t old = sink.validity.size() - length;
    if (format == "tdm") {
        constexpr std::int64_t millis_per_day = 86'400'000;
        auto& days = std::get<Buffer<std::int32_t>>(sink.data);
        days.resize(old + length);
        for (std::size_t i = 0; i < length; ++i) {
            // A null cell counts as 0, so leftover bytes in its slot cannot fail the import. Among
            // valid cells, 172'800'000 gives day 2, -86'400'000 gives day -1 and 86'400'001 is
            // refused.
            const std::int64_t millis = sink.validity[old + i] ? source[i] : 0;
            if (millis % millis_per_day != 0) {
                refuse_value(sink, "a date64 value that is not a whole day");
            }
            const std::int64_t day = millis / millis_per_day;
            // An int64 of milliseconds spans about 107 billion days either way, far more than an
            // int32 can count, so the cast below needs this check.
            if (day < std::numeric_limits<std::int32_t>::min()
                || day > std::numeric_limits<std::int32_t>::max()) {
                refuse_value(sink, "a date64 value beyond the DATE range");
            }
            days[old + i] = static_cast<std::int32_t>(day);
        }
        return;
    }
    auto& micros = std::get<Buffer<std::int64_t>>(sink.data);
    micros.resize(old + length);
    const char unit = format[2];
    for (std::size_t i = 0; i < length; ++i) {
        if (!sink.validity[old + i]) {
            // The null slot gets this marker without the source value being looked at, so its
            // bytes are neither converted nor range-checked.
            micros[old + i] = null_timestamp;
            continue;
        }
        std::int64_t value = source[i];
        // Nanoseconds are the one unit that is divided: 3000 becomes 3, while 1500 is refused
        // rather than rounded. Seconds and milliseconds are multiplied, and microseconds pass
        // unchanged.
        if (unit == 'n') {
            if (value % 1000 != 0) {
                refuse_value(sink, "a timestamp[ns] value that is not a whole microsecond");
            }
            value /= 1000;
        } else if (unit != 'u'
                   && __builtin_mul_overflow(value, unit == 's' ? 1'000'000 : 1000, &value)) {
            // The builtin reports an overflow by returning true, with the wrapped product already
            // in value. For seconds, 9'223'372'036'854 still fits and 9'223'372'036'855 does not.
            refuse_value(sink, "a timestamp beyond the TIMESTAMP range");
        }
        micros[old + i] = value;
    }
}

// Cells whose bytes `cell(i)` gives; a null cell gets none.
template <typename Cell>
void append_cells(ColumnSink& sink, std::size_t length, std::size_t old, Cell cell) {
    auto& strings = std::get<Strings>(sink.data);
    for (std::size_t i = 0; i < length; ++i) {
        // cell(i) must not be called for a null cell: validation skips the views of null cells, so
        // their index and offset may point anywhere.
        strings.push_back(sink.validity[old + i] ? cell(i) : std::string_view{});
    }
}

template <typename Offset>
void append_offset_strings(ColumnSink& sink,
                           const ArrowArray& array,
                           std::size_t start,
                           std::size_t length,
                           std::size_t old) {
    // After the shift, cell i runs from offsets[i] to offsets[i + 1], so length + 1 entries are
    // read.
    const auto* offsets = static_cast<const Offset*>(array.buffers[1]) + start;
    const auto* bytes = static_cast<const char*>(array.buffers[2]);
    auto& strings = std::get<Strings>(sink.data);
    // An array that may have nulls goes cell by cell instead, which leaves out the bytes lying
    // behind its null cells.
    if (!may_have_nulls(array) && length > 0) {
        // Every cell is valid: the bytes come over in one piece and the offsets are shifted.
        const auto first = static_cast<std::size_t>(offsets[0]);
        // A sliced array need not begin at byte 0. Offsets 5, 8, 10 give first 5 and span 5; with
        // 20 bytes already stored the shift is 15, and the new ends are 23 and 25.
        const auto span = static_cast<std::size_t>(offsets[length]) - first;
        const std::size_t base = strings.bytes.size();
        strings.bytes.resize(base + span);
        // When every cell is empty the data buffer may be null, which validation permits.
        if (span > 0) {
            std::memcpy(strings.bytes.data() + base, bytes + first, span);
        }
        // Signed, because first can be larger than base: a slice starting at byte 5 that goes into
        // an empty column shifts by -5.
        const auto shift = static_cast<std::int64_t>(base) - static_cast<std::int64_t>(first);
        // Only the end of each cell is added; the end of the cell before it serves as its start.
        const std::size_t cells = strings.offsets.size();
        strings.offsets.resize(cells + length);
        for (std::size_t i = 0; i < length; ++i) {
            strings.offsets[cells + i] = static_cast<std::int64_t>(offsets[i + 1]) + shift;
        }
        return;
    }
    append_cells(sink, length, old, [offsets, bytes](std::size_t i) {
        const auto begin = static_cast<std::size_t>(offsets[i]);
        return std::string_view(bytes + begin, static_cast<std::size_t>(offsets[i + 1]) - begin);
    });
}

// A view is 16 bytes: the length, then up to 12 bytes of the cell itself, or a 4-byte prefix,
// the index of the data buffer holding the cell and the cell's offset there.
void append_view_strings(ColumnSink& sink,
                         const ArrowArray& array,
                         std::size_t start,
                         std::size_t length,
                         std::size_t old) {
    const auto* views = static_cast<const unsigned char*>(array.buffers[1]) + 16 * start;
    // Data buffer 0 is the array's third buffer, after the validity bitmap and the views, so a
    // view's index applies from here.
    const void* const* buffers = array.buffers + 2;
    append_cells(sink, length, old, [views, buffers](std::size_t i) {
        const unsigned char* view = views + 16 * i;
        std::int32_t size = 0;
        std::memcpy(&size, view, 4);
        // Up to 12 bytes, the text lies in the view itself from byte 4 on. From 13 bytes on, those
        // places hold the prefix, the index at byte 8 and the offset at byte 12; the prefix is not
        // needed.
        if (size <= 12) {
            return std::string_view(reinterpret_cast<const char*>(view + 4),
                                    static_cast<std::size_t>(size));
        }
        std::int32_t index = 0;
        std::int32_t offset = 0;
        std::memcpy(&index, view + 8, 4);
        std::memcpy(&offset, view + 12, 4);
        return std::string_view(static_cast<const char*>(buffers[index]) + offset,
                                static_cast<std::size_t>(size));
    });
}

// Appends cells [start, start + length) of `array`, whose own offset `start` already includes.
void append_array(ColumnSink& sink,
                  const ArrowArray& array,
                  std::size_t start,
                  std::size_t length) {
    const std::string& format = sink.field.format;
    const std::size_t old = sink.validity.size();
    if (format == "n") {
        // No buffer is read, so none is checked: some producers give the null type an unused
        // validity slot.
        sink.validity.resize(old + length, false);
        return;
    }
    if (length == 0) {
        // Nothing is read, and a buffer may be missing.
        return;
    }
    // Validity has to grow before the values: the appenders test it for null cells, and
    // append_temporal works out its first new cell from its size.
    if (may_have_nulls(array)) {
        append_bits(sink.validity, array.buffers[0], start, length);
    } else {
        sink.validity.resize(old + length, true);
    }
    const void* values = array.buffers[1];
    // One letter is enough to choose by, since read_frame has refused fields without a dtype.
    // Dates and timestamps share 't' and are told apart in append_temporal.
    switch (format[0]) {
    case 'c':
        return append_numbers<std::int8_t>(sink, values, start, length);
    case 'C':
        return append_numbers<std::uint8_t>(sink, values, start, length);
    case 's':
        return append_numbers<std::int16_t>(sink, values, start, length);
    case 'S':
        return append_numbers<std::uint16_t>(sink, values, start, length);
    case 'i':
        return append_numbers<std::int32_t>(sink, values, start, length);
    case 'I':
        return append_numbers<std::uint32_t>(sink, values, start, length);
    case 'l':
        return append_numbers<std::int64_t>(sink, values, start, length);
    case 'L':
        return append_numbers<std::uint64_t>(sink, values, start, length);
    case 'f':
        return append_numbers<float>(sink, values, start, length);
    case 'g':
        return append_numbers<double>(sink, values, start, length);
    case 'b': {
        auto& bits = std::get<Bitmap>(sink.data);
        append_bits(bits, values, start, length);
        // A null cell's bit comes from the producer and may be set, so it is put back to false.
        for (std::size_t i = old; i < bits.size(); ++i) {
            if (!sink.validity[i]) {
                bits.reset(i);
            }
        }
        return;
    }
    case 't':
        return append_temporal(sink, values, start, length);
    case 'u':
    case 'z':
        return append_offset_strings<std::int32_t>(sink, array, start, length, old);
    case 'U':
    case 'Z':
        return append_offset_strings<std::int64_t>(sink, array, start, length, old);
    // Only "vu" and "vz" are left at this point.
    default:
        return append_view_strings(sink, array, start, length, old);
    }
}

// A struct array holds a validity bitmap of its own; a row null as a whole has no place in a
// frame, whose nulls are per cell.
void refuse_null_rows(const ArrowArray& batch) {
    if (!may_have_nulls(batch)) {
        return;
    }
    Bitmap rows;
    append_bits(rows,
                batch.buffers[0],
                static_cast<std::size_t>(batch.offset),
                static_cast<std::size_t>(batch.length));
    // A bitmap may be present with no null in it, for instance when the count is unknown, so the
    // bits within the batch's rows decide.
    if (rows.count() != rows.size()) {
        throw std::invalid_argument("Arrow batch has rows that are null as a whole");
    }
}

} // namespace

void BufferSizes::add(const void* start, std::size_t size) {
    // A new address starts at 0, so the first size given is kept as it is; 64 followed by 40
    // leaves 64.
    std::size_t& known = sizes_[start];
    known = std::max(known, size);
}

std::optional<std::size_t> BufferSizes::size_of(const void* start) const {
    const auto found = sizes_.find(start);
    if (found == sizes_.end()) {
        // Not the same as a size of 0: validation skips the length check for an unknown buffer,
        // while a known size of 0 leaves room for no item.
        return std::nullopt;
    }
    return found->second;
}

void ReleaseStream::operator()(ArrowArrayStream* stream) const {
    if (stream->release != nullptr) {
        stream->release(stream);
    }
    // The struct was allocated by take_stream; release gives up only what it refers to, so the
    // struct itself is freed here.
    delete stream;
}

StreamHandle take_stream(ArrowArrayStream& stream) {
    // The allocation comes first: if it throws, the producer's struct is unchanged and still owns
    // the stream.
    StreamHandle handle(new ArrowArrayStream(stream));
    // Two structs now refer to the same resources, and a null release keeps the producer from
    // releasing them a second time.
    stream.release = nullptr;
    return handle;
}

std::vector<ImportField> read_fields(ArrowArrayStream& stream, const BufferSizes& sizes) {
    ArrowSchema schema{};
    check(stream, stream.get_schema(&stream, &schema));
    // Created only once the call has succeeded, as a failed one leaves no schema to release. From
    // here on, exceptions release it too.
    const SchemaGuard guard(&schema);
    // Must come before the format is read as a string and the children are followed, because it
    // rules out null pointers and a negative child count.
    detail::validate_schema(schema, sizes);
    if (std::string_view(schema.format) != "+s") {
        throw std::invalid_argument("Arrow stream is not a table: its type is "
                                    + type_name(schema.format));
    }
    std::vector<ImportField> fields;
    fields.reserve(static_cast<std::size_t>(schema.n_children));
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        fields.push_back(field_of(*schema.children[i]));
    }
    return fields;
}

Frame read_frame(ArrowArrayStream& stream,
                 const std::vector<ImportField>& fields,
                 const BufferSizes& sizes) {
    std::vector<ColumnSink> sinks;
    sinks.reserve(fields.size());
    for (const ImportField& field : fields) {
        // Every field is checked before the first get_next, so a refused column costs no batch.
        if (!field.dtype.has_value()) {
            throw std::invalid_argument("Arrow field '" + field.name + "' has no velto type");
        }
        sinks.push_back({field, empty_data(*field.dtype), {}});
    }
    while (true) {
        ArrowArray batch{};
        check(stream, stream.get_next(&stream, &batch));
        // The stream ends with a successful call that leaves the batch released. If this happens
        // on the first call, the frame has its columns but no rows.
        if (batch.release == nullptr) {
            break;
        }
        // Releases the batch at the end of each turn, when its cells have been copied, so the loop
        // holds one batch at a time.
        const ArrayGuard guard(&batch);
        // Has to precede everything below: the appenders index buffers and follow offsets without
        // checks of their own.
        detail::validate_batch(batch, fields, sizes);
        refuse_null_rows(batch);
        const auto length = static_cast<std::size_t>(batch.length);
        // A struct's offset counts in its children too, on top of their own.
        const auto first = static_cast<std::size_t>(batch.offset);
        for (std::size_t col = 0; col < sinks.size(); ++col) {
            const ArrowArray& child = *batch.children[col];
            // A batch offset of 2 and a child offset of 3 make cell 5 the first one read. The row
            // count is the batch's, as a child may be longer.
            append_array(sinks[col], child, first + static_cast<std::size_t>(child.offset), length);
        }
    }
    std::vector<Column> columns;
    columns.reserve(sinks.size());
    for (ColumnSink& sink : sinks) {
        columns.emplace_back(sink.field.name,
                             *sink.field.dtype,
                             std::move(sink.data),
                             std::move(sink.validity),
                             sink.field.zone);
    }
    return Frame(std::move(columns));
}

} // namespace velto::arrow
