#include "csv/internal/field_types.hpp"

#include <string>

#include "core/numbers.hpp"

namespace velto::csv::internal {

namespace {

// A number that consumed the whole text; the C functions stop at a NUL byte, so a NUL right
// after the number ends the text as well.
bool is_whole(std::string_view text, std::size_t consumed) {
    return consumed > 0 && (consumed == text.size() || text[consumed] == '\0');
}

// Whether a text starting with this byte can be a bool or a number: blanks, signs, digits, the
// point, and the first letters of true, false, inf and nan. Most strings fail here at once.
bool may_start_number_or_bool(char c) {
    switch (detail::ascii_lower(c)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '+':
    case '-':
    case '.':
    case 't':
    case 'f':
    case 'i':
    case 'n':
        return true;
    default:
        return detail::is_ascii_digit(c);
    }
}

// The type of the plain forms most number cells take, in one pass; NULL_TYPE when the text is of
// some other form, which the general rules then decide.
DType plain_number_type(std::string_view text) {
    switch (detail::scan_plain_number(text).form) {
    case detail::PlainNumber::INTEGER:
        return DType::INT64;
    case detail::PlainNumber::DECIMAL:
        return DType::FLOAT64;
    default:
        return DType::NULL_TYPE;
    }
}

} // namespace

DType infer_type(std::string_view text) {
    if (text.empty()) {
        return DType::NULL_TYPE;
    }
    if (!may_start_number_or_bool(text[0])) {
        return DType::STRING;
    }
    if (const DType plain = plain_number_type(text); plain != DType::NULL_TYPE) {
        return plain;
    }
    if (detail::equals_ignoring_case(text, "true") || detail::equals_ignoring_case(text, "false")) {
        return DType::BOOL;
    }
    // The whole text must be the number: "7 " and "1,5" stay strings.
    if (is_whole(text, detail::integer_prefix(text))) {
        return DType::INT64;
    }
    if (is_whole(text, detail::float_prefix(text))) {
        return DType::FLOAT64;
    }
    return DType::STRING;
}

DType promote_type(DType a, DType b) {
    if (a == b || b == DType::NULL_TYPE) {
        return a;
    }
    if (a == DType::NULL_TYPE) {
        return b;
    }
    const auto is_number = [](DType t) { return t == DType::INT64 || t == DType::FLOAT64; };
    if (is_number(a) && is_number(b)) {
        return DType::FLOAT64;
    }
    return DType::STRING;
}

void observe(DType& type, std::string_view text) {
    type = csv::internal::promote_type(type, csv::internal::infer_type(text));
}

DType resolved(DType type) {
    return type == DType::NULL_TYPE ? DType::STRING : type;
}

ReadType infer_read_type(std::string_view text, bool dates) {
    // Only a text with a dash after four bytes and as long as a date is read as one.
    if (dates && text.size() >= 10 && text[4] == '-') {
        switch (detail::read_temporal(text).kind) {
        case detail::TemporalKind::DATE:
            return {DType::DATE};
        case detail::TemporalKind::NAIVE:
            return {DType::TIMESTAMP, TimeZone::NAIVE};
        case detail::TemporalKind::UTC:
            return {DType::TIMESTAMP, TimeZone::UTC};
        default:
            break;
        }
    }
    return {infer_type(text)};
}

ReadType promote_read_type(ReadType a, ReadType b) {
    const auto is_temporal = [](DType t) { return t == DType::DATE || t == DType::TIMESTAMP; };
    if (a == b || b.dtype == DType::NULL_TYPE) {
        return a;
    }
    if (a.dtype == DType::NULL_TYPE) {
        return b;
    }
    if (!is_temporal(a.dtype) && !is_temporal(b.dtype)) {
        return {promote_type(a.dtype, b.dtype)};
    }
    const ReadType naive{DType::TIMESTAMP, TimeZone::NAIVE};
    const auto date_or_naive = [&](ReadType t) { return t.dtype == DType::DATE || t == naive; };
    if (date_or_naive(a) && date_or_naive(b)) {
        return naive;
    }
    return {DType::STRING};
}

void observe(ReadType& type, std::string_view text, bool dates) {
    type = promote_read_type(type, infer_read_type(text, dates));
}

ReadType resolved(ReadType type) {
    return {resolved(type.dtype), type.zone};
}

std::optional<std::int64_t> read_given_int64(std::string_view text) {
    if (!is_whole(text, detail::integer_prefix(text))) {
        return std::nullopt;
    }
    return detail::parse_int64(text);
}

std::optional<double> read_given_float64(std::string_view text) {
    // An integer's text is a float's too.
    if (!is_whole(text, detail::float_prefix(text))) {
        return std::nullopt;
    }
    return detail::parse_double_to_nearest(text);
}

bool parse_bool(std::string_view text) {
    return detail::equals_ignoring_case(text, "true");
}

Value parse_value(std::string_view text, DType type) {
    if (text.empty()) {
        return Value{};
    }
    // A number that is missing or does not fit is no value, not an error.
    switch (type) {
    case DType::STRING:
        return Value{std::string(text)};
    case DType::INT64:
        if (const auto number = detail::parse_int64(text)) {
            return Value{*number};
        }
        return Value{};
    case DType::FLOAT64:
        if (const auto number = detail::parse_double(text)) {
            return Value{*number};
        }
        return Value{};
    case DType::BOOL:
        return Value{csv::internal::parse_bool(text)};
    default:
        return Value{};
    }
}

void MarkerSieve::add(std::string_view marker) {
    lengths |= std::uint64_t{1} << std::min(marker.size(), long_length);
    const auto first = static_cast<unsigned char>(marker[0]);
    first_bytes[first >> 6] |= std::uint64_t{1} << (first & 63);
}

NullMarkers::NullMarkers(const std::optional<std::vector<std::string>>& markers) {
    if (!markers) {
        return;
    }
    for (const auto& marker : *markers) {
        // The empty text is null already.
        if (!marker.empty()) {
            markers_.push_back(marker);
            sieve_.add(marker);
        }
    }
}

bool NullMarkers::holds(std::string_view text) const {
    return std::find(markers_.begin(), markers_.end(), text) != markers_.end();
}

} // namespace velto::csv::internal
