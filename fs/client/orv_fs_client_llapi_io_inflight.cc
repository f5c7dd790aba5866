/* The dump of the I/O lists in flight: "ioli" records copied to a tracing
 * tool's buffer, or printed. */
#include <cstring>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_packed_args.h"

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

static orv_status_t copy_out(const void *staging, orv_uint64_t *user, orv_uint32_t len, orv_uint32_t *written)
{
    if (len == 0)
        return ORV_OK;
    int err = orv_sys_copyout(staging, (void *)(uintptr_t)*user, (orv_int32_t)len);
    if (err != 0)
        return orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
    *user += len;
    *written += len;
    return ORV_OK;
}

static void print_record(const list_t *list, orv_uint32_t flags)
{
    orv_log(ORV_LOG_ERR, 0, "%siolist %p kind %s S/N %u pid %u offset=%llu length=%llu machine %u status %u\n",
            (flags & ORV_FS_CLIENT_DUMP_PROC) ? "\n" : "", static_cast<const void *>(list),
            orv_fs_client_llapi_io_kind_name(list->kind), list->serial, list->pid, (unsigned long long)list->offset,
            (unsigned long long)list->length, list->machine, list->status);
}

orv_status_t orv_fs_client_llapi_io_dump_inflight_list(orv_uint64_t user, orv_uint32_t user_size, orv_uint32_t flags,
                                                       orv_uint32_t *bytes_out)
{
    const bool copy = (flags & ORV_FS_CLIENT_DUMP_COPYOUT) != 0;
    const orv_uint32_t rs = ORV_FS_CLIENT_LLAPI_IO_TRACE_SIZE;
    /* Records carry kernel addresses: only the administrator gets them
     * copied out. */
    if (copy && !orv_fs_client_sys_caller_is_admin())
        return 6701;
    orv_uint32_t staging_size = 16384;
    orv_uint8_t *staging = static_cast<orv_uint8_t *>(orv_malloc(staging_size, ORV_MEM_POOL_ID__ORV_MAIN));
    if (staging == nullptr) {
        staging_size = 8192;
        staging = static_cast<orv_uint8_t *>(orv_malloc(staging_size, ORV_MEM_POOL_ID__ORV_MAIN));
    }
    if (staging == nullptr)
        return 5;
    orv_status_t rc = ORV_OK;
    orv_list_dl_holder_t *tracking = orv_fs_client_llapi_io_tracking();
    if (copy && user == 0) {
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(0, 0, &rollback);
        goto out;
    }
    if (flags & ORV_FS_CLIENT_DUMP_CONSOLE) {
        if (!orv_spinlock_trylock(&orv_fs_client_packed_arg_tracking_lock))
            goto out;
    } else {
        orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
    }
    {
        orv_uint32_t count = orv_list_dl_count_elements(tracking);
        if (count == 0) {
            orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
            /* A header-only record says "nothing in flight", and only into
             * a buffer that holds it, and not counted as copied. */
            if (copy && !(flags & (ORV_FS_CLIENT_DUMP_CONSOLE | ORV_FS_CLIENT_DUMP_PROC)) && user_size >= rs) {
                memset(staging, 0, rs);
                auto *hdr = reinterpret_cast<orv_fs_client_llapi_io_trace_t *>(staging);
                hdr->magic = ORV_FS_CLIENT_LLAPI_IO_TRACE_MAGIC;
                hdr->size = rs;
                orv_uint32_t ignored = 0;
                rc = copy_out(staging, &user, rs, &ignored);
            }
            goto out;
        }
        if (copy && user_size / rs < count)
            count = user_size / rs;
        orv_uint32_t used = 0;
        void *item = nullptr;
        orv_list_dl_head(tracking, &item);
        while (item != nullptr && count > 0) {
            auto *list = static_cast<list_t *>(item);
            if (copy && used + rs > staging_size) {
                /* Full: copy out without the lock, then go on from the
                 * first list older than the last one copied. */
                orv_uint32_t next = list->serial + 1;
                orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
                rc = copy_out(staging, &user, used, bytes_out);
                used = 0;
                if (rc != ORV_OK)
                    goto out;
                orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
                item = orv_fs_client_tracking_first_below<list_t>(tracking, next);
                if (item == nullptr)
                    break;
                list = static_cast<list_t *>(item);
            }
            count--;
            if (copy) {
                orv_fs_client_llapi_io_trace_fill(list, &llapi_io_trace_holder);
                memcpy(staging + used, &llapi_io_trace_holder, rs);
                used += rs;
            } else {
                print_record(list, flags);
            }
            orv_list_dl_next(tracking, item, &item);
        }
        orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
        if (copy)
            rc = copy_out(staging, &user, used, bytes_out);
    }
out:
    orv_free(staging, staging_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}
