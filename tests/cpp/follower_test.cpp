// The file follower's choice of format, with two formats made up here: a log is parsed in
// the first format until a format knows its bytes as its own, and each file it starts
// afresh on is chosen for anew.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "../../src/rawlog/follower.h"
#include "../../src/rawlog/scan.h"

namespace {

using rawlog::FormatList;
using rawlog::FormatParser;
using rawlog::LogFormat;
using rawlog::Tables;

// A format whose records are the lines that start with its letter and a colon; its parser
// counts them as solver lines, and counts every line it was handed.
template <char letter>
struct LetterFormat {
    static bool is_record(const char* p, const char* end) {
        return end - p >= 2 && p[0] == letter && p[1] == ':';
    }

    class Parser : public FormatParser {
    public:
        void start(int) noexcept override { records_ = lines_ = 0; }
        const char* lines(Tables&, const char* p, const char* unscanned,
                          const char* end) noexcept override {
            return rawlog::each_line(p, unscanned, end, [this](const char* line, const char* stop) {
                ++lines_;
                if (is_record(line, stop)) ++records_;
                return true;
            });
        }
        long long solver_lines() const noexcept override { return records_; }
        std::int64_t time_origin() const noexcept override { return 0; }
        unsigned long origin_moves() const noexcept override { return 0; }

        long long lines_seen() const { return lines_; }

    private:
        long long records_ = 0, lines_ = 0;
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
    static constexpr LogFormat format = {looks_like, new_parser};
};

const LogFormat* const both[] = {&LetterFormat<'A'>::format, &LetterFormat<'B'>::format};
const FormatList formats = {both, 2};

class FollowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/follower_test.XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
        ASSERT_TRUE(follower_.set_path(path_.c_str(), path_.size()));
        ASSERT_TRUE(follower_.use(formats));
    }
    void TearDown() override { std::remove(path_.c_str()); }

    void write(const char* text, const char* mode = "ab") {
        FILE* f = std::fopen(path_.c_str(), mode);
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    rawlog::Follower::Status read() {
        const rawlog::Follower::Outcome outcome = follower_.read();
        EXPECT_EQ(outcome.error, 0);
        EXPECT_FALSE(outcome.no_memory);
        return outcome.status;
    }
    // Whether the parser in use is of `letter`'s format, and has counted these records
    // among these lines since it started.
    template <char letter>
    bool parsed_in(long long records, long long lines) {
        const FormatParser* parser = &follower_.parser();
        return parser == LetterFormat<letter>::made && parser->solver_lines() == records &&
               LetterFormat<letter>::made->lines_seen() == lines;
    }

    std::string path_;
    rawlog::Follower follower_;
};

TEST_F(FollowerTest, TheFirstFormatParsesWhatIsItsOwn) {
    write("A: one\nA: two\n");
    EXPECT_EQ(read(), rawlog::Follower::Status::appended);
    EXPECT_TRUE(parsed_in<'A'>(2, 2));
}

TEST_F(FollowerTest, TheFormatThatKnowsTheBytesTakesOver) {
    write("starting\nB: one\nB: two\n");
    EXPECT_EQ(read(), rawlog::Follower::Status::appended);
    // The B parser, started afresh on this chunk, was handed all of it.
    EXPECT_TRUE(parsed_in<'B'>(2, 3));
}

TEST_F(FollowerTest, AFileWithoutRecordsWaitsForItsFormat) {
    write("starting\nstill starting\n");
    EXPECT_EQ(read(), rawlog::Follower::Status::unchanged);
    EXPECT_TRUE(parsed_in<'A'>(0, 2));
    write("B: one\n");
    EXPECT_EQ(read(), rawlog::Follower::Status::appended);
    EXPECT_TRUE(parsed_in<'B'>(1, 1));
    // Once known, the format stays: an A record later is just a line to B.
    write("A: one\nB: two\n");
    EXPECT_EQ(read(), rawlog::Follower::Status::appended);
    EXPECT_TRUE(parsed_in<'B'>(2, 3));
}

TEST_F(FollowerTest, AFileWrittenAfreshIsChosenForAnew) {
    write("B: one\nB: two\nB: three\n");
    EXPECT_EQ(read(), rawlog::Follower::Status::appended);
    EXPECT_TRUE(parsed_in<'B'>(3, 3));
    write("A: one\n", "wb");
    EXPECT_EQ(read(), rawlog::Follower::Status::reset);
    EXPECT_TRUE(parsed_in<'A'>(1, 1));
}

}  // namespace
