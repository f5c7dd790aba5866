/*
 * Fibers: stacks with a guard page below them and a context switch that
 * saves only what the calling convention asks a callee to keep (no signal
 * mask system call, unlike swapcontext). The sanitizers are told about
 * every switch, so AddressSanitizer checks each fiber's own stack and
 * ThreadSanitizer keeps one happens-before history per fiber.
 *
 * A fiber that ends must switch away for good with
 * orv_sim_fiber_switch_final; its stack is freed later from another
 * context (a stack cannot be freed while it runs).
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct orv_sim_fiber_ctx_s {
    void *sp;          /* saved stack pointer while switched out */
    void *stack_base;  /* lowest usable address (above the guard page) */
    size_t stack_size; /* usable bytes; 0 for the thread's own stack */
    void *map_base;    /* the mapping, guard page included */
    size_t map_size;
    void *asan_fake_stack; /* AddressSanitizer's record while switched out */
    void *tsan_fiber;      /* ThreadSanitizer's fiber */
    void (*entry)(void *arg);
    void *arg;
} orv_sim_fiber_ctx_t;

/* The page size the guard pages use. */
size_t orv_sim_fiber_page_size(void);

/* Makes ctx a context for the calling thread's (or calling fiber's) own
 * stack: the place orv_sim_run returns to. */
void orv_sim_fiber_init_current(orv_sim_fiber_ctx_t *ctx);

/* Maps a stack of at least stack_size bytes with a guard page below and
 * prepares ctx to run entry(arg) when first switched to; entry must never
 * return (it ends with orv_sim_fiber_switch_final). false when mapping
 * fails. */
bool orv_sim_fiber_create(orv_sim_fiber_ctx_t *ctx, size_t stack_size, void (*entry)(void *), void *arg);

/* Unmaps the stack of a fiber that is not running. */
void orv_sim_fiber_destroy(orv_sim_fiber_ctx_t *ctx);

/* Keeps an abandoned fiber's stack mapped and visible to the leak
 * checker: objects only its frames point to are not reported. */
void orv_sim_fiber_abandon(orv_sim_fiber_ctx_t *ctx);

/* Saves the running context in from and resumes to. */
void orv_sim_fiber_switch(orv_sim_fiber_ctx_t *from, orv_sim_fiber_ctx_t *to);

/* As orv_sim_fiber_switch from a fiber that has ended and never resumes. */
[[noreturn]] void orv_sim_fiber_switch_final(orv_sim_fiber_ctx_t *from, orv_sim_fiber_ctx_t *to);
