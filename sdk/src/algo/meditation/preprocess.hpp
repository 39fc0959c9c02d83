#pragma once
// Turns a device's meditation rings into the model's input: the last five seconds of three
// channels in time order, filtered by the chosen mode and interleaved sample-major.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolvo_sdk::algo {

enum class MeditationFilterMode : std::uint8_t { Disabled = 0, Vimbel = 1, SosFiltFilt = 2 };

// "Disabled", "Vimbel" or "SosFiltFilt", as the log shows it.
std::string_view meditation_filter_mode_name(MeditationFilterMode mode);
// The mode with that number; none above 2.
std::optional<MeditationFilterMode> meditation_filter_mode_from_number(std::uint32_t number);

inline constexpr std::size_t kMeditationRingCount = 7;
inline constexpr std::size_t kMeditationSamples = 1280;
// Device channels 6, 2 and 0 (REF1, A1, M1), in the model's channel order.
inline constexpr std::array<std::size_t, 3> kMeditationModelChannels = {6, 2, 0};
inline constexpr std::size_t kMeditationInputSize = kMeditationSamples * kMeditationModelChannels.size();

// One circular buffer per device channel, all written at the same index.
using MeditationRing = std::array<float, kMeditationSamples>;
using MeditationRings = std::array<MeditationRing, kMeditationRingCount>;

class MeditationPreprocessor {
public:
    // Allocates all the scratch an inference needs; prepare() allocates nothing.
    MeditationPreprocessor();

    // The model input for `rings` whose next write goes to `write_index` (so the oldest
    // sample sits there): value t * 3 + j is sample t of model channel j. The span stays
    // valid until the next call. Fails for a write index outside the rings.
    core::Result<std::span<const float>, std::string> prepare(const MeditationRings& rings,
                                                              std::size_t write_index,
                                                              MeditationFilterMode mode);

private:
    void filter_zero_phase(std::span<float> channel);

    // The selected channels in time order.
    std::array<std::vector<float>, kMeditationModelChannels.size()> channels_;
    std::vector<double> wide_;
    std::vector<double> sos_scratch_;
    std::vector<float> input_;
};

}  // namespace tolvo_sdk::algo
