// The process-wide cache of traceback-entry descriptions: a sorted array of
// (key, description), so that each description is made once and reused.
#pragma once

#include <Python.h>

namespace trendchart {

class EntryDescriptionCache {
public:
    struct Entry {
        int key;
        PyObject* description;  // owned for the life of the process
        const char* made_for;  // the function name it was made for, if given
    };

    // The position of the first entry whose key is not less than `key`.
    int search(int key) const;
    // The entry under `key`, or null.
    const Entry* entry(int key) const;
    // Takes a reference of its own to `description`. Key 0 is never cached,
    // and when memory runs out the description is simply not cached.
    void insert(int key, PyObject* description, const char* made_for = nullptr);

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    const Entry& operator[](int position) const { return entries_[position]; }

    static constexpr int growth = 64;

private:
    // Never freed: the cache lasts until the process ends.
    Entry* entries_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

}  // namespace trendchart
