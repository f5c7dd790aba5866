/*
 * A staying worker's tick (user build): a periodic timer descriptor the
 * worker waits on beside its sockets, so that its waits need no timeout of
 * their own. A wait with a timeout sets and cancels a kernel timer each
 * time, which on this kind of virtual machine cost about a quarter of a
 * loopback round trip; the tick is set once a stay.
 */
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "net/orv_sock_sys.h"

namespace {

/* Made at the thread's first stay, closed when the thread ends. */
struct orv_sock_tick_holder {
    int fd = -1;
    bool tried = false;
    ~orv_sock_tick_holder()
    {
        if (fd >= 0)
            close(fd);
    }
};
thread_local orv_sock_tick_holder orv_sock_tick_self;

bool orv_sock_tick_arm(orv_int32_t tick, orv_uint32_t first_ns, orv_uint32_t period_us)
{
    struct itimerspec t = {};
    t.it_interval.tv_sec = (time_t)(period_us / 1000000);
    t.it_interval.tv_nsec = (long)(period_us % 1000000) * 1000;
    t.it_value = t.it_interval;
    if (first_ns != 0)
        t.it_value = {0, (long)first_ns};
    return timerfd_settime(tick, 0, &t, nullptr) == 0;
}

} // namespace

orv_int32_t orv_sock_linux_user_tick_of_thread(void)
{
    orv_sock_tick_holder &h = orv_sock_tick_self;
    if (!h.tried) {
        h.tried = true;
        h.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    }
    return h.fd;
}

orv_bool_t orv_sock_linux_user_tick_set(orv_int32_t tick, orv_uint32_t period_us)
{
    return orv_sock_tick_arm(tick, 0, period_us) ? ORV_TRUE : ORV_FALSE;
}

void orv_sock_linux_user_tick_poke(orv_int32_t tick, orv_uint32_t period_us)
{
    (void)orv_sock_tick_arm(tick, 1, period_us);
}
