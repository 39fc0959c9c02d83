// Stream parser throughput over real EEG reply frames, against CRC-16 alone over the same
// bytes: every parser must at least checksum each frame, so the CRC is its floor.
//
// Each row reports the parser's MB/s and frames/s and, measured in the same run, the
// CRC-only MB/s and the ratio parser / CRC.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/crc16.hpp"
#include "proto/msg_builder.hpp"
#include "proto/msg_parser.hpp"
#include "proto/tolvo/messages.hpp"

namespace tolvo_sdk::proto {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesInStream = 256;
constexpr int kSamples = 32;
constexpr int kChannels = 7;

// One EEG packet as the headset streams it: 32 samples of 7 channels at 256 Hz and the
// contact state of seven electrodes.
tolvo::TolvoResp eeg_reply(std::uint32_t seq) {
    tolvo::TolvoResp reply;
    auto& eeg = reply.sensor_data.emplace().eeg_data.emplace();
    eeg.seq_num = seq;
    eeg.timestamp_ms = seq * 125;
    eeg.sample_rate_hz = 256;
    eeg.filter = 1;
    eeg.eeg_voltages.reserve(kSamples * kChannels);
    for (int i = 0; i < kSamples; ++i) {
        const float t = static_cast<float>(seq * kSamples + i) / 256.0f;
        for (int ch = 0; ch < kChannels - 1; ++ch)
            eeg.eeg_voltages.push_back(150.0f * std::sin(6.2831855f * static_cast<float>(8 + 2 * ch) * t));
        eeg.eeg_voltages.push_back(10.0f * std::sin(6.2831855f * 0.5f * t));
    }
    auto& status = eeg.electrode_status.emplace();
    const float bases[] = {5000, 8000, 12000, 18000, 6000, 25000, 3000};
    tolvo::EegElectrodeStatusSet* set = &status;
    Boxed<tolvo::EegElectrodeStatus>* electrodes[] = {&set->m1, &set->t3, &set->a1,  &set->m2,
                                                      &set->t4, &set->a2, &set->ref2};
    for (int k = 0; k < kChannels; ++k)
        electrodes[k]->emplace().impedance =
            (std::sin(static_cast<float>(k) + static_cast<float>(seq) * 0.1f) * 0.2f + 1.0f) * bases[k];
    return reply;
}

struct EegStream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> frame_ends;
};

const EegStream& eeg_stream() {
    static const auto stream = [] {
        EegStream s;
        for (int seq = 0; seq < kFramesInStream; ++seq) {
            const auto frame = build_response_frame(eeg_reply(static_cast<std::uint32_t>(seq))).value();
            s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
            s.frame_ends.push_back(s.bytes.size());
        }
        return s;
    }();
    return stream;
}

// What the parser must checksum: every frame but its two CRC bytes.
void crc_every_frame(const EegStream& stream) {
    std::size_t begin = 0;
    for (const auto end : stream.frame_ends) {
        benchmark::DoNotOptimize(
            core::crc16(std::span(stream.bytes).subspan(begin, end - begin - kCrcLength)));
        begin = end;
    }
}

class IgnoreMessages : public MessageHandler {
public:
    bool handle(std::string_view, const TolvoMessage& message) override {
        benchmark::DoNotOptimize(&message);
        return false;
    }
};

double crc_only_bytes_per_second(const EegStream& stream) {
    constexpr int kRounds = 200;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) crc_every_frame(stream);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return static_cast<double>(stream.bytes.size()) * kRounds / elapsed.count();
}

void BM_ParseEegStream(benchmark::State& state) {
    const auto& stream = eeg_stream().bytes;
    const auto chunk_size = static_cast<std::size_t>(state.range(0));
    MsgParser parser("AA:BB:CC:DD:EE:FF",
                     {std::make_shared<IgnoreMessages>(), std::make_shared<IgnoreMessages>()});

    const double crc_rate = crc_only_bytes_per_second(eeg_stream());
    std::int64_t rounds = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += chunk_size)
            parser.receive(std::span(stream).subspan(at, std::min(chunk_size, stream.size() - at)));
        ++rounds;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double parse_rate =
        static_cast<double>(stream.size()) * static_cast<double>(rounds) / elapsed.count();

    state.SetBytesProcessed(rounds * static_cast<std::int64_t>(stream.size()));
    state.SetItemsProcessed(rounds * kFramesInStream);
    state.counters["frame_bytes"] = static_cast<double>(stream.size()) / kFramesInStream;
    state.counters["parse_MB/s"] = parse_rate / 1e6;
    state.counters["crc_MB/s"] = crc_rate / 1e6;
    state.counters["parse/crc"] = parse_rate / crc_rate;
}
BENCHMARK(BM_ParseEegStream)->Arg(20)->Arg(244)->Arg(514)->Arg(4096);

void BM_Crc16EegStream(benchmark::State& state) {
    const auto& stream = eeg_stream();
    for (auto _ : state) crc_every_frame(stream);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.bytes.size()));
    state.SetItemsProcessed(state.iterations() * kFramesInStream);
}
BENCHMARK(BM_Crc16EegStream);

}  // namespace
}  // namespace tolvo_sdk::proto
