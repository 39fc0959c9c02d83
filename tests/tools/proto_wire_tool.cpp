// Line-oriented driver of the message codec for tests/python/test_proto_differential.py.
// Commands on standard input, one answer line each on standard output (fields tab-separated;
// the log and JSON forms escape tabs and line feeds, so they stay on one line):
//   random req|resp SEED COUNT  -> COUNT lines: hex of random messages
//   decode req|resp HEX         -> "ok", hex of the re-encoded message, its log form
//                                  | "err", the decode error's display text
//   json HEX                    -> "ok", the request's JSON | "fail", failure text | "err", decode error

#include <iostream>
#include <sstream>
#include <string>

#include "proto/tolvo/codec.hpp"
#include "proto_schema_random.hpp"
#include "proto_schema_test_util.hpp"

namespace {

using namespace tolvo_sdk::proto::tolvo;
using tolvo_sdk::testing::from_hex;

std::string plain_hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto byte : bytes) out += fmt::format("{:02x}", byte);
    return out;
}

template <typename M>
void random_messages(std::uint64_t seed, int count) {
    tolvo_sdk::testing::RandomMessages random(seed);
    for (int i = 0; i < count; ++i) std::cout << plain_hex(encode(random.make<M>())) << '\n';
}

template <typename M>
void decode_and_describe(const std::string& hex) {
    auto decoded = decode<M>(from_hex(hex));
    if (!decoded.ok()) {
        std::cout << "err\t" << decoded.error().to_string() << '\n';
        return;
    }
    std::cout << "ok\t" << plain_hex(encode(*decoded)) << '\t' << debug_string(*decoded) << '\n';
}

void render_json(const std::string& hex) {
    auto decoded = decode_req(from_hex(hex));
    if (!decoded.ok()) {
        std::cout << "err\t" << decoded.error().to_string() << '\n';
        return;
    }
    auto json = request_json(*decoded);
    if (json.ok())
        std::cout << "ok\t" << *json << '\n';
    else
        std::cout << "fail\t" << json.error() << '\n';
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, kind;
        words >> command;
        if (command == "random") {
            std::uint64_t seed = 0;
            int count = 0;
            words >> kind >> seed >> count;
            if (kind == "req")
                random_messages<TolvoReq>(seed, count);
            else
                random_messages<TolvoResp>(seed, count);
        } else if (command == "decode") {
            std::string hex;
            words >> kind >> hex;
            if (kind == "req")
                decode_and_describe<TolvoReq>(hex);
            else
                decode_and_describe<TolvoResp>(hex);
        } else if (command == "json") {
            std::string hex;
            words >> hex;
            render_json(hex);
        } else {
            std::cerr << "unknown command: " << line << '\n';
            return 2;
        }
    }
    return 0;
}
