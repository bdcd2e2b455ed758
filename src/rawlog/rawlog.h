// The solver log's parser: turns complete lines of the framework's own log
// (glog records, mixed with whatever the training script prints) into the two
// tables of log.trendchart's schemas. Plain C++ with no interpreter calls, so
// it runs with the interpreter's lock released. It keeps all its state between
// calls: feeding a log line by line in any number of pieces gives the same
// tables as feeding it at once.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace rawlog {

// A growable array of plain values. Growth reports failure instead of
// throwing, so the caller can raise MemoryError with its state intact.
template <class T>
class Buffer {
public:
    Buffer() noexcept = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& back() noexcept { return data_[size_ - 1]; }

    bool reserve(std::size_t wanted) noexcept {
        if (wanted <= capacity_) return true;
        std::size_t capacity = capacity_ ? capacity_ : 64;
        while (capacity < wanted) capacity *= 2;
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (!grown) return false;
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }
    // Only within the reserved capacity.
    void push(const T& value) noexcept { data_[size_++] = value; }
    void resize(std::size_t size) noexcept { size_ = size; }
    bool append(const T* values, std::size_t count) noexcept {
        if (count == 0) return true;  // nothing to copy, and no storage may exist yet
        if (!reserve(size_ + count)) return false;
        std::memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
        return true;
    }
    void clear() noexcept { size_ = 0; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

constexpr double not_a_number = __builtin_nan("");

// The columns of the two tables. The first three are the same in both; the
// output values follow.
constexpr int fixed_columns = 3;  // iters, tm, lr
constexpr const char* train_columns[] = {"iters", "tm", "lr", "bbox_loss", "cls_loss",
                                         "rpn_cls_loss", "rpn_loss_bbox"};
constexpr const char* test_columns[] = {"iters", "tm", "lr", "accuracy", "loss"};
constexpr int train_values = static_cast<int>(std::size(train_columns)) - fixed_columns;
constexpr int test_values = static_cast<int>(std::size(test_columns)) - fixed_columns;
constexpr int max_values = train_values > test_values ? train_values : test_values;

// Printed output names and the value column each fills (-1: none) in the
// training table and in the test table.
struct NameRule {
    const char* printed;
    int train;
    int test;
};
constexpr NameRule default_names[] = {
    {"loss_bbox", 0, -1},    {"loss_cls", 1, -1},      {"bbox_loss", 0, -1},
    {"cls_loss", 1, -1},     {"rpn_cls_loss", 2, -1},  {"rpn_loss_bbox", 3, -1},
    {"accuracy", -1, 0},     {"loss", -1, 1},
};

// A value column's index in one table's values, or -1.
template <std::size_t N>
int value_column(const char* const (&columns)[N], const char* name, std::size_t length) noexcept {
    for (std::size_t i = fixed_columns; i < N; ++i)
        if (std::strlen(columns[i]) == length && std::memcmp(columns[i], name, length) == 0)
            return static_cast<int>(i) - fixed_columns;
    return -1;
}

// --- small scanners over [p, end) -----------------------------------------------------------

// Character classes, one table lookup each: a space (as a regular
// expression's \s), a digit, a character of a source file's name.
enum : unsigned char { space_class = 1, digit_class = 2, file_class = 4 };
struct CharacterClasses {
    unsigned char of[256];
    constexpr CharacterClasses() : of() {
        for (const char c : {' ', '\t', '\n', '\r', '\f', '\v'}) of[static_cast<unsigned char>(c)] = space_class;
        for (int c = '0'; c <= '9'; ++c) of[c] = digit_class | file_class;
        for (int c = 'a'; c <= 'z'; ++c) of[c] = file_class;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] = file_class;
        for (const char c : {'_', '.', '-'}) of[static_cast<unsigned char>(c)] = file_class;
    }
};
constexpr CharacterClasses character_classes;
inline bool in_class(char c, unsigned char which) noexcept {
    return character_classes.of[static_cast<unsigned char>(c)] & which;
}
inline bool is_digit(char c) noexcept { return in_class(c, digit_class); }
inline bool is_space(char c) noexcept { return in_class(c, space_class); }
inline bool is_file_char(char c) noexcept { return in_class(c, file_class); }

template <class Test>
inline const char* skip(const char* p, const char* end, Test test) noexcept {
    while (p < end && test(*p)) ++p;
    return p;
}
inline const char* skip_digits(const char* p, const char* end) noexcept {
    return skip(p, end, is_digit);
}
// To the first space, sixteen characters at a time while sixteen are left
// (where the processor has the vector instructions).
inline const char* skip_non_space(const char* p, const char* end) noexcept {
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A space, or one of \t \n \v \f \r (9 to 13).
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(v, tab), four), four);
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), control));
        if (found) return p + __builtin_ctz(static_cast<unsigned>(found));
    }
#endif
    return skip(p, end, [](char c) { return !is_space(c); });
}

template <std::size_t N>
inline bool starts_with(const char* p, const char* end, const char (&text)[N]) noexcept {
    return static_cast<std::size_t>(end - p) >= N - 1 && std::memcmp(p, text, N - 1) == 0;
}

// The first occurrence of text in [p, end), or null: a scan for one of its
// characters that messages seldom hold (text[anchor]), then a compare. The
// messages are short; memmem's set-up would cost more than the search.
template <std::size_t anchor, std::size_t N>
inline const char* find(const char* p, const char* end, const char (&text)[N]) noexcept {
    constexpr std::size_t length = N - 1;
    static_assert(anchor < length, "the anchor is a character of the text");
    if (static_cast<std::size_t>(end - p) < length) return nullptr;
    const char* last_start = end - length;
    for (const char* q = p + anchor; p <= last_start; p = q - anchor + 1, q = p + anchor) {
        q = static_cast<const char*>(std::memchr(q, text[anchor], last_start + anchor + 1 - q));
        if (!q) return nullptr;
        if (std::memcmp(q - anchor, text, length) == 0) return q - anchor;
    }
    return nullptr;
}

inline int two_digits(const char* p) noexcept { return (p[0] - '0') * 10 + (p[1] - '0'); }

// A decimal "[-]digits[.digits][e[+-]digits]" of at most 15 digits whose
// power of ten is exact in a double: digits and power both exact, one
// multiplication or division rounds correctly. False for anything else.
inline bool simple_number(const char* p, const char* end, double* value) noexcept {
    const bool negative = p < end && *p == '-';
    p += negative;
    std::int64_t digits = 0;
    int count = 0, scale = 0;
    bool any = false;
    for (; p < end && is_digit(*p); ++p, any = true)
        if ((digits || *p != '0') && ++count <= 15) digits = digits * 10 + (*p - '0');
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p); ++p, any = true) {
            if ((digits || *p != '0') && ++count <= 15) digits = digits * 10 + (*p - '0');
            --scale;
        }
    }
    if (!any || count > 15) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool below = p < end && *p == '-';
        p += p < end && (*p == '-' || *p == '+');
        int exponent = 0;
        const char* first = p;
        for (; p < end && is_digit(*p) && p - first < 4; ++p) exponent = exponent * 10 + (*p - '0');
        if (p == first) return false;
        scale += below ? -exponent : exponent;
    }
    if (p != end || scale < -22 || scale > 22) return false;
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double v = static_cast<double>(digits);
    v = scale < 0 ? v / powers[-scale] : v * powers[scale];
    *value = negative ? -v : v;
    return true;
}

// A whole token as a number, as Python's float() reads it; NaN when it is none.
inline double number(const char* p, const char* end) noexcept {
    double simple;
    if (simple_number(p, end, &simple)) return simple;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && (*p == '-' || *p == '+')) return not_a_number;
    }
    double value = 0;
    std::from_chars_result read = std::from_chars(p, end, value);
    if (read.ptr != end || p == end) return not_a_number;
    if (read.ec == std::errc::result_out_of_range) {
        // Beyond a double's range: float() gives 0 or infinity with the token's sign.
        const char* exponent = p;
        while (exponent < end && *exponent != 'e' && *exponent != 'E') ++exponent;
        bool tiny;
        if (exponent < end) {
            tiny = exponent + 1 < end && exponent[1] == '-';
        } else {
            const char* digits = skip(p + (*p == '-'), end, [](char c) { return c == '0'; });
            tiny = digits == end || *digits == '.';
        }
        double magnitude = tiny ? 0.0 : HUGE_VAL;
        return *p == '-' ? -magnitude : magnitude;
    }
    if (read.ec != std::errc()) return not_a_number;
    return value;
}

// Days since 1970-01-01 of a civil date; days past the end of a month run on
// into the next one.
inline std::int64_t days_from_civil(std::int64_t y, int m, int d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The time stamp of a glog record: glog prints no year.
struct Stamp {
    int month;
    int day;
    std::int64_t microsecond_of_day;
};

constexpr std::int64_t microseconds_per_day = 86400LL * 1000000;

// A glog record's prefix "Lmmdd hh:mm:ss.uuuuuu THREAD FILE:LINE] " at p
// (level one of I, W, E, F; 1 to 6 fraction digits; one space after the
// bracket is part of the prefix). Returns the start of the message, or null.
inline const char* record_at(const char* p, const char* end, Stamp* stamp) noexcept {
    if (end - p < 16) return nullptr;
    if (!(p[0] == 'I' || p[0] == 'W' || p[0] == 'E' || p[0] == 'F')) return nullptr;
    if (!(is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) && is_digit(p[4]) && p[5] == ' ' &&
          is_digit(p[6]) && is_digit(p[7]) && p[8] == ':' && is_digit(p[9]) && is_digit(p[10]) &&
          p[11] == ':' && is_digit(p[12]) && is_digit(p[13]) && p[14] == '.'))
        return nullptr;
    const char* q = p + 15;
    const char* fraction_end = skip_digits(q, q + 6 < end ? q + 6 : end);
    if (fraction_end == q || fraction_end == end || !is_space(*fraction_end)) return nullptr;
    std::int64_t fraction = 0;
    for (const char* f = q; f < q + 6; ++f) fraction = fraction * 10 + (f < fraction_end ? *f - '0' : 0);
    q = skip(fraction_end, end, is_space);
    const char* thread_end = skip_digits(q, end);
    if (thread_end == q || thread_end == end || !is_space(*thread_end)) return nullptr;
    q = skip(thread_end, end, is_space);
    const char* file_end = skip(q, end, is_file_char);
    if (file_end == q || file_end == end || *file_end != ':') return nullptr;
    q = file_end + 1;
    const char* line_end = skip_digits(q, end);
    if (line_end == q || line_end == end || *line_end != ']') return nullptr;
    q = line_end + 1;
    if (q < end && is_space(*q)) ++q;

    const int month = two_digits(p + 1), day = two_digits(p + 3);
    const int hour = two_digits(p + 6), minute = two_digits(p + 9), second = two_digits(p + 12);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return nullptr;
    stamp->month = month;
    stamp->day = day;
    stamp->microsecond_of_day = ((hour * 60 + minute) * 60 + second) * 1000000LL + fraction;
    return q;
}

// The leftmost glog record in a line: a record may follow a fragment of the
// script's own output on the same line.
inline const char* find_record(const char* line, const char* end, Stamp* stamp) noexcept {
    if (const char* message = record_at(line, end, stamp)) return message;
    // Elsewhere in the line, a record's first colon is 8 characters into it.
    for (const char* colon = line + 9; end - colon >= 8; ++colon) {
        colon = static_cast<const char*>(std::memchr(colon, ':', end - colon - 7));
        if (!colon) return nullptr;
        if (colon[3] == ':' && colon[6] == '.')
            if (const char* message = record_at(colon - 8, end, stamp)) return message;
    }
    return nullptr;
}

// One of the two tables. Row r holds iters, its time stamp (microseconds from
// the log's first record), lr and the output values; an output that is never
// printed for a row stays NaN.
class Table {
public:
    explicit Table(int values) noexcept : values_(values) {}

    std::size_t rows() const noexcept { return iters_.size(); }
    int values() const noexcept { return values_; }
    const Buffer<double>& iters() const noexcept { return iters_; }
    const Buffer<std::int64_t>& times() const noexcept { return times_; }
    const Buffer<double>& lr() const noexcept { return lr_; }
    const Buffer<double>& value(int i) const noexcept { return value_[i]; }

    // An output line: it opens a new row when the iteration changed since the
    // open row began or when the open row already has this name.
    bool output(double iteration, std::int64_t time, double lr_before, const char* name,
                std::size_t length, int column, double value) noexcept {
        if (!open_ || iters_.back() != iteration || seen(name, length)) {
            if (!open_row(iteration, time, lr_before)) return false;
        }
        if (!remember(name, length)) return false;
        if (column >= 0) value_[column].back() = value;
        return true;
    }

    // The lr printed for an iteration goes to the latest rows of that
    // iteration that have none of their own yet.
    void learning_rate(double iteration, double lr) noexcept {
        const std::size_t n = rows(), first = n > lr_window ? n - lr_window : 0;
        for (std::size_t r = first; r < n; ++r) {
            if (!lr_printed_[r] && iters_[r] == iteration) {
                lr_[r] = lr;
                lr_printed_[r] = 1;
            }
        }
    }

    void clear() noexcept {
        iters_.clear();
        times_.clear();
        lr_.clear();
        lr_printed_.clear();
        for (Buffer<double>& v : value_) v.clear();
        names_.clear();
        open_ = false;
    }

private:
    // The open row and the three before it: the lr line of an iteration
    // follows that iteration's outputs closely.
    static constexpr std::size_t lr_window = 4;

    bool open_row(double iteration, std::int64_t time, double lr_before) noexcept {
        const std::size_t n = rows() + 1;
        if (!(iters_.reserve(n) && times_.reserve(n) && lr_.reserve(n) && lr_printed_.reserve(n)))
            return false;
        for (int i = 0; i < values_; ++i)
            if (!value_[i].reserve(n)) return false;
        iters_.push(iteration);
        times_.push(time);
        lr_.push(lr_before);
        lr_printed_.push(0);
        for (int i = 0; i < values_; ++i) value_[i].push(not_a_number);
        names_.clear();
        open_ = true;
        return true;
    }

    // The names printed so far for the open row, each after its length.
    bool seen(const char* name, std::size_t length) const noexcept {
        const char* p = names_.data();
        const char* end = p + names_.size();
        while (p < end) {
            std::uint32_t n;
            std::memcpy(&n, p, sizeof n);
            p += sizeof n;
            if (n == length && std::memcmp(p, name, length) == 0) return true;
            p += n;
        }
        return false;
    }
    bool remember(const char* name, std::size_t length) noexcept {
        const std::uint32_t n = static_cast<std::uint32_t>(length);
        return names_.reserve(names_.size() + sizeof n + length) &&
               names_.append(reinterpret_cast<const char*>(&n), sizeof n) &&
               names_.append(name, length);
    }

    int values_;
    bool open_ = false;
    Buffer<double> iters_;
    Buffer<std::int64_t> times_;
    Buffer<double> lr_;
    Buffer<unsigned char> lr_printed_;
    Buffer<double> value_[max_values];
    Buffer<char> names_;
};

// Printed output names and the value columns they fill: the defaults, and
// over them whatever the caller maps.
class NameMap {
public:
    // The value column a printed name fills in each table; -1 where it fills none.
    struct Columns {
        int train, test;
    };

    // The columns of a printed name, to be changed in place; a new name is
    // added filling none. Null when memory ran out.
    Columns* columns_of(const char* name, std::size_t length) noexcept {
        const std::size_t i = index_of(name, length);
        if (i < entries_.size()) return &entries_[i].columns;
        if (!entries_.reserve(entries_.size() + 1)) return nullptr;
        const Entry entry{text_.size(), length, {-1, -1}};
        if (!text_.append(name, length)) return nullptr;
        entries_.push(entry);
        return &entries_.back().columns;
    }
    bool set_defaults() noexcept {
        for (const NameRule& rule : default_names) {
            Columns* columns = columns_of(rule.printed, std::strlen(rule.printed));
            if (!columns) return false;
            *columns = Columns{rule.train, rule.test};
        }
        return true;
    }
    Columns find(const char* name, std::size_t length) const noexcept {
        const std::size_t i = index_of(name, length);
        return i < entries_.size() ? entries_[i].columns : Columns{-1, -1};
    }

private:
    struct Entry {
        std::size_t offset, length;
        Columns columns;
    };
    // The entry of a printed name, or entries_.size() when there is none.
    std::size_t index_of(const char* name, std::size_t length) const noexcept {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].length == length &&
                std::memcmp(text_.data() + entries_[i].offset, name, length) == 0)
                return i;
        return entries_.size();
    }
    Buffer<char> text_;
    Buffer<Entry> entries_;
};

// The reading state of one log: everything a later line depends on.
class Parser {
public:
    Parser() noexcept : train_(train_values), test_(test_values) {}

    NameMap& names() noexcept { return names_; }
    const Table& train() const noexcept { return train_; }
    const Table& test() const noexcept { return test_; }
    long long solver_lines() const noexcept { return solver_lines_; }
    // Whether the times count from a "Solving" record (see seconds()).
    bool timed_from_solving() const noexcept { return have_solving_; }

    // The calendar year of the first record (glog prints none); it decides
    // only whether a run crosses a 29 February.
    void start(int year) noexcept {
        train_.clear();
        test_.clear();
        year_ = year;
        day_month_ = 0;
        have_origin_ = have_solving_ = have_first_iteration_ = have_iteration_ = false;
        last_lr_ = not_a_number;
        solver_lines_ = 0;
    }

    // Seconds of a row's time stamp: from the first record that mentions
    // "Solving", else from the first that mentions an iteration, else from
    // the first record.
    double seconds(std::int64_t time) const noexcept {
        const std::int64_t start =
            have_solving_ ? solving_ : have_first_iteration_ ? first_iteration_ : 0;
        return static_cast<double>(time - start) / 1e6;
    }

    // Every complete line from p to end, each line ending at "\n" or "\r"
    // (a CRLF gives an empty line, which counts for nothing); [p, unscanned)
    // is known to hold no line end. Returns the start of the unfinished last
    // line, or null when memory ran out.
    const char* lines(const char* p, const char* unscanned, const char* end) noexcept {
        const char* lf = next(unscanned, end, '\n');
        const char* cr = next(unscanned, end, '\r');
        for (;;) {
            const char* stop = lf < cr ? lf : cr;
            if (stop == end) return p;
            if (stop != p && !line(p, stop)) return nullptr;
            p = stop + 1;
            if (lf < p) lf = next(p, end, '\n');
            if (cr < p) cr = next(p, end, '\r');
        }
    }

private:
    static const char* next(const char* p, const char* end, char c) noexcept {
        const void* found = std::memchr(p, c, end - p);
        return found ? static_cast<const char*>(found) : end;
    }

    bool line(const char* p, const char* end) noexcept {
        Stamp stamp;
        const char* message = find_record(p, end, &stamp);
        return message ? record(stamp, message, end) : true;
    }

    // Microseconds from the first record; a step back of more than 180 days
    // is a new year.
    std::int64_t time_of(const Stamp& s) noexcept {
        std::int64_t at = day_start(s) + s.microsecond_of_day;
        if (have_origin_ && previous_ - at >= 181 * microseconds_per_day) {
            ++year_;
            day_month_ = 0;
            at = day_start(s) + s.microsecond_of_day;
        }
        if (!have_origin_) {
            origin_ = at;
            have_origin_ = true;
        }
        previous_ = at;
        return at - origin_;
    }

    // Microseconds from 1970 to the start of the stamp's day, kept for the
    // day that the records are on.
    std::int64_t day_start(const Stamp& s) noexcept {
        const int day_month = s.month * 32 + s.day;
        if (day_month != day_month_) {
            day_month_ = day_month;
            day_start_ = days_from_civil(year_, s.month, s.day) * microseconds_per_day;
        }
        return day_start_;
    }

    bool record(const Stamp& stamp, const char* m, const char* end) noexcept {
        const std::int64_t time = time_of(stamp);
        if (!have_solving_ && find<0>(m, end, "Solving")) {
            solving_ = time;
            have_solving_ = true;
        }

        // "Iteration N" sets the iteration; "Iteration N, lr = X" prints its lr.
        bool iteration_found = false, lr_found = false;
        double iteration = 0, lr_iteration = 0, lr = 0;
        for (const char* q = m; (q = find<0>(q, end, "Iteration ")); ++q) {
            const char* digits = q + sizeof "Iteration " - 1;
            const char* digits_end = skip_digits(digits, end);
            if (digits_end == digits) continue;
            if (!iteration_found) {
                iteration_found = true;
                iteration = whole_number(digits, digits_end);
            }
            if (starts_with(digits_end, end, ", lr = ")) {
                const char* token = digits_end + sizeof ", lr = " - 1;
                const char* token_end = skip_non_space(token, end);
                if (token_end != token) {
                    lr_found = true;
                    lr_iteration = whole_number(digits, digits_end);
                    lr = number(token, token_end);
                    break;
                }
            }
        }
        if (iteration_found) {
            iteration_ = iteration;
            have_iteration_ = true;
            if (!have_first_iteration_) {
                first_iteration_ = time;
                have_first_iteration_ = true;
            }
        }
        if (lr_found) {
            train_.learning_rate(lr_iteration, lr);
            test_.learning_rate(lr_iteration, lr);
            last_lr_ = lr;
            ++solver_lines_;
            return true;
        }

        // "Train net output #k: NAME = VALUE ..." and the same for "Test".
        bool train_done = false, test_done = false, output = false;
        for (const char* q = m; !(train_done && test_done) && (q = find<12>(q, end, " net output #"));
             ++q) {
            Table* table;
            bool* done;
            if (q - m >= 5 && std::memcmp(q - 5, "Train", 5) == 0) {
                table = &train_;
                done = &train_done;
            } else if (q - m >= 4 && std::memcmp(q - 4, "Test", 4) == 0) {
                table = &test_;
                done = &test_done;
            } else {
                continue;
            }
            if (*done) continue;
            const char* index = q + sizeof " net output #" - 1;
            const char* index_end = skip_digits(index, end);
            if (index_end == index || !starts_with(index_end, end, ": ")) continue;
            const char* name = index_end + 2;
            const char* name_end = skip_non_space(name, end);
            if (name_end == name || !starts_with(name_end, end, " = ")) continue;
            const char* value = name_end + 3;
            const char* value_end = skip_non_space(value, end);
            if (value_end == value) continue;
            *done = output = true;
            if (!have_iteration_) continue;
            const NameMap::Columns columns = names_.find(name, name_end - name);
            if (!table->output(iteration_, time, last_lr_, name, name_end - name,
                               table == &train_ ? columns.train : columns.test,
                               number(value, value_end)))
                return false;
        }
        if (iteration_found || output) ++solver_lines_;
        return true;
    }

    // Digits as a number; exact up to 2^53, as close as a double gets beyond.
    static double whole_number(const char* p, const char* end) noexcept {
        std::uint64_t n = 0;
        const char* exact_end = end - p > 18 ? p + 18 : end;
        for (; p < exact_end; ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
        double value = static_cast<double>(n);
        for (; p < end; ++p) value = value * 10 + (*p - '0');
        return value;
    }

    Table train_, test_;
    NameMap names_;
    int year_ = 1970;
    int day_month_ = 0;  // month * 32 + day of day_start_, 0 for none
    std::int64_t day_start_ = 0;
    bool have_origin_ = false, have_solving_ = false, have_first_iteration_ = false,
         have_iteration_ = false;
    std::int64_t origin_ = 0, previous_ = 0, solving_ = 0, first_iteration_ = 0;
    double iteration_ = 0, last_lr_ = not_a_number;
    long long solver_lines_ = 0;
};

}  // namespace rawlog
