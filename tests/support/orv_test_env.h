/*
 * The runtime every test binary runs with: a global test environment
 * (registered by a static constructor, see orv_test_env.cc) starts the
 * platform thread layer, the thread wrappers, memory, freelists and time
 * before the first test and stops them after the last, in the order the
 * common library does.
 *
 * Helpers for tests that need the memory module with other settings.
 */
#pragma once

#include <functional>
#include <string>

#include "common/orv_mem.h"

/* Stops the runtime (memory's leak report runs), restores every memory
 * setting to its default, runs `configure` (the settings to take), and
 * starts the runtime again. Returns the status of that start. */
orv_status_t orv_test_env_restart_mem(const std::function<void()> &configure);

/* What `body` sent to the system log, every message in order. */
std::string orv_test_logged(const std::function<void()> &body);

/* A copy of the memory statistics, taken under the count lock. */
orv_mem_simple_stats_t orv_test_mem_stats(void);

/* While alive, the n-th call of the allocation entry point from now on
 * (1 = the next call, 0 = none) fails (returns null); every other call
 * passes through. For proving that a start or a call unwinds completely
 * when an allocation fails. The entry point is the allocator's own,
 * chosen at its start and read without a lock on every thread: where
 * other threads allocate (a layer's dispatch threads), make the injector
 * before they start and let it go after they stop, and arm it in between
 * from any thread (arm(n): the count starts again). */
class orv_test_mem_fail_at {
public:
    explicit orv_test_mem_fail_at(unsigned n);
    ~orv_test_mem_fail_at();
    void arm(unsigned n);
    unsigned calls() const;
};

/* Tests of the generic freelist run in both builds: while alive, the
 * platform backs new freelists with the generic implementation (the module
 * build would use slab caches). The module build's tests set the hook. */
extern void (*orv_test_generic_freelists_hook)(bool on);
class orv_test_generic_freelists {
public:
    orv_test_generic_freelists()
    {
        if (orv_test_generic_freelists_hook != nullptr)
            orv_test_generic_freelists_hook(true);
    }
    ~orv_test_generic_freelists()
    {
        if (orv_test_generic_freelists_hook != nullptr)
            orv_test_generic_freelists_hook(false);
    }
};
