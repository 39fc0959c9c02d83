// Message codec against Google's libprotobuf generated code for the same schema
// (sdk/proto/tolvo.proto), measured in one run: a TolvoResp carrying one 32-sample
// EEG packet with seven electrode statuses, and a small command request. Prints ns per message
// for both and the ratio ours / libprotobuf. Each decode starts from a fresh message, as the
// stream parser's does; "libprotobuf reused" keeps one message and its sub-objects instead.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "proto/tolvo/codec.hpp"
#include "tolvo.pb.h"

namespace {

using namespace tolvo_sdk::proto::tolvo;

TolvoResp eeg_reply() {
    TolvoResp reply;
    auto& eeg = reply.sensor_data.emplace().eeg_data.emplace();
    eeg.seq_num = 1042;
    eeg.timestamp_ms = 3'600'123;
    eeg.sample_rate_hz = EegSampleRate::EegSampleRate256hz;
    eeg.filter = 5;
    auto& status = eeg.electrode_status.emplace();
    for (auto* electrode :
         {&status.m2, &status.t4, &status.a2, &status.ref1, &status.bias, &status.m1, &status.t3})
        *electrode = EegElectrodeStatus{false, EegContactState::EegContactGood, 12500.5f};
    for (int i = 0; i < 32 * 7; ++i)
        eeg.eeg_voltages.push_back(20.0f * std::sin(static_cast<float>(i) / 7.0f));
    for (std::uint32_t i = 0; i < 32; ++i) eeg.sample_timestamps_us.push_back(1'000'000 + 3906 * i);
    return reply;
}

TolvoReq command_request() {
    TolvoReq request;
    request.msg_id = 4711;
    request.anc_setting = AncSetting{AncSettingMode::AncOn, AncSettingLevel::LevelMedium};
    return request;
}

const std::vector<std::uint8_t>& eeg_bytes() {
    static const auto bytes = encode(eeg_reply());
    return bytes;
}
const std::vector<std::uint8_t>& request_bytes() {
    static const auto bytes = encode(command_request());
    return bytes;
}

void BM_OursDecodeEeg(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = decode_resp(eeg_bytes());
        benchmark::DoNotOptimize(reply);
    }
}
void BM_LibprotobufDecodeEeg(benchmark::State& state) {
    for (auto _ : state) {
        ::tolvo::TolvoResp reply;
        benchmark::DoNotOptimize(
            reply.ParseFromArray(eeg_bytes().data(), static_cast<int>(eeg_bytes().size())));
    }
}
void BM_LibprotobufReusedDecodeEeg(benchmark::State& state) {
    ::tolvo::TolvoResp reply;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            reply.ParseFromArray(eeg_bytes().data(), static_cast<int>(eeg_bytes().size())));
}
void BM_OursDecodeRequest(benchmark::State& state) {
    for (auto _ : state) {
        auto request = decode_req(request_bytes());
        benchmark::DoNotOptimize(request);
    }
}
void BM_LibprotobufDecodeRequest(benchmark::State& state) {
    for (auto _ : state) {
        ::tolvo::TolvoReq request;
        benchmark::DoNotOptimize(
            request.ParseFromArray(request_bytes().data(), static_cast<int>(request_bytes().size())));
    }
}
void BM_LibprotobufReusedDecodeRequest(benchmark::State& state) {
    ::tolvo::TolvoReq request;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            request.ParseFromArray(request_bytes().data(), static_cast<int>(request_bytes().size())));
}

template <typename Ours, typename Theirs>
void encode_pair(benchmark::State& state, bool ours, const Ours& message,
                 const std::vector<std::uint8_t>& bytes) {
    Theirs theirs;
    theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state) {
        if (ours) {
            auto out = encode(message);
            benchmark::DoNotOptimize(out);
        } else {
            std::string out;
            theirs.SerializeToString(&out);
            benchmark::DoNotOptimize(out);
        }
    }
}
void BM_OursEncodeEeg(benchmark::State& state) {
    encode_pair<TolvoResp, ::tolvo::TolvoResp>(state, true, eeg_reply(), eeg_bytes());
}
void BM_LibprotobufEncodeEeg(benchmark::State& state) {
    encode_pair<TolvoResp, ::tolvo::TolvoResp>(state, false, eeg_reply(), eeg_bytes());
}
void BM_OursEncodeRequest(benchmark::State& state) {
    encode_pair<TolvoReq, ::tolvo::TolvoReq>(state, true, command_request(), request_bytes());
}
void BM_LibprotobufEncodeRequest(benchmark::State& state) {
    encode_pair<TolvoReq, ::tolvo::TolvoReq>(state, false, command_request(), request_bytes());
}

BENCHMARK(BM_OursDecodeEeg);
BENCHMARK(BM_LibprotobufDecodeEeg);
BENCHMARK(BM_LibprotobufReusedDecodeEeg);
BENCHMARK(BM_OursDecodeRequest);
BENCHMARK(BM_LibprotobufDecodeRequest);
BENCHMARK(BM_LibprotobufReusedDecodeRequest);
BENCHMARK(BM_OursEncodeEeg);
BENCHMARK(BM_LibprotobufEncodeEeg);
BENCHMARK(BM_OursEncodeRequest);
BENCHMARK(BM_LibprotobufEncodeRequest);

// Keeps each benchmark's times per iteration for the comparison table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    // Median over the repetitions; 0 when the benchmark did not run.
    double median_ns(const std::string& name) const {
        const auto found = times_.find(name);
        if (found == times_.end()) return 0;
        auto times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// Both codecs must read the other's bytes before their speeds mean anything.
bool codecs_agree() {
    ::tolvo::TolvoResp theirs;
    std::string bytes;
    return theirs.ParseFromArray(eeg_bytes().data(), static_cast<int>(eeg_bytes().size())) &&
           theirs.SerializeToString(&bytes) &&
           std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == eeg_bytes() &&
           theirs.sensor_data().eeg_data().eeg_voltages_size() == 224 &&
           theirs.sensor_data().eeg_data().electrode_status().has_t3();
}

}  // namespace

int main(int argc, char** argv) {
    // A shared machine is noisy: repeat and compare medians unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    args.insert(args.begin() + 1, repetitions);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (!codecs_agree()) {
        std::fprintf(stderr, "libprotobuf does not read our EEG reply back identically\n");
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-36s %10s %14s %18s\n", "median ns per message", "ours", "libprotobuf",
                "ours/libprotobuf");
    for (const std::string name : {"DecodeEeg", "DecodeRequest", "EncodeEeg", "EncodeRequest"}) {
        const double ours = reporter.median_ns("BM_Ours" + name);
        const double theirs = reporter.median_ns("BM_Libprotobuf" + name);
        const double reused = reporter.median_ns("BM_LibprotobufReused" + name);
        if (ours > 0 && theirs > 0)
            std::printf("%-36s %10.1f %14.1f %18.2f\n", name.c_str(), ours, theirs, ours / theirs);
        if (ours > 0 && reused > 0)
            std::printf("%-36s %10s %14.1f %18.2f\n", (name + " (libprotobuf reused)").c_str(), "", reused,
                        ours / reused);
    }
    benchmark::Shutdown();
    return 0;
}
