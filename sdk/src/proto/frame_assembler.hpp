#pragma once
// Reassembles frames from byte chunks of any size. Finds each frame by its header prefix,
// checks its length and CRC, and hands complete frames to a consumer; garbage, bad CRCs
// and rejected payloads are logged and skipped by resynchronising on the next prefix.
// Not thread-safe: its owner serialises calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "proto/frame.hpp"

namespace tolvo_sdk::proto {

class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // False rejects the frame (its payload did not decode); parsing resumes after its prefix.
    virtual bool consume(const FrameView& frame) = 0;
};

class FrameAssembler {
public:
    static constexpr std::size_t kBufferMaxSize = 10240;

    FrameAssembler();

    // Appends the chunk and delivers every frame it completes, in order.
    void receive(std::span<const std::uint8_t> chunk, FrameConsumer& consumer);

    std::size_t buffered_length() const { return tail_ - head_; }
    // Total length of the frame at the front of the buffer; 0 while not yet known.
    std::size_t expected_length() const { return expected_; }

private:
    enum class Step { Continue, Wait };

    void parse(FrameConsumer& consumer);
    Step step(FrameConsumer& consumer);
    Step locate_frame();
    Step deliver(std::span<const std::uint8_t> frame, FrameConsumer& consumer);
    Step resynchronise();
    Step next_message();
    void discard_garbage();
    void drop_all_for_lack_of_space(std::size_t chunk_length);

    void append(std::span<const std::uint8_t> piece);
    void consume(std::size_t count);
    void keep_tail(std::size_t count);
    const std::uint8_t* data() const { return storage_.get() + head_; }
    std::span<const std::uint8_t> bytes() const { return {data(), buffered_length()}; }
    // Offset of the first complete prefix in the buffer, or buffered_length() when none.
    std::size_t find_prefix() const;

    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t expected_ = 0;
};

}  // namespace tolvo_sdk::proto
