#pragma once
// A first-in first-out buffer of at most `capacity` items: a new item past that overwrites the
// oldest. Memory grows with what is held and never beyond the capacity.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace plot {

template <typename T> class Ring {
public:
    explicit Ring(std::size_t capacity = 1) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    void push(const T& item) {
        if (items_.size() < capacity_) {
            // Grow by doubling, but never past the capacity.
            if (items_.size() == items_.capacity())
                items_.reserve(std::min(capacity_, std::max<std::size_t>(16, 2 * items_.size())));
            items_.push_back(item);
            return;
        }
        items_[head_] = item;
        head_ = (head_ + 1) % capacity_;
    }

    // Oldest first: index 0 is the oldest item held.
    const T& operator[](std::size_t index) const {
        const std::size_t at = head_ + index;
        return items_[at < items_.size() ? at : at - items_.size()];
    }
    const T& back() const { return (*this)[size() - 1]; }

    // Items [first, last) in order, as at most two contiguous stretches, for tight loops.
    template <typename Visit>
    void forEachSpan(std::size_t first, std::size_t last, Visit visit) const {
        if (first >= last) return;
        const std::size_t n = items_.size();
        const std::size_t begin = head_ + first;
        const std::size_t end = head_ + last;
        const T* data = items_.data();
        if (end <= n) {
            visit(std::span<const T>(data + begin, last - first));
        } else if (begin >= n) {
            visit(std::span<const T>(data + begin - n, last - first));
        } else {
            visit(std::span<const T>(data + begin, n - begin));
            visit(std::span<const T>(data, end - n));
        }
    }

    // The first index whose item is not less than `key` by `less(item, key)`; items must be
    // sorted that way.
    template <typename Key, typename Less> std::size_t lowerBound(const Key& key, Less less) const {
        std::size_t low = 0;
        std::size_t high = size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (less((*this)[mid], key))
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // Keeps the newest `capacity` items.
    void setCapacity(std::size_t capacity) {
        capacity = std::max<std::size_t>(capacity, 1);
        std::vector<T> kept;
        const std::size_t keep = std::min(size(), capacity);
        kept.reserve(keep);
        for (std::size_t i = size() - keep; i < size(); ++i)
            kept.push_back((*this)[i]);
        items_ = std::move(kept);
        head_ = 0;
        capacity_ = capacity;
    }

    void clear() {
        items_ = {};
        head_ = 0;
    }

private:
    std::size_t capacity_;
    std::vector<T> items_;
    std::size_t head_ = 0; // the oldest item, once the buffer is full
};

} // namespace plot
