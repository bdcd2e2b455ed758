// The "lines" format: complete lines copied out, their ends ("\n", "\r\n", a lone "\r")
// made "\n".
#include "lines_format.h"

#include <cstring>

namespace rawlog {

const LogFormat lines_format = {Framing::lines, any_file, new_parser<LinesParser>};

const FormatList& lines_formats() noexcept { return alone<lines_format>(); }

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
