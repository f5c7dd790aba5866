/* The file ioctl switch (see orv_unix_fs_client_ioctl_switch.h): the word
 * goes into the call's request area first, so that statistics and the
 * in-flight dump can name the command, then to its row of the command
 * table. */
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"

#include <cstddef>

#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"
#include "sec/ucreds/orv_sec_ucreds.h"

orv_status_t orv_unix_fs_client_ioctl_switch(orv_uint64_t cmd, orv_fs_client_packed_args_t *pa, void *layouts,
                                             void *record, struct dentry *dentry, orv_uint32_t)
{
    if (pa == nullptr)
        return 7;
    /* The request area of an ioctl's frame: the command word first. */
    *reinterpret_cast<orv_uint64_t *>(pa->state->u.raw) = cmd;

    const orv_unix_fs_client_ioctl_cmd_t *row = orv_unix_fs_client_ioctl_cmd_find(cmd);
    if (row == nullptr || row->handler == nullptr)
        return 6725;
    const orv_unix_fs_client_ioctl_call_t call = {
        cmd, pa, pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO], pa->ucreds, layouts, record, dentry,
    };
    return row->handler(&call);
}

orv_status_t orv_unix_fs_client_ioctl_stack_dump(const orv_unix_fs_client_ioctl_call_t *) { return ORV_OK; }

orv_status_t orv_unix_fs_client_ioctl_ucreds_cache_debug(const orv_unix_fs_client_ioctl_call_t *)
{
    orv_sec_ucreds_dump_cache();
    return ORV_OK;
}

/* The record is the dump's cursor and entry array as it lies. */
static_assert(offsetof(orv_fs_client_ioctl_list_range_lock_args_t, obj_id) ==
              offsetof(orv_fs_client_llapi_lock_dump_cursor_t, obj_id));
static_assert(offsetof(orv_fs_client_ioctl_list_range_lock_args_t, index) ==
              offsetof(orv_fs_client_llapi_lock_dump_cursor_t, index));
static_assert(sizeof(orv_fs_client_llapi_lock_dump_cursor_t) <=
              offsetof(orv_fs_client_ioctl_list_range_lock_args_t, locks));
static_assert(sizeof(orv_fs_client_ioctl_range_lock_t) == sizeof(orv_fs_client_llapi_lock_dump_entry_t));

orv_status_t orv_unix_fs_client_ioctl_list_range_lock(const orv_unix_fs_client_ioctl_call_t *call)
{
    auto *r = static_cast<orv_fs_client_ioctl_list_range_lock_args_t *>(call->record);
    if (r == nullptr)
        return 7;
    if (r->count > ORV_FS_CLIENT_IOCTL_RANGE_LOCKS)
        r->count = ORV_FS_CLIENT_IOCTL_RANGE_LOCKS;
    return orv_fs_client_llapi_lock_byte_lock_dump(reinterpret_cast<orv_fs_client_llapi_lock_dump_cursor_t *>(r),
                                                   reinterpret_cast<orv_fs_client_llapi_lock_dump_entry_t *>(r->locks),
                                                   &r->count);
}
