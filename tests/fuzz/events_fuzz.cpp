// libFuzzer target of the event reader's core (the TFRecord framing, the Event decoder, the
// series table): the same bytes fed at once, at one cut and byte by byte give the same
// scalars, counts and consumed bytes; every byte is taken and no more than one record kept;
// the CRC on the instruction equals the table's. The sanitizers report the rest.
//
// Input: byte 0 chooses the record limit and whether the rest is the file as it is (even)
// or payloads to frame with sound CRCs (odd: each a length byte and that many bytes), so
// that the decoder is reached past the checks; bytes 1 and 2 where the file is cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../src/rawlog/crc32c.h"
#include "../../src/rawlog/event_format.h"
#include "../../src/rawlog/feed.h"
#include "feeding.h"

namespace {

using rawlog::Buffer;
using rawlog::EventParser;
using rawlog::Feed;

using fuzzing::check;
using fuzzing::feed;
using fuzzing::same;

bool same(const Feed& a, const Feed& b) {
    const rawlog::SeriesTables &x = a.tables().series(), &y = b.tables().series();
    if (!(x.size() == y.size() && same(x.names().all_text(), y.names().all_text()))) return false;
    for (std::size_t t = 0; t < x.size(); ++t) {
        const rawlog::SeriesTable &s = x[t], &r = y[t];
        if (!(same(s.names().all_text(), r.names().all_text()) && same(s.iters(), r.iters()) &&
              same(s.times(), r.times()) && same(s.values(), r.values())))
            return false;
    }
    const EventParser& p = static_cast<const EventParser&>(a.parser());
    const EventParser& q = static_cast<const EventParser&>(b.parser());
    const rawlog::LogFacts &f = a.tables().facts(), &g = b.tables().facts();
    return p.events() == q.events() && p.malformed() == q.malformed() &&
           a.corrupt_records() == b.corrupt_records() && a.skipped_lines() == b.skipped_lines() &&
           a.consumed() == b.consumed() && a.pending() == b.pending() &&
           f.have_start == g.have_start && f.start == g.start && f.changes() == g.changes();
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// Each payload (a length byte, then as many bytes) framed as a TFRecord.
std::string framed(const char* p, const char* end) {
    std::string out;
    while (p < end) {
        const std::size_t wanted = static_cast<unsigned char>(*p++);
        const std::size_t n = std::min<std::size_t>(wanted, end - p);
        std::string length;
        put_le(length, n, 8);
        out += length;
        put_le(out, rawlog::masked_crc32c(length.data(), 8), 4);
        out.append(p, n);
        put_le(out, rawlog::masked_crc32c(p, n), 4);
        p += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static constexpr std::size_t limits[] = {0, 9, 40, 300, rawlog::event_record_limit};
    const std::size_t limit = limits[(data[0] >> 1) % (sizeof limits / sizeof limits[0])];
    const char* rest = reinterpret_cast<const char*>(data + 3);
    const char* rest_end = reinterpret_cast<const char*>(data + size);
    check(rawlog::crc32c(rest, rest_end - rest) == rawlog::crc32c_by_table(rest, rest_end - rest));
    const std::string file = data[0] & 1 ? framed(rest, rest_end) : std::string(rest, rest_end);
    const char* log = file.data();
    const char* end = log + file.size();
    const std::size_t cut = file.size() ? (data[1] << 8 | data[2]) % (file.size() + 1) : 0;

    Feed whole, cut_once, bytewise;
    for (Feed* f : {&whole, &cut_once, &bytewise}) {
        f->set_line_limit(limit);
        check(f->use(rawlog::event_formats()) && f->start(1970));
    }
    feed(whole, log, end, file.size());
    feed(cut_once, log, log + cut, file.size());
    feed(cut_once, log + cut, end, file.size());
    check(same(whole, cut_once));
    if (file.size() <= 4096) {
        feed(bytewise, log, end, 1 + data[1] % 3);
        check(same(whole, bytewise));
    }
    check(static_cast<std::size_t>(whole.consumed()) + whole.pending() == file.size());
    check(whole.pending() <= std::max<std::size_t>(limit, 1) + 16);
    return 0;
}
