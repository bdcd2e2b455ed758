// One JSON object on one line, scanned field by field: each key with its value as a number
// (JSON's, and the NaN, Infinity and -Infinity that Python's json writes), a string, a
// literal, or a nested object or array skipped by its brackets unread. The hot path of the
// JSON-lines reader: everything here inlines. Plain C++, no interpreter calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer.h"
#include "scan.h"

namespace rawlog {
namespace json {

enum class Kind { number, string, literal, nested };

// A key or a string value: the bytes between its quotes, escapes still in them.
struct Text {
    const char* begin;
    const char* end;
    bool escaped;
};

struct Value {
    Kind kind;
    double number;  // Kind::number
    Text text;  // Kind::string
};

enum class Scan { object, no_object, no_memory };

inline const char* skip_space(const char* p, const char* end) noexcept {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
}

inline bool is_hex(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes that end a plain run of a string: the quote, the backslash, control bytes.
struct StringStops {
    bool of[256];
    constexpr StringStops() : of() {
        for (int c = 0; c < 0x20; ++c) of[c] = true;
        of[static_cast<unsigned char>('"')] = of[static_cast<unsigned char>('\\')] = true;
    }
};
inline constexpr StringStops string_stops{};

// Past the closing quote of the string whose opening quote is at p, or null when it is
// none (no end, a bad escape, a control byte, as Python's json refuses them).
inline const char* string_end(const char* p, const char* end, bool* escaped) noexcept {
    for (++p;; ++p) {
        while (p < end && !string_stops.of[static_cast<unsigned char>(*p)]) ++p;
        if (p == end) return nullptr;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c != '\\') return nullptr;
        *escaped = true;
        if (++p == end) return nullptr;
        switch (*p) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u':
                if (end - p < 5 || !(is_hex(p[1]) && is_hex(p[2]) && is_hex(p[3]) && is_hex(p[4])))
                    return nullptr;
                p += 4;
                break;
            default:
                return nullptr;
        }
    }
}

// Past a JSON number at p, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, with its value
// in *value, correctly rounded; null when there is none. Digits and a power of ten that are
// both exact in a double round once in one multiplication or division; anything else goes
// to from_chars.
inline const char* number_end(const char* p, const char* end, double* value) noexcept {
    const auto digits_from = [end](const char* q) {
        // Eight bytes at a time while all are digits: each byte's high half is 3, and
        // adding 6 keeps it so.
        for (std::uint64_t w; end - q >= 8; q += 8) {
            std::memcpy(&w, q, 8);
            if ((w & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL ||
                ((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) != 0x3030303030303030ULL)
                break;
        }
        while (q < end && static_cast<unsigned char>(*q - '0') < 10) ++q;
        return q;
    };
    const char* const token = p;
    const bool negative = p < end && *p == '-';
    p += negative;
    if (p == end || static_cast<unsigned char>(*p - '0') >= 10) return nullptr;
    const char* const whole = p;
    p = *p == '0' ? p + 1 : digits_from(p);
    const char* const whole_end = p;
    const char *fraction = p, *fraction_end = p;
    if (p < end && *p == '.') {
        fraction = p + 1;
        p = fraction_end = digits_from(fraction);
        if (p == fraction) return nullptr;
    }
    int scale = -static_cast<int>(fraction_end - fraction);
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool below = p < end && *p == '-';
        p += p < end && (*p == '+' || *p == '-');
        const char* first = p;
        int exponent = 0;
        for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (p == first) return nullptr;
        scale += below ? -exponent : exponent;
    }
    // The significant digits: a whole part of "0" gives none, nor do the fraction's leading
    // zeros then.
    const char* first = whole;
    if (*whole == '0') {
        first = fraction;
        while (first < fraction_end && *first == '0') ++first;
    }
    const char* const whole_from = first < whole_end ? first : whole_end;
    const char* const fraction_from = first < whole_end ? fraction : first;
    // Past 16 digits a number is seldom below 2^53: from_chars takes it at once.
    const bool exact = (whole_end - whole_from) + (fraction_end - fraction_from) <= 16;
    std::uint64_t digits = 0;
    if (exact) {
        for (const char* q = whole_from; q < whole_end; ++q)
            digits = digits * 10 + static_cast<unsigned>(*q - '0');
        for (const char* q = fraction_from; q < fraction_end; ++q)
            digits = digits * 10 + static_cast<unsigned>(*q - '0');
    }
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exact && digits <= (std::uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        double v = static_cast<double>(digits);
        v = scale < 0 ? v / powers[-scale] : v * powers[scale];
        *value = negative ? -v : v;
        return p;
    }
    const std::from_chars_result read = std::from_chars(token, p, *value);
    if (read.ec != std::errc()) *value = number(token, p);  // beyond a double's range
    return p;
}

template <std::size_t N>
inline const char* word_end(const char* p, const char* end, const char (&word)[N]) noexcept {
    return starts_with(p, end, word) ? p + (N - 1) : nullptr;
}

// Past the nested object or array at p, its strings skipped whole; null when it does not
// close on the line. Its inside is not checked further.
inline const char* nested_end(const char* p, const char* end) noexcept {
    std::size_t depth = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            bool escaped = false;
            p = string_end(p, end, &escaped);
            if (!p) return nullptr;
            --p;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return p + 1;
        }
    }
    return nullptr;
}

// Past the value at p, which *value describes; null when there is none.
inline const char* value_end(const char* p, const char* end, Value* value) noexcept {
    if (p == end) return nullptr;
    const char* q = nullptr;
    switch (*p) {
        case '"':
            value->kind = Kind::string;
            value->text = Text{p + 1, nullptr, false};
            q = string_end(p, end, &value->text.escaped);
            if (q) value->text.end = q - 1;
            return q;
        case '{': case '[':
            value->kind = Kind::nested;
            return nested_end(p, end);
        case 't': case 'f': case 'n':
            value->kind = Kind::literal;
            q = word_end(p, end, "true");
            if (!q) q = word_end(p, end, "false");
            if (!q) q = word_end(p, end, "null");
            return q;
        case 'N':
            value->kind = Kind::number;
            value->number = not_a_number;
            return word_end(p, end, "NaN");
        case 'I':
            value->kind = Kind::number;
            value->number = HUGE_VAL;
            return word_end(p, end, "Infinity");
        default:
            value->kind = Kind::number;
            if (*p == '-' && p + 1 < end && p[1] == 'I') {
                value->number = -HUGE_VAL;
                return word_end(p + 1, end, "Infinity");
            }
            return number_end(p, end, &value->number);
    }
}

// Calls field(key, value) for each field of the one object that [p, end) holds, in order;
// field returns false when memory ran out. no_object when the bytes are no object alone
// (what field was given of it is then to be dropped).
template <class Field>
inline Scan each_field(const char* p, const char* end, Field&& field) noexcept {
    p = skip_space(p, end);
    if (p == end || *p != '{') return Scan::no_object;
    p = skip_space(p + 1, end);
    if (p < end && *p == '}') return skip_space(p + 1, end) == end ? Scan::object : Scan::no_object;
    for (;;) {
        if (p == end || *p != '"') return Scan::no_object;
        Text key{p + 1, nullptr, false};
        const char* q = string_end(p, end, &key.escaped);
        if (!q) return Scan::no_object;
        key.end = q - 1;
        p = skip_space(q, end);
        if (p == end || *p != ':') return Scan::no_object;
        Value value;
        p = value_end(skip_space(p + 1, end), end, &value);
        if (!p) return Scan::no_object;
        if (!field(key, value)) return Scan::no_memory;
        p = skip_space(p, end);
        if (p == end) return Scan::no_object;
        if (*p == '}') return skip_space(p + 1, end) == end ? Scan::object : Scan::no_object;
        if (*p != ',') return Scan::no_object;
        p = skip_space(p + 1, end);
    }
}

// Appends UTF-8 code point c.
inline void put_utf8(Buffer<char>& out, std::uint32_t c) noexcept {
    char bytes[4];
    std::size_t n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c), n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | c >> 6), n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | c >> 12), n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | c >> 18), n = 4;
    }
    for (std::size_t i = 1; i < n; ++i)
        bytes[i] = static_cast<char>(0x80 | ((c >> (6 * (n - 1 - i))) & 0x3F));
    out.append(bytes, n);
}

inline std::uint32_t hex4(const char* p) noexcept {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        v = v * 16 + static_cast<std::uint32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// A string's text with its escapes undone (checked already by string_end), into out
// (cleared first), in UTF-8; a lone surrogate becomes U+FFFD. False when memory ran out.
inline bool unescaped(const Text& text, Buffer<char>& out) noexcept {
    out.clear();
    if (!out.reserve(static_cast<std::size_t>(text.end - text.begin) * 2 + 4)) return false;
    for (const char* p = text.begin; p < text.end; ++p) {
        if (*p != '\\') {
            out.push(*p);
            continue;
        }
        const char c = *++p;
        switch (c) {
            case 'b': out.push('\b'); break;
            case 'f': out.push('\f'); break;
            case 'n': out.push('\n'); break;
            case 'r': out.push('\r'); break;
            case 't': out.push('\t'); break;
            case 'u': {
                std::uint32_t code = hex4(p + 1);
                p += 4;
                if (code >= 0xD800 && code < 0xDC00 && text.end - p >= 7 && p[1] == '\\' &&
                    p[2] == 'u') {
                    const std::uint32_t low = hex4(p + 3);
                    if (low >= 0xDC00 && low < 0xE000) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        p += 6;
                    }
                }
                if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
                put_utf8(out, code);
                break;
            }
            default: out.push(c); break;  // " \ /
        }
    }
    return true;
}

}  // namespace json
}  // namespace rawlog
