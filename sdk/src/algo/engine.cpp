#include "algo/engine.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "algo/algo_callbacks.hpp"
#include "algo/algo_error.hpp"
#include "core/log.hpp"
#include "core/never_destroyed.hpp"

namespace tolvo_sdk::algo {
namespace {

constinit core::Logger log{"tolvo_sdk::algo::engine"};
constinit core::Logger meditation_log{"tolvo_sdk::algo::meditation"};

constexpr std::string_view kMeditationModelName = "meditation";
constexpr std::uint32_t kMeditationSampleRate = 256;
// The sample-rate field of a packet that does not state its rate.
constexpr std::uint32_t kUnstatedSampleRate = 0;
// Meditation, emotion and stress; attention is never computed.
constexpr int kAlgorithmSlots = 4;

}  // namespace

AlgoEngine::AlgoEngine(MeditationBackends backends) : backends_(std::move(backends)) {}

void AlgoEngine::initialize() {
    std::lock_guard lock(mutex_);
    if (initialized_) {
        log.debug("Algo engine already initialized");
        return;
    }
    log.info("Initializing algo engine...");
    create_meditation_estimator();
    if (emotion_runtime_)
        log.info("  ✓ Emotion V2 model loaded");
    else
        log.info("  - Emotion disabled until a V2 model path is provided");
    stress_ready_ = true;
    log.info("  ✓ HRV stress algorithm initialized");
    initialized_ = true;
    const int ready = (meditation_ ? 1 : 0) + (emotion_runtime_ ? 1 : 0) + 1;
    log.info("Algo engine initialized ({}/{} algorithms ready, EEG channel={})", ready, kAlgorithmSlots, 0);
}

void AlgoEngine::create_meditation_estimator() {
    meditation_log.info("Initializing meditation model");
    auto backend = create_meditation_backend(backends_, kMeditationModelName);
    if (!backend) {
        log.warn("  ✗ Meditation model failed: {}", backend.error());
        meditation_.reset();
        return;
    }
    meditation_log.info("Meditation model initialized");
    // The stored window was validated when it was set, so building the smoothers cannot fail.
    meditation_.emplace(std::move(backend).value(), smoothing_window_, filter_mode_);
    log.info("  ✓ Meditation model loaded");
}

void AlgoEngine::shutdown() {
    std::lock_guard lock(mutex_);
    if (!initialized_) return;
    const auto cleared = device_algo_states_.size() + stress_states_.size();
    meditation_.reset();
    emotion_runtime_.reset();
    stress_ready_ = false;
    device_algo_states_.clear();
    stress_states_.clear();
    meditation_scores_.clear();
    initialized_ = false;
    log.info("Algo engine shut down ({} device state(s) cleared)", cleared);
}

void AlgoEngine::feed_eeg_packet(const std::string& device_id, EegPacket packet, std::size_t channels) {
    EngineDeliveries out;
    feed_eeg_packet(device_id, packet, channels, out);
    out.deliver();
}

void AlgoEngine::feed_eeg_packet(const std::string& device_id, EegPacket packet, std::size_t channels,
                                 EngineDeliveries& pending) {
    std::lock_guard lock(mutex_);
    take_packet(device_id, packet, channels, pending);
}

void AlgoEngine::take_packet(const std::string& device_id, EegPacket packet, std::size_t channels,
                             EngineDeliveries& out) {
    if (!initialized_) return;
    if (packet.sample_rate_hz != kMeditationSampleRate && packet.sample_rate_hz != kUnstatedSampleRate) {
        log.warn("Meditation inference requires {} Hz EEG, got {} Hz for '{}'", kMeditationSampleRate,
                 packet.sample_rate_hz, device_id);
        return;
    }
    const std::span<const float> values = packet.eeg_voltages;
    if (channels == 0 || values.size() % channels != 0) {
        log.warn("EEG packet has invalid dimensions for '{}': {} values, {} channels", device_id,
                 values.size(), channels);
        return;
    }
    auto& state = device_state(device_id);
    std::vector<EmotionWindow> windows;
    if (emotion_runtime_) {
        if (emotion_takes_channels(channels)) {
            state.emotion.append(values, channels, windows);
        } else {
            state.emotion.reset();
            log.warn("Emotion input rejected for '{}': {}", device_id,
                     AlgoError{AlgoError::EmotionChannels{channels}}.to_string());
        }
    }
    state.meditation.append(values, channels);
    if (state.meditation.take_inference_due() && meditation_) run_meditation(device_id, state, out);
    for (const auto& window : windows) run_emotion(device_id, window, out);
}

void AlgoEngine::run_meditation(const std::string& device_id, const DeviceAlgoState& state,
                                EngineDeliveries& out) {
    auto scores = meditation_->infer(device_id, state.meditation.rings(), state.meditation.write_index());
    if (!scores) {
        log.warn("Meditation prediction error: {}", scores.error());
        return;
    }
    meditation_scores_.insert_or_assign(device_id, scores->meditation);
    out.add_meditation(device_id, *scores);
}

void AlgoEngine::run_emotion(const std::string& device_id, EmotionWindowView window, EngineDeliveries& out) {
    if (!emotion_runtime_) return;
    if (auto outcome = emotion_runtime_->process_emotion_window(device_id, window))
        out.add_emotion(device_id, *outcome);
}

DeviceAlgoState& AlgoEngine::device_state(const std::string& device_id) {
    auto& slot = device_algo_states_[device_id];
    if (!slot) slot = std::make_unique<DeviceAlgoState>();
    return *slot;
}

void AlgoEngine::feed_emotion_window(const std::string& device_id, EmotionWindowView window) {
    EngineDeliveries out;
    {
        std::lock_guard lock(mutex_);
        if (initialized_) run_emotion(device_id, window, out);
    }
    out.deliver();
}

void AlgoEngine::process_rr_intervals(const std::string& device_id,
                                      std::span<const std::uint32_t> rr_intervals_ms,
                                      std::uint32_t confidence) {
    EngineDeliveries out;
    process_rr_intervals(device_id, rr_intervals_ms, confidence, out);
    out.deliver();
}

void AlgoEngine::process_rr_intervals(const std::string& device_id,
                                      std::span<const std::uint32_t> rr_intervals_ms,
                                      std::uint32_t confidence, EngineDeliveries& pending) {
    std::optional<float> score;
    std::optional<float> meditation;
    {
        std::lock_guard lock(mutex_);
        if (!initialized_ || !stress_ready_) return;
        auto estimator = stress_states_.try_emplace(device_id, stress_gate_).first;
        score = estimator->second.process_rr_intervals(rr_intervals_ms, confidence);
        if (!meditation_scores_.empty())
            if (const auto found = meditation_scores_.find(device_id); found != meditation_scores_.end())
                meditation = found->second;
    }
    if (score) pending.add_stress(device_id, blend_stress_with_meditation(*score, meditation));
}

void AlgoEngine::install_emotion_runtime(EmotionRuntime runtime) {
    // The old runtime goes after the lock is let go: its device states may be large.
    std::optional<EmotionRuntime> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(emotion_runtime_, std::move(runtime));
        for (auto& [id, state] : device_algo_states_) state->emotion.reset();
        log.info("✓ Emotion V2 model loaded");
    }
}

core::Status<EmotionModelError> AlgoEngine::load_emotion_model(const std::string& path) {
    auto runtime = load_emotion_runtime(path);
    if (!runtime) return core::Err{std::move(runtime).error()};
    install_emotion_runtime(std::move(runtime).value());
    return core::Unit{};
}

bool AlgoEngine::emotion_available() const {
    std::lock_guard lock(mutex_);
    return emotion_runtime_.has_value();
}

void AlgoEngine::set_meditation_filter_mode(MeditationFilterMode mode) {
    std::lock_guard lock(mutex_);
    filter_mode_ = mode;
    if (meditation_) meditation_->set_filter_mode(mode);
    log.info("Meditation filter mode set to {}", meditation_filter_mode_name(mode));
}

core::Status<std::string> AlgoEngine::set_meditation_smoothing_window(std::uint64_t window) {
    auto valid = validate_smoothing_window(window);
    if (!valid) return core::Err{std::move(valid).error()};
    std::lock_guard lock(mutex_);
    smoothing_window_ = *valid;
    if (meditation_) {
        if (auto rebuilt = meditation_->build_meditation_smoothers(window); !rebuilt)
            return core::Err{std::move(rebuilt).error()};
    }
    log.info("Meditation smoothing window set to {}", window);
    return core::Unit{};
}

bool AlgoEngine::initialized() const {
    std::lock_guard lock(mutex_);
    return initialized_;
}

std::optional<float> AlgoEngine::meditation_score(std::string_view device_id) const {
    std::lock_guard lock(mutex_);
    if (const auto found = meditation_scores_.find(device_id); found != meditation_scores_.end())
        return found->second;
    return std::nullopt;
}

std::size_t AlgoEngine::device_count() const {
    std::lock_guard lock(mutex_);
    return device_algo_states_.size();
}

AlgoEngine& algo_engine() {
    return core::never_destroyed<AlgoEngine>();
}

}  // namespace tolvo_sdk::algo
