#include "qv_ble_core/write.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>

#include "qv_ble_core/adapter.hpp"
#include "qv_ble_core/device_ids.hpp"
#include "qv_ble_core/connect.hpp"
#include "core/log.hpp"
#include "qv_ble_core/gatt.hpp"

namespace qv_ble_core::write {
namespace {

constinit tolvo_sdk::core::Logger log{"qv_ble_core::write"};

using ble_platform::Characteristic;

struct Chunks {
    std::shared_ptr<ble_platform::Peripheral> peripheral;
    Characteristic target;
    ble_platform::WriteType type;
    std::vector<std::uint8_t> data;
    std::size_t chunk_size;
    std::size_t offset = 0;
    std::function<void()> done;
};

void finish(Chunks& chunks, const std::string* failure) {
    if (failure) log.error("Write value process failed: {}", *failure);
    log.debug("write_value done.");
    chunks.done();
}

// Each chunk is written when the one before it has been.
void write_next(std::shared_ptr<Chunks> chunks) {
    if (chunks->offset >= chunks->data.size()) return finish(*chunks, nullptr);
    const auto length = std::min(chunks->chunk_size, chunks->data.size() - chunks->offset);
    const auto begin = chunks->data.begin() + static_cast<std::ptrdiff_t>(chunks->offset);
    chunks->offset += length;
    chunks->peripheral->write(chunks->target, {begin, begin + static_cast<std::ptrdiff_t>(length)},
                              chunks->type, [chunks](ble_platform::Outcome<tolvo_sdk::core::Unit> written) {
                                  if (!written) return finish(*chunks, &written.error().text);
                                  write_next(chunks);
                              });
}

}  // namespace

void write_value(const std::string& device_id, std::vector<std::uint8_t> data, bool without_response,
                 std::function<void()> done) {
    auto adapter = get_central_adapter();
    if (!adapter) {
        log.error("No central adapter available.");
        return done();
    }
    auto address = device_ids::parse_mac_address(device_id);
    if (!address) {
        log.error("Write value process failed: {}", address.error().message());
        return done();
    }
    log.debug("write_value, peripheral_id: {}, data: [{:02x}]", ble_platform::debug_string(*address),
              fmt::join(data, ", "));
    connect::find_peripheral(
        adapter, *address,
        [address = *address, data = std::move(data), without_response,
         done = std::move(done)](auto found) mutable {
            auto chunks = std::make_shared<Chunks>();
            chunks->done = std::move(done);
            if (!found) return finish(*chunks, &found.error());
            const auto wanted = without_response ? ble_platform::kWriteWithoutResponse : ble_platform::kWrite;
            std::optional<Characteristic> target;
            for (const auto& c : (*found)->characteristics())
                if (c.service == kHeadsetServiceUuid && c.has(wanted)) {
                    target = c;
                    break;
                }
            if (!target) {
                const auto text = fmt::format("Write characteristic not found for peripheral: {}",
                                              ble_platform::debug_string(address));
                return finish(*chunks, &text);
            }
            chunks->peripheral = *found;
            chunks->target = *target;
            chunks->type = without_response ? ble_platform::WriteType::WithoutResponse
                                            : ble_platform::WriteType::WithResponse;
            chunks->data = std::move(data);
            chunks->chunk_size = get_mtu() - 3;
            write_next(chunks);
        });
}

}  // namespace qv_ble_core::write
