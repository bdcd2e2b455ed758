// The feed: a log's bytes, taken in pieces of any size, framed as its format frames them
// (lines, or length-prefixed records) into complete records for its format's parser. It keeps
// the unfinished last record until its end comes, chooses the format, and skips a record
// longer than the limit without keeping it. Plain C++ with no interpreter calls and no files:
// the follower feeds it what it reads, the fuzzer what it makes up.
#pragma once

#include <cstddef>
#include <memory>

#include "buffer.h"
#include "log_format.h"
#include "tables.h"

namespace rawlog {

// The longest line (or record) that can be a record: one that runs past it is skipped to its
// end, so a log without line ends costs no more memory than this.
constexpr std::size_t default_line_limit = std::size_t(1) << 20;

class Feed {
public:
    // The formats the log may be in: it is parsed in the first of them until a format
    // knows its bytes as its own, then in that one. False when memory ran out.
    bool use(const FormatList& formats) noexcept;
    // Lines longer than this (line ends not counted), or records, are skipped; at least 1.
    void set_line_limit(std::size_t limit) noexcept { line_limit_ = limit ? limit : 1; }
    std::size_t line_limit() const noexcept { return line_limit_; }
    // Afresh, for a log whose first record is in that calendar year: the tables' rows, the
    // unfinished line and the counts go; the names stay. False when memory ran out.
    bool start(int year) noexcept;

    // Room for `size` more bytes after the unfinished line, to be written there and then
    // handed to take(); null when memory ran out.
    char* room(std::size_t size) noexcept;
    // Takes the `size` bytes written into room(): each record they complete goes to the
    // parser. False when memory ran out: a line may then be half taken in, and only
    // start() makes the feed whole again.
    bool take(std::size_t size) noexcept;

    Tables& tables() noexcept { return tables_; }
    const Tables& tables() const noexcept { return tables_; }
    const FormatParser& parser() const noexcept { return *parser_; }
    FormatParser& parser() noexcept { return *parser_; }
    // Bytes of complete (or skipped) records taken; with pending(), every byte taken.
    long long consumed() const noexcept { return consumed_; }
    std::size_t pending() const noexcept { return buffer_.size(); }
    // The unfinished last record, pending() bytes (of a line, without its end).
    const char* unfinished() const noexcept { return buffer_.data(); }
    long long skipped_lines() const noexcept { return skipped_lines_; }
    // TFRecords whose data failed its CRC, and runs of bytes where no length passed its CRC
    // (each skipped to the next that does), never handed to the parser.
    long long corrupt_records() const noexcept { return corrupt_records_; }

private:
    // The parser of `format`, started afresh; false (and the old parser kept) when memory
    // ran out.
    bool parse_in(const LogFormat& format) noexcept;
    // Up to `size` new bytes at `scanned`, after the unfinished line at `p`: the start of
    // the unfinished line they leave, or null when memory ran out.
    char* take_step(char* p, char* scanned, std::size_t size) noexcept;
    // Past a line's end at line_end: "\r\n" is one end.
    char* past_line_end(char* line_end, char* end) noexcept;
    // Length-prefixed framing: every record that [p, end) completes; the start of the
    // unfinished one, or null when memory ran out.
    char* take_records(char* p, char* end) noexcept;
    // Past what is left of a record being skipped, within [p, end): whether it is all past.
    bool skip_pending(char*& p, char* end) noexcept;
    // TFRecord framing (tfrecord.cpp), as take_records.
    char* take_tfrecords(char* p, char* end) noexcept;
    void corrupt() noexcept;

    Tables tables_;
    const FormatList* formats_ = nullptr;
    const LogFormat* format_ = nullptr;  // the parser's
    bool format_known_ = false;  // a format has known the log's bytes as its own
    int year_ = 1970;
    std::unique_ptr<FormatParser> parser_;
    std::size_t line_limit_ = default_line_limit;
    Buffer<char> buffer_;  // the unfinished last line, then the bytes being taken
    bool skipping_ = false;  // within a line past the limit
    bool after_cr_ = false;  // the last byte taken ended a line with "\r": a "\n" may follow
    unsigned long long skip_left_ = 0;  // bytes left of a record past the limit
    long long consumed_ = 0;
    long long skipped_lines_ = 0;
    long long corrupt_records_ = 0;
    bool resyncing_ = false;  // within bytes where no TFRecord length passed its CRC
};

}  // namespace rawlog
