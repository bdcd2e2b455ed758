// The "lines" format: complete lines copied out, their ends ("\n", "\r\n", a lone "\r")
// made "\n".
#include "lines_format.h"

#include <cstring>
#include <new>

namespace rawlog {
namespace {

bool any_file(const char*, const char*) noexcept { return true; }
FormatParser* new_parser() noexcept { return new (std::nothrow) LinesParser; }

const LogFormat* const only_lines[] = {&lines_format};

}  // namespace

const LogFormat lines_format = {Framing::lines, any_file, new_parser};

const FormatList& lines_formats() noexcept {
    static constexpr FormatList list = {only_lines, 1};
    return list;
}

const char* LinesParser::lines(Tables& tables, const char* p, const char* unscanned,
                               const char* end) noexcept {
    const char* const first = p;
    for (const char* from = unscanned;;) {
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', end - from));
        const char* stop = lf ? lf : end;
        const char* cr = static_cast<const char*>(std::memchr(from, '\r', stop - from));
        if (cr) stop = cr;
        if (stop == end) break;
        const std::size_t n = stop - p;
        if (!framed_.reserve(framed_.size() + n + 1)) return nullptr;
        framed_.append(p, n);
        const char newline = '\n';
        framed_.append(&newline, 1);
        // "\r\n" is one end; a "\r" that ends the data is the feed's to pair.
        p = stop + 1 + (*stop == '\r' && stop + 1 < end && stop[1] == '\n');
        from = p;
    }
    if (p != first) ++tables.facts().other_changes;
    return p;
}

}  // namespace rawlog
