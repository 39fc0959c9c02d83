#include "python/constants.hpp"

#include <array>

#include "core/uuid.hpp"
#include "qv_ble_core/gatt.hpp"
#include "python/py/to_python.hpp"

namespace tolvo_sdk::python {
namespace {

template <const core::Uuid& Uuid>
py::Ref uuid_text() {
    return py::to_python(core::uuid_to_string(Uuid));
}

constexpr std::array kConstants{
    ConstantEntry{"__version__", [] { return py::to_python(kVersion); }},
    ConstantEntry{"TOLVO_SERVICE_UUID", &uuid_text<qv_ble_core::kHeadsetServiceUuid>},
    ConstantEntry{"TOLVO_TX_CHARACTERISTIC_UUID", &uuid_text<qv_ble_core::kTxCharacteristicUuid>},
    ConstantEntry{"TOLVO_RX_CHARACTERISTIC_UUID", &uuid_text<qv_ble_core::kRxCharacteristicUuid>},
};

}  // namespace

std::span<const ConstantEntry> constant_entries() {
    return kConstants;
}

}  // namespace tolvo_sdk::python
