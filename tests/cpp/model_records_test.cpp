/*
 * Checks the pure helpers on decoded headset records: how the REF2 contact status sets the
 * reference degradation, how linked_ear_average and rereferenced turn seven-value EEG samples into
 * six scalp channels, how IMU bytes become scaled triples, when PPG readings count as valid, and
 * how raw PPG values are split into four channels. Small builders produce statuses, raw samples
 * and their expected re-referenced values, so each case states only its reference channel and the
 * offsets it expects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/types.hpp"

namespace tolvo_sdk::model {
namespace {

using Quality = ContactQuality;

ChannelStatusRecord status(Quality quality, bool leadoff = false) {
    // Builds a status from lead-off, quality and a fixed third value that no test here varies.
    return {leadoff, quality, 5000.0f};
}

// Six good electrodes and the given REF2 entry.
std::vector<ChannelStatusRecord> with_ref2(ChannelStatusRecord ref2) {
    // REF2 is the seventh status (index 6); the six entries before it belong to the other
    // electrodes.
    std::vector<ChannelStatusRecord> statuses(6, status(Quality::Good));
    statuses.push_back(ref2);
    return statuses;
}

// Raw samples whose scalp channels are 100 * sample + channel and whose REF1 channel is `reference[i]`.
std::vector<float> raw_samples(const std::vector<float>& reference) {
    std::vector<float> voltages;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // Each sample is seven values: six scalp channels, then REF1. For example, sample 1 with
        // reference 20 gives 100..105 followed by 20.
        for (int channel = 0; channel < 6; ++channel) voltages.push_back(100.0f * i + channel);
        voltages.push_back(reference[i]);
    }
    return voltages;
}

// The scalp channels of raw_samples less the given offset per sample.
std::vector<float> scalp_less(const std::vector<float>& offsets) {
    std::vector<float> values;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        for (int channel = 0; channel < 6; ++channel) values.push_back(100.0f * i + channel - offsets[i]);
    return values;
}

EegRecord eeg(std::vector<float> voltages, std::vector<ChannelStatusRecord> statuses = {}) {
    return {.seq_num = 9,
            .timestamp_ms = 1234,
            .sample_rate_hz = 256,
            .channel_status = std::move(statuses),
            .filter = 4,
            .eeg_voltages = std::move(voltages)};
}

struct DegradationCase {
    const char* name;
    std::vector<ChannelStatusRecord> statuses;
    ReferenceDegradation expected;
};

TEST(ReferenceDegradation, FollowsTheRef2Entry) {
    std::vector<ChannelStatusRecord> poor_elsewhere(7, status(Quality::Good));
    poor_elsewhere[5] = status(Quality::Off, true);
    // Fewer than seven statuses means no REF2 and so no degradation. Poor quality gives Poor,
    // while Off or a lead-off flag gives Lost whatever the quality. Unknown counts as None, and a
    // fault at index 5 is ignored.
    const std::vector<DegradationCase> cases = {
        {"no statuses", {}, ReferenceDegradation::None},
        {"six statuses, last lead-off", std::vector<ChannelStatusRecord>(6, status(Quality::Off, true)),
         ReferenceDegradation::None},
        {"REF2 good", with_ref2(status(Quality::Good)), ReferenceDegradation::None},
        {"REF2 unknown", with_ref2(status(Quality::Unknown)), ReferenceDegradation::None},
        {"REF2 poor", with_ref2(status(Quality::Poor)), ReferenceDegradation::Poor},
        {"REF2 off", with_ref2(status(Quality::Off)), ReferenceDegradation::Lost},
        {"REF2 lead-off with good quality", with_ref2(status(Quality::Good, true)),
         ReferenceDegradation::Lost},
        {"REF2 lead-off with poor quality", with_ref2(status(Quality::Poor, true)),
         ReferenceDegradation::Lost},
        {"A2 off does not count", poor_elsewhere, ReferenceDegradation::None},
    };
    for (const auto& c : cases) EXPECT_EQ(reference_degradation(c.statuses), c.expected) << c.name;
}

struct LinkedEarCase {
    const char* name;
    std::vector<ChannelStatusRecord> statuses;
    std::vector<float> reference;
    std::vector<float> offsets;
};

TEST(LinkedEarAverage, SubtractsHalfOfTheReferenceAsItsContactAllows) {
    // Each window repeats the edge sample, so a single sample is its own median. In the spike case
    // every window holding 900 has two 2s, so every median is 2 and the offset is 1. A lost REF2
    // leaves the scalp values untouched.
    const std::vector<LinkedEarCase> cases = {
        {"no statuses: half of REF1", {}, {10, 0, 10, 20}, {5, 0, 5, 10}},
        {"REF2 good: half of REF1", with_ref2(status(Quality::Good)), {10, 0, 10, 20}, {5, 0, 5, 10}},
        // Medians of (10,10,0), (10,0,10), (0,10,20), (10,20,20).
        {"REF2 poor: half of the median-filtered REF1",
         with_ref2(status(Quality::Poor)),
         {10, 0, 10, 20},
         {5, 5, 5, 10}},
        {"REF2 poor, one sample", with_ref2(status(Quality::Poor)), {8}, {4}},
        {"REF2 poor, spike removed", with_ref2(status(Quality::Poor)), {2, 2, 900, 2, 2}, {1, 1, 1, 1, 1}},
        {"REF2 lead-off: unchanged", with_ref2(status(Quality::Good, true)), {10, 0, 10, 20}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linked_ear_average(eeg(raw_samples(c.reference), c.statuses)), scalp_less(c.offsets))
            << c.name;
}

TEST(LinkedEarAverage, IgnoresATrailingPartialSample) {
    // Thirty-two samples plus one stray value make 225 values; the stray is dropped and each scalp
    // channel loses half of 2.
    auto voltages = raw_samples(std::vector<float>(32, 2.0f));
    voltages.push_back(77.0f);
    EXPECT_EQ(linked_ear_average(eeg(voltages)), scalp_less(std::vector<float>(32, 1.0f)));
    // Six values make no whole seven-value sample, so the result is empty, as it is for no values.
    EXPECT_TRUE(linked_ear_average(eeg({1, 2, 3, 4, 5, 6})).empty());
    EXPECT_TRUE(linked_ear_average(eeg({})).empty());
}

TEST(LinkedEarAverage, ComputesIn32BitFloats) {
    // 1 - 2^-25 lies halfway between two floats: a 32-bit result rounds it to 1.
    const float reference = std::ldexp(1.0f, -24);
    const auto result = linked_ear_average(eeg({1, 1, 1, 1, 1, 1, reference}));
    EXPECT_EQ(result, std::vector<float>(6, 1.0f));
}

TEST(LinkedEarAverage, ReturnsReReferencedValuesAsTheyAre) {
    // A record already in the six-channel layout has no reference channel left, so
    // linked_ear_average returns it unchanged, even with a degraded REF2.
    const auto six = rereferenced(eeg(raw_samples({10, 20, 30})));
    EXPECT_EQ(linked_ear_average(six), six.eeg_voltages);
    auto degraded = six;
    degraded.channel_status = with_ref2(status(Quality::Poor));
    EXPECT_EQ(linked_ear_average(degraded), six.eeg_voltages);
}

TEST(Rereferenced, EveryWholeSampleBecomesSixChannels) {
    struct Case {
        std::size_t values;
        std::size_t expected;
    };
    for (const auto& c :
         std::vector<Case>{{224, 192}, {225, 192}, {100, 84}, {448, 384}, {7, 6}, {6, 0}, {0, 0}}) {
        std::vector<float> voltages(c.values);
        // Scalp values are 3 and every seventh value (REF1) is 10, so every output is 3 - 10/2 =
        // -2.
        for (std::size_t i = 0; i < c.values; ++i) voltages[i] = static_cast<float>(i % 7 == 6 ? 10 : 3);
        const auto result = rereferenced(eeg(voltages, with_ref2(status(Quality::Off))));
        EXPECT_EQ(result.layout, EegLayout::Rereferenced6Channel) << c.values;
        // REF2's state does not matter here: every sample is referred to both ears.
        EXPECT_EQ(result.eeg_voltages, std::vector<float>(c.expected, -2.0f)) << c.values;
    }
}

TEST(Rereferenced, KeepsThePacketsOtherFields) {
    const auto original = eeg(raw_samples({4, 6}), with_ref2(status(Quality::Poor)));
    const auto result = rereferenced(original);
    EXPECT_EQ(result.seq_num, original.seq_num);
    EXPECT_EQ(result.timestamp_ms, original.timestamp_ms);
    EXPECT_EQ(result.sample_rate_hz, original.sample_rate_hz);
    EXPECT_EQ(result.filter, original.filter);
    EXPECT_EQ(result.channel_status, original.channel_status);
    // Half of the references 4 and 6 gives offsets 2 and 3, while every other field is copied.
    EXPECT_EQ(result.eeg_voltages, scalp_less({2, 3}));
    // Re-referencing an already re-referenced record leaves it unchanged.
    EXPECT_EQ(rereferenced(result), result);
}

TEST(ScaledSamples, ReadsLittleEndianSignedTriplesTimesTheWidenedScale) {
    // Each sample is three signed 16-bit little-endian values, six bytes in all, so 13 bytes yield
    // two samples and the final byte is dropped.
    const std::vector<std::uint8_t> data = {0x00, 0x40, 0x00, 0x00, 0x00, 0xC0,  // 16384, 0, -16384
                                            0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF,  // 32767, -32768, -1
                                            0x01};
    const double scale = 0.061f;
    const auto samples = scaled_samples(data, 0.061f);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], (ImuSample{16384 * scale, 0.0, -16384 * scale}));
    EXPECT_EQ(samples[1], (ImuSample{32767 * scale, -32768 * scale, -1 * scale}));
    // 0.061f widened to double differs from the literal 0.061, so the products differ as well.
    EXPECT_NE(samples[0].x, 16384 * 0.061);  // the scale is widened from 32 bits, not read as 0.061
    EXPECT_TRUE(scaled_samples({}, 1.0f).empty());
    EXPECT_EQ(whole_imu_samples(13), 2u);
}

TEST(PpgValidity, NeedsAValueAndMoreThanHalfConfidence) {
    struct Case {
        std::uint32_t value;
        std::uint32_t confidence;
        bool valid;
    };
    for (const auto& c :
         std::vector<Case>{{72, 50, false}, {72, 51, true}, {0, 100, false}, {1, 100, true}}) {
        PpgRecord hr;
        hr.heart_rate = c.value;
        hr.hr_confidence = c.confidence;
        PpgRecord hrv;
        hrv.hrv = c.value;
        hrv.hrv_confidence = c.confidence;
        PpgRecord spo2;
        spo2.spo2 = c.value;
        spo2.spo2_confidence = c.confidence;
        EXPECT_EQ(has_valid_hr(hr), c.valid) << c.value << " " << c.confidence;
        EXPECT_EQ(has_valid_hrv(hrv), c.valid) << c.value << " " << c.confidence;
        EXPECT_EQ(has_valid_spo2(spo2), c.valid) << c.value << " " << c.confidence;
        // Each test reads only its own pair.
        EXPECT_FALSE(has_valid_hr(hrv) || has_valid_hrv(spo2) || has_valid_spo2(hr));
    }
}

TEST(PpgRawChannels, DealsValuesRoundTheFourChannels) {
    // Value i goes to channel i % 4, so nine values give channel 0 three values and the others two
    // each.
    const PpgRecord record{.raw_data = {10, 20, 30, 40, 11, 21, 31, 41, 12}};
    const auto channels = raw_channels(record);
    EXPECT_EQ(channels[0], (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(channels[1], (std::vector<std::uint32_t>{20, 21}));
    EXPECT_EQ(channels[2], (std::vector<std::uint32_t>{30, 31}));
    EXPECT_EQ(channels[3], (std::vector<std::uint32_t>{40, 41}));
}

}  // namespace
}  // namespace tolvo_sdk::model
