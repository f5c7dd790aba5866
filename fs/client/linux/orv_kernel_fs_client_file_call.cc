/* What the file calls share (see orv_kernel_fs_client_file.h). */
#include "common/orv_opstat.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_stats.h"

// Times, fails and revalidates on behalf of the file calls: one helper closes a statistic under
// the shared syscall lock, one reports a status and yields its errno, one requests coherency for a
// whole file.
void orv_kernel_fs_client_file_end_stat(orv_timer_cc64_t *timer, orv_opstat_t *stat, bool ok)
{
    orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
    orv_opstat_end_op(timer, stat, ok ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
}

int orv_kernel_fs_client_file_failed(orv_status_t status, orv_int32_t stage)
{
    orv_int32_t rollback = stage;
    orv_fs_client_exception(status, 0, &rollback);
    // The errno comes back positive, unlike orv_kernel_fs_client_file_fail, so a caller answering
    // the kernel negates it.
    return orv_sys_fs_client_errno_convert_rc(status, ORV_FILE_LINE);
}

orv_status_t orv_kernel_fs_client_file_coherent(orv_fs_client_packed_args_t *pa, orv_uint8_t slot)
{
    pa->op_word0 = 0;
    pa->offset = 0;
    // The largest signed 64-bit value: from offset 0 it spans every loff_t position, whatever the
    // file's current size.
    pa->length = 0x7fffffffffffffffull;
    pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_ATTRS;
    return orv_fs_client_coherent_get(pa, slot, nullptr, nullptr, nullptr);
}
