// The mock data builders: packet contents against the signal formulas worked in double
// precision (the bit-exact 32-bit comparison runs in tests/python against NumPy), the
// fixed fields, and frames that read back through the real parser.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "testing/mock_builders.hpp"
#include "testing/mock_sensor_data.hpp"
#include "testing_mock_frames.hpp"

namespace tolvo_sdk::testing {
namespace {

using namespace proto::tolvo;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double phase_of(std::uint32_t channel, std::uint64_t tick, double rate) {
    const double x = channel * 0.3 / kTwoPi + (2.0 * channel + 8.0) * static_cast<double>(tick) / rate;
    return x - std::floor(x);
}

float voltage(const EegData& eeg, std::size_t sample, std::size_t channel) {
    return eeg.eeg_voltages.at(7 * sample + channel);
}

// ---- EEG

TEST(MockEegData, FixedFieldsAndLayout) {
    const auto eeg = mock_eeg_data(3, 250, Waveform::Sine);
    EXPECT_EQ(eeg.seq_num, 3u);
    EXPECT_EQ(eeg.timestamp_ms, 375u);
    EXPECT_EQ(eeg.sample_rate_hz, EegSampleRate::EegSampleRate256hz);
    EXPECT_EQ(eeg.filter, 1u);
    EXPECT_EQ(eeg.eeg_voltages.size(), 224u);
    EXPECT_TRUE(eeg.sample_timestamps_us.empty());
    ASSERT_TRUE(eeg.electrode_status);
    const auto& s = *eeg.electrode_status;
    for (const auto* present : {&s.m1, &s.t3, &s.a1, &s.m2, &s.t4, &s.a2, &s.ref2})
        EXPECT_TRUE(present->has_value());
    for (const auto* absent : {&s.ref1, &s.bias, &s.ref1_link}) EXPECT_FALSE(absent->has_value());
}

TEST(MockEegData, TimestampWrapsAtThirtyTwoBits) {
    EXPECT_EQ(mock_eeg_data(0xFFFFFFFFu, 256, Waveform::Sine).timestamp_ms, 0xFFFFFFFFu * 125u);
    EXPECT_EQ(mock_eeg_data(34359739u, 256, Waveform::Sine).timestamp_ms, 34359739u * 125u);
}

TEST(MockEegData, FirstSampleOfTheStream) {
    const auto eeg = mock_eeg_data(0, 256, Waveform::Sine);
    EXPECT_EQ(voltage(eeg, 0, 0), 0.0f);
    EXPECT_NEAR(voltage(eeg, 0, 1), 150.0 * std::sin(0.3), 1e-3);
    EXPECT_NEAR(voltage(eeg, 0, 1), 44.33, 0.01);
    EXPECT_EQ(voltage(eeg, 0, 6), 0.0f);
}

struct WaveformCase {
    Waveform waveform;
    double (*expected)(double phase);
};

class MockEegWaveform : public ::testing::TestWithParam<WaveformCase> {};

// Channel j of packet s, sample i is the waveform at phase j·0.3/2π + (8 + 2j)·(32s + i)/r;
// channel 6 the 10 µV, 0.5 Hz reference wave.
TEST_P(MockEegWaveform, EveryValueFollowsItsChannelsFrequency) {
    const auto& param = GetParam();
    for (const std::uint32_t rate : {250u, 256u, 500u, 1000u}) {
        for (const std::uint32_t seq : {0u, 1u, 7u, 40u}) {
            const auto eeg = mock_eeg_data(seq, rate, param.waveform);
            for (std::uint32_t i = 0; i < 32; ++i) {
                const std::uint64_t tick = 32ull * seq + i;
                for (std::uint32_t j = 0; j < 6; ++j) {
                    const double phase = phase_of(j, tick, rate);
                    // Near a jump of the square and sawtooth waves the float phase may fall on
                    // the other side; the Python tests compare those values bit for bit.
                    if (std::abs(phase - 0.5) < 1e-4 || phase < 1e-4 || phase > 1 - 1e-4) continue;
                    EXPECT_NEAR(voltage(eeg, i, j), 150.0 * param.expected(phase), 0.05)
                        << "rate " << rate << " seq " << seq << " sample " << i << " channel " << j;
                }
                EXPECT_NEAR(voltage(eeg, i, 6), 10.0 * std::sin(kTwoPi * 0.5 * tick / rate), 2e-3);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waveforms, MockEegWaveform,
    ::testing::Values(WaveformCase{Waveform::Sine, [](double p) { return std::sin(kTwoPi * p); }},
                      WaveformCase{Waveform::Square, [](double p) { return p < 0.5 ? 1.0 : -1.0; }},
                      WaveformCase{Waveform::Triangle,
                                   [](double p) { return p < 0.5 ? 4 * p - 1 : 3 - 4 * p; }},
                      WaveformCase{Waveform::Sawtooth, [](double p) { return 2 * p - 1; }}));

TEST(MockEegData, SquareWaveIsOnlyEverTheTwoLevels) {
    const auto eeg = mock_eeg_data(11, 250, Waveform::Square);
    int highs = 0;
    for (std::size_t i = 0; i < 32; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
            const float v = voltage(eeg, i, j);
            EXPECT_TRUE(v == 150.0f || v == -150.0f) << v;
            highs += v > 0;
        }
    EXPECT_GT(highs, 0);
    EXPECT_LT(highs, 32 * 6);
}

// The stored impedance is (sin(k + 0.1·s)·0.2 + 1) × base for the electrodes in order
// M1, T3, A1, M2, T4, A2, REF2; never above 30 kΩ, so never lead-off.
TEST(MockEegData, ElectrodeImpedancesDriftWithTheSequenceNumber) {
    struct Electrode {
        proto::Boxed<EegElectrodeStatus> EegElectrodeStatusSet::*member;
        double base;
    };
    const Electrode electrodes[] = {
        {&EegElectrodeStatusSet::m1, 5000},   {&EegElectrodeStatusSet::t3, 8000},
        {&EegElectrodeStatusSet::a1, 12000},  {&EegElectrodeStatusSet::m2, 18000},
        {&EegElectrodeStatusSet::t4, 6000},   {&EegElectrodeStatusSet::a2, 25000},
        {&EegElectrodeStatusSet::ref2, 3000},
    };
    for (const std::uint32_t seq : {0u, 1u, 16u, 200u, 4000u}) {
        const auto eeg = mock_eeg_data(seq, 256, Waveform::Sine);
        for (std::size_t k = 0; k < std::size(electrodes); ++k) {
            const auto& status = *((*eeg.electrode_status).*electrodes[k].member);
            const double expected = (std::sin(k + 0.1 * seq) * 0.2 + 1) * electrodes[k].base;
            EXPECT_NEAR(status.impedance, expected, expected * 1e-4) << "seq " << seq << " electrode " << k;
            EXPECT_FALSE(status.lead_off);
            EXPECT_EQ(status.aclq_state, EegContactState::EegContactUnknown);
        }
    }
    const auto first = mock_eeg_data(0, 256, Waveform::Sine);
    EXPECT_NEAR((*first.electrode_status).t3->impedance, 9346.35, 0.01);
}

TEST(MockWaveformName, AnyLetterCaseOfTheFourNames) {
    const std::pair<const char*, Waveform> accepted[] = {
        {"sine", Waveform::Sine},         {"SINE", Waveform::Sine},         {"Square", Waveform::Square},
        {"tRiAnGlE", Waveform::Triangle}, {"sawtooth", Waveform::Sawtooth}, {"SAWTOOTH", Waveform::Sawtooth},
    };
    for (const auto& [name, waveform] : accepted) {
        auto parsed = parse_waveform(name);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(*parsed, waveform) << name;
    }
}

TEST(MockWaveformName, OtherNamesAreRefusedWithTheNameAsGiven) {
    for (const std::string name : {"noise", "", "sine ", "sin", "Triangle\n", "S\u0130NE", "squares"}) {
        auto parsed = parse_waveform(name);
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error(),
                  "Invalid waveform type: '" + name + "'. Must be one of: sine, square, triangle, sawtooth");
    }
}

// ---- IMU

struct ImuSample {
    std::int16_t x, y, z;
    bool operator==(const ImuSample&) const = default;
};

std::vector<ImuSample> samples_of(const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(bytes.size() % 6, 0u);
    std::vector<ImuSample> out;
    auto at = [&](std::size_t i) { return static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)); };
    for (std::size_t i = 0; i + 6 <= bytes.size(); i += 6) out.push_back({at(i), at(i + 2), at(i + 4)});
    return out;
}

TEST(MockImuData, FiveSamplesOfOneCircleAtOneHundredHertz) {
    const auto imu = mock_imu_data(4, 100).value();
    EXPECT_EQ(imu.seq_num, 4u);
    EXPECT_EQ(imu.timestamp_ms, 40u);
    EXPECT_EQ(imu.sample_rate, 100);
    EXPECT_EQ(imu.acc_scale, 1.0f);
    EXPECT_EQ(imu.gyro_scale, 1.0f);
    // θ = 0, 72°, 144°, 216°, 288°; values truncate toward zero.
    const std::vector<ImuSample> acc{
        {0, 100, 16384}, {95, 30, 16431}, {58, -80, 16413}, {-58, -80, 16354}, {-95, 30, 16336}};
    const std::vector<ImuSample> gyro{
        {0, 50, 0}, {47, 15, 28}, {29, -40, 17}, {-29, -40, -17}, {-47, 15, -28}};
    EXPECT_EQ(samples_of(imu.acc_data), acc);
    EXPECT_EQ(samples_of(imu.gyro_data), gyro);
}

TEST(MockImuData, SampleCountIsTheRateOverTwenty) {
    const struct {
        std::uint32_t rate;
        std::size_t samples;
        std::int32_t reported_rate;
    } cases[] = {
        {0, 0, 100},   {19, 0, 100},   {20, 1, 100},   {25, 1, 25},    {50, 2, 50},    {60, 3, 100},
        {100, 5, 100}, {200, 10, 200}, {400, 20, 400}, {800, 40, 800}, {799, 39, 100}, {1000, 50, 100},
    };
    for (const auto& c : cases) {
        const auto imu = mock_imu_data(1, c.rate).value();
        EXPECT_EQ(imu.acc_data.size(), 6 * c.samples) << c.rate;
        EXPECT_EQ(imu.gyro_data.size(), 6 * c.samples) << c.rate;
        EXPECT_EQ(imu.sample_rate, c.reported_rate) << c.rate;
    }
}

TEST(MockImuData, EverySampleLiesOnItsCircle) {
    const auto imu = mock_imu_data(0, 800).value();
    const auto acc = samples_of(imu.acc_data);
    const auto gyro = samples_of(imu.gyro_data);
    ASSERT_EQ(acc.size(), 40u);
    for (std::size_t i = 0; i < acc.size(); ++i) {
        const double theta = kTwoPi * static_cast<double>(i) / 40.0;
        EXPECT_NEAR(acc[i].x, std::trunc(100 * std::sin(theta)), 1) << i;
        EXPECT_NEAR(acc[i].y, std::trunc(100 * std::cos(theta)), 1) << i;
        EXPECT_NEAR(acc[i].z, std::trunc(50 * std::sin(theta) + 16384), 1) << i;
        EXPECT_NEAR(gyro[i].x, std::trunc(50 * std::sin(theta)), 1) << i;
        EXPECT_NEAR(gyro[i].y, std::trunc(50 * std::cos(theta)), 1) << i;
        EXPECT_NEAR(gyro[i].z, std::trunc(30 * std::sin(theta)), 1) << i;
    }
}

// A rate whose samples cannot travel in one frame is refused before anything is built.
TEST(MockImuData, RatesBeyondOneFrameAreRefused) {
    EXPECT_TRUE(create_mock_imu_data(0, 100000));
    for (const std::uint32_t rate : {109239u, 109240u, 2000000u, 0xFFFFFFFFu}) {
        auto frame = create_mock_imu_data(0, rate);
        ASSERT_FALSE(frame) << rate;
        EXPECT_FALSE(frame.error().empty());
    }
}

// ---- PPG

TEST(MockPpgData, FirstPacketOfTheStream) {
    const auto ppg = mock_ppg_data(0, 7);
    EXPECT_EQ(ppg.seq_num, 0u);
    EXPECT_EQ(ppg.timestamp_ms, 0u);
    EXPECT_EQ(ppg.report_rate, PpgReportRate::PpgReportRate25hz);
    EXPECT_EQ(ppg.mode, 7u);
    const auto& report = *ppg.report;
    EXPECT_EQ(report.contact, PpgContact::ContactOff);
    EXPECT_EQ(report.hr->hr, 720u);
    EXPECT_EQ(report.hr->confidence, 90u);
    EXPECT_EQ(report.spo2->spo2, 97u);
    EXPECT_EQ(report.spo2->confidence, 88u);
    EXPECT_EQ(report.hrv->rr_intervals, std::vector<std::uint32_t>{45});
    EXPECT_EQ(report.hrv->confidence, 85u);
    ASSERT_EQ(report.raw.size(), 25u);
    EXPECT_EQ(report.raw[0], (RawData{.green1 = 50000, .green2 = 48898, .ir = 30000, .red = 25794}));
}

TEST(MockPpgData, RawSamplesContinueAcrossPackets) {
    for (const std::uint32_t seq : {1u, 2u, 100u}) {
        const auto ppg = mock_ppg_data(seq, 0);
        for (std::uint32_t i = 0; i < 25; ++i) {
            const double e = 0.1 * (25.0 * seq + i);
            const auto& raw = ppg.report->raw[i];
            EXPECT_NEAR(raw.green1, 50000 + std::trunc(10000 * std::sin(1.2 * e)), 2) << seq << "/" << i;
            EXPECT_NEAR(raw.green2, 48000 + std::trunc(9000 * std::sin(1.2 * e + 0.1)), 2) << seq << "/" << i;
            EXPECT_NEAR(raw.ir, 30000 + std::trunc(5000 * std::sin(e)), 2) << seq << "/" << i;
            EXPECT_NEAR(raw.red, 25000 + std::trunc(4000 * std::sin(e + 0.2)), 2) << seq << "/" << i;
        }
    }
}

// Where the sine terms are negative the vital signs stay at their base values.
TEST(MockPpgData, VitalSignsNeverDropBelowTheirBase) {
    const auto ppg = mock_ppg_data(40, 0);  // sin(4.0) < 0, sin(1.2) > 0
    EXPECT_EQ(ppg.report->hr->hr, 720u);
    EXPECT_EQ(ppg.report->hr->confidence, 97u);
    const auto peak = mock_ppg_data(16, 0);  // sin(1.6) ≈ 0.9996
    EXPECT_EQ(peak.report->hr->hr, 790u);
    for (std::uint32_t seq = 0; seq < 400; ++seq) {
        const auto report = *mock_ppg_data(seq, 0).report;
        EXPECT_GE(report.hr->hr, 720u);
        EXPECT_LE(report.hr->hr, 790u);
        EXPECT_EQ(report.hr->hr % 10, 0u);
        EXPECT_GE(report.hrv->rr_intervals.at(0), 45u);
        EXPECT_LE(report.hrv->rr_intervals.at(0), 59u);
        EXPECT_EQ(report.contact, seq % 20 == 0 ? PpgContact::ContactOff : PpgContact::ContactOn) << seq;
    }
}

TEST(MockPpgVitals, GivenValuesWithConfidenceOnlyWherePresent) {
    const auto absent = mock_ppg_data_with_vitals(7, 0, 98, 0, false);
    EXPECT_EQ(absent.timestamp_ms, 7000u);
    EXPECT_EQ(absent.report_rate, PpgReportRate::PpgReportRate1hz);
    EXPECT_EQ(absent.mode, 14u);
    const auto& r = *absent.report;
    EXPECT_TRUE(r.raw.empty());
    EXPECT_EQ(r.hr->hr, 0u);
    EXPECT_EQ(r.hr->confidence, 0u);
    EXPECT_EQ(r.spo2->spo2, 98u);
    EXPECT_EQ(r.spo2->confidence, 92u);
    EXPECT_EQ(r.hrv->rr_intervals, std::vector<std::uint32_t>{0});
    EXPECT_EQ(r.hrv->confidence, 0u);
    EXPECT_EQ(r.contact, PpgContact::ContactOff);

    const auto present = mock_ppg_data_with_vitals(1, 72, 0, 812, true);
    EXPECT_EQ(present.report->hr->hr, 720u);
    EXPECT_EQ(present.report->hr->confidence, 95u);
    EXPECT_EQ(present.report->spo2->confidence, 0u);
    EXPECT_EQ(present.report->hrv->rr_intervals, std::vector<std::uint32_t>{812});
    EXPECT_EQ(present.report->hrv->confidence, 90u);
    EXPECT_EQ(present.report->contact, PpgContact::ContactOn);
}

TEST(MockPpgVitals, HeartRateInTenthsWrapsAtThirtyTwoBits) {
    EXPECT_EQ(mock_ppg_data_with_vitals(0, 0x20000000u, 0, 0, true).report->hr->hr, 0x20000000u * 10u);
    EXPECT_EQ(mock_ppg_data_with_vitals(5000000u, 1, 0, 0, true).timestamp_ms, 5000000u * 1000u);
}

// ---- frames

TEST(MockFrames, SensorPacketsTravelAloneInAReplyWithoutMessageId) {
    const auto eeg = decode_reply_frame(create_mock_eeg_data(3, 250).value());
    ASSERT_TRUE(eeg.sensor_data);
    EXPECT_EQ(*eeg.sensor_data->eeg_data, mock_eeg_data(3, 250, Waveform::Sine));
    EXPECT_FALSE(eeg.sensor_data->imu_data || eeg.sensor_data->ppg_data || eeg.sensor_data->eeg_diag);
    EXPECT_EQ(eeg.msg_id, 0u);
    EXPECT_EQ(eeg.err_code, ErrCode::None);

    const auto square = decode_reply_frame(create_mock_eeg_data_with_waveform(9, 256, "Square").value());
    EXPECT_EQ(*square.sensor_data->eeg_data, mock_eeg_data(9, 256, Waveform::Square));

    const auto imu = decode_reply_frame(create_mock_imu_data(2, 200).value());
    EXPECT_EQ(*imu.sensor_data->imu_data, mock_imu_data(2, 200).value());
    EXPECT_FALSE(imu.sensor_data->eeg_data || imu.sensor_data->ppg_data);

    const auto ppg = decode_reply_frame(create_mock_ppg_data(5, 3).value());
    EXPECT_EQ(*ppg.sensor_data->ppg_data, mock_ppg_data(5, 3));

    const auto vitals = decode_reply_frame(create_mock_ppg_data_with_vitals(7, 70, 98, 800, true).value());
    EXPECT_EQ(*vitals.sensor_data->ppg_data, mock_ppg_data_with_vitals(7, 70, 98, 800, true));
}

TEST(MockFrames, WaveformRefusalComesBackAsTheErrorText) {
    auto frame = create_mock_eeg_data_with_waveform(0, 256, "noise");
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(),
              "Invalid waveform type: 'noise'. Must be one of: sine, square, triangle, sawtooth");
}

TEST(MockFrames, DeviceEventCarriesAnyTypeNumber) {
    for (const std::int32_t type : {1, 5, 0, -3, 2147483647}) {
        TolvoResp expected;
        expected.device_event = DeviceEvent{.timestamp = 123456, .type = type};
        EXPECT_EQ(decode_reply_frame(create_mock_device_event(123456, type).value()), expected) << type;
    }
}

TEST(MockFrames, RepliesCarryTheirMessageId) {
    TolvoResp generic;
    generic.msg_id = 42;
    EXPECT_EQ(decode_reply_frame(build_mock_generic_response(42).value()), generic);

    TolvoResp info;
    info.msg_id = 0xFFFFFFFF;
    info.device_info = DeviceInfo{.serial_number = "SN-\xC3\xA9-1", .eeg_electrode_topology = 0};
    EXPECT_EQ(decode_reply_frame(build_mock_device_info_response(0xFFFFFFFF, "SN-\xC3\xA9-1").value()), info);
}

TEST(MockFrames, ReplyLongerThanAFrameIsRefused) {
    EXPECT_TRUE(build_mock_device_info_response(1, std::string(65000, 'x')));
    auto frame = build_mock_device_info_response(1, std::string(70000, 'x'));
    ASSERT_FALSE(frame);
    EXPECT_NE(frame.error().find("exceeds the frame limit"), std::string::npos) << frame.error();
}

}  // namespace
}  // namespace tolvo_sdk::testing
