/* The dump of the I/O lists in flight: "ioli" records copied to a tracing
 * tool's buffer, or printed. */
#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_display.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_tracking_dump.h"

using list_t = orv_fs_client_llapi_io_list_t;

static orv_fs_client_llapi_io_trace_t llapi_io_trace_holder; /* under the tracking lock */

void orv_fs_client_llapi_io_trace_fill(const list_t *list, orv_fs_client_llapi_io_trace_t *rec)
{
    memset(rec, 0, sizeof(*rec));
    rec->magic = ORV_FS_CLIENT_LLAPI_IO_TRACE_MAGIC;
    rec->size = ORV_FS_CLIENT_LLAPI_IO_TRACE_SIZE;
    rec->address = (orv_uint64_t)(uintptr_t)list;
    memcpy(rec->list, static_cast<const void *>(list), sizeof(rec->list));
    if (list->orvnode != nullptr)
        rec->obj_id = list->orvnode->obj_id;
}

/* Tracking lock held: the holder is free to build the record in. */
static void print_record(const list_t *list, orv_uint32_t flags)
{
    orv_fs_client_llapi_io_trace_fill(list, &llapi_io_trace_holder);
    orv_fs_client_display_iolist(&llapi_io_trace_holder, 0, (flags & ORV_FS_CLIENT_DUMP_PROC) ? "\n" : "", ORV_FALSE);
}

orv_status_t orv_fs_client_llapi_io_dump_inflight_list(orv_uint64_t user, orv_uint32_t user_size, orv_uint32_t flags,
                                                       orv_uint32_t *bytes_out)
{
    /* Records carry kernel addresses: only the administrator gets them
     * copied out. */
    if ((flags & ORV_FS_CLIENT_DUMP_COPYOUT) && !orv_fs_client_sys_caller_is_admin())
        return 6701;
    const orv_fs_client_tracking_dump_spec<list_t, orv_fs_client_llapi_io_trace_t> spec = {
        orv_fs_client_llapi_io_tracking(), &llapi_io_trace_holder, ORV_FS_CLIENT_LLAPI_IO_TRACE_MAGIC, 16384, 8192,
        orv_fs_client_llapi_io_trace_fill, print_record};
    return orv_fs_client_tracking_dump(spec, user, user_size, flags, bytes_out);
}
