/*
 * The trace sub-device 'x' (see the header). Handlers run without the
 * manager's lock; the trace writer serialises collections itself.
 */
#include "common/orv_kernel_trace.h"

#include "common/orv_error.h"
#include "common/orv_trace.h"

orv_kernel_pdev_subdev_t orv_kernel_trace_subdev;

orv_status_t orv_kernel_trace_ioctl(void *, orv_uint32_t command, void *record, orv_uint32_t *)
{
    if (command != ORV_KERNEL_TRACE_IOC_COLLECT && command != ORV_KERNEL_TRACE_IOC_CANCEL)
        return ORV_E_PD_COMMAND;
    if (record == nullptr)
        return ORV_E_INVAL;
    if (!orv_trace_is_initted())
        return ORV_E_NOT_INITTED;
    if (command == ORV_KERNEL_TRACE_IOC_CANCEL)
        return orv_trace_cancel_collect(((orv_kernel_trace_cancel_t *)record)->trace_id);
    auto *r = (orv_kernel_trace_collect_t *)record;
    r->status = (orv_int32_t)orv_trace_collect(r->trace_id, (void *)(uintptr_t)r->buf, r->length,
                                               r->flags | ORV_TRACE_COLLECT_USER, &r->bytes_returned, &r->seqno);
    return ORV_OK;
}

orv_status_t orv_kernel_trace_ioctl_init(void)
{
    orv_kernel_trace_subdev.ident = ORV_KERNEL_TRACE_SUBDEV_IDENT;
    orv_kernel_trace_subdev.name = "ORVINTA kernel trace facility";
    orv_kernel_trace_subdev.user_data = nullptr;
    orv_kernel_trace_subdev.handler = orv_kernel_trace_ioctl;
    return orv_kernel_pdev_register(&orv_kernel_trace_subdev);
}

void orv_kernel_trace_ioctl_shutdown(void) { orv_kernel_pdev_unregister(ORV_KERNEL_TRACE_SUBDEV_IDENT); }
