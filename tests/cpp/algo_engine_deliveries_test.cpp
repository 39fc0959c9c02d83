// Results gathered for several inputs leave in the order they were computed, each through
// the callable its slot holds when its turn comes.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo_callbacks.hpp"
#include "algo/engine_deliveries.hpp"

namespace tolvo_sdk::algo {
namespace {

class EngineDeliveriesTest : public ::testing::Test {
protected:
    void TearDown() override {
        algo_set_meditation_callback(nullptr);
        algo_set_emotion_callback(nullptr);
        algo_set_emotion_quality_callback(nullptr);
        algo_set_stress_callback(nullptr);
    }
    std::vector<std::string> calls;
};

TEST_F(EngineDeliveriesTest, ResultsOfManyInputsLeaveInTheOrderComputedAndTheListEmpties) {
    algo_set_meditation_callback([this](const std::string& id, float m, float, float) {
        calls.push_back("meditation " + id + " " + std::to_string(int(m)));
    });
    algo_set_emotion_callback([this](const std::string& id, float v, float) {
        calls.push_back("emotion " + id + " " + std::to_string(int(v)));
    });
    algo_set_emotion_quality_callback([this](const std::string& id, std::uint32_t mask, std::uint32_t, bool) {
        calls.push_back("quality " + id + " " + std::to_string(mask));
    });
    algo_set_stress_callback([this](const std::string& id, float s) {
        calls.push_back("stress " + id + " " + std::to_string(int(s)));
    });

    EngineDeliveries pending;
    EXPECT_TRUE(pending.empty());
    pending.add_meditation("a", {10.0f, 1.0f, 2.0f});
    pending.add_emotion("a", EmotionEstimate{20.0f, 3.0f});
    pending.add_stress("b", 30.0f);
    pending.add_emotion("b", EmotionRejection{0x2, 1, false});
    pending.add_meditation("b", {40.0f, 1.0f, 2.0f});
    pending.deliver();
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"meditation a 10", "emotion a 20", "stress b 30",
                                               "quality b 2", "meditation b 40"}));
    pending.deliver();
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(EngineDeliveriesTest, AResultGoesToTheCallableThatAnEarlierCallbackPutInItsSlot) {
    algo_set_stress_callback([this](const std::string&, float) { calls.emplace_back("old stress"); });
    algo_set_meditation_callback([this](const std::string&, float, float, float) {
        calls.emplace_back("meditation");
        algo_set_stress_callback([this](const std::string&, float) { calls.emplace_back("new stress"); });
    });
    EngineDeliveries pending;
    pending.add_meditation("a", {10.0f, 1.0f, 2.0f});
    pending.add_stress("a", 30.0f);
    pending.deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"meditation", "new stress"}));
}

TEST_F(EngineDeliveriesTest, ACallbackThatThrowsLeavesNothingToBeDeliveredTwice) {
    algo_set_meditation_callback([this](const std::string& id, float, float, float) {
        calls.push_back("meditation " + id);
        throw std::runtime_error("callback failed");
    });
    algo_set_stress_callback([this](const std::string& id, float) { calls.push_back("stress " + id); });
    EngineDeliveries pending;
    pending.add_stress("a", 30.0f);
    pending.add_meditation("a", {10.0f, 1.0f, 2.0f});
    pending.add_stress("b", 30.0f);
    EXPECT_THROW(pending.deliver(), std::runtime_error);
    EXPECT_TRUE(pending.empty());
    pending.deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"stress a", "meditation a"}));
}

}  // namespace
}  // namespace tolvo_sdk::algo
