/*
 * Routes each kind of device message from one sink object. EEG packets and RR intervals go to the
 * algorithm feeds, and EEG, IMU and PPG records and device, audio and host events go to the
 * dispatchers. `lay_message_routes` installs that object as the message handler's sink.
 */
#include "wiring/message_routes.hpp"

#include "core/never_destroyed.hpp"
#include "wiring/algorithm_sinks.hpp"
#include "wiring/callback_delivery.hpp"

namespace tolvo_sdk::wiring {
namespace {

class ApplicationSink final : public model::DeviceMessageSink {
public:
    // The algorithms get EEG by reference, separately from the record that `eeg` moves into its
    // dispatcher.
    void eeg_to_algorithms(const std::string& id, const model::EegRecord& record,
                           std::size_t channels) override {
        feed_eeg_to_algorithms(id, record, channels);
    }
    void rr_intervals(const std::string& id, std::span<const std::uint32_t> rr_intervals,
                      std::uint32_t confidence) override {
        feed_rr_intervals_to_algorithms(id, rr_intervals, confidence);
    }
    void eeg(const std::string& id, model::EegRecord record) override { dispatch_eeg(id, std::move(record)); }
    void imu(const std::string& id, model::ImuRecord record) override { dispatch_imu(id, std::move(record)); }
    void ppg(const std::string& id, model::PpgRecord record) override { dispatch_ppg(id, std::move(record)); }
    void device_event(const std::string& id, std::uint8_t code, std::uint32_t first,
                      std::uint32_t second) override {
        dispatch_device_event(id, code, first, second);
    }
    void audio_event(const std::string& id, std::uint8_t code, std::uint32_t value) override {
        dispatch_audio_event(id, code, value);
    }
    void host_event(const std::string& id, std::uint8_t code, std::uint32_t value) override {
        dispatch_host_event(id, code, value);
    }
};

}  // namespace

model::DeviceMessageSink& application_sink() {
    // The sink is one instance that is never destroyed, so every call returns the same object and
    // the reference stays valid.
    return core::never_destroyed<ApplicationSink>();
}

void lay_message_routes() {
    // Each call installs the same object.
    model::set_message_sink(application_sink());
}

}  // namespace tolvo_sdk::wiring
