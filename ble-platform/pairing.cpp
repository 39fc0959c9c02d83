#include "ble-platform/pairing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"

namespace ble_platform {
namespace {

constinit tolvo_sdk::core::Logger log{"ble_platform::pairing"};

constexpr std::array<std::uint8_t, 4> kPairingAttCodes{0x05, 0x08, 0x0C, 0x0F};
constexpr std::array<std::string_view, 3> kPairingWords{"encryption", "insufficient", "authentication"};
constexpr std::chrono::milliseconds kSettleAfterPairing{500};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool is_pairing_error(const Error& error) {
    if (error.att_code) return std::ranges::find(kPairingAttCodes, *error.att_code) != kPairingAttCodes.end();
    const auto text = lower(error.text);
    return std::ranges::any_of(kPairingWords,
                               [&](std::string_view word) { return text.find(word) != text.npos; });
}

void log_auto_pairing_failed(std::string_view operation, const Error& error) {
    log.warn("Auto-pairing failed during {}: {}", operation, error.text);
}

void ensure_paired(std::shared_ptr<DeviceBackend> device, Then<Unit> then) {
    device->is_paired([device, then = std::move(then)](Outcome<bool> paired) mutable {
        if (!paired)
            return then(tolvo_sdk::core::Err{
                Error{fmt::format("Failed to get DeviceInformationPairing: {}", paired.error().text)}});
        if (*paired) {
            log.info("Device is already paired.");
            return then(Unit{});
        }
        log.info("Device is not paired. Initiating pairing...");
        device->pair([then = std::move(then)](Outcome<PairingStatus> status) mutable {
            if (!status)
                return then(tolvo_sdk::core::Err{
                    Error{fmt::format("PairAsync operation failed: {}", status.error().text)}});
            log.info("Pairing completed with status: {}", debug_string(*status));
            if (*status != PairingStatus::Paired && *status != PairingStatus::AlreadyPaired)
                return then(
                    tolvo_sdk::core::Err{Error{fmt::format("Pairing failed: {}", debug_string(*status))}});
            qv_ble_core::runtime::start_timer(kSettleAfterPairing, [then = std::move(then)]() mutable {
                qv_ble_core::runtime::spawn_blocking([then = std::move(then)]() mutable { then(Unit{}); });
            });
        });
    });
}

std::string debug_string(PairingStatus status) {
    struct Name {
        PairingStatus status;
        std::string_view name;
    };
    constexpr std::array kNames{
        Name{PairingStatus::Paired, "Paired"},
        Name{PairingStatus::AlreadyPaired, "AlreadyPaired"},
        Name{PairingStatus::AuthenticationTimeout, "AuthenticationTimeout"},
        Name{PairingStatus::AuthenticationFailure, "AuthenticationFailure"},
        Name{PairingStatus::PairingCanceled, "PairingCanceled"},
        Name{PairingStatus::OperationAlreadyInProgress, "OperationAlreadyInProgress"},
        Name{PairingStatus::Failed, "Failed"},
    };
    const auto found = std::ranges::find(kNames, status, &Name::status);
    const auto name = found != kNames.end() ? found->name : std::string_view{"Unknown"};
    return fmt::format("{} ({})", name, static_cast<int>(status));
}

}  // namespace ble_platform
