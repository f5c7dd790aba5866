/* The operation frame of the namespace calls (see
 * orv_kernel_fs_client_vfs_frame.h). */
#include "fs/client/linux/orv_kernel_fs_client_vfs_frame.h"

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_admit.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

// Carries a namespace call from its statistic and admission through staged acquisitions to the
// unwinding and the final errno. After a successful begin, the hold, credentials and name steps
// record in the frame what they acquired and raise its stage. A failing step only reports and
// returns a negative errno; the caller must still unwind, directly or through again, which
// releases what the fields show as held. end comes last, because it puts the block on which the
// credentials hang.
void end_statistic(orv_kernel_fs_client_vfs_frame_t *f, bool ok)
{
    if (f->stat == nullptr)
        return;
    // The statistic lives outside the frame and is guarded by this global lock.
    orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
    orv_opstat_end_op(&f->timer, f->stat, ok ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
    // Makes a second call do nothing, so an operation is counted once.
    f->stat = nullptr;
}

} // namespace

int orv_kernel_fs_client_vfs_frame_begin(orv_kernel_fs_client_vfs_frame_t *f, orv_opstat_t *stat,
                                         struct inode *admit_inode, orv_uint32_t op, orv_uint32_t extra)
{
    // Clears the pointers and flags that unwind and end test, so neither releases something that
    // was never acquired.
    memset(f, 0, sizeof(*f));
    f->stat = stat;
    if (stat != nullptr)
        orv_opstat_begin_op(&f->timer, stat);
    if (admit_inode != nullptr) {
        const orv_status_t rc = orv_kernel_fs_client_admit_vfs_operation(admit_inode);
        if (rc != ORV_OK) {
            // A refused admission is not given back: admitted is still false, and only the
            // statistic has to be closed.
            end_statistic(f, false);
            return -orv_sys_fs_client_errno_convert_rc(rc, __FILE__, __LINE__);
        }
        f->admitted = ORV_TRUE;
    }
    f->pa = _orv_fs_client_packed_args_get(op, extra);
    if (f->pa == nullptr) {
        // The stage is still 0 without a block, so the handler receives 0 - 1024 = -1024.
        const int err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(f, ORV_E_NOMEM, ENOMEM, ORV_TRUE);
        return orv_kernel_fs_client_vfs_frame_end(f, err);
    }
    f->stage = 1;
    // unwind drops the credentials whenever this is non-null, so it must start out null.
    f->pa->ucreds = nullptr;
    f->pa->flags = 0;
    orv_fs_client_sys_eintr_fill(&f->pa->eintr);
    return 0;
}

void orv_kernel_fs_client_vfs_frame_hold_dir(orv_kernel_fs_client_vfs_frame_t *f, orv_fs_client_cache_orvnode_t *dir)
{
    // A second directory in one pass would overwrite the first, whose held work would then never
    // be run. unwind clears the field for the next pass.
    ORV_ASSERT(f->dir == nullptr);
    orv_fs_client_callback_allow_pending_break_work(dir);
    f->dir = dir;
    f->dir_work = 0;
    f->stage++;
}

void orv_kernel_fs_client_vfs_frame_hold_target(orv_kernel_fs_client_vfs_frame_t *f,
                                                orv_fs_client_cache_orvnode_t *node, orv_bool_t take_ref)
{
    ORV_ASSERT(f->target == nullptr);
    // The reference comes before the hold, so the node stays alive while its work is held back.
    // Without take_ref the caller's own reference must last until the target is released.
    if (take_ref)
        orv_fs_client_cache_orvnode_shared_take(node);
    orv_fs_client_callback_allow_pending_break_work(node);
    f->target = node;
    f->target_ref = take_ref;
    f->stage++;
}

void orv_kernel_fs_client_vfs_frame_release_target(orv_kernel_fs_client_vfs_frame_t *f)
{
    if (f->target == nullptr)
        return;
    orv_uint16_t work = 0;
    orv_fs_client_callback_process_pending_break_work(f->target, &work);
    f->target = nullptr;
    f->target_ref = ORV_FALSE;
}

int orv_kernel_fs_client_vfs_frame_ucreds(orv_kernel_fs_client_vfs_frame_t *f)
{
    const orv_status_t rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &f->pa->ucreds);
    // Whatever the lookup's status, the caller sees EACCES; the status itself goes to the handler.
    if (rc != ORV_OK)
        return ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(f, rc, EACCES, ORV_TRUE);
    f->stage++;
    return 0;
}

int orv_kernel_fs_client_vfs_frame_name(orv_kernel_fs_client_vfs_frame_t *f, orv_uint32_t slot,
                                        const unsigned char *name, orv_uint32_t len, orv_uint32_t max_len,
                                        orv_bool_t ascii_only)
{
    ORV_ASSERT(slot < ORV_KERNEL_FS_CLIENT_VFS_FRAME_NAMES && f->names[slot] == nullptr);
    orv_status_t rc = orv_fs_client_llapi_pathname_create_from_buf(name, len, &f->names[slot]);
    if (rc != ORV_OK) {
        // Keeps unwind from destroying a pathname that was not created.
        f->names[slot] = nullptr;
        return ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(f, rc, ENOMEM, ORV_TRUE);
    }
    // Counted before the tagging: the pathname exists from here on, and if tagging fails it stays
    // in its slot for unwind to destroy.
    f->stage++;
    rc = ascii_only ? orv_fs_client_llapi_pathname_unicodize_ascii_ext(f->names[slot], max_len)
                    : orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext(f->names[slot], max_len);
    if (rc != ORV_OK)
        return ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(f, rc, ORV_FALSE);
    return 0;
}

int _orv_kernel_fs_client_vfs_frame_fail(orv_kernel_fs_client_vfs_frame_t *f, orv_status_t status, int err,
                                         orv_bool_t unexpected, const char *file, int line)
{
    f->fail_line = line;
    // A copy is adjusted, so the frame's own stage stays true. After begin, hold_dir, ucreds and
    // one name the stage is 4: an expected failure passes 4, an unexpected one 4 - 1024 = -1020.
    orv_int32_t rollback = unexpected ? f->stage - ORV_FS_CLIENT_EXCEPTION_REPORT : f->stage;
    orv_fs_client_exception_begin_handler_proc(status, err, &rollback, file, orv_fs_client_short_name(file),
                                               (orv_uint32_t)line);
    return -err;
}

int _orv_kernel_fs_client_vfs_frame_fail_rc(orv_kernel_fs_client_vfs_frame_t *f, orv_status_t status,
                                            orv_bool_t unexpected, const char *file, int line)
{
    return _orv_kernel_fs_client_vfs_frame_fail(f, status, orv_sys_fs_client_errno_convert_rc(status, file, line),
                                                unexpected, file, line);
}

void orv_kernel_fs_client_vfs_frame_unwind(orv_kernel_fs_client_vfs_frame_t *f)
{
    if (f->target != nullptr) {
        orv_fs_client_cache_orvnode_t *t = f->target;
        // Saved first, because release_target clears both fields without dropping the reference.
        const orv_bool_t ref = f->target_ref;
        orv_kernel_fs_client_vfs_frame_release_target(f);
        if (ref)
            orv_fs_client_cache_orvnode_shared_release(t);
    }
    for (int i = ORV_KERNEL_FS_CLIENT_VFS_FRAME_NAMES - 1; i >= 0; i--)
        if (f->names[i] != nullptr)
            (void)orv_fs_client_llapi_pathname_destroy(&f->names[i]);
    if (f->pa != nullptr && f->pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&f->pa->ucreds);
    if (f->dir != nullptr) {
        // dir_work can still be read after the unwind; hold_dir resets it on the next pass.
        orv_fs_client_callback_process_pending_break_work(f->dir, &f->dir_work);
        f->dir = nullptr;
    }
    if (f->snapmap != nullptr) {
        orv_fs_client_llapi_snapshot_snapmap_release(f->snapmap);
        f->snapmap = nullptr;
    }
    // The block survives, so a retry starts from the stage that begin left.
    f->stage = f->pa != nullptr ? 1 : 0;
}

orv_bool_t orv_kernel_fs_client_vfs_frame_take_retry(orv_kernel_fs_client_vfs_frame_t *f)
{
    const bool retry = (f->flags & ORV_KERNEL_FS_CLIENT_VFS_FRAME_RETRY) != 0;
    // Only this bit goes; the other flags carry over into the next pass. A pass that does not set
    // it again ends the loop.
    f->flags &= ~ORV_KERNEL_FS_CLIENT_VFS_FRAME_RETRY;
    return retry ? ORV_TRUE : ORV_FALSE;
}

orv_bool_t orv_kernel_fs_client_vfs_frame_again(orv_kernel_fs_client_vfs_frame_t *f, int *err)
{
    orv_kernel_fs_client_vfs_frame_unwind(f);
    if (!orv_kernel_fs_client_vfs_frame_take_retry(f))
        return ORV_FALSE;
    *err = 0;
    return ORV_TRUE;
}

int orv_kernel_fs_client_vfs_frame_end(orv_kernel_fs_client_vfs_frame_t *f, int result)
{
    if (f->pa != nullptr) {
        orv_fs_client_packed_args_put(f->pa);
        f->pa = nullptr;
    }
    if (f->admitted) {
        orv_kernel_fs_client_complete_vfs_operation();
        f->admitted = ORV_FALSE;
    }
    // A positive result counts as a success too, for example the 20 bytes of a getxattr.
    end_statistic(f, result >= 0);
    return result;
}
