// The entry-description cache. Insertion searches afresh and calls nothing
// in the interpreter between its search and its change of the array, so a
// report nested in the making of a description cannot break the order.
#include "entry_cache.h"

#include <cstring>

namespace trendchart {

int EntryDescriptionCache::search(int key) const {
    // Keys mostly arrive in ascending order: a key above the last costs one
    // comparison.
    if (count_ >= 1 && key > entries_[count_ - 1].key) return count_;
    int lo = 0;
    int hi = count_ - 1;
    int mid = 0;
    while (lo < hi) {
        mid = lo + (hi - lo) / 2;
        if (key < entries_[mid].key) {
            hi = mid;
        } else if (key > entries_[mid].key) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    if (count_ == 0) return 0;
    return key <= entries_[mid].key ? mid : mid + 1;
}

const EntryDescriptionCache::Entry* EntryDescriptionCache::entry(int key) const {
    const int position = search(key);
    if (position < count_ && entries_[position].key == key) return &entries_[position];
    return nullptr;
}

void EntryDescriptionCache::insert(int key, PyObject* description, const char* made_for) {
    if (key == 0) return;
    if (!entries_) {
        Entry* entries = static_cast<Entry*>(PyMem_Malloc(growth * sizeof(Entry)));
        if (!entries) return;
        Py_INCREF(description);
        entries[0] = Entry{key, description, made_for};
        entries_ = entries;
        capacity_ = growth;
        count_ = 1;
        return;
    }
    const int position = search(key);
    if (position < count_ && entries_[position].key == key) {
        PyObject* old = entries_[position].description;
        Py_INCREF(description);
        entries_[position].description = description;
        entries_[position].made_for = made_for;
        Py_DECREF(old);
        return;
    }
    if (count_ == capacity_) {
        Entry* entries =
            static_cast<Entry*>(PyMem_Realloc(entries_, (capacity_ + growth) * sizeof(Entry)));
        if (!entries) return;
        entries_ = entries;
        capacity_ += growth;
    }
    std::memmove(entries_ + position + 1, entries_ + position,
                 (count_ - position) * sizeof(Entry));
    Py_INCREF(description);
    entries_[position] = Entry{key, description, made_for};
    ++count_;
}

}  // namespace trendchart
