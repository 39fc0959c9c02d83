#pragma once
// Counts every allocation through operator new in the benchmark program, so that a
// benchmark can report how many its work costs.

#include <cstdint>

namespace tolvo_sdk::bench {

// Allocations since the program started, from all threads.
std::int64_t allocations_so_far();

}  // namespace tolvo_sdk::bench
