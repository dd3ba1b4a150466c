#include "core/dates.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/ascii.hpp"
#include "core/number_kernels.hpp"

namespace velto {

// Both directions count in eras of 400 years (146097 days), which repeat exactly, from a year
// that starts on March 1, so that the leap day is the last day of its year.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_valid_date(std::int64_t year, unsigned month, unsigned day) {
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    if (day <= 28) {
        return true;
    }
    static constexpr unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return day <= month_days[month - 1] + (month == 2 && leap ? 1 : 0);
}

DayAndTime split_timestamp(std::int64_t micros) {
    // Divided first, so that no step leaves the int64 range.
    DayAndTime split{micros / micros_per_day, micros % micros_per_day};
    if (split.micros < 0) {
        split.micros += micros_per_day;
        --split.day;
    }
    return split;
}

std::optional<std::int64_t> midnight_of(std::int64_t day) {
    constexpr std::int64_t last_day = std::numeric_limits<std::int64_t>::max() / micros_per_day;
    if (day > last_day || day < -last_day) {
        return std::nullopt;
    }
    return day * micros_per_day;
}

namespace detail {

namespace {

char* write_digits(std::int64_t value, int width, char* out) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

char* write_year(std::int64_t year, char* out) {
    if (year >= 0 && year <= 9999) {
        return write_digits(year, 4, out);
    }
    *out++ = year < 0 ? '-' : '+';
    // The magnitude fits: years of day counts within +-2^40 are far from the int64 bounds.
    const std::int64_t magnitude = year < 0 ? -year : year;
    if (magnitude < 1000) {
        return write_digits(magnitude, 4, out);
    }
    return std::to_chars(out, out + 20, magnitude).ptr;
}

// Reads `width` ASCII digits at `at`; false when one is missing.
bool read_digits(std::string_view text, std::size_t at, int width, unsigned& value) {
    if (at + static_cast<std::size_t>(width) > text.size()) {
        return false;
    }
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// The offset east of UTC in minutes of `+hh:mm`, `+hhmm` or `+hh` (or a minus) at `at`, the
// longest of them that the text holds, or of `Z` or `z`; moves `at` past it. False for any
// other text and beyond 14:00.
bool read_offset(std::string_view text, std::size_t& at, std::int64_t& minutes) {
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
        minutes = 0;
        return true;
    }
    unsigned hours = 0;
    unsigned mins = 0;
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')
        || !read_digits(text, at + 1, 2, hours)) {
        return false;
    }
    const bool west = text[at] == '-';
    std::size_t end = at + 3;
    if (end < text.size() && text[end] == ':') {
        if (!read_digits(text, end + 1, 2, mins)) {
            return false;
        }
        end += 3;
    } else if (read_digits(text, end, 2, mins)) {
        end += 2;
    }
    if (mins >= 60 || hours * 60 + mins > 14 * 60) {
        return false;
    }
    minutes = (west ? -1 : 1) * static_cast<std::int64_t>(hours * 60 + mins);
    at = end;
    return true;
}

// Two ASCII digits at `at` (both readable) as a number; false when either is not a digit.
[[gnu::always_inline]] inline bool read_two_digits(const char* at, unsigned& value) {
    std::uint16_t pair = 0;
    std::memcpy(&pair, at, sizeof pair);
    if ((plain_kernels::non_digit_bytes(pair) & 0xFFFF) != 0) {
        return false;
    }
    value = (pair & 0x0FU) * 10 + ((pair >> 8) & 0x0FU);
    return true;
}

// One to nine digits at `at` as microseconds, those past six dropped (which rounds down in
// time); moves `at` past them. The first eight are read as one word and valued with zeros
// after them, in tens of nanoseconds: the same steps for any count, and no loop.
[[gnu::always_inline]] inline bool
read_fraction(std::string_view text, std::size_t& at, std::int64_t& micros) {
    constexpr std::size_t word_digits = 8;
    const std::size_t left = text.size() - at;
    if (left == 0) {
        return false;
    }
    std::uint64_t word = 0;
    if (left >= word_digits) {
        std::memcpy(&word, text.data() + at, sizeof word);
    } else if (text.size() >= word_digits) {
        // The text's last eight bytes, moved down to start at `at`: those past its end are 0.
        std::memcpy(&word, text.data() + text.size() - word_digits, sizeof word);
        word >>= 8 * (word_digits - left);
    } else {
        word = plain_kernels::load_word<false>(text.data() + at, text.data() + text.size());
    }
    const std::uint64_t non_digits = plain_kernels::non_digit_bytes(word);
    std::size_t digits =
        non_digits == 0 ? word_digits : static_cast<std::size_t>(std::countr_zero(non_digits)) / 8;
    if (digits == 0) {
        return false;
    }
    if (digits == word_digits) {
        // A ninth digit is dropped with the seventh and eighth; a tenth fails the read.
        const auto is_digit_at = [&](std::size_t i) {
            return i < text.size() && is_ascii_digit(text[i]);
        };
        if (is_digit_at(at + word_digits)) {
            if (is_digit_at(at + word_digits + 1)) {
                return false;
            }
            ++digits;
        }
    }
    const std::uint64_t values =
        word & plain_kernels::low_bytes(digits) & plain_kernels::bytes_of(0x0F);
    micros = static_cast<std::int64_t>(plain_kernels::eight_digit_value(values) / 100);
    at += digits;
    return true;
}

// The fields of a date or timestamp text, read but not yet checked.
struct TemporalFields {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::int64_t fraction = 0; // microseconds
    bool has_time = false;
    bool has_zone = false;
    std::int64_t offset_minutes = 0;
};

// The value of checked fields: NONE for an invalid calendar date, hour 24, minute or second 60.
// Inlined, so that a reader's fields stay in registers.
[[gnu::always_inline]] inline TemporalText temporal_value(const TemporalFields& fields) {
    if (!is_valid_date(fields.year, fields.month, fields.day) || fields.hour >= 24
        || fields.minute >= 60 || fields.second >= 60) {
        return {};
    }
    // Years of four digits: counted from year -400, the count needs no eras (days_from_civil
    // takes any year), and it divides by 100 with a multiplication and a shift, exact below
    // 43699 (the compiler, left to itself, divided with a division in the timestamps' path). The
    // days before each month of a year that starts on March 1 come from a table.
    static constexpr unsigned days_before_month[] = {
        306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
    const unsigned shifted_year = fields.year + 400 - (fields.month <= 2 ? 1 : 0);
    const unsigned centuries = (shifted_year * 5243) >> 19;
    const std::int64_t days =
        static_cast<std::int64_t>(shifted_year * 365 + (shifted_year >> 2) - centuries
                                  + (centuries >> 2) + days_before_month[fields.month - 1]
                                  + fields.day - 1)
        - 719468 - 146097;
    if (!fields.has_time) {
        return {TemporalKind::DATE, days};
    }
    const std::int64_t seconds =
        (static_cast<std::int64_t>(fields.hour) * 60 + fields.minute) * 60 + fields.second;
    const std::int64_t micros = days * micros_per_day + seconds * 1'000'000 + fields.fraction;
    if (!fields.has_zone) {
        return {TemporalKind::NAIVE, micros};
    }
    return {TemporalKind::UTC, micros - fields.offset_minutes * 60'000'000};
}

// One or two digits at `at`, as many as there are; moves `at` past them.
bool read_short_number(std::string_view text, std::size_t& at, unsigned& value) {
    if (!read_digits(text, at, 1, value)) {
        return false;
    }
    ++at;
    unsigned next = 0;
    if (read_digits(text, at, 1, next)) {
        value = value * 10 + next;
        ++at;
    }
    return true;
}

using Bytes8 = std::array<unsigned char, 8>;

// A pattern of eight bytes as a read_pattern takes it: '0' where a digit goes, 'z' where `Z` or
// `z` goes, '?' where any byte may be (left to the caller), any other byte where that byte must
// be.
struct Pattern {
    std::uint64_t expected; // the pattern's bytes, 0 for '?'
    std::uint64_t literal;  // 0xFF at the bytes that must equal the pattern
    std::uint64_t checked;  // 0xFF at every byte but '?'
    std::uint64_t folded;   // 0x20 at the 'z' bytes, which takes `Z` to `z` and no other byte
};
constexpr Pattern pattern_of(const char (&text)[9]) {
    Bytes8 expected{};
    Bytes8 literal{};
    Bytes8 checked{};
    Bytes8 folded{};
    for (std::size_t i = 0; i < 8; ++i) {
        expected[i] = text[i] == '?' ? 0 : static_cast<unsigned char>(text[i]);
        literal[i] = text[i] == '0' || text[i] == '?' ? 0 : 0xFF;
        checked[i] = text[i] == '?' ? 0 : 0xFF;
        folded[i] = text[i] == 'z' ? 0x20 : 0;
    }
    return {std::bit_cast<std::uint64_t>(expected),
            std::bit_cast<std::uint64_t>(literal),
            std::bit_cast<std::uint64_t>(checked),
            std::bit_cast<std::uint64_t>(folded)};
}

// The eight bytes at `at` against a pattern; true with the digits' values in `digits` (at
// their places, every other byte 0) when they match. One subtraction takes the pattern away
// from all eight at once: a digit is then below 10, a literal byte 0, and a byte below the
// pattern's borrows and reads as 0x8C or more ('?' bytes take nothing away, and so never borrow).
[[gnu::always_inline]] inline bool
read_pattern(const char* at, const Pattern& pattern, std::uint64_t& digits) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t rest = (word | pattern.folded) - pattern.expected;
    constexpr std::uint64_t high_halves = 0xF0F0F0F0F0F0F0F0;
    constexpr std::uint64_t sixes = 0x0606060606060606;
    const std::uint64_t checked = rest & pattern.checked;
    if ((checked & high_halves) != 0 || ((checked + sixes) & high_halves) != 0
        || (rest & pattern.literal) != 0) {
        return false;
    }
    digits = checked;
    return true;
}

// The number of each pair of digit values that read_pattern gave, in the byte of its first
// digit: no byte exceeds 99, so none carries into the next.
constexpr std::uint64_t pair_numbers(std::uint64_t digits) {
    return digits * 10 + (digits >> 8);
}
constexpr unsigned byte_at(std::uint64_t word, int byte) {
    return static_cast<unsigned>(word >> (8 * byte)) & 0xFF;
}

// The ends after a timestamp's minutes that most files write: `:ss`, then three or six fraction
// digits, then `Z` or `z` or nothing. Each is known by the text's length and checked as one or
// two words, the text's last eight bytes and, for the longest, the eight from its byte 16. The
// fraction's digits, 0xFF in `fraction_digits`, are valued as the last digits of eight once
// moved to the end of the word, and counted in `fraction_unit` microseconds.
struct TimeTail {
    std::size_t size;   // the text's length
    Pattern last;       // the text's last eight bytes
    Pattern from_colon; // the eight bytes from the colon before the seconds, for size >= 24
    std::uint64_t fraction_digits;
    int fraction_shift;
    std::int64_t fraction_unit;
    bool utc;
};
constexpr TimeTail
time_tail(const char (&last)[9], const char (&from_colon)[9], unsigned fraction, bool utc) {
    constexpr std::int64_t units[] = {0, 100'000, 10'000, 1'000, 100, 10, 1};
    const unsigned fraction_end = utc ? 7 : 8;
    const std::uint64_t digits =
        plain_kernels::low_bytes(fraction_end) & ~plain_kernels::low_bytes(fraction_end - fraction);
    return {19 + (fraction == 0 ? 0 : fraction + 1) + (utc ? 1 : 0),
            pattern_of(last),
            pattern_of(from_colon),
            digits,
            static_cast<int>(8 * (8 - fraction_end)),
            units[fraction],
            utc};
}
constexpr TimeTail seconds_tail = time_tail("?????:00", "????????", 0, false);
constexpr TimeTail seconds_utc_tail = time_tail("????:00z", "????????", 0, true);
constexpr TimeTail millis_tail = time_tail("?:00.000", "????????", 3, false);
constexpr TimeTail millis_utc_tail = time_tail(":00.000z", "????????", 3, true);
constexpr TimeTail micros_tail = time_tail("0.000000", ":00?????", 6, false);
constexpr TimeTail micros_utc_tail = time_tail(".000000z", ":00?????", 6, true);

// The seconds, fraction and zone of a text that ends in `tail`, read into `fields`; false,
// leaving them, for a text whose end has another form. Compiled for each tail, so that its
// patterns are constants.
template <TimeTail tail>
[[gnu::always_inline]] inline bool read_time_tail_as(const char* bytes, TemporalFields& fields) {
    std::uint64_t last = 0;
    if (!read_pattern(bytes + tail.size - 8, tail.last, last)) {
        return false;
    }
    if constexpr (tail.size >= 24) {
        std::uint64_t from_colon = 0;
        if (!read_pattern(bytes + 16, tail.from_colon, from_colon)) {
            return false;
        }
    }
    // Both seconds digits were checked, in one word or the other.
    fields.second =
        static_cast<unsigned>(bytes[17] - '0') * 10 + static_cast<unsigned>(bytes[18] - '0');
    if constexpr (tail.fraction_unit != 0) {
        fields.fraction = static_cast<std::int64_t>(plain_kernels::eight_digit_value(
                              (last & tail.fraction_digits) << tail.fraction_shift))
                          * tail.fraction_unit;
    }
    fields.has_zone = tail.utc;
    return true;
}

// The fields of a timestamp to its minutes, from the pairs of digits of its first two words.
constexpr TemporalFields fields_to_minutes(std::uint64_t head_pairs, std::uint64_t time_pairs) {
    return {.year = byte_at(head_pairs, 0) * 100 + byte_at(head_pairs, 2),
            .month = byte_at(head_pairs, 5),
            .day = byte_at(time_pairs, 0),
            .hour = byte_at(time_pairs, 3),
            .minute = byte_at(time_pairs, 6),
            .has_time = true};
}

// A timestamp after its minutes, in any form read_temporal takes: `:ss`, then a fraction, then
// an offset. Kept out of read_temporal and given its words, not its fields, so that the common
// forms read_temporal reads itself keep their fields in registers.
[[gnu::noinline]] TemporalText
read_time_tail(std::string_view text, std::uint64_t head_pairs, std::uint64_t time_pairs) {
    TemporalFields fields = fields_to_minutes(head_pairs, time_pairs);
    const std::size_t size = text.size();
    // A colon without two digits after it is refused below, as no offset.
    std::size_t at = 16;
    if (size >= 19 && text[at] == ':') {
        if (!read_two_digits(text.data() + 17, fields.second)) {
            return {};
        }
        at = 19;
        if (at < size && text[at] == '.' && !read_fraction(text, ++at, fields.fraction)) {
            return {};
        }
    }
    if (at != size) {
        fields.has_zone = true;
        if (!read_offset(text, at, fields.offset_minutes) || at != size) {
            return {};
        }
    }
    return temporal_value(fields);
}

} // namespace

char* format_date(std::int64_t days, char* out) {
    const CivilDate date = civil_from_days(days);
    out = write_year(date.year, out);
    *out++ = '-';
    out = write_digits(date.month, 2, out);
    *out++ = '-';
    return write_digits(date.day, 2, out);
}

char* format_timestamp(std::int64_t micros, bool utc, char* out) {
    const DayAndTime split = split_timestamp(micros);
    out = format_date(split.day, out);
    const std::int64_t seconds = split.micros / 1'000'000;
    *out++ = 'T';
    out = write_digits(seconds / 3600, 2, out);
    *out++ = ':';
    out = write_digits(seconds / 60 % 60, 2, out);
    *out++ = ':';
    out = write_digits(seconds % 60, 2, out);
    if (const std::int64_t fraction = split.micros % 1'000'000; fraction != 0) {
        *out++ = '.';
        out = write_digits(fraction, 6, out);
    }
    if (utc) {
        *out++ = 'Z';
    }
    return out;
}

TemporalText read_temporal(std::string_view text) {
    // The date, and the day to the minutes of a time, are read eight bytes at a time, each pair
    // of digits valued at once, and the common ends of a time (TimeTail) in one or two words
    // more, the fields in registers: a CSV read calls this for every cell of a date column, and
    // this way a millisecond timestamp takes about 150 instructions where it took 260.
    const std::size_t size = text.size();
    const char* const bytes = text.data();
    if (size < 10) {
        return {};
    }
    constexpr Pattern date_head = pattern_of("0000-00-");
    constexpr Pattern day_and_time = pattern_of("00?00:00");
    std::uint64_t head = 0;
    if (!read_pattern(bytes, date_head, head)) {
        return {};
    }
    const std::uint64_t head_pairs = pair_numbers(head);
    if (size < 16) {
        TemporalFields date = fields_to_minutes(head_pairs, 0);
        date.has_time = false;
        if (size != 10 || !read_two_digits(bytes + 8, date.day)) {
            return {};
        }
        return temporal_value(date);
    }
    const char separator = bytes[10];
    if (separator != 'T' && separator != 't' && separator != ' ') {
        return {};
    }
    std::uint64_t time = 0;
    if (!read_pattern(bytes + 8, day_and_time, time)) {
        return {};
    }
    const std::uint64_t time_pairs = pair_numbers(time);
    TemporalFields fields = fields_to_minutes(head_pairs, time_pairs);
    bool common = false;
    switch (size) {
    case seconds_tail.size:
        common = read_time_tail_as<seconds_tail>(bytes, fields);
        break;
    case seconds_utc_tail.size:
        common = read_time_tail_as<seconds_utc_tail>(bytes, fields);
        break;
    case millis_tail.size:
        common = read_time_tail_as<millis_tail>(bytes, fields);
        break;
    case millis_utc_tail.size:
        common = read_time_tail_as<millis_utc_tail>(bytes, fields);
        break;
    case micros_tail.size:
        common = read_time_tail_as<micros_tail>(bytes, fields);
        break;
    case micros_utc_tail.size:
        common = read_time_tail_as<micros_utc_tail>(bytes, fields);
        break;
    default:
        break;
    }
    if (common) {
        return temporal_value(fields);
    }
    return read_time_tail(text, head_pairs, time_pairs);
}

DateFormat::DateFormat(std::string_view format) {
    const auto fail = [](const std::string& reason) { throw std::invalid_argument(reason); };
    std::string seen;
    const auto has = [&seen](char letter) { return seen.find(letter) != std::string::npos; };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            steps_.push_back({false, format[i]});
            continue;
        }
        if (++i == format.size()) {
            fail("it ends in a lone %");
        }
        const char letter = format[i];
        if (letter == '%') {
            steps_.push_back({false, '%'});
            continue;
        }
        if (std::string_view("YmdHMSfz").find(letter) == std::string_view::npos) {
            fail(std::string("%") + letter + " is not one of %Y %m %d %H %M %S %f %z");
        }
        if (has(letter)) {
            fail(std::string("%") + letter + " appears twice");
        }
        seen += letter;
        steps_.push_back({true, letter});
    }
    if (!has('Y') || !has('m') || !has('d')) {
        fail("it needs %Y, %m and %d");
    }
    constexpr std::pair<char, char> needs[] = {{'M', 'H'}, {'S', 'M'}, {'f', 'S'}, {'z', 'H'}};
    for (const auto& [letter, needed] : needs) {
        if (has(letter) && !has(needed)) {
            fail(std::string("%") + letter + " needs %" + needed);
        }
    }
    has_time_ = has('H');
    has_zone_ = has('z');
}

TemporalText DateFormat::read(std::string_view text) const {
    TemporalFields fields;
    fields.has_time = has_time_;
    fields.has_zone = has_zone_;
    std::size_t at = 0;
    for (const Step& step : steps_) {
        if (!step.directive) {
            if (at >= text.size() || text[at] != step.byte) {
                return {};
            }
            ++at;
            continue;
        }
        bool ok = false;
        switch (step.byte) {
        case 'Y':
            ok = read_digits(text, at, 4, fields.year);
            at += 4;
            break;
        case 'm':
            ok = read_short_number(text, at, fields.month);
            break;
        case 'd':
            ok = read_short_number(text, at, fields.day);
            break;
        case 'H':
            ok = read_short_number(text, at, fields.hour);
            break;
        case 'M':
            ok = read_short_number(text, at, fields.minute);
            break;
        case 'S':
            ok = read_short_number(text, at, fields.second);
            break;
        case 'f':
            ok = read_fraction(text, at, fields.fraction);
            break;
        default: // 'z'
            ok = read_offset(text, at, fields.offset_minutes);
            break;
        }
        if (!ok) {
            return {};
        }
    }
    if (at != text.size()) {
        return {};
    }
    return temporal_value(fields);
}

} // namespace detail

} // namespace velto
