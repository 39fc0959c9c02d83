// Random messages of both envelopes survive encode -> decode unchanged, their computed
// length is exact, re-encoding the decoded message gives the same bytes, and copies are deep.

#include <gtest/gtest.h>

#include "proto/tolvo/codec.hpp"
#include "proto_schema_random.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

template <typename M>
void expect_round_trips(std::uint64_t seeds) {
    for (std::uint64_t seed = 0; seed < seeds; ++seed) {
        testing::RandomMessages random(seed);
        const auto message = random.make<M>();
        const auto bytes = encode(message);
        ASSERT_EQ(encoded_len(message), bytes.size()) << "seed " << seed;
        const auto decoded = decode<M>(bytes);
        ASSERT_TRUE(decoded.ok()) << "seed " << seed << ": " << decoded.error().to_string();
        // The log form shows every member and makes NaN comparable.
        ASSERT_EQ(debug_string(*decoded), debug_string(message)) << "seed " << seed;
        ASSERT_EQ(encode(*decoded), bytes) << "seed " << seed;
    }
}

TEST(ProtoSchemaRoundTrip, RandomRequests) {
    expect_round_trips<TolvoReq>(400);
}
TEST(ProtoSchemaRoundTrip, RandomReplies) {
    expect_round_trips<TolvoResp>(400);
}

TEST(ProtoSchemaRoundTrip, EnvelopeDecodersMatchTheGenericOnes) {
    testing::RandomMessages random(99);
    const auto request = random.make<TolvoReq>();
    const auto reply = random.make<TolvoResp>();
    EXPECT_EQ(debug_string(*decode_req(encode(request))), debug_string(request));
    EXPECT_EQ(debug_string(*decode_resp(encode(reply))), debug_string(reply));
}

TEST(ProtoSchemaRoundTrip, CopiesAreDeep) {
    TolvoResp original;
    auto& eeg = original.sensor_data.emplace().eeg_data.emplace();
    eeg.eeg_voltages = {1.0f, 2.0f};
    eeg.electrode_status.emplace().m1.emplace().impedance = 5.0f;
    original.device_event_history.push_back(DeviceEvent{1, 2});

    TolvoResp copy = original;
    ASSERT_EQ(copy, original);
    copy.sensor_data->eeg_data->eeg_voltages.push_back(3.0f);
    copy.sensor_data->eeg_data->electrode_status->m1->impedance = 6.0f;
    copy.device_event_history[0].timestamp = 9;

    EXPECT_EQ(original.sensor_data->eeg_data->eeg_voltages.size(), 2u);
    EXPECT_EQ(original.sensor_data->eeg_data->electrode_status->m1->impedance, 5.0f);
    EXPECT_EQ(original.device_event_history[0].timestamp, 1u);
    EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace tolvo_sdk::proto::tolvo
