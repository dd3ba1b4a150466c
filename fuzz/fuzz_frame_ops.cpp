// Runs a byte-driven sequence of frame operations and checks the invariants every frame must
// keep: dtype and storage paired, value vector and null mask of one length, the name index
// naming the last column of each name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/column.hpp"
#include "core/frame.hpp"

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::int64_t int64() {
        std::int64_t n = 0;
        for (int i = 0; i < 8; ++i) {
            n = static_cast<std::int64_t>(static_cast<std::uint64_t>(n) << 8 | byte());
        }
        return n;
    }
    double float64() {
        const auto bits = static_cast<std::uint64_t>(int64());
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    std::string text() {
        std::string s;
        for (std::size_t n = byte() % 8; n > 0; --n) {
            s.push_back(static_cast<char>(byte()));
        }
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

velto::Value value_from(Bytes& in) {
    switch (in.byte() % 5) {
    case 0:
        return velto::Value{};
    case 1:
        return velto::Value{in.text()};
    case 2:
        return velto::Value{in.int64()};
    case 3:
        return velto::Value{in.float64()};
    default:
        return velto::Value{(in.byte() & 1) != 0};
    }
}

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void check_column(const velto::Column& column) {
    bool consistent = true;
    try {
        column.assert_type_consistency();
    } catch (const std::logic_error&) {
        consistent = false;
    }
    const auto dtype = static_cast<std::int32_t>(column.dtype());
    check(consistent == (dtype >= 0 && dtype <= 4));
    if (!consistent) {
        return;
    }
    std::visit(
        [&column](const auto& values) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                check(values.size() == column.size());
            }
        },
        column.data());
    // A NULL_TYPE column stores nothing, so each of its cells reads as empty.
    for (std::size_t i = 0; i < column.size(); ++i) {
        const bool reads_empty = column.at(i).index() == 0;
        check(column.dtype() == velto::DType::NULL_TYPE ? reads_empty
                                                        : reads_empty == column.is_null(i));
    }
}

void check_frame(const velto::Frame& frame) {
    const auto names = frame.column_names();
    check(names.size() == frame.num_cols());
    check(frame.num_rows() == (frame.num_cols() == 0 ? 0 : frame.column(0).size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        check_column(frame.column(i));
        std::size_t last = i;
        for (std::size_t j = i; j < names.size(); ++j) {
            if (names[j] == names[i]) {
                last = j;
            }
        }
        check(frame.column_index(names[i]) == last);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    velto::Frame frame;
    velto::Column scratch("s", velto::DType::INT64);
    while (!in.empty()) {
        try {
            switch (in.byte() % 8) {
            case 0:
                scratch = velto::Column(in.text(), static_cast<velto::DType>(in.byte() % 6));
                break;
            case 1:
                scratch.push_back(value_from(in));
                break;
            case 2:
                scratch.push_null();
                break;
            case 3:
                frame.add_column(scratch);
                break;
            case 4:
                if (frame.num_cols() > 0) {
                    frame.mutable_column(in.byte() % frame.num_cols()).push_back(value_from(in));
                }
                break;
            case 5:
                frame = frame.clone();
                break;
            case 6:
                scratch.pin_values();
                break;
            default:
                (void)frame.memory_usage();
                break;
            }
        } catch (const std::logic_error&) {
            // An inconsistent column refuses reads and appends; that is its contract.
        }
        check_frame(frame);
    }
    return 0;
}
