#include "core/dates.hpp"

#include <charconv>
#include <limits>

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
    constexpr unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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

// The offset east of UTC in minutes of `+hh:mm`, `+hhmm` or `+hh` (or a minus), the whole of
// `text`; false for any other text and beyond 14:00.
bool read_offset(std::string_view text, std::int64_t& minutes) {
    unsigned hours = 0;
    unsigned mins = 0;
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-') || !read_digits(text, 1, 2, hours)) {
        return false;
    }
    if (text.size() == 6 && text[3] == ':') {
        if (!read_digits(text, 4, 2, mins)) {
            return false;
        }
    } else if (text.size() == 5) {
        if (!read_digits(text, 3, 2, mins)) {
            return false;
        }
    } else if (text.size() != 3) {
        return false;
    }
    if (mins >= 60 || hours * 60 + mins > 14 * 60) {
        return false;
    }
    minutes = (text[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(hours * 60 + mins);
    return true;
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
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (text.size() < 10 || !read_digits(text, 0, 4, year) || text[4] != '-'
        || !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day)
        || !is_valid_date(year, month, day)) {
        return {};
    }
    const std::int64_t days = days_from_civil(year, month, day);
    if (text.size() == 10) {
        return {TemporalKind::DATE, days};
    }
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !read_digits(text, 11, 2, hour)
        || text.size() < 16 || text[13] != ':' || !read_digits(text, 14, 2, minute) || hour >= 24
        || minute >= 60) {
        return {};
    }
    std::size_t at = 16;
    std::int64_t fraction = 0;
    if (at < text.size() && text[at] == ':') {
        if (!read_digits(text, at + 1, 2, second) || second >= 60) {
            return {};
        }
        at += 3;
        if (at < text.size() && text[at] == '.') {
            const std::size_t first = ++at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                if (at - first < 6) {
                    fraction = fraction * 10 + (text[at] - '0');
                }
                ++at;
            }
            const std::size_t digits = at - first;
            if (digits == 0 || digits > 9) {
                return {};
            }
            for (std::size_t i = digits; i < 6; ++i) {
                fraction *= 10;
            }
        }
    }
    const std::int64_t micros =
        days * micros_per_day
        + ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1'000'000 + fraction;
    const std::string_view zone = text.substr(at);
    if (zone.empty()) {
        return {TemporalKind::NAIVE, micros};
    }
    if (zone == "Z" || zone == "z") {
        return {TemporalKind::UTC, micros};
    }
    std::int64_t offset_minutes = 0;
    if (!read_offset(zone, offset_minutes)) {
        return {};
    }
    return {TemporalKind::UTC, micros - offset_minutes * 60'000'000};
}

} // namespace detail

} // namespace velto
