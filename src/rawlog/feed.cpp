// The feed: splitting what it takes into steps of at most the line limit, skipping the lines
// past it, choosing the format and handing complete lines to the parser; or framing
// length-prefixed records.
#include "feed.h"

#include <algorithm>
#include <cstring>

namespace rawlog {
namespace {

// The first line end ("\n" or "\r") in [p, end), or end.
char* first_line_end(char* p, char* end) noexcept {
    char* lf = static_cast<char*>(std::memchr(p, '\n', end - p));
    if (!lf) lf = end;
    char* cr = static_cast<char*>(std::memchr(p, '\r', lf - p));
    return cr ? cr : lf;
}

// The end of the last complete line in [p, end), or p when there is none.
const char* after_last_line_end(const char* p, const char* end) noexcept {
    const char* lf = static_cast<const char*>(memrchr(p, '\n', end - p));
    const char* from = lf ? lf + 1 : p;
    const char* cr = static_cast<const char*>(memrchr(from, '\r', end - from));
    return cr ? cr + 1 : from;
}

// A record's length: 4 bytes, little-endian.
constexpr std::size_t length_bytes = 4;
std::size_t length_at(const char* p) noexcept {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return std::size_t(b[0]) | std::size_t(b[1]) << 8 | std::size_t(b[2]) << 16 |
           std::size_t(b[3]) << 24;
}

}  // namespace

bool Feed::use(const FormatList& formats) noexcept {
    formats_ = &formats;
    format_known_ = false;
    return parse_in(*formats.formats[0]);
}

bool Feed::parse_in(const LogFormat& format) noexcept {
    FormatParser* made = format.new_parser();
    if (!made) return false;
    parser_.reset(made);
    format_ = &format;
    parser_->start(year_);
    return true;
}

bool Feed::start(int year) noexcept {
    year_ = year;
    tables_.clear();
    buffer_.clear();
    skipping_ = after_cr_ = false;
    skip_left_ = 0;
    consumed_ = skipped_lines_ = corrupt_records_ = 0;
    resyncing_ = false;
    format_known_ = false;
    if (format_ != formats_->formats[0]) return parse_in(*formats_->formats[0]);
    parser_->start(year);
    return true;
}

char* Feed::room(std::size_t size) noexcept {
    const std::size_t pending = buffer_.size();
    return buffer_.reserve(pending + size) ? buffer_.data() + pending : nullptr;
}

bool Feed::take(std::size_t size) noexcept {
    if (size == 0) return true;
    char* const begin = buffer_.data();
    char* const end = begin + buffer_.size() + size;
    char* p = begin;
    if (format_->framing != Framing::lines) {
        p = format_->framing == Framing::tfrecord ? take_tfrecords(p, end) : take_records(p, end);
        if (!p) return false;
    } else {
        // In steps of at most the limit: past a step's first line end, each line is shorter.
        for (char* scanned = begin + buffer_.size(); scanned < end;) {
            const std::size_t step = std::min<std::size_t>(end - scanned, line_limit_);
            p = take_step(p, scanned, step);
            if (!p) return false;
            scanned += step;
        }
    }
    consumed_ += p - begin;
    const std::size_t left = end - p;
    std::memmove(begin, p, left);
    buffer_.resize(left);
    return true;
}

char* Feed::past_line_end(char* line_end, char* end) noexcept {
    if (*line_end != '\r') return line_end + 1;
    if (line_end + 1 == end) {
        after_cr_ = true;
        return end;
    }
    return line_end + 1 + (line_end[1] == '\n');
}

char* Feed::take_step(char* p, char* scanned, std::size_t size) noexcept {
    char* const end = scanned + size;
    // A "\n" after the "\r" that ended the last step's data is that line's end too; the
    // line before it ended there, so p is at scanned.
    if (after_cr_) {
        after_cr_ = false;
        if (*scanned == '\n') p = ++scanned;
        if (scanned == end) return p;
    }
    char* const line_end = first_line_end(scanned, end);
    if (skipping_) {
        if (line_end == end) return end;
        skipping_ = false;
        p = scanned = past_line_end(line_end, end);
    } else if (line_end == end) {
        if (static_cast<std::size_t>(end - p) <= line_limit_) return p;
        ++skipped_lines_;
        skipping_ = true;
        return parser_->skipped(tables_) ? end : nullptr;
    } else if (static_cast<std::size_t>(line_end - p) > line_limit_) {
        ++skipped_lines_;
        if (!parser_->skipped(tables_)) return nullptr;
        p = scanned = past_line_end(line_end, end);
    }
    // Until a format knows the log, no complete line held a record of any format: the
    // format that knows one first takes over from there, as if from the start.
    if (!format_known_) {
        if (const LogFormat* found = format_of(*formats_, p, after_last_line_end(p, end))) {
            if (found != format_ && !parse_in(*found)) return nullptr;
            format_known_ = true;
        }
    }
    char* const rest = const_cast<char*>(parser_->lines(tables_, p, scanned, end));
    if (rest && rest == end && rest > p && rest[-1] == '\r') after_cr_ = true;
    return rest;
}

bool Feed::skip_pending(char*& p, char* end) noexcept {
    const std::size_t n = static_cast<std::size_t>(
        std::min<unsigned long long>(skip_left_, static_cast<std::size_t>(end - p)));
    p += n;
    skip_left_ -= n;
    return !skip_left_;
}

char* Feed::take_records(char* p, char* end) noexcept {
    for (;;) {
        if (!skip_pending(p, end)) return p;
        if (static_cast<std::size_t>(end - p) < length_bytes) return p;
        const std::size_t length = length_at(p);
        if (length > line_limit_) {
            ++skipped_lines_;
            if (!parser_->skipped(tables_)) return nullptr;
            skip_left_ = length_bytes + static_cast<unsigned long long>(length);
            continue;
        }
        if (static_cast<std::size_t>(end - p) - length_bytes < length) return p;
        if (!parser_->prefixed(tables_, p + length_bytes, length)) return nullptr;
        p += length_bytes + length;
    }
}

}  // namespace rawlog
