// Drives one device parser with arbitrary chunk sequences. The input is read as commands:
// a control byte, then either a raw chunk of its length or, with the top bit set, a
// payload that is framed with a valid CRC first, so the decoder and the handlers are
// reached as well as the framing. The buffer must never grow past its bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/log.hpp"
#include "proto/broadcast_handler.hpp"
#include "proto/msg_builder.hpp"
#include "proto/msg_parser.hpp"
#include "proto/request_response_handler.hpp"

namespace {

using namespace tolvo_sdk;

// Accepts every record, so the log texts are formatted as they would be in use.
class DiscardSink : public core::LogSink {
public:
    core::Level max_level(std::string_view) override { return core::Level::Debug; }
    void write(core::Level, std::string_view, std::string_view) override {}
};

class DropReply : public proto::ReplyWaiter {
public:
    void complete(proto::tolvo::TolvoResp) override {}
};

struct Device {
    std::shared_ptr<proto::PendingRequests> pending = std::make_shared<proto::PendingRequests>();
    proto::MessageChannel channel{64};
    proto::MessageChannel::Receiver listener = channel.subscribe();
    proto::MsgParser parser{"FUZZ",
                            {std::make_shared<proto::RequestResponseHandler>(pending),
                             std::make_shared<proto::BroadcastHandler>(channel)}};
};

void check_bound(const proto::MsgParser& parser) {
    if (parser.buffered_length() > proto::MsgParser::kBufferMaxSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sink_installed = core::install_log_sink(std::make_unique<DiscardSink>());
    (void)sink_installed;

    Device device;
    for (std::uint32_t id = 0; id < 4; ++id)
        device.pending->insert(proto::pending_key("FUZZ", id), std::make_shared<DropReply>());

    std::span input(data, size);
    while (!input.empty()) {
        const std::uint8_t control = input[0];
        input = input.subspan(1);
        // Lengths up to 127 come from the control byte; 0 stands for one long chunk.
        std::size_t length = control & 0x7F;
        if (length == 0) length = 4 * proto::MsgParser::kBufferMaxSize;
        const auto bytes = input.first(std::min(length, input.size()));
        input = input.subspan(bytes.size());

        if (control & 0x80) {
            const std::uint8_t source = bytes.empty() ? 1 : bytes[0] & 1;
            if (auto frame = proto::build_frame(bytes, source, source ^ 1)) device.parser.receive(*frame);
        } else {
            device.parser.receive(bytes);
        }
        check_bound(device.parser);
        while (device.listener.try_recv()) {
        }
    }
    return 0;
}
