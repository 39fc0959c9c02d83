#pragma once
// A first-in first-out queue over one circular buffer that grows by doubling as items
// arrive and gives its storage back when it empties, unless that storage is small or was
// reserved. Unlike std::deque it takes no allocation per item for items of a few hundred
// bytes. (A sliding window of the latest samples is a HistoryRing.)

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tolvo_sdk::core {

template <typename T>
class RingQueue {
public:
    // Storage of up to this many items is kept when the queue empties: a queue that sees a
    // steady trickle does not allocate for every burst.
    static constexpr std::size_t kKeptWhenEmpty = 16;

    RingQueue() = default;
    // Room for `reserved` items from the start, kept for good: a queue that its owner holds to
    // that many never allocates.
    explicit RingQueue(std::size_t reserved)
        : cells_(std::bit_ceil(std::max<std::size_t>(reserved, 1))),
          kept_(std::max(kKeptWhenEmpty, cells_.size())) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](std::size_t index) { return *cells_[(head_ + index) & (cells_.size() - 1)]; }
    T& front() { return (*this)[0]; }

    void push_back(T item) {
        if (size_ == cells_.size()) grow();
        cells_[(head_ + size_) & (cells_.size() - 1)].emplace(std::move(item));
        ++size_;
    }

    void pop_front() {
        cells_[head_].reset();
        head_ = (head_ + 1) & (cells_.size() - 1);
        if (--size_ == 0) {
            head_ = 0;
            if (cells_.size() > kept_) std::vector<std::optional<T>>().swap(cells_);
        }
    }

private:
    void grow() {
        std::vector<std::optional<T>> larger(cells_.empty() ? 4 : 2 * cells_.size());
        for (std::size_t i = 0; i < size_; ++i)
            larger[i] = std::move(cells_[(head_ + i) & (cells_.size() - 1)]);
        cells_.swap(larger);
        head_ = 0;
    }

    std::vector<std::optional<T>> cells_;  // a power of two in size, or empty
    std::size_t kept_ = kKeptWhenEmpty;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tolvo_sdk::core
