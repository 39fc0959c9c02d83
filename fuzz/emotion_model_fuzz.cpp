// Arbitrary bytes as an emotion model file. The reader either refuses them with an error
// whose text is valid UTF-8 (it becomes a Python message), or yields forests that every
// input can walk to a leaf. Either way it must not allocate much beyond the file's own
// size, however large the sizes and counts the file declares.
//
// clang-format off
// fuzz-sources: sdk/src/core/*.cpp sdk/src/algo/emotion/model*.cpp sdk/src/algo/emotion/forest.cpp sdk/src/algo/emotion/text.cpp
// clang-format on

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "algo/emotion/model.hpp"
#include "core/utf8.hpp"

namespace {

using namespace tolvo_sdk::algo;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Net bytes allocated while a load runs, and their peak.
thread_local bool tracking = false;
thread_local std::int64_t live = 0;
thread_local std::int64_t peak = 0;

void on_malloc(const volatile void*, std::size_t size) {
    if (!tracking) return;
    live += static_cast<std::int64_t>(size);
    peak = std::max(peak, live);
}

void on_free(const volatile void* pointer) {
    if (tracking && pointer != nullptr)
        live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

void check_walkable(const EmotionForest& forest) {
    std::array<float, kEmotionFeatureCount> features{};
    for (const float value : {0.0f, std::numeric_limits<float>::quiet_NaN(), -1e30f, 1e30f}) {
        features.fill(value);
        const auto predicted = predict_forest(forest, features);
        require(predicted.ok());
        require(*predicted >= 0.0f && *predicted <= 1.0f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    live = peak = 0;
    tracking = true;
    auto model = load_emotion_forest(std::span(data, size));
    tracking = false;
    require(peak <= 2 * static_cast<std::int64_t>(size) + 65536);

    if (!model.ok()) {
        const auto text = model.error().to_string();
        require(!text.empty());
        require(tolvo_sdk::core::is_valid_utf8(text));
        return 0;
    }
    require(model->valence.tree_count() >= 1 && model->arousal.tree_count() >= 1);
    require(model->qc.has_value() == (model->version == EmotionModelVersion::V2));
    check_walkable(model->valence);
    check_walkable(model->arousal);
    return 0;
}
