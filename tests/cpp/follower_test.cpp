// The file follower's choice of format, with two formats made up here: a log is parsed in
// the first format until a format knows its bytes as its own, and each file it starts
// afresh on is chosen for anew. The feed's line limit, with a small limit; its line ends
// ("\r\n" one end even when cut apart); and a made-up length-prefixed framing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../../src/rawlog/feed.h"
#include "../../src/rawlog/follower.h"
#include "../../src/rawlog/scan.h"

namespace {

using rawlog::FormatList;
using rawlog::FormatParser;
using rawlog::LogFormat;
using rawlog::Tables;

// A format whose records are the lines that start with its letter and a colon; its parser
// counts them as solver lines, and keeps every line it was handed.
template <char letter>
struct LetterFormat {
    static bool is_record(const char* p, const char* end) {
        return end - p >= 2 && p[0] == letter && p[1] == ':';
    }

    class Parser : public FormatParser {
    public:
        void start(int) noexcept override { lines_.clear(); }
        const char* lines(Tables& tables, const char* p, const char* unscanned,
                          const char* end) noexcept override {
            return rawlog::each_line(p, unscanned, end,
                                     [this, &tables](const char* line, const char* stop) {
                                         lines_.emplace_back(line, stop);
                                         if (is_record(line, stop)) ++tables.facts().solver_lines;
                                         return true;
                                     });
        }

        long long lines_seen() const { return static_cast<long long>(lines_.size()); }
        const std::vector<std::string>& lines_kept() const { return lines_; }

    private:
        std::vector<std::string> lines_;
    };

    static bool looks_like(const char* p, const char* end) noexcept {
        bool found = false;
        rawlog::each_line(p, p, end, [&found](const char* line, const char* stop) {
            found = found || is_record(line, stop);
            return true;
        });
        return found;
    }
    // The last parser made, to tell the follower's parser by.
    static inline const Parser* made = nullptr;
    static FormatParser* new_parser() noexcept {
        Parser* parser = new (std::nothrow) Parser;
        made = parser;
        return parser;
    }
    static constexpr LogFormat format = {rawlog::Framing::lines, looks_like, new_parser};
};

const LogFormat* const both[] = {&LetterFormat<'A'>::format, &LetterFormat<'B'>::format};
const FormatList formats = {both, 2};

// A log in a file of its own, and a follower of it that knows both formats.
class Scene {
public:
    Scene() {
        char name[] = "/tmp/follower_test.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        ready_ = fd >= 0 && follower_.set_path(path_.c_str(), path_.size()) &&
                 follower_.use(formats);
    }
    ~Scene() { std::remove(path_.c_str()); }
    bool ready() const { return ready_; }

    bool write(const char* text, const char* mode) {
        FILE* f = std::fopen(path_.c_str(), mode);
        if (!f) return false;
        std::fputs(text, f);
        return std::fclose(f) == 0;
    }
    rawlog::Follower::Outcome read() { return follower_.read(); }
    long long records() const { return follower_.tables().facts().solver_lines; }
    // The letter of the format whose parser is in use, or 0.
    char format_in_use() const {
        const FormatParser* parser = &follower_.parser();
        return parser == LetterFormat<'A'>::made ? 'A' : parser == LetterFormat<'B'>::made ? 'B' : 0;
    }
    // The lines handed to the parser in use, or -1 when it is not of `letter`'s format.
    long long lines_seen(char letter) const {
        if (format_in_use() != letter) return -1;
        return letter == 'A' ? LetterFormat<'A'>::made->lines_seen()
                             : LetterFormat<'B'>::made->lines_seen();
    }

private:
    std::string path_;
    rawlog::Follower follower_;
    bool ready_ = false;
};

using Status = rawlog::Follower::Status;

// One write and the read after it: what the read tells, the format whose parser is then in
// use, and what that parser has counted since it started.
struct Step {
    const char* text;
    const char* mode;  // "ab" appends, "wb" writes the file afresh
    Status status;
    char format;
    long long records, lines;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case cases[] = {
    {"the first format parses what is its own", {{"A: one\nA: two\n", "ab", Status::appended, 'A', 2, 2}}},
    // The B parser, started afresh on this chunk, is handed all of it.
    {"the format that knows the bytes takes over",
     {{"starting\nB: one\nB: two\n", "ab", Status::appended, 'B', 2, 3}}},
    // Once known, the format stays: an A record later is just a line to B.
    {"a file without records waits for its format",
     {{"starting\nstill starting\n", "ab", Status::unchanged, 'A', 0, 2},
      {"B: one\n", "ab", Status::appended, 'B', 1, 1},
      {"A: one\nB: two\n", "ab", Status::appended, 'B', 2, 3}}},
    {"a file written afresh is chosen for anew",
     {{"B: one\nB: two\nB: three\n", "ab", Status::appended, 'B', 3, 3},
      {"A: one\n", "wb", Status::reset, 'A', 1, 1}}},
};

TEST(Follower, ChoosesTheFormatThatKnowsTheFile) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.ready());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.text);
            ASSERT_TRUE(scene.write(step.text, step.mode));
            const rawlog::Follower::Outcome outcome = scene.read();
            EXPECT_EQ(outcome.error, 0);
            EXPECT_FALSE(outcome.no_memory);
            EXPECT_EQ(outcome.status, step.status);
            EXPECT_EQ(scene.format_in_use(), step.format);
            EXPECT_EQ(scene.records(), step.records);
            EXPECT_EQ(scene.lines_seen(step.format), step.lines);
        }
    }
}

// Pieces fed to a feed whose line limit is 8 bytes: what its parser was handed and counted.
struct FeedCase {
    const char* name;
    std::vector<std::string> pieces;
    long long records, lines, skipped;
    std::size_t pending;
};

const FeedCase feed_cases[] = {
    {"a line one past the limit is skipped", {"A: 1\nxxxxxxxxx\nA: 2\n"}, 2, 2, 1, 0},
    {"a line of the limit is kept", {"A: 45678\nA: 2\n"}, 2, 2, 0, 0},
    {"a long line across pieces, ended by CRLF", {"A: 1\nxxxx", "xxxxxxxxxxxx", "xx\r\nA: 2\n"},
     2, 2, 1, 0},
    {"a long line in one piece among others", {"A: 1\n" + std::string(30, 'x') + "\nA: 2\nA: 3"},
     2, 2, 1, 4},
    {"a line without end is dropped once past the limit", {"A: 1\n", std::string(20, 'y'), "yy"},
     1, 1, 1, 0},
    {"each long line counts once", {"A: 1\n" + std::string(9, 'x') + "\n", std::string(9, 'x'),
                                    "\n" + std::string(40, 'z') + "\n"},
     1, 1, 3, 0},
};

TEST(Feed, SkipsLinesPastItsLimit) {
    for (const FeedCase& c : feed_cases) {
        SCOPED_TRACE(c.name);
        rawlog::Feed feed;
        feed.set_line_limit(8);
        ASSERT_TRUE(feed.use(formats) && feed.start(2017));
        std::size_t length = 0;
        for (const std::string& piece : c.pieces) {
            char* room = feed.room(piece.size());
            ASSERT_NE(room, nullptr);
            std::memcpy(room, piece.data(), piece.size());
            ASSERT_TRUE(feed.take(piece.size()));
            length += piece.size();
        }
        EXPECT_EQ(feed.tables().facts().solver_lines, c.records);
        EXPECT_EQ(LetterFormat<'A'>::made->lines_seen(), c.lines);
        EXPECT_EQ(feed.skipped_lines(), c.skipped);
        EXPECT_EQ(feed.pending(), c.pending);
        EXPECT_EQ(static_cast<std::size_t>(feed.consumed()) + feed.pending(), length);
    }
}

// Bytes fed to a feed of the A format, whole and then byte by byte: the lines its parser is
// handed (each_line drops empty ones), and the unfinished last line.
struct LineEndCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::string unfinished;
};

const LineEndCase line_end_cases[] = {
    {"LF", "A: 1\nA: 2\nA: 3", {"A: 1", "A: 2"}, "A: 3"},
    {"CRLF", "A: 1\r\nA: 2\r\n", {"A: 1", "A: 2"}, ""},
    {"a lone CR", "A: 1\rA: 2\r", {"A: 1", "A: 2"}, ""},
    {"CR, LF and CRLF mixed", "A: 1\r\rA: 2\n\r\nA: 3\r\n", {"A: 1", "A: 2", "A: 3"}, ""},
};

void feed_pieces(rawlog::Feed& feed, const std::string& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        char* room = feed.room(n);
        ASSERT_NE(room, nullptr);
        std::memcpy(room, bytes.data() + at, n);
        ASSERT_TRUE(feed.take(n));
    }
}

TEST(Feed, EndsLinesAtLfCrlfAndALoneCr) {
    for (const LineEndCase& c : line_end_cases) {
        for (const std::size_t piece : {c.bytes.size(), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", whole"));
            rawlog::Feed feed;
            ASSERT_TRUE(feed.use(formats) && feed.start(2017));
            feed_pieces(feed, c.bytes, piece);
            EXPECT_EQ(LetterFormat<'A'>::made->lines_kept(), c.lines);
            EXPECT_EQ(std::string(feed.unfinished(), feed.pending()), c.unfinished);
            EXPECT_EQ(static_cast<std::size_t>(feed.consumed()) + feed.pending(), c.bytes.size());
        }
    }
}

// A made-up binary format: each record is its length (4 bytes, little-endian) and as many
// bytes; its parser keeps them.
struct CountedFormat {
    class Parser : public FormatParser {
    public:
        void start(int) noexcept override { records_.clear(); }
        bool prefixed(Tables&, const char* p, std::size_t size) noexcept override {
            records_.emplace_back(p, size);
            return true;
        }
        std::vector<std::string> records_;
    };
    static bool looks_like(const char*, const char*) noexcept { return true; }
    static inline Parser* made = nullptr;
    static FormatParser* new_parser() noexcept { return made = new (std::nothrow) Parser; }
    static constexpr LogFormat format = {rawlog::Framing::length_prefixed, looks_like, new_parser};
};

std::string counted(const std::string& payload) {
    const std::size_t n = payload.size();
    return std::string{static_cast<char>(n & 255), static_cast<char>(n >> 8 & 255),
                       static_cast<char>(n >> 16 & 255), static_cast<char>(n >> 24)} +
           payload;
}

TEST(Feed, FramesLengthPrefixedRecordsAndSkipsLongOnes) {
    const LogFormat* const only[] = {&CountedFormat::format};
    const FormatList counted_formats = {only, 1};
    // The third record is past the limit of 8 bytes; the last is unfinished.
    const std::string bytes = counted("one") + counted("") + counted(std::string(9, 'x')) +
                              counted("\n\r two") + counted("three").substr(0, 6);
    for (const std::size_t piece : {bytes.size(), std::size_t(1), std::size_t(5)}) {
        SCOPED_TRACE(piece);
        rawlog::Feed feed;
        feed.set_line_limit(8);
        ASSERT_TRUE(feed.use(counted_formats) && feed.start(2017));
        feed_pieces(feed, bytes, piece);
        EXPECT_EQ(CountedFormat::made->records_, (std::vector<std::string>{"one", "", "\n\r two"}));
        EXPECT_EQ(feed.skipped_lines(), 1);
        EXPECT_EQ(feed.pending(), 6u);
        EXPECT_EQ(static_cast<std::size_t>(feed.consumed()) + feed.pending(), bytes.size());
    }
}

}  // namespace
