// Arbitrary bytes into the decoders of both envelopes. A decode either fails with a decode
// error or yields a message whose encoding is canonical: it decodes again to the same message
// and re-encodes to the same bytes. The log form and the request JSON must render either way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "proto/tolvo/codec.hpp"

namespace {

using namespace tolvo_sdk::proto::tolvo;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename M>
void check(const tolvo_sdk::core::Result<M, tolvo_sdk::proto::DecodeError>& decoded) {
    if (!decoded.ok()) {
        const auto& error = decoded.error();
        require(!error.description().empty());
        require(error.to_string().starts_with("failed to decode Protobuf message: "));
        require(!error.debug_string().empty());
        return;
    }
    const auto bytes = encode(*decoded);
    require(bytes.size() == encoded_len(*decoded));
    const auto again = decode<M>(bytes);
    require(again.ok());
    require(encode(*again) == bytes);
    require(debug_string(*again) == debug_string(*decoded));
    if constexpr (std::is_same_v<M, TolvoReq>) {
        const auto json = request_json(*decoded);
        require(json.ok() ? json->starts_with("{") : json.error().starts_with("Invalid variant "));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check(decode_req(bytes));
    check(decode_resp(bytes));
    return 0;
}
