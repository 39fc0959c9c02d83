#pragma once
// The five process-wide slots through which the algorithms' results leave the engine.
// Each has its own lock, held only to swap or copy out the callable: callers take the
// callable out and call it with no lock of ours held, so a callable may set any slot.
// The slots outlive the engine: shutting it down leaves them as they are.

#include <cstdint>
#include <string>

#include "core/callback_slot.hpp"

namespace tolvo_sdk::algo {

struct AlgoCallbackSlots {
    // (device id, meditation, calmness, awareness), each 0 to 100.
    tolvo_sdk::core::CallbackSlot<const std::string&, float, float, float> meditation;
    // (device id, valence, arousal), each 0 to 100.
    tolvo_sdk::core::CallbackSlot<const std::string&, float, float> emotion;
    // (device id, reason mask, consecutive rejections, unavailable).
    tolvo_sdk::core::CallbackSlot<const std::string&, std::uint32_t, std::uint32_t, bool> emotion_quality;
    // (device id, stress 0 to 100).
    tolvo_sdk::core::CallbackSlot<const std::string&, float> stress;
    // (device id, attention). No attention value is computed: nothing calls this slot.
    tolvo_sdk::core::CallbackSlot<const std::string&, float> attention;
};

// Created empty on first use, never destroyed.
AlgoCallbackSlots& algo_callback_slots();

using MeditationCallback = decltype(AlgoCallbackSlots::meditation)::Callable;
using EmotionCallback = decltype(AlgoCallbackSlots::emotion)::Callable;
using EmotionQualityCallback = decltype(AlgoCallbackSlots::emotion_quality)::Callable;
using StressCallback = decltype(AlgoCallbackSlots::stress)::Callable;
using AttentionCallback = decltype(AlgoCallbackSlots::attention)::Callable;

// An empty callable empties the slot.
void algo_set_meditation_callback(MeditationCallback callback);
void algo_set_emotion_callback(EmotionCallback callback);
void algo_set_emotion_quality_callback(EmotionQualityCallback callback);
void algo_set_stress_callback(StressCallback callback);
void algo_set_attention_callback(AttentionCallback callback);

}  // namespace tolvo_sdk::algo
