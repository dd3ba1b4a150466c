// The calendar arithmetic of DATE and TIMESTAMP cells against the standard library's calendar,
// over every day it holds, their text at the ends of the int64 range, where only these functions
// reach, and the reading of their text: every form accepted and refused, and date formats.

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/dates.hpp"

using namespace velto;

namespace {

// The formatter fills the buffer before the string is built, since a constructor's arguments are
// evaluated first; its result marks where the text ends, so no terminating null is relied on.
std::string timestamp_text(std::int64_t micros, bool utc = false) {
    char buffer[detail::max_date_text];
    return std::string(buffer, detail::format_timestamp(micros, utc, buffer));
}

std::string date_text(std::int64_t days) {
    char buffer[detail::max_date_text];
    return std::string(buffer, detail::format_date(days, buffer));
}

} // namespace

// Walks the whole range one day at a time, so month ends, leap days and the change of sign at 1970
// are all crossed in both directions. The checks are ASSERTs because an arithmetic slip would
// otherwise print a failure for millions of days.
TEST(Dates, EveryDayOfTheStandardCalendarConvertsBothWays) {
    using namespace std::chrono;
    // The standard's years run from -32767 to 32767, and both end days are included in the loop.
    const auto first = sys_days(year_month_day(year::min(), January, day(1)));
    const auto last = sys_days(year_month_day(year::max(), December, day(31)));
    for (sys_days at = first; at <= last; at += days(1)) {
        const year_month_day expected(at);
        // sys_days counts from 1970-01-01, so day 0 is that date and day -1 is 1969-12-31;
        // civil_from_days must share this epoch.
        const std::int64_t count = at.time_since_epoch().count();
        const CivilDate date = civil_from_days(count);
        ASSERT_EQ(date.year, static_cast<int>(expected.year())) << count;
        ASSERT_EQ(date.month, static_cast<unsigned>(expected.month())) << count;
        ASSERT_EQ(date.day, static_cast<unsigned>(expected.day())) << count;
        // The parts fed back here have just been proved equal to the standard's, so a failure at
        // this point lies in days_from_civil alone.
        ASSERT_EQ(days_from_civil(date.year, date.month, date.day), count);
        ASSERT_TRUE(is_valid_date(date.year, date.month, date.day));
    }
}

TEST(Dates, ValidDatesFollowTheLeapYearRules) {
    using namespace std::chrono;
    // Days run from 0 to 32, one past each end of the longest month, and the years cover the
    // century rules: 2000-02-29 is valid and 1900-02-29 is not. Negative years check that the
    // remainders behind those rules hold below zero.
    for (int y = -1000; y <= 3000; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            for (unsigned d = 0; d <= 32; ++d) {
                ASSERT_EQ(is_valid_date(y, m, d), year_month_day(year(y), month(m), day(d)).ok())
                    << y << "-" << m << "-" << d;
            }
        }
    }
    // The loop above stays within months 1 to 12, so the months just outside are checked apart.
    EXPECT_FALSE(is_valid_date(2024, 0, 1));
    EXPECT_FALSE(is_valid_date(2024, 13, 1));
}

TEST(Dates, TimestampsSplitIntoDayAndTimeRoundingDown) {
    // One microsecond before 1970 belongs to day -1, at 86,399,999,999 microseconds past its
    // midnight. Division that truncates towards zero would give day 0 and a negative time of day,
    // which has no clock text.
    EXPECT_EQ(split_timestamp(-1).day, -1);
    EXPECT_EQ(split_timestamp(-1).micros, micros_per_day - 1);
    EXPECT_EQ(split_timestamp(micros_per_day).day, 1);
    EXPECT_EQ(split_timestamp(micros_per_day).micros, 0);
    EXPECT_EQ(timestamp_text(-1), "1969-12-31T23:59:59.999999");
    EXPECT_EQ(timestamp_text(0, true), "1970-01-01T00:00:00Z");
}

TEST(Dates, EveryInt64HasText) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // The lowest value is 106,751,991 whole days and a part before 1970, so it falls on day
    // -106,751,992. The 71,945,224,192 microseconds left after that midnight are 19:59:05.224192.
    EXPECT_EQ(timestamp_text(lowest), "-290308-12-21T19:59:05.224192");
    EXPECT_EQ(timestamp_text(highest, true), "+294247-01-10T04:00:54.775807Z");
    // The day counts tried are the ends of the 32-bit range, although the helper takes 64 bits.
    // Years past 9999 carry a plus sign and negative ones a minus, so the width of a year is at
    // least four digits, not exactly four.
    EXPECT_EQ(date_text(std::numeric_limits<std::int32_t>::min()), "-5877641-06-23");
    EXPECT_EQ(date_text(std::numeric_limits<std::int32_t>::max()), "+5881580-07-11");
    // Years are counted with a year zero: -0001 is followed by 0000, which is a leap year and
    // therefore has a 29 February.
    EXPECT_EQ(date_text(days_from_civil(-1, 12, 31)), "-0001-12-31");
    EXPECT_EQ(date_text(days_from_civil(0, 2, 29)), "0000-02-29");
    EXPECT_EQ(date_text(days_from_civil(10000, 1, 1)), "+10000-01-01");
}

TEST(Dates, MidnightsBeyondTheMicrosecondRangeHaveNone) {
    // This is 106,751,991. Its midnight, 9,223,372,022,400,000,000, still fits in an int64, while
    // one day more gives 9,223,372,108,800,000,000, which does not.
    const std::int64_t last = std::numeric_limits<std::int64_t>::max() / micros_per_day;
    EXPECT_EQ(midnight_of(last), last * micros_per_day);
    EXPECT_EQ(midnight_of(-last), -last * micros_per_day);
    EXPECT_FALSE(midnight_of(last + 1).has_value());
    // Day -106,751,992 holds the lowest timestamps, yet its own midnight lies below the range. A
    // valid timestamp can therefore fall on a day for which midnight_of returns nothing.
    EXPECT_FALSE(midnight_of(-last - 1).has_value());
}

namespace {

// The value is looked at only for a kind other than NONE, so refused texts carry an empty one.
struct TextCase {
    const char* text;
    detail::TemporalKind kind;
    const char* value; // as format_date or format_timestamp writes it, UTC for UTC
};

constexpr auto NONE = detail::TemporalKind::NONE;
constexpr auto DATE = detail::TemporalKind::DATE;
constexpr auto NAIVE = detail::TemporalKind::NAIVE;
constexpr auto UTC = detail::TemporalKind::UTC;

// The kind decides the unit of the value: days for DATE, microseconds for the two timestamp kinds.
// It has to be tested before the value is formatted.
std::string text_of(const detail::TemporalText& read) {
    if (read.kind == DATE) {
        return date_text(read.value);
    }
    return read.kind == NONE ? "" : timestamp_text(read.value, read.kind == UTC);
}

void expect_reads(const TextCase& c, const detail::TemporalText& read) {
    EXPECT_EQ(read.kind, c.kind) << c.text;
    // Under a wrong kind the value would be in another unit, and comparing it would only add a
    // confusing second failure.
    if (read.kind == c.kind && c.kind != NONE) {
        EXPECT_EQ(text_of(read), c.value) << c.text;
    }
}

} // namespace

TEST(Dates, TextsReadInEveryAcceptedForm) {
    // An offset is taken away from the written time to reach UTC, which may change the day:
    // 23:00-14:00 becomes 13:00 on the 19th, and 01:00:00.25+14:00 becomes 11:00:00.25 on the
    // 17th. A text without a zone stays NAIVE and keeps its clock time.
    const TextCase cases[] = {
        {"2026-12-18", DATE, "2026-12-18"},
        {"0000-02-29", DATE, "0000-02-29"},
        {"9999-12-31", DATE, "9999-12-31"},
        {"2024-02-29", DATE, "2024-02-29"},
        {"2026-12-18T10:30", NAIVE, "2026-12-18T10:30:00"},
        {"2026-12-18t10:30", NAIVE, "2026-12-18T10:30:00"},
        {"2026-12-18 10:30", NAIVE, "2026-12-18T10:30:00"},
        {"2026-12-18T23:59:59", NAIVE, "2026-12-18T23:59:59"},
        {"2026-12-18T00:00:00.5", NAIVE, "2026-12-18T00:00:00.500000"},
        {"2026-12-18T00:00:00.123456", NAIVE, "2026-12-18T00:00:00.123456"},
        // Digits past six round down in time, before 1970 as after.
        {"2026-12-18T00:00:00.123456789", NAIVE, "2026-12-18T00:00:00.123456"},
        {"1969-12-31T23:59:59.999999999", NAIVE, "1969-12-31T23:59:59.999999"},
        {"1900-01-01T00:00:00.0000009", NAIVE, "1900-01-01T00:00:00"},
        {"2026-12-18T10:30Z", UTC, "2026-12-18T10:30:00Z"},
        {"2026-12-18T10:30:15z", UTC, "2026-12-18T10:30:15Z"},
        {"2026-12-18T10:30+02:00", UTC, "2026-12-18T08:30:00Z"},
        {"2026-12-18T10:30+0200", UTC, "2026-12-18T08:30:00Z"},
        {"2026-12-18T10:30+02", UTC, "2026-12-18T08:30:00Z"},
        {"2026-12-18T10:30-05:30", UTC, "2026-12-18T16:00:00Z"},
        {"2026-12-18T01:00:00.25+14:00", UTC, "2026-12-17T11:00:00.250000Z"},
        {"2026-12-18T23:00-14:00", UTC, "2026-12-19T13:00:00Z"},
        {"1970-01-01T00:00:00.000001-00:00", UTC, "1970-01-01T00:00:00.000001Z"},
    };
    for (const TextCase& c : cases) {
        expect_reads(c, detail::read_temporal(c.text));
    }
}

TEST(Dates, TextsOfOtherFormsReadAsNothing) {
    const char* const refused[] = {
        "",
        "2026-12-1",       // a one-digit day
        "26-12-18",        // a two-digit year
        "20261218",        // the basic form
        "2026-12-18T1030", // a basic time
        "2026-W51-5",      // a week date
        "2026-352",        // an ordinal date
        "2026-02-30",      // no such day
        "2025-02-29",      // not a leap year
        "1900-02-29",      // not a leap year either
        "2026-13-01",      // no such month
        "2026-00-10",
        "2026-12-18T24:00",    // hour 24
        "2026-12-18T23:60",    // minute 60
        "2026-12-18T23:59:60", // a leap second
        "2026-12-18T10",       // no minutes
        "2026-12-18T10:3",
        "2026-12-18T10:30:5",
        "2026-12-18T10:30:00.",
        "2026-12-18T10:30:00.1234567890", // ten fraction digits
        "2026-12-18T10:30.5",             // a fraction without seconds
        "2026-12-18T10:30+14:01",         // beyond 14:00
        "2026-12-18T10:30+15",
        "2026-12-18T10:30+02:60",
        "2026-12-18T10:30+2",
        "2026-12-18T10:30+020",
        "2026-12-18T10:30+02:0",
        "2026-12-18T10:30ZZ",
        "2026-12-18T10:30 Z",
        "2026-12-18T10:30UTC",
        "2026-12-18 ", // a blank after
        " 2026-12-18", // or before
        "2026-12-18T",
        "2026-12-18X10:30", // another separator
        "2026/12/18",
        "+2026-12-18", // a signed year
        "2026-12-18Z", // a zone on a date
    };
    for (const char* text : refused) {
        // A refusal is reported through the kind alone; no exception is expected, and the value is
        // not examined.
        EXPECT_EQ(detail::read_temporal(text).kind, NONE) << text;
    }
}

// read_temporal reads these ends of a timestamp from whole words, apart from its general steps.
constexpr const char* common_ends[] = {"", "Z", ".125", ".125z", ".654321", ".654321Z"};

TEST(Dates, EveryFourDigitDateReadsBackAloneAndInEachCommonForm) {
    // Years 0 to 9999 make 25 cycles of 400 years with 146,097 days each, so the loop reads
    // 3,652,425 dates.
    const std::int64_t first = days_from_civil(0, 1, 1);
    const std::int64_t last = days_from_civil(9999, 12, 31);
    for (std::int64_t day = first; day <= last; ++day) {
        const std::string date = date_text(day);
        const detail::TemporalText read = detail::read_temporal(date);
        ASSERT_EQ(read.kind, DATE) << date;
        ASSERT_EQ(read.value, day) << date;
        // One form a day in turn, at a time of day that moves through the day.
        const auto turn = static_cast<std::size_t>(day - first);
        const std::string end = common_ends[turn % std::size(common_ends)];
        // 7919 shares no factor with 86400, so 86400 turns in a row meet every second of the day
        // once. Turn 1 gives 02:11:59, and turn 11 wraps to second 709, 00:11:49.
        const std::int64_t second = static_cast<std::int64_t>(turn * 7919 % 86400);
        // The length of the ending tells its fraction: 0 or 1 characters have none, 4 or 5 are
        // .125 with or without a zone letter, and 7 or 8 are .654321.
        const std::int64_t fraction = end.size() < 4 ? 0 : end.size() < 7 ? 125'000 : 654'321;
        const bool utc = !end.empty() && (end.back() == 'Z' || end.back() == 'z');
        char time[16];
        std::snprintf(time,
                      sizeof time,
                      "%c%02d:%02d:%02d",
                      turn % 2 == 0 ? 'T' : ' ',
                      static_cast<int>(second / 3600),
                      static_cast<int>(second / 60 % 60),
                      static_cast<int>(second % 60));
        const std::string text = date + time + end;
        const detail::TemporalText stamp = detail::read_temporal(text);
        ASSERT_EQ(stamp.kind, utc ? UTC : NAIVE) << text;
        // The time of day is added forwards for days before 1970 too, as the day count is already
        // rounded down.
        ASSERT_EQ(stamp.value, day * micros_per_day + second * 1'000'000 + fraction) << text;
    }
}

TEST(Dates, CommonFormsWithAByteOutOfPlaceReadAsNothing) {
    // Each byte in turn becomes a byte that fits no form there: the bytes on either side of the
    // digits, others far from them, and a literal's neighbours.
    std::vector<std::string> texts = {"2024-02-29"};
    for (const char* end : common_ends) {
        texts.push_back(std::string("2024-02-29T23:59:58") + end);
    }
    for (const std::string& text : texts) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            // The explicit length keeps the embedded null byte in the string. Slash and colon
            // stand just below '0' and just above '9', and 0xB0 is '0' with its top bit set, which
            // a check that masks that bit would let through.
            std::string bad_bytes = std::string("/:x\0\xB0", 5);
            if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
                // A hyphen, for instance, is also replaced by a comma and a full stop, which a
                // loose comparison of separators might accept.
                bad_bytes += static_cast<char>(text[at] - 1);
                bad_bytes += static_cast<char>(text[at] + 1);
            }
            for (const char bad : bad_bytes) {
                // A colon is among the bad bytes and also a separator of the time; putting it in
                // its own place would leave a readable text.
                if (bad == text[at]) {
                    continue;
                }
                std::string changed = text;
                changed[at] = bad;
                EXPECT_EQ(detail::read_temporal(changed).kind, NONE) << changed << " at " << at;
            }
        }
    }
}

TEST(Dates, FormatsReadTheirNumericDirectives) {
    struct FormatCase {
        const char* format;
        TextCase read;
    };
    // Day and month take one or two digits, so 1/2/2026 reads and 018/12/2026 does not, while the
    // year needs all four. A %z in the format makes the zone compulsory, and literals must match
    // up to the end of the text.
    const FormatCase cases[] = {
        {"%d/%m/%Y", {"18/12/2026", DATE, "2026-12-18"}},
        {"%d/%m/%Y", {"1/2/2026", DATE, "2026-02-01"}},
        {"%d/%m/%Y", {"31/02/2026", NONE, ""}},
        {"%d/%m/%Y", {"18/12/26", NONE, ""}},
        {"%d/%m/%Y", {"18/12/2026 ", NONE, ""}},
        {"%d/%m/%Y", {"18-12-2026", NONE, ""}},
        {"%d/%m/%Y", {"018/12/2026", NONE, ""}},
        {"%Y%m%d", {"20261218", DATE, "2026-12-18"}},
        {"%m.%d.%Y %H", {"12.18.2026 07", NAIVE, "2026-12-18T07:00:00"}},
        {"%Y-%m-%d %H:%M:%S.%f",
         {"2026-12-18 10:30:15.1234567", NAIVE, "2026-12-18T10:30:15.123456"}},
        {"%Y-%m-%d %H:%M:%S.%f", {"2026-12-18 24:30:15.1", NONE, ""}},
        {"%Y%m%dT%H%M%z", {"20261218T1030+0100", UTC, "2026-12-18T09:30:00Z"}},
        {"%Y%m%dT%H%M%z", {"20261218T1030Z", UTC, "2026-12-18T10:30:00Z"}},
        {"%Y%m%dT%H%M%z", {"20261218T1030", NONE, ""}},
        {"%Y-%m-%d %H:%M %z!", {"2026-12-18 10:30 -02:00!", UTC, "2026-12-18T12:30:00Z"}},
        {"%%%Y-%m-%d", {"%2026-12-18", DATE, "2026-12-18"}},
    };
    for (const FormatCase& c : cases) {
        const detail::DateFormat format(c.format);
        // Looking for %H is enough, because the finer time directives and %z are refused without
        // it.
        EXPECT_EQ(format.has_time(), std::string_view(c.format).find("%H") != std::string::npos);
        expect_reads(c.read, format.read(c.read.text));
    }
}

TEST(Dates, FormatsOfOtherDirectivesAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"%d %b %Y", "%b is not one of %Y %m %d %H %M %S %f %z"},
        {"%d/%m/%y", "%y is not one of %Y %m %d %H %M %S %f %z"},
        {"%Y-%m-%d %I:%M %p", "%I is not one of %Y %m %d %H %M %S %f %z"},
        {"%Y-%m-%d%", "it ends in a lone %"},
        {"%Y-%m-%d-%d", "%d appears twice"},
        {"%Y-%m", "it needs %Y, %m and %d"},
        {"", "it needs %Y, %m and %d"},
        {"%Y-%m-%d %M", "%M needs %H"},
        {"%Y-%m-%d %H:%S", "%S needs %M"},
        {"%Y-%m-%d %H:%M.%f", "%f needs %S"},
        {"%Y-%m-%d%z", "%z needs %H"},
    };
    for (const auto& [format, message] : cases) {
        try {
            // The format is checked on construction, before any text is read. Reaching the next
            // line means it was accepted, which is the failure.
            detail::DateFormat refused(format);
            ADD_FAILURE() << format;
        } catch (const std::invalid_argument& error) {
            // The whole message is compared by content, so rewording an error means changing this
            // table too.
            EXPECT_STREQ(error.what(), message) << format;
        }
    }
}
