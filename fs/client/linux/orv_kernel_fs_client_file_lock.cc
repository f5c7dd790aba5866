/*
 * POSIX byte-range locks of regular files through the realm's lock
 * manager. A lock is tested against the local records first (F_SETLKW
 * waits for local conflicts there), then asked of the lock manager, then
 * recorded locally; an unlock removes the local records first. F_GETLK
 * asks the lock manager about exactly the described range. With byte
 * locking off on the mount every request succeeds at once (an unlock
 * still removes the local records).
 *
 * The lock manager knows an owner by the pair (process id, descriptor
 * table): the kernel's owner of a POSIX lock is the table.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

bool is_set(int cmd) { return cmd == F_SETLK || cmd == F_SETLKW; }

/* The lock manager's request of the description. */
void describe(orv_fs_client_llapi_lock_req_t *req, const struct file_lock *fl)
{
    memset(req, 0, sizeof(*req));
    req->owner.hiword = fl->fl_pid;
    req->owner.loword = (orv_uint64_t)(uintptr_t)fl->fl_owner;
    req->start = (orv_uint64_t)fl->fl_start;
    req->length = fl->fl_end == OFFSET_MAX ? ORV_LM_LENGTH_TO_EOF : (orv_uint64_t)(fl->fl_end - fl->fl_start + 1);
}

/* F_GETLK: the conflicting lock the lock manager reports, or F_UNLCK. */
int get_lock(orv_fs_client_packed_args_t *pa, struct file_lock *fl)
{
    if (fl->fl_type == F_UNLCK)
        return 0; /* nothing can conflict with nothing */
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    describe(req, fl);
    req->mode = fl->fl_type == F_RDLCK ? ORV_FS_CLIENT_LLAPI_LOCK_MODE_SHARED : ORV_FS_CLIENT_LLAPI_LOCK_MODE_EXCLUSIVE;
    const orv_status_t rc = orv_fs_client_llapi_lock_byte_lock_query(pa);
    if (rc == ORV_LM_E_HANDLE_NOT_FOUND) {
        fl->fl_type = F_UNLCK;
        return 0;
    }
    if (rc != ORV_OK)
        return (int)orv_kernel_fs_client_file_fail(rc);
    const orv_lm_byte_lock_query_res_t &q = req->qres;
    /* A range no offset starts in, or of no byte, describes no lock; one
     * reaching past the largest offset (or past 2^64) is to the end. */
    const orv_uint64_t start = q.lock.start_offset, length = q.lock.length;
    if (start > (orv_uint64_t)OFFSET_MAX || length == 0)
        return -EIO;
    fl->fl_start = (loff_t)start;
    fl->fl_end = length - 1 >= (orv_uint64_t)OFFSET_MAX - start ? OFFSET_MAX : (loff_t)(start + length - 1);
    fl->fl_type = (q.lock.lock_mode & ORV_FS_CLIENT_LLAPI_LOCK_MODE_SHARED) ? F_RDLCK : F_WRLCK;
    fl->fl_pid = q.version > 1 ? q.blocking_pid : (unsigned)-1;
    return 0;
}

/*
 * A lock the lock manager granted that the kernel could not record: the
 * caller hears it failed, and with no kernel record of it no close would
 * release it. When no kernel lock overlaps its range, the owner held
 * nothing there before, so an unlock of the range at the lock manager
 * leaves both as the caller believes. Over a lock still held (an upgrade,
 * say) it stays: an unlock would drop what the kernel still records, and
 * that record makes the owner's close release the range.
 */
void give_back_unrecorded(orv_fs_client_packed_args_t *pa, struct file *file, const struct file_lock *fl)
{
    struct file_lock probe;
    locks_init_lock(&probe);
    probe.fl_owner = reinterpret_cast<fl_owner_t>(&probe); /* nobody's: every lock over the range shows */
    probe.fl_pid = fl->fl_pid;
    probe.fl_flags = FL_POSIX;
    probe.fl_type = F_WRLCK;
    probe.fl_start = fl->fl_start;
    probe.fl_end = fl->fl_end;
    probe.fl_file = file;
    posix_test_lock(file, &probe);
    if (probe.fl_type != F_UNLCK)
        return;
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    req->flags = ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK;
    req->mode = 0;
    (void)orv_fs_client_llapi_lock_byte_lock(pa, nullptr);
}

/* F_SETLK and F_SETLKW; *asked tells whether the lock manager was. */
int set_lock(struct file *file, int cmd, struct file_lock *fl, orv_fs_client_packed_args_t *pa, node_t *node,
             bool *asked)
{
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    describe(req, fl);
    const bool unlock = fl->fl_type == F_UNLCK;
    if (unlock) {
        req->flags = ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK;
    } else if (fl->fl_type == F_WRLCK || fl->fl_type == F_RDLCK) {
        req->flags = cmd == F_SETLK ? ORV_FS_CLIENT_LLAPI_LOCK_F_NONBLOCK : ORV_FS_CLIENT_LLAPI_LOCK_F_BLOCK;
        req->mode = fl->fl_type == F_WRLCK ? ORV_FS_CLIENT_LLAPI_LOCK_MODE_EXCLUSIVE
                                           : ORV_FS_CLIENT_LLAPI_LOCK_MODE_SHARED;
    } else {
        return -EINVAL;
    }
    /* Locally first: a lock only tests (and waits, for F_SETLKW). */
    const unsigned flags = fl->fl_flags;
    if (!unlock)
        fl->fl_flags |= FL_ACCESS;
    int err = posix_lock_file_wait(file, fl);
    fl->fl_flags = flags;
    if (err != 0)
        return err;
    *asked = true;
    const orv_status_t rc = orv_fs_client_llapi_lock_byte_lock(pa, nullptr);
    if (rc != ORV_OK)
        return (int)orv_kernel_fs_client_file_fail(rc);
    if (unlock)
        return 0;
    if ((err = posix_lock_file_wait(file, fl)) != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs: lock on object ~I out of sync with lock manager (error = %d)\n",
                &node->obj_id, err);
        give_back_unrecorded(pa, file, fl);
    }
    return err;
}

} // namespace

int orv_kernel_fs_client_file_fops_lock(struct file *file, int cmd, struct file_lock *fl)
{
    struct inode *inode = file->f_path.dentry != nullptr ? (struct inode *)file->f_path.dentry->d_inode : nullptr;
    if (inode == nullptr)
        return -EINVAL;
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__LOCK__START, node, (orv_uint64_t)cmd,
                                    (orv_uint64_t)fl->fl_type << 32 | fl->fl_flags);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.lock);
    const bool unlock = fl->fl_type == F_UNLCK;
    const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    int err = 0;
    orv_status_t rc;
    bool asked = false;
    orv_fs_client_packed_args_t *pa = nullptr;

    if (mp != nullptr && mp->byte_locking == 0) {
        asked = true; /* nothing to ask: the local records are all there is */
        if (unlock && is_set(cmd))
            err = posix_lock_file_wait(file, fl);
        goto done; /* and an F_GETLK's description stays as it was */
    }
    if (!unlock && (rc = orv_fs_client_llapi_lock_check_error(node)) != ORV_OK) {
        orv_kernel_fs_client_file_exception(ORV_LM_E_LEASE_EXPIRED);
        err = -orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
        goto done;
    }
    if ((pa = orv_kernel_fs_client_file_args(node, ORV_FS_CLIENT_OP__LOCK)) == nullptr) {
        err = (int)orv_kernel_fs_client_file_fail(ORV_E_NOMEM);
        goto done;
    }
    if (_orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds, ORV_FILE_LINE) != ORV_OK) {
        err = -EACCES;
        goto done;
    }
    pa->op_word0 = 0;
    pa->offset = 0;
    pa->length = ~0ull;
    pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
    if ((rc = orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr)) != ORV_OK && !unlock) {
        err = (int)orv_kernel_fs_client_file_fail(rc);
        goto done;
    }
    if (cmd == F_GETLK)
        err = get_lock(pa, fl);
    else if (is_set(cmd))
        err = set_lock(file, cmd, fl, pa, node, &asked);
    else
        err = -EINVAL;

done:
    if (pa != nullptr) {
        if (pa->ucreds != nullptr)
            orv_sec_ucreds_drop(&pa->ucreds);
        orv_fs_client_packed_args_put(pa);
    }
    /* An unlock the lock manager never saw still ends the local locks. */
    if (!asked && unlock && is_set(cmd))
        (void)posix_lock_file_wait(file, fl);
    orv_kernel_fs_client_file_end_op(&timer, &orv_fs_client_opstats_syscall.lock, err == 0);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__LOCK__STOP, node, (orv_uint64_t)cmd,
                                    (orv_uint64_t)(orv_uint32_t)-err);
    return err;
}
