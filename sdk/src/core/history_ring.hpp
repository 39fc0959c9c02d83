#pragma once
// The latest `Length` samples of `Channels` channels in fixed storage: each new sample
// (one value per channel) overwrites the oldest. Channel-major, so one channel's history is
// one array, oldest first from write_index() on. Unlike RingQueue nothing is taken out and
// nothing is allocated: it is a sliding window over a stream.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace tolvo_sdk::core {

template <typename T, std::size_t Channels, std::size_t Length>
class HistoryRing {
public:
    using Channel = std::array<T, Length>;
    using Storage = std::array<Channel, Channels>;

    // Writes one sample, `value_of(channel)` for each channel.
    template <typename ValueOf>
    void push(ValueOf&& value_of) {
        for (std::size_t channel = 0; channel < Channels; ++channel)
            storage_[channel][next_] = value_of(channel);
        if (++next_ == Length) {
            next_ = 0;
            full_ = true;
        }
    }

    void push_value(T value) requires(Channels == 1) {
        push([&value](std::size_t) { return value; });
    }

    bool full() const { return full_; }
    // The samples written since the start (or the last restart), at most Length.
    std::size_t size() const { return full_ ? Length : next_; }
    // Where the next sample goes: the oldest sample once full.
    std::size_t write_index() const { return next_; }
    // In storage order, not time order.
    const Storage& storage() const { return storage_; }
    std::span<const T, Length> channel(std::size_t index) const { return storage_[index]; }

    // The `back`-th latest sample of `channel`, 1 being the latest; `back` at most Length.
    const T& latest(std::size_t channel, std::size_t back) const {
        return storage_[channel][(next_ + Length - back) % Length];
    }

    // Copies `channel` oldest first to `out`, a whole Length; returns the end of what it wrote.
    template <typename Out>
    Out copy_oldest_first(std::size_t channel, Out out) const {
        const auto& values = storage_[channel];
        const auto oldest = values.begin() + static_cast<std::ptrdiff_t>(next_);
        out = std::copy(oldest, values.end(), out);
        return std::copy(values.begin(), oldest, out);
    }

    friend bool operator==(const HistoryRing&, const HistoryRing&) = default;

    // Starts filling again from the first position; the samples stay until overwritten.
    void restart() {
        next_ = 0;
        full_ = false;
    }

private:
    Storage storage_{};
    std::size_t next_ = 0;
    bool full_ = false;
};

}  // namespace tolvo_sdk::core
