#pragma once
// The protocol family named by byte 4 of a frame header.

#include <cstdint>
#include <string_view>

#include "proto/frame.hpp"

namespace tolvo_sdk::proto {

enum class MsgType : std::uint8_t { Tolvo = kFamilyTolvo, Odrel = 15 };

// Log name of a family: every value other than Tolvo's reads "Odrel".
constexpr std::string_view msg_type_name(MsgType type) {
    return type == MsgType::Tolvo ? "Tolvo" : "Odrel";
}

}  // namespace tolvo_sdk::proto
