#pragma once
// The algorithm engine: turns each device's EEG into meditation and emotion results and
// its RR intervals into stress. Everything sits behind one tracked lock, so the records
// logged under it are held back until it is released; results are computed under the
// lock and handed to the application's callbacks after it is released, on the calling
// thread. Before initialize() and after shutdown() packets, windows and RR intervals are
// ignored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algo/device_algo_state.hpp"
#include "algo/eeg_packet.hpp"
#include "algo/emotion/runtime.hpp"
#include "algo/engine_deliveries.hpp"
#include "algo/meditation/backends.hpp"
#include "algo/meditation/meditation.hpp"
#include "algo/meditation/moving_avg.hpp"
#include "algo/stress/stress.hpp"
#include "core/lock.hpp"
#include "core/result.hpp"

namespace tolvo_sdk::algo {

class AlgoEngine {
public:
    explicit AlgoEngine(MeditationBackends backends = default_meditation_backends());

    // Builds the meditation estimator (a failure is logged; the engine runs without it) and
    // readies stress; a second call changes nothing.
    void initialize();
    // Drops the models, every device's buffers, stress states and meditation values. The
    // smoothing window and filter mode stay for the next initialize().
    void shutdown();

    // One interleaved packet (`channels` values per sample) of a device.
    void feed_eeg_packet(const std::string& device_id, EegPacket packet, std::size_t channels);
    // The same, adding its results to `pending` for the caller to deliver.
    void feed_eeg_packet(const std::string& device_id, EegPacket packet, std::size_t channels,
                         EngineDeliveries& pending);
    // One channel-major emotion window of a device.
    void feed_emotion_window(const std::string& device_id, EmotionWindowView window);
    // One PPG report's RR intervals; the blended stress score goes to the stress callback.
    void process_rr_intervals(const std::string& device_id, std::span<const std::uint32_t> rr_intervals_ms,
                              std::uint32_t confidence);
    // The same, adding the score to `pending` for the caller to deliver.
    void process_rr_intervals(const std::string& device_id, std::span<const std::uint32_t> rr_intervals_ms,
                              std::uint32_t confidence, EngineDeliveries& pending);

    // Replaces the emotion runtime, initialized or not; every device's next window needs a
    // fresh ring.
    void install_emotion_runtime(EmotionRuntime runtime);
    // Reads and checks the file with no lock held, then installs it. On an error the
    // installed runtime stays.
    core::Status<EmotionModelError> load_emotion_model(const std::string& path);
    bool emotion_available() const;

    // Used by the current estimator and by every later one.
    void set_meditation_filter_mode(MeditationFilterMode mode);
    // The error is the validation text; nothing changes then.
    core::Status<std::string> set_meditation_smoothing_window(std::uint64_t window);

    bool initialized() const;
    // The device's last meditation value since the last shutdown().
    std::optional<float> meditation_score(std::string_view device_id) const;
    // Number of devices with EEG buffers.
    std::size_t device_count() const;

private:
    void create_meditation_estimator();
    void take_packet(const std::string& device_id, EegPacket packet, std::size_t channels,
                     EngineDeliveries& out);
    void run_meditation(const std::string& device_id, const DeviceAlgoState& state, EngineDeliveries& out);
    void run_emotion(const std::string& device_id, EmotionWindowView window, EngineDeliveries& out);
    DeviceAlgoState& device_state(const std::string& device_id);

    mutable core::Mutex mutex_;
    MeditationBackends backends_;
    bool initialized_ = false;
    std::optional<EmotionRuntime> emotion_runtime_;
    std::optional<MeditationEstimator> meditation_;
    std::map<std::string, std::unique_ptr<DeviceAlgoState>, std::less<>> device_algo_states_;
    std::map<std::string, HrvStressEstimator, std::less<>> stress_states_;
    std::map<std::string, float, std::less<>> meditation_scores_;
    SmoothingWindow smoothing_window_;
    MeditationFilterMode filter_mode_ = MeditationFilterMode::Vimbel;
    std::uint32_t stress_gate_ = HrvStressEstimator::kDefaultMinConfidence;
    bool stress_ready_ = false;
};

// The process's engine, created empty on first use and never destroyed.
AlgoEngine& algo_engine();

}  // namespace tolvo_sdk::algo
