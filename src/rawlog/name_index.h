// Names to dense ids: the byte strings a log prints (output names, table names) and the
// names a caller maps, each given the next id when first added, found through an
// open-addressed hash table so that any number of distinct names costs the same per line.
// Plain C++, no interpreter calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer.h"

namespace rawlog {

class NameIndex {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    std::size_t size() const noexcept { return entries_.size(); }
    const char* text(std::size_t id) const noexcept { return text_.data() + entries_[id].offset; }
    std::size_t length(std::size_t id) const noexcept { return entries_[id].length; }
    // Every name's text, one after the other in id order.
    const Buffer<char>& all_text() const noexcept { return text_; }

    // The id of a name, or none.
    std::size_t find(const char* name, std::size_t length) const noexcept {
        if (!slots_.size()) return none;
        const std::uint64_t hash = hash_of(name, length);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
            const std::size_t slot = slots_[s];
            if (!slot) return none;
            if (same(entries_[slot - 1], hash, name, length)) return slot - 1;
        }
    }

    // The id of a name, given the next one when it is new (*added then says so); none when
    // memory ran out, with the index as it was.
    std::size_t add(const char* name, std::size_t length, bool* added) noexcept {
        *added = false;
        const std::uint64_t hash = hash_of(name, length);
        if ((entries_.size() + 1) * 2 > slots_.size() && !grow()) return none;
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = hash & mask;
        for (; slots_[s]; s = (s + 1) & mask)
            if (same(entries_[slots_[s] - 1], hash, name, length)) return slots_[s] - 1;
        if (!entries_.reserve(entries_.size() + 1) || !text_.append(name, length)) return none;
        entries_.push(Entry{text_.size() - length, length, hash});
        slots_[s] = entries_.size();
        *added = true;
        return entries_.size() - 1;
    }

    void clear() noexcept {
        entries_.clear();
        text_.clear();
        if (slots_.size()) std::memset(slots_.data(), 0, slots_.size() * sizeof(std::size_t));
    }

private:
    struct Entry {
        std::size_t offset, length;
        std::uint64_t hash;
    };

    // Eight bytes at a time, each step a multiply and a shift.
    static std::uint64_t hash_of(const char* p, std::size_t n) noexcept {
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
            h ^= h >> 31;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        h = (h ^ tail) * 0x94D049BB133111EBULL;
        return h ^ (h >> 29);
    }
    bool same(const Entry& entry, std::uint64_t hash, const char* name,
              std::size_t length) const noexcept {
        // An empty name may be all the text there is, and that none yet.
        return entry.hash == hash && entry.length == length &&
               (!length || std::memcmp(text_.data() + entry.offset, name, length) == 0);
    }
    // Twice the slots (at least 16), every entry placed again; a table at most half full
    // keeps the probes short.
    bool grow() noexcept {
        const std::size_t count = slots_.size() ? slots_.size() * 2 : 16;
        if (count < slots_.size()) return false;
        Buffer<std::size_t> grown;
        if (!grown.reserve(count)) return false;
        grown.resize(count);
        std::memset(grown.data(), 0, count * sizeof(std::size_t));
        for (std::size_t id = 0; id < entries_.size(); ++id) {
            std::size_t s = entries_[id].hash & (count - 1);
            while (grown[s]) s = (s + 1) & (count - 1);
            grown[s] = id + 1;
        }
        slots_.swap(grown);
        return true;
    }

    Buffer<Entry> entries_;
    Buffer<char> text_;
    Buffer<std::size_t> slots_;  // id + 1, 0 for an empty slot; a power of two of them
};

}  // namespace rawlog
