// A glog record's prefix ("Lmmdd hh:mm:ss.uuuuuu THREAD FILE:LINE] ", with or without the
// year) and where in a line a record starts: the glog format's hot path, inlined.
#pragma once

#include <cstdint>
#include <cstring>

#include "scan.h"
#include "stamps.h"

namespace rawlog {

// A glog record's prefix "Lmmdd hh:mm:ss.uuuuuu THREAD FILE:LINE] " at p, or with the
// year, "Lyyyymmdd hh:mm:ss.uuuuuu ..." (level one of I, W, E, F; 1 to 6 fraction digits;
// one space after the bracket is part of the prefix). Returns the start of the message, or
// null.
inline const char* record_at(const char* p, const char* end, Stamp* stamp) noexcept {
    if (end - p < 16) return nullptr;
    if (!(p[0] == 'I' || p[0] == 'W' || p[0] == 'E' || p[0] == 'F')) return nullptr;
    if (!(is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) && is_digit(p[4]))) return nullptr;
    // t: the stamp as if it had no year.
    const bool has_year = p[5] != ' ';
    const char* t = p;
    if (has_year) {
        if (!(end - p >= 20 && is_digit(p[5]) && is_digit(p[6]) && is_digit(p[7]) &&
              is_digit(p[8])))
            return nullptr;
        t = p + 4;
    }
    if (!(t[5] == ' ' && is_digit(t[6]) && is_digit(t[7]) && t[8] == ':' && is_digit(t[9]) &&
          is_digit(t[10]) && t[11] == ':' && is_digit(t[12]) && is_digit(t[13]) && t[14] == '.'))
        return nullptr;
    const char* q = t + 15;
    const char* fraction_end = skip_digits(q, q + 6 < end ? q + 6 : end);
    if (fraction_end == q || fraction_end == end || !is_space(*fraction_end)) return nullptr;
    std::int64_t fraction = 0;
    for (const char* f = q; f < q + 6; ++f) fraction = fraction * 10 + (f < fraction_end ? *f - '0' : 0);
    q = skip(fraction_end, end, is_space);
    const char* thread_end = skip_digits(q, end);
    if (thread_end == q || thread_end == end || !is_space(*thread_end)) return nullptr;
    q = skip(thread_end, end, is_space);
    const char* file_end = skip(q, end, is_file_char);
    if (file_end == q || file_end == end || *file_end != ':') return nullptr;
    q = file_end + 1;
    const char* line_end = skip_digits(q, end);
    if (line_end == q || line_end == end || *line_end != ']') return nullptr;
    q = line_end + 1;
    if (q < end && is_space(*q)) ++q;

    const int year = has_year ? two_digits(p + 1) * 100 + two_digits(p + 3) : 0;
    const int month = two_digits(t + 1), day = two_digits(t + 3);
    const int hour = two_digits(t + 6), minute = two_digits(t + 9), second = two_digits(t + 12);
    if ((has_year && year < 1) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59)
        return nullptr;
    stamp->year = year;
    stamp->month = month;
    stamp->day = day;
    stamp->microsecond_of_day = ((hour * 60 + minute) * 60 + second) * 1000000LL + fraction;
    return q;
}

// The leftmost glog record in a line: a record may follow a fragment of the
// script's own output on the same line.
inline const char* find_record(const char* line, const char* end, Stamp* stamp) noexcept {
    if (const char* message = record_at(line, end, stamp)) return message;
    // Elsewhere in the line, a record's first colon is 8 characters into it, or 12 with
    // the year.
    for (const char* colon = line + 9; end - colon >= 8; ++colon) {
        colon = static_cast<const char*>(std::memchr(colon, ':', end - colon - 7));
        if (!colon) return nullptr;
        if (colon[3] == ':' && colon[6] == '.') {
            if (const char* message = record_at(colon - 8, end, stamp)) return message;
            if (colon - line >= 12)
                if (const char* message = record_at(colon - 12, end, stamp)) return message;
        }
    }
    return nullptr;
}

}  // namespace rawlog
