#pragma once

// DATE and TIMESTAMP cells are counts since 1970-01-01 in the proleptic Gregorian calendar: days,
// and microseconds. This is their calendar arithmetic, their ISO 8601 text, and the reading of
// such text by the rules the CSV reader follows for dates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velto {

inline constexpr std::int64_t micros_per_day = 86'400'000'000;

struct CivilDate {
    std::int64_t year;
    unsigned month; // 1 to 12
    unsigned day;   // 1 to 31
};

// Days since 1970-01-01 of a valid calendar date; years before 1 count astronomically (0 is
// 1 BC). Exact for every year within +-2^40.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// The calendar date of a day count within +-2^40 days.
CivilDate civil_from_days(std::int64_t days);
// Whether day is a day of that month in that year (February 29 in leap years only).
bool is_valid_date(std::int64_t year, unsigned month, unsigned day);

// The day a timestamp falls on, and the microseconds since its midnight: rounded down, before
// 1970 too (-1 us is 23:59:59.999999 of 1969-12-31). Every int64 has one.
struct DayAndTime {
    std::int64_t day;
    std::int64_t micros; // 0 to micros_per_day - 1
};
DayAndTime split_timestamp(std::int64_t micros);
// The timestamp of a day's midnight; nullopt when it lies beyond the int64 microseconds (a day
// more than about 292000 years from 1970).
std::optional<std::int64_t> midnight_of(std::int64_t day);

namespace detail {

// Room for the longest text of the two functions below.
inline constexpr std::size_t max_date_text = 40;

// The ISO 8601 text of a day count, YYYY-MM-DD, written at `out`; returns its end. A year
// outside 0000 to 9999 carries its sign and at least four digits (+10000-01-01, -0001-12-31).
char* format_date(std::int64_t days, char* out);
// YYYY-MM-DDTHH:MM:SS as above, then .ffffff when the microseconds are not 0, then Z for a UTC
// timestamp. Every int64 has one.
char* format_timestamp(std::int64_t micros, bool utc, char* out);

// What a whole text reads as: `YYYY-MM-DD` a DATE (value in days); that followed by `T`, `t` or
// a space and `hh:mm[:ss[.f]]` (one to nine fraction digits, those past six dropped, which rounds
// down in time) a NAIVE timestamp, or a UTC one when `Z`, `z`, `+hh:mm`, `+hhmm` or `+hh` (or a
// minus) follows, converted to UTC (value in microseconds). Anything else reads as NONE: another
// form, an invalid calendar date, hour 24, second 60, an offset beyond 14:00, text around it.
enum class TemporalKind : unsigned char { NONE, DATE, NAIVE, UTC };
struct TemporalText {
    TemporalKind kind = TemporalKind::NONE;
    std::int64_t value = 0;
};
TemporalText read_temporal(std::string_view text);

// A format of numeric directives and literal bytes, as CsvConfig::date_formats takes them: %Y
// (four digits), %m %d %H %M %S (one or two digits), %f (one to nine digits, those past six
// dropped), %z (`Z`, `z`, or an offset as read_temporal reads one), %% (a percent sign); any
// other byte matches itself. A text reads only when the format covers the whole of it.
class DateFormat {
public:
    // Throws std::invalid_argument with the reason: "%X is not one of %Y %m %d %H %M %S %f %z"
    // (month names, %y and the rest), "it ends in a lone %", "%X appears twice", "it needs %Y,
    // %m and %d", "%X needs %Y" (%M needs %H, %S %M, %f %S, %z %H).
    explicit DateFormat(std::string_view format);

    // Whether it reads timestamps (it holds %H), and whether they carry an offset (%z).
    bool has_time() const { return has_time_; }
    bool has_zone() const { return has_zone_; }
    // A DATE without %H; else a NAIVE timestamp, or a UTC one with %z. NONE for a text of
    // another form, an invalid calendar date, hour 24, second 60, an offset beyond 14:00.
    TemporalText read(std::string_view text) const;

private:
    // A step of the format: a literal byte, or a directive by its letter.
    struct Step {
        bool directive;
        char byte;
    };
    std::vector<Step> steps_;
    bool has_time_ = false;
    bool has_zone_ = false;
};

} // namespace detail

} // namespace velto
