// The growable array of plain values that the reader keeps its lines, rows and names in.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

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
        // A small first capacity: a log of 10^5 test nets has 10^5 series tables of a
        // few values each.
        std::size_t capacity = capacity_ ? capacity_ : wanted < 4 ? 4 : wanted;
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
    void swap(Buffer& other) noexcept {
        T* data = data_;
        std::size_t size = size_, capacity = capacity_;
        data_ = other.data_, size_ = other.size_, capacity_ = other.capacity_;
        other.data_ = data, other.size_ = size, other.capacity_ = capacity;
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace rawlog
