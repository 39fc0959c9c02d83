/*
 * Serializes a request to JSON text through the descriptor-driven writer, returning either the
 * text or the writer's error message.
 */
#include "proto/tolvo/codec.hpp"
#include "proto/wire/json_text.hpp"

namespace tolvo_sdk::proto::tolvo {

core::Result<std::string, std::string> request_json(const TolvoReq& request) {
    std::string out;
    std::string error;
    if (!wire::write_json(out, request, error)) return core::Err{std::move(error)};
    return out;
}

}  // namespace tolvo_sdk::proto::tolvo
