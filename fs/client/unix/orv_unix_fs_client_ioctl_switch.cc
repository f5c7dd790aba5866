/* The file ioctl switch (see orv_unix_fs_client_ioctl_switch.h): the word
 * goes into the call's request area first, so that statistics and the
 * in-flight dump can name the command, then to its row of the command
 * table. */
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"

#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

orv_status_t (*orv_unix_fs_client_ioctl_switch_test_answers)(orv_uint64_t, orv_fs_client_packed_args_t *, void *,
                                                             void *, struct dentry *, orv_uint32_t) = nullptr;

orv_status_t orv_unix_fs_client_ioctl_switch(orv_uint64_t cmd, orv_fs_client_packed_args_t *pa, void *layouts,
                                             void *record, struct dentry *dentry, orv_uint32_t flags)
{
    if (orv_unix_fs_client_ioctl_switch_test_answers != nullptr)
        return orv_unix_fs_client_ioctl_switch_test_answers(cmd, pa, layouts, record, dentry, flags);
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
