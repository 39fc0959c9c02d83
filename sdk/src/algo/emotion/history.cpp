/*
 * Keeps at most five pairs, oldest first, shifting the older ones down on a full push. Medians are
 * taken per component from copies.
 */
#include "algo/emotion/history.hpp"

#include <algorithm>
#include <utility>

namespace tolvo_sdk::algo {
namespace {

// Takes the array by value, so sorting leaves the caller's copy untouched. For example, a count of
// 4 gives middle 2, the mean of sorted entries 1 and 2.
float median_of(std::array<float, EmotionHistory::kCapacity> values, std::size_t count) {
    // Insertion sort: at most five values.
    for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && values[j] < values[j - 1]; --j) std::swap(values[j], values[j - 1]);
    const std::size_t middle = count / 2;
    return count % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) * 0.5f;
}

}  // namespace

void EmotionHistory::push(EmotionPair pair) {
    if (size_ == kCapacity) {
        // Shifting down, rather than using a ring, keeps index 0 the oldest pair for operator[].
        std::move(pairs_.begin() + 1, pairs_.end(), pairs_.begin());
        --size_;
    }
    pairs_[size_++] = pair;
}

EmotionPair EmotionHistory::median() const {
    std::array<float, kCapacity> valences{}, arousals{};
    for (std::size_t i = 0; i < size_; ++i) {
        valences[i] = pairs_[i].valence;
        arousals[i] = pairs_[i].arousal;
    }
    return {median_of(valences, size_), median_of(arousals, size_)};
}

}  // namespace tolvo_sdk::algo
