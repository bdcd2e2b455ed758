// What the fuzz targets share: a failed check ends the run (libFuzzer keeps the input), a
// feed given bytes in pieces, and buffers compared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "../../src/rawlog/feed.h"

namespace fuzzing {

inline void check(bool good) {
    if (!good) std::abort();
}

// Feeds [p, end) in pieces of at most `piece` bytes.
inline void feed(rawlog::Feed& into, const char* p, const char* end, std::size_t piece) {
    while (p < end) {
        const std::size_t n = std::min<std::size_t>(piece, end - p);
        char* room = into.room(n);
        check(room != nullptr);
        std::memcpy(room, p, n);
        check(into.take(n));
        p += n;
    }
}

template <class T>
bool same(const rawlog::Buffer<T>& a, const rawlog::Buffer<T>& b) {
    return a.size() == b.size() &&
           (!a.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace fuzzing
