/*
 * Keeps a moment as one signed count of seconds since 1970 and converts between that count and
 * calendar fields. The factory adds up all fields in 128 bits and narrows the sum after the range
 * check; the getters go the other way and work out the date or time of day afresh on each call.
 * Both directions count years from 1 March, so that a leap day is the last day of its year and
 * needs no special case.
 */
#include "conversion/local_date_time.h"

namespace fotokml {

namespace {

// 128-bit arithmetic keeps every intermediate of fromFieldsWithCarry exact: six 64-bit fields
// scaled by at most 86,400 and summed stay far below 2^127.
__extension__ typedef __int128 Int128;

constexpr std::int64_t kSecondsPerDay = 86'400;

// C++ division rounds toward zero, which would be wrong for moments before 1970 and for months
// below 1. This rounds down: floorDiv(-1, 86400) is -1, the day before the epoch, not 0.
Int128 floorDiv(Int128 a, Int128 b) {
    Int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant, "chrono-Compatible Low-Level
// Date Algorithms", days_from_civil), for month 1..12 and day 1.
Int128 daysFromCivil(Int128 year, int month, int day) {
    // January and February count as months 10 and 11 of the year before.
    year -= month <= 2 ? 1 : 0;
    const Int128 era = floorDiv(year, 400);
    const Int128 yearOfEra = year - era * 400;
    const int shiftedMonth = month > 2 ? month - 3 : month + 9;
    // The fraction yields the days before the shifted month without a table: 0 for March, 155 / 5
    // = 31 for April, 308 / 5 = 61 for May.
    const Int128 dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const Int128 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146,097 days; 719,468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146'097 + dayOfEra - 719'468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = static_cast<std::int64_t>(floorDiv(days, 146'097));
    const std::int64_t dayOfEra = days - era * 146'097;
    // Leap days are taken out before dividing by 365. On the last day of an era, 146,096 - 100 + 4
    // - 1 = 145,999 gives year 399; without the last correction it would be 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

CivilDate civilOf(std::int64_t seconds) {
    return civilFromDays(static_cast<std::int64_t>(floorDiv(seconds, kSecondsPerDay)));
}

int secondOfDay(std::int64_t seconds) {
    // Stays within 0 to 86,399 before 1970 too: for -1 it is -1 + 86,400 = 86,399, that is
    // 23:59:59.
    return static_cast<int>(seconds - floorDiv(seconds, kSecondsPerDay) * kSecondsPerDay);
}

}  // namespace

std::optional<LocalDateTime> LocalDateTime::fromFieldsWithCarry(std::int64_t year,
                                                                std::int64_t month,
                                                                std::int64_t day, std::int64_t hour,
                                                                std::int64_t minute,
                                                                std::int64_t second) {
    // Widened before the subtraction, so that the smallest 64-bit month does not overflow.
    const Int128 monthIndex = Int128{month} - 1;
    const Int128 carriedYear = Int128{year} + floorDiv(monthIndex, 12);
    // Month 0 has index -1: the carry is -1 and the month 12 of the year before. Month 14 has
    // index 13: the carry is 1 and the month 2.
    const int carriedMonth = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
    // Beyond these years no day offset of 64 bits can bring the moment back into range, and the
    // day count below stays within 128 bits.
    constexpr Int128 kYearLimit = Int128{1} << 80;
    if (carriedYear > kYearLimit || carriedYear < -kYearLimit) {
        return std::nullopt;
    }
    const Int128 total =
        (daysFromCivil(carriedYear, carriedMonth, 1) + Int128{day} - 1) * kSecondsPerDay +
        Int128{hour} * 3600 + Int128{minute} * 60 + Int128{second};
    const Int128 minimum = daysFromCivil(kMinYear, 1, 1) * kSecondsPerDay;
    // The last second of kMaxYear, one before the next year begins.
    const Int128 maximum = daysFromCivil(kMaxYear + 1, 1, 1) * kSecondsPerDay - 1;
    if (total < minimum || total > maximum) {
        return std::nullopt;
    }
    return LocalDateTime(static_cast<std::int64_t>(total));
}

std::int64_t LocalDateTime::year() const {
    return civilOf(seconds_).year;
}
int LocalDateTime::month() const {
    return civilOf(seconds_).month;
}
int LocalDateTime::day() const {
    return civilOf(seconds_).day;
}
int LocalDateTime::hour() const {
    return secondOfDay(seconds_) / 3600;
}
int LocalDateTime::minute() const {
    return secondOfDay(seconds_) / 60 % 60;
}
int LocalDateTime::second() const {
    return secondOfDay(seconds_) % 60;
}

}  // namespace fotokml
