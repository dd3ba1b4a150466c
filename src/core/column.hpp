#pragma once

// The column type DType, the cell value Value, the typed storage ColumnData and Column itself:
// one named sequence of cells of a single type with a null flag per cell.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/buffers.hpp"

namespace velto {

enum class DType : std::int32_t {
    STRING = 0,
    INT64 = 1,
    FLOAT64 = 2,
    BOOL = 3,
    NULL_TYPE = 4,
    // Days since 1970-01-01.
    DATE = 5,
    // Microseconds since 1970-01-01 00:00, naive or UTC (TimeZone).
    TIMESTAMP = 6,
};

// "string", "int64", "float64", "bool", "null", "date", "timestamp"; "unknown" for a value
// outside the seven members.
std::string dtype_name(DType dtype);
// The type of one of the names "string", "int64", "float64", "bool", "date" and "timestamp",
// the types that hold values; nullopt for any other text, "null" included.
std::optional<DType> value_dtype_named(std::string_view name);

// The error of an index past the last cell of a column or the last column of a frame:
// std::out_of_range "Column index out of range".
std::out_of_range column_index_out_of_range();

// What the cells of a TIMESTAMP column count from: midnight of 1970-01-01 on a clock of no
// particular place (NAIVE), or the instant of that midnight in UTC. Fixed when the column is
// made; a column of any other type is NAIVE.
enum class TimeZone : unsigned char { NAIVE, UTC };

// A DATE cell.
struct Date {
    std::int32_t days;
    bool operator==(const Date&) const = default;
};
// A TIMESTAMP cell, and the kind of column it belongs in.
struct Timestamp {
    std::int64_t micros;
    TimeZone zone;
    bool operator==(const Timestamp&) const = default;
};

// One cell. The empty alternative stands for null.
using Value =
    std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, Timestamp>;

// A column's values, one slot per cell. Each DType pairs with exactly one alternative, TIMESTAMP
// with INT64's; NULL_TYPE (and any value outside the seven members) with none. BOOL values are
// bits.
using ColumnData = std::variant<std::monostate,
                                Strings,
                                Buffer<std::int64_t>,
                                Buffer<double>,
                                Bitmap,
                                Buffer<std::int32_t>>;

// No values, in the alternative that pairs with `dtype` (none for NULL_TYPE and unknown types).
ColumnData empty_data(DType dtype);

// What the slot of a null cell holds in a column of `dtype` whose values are of type T: 0, 0.0
// or false, and for TIMESTAMP the smallest int64, which NumPy reads as NaT.
inline constexpr std::int64_t null_timestamp = std::numeric_limits<std::int64_t>::min();
template <typename T> T null_slot(DType dtype) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (dtype == DType::TIMESTAMP) {
            return null_timestamp;
        }
    }
    return T{};
}

// Calls `visit` with the typed values of `data` (const or not), unless it holds none; returns
// whether it did.
template <typename Data, typename Visit>
requires std::is_same_v<std::remove_const_t<Data>, ColumnData>
bool visit_values(Data& data, Visit&& visit) {
    return std::visit(
        [&](auto& values) {
            if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                return false;
            } else {
                visit(values);
                return true;
            }
        },
        data);
}

// A column's values and null flags, shared between copies of the column until one of them
// changes: copying a column is then cheap, while every copy still behaves as a deep copy.
struct ColumnStorage {
    ColumnData data;
    // Bit i set: cell i holds a value; clear: cell i is null.
    Bitmap validity;
    // Set once raw pointers into the value buffer have been handed out (array views): from
    // then on these cells may change behind the column's back, so the storage is never shared,
    // and an outgrown value buffer is kept in `retired` rather than freed.
    bool pinned = false;
    std::vector<ColumnData> retired;
    // Whether every string cell is valid UTF-8, and the number of null cells, once someone has
    // asked; every change clears them.
    mutable std::optional<bool> valid_utf8;
    mutable std::optional<std::size_t> null_count;
};

// The handle a Column holds. Copies share unpinned storage and deep-copy pinned storage.
class SharedStorage {
public:
    SharedStorage(ColumnData data, Bitmap validity);
    SharedStorage(const SharedStorage& other);
    SharedStorage(SharedStorage&&) noexcept = default;
    SharedStorage& operator=(const SharedStorage& other);
    SharedStorage& operator=(SharedStorage&&) noexcept = default;
    ~SharedStorage() = default;

    const ColumnStorage& get() const { return *storage_; }
    // The storage for a change: copied first when another column shares it.
    ColumnStorage& own();
    // The storage itself while nothing can write it behind the column's back, a copy of it once
    // it is pinned. Either way the cells it holds never change: a later change of the column
    // copies first, as for any other sharer.
    std::shared_ptr<const ColumnStorage> share() const;

private:
    std::shared_ptr<ColumnStorage> storage_;
};

// One named column: cells of a single DType plus a null flag per cell. Cells are only ever
// appended. Copies share storage until one of them changes, and each behaves as a deep copy (see
// docs/DESIGN.md, "Storage, sharing and pinning").
class Column {
public:
    // Throws std::invalid_argument "Only a TIMESTAMP column can be UTC" for a UTC zone and
    // another type.
    Column(std::string name, DType dtype, TimeZone zone = TimeZone::NAIVE);
    // Takes storage and validity over as they are, with no test of their pairing or lengths.
    Column(std::string name,
           DType dtype,
           ColumnData data,
           Bitmap validity,
           TimeZone zone = TimeZone::NAIVE);

    const std::string& name() const { return name_; }
    DType dtype() const { return dtype_; }
    TimeZone zone() const { return zone_; }
    std::size_t size() const { return storage_.get().validity.size(); }

    // Throws std::out_of_range "Column index out of range" for i >= size(); no consistency test.
    bool is_null(std::size_t i) const;
    // Consistency test, then bounds test; a null cell (or any NULL_TYPE cell) gives the empty
    // Value.
    Value at(std::size_t i) const;
    // Throws std::logic_error when dtype and storage alternative do not pair.
    void assert_type_consistency() const;
    // Bytes held by the column, counting capacities rather than lengths.
    std::size_t memory_usage() const;

    // Appends one cell, converting v to the column's type. The null flag follows v alone. A
    // date or timestamp goes only where it keeps its meaning: into STRING as ISO 8601 text, into
    // DATE (a date), into TIMESTAMP (a date at midnight, a timestamp of the column's zone); a
    // DATE or TIMESTAMP column takes nothing else. Anything else throws std::invalid_argument
    // "Column 'NAME' holds dates and cannot take a naive timestamp" (and the like), and leaves
    // the column unchanged.
    void push_back(const Value& v);
    void push_null();
    // Whether push_back takes v.
    bool can_store(const Value& v) const;

    void set_name(std::string name) { name_ = std::move(name); }
    // Replaces the dtype only; storage stays, so a non-pairing dtype fails every later test.
    void set_dtype(DType dtype) { dtype_ = dtype; }

    const ColumnData& data() const;
    // The values as they are stored, without the test of data(): for views that show a column
    // whatever its state.
    const ColumnData& stored_data() const { return storage_.get().data; }
    // Bit i set when cell i holds a value; no test.
    const Bitmap& validity() const { return storage_.get().validity; }
    // Counted once and kept until the column changes, so that an export after the first takes
    // the same time whatever the column's length.
    std::size_t null_count() const;
    Column clone() const;

    // For callers that hold on to the cells beyond the column's lifetime or changes (Arrow
    // exports, pickled buffers): storage whose cells stay as they are now.
    std::shared_ptr<const ColumnStorage> share_storage() const { return storage_.share(); }
    // True when every cell of a STRING column is valid UTF-8 on its own (null cells included);
    // false for any other type. The answer is kept until the column changes.
    bool is_valid_utf8() const;

    // For callers that keep pointers into the value buffer after the call that took them
    // (array views, which may also write the cells): the column takes sole ownership of its
    // storage, and from now on growth never frees a buffer while the column lives. The cells
    // are unchanged, hence const.
    void pin_values() const;

private:
    void check_index(std::size_t i) const;
    template <typename T> static void append_value(ColumnStorage& storage, T value);

    std::string name_;
    DType dtype_;
    TimeZone zone_;
    mutable SharedStorage storage_;
};

} // namespace velto
