/*
 * User copies of the kernel build: the range is checked against the
 * calling thread's address limit first (1), then copied with the kernel's
 * fault-safe copies (14 when any byte faulted).
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_sys_copyinout.h"

int _orv_sys_copyin(const void *user, void *kbuf, orv_int32_t len, const char *, int)
{
    if (len < 0 || !access_ok(VERIFY_READ, user, (unsigned long)len))
        return ORV_SYS_COPY_BAD_RANGE;
    return copy_from_user(kbuf, user, (unsigned long)len) == 0 ? 0 : ORV_SYS_COPY_FAULT;
}

int _orv_sys_copyout(const void *kbuf, void *user, orv_int32_t len, const char *, int)
{
    if (len < 0 || !access_ok(VERIFY_WRITE, user, (unsigned long)len))
        return ORV_SYS_COPY_BAD_RANGE;
    return copy_to_user(user, kbuf, (unsigned long)len) == 0 ? 0 : ORV_SYS_COPY_FAULT;
}
