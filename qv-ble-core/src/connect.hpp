#pragma once
// Connection settings shared by every peripheral.

#include <cstddef>

namespace qv_ble_core {

inline constexpr std::size_t kDefaultMtu = 517;
inline constexpr std::size_t kMinMtu = 23;
inline constexpr std::size_t kMaxMtu = 517;

// The MTU every chunk size is derived from. Not negotiated: it changes only by set_mtu.
std::size_t get_mtu();
// Values outside kMinMtu..kMaxMtu are ignored with a warning.
void set_mtu(std::size_t mtu);

}  // namespace qv_ble_core
