// Record time stamps: a stamp with or without its year, the civil-date arithmetic, and the
// clock that turns a log's stamps into microseconds from its first record across midnights,
// month ends and (for stamps without the year) the turn of the year.
#pragma once

#include <cstdint>

namespace rawlog {

// A record's time stamp as a log prints it: the year (0 where it prints none), month, day
// and time of day.
struct Stamp {
    int year;
    int month;
    int day;
    std::int64_t microsecond_of_day;
};

constexpr std::int64_t microseconds_per_day = 86400LL * 1000000;
// The years a stamp can be in: from the first to the last of them, every microsecond count
// (and every difference of two) stays far within 64 bits.
constexpr int first_year = 1;
constexpr int last_year = 9999;
// A stamp without its year this many days or more before the one before is in the next
// year: a log's records never step back half a year, while one that runs over New Year's
// Eve steps back from December to January.
constexpr int new_year_days = 181;

// Days since 1970-01-01 of a civil date; days past the end of a month run on
// into the next one.
inline std::int64_t days_from_civil(std::int64_t y, int m, int d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds of a span of microseconds, as a table's time column holds them.
inline double seconds(std::int64_t microseconds) noexcept {
    return static_cast<double>(microseconds) / 1e6;
}

// The times of one log's stamps, in order of the records.
class Clock {
public:
    // The calendar year of the first record (from first_year to last_year); it decides
    // only whether a run crosses a 29 February.
    void start(int year) noexcept {
        year_ = year < first_year ? first_year : year > last_year ? last_year : year;
        day_month_ = 0;
        have_origin_ = false;
    }

    // Microseconds from the first record into *time. A stamp with its year sets it; for one
    // without, a step back of new_year_days or more is a new year. False for a stamp past
    // the last year: no record.
    bool time_of(const Stamp& s, std::int64_t* time) noexcept {
        if (s.year && s.year != year_) {
            year_ = s.year;
            day_month_ = 0;
        }
        std::int64_t at = day_start(s) + s.microsecond_of_day;
        if (!s.year && have_origin_ && previous_ - at >= new_year_days * microseconds_per_day) {
            if (year_ >= last_year) return false;
            ++year_;
            day_month_ = 0;
            at = day_start(s) + s.microsecond_of_day;
        }
        if (!have_origin_) {
            origin_ = at;
            have_origin_ = true;
        }
        previous_ = at;
        *time = at - origin_;
        return true;
    }
    // The first record's time: microseconds since 1970 of its stamp (read as UTC).
    std::int64_t origin() const noexcept { return origin_; }

private:
    // Microseconds from 1970 to the start of the stamp's day, kept for the
    // day that the records are on.
    std::int64_t day_start(const Stamp& s) noexcept {
        const int day_month = s.month * 32 + s.day;
        if (day_month != day_month_) {
            day_month_ = day_month;
            day_start_ = days_from_civil(year_, s.month, s.day) * microseconds_per_day;
        }
        return day_start_;
    }

    int year_ = 1970;
    int day_month_ = 0;  // month * 32 + day of day_start_, 0 for none
    std::int64_t day_start_ = 0;
    bool have_origin_ = false;
    std::int64_t origin_ = 0, previous_ = 0;
};

}  // namespace rawlog
