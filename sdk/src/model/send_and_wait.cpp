#include "model/send_and_wait.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "model/device.hpp"
#include "model/message_id.hpp"
#include "model/send_and_wait_deadlines.hpp"
#include "model/write_path.hpp"
#include "proto/pending_requests.hpp"
#include "proto/command_builder.hpp"
#include "qv_ble_core/runtime.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

using proto::tolvo::TolvoResp;
using qv_ble_core::runtime::Runtime;

class ReplyWait;

// Tells the wait that its caller asked to stop; holds no reference that keeps it alive.
struct StopRelay {
    std::weak_ptr<ReplyWait> wait;
    void operator()() const;
};

// One request's wait, also the waiter kept in the device's table. The reply, the time-out, a
// displaced waiter, a failed write and a stop request race; the first to claim it settles it
// and the others do nothing.
class ReplyWait final : public Expiring,
                        public proto::ReplyWaiter,
                        public std::enable_shared_from_this<ReplyWait> {
public:
    ReplyWait(std::string device_id, std::uint32_t msg_id, std::chrono::milliseconds timeout,
              std::shared_ptr<proto::RequestResponseHandler> handler, ReplyDone done)
        : device_id_(std::move(device_id)),
          msg_id_(msg_id),
          timeout_(timeout),
          handler_(std::move(handler)),
          runtime_(qv_ble_core::runtime::current_or_shared()),
          done_(std::move(done)) {}

    void start(std::stop_token stop, proto::Frame frame);

    // Under the device parser's lock: the rest happens once it is released. The job holds the
    // wait through `keep_`, so that it is small enough for std::function to hold without an
    // allocation.
    void complete(TolvoResp reply) override {
        if (!claim()) return;
        reply_ = std::move(reply);
        keep_ = shared_from_this();
        std::function<void()> job = [wait = this] {
            auto self = std::move(wait->keep_);
            self->finish(std::move(self->reply_));
        };
        if (!ReplyBatchScope::defer(job)) runtime_.post(std::move(job));
    }

    void displaced() override {
        if (!claim()) return;
        runtime_.post([self = shared_from_this()] {
            log.error(
                "⚠️ send_and_wait oneshot receiver error (channel closed): device_id={}, msg_id={}, "
                "error=channel "
                "closed",
                self->device_id_, self->msg_id_);
            // The key now belongs to the request that displaced this one: its entry stays.
            self->finish(std::nullopt);
        });
    }

private:
    bool claim() { return !settled_.exchange(true, std::memory_order_acq_rel); }
    bool settled() const { return settled_.load(std::memory_order_acquire); }
    proto::PendingRequests& table() const { return *handler_->pending_requests(); }
    void leave_table() const { table().remove(proto::PendingKey(device_id_, msg_id_).view()); }

    void finish(std::optional<TolvoResp> reply) {
        auto done = std::move(done_);
        done(std::move(reply));
    }

    void expire() override {
        if (!claim()) return;
        log.warn("⏰ send_and_wait timeout: device_id={}, msg_id={}, timeout={}ms", device_id_, msg_id_,
                 timeout_.count());
        leave_table();
        finish(std::nullopt);
    }

    void on_stop() {
        if (!claim()) return;
        leave_table();
        finish(std::nullopt);
    }

    void on_send_failed(const std::string& error) {
        if (!claim()) return;
        log.error("Failed to send command: {}", error);
        leave_table();
        finish(std::nullopt);
    }

    const std::string device_id_;
    const std::uint32_t msg_id_;
    const std::chrono::milliseconds timeout_;
    // Keeps the device's table alive for the whole wait, also when the device is removed.
    const std::shared_ptr<proto::RequestResponseHandler> handler_;
    Runtime& runtime_;
    ReplyDone done_;
    std::atomic<bool> settled_{false};
    // Set by the reply that settled the wait, for the job that finishes it.
    std::optional<TolvoResp> reply_;
    std::shared_ptr<ReplyWait> keep_;
    std::optional<std::stop_callback<StopRelay>> on_stop_;

    friend struct StopRelay;
};

void StopRelay::operator()() const {
    if (auto alive = wait.lock()) alive->on_stop();
}

void ReplyWait::start(std::stop_token stop, proto::Frame frame) {
    auto self = shared_from_this();
    // Its entry leaves the queue with the wait itself, soon after it ends.
    DeadlineQueue::of(runtime_).add(DeadlineQueue::Clock::now() + timeout_, self);
    on_stop_.emplace(std::move(stop), StopRelay{self});
    if (settled()) return;

    table().insert(proto::pending_key(device_id_, msg_id_), self);
    // A stop or time-out that came between the check and the insert found nothing to remove.
    if (settled()) {
        leave_table();
        return;
    }

    std::string error;
    try {
        auto sent = send_to_device(device_id_, std::move(frame));
        if (sent) return;
        error = std::move(sent.error());
    } catch (const std::exception& e) {
        error = e.what();
    }
    on_send_failed(error);
}

thread_local ReplyBatchScope* open_scope = nullptr;

}  // namespace

ReplyBatchScope::ReplyBatchScope() : outer_(std::exchange(open_scope, this)) {}

ReplyBatchScope::~ReplyBatchScope() {
    open_scope = outer_;
    // Left over when the scope is unwound: they go on another runtime thread instead.
    for (auto* left : {&jobs_, &wake_ups_})
        for (auto& job : *left) qv_ble_core::runtime::current_or_shared().post(std::move(job));
}

void ReplyBatchScope::run_deferred() {
    // A job may send again and defer more; they all run here.
    while (!jobs_.empty()) {
        auto jobs = std::move(jobs_);
        jobs_.clear();
        for (auto& job : jobs) job();
    }
}

void ReplyBatchScope::run_wake_ups() {
    for (auto wake_ups = std::move(wake_ups_); auto& wake : wake_ups) wake();
}

bool ReplyBatchScope::defer(std::function<void()>& job) {
    if (open_scope == nullptr) return false;
    open_scope->jobs_.push_back(std::move(job));
    return true;
}

bool ReplyBatchScope::defer_wake_up(std::function<void()>& wake) {
    auto* outermost = open_scope;
    if (outermost == nullptr) return false;
    while (outermost->outer_ != nullptr) outermost = outermost->outer_;
    outermost->wake_ups_.push_back(std::move(wake));
    return true;
}

void send_and_wait(std::string device_id, proto::tolvo::TolvoReq request, std::chrono::milliseconds timeout,
                   std::stop_token stop, ReplyDone done) {
    auto handler = get_or_create_device_state(device_id)->request_handler();
    request.msg_id = next_message_id();
    auto built = proto::build_command(std::move(request));
    if (!built || !handler) {
        done(std::nullopt);
        return;
    }
    auto wait = std::make_shared<ReplyWait>(std::move(device_id), built->msg_id, timeout, std::move(handler),
                                            std::move(done));
    wait->start(std::move(stop), std::move(built->frame));
}

}  // namespace tolvo_sdk::model
