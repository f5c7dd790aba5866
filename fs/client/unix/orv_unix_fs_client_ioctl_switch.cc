/* The file ioctl switch (see orv_unix_fs_client_ioctl_switch.h): for now
 * the answers of a test, or 6725 for every word. */
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"

orv_status_t (*orv_unix_fs_client_ioctl_switch_test_answers)(orv_uint64_t, orv_fs_client_packed_args_t *, void *,
                                                             void *, struct dentry *, orv_uint32_t) = nullptr;

orv_status_t orv_unix_fs_client_ioctl_switch(orv_uint64_t cmd, orv_fs_client_packed_args_t *pa, void *layouts,
                                             void *record, struct dentry *dentry, orv_uint32_t flags)
{
    if (orv_unix_fs_client_ioctl_switch_test_answers != nullptr)
        return orv_unix_fs_client_ioctl_switch_test_answers(cmd, pa, layouts, record, dentry, flags);
    return 6725;
}
