// Infers the type of a text and parses it, against the C library's strtoll and strtod in the
// "C" locale: every text inferred INT64 or FLOAT64 is one whole number to them, every other
// text is not, and the parsed value equals theirs (null where they report a range error). A
// column given its type reads the text as its value exactly when it is one whole number to
// them (an integer in range; a real finite once rounded, or below the normal range, where the
// value is theirs too).

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include <locale.h>

#include "core/numbers.hpp"
#include "csv/csv_reader.hpp"
#include "csv/internal/field_types.hpp"
#include "fuzz_common.hpp"

namespace {

using velto::CsvReader;
using velto::DType;
using velto::Value;

locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

struct Conversion {
    bool whole = false; // a number, and nothing after it but the end of the C string
    bool out_of_range = false;
    long long integer = 0;
    double real = 0;
};

Conversion c_integer(const std::string& text) {
    Conversion result;
    char* end = nullptr;
    errno = 0;
    result.integer = ::strtoll_l(text.c_str(), &end, 10, c_locale());
    result.out_of_range = errno == ERANGE;
    result.whole = end != text.c_str() && *end == '\0';
    return result;
}

Conversion c_real(const std::string& text) {
    Conversion result;
    char* end = nullptr;
    errno = 0;
    result.real = ::strtod_l(text.c_str(), &end, c_locale());
    result.out_of_range = errno == ERANGE;
    result.whole = end != text.c_str() && *end == '\0';
    return result;
}

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void check_real(const std::string& text) {
    const Conversion c = c_real(text);
    fuzz::check(c.whole);
    const Value parsed = CsvReader::parse_value(text, DType::FLOAT64);
    if (c.out_of_range) {
        fuzz::check(std::holds_alternative<std::monostate>(parsed));
    } else {
        fuzz::check(std::holds_alternative<double>(parsed)
                    && same_double(std::get<double>(parsed), c.real));
    }
}

bool is_bool_word(const std::string& text) {
    if (text.size() != 4 && text.size() != 5) {
        return false;
    }
    std::string lower;
    for (const char ch : text) {
        lower.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch | 0x20) : ch);
    }
    return lower == "true" || lower == "false";
}

// The reader's one-step conversions of plain number fields, which read a few bytes past the
// field: whatever value they give is the C library's, whatever bytes follow the field, in
// every kernel this processor runs.
void check_plain_scan(const std::string& text, const Conversion& integer, const Conversion& real) {
    const std::string followed =
        text + "0123456789" + std::string(velto::detail::scan_padding, '9');
    const std::string_view field(followed.data(), text.size());
    static const auto kernels = velto::detail::available_number_kernels();
    for (const auto kernel : kernels) {
        const velto::detail::PlainReaders readers = velto::detail::plain_readers(kernel);
        std::int64_t whole = 0;
        if (readers.int64(field, whole)) {
            fuzz::check(integer.whole && !integer.out_of_range && whole == integer.integer);
        }
        double number = 0;
        if (readers.float64(field, number)) {
            fuzz::check(real.whole && !real.out_of_range && same_double(number, real.real));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DType type = CsvReader::infer_type(text);
    const Value as_string = CsvReader::parse_value(text, DType::STRING);
    fuzz::check(text.empty() ? std::holds_alternative<std::monostate>(as_string)
                             : std::get<std::string>(as_string) == text);
    if (text.empty()) {
        fuzz::check(type == DType::NULL_TYPE);
        return 0;
    }
    const Conversion integer = c_integer(text);
    const Conversion real = c_real(text);
    check_plain_scan(text, integer, real);
    const auto given_integer = velto::csv::internal::read_given_int64(text);
    fuzz::check(given_integer.has_value() == (integer.whole && !integer.out_of_range)
                && (!given_integer || *given_integer == integer.integer));
    const auto given_real = velto::csv::internal::read_given_float64(text);
    const bool real_fits = real.whole && (!real.out_of_range || std::isfinite(real.real));
    fuzz::check(given_real.has_value() == real_fits
                && (!given_real || same_double(*given_real, real.real)));
    switch (type) {
    case DType::INT64: {
        fuzz::check(integer.whole);
        const Value parsed = CsvReader::parse_value(text, DType::INT64);
        if (integer.out_of_range) {
            fuzz::check(std::holds_alternative<std::monostate>(parsed));
        } else {
            fuzz::check(std::holds_alternative<std::int64_t>(parsed)
                        && std::get<std::int64_t>(parsed) == integer.integer);
        }
        // A column mixing integers and reals reads its integers as reals.
        check_real(text);
        break;
    }
    case DType::FLOAT64:
        fuzz::check(!integer.whole);
        check_real(text);
        break;
    case DType::BOOL:
        fuzz::check(is_bool_word(text));
        fuzz::check(std::get<bool>(CsvReader::parse_value(text, DType::BOOL))
                    == (text.size() == 4));
        break;
    default:
        fuzz::check(type == DType::STRING && !integer.whole && !real.whole && !is_bool_word(text));
        break;
    }
    return 0;
}
