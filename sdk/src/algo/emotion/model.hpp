#pragma once
// The emotion model file: a JSON header stating the contract the model was trained under,
// quality-control references, imputation medians of the 91 features and two random
// forests (valence, arousal). The reader checks every byte and keeps nothing of a bad file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algo/emotion/forest.hpp"
#include "algo/emotion/model_error.hpp"
#include "algo/emotion/model_header.hpp"
#include "algo/emotion/window.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo {

enum class EmotionModelVersion : std::uint8_t { V1 = 1, V2 = 2 };

// Quality-control references, indexed by emotion channel (M1, A1, M2, A2, REF1).
struct EmotionQcParams {
    std::array<double, kEmotionChannelCount> broad_median{};
    std::array<double, kEmotionChannelCount> broad_scale{};
    std::array<double, kEmotionChannelCount> mobility_median{};
    std::array<double, kEmotionChannelCount> mobility_scale{};
    double z_threshold = 0.0;
    double gamma_ratio_threshold = 0.0;
};

struct EmotionForestModel {
    EmotionModelVersion version = EmotionModelVersion::V2;
    EmotionForestHeader header;
    std::optional<EmotionQcParams> qc;  // version 2 only
    std::array<float, kEmotionFeatureCount> imputer_medians{};
    EmotionForest valence;
    EmotionForest arousal;
};

// Reads a whole model file. Sizes and offsets are checked against the file's length before
// anything is allocated, so a file never costs much more memory than its own size.
core::Result<EmotionForestModel, EmotionModelError> load_emotion_forest(std::span<const std::uint8_t> bytes);

// A version 2 model is a header of at most 1 MiB, 456 bytes of references and medians, and
// 18 bytes per tree node: 1 GiB holds some 59 million nodes, far beyond any trained model,
// while a file past it is refused before a byte of it is read.
inline constexpr std::uint64_t kMaxEmotionModelFileSize = std::uint64_t{1} << 30;

// The whole file at `path`, through the reader of user files; a failure is the Io error with
// the operating system's message or ours (not a regular file, larger than the limit).
core::Result<std::vector<std::uint8_t>, EmotionModelError> read_emotion_model_file(const std::string& path);

}  // namespace tolvo_sdk::algo
