#pragma once
// Random messages for round-trip and differential tests, walking each message's descriptor:
// members present at random, integers biased to varint boundaries, enums mostly named,
// strings mixing ASCII, escapes and multi-byte UTF-8. Floats are never -0.0 (not sent, so
// it cannot round-trip) and NaN only in its canonical quiet form.

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "proto/wire/descriptor.hpp"

namespace tolvo_sdk::testing {

class RandomMessages {
public:
    explicit RandomMessages(std::uint64_t seed) : rng_(seed) {}

    template <proto::wire::Described M>
    M make(int depth = 0) {
        M message;
        proto::wire::for_each_field<M>([&](const auto& field) {
            if (chance(0.45)) fill(field, field.get(message), depth);
        });
        return message;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
    }

    std::uint64_t bits(int width) {
        // Values of every varint length, plus the edges of each.
        const int length = static_cast<int>(below(static_cast<std::uint64_t>(width))) + 1;
        const std::uint64_t top = length == 64 ? ~0ull : (1ull << length) - 1;
        switch (below(4)) {
            case 0:
                return top;
            case 1:
                return top >> 1 | 1;
            default:
                return std::uniform_int_distribution<std::uint64_t>(0, top)(rng_);
        }
    }

    std::int32_t signed32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits(32))); }

    float real() {
        constexpr float kSpecial[] = {0.5f,
                                      -1.5f,
                                      1e-5f,
                                      1e16f,
                                      3.4028235e38f,
                                      1e-45f,
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
        if (chance(0.3)) return kSpecial[below(std::size(kSpecial))];
        for (;;) {
            const float value = std::bit_cast<float>(static_cast<std::uint32_t>(below(1ull << 32)));
            if (!std::isnan(value) && !(value == 0.0f && std::signbit(value))) return value;
        }
    }

    std::string text() {
        constexpr const char* kPieces[] = {"a",      "Z",          "0",  " ",    "\"",   "\\",     "'",
                                           "\n",     "\t",         "\r", "\x01", "\x7f", "\u00e9", "\u20ac",
                                           "\u200b", "\U0001F600", "SN", "{}",   "/"};
        std::string out;
        const auto n = below(12);
        for (std::uint64_t i = 0; i < n; ++i) out += kPieces[below(std::size(kPieces))];
        if (chance(0.1)) out += std::string(1, '\0');
        return out;
    }

    std::vector<std::uint8_t> blob() {
        std::vector<std::uint8_t> out(below(24));
        for (auto& byte : out) byte = static_cast<std::uint8_t>(below(256));
        return out;
    }

    template <typename F>
    void fill(const F& field, typename F::Value& value, int depth) {
        using proto::wire::Kind;
        constexpr Kind kind = F::kind;
        if constexpr (kind == Kind::Bool) {
            value = true;
        } else if constexpr (kind == Kind::Uint32) {
            value = static_cast<std::uint32_t>(bits(32));
        } else if constexpr (kind == Kind::Uint64) {
            value = bits(64);
        } else if constexpr (kind == Kind::Int32 || kind == Kind::Sint32) {
            value = signed32();
        } else if constexpr (kind == Kind::Enum) {
            const auto& named = field.enum_table->values;
            value = chance(0.8) ? named[below(named.size())].number : signed32();
        } else if constexpr (kind == Kind::Float) {
            value = real();
        } else if constexpr (kind == Kind::String) {
            value = text();
        } else if constexpr (kind == Kind::Bytes) {
            value = blob();
        } else if constexpr (kind == Kind::Message) {
            if (depth < 6) value = make<typename proto::wire::IsBoxed<typename F::Value>::Inner>(depth + 1);
        } else if constexpr (kind == Kind::RepeatedMessage) {
            const auto n = depth < 6 ? below(4) : 0;
            for (std::uint64_t i = 0; i < n; ++i)
                value.push_back(make<typename F::Value::value_type>(depth + 1));
        } else if constexpr (kind == Kind::PackedFloat) {
            value.resize(below(40));
            for (auto& element : value) element = real();
        } else {
            value.resize(below(40));
            for (auto& element : value) element = static_cast<std::uint32_t>(bits(32));
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace tolvo_sdk::testing
