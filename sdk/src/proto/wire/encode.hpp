/*
 * Serializes a described message in two passes that must walk fields identically: measure totals
 * the encoded length, then the writer fills a buffer of exactly that size. SizeCache is the only
 * state shared by the passes. Measuring calls reserve and set for each nested message and packed
 * uint32 list, and writing consumes those slots with next(). encoded_len measures with NoSizeCache
 * and keeps nothing. encode_append measures with a SizeCache, grows the vector by the total and
 * writes after its old end.
 */
#pragma once
// Encoding driven by a message's descriptor: fields in ascending number order, defaults and
// absent members left out, the exact length known before the first byte is written.
//
// Measuring records the body length of every nested message and packed list, in the order
// the writer will meet them, so writing a nested message does not measure it again.

#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "proto/wire/descriptor.hpp"
#include "proto/wire/varint.hpp"

namespace tolvo_sdk::proto::wire {

// One SizeCache serves one measure followed by one write of the same message, because the read
// cursor never rewinds. The first 32 slots sit in the fixed array, so shallow messages allocate
// nothing.
class SizeCache {
public:
    // Returns the new slot's index. Past the array, the vector grows by one zero so the index maps
    // onto it: the 33rd reservation returns 32, which is overflow_[0].
    std::size_t reserve() {
        if (size_ >= kInline) overflow_.push_back(0);
        return size_++;
    }
    void set(std::size_t index, std::size_t length) { slot(index) = length; }
    // Reads slots in reservation order, which is the order the writer meets the bodies.
    std::size_t next() { return slot(cursor_++); }

private:
    static constexpr std::size_t kInline = 32;
    std::size_t& slot(std::size_t index) {
        return index < kInline ? inline_[index] : overflow_[index - kInline];
    }

    std::array<std::size_t, kInline> inline_{};
    std::vector<std::size_t> overflow_;
    std::size_t size_ = 0;
    std::size_t cursor_ = 0;
};

// For measuring alone.
struct NoSizeCache {
    // Each index is 0 and lengths are dropped. With no next(), it cannot be handed to the writer,
    // which takes a SizeCache.
    std::size_t reserve() { return 0; }
    void set(std::size_t, std::size_t) {}
};

namespace detail {

// Writes the bit pattern little-endian, swapping first on big-endian hosts.
inline std::uint8_t* write_fixed32(std::uint8_t* out, std::uint32_t bits) {
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    std::memcpy(out, &bits, 4);
    return out + 4;
}

// Maps a value to the unsigned wire number. sint32 is zigzagged, so -1 becomes 1 and 1 becomes 2.
// int32 and enum are sign-extended, so -1 takes ten bytes. Other kinds are widened unchanged.
template <typename F>
std::uint64_t varint_value(const typename F::Value& value) {
    if constexpr (F::kind == Kind::Sint32)
        return zigzag_encode(value);
    else if constexpr (F::kind == Kind::Int32 || F::kind == Kind::Enum)
        return int32_as_varint(value);
    else
        return static_cast<std::uint64_t>(value);
}

// A 200-byte body needs a two-byte prefix, giving 202.
constexpr std::size_t delimited_len(std::size_t body) {
    return varint_len(body) + body;
}

template <Described M, typename Cache>
std::size_t measure(const M& message, Cache& cache);

template <typename Sub, typename Cache>
std::size_t measure_nested(const Sub& sub, Cache& cache) {
    // The slot is reserved before the body is measured, so a parent's slot precedes its children's
    // slots, matching the writer's reading order.
    const std::size_t slot = cache.reserve();
    const std::size_t body = measure(sub, cache);
    cache.set(slot, body);
    return delimited_len(body);
}

template <typename F, typename Cache>
std::size_t field_len(const typename F::Value& value, Cache& cache) {
    constexpr std::size_t key_len = varint_len(F::key);
    // Defaults add nothing here and are also skipped by write_field; the two checks must agree.
    if (is_default_value<F>(value)) return 0;
    if constexpr (F::kind == Kind::RepeatedMessage) {
        std::size_t length = 0;
        // Each element repeats the key and has its own prefix, so three elements cost three keys.
        for (const auto& element : value) length += key_len + measure_nested(element, cache);
        return length;
    } else if constexpr (F::kind == Kind::Message) {
        return key_len + measure_nested(*value, cache);
    } else if constexpr (F::kind == Kind::PackedFloat) {
        // Floats are four bytes each, so no cache slot is needed: 3 floats give 12 bytes, plus a
        // 1-byte prefix and the key.
        return key_len + delimited_len(value.size() * 4);
    } else if constexpr (F::kind == Kind::PackedUint32) {
        std::size_t body = 0;
        for (auto element : value) body += varint_len(element);
        // Varint lengths vary, so the summed body is cached for the writer's prefix.
        cache.set(cache.reserve(), body);
        return key_len + delimited_len(body);
    } else if constexpr (F::kind == Kind::String || F::kind == Kind::Bytes) {
        return key_len + delimited_len(value.size());
    } else if constexpr (F::kind == Kind::Float) {
        return key_len + 4;
    } else {
        return key_len + varint_len(varint_value<F>(value));
    }
}

// Fields in number order, the order the writer uses, so the cache is filled as it is read.
template <Described M, typename Cache, std::size_t... I>
std::size_t measure_fields(const M& message, Cache& cache, std::index_sequence<I...>) {
    constexpr auto& order = number_order_of<M>;
    return (std::size_t{0} + ... +
            field_len<FieldAt<M, order[I]>>(FieldAt<M, order[I]>::get(message), cache));
}

template <Described M, typename Cache>
std::size_t measure(const M& message, Cache& cache) {
    return measure_fields(message, cache, std::make_index_sequence<decltype(descriptor_of<M>)::size>{});
}

template <Described M>
std::uint8_t* write_message(std::uint8_t* out, const M& message, SizeCache& cache);

template <typename F>
std::uint8_t* write_field(std::uint8_t* out, const typename F::Value& value, SizeCache& cache) {
    // If this skipped anything field_len counted, next() would fall out of step and writing would
    // overrun the measured room.
    if (is_default_value<F>(value)) return out;
    if constexpr (F::kind == Kind::RepeatedMessage) {
        for (const auto& element : value) {
            out = write_varint(out, F::key);
            out = write_varint(out, cache.next());
            out = write_message(out, element, cache);
        }
        return out;
    } else {
        out = write_varint(out, F::key);
        if constexpr (F::kind == Kind::Message) {
            out = write_varint(out, cache.next());
            return write_message(out, *value, cache);
        } else if constexpr (F::kind == Kind::PackedFloat) {
            out = write_varint(out, value.size() * 4);
            // On little-endian hosts the floats are already in wire byte order and are copied as
            // one block.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, value.data(), value.size() * 4);
                return out + value.size() * 4;
            } else {
                for (float v : value) out = write_fixed32(out, std::bit_cast<std::uint32_t>(v));
                return out;
            }
        } else if constexpr (F::kind == Kind::PackedUint32) {
            out = write_varint(out, cache.next());
            for (auto v : value) out = write_varint(out, v);
            return out;
        } else if constexpr (F::kind == Kind::String || F::kind == Kind::Bytes) {
            out = write_varint(out, value.size());
            std::memcpy(out, value.data(), value.size());
            return out + value.size();
        } else if constexpr (F::kind == Kind::Float) {
            return write_fixed32(out, std::bit_cast<std::uint32_t>(value));
        } else {
            return write_varint(out, varint_value<F>(value));
        }
    }
}

template <Described M, std::size_t... I>
std::uint8_t* write_fields(std::uint8_t* out, const M& message, SizeCache& cache, std::index_sequence<I...>) {
    constexpr auto& order = number_order_of<M>;
    ((out = write_field<FieldAt<M, order[I]>>(out, FieldAt<M, order[I]>::get(message), cache)), ...);
    return out;
}

template <Described M>
std::uint8_t* write_message(std::uint8_t* out, const M& message, SizeCache& cache) {
    return write_fields(out, message, cache, std::make_index_sequence<decltype(descriptor_of<M>)::size>{});
}

}  // namespace detail

template <Described M>
std::size_t encoded_len(const M& message) {
    NoSizeCache none;
    return detail::measure(message, none);
}

template <Described M>
void encode_append(const M& message, std::vector<std::uint8_t>& out) {
    SizeCache cache;
    // The cache must be filled before writing begins.
    const std::size_t length = detail::measure(message, cache);
    const std::size_t start = out.size();
    // Bytes before start are kept; the new tail receives exactly the measured length.
    out.resize(start + length);
    detail::write_message(out.data() + start, message, cache);
}

}  // namespace tolvo_sdk::proto::wire
