// A block of parameters as the solver prints it: one "key: value" a line, nested blocks
// "name { ... }". A record's text without its spaces (Marked), and a line's key and value
// with the depth of the block it stands in.
#pragma once

#include <cstddef>
#include <cstring>

#include "scan.h"

namespace rawlog {

// A record's text after a marker, to the end of the line, without the spaces around it.
struct Marked {
    const char* text;
    std::size_t length;
};
inline Marked marked(const char* p, const char* end) noexcept {
    p = skip(p, end, is_space);
    while (end > p && is_space(end[-1])) --end;
    return Marked{p, static_cast<std::size_t>(end - p)};
}

inline bool is_key_char(char c) noexcept { return is_file_char(c) && c != '.' && c != '-'; }

class PrintedBlock {
public:
    void reset() noexcept { depth_ = 0; }
    // 0 at the top level of the block.
    std::size_t depth() const noexcept { return depth_; }

    // "key: value" into *key and *value (quotes stripped); false for any other line, a
    // block's "name {" or "}" counted in the depth.
    bool key_value(const char* line, const char* end, Marked* key, Marked* value) noexcept {
        const Marked text = marked(line, end);
        if (!text.length) return false;
        const char* p = text.text;
        const char* e = p + text.length;
        if (e[-1] == '{') {
            ++depth_;
            return false;
        }
        if (*p == '}') {
            depth_ -= depth_ > 0;
            return false;
        }
        const char* colon = static_cast<const char*>(std::memchr(p, ':', e - p));
        if (!colon || colon == p || skip(p, colon, is_key_char) != colon) return false;
        *key = Marked{p, static_cast<std::size_t>(colon - p)};
        *value = marked(colon + 1, e);
        if (value->length >= 2 && value->text[0] == '"' &&
            value->text[value->length - 1] == '"') {
            ++value->text;
            value->length -= 2;
        }
        return true;
    }

private:
    std::size_t depth_ = 0;
};

}  // namespace rawlog
