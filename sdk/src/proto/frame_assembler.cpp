#include "proto/frame_assembler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/crc16.hpp"
#include "core/log.hpp"

namespace tolvo_sdk::proto {
namespace {

// The assembler is the framing half of the message parser and logs as the parser.
constinit core::Logger log{"tolvo_sdk::proto::msg_parser"};

// A prefix cut by a chunk boundary is at most this long, and must survive a discard.
constexpr std::size_t kPartialPrefixMax = kHeaderPrefix.size() - 1;

auto hex_list(std::span<const std::uint8_t> bytes) {
    return fmt::join(bytes, ", ");
}

}  // namespace

FrameAssembler::FrameAssembler() : storage_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferMaxSize)) {}

void FrameAssembler::receive(std::span<const std::uint8_t> chunk, FrameConsumer& consumer) {
    if (chunk.empty()) {
        log.error("Data should not be empty");
        return;
    }
    // A chunk that does not fit is taken in pieces: parsing after each piece delivers the
    // frames it completes and frees the room for the next.
    while (!chunk.empty()) {
        if (buffered_length() == kBufferMaxSize) drop_all_for_lack_of_space(chunk.size());
        const auto piece = chunk.first(std::min(kBufferMaxSize - buffered_length(), chunk.size()));
        chunk = chunk.subspan(piece.size());
        if (expected_ != 0)
            log.debug("recv chunk: +{}B, buffer: {}/{} (expected: {})", piece.size(),
                      buffered_length() + piece.size(), expected_, expected_);
        append(piece);
        parse(consumer);
    }
}

void FrameAssembler::parse(FrameConsumer& consumer) {
    while (step(consumer) == Step::Continue) {
    }
}

FrameAssembler::Step FrameAssembler::step(FrameConsumer& consumer) {
    if (expected_ == 0) {
        const auto located = locate_frame();
        // Without a frame start, Continue means the buffer moved on to another prefix.
        if (expected_ == 0) return located;
    }
    if (buffered_length() < expected_) {
        log.log(core::Level::Trace, "Expected length: {}, buffer length: {}", expected_, buffered_length());
        return Step::Wait;
    }
    return deliver({data(), expected_}, consumer);
}

FrameAssembler::Step FrameAssembler::locate_frame() {
    if (buffered_length() <= kHeaderLength) {
        log.log(core::Level::Trace, "Buffer length: {}", buffered_length());
        return Step::Wait;
    }
    const auto at = find_prefix();
    if (at == buffered_length()) {
        discard_garbage();
        return Step::Wait;
    }
    if (at > 0) {
        log.warn("Found header at index: {}, unexpected_data: [{:02x}]", at, hex_list({data(), at}));
        consume(at);
    }
    // The rest of the header is still on its way.
    if (buffered_length() < kHeaderLength) return Step::Wait;

    const std::size_t length = kFrameOverhead + read_u16_le(data() + kLengthOffset);
    if (length > kBufferMaxSize) {
        // Such a frame can never be held; waiting for it would swallow the frames behind it.
        log.warn("Frame length {} exceeds BUFFER_MAX_SIZE = {}, header: [{:02x}]", length, kBufferMaxSize,
                 hex_list({data(), kHeaderLength}));
        return resynchronise();
    }
    expected_ = length;
    return Step::Continue;
}

FrameAssembler::Step FrameAssembler::deliver(std::span<const std::uint8_t> frame, FrameConsumer& consumer) {
    const auto covered = frame.first(frame.size() - kCrcLength);
    const auto received = read_u16_le(frame.data() + covered.size());
    const auto calculated = core::crc16(covered);
    if (received != calculated) {
        log.warn(
            "CRC16 verification failed, expected: {:04X}, calculated: {:04X}, expected_length: {}, buffer: "
            "[{:02x}]",
            received, calculated, expected_, hex_list(frame));
        log.warn("CRC verification failed");
        return resynchronise();
    }
    log.log(core::Level::Trace, "CRC verification passed, buffer: [{:02x}]", hex_list(frame));

    const FrameView view{
        .source = frame[kSourceOffset],
        .destination = frame[kDestinationOffset],
        .payload = covered.subspan(kHeaderLength),
        .bytes = frame,
    };
    log.log(core::Level::Trace, "Source module: {}, Destination module: {}, payload: [{}]", view.source,
            view.destination, fmt::join(view.payload, ", "));
    if (!consumer.consume(view)) return resynchronise();
    consume(frame.size());
    expected_ = 0;
    return next_message();
}

FrameAssembler::Step FrameAssembler::next_message() {
    // Without a prefix the rest may still be the start of the next frame: keep it all.
    if (find_prefix() == buffered_length()) return Step::Wait;
    log.log(core::Level::Trace, "parsing next message");
    return Step::Continue;
}

FrameAssembler::Step FrameAssembler::resynchronise() {
    consume(std::min(kHeaderPrefix.size(), buffered_length()));
    expected_ = 0;
    const auto at = find_prefix();
    if (at == buffered_length()) {
        keep_tail(kPartialPrefixMax);
        return Step::Wait;
    }
    consume(at);
    return next_message();
}

void FrameAssembler::discard_garbage() {
    const auto dropped = buffered_length() - std::min(buffered_length(), kPartialPrefixMax);
    log.warn("Proto header is mismatch, drop the message, buffer: [{:02x}]", hex_list({data(), dropped}));
    log.warn("header_prefix: [{}]", fmt::join(kHeaderPrefix, ", "));
    consume(dropped);
}

void FrameAssembler::drop_all_for_lack_of_space(std::size_t chunk_length) {
    // Parsing always leaves room; should that ever fail, drop what cannot become a frame.
    head_ = tail_ = 0;
    expected_ = 0;
    log.error("Buffer is out of space. (BUFFER_MAX_SIZE = {}), buffer length: {}, data len: {}",
              kBufferMaxSize, buffered_length(), chunk_length);
}

void FrameAssembler::append(std::span<const std::uint8_t> piece) {
    if (tail_ + piece.size() > kBufferMaxSize) {
        std::memmove(storage_.get(), data(), buffered_length());
        tail_ -= head_;
        head_ = 0;
    }
    std::memcpy(storage_.get() + tail_, piece.data(), piece.size());
    tail_ += piece.size();
}

void FrameAssembler::consume(std::size_t count) {
    head_ += count;
    if (head_ == tail_) head_ = tail_ = 0;
}

void FrameAssembler::keep_tail(std::size_t count) {
    if (buffered_length() > count) consume(buffered_length() - count);
}

std::size_t FrameAssembler::find_prefix() const {
    const auto length = buffered_length();
    const auto* base = data();
    std::size_t from = 0;
    while (from + kHeaderPrefix.size() <= length) {
        const auto* hit = static_cast<const std::uint8_t*>(
            std::memchr(base + from, kHeaderPrefix[0], length - kHeaderPrefix.size() + 1 - from));
        if (hit == nullptr) break;
        if (std::memcmp(hit + 1, kHeaderPrefix.data() + 1, kHeaderPrefix.size() - 1) == 0)
            return static_cast<std::size_t>(hit - base);
        from = static_cast<std::size_t>(hit - base) + 1;
    }
    return length;
}

}  // namespace tolvo_sdk::proto
