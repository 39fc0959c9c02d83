#pragma once
// The central adapter chosen at initialisation.

#include <memory>

namespace qv_ble_core {

// The platform's Bluetooth adapter; the platform layer implements it.
class Adapter {
public:
    virtual ~Adapter() = default;
};

// Null until an adapter has been chosen.
std::shared_ptr<Adapter> get_central_adapter();
// Replaces the chosen adapter; nothing empties the slot again.
void set_central_adapter(std::shared_ptr<Adapter> adapter);

}  // namespace qv_ble_core
