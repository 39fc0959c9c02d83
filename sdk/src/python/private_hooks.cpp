#include "python/private_hooks.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/lock.hpp"
#include "core/log.hpp"
#include "python/callbacks.hpp"
#include "python/enums.hpp"
#include "python/py/coroutine.hpp"
#include "python/py/deferred_release.hpp"
#include "python/py/errors.hpp"
#include "python/py/function.hpp"
#include "python/py/gil.hpp"
#include "python/py/gil_release_holding_records.hpp"
#include "python/py/process_lifetime.hpp"
#include "python/py/record_class.hpp"
#include "python/py/shared_callable.hpp"
#include "python/records.hpp"
#include "qv_ble_core/callbacks.hpp"
#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/runtime.hpp"
#include "wiring/algorithm_routes.hpp"
#include "wiring/callback_delivery.hpp"
#include "wiring/callback_dispatcher.hpp"

// A test's electrode status: a sequence (leadoff, quality 0..3, impedance).
namespace tolvo_sdk::python::py {
template <>
struct Converter<model::ChannelStatusRecord> {
    static std::optional<model::ChannelStatusRecord> from_python(PyObject* object) {
        if (convert_detail::sequence_length(object) != 3) {
            if (!PyErr_Occurred())
                raise(PyExc_TypeError, "a channel status is (leadoff, quality, impedance)");
            return std::nullopt;
        }
        Ref items[3];
        for (Py_ssize_t i = 0; i < 3; ++i)
            if (!(items[i] = Ref::steal(PySequence_GetItem(object, i)))) return std::nullopt;
        const auto leadoff = Converter<bool>::from_python(items[0].get());
        const auto quality = leadoff ? Converter<std::uint8_t>::from_python(items[1].get()) : std::nullopt;
        const auto impedance = quality ? Converter<float>::from_python(items[2].get()) : std::nullopt;
        if (!impedance) return std::nullopt;
        if (*quality > static_cast<std::uint8_t>(model::ContactQuality::Off)) {
            raise(PyExc_ValueError, "quality is 0 to 3");
            return std::nullopt;
        }
        return model::ChannelStatusRecord{*leadoff, static_cast<model::ContactQuality>(*quality), *impedance};
    }
};
}  // namespace tolvo_sdk::python::py

namespace tolvo_sdk::python {
namespace {

// One parameter of every kind the converters know; returns what they made of each.
py::Ref echo_arguments(std::string text, std::uint8_t u8, std::uint16_t u16, std::uint32_t u32,
                       std::uint64_t u64, std::int16_t i16, std::int32_t i32, std::int64_t i64, double real,
                       float single, bool flag, std::vector<std::uint8_t> data, std::vector<double> numbers,
                       std::vector<std::string> texts, std::optional<std::uint32_t> maybe_u32,
                       py::SharedCallable callback, std::optional<std::string> maybe_text) {
    return py::to_python_tuple(text, u8, u16, u32, u64, i16, i32, i64, real, single, flag, data, numbers,
                               texts, maybe_u32, callback, maybe_text);
}

struct NamedLogger {
    explicit NamedLogger(std::string name) : target(std::move(name)) {}
    std::string target;
    core::Logger logger{target};
};

// Loggers link themselves into a process-wide list once used, so they are never freed.
// Only touched under the interpreter lock, by the hooks' callers.
const core::Logger& logger_for(const std::string& target) {
    static py::ProcessLifetime<std::map<std::string, std::unique_ptr<NamedLogger>>> loggers;
    auto& slot = (*loggers)[target];
    if (!slot) slot = std::make_unique<NamedLogger>(target);
    return slot->logger;
}

std::optional<core::Level> level_named(std::string_view name) {
    constexpr std::pair<std::string_view, core::Level> kLevels[] = {
        {"error", core::Level::Error},
        {"warning", core::Level::Warn},
        {"info", core::Level::Info},
        {"debug", core::Level::Debug},
    };
    for (const auto& [level_name, level] : kLevels)
        if (level_name == name) return level;
    return std::nullopt;
}

py::Ref emit_log(std::string target, std::string level, std::string message) {
    const auto parsed = level_named(level);
    if (!parsed) return py::Ref::steal(py::raise(PyExc_ValueError, "unknown level '" + level + "'"));
    logger_for(target).log(*parsed, "{}", message);
    return py::none();
}

// A native thread logs while it holds a tracked lock that this thread, holding the
// interpreter lock, waits for. Its records must wait for the release, not for the
// interpreter lock, or both threads would wait for each other.
void log_under_contended_lock(std::string target, std::vector<std::string> messages) {
    const auto& logger = logger_for(target);
    core::Mutex mutex;
    std::latch locked{1};
    std::jthread worker([&] {
        std::lock_guard guard(mutex);
        locked.count_down();
        for (const auto& message : messages) logger.info("{}", message);
    });
    locked.wait();
    { std::lock_guard guard(mutex); }
    py::PlainGilRelease release;
    worker.join();
}

// Drops the only holder of `callback` on a thread without the interpreter lock; returns
// how many releases were queued right after the drop and after one acquisition by
// GilGuard.
py::Ref release_callable_off_thread(py::SharedCallable callback) {
    std::thread([held = std::move(callback)]() mutable { held = py::SharedCallable{}; }).join();
    const auto queued_after_drop = py::deferred_release_count();
    { py::GilGuard guard; }
    return py::to_python_tuple(queued_after_drop, py::deferred_release_count());
}

py::Ref enum_variant_of(std::string class_name, std::int64_t value) {
    const auto kind = enum_kind_named(class_name);
    if (!kind) return py::Ref::steal(py::raise(PyExc_ValueError, "no enum class '" + class_name + "'"));
    return enum_variant(*kind, value);
}

struct ProbeRecord {
    std::string label;
    std::int64_t count;
    double ratio;
};

std::string probe_repr(const ProbeRecord& record) {
    return fmt::format("_ProbeRecord(label='{}', count={}, ratio={})", record.label, record.count,
                       record.ratio);
}

const py::RecordGetter<ProbeRecord> kProbeGetters[] = {
    {"label", "The label text.", [](const ProbeRecord& r) { return py::to_python(r.label); }},
    {"count", "A signed count.", [](const ProbeRecord& r) { return py::to_python(r.count); }},
    {"ratio", "A float.", [](const ProbeRecord& r) { return py::to_python(r.ratio); }},
};
const py::RecordClassDef<ProbeRecord> kProbeRecordDef{"_ProbeRecord", "A read-only record for tests.",
                                                      kProbeGetters, &probe_repr};
using ProbeRecordClass = py::RecordClass<ProbeRecord, kProbeRecordDef>;

py::Ref make_probe_record(std::string label, std::int64_t count, double ratio) {
    return ProbeRecordClass::make(ProbeRecord{std::move(label), count, ratio});
}

// Sensor and BLE records built from given values, as the message handler and the BLE
// core will build them; a ChannelStatus is given as (leadoff, quality, impedance).
py::Ref make_eeg_data_from(std::uint32_t seq_num, std::uint32_t timestamp_ms, std::uint32_t sample_rate_hz,
                           std::vector<model::ChannelStatusRecord> channel_status, std::uint32_t filter,
                           std::vector<float> eeg_voltages) {
    return make_eeg_data({.seq_num = seq_num,
                          .timestamp_ms = timestamp_ms,
                          .sample_rate_hz = sample_rate_hz,
                          .channel_status = std::move(channel_status),
                          .filter = filter,
                          .eeg_voltages = std::move(eeg_voltages)});
}

py::Ref make_imu_data_from(std::uint32_t seq_num, std::uint32_t timestamp_ms, std::uint32_t sample_rate,
                           std::vector<std::uint8_t> acc_data, std::vector<std::uint8_t> gyro_data,
                           float acc_scale, float gyro_scale) {
    return make_imu_data({seq_num, timestamp_ms, sample_rate, std::move(acc_data), std::move(gyro_data),
                          acc_scale, gyro_scale});
}

py::Ref make_ppg_data_from(std::uint32_t seq_num, std::uint32_t timestamp_ms, std::uint32_t heart_rate,
                           std::uint32_t hr_confidence, std::uint32_t hrv, std::uint32_t hrv_confidence,
                           std::uint32_t spo2, std::uint32_t spo2_confidence, bool skin_contact,
                           std::vector<std::uint32_t> raw_data, std::uint32_t mode,
                           std::uint32_t report_rate) {
    return make_ppg_data({seq_num, timestamp_ms, heart_rate, hr_confidence, hrv, hrv_confidence, spo2,
                          spo2_confidence, skin_contact, std::move(raw_data), mode, report_rate});
}

py::Ref make_scan_result_from(std::string id, std::string name, std::int16_t rssi,
                              std::vector<std::string> service_uuids) {
    return make_scan_result({std::move(id), std::move(name), rssi, std::move(service_uuids)});
}

py::Ref make_ble_device_info_from(std::string manufacturer, std::string model, std::string serial,
                                  std::string hardware, std::string firmware) {
    return make_ble_device_info({std::move(manufacturer), std::move(model), std::move(serial),
                                 std::move(hardware), std::move(firmware)});
}

template <typename Record>
const Record& record_argument(py::Borrowed data, const Record* (*record_of)(PyObject*),
                              std::string_view class_name) {
    if (const auto* record = record_of(data.object)) return *record;
    throw std::invalid_argument(fmt::format("expected {}, got {}", class_name, py::type_name(data.object)));
}

// Queue on the real dispatchers, without the interpreter lock, as a device listener does.
void dispatch_eeg_record(std::string device_id, py::Borrowed data) {
    auto record = record_argument(data, &eeg_record_of, "EEGData");
    py::PlainGilRelease release;
    wiring::dispatch_eeg(std::move(device_id), std::move(record));
}

void dispatch_imu_record(std::string device_id, py::Borrowed data) {
    auto record = record_argument(data, &imu_record_of, "IMUData");
    py::PlainGilRelease release;
    wiring::dispatch_imu(std::move(device_id), std::move(record));
}

void dispatch_ppg_record(std::string device_id, py::Borrowed data) {
    auto record = record_argument(data, &ppg_record_of, "PPGData");
    py::PlainGilRelease release;
    wiring::dispatch_ppg(std::move(device_id), std::move(record));
}

template <void (*Dispatch)(std::string, std::uint8_t, std::uint32_t)>
void dispatch_event(std::string device_id, std::uint8_t code, std::uint32_t value) {
    py::PlainGilRelease release;
    Dispatch(std::move(device_id), code, value);
}

void dispatch_device_event(std::string device_id, std::uint8_t code, std::uint32_t first,
                           std::uint32_t second) {
    py::PlainGilRelease release;
    wiring::dispatch_device_event(std::move(device_id), code, first, second);
}

// True once every job queued on the named dispatcher ("eeg_callback", ...) before this
// call has run; false when that takes longer than `timeout_ms` or the marker job finds
// the queue full.
bool wait_for_dispatcher(std::string name, std::uint32_t timeout_ms) {
    for (auto kind : {wiring::CallbackKind::Eeg, wiring::CallbackKind::Imu, wiring::CallbackKind::Ppg,
                      wiring::CallbackKind::HostEvent, wiring::CallbackKind::AudioEvent,
                      wiring::CallbackKind::DeviceEvent}) {
        if (wiring::callback_dispatcher(kind).name() != name) continue;
        auto reached = std::make_shared<std::promise<void>>();
        auto future = reached->get_future();
        py::PlainGilRelease release;
        wiring::dispatch(kind, [reached] { reached->set_value(); });
        return future.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
    }
    throw std::invalid_argument("no callback dispatcher '" + name + "'");
}

// BLE core events raised on a thread of their own, as the BLE tasks raise them.
void on_native_thread(std::function<void()> event) {
    py::PlainGilRelease release;
    std::thread(std::move(event)).join();
}

template <typename State>
State core_state(std::uint8_t value, std::uint8_t count) {
    if (value >= count) throw std::invalid_argument(fmt::format("state {} is out of range", value));
    return static_cast<State>(value);
}

qv_ble_core::Address core_address(const std::string& device_id) {
    auto address = qv_ble_core::device_ids::parse_mac_address(device_id);
    if (!address) throw std::invalid_argument(address.error().message());
    return *address;
}

void run_core_adapter_state(std::uint8_t state) {
    const auto core = core_state<qv_ble_core::AdapterState>(state, 3);
    on_native_thread([core] { qv_ble_core::run_adapter_state_callback(core); });
}

void run_core_connection_state(std::string device_id, std::uint8_t state) {
    const auto core = core_state<qv_ble_core::PeripheralConnectionState>(state, 4);
    const auto address = core_address(device_id);
    on_native_thread([&] { qv_ble_core::run_connection_state_callback(address, core); });
}

void run_core_battery_level(std::string device_id, std::uint8_t level) {
    const auto address = core_address(device_id);
    on_native_thread([&] { qv_ble_core::run_battery_level_callback(address, level); });
}

void run_core_device_discovered(py::Borrowed result) {
    auto scan = record_argument(result, &scan_result_of, "ScanResult");
    on_native_thread([&] { qv_ble_core::run_device_discovered_callback(std::move(scan)); });
}

// Whether this build stops a thread that waits for the interpreter lock under a lock of
// ours, and a thread that does just that: checked builds abort, others return.
bool lock_order_checked() {
#ifdef TOLVO_CHECK_LOCK_ORDER
    return true;
#else
    return false;
#endif
}

void take_interpreter_lock_under_a_lock() {
    on_native_thread([] {
        core::Mutex mutex;
        std::lock_guard guard(mutex);
        py::GilGuard python;
    });
}

// Destroying a runtime joins its threads: under the interpreter lock a checked build stops
// the caller there, as a thread's end may need that lock.
void shut_down_a_runtime_under_the_interpreter_lock() {
    qv_ble_core::runtime::Runtime runtime({.worker_threads = 1, .thread_name = "hook"});
}

std::vector<qv_ble_core::runtime::Runtime*> module_runtimes() {
    return {&py::coroutine_runtime(), &qv_ble_core::runtime::shared_runtime()};
}

// How long idle blocking threads of the module's runtimes wait before they retire, from now on.
void set_blocking_keep_alive(std::uint32_t keep_alive_ms) {
    for (auto* runtime : module_runtimes())
        runtime->set_blocking_keep_alive(std::chrono::milliseconds(keep_alive_ms));
}

// Returns once the algorithm intake has consumed what was posted before the call and handed
// on its results.
void algo_wait_until_drained() {
    py::GilReleaseHoldingRecords release;
    wiring::algo_engine_intake().wait_until_drained();
}

// The blocking threads of each of the module's runtimes now, then each one's bound.
py::Ref blocking_threads() {
    std::vector<std::uint64_t> live;
    std::vector<std::uint64_t> bounds;
    for (auto* runtime : module_runtimes()) {
        live.push_back(runtime->blocking_thread_count());
        bounds.push_back(runtime->blocking_max_threads());
    }
    return py::to_python_tuple(live, bounds);
}

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

constexpr CallbackKind<void()> kHandoffProbe{"handoff probe", [] { return py::Ref::steal(PyTuple_New(0)); }};

// The least a callback run on a thread of the module can cost on this machine: every
// `interval_us` the calling thread wakes a native thread through a condition variable, and
// that thread takes the interpreter lock and calls `callback`. Returns the CPU of one
// handoff in microseconds: (signalling side, woken side).
py::Ref thread_handoff_cost(std::uint32_t count, std::uint32_t interval_us, py::SharedCallable callback) {
    const PythonCallback call(kHandoffProbe, std::move(callback));
    std::mutex mutex;
    std::condition_variable wake;
    std::uint32_t signalled = 0;
    bool stop = false;
    double signalling_us = 0;
    double woken_us = 0;
    {
        py::PlainGilRelease release;
        std::thread woken([&] {
            const double started = thread_cpu_us();
            std::uint32_t handled = 0;
            for (;;) {
                std::uint32_t due = 0;
                {
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [&] { return stop || signalled > handled; });
                    if (stop && signalled == handled) break;
                    due = signalled - handled;
                    handled = signalled;
                }
                while (due-- > 0) call();
            }
            woken_us = thread_cpu_us() - started;
        });
        for (std::uint32_t n = 0; n < count; ++n) {
            std::this_thread::sleep_for(std::chrono::microseconds(interval_us));
            const double before = thread_cpu_us();
            {
                std::lock_guard guard(mutex);
                ++signalled;
            }
            wake.notify_one();
            signalling_us += thread_cpu_us() - before;
        }
        {
            std::lock_guard guard(mutex);
            stop = true;
        }
        wake.notify_one();
        woken.join();
    }
    const double handoffs = count == 0 ? 1.0 : count;
    return py::to_python_tuple(signalling_us / handoffs, woken_us / handoffs);
}

const py::FunctionEntry kPrivateHooks[] = {
    py::function<"_thread_handoff_cost(count, interval_us, callback)", &thread_handoff_cost>(""),
    py::function<
        "_echo_arguments(text, u8, u16, u32, u64, i16, i32, i64, real, single, flag, data, numbers, texts, "
        "maybe_u32, callback, maybe_text=None)",
        &echo_arguments>(""),
    py::function<"_emit_log(target, level, message)", &emit_log>(
        "Writes one log record.\n\n`level` is \"error\", \"warning\", \"info\" or \"debug\"."),
    py::function<"_log_under_contended_lock(target, messages)", &log_under_contended_lock>(""),
    py::function<"_release_callable_off_thread(callback)", &release_callable_off_thread>(""),
    py::function<"_enum_variant(class_name, value)", &enum_variant_of>(""),
    py::function<"_make_probe_record(label, count, ratio)", &make_probe_record>(""),
    py::function<
        "_make_eeg_data(seq_num, timestamp_ms, sample_rate_hz, channel_status, filter, eeg_voltages)",
        &make_eeg_data_from>(""),
    py::function<
        "_make_imu_data(seq_num, timestamp_ms, sample_rate, acc_data, gyro_data, acc_scale, gyro_scale)",
        &make_imu_data_from>(""),
    py::function<
        "_make_ppg_data(seq_num, timestamp_ms, heart_rate, hr_confidence, hrv, hrv_confidence, spo2, "
        "spo2_confidence, skin_contact, raw_data, mode, report_rate)",
        &make_ppg_data_from>(""),
    py::function<"_make_scan_result(id, name, rssi, service_uuids)", &make_scan_result_from>(""),
    py::function<"_make_ble_device_info(manufacturer, model, serial, hardware, firmware)",
                 &make_ble_device_info_from>(""),
    py::function<"_dispatch_eeg(device_id, data)", &dispatch_eeg_record>(""),
    py::function<"_dispatch_imu(device_id, data)", &dispatch_imu_record>(""),
    py::function<"_dispatch_ppg(device_id, data)", &dispatch_ppg_record>(""),
    py::function<"_dispatch_host_event(device_id, code, value)",
                 &dispatch_event<&wiring::dispatch_host_event>>(""),
    py::function<"_dispatch_audio_event(device_id, code, value)",
                 &dispatch_event<&wiring::dispatch_audio_event>>(""),
    py::function<"_dispatch_device_event(device_id, code, first, second)", &dispatch_device_event>(""),
    py::function<"_wait_for_dispatcher(name, timeout_ms)", &wait_for_dispatcher>(""),
    py::function<"_run_core_adapter_state(state)", &run_core_adapter_state>(""),
    py::function<"_run_core_connection_state(device_id, state)", &run_core_connection_state>(""),
    py::function<"_run_core_battery_level(device_id, level)", &run_core_battery_level>(""),
    py::function<"_run_core_device_discovered(result)", &run_core_device_discovered>(""),
    py::function<"_lock_order_checked()", &lock_order_checked>(""),
    py::function<"_take_interpreter_lock_under_a_lock()", &take_interpreter_lock_under_a_lock>(""),
    py::function<"_shut_down_a_runtime_under_the_interpreter_lock()",
                 &shut_down_a_runtime_under_the_interpreter_lock>(""),
    py::function<"_set_blocking_keep_alive(keep_alive_ms)", &set_blocking_keep_alive>(""),
    py::function<"_blocking_threads()", &blocking_threads>(""),
    py::function<"_algo_wait_until_drained()", &algo_wait_until_drained>(""),
};

}  // namespace

bool add_private_hooks(PyObject* module) {
    for (const auto& hook : kPrivateHooks) {
        auto function = py::new_module_function(module, hook);
        const std::string name(hook.name());
        if (!function || PyModule_AddObjectRef(module, name.c_str(), function.get()) < 0) return false;
    }
    return true;
}

}  // namespace tolvo_sdk::python
