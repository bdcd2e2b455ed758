// Tables and names: looking a table or a column up by name, the lists that messages show,
// and the name map's defaults (tables.h has the rest).
#include "tables.h"

namespace rawlog {
namespace {

// Printed names that fill a column of another name; every value column is
// filled by its own name as well.
struct Alias {
    const char* printed;
    const char* column;
};
constexpr Alias default_aliases[] = {{"loss_bbox", "bbox_loss"}, {"loss_cls", "cls_loss"}};

constexpr std::size_t length_of(const char* text) noexcept {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}
constexpr bool same(const char* text, const char* name, std::size_t length) noexcept {
    std::size_t n = 0;
    while (n < length && text[n] && text[n] == name[n]) ++n;
    return n == length && !text[n];
}

// A value column's index in one table's values, or -1.
constexpr int value_column(int table, const char* name, std::size_t length) noexcept {
    const Schema& schema = schemas[table];
    for (int c = fixed_columns; c < schema.count; ++c)
        if (same(schema.columns[c], name, length)) return c - fixed_columns;
    return -1;
}

// The defaults as NameMap::fill() takes them, worked out at compile time: the aliases,
// then each table's value columns, each with the column it fills in each table (an alias
// of a column that no table has is left out).
struct DefaultName {
    const char* printed;
    std::size_t length;
    int columns[table_count];
};
constexpr std::size_t most_default_names() noexcept {
    std::size_t rows = std::size(default_aliases);
    for (const Schema& schema : schemas) rows += schema.values();
    return rows;
}
struct DefaultNames {
    DefaultName row[most_default_names()];
    std::size_t count;
};
constexpr DefaultNames make_default_names() noexcept {
    DefaultNames names{};
    const auto add = [&names](const char* printed, const char* column) {
        DefaultName& row = names.row[names.count];
        row.printed = printed;
        row.length = length_of(printed);
        bool any = false;
        for (int t = 0; t < table_count; ++t) {
            row.columns[t] = value_column(t, column, length_of(column));
            any = any || row.columns[t] >= 0;
        }
        names.count += any;
    };
    for (const Alias& alias : default_aliases) add(alias.printed, alias.column);
    for (const Schema& schema : schemas)
        for (int c = fixed_columns; c < schema.count; ++c) add(schema.columns[c], schema.columns[c]);
    return names;
}
constexpr DefaultNames default_names = make_default_names();

// Names joined as a message lists them, made at compile time.
template <std::size_t Size>
struct Joined {
    char text[Size];
};
template <class Each>
constexpr std::size_t joined_size(Each each) noexcept {
    std::size_t size = 1;
    each([&size](const char* name) { size += length_of(name) + (size > 1 ? 2 : 0); });
    return size;
}
template <std::size_t Size, class Each>
constexpr Joined<Size> join(Each each) noexcept {
    Joined<Size> joined{};
    std::size_t n = 0;
    each([&joined, &n](const char* name) {
        if (n) {
            joined.text[n++] = ',';
            joined.text[n++] = ' ';
        }
        while (*name) joined.text[n++] = *name++;
    });
    return joined;
}

constexpr auto each_value_column = [](auto take) {
    for (const Schema& schema : schemas)
        for (int c = fixed_columns; c < schema.count; ++c) take(schema.columns[c]);
};
constexpr auto each_table_name = [](auto take) {
    for (const Schema& schema : schemas) take(schema.name);
};
constexpr auto value_columns = join<joined_size(each_value_column)>(each_value_column);
constexpr auto table_names = join<joined_size(each_table_name)>(each_table_name);

}  // namespace

int table_named(const char* name, std::size_t length) noexcept {
    for (int t = 0; t < table_count; ++t)
        if (same(schemas[t].name, name, length)) return t;
    return -1;
}

const char* value_column_list() noexcept { return value_columns.text; }
const char* table_list() noexcept { return table_names.text; }

NameMap::Mapped NameMap::map(const char* name, std::size_t length, const char* column,
                             std::size_t column_length) noexcept {
    int columns[table_count];
    bool any = false;
    for (int t = 0; t < table_count; ++t) {
        columns[t] = value_column(t, column, column_length);
        any = any || columns[t] >= 0;
    }
    if (!any) return Mapped::no_such_column;
    return fill(name, length, columns) ? Mapped::yes : Mapped::no_memory;
}

bool NameMap::set_defaults() noexcept {
    for (std::size_t i = 0; i < default_names.count; ++i) {
        const DefaultName& row = default_names.row[i];
        if (!fill(row.printed, row.length, row.columns)) return false;
    }
    return true;
}

bool NameMap::fill(const char* name, std::size_t length, const int (&columns)[table_count]) noexcept {
    if (!columns_.reserve(names_.size() + 1)) return false;
    bool added;
    const std::size_t i = names_.add(name, length, &added);
    if (i == NameIndex::none) return false;
    if (added) {
        Columns none;
        for (int& c : none.of) c = -1;
        columns_.push(none);
    }
    for (int t = 0; t < table_count; ++t)
        if (columns[t] >= 0) columns_[i].of[t] = columns[t];
    return true;
}

}  // namespace rawlog
