// A callback run lets the binding keep what callbacks need across several of them: only the
// outermost of nested runs calls the hooks, once each, in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/callback_run.hpp"

namespace tolvo_sdk::core {
namespace {

std::vector<std::string> calls;

class CallbackRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        set_callback_run_hooks(
            {.begin = [] { calls.emplace_back("begin"); }, .end = [] { calls.emplace_back("end"); }});
    }
    // The module's own hooks are not installed in the test binary.
    void TearDown() override { set_callback_run_hooks({}); }
};

TEST_F(CallbackRunTest, OnlyTheOutermostRunCallsTheHooks) {
    {
        const CallbackRun outer;
        calls.emplace_back("first");
        {
            const CallbackRun inner;
            calls.emplace_back("second");
        }
        calls.emplace_back("third");
    }
    { const CallbackRun again; }
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "first", "second", "third", "end", "begin", "end"}));
}

TEST_F(CallbackRunTest, WithoutHooksARunChangesNothing) {
    set_callback_run_hooks({});
    {
        const CallbackRun run;
        calls.emplace_back("inside");
    }
    EXPECT_EQ(calls, std::vector<std::string>{"inside"});
}

}  // namespace
}  // namespace tolvo_sdk::core
