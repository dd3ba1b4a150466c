#include "core/column.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace velto {

namespace {

ColumnData empty_storage(DType dtype) {
    switch (dtype) {
    case DType::STRING:
        return std::vector<std::string>{};
    case DType::INT64:
        return std::vector<std::int64_t>{};
    case DType::FLOAT64:
        return std::vector<double>{};
    case DType::BOOL:
        return std::vector<bool>{};
    default:
        return std::monostate{};
    }
}

// Truncates toward zero; NaN gives 0 and values past the int64 range give its nearest bound.
std::int64_t saturating_int64(double x) {
    if (std::isnan(x)) {
        return 0;
    }
    // 2^63 is exact as a double; every double below it (and at or above -2^63) truncates into
    // range.
    constexpr double two_pow_63 = 9223372036854775808.0;
    if (x >= two_pow_63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (x < -two_pow_63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(x);
}

struct ToString {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double x) const { return std::to_string(x); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
};

struct ToInt64 {
    std::int64_t operator()(std::monostate) const { return 0; }
    std::int64_t operator()(const std::string&) const { return 0; }
    std::int64_t operator()(std::int64_t n) const { return n; }
    std::int64_t operator()(double x) const { return saturating_int64(x); }
    std::int64_t operator()(bool b) const { return b ? 1 : 0; }
};

struct ToDouble {
    double operator()(std::monostate) const { return 0.0; }
    double operator()(const std::string&) const { return 0.0; }
    double operator()(std::int64_t n) const { return static_cast<double>(n); }
    double operator()(double x) const { return x; }
    double operator()(bool b) const { return b ? 1.0 : 0.0; }
};

struct ToBool {
    bool operator()(std::monostate) const { return false; }
    bool operator()(const std::string&) const { return false; }
    bool operator()(std::int64_t n) const { return n != 0; }
    bool operator()(double x) const { return x != 0.0; }
    bool operator()(bool b) const { return b; }
};

} // namespace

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
    }
    return "unknown";
}

namespace {

std::shared_ptr<ColumnStorage> make_storage(ColumnData data, std::vector<bool> null_mask) {
    auto storage = std::make_shared<ColumnStorage>();
    storage->data = std::move(data);
    storage->null_mask = std::move(null_mask);
    return storage;
}

// Pinned storage may be written through outside pointers, so a copy gets cells of its own.
std::shared_ptr<ColumnStorage> share_or_copy(const std::shared_ptr<ColumnStorage>& storage) {
    if (!storage->pinned) {
        return storage;
    }
    return make_storage(storage->data, storage->null_mask);
}

} // namespace

SharedStorage::SharedStorage(ColumnData data, std::vector<bool> null_mask)
    : storage_(make_storage(std::move(data), std::move(null_mask))) {}

SharedStorage::SharedStorage(const SharedStorage& other)
    : storage_(share_or_copy(other.storage_)) {}

SharedStorage& SharedStorage::operator=(const SharedStorage& other) {
    storage_ = share_or_copy(other.storage_);
    return *this;
}

ColumnStorage& SharedStorage::own() {
    if (storage_.use_count() > 1) {
        storage_ = make_storage(storage_->data, storage_->null_mask);
    }
    return *storage_;
}

Column::Column(std::string name, DType dtype)
    : name_(std::move(name)), dtype_(dtype), storage_(empty_storage(dtype), {}) {}

Column::Column(std::string name, DType dtype, ColumnData data, std::vector<bool> null_mask)
    : name_(std::move(name)), dtype_(dtype), storage_(std::move(data), std::move(null_mask)) {}

void Column::check_index(std::size_t i) const {
    if (i >= size()) {
        throw std::out_of_range("Column index out of range");
    }
}

bool Column::is_null(std::size_t i) const {
    check_index(i);
    return null_mask()[i];
}

void Column::assert_type_consistency() const {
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
        }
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
    const ColumnData& values = data();
    check_index(i);
    if (null_mask()[i]) {
        return Value{};
    }
    switch (dtype_) {
    case DType::STRING:
        return Value{std::get<std::vector<std::string>>(values)[i]};
    case DType::INT64:
        return Value{std::get<std::vector<std::int64_t>>(values)[i]};
    case DType::FLOAT64:
        return Value{std::get<std::vector<double>>(values)[i]};
    case DType::BOOL:
        return Value{static_cast<bool>(std::get<std::vector<bool>>(values)[i])};
    default:
        return Value{};
    }
}

void Column::pin_values() const {
    storage_.own().pinned = true;
}

template <typename T> void Column::append_value(ColumnStorage& storage, T value) {
    auto& values = std::get<std::vector<T>>(storage.data);
    if (storage.pinned && values.size() == values.capacity()) {
        // Someone may still point into the full buffer: grow into a new one and keep the old.
        std::vector<T> grown;
        grown.reserve(values.empty() ? 16 : values.capacity() * 2);
        grown.assign(values.begin(), values.end());
        grown.push_back(std::move(value));
        storage.retired.emplace_back(std::move(values));
        values = std::move(grown);
        return;
    }
    values.push_back(std::move(value));
}

void Column::push_back(const Value& v) {
    assert_type_consistency();
    ColumnStorage& storage = storage_.own();
    // Value first, then the mask bit: if the bit cannot be added, the value is taken back so
    // the two lengths never differ.
    bool value_added = true;
    switch (dtype_) {
    case DType::STRING:
        append_value(storage, std::visit(ToString{}, v));
        break;
    case DType::INT64:
        append_value(storage, std::visit(ToInt64{}, v));
        break;
    case DType::FLOAT64:
        append_value(storage, std::visit(ToDouble{}, v));
        break;
    case DType::BOOL:
        std::get<std::vector<bool>>(storage.data).push_back(std::visit(ToBool{}, v));
        break;
    default:
        value_added = false;
        break;
    }
    try {
        storage.null_mask.push_back(std::holds_alternative<std::monostate>(v));
    } catch (const std::bad_alloc&) {
        if (value_added) {
            std::visit(
                [](auto& values) {
                    if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                        values.pop_back();
                    }
                },
                storage.data);
        }
        throw;
    }
}

void Column::push_null() {
    push_back(Value{});
}

std::size_t Column::memory_usage() const {
    const ColumnData& values_data = data();
    std::size_t total = sizeof(Column) + name_.capacity() + null_mask().capacity() / 8;
    std::visit(
        [&total](const auto& values) {
            using T = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                total += values.capacity() * sizeof(std::string);
                for (const auto& s : values) {
                    total += s.capacity();
                }
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                total += values.capacity() / 8;
            } else if constexpr (!std::is_same_v<T, std::monostate>) {
                total += values.capacity() * 8;
            }
        },
        values_data);
    return total;
}

Column Column::clone() const {
    assert_type_consistency();
    // A copy shares the cells until either side changes them, which reads as a deep copy.
    return *this;
}

} // namespace velto
