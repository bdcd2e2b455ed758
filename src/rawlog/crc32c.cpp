// CRC-32C: eight 256-entry tables made at compile time (a byte at a time would be the
// slowest part of reading an event file), and the SSE4.2 instruction eight bytes at a time.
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
__attribute__((target("sse4.2"))) std::uint32_t by_instruction(std::uint32_t crc,
                                                               const unsigned char* p,
                                                               std::size_t n) noexcept {
#ifdef __x86_64__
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
