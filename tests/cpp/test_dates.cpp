// The calendar arithmetic of DATE and TIMESTAMP cells against the standard library's calendar,
// over every day it holds, and their text at the ends of the int64 range, where only these
// functions reach.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/dates.hpp"

using namespace velto;

namespace {

std::string timestamp_text(std::int64_t micros, bool utc = false) {
    char buffer[detail::max_date_text];
    return std::string(buffer, detail::format_timestamp(micros, utc, buffer));
}

std::string date_text(std::int64_t days) {
    char buffer[detail::max_date_text];
    return std::string(buffer, detail::format_date(days, buffer));
}

} // namespace

TEST(Dates, EveryDayOfTheStandardCalendarConvertsBothWays) {
    using namespace std::chrono;
    const auto first = sys_days(year_month_day(year::min(), January, day(1)));
    const auto last = sys_days(year_month_day(year::max(), December, day(31)));
    for (sys_days at = first; at <= last; at += days(1)) {
        const year_month_day expected(at);
        const std::int64_t count = at.time_since_epoch().count();
        const CivilDate date = civil_from_days(count);
        ASSERT_EQ(date.year, static_cast<int>(expected.year())) << count;
        ASSERT_EQ(date.month, static_cast<unsigned>(expected.month())) << count;
        ASSERT_EQ(date.day, static_cast<unsigned>(expected.day())) << count;
        ASSERT_EQ(days_from_civil(date.year, date.month, date.day), count);
        ASSERT_TRUE(is_valid_date(date.year, date.month, date.day));
    }
}

TEST(Dates, ValidDatesFollowTheLeapYearRules) {
    using namespace std::chrono;
    for (int y = -1000; y <= 3000; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            for (unsigned d = 0; d <= 32; ++d) {
                ASSERT_EQ(is_valid_date(y, m, d), year_month_day(year(y), month(m), day(d)).ok())
                    << y << "-" << m << "-" << d;
            }
        }
    }
    EXPECT_FALSE(is_valid_date(2024, 0, 1));
    EXPECT_FALSE(is_valid_date(2024, 13, 1));
}

TEST(Dates, TimestampsSplitIntoDayAndTimeRoundingDown) {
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
    EXPECT_EQ(timestamp_text(lowest), "-290308-12-21T19:59:05.224192");
    EXPECT_EQ(timestamp_text(highest, true), "+294247-01-10T04:00:54.775807Z");
    EXPECT_EQ(date_text(std::numeric_limits<std::int32_t>::min()), "-5877641-06-23");
    EXPECT_EQ(date_text(std::numeric_limits<std::int32_t>::max()), "+5881580-07-11");
    EXPECT_EQ(date_text(days_from_civil(-1, 12, 31)), "-0001-12-31");
    EXPECT_EQ(date_text(days_from_civil(0, 2, 29)), "0000-02-29");
    EXPECT_EQ(date_text(days_from_civil(10000, 1, 1)), "+10000-01-01");
}

TEST(Dates, MidnightsBeyondTheMicrosecondRangeHaveNone) {
    const std::int64_t last = std::numeric_limits<std::int64_t>::max() / micros_per_day;
    EXPECT_EQ(midnight_of(last), last * micros_per_day);
    EXPECT_EQ(midnight_of(-last), -last * micros_per_day);
    EXPECT_FALSE(midnight_of(last + 1).has_value());
    EXPECT_FALSE(midnight_of(-last - 1).has_value());
}
