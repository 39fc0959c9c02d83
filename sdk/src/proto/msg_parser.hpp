#pragma once
// One device's stream parser: collects its byte chunks, decodes every complete frame and
// offers the message to the device's handlers in order. Chunks of one device are parsed one
// at a time; the handlers run under the parser's lock, so every message reaches them in
// arrival order. Nothing is reported to the caller: failures end in log records, which are
// written only after the lock is released (a Python thread may wait for it holding the GIL).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/lock.hpp"
#include "proto/frame_assembler.hpp"
#include "proto/message.hpp"

namespace tolvo_sdk::proto {

class MsgParser : private FrameConsumer {
public:
    using Handlers = std::vector<std::shared_ptr<MessageHandler>>;

    static constexpr std::size_t kBufferMaxSize = FrameAssembler::kBufferMaxSize;

    MsgParser(std::string device_id, Handlers handlers);

    void receive(std::span<const std::uint8_t> chunk);

    const std::string& device_id() const { return device_id_; }
    std::size_t buffered_length() const;

private:
    bool consume(const FrameView& frame) override;

    const std::string device_id_;
    const Handlers handlers_;
    mutable core::Mutex mutex_;
    FrameAssembler frames_;
};

}  // namespace tolvo_sdk::proto
