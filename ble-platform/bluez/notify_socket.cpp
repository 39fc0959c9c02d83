#include "ble-platform/bluez/notify_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <cerrno>
#include <cstring>

#include "core/log.hpp"
#include "qv_ble_core/runtime.hpp"
#include "qv_ble_core/runtime/asio_context.hpp"

namespace ble_platform::bluez {
namespace {

constinit tolvo_sdk::core::Logger log{"ble_platform::bluez::notify_socket"};

using Strand = asio::strand<asio::io_context::executor_type>;

// The largest attribute value an ATT MTU of 517 carries, and then some: a packet never
// needs more, whatever MTU BlueZ names.
constexpr std::size_t kLargestPacket = 517;
// Packets taken per wake-up before the runtime's other work gets its turn.
constexpr std::size_t kBatchLimit = 256;
// Reading pauses while more values than this wait for their listener, well below what the
// peripheral's stream holds before it drops the oldest, and looks again this often.
constexpr std::size_t kMostWaiting = 1024;
constexpr std::chrono::milliseconds kBacklogRecheck{1};

// A zero-length read is an empty packet, or the end once the peer has closed or shut down
// its side: the socket cannot tell the two apart then, so an empty value sent just before
// the end ends the reading.
bool peer_hung_up(int fd) {
    pollfd probe{fd, POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) < 0) return true;
    return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

struct NotifySocket::Reader {
    Reader(std::size_t mtu, Values values_, Ended ended_, Backlog backlog_)
        : strand(asio::make_strand(qv_ble_core::runtime::io_context(qv_ble_core::runtime::shared_runtime()))),
          descriptor(strand),
          recheck(strand),
          buffer(std::max(mtu, kLargestPacket)),
          values(std::move(values_)),
          ended(std::move(ended_)),
          backlog(std::move(backlog_)) {}

    bool listener_behind() const { return backlog && backlog() > kMostWaiting; }

    enum class Drained { Waiting, Ended };

    // Takes what has arrived, up to the batch limit, and hands it on as one batch.
    Drained drain() {
        std::vector<Bytes> batch;
        Drained outcome = Drained::Waiting;
        const int fd = descriptor.native_handle();
        while (batch.size() < kBatchLimit) {
            const auto n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0) {
                log.debug("Reading the notification socket failed: {}", std::strerror(errno));
                outcome = Drained::Ended;
                break;
            }
            if (n == 0 && peer_hung_up(fd)) {
                outcome = Drained::Ended;
                break;
            }
            if (static_cast<std::size_t>(n) > buffer.size()) {
                log.warn("A notification of {} bytes was cut to {}; dropped", n, buffer.size());
                continue;
            }
            batch.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        if (!batch.empty()) values(std::move(batch));
        return outcome;
    }

    void shut() {
        closed = true;
        recheck.cancel();
        asio::error_code ignored;
        descriptor.close(ignored);
    }

    Strand strand;
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer recheck;
    std::vector<std::uint8_t> buffer;
    Values values;
    Ended ended;
    Backlog backlog;
    bool closed = false;
};

namespace {

void wait_for_packets(const std::shared_ptr<NotifySocket>& socket, NotifySocket::Reader& reader);

void read_packets(const std::shared_ptr<NotifySocket>& socket, NotifySocket::Reader& reader) {
    if (reader.listener_behind()) {
        reader.recheck.expires_after(kBacklogRecheck);
        reader.recheck.async_wait([socket, &reader](asio::error_code) {
            if (!reader.closed) read_packets(socket, reader);
        });
        return;
    }
    if (reader.drain() == NotifySocket::Reader::Drained::Waiting) return wait_for_packets(socket, reader);
    reader.shut();
    if (reader.ended) reader.ended(*socket);
}

void wait_for_packets(const std::shared_ptr<NotifySocket>& socket, NotifySocket::Reader& reader) {
    reader.descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                 asio::bind_executor(reader.strand, [socket, &reader](asio::error_code ec) {
                                     if (reader.closed) return;
                                     if (!ec) return read_packets(socket, reader);
                                     reader.shut();
                                     if (reader.ended) reader.ended(*socket);
                                 }));
}

}  // namespace

Outcome<std::shared_ptr<NotifySocket>> NotifySocket::open(int fd, std::size_t mtu, Values values, Ended ended,
                                                          Backlog backlog) {
    auto socket = std::make_shared<NotifySocket>(Private{}, mtu, std::move(values), std::move(ended),
                                                 std::move(backlog));
    auto& reader = *socket->reader_;
    asio::error_code ec;
    reader.descriptor.assign(fd, ec);
    if (ec) {
        ::close(fd);
        return tolvo_sdk::core::Err{
            Error{fmt::format("Cannot watch the notification socket: {}", ec.message())}};
    }
    return socket;
}

NotifySocket::NotifySocket(Private, std::size_t mtu, Values values, Ended ended, Backlog backlog)
    : reader_(std::make_unique<Reader>(mtu, std::move(values), std::move(ended), std::move(backlog))) {}

void NotifySocket::start() {
    auto& reader = *reader_;
    asio::post(reader.strand, [self = shared_from_this(), &reader] {
        if (!reader.closed) wait_for_packets(self, reader);
    });
}

NotifySocket::~NotifySocket() = default;

void NotifySocket::close() {
    auto& reader = *reader_;
    asio::post(reader.strand, [self = shared_from_this(), &reader] {
        if (!reader.closed) reader.shut();
    });
}

}  // namespace ble_platform::bluez
