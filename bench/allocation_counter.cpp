#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> allocations{0};

}  // namespace

// The program's replacements of the global allocation functions; the array and aligned
// forms keep their defaults, which end in these or in their own aligned pair.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace tolvo_sdk::bench {

std::int64_t allocations_so_far() {
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace tolvo_sdk::bench
