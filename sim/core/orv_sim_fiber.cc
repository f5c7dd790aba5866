/*
 * Fibers: guarded stacks and the context switch (see the header).
 *
 * On x86-64 the switch is a dozen instructions: push the callee-saved
 * registers and the floating-point control words, swap stack pointers, pop.
 * Elsewhere it falls back to swapcontext, which is correct but pays a
 * signal-mask system call per switch.
 */
#include "sim/core/orv_sim_fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ORV_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_SIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ORV_SIM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORV_SIM_TSAN 1
#endif
#endif

#if ORV_SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if ORV_SIM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#if defined(__x86_64__)
/* orv_sim_ctx_swap(save_sp, load_sp): the frame it leaves on the stack is
 * what orv_sim_fiber_create builds for a new fiber. */
asm(R"(
    .text
    .globl orv_sim_ctx_swap
    .type orv_sim_ctx_swap,@function
    .p2align 4
orv_sim_ctx_swap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size orv_sim_ctx_swap,.-orv_sim_ctx_swap

    .globl orv_sim_ctx_start
    .type orv_sim_ctx_start,@function
    .p2align 4
orv_sim_ctx_start:
    movq %r12, %rdi
    callq *%r13
    ud2
    .size orv_sim_ctx_start,.-orv_sim_ctx_start
)");
extern "C" void orv_sim_ctx_swap(void **save_sp, void *load_sp);
extern "C" void orv_sim_ctx_start(void);
#else
#include <ucontext.h>
#endif

namespace {

/* The context being left, for the landing side's sanitizer bookkeeping. */
thread_local orv_sim_fiber_ctx_t *switch_from;

/* Stacks of the default size, kept for the next fiber: a map, a protect and
 * an unmap per task would cost more than the task's switches. */
std::mutex stack_cache_lock;
std::vector<std::pair<void *, size_t>> stack_cache;
constexpr size_t kStackCacheMax = 256;
/* Larger stacks (a test binary's first fiber) go back to the system, and
 * the pages they touched with them. */
constexpr size_t kStackCacheMaxSize = 1024 * 1024;

#if !defined(__x86_64__)
struct ucontext_fiber {
    ucontext_t uc;
};
#endif

void land(orv_sim_fiber_ctx_t *self)
{
#if ORV_SIM_ASAN
    const void *old_bottom = nullptr;
    size_t old_size = 0;
    __sanitizer_finish_switch_fiber(self->asan_fake_stack, &old_bottom, &old_size);
    /* The thread's own stack learns its bounds the first time it is left. */
    if (switch_from != nullptr && switch_from->map_base == nullptr) {
        switch_from->stack_base = const_cast<void *>(old_bottom);
        switch_from->stack_size = old_size;
    }
#else
    (void)self;
#endif
}

void leave(orv_sim_fiber_ctx_t *from, orv_sim_fiber_ctx_t *to, bool final)
{
    switch_from = from;
#if ORV_SIM_ASAN
    __sanitizer_start_switch_fiber(final ? nullptr : &from->asan_fake_stack, to->stack_base, to->stack_size);
#else
    (void)final;
#endif
#if ORV_SIM_TSAN
    __tsan_switch_to_fiber(to->tsan_fiber, 0);
#endif
}

void fiber_start(void *p)
{
    auto *ctx = static_cast<orv_sim_fiber_ctx_t *>(p);
    land(ctx);
    ctx->entry(ctx->arg);
    std::fprintf(stderr, "sim: a fiber's entry returned\n");
    std::abort();
}

#if !defined(__x86_64__)
void fiber_start_uc(unsigned hi, unsigned lo)
{
    fiber_start(reinterpret_cast<void *>((static_cast<uintptr_t>(hi) << 32) | lo));
}
#endif

} // namespace

size_t orv_sim_fiber_page_size(void)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

void orv_sim_fiber_init_current(orv_sim_fiber_ctx_t *ctx)
{
    *ctx = {};
#if ORV_SIM_TSAN
    ctx->tsan_fiber = __tsan_get_current_fiber();
#endif
#if !defined(__x86_64__)
    ctx->sp = new ucontext_fiber;
#endif
}

bool orv_sim_fiber_create(orv_sim_fiber_ctx_t *ctx, size_t stack_size, void (*entry)(void *), void *arg)
{
    const size_t page = orv_sim_fiber_page_size();
    stack_size = (stack_size + page - 1) & ~(page - 1);
    const size_t map_size = stack_size + page;
    *ctx = {};
    void *map = nullptr;
    {
        std::lock_guard<std::mutex> g(stack_cache_lock);
        for (size_t i = 0; i < stack_cache.size(); i++) {
            if (stack_cache[i].second == map_size) {
                map = stack_cache[i].first;
                stack_cache[i] = stack_cache.back();
                stack_cache.pop_back();
                break;
            }
        }
    }
    if (map == nullptr) {
        map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
        if (map == MAP_FAILED)
            return false;
        /* The guard page: an overflow faults instead of writing over a
         * neighbour's stack. */
        if (mprotect(map, page, PROT_NONE) != 0) {
            munmap(map, map_size);
            return false;
        }
    }
    ctx->map_base = map;
    ctx->map_size = map_size;
    ctx->stack_base = static_cast<char *>(map) + page;
    ctx->stack_size = stack_size;
    ctx->entry = entry;
    ctx->arg = arg;
#if ORV_SIM_TSAN
    ctx->tsan_fiber = __tsan_create_fiber(0);
#endif
#if defined(__x86_64__)
    auto top = reinterpret_cast<uintptr_t>(ctx->stack_base) + stack_size;
    top &= ~uintptr_t{15};
    auto *frame = reinterpret_cast<uint64_t *>(top - 80);
    uint32_t mxcsr;
    uint16_t fpucw;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpucw));
    frame[0] = mxcsr | (static_cast<uint64_t>(fpucw) << 32);
    frame[1] = 0;                                          /* r15 */
    frame[2] = 0;                                          /* r14 */
    frame[3] = reinterpret_cast<uint64_t>(&fiber_start);   /* r13 */
    frame[4] = reinterpret_cast<uint64_t>(ctx);            /* r12 */
    frame[5] = 0;                                          /* rbx */
    frame[6] = 0;                                          /* rbp: end of the frame chain */
    frame[7] = reinterpret_cast<uint64_t>(&orv_sim_ctx_start); /* return address */
    frame[8] = 0;
    frame[9] = 0;
    ctx->sp = frame;
#else
    auto *uf = new ucontext_fiber;
    getcontext(&uf->uc);
    uf->uc.uc_stack.ss_sp = ctx->stack_base;
    uf->uc.uc_stack.ss_size = stack_size;
    uf->uc.uc_link = nullptr;
    auto p = reinterpret_cast<uintptr_t>(ctx);
    makecontext(&uf->uc, reinterpret_cast<void (*)()>(&fiber_start_uc), 2, static_cast<unsigned>(p >> 32),
                static_cast<unsigned>(p));
    ctx->sp = uf;
#endif
    return true;
}

void orv_sim_fiber_destroy(orv_sim_fiber_ctx_t *ctx)
{
#if ORV_SIM_TSAN
    if (ctx->tsan_fiber != nullptr)
        __tsan_destroy_fiber(ctx->tsan_fiber);
#endif
#if !defined(__x86_64__)
    delete static_cast<ucontext_fiber *>(ctx->sp);
#endif
    if (ctx->map_base == nullptr)
        return;
#if ORV_SIM_ASAN
    /* The frames the fiber left behind keep their poison; a later fiber on
     * the same pages must start clean. */
    __asan_unpoison_memory_region(ctx->stack_base, ctx->stack_size);
#endif
    {
        std::lock_guard<std::mutex> g(stack_cache_lock);
        if (stack_cache.size() < kStackCacheMax && ctx->map_size <= kStackCacheMaxSize) {
            stack_cache.emplace_back(ctx->map_base, ctx->map_size);
            ctx->map_base = nullptr;
            return;
        }
    }
    munmap(ctx->map_base, ctx->map_size);
    ctx->map_base = nullptr;
}

void orv_sim_fiber_abandon(orv_sim_fiber_ctx_t *ctx)
{
#if ORV_SIM_ASAN
    if (ctx->map_base != nullptr)
        __lsan_register_root_region(ctx->stack_base, ctx->stack_size);
#else
    (void)ctx;
#endif
}

namespace {

inline void swap(orv_sim_fiber_ctx_t *from, orv_sim_fiber_ctx_t *to)
{
#if defined(__x86_64__)
    orv_sim_ctx_swap(&from->sp, to->sp);
#else
    swapcontext(&static_cast<ucontext_fiber *>(from->sp)->uc, &static_cast<ucontext_fiber *>(to->sp)->uc);
#endif
}

} // namespace

void orv_sim_fiber_switch(orv_sim_fiber_ctx_t *from, orv_sim_fiber_ctx_t *to)
{
    leave(from, to, false);
    swap(from, to);
    land(from);
}

void orv_sim_fiber_switch_final(orv_sim_fiber_ctx_t *from, orv_sim_fiber_ctx_t *to)
{
    leave(from, to, true);
    swap(from, to);
    std::abort();
}
