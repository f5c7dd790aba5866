/*
 * The dump of an in-flight tracking list (frames' neighbours: file-manager
 * call states, I/O lists): whole records copied to a user buffer through a
 * staging buffer, or printed. The list is walked under the packed-argument
 * tracking lock, which is dropped while a full staging buffer is copied
 * out; the walk then goes on from the first record older than the last
 * one copied. An empty list gives one header-only record (magic and size,
 * not counted as copied) into a buffer that holds it.
 */
#pragma once

#include <cstring>

#include "common/orv_list_dl.h"
#include "common/orv_mem.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_packed_args.h"

/* What a tracking list's dump needs: its records of type T (with a
 * `serial`), the record Rec built from one (magic and size first, filled
 * into `holder` under the lock), the staging sizes to try (halving from
 * max to min) and the printer of one record. */
template <typename T, typename Rec> struct orv_fs_client_tracking_dump_spec {
    orv_list_dl_holder_t *list;
    Rec *holder;
    orv_uint32_t magic;
    orv_uint32_t staging_max, staging_min;
    void (*fill)(const T *item, Rec *rec);
    void (*print)(const T *item, orv_uint32_t flags);
};

template <typename W>
orv_status_t orv_fs_client_tracking_dump_copy_out(const void *staging, orv_uint64_t *user, orv_uint32_t len, W *written)
{
    if (len == 0)
        return ORV_OK;
    int err = orv_sys_copyout(staging, (void *)(uintptr_t)*user, (orv_int32_t)len);
    if (err != 0)
        return orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
    *user += len;
    *written += (W)len;
    return ORV_OK;
}

/* Flags ORV_FS_CLIENT_DUMP_*; *written grows by the bytes copied, or by a
 * record's size per record printed. */
template <typename T, typename Rec, typename W>
orv_status_t orv_fs_client_tracking_dump(const orv_fs_client_tracking_dump_spec<T, Rec> &d, orv_uint64_t user,
                                         orv_uint32_t length, orv_uint32_t flags, W *written)
{
    const bool copy = (flags & ORV_FS_CLIENT_DUMP_COPYOUT) != 0;
    const orv_uint32_t rs = sizeof(Rec);
    orv_uint32_t staging_size = d.staging_max;
    orv_uint8_t *staging = nullptr;
    for (; staging_size >= d.staging_min; staging_size /= 2) {
        staging = static_cast<orv_uint8_t *>(orv_malloc(staging_size, ORV_MEM_POOL_ID__ORV_MAIN));
        if (staging != nullptr)
            break;
    }
    if (staging == nullptr)
        return 5;
    orv_status_t rc = ORV_OK;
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
        orv_uint32_t count = orv_list_dl_count_elements(d.list);
        if (count == 0) {
            orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
            if (copy && !(flags & (ORV_FS_CLIENT_DUMP_CONSOLE | ORV_FS_CLIENT_DUMP_PROC)) && length >= rs) {
                memset(staging, 0, rs);
                auto *hdr = reinterpret_cast<Rec *>(staging);
                hdr->magic = d.magic;
                hdr->size = rs;
                W ignored = 0;
                rc = orv_fs_client_tracking_dump_copy_out(staging, &user, rs, &ignored);
            }
            goto out;
        }
        if (copy && length / rs < count)
            count = length / rs;
        orv_uint32_t used = 0;
        void *item = nullptr;
        orv_list_dl_head(d.list, &item);
        while (item != nullptr && count > 0) {
            auto *rec = static_cast<T *>(item);
            if (copy && used + rs > staging_size) {
                orv_uint32_t next = rec->serial + 1;
                orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
                rc = orv_fs_client_tracking_dump_copy_out(staging, &user, used, written);
                used = 0;
                if (rc != ORV_OK)
                    goto out;
                orv_spinlock_lock(&orv_fs_client_packed_arg_tracking_lock);
                item = orv_fs_client_tracking_first_below<T>(d.list, next);
                if (item == nullptr)
                    break;
                rec = static_cast<T *>(item);
            }
            count--;
            if (copy) {
                d.fill(rec, d.holder);
                memcpy(staging + used, d.holder, rs);
                used += rs;
            } else {
                d.print(rec, flags);
                *written += (W)rs;
            }
            orv_list_dl_next(d.list, item, &item);
        }
        orv_spinlock_unlock(&orv_fs_client_packed_arg_tracking_lock);
        if (copy)
            rc = orv_fs_client_tracking_dump_copy_out(staging, &user, used, written);
    }
out:
    orv_free(staging, staging_size, ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}
