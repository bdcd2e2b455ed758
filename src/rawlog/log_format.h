// What the reader asks of a log format: whether a file's head is written in it, and a
// parser that turns its complete lines into the tables. Each format is a file of its own
// (glog_format.cpp); formats.cpp lists them. Plain C++, no interpreter calls: a parser runs
// with the interpreter's lock released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tables.h"

namespace rawlog {

// The reading state of one log in one format: everything a later line depends on. Feeding
// a log line by line in any number of pieces gives the same tables as feeding it at once.
class FormatParser {
public:
    FormatParser() noexcept = default;
    FormatParser(const FormatParser&) = delete;
    FormatParser& operator=(const FormatParser&) = delete;
    virtual ~FormatParser() = default;

    // Afresh, for a log whose first record is in that calendar year (for formats that
    // print none); the caller clears the tables.
    virtual void start(int year) noexcept = 0;
    // Every complete line from p to end into the tables; [p, unscanned) is known to hold
    // no line end. Returns the start of the unfinished last line, or null when memory ran
    // out (scan.h's each_line splits the lines).
    virtual const char* lines(Tables& tables, const char* p, const char* unscanned,
                              const char* end) noexcept = 0;
    // The lines that counted for the solver's progress so far.
    virtual long long solver_lines() const noexcept = 0;
    // The time stamp (as the tables hold them) that a row's seconds count from, and how
    // often it has moved: the seconds of the rows there are move with it.
    virtual std::int64_t time_origin() const noexcept = 0;
    virtual unsigned long origin_moves() const noexcept = 0;
};

// A format: whether data (the start of a file) holds one of its records, and its parser,
// made with new (std::nothrow); null when memory ran out.
struct LogFormat {
    bool (*looks_like)(const char* data, const char* end) noexcept;
    FormatParser* (*new_parser)() noexcept;
};

// Formats in the order they are asked; the first is the one a log is parsed in until a
// format knows its bytes as its own.
struct FormatList {
    const LogFormat* const* formats;
    std::size_t count;
};

// The formats that the reader knows (formats.cpp).
const FormatList& known_formats() noexcept;
// The first of the formats that knows data as its own, or null.
inline const LogFormat* format_of(const FormatList& formats, const char* data,
                                  const char* end) noexcept {
    for (std::size_t i = 0; i < formats.count; ++i)
        if (formats.formats[i]->looks_like(data, end)) return formats.formats[i];
    return nullptr;
}
// Whether any known format knows data as its own.
inline bool looks_raw(const char* data, const char* end) noexcept {
    return format_of(known_formats(), data, end) != nullptr;
}

}  // namespace rawlog
