// What the reader asks of a log format: how its records are framed, whether a file's head
// is written in it, and a parser that turns its complete records into the tables. Each
// format is a file of its own (glog_format.cpp); formats.cpp lists them. Plain C++, no
// interpreter calls: a parser runs with the interpreter's lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "tables.h"

namespace rawlog {

// How a format's records are framed in its bytes: text lines (ended by "\n", "\r\n" or a
// lone "\r"), records that each start with their length (4 bytes, little-endian), or
// TFRecords (tfrecord.cpp: a checked 8-byte length, the data and its CRC). The feed frames
// them and hands the parser only complete ones.
enum class Framing { lines, length_prefixed, tfrecord };

// The reading state of one log in one format: everything a later record depends on. Feeding
// a log in any number of pieces gives the same tables as feeding it at once. What the log
// says besides its rows the parser writes into the tables' facts (LogFacts).
class FormatParser {
public:
    FormatParser() noexcept = default;
    FormatParser(const FormatParser&) = delete;
    FormatParser& operator=(const FormatParser&) = delete;
    virtual ~FormatParser() = default;

    // Afresh, for a log whose first record is in that calendar year (for formats that
    // print none); the caller clears the tables.
    virtual void start(int year) noexcept = 0;
    // Framing::lines: every complete line from p to end into the tables; [p, unscanned) is
    // known to hold no line end. Returns the start of the unfinished last line, or null when
    // memory ran out (scan.h's each_line splits the lines).
    virtual const char* lines(Tables&, const char* p, const char*, const char*) noexcept {
        return p;
    }
    // Framing::length_prefixed or tfrecord: one complete record, without its framing (a
    // TFRecord's CRCs checked). False when memory ran out.
    virtual bool prefixed(Tables&, const char*, std::size_t) noexcept { return true; }
    // A record past the line limit, skipped unread, in its place among the others. False
    // when memory ran out.
    virtual bool skipped(Tables&) noexcept { return true; }
    // Whether the parser holds as much output as it may before its caller takes it: a read
    // stops there.
    virtual bool full() const noexcept { return false; }
};

// A format: its framing, whether data (the start of a file) holds one of its records, and
// its parser, made with new (std::nothrow); null when memory ran out.
struct LogFormat {
    Framing framing;
    bool (*looks_like)(const char* data, const char* end) noexcept;
    FormatParser* (*new_parser)() noexcept;
};

// Formats in the order they are asked; the first is the one a log is parsed in until a
// format knows its bytes as its own.
struct FormatList {
    const LogFormat* const* formats;
    std::size_t count;
};

// The format's parser for LogFormat::new_parser.
template <class Parser>
FormatParser* new_parser() noexcept {
    return new (std::nothrow) Parser;
}
// The head test of a format that its caller chooses for a file, whatever it holds.
inline bool any_file(const char*, const char*) noexcept { return true; }
// The list of that format alone, for a type that reads only it.
template <const LogFormat& format>
const FormatList& alone() noexcept {
    static const LogFormat* const only[] = {&format};
    static constexpr FormatList list = {only, 1};
    return list;
}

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
