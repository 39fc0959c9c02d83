#include "python/command_burst.hpp"

#include "model/send_and_wait.hpp"
#include "model/write_path.hpp"

namespace tolvo_sdk::python {

void run_command_burst(const std::function<void()>& run_bodies, const std::function<void()>& wake_loops) {
    model::ReplyBatchScope replies;
    {
        model::WriteBatchScope writes;
        run_bodies();
        writes.run();
    }
    replies.run_deferred();
    wake_loops();
    // The message listeners' turn comes after the loops': the results are on their way.
    replies.run_wake_ups();
}

}  // namespace tolvo_sdk::python
