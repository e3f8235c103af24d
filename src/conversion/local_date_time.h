#pragma once

#include <cstdint>
#include <optional>

namespace fotokml {

// A calendar date and time of day in whole seconds, without a zone, meant in the machine's local
// time zone. The calendar is the proleptic Gregorian one with a year 0; the years that it can hold
// run from kMinYear to kMaxYear, which covers every date that an Exif text with carries can
// sensibly name while keeping all arithmetic far from integer overflow.
class LocalDateTime {
  public:
    static constexpr std::int64_t kMinYear = -999'999;
    static constexpr std::int64_t kMaxYear = 999'999;

    // Builds a moment from six numbers with calendar carry and no range check of the single
    // fields: the month is reduced modulo 12 with the carry or borrow added to the year, then day,
    // hour, minute and second are added as offsets to midnight on the first day of that month
    // (day 0 is the last day of the month before, hour 24 the next midnight). Absent when the
    // moment falls outside the years that the type can hold.
    static std::optional<LocalDateTime> fromFieldsWithCarry(std::int64_t year, std::int64_t month,
                                                            std::int64_t day, std::int64_t hour,
                                                            std::int64_t minute,
                                                            std::int64_t second);

    std::int64_t year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;

    bool operator==(const LocalDateTime&) const = default;

  private:
    explicit LocalDateTime(std::int64_t secondsSince1970) : seconds_(secondsSince1970) {}

    // Seconds since 1970-01-01 00:00:00 of the same (zone-less) calendar.
    std::int64_t seconds_;
};

}  // namespace fotokml
