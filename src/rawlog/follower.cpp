// The file follower: opening the log, reading what was appended, and knowing a file that
// shrank, was replaced or was written afresh in place.
#include "follower.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace rawlog {
namespace {

constexpr std::size_t read_chunk = 1 << 20;
// The start of the file kept to recognise it: a log truncated and written
// again keeps its inode, and may have grown past the old end by the next read.
constexpr std::size_t start_kept = 4096;

ssize_t read_at(int fd, char* into, std::size_t size, long long position) noexcept {
    ssize_t got;
    do got = pread(fd, into, size, position);
    while (got < 0 && errno == EINTR);
    return got;
}

// The file's first `size` bytes, or fewer where it ends; -1 on an error.
ssize_t read_fully(int fd, char* into, std::size_t size) noexcept {
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = read_at(fd, into + have, size - have, have);
        if (got < 0) return -1;
        if (got == 0) break;
        have += got;
    }
    return static_cast<ssize_t>(have);
}

Follower::Outcome close_after(int fd, Follower::Outcome outcome) noexcept {
    ::close(fd);
    return outcome;
}

}  // namespace

bool Follower::set_path(const char* path, std::size_t length) noexcept {
    path_.clear();
    const char end = '\0';
    return path_.append(path, length) && path_.append(&end, 1);
}

bool Follower::use(const FormatList& formats) noexcept {
    formats_ = &formats;
    format_known_ = false;
    return parse_in(*formats.formats[0]);
}

bool Follower::parse_in(const LogFormat& format) noexcept {
    FormatParser* made = format.new_parser();
    if (!made) return false;
    parser_.reset(made);
    format_ = &format;
    parser_->start(first_year_);
    return true;
}

Follower::Outcome Follower::read() noexcept {
    Outcome outcome{Status::unchanged, 0, false};
    const int fd = ::open(path_.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome{Status::unchanged, errno, false};
    struct stat file;
    if (fstat(fd, &file) != 0) return close_after(fd, Outcome{Status::unchanged, errno, false});
    bool afresh = !have_file_ || damaged_ || file.st_dev != device_ || file.st_ino != inode_ ||
                  file.st_size < offset_ + static_cast<long long>(buffer_.size());
    if (!afresh && start_.size()) {
        char now[start_kept];
        const ssize_t got = read_fully(fd, now, start_.size());
        if (got < 0) return close_after(fd, Outcome{Status::unchanged, errno, false});
        afresh = static_cast<std::size_t>(got) != start_.size() ||
                 std::memcmp(now, start_.data(), start_.size()) != 0;
    }
    if (afresh) {
        if (have_file_) outcome.status = Status::reset;
        if (!restart(file)) {
            damaged_ = true;
            return close_after(fd, Outcome{outcome.status, 0, true});
        }
    }
    long long position = offset_ + static_cast<long long>(buffer_.size());
    const long long solver_lines = parser_->solver_lines();
    const unsigned long origin_moves = parser_->origin_moves();
    for (;;) {
        const std::size_t pending = buffer_.size();
        if (!buffer_.reserve(pending + read_chunk)) {
            outcome.no_memory = true;
            break;
        }
        const ssize_t got = read_at(fd, buffer_.data() + pending, read_chunk, position);
        if (got < 0) {
            outcome.error = errno;
            break;
        }
        if (got == 0) break;
        position += got;
        char* begin = buffer_.data();
        char* end = begin + pending + got;
        // Until a format knows the file, nothing read held a record of any format: the
        // format that knows it first takes over from there, as if from the start.
        if (!format_known_) {
            if (const LogFormat* found = format_of(*formats_, begin, end)) {
                if (found != format_ && !parse_in(*found)) {
                    outcome.no_memory = true;
                    break;
                }
                format_known_ = true;
            }
        }
        const char* rest = parser_->lines(tables_, begin, begin + pending, end);
        if (!rest) {
            outcome.no_memory = true;
            break;
        }
        const std::size_t kept = start_.size();
        if (kept < start_kept &&
            !start_.append(begin, std::min<std::size_t>(rest - begin, start_kept - kept))) {
            outcome.no_memory = true;
            break;
        }
        offset_ += rest - begin;
        const std::size_t left = end - rest;
        std::memmove(begin, rest, left);
        buffer_.resize(left);
    }
    // Bytes alone change nothing the caller sees: a half-written line, the
    // script's own prints, records that are no solver lines. A move of the
    // times' origin moves the times of the rows there are.
    const bool changed = parser_->solver_lines() != solver_lines ||
                         (parser_->origin_moves() != origin_moves && tables_.any_rows());
    if (outcome.status == Status::unchanged && changed) outcome.status = Status::appended;
    // Memory ran out within a line, which may be half taken in: the next
    // read starts afresh.
    if (outcome.no_memory) damaged_ = true;
    return close_after(fd, outcome);
}

bool Follower::restart(const struct stat& file) noexcept {
    first_year_ = year_;
    if (!first_year_) {
        struct tm local;
        const time_t changed = file.st_mtime;
        first_year_ = localtime_r(&changed, &local) ? local.tm_year + 1900 : 1970;
    }
    tables_.clear();
    if (format_ == formats_->formats[0]) {
        parser_->start(first_year_);
    } else if (!parse_in(*formats_->formats[0])) {
        return false;
    }
    format_known_ = false;
    offset_ = 0;
    buffer_.clear();
    start_.clear();
    device_ = file.st_dev;
    inode_ = file.st_ino;
    have_file_ = true;
    damaged_ = false;
    return true;
}

}  // namespace rawlog
