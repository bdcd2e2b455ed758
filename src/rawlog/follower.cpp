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

// A file that cannot be a log: its type, or 0 for a regular file or a directory (which
// reads fail on as they do).
mode_t refused(const struct stat& file) noexcept {
    const mode_t type = file.st_mode & S_IFMT;
    return type == S_IFREG || type == S_IFDIR ? 0 : type;
}

}  // namespace

bool Follower::set_path(const char* path, std::size_t length) noexcept {
    path_.clear();
    const char end = '\0';
    return path_.append(path, length) && path_.append(&end, 1);
}

mode_t Follower::refused_type() const noexcept {
    struct stat file;
    if (stat(path_.data(), &file) != 0) return 0;
    return refused(file);
}

Follower::Outcome Follower::read(Breaks* breaks) noexcept {
    Outcome outcome{Status::unchanged, 0, false, false, 0, false};
    // A FIFO or a device is refused before it is opened: opening a FIFO waits for a writer.
    if (const mode_t type = refused_type()) return Outcome{Status::unchanged, 0, false, false, type, false};
    const int fd = ::open(path_.data(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Outcome{Status::unchanged, errno, false, false, 0, false};
    struct stat file;
    if (fstat(fd, &file) != 0) return close_after(fd, Outcome{Status::unchanged, errno, false, false, 0, false});
    // Swapped in since the look above.
    if (const mode_t type = refused(file))
        return close_after(fd, Outcome{Status::unchanged, 0, false, false, type, false});
    bool afresh = !have_file_ || damaged_ || file.st_dev != device_ || file.st_ino != inode_ ||
                  file.st_size < feed_.consumed() + static_cast<long long>(feed_.pending());
    if (!afresh && start_.size()) {
        char now[start_kept];
        const ssize_t got = read_fully(fd, now, start_.size());
        if (got < 0) return close_after(fd, Outcome{Status::unchanged, errno, false, false, 0, false});
        afresh = static_cast<std::size_t>(got) != start_.size() ||
                 std::memcmp(now, start_.data(), start_.size()) != 0;
    }
    if (afresh && !restart(file)) {
        damaged_ = true;
        return close_after(fd, Outcome{Status::unchanged, 0, true, false, 0, false});
    }
    long long position = feed_.consumed() + static_cast<long long>(feed_.pending());
    for (bool first = true;; first = false) {
        if (!first && breaks && !breaks->go_on()) {
            outcome.stopped = true;
            break;
        }
        // The parser's output waits for its caller: the rest is for the next read.
        if (feed_.parser().full()) {
            outcome.more = true;
            break;
        }
        char* into = feed_.room(read_chunk);
        if (!into) {
            outcome.no_memory = true;
            break;
        }
        const ssize_t got = read_at(fd, into, read_chunk, position);
        if (got < 0) {
            outcome.error = errno;
            break;
        }
        if (got == 0) break;
        if (position < static_cast<long long>(start_kept) &&
            !start_.append(into, std::min<std::size_t>(got, start_kept - position))) {
            outcome.no_memory = true;
            break;
        }
        position += got;
        if (!feed_.take(got)) {
            outcome.no_memory = true;
            break;
        }
    }
    // Memory ran out within a line, which may be half taken in: the next read starts
    // afresh.
    if (outcome.no_memory) damaged_ = true;
    if (outcome.error || outcome.no_memory || outcome.stopped) return close_after(fd, outcome);
    // Bytes alone change nothing the caller sees: a half-written line, the script's own
    // prints, records that are no solver lines.
    const LogFacts& facts = tables().facts();
    const bool changed =
        facts.solver_lines != told_solver_lines_ || facts.changes() != told_changes_;
    outcome.status = reset_untold_ ? Status::reset : changed ? Status::appended : Status::unchanged;
    reset_untold_ = false;
    told_solver_lines_ = facts.solver_lines;
    told_changes_ = facts.changes();
    return close_after(fd, outcome);
}

bool Follower::restart(const struct stat& file) noexcept {
    int first_year = year_;
    if (!first_year) {
        struct tm local;
        const time_t changed = file.st_mtime;
        first_year = localtime_r(&changed, &local) ? local.tm_year + 1900 : 1970;
    }
    if (!feed_.start(first_year)) return false;
    reset_untold_ = reset_untold_ || have_file_;
    told_solver_lines_ = 0;
    told_changes_ = tables().facts().changes();
    start_.clear();
    device_ = file.st_dev;
    inode_ = file.st_ino;
    have_file_ = true;
    damaged_ = false;
    return true;
}

}  // namespace rawlog
