#include "proto/tolvo/codec.hpp"
#include "proto/wire/encode.hpp"

namespace tolvo_sdk::proto::tolvo {

template <wire::Described M>
std::size_t encoded_len(const M& message) {
    return wire::encoded_len(message);
}

template <wire::Described M>
void encode_append(const M& message, std::vector<std::uint8_t>& out) {
    wire::encode_append(message, out);
}

template <wire::Described M>
std::vector<std::uint8_t> encode(const M& message) {
    std::vector<std::uint8_t> out;
    wire::encode_append(message, out);
    return out;
}

#define TOLVO_INSTANTIATE_ENCODE(M)                                       \
    template std::size_t encoded_len<M>(const M&);                        \
    template void encode_append<M>(const M&, std::vector<std::uint8_t>&); \
    template std::vector<std::uint8_t> encode<M>(const M&);
TOLVO_PROTO_MESSAGES(TOLVO_INSTANTIATE_ENCODE)
#undef TOLVO_INSTANTIATE_ENCODE

}  // namespace tolvo_sdk::proto::tolvo
