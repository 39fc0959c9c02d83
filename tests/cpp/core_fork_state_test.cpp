#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include "core/fork_state.hpp"
#include "core/shutdown.hpp"
#include "qv_ble_core/runtime.hpp"
#include "runtime_test_support.hpp"

namespace tolvo_sdk::core {
namespace {

using qv_ble_core::runtime::Runtime;
using qv_ble_core::runtime::RuntimeOptions;

// What a forked child finds: whether it is told that the module was in use at the fork, and
// whether its exit would still wait for threads that did not come along.
struct ChildView {
    bool in_use;
    bool exit_waits;
};

int status_of(ChildView view) {
    return (view.in_use ? 1 : 0) | (view.exit_waits ? 2 : 0);
}

[[noreturn]] void report_and_exit() {
    const bool exit_waits = !begin_exit(std::chrono::milliseconds(0));
    std::_Exit(status_of({forked_while_in_use(), exit_waits}));
}

// The child's exit status, or -1 when it did not exit normally.
int fork_and_wait(void (*in_child)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        in_child();
        std::_Exit(100);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

[[noreturn]] void fork_again_and_relay() {
    std::_Exit(fork_and_wait(&report_and_exit));
}

// Another thread counted in as inside a call of ours, for the object's lifetime.
class ThreadInside {
public:
    ThreadInside()
        : thread_([this] {
              enter_python();
              entered_.set();
              leave_.wait();
              leave_python();
          }) {
        entered_.wait();
    }
    ~ThreadInside() {
        leave_.set();
        thread_.join();
    }
    ThreadInside(const ThreadInside&) = delete;
    ThreadInside& operator=(const ThreadInside&) = delete;

private:
    testing::Event entered_;
    testing::Event leave_;
    std::thread thread_;
};

std::shared_ptr<void> running_runtime() {
    return std::make_shared<Runtime>(RuntimeOptions{.worker_threads = 1, .thread_name = "fork-test"});
}

struct Situation {
    const char* name;
    // Held across the fork.
    std::function<std::shared_ptr<void>()> arrange;
    void (*in_child)();
    ChildView expected;
};

void PrintTo(const Situation& situation, std::ostream* out) {
    *out << situation.name;
}

const Situation kSituations[] = {
    {"NothingStarted", [] { return std::shared_ptr<void>(); }, &report_and_exit, {false, false}},
    {"RuntimeRunning", &running_runtime, &report_and_exit, {true, false}},
    {"RuntimeShutDownBeforeTheFork",
     [] {
         running_runtime().reset();
         return std::shared_ptr<void>();
     },
     &report_and_exit,
     {false, false}},
    // No runtime installs the handler here; the module's import does.
    {"AnotherThreadInsideACall",
     [] {
         watch_forks();
         return std::shared_ptr<void>(std::make_shared<ThreadInside>());
     },
     &report_and_exit,
     {true, false}},
    {"ChildOfAChildForkedWithARuntimeRunning", &running_runtime, &fork_again_and_relay, {true, false}},
};

class ForkStateDeathTest : public ::testing::TestWithParam<Situation> {};

// The state is process-wide and runtimes elsewhere in this binary are never destroyed, so
// each situation starts from a fresh process.
TEST_P(ForkStateDeathTest, ChildSeesWhatRanAtTheFork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto& situation = GetParam();
    EXPECT_EXIT(
        {
            int status = -1;
            {
                const auto held = situation.arrange();
                status = fork_and_wait(situation.in_child);
            }
            std::fprintf(stderr, "child status %d\n", status);
            std::exit(status == status_of(situation.expected) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Situations, ForkStateDeathTest, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvo_sdk::core
