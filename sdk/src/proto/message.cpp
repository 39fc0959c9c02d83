#include "proto/message.hpp"

#include "proto/tolvo/codec.hpp"

namespace tolvo_sdk::proto {

std::string debug_string(const TolvoMessage& message) {
    return std::visit(
        [](const auto& m) {
            std::string out(wire::descriptor_of<std::decay_t<decltype(m)>>.name);
            out += '(';
            tolvo::append_debug_string(out, m);
            out += ')';
            return out;
        },
        message);
}

}  // namespace tolvo_sdk::proto
