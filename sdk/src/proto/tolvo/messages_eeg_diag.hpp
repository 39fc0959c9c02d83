#pragma once
// EEG front-end diagnostics: the two chips' lead-off, drive and bias settings, and the
// diagnostic measurements they stream. Nothing here is interpreted; the messages decode,
// copy and render like every other member of the envelopes.

#include <cstdint>
#include <vector>

#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp"

namespace tolvo_sdk::proto::tolvo {

#define TOLVO_LOFF_PGA_GAIN(X)              \
    X(Unspecified, 0, "")                   \
    X(LoffPgaGain1x, 1, "LOFF_PGA_GAIN_1X") \
    X(LoffPgaGain2x, 2, "LOFF_PGA_GAIN_2X") \
    X(LoffPgaGain4x, 4, "LOFF_PGA_GAIN_4X") \
    X(LoffPgaGain8x, 8, "LOFF_PGA_GAIN_8X")
#define TOLVO_LOFF_SAMPLE_RATE(X)                \
    X(LoffSrUnspecified, 0, "")                  \
    X(LoffSrContinuous, 1, "LOFF_SR_CONTINUOUS") \
    X(LoffSr1sps, 2, "LOFF_SR_1SPS")             \
    X(LoffSr10sps, 10, "LOFF_SR_10SPS")          \
    X(LoffSr100sps, 100, "LOFF_SR_100SPS")       \
    X(LoffSr1000sps, 1000, "LOFF_SR_1000SPS")
#define TOLVO_ECG_PN_TO_VMID_MODE(X) \
    X(EcgPnToVmidNormal, 0, "")      \
    X(EcgPnToVmidShorted, 1, "ECG_PN_TO_VMID_SHORTED")
#define TOLVO_DC_LOFF_ROLE(X)                     \
    X(DcLoffRoleOff, 0, "")                       \
    X(DcLoffRoleSource, 1, "DC_LOFF_ROLE_SOURCE") \
    X(DcLoffRoleSink, 2, "DC_LOFF_ROLE_SINK")

TOLVO_PROTO_DEFINE_ENUM(LoffPgaGain, TOLVO_LOFF_PGA_GAIN)
TOLVO_PROTO_DEFINE_ENUM(LoffSampleRate, TOLVO_LOFF_SAMPLE_RATE)
TOLVO_PROTO_DEFINE_ENUM(EcgPnToVmidMode, TOLVO_ECG_PN_TO_VMID_MODE)
TOLVO_PROTO_DEFINE_ENUM(DcLoffRole, TOLVO_DC_LOFF_ROLE)

#undef TOLVO_LOFF_PGA_GAIN
#undef TOLVO_LOFF_SAMPLE_RATE
#undef TOLVO_ECG_PN_TO_VMID_MODE
#undef TOLVO_DC_LOFF_ROLE

struct EegDiagElectrodeConfig {
    bool aclq_p_en = false;
    bool aclq_n_en = false;
    std::uint32_t aclq_thresh_lsb = 0;
    std::int32_t dc_role = DcLoffRole::DcLoffRoleOff;
    std::uint32_t dc_upper_thresh = 0;
    std::uint32_t dc_lower_thresh = 0;

    bool operator==(const EegDiagElectrodeConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagElectrodeConfig;
        return wire::message("EegDiagElectrodeConfig", wire::field<1, &S::aclq_p_en>("aclq_p_en"),
                             wire::field<2, &S::aclq_n_en>("aclq_n_en"),
                             wire::field<3, &S::aclq_thresh_lsb>("aclq_thresh_lsb"),
                             wire::enum_field<4, &S::dc_role>("dc_role", DcLoffRole::table),
                             wire::field<5, &S::dc_upper_thresh>("dc_upper_thresh"),
                             wire::field<6, &S::dc_lower_thresh>("dc_lower_thresh"));
    }
};

struct EegDiagAclqChannelConfig {
    bool p_en = false;
    bool n_en = false;

    bool operator==(const EegDiagAclqChannelConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagAclqChannelConfig;
        return wire::message("EegDiagAclqChannelConfig", wire::field<1, &S::p_en>("p_en"),
                             wire::field<2, &S::n_en>("n_en"));
    }
};

struct EegDiagRbiasConfig {
    std::uint32_t rbias_value_code = 0;
    std::uint32_t rbias_p_en_mask = 0;
    std::uint32_t rbias_n_en_mask = 0;

    bool operator==(const EegDiagRbiasConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagRbiasConfig;
        return wire::message("EegDiagRbiasConfig", wire::field<1, &S::rbias_value_code>("rbias_value_code"),
                             wire::field<2, &S::rbias_p_en_mask>("rbias_p_en_mask"),
                             wire::field<3, &S::rbias_n_en_mask>("rbias_n_en_mask"));
    }
};

struct EegDiagRldConfig {
    bool rld_en = false;
    bool rld_closed_loop = false;
    std::uint32_t rld_assign = 0;
    std::uint32_t rld_gain_code = 0;
    std::int32_t body_bias_dac = 0;
    std::uint32_t actv_cm_mask = 0;
    bool cmout_en = false;
    std::uint32_t cm_in_sel = 0;
    std::uint32_t cm_in_scale = 0;
    bool rld_dc_loff_en = false;
    std::uint32_t rld_thresh_sel = 0;

    bool operator==(const EegDiagRldConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagRldConfig;
        return wire::message(
            "EegDiagRldConfig", wire::field<1, &S::rld_en>("rld_en"),
            wire::field<2, &S::rld_closed_loop>("rld_closed_loop"),
            wire::field<3, &S::rld_assign>("rld_assign"), wire::field<4, &S::rld_gain_code>("rld_gain_code"),
            wire::sint32_field<5, &S::body_bias_dac>("body_bias_dac"),
            wire::field<6, &S::actv_cm_mask>("actv_cm_mask"), wire::field<7, &S::cmout_en>("cmout_en"),
            wire::field<8, &S::cm_in_sel>("cm_in_sel"), wire::field<9, &S::cm_in_scale>("cm_in_scale"),
            wire::field<10, &S::rld_dc_loff_en>("rld_dc_loff_en"),
            wire::field<11, &S::rld_thresh_sel>("rld_thresh_sel"));
    }
};

struct EegDiagChipConfig {
    std::uint32_t aclq_imag_na = 0;
    std::int32_t aclq_pga_gain = LoffPgaGain::Unspecified;
    std::uint32_t aclq_freq_code = 0;
    bool aclq_loff_clkdiv = false;
    std::uint32_t dc_loff_src_current_na = 0;
    std::uint32_t dc_loff_snk_current_na = 0;
    std::int32_t dc_loff_pga_gain = LoffPgaGain::Unspecified;
    std::int32_t loff_sr = LoffSampleRate::LoffSrUnspecified;
    std::uint32_t num_debounce_samples = 0;
    std::uint32_t aclq_thresh_lsb = 0;
    std::uint32_t dc_loff_upper_thresh = 0;
    std::uint32_t dc_loff_lower_thresh = 0;
    Boxed<EegDiagElectrodeConfig> el1;
    Boxed<EegDiagElectrodeConfig> el2;
    Boxed<EegDiagElectrodeConfig> el3;
    Boxed<EegDiagElectrodeConfig> ref;
    Boxed<EegDiagRldConfig> rld;
    Boxed<EegDiagRbiasConfig> rbias;
    Boxed<EegDiagAclqChannelConfig> ecg1_aclq;
    Boxed<EegDiagAclqChannelConfig> ecg2_aclq;
    Boxed<EegDiagAclqChannelConfig> ecg3_aclq;
    Boxed<EegDiagAclqChannelConfig> ecg4_aclq;
    std::int32_t ecg_pn_to_vmid = EcgPnToVmidMode::EcgPnToVmidNormal;

    bool operator==(const EegDiagChipConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagChipConfig;
        return wire::message(
            "EegDiagChipConfig", wire::field<1, &S::aclq_imag_na>("aclq_imag_na"),
            wire::enum_field<2, &S::aclq_pga_gain>("aclq_pga_gain", LoffPgaGain::table),
            wire::field<3, &S::aclq_freq_code>("aclq_freq_code"),
            wire::field<4, &S::aclq_loff_clkdiv>("aclq_loff_clkdiv"),
            wire::field<5, &S::dc_loff_src_current_na>("dc_loff_src_current_na"),
            wire::field<6, &S::dc_loff_snk_current_na>("dc_loff_snk_current_na"),
            wire::enum_field<7, &S::dc_loff_pga_gain>("dc_loff_pga_gain", LoffPgaGain::table),
            wire::enum_field<8, &S::loff_sr>("loff_sr", LoffSampleRate::table),
            wire::field<9, &S::num_debounce_samples>("num_debounce_samples"),
            wire::field<10, &S::aclq_thresh_lsb>("aclq_thresh_lsb"),
            wire::field<11, &S::dc_loff_upper_thresh>("dc_loff_upper_thresh"),
            wire::field<12, &S::dc_loff_lower_thresh>("dc_loff_lower_thresh"),
            wire::field<13, &S::el1>("el1"), wire::field<14, &S::el2>("el2"), wire::field<15, &S::el3>("el3"),
            wire::field<16, &S::ref>("ref").debug_as("r#ref"), wire::field<17, &S::rld>("rld"),
            wire::field<18, &S::rbias>("rbias"), wire::field<19, &S::ecg1_aclq>("ecg1_aclq"),
            wire::field<20, &S::ecg2_aclq>("ecg2_aclq"), wire::field<21, &S::ecg3_aclq>("ecg3_aclq"),
            wire::field<22, &S::ecg4_aclq>("ecg4_aclq"),
            wire::enum_field<24, &S::ecg_pn_to_vmid>("ecg_pn_to_vmid", EcgPnToVmidMode::table));
    }
};

struct EegDiagConfig {
    Boxed<EegDiagChipConfig> chip1;
    Boxed<EegDiagChipConfig> chip2;
    bool report_raw_iq = false;
    bool report_aclq_processed = false;
    bool report_status_bytes = false;
    bool report_dc_loff_raw = false;
    bool report_aclq_raw_frame = false;
    bool report_dc_adc = false;
    bool reset_to_default = false;

    bool operator==(const EegDiagConfig&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagConfig;
        return wire::message("EegDiagConfig", wire::field<1, &S::chip1>("chip1"),
                             wire::field<2, &S::chip2>("chip2"),
                             wire::field<30, &S::report_raw_iq>("report_raw_iq"),
                             wire::field<31, &S::report_aclq_processed>("report_aclq_processed"),
                             wire::field<32, &S::report_status_bytes>("report_status_bytes"),
                             wire::field<33, &S::report_dc_loff_raw>("report_dc_loff_raw"),
                             wire::field<34, &S::report_aclq_raw_frame>("report_aclq_raw_frame"),
                             wire::field<35, &S::report_dc_adc>("report_dc_adc"),
                             wire::field<40, &S::reset_to_default>("reset_to_default"));
    }
};

struct EegDiagEndpointData {
    bool valid = false;
    bool lead_off = false;
    std::uint32_t dc_loff_raw = 0;
    bool hw_aclq_off = false;
    std::int32_t aclq_i = 0;
    std::int32_t aclq_q = 0;
    float aclq_mag = 0.0f;
    float aclq_baseline = 0.0f;
    float aclq_ratio = 0.0f;
    std::uint32_t aclq_raw_frame = 0;
    bool baseline_ready = false;

    bool operator==(const EegDiagEndpointData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagEndpointData;
        return wire::message(
            "EegDiagEndpointData", wire::field<1, &S::valid>("valid"),
            wire::field<2, &S::lead_off>("lead_off"), wire::field<3, &S::dc_loff_raw>("dc_loff_raw"),
            wire::field<4, &S::hw_aclq_off>("hw_aclq_off"), wire::sint32_field<5, &S::aclq_i>("aclq_i"),
            wire::sint32_field<6, &S::aclq_q>("aclq_q"), wire::field<7, &S::aclq_mag>("aclq_mag"),
            wire::field<8, &S::aclq_baseline>("aclq_baseline"), wire::field<9, &S::aclq_ratio>("aclq_ratio"),
            wire::field<10, &S::aclq_raw_frame>("aclq_raw_frame"),
            wire::field<11, &S::baseline_ready>("baseline_ready"));
    }
};

struct EegDiagChannelData {
    Boxed<EegDiagEndpointData> p;
    Boxed<EegDiagEndpointData> n;

    bool operator==(const EegDiagChannelData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagChannelData;
        return wire::message("EegDiagChannelData", wire::field<1, &S::p>("p"), wire::field<2, &S::n>("n"));
    }
};

struct EegDcLoffElData {
    bool valid = false;
    std::int32_t dc_adc_code = 0;

    bool operator==(const EegDcLoffElData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDcLoffElData;
        return wire::message("EegDcLoffElData", wire::field<1, &S::valid>("valid"),
                             wire::sint32_field<2, &S::dc_adc_code>("dc_adc_code"));
    }
};

struct EegDcLoffData {
    Boxed<EegDcLoffElData> el1;
    Boxed<EegDcLoffElData> el2;
    Boxed<EegDcLoffElData> el3;
    Boxed<EegDcLoffElData> el4;
    Boxed<EegDcLoffElData> el5;
    Boxed<EegDcLoffElData> el6;
    Boxed<EegDcLoffElData> el7;
    Boxed<EegDcLoffElData> el8;
    std::uint32_t dc_loff_gain_code = 0;
    std::uint32_t dc_loff_src_current_na = 0;
    std::uint32_t dc_loff_snk_current_na = 0;

    bool operator==(const EegDcLoffData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDcLoffData;
        return wire::message("EegDcLoffData", wire::field<1, &S::el1>("el1"), wire::field<2, &S::el2>("el2"),
                             wire::field<3, &S::el3>("el3"), wire::field<4, &S::el4>("el4"),
                             wire::field<5, &S::el5>("el5"), wire::field<6, &S::el6>("el6"),
                             wire::field<7, &S::el7>("el7"), wire::field<8, &S::el8>("el8"),
                             wire::field<9, &S::dc_loff_gain_code>("dc_loff_gain_code"),
                             wire::field<10, &S::dc_loff_src_current_na>("dc_loff_src_current_na"),
                             wire::field<11, &S::dc_loff_snk_current_na>("dc_loff_snk_current_na"));
    }
};

struct EegDiagChipData {
    bool ready = false;
    bool aclq_valid = false;
    bool baseline_ready = false;
    bool invalid_loff_cfg = false;
    std::uint32_t update_count = 0;
    std::uint32_t last_update_tick = 0;
    std::vector<std::uint8_t> status3_6;
    Boxed<EegDiagChannelData> ecg1;
    Boxed<EegDiagChannelData> ecg2;
    Boxed<EegDiagChannelData> ecg3;
    Boxed<EegDiagChannelData> ecg4;
    Boxed<EegDcLoffData> dc_loff;

    bool operator==(const EegDiagChipData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagChipData;
        return wire::message("EegDiagChipData", wire::field<1, &S::ready>("ready"),
                             wire::field<2, &S::aclq_valid>("aclq_valid"),
                             wire::field<3, &S::baseline_ready>("baseline_ready"),
                             wire::field<4, &S::invalid_loff_cfg>("invalid_loff_cfg"),
                             wire::field<5, &S::update_count>("update_count"),
                             wire::field<6, &S::last_update_tick>("last_update_tick"),
                             wire::field<7, &S::status3_6>("status3_6"), wire::field<10, &S::ecg1>("ecg1"),
                             wire::field<11, &S::ecg2>("ecg2"), wire::field<12, &S::ecg3>("ecg3"),
                             wire::field<13, &S::ecg4>("ecg4"), wire::field<14, &S::dc_loff>("dc_loff"));
    }
};

struct EegDiagData {
    std::uint32_t seq_num = 0;
    std::uint32_t timestamp_ms = 0;
    Boxed<EegDiagChipData> chip1;
    Boxed<EegDiagChipData> chip2;

    bool operator==(const EegDiagData&) const = default;
    template <int = 0>
    static constexpr auto descriptor() {
        using S = EegDiagData;
        return wire::message("EegDiagData", wire::field<1, &S::seq_num>("seq_num"),
                             wire::field<2, &S::timestamp_ms>("timestamp_ms"),
                             wire::field<3, &S::chip1>("chip1"), wire::field<4, &S::chip2>("chip2"));
    }
};

}  // namespace tolvo_sdk::proto::tolvo
