// The file follower: one log followed through its appends. Each read() parses only the
// bytes appended since the last one, and tells when the file shrank, was replaced or was
// written afresh in place. Plain C++ with no interpreter calls, so it runs with the
// interpreter's lock released.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "buffer.h"
#include "log_format.h"
#include "tables.h"

namespace rawlog {

class Follower {
public:
    enum class Status { appended, unchanged, reset };
    struct Outcome {
        Status status;
        int error;  // errno of a failed system call, or 0
        bool no_memory;
    };

    // Set-up, each false when memory ran out: the file, and the formats it may be in. Each
    // file the follower starts afresh on is parsed in the first of them until a format
    // knows its bytes as its own; from then on in that one.
    bool set_path(const char* path, std::size_t length) noexcept;
    bool use(const FormatList& formats) noexcept;
    // The calendar year of the log's first record; 0: the year of the file's last change.
    void set_year(int year) noexcept { year_ = year; }

    Tables& tables() noexcept { return tables_; }
    const Tables& tables() const noexcept { return tables_; }
    const FormatParser& parser() const noexcept { return *parser_; }
    long long offset() const noexcept { return offset_; }  // bytes of complete lines consumed

    // Reads what was appended since the last call.
    Outcome read() noexcept;

private:
    bool restart(const struct stat& file) noexcept;
    // The parser of `format`, started afresh; false (and the old parser kept) when memory
    // ran out.
    bool parse_in(const LogFormat& format) noexcept;

    Buffer<char> path_;  // NUL-terminated
    int year_ = 0;
    Tables tables_;
    const FormatList* formats_ = nullptr;
    const LogFormat* format_ = nullptr;  // the parser's
    bool format_known_ = false;  // a format has known the file's bytes as its own
    int first_year_ = 1970;
    std::unique_ptr<FormatParser> parser_;
    long long offset_ = 0;
    Buffer<char> buffer_;  // the unfinished last line, then what is being parsed
    Buffer<char> start_;  // the file's first bytes of complete lines, up to start_kept
    bool have_file_ = false;
    bool damaged_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace rawlog
