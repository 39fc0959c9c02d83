#include "proto/enums.hpp"

#include <tuple>

#include "core/log.hpp"
#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto {
namespace {

constinit core::Logger log{"tolvo_sdk::proto::enums"};

void append_field(std::string& out, MsgType family) {
    out += msg_type_name(family);
}
void append_field(std::string& out, std::uint8_t number) {
    out += std::to_string(number);
}
void append_field(std::string& out, const DecodeError& error) {
    out += error.debug_string();
}
void append_field(std::string& out, const std::string& text) {
    out += text;
}

template <typename M>
core::Result<TolvoMessage, ProtoError> decoded(core::Result<M, DecodeError> result,
                                               std::string_view type_name) {
    if (result) return TolvoMessage(std::move(result).value());
    log.error("Decoding error for type {}: {}", type_name, result.error().to_string());
    return core::Err{ProtoError{ProtoError::DecodingError{std::move(result).error()}}};
}

}  // namespace

std::string debug_string(const ProtoError& error) {
    return std::visit(
        [](const auto& variant) {
            std::string out(variant.kName);
            out += '(';
            std::apply(
                [&out](const auto&... field) {
                    bool first = true;
                    ((out += first ? "" : ", ", first = false, append_field(out, field)), ...);
                },
                variant.fields());
            out += ')';
            return out;
        },
        error.value);
}

core::Result<TolvoMessage, ProtoError> decode_message(std::uint8_t source, std::uint8_t destination,
                                                      std::span<const std::uint8_t> payload) {
    if (source == kMcuModule && destination == kMcuModule)
        return core::Err{ProtoError{ProtoError::InvalidModule{MsgType::Tolvo, source, destination}}};
    if (destination == kMcuModule) return decoded(tolvo::decode_req(payload), "proto::tolvo::TolvoReq");
    if (source == kMcuModule) return decoded(tolvo::decode_resp(payload), "proto::tolvo::TolvoResp");
    return core::Err{ProtoError{ProtoError::InvalidDestinationModule{MsgType::Tolvo, destination}}};
}

}  // namespace tolvo_sdk::proto
