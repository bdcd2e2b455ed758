// The entry-description cache on its own, with the interpreter embedded so
// that descriptions are real objects whose references can be counted.
#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "compat.h"
#include "../../src/trendchart/entry_cache.h"

using trendchart::EntryDescriptionCache;

namespace {

// Gives a new reference that the test must release. The text contains the key, so a description
// found under the wrong key can be recognised.
PyObject* description(int key) { return pyglue::text_from_format("description %d", key); }

// The description cached under `key`, or null.
PyObject* cached(const EntryDescriptionCache& cache, int key) {
    // The result is borrowed from the cache, so looking something up doesn't disturb the reference
    // counts the tests check.
    const EntryDescriptionCache::Entry* entry = cache.entry(key);
    return entry ? entry->description : nullptr;
}

std::vector<int> keys_of(const EntryDescriptionCache& cache) {
    std::vector<int> keys;
    // Keys are read in array order and not sorted here, so a comparison also checks the cache's
    // own ordering.
    for (int i = 0; i < cache.count(); ++i) keys.push_back(cache[i].key);
    return keys;
}

TEST(EntryDescriptionCache, StartsWithoutArrayAndAllocatesSixtyFourOnFirstInsert) {
    EntryDescriptionCache cache;
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.capacity(), 0);
    EXPECT_EQ(cache.search(5), 0);
    EXPECT_EQ(cached(cache, 5), nullptr);
    PyObject* d = description(5);
    cache.insert(5, d);
    EXPECT_EQ(cache.capacity(), 64);
    EXPECT_EQ(cached(cache, 5), d);
    EXPECT_EQ(Py_REFCNT(d), 2) << "the cache holds a reference of its own";
    Py_DECREF(d);
}

TEST(EntryDescriptionCache, KeyZeroIsNeverCached) {
    EntryDescriptionCache cache;
    PyObject* d = description(0);
    // entry_description skips the lookup for key 0 but still calls insert, so it relies on insert
    // ignoring that key and taking no reference.
    cache.insert(0, d);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(Py_REFCNT(d), 1);
    Py_DECREF(d);
}

TEST(EntryDescriptionCache, KeepsKeysAscendingNegativeFirstAndGrowsBySixtyFour) {
    EntryDescriptionCache cache;
    std::vector<int> keys;
    // Odd numbers stay positive and even ones turn negative, which gives fifty keys of each sign.
    // The fixed seed makes the shuffled order the same in each run on a given library.
    for (int k = 1; k <= 100; ++k) keys.push_back(k % 2 ? k : -k);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    std::vector<int> capacities;
    for (int key : keys) {
        PyObject* d = description(key);
        cache.insert(key, d);
        // From here the cache holds the only reference, so reading the text back later shows that
        // growth kept the objects alive.
        Py_DECREF(d);
        capacities.push_back(cache.capacity());
    }
    // Index 63 is the state after the 64th insert, when the array is exactly full.
    EXPECT_EQ(capacities[63], 64);
    EXPECT_EQ(capacities[64], 128) << "the 65th key grows the array";
    EXPECT_EQ(cache.count(), 100);
    std::vector<int> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys_of(cache), sorted);
    EXPECT_LT(cache[0].key, 0);
    for (int key : keys) {
        PyObject* found = cached(cache, key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(std::string(pyglue::chars_of(found)), "description " + std::to_string(key));
    }
    // The misses cover a key above the last, one below the first and one that falls between stored
    // keys.
    EXPECT_EQ(cached(cache, 1000), nullptr);
    EXPECT_EQ(cached(cache, -1000), nullptr);
    EXPECT_EQ(cached(cache, 2), nullptr) << "only -2 was inserted";
}

TEST(EntryDescriptionCache, GrowsPastOneHundredTwentyEight) {
    EntryDescriptionCache cache;
    for (int key = 1; key <= 129; ++key) {
        PyObject* d = description(key);
        cache.insert(key, d);
        Py_DECREF(d);
    }
    // 129 keys are one more than two steps of 64 can hold, so a third step gives 192.
    EXPECT_EQ(cache.capacity(), 192);
    EXPECT_EQ(cache.count(), 129);
    EXPECT_EQ(cache.search(130), 129) << "a key above the last goes to the end";
    EXPECT_EQ(cache.search(0), 0);
    EXPECT_EQ(cache.search(64), 63);
}

TEST(EntryDescriptionCache, SearchGivesFirstPositionNotBelowKey) {
    EntryDescriptionCache cache;
    for (int key : {-30, -10, 10, 20, 40}) {
        PyObject* d = description(key);
        cache.insert(key, d);
        Py_DECREF(d);
    }
    // A key that is absent gets the position where it would be inserted: 15 lies between 10 at
    // position 2 and 20 at position 3, so it gives 3, while 41 gives 5, the count.
    const std::vector<std::pair<int, int>> cases = {
        {-40, 0}, {-30, 0}, {-20, 1}, {-10, 1}, {5, 2}, {10, 2},
        {15, 3},  {20, 3},  {30, 4},  {40, 4},  {41, 5},
    };
    for (const auto& [key, position] : cases) EXPECT_EQ(cache.search(key), position) << key;
}

TEST(EntryDescriptionCache, InsertUnderExistingKeyReplacesAndReleasesTheOld) {
    // What a report nested in the making of a description leaves behind.
    EntryDescriptionCache cache;
    PyObject* first = description(21);
    PyObject* second = description(21);
    cache.insert(21, first);
    cache.insert(-7, first);
    // Before this, first has three references: the test's own, key 21 and key -7. Replacing it
    // under 21 drops one and leaves the count of entries at 2.
    cache.insert(21, second);
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cached(cache, 21), second);
    EXPECT_EQ(Py_REFCNT(first), 2) << "released by key 21, still held by key -7";
    EXPECT_EQ(Py_REFCNT(second), 2);
    Py_DECREF(first);
    Py_DECREF(second);
}

}  // namespace

int main(int argc, char** argv) {
    // The tests make Python objects, so the interpreter has to be running before the first of them
    // starts.
    Py_Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
