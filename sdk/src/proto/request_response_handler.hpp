#pragma once
// Completes the waiter registered for a reply's message id. Every message still goes on to
// the later handlers.

#include <memory>

#include "proto/message.hpp"
#include "proto/pending_requests.hpp"

namespace tolvo_sdk::proto {

class RequestResponseHandler : public MessageHandler {
public:
    explicit RequestResponseHandler(std::shared_ptr<PendingRequests> pending);

    bool handle(std::string_view device_id, const TolvoMessage& message) override;

    const std::shared_ptr<PendingRequests>& pending_requests() const { return pending_; }

private:
    std::shared_ptr<PendingRequests> pending_;
};

}  // namespace tolvo_sdk::proto
