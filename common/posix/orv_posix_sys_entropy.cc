/* The user-space entropy source: the kernel's random source through getrandom(2). */
#include "common/orv_sys_entropy.h"

#include <errno.h>
#include <sys/random.h>

#include "common/orv_error.h"

orv_status_t orv_sys_entropy_get(void *buf, size_t len)
{
    orv_uint8_t *p = (orv_uint8_t *)buf;
    while (len > 0) {
        ssize_t got = getrandom(p, len, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ORV_E_SYSTEM;
        }
        p += got;
        len -= (size_t)got;
    }
    return ORV_OK;
}
