/*
 * Unique names the C library makes through its own open and mkdir, out of
 * the shim's reach: mkstemp, mkostemp, mkstemps, mkostemps (and their 64
 * forms) and mkdtemp. A template on the remote tree gets its six X's
 * filled here until a new name is made; any other goes to the C library
 * (a relative one first joined to the remote working directory, since the
 * library would take the process's real one).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "sim/kernel/host/orv_kernel_shim.h"

namespace {

constexpr size_t TEMP_LETTERS = 6;

/* The six X's before the template's suffix, or null (EINVAL). */
char *temp_letters(char *tmpl, int suffixlen)
{
    const size_t len = strlen(tmpl);
    if (suffixlen < 0 || len < TEMP_LETTERS + (size_t)suffixlen)
        return nullptr;
    char *x = tmpl + len - (size_t)suffixlen - TEMP_LETTERS;
    return memcmp(x, "XXXXXX", TEMP_LETTERS) == 0 ? x : nullptr;
}

/* A fresh draw for the letters of one try. */
uint64_t temp_draw()
{
    static std::atomic<uint64_t> state{0};
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t v = state.fetch_add(0x9e3779b97f4a7c15ull) ^ (uint64_t)ts.tv_nsec ^ ((uint64_t)getpid() << 32);
    v ^= v >> 31;
    v *= 0xbf58476d1ce4e5b9ull;
    return v ^ (v >> 29);
}

/* make(name) on names from the template until one is not taken (remote),
 * or real(path) (local); the X's of the caller's template become the
 * name's. */
template <typename Make, typename Real> int temp_name(char *tmpl, int suffixlen, Make make, Real real)
{
    char *x = temp_letters(tmpl, suffixlen);
    if (x == nullptr) {
        errno = EINVAL;
        return -1;
    }
    char abs[PATH_MAX];
    const orv_shim_where where = orv_shim_where_is(AT_FDCWD, tmpl, abs);
    if (where == ORV_SHIM_LOCAL)
        return real(tmpl);
    if (where == ORV_SHIM_TOO_LONG)
        return -1;
    if (where == ORV_SHIM_LOCAL_ABS) {
        const int rc = real(abs);
        if (rc >= 0)
            memcpy(x, abs + strlen(abs) - (size_t)suffixlen - TEMP_LETTERS, TEMP_LETTERS);
        return rc;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned TRIES = 62 * 62 * 62;
    for (unsigned t = 0; t < TRIES; t++) {
        uint64_t v = temp_draw();
        for (size_t i = 0; i < TEMP_LETTERS; i++, v /= 62)
            x[i] = letters[v % 62];
        const int rc = make(tmpl);
        if (rc >= 0 || errno != EEXIST)
            return rc;
    }
    errno = EEXIST;
    return -1;
}

int temp_file(char *tmpl, int suffixlen, int flags)
{
    return temp_name(
        tmpl, suffixlen,
        [&](const char *name) {
            return openat(AT_FDCWD, name, O_RDWR | O_CREAT | O_EXCL | (flags & ~O_ACCMODE), 0600);
        },
        [&](char *path) { return ORV_SHIM_REAL(mkostemps)(path, suffixlen, flags); });
}

} // namespace

ORV_SHIM_EXPORT int mkostemps(char *tmpl, int suffixlen, int flags) { return temp_file(tmpl, suffixlen, flags); }
ORV_SHIM_EXPORT int mkostemps64(char *tmpl, int suffixlen, int flags) { return temp_file(tmpl, suffixlen, flags); }
ORV_SHIM_EXPORT int mkstemps(char *tmpl, int suffixlen) { return temp_file(tmpl, suffixlen, 0); }
ORV_SHIM_EXPORT int mkstemps64(char *tmpl, int suffixlen) { return temp_file(tmpl, suffixlen, 0); }
ORV_SHIM_EXPORT int mkostemp(char *tmpl, int flags) { return temp_file(tmpl, 0, flags); }
ORV_SHIM_EXPORT int mkostemp64(char *tmpl, int flags) { return temp_file(tmpl, 0, flags); }
ORV_SHIM_EXPORT int mkstemp(char *tmpl) { return temp_file(tmpl, 0, 0); }
ORV_SHIM_EXPORT int mkstemp64(char *tmpl) { return temp_file(tmpl, 0, 0); }

ORV_SHIM_EXPORT char *mkdtemp(char *tmpl)
{
    const int rc = temp_name(
        tmpl, 0, [](const char *name) { return mkdirat(AT_FDCWD, name, 0700); },
        [](char *path) { return ORV_SHIM_REAL(mkdtemp)(path) != nullptr ? 0 : -1; });
    return rc == 0 ? tmpl : nullptr;
}
