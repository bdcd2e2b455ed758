// The file follower: one log followed through its appends. Each read() reads only the
// bytes appended since the last one, in chunks, and tells when the file shrank, was
// replaced or was written afresh in place. Plain C++ with no interpreter calls, so it runs
// with the interpreter's lock released, taking it back between chunks through Breaks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "buffer.h"
#include "feed.h"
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
        bool stopped;  // Breaks::go_on() said no
        mode_t refused;  // the file's type (S_IFMT bits) when it is no regular file, or 0
        bool more;  // stopped before the file's end: the parser's output waits to be taken
    };
    // What a read does between two chunks; false stops it there, with every chunk read so
    // far taken in and the rest left for the next read.
    class Breaks {
    public:
        virtual bool go_on() noexcept = 0;

    protected:
        ~Breaks() = default;
    };

    // Set-up, each false when memory ran out: the file, and the formats it may be in. Each
    // file the follower starts afresh on is parsed in the first of them until a format
    // knows its bytes as its own; from then on in that one.
    bool set_path(const char* path, std::size_t length) noexcept;
    bool use(const FormatList& formats) noexcept { return feed_.use(formats); }
    // The calendar year of the log's first record; 0: the year of the file's last change.
    void set_year(int year) noexcept { year_ = year; }
    void set_line_limit(std::size_t limit) noexcept { feed_.set_line_limit(limit); }

    Tables& tables() noexcept { return feed_.tables(); }
    const Tables& tables() const noexcept { return feed_.tables(); }
    const FormatParser& parser() const noexcept { return feed_.parser(); }
    FormatParser& parser() noexcept { return feed_.parser(); }
    const Feed& feed() const noexcept { return feed_; }
    long long offset() const noexcept { return feed_.consumed(); }  // bytes of complete lines
    long long skipped_lines() const noexcept { return feed_.skipped_lines(); }

    // The type of the file at the path (S_IFMT bits) when it is there and is neither a
    // regular file nor a directory, else 0.
    mode_t refused_type() const noexcept;
    // Reads what was appended since the last call. A read that fails or is stopped tells
    // nothing: what it took in is told by the next one.
    Outcome read(Breaks* breaks = nullptr) noexcept;

private:
    bool restart(const struct stat& file) noexcept;

    Buffer<char> path_;  // NUL-terminated
    int year_ = 0;
    Feed feed_;
    Buffer<char> start_;  // the file's first bytes as read, up to start_kept
    bool have_file_ = false;
    bool damaged_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // As the last read that told anything left them.
    bool reset_untold_ = false;
    long long told_solver_lines_ = 0;
    unsigned long told_changes_ = 0;
};

}  // namespace rawlog
