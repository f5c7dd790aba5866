/*
 * User copies of the user build: the caller's memory is the library's, so
 * a copy is a plain one; only a negative length is refused.
 */
#include <string.h>

#include "common/orv_sys_copyinout.h"

int _orv_sys_copyin(const void *user, void *kbuf, orv_int32_t len, const char *, int)
{
    if (len < 0)
        return ORV_SYS_COPY_BAD_RANGE;
    if (len > 0)
        memcpy(kbuf, user, (size_t)len);
    return 0;
}

int _orv_sys_copyout(const void *kbuf, void *user, orv_int32_t len, const char *, int)
{
    if (len < 0)
        return ORV_SYS_COPY_BAD_RANGE;
    if (len > 0)
        memcpy(user, kbuf, (size_t)len);
    return 0;
}
