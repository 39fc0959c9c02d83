#include "proto/tolvo/enum_names.hpp"

#include <limits>

#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

std::string_view name_or_zero(const wire::EnumTable& table, std::uint32_t value) {
    const wire::EnumValue* named = nullptr;
    if (value <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        named = table.find(static_cast<std::int32_t>(value));
    if (named == nullptr) named = table.find(0);
    return named->name;
}

}  // namespace

std::string_view format_err_code(std::uint32_t value) {
    return name_or_zero(ErrCode::table, value);
}
std::string_view format_ota_state(std::uint32_t value) {
    return name_or_zero(OtaState::table, value);
}
std::string_view format_ota_result(std::uint32_t value) {
    return name_or_zero(OtaResult::table, value);
}

}  // namespace tolvo_sdk::proto::tolvo
