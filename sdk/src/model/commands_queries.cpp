#include "model/commands_queries.hpp"

namespace tolvo_sdk::model {

std::optional<std::uint32_t> product_id_of(const TolvoResp& reply) {
    if (!reply.product_id) return std::nullopt;
    return reply.product_id->product_id;
}

std::optional<std::vector<std::uint8_t>> color_id_of(const TolvoResp& reply) {
    if (!reply.color_id) return std::nullopt;
    return reply.color_id->color_id;
}

std::optional<std::vector<proto::tolvo::DeviceEvent>> event_history_of(const TolvoResp& reply) {
    return reply.device_event_history;
}

}  // namespace tolvo_sdk::model
