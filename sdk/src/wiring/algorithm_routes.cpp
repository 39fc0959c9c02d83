/*
 * Builds the process's single EngineIntake on first use. Its consume callable feeds each posted
 * input to the engine, collecting results in one shared EngineDeliveries. Its second callable
 * hands the collected results on.
 */
#include "wiring/algorithm_routes.hpp"

#include <memory>
#include <mutex>
#include <variant>

#include "wiring/algorithm_sinks.hpp"

namespace tolvo_sdk::wiring {

EngineIntake& algo_engine_intake() {
    // Never destroyed: a drain may still be at work when the process exits.
    static EngineIntake& intake = []() -> EngineIntake& {
        // Only the one drain at work touches it.
        auto pending = std::make_shared<algo::EngineDeliveries>();
        // Picks the engine call by the posted input's alternative. Any other alternative is
        // consumed without effect.
        auto consume = [pending](const PostedAlgoInput& posted) {
            if (const auto* eeg = std::get_if<PostedEegPacket>(&posted.input))
                algo::algo_engine().feed_eeg_packet(posted.device_id, engine_packet(eeg->packet),
                                                    eeg->channels, *pending);
            else if (const auto* rr = std::get_if<PostedRrIntervals>(&posted.input))
                algo::algo_engine().process_rr_intervals(posted.device_id, rr->rr_intervals_ms,
                                                         rr->confidence, *pending);
        };
        return *std::make_unique<EngineIntake>(std::move(consume), [pending] {
                    // Hands on everything the consumes since the last delivery have collected in
                    // pending.
                    pending->deliver();
                }).release();
    }();
    return intake;
}

void algo_initialize() {
    static std::once_flag routes_laid;
    // The sinks are laid only once, but the engine's initialize runs on every call.
    std::call_once(routes_laid, [] {
        set_eeg_algorithm_sink(
            [](const std::string& id, const model::EegRecord& packet, std::size_t channels) {
                algo_engine_intake().post_eeg_packet(id, packet, channels);
            });
        // Both sinks only post to the intake and return, so the listener thread never waits on the
        // engine.
        set_rr_interval_sink(
            [](const std::string& id, std::span<const std::uint32_t> rr_intervals, std::uint32_t confidence) {
                algo_engine_intake().post_rr_intervals(id, rr_intervals, confidence);
            });
    });
    algo::algo_engine().initialize();
}

// The sinks stay installed after shutdown, so data is still posted to the intake.
void algo_shutdown() {
    algo::algo_engine().shutdown();
}

}  // namespace tolvo_sdk::wiring
