/*
 * The simulation's memory for code on its host (the kernel stand-in): the
 * C heap, with every new block filled with the run's fill byte
 * (ORV_SIM_FILL_BYTE, default 0x5a, as the simulation platform's own
 * allocator), and fixed machine sizes, so a run is the same on every
 * machine. The host after a run answers the same.
 */
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "sim/core/orv_sim_internal.h"

namespace {

constexpr uint64_t kTotalBytes = 8ull << 30;
constexpr uint64_t kFreeBytes = 6ull << 30;

std::atomic<int> fill_byte{-1};

} // namespace

int orv_sim_fill_byte(void)
{
    int b = fill_byte.load(std::memory_order_relaxed);
    if (b < 0) {
        const char *s = std::getenv("ORV_SIM_FILL_BYTE");
        b = s != nullptr ? (int)(std::strtoul(s, nullptr, 0) & 0xff) : 0x5a;
        fill_byte.store(b, std::memory_order_relaxed);
    }
    return b;
}

namespace orv_sim {

void *sim_mem_alloc(size_t size, size_t align)
{
    if (size == 0)
        size = 1;
    void *p = align <= alignof(std::max_align_t) ? std::malloc(size)
                                                 : std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
    if (p != nullptr)
        std::memset(p, orv_sim_fill_byte(), size);
    return p;
}

void sim_mem_free(void *block) { std::free(block); }

void sim_mem_info(uint64_t *total, uint64_t *free)
{
    *total = kTotalBytes;
    *free = kFreeBytes;
}

} // namespace orv_sim
