/*
 * The tests' threads, clock and sleeps over the platform (see
 * orv_test_thread.h). A thread is a detached platform thread; join waits
 * on a condition for the flag its body raises last.
 */
#include "tests/support/orv_test_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_time.h"

struct orv_test_thread::state {
    std::function<void()> body;
    orv_sys_mutex_t lock;
    orv_sys_cond_t done_cond;
    bool done = false;
    /* Raised by the thread as its very last touch of the state: an unlock
     * may still read its mutex after another task took it. */
    std::atomic<bool> left{false};
};

namespace {

void orv_test_thread_root(orv_thread_arg_t arg)
{
    auto *s = (orv_test_thread::state *)arg;
    s->body();
    orv_sys_mutex_lock(&s->lock);
    s->done = true;
    _orv_sys_cond_broadcast(&s->done_cond, ORV_FILE_LINE);
    orv_sys_mutex_unlock(&s->lock);
    s->left.store(true, std::memory_order_release);
}

} // namespace

orv_test_thread::orv_test_thread(std::function<void()> body) : state_(std::make_unique<state>())
{
    state_->body = std::move(body);
    if (orv_sys_mutex_init(&state_->lock) != ORV_OK || orv_sys_cond_init(&state_->done_cond) != ORV_OK ||
        orv_sys_thread_init() != ORV_OK)
        std::abort();
    if (orv_sys_thread_create("orv_test_thread", orv_test_thread_root, state_.get(), nullptr) != ORV_OK)
        std::abort();
}

orv_test_thread::orv_test_thread() = default;

orv_test_thread::orv_test_thread(orv_test_thread &&other) noexcept : state_(std::move(other.state_)) {}

orv_test_thread &orv_test_thread::operator=(orv_test_thread &&other) noexcept
{
    if (joinable())
        std::abort();
    state_ = std::move(other.state_);
    return *this;
}

orv_test_thread::~orv_test_thread()
{
    if (joinable())
        std::abort(); /* as std::thread: a thread must be joined */
}

void orv_test_thread::join()
{
    orv_sys_mutex_lock(&state_->lock);
    while (!state_->done)
        _orv_sys_cond_wait(&state_->done_cond, &state_->lock, ORV_FILE_LINE);
    orv_sys_mutex_unlock(&state_->lock);
    /* The body has returned; the thread only leaves its root now. */
    while (!state_->left.load(std::memory_order_acquire))
        orv_sys_thread_yield();
    orv_sys_cond_destroy(&state_->done_cond);
    orv_sys_mutex_destroy(&state_->lock);
    orv_sys_thread_shutdown();
    state_.reset();
}

void orv_test_sleep_ms(unsigned ms) { orv_test_sleep_us(ms * 1000u); }

void orv_test_sleep_us(unsigned us)
{
    const orv_timespec_t span = {(orv_timespec_sec_t)(us / 1000000), (orv_timespec_nsec_t)(us % 1000000 * 1000u)};
    orv_sys_ts_delay(&span, ORV_FALSE);
}

void orv_test_yield(void) { orv_sys_thread_yield(); }

orv_uint64_t orv_test_now_ms(void)
{
    orv_timespec_t now;
    orv_sys_gettime(&now);
    return (orv_uint64_t)now.ts_sec * 1000u + now.ts_nsec / 1000000u;
}

bool orv_test_wait_until(const std::function<bool()> &cond, int seconds)
{
    const orv_uint64_t end = orv_test_now_ms() + (orv_uint64_t)seconds * 1000u;
    while (!cond()) {
        if (orv_test_now_ms() > end)
            return false;
        orv_test_sleep_ms(1);
    }
    return true;
}

void orv_test_run_bounded(const char *what, const std::function<void()> &body, int seconds)
{
    std::atomic<bool> done{false};
    orv_test_thread t([&] {
        body();
        done = true;
    });
    if (!orv_test_wait_until([&] { return done.load(); }, seconds)) {
        fprintf(stderr, "%s never returned: ending the test process\n", what);
        fflush(stderr);
        _exit(1);
    }
    t.join();
}
