#pragma once
// The module's constant attributes.

#include <array>
#include <string_view>

#include "core/uuid.hpp"
#include "python/py/ref.hpp"
#include "python/py/to_python.hpp"
#include "qv_ble_core/gatt.hpp"

namespace tolvo_sdk::python {

inline constexpr std::string_view kVersion = "0.9.12";

struct ConstantEntry {
    std::string_view name;
    py::Ref (*value)();
};

namespace constant_rows {

template <const core::Uuid& Uuid>
py::Ref uuid_text() {
    return py::to_python(core::uuid_to_string(Uuid));
}

inline py::Ref version() {
    return py::to_python(kVersion);
}

}  // namespace constant_rows

inline constexpr std::array kConstants{
    ConstantEntry{"__version__", &constant_rows::version},
    ConstantEntry{"TOLVO_SERVICE_UUID", &constant_rows::uuid_text<qv_ble_core::kHeadsetServiceUuid>},
    ConstantEntry{"TOLVO_TX_CHARACTERISTIC_UUID",
                  &constant_rows::uuid_text<qv_ble_core::kTxCharacteristicUuid>},
    ConstantEntry{"TOLVO_RX_CHARACTERISTIC_UUID",
                  &constant_rows::uuid_text<qv_ble_core::kRxCharacteristicUuid>},
};

}  // namespace tolvo_sdk::python
