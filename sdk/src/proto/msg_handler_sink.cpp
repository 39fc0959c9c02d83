// The message handler's sink in the running module: queued application callbacks and the
// algorithm entry points.

#include "model/callback_delivery.hpp"
#include "model/device_algorithm_sinks.hpp"
#include "core/never_destroyed.hpp"
#include "proto/msg_handler.hpp"

namespace tolvo_sdk::proto {
namespace {

class ApplicationSink final : public DeviceMessageSink {
public:
    void eeg_to_algorithms(const std::string& id, const model::EegRecord& record,
                           std::size_t channels) override {
        model::feed_eeg_to_algorithms(id, record, channels);
    }
    void rr_intervals(const std::string& id, std::span<const std::uint32_t> rr_intervals,
                      std::uint32_t confidence) override {
        model::feed_rr_intervals_to_algorithms(id, rr_intervals, confidence);
    }
    void eeg(const std::string& id, model::EegRecord record) override {
        model::dispatch_eeg(id, std::move(record));
    }
    void imu(const std::string& id, model::ImuRecord record) override {
        model::dispatch_imu(id, std::move(record));
    }
    void ppg(const std::string& id, model::PpgRecord record) override {
        model::dispatch_ppg(id, std::move(record));
    }
    void device_event(const std::string& id, std::uint8_t code, std::uint32_t first,
                      std::uint32_t second) override {
        model::dispatch_device_event(id, code, first, second);
    }
    void audio_event(const std::string& id, std::uint8_t code, std::uint32_t value) override {
        model::dispatch_audio_event(id, code, value);
    }
    void host_event(const std::string& id, std::uint8_t code, std::uint32_t value) override {
        model::dispatch_host_event(id, code, value);
    }
};

}  // namespace

DeviceMessageSink& application_sink() {
    return tolvo_sdk::core::never_destroyed<ApplicationSink>();
}

}  // namespace tolvo_sdk::proto
