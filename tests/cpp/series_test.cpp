// The name index and the series tables on their own: ids in the order names came, through
// any number of growths and clears; records opened by a new iteration, a new attempt or a
// repeated name;
// every series laid out in full, and as each name's own records; tables reused after a
// clear for another layout.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "../../src/rawlog/series.h"

namespace {

using rawlog::NameIndex;
using rawlog::SeriesTable;
using rawlog::SeriesTables;

std::size_t add(NameIndex& index, const std::string& name, bool* added) {
    return index.add(name.data(), name.size(), added);
}
std::size_t find(const NameIndex& index, const std::string& name) {
    return index.find(name.data(), name.size());
}

// Names that share long prefixes and differ in their last bytes, past every eight-byte step.
std::string name_of(std::size_t k) {
    return std::string(k % 23, 'x') + "output_" + std::to_string(k);
}

TEST(NameIndex, GivesIdsInOrderThroughGrowthAndClears) {
    NameIndex index;
    EXPECT_EQ(find(index, "a"), NameIndex::none);
    constexpr std::size_t count = 50000;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (std::size_t k = 0; k < count; ++k) {
            bool added = false;
            ASSERT_EQ(add(index, name_of(k + round), &added), k);
            ASSERT_TRUE(added);
        }
        for (std::size_t k = 0; k < count; ++k) {
            bool added = true;
            ASSERT_EQ(add(index, name_of(k + round), &added), k);
            ASSERT_FALSE(added);
            ASSERT_EQ(std::string(index.text(k), index.length(k)), name_of(k + round));
        }
        EXPECT_EQ(find(index, name_of(count + round)), NameIndex::none);
        EXPECT_EQ(find(index, name_of(0 + round) + "y"), NameIndex::none);
        EXPECT_EQ(index.size(), count);
        index.clear();
        EXPECT_EQ(index.size(), 0u);
        EXPECT_EQ(find(index, name_of(1 + round)), NameIndex::none);
    }
}

struct Output {
    const char* name;
    double iteration, value;
    std::uint32_t attempt;
};

TEST(SeriesTable, OpensRecordsAndLaysEverySeriesOut) {
    SeriesTable table(-1);
    const Output outputs[] = {{"loss", 0, 1, 0},   {"acc", 0, 0.5, 0}, {"loss", 0, 2, 0},
                              {"acc", 20, NAN, 0}, {"top5", 40, 3, 0}, {"acc", 40, 5, 1}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        bool added;
        const std::string name = outputs[i].name;
        const std::size_t id = table.name(name.data(), name.size(), &added);
        ASSERT_NE(id, NameIndex::none);
        ASSERT_TRUE(table.output(id, outputs[i].iteration, static_cast<std::int64_t>(i),
                                 outputs[i].attempt, outputs[i].value));
    }
    // The repeated name opens the second record, the new iterations the third and fourth,
    // the new attempt the fifth.
    ASSERT_EQ(table.records(), 5u);
    EXPECT_EQ(std::vector<double>(table.iters().data(), table.iters().data() + 5),
              (std::vector<double>{0, 0, 20, 40, 40}));
    EXPECT_EQ(std::vector<std::int64_t>(table.times().data(), table.times().data() + 5),
              (std::vector<std::int64_t>{0, 2, 3, 4, 5}));
    EXPECT_EQ(std::vector<std::uint32_t>(table.attempts().data(), table.attempts().data() + 5),
              (std::vector<std::uint32_t>{0, 0, 0, 0, 1}));
    rawlog::Buffer<double> values;
    rawlog::Buffer<unsigned char> printed;
    ASSERT_TRUE(table.dense(values, printed));
    ASSERT_EQ(values.size(), 15u);
    const unsigned char marks[] = {1, 1, 0, 0, 0, /* acc */ 1, 0, 1, 0, 1,
                                   /* top5 */ 0, 0, 0, 1, 0};
    const double want[] = {1, 2, NAN, NAN, NAN, 0.5, NAN, NAN, NAN, 5, NAN, NAN, NAN, 3, NAN};
    for (std::size_t c = 0; c < 15; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(printed[c], marks[c]);
        EXPECT_TRUE(std::isnan(want[c]) ? std::isnan(values[c]) : values[c] == want[c]);
    }
    // The same values as each name's records only, in record order.
    rawlog::Buffer<std::size_t> starts;
    rawlog::Buffer<unsigned long> records;
    ASSERT_TRUE(table.sparse(starts, records, values));
    EXPECT_EQ(std::vector<std::size_t>(starts.data(), starts.data() + starts.size()),
              (std::vector<std::size_t>{0, 2, 5, 6}));
    EXPECT_EQ(std::vector<unsigned long>(records.data(), records.data() + records.size()),
              (std::vector<unsigned long>{0, 1, 0, 2, 4, 3}));
    const double sparse[] = {1, 2, 0.5, NAN, 5, 3};
    ASSERT_EQ(values.size(), std::size(sparse));
    for (std::size_t v = 0; v < std::size(sparse); ++v) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(std::isnan(sparse[v]) ? std::isnan(values[v]) : values[v] == sparse[v]);
    }
    table.clear();
    EXPECT_EQ(table.records(), 0u);
    EXPECT_EQ(table.attempts().size(), 0u);
    EXPECT_EQ(table.names().size(), 0u);
    ASSERT_TRUE(table.dense(values, printed));
    EXPECT_EQ(values.size(), 0u);
    ASSERT_TRUE(table.sparse(starts, records, values));
    EXPECT_EQ((std::vector<std::size_t>(starts.data(), starts.data() + starts.size())),
              (std::vector<std::size_t>{0}));
    EXPECT_EQ(values.size(), 0u);
}

TEST(SeriesTables, KeepFirstSeenOrderAndReuseTablesForAnotherLayout) {
    SeriesTables tables;
    const auto table = [&tables](const std::string& name, int layout) {
        return tables.table(name.data(), name.size(), layout);
    };
    EXPECT_EQ(table("solver", -1), 0u);
    EXPECT_EQ(table("train", 0), 1u);
    EXPECT_EQ(table("solver", 5), 0u);  // found: its layout stays
    EXPECT_EQ(tables[0].layout(), -1);
    tables.clear();
    EXPECT_EQ(tables.size(), 0u);
    EXPECT_EQ(table("test#1", 1), 0u);
    EXPECT_EQ(tables[0].layout(), 1);
    EXPECT_EQ(table("test", 1), 1u);
    EXPECT_EQ(table("train", 0), 2u);
    EXPECT_EQ(tables[2].layout(), 0);
    EXPECT_EQ(std::string(tables.names().text(2), tables.names().length(2)), "train");
}

}  // namespace
