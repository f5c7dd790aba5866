/*
 * Time in user space: the wall clock through gettimeofday, the ctime date
 * text (serialised: ctime's result lives in static storage), the processor's
 * time-stamp counter and the process id.
 */
#include <dlfcn.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <bit>

#include "common/orv_error.h"
#include "common/orv_time.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

static orv_sys_mutex_t orv_posix_datestr_lock = ORV_SYS_MUTEX_INITIALIZER;

void orv_sys_gettime(orv_timespec_t *tsp)
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        _orv_panic(ORV_FILE_LINE, "cannot gettimeofday() in orv_sys_gettime()");
    tsp->ts_sec = (orv_timespec_sec_t)tv.tv_sec;
    tsp->ts_nsec = (orv_timespec_nsec_t)tv.tv_usec * 1000;
}

/* The kernel's clock_gettime in the process's vDSO, called directly: the
 * C library's wrapper around it is a third of the cost of a coarse read,
 * and timeouts read the coarse clock on every arm. Looked up while the
 * program loads; null until then and where there is no vDSO (a static
 * program, an emulator): the C library serves then. */
typedef int (*orv_posix_vdso_clock_gettime_t)(clockid_t, struct timespec *);

static orv_posix_vdso_clock_gettime_t orv_posix_vdso_clock_gettime_lookup(void)
{
    void *vdso = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (vdso == nullptr)
        return nullptr;
    /* The name differs by architecture. */
    void *sym = dlsym(vdso, "__vdso_clock_gettime");
    if (sym == nullptr)
        sym = dlsym(vdso, "__kernel_clock_gettime");
    return (orv_posix_vdso_clock_gettime_t)sym;
}

static const orv_posix_vdso_clock_gettime_t orv_posix_vdso_clock_gettime = orv_posix_vdso_clock_gettime_lookup();

void orv_sys_gettime_coarse(orv_timespec_t *tsp)
{
    struct timespec ts;
    orv_posix_vdso_clock_gettime_t vdso = orv_posix_vdso_clock_gettime;
    if ((vdso != nullptr ? vdso(CLOCK_REALTIME_COARSE, &ts) : clock_gettime(CLOCK_REALTIME_COARSE, &ts)) != 0) {
        orv_sys_gettime(tsp);
        return;
    }
    /* Whole microseconds, as the exact clock gives them, so that it is
     * never ahead of an exact reading taken after it. */
    /* One store of the whole value: callers read it back whole, and a
     * load of two separate stores waits for both to retire. */
    orv_uint64_t whole = std::bit_cast<orv_uint64_t>(
        orv_timespec_t{(orv_timespec_sec_t)ts.tv_sec, (orv_timespec_nsec_t)(ts.tv_nsec / 1000 * 1000)});
    memcpy(tsp, &whole, sizeof(whole));
}

void orv_sys_gettime_coarse_res(orv_timespec_t *res)
{
    /* The tick, plus the microsecond the truncation above may drop. */
    static const orv_timespec_t tick = [] {
        struct timespec r;
        if (clock_getres(CLOCK_REALTIME_COARSE, &r) != 0 || r.tv_sec != 0)
            r = {0, 10000000};
        return orv_timespec_t{0, (orv_timespec_nsec_t)(r.tv_nsec + 1000)};
    }();
    *res = tick;
}

orv_status_t orv_posix_datestr(const orv_timespec_t *ts, char *buf, size_t buflen)
{
    if (ts->ts_nsec >= 1000000000)
        return ORV_E_BAD_TIMESPEC;
    memset(buf, 0, buflen);
    char text[64];
    time_t secs = (time_t)(orv_uint32_t)ts->ts_sec;
    orv_sys_mutex_lock(&orv_posix_datestr_lock);
    const char *s = ctime(&secs);
    if (s == nullptr) {
        orv_sys_mutex_unlock(&orv_posix_datestr_lock);
        return ORV_E_INVAL;
    }
    strncpy(text, s, sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';
    orv_sys_mutex_unlock(&orv_posix_datestr_lock);
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[--len] = '\0';
    if (len >= buflen)
        return ORV_E_BUF_TOO_SMALL;
    memcpy(buf, text, len + 1);
    return ORV_OK;
}

orv_uint64_t orv_sys_read_cycle_counter_64(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (orv_uint64_t)ts.tv_sec * 1000000000ull + (orv_uint64_t)ts.tv_nsec;
#endif
}

orv_uint32_t orv_sys_read_cycle_counter_32(void) { return (orv_uint32_t)orv_sys_read_cycle_counter_64(); }

/* The processor's counter runs at a rate of its own. */
orv_uint64_t orv_sys_cycle_counter_rate(void) { return 0; }

orv_int32_t orv_sys_getpid(void) { return (orv_int32_t)getpid(); }
