// The firmware-update flow against the mock firmware-update responder: the complete update,
// the device-driven windows, the OTA start's retry, aborts, slow writes and every failure.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "qv_ble_core/connect.hpp"
#include "core/hex_digest.hpp"
#include "dfu_flow_support.hpp"
#include "log_capture.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace proto::tolvo;
using core::Level;
using dfu::DfuConfig;
using dfu::DfuState;

constexpr std::string_view kManager = "tolvo_sdk::dfu::manager";

DfuConfig fast_config() {
    DfuConfig config;
    config.segment_delay_ms = 0;
    config.response_timeout_ms = 2000;
    return config;
}

TolvoResp code_reply(std::uint32_t msg_id, std::int32_t code) {
    TolvoResp reply;
    reply.msg_id = msg_id;
    reply.err_code = code;
    return reply;
}

bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(DfuFlow, CompleteUpdateDeliversTheImageByteForByte) {
    auto& logs = capture_logs();
    DfuHeadset headset;
    const auto image = random_image(10'000);
    TempFile file(image);
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    ASSERT_EQ(run.error_text(), "");

    const auto device = headset.mock_state();
    EXPECT_EQ(device.image, image);
    EXPECT_EQ(device.expected_md5, core::md5_hex(image).value());
    EXPECT_EQ(device.expected_sha256, core::sha256_hex(image).value());
    EXPECT_EQ(device.state, OtaState::Rebooted);
    EXPECT_TRUE(contains(logs.messages(Level::Info, "tolvo_sdk::testing::mock_transport"),
                         "Mock OTA: verification successful"));

    // The first window (offset 0, no negotiated size) ends at 4096 and is sent as nine
    // segments of MTU − 26 bytes, the last passing the window's end.
    const auto segments = headset.segments();
    const std::size_t segment = qv_ble_core::get_mtu() - 26;
    ASSERT_GE(segments.size(), 9U);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(segments[i].offset, i * segment);
        EXPECT_EQ(segments[i].data.size(), segment);
    }
    EXPECT_TRUE(segments.back().finished);
    EXPECT_EQ(segments.back().offset + segments.back().data.size(), image.size());

    // After the data: verify, apply and reboot, in that order, and nothing else.
    std::vector<std::int32_t> tail;
    for (const auto& r : headset.requests())
        if (r.ota_req && !r.ota_req->ota_data) tail.push_back(r.ota_req->cmd);
    EXPECT_EQ(tail, (std::vector<std::int32_t>{OtaCmd::OtaAbort, OtaCmd::OtaStart, OtaCmd::OtaVerifyImage,
                                               OtaCmd::OtaApply, OtaCmd::OtaReboot}));

    const auto reports = run.reports();
    std::vector<DfuState> states;
    for (const auto& r : reports)
        if (states.empty() || states.back() != r.state) states.push_back(r.state);
    EXPECT_EQ(states, (std::vector<DfuState>{DfuState::LoadingFile, DfuState::CalculatingChecksums,
                                             DfuState::Starting, DfuState::Uploading, DfuState::Verifying,
                                             DfuState::Rebooting, DfuState::Completed}));
    EXPECT_EQ(reports.back().message, "Firmware update completed successfully");
    EXPECT_EQ(reports.back().stats.chunks_sent, segments.size());
    EXPECT_EQ(reports.back().stats.uploaded_bytes, image.size());
    EXPECT_EQ(reports.back().stats.total_chunks, (1024 + image.size() - 1) / 1024);
    EXPECT_EQ(reports[2].message,
              "Starting OTA (size: 10000 bytes, MD5: " + core::md5_hex(image).value() + ")");
    EXPECT_TRUE(contains(logs.messages(Level::Info, kManager),
                         "📥 Received initial OTA response: state=Downloading, offset=0, result=Passed"));
}

TEST(DfuFlow, NegotiatedWindowSmallerThanASegmentStillSendsAWholeSegment) {
    DfuHeadset headset([](const TolvoReq& r) -> std::optional<TolvoResp> {
        if (is_start(r)) return ota_reply(r.msg_id, OtaState::Downloading, 0, 1, 200);
        return std::nullopt;
    });
    TempFile file(random_image(3000));
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    ASSERT_EQ(run.error_text(), "");
    const auto segments = headset.segments();
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].data.size(), qv_ble_core::get_mtu() - 26);
    // The mock's own replies carry no window size: the default window follows.
    ASSERT_GE(segments.size(), 2U);
    EXPECT_EQ(segments[1].offset, segments[0].data.size());
}

TEST(DfuFlow, ASmallImageIsOneFinishedSegment) {
    DfuHeadset headset;
    TempFile file(random_image(300));
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    ASSERT_EQ(run.error_text(), "");
    const auto segments = headset.segments();
    ASSERT_EQ(segments.size(), 1U);
    EXPECT_EQ(segments[0].data.size(), 300U);
    EXPECT_TRUE(segments[0].finished);
    EXPECT_EQ(run.reports().back().stats.total_chunks, 1U);
}

TEST(DfuFlow, ARepeatedOffsetSoonAfterItsWindowIsSkipped) {
    auto& logs = capture_logs();
    // Every segment of the first window is answered with offset 0: whichever reply the run
    // reads first after the window, the device asks for the same window again at once.
    DfuHeadset headset([&](const TolvoReq& r) -> std::optional<TolvoResp> {
        if (is_data(r) && r.ota_req->ota_data->offset < 4096)
            return ota_reply(r.msg_id, OtaState::Downloading, 0);
        return std::nullopt;
    });
    TempFile file(random_image(5000));
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    // Nothing more comes after the skip: the run waits out the response time.
    EXPECT_EQ(run.error_text(), "Timeout waiting for device response");
    const auto debug = logs.messages(Level::Debug, kManager);
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& m) {
        return m.starts_with("⏳ Skip retransmit for offset 0 (last sent ");
    }));
    EXPECT_EQ(headset.segments().size(), 9U);
}

TEST(DfuFlow, RebootedAsTheFirstReplySendsNoDataAndFinishes) {
    DfuHeadset headset([](const TolvoReq& r) -> std::optional<TolvoResp> {
        if (is_start(r)) return ota_reply(r.msg_id, OtaState::Rebooted, 0);
        return std::nullopt;
    });
    TempFile file(random_image(1000));
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    EXPECT_EQ(run.error_text(), "");
    EXPECT_TRUE(headset.segments().empty());
}

TEST(DfuFlow, AStartRefusedOnceIsAbortedAndRetried) {
    auto& logs = capture_logs();
    std::atomic<int> starts{0};
    DfuHeadset headset([&](const TolvoReq& r) -> std::optional<TolvoResp> {
        if (is_start(r) && starts.fetch_add(1) == 0) return code_reply(r.msg_id, ErrCode::Busy);
        return std::nullopt;
    });
    TempFile file(random_image(800));
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    ASSERT_EQ(run.error_text(), "");
    EXPECT_TRUE(contains(logs.messages(Level::Warn, kManager),
                         "⚠️ OTA_START rejected (errCode=Busy). Sending OTA_ABORT and retrying..."));
    std::vector<std::int32_t> commands;
    for (const auto& r : headset.requests())
        if (r.ota_req && !r.ota_req->ota_data) commands.push_back(r.ota_req->cmd);
    ASSERT_GE(commands.size(), 4U);
    EXPECT_EQ(
        std::vector(commands.begin(), commands.begin() + 4),
        (std::vector<std::int32_t>{OtaCmd::OtaAbort, OtaCmd::OtaStart, OtaCmd::OtaAbort, OtaCmd::OtaStart}));
}

TEST(DfuFlow, AbortDuringTheUploadStopsBeforeTheNextSegment) {
    DfuHeadset headset;
    TempFile file(random_image(20'000));
    DfuRun run(unique_device_id(), fast_config());
    headset.before_write([&](const TolvoReq& r) {
        if (is_data(r) && r.ota_req->ota_data->offset == 2 * (qv_ble_core::get_mtu() - 26))
            run.record().cancel = true;
    });
    run.start(file.path());
    EXPECT_EQ(run.error_text(), "DFU aborted by user");
    EXPECT_EQ(headset.segments().size(), 3U);
    const auto requests = headset.requests();
    EXPECT_TRUE(is_data(requests.back())) << "nothing is sent for the abort";
}

TEST(DfuFlow, ACancelledRunSendsNothingAfterItsCurrentPause) {
    DfuHeadset headset;
    TempFile file(random_image(700));
    DfuRun run(unique_device_id(), fast_config());
    headset.before_write([&](const TolvoReq& r) {
        if (r.ota_req && r.ota_req->cmd == OtaCmd::OtaVerifyImage) run.request_stop();
    });
    run.start(file.path());
    EXPECT_EQ(run.error_text(), "DFU aborted by user");
    const auto requests = headset.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().ota_req->cmd, OtaCmd::OtaVerifyImage) << "neither apply nor reboot follows";
}

TEST(DfuFlow, AnAbortBeforeTheRunDoesNotStopIt) {
    DfuHeadset headset;
    TempFile file(random_image(500));
    DfuRun run(unique_device_id(), fast_config());
    run.record().cancel = true;
    run.start(file.path());
    EXPECT_EQ(run.error_text(), "");
}

TEST(DfuFlow, ASlowWriteIsWaitedForAndNeverWrittenTwice) {
#if defined(__SANITIZE_THREAD__)
    // Its 700 ms write against the flow's 500 ms wait assumes the rest of the run is quick,
    // which does not hold when every step runs many times slower.
    GTEST_SKIP() << "timing-based; not meaningful under ThreadSanitizer";
#endif
    auto& logs = capture_logs();
    DfuHeadset headset;
    std::atomic<bool> slowed{false};
    headset.before_write([&](const TolvoReq& r) {
        if (is_data(r) && !slowed.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    });
    const auto image = random_image(600);
    TempFile file(image);
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    ASSERT_EQ(run.error_text(), "");
    EXPECT_EQ(headset.mock_state().image, image);
    // The reply to the first segment may still be the latest one read after the window, so
    // the second segment may go twice; the slow first one never does.
    const auto segments = headset.segments();
    ASSERT_GE(segments.size(), 2U);
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [](const auto& s) { return s.offset == 0; }),
              1);
    EXPECT_EQ(logs.messages(Level::Warn, kManager),
              (std::vector<std::string>{
                  "⚠️ BLE write timed out/blocked at offset 0, retrying in 50ms (attempt 1/4)"}));
    EXPECT_EQ(run.reports().back().stats.chunks_sent, segments.size());
}

TEST(DfuFlow, AWriteBlockedThroughFourAttemptsFailsTheRun) {
    auto& logs = capture_logs();
    DfuHeadset headset;
    headset.before_write([](const TolvoReq& r) {
        if (is_data(r)) std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    });
    TempFile file(random_image(400));
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    EXPECT_EQ(run.error_text(),
              "Device error: Failed to send segment at offset 0 after 4 attempts (timeout/blocked)");
    EXPECT_EQ(logs.messages(Level::Warn, kManager),
              (std::vector<std::string>{
                  "⚠️ BLE write timed out/blocked at offset 0, retrying in 50ms (attempt 1/4)",
                  "⚠️ BLE write timed out/blocked at offset 0, retrying in 100ms (attempt 2/4)",
                  "⚠️ BLE write timed out/blocked at offset 0, retrying in 200ms (attempt 3/4)",
              }));
    EXPECT_EQ(headset.segments().size(), 1U);
}

TEST(DfuFlow, ASecondRunForTheSameDeviceIsRefusedAndTheFirstGoesOn) {
    DfuHeadset headset;
    TempFile file(random_image(3000));
    const auto id = unique_device_id();
    DfuRun first(id, fast_config());
    DfuRun second(id, fast_config());
    first.start(file.path());
    second.start(file.path());
    EXPECT_EQ(second.error_text(std::chrono::seconds(1)),
              "Other error: a firmware update is already running for device " + id);
    EXPECT_EQ(first.error_text(), "");
    EXPECT_EQ(headset.mock_state().state, OtaState::Rebooted);
    // Once it has ended, the device can be updated again.
    DfuRun third(id, fast_config());
    third.start(file.path());
    EXPECT_EQ(third.error_text(), "");
}

// --- Failures, each with the text Python shows after "DFU failed: ".

struct FailureCase {
    std::string name;
    Intercept intercept;
    std::string text;
    std::size_t image_size = 2000;
};

class DfuFlowFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DfuFlowFailure, EndsWithItsText) {
    DfuHeadset headset(GetParam().intercept);
    TempFile file(random_image(GetParam().image_size));
    auto config = fast_config();
    config.response_timeout_ms = 200;
    DfuRun run(unique_device_id(), config);
    run.start(file.path());
    EXPECT_EQ(run.error_text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceAnswers, DfuFlowFailure,
    ::testing::Values(FailureCase{"StartRefusedTwice",
                                  [](const TolvoReq& r) -> std::optional<TolvoResp> {
                                      if (is_start(r)) return code_reply(r.msg_id, ErrCode::ParamError);
                                      return std::nullopt;
                                  },
                                  "Device error: Device rejected OTA_START after retry: ParamError"},
                      FailureCase{"DeviceAborts",
                                  [](const TolvoReq& r) -> std::optional<TolvoResp> {
                                      if (is_data(r))
                                          return ota_reply(r.msg_id, OtaState::Abort, 0,
                                                           OtaResult::ErrAbortLowBat);
                                      return std::nullopt;
                                  },
                                  "Device error: Device aborted OTA. Result: ErrAbortLowBat"},
                      FailureCase{"UnexpectedState",
                                  [](const TolvoReq& r) -> std::optional<TolvoResp> {
                                      if (is_start(r)) return ota_reply(r.msg_id, OtaState::Verifying, 0);
                                      return std::nullopt;
                                  },
                                  "Device error: Unexpected OTA state during upload: Verifying"},
                      FailureCase{"UnknownStateAndResultReadAsZero",
                                  [](const TolvoReq& r) -> std::optional<TolvoResp> {
                                      if (is_start(r)) return ota_reply(r.msg_id, 42, 0, 99);
                                      return std::nullopt;
                                  },
                                  "Device error: Unexpected OTA state during upload: None"},
                      FailureCase{"SilentAfterStart",
                                  [](const TolvoReq& r) -> std::optional<TolvoResp> {
                                      if (is_start(r)) return code_reply(r.msg_id, 0);
                                      return std::nullopt;
                                  },
                                  "Timeout waiting for device response"},
                      FailureCase{"OffsetAtTheEnd",
                                  [](const TolvoReq& r) -> std::optional<TolvoResp> {
                                      if (is_start(r))
                                          return ota_reply(r.msg_id, OtaState::Downloading, 2000);
                                      return std::nullopt;
                                  },
                                  "Timeout waiting for device response"}),
    [](const auto& info) { return info.param.name; });

struct FileCase {
    std::string name;
    std::function<std::string(const std::string& dir)> make_path;
    std::string text_start;
};

class DfuFlowFileError : public ::testing::TestWithParam<FileCase> {};

TEST_P(DfuFlowFileError, EndsBeforeTheStart) {
    DfuHeadset headset;
    const auto dir = std::filesystem::temp_directory_path() / ("tolvo_dfu_dir_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = GetParam().make_path(dir.string());
    DfuRun run(unique_device_id(), fast_config());
    run.start(path);
    const auto text = run.error_text();
    EXPECT_TRUE(text.starts_with(GetParam().text_start)) << text;
    for (const auto& r : headset.requests()) EXPECT_FALSE(is_start(r) || is_data(r));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DfuFlowFileError,
    ::testing::Values(
        FileCase{"Missing", [](const std::string& d) { return d + "/missing.bin"; }, "File not found: "},
        FileCase{"Directory", [](const std::string& d) { return d; }, "Failed to read file: Is a directory"},
        // Opening a FIFO without a writer, or reading an endless device, would never end.
        FileCase{"FifoWithoutWriter",
                 [](const std::string& d) {
                     const auto path = d + "/firmware.fifo";
                     ::mkfifo(path.c_str(), 0600);
                     return path;
                 },
                 "Failed to read file: Not a regular file: a FIFO"},
        FileCase{"DevZero", [](const std::string&) { return std::string("/dev/zero"); },
                 "Failed to read file: Not a regular file: a character device"},
        FileCase{"DevUrandom", [](const std::string&) { return std::string("/dev/urandom"); },
                 "Failed to read file: Not a regular file: a character device"},
        FileCase{"Empty",
                 [](const std::string& d) {
                     std::ofstream(d + "/empty.bin").flush();
                     return d + "/empty.bin";
                 },
                 "Invalid firmware: File is empty"},
        FileCase{"LargerThanASizeCanAnnounce",
                 [](const std::string& d) {
                     // Sparse: refused by its size, before anything is read.
                     const auto path = d + "/huge.bin";
                     std::ofstream(path).flush();
                     std::filesystem::resize_file(path, std::uintmax_t{1} << 32);
                     return path;
                 },
                 "Invalid firmware: File is larger than 4294967295 bytes"},
        FileCase{"NulByte", [](const std::string& d) { return d + std::string("/a\0b", 4); },
                 "File not found: "}),
    [](const auto& info) { return info.param.name; });

TEST(DfuFlow, MissingFileTextNamesThePathAndTheSystemError) {
    DfuHeadset headset;
    DfuRun run(unique_device_id(), fast_config());
    run.start("/nonexistent/firmware.bin");
    EXPECT_EQ(run.error_text(),
              "File not found: /nonexistent/firmware.bin: No such file or directory (os error 2)");
}

TEST(DfuFlow, SegmentSizeZeroFailsBeforeAnySegment) {
    DfuHeadset headset;
    TempFile file(random_image(1000));
    auto config = fast_config();
    config.segment_size = 0;
    DfuRun run(unique_device_id(), config);
    run.start(file.path());
    EXPECT_TRUE(run.error_text().starts_with("Invalid firmware: ")) << "";
    EXPECT_TRUE(headset.segments().empty());
}

TEST(DfuFlow, AnMtuThatLeavesNoRoomFailsBeforeAnySegment) {
    DfuHeadset headset;
    TempFile file(random_image(1000));
    qv_ble_core::set_mtu(26);
    DfuRun run(unique_device_id(), fast_config());
    run.start(file.path());
    const auto text = run.error_text();
    qv_ble_core::set_mtu(qv_ble_core::kDefaultMtu);
    EXPECT_EQ(text, "Invalid firmware: no data fits in a segment (segment_size=1024, MTU=26)");
    EXPECT_TRUE(headset.segments().empty());
}

}  // namespace
}  // namespace tolvo_sdk::testing
