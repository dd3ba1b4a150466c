/*
 * Stores one typed sequence of cells with a null flag for each, appends to it and reads it back.
 * An append tests the value against the column's type, takes sole ownership of the storage,
 * converts the value with a visitor, then adds the value and its validity bit. Columns share one
 * reference-counted storage until a change makes a private copy; storage whose buffer has been
 * exposed through pointers is copied at once instead. The validity bits define a column's length,
 * so values and bits must grow together. The UTF-8 answer and the null count are kept in the
 * storage and dropped whenever it is taken for a change.
 */
#include "core/column.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/utf8.hpp"

namespace velto {

namespace {

// Truncates toward zero; NaN gives 0 and values past the int64 range give its nearest bound.
std::int64_t saturating_int64(double x) {
    // NaN has to be caught first: both range tests below are false for it, and casting it to an
    // integer is undefined behaviour.
    if (std::isnan(x)) {
        return 0;
    }
    // 2^63 is exact as a double; every double below it (and at or above -2^63) truncates into
    // range.
    constexpr double two_pow_63 = 9223372036854775808.0;
    // The test includes 2^63 itself, since the largest int64 is 2^63 - 1. Casting
    // 9223372036854775808.0 would be undefined.
    if (x >= two_pow_63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly below, because -2^63 is exactly the smallest int64 and casts without loss.
    if (x < -two_pow_63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(x);
}

// Conversions for a STRING column, which takes every kind of value. A null stores empty text, so
// only the validity bit tells it from a real empty string.
struct ToString {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t n) const {
        detail::NumberText buffer;
        return std::string(buffer.data(), detail::format_integer(n, buffer.data()));
    }
    std::string operator()(double x) const {
        detail::NumberText buffer;
        return std::string(buffer.data(), detail::format_fixed(x, buffer.data()));
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Date d) const {
        char buffer[detail::max_date_text];
        return std::string(buffer, detail::format_date(d.days, buffer));
    }
    std::string operator()(Timestamp t) const {
        char buffer[detail::max_date_text];
        return std::string(buffer,
                           detail::format_timestamp(t.micros, t.zone == TimeZone::UTC, buffer));
    }
};

// push_back refuses dates and timestamps for a number or bool column, and everything but
// them (and the empty value) for a DATE or TIMESTAMP column: the catch-alls are never reached.
struct ToInt64 {
    std::int64_t operator()(std::monostate) const { return 0; }
    // A string stores 0: the column does not parse it.
    std::int64_t operator()(const std::string&) const { return 0; }
    std::int64_t operator()(std::int64_t n) const { return n; }
    std::int64_t operator()(double x) const { return saturating_int64(x); }
    std::int64_t operator()(bool b) const { return b ? 1 : 0; }
    template <typename Unreached> std::int64_t operator()(const Unreached&) const { return 0; }
};

// Conversions for a FLOAT64 column. Integers beyond 2^53 in magnitude may round: 9007199254740993
// is stored as 9007199254740992.0.
struct ToDouble {
    double operator()(std::monostate) const { return 0.0; }
    double operator()(const std::string&) const { return 0.0; }
    double operator()(std::int64_t n) const { return static_cast<double>(n); }
    double operator()(double x) const { return x; }
    double operator()(bool b) const { return b ? 1.0 : 0.0; }
    template <typename Unreached> double operator()(const Unreached&) const { return 0.0; }
};

struct ToBool {
    bool operator()(std::monostate) const { return false; }
    bool operator()(const std::string&) const { return false; }
    bool operator()(std::int64_t n) const { return n != 0; }
    // NaN compares unequal to zero and so stores true; -0.0 equals zero and stores false.
    bool operator()(double x) const { return x != 0.0; }
    bool operator()(bool b) const { return b; }
    template <typename Unreached> bool operator()(const Unreached&) const { return false; }
};

// can_store lets only a date or the empty value reach a DATE column, so the template serves nulls
// alone. Widening can_store would make other kinds silently store day 0 here.
struct ToDays {
    std::int32_t operator()(Date d) const { return d.days; }
    template <typename Empty> std::int32_t operator()(const Empty&) const { return 0; }
};

struct ToMicros {
    // The dereference has no test of its own: it relies on can_store having refused dates for
    // which midnight_of gives no value.
    std::int64_t operator()(Date d) const { return *midnight_of(d.days); }
    std::int64_t operator()(Timestamp t) const { return t.micros; }
    // The same placeholder as null_slot gives for TIMESTAMP, so a null's slot looks alike
    // whichever way the column was filled.
    template <typename Empty> std::int64_t operator()(const Empty&) const { return null_timestamp; }
};

} // namespace

std::out_of_range column_index_out_of_range() {
    return std::out_of_range("Column index out of range");
}

std::string dtype_name(DType dtype) {
    switch (dtype) {
    case DType::STRING:
        return "string";
    case DType::INT64:
        return "int64";
    case DType::FLOAT64:
        return "float64";
    case DType::BOOL:
        return "bool";
    case DType::NULL_TYPE:
        return "null";
    case DType::DATE:
        return "date";
    case DType::TIMESTAMP:
        return "timestamp";
    }
    return "unknown";
}

// Compares against dtype_name itself, so the two directions cannot drift apart. A new type that
// holds values must be added to this list to be found by name.
std::optional<DType> value_dtype_named(std::string_view name) {
    for (const DType dtype : {DType::STRING,
                              DType::INT64,
                              DType::FLOAT64,
                              DType::BOOL,
                              DType::DATE,
                              DType::TIMESTAMP}) {
        if (name == dtype_name(dtype)) {
            return dtype;
        }
    }
    return std::nullopt;
}

// The alternative chosen here must agree with the index expected in assert_type_consistency, or a
// fresh column would fail its first test.
ColumnData empty_data(DType dtype) {
    switch (dtype) {
    case DType::STRING:
        return Strings{};
    case DType::INT64:
        return Buffer<std::int64_t>{};
    case DType::FLOAT64:
        return Buffer<double>{};
    case DType::BOOL:
        return Bitmap{};
    case DType::DATE:
        return Buffer<std::int32_t>{};
    case DType::TIMESTAMP:
        return Buffer<std::int64_t>{};
    default:
        return std::monostate{};
    }
}

namespace {

// Only values and validity come across: the new storage starts unpinned, with no retired buffers
// and neither cached answer.
std::shared_ptr<ColumnStorage> make_storage(ColumnData data, Bitmap validity) {
    auto storage = std::make_shared<ColumnStorage>();
    storage->data = std::move(data);
    storage->validity = std::move(validity);
    return storage;
}

// Pinned storage may be written through outside pointers, so a copy gets cells of its own.
std::shared_ptr<ColumnStorage> share_or_copy(const std::shared_ptr<ColumnStorage>& storage) {
    if (!storage->pinned) {
        return storage;
    }
    return make_storage(storage->data, storage->validity);
}

} // namespace

SharedStorage::SharedStorage(ColumnData data, Bitmap validity)
    : storage_(make_storage(std::move(data), std::move(validity))) {}

SharedStorage::SharedStorage(const SharedStorage& other)
    : storage_(share_or_copy(other.storage_)) {}

// Replaces only this handle's reference. Other owners of the old storage keep it alive and
// unchanged.
SharedStorage& SharedStorage::operator=(const SharedStorage& other) {
    storage_ = share_or_copy(other.storage_);
    return *this;
}

// Every change must go through here. If a and b share storage, the count is 2 and a change to a
// copies it; b is then the sole owner and later writes in place. Pinned storage is never shared,
// so it is never replaced here and pointers into it stay good.
ColumnStorage& SharedStorage::own() {
    if (storage_.use_count() > 1) {
        storage_ = make_storage(storage_->data, storage_->validity);
    } else {
        // The last other owner may have been an export released on another thread: its reads
        // of the cells must happen before the writes that follow.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    // Dropped before the caller changes anything, so no answer about the old cells outlives them.
    // Callers should not ask for either answer again until their change is complete.
    storage_->valid_utf8.reset();
    storage_->null_count.reset();
    return *storage_;
}

std::shared_ptr<const ColumnStorage> SharedStorage::share() const {
    return share_or_copy(storage_);
}

Column::Column(std::string name, DType dtype, TimeZone zone)
    : name_(std::move(name)), dtype_(dtype), zone_(zone), storage_(empty_data(dtype), {}) {
    if (zone != TimeZone::NAIVE && dtype != DType::TIMESTAMP) {
        throw std::invalid_argument("Only a TIMESTAMP column can be UTC");
    }
}

Column::Column(std::string name, DType dtype, ColumnData data, Bitmap validity, TimeZone zone)
    : name_(std::move(name)), dtype_(dtype), zone_(zone),
      storage_(std::move(data), std::move(validity)) {}

// The limit is the number of validity bits, not of values, which also gives a NULL_TYPE column a
// length.
void Column::check_index(std::size_t i) const {
    if (i >= size()) {
        throw column_index_out_of_range();
    }
}

bool Column::is_null(std::size_t i) const {
    check_index(i);
    return !validity()[i];
}

void Column::assert_type_consistency() const {
    // These numbers are positions in the ColumnData variant, from monostate at 0 to the int32
    // buffer at 5. Reordering its alternatives means changing them too.
    const std::size_t expected = [this]() -> std::size_t {
        switch (dtype_) {
        case DType::STRING:
            return 1;
        case DType::INT64:
            return 2;
        case DType::FLOAT64:
            return 3;
        case DType::BOOL:
            return 4;
        case DType::NULL_TYPE:
            return 0;
        case DType::DATE:
            return 5;
        // The same index as INT64, so switching between these two with set_dtype still passes the
        // test.
        case DType::TIMESTAMP:
            return 2;
        }
        // A variant that holds a value never reports this index, so a dtype outside the enum fails
        // the comparison.
        return std::variant_npos;
    }();
    if (storage_.get().data.index() != expected) {
        throw std::logic_error("Column type inconsistency: dtype does not match data variant");
    }
}

const ColumnData& Column::data() const {
    assert_type_consistency();
    return storage_.get().data;
}

Value Column::at(std::size_t i) const {
    // data() tests the pairing of dtype and storage first, so the std::get calls below cannot pick
    // an absent alternative.
    const ColumnData& values = data();
    check_index(i);
    // Tested before the slot is read: a null's slot holds a placeholder such as 0, which must not
    // come out as a value.
    if (!validity()[i]) {
        return Value{};
    }
    switch (dtype_) {
    case DType::STRING:
        // Makes a string that owns its text, so the result stays good after the column grows or
        // goes away.
        return Value{std::string(std::get<Strings>(values)[i])};
    case DType::INT64:
        return Value{std::get<Buffer<std::int64_t>>(values)[i]};
    case DType::FLOAT64:
        return Value{std::get<Buffer<double>>(values)[i]};
    case DType::BOOL:
        return Value{std::get<Bitmap>(values)[i]};
    case DType::DATE:
        return Value{Date{std::get<Buffer<std::int32_t>>(values)[i]}};
    case DType::TIMESTAMP:
        // Slots hold bare microseconds; the zone is kept once for the whole column and attached on
        // reading.
        return Value{Timestamp{std::get<Buffer<std::int64_t>>(values)[i], zone_}};
    default:
        return Value{};
    }
}

std::size_t Column::null_count() const {
    const ColumnStorage& storage = storage_.get();
    if (!storage.null_count.has_value()) {
        // Set bits mark values, so the rest are nulls: 10 bits with 7 set give 3. The result sits
        // in the storage, where columns sharing it find it too.
        storage.null_count = storage.validity.size() - storage.validity.count();
    }
    return *storage.null_count;
}

bool Column::is_valid_utf8() const {
    const ColumnStorage& storage = storage_.get();
    // Looks at the stored alternative as well as the dtype, because set_dtype can leave them
    // unpaired; such a column gets false rather than an exception.
    if (dtype_ != DType::STRING || !std::holds_alternative<Strings>(storage.data)) {
        return false;
    }
    if (!storage.valid_utf8.has_value()) {
        storage.valid_utf8 = detail::cells_are_utf8(std::get<Strings>(storage.data));
    }
    return *storage.valid_utf8;
}

void Column::pin_values() const {
    // own() comes first so that the flag lands on storage no other column shares. Setting it on
    // shared storage would pin the cells of the other copies as well.
    storage_.own().pinned = true;
}

// T comes from the visitor's return type and selects the buffer, so each visitor must return
// exactly the element type of its column.
template <typename T> void Column::append_value(ColumnStorage& storage, T value) {
    auto& values = std::get<Buffer<T>>(storage.data);
    if (storage.pinned && values.size() == values.capacity()) {
        // Someone may still point into the full buffer: grow into a new one and keep the old.
        Buffer<T> grown;
        // A full buffer of 16 cells is replaced by one with room for 32. An empty full buffer has
        // capacity 0, which doubling would leave at 0, hence the start at 16.
        grown.reserve(values.empty() ? 16 : values.capacity() * 2);
        grown.assign(values.begin(), values.end());
        grown.push_back(value);
        // The old buffer is given up only after the new one is complete, so a failed allocation
        // leaves the column as it was. From here on, outside pointers reach the retired cells and
        // no longer the column's current ones.
        storage.retired.emplace_back(std::move(values));
        values = std::move(grown);
        return;
    }
    values.push_back(value);
}

namespace {

// What a column of this type holds, and what a value is, in the words of a refusal.
std::string held_by(DType dtype, TimeZone zone) {
    switch (dtype) {
    case DType::DATE:
        return "dates";
    case DType::TIMESTAMP:
        return zone == TimeZone::UTC ? "UTC timestamps" : "naive timestamps";
    case DType::BOOL:
        return "bools";
    default:
        return dtype_name(dtype) + " values";
    }
}

// Has one overload per alternative of Value, as std::visit needs; a new kind of value needs its
// wording here.
std::string kind_of(const Value& v) {
    struct Kind {
        std::string operator()(std::monostate) const { return "a null"; }
        std::string operator()(const std::string&) const { return "a string"; }
        std::string operator()(std::int64_t) const { return "an int64"; }
        std::string operator()(double) const { return "a float64"; }
        std::string operator()(bool) const { return "a bool"; }
        std::string operator()(Date) const { return "a date"; }
        std::string operator()(Timestamp t) const {
            return t.zone == TimeZone::UTC ? "a UTC timestamp" : "a naive timestamp";
        }
    };
    return std::visit(Kind{}, v);
}

} // namespace

bool Column::can_store(const Value& v) const {
    switch (dtype_) {
    case DType::DATE:
        return std::holds_alternative<std::monostate>(v) || std::holds_alternative<Date>(v);
    case DType::TIMESTAMP:
        // Days in an int32 reach further than microseconds in an int64, which run out near 106.75
        // million days either side of 1970. ToMicros depends on this test.
        if (const auto* date = std::get_if<Date>(&v)) {
            return midnight_of(date->days).has_value();
        }
        if (const auto* timestamp = std::get_if<Timestamp>(&v)) {
            // Zones must match exactly; nothing is shifted or relabelled between naive and UTC.
            return timestamp->zone == zone_;
        }
        return std::holds_alternative<std::monostate>(v);
    case DType::INT64:
    case DType::FLOAT64:
    case DType::BOOL:
        return !std::holds_alternative<Date>(v) && !std::holds_alternative<Timestamp>(v);
    // STRING turns any value into text, and NULL_TYPE keeps no values, so neither has anything to
    // refuse.
    default:
        return true;
    }
}

void Column::push_back(const Value& v) {
    assert_type_consistency();
    // Refusal comes before own(), so a rejected value neither copies shared storage nor drops the
    // cached answers.
    if (!can_store(v)) {
        throw std::invalid_argument("Column '" + name_ + "' holds " + held_by(dtype_, zone_)
                                    + " and cannot take " + kind_of(v));
    }
    ColumnStorage& storage = storage_.own();
    // Value first, then the validity bit: if the bit cannot be added, the value is taken back
    // so the two lengths never differ.
    switch (dtype_) {
    case DType::STRING:
        std::get<Strings>(storage.data).push_back(std::visit(ToString{}, v));
        break;
    case DType::INT64:
        append_value(storage, std::visit(ToInt64{}, v));
        break;
    case DType::FLOAT64:
        append_value(storage, std::visit(ToDouble{}, v));
        break;
    case DType::BOOL:
        std::get<Bitmap>(storage.data).push_back(std::visit(ToBool{}, v));
        break;
    case DType::DATE:
        append_value(storage, std::visit(ToDays{}, v));
        break;
    case DType::TIMESTAMP:
        append_value(storage, std::visit(ToMicros{}, v));
        break;
    // A NULL_TYPE column has no value slots; the validity bit added below is all that makes it
    // longer.
    default:
        break;
    }
    try {
        storage.validity.push_back(!std::holds_alternative<std::monostate>(v));
    } catch (const std::bad_alloc&) {
        // Removes the value appended above. With no value buffer, as for NULL_TYPE, visit_values
        // calls nothing and there is nothing to undo.
        visit_values(storage.data, [](auto& values) { values.pop_back(); });
        throw;
    }
}

void Column::push_null() {
    // The empty Value is accepted by every type; it stores the type's placeholder and a clear
    // validity bit.
    push_back(Value{});
}

std::size_t Column::memory_usage() const {
    const ColumnData& values_data = data();
    // Storage shared by several columns is counted in full for each of them, so adding up copies
    // gives more than the memory in use.
    std::size_t total = sizeof(Column) + name_.capacity() + validity().capacity_bytes();
    visit_values(values_data, [&total](const auto& values) {
        using Values = std::decay_t<decltype(values)>;
        // Strings and bitmaps report their own bytes, since their capacity is not a plain count of
        // elements. A double buffer with capacity 100 adds 800 bytes.
        if constexpr (std::is_same_v<Values, Strings> || std::is_same_v<Values, Bitmap>) {
            total += values.capacity_bytes();
        } else {
            total += values.capacity() * sizeof(typename Values::value_type);
        }
    });
    return total;
}

Column Column::clone() const {
    // Makes an unpaired column throw here instead of spreading to a copy. Pinned storage is copied
    // at once by the return below, and that copy starts unpinned.
    assert_type_consistency();
    // A copy shares the cells until either side changes them, which reads as a deep copy.
    return *this;
}

} // namespace velto
