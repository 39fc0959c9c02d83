#include "proto/tolvo/codec.hpp"
#include "proto/wire/debug_text.hpp"

namespace tolvo_sdk::proto::tolvo {

template <wire::Described M>
void append_debug_string(std::string& out, const M& message) {
    wire::write_debug(out, message);
}

template <wire::Described M>
std::string debug_string(const M& message) {
    std::string out;
    wire::write_debug(out, message);
    return out;
}

std::string enum_debug_name(const wire::EnumTable& table, std::int32_t value) {
    return wire::enum_debug_name(table, value);
}

#define TOLVO_INSTANTIATE_DEBUG(M)                                \
    template void append_debug_string<M>(std::string&, const M&); \
    template std::string debug_string<M>(const M&);
TOLVO_PROTO_MESSAGES(TOLVO_INSTANTIATE_DEBUG)
#undef TOLVO_INSTANTIATE_DEBUG

}  // namespace tolvo_sdk::proto::tolvo
