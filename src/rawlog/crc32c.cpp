// CRC-32C: eight 256-entry tables made at compile time (a byte at a time would be the
// slowest part of reading an event file), and the SSE4.2 instruction eight bytes at a time,
// on three blocks at once where a record is long (an image).
#include "crc32c.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define RAWLOG_CRC32C_X86 1
#endif

namespace rawlog {
namespace {

constexpr std::uint32_t polynomial = 0x82f63b78u;  // Castagnoli's, bits reversed

struct Tables {
    std::uint32_t t[8][256];
};

constexpr Tables make_tables() {
    Tables out{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? polynomial : 0);
        out.t[0][i] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            out.t[k][i] = (out.t[k - 1][i] >> 8) ^ out.t[0][out.t[k - 1][i] & 0xff];
    return out;
}

constexpr Tables tables = make_tables();

std::uint32_t by_table(std::uint32_t crc, const unsigned char* p, std::size_t n) noexcept {
    for (; n >= 8; p += 8, n -= 8) {
        const std::uint32_t low = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        crc = tables.t[7][low & 0xff] ^ tables.t[6][(low >> 8) & 0xff] ^
              tables.t[5][(low >> 16) & 0xff] ^ tables.t[4][low >> 24] ^ tables.t[3][p[4]] ^
              tables.t[2][p[5]] ^ tables.t[1][p[6]] ^ tables.t[0][p[7]];
    }
    for (; n; ++p, --n) crc = (crc >> 8) ^ tables.t[0][(crc ^ *p) & 0xff];
    return crc;
}

#ifdef RAWLOG_CRC32C_X86
// One instruction's result waits for the one before: three blocks summed side by side keep
// the unit busy, and their sums are joined by shifting a sum past the bytes after it (a
// linear map of its 32 bits, kept as four tables of a byte each).
constexpr std::size_t block = 1024;

struct Shift {
    std::uint32_t t[4][256];
    std::uint32_t operator()(std::uint32_t crc) const noexcept {
        return t[0][crc & 0xff] ^ t[1][(crc >> 8) & 0xff] ^ t[2][(crc >> 16) & 0xff] ^
               t[3][crc >> 24];
    }
};

// The sum of `block` zero bytes after each one-bit state, as the tables of its map.
Shift make_shift() noexcept {
    Shift shift{};
    std::uint32_t bit_image[32];
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t crc = std::uint32_t(1) << bit;
        for (std::size_t i = 0; i < block; ++i) crc = (crc >> 8) ^ tables.t[0][crc & 0xff];
        bit_image[bit] = crc;
    }
    for (int k = 0; k < 4; ++k)
        for (int byte = 0; byte < 256; ++byte) {
            std::uint32_t image = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (byte >> bit & 1) image ^= bit_image[8 * k + bit];
            shift.t[k][byte] = image;
        }
    return shift;
}

__attribute__((target("sse4.2"))) std::uint32_t by_instruction(std::uint32_t crc,
                                                               const unsigned char* p,
                                                               std::size_t n) noexcept {
#ifdef __x86_64__
    if (n >= 3 * block) {
        static const Shift shift = make_shift();
        for (; n >= 3 * block; p += 3 * block, n -= 3 * block) {
            std::uint64_t a = crc, b = 0, c = 0;
            for (std::size_t i = 0; i < block; i += 8) {
                std::uint64_t x, y, z;
                std::memcpy(&x, p + i, 8);
                std::memcpy(&y, p + block + i, 8);
                std::memcpy(&z, p + 2 * block + i, 8);
                a = _mm_crc32_u64(a, x);
                b = _mm_crc32_u64(b, y);
                c = _mm_crc32_u64(c, z);
            }
            crc = shift(shift(static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b)) ^
                  static_cast<std::uint32_t>(c);
        }
    }
    std::uint64_t wide = crc;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        wide = _mm_crc32_u64(wide, word);
    }
    crc = static_cast<std::uint32_t>(wide);
#endif
    for (; n; ++p, --n) crc = _mm_crc32_u8(crc, *p);
    return crc;
}

bool has_instruction() noexcept {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

std::uint32_t crc32c_by_table(const char* data, std::size_t size) noexcept {
    return ~by_table(~0u, reinterpret_cast<const unsigned char*>(data), size);
}

std::uint32_t crc32c(const char* data, std::size_t size) noexcept {
#ifdef RAWLOG_CRC32C_X86
    if (has_instruction())
        return ~by_instruction(~0u, reinterpret_cast<const unsigned char*>(data), size);
#endif
    return crc32c_by_table(data, size);
}

bool crc32c_in_hardware() noexcept {
#ifdef RAWLOG_CRC32C_X86
    return has_instruction();
#else
    return false;
#endif
}

}  // namespace rawlog
