#pragma once
// Rival ways of doing one piece of work, run in turns within each benchmark iteration so
// that they share the machine's state. Reports each one's nanoseconds per item and its
// ratio over the reference (the first one named), as "<name>_ns" and
// "<name>_over_<reference>".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace tolvo_sdk::bench {

class SideBySide {
public:
    SideBySide(benchmark::State& state, std::int64_t items_per_turn, std::string reference)
        : state_(state), items_per_turn_(items_per_turn), reference_(std::move(reference)) {}
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    template <typename Run>
    void time(const std::string& name, Run&& run) {
        const auto start = Clock::now();
        run();
        totals_[name] += Clock::now() - start;
    }

    ~SideBySide() {
        const double items = double(state_.iterations()) * double(items_per_turn_);
        if (items == 0) return;
        state_.SetItemsProcessed(static_cast<std::int64_t>(items));
        const auto per_item = [&](Clock::duration total) {
            return std::chrono::duration<double, std::nano>(total).count() / items;
        };
        const double reference = per_item(totals_[reference_]);
        for (const auto& [name, total] : totals_) {
            state_.counters[name + "_ns"] = per_item(total);
            if (name != reference_)
                state_.counters[name + "_over_" + reference_] = per_item(total) / reference;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    benchmark::State& state_;
    const std::int64_t items_per_turn_;
    const std::string reference_;
    std::map<std::string, Clock::duration> totals_;
};

}  // namespace tolvo_sdk::bench
