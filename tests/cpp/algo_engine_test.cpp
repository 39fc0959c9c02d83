#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo_callbacks.hpp"
#include "algo/engine.hpp"
#include "core/lock.hpp"
#include "log_capture.hpp"

namespace tolvo_sdk::algo {
namespace {

using core::Level;
constexpr std::string_view kEngine = "tolvo_sdk::algo::engine";
constexpr std::string_view kBackend = "tolvo_sdk::algo::backend";

// A back end that records its inputs and answers with queued outputs (the last one repeats).
struct Script {
    std::deque<std::vector<float>> outputs{{0.5f, 1.5f}};
    std::optional<std::string> error;
    std::vector<std::vector<float>> inputs;
};

class ScriptedPredictor final : public Predictor {
public:
    explicit ScriptedPredictor(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    core::Result<std::span<const float>, std::string> run(std::span<const float> input) override {
        script_->inputs.emplace_back(input.begin(), input.end());
        if (script_->error) return core::Err{*script_->error};
        current_ = script_->outputs.front();
        if (script_->outputs.size() > 1) script_->outputs.pop_front();
        return std::span<const float>(current_);
    }

private:
    std::shared_ptr<Script> script_;
    std::vector<float> current_;
};

PredictorFactory failing(std::string text) {
    return [text](std::span<const std::uint8_t>) -> PredictorResult { return core::Err{text}; };
}

PredictorFactory scripted(std::shared_ptr<Script> script) {
    return [script](std::span<const std::uint8_t>) -> PredictorResult {
        return std::unique_ptr<Predictor>(std::make_unique<ScriptedPredictor>(script));
    };
}

// A packet that owns its voltages, handed to the engine as what it reads of one.
struct OwnedPacket {
    std::uint32_t sample_rate_hz = 256;
    std::vector<float> eeg_voltages;
    operator EegPacket() const { return {sample_rate_hz, eeg_voltages}; }
};

// `samples` samples of `channels` channels: value(sample, channel).
template <typename Value>
OwnedPacket packet(std::size_t samples, std::size_t channels, Value value, std::uint32_t rate = 256) {
    OwnedPacket record;
    record.sample_rate_hz = rate;
    for (std::size_t s = 0; s < samples; ++s)
        for (std::size_t c = 0; c < channels; ++c) record.eeg_voltages.push_back(value(s, c));
    return record;
}

// Distinct rhythms per channel, so that no emotion feature is flat.
OwnedPacket eeg_packet(std::size_t first_sample, std::size_t channels = 7, std::size_t samples = 32) {
    return packet(samples, channels, [&](std::size_t s, std::size_t c) {
        const float t = static_cast<float>(first_sample + s) / 256.0f;
        return 20.0f *
                   std::sin(2.0f * std::numbers::pi_v<float> * (5.0f + 3.0f * static_cast<float>(c)) * t) +
               5.0f * std::sin(2.0f * std::numbers::pi_v<float> * 23.0f * t + static_cast<float>(c));
    });
}

EmotionRuntime leaf_runtime(float valence, float arousal) {
    EmotionForestModel model;
    model.qc.emplace();
    model.qc->broad_scale.fill(1.0);
    model.qc->mobility_scale.fill(1.0);
    model.qc->z_threshold = 1e30;
    model.qc->gamma_ratio_threshold = 1e30;
    model.valence = EmotionForest({{valence, kLeafFeature, 0, 0}}, {1});
    model.arousal = EmotionForest({{arousal, kLeafFeature, 0, 0}}, {1});
    auto runtime = EmotionRuntime::create(std::move(model));
    EXPECT_TRUE(runtime.ok());
    return std::move(runtime).value();
}

struct Delivery {
    std::string kind;
    std::string device;
    std::vector<float> values;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto record = [this](std::string kind, const std::string& id, std::vector<float> values) {
            std::lock_guard guard(mutex_);
            EXPECT_EQ(core::tracked_locks_held(), 0) << kind << " delivered under a lock";
            deliveries_.push_back({std::move(kind), id, std::move(values)});
        };
        algo_set_meditation_callback([record](const std::string& id, float m, float c, float a) {
            record("meditation", id, {m, c, a});
        });
        algo_set_emotion_callback([record](const std::string& id, float v, float a) {
            record("emotion", id, {v, a});
        });
        algo_set_emotion_quality_callback(
            [record](const std::string& id, std::uint32_t mask, std::uint32_t count, bool unavailable) {
                record("quality", id, {float(mask), float(count), unavailable ? 1.0f : 0.0f});
            });
        algo_set_stress_callback([record](const std::string& id, float s) { record("stress", id, {s}); });
    }
    void TearDown() override {
        algo_set_meditation_callback(nullptr);
        algo_set_emotion_callback(nullptr);
        algo_set_emotion_quality_callback(nullptr);
        algo_set_stress_callback(nullptr);
    }

    std::vector<Delivery> deliveries(std::string_view kind = {}) {
        std::lock_guard guard(mutex_);
        std::vector<Delivery> out;
        for (const auto& d : deliveries_)
            if (kind.empty() || d.kind == kind) out.push_back(d);
        return out;
    }
    std::size_t count(std::string_view kind) { return deliveries(kind).size(); }

    // Feeds `packets` packets of 32 samples; the 1-based numbers of the packets after which
    // a delivery of `kind` had arrived.
    std::vector<int> feed(const std::string& id, int packets, std::string_view kind,
                          std::size_t channels = 7) {
        std::vector<int> hits;
        for (int p = 0; p < packets; ++p) {
            const auto before = count(kind);
            engine_.feed_eeg_packet(id, eeg_packet(fed_[id], channels), channels);
            fed_[id] += 32;
            if (count(kind) > before) hits.push_back(p + 1);
        }
        return hits;
    }

    testing::CaptureSink& logs_ = testing::capture_logs();
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    AlgoEngine engine_{{failing("no library"), scripted(script_), {}}};
    std::map<std::string, std::size_t> fed_;
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

TEST_F(EngineTest, InitialisationTakesTheFallbackAndLogsEachStep) {
    engine_.initialize();
    engine_.initialize();
    EXPECT_EQ(logs_.messages(Level::Warn, kBackend),
              std::vector<std::string>{"  meditation: tflitec failed (no library), trying fallback..."});
    EXPECT_EQ(logs_.messages(Level::Info, kBackend).size(), 1u);
    EXPECT_EQ(logs_.messages(Level::Info, kEngine),
              (std::vector<std::string>{"Initializing algo engine...", "  ✓ Meditation model loaded",
                                        "  - Emotion disabled until a V2 model path is provided",
                                        "  ✓ HRV stress algorithm initialized",
                                        "Algo engine initialized (2/4 algorithms ready, EEG channel=0)"}));
    EXPECT_EQ(logs_.messages(Level::Info, "tolvo_sdk::algo::meditation"),
              (std::vector<std::string>{"Initializing meditation model", "Meditation model initialized"}));
    EXPECT_EQ(logs_.messages(Level::Debug, kEngine),
              std::vector<std::string>{"Algo engine already initialized"});
}

TEST(EngineBackends, WithoutAnyBackEndTheEngineRunsWithoutMeditation) {
    auto& logs = testing::capture_logs();
    AlgoEngine engine{{failing("no library"), failing("bad model"), {}}};
    engine.install_emotion_runtime(leaf_runtime(0.5f, 0.5f));
    engine.initialize();
    EXPECT_EQ(logs.messages(Level::Warn, kBackend),
              (std::vector<std::string>{"  meditation: tflitec failed (no library), trying fallback...",
                                        "  meditation: built-in engine failed (bad model)"}));
    EXPECT_EQ(
        logs.messages(Level::Warn, kEngine),
        std::vector<std::string>{"  ✗ Meditation model failed: No backend available for meditation model. "
                                 "Enable 'algo' or 'algo-tflitec' feature."});
    const auto info = logs.messages(Level::Info, kEngine);
    EXPECT_EQ(info.back(), "Algo engine initialized (2/4 algorithms ready, EEG channel=0)");
    EXPECT_NE(std::find(info.begin(), info.end(), "  ✓ Emotion V2 model loaded"), info.end());
    EXPECT_TRUE(engine.initialized());
}

TEST_F(EngineTest, MeditationComesAtThe40thPacketThenEvery8th) {
    engine_.initialize();
    EXPECT_EQ(feed("dev", 64, "meditation"), (std::vector<int>{40, 48, 56, 64}));
    // Disabled filtering is not in force: the fake's outputs (0.5, 1.5) read 50 and 100.
    const auto first = deliveries("meditation").front();
    EXPECT_EQ(first.values, (std::vector<float>{60.0f, 50.0f, 100.0f}));
    EXPECT_EQ(engine_.meditation_score("dev"), 60.0f);
}

TEST_F(EngineTest, ALongPacketYieldsOneInferenceAndTheHopRestartsFromZero) {
    engine_.initialize();
    feed("dev", 40, "meditation");
    const auto runs = script_->inputs.size();
    engine_.feed_eeg_packet("dev", eeg_packet(0, 7, 300), 7);
    EXPECT_EQ(script_->inputs.size(), runs + 1);
    EXPECT_EQ(feed("dev", 8, "meditation"), std::vector<int>{8});
}

TEST_F(EngineTest, BeforeInitialisationAndAfterShutdownPacketsAreIgnoredSilently) {
    engine_.feed_eeg_packet("dev", eeg_packet(0), 7);
    engine_.feed_emotion_window("dev", EmotionWindow{});
    engine_.process_rr_intervals("dev", std::vector<std::uint32_t>(50, 800), 90);
    EXPECT_EQ(engine_.device_count(), 0u);
    EXPECT_TRUE(logs_.records().empty());
    EXPECT_TRUE(deliveries().empty());
}

struct Rejection {
    std::uint32_t rate;
    std::size_t values;
    std::size_t channels;
    std::string text;
};

class EngineRejectionTest : public EngineTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(EngineRejectionTest, ABadPacketIsLoggedAndDroppedWhole) {
    const auto& c = GetParam();
    engine_.initialize();
    logs_.clear();
    auto bad = packet(
        c.values, 1, [](std::size_t s, std::size_t) { return float(s); }, c.rate);
    engine_.feed_eeg_packet("dev", bad, c.channels);
    EXPECT_EQ(logs_.messages(Level::Warn, kEngine), std::vector<std::string>{c.text});
    EXPECT_EQ(engine_.device_count(), 0u);
    // Nothing of it was buffered: the cadence of good packets is unchanged.
    EXPECT_EQ(feed("dev", 40, "meditation"), std::vector<int>{40});
}

INSTANTIATE_TEST_SUITE_P(
    Checks, EngineRejectionTest,
    ::testing::Values(
        Rejection{250, 224, 7, "Meditation inference requires 256 Hz EEG, got 250 Hz for 'dev'"},
        Rejection{4294967295u, 224, 7,
                  "Meditation inference requires 256 Hz EEG, got 4294967295 Hz for 'dev'"},
        Rejection{256, 225, 7, "EEG packet has invalid dimensions for 'dev': 225 values, 7 channels"},
        Rejection{256, 224, 0, "EEG packet has invalid dimensions for 'dev': 224 values, 0 channels"},
        Rejection{256, 224, std::numeric_limits<std::size_t>::max(),
                  "EEG packet has invalid dimensions for 'dev': 224 values, 18446744073709551615 channels"}));

class EngineNonFiniteTest : public EngineTest, public ::testing::WithParamInterface<MeditationFilterMode> {};

// A packet of NaN and infinite voltages is data, not an error: it goes through the model
// while it is in the window and leaves no trace once it has left it, in every filter mode.
TEST_P(EngineNonFiniteTest, NonFiniteVoltagesLeaveTheWindowWithTheirPacket) {
    engine_.set_meditation_filter_mode(GetParam());
    engine_.initialize();
    feed("dev", 39, "meditation");
    constexpr float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    engine_.feed_eeg_packet("dev", packet(32, 7, [&](std::size_t s, std::size_t) { return kBad[s % 3]; }), 7);
    fed_["dev"] += 32;
    const auto all_finite = [](const std::vector<float>& input) {
        return std::all_of(input.begin(), input.end(), [](float v) { return std::isfinite(v); });
    };
    ASSERT_EQ(script_->inputs.size(), 1u);
    EXPECT_FALSE(all_finite(script_->inputs[0]));
    // Forty packets later the window holds none of it; the cadence never changed.
    EXPECT_EQ(feed("dev", 40, "meditation"), (std::vector<int>{8, 16, 24, 32, 40}));
    EXPECT_TRUE(all_finite(script_->inputs.back()));
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineNonFiniteTest,
                         ::testing::Values(MeditationFilterMode::Disabled, MeditationFilterMode::Vimbel,
                                           MeditationFilterMode::SosFiltFilt));

TEST_F(EngineTest, ARateOfZeroCountsAs256Hz) {
    engine_.initialize();
    for (int p = 0; p < 40; ++p) {
        auto unstated = eeg_packet(std::size_t(p) * 32);
        unstated.sample_rate_hz = 0;
        engine_.feed_eeg_packet("dev", unstated, 7);
    }
    EXPECT_EQ(count("meditation"), 1u);
}

TEST_F(EngineTest, ShutdownCountsDeviceAndStressStatesAndKeepsNothing) {
    engine_.initialize();
    feed("a", 40, "meditation");
    feed("b", 1, "meditation");
    engine_.process_rr_intervals("c", std::vector<std::uint32_t>{800}, 90);
    engine_.shutdown();
    EXPECT_EQ(logs_.messages(Level::Info, kEngine).back(),
              "Algo engine shut down (3 device state(s) cleared)");
    EXPECT_EQ(engine_.device_count(), 0u);
    EXPECT_FALSE(engine_.meditation_score("a"));
    logs_.clear();
    engine_.shutdown();
    EXPECT_TRUE(logs_.records().empty());
    engine_.initialize();
    // A fresh start: 40 packets again before the first result.
    EXPECT_EQ(feed("a", 40, "meditation"), std::vector<int>{40});
}

TEST_F(EngineTest, ShutdownBeforeInitialisationKeepsALoadedEmotionModel) {
    engine_.install_emotion_runtime(leaf_runtime(0.5f, 0.5f));
    engine_.shutdown();
    EXPECT_TRUE(engine_.emotion_available());
    engine_.initialize();
    engine_.shutdown();
    EXPECT_FALSE(engine_.emotion_available());
}

TEST_F(EngineTest, ResultsAreDeliveredAfterTheLockIsReleased) {
    engine_.initialize();
    // A callback that uses the engine again, as an application may: it must not deadlock, and
    // it sees the value already stored.
    std::vector<std::optional<float>> seen;
    algo_set_meditation_callback([&](const std::string& id, float meditation, float, float) {
        EXPECT_EQ(core::tracked_locks_held(), 0);
        seen.push_back(engine_.meditation_score(id));
        EXPECT_EQ(seen.back(), meditation);
        engine_.feed_eeg_packet("other", eeg_packet(0), 7);
        engine_.set_meditation_filter_mode(MeditationFilterMode::Vimbel);
    });
    feed("dev", 48, "meditation");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(engine_.device_count(), 2u);
}

TEST_F(EngineTest, EachDeviceHasItsOwnSmoothers) {
    engine_.initialize();
    script_->outputs = {{0.2f, 0.2f}, {0.8f, 0.8f}, {0.4f, 0.4f}};
    feed("a", 40, "meditation");
    feed("b", 40, "meditation");
    feed("a", 8, "meditation");
    const auto a = deliveries("meditation");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].values[1], 80.0f);
    // Device a averages its own two results, 20 and 40, not b's 80.
    EXPECT_EQ(a[2].device, "a");
    EXPECT_EQ(a[2].values[1], (0.2f * 100.0f + 0.4f * 100.0f) / 2.0f);
}

TEST_F(EngineTest, SmoothingWindowIsValidatedKeptAndClearsHistory) {
    EXPECT_EQ(engine_.set_meditation_smoothing_window(0).error(),
              "Meditation smoothing window size must be between 1 and 3600 (got 0)");
    EXPECT_EQ(engine_.set_meditation_smoothing_window(3601).error(),
              "Meditation smoothing window size must be between 1 and 3600 (got 3601)");
    ASSERT_TRUE(engine_.set_meditation_smoothing_window(1).ok());
    EXPECT_EQ(logs_.messages(Level::Info, kEngine).back(), "Meditation smoothing window set to 1");
    engine_.initialize();
    script_->outputs = {{0.2f, 0.2f}, {0.6f, 0.6f}, {0.3f, 0.3f}};
    feed("a", 48, "meditation");
    // Window 1: each result stands alone.
    EXPECT_EQ(deliveries("meditation").back().values[1], 0.6f * 100.0f);
    ASSERT_TRUE(engine_.set_meditation_smoothing_window(10).ok());
    feed("a", 8, "meditation");
    EXPECT_EQ(deliveries("meditation").back().values[1], 0.3f * 100.0f);
}

// A mode set before initialisation is used by the estimator that initialisation makes, and
// a five-channel packet reaches the model as REF1, A1, M1.
TEST_F(EngineTest, FilterModeSetBeforeInitialisationIsKeptAndFiveChannelPacketsAreMapped) {
    engine_.set_meditation_filter_mode(MeditationFilterMode::Disabled);
    EXPECT_EQ(logs_.messages(Level::Info, kEngine).back(), "Meditation filter mode set to Disabled");
    engine_.initialize();
    for (std::size_t p = 0; p < 40; ++p)
        engine_.feed_eeg_packet(
            "dev", packet(32, 5, [&](std::size_t s, std::size_t c) { return float((p * 32 + s) * 10 + c); }),
            5);
    ASSERT_EQ(script_->inputs.size(), 1u);
    const auto& input = script_->inputs[0];
    ASSERT_EQ(input.size(), 3840u);
    for (std::size_t t : {std::size_t{0}, std::size_t{1}, std::size_t{1279}}) {
        EXPECT_EQ(input[t * 3 + 0], float(t * 10 + 4)) << t;  // REF1
        EXPECT_EQ(input[t * 3 + 1], float(t * 10 + 1)) << t;  // A1
        EXPECT_EQ(input[t * 3 + 2], float(t * 10 + 0)) << t;  // M1
    }
}

TEST_F(EngineTest, SevenChannelPacketsFeedTheModelFromChannels6And2And0InTimeOrder) {
    engine_.set_meditation_filter_mode(MeditationFilterMode::Disabled);
    engine_.initialize();
    for (std::size_t p = 0; p < 48; ++p)
        engine_.feed_eeg_packet(
            "dev", packet(32, 7, [&](std::size_t s, std::size_t c) { return float((p * 32 + s) * 10 + c); }),
            7);
    ASSERT_EQ(script_->inputs.size(), 2u);
    // The second window starts 256 samples later; the ring has wrapped.
    const auto& input = script_->inputs[1];
    EXPECT_EQ(input[0], float(256 * 10 + 6));
    EXPECT_EQ(input[1279 * 3 + 1], float((256 + 1279) * 10 + 2));
    EXPECT_EQ(input[1279 * 3 + 2], float((256 + 1279) * 10 + 0));
}

TEST_F(EngineTest, AFailedInferenceIsLoggedAndChangesNothing) {
    engine_.initialize();
    script_->error = "TfLiteInterpreterInvoke failed: 1";
    feed("dev", 40, "meditation");
    EXPECT_EQ(logs_.messages(Level::Warn, kEngine).back(),
              "Meditation prediction error: TfLiteInterpreterInvoke failed: 1");
    EXPECT_FALSE(engine_.meditation_score("dev"));
    script_->error.reset();
    script_->outputs = {{0.5f, 0.5f}};
    EXPECT_EQ(feed("dev", 8, "meditation"), std::vector<int>{8});
    // The failure left no trace in the smoothers.
    EXPECT_EQ(deliveries("meditation").back().values[1], 50.0f);
}

TEST_F(EngineTest, EmotionWindowsComeAtThe48thPacketThenEvery24thAfterMeditation) {
    engine_.install_emotion_runtime(leaf_runtime(0.75f, 0.25f));
    engine_.initialize();
    EXPECT_EQ(feed("dev", 96, "emotion"), (std::vector<int>{48, 72, 96}));
    const auto all = deliveries();
    // Packet 48 brings a meditation result and a window: meditation first.
    const auto at48 =
        std::find_if(all.begin(), all.end(), [](const Delivery& d) { return d.kind == "emotion"; });
    ASSERT_NE(at48, all.begin());
    EXPECT_EQ(std::prev(at48)->kind, "meditation");
    EXPECT_EQ(at48->values, (std::vector<float>{75.0f, 25.0f}));
}

TEST_F(EngineTest, LoadingAModelRestartsEveryDevicesWindow) {
    engine_.install_emotion_runtime(leaf_runtime(0.75f, 0.25f));
    engine_.initialize();
    feed("dev", 40, "emotion");
    engine_.install_emotion_runtime(leaf_runtime(0.5f, 0.5f));
    EXPECT_EQ(feed("dev", 48, "emotion"), std::vector<int>{48});
}

TEST_F(EngineTest, SixChannelPacketsResetTheEmotionRingButStillFeedMeditation) {
    engine_.install_emotion_runtime(leaf_runtime(0.75f, 0.25f));
    engine_.initialize();
    feed("dev", 47, "emotion");
    logs_.clear();
    // The 48th packet is due for meditation, and gets it with the seventh channel as zeros.
    EXPECT_EQ(feed("dev", 1, "meditation", 6), std::vector<int>{1});
    EXPECT_EQ(logs_.messages(Level::Warn, kEngine),
              std::vector<std::string>{"Emotion input rejected for 'dev': emotion requires 5 model channels "
                                       "or 7 device channels, got 6"});
    // The ring starts again: 48 more 7-channel packets to the next window.
    EXPECT_EQ(feed("dev", 48, "emotion"), std::vector<int>{48});
}

TEST_F(EngineTest, AWindowIsCutInTimeOrderFromTheEmotionChannels) {
    EmotionRing ring;
    std::vector<EmotionWindow> windows;
    std::size_t sample = 0;
    for (; sample < kEmotionWindowSamples + kEmotionStepSamples; sample += 32) {
        const auto values =
            packet(32, 7, [&](std::size_t s, std::size_t c) { return float((sample + s) * 10 + c); });
        ring.append(values.eeg_voltages, 7, windows);
    }
    ASSERT_EQ(windows.size(), 2u);
    const auto& second = windows[1];
    for (std::size_t m = 0; m < kEmotionChannelCount; ++m) {
        EXPECT_EQ(second[m * kEmotionWindowSamples],
                  float(kEmotionStepSamples * 10 + kEmotionDeviceChannels[m]));
        EXPECT_EQ(second[m * kEmotionWindowSamples + kEmotionWindowSamples - 1],
                  float((kEmotionStepSamples + kEmotionWindowSamples - 1) * 10 + kEmotionDeviceChannels[m]));
    }
}

TEST_F(EngineTest, AWindowFedDirectlyIsProcessedOnlyWhenInitialised) {
    engine_.install_emotion_runtime(leaf_runtime(0.75f, 0.25f));
    const EmotionWindow window{};
    engine_.feed_emotion_window("dev", window);
    EXPECT_EQ(count("emotion") + count("quality"), 0u);
    engine_.initialize();
    engine_.feed_emotion_window("dev", window);
    // A flat window fails quality control.
    ASSERT_EQ(count("quality"), 1u);
    EXPECT_EQ(deliveries("quality")[0].values[1], 1.0f);
}

// The RR arithmetic of the stress estimator, blended with the device's meditation value.
TEST_F(EngineTest, StressIsGatedScoredAndBlendedWithTheDevicesMeditation) {
    std::vector<std::uint32_t> alternating;
    for (int i = 0; i < 40; ++i) alternating.push_back(i % 2 ? 850 : 800);
    engine_.initialize();
    engine_.process_rr_intervals("dev", alternating, 79);
    EXPECT_EQ(count("stress"), 0u);
    engine_.process_rr_intervals("dev", std::span(alternating).first(39), 80);
    EXPECT_EQ(count("stress"), 0u);
    engine_.process_rr_intervals("dev", std::span(alternating).subspan(39), 80);
    ASSERT_EQ(count("stress"), 1u);
    EXPECT_NEAR(deliveries("stress")[0].values[0], 74.884f, 1e-3f);
    // A meditation score of 20 pushes stress up.
    script_->outputs = {{0.2f, 0.2f}};
    feed("dev", 40, "meditation");
    engine_.process_rr_intervals("dev", std::vector<std::uint32_t>{800}, 90);
    ASSERT_EQ(count("stress"), 2u);
    HrvStressEstimator oracle;
    std::vector<std::uint32_t> ring(alternating);
    ring.push_back(800);
    const auto unblended = oracle.process_rr_intervals(ring, 90);
    EXPECT_EQ(deliveries("stress")[1].values[0],
              blend_stress_with_meditation(*unblended, engine_.meditation_score("dev")));
    EXPECT_GT(deliveries("stress")[1].values[0], *unblended);
}

// Devices streaming on their own threads while others reconfigure the engine and replace the
// callbacks, and callbacks that call back into the engine: everything ends, and ThreadSanitizer
// finds no race.
TEST_F(EngineTest, StreamsSettersAndReentrantCallbacksRunTogether) {
    constexpr int kDevices = 4;
    constexpr int kPackets = 120;
    engine_.initialize();
    std::atomic<bool> streaming{true};
    std::vector<std::thread> threads;
    for (int d = 0; d < kDevices; ++d)
        threads.emplace_back([&, d] {
            const std::string id = "dev" + std::to_string(d);
            for (int p = 0; p < kPackets; ++p) {
                engine_.feed_eeg_packet(id, eeg_packet(std::size_t(p) * 32, d % 2 ? 5 : 7), d % 2 ? 5 : 7);
                const std::uint32_t rr = p % 2 ? 850 : 800;
                engine_.process_rr_intervals(id, std::span(&rr, 1), 90);
            }
        });
    std::thread configurer([&] {
        for (int round = 0; streaming; ++round) {
            engine_.set_meditation_filter_mode(round % 2 ? MeditationFilterMode::Disabled
                                                         : MeditationFilterMode::Vimbel);
            (void)engine_.set_meditation_smoothing_window(1 + round % 5);
            if (round % 7 == 0) engine_.install_emotion_runtime(leaf_runtime(0.5f, 0.5f));
            if (round % 11 == 0) {
                engine_.shutdown();
                engine_.initialize();
            }
            (void)engine_.emotion_available();
            engine_.feed_emotion_window("direct", EmotionWindow{});
        }
    });
    std::thread replacer([&] {
        while (streaming) {
            algo_set_meditation_callback([&](const std::string& id, float, float, float) {
                (void)engine_.meditation_score(id);
                algo_set_stress_callback([](const std::string&, float) {});
            });
            algo_set_emotion_callback(
                [&](const std::string&, float, float) { (void)engine_.emotion_available(); });
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads) thread.join();
    streaming = false;
    configurer.join();
    replacer.join();
    EXPECT_LE(engine_.device_count(), std::size_t{kDevices + 1});
}

}  // namespace
}  // namespace tolvo_sdk::algo
