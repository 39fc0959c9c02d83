/*
 * Turns each sensor record or device event into a job. Each dispatch_ function packs its arguments
 * into a job through queue_job and hands it to the dispatcher of its CallbackKind. When the job
 * runs, it calls the matching run_ function, which looks up the kind's callback slot only at that
 * moment.
 */
#include "wiring/callback_delivery.hpp"

#include <tuple>
#include <utility>

#include "model/callback_slots.hpp"
#include "wiring/callback_dispatcher.hpp"

namespace tolvo_sdk::wiring {
namespace {

using wiring::CallbackKind;

// Queues a job that owns `contents` and hands them to `handler` when it runs.
template <auto Handler, typename... Contents>
void queue_job(CallbackKind kind, Contents... contents) {
    // The tuple owns moved copies of the arguments, so the device id and record outlive the
    // producer's call. The lambda is mutable so the values can be moved out of it.
    wiring::dispatch(kind, [contents = std::make_tuple(std::move(contents)...)]() mutable {
        // Unpacks the tuple into Handler's parameters. For example, dispatch_host_event stores
        // (id, code, value), and the job calls run_host_event_callback(id, code, value).
        std::apply([](auto&... values) { Handler(std::move(values)...); }, contents);
    });
}

}  // namespace

void run_eeg_callback(const std::string& device_id, model::EegRecord record) {
    // The record is moved into the slot's callable rather than copied.
    model::callback_slots().eeg.run(device_id, std::move(record));
}

void run_imu_callback(const std::string& device_id, model::ImuRecord record) {
    model::callback_slots().imu.run(device_id, std::move(record));
}

void run_ppg_callback(const std::string& device_id, model::PpgRecord record) {
    model::callback_slots().ppg.run(device_id, std::move(record));
}

void run_host_event_callback(const std::string& device_id, std::uint8_t code, std::uint32_t value) {
    model::callback_slots().host_event.run(device_id, code, value);
}

void run_audio_event_callback(const std::string& device_id, std::uint8_t code, std::uint32_t value) {
    model::callback_slots().audio_event.run(device_id, code, value);
}

void run_device_event_callback(const std::string& device_id, std::uint8_t code, std::uint32_t first,
                               std::uint32_t second) {
    model::callback_slots().device_event.run(device_id, code, first, second);
}

void dispatch_eeg(std::string device_id, model::EegRecord record) {
    // The kind chooses the dispatcher, so EEG records keep their order among themselves while
    // other kinds run in parallel.
    queue_job<&run_eeg_callback>(CallbackKind::Eeg, std::move(device_id), std::move(record));
}

void dispatch_imu(std::string device_id, model::ImuRecord record) {
    queue_job<&run_imu_callback>(CallbackKind::Imu, std::move(device_id), std::move(record));
}

void dispatch_ppg(std::string device_id, model::PpgRecord record) {
    queue_job<&run_ppg_callback>(CallbackKind::Ppg, std::move(device_id), std::move(record));
}

void dispatch_host_event(std::string device_id, std::uint8_t code, std::uint32_t value) {
    queue_job<&run_host_event_callback>(CallbackKind::HostEvent, std::move(device_id), code, value);
}

void dispatch_audio_event(std::string device_id, std::uint8_t code, std::uint32_t value) {
    queue_job<&run_audio_event_callback>(CallbackKind::AudioEvent, std::move(device_id), code, value);
}

void dispatch_device_event(std::string device_id, std::uint8_t code, std::uint32_t first,
                           std::uint32_t second) {
    // Device events carry two values, which are kept in order in the job as first and second.
    queue_job<&run_device_event_callback>(CallbackKind::DeviceEvent, std::move(device_id), code, first,
                                          second);
}

}  // namespace tolvo_sdk::wiring
