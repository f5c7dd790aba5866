/*
 * The POSIX layer under the thread wrappers: default thread and condition
 * attributes, mapping of POSIX results to status codes and uncounted
 * thread creation.
 *
 * Invariants: the default attributes exist exactly while the use count is
 * above 0; the default thread attributes are detached with a stack of at
 * most 65536 bytes. The last stop waits (at most about 251 ms) for every
 * counted thread to have exited.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/posix/orv_posix_sys_thread.h"

// Sets up one shared pair of default attributes, counts its users, and creates threads, mutexes
// and conditions on top of it. A new thread gets its procedure and argument through a heap record
// that the root function copies and frees before running the procedure. Start must succeed before
// a thread is created with the default attributes, while conditions can be initialised without it.
// Stop compares three global thread counters before it gives up its use of the attributes.
static constexpr size_t orv_pthread_v7_max_stack = 65536;
static constexpr int orv_pthread_v7_shutdown_checks = 251;

// Within this layer the counters are only read, by the shutdown wait. orv_pthread_v7_thread_create
// changes none of them, so a thread is waited for only if its creator and its procedure do the
// counting.
std::atomic<orv_uint32_t> orv_thread_create_launched_count{0};
std::atomic<orv_uint32_t> orv_thread_create_entered_count{0};
std::atomic<orv_uint32_t> orv_thread_create_exited_count{0};

/* Starting and stopping happen on one thread, inside the common start. */
static int orv_sys_pthread_v7 = 0;
static pthread_attr_t orv_pthread_v7_thread_attr;
static pthread_condattr_t orv_pthread_v7_cond_attr;

pthread_attr_t *orv_pthread_v7_default_thread_attr(void) { return &orv_pthread_v7_thread_attr; }
pthread_condattr_t *orv_pthread_v7_default_cond_attr(void) { return &orv_pthread_v7_cond_attr; }

orv_status_t orv_pthread_v7_thread_init(void)
{
    if (orv_sys_pthread_v7 != 0) {
        orv_sys_pthread_v7++;
        return ORV_OK;
    }
    if (pthread_condattr_init(&orv_pthread_v7_cond_attr) != 0)
        return ORV_E_SYSTEM;
    if (pthread_attr_init(&orv_pthread_v7_thread_attr) != 0) {
        pthread_condattr_destroy(&orv_pthread_v7_cond_attr);
        return ORV_E_SYSTEM;
    }
    size_t stack = 0;
    bool ok = pthread_attr_getstacksize(&orv_pthread_v7_thread_attr, &stack) == 0;
    // Only a larger default is lowered: 8388608 bytes becomes 65536, while a smaller default stays
    // as it is. The size is read back so that start fails rather than run with a stack above the
    // limit.
    if (ok && stack > orv_pthread_v7_max_stack) {
        ok = pthread_attr_setstacksize(&orv_pthread_v7_thread_attr, orv_pthread_v7_max_stack) == 0 &&
             pthread_attr_getstacksize(&orv_pthread_v7_thread_attr, &stack) == 0 &&
             stack <= orv_pthread_v7_max_stack;
    }
    if (ok)
        ok = pthread_attr_setdetachstate(&orv_pthread_v7_thread_attr, PTHREAD_CREATE_DETACHED) == 0;
    if (!ok) {
        pthread_attr_destroy(&orv_pthread_v7_thread_attr);
        pthread_condattr_destroy(&orv_pthread_v7_cond_attr);
        return ORV_E_SYSTEM;
    }
    // Set only after both attribute objects are complete; each failure path above destroys what it
    // had initialised and leaves the count at 0, so a later start can try again.
    orv_sys_pthread_v7 = 1;
    return ORV_OK;
}

static bool orv_pthread_v7_counts_agree(void)
{
    orv_uint32_t launched = orv_thread_create_launched_count.load();
    // Both other counters must equal launched: with 5 launched, 5 entered and 4 exited, one thread
    // is still running and the answer is false.
    return launched == orv_thread_create_entered_count.load() && launched == orv_thread_create_exited_count.load();
}

void orv_pthread_v7_thread_shutdown(void)
{
    int checks = 0;
    while (!orv_pthread_v7_counts_agree()) {
        // The limit is tested after a failed comparison and before the next 1 ms delay, so 251
        // delays pass before the warning. Shutdown then goes on with those threads still
        // unaccounted for.
        if (checks == orv_pthread_v7_shutdown_checks) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "threads remain at shutdown: launched = ~u; entered = ~u; exited = ~u\n",
                    orv_thread_create_launched_count.load(), orv_thread_create_entered_count.load(),
                    orv_thread_create_exited_count.load());
            break;
        }
        orv_timespec_t ms = {0, 1000000};
        orv_sys_ts_delay(&ms, ORV_TRUE);
        checks++;
    }
    ORV_ASSERT(orv_sys_pthread_v7 > 0);
    // After two starts the first stop only lowers the count to 1; the second destroys the
    // attributes.
    if (--orv_sys_pthread_v7 == 0) {
        pthread_attr_destroy(&orv_pthread_v7_thread_attr);
        pthread_condattr_destroy(&orv_pthread_v7_cond_attr);
    }
}

orv_status_t orv_pthread_v7_mutex_init(pthread_mutex_t *mutex, int flag)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return ORV_E_SYSTEM;
    // Only bit 0 of flag matters: 1 and 3 select the adaptive kind, which spins briefly before
    // sleeping, and 0 and 2 the normal kind. Neither is recursive, so a thread that locks twice
    // blocks itself.
    int kind = (flag & 1) ? PTHREAD_MUTEX_ADAPTIVE_NP : PTHREAD_MUTEX_NORMAL;
    int ret = pthread_mutexattr_settype(&attr, kind);
    if (ret == 0)
        ret = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return ret == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t orv_pthread_v7_mutex_destroy(pthread_mutex_t *mutex)
{
    switch (pthread_mutex_destroy(mutex)) {
    case 0:
        return ORV_OK;
    case EBUSY:
        return ORV_E_BUSY;
    case EINVAL:
        return ORV_E_INVAL;
    default:
        return ORV_E_SYSTEM;
    }
}

orv_status_t orv_pthread_v7_cond_init(pthread_cond_t *cond)
{
    // Outside start and stop the shared attribute object is not initialised, so a null pointer
    // asks POSIX for its defaults instead.
    pthread_condattr_t *attr = orv_sys_pthread_v7 > 0 ? &orv_pthread_v7_cond_attr : nullptr;
    return pthread_cond_init(cond, attr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t orv_pthread_v7_cond_destroy(pthread_cond_t *cond)
{
    return pthread_cond_destroy(cond) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

namespace {

// Carries both values through pthread_create's single pointer. It lives on the heap because the
// creator may return before the new thread reads it.
struct orv_pthread_v7_start {
    orv_thread_proc_t proc;
    orv_thread_arg_t arg;
};

void *orv_pthread_v7_root(void *p)
{
    orv_pthread_v7_start start = *(orv_pthread_v7_start *)p;
    // Released before the procedure runs, so the record does not leak if the procedure ends the
    // thread without returning.
    free(p);
    start.proc(start.arg);
    return nullptr;
}

} // namespace

orv_status_t orv_pthread_v7_thread_create(const char *, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                          orv_thread_attr_t *attr)
{
    pthread_attr_t *sys_attr = &orv_pthread_v7_thread_attr;
    // A null or uninitialised attr falls back to the shared detached default. One whose own
    // initialisation failed is refused instead, so its settings are not silently replaced.
    if (attr != nullptr && attr->initted) {
        if (attr->init_status != ORV_OK)
            return ORV_E_BAD_THREAD_ATTR;
        sys_attr = orv_posix_attr(attr);
    }
    auto *start = (orv_pthread_v7_start *)malloc(sizeof(orv_pthread_v7_start));
    if (start == nullptr)
        return ORV_E_NOMEM;
    start->proc = proc;
    start->arg = arg;
    pthread_t tid;
    if (pthread_create(&tid, sys_attr, orv_pthread_v7_root, start) != 0) {
        // No thread exists to take over the record, so the creator frees it; after success it
        // belongs to the new thread and must not be touched here.
        free(start);
        return ORV_E_SYSTEM;
    }
    return ORV_OK;
}

orv_thread_id_t orv_pthread_v7_thread_self_id(void) { return (orv_thread_id_t)pthread_self(); }
