// The glog format: the solver's lines among its records (glog_record.h) ("Solving",
// "Iteration N", "Iteration N, loss = X", "Iteration N, lr = X", "Iteration N, Testing net
// (#k)", "Train net output #k: NAME = VALUE"), the markers of its attempts, and the solver's
// parameters (max_iter among them). The parser's hot path: lines() runs through every byte
// of a log.
#include "glog_format.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "glog_record.h"
#include "printed_block.h"
#include "scan.h"
#include "stamps.h"

namespace rawlog {
namespace {

// The word before " net output #" names the layout table that an output line fills; the
// series table it fills has the layout table's name, and for a net numbered by "Testing
// net (#k)" with k > 0, that name and "#k".
struct OutputRule {
    const char* word;
    std::size_t length;
    int table;
    bool numbered;
};
template <std::size_t N>
constexpr OutputRule output_rule(const char (&word)[N], int table, bool numbered) noexcept {
    return OutputRule{word, N - 1, table, numbered};
}
constexpr OutputRule output_rules[] = {output_rule("Train", train_table, false),
                                       output_rule("Test", test_table, true)};

// The solver's own values, each in its line "Iteration N, NAME = X" (the loss also as
// "Iteration N (...), loss = X"), in the series table of this name.
constexpr char solver_table[] = "solver";

// The longest net number kept; a longer one names no table.
constexpr std::size_t most_net_digits = 18;
// The longest series table name: a layout table's, "#" and a net number.
constexpr std::size_t longest_series_table_name() noexcept {
    return longest_table_name() + 1 + most_net_digits;
}

// The value token of a loss line after an iteration's digits, or null.
inline const char* loss_token(const char* digits_end, const char* end) noexcept {
    if (starts_with(digits_end, end, ", loss = ")) return digits_end + sizeof ", loss = " - 1;
    if (!starts_with(digits_end, end, " (")) return nullptr;
    const char* found = find<0>(digits_end, end, "), loss = ");
    return found ? found + sizeof "), loss = " - 1 : nullptr;
}

// A parameter line "max_iter: N" (no record: the solver prints its parameters one a line
// after a record).
inline bool max_iter_line(const char* line, const char* end, double* max_iter) noexcept {
    if (!starts_with(line, end, "max_iter: ")) return false;
    const char* digits = line + sizeof "max_iter: " - 1;
    const char* digits_end = skip_digits(digits, end);
    if (digits_end == digits || skip(digits_end, end, is_space) != end) return false;
    *max_iter = whole_number(digits, digits_end);
    return true;
}

// The records that open an attempt, and those that name its train net and its snapshot.
constexpr char initializing[] = "Initializing solver from parameters";
constexpr char solving[] = "Solving ";
constexpr char restoring[] = "Restoring previous solver status from ";
constexpr char creating[] = "Creating training net from ";
constexpr const char* train_net_files[] = {"net file: ", "train_net file: "};
constexpr char net_parameter[] = "net parameter";
// The training net printed after the solver's parameters: its name and first batch size
// are kept with them, under these keys.
constexpr char initializing_net[] = "Initializing net from parameters";
constexpr char net_name_key[] = "net_name", batch_size_key[] = "batch_size";
constexpr bool holds_ing(const char* text) noexcept {
    for (; text[0] && text[1] && text[2]; ++text)
        if (text[0] == 'i' && text[1] == 'n' && text[2] == 'g') return true;
    return false;
}
static_assert(holds_ing(initializing) && holds_ing(solving) && holds_ing(restoring) &&
                  holds_ing(creating) && holds_ing(initializing_net),
              "one search tells a record that holds no marker");

// How many tables the rules route to: a record fills each at most once, and its scan for
// outputs ends when all have theirs.
constexpr int tables_filled() noexcept {
    int count = 0;
    for (int t = 0; t < table_count; ++t) {
        bool filled = false;
        for (const OutputRule& rule : output_rules) filled = filled || rule.table == t;
        count += filled;
    }
    return count;
}
constexpr int filled_tables = tables_filled();

// The table of the output line whose " net output #" is at q, or -1: the first rule whose
// word stands before it, each compared at its constant length.
template <std::size_t R>
inline bool word_before(const char* message, const char* q) noexcept {
    constexpr OutputRule rule = output_rules[R];
    return static_cast<std::size_t>(q - message) >= rule.length &&
           std::memcmp(q - rule.length, rule.word, rule.length) == 0;
}
template <std::size_t... R>
inline int output_table(const char* message, const char* q, std::index_sequence<R...>) noexcept {
    int table = -1;
    static_cast<void>(((word_before<R>(message, q) && (table = output_rules[R].table, true)) || ...));
    return table;
}
inline int output_table(const char* message, const char* q) noexcept {
    return output_table(message, q, std::make_index_sequence<std::size(output_rules)>());
}

// The reading state of a glog log.
class GlogParser final : public FormatParser {
public:
    GlogParser() noexcept { start(1970); }

    void start(int year) noexcept override {
        clock_.start(year);
        have_solving_ = have_first_iteration_ = have_iteration_ = false;
        last_lr_ = not_a_number;
        solver_series_ = NameIndex::none;
        for (std::size_t& id : series_of_) id = NameIndex::none;
        net_digits_ = 0;
        attempt_has_iteration_ = false;
        attempt_iteration_ = 0;
        in_parameters_ = parameters_fresh_ = net_wanted_ = in_net_ = false;
        block_.reset();
    }

    const char* lines(Tables& tables, const char* p, const char* unscanned,
                      const char* end) noexcept override {
        return each_line(p, unscanned, end,
                         [this, &tables](const char* line, const char* line_end) {
                             Stamp stamp;
                             const char* message = find_record(line, line_end, &stamp);
                             if (message) {
                                 in_parameters_ = in_net_ = false;  // a record ends them
                                 return record(tables, stamp, message, line_end);
                             }
                             max_iter_line(line, line_end, &tables.facts().max_iter);
                             if (in_net_) return net_line(tables, line, line_end);
                             return !in_parameters_ || parameter_line(tables, line, line_end);
                         });
    }

private:
    // The times count from the first record that mentions "Solving", else from the first
    // that mentions an iteration, else from the first record; a move moves the times of
    // the rows there are.
    static void move_origin(Tables& tables, std::int64_t time) noexcept {
        tables.facts().time_origin = time;
        if (tables.any_rows()) ++tables.facts().other_changes;
    }

    // The series table of a layout table's outputs (the numbered net's for that rule), made
    // when first filled; none when memory ran out.
    std::size_t series_of(Tables& tables, const OutputRule& rule) noexcept {
        std::size_t& id = series_of_[rule.table];
        if (id != NameIndex::none) return id;
        char name[longest_series_table_name()];
        const char* schema_name = schemas[rule.table].name;
        std::size_t n = std::strlen(schema_name);
        std::memcpy(name, schema_name, n);
        if (rule.numbered && net_digits_) {
            name[n++] = '#';
            std::memcpy(name + n, net_, net_digits_);
            n += net_digits_;
        }
        return id = tables.series().table(name, n, rule.table);
    }
    std::size_t solver_series(Tables& tables) noexcept {
        if (solver_series_ == NameIndex::none)
            solver_series_ = tables.series().table(solver_table, sizeof solver_table - 1, -1);
        return solver_series_;
    }
    // "Testing net (#k)": the test outputs that follow are net k's.
    void test_net(const char* digits, const char* digits_end) noexcept {
        digits = skip(digits, digits_end, [](char c) { return c == '0'; });
        const std::size_t n = digits_end - digits;
        if (n > most_net_digits) return;
        std::memcpy(net_, digits, n);
        net_digits_ = n;
        for (const OutputRule& rule : output_rules)
            if (rule.numbered) series_of_[rule.table] = NameIndex::none;
    }

    // A marker of an attempt: it opens a new one when the current one has an iteration.
    bool mark(Tables& tables, Marker marker) noexcept {
        Attempts& attempts = tables.facts().attempts;
        if (!attempt_has_iteration_) {
            attempts.mark(marker);
            return true;
        }
        attempt_has_iteration_ = false;
        return attempts.open(marker);
    }
    bool markers(Tables& tables, const char* m, const char* end) noexcept {
        // Every marker holds "ing", which the solver's busiest lines never hold.
        if (!find<2>(m, end, "ing")) return true;
        Attempts& attempts = tables.facts().attempts;
        if (find<8>(m, end, initializing)) {
            if (!mark(tables, Marker::solver)) return false;
            in_parameters_ = parameters_fresh_ = net_wanted_ = true;
            block_.reset();
        }
        if (net_wanted_ && find<0>(m, end, initializing_net)) {
            net_wanted_ = false;
            in_net_ = true;
            block_.reset();
        }
        if (find<0>(m, end, solving) && !mark(tables, Marker::solver)) return false;
        if (const char* q = find<0>(m, end, restoring)) {
            const Marked snapshot = marked(q + sizeof restoring - 1, end);
            if (!(mark(tables, Marker::restore) &&
                  attempts.set_snapshot(snapshot.text, snapshot.length)))
                return false;
        }
        if (const char* q = find<0>(m, end, creating)) {
            q += sizeof creating - 1;
            for (const char* file : train_net_files) {
                const std::size_t n = std::strlen(file);
                if (static_cast<std::size_t>(end - q) >= n && std::memcmp(q, file, n) == 0) {
                    const Marked net = marked(q + n, end);
                    return attempts.set_train_net(net.text, net.length, true);
                }
            }
            if (starts_with(q, end, net_parameter)) return attempts.set_train_net(q, 0, false);
        }
        return true;
    }

    // A line of the parameters printed after "Initializing solver from parameters": a
    // top-level "key: value" is kept, a nested block "name { ... }" skipped.
    bool parameter_line(Tables& tables, const char* line, const char* end) noexcept {
        Marked key, value;
        if (!block_.key_value(line, end, &key, &value) || block_.depth()) return true;
        Parameters& parameters = tables.facts().parameters;
        if (parameters_fresh_) {
            parameters.clear();
            parameters_fresh_ = false;
        }
        return parameters.add(key.text, key.length, value.text, value.length);
    }
    // A line of the training net printed after them: its top-level name, and the first
    // batch_size of any of its layers, join the parameters of that printing.
    bool net_line(Tables& tables, const char* line, const char* end) noexcept {
        Marked key, value;
        if (!block_.key_value(line, end, &key, &value) || parameters_fresh_) return true;
        Parameters& parameters = tables.facts().parameters;
        if (!block_.depth() && key.length == 4 && std::memcmp(key.text, "name", 4) == 0)
            return parameters.add(net_name_key, sizeof net_name_key - 1, value.text,
                                  value.length);
        if (key.length == sizeof batch_size_key - 1 &&
            std::memcmp(key.text, batch_size_key, key.length) == 0)
            return parameters.add(batch_size_key, key.length, value.text, value.length);
        return true;
    }

    bool record(Tables& tables, const Stamp& stamp, const char* m, const char* end) noexcept {
        std::int64_t time;
        if (!clock_.time_of(stamp, &time)) return true;  // past the last year
        if (!tables.facts().have_start) {
            tables.facts().have_start = true;
            tables.facts().start = clock_.origin();
        }
        if (!have_solving_ && find<0>(m, end, "Solving")) {
            have_solving_ = true;
            move_origin(tables, time);
        }

        // "Iteration N" sets the iteration; "Iteration N, lr = X" prints its lr,
        // "Iteration N, loss = X" the solver's loss.
        bool iteration_found = false, lr_found = false, loss_found = false;
        double iteration = 0, lr_iteration = 0, lr = 0, loss_iteration = 0, loss = 0;
        for (const char* q = m; (q = find<0>(q, end, "Iteration ")); ++q) {
            const char* digits = q + sizeof "Iteration " - 1;
            const char* digits_end = skip_digits(digits, end);
            if (digits_end == digits) continue;
            if (!fits_count(digits, digits_end)) {
                // No record; the outputs that follow have no iteration to be booked at.
                ++tables.facts().unread_lines;
                ++tables.facts().other_changes;
                have_iteration_ = false;
                return true;
            }
            if (!iteration_found) {
                iteration_found = true;
                iteration = whole_number(digits, digits_end);
            }
            if (!loss_found) {
                if (const char* token = loss_token(digits_end, end)) {
                    const char* token_end = skip_non_space(token, end);
                    if (token_end != token) {
                        loss_found = true;
                        loss_iteration = whole_number(digits, digits_end);
                        loss = number(token, token_end);
                    }
                }
            }
            if (starts_with(digits_end, end, ", Testing net (#")) {
                const char* net = digits_end + sizeof ", Testing net (#" - 1;
                const char* net_end = skip_digits(net, end);
                if (net_end != net && net_end < end && *net_end == ')') test_net(net, net_end);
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
            // Iterations that fall back without a marker are another attempt.
            if (attempt_has_iteration_ && iteration < attempt_iteration_ &&
                !tables.facts().attempts.open(Marker::fallback))
                return false;
            attempt_has_iteration_ = true;
            attempt_iteration_ = iteration;
            iteration_ = iteration;
            have_iteration_ = true;
            if (!have_first_iteration_) {
                have_first_iteration_ = true;
                if (!have_solving_) move_origin(tables, time);
            }
        }
        if (loss_found && !solver_value(tables, "loss", loss_iteration, time, loss)) return false;
        if (lr_found) {
            for (int t = 0; t < table_count; ++t) tables[t].learning_rate(lr_iteration, lr);
            last_lr_ = lr;
            ++tables.facts().solver_lines;
            return solver_value(tables, "lr", lr_iteration, time, lr);
        }

        // "Train net output #k: NAME = VALUE ...", and the same for each table's word;
        // the first complete one for each table counts.
        bool filled[table_count] = {};
        int filled_count = 0;
        bool output = false;
        for (const char* q = m;
             filled_count < filled_tables && (q = find<12>(q, end, " net output #")); ++q) {
            const int table = output_table(m, q);
            if (table < 0 || filled[table]) continue;
            const char* index = q + sizeof " net output #" - 1;
            const char* index_end = skip_digits(index, end);
            if (index_end == index || !starts_with(index_end, end, ": ")) continue;
            const char* name = index_end + 2;
            const char* name_end = skip_non_space(name, end);
            if (name_end == name || !starts_with(name_end, end, " = ")) continue;
            const char* value = name_end + 3;
            const char* value_end = skip_non_space(value, end);
            if (value_end == value) continue;
            filled[table] = output = true;
            ++filled_count;
            if (!have_iteration_) continue;
            const std::size_t series = series_of(tables, rule_of(table));
            if (series == NameIndex::none ||
                !tables.output(series, name, name_end - name, iteration_, time, last_lr_,
                               number(value, value_end)))
                return false;
        }
        if (iteration_found || output)
            ++tables.facts().solver_lines;
        else if (!markers(tables, m, end))  // a marker's record prints neither
            return false;
        return true;
    }

    template <std::size_t N>
    bool solver_value(Tables& tables, const char (&name)[N], double iteration, std::int64_t time,
                      double value) noexcept {
        const std::size_t series = solver_series(tables);
        return series != NameIndex::none &&
               tables.output(series, name, N - 1, iteration, time, not_a_number, value);
    }
    static const OutputRule& rule_of(int table) noexcept {
        std::size_t r = 0;
        while (output_rules[r].table != table) ++r;
        return output_rules[r];
    }

    Clock clock_;
    bool have_solving_ = false, have_first_iteration_ = false, have_iteration_ = false;
    double iteration_ = 0, last_lr_ = not_a_number;
    std::size_t solver_series_ = NameIndex::none;
    std::size_t series_of_[table_count];  // by layout table; none: not looked up yet
    char net_[most_net_digits];  // the number of the test net that prints now ("": 0)
    std::size_t net_digits_ = 0;
    // The current attempt: whether it has a record with an iteration, and its last.
    bool attempt_has_iteration_ = false;
    double attempt_iteration_ = 0;
    // Within the parameters' lines; their first key clears those printed before; the
    // nesting of blocks.
    bool in_parameters_ = false, parameters_fresh_ = false;
    // The training net's printing is waited for after the solver's parameters; within it.
    bool net_wanted_ = false, in_net_ = false;
    PrintedBlock block_;
};

// Does this start of a file hold a glog record on any of its lines?
bool looks_like(const char* p, const char* end) noexcept {
    bool found = false;
    while (p < end && !found) {
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
        Stamp stamp;
        found = find_record(p, stop, &stamp) != nullptr;
        p = stop + 1;
    }
    return found;
}

}  // namespace

const LogFormat glog_format = {Framing::lines, looks_like, new_parser<GlogParser>};

}  // namespace rawlog
