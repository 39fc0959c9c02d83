#pragma once
// A device's last accepted emotion outputs, oldest first, and their medians.

#include <array>
#include <cstddef>

namespace tolvo_sdk::algo {

struct EmotionPair {
    float valence;
    float arousal;
};

class EmotionHistory {
public:
    static constexpr std::size_t kCapacity = 5;

    // Appends, dropping the oldest pair when full.
    void push(EmotionPair pair);
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const EmotionPair& operator[](std::size_t index) const { return pairs_[index]; }

    // Medians of the held valences and arousals in 32-bit arithmetic (the mean of the two
    // middle values of an even count). The history must not be empty.
    EmotionPair median() const;

private:
    std::array<EmotionPair, kCapacity> pairs_{};
    std::size_t size_ = 0;
};

}  // namespace tolvo_sdk::algo
