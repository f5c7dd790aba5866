/*
 * The simulation's memory for code on its host (the kernel stand-in): the
 * C heap, with every new block filled with the run's fill byte
 * (ORV_SIM_FILL_BYTE, default 0x5a, as the simulation platform's own
 * allocator), and fixed machine sizes, so a run is the same on every
 * machine. The host after a run answers the same.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include <atomic>
#include <mutex>

#include "sim/core/orv_sim_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint64_t kTotalBytes = 8ull << 30;
constexpr uint64_t kFreeBytes = 6ull << 30;

std::atomic<int> fill_byte{-1};

#if defined(__SANITIZE_ADDRESS__)
/* Under AddressSanitizer every block above its small-size classes is a
 * mapping of its own, made at the allocation and unmapped once out of
 * quarantine, so each one's pages fault in and are cleared again: the
 * storage access manager's 4 MiB parity slab at every mount of the
 * whole-system runs was a fifth of their time, and the simulation
 * platform's trace buffers and RPC payloads (1.2 GB in the network and
 * RPC suites' run) a third of theirs. Freed large blocks are kept
 * (poisoned: a use after the free is still reported) and given again to
 * an allocation of their size or up to a quarter less, which fills them
 * anew; the part past the size asked for stays poisoned, so a read or
 * write past the end is still reported. */
constexpr size_t kKeepMin = 256 * 1024;
constexpr size_t kKeepMax = 64;
constexpr size_t kKeepBytesMax = 256ull << 20;
struct kept_block {
    void *p;
    size_t size;
};
std::mutex kept_mutex;
kept_block kept[kKeepMax];
size_t kept_n = 0, kept_bytes = 0;
bool kept_closed = false;

/* At exit the kept blocks are freed, before the leak check (its handler
 * was registered first, at the sanitizer's start, so it runs after this
 * one): a kept block is reachable, and the check would scan every word
 * of it (the RAID engine's 128 MiB slab of the whole-system runs) for
 * pointers. Blocks freed later are freed at once. */
void free_kept_at_exit()
{
    std::lock_guard<std::mutex> g(kept_mutex);
    kept_closed = true;
    for (size_t i = 0; i < kept_n; i++) {
        ASAN_UNPOISON_MEMORY_REGION(kept[i].p, kept[i].size);
        std::free(kept[i].p);
    }
    kept_n = 0;
    kept_bytes = 0;
}

void *take_kept(size_t size)
{
    if (size < kKeepMin)
        return nullptr;
    std::lock_guard<std::mutex> g(kept_mutex);
    size_t best = kept_n;
    for (size_t i = kept_n; i-- > 0;) {
        if (kept[i].size >= size && kept[i].size - size <= kept[i].size / 4 &&
            (best == kept_n || kept[i].size < kept[best].size))
            best = i;
    }
    if (best == kept_n)
        return nullptr;
    void *p = kept[best].p;
    kept_bytes -= kept[best].size;
    kept[best] = kept[--kept_n];
    ASAN_UNPOISON_MEMORY_REGION(p, size);
    return p;
}

/* False when the block is not kept (the caller frees it). */
bool keep(void *p)
{
    size_t size = malloc_usable_size(p); /* the size first asked for, under the sanitizer */
    if (size < kKeepMin)
        return false;
    std::lock_guard<std::mutex> g(kept_mutex);
    for (size_t i = 0; i < kept_n; i++) {
        if (kept[i].p == p) {
            std::fprintf(stderr, "sim: fault: a block freed twice (%p)\n", p);
            std::abort();
        }
    }
    if (kept_closed || kept_n == kKeepMax || kept_bytes + size > kKeepBytesMax)
        return false;
    static const bool at_exit = std::atexit(free_kept_at_exit) == 0;
    (void)at_exit;
    kept[kept_n++] = {p, size};
    kept_bytes += size;
    ASAN_POISON_MEMORY_REGION(p, size);
    return true;
}
#else
void *take_kept(size_t) { return nullptr; }
bool keep(void *) { return false; }
#endif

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

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 /* Linux 5.14 */
#endif

/* A fresh block this large is new memory (under the sanitizer a mapping
 * of its own), whose pages the fill below would fault in one at a time:
 * they are made present in one call first. The RAID engine's 128 MiB
 * stripe slab of the whole-system runs, filled at a process's first
 * mount, took 122-126 ms of processor time so and takes 67-75 ms now;
 * smaller blocks are left as they were (not measured). */
constexpr size_t kPopulateMin = 4 << 20;

void populate(void *p, size_t size)
{
    const uintptr_t page = 4096;
    const uintptr_t from = ((uintptr_t)p + page - 1) & ~(page - 1);
    const uintptr_t to = ((uintptr_t)p + size) & ~(page - 1);
    if (to > from)
        (void)madvise((void *)from, to - from, MADV_POPULATE_WRITE); /* a kernel without it: the faults */
}

/* A block of `size` bytes, each of them `fill`. */
void *block_alloc(size_t size, int fill)
{
    void *p = take_kept(size);
    if (p == nullptr) {
        p = std::malloc(size);
        if (p != nullptr && size >= kPopulateMin)
            populate(p, size);
    }
    if (p != nullptr)
        std::memset(p, fill, size);
    return p;
}

} // namespace

void *orv_sim_mem_block_alloc(size_t size) { return block_alloc(size, orv_sim_fill_byte()); }

void orv_sim_mem_block_free(void *block)
{
    if (block != nullptr && !keep(block))
        std::free(block);
}

namespace orv_sim {

void *sim_mem_alloc(size_t size, size_t align)
{
    if (size == 0)
        size = 1;
    if (align <= alignof(std::max_align_t))
        return orv_sim_mem_block_alloc(size);
    void *p = std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
    if (p != nullptr)
        std::memset(p, orv_sim_fill_byte(), size);
    return p;
}

/* Cleared once: zeros, not the fill byte, are what the caller sees. */
void *sim_mem_alloc_zero(size_t size) { return block_alloc(size == 0 ? 1 : size, 0); }

void sim_mem_free(void *block) { orv_sim_mem_block_free(block); }

void sim_mem_info(uint64_t *total, uint64_t *free)
{
    *total = kTotalBytes;
    *free = kFreeBytes;
}

} // namespace orv_sim
