// libFuzzer target of the raw reader's parser core (the feed, the formats, the tables): the
// same bytes fed at once and in pieces cut where the input says give the same tables, counts,
// attempts, parameters and consumed bytes; and the same lines in the plain lines format. The sanitizers it is built with report the rest.
//
// Input: byte 0 chooses the line limit, bytes 1 and 2 where the log is cut, byte 3 the year;
// the rest is the log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../src/rawlog/feed.h"
#include "feeding.h"
#include "../../src/rawlog/json_lines_format.h"
#include "../../src/rawlog/lines_format.h"

namespace {

using rawlog::Buffer;
using rawlog::Feed;
using rawlog::Table;
using rawlog::Tables;

using fuzzing::check;
using fuzzing::feed;
using fuzzing::same;

bool same(const rawlog::NameIndex& a, const rawlog::NameIndex& b) {
    if (!(a.size() == b.size() && same(a.all_text(), b.all_text()))) return false;
    for (std::size_t n = 0; n < a.size(); ++n)
        if (a.length(n) != b.length(n)) return false;
    return true;
}

template <class Owner>
bool same(const Owner& a, const rawlog::TextSpan& x, const Owner& b, const rawlog::TextSpan& y) {
    return x.present == y.present && x.length == y.length &&
           (!x.length || std::memcmp(a.text(x), b.text(y), x.length) == 0);
}

bool same(const rawlog::Attempts& a, const rawlog::Attempts& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i].marker == b[i].marker && same(a, a[i].train_net, b, b[i].train_net) &&
              same(a, a[i].snapshot, b, b[i].snapshot)))
            return false;
    }
    return true;
}

bool same(const rawlog::Parameters& a, const rawlog::Parameters& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(same(a, a[i].key, b, b[i].key) && same(a, a[i].value, b, b[i].value))) return false;
    }
    return true;
}

bool same(const Feed& a, const Feed& b) {
    for (int t = 0; t < rawlog::table_count; ++t) {
        const Table &x = a.tables()[t], &y = b.tables()[t];
        if (!(same(x.iters(), y.iters()) && same(x.times(), y.times()) && same(x.lr(), y.lr())))
            return false;
        for (int v = 0; v < x.values(); ++v)
            if (!(same(x.value(v), y.value(v)) && same(x.printed(v), y.printed(v)))) return false;
    }
    const rawlog::SeriesTables &x = a.tables().series(), &y = b.tables().series();
    if (!same(x.names(), y.names())) return false;
    for (std::size_t t = 0; t < x.size(); ++t) {
        if (!(x[t].layout() == y[t].layout() && same(x[t].names(), y[t].names()) &&
              same(x[t].iters(), y[t].iters()) && same(x[t].times(), y[t].times()) &&
              same(x[t].attempts(), y[t].attempts()) && same(x[t].values(), y[t].values())))
            return false;
    }
    const rawlog::LogFacts &f = a.tables().facts(), &g = b.tables().facts();
    if (!(f.have_start == g.have_start && f.start == g.start &&
          std::memcmp(&f.max_iter, &g.max_iter, sizeof f.max_iter) == 0 &&
          same(f.attempts, g.attempts) && same(f.parameters, g.parameters)))
        return false;
    return a.consumed() == b.consumed() && a.pending() == b.pending() &&
           a.skipped_lines() == b.skipped_lines() &&
           f.solver_lines == g.solver_lines && f.unread_lines == g.unread_lines &&
           f.time_origin == g.time_origin &&
           f.changes() == g.changes();
}

bool ready(Feed& feed, std::size_t limit, int year) {
    feed.set_line_limit(limit);
    return feed.use(rawlog::known_formats()) && feed.tables().names().set_defaults() &&
           feed.start(year);
}

// The lines format's feeds: the same framed lines, and the same unfinished one.
bool same_lines(Feed& a, Feed& b) {
    Buffer<char>& x = static_cast<rawlog::LinesParser&>(a.parser()).framed();
    Buffer<char>& y = static_cast<rawlog::LinesParser&>(b.parser()).framed();
    return same(x, y) && a.consumed() == b.consumed() && a.pending() == b.pending() &&
           (!a.pending() || std::memcmp(a.unfinished(), b.unfinished(), a.pending()) == 0) &&
           a.skipped_lines() == b.skipped_lines();
}

// The JSON-lines format's feeds: the same records, numbers, names, groups and counts.
bool same_json(Feed& a, Feed& b) {
    auto& x = static_cast<rawlog::JsonLinesParser&>(a.parser());
    auto& y = static_cast<rawlog::JsonLinesParser&>(b.parser());
    check(x.by_name() && y.by_name());
    return same(x.steps(), y.steps()) && same(x.step_key_of(), y.step_key_of()) &&
           same(x.group_of(), y.group_of()) && same(x.name_counts(), y.name_counts()) &&
           same(x.records_by_name(), y.records_by_name()) &&
           same(x.values_by_name(), y.values_by_name()) && same(x.other_lines(), y.other_lines()) &&
           same(x.names(), y.names()) && same(x.groups(), y.groups()) &&
           x.bad_lines() == y.bad_lines() && x.other_count() == y.other_count() &&
           x.records() == y.records();
}

bool ready_json(Feed& feed, std::size_t limit) {
    static const char* const steps[] = {"iteration", "step", "iter"};
    static const std::size_t lengths[] = {9, 4, 4};
    feed.set_line_limit(limit);
    return feed.use(rawlog::json_lines_formats()) &&
           static_cast<rawlog::JsonLinesParser&>(feed.parser()).configure(steps, lengths, 3, "mode", 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Small limits reach the skipping of long lines; the last choice is the reader's own.
    static constexpr std::size_t limits[] = {1, 7, 40, 64, 100, 250, 4096, rawlog::default_line_limit};
    const std::size_t limit = limits[data[0] % (sizeof limits / sizeof limits[0])];
    const char* log = reinterpret_cast<const char*>(data + 4);
    const char* end = reinterpret_cast<const char*>(data + size);
    const std::size_t length = end - log;
    const std::size_t cut = length ? (data[1] << 8 | data[2]) % (length + 1) : 0;
    const int year = 1 + data[3] * 39;  // to 9946, with and without 29 February

    Feed whole, cut_once, bytewise;
    check(ready(whole, limit, year) && ready(cut_once, limit, year) && ready(bytewise, limit, year));
    feed(whole, log, end, length);
    feed(cut_once, log, log + cut, length);
    feed(cut_once, log + cut, end, length);
    check(same(whole, cut_once));
    if (length <= 4096) {
        feed(bytewise, log, end, 1 + data[1] % 3);
        check(same(whole, bytewise));
    }
    // Every byte taken, and no more than one limit's worth kept.
    check(static_cast<std::size_t>(whole.consumed()) + whole.pending() == length);
    check(whole.pending() <= limit);

    Feed lines_whole, lines_bytewise;
    for (Feed* lines : {&lines_whole, &lines_bytewise}) {
        lines->set_line_limit(limit);
        check(lines->use(rawlog::lines_formats()) && lines->start(year));
    }
    feed(lines_whole, log, end, length);
    feed(lines_bytewise, log, end, length <= 4096 ? 1 + data[2] % 3 : length / 3 + 1);
    check(same_lines(lines_whole, lines_bytewise));

    Feed json_whole, json_bytewise;
    check(ready_json(json_whole, limit) && ready_json(json_bytewise, limit));
    feed(json_whole, log, end, length);
    feed(json_bytewise, log, end, length <= 4096 ? 1 + data[2] % 3 : length / 3 + 1);
    check(same_json(json_whole, json_bytewise));
    return 0;
}
