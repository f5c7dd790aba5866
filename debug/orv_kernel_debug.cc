/*
 * Sub-device 'D' (see the header). It keeps no state: the registry's lock
 * and each dataset's own lock serialise the reads.
 */
#include "debug/orv_kernel_debug.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "debug/orv_debug_data.h"

orv_kernel_pdev_subdev_t orv_kernel_debug_subdev;

namespace {

constexpr orv_uint32_t READ_FLAGS = ORV_DEBUG_DATA_READ_RESET | ORV_DEBUG_DATA_READ_FORCE_RESET;

} // namespace

orv_status_t orv_kernel_debug_ioctl(void *, orv_uint32_t command, void *record, orv_uint32_t *)
{
    if (command != ORV_KERNEL_DEBUG_IOC_DATA_READ)
        return ORV_E_PD_COMMAND;
    if (record == nullptr)
        return ORV_E_INVAL;
    auto *args = (orv_debug_data_read_args_t *)record;
    const orv_uint32_t flags = args->flags & READ_FLAGS;
    args->flags &= ~READ_FLAGS;
    if (args->flags != 0)
        return ORV_E_INVAL;
    /* Refused before allocating: name_len + 1 would wrap at the top. */
    if (args->name_len > ORV_KERNEL_DEBUG_NAME_MAX)
        return ORV_E_INVAL;

    const size_t name_size = (size_t)args->name_len + 1;
    char *name = (char *)orv_malloc(name_size, ORV_MEM_POOL_ID__ORV_DEBUG);
    if (name == nullptr)
        return ORV_E_NOMEM;
    memset(name, 0, name_size);
    if (args->name_len != 0 &&
        orv_sys_copyin((const void *)(uintptr_t)args->name, name, (orv_int32_t)args->name_len) != 0) {
        orv_free(name, name_size, ORV_MEM_POOL_ID__ORV_DEBUG);
        return ORV_E_INVAL;
    }

    void *data = nullptr;
    orv_rpc_arrdim_t data_size = 0;
    orv_status_t st = orv_debug_data_read(flags, name, &data, &data_size);
    orv_free(name, name_size, ORV_MEM_POOL_ID__ORV_DEBUG);
    if (st != ORV_OK)
        return st;
    if (data == nullptr)
        return ORV_OK;
    ORV_ASSERT(data_size > 0);

    /* A dataset longer than the buffer is cut without notice. */
    const orv_uint32_t n = data_size < args->out_size ? (orv_uint32_t)data_size : args->out_size;
    int copy = n == 0 ? 0 : orv_sys_copyout(data, (void *)(uintptr_t)args->out_buf, (orv_int32_t)n);
    orv_free(data, data_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return copy != 0 ? ORV_E_INVAL : ORV_OK;
}

orv_status_t orv_kernel_debug_init(void)
{
    orv_kernel_debug_subdev = {};
    orv_kernel_debug_subdev.ident = ORV_KERNEL_DEBUG_SUBDEV_IDENT;
    orv_kernel_debug_subdev.name = "ORVINTA Debug API";
    orv_kernel_debug_subdev.user_data = nullptr;
    orv_kernel_debug_subdev.handler = orv_kernel_debug_ioctl;
    return orv_kernel_pdev_register(&orv_kernel_debug_subdev);
}

void orv_kernel_debug_shutdown(void) { orv_kernel_pdev_unregister(ORV_KERNEL_DEBUG_SUBDEV_IDENT); }
