// The solver's attempts that one log holds (a run, each later stage or resume of it) and the
// solver's parameters as last printed: what a format's parser tells of them, kept beside the
// tables. Plain C++, no interpreter calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "buffer.h"

namespace rawlog {

// What opened an attempt, or said most about it since. The names are the Python side's.
enum class Marker : unsigned char { start, solver, restore, fallback };
constexpr const char* marker_names[] = {"start", "solver", "restore", "fallback"};

// A text kept beside others: where it is in the pool, or absent.
struct TextSpan {
    std::size_t offset = 0, length = 0;
    bool present = false;
};

// Attempt 0 starts with the log; each later one is opened by the parser.
class Attempts {
public:
    // Longer names than this (a path past any file system's) are kept as none.
    static constexpr std::size_t longest_text = 4096;
    // A record keeps its attempt's id in 32 bits.
    static constexpr std::size_t most_attempts = std::numeric_limits<std::uint32_t>::max();

    struct Attempt {
        Marker marker = Marker::start;
        TextSpan train_net, snapshot;
    };

    std::size_t size() const noexcept { return 1 + later_.size(); }
    const Attempt& operator[](std::size_t i) const noexcept { return i ? later_[i - 1] : first_; }
    std::size_t current() const noexcept { return later_.size(); }
    const char* text(const TextSpan& span) const noexcept { return text_.data() + span.offset; }
    // How often the attempts changed: a reader tells a change by it.
    unsigned long changes() const noexcept { return changes_; }

    // False when memory ran out; past the ids a record can hold, the last attempt goes on.
    bool open(Marker marker) noexcept {
        if (later_.size() >= most_attempts - 1) return true;
        if (!later_.reserve(later_.size() + 1)) return false;
        Attempt attempt;
        attempt.marker = marker;
        later_.push(attempt);
        ++changes_;
        return true;
    }
    // A marker met in the current attempt: a restore says more than a solver's start.
    void mark(Marker marker) noexcept {
        Marker& now = last().marker;
        if (now == marker || (now == Marker::restore && marker == Marker::solver)) return;
        now = marker;
        ++changes_;
    }
    bool set_train_net(const char* p, std::size_t n, bool present) noexcept {
        return set(last().train_net, p, n, present);
    }
    bool set_snapshot(const char* p, std::size_t n) noexcept {
        return set(last().snapshot, p, n, true);
    }

    void clear() noexcept {
        first_ = Attempt();
        later_.clear();
        text_.clear();
    }

private:
    Attempt& last() noexcept { return later_.size() ? later_.back() : first_; }
    bool set(TextSpan& span, const char* p, std::size_t n, bool present) noexcept {
        present = present && n <= longest_text;
        if (!present) n = 0;
        if (span.present == present && span.length == n &&
            (!n || std::memcmp(text_.data() + span.offset, p, n) == 0))
            return true;
        const std::size_t offset = text_.size();
        if (!text_.append(p, n)) return false;
        span.offset = offset;
        span.length = n;
        span.present = present;
        ++changes_;
        return true;
    }

    Attempt first_;
    Buffer<Attempt> later_;
    Buffer<char> text_;
    unsigned long changes_ = 0;
};

// The solver's parameters: the simple "key: value" lines of one printing, bounded.
class Parameters {
public:
    static constexpr std::size_t most = 64;  // keys
    static constexpr std::size_t longest = 256;  // bytes of a key or a value

    struct Entry {
        TextSpan key, value;
    };

    std::size_t size() const noexcept { return entries_.size(); }
    const Entry& operator[](std::size_t i) const noexcept { return entries_[i]; }
    const char* text(const TextSpan& span) const noexcept { return text_.data() + span.offset; }
    unsigned long changes() const noexcept { return changes_; }

    // A key printed again keeps its first value; past the bounds, a line is skipped. False
    // when memory ran out.
    bool add(const char* key, std::size_t key_length, const char* value,
             std::size_t value_length) noexcept {
        if (entries_.size() >= most || key_length > longest || value_length > longest) return true;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const TextSpan& k = entries_[i].key;
            if (k.length == key_length && std::memcmp(text(k), key, key_length) == 0) return true;
        }
        if (!(entries_.reserve(entries_.size() + 1) &&
              text_.reserve(text_.size() + key_length + value_length)))
            return false;
        Entry entry;
        entry.key = span_of(key, key_length);
        entry.value = span_of(value, value_length);
        entries_.push(entry);
        ++changes_;
        return true;
    }
    void clear() noexcept {
        entries_.clear();
        text_.clear();
    }

private:
    // Within the reserved capacity.
    TextSpan span_of(const char* p, std::size_t n) noexcept {
        TextSpan span;
        span.offset = text_.size();
        span.length = n;
        span.present = true;
        text_.append(p, n);
        return span;
    }

    Buffer<Entry> entries_;
    Buffer<char> text_;
    unsigned long changes_ = 0;
};

}  // namespace rawlog
