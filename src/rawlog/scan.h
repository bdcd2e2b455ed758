// Scanning and numbers: character classes, skips and searches over [p, end), the split into
// lines, and the numbers of a log's text read as Python's float() reads them. The parser's
// hot path: everything here inlines.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace rawlog {

constexpr double not_a_number = __builtin_nan("");

// Character classes, one table lookup each: a space (as a regular
// expression's \s), a digit, a character of a source file's name.
enum : unsigned char { space_class = 1, digit_class = 2, file_class = 4 };
struct CharacterClasses {
    unsigned char of[256];
    constexpr CharacterClasses() : of() {
        for (const char c : {' ', '\t', '\n', '\r', '\f', '\v'}) of[static_cast<unsigned char>(c)] = space_class;
        for (int c = '0'; c <= '9'; ++c) of[c] = digit_class | file_class;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = file_class;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = file_class;
        for (const char c : {'_', '.', '-'}) of[static_cast<unsigned char>(c)] = file_class;
    }
};
constexpr CharacterClasses character_classes;
inline bool in_class(char c, unsigned char which) noexcept {
    return character_classes.of[static_cast<unsigned char>(c)] & which;
}
inline bool is_digit(char c) noexcept { return in_class(c, digit_class); }
inline bool is_space(char c) noexcept { return in_class(c, space_class); }
inline bool is_file_char(char c) noexcept { return in_class(c, file_class); }

template <class Test>
inline const char* skip(const char* p, const char* end, Test test) noexcept {
    while (p < end && test(*p)) ++p;
    return p;
}
inline const char* skip_digits(const char* p, const char* end) noexcept {
    return skip(p, end, is_digit);
}
// To the first space, sixteen characters at a time while sixteen are left
// (where the processor has the vector instructions).
inline const char* skip_non_space(const char* p, const char* end) noexcept {
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A space, or one of \t \n \v \f \r (9 to 13).
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(v, tab), four), four);
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), control));
        if (found) return p + __builtin_ctz(static_cast<unsigned>(found));
    }
#endif
    return skip(p, end, [](char c) { return !is_space(c); });
}

template <std::size_t N>
inline bool starts_with(const char* p, const char* end, const char (&text)[N]) noexcept {
    return static_cast<std::size_t>(end - p) >= N - 1 && std::memcmp(p, text, N - 1) == 0;
}

// The first occurrence of text in [p, end), or null: a scan for one of its
// characters that messages seldom hold (text[anchor]), then a compare. The
// messages are short; memmem's set-up would cost more than the search.
template <std::size_t anchor, std::size_t N>
inline const char* find(const char* p, const char* end, const char (&text)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    static_assert(anchor < length, "the anchor is a character of the text");
    if (static_cast<std::size_t>(end - p) < length) return nullptr;
    const char* last_start = end - length;
    for (const char* q = p + anchor; p <= last_start; p = q - anchor + 1, q = p + anchor) {
        q = static_cast<const char*>(std::memchr(q, text[anchor], last_start + anchor + 1 - q));
        if (!q) return nullptr;
        if (std::memcmp(q - anchor, text, length) == 0) return q - anchor;
    }
    return nullptr;
}

inline int two_digits(const char* p) noexcept { return (p[0] - '0') * 10 + (p[1] - '0'); }

// A decimal "[-]digits[.digits][e[+-]digits]" of at most 15 digits whose
// power of ten is exact in a double: digits and power both exact, one
// multiplication or division rounds correctly. False for anything else.
inline bool simple_number(const char* p, const char* end, double* value) noexcept {
    const bool negative = p < end && *p == '-';
    p += negative;
    std::int64_t digits = 0;
    int count = 0, scale = 0;
    bool any = false;
    for (; p < end && is_digit(*p); ++p, any = true)
        if ((digits || *p != '0') && ++count <= 15) digits = digits * 10 + (*p - '0');
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p); ++p, any = true) {
            if ((digits || *p != '0') && ++count <= 15) digits = digits * 10 + (*p - '0');
            --scale;
        }
    }
    if (!any || count > 15) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool below = p < end && *p == '-';
        p += p < end && (*p == '-' || *p == '+');
        int exponent = 0;
        const char* first = p;
        for (; p < end && is_digit(*p) && p - first < 4; ++p) exponent = exponent * 10 + (*p - '0');
        if (p == first) return false;
        scale += below ? -exponent : exponent;
    }
    if (p != end || scale < -22 || scale > 22) return false;
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double v = static_cast<double>(digits);
    v = scale < 0 ? v / powers[-scale] : v * powers[scale];
    *value = negative ? -v : v;
    return true;
}

// A whole token as a number, as Python's float() reads it; NaN when it is none.
inline double number(const char* p, const char* end) noexcept {
    double simple;
    if (simple_number(p, end, &simple)) return simple;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && (*p == '-' || *p == '+')) return not_a_number;
    }
    double value = 0;
    std::from_chars_result read = std::from_chars(p, end, value);
    if (read.ptr != end || p == end) return not_a_number;
    if (read.ec == std::errc::result_out_of_range) {
        // Beyond a double's range: float() gives 0 or infinity with the token's sign.
        const char* exponent = p;
        while (exponent < end && *exponent != 'e' && *exponent != 'E') ++exponent;
        bool tiny;
        if (exponent < end) {
            tiny = exponent + 1 < end && exponent[1] == '-';
        } else {
            const char* digits = skip(p + (*p == '-'), end, [](char c) { return c == '0'; });
            tiny = digits == end || *digits == '.';
        }
        double magnitude = tiny ? 0.0 : HUGE_VAL;
        return *p == '-' ? -magnitude : magnitude;
    }
    if (read.ec != std::errc()) return not_a_number;
    return value;
}

// Digits as a number, correctly rounded as float() reads them: up to 18 digits are exact in
// an integer and round once on conversion; longer runs are rare enough for from_chars.
// Do the digits hold a count that 64 bits hold (at most 18446744073709551615)? An iteration
// past it is no record: a double would read it rounded, or as infinity.
inline bool fits_count(const char* p, const char* end) noexcept {
    constexpr char most[] = "18446744073709551615";
    constexpr std::ptrdiff_t most_digits = sizeof most - 1;
    while (end - p > 1 && *p == '0') ++p;
    if (end - p != most_digits) return end - p < most_digits;
    return std::memcmp(p, most, most_digits) <= 0;
}

inline double whole_number(const char* p, const char* end) noexcept {
    if (end - p > 18) {
        double value = 0;
        const std::from_chars_result read = std::from_chars(p, end, value);
        return read.ec == std::errc::result_out_of_range ? HUGE_VAL : value;
    }
    std::uint64_t n = 0;
    for (; p < end; ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
    return static_cast<double>(n);
}

// Calls line(begin, end) for every complete line from p to end, each line ending at "\n" or
// "\r" (a CRLF gives an empty line, which counts for nothing); [p, unscanned) is known to
// hold no line end. Returns the start of the unfinished last line, or null as soon as line()
// returns false.
template <class Line>
inline const char* each_line(const char* p, const char* unscanned, const char* end, Line line) noexcept {
    const auto next = [end](const char* from, char c) {
        const void* found = std::memchr(from, c, end - from);
        return found ? static_cast<const char*>(found) : end;
    };
    const char* lf = next(unscanned, '\n');
    const char* cr = next(unscanned, '\r');
    for (;;) {
        const char* stop = lf < cr ? lf : cr;
        if (stop == end) return p;
        if (stop != p && !line(p, stop)) return nullptr;
        p = stop + 1;
        if (lf < p) lf = next(p, '\n');
        if (cr < p) cr = next(p, '\r');
    }
}

}  // namespace rawlog
