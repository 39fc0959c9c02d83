// The command builder: the request's log line, the message id it returns and its frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "log_capture.hpp"
#include "proto/msg_builder.hpp"
#include "proto/command_builder.hpp"

namespace tolvo_sdk::proto::tolvo {
namespace {

using core::Level;

constexpr std::string_view kTarget = "tolvo_sdk::proto::tolvo::msg_builder::commands";

class LevelCaptureSink : public testing::CaptureSink {
public:
    explicit LevelCaptureSink(Level max) : max_(max) {}
    Level max_level(std::string_view) override { return max_; }

private:
    Level max_;
};

testing::CaptureSink& capture_up_to(Level max) {
    auto sink = std::make_unique<LevelCaptureSink>(max);
    auto& ref = *sink;
    core::replace_log_sink_for_tests(std::move(sink));
    return ref;
}

TolvoReq data_segment() {
    TolvoReq request;
    request.msg_id = 77;
    auto& ota = request.ota_req.emplace();
    ota.cmd = 4;
    auto& segment = ota.ota_data.emplace();
    segment.offset = 4096;
    segment.data.assign(512, 0xAB);
    segment.finished = true;
    return request;
}

TolvoReq device_info_query(std::uint32_t msg_id) {
    TolvoReq request;
    request.msg_id = msg_id;
    request.get_device_info = true;
    return request;
}

TolvoReq unrenderable_ota_command() {
    TolvoReq request;
    request.msg_id = 3;
    request.ota_req.emplace().cmd = 9;
    return request;
}

struct LogCase {
    std::string name;
    TolvoReq request;
    Level max_level;
    std::vector<std::string> records;  // "LEVEL message"
};

TEST(BuildCommand, WritesTheRequestLogLineForTheEnabledLevel) {
    const std::vector<LogCase> cases = {
        {"query as JSON",
         device_info_query(5),
         Level::Debug,
         {"INFO app_to_mcu: {\"msgId\":5,\"getDeviceInfo\":true}"}},
        {"empty request", TolvoReq{}, Level::Info, {"INFO app_to_mcu: {}"}},
        {"data segment in short form",
         data_segment(),
         Level::Debug,
         {"DEBUG Dfu Request: msg_id=77, cmd=4, offset=4096, len=512, finished=true"}},
        {"data segment with Debug off writes nothing", data_segment(), Level::Info, {}},
        {"query with Info off writes nothing", device_info_query(5), Level::Warn, {}},
        {"JSON failure leaves the text empty",
         unrenderable_ota_command(),
         Level::Info,
         {"INFO app_to_mcu: "}},
    };
    for (const auto& c : cases) {
        auto& sink = capture_up_to(c.max_level);
        const auto built = build_command(c.request);
        ASSERT_TRUE(built.has_value()) << c.name;
        std::vector<std::string> got;
        for (const auto& r : sink.records()) {
            EXPECT_EQ(r.target, kTarget) << c.name;
            got.push_back(std::string(core::level_name(r.level)) + " " + r.message);
        }
        EXPECT_EQ(got, c.records) << c.name;
    }
}

TEST(BuildCommand, ReturnsTheRequestsMessageIdAndItsFrame) {
    testing::capture_logs();
    for (const auto& request : {device_info_query(0), device_info_query(4'000'000'000u), data_segment(),
                                unrenderable_ota_command()}) {
        const auto built = build_command(request);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->msg_id, request.msg_id);
        EXPECT_EQ(built->frame, build_request_frame(request).value());
    }
}

TEST(BuildCommand, RefusesASegmentTooLongToFrame) {
    auto& sink = testing::capture_logs();
    auto request = data_segment();
    request.ota_req->ota_data->data.assign(70000, 0x01);
    EXPECT_FALSE(build_command(request).has_value());
    const auto errors = sink.messages(Level::Error, "tolvo_sdk::proto::msg_builder");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Payload of 70")) << errors[0];
}

}  // namespace
}  // namespace tolvo_sdk::proto::tolvo
