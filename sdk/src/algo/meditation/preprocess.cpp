/*
 * Builds the model input from a device's rings. prepare() unrolls each selected ring into
 * channels_, oldest sample first, then acts by mode. Vimbel lets VimbelFilter filter and
 * interleave straight into input_. SosFiltFilt runs the band-pass then band-stop cascade on each
 * channel in double precision. Disabled leaves the channels raw. The last two modes then
 * interleave channels_ sample-major into input_. Every buffer is sized in the constructor, and the
 * returned span points into input_.
 */
#include "algo/meditation/preprocess.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "algo/meditation/filters.hpp"
#include "algo/meditation/vimbel_filter.hpp"

namespace tolvo_sdk::algo {
namespace {

// Both designs have padlen 27, that is 3 × (2 × 4 + 1), so 1280 samples always pass apply()'s
// length check.
static_assert(kMeditationSamples > sosfiltfilt_padlen(MEDITATION_BANDPASS) &&
                  kMeditationSamples > sosfiltfilt_padlen(MEDITATION_BANDSTOP),
              "odd extension needs more samples than padlen");

// Indexed by the enum's value; at() throws std::out_of_range for a value outside 0..2.
constexpr std::array<std::string_view, 3> kModeNames = {"Disabled", "Vimbel", "SosFiltFilt"};

std::size_t largest_padlen() {
    return std::max(meditation_bandpass_filter().padlen(), meditation_bandstop_filter().padlen());
}

}  // namespace

std::string_view meditation_filter_mode_name(MeditationFilterMode mode) {
    return kModeNames.at(static_cast<std::size_t>(mode));
}

std::optional<MeditationFilterMode> meditation_filter_mode_from_number(std::uint32_t number) {
    // 3 and above give nullopt; 0, 1 and 2 map to Disabled, Vimbel and SosFiltFilt.
    if (number >= kModeNames.size()) return std::nullopt;
    return static_cast<MeditationFilterMode>(number);
}

MeditationPreprocessor::MeditationPreprocessor()
    : wide_(kMeditationSamples),
      sos_scratch_(kMeditationSamples + 2 * largest_padlen()),
      input_(kMeditationInputSize) {
    for (auto& channel : channels_) channel.resize(kMeditationSamples);
}

core::Result<std::span<const float>, std::string> MeditationPreprocessor::prepare(
    const MeditationRings& rings, std::size_t write_index, MeditationFilterMode mode) {
    if (write_index >= kMeditationSamples)
        return core::Err{fmt::format("meditation ring write index out of range: {}", write_index)};
    const std::size_t count = kMeditationModelChannels.size();
    std::array<std::span<const float>, kMeditationModelChannels.size()> ordered;
    for (std::size_t j = 0; j < count; ++j) {
        const auto& ring = rings[kMeditationModelChannels[j]];
        const auto oldest = ring.begin() + static_cast<std::ptrdiff_t>(write_index);
        auto& channel = channels_[j];
        // The inner copy moves ring[write_index..end) to the front and returns where the wrapped
        // part, ring[0..write_index), goes; with write_index 5, ring[5..1279] fills
        // channel[0..1274] and ring[0..4] fills channel[1275..1279].
        std::copy(ring.begin(), oldest, std::copy(oldest, ring.end(), channel.begin()));
        ordered[j] = channel;
    }
    switch (mode) {
        case MeditationFilterMode::Disabled:
            break;
        case MeditationFilterMode::Vimbel:
            // Filters and interleaves in one pass.
            VimbelFilter::filter_interleaved(ordered, input_);
            // Returns early, so the interleave loop below does not run in this mode.
            return std::span<const float>(input_);
        case MeditationFilterMode::SosFiltFilt:
            for (auto& channel : channels_) filter_zero_phase(channel);
            break;
    }
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t t = 0; t < kMeditationSamples; ++t) input_[t * count + j] = channels_[j][t];
    return std::span<const float>(input_);
}

void MeditationPreprocessor::filter_zero_phase(std::span<float> channel) {
    // Widened to double; each apply reads and writes wide_ in place, so the band-stop filters the
    // band-pass result.
    std::copy(channel.begin(), channel.end(), wide_.begin());
    meditation_bandpass_filter().apply(wide_, wide_, sos_scratch_);
    meditation_bandstop_filter().apply(wide_, wide_, sos_scratch_);
    std::transform(wide_.begin(), wide_.end(), channel.begin(),
                   [](double v) { return static_cast<float>(v); });
}

}  // namespace tolvo_sdk::algo
