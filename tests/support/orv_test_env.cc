/* The global test environment of every test binary (see the header). */
#include "tests/support/orv_test_env.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/orv_freelist.h"
#include "common/orv_types_wire.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace {

class orv_test_env : public ::testing::Environment {
public:
    void SetUp() override { orv_test_runtime_start(); }
    void TearDown() override { orv_test_runtime_stop(); }
};

// Initialised before main, so the environment is known before the tests run; GoogleTest takes
// ownership and deletes it.
[[maybe_unused]] const ::testing::Environment *const orv_test_env_registered =
    ::testing::AddGlobalTestEnvironment(new orv_test_env);

std::atomic<unsigned> orv_test_fail_at_n{0};
std::atomic<unsigned> orv_test_fail_calls{0};
orv_malloc_proc_t orv_test_fail_saved = nullptr;

// Each call takes its own number from the atomic increment, so threads cannot share the failing
// one. With n = 2, call 1 passes, call 2 returns null and call 3 passes; n = 0 matches nothing, as
// counting starts at 1.
void *orv_test_fail_malloc(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t pool, const char *file,
                           int line)
{
    if (++orv_test_fail_calls == orv_test_fail_at_n)
        return nullptr;
    return orv_test_fail_saved(size, reclaim_enable, pool, file, line);
}

} // namespace

void (*orv_test_generic_freelists_hook)(bool on) = nullptr;

orv_status_t orv_test_env_restart_mem(const std::function<void()> &configure)
{
    // Settings change only while the runtime is stopped, and defaults come first so that configure
    // names just the differences.
    orv_test_runtime_stop();
    orv_mem_settings_restore_defaults();
    configure();
    return orv_test_runtime_try_start();
}

std::string orv_test_logged(const std::function<void()> &body)
{
    orv_test_log_capture log;
    body();
    std::string text;
    for (const auto &e : log.syslog())
        text += e.text;
    return text;
}

orv_mem_simple_stats_t orv_test_mem_stats(void)
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_mem_simple_stats_sync();
    orv_mem_simple_stats_t copy = orv_mem_simple_stats;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    return copy;
}

orv_test_mem_fail_at::orv_test_mem_fail_at(unsigned n)
{
    // The real entry point must be saved before the replacement goes in, because the replacement
    // calls through it. There is one saved pointer, so injectors must not overlap.
    arm(n);
    orv_test_fail_saved = _orv_malloc_proc;
    _orv_malloc_proc = orv_test_fail_malloc;
}

void orv_test_mem_fail_at::arm(unsigned n)
{
    // The target is cleared before the count restarts; otherwise calls on other threads could
    // reach the old n in between.
    orv_test_fail_at_n = 0;
    orv_test_fail_calls = 0;
    orv_test_fail_at_n = n;
}

orv_test_mem_fail_at::~orv_test_mem_fail_at() { _orv_malloc_proc = orv_test_fail_saved; }

unsigned orv_test_mem_fail_at::calls() const { return orv_test_fail_calls; }
