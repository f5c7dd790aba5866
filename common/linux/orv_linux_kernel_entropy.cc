/* Entropy in the module build: the kernel's pool. */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_sys_entropy.h"

orv_status_t orv_sys_entropy_get(void *buf, size_t len)
{
    auto *p = (orv_uint8_t *)buf;
    while (len > 0) {
        int n = len > 0x40000000 ? 0x40000000 : (int)len;
        get_random_bytes(p, n);
        p += n;
        len -= (size_t)n;
    }
    return ORV_OK;
}
