#pragma once

// Frames read from Arrow streams through the C stream interface. Everything the structs say is
// checked before a cell is read (arrow_validate.hpp); cells are then copied into the frame's own
// buffers, so the frame owes nothing to the producer once the read is over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "core/frame.hpp"

namespace velto::arrow {

struct ReleaseStream {
    void operator()(ArrowArrayStream* stream) const;
};
// A stream taken over from its producer; released, then freed, when the handle goes.
using StreamHandle = std::unique_ptr<ArrowArrayStream, ReleaseStream>;

// Moves `stream` into a handle and marks the producer's struct released, as the interface
// prescribes for a consumer that takes a stream over.
StreamHandle take_stream(ArrowArrayStream& stream);

// One column of a stream, as its schema describes it.
struct ImportField {
    std::string name;
    // The Arrow format string; for a dictionary-encoded column, that of its indices.
    std::string format;
    // The Arrow type in words, for messages: "int32", "timestamp[us, tz=UTC]",
    // "dictionary<values=string, indices=int32>"; the format string for a rare one.
    std::string type;
    // Empty when no DType holds the Arrow type: signed and unsigned integers give INT64,
    // float32 and float64 FLOAT64, boolean BOOL, string, large_string, string_view and their
    // binary counterparts STRING, null NULL_TYPE, date32 and date64 DATE, timestamp of every
    // unit TIMESTAMP.
    std::optional<DType> dtype;
    // UTC for a timestamp with a time zone, whatever the zone: its values count from the
    // instant of 1970-01-01 00:00 UTC all the same.
    TimeZone zone = TimeZone::NAIVE;
};

// The sizes in bytes of a producer's buffers, by the address of their first byte: what a source
// that knows them (a pyarrow table) can tell beside the C structs, which carry none. The arrays
// of pointers to buffers and children may be among them.
class BufferSizes {
public:
    // `size` bytes from `start` may be read. Of two sizes given for one address, the larger holds.
    void add(const void* start, std::size_t size);
    // The bytes that may be read from `start`; nullopt when no size was given for it.
    std::optional<std::size_t> size_of(const void* start) const;

private:
    std::unordered_map<const void*, std::size_t> sizes_;
};

// The columns of a stream of struct arrays (a table). Throws std::invalid_argument "Arrow
// stream is not a table: its type is NAME" for a stream of another type, std::invalid_argument
// naming the fault for a schema that is not well formed (or does not fit the known `sizes`), and
// std::runtime_error with the producer's message when the producer fails.
std::vector<ImportField> read_fields(ArrowArrayStream& stream, const BufferSizes& sizes = {});

// Every batch of the stream, appended into one column per field. Callers check the fields'
// dtypes first, to say in their own terms what cannot be read: a field without one throws
// std::invalid_argument "Arrow field 'NAME' has no velto type" before any batch is read. Throws
// std::overflow_error "Column 'NAME' holds an unsigned value above the int64 range",
// std::invalid_argument "Column 'NAME' holds a date64 value that is not a whole day" (or "...
// beyond the DATE range", "a timestamp beyond the TIMESTAMP range", "a timestamp[ns] value that
// is not a whole microsecond"), std::invalid_argument naming the fault when a batch is not well
// formed or does not match the fields or the known `sizes`, and std::runtime_error with the
// producer's message when the producer fails.
Frame read_frame(ArrowArrayStream& stream,
                 const std::vector<ImportField>& fields,
                 const BufferSizes& sizes = {});

} // namespace velto::arrow
