// The plain "lines" format: every complete line kept as it is, for a caller that parses the
// lines itself (a CSV log). One format of log_format.h, never asked by the raw reader.
#pragma once

#include <cstddef>

#include "buffer.h"
#include "log_format.h"

namespace rawlog {

class LinesParser final : public FormatParser {
public:
    // The lines a read frames before it stops for its caller to take them.
    static constexpr std::size_t most_framed = std::size_t(8) << 20;

    void start(int) noexcept override { framed_.clear(); }
    const char* lines(Tables& tables, const char* p, const char* unscanned,
                      const char* end) noexcept override;
    bool full() const noexcept override { return framed_.size() >= most_framed; }
    // A skipped line is framed as an empty one, so that counting lines numbers them as the
    // file does.
    bool skipped(Tables& tables) noexcept override {
        const char newline = '\n';
        if (!framed_.reserve(framed_.size() + 1)) return false;
        framed_.append(&newline, 1);
        ++tables.facts().other_changes;
        return true;
    }

    // The lines framed since the last take, each ending in "\n" whatever ended it.
    Buffer<char>& framed() noexcept { return framed_; }

private:
    Buffer<char> framed_;
};

// The format of every file, and the list of it alone.
extern const LogFormat lines_format;
const FormatList& lines_formats() noexcept;

}  // namespace rawlog
