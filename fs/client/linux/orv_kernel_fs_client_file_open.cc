/* open and release of regular files (see orv_kernel_fs_client_file.h):
 * the open count, the callback brought up to what the open needs, the
 * open-file state; the last close's write-back, error report, capability
 * deprecation, removal of a file unlinked while open and callback
 * give-back. Both run under the file's VFS-level lock; the close of a file
 * unlinked while open takes its directory's first. */
#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_file_delete.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_pm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_node.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

/* The open flags' top bit and the object flags that change an open: 0x80
 * refuses opens for writing or appending, 0x100 (like the top bit) opens
 * for concurrent writers. */
constexpr unsigned OPEN_F_CONCURRENT = 0x80000000u;
// Bits 0 and 1 are O_WRONLY and O_RDWR and 0x400 is O_APPEND, so a read-only open with O_APPEND
// also matches the mask.
constexpr unsigned OPEN_F_WRITE_OR_APPEND = 0x403;
constexpr orv_uint64_t OBJ_F_NO_WRITE_OPEN = 0x80;
constexpr orv_uint64_t OBJ_F_CONCURRENT = 0x100;
constexpr orv_uint32_t OPEN_PAGE = 4096;
// In pages of OPEN_PAGE bytes: 16 pages are 64 KiB. It stands in when the layout gives no stripe
// unit of at least one page.
constexpr orv_uint32_t DEFAULT_READAHEAD_UNIT = 16;

void open_trace(orv_uint32_t msg, node_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &node->obj_id, a, b));
}

bool is_file(const node_t *node) { return node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE; }

/* The open worker's body: 0, or the errno (positive) with what it took
 * given back but the open-file state; *counted whether the open is
 * counted on the node (the caller takes it back on a failure). */
int open_file_node(node_t *node, struct file *file, unsigned flags, orv_fs_client_bg_holder_t *holder,
                   orv_fs_client_packed_args_t *pa)
{
    orv_status_t rc;
    bool counted = false;
    int err = 0;
// Each pass from here starts with no lock held and the open not counted, so a retry has to undo
// both before it jumps back.
relock:
    rc = orv_sys_fs_client_orvnode_vfs_level_lock(node, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE);
    // The interrupted case returns ERESTARTSYS, which lets the kernel restart the open after the
    // signal. Nothing is counted or locked yet, so a plain return is enough.
    if (rc != ORV_OK)
        return rc == ORV_FS_CLIENT_E_INTR ? ERESTARTSYS : orv_kernel_fs_client_file_failed(rc, 3);
    orv_spinlock_lock(&node->spinlock);
    // An invalid object is refused with the no-entry error unless it is a directory. A directory
    // is still counted and gets its open-file state, but skips the callback, the upgrade and the
    // revalidation.
    if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID) {
        const bool dir = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
        if (dir)
            node->open_count++;
        orv_spinlock_unlock(&node->spinlock);
        if (!dir) {
            err = orv_kernel_fs_client_file_failed(ORV_FS_CLIENT_E_NOENT, 4);
            goto unlock;
        }
        counted = true;
        goto state;
    }
    // The count goes up before the callback is fetched and upgraded, and under the spinlock
    // because other paths change it without the VFS-level lock, as release does when no thread ran
    // its close.
    node->open_count++;
    orv_spinlock_unlock(&node->spinlock);
    counted = true;
    // The loop ends only with a granted upgrade or a jump out. Each pass fetches the callback and,
    // for a file, the attributes anew, since a broken callback means that what the last pass read
    // may be stale.
    for (;;) {
        if ((rc = orv_kernel_fs_client_file_coherent(pa, 0)) != ORV_OK) {
            err = orv_kernel_fs_client_file_failed(rc, 5);
            goto unlock;
        }
        orv_uint32_t up_flags = ORV_FS_CLIENT_COHERENT_UPGRADE_PASS_FLAG;
        if (is_file(node)) {
            // The same argument record serves each pass, so the attribute request is cleared of
            // what an earlier pass left in it.
            memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(orv_fs_client_llapi_getattr_t));
            if ((rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr)) != ORV_OK) {
                err = orv_kernel_fs_client_file_failed(rc, 6);
                goto unlock;
            }
            // The flags are copied while the attributes are held; after the release they may
            // change, and the tests below use the copy.
            const orv_uint64_t obj_flags = node->attribs.obj_flags;
            orv_fs_client_llapi_attrib_release(node);
            // Either the opener or the object can ask for concurrent writers; one of them is
            // enough.
            if ((flags & OPEN_F_CONCURRENT) || (obj_flags & OBJ_F_CONCURRENT))
                up_flags |= ORV_FS_CLIENT_COHERENT_UPGRADE_CW_OPEN;
            // Tested only after the attributes were acquired, so the refusal rests on current
            // object flags. With 0x80 set, O_RDWR (2 & 0x403 = 2) is refused and a plain O_RDONLY
            // (0) passes.
            if ((obj_flags & OBJ_F_NO_WRITE_OPEN) && (flags & OPEN_F_WRITE_OR_APPEND)) {
                err = orv_kernel_fs_client_file_failed(ORV_FS_CLIENT_E_COHERENT_PERM, 6);
                goto unlock;
            }
        }
        rc = orv_fs_client_coherent_upgrade_cb(node, pa->ucreds, &pa->eintr, &pa->coherent[0], 0, up_flags);
        if (rc == ORV_OK)
            break;
        // The callback was lost between the fetch and the upgrade. The lock and the count stay as
        // they are, and only the fetch is repeated.
        if (rc == ORV_FS_CLIENT_E_CB_BROKEN) {
            open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__OPEN__RETRY_COHERENT_GET, node, rc, 0);
            continue;
        }
        if (rc == ORV_FS_CLIENT_E_DEADLOCK_AVOIDED || rc == ORV_FS_CLIENT_PM_E_RETRY_EXCEEDED) {
            /* Another call holds what the upgrade waits for: step back
             * out of the lock and start again, the open not counted. */
            open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__OPEN__RETRY_SYSCALL, node, rc, 0);
            // The count must go back before the lock does: the next pass counts the open again,
            // and a second count would keep the file from ever seeing its last close.
            orv_spinlock_lock(&node->spinlock);
            node->open_count--;
            orv_spinlock_unlock(&node->spinlock);
            counted = false;
            orv_sys_fs_client_orvnode_vfs_level_unlock(node);
            // Gives the call that holds the contended resource a chance to run before this one
            // takes the lock again.
            yield();
            goto relock;
        }
        err = orv_kernel_fs_client_file_failed(rc, 7);
        goto unlock;
    }
    orv_kernel_fs_client_cache_data_revalidate(node);
// The block keeps its variables out of the scope of the labels below; without it the earlier jumps
// to unlock would cross their initialisation, which C++ forbids. Directories with an invalid
// object enter here directly.
state : {
    auto *priv =
        static_cast<orv_kernel_fs_client_file_priv_data_t *>(orv_freelist_get(orv_fs_client_file_priv_data_freelist));
    if (priv == nullptr) {
        err = orv_kernel_fs_client_file_failed(ORV_E_NOMEM, 8);
        goto unlock;
    }
    // The point of no return: once the transition succeeds, nothing below can fail. The state is
    // therefore allocated before it, and the file is written only after it.
    if (!orv_fs_client_bg_syscall_transition_to_almost_done(holder)) {
        /* The caller has gone (EACCES): the file is not ours to touch. */
        orv_freelist_put(orv_fs_client_file_priv_data_freelist, priv);
        err = EACCES;
        goto unlock;
    }
    memset(priv, 0, sizeof(*priv));
    // The credentials' reference moves from the arguments to the open file. Clearing the
    // arguments' pointer keeps the worker's exit from dropping a reference that release will need.
    priv->ucreds = pa->ucreds;
    pa->ucreds = nullptr;
    priv->first_read = 1;
    priv->pnfs_layouts = nullptr;
    file->private_data = priv;
    if (is_file(node)) {
        // Nonzero for O_WRONLY and O_RDWR: the node keeps the credentials of its latest opener for
        // writing, with a reference of its own, so they outlive this descriptor. The pointer is
        // swapped under the spinlock and the old reference dropped after it.
        if (flags & O_ACCMODE) {
            orv_sec_ucreds_t *old;
            orv_sec_ucreds_take(priv->ucreds);
            orv_spinlock_lock(&node->spinlock);
            old = node->u.file.ucreds;
            node->u.file.ucreds = priv->ucreds;
            orv_spinlock_unlock(&node->spinlock);
            if (old != nullptr)
                orv_sec_ucreds_drop(&old);
        }
        orv_uint32_t unit = 0;
        // The layout header is copied under the attributes' mutex so that the stripe unit is
        // worked out from one consistent header. A layout without a usable unit leaves 0, which
        // becomes the default readahead.
        orv_mutex_lock(&node->attribs.lock);
        const orv_agg_layout_hdr_t hdr = node->attribs.layout_hdr;
        orv_mutex_unlock(&node->attribs.lock);
        if (orv_sam_stripe_unit_size(&hdr, &unit) != ORV_OK)
            unit = 0;
        node->sys_specific.readahead_unit = orv_kernel_fs_client_file_readahead_unit(unit);
    }
}
    // On success the open stays counted; the matching release takes it off.
    orv_sys_fs_client_orvnode_vfs_level_unlock(node);
    return 0;
// Reached with the VFS-level lock held. The count is taken back before the lock is released, so
// the next holder does not see an open that failed.
unlock:
    if (counted) {
        orv_spinlock_lock(&node->spinlock);
        node->open_count--;
        orv_spinlock_unlock(&node->spinlock);
    }
    orv_sys_fs_client_orvnode_vfs_level_unlock(node);
    return err;
}

} // namespace

// Turns a stripe unit in bytes into readahead pages, rounding down: 131072 gives 32, 6000 gives 1,
// and anything below 4096, 0 included, gives the default 16. The result is therefore never 0.
orv_uint32_t orv_kernel_fs_client_file_readahead_unit(orv_uint64_t stripe_unit_bytes)
{
    if (stripe_unit_bytes < OPEN_PAGE)
        return DEFAULT_READAHEAD_UNIT;
    return (orv_uint32_t)(stripe_unit_bytes / OPEN_PAGE);
}

// Only hands the open to the background-call layer, which runs
// orv_kernel_fs_client_file_fops_open_worker and brings back its 0 or negative errno.
int orv_kernel_fs_client_file_fops_open(struct inode *inode, struct file *file)
{
    return (int)orv_kernel_fs_client_bg_syscall_call(orv_kernel_fs_client_orvnode_of(inode),
                                                     ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN, nullptr, inode, file,
                                                     nullptr, 0, nullptr);
}

// Works with positive errnos inside and negates once at the end. With a holder the calling task
// may leave before the work is done, so the node is taken from the holder and the file is touched
// only inside the critical section or after the transition in open_file_node.
long orv_kernel_fs_client_file_fops_open_worker(struct inode *inode, struct file *file,
                                                orv_fs_client_bg_holder_t *holder)
{
    node_t *node = holder != nullptr ? holder->orvnode : orv_kernel_fs_client_orvnode_of(inode);
    unsigned flags = 0;
    // The open flags are copied while the caller is known to be waiting. If the section cannot be
    // entered, the file is not read at all and the open ends with EACCES.
    bool here = orv_fs_client_bg_syscall_critical_section_begin(holder);
    if (here) {
        flags = file->f_flags;
        orv_fs_client_bg_syscall_critical_section_end(holder);
    }
    open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__OPEN__START, node, flags, (orv_uint64_t)(uintptr_t)file);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.open);
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_status_t rc;
    int err = 0;
    if (!here) {
        err = EACCES;
        goto out;
    }
    // A lock error recorded on the node refuses the open before anything is allocated or counted.
    if ((rc = orv_fs_client_llapi_lock_check_error(node)) != ORV_OK) {
        err = orv_kernel_fs_client_file_failed(rc, 0);
        goto out;
    }
    if ((pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__FD_OPEN, 0)) == nullptr) {
        err = orv_kernel_fs_client_file_failed(ORV_E_NOMEM, 1 - ORV_FS_CLIENT_EXCEPTION_REPORT);
        goto out;
    }
    // Slot 0 is the node that open_file_node names when it asks for the callback, the attributes
    // and the upgrade.
    pa->common.orvnodes[0] = node;
    // Cleared before the lookup because the exit drops whatever credentials it finds here; the
    // failure branch clears it again for the same reason.
    pa->ucreds = nullptr;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    if ((rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds)) != ORV_OK) {
        pa->ucreds = nullptr;
        (void)orv_kernel_fs_client_file_failed(rc, 2 - ORV_FS_CLIENT_EXCEPTION_REPORT);
        // The caller hears EACCES whatever the reason the lookup failed; the real status goes only
        // to the failure report.
        err = EACCES;
        goto out;
    }
    err = open_file_node(node, file, flags, holder, pa);
out:
    // After a successful open the credentials already belong to the file and the pointer is null,
    // so this drop concerns failed opens only.
    if (pa != nullptr) {
        if (pa->ucreds != nullptr)
            orv_sec_ucreds_drop(&pa->ucreds);
        orv_fs_client_packed_args_put(pa);
    }
    // A successful open made this transition in open_file_node before it wrote to the file; a
    // failed one makes it here, and its result no longer matters.
    if (err != 0)
        (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.open, err == 0);
    open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__OPEN__STOP, node, (orv_uint64_t)err,
               (orv_uint64_t)node->open_count);
    return -err;
}

/* ---- release ---------------------------------------------------------------- */

namespace {

// Stays silent when the status says the object no longer exists; any other latched error means
// written data was lost and is logged with the caller's line.
void log_sync_error(node_t *node, orv_status_t status, int line)
{
    if (status != ORV_FS_CLIENT_E_NOENT)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orvfs:fops:release: clearing sync error on object ~I failed with ~E; data was dropped (line %d)\n",
                &node->obj_id, status, line);
}

/* The close of the last descriptor of a file unlinked while open: its
 * hidden name removed in the locked directory, with the credentials of
 * the unlink. 6704 of the coherent or attribute steps does not stop it. */
orv_status_t delete_hidden_name(orv_fs_client_packed_args_t *pa, node_t *node, node_t *dir)
{
    // The record of the hidden name is read under the spinlock. Without one there is nothing to
    // remove, which counts as success.
    orv_spinlock_lock(&node->spinlock);
    orv_fs_client_llapi_silly_rename_t *r = node->u.file.silly_rename;
    orv_spinlock_unlock(&node->spinlock);
    if (r == nullptr)
        return ORV_OK;
    // The removal runs with the credentials stored at the unlink, not those of whoever closes
    // last. The extra reference belongs to the arguments, and the release worker drops it with
    // them.
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_sec_ucreds_take(r->ucreds);
    pa->ucreds = r->ucreds;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = dir;
    // The directory is brought up to date first, callback and then attributes; the attributes are
    // released at once because nothing here reads them.
    orv_status_t rc = orv_kernel_fs_client_file_coherent(pa, ORV_FS_CLIENT_ORVNODE_TP);
    if (rc == ORV_OK) {
        memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(orv_fs_client_llapi_getattr_t));
        rc = orv_fs_client_llapi_attrib_acquire(pa, ORV_FS_CLIENT_ORVNODE_TP, nullptr);
        if (rc == ORV_OK)
            orv_fs_client_llapi_attrib_release(dir);
    }
    // An interrupted step is passed over so that a signal to the closing task does not leave the
    // hidden name behind. Any other failure ends the removal.
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_INTR)
        return rc;
    rc = orv_kernel_fs_client_file_coherent(pa, ORV_FS_CLIENT_ORVNODE_TO);
    if (rc != ORV_OK && rc != ORV_FS_CLIENT_E_INTR)
        return rc;
    orv_fs_client_llapi_file_delete_t *g = orv_fs_client_llapi_file_delete_of(pa);
    memset(g, 0, sizeof(*g));
    g->name = r->name;
    g->flags = ORV_FS_CLIENT_FILE_DELETE_SILLY;
    return orv_fs_client_llapi_file_delete(pa, nullptr);
}

} // namespace

// Dismantles the open-file state here, in the calling task, and hands the worker only the
// credentials. The worker then owns that reference, unless a background call was wanted and no
// thread was launched; in that case it is dropped here.
int orv_kernel_fs_client_file_fops_release(struct inode *inode, struct file *file)
{
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_sec_ucreds_t *ucreds = nullptr;
    auto *priv = static_cast<orv_kernel_fs_client_file_priv_data_t *>(file->private_data);
    if (priv != nullptr) {
        // The layouts live inside the private data, so they are closed before it goes back to the
        // freelist.
        pnfs_file_close(&priv->pnfs_layouts, node); /* the layouts got through this open file */
        ucreds = priv->ucreds;
        orv_freelist_put(orv_fs_client_file_priv_data_freelist, priv);
        file->private_data = nullptr;
    }
    orv_bool_t launched = ORV_FALSE;
    const long rc = orv_kernel_fs_client_bg_syscall_call(node, ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE, &launched,
                                                         inode, ucreds, nullptr, 0, nullptr);
    // Only a mount with a syscall timeout above 0 runs the close on another thread; otherwise a
    // false launched flag does not mean that the worker was skipped.
    const bool background = node->mountpoint != nullptr && node->mountpoint->syscall_timeout > 0;
    if (background && !launched) {
        /* No thread ran the close: the least it must do, here. */
        orv_spinlock_lock(&node->spinlock);
        // Never goes below 0: a count of 1 becomes 0 and is the last close, and a count of 0 stays
        // 0. The test for a hidden name shares the spinlock so that both describe the same moment.
        const orv_int32_t left = node->open_count > 0 ? --node->open_count : 0;
        const bool hidden = left == 0 && is_file(node) && node->u.file.silly_rename != nullptr;
        orv_spinlock_unlock(&node->spinlock);
        open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__CLOSE__PARTIAL_CLEANUP, node, (orv_uint64_t)left,
                   (orv_uint64_t)-rc);
        if (hidden)
            orv_fs_client_llapi_file_silly_rename_on_close(node);
        if (ucreds != nullptr)
            orv_sec_ucreds_drop(&ucreds);
    }
    return (int)rc;
}

// Takes the open off the count, then does the last close's work, all under the file's VFS-level
// lock. Whatever fails, the open is still taken off exactly once, since the kernel will not call
// release again for this file.
long orv_kernel_fs_client_file_fops_release_worker(struct inode *inode, orv_sec_ucreds_t *ucreds,
                                                   orv_fs_client_bg_holder_t *holder)
{
    node_t *node = holder != nullptr ? holder->orvnode : orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.close);
    open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__CLOSE__START, node, (orv_uint64_t)node->open_count, 0);
    // A non-null dir at the exit means that its lock is held; the exit unlocks by that alone, so
    // each path that gives the lock up or fails to get it clears the pointer.
    node_t *dir = nullptr;
    // locked covers the file's VFS-level lock, counted tells that the open is already off the
    // count, last that none remains, and give_back that the callback is to be invalidated at the
    // end.
    bool locked = false, counted = false, last = false, give_back = false;
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_status_t rc = ORV_OK;
    int err = 0;
    bool lock_failed = false;
    for (;;) {
        if ((rc = orv_sys_fs_client_orvnode_vfs_level_lock(node, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE)) !=
            ORV_OK) {
            lock_failed = true;
            goto fail;
        }
        locked = true;
        orv_spinlock_lock(&node->spinlock);
        const orv_int32_t count = node->open_count;
        orv_fs_client_llapi_silly_rename_t *r = is_file(node) ? node->u.file.silly_rename : nullptr;
        // Only the close that would bring the count to 0 needs the directory. On the second pass
        // dir is set, so this branch is skipped and the count is taken down with both locks held.
        if (count == 1 && r != nullptr && dir == nullptr) {
            /* The directory's lock comes first: leave the file's, take
             * both in order, look again. */
            dir = r->dir;
            orv_spinlock_unlock(&node->spinlock);
            orv_sys_fs_client_orvnode_vfs_level_unlock(node);
            locked = false;
            if ((rc = orv_sys_fs_client_orvnode_vfs_level_lock(dir, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE)) !=
                ORV_OK) {
                // The directory's lock was not obtained, so the exit must not release it.
                dir = nullptr;
                lock_failed = true;
                goto fail;
            }
            continue;
        }
        // The count is read again after any relocking, because another open may have come in
        // between. A count of 0 or less is treated as a last close and set to 0.
        if (count <= 1) {
            node->open_count = 0;
            last = true;
        } else {
            node->open_count = count - 1;
        }
        orv_spinlock_unlock(&node->spinlock);
        counted = true;
        // The file was opened again while its lock was given up: for example, the count went from
        // 1 to 2 and is now 1. The hidden name must stay, so the directory's lock is not needed.
        if (!last && dir != nullptr) {
            orv_sys_fs_client_orvnode_vfs_level_unlock(dir);
            dir = nullptr;
        }
        break;
    }
    orv_kernel_fs_client_cache_data_revalidate(node);
    if ((pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__FD_CLOSE, 0)) == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = dir;
    pa->ucreds = nullptr;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    if (is_file(node) && !last) {
        // With other descriptors still open the latched error is reported but kept, so that their
        // closes hear of it too.
        const orv_status_t latched = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
        if (latched != ORV_OK) {
            log_sync_error(node, latched, __LINE__);
            err = EIO;
        }
    } else if (is_file(node)) {
        (void)orv_kernel_fs_client_file_fops_fsync__sync_inode(inode, 0, 0);
        // Reads the latch after the write-back, so that a loss during this last flush is reported
        // by this close. It is cleared here because no other descriptor remains to hear of it.
        const orv_status_t latched = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_CLEAR);
        if (latched != ORV_OK) {
            log_sync_error(node, latched, __LINE__);
            err = EIO;
            give_back = true;
        }
        orv_spinlock_lock(&node->spinlock);
        // A callback held for writing, or a wish for concurrent writers, came from opens that have
        // now ended. The decision is made under the spinlock, but the invalidation waits until the
        // hidden name is removed.
        if (node->callback.cb_type == ORV_FM_CB_TYPE_RW || node->callback.cb_type == ORV_FM_CB_TYPE_CW ||
            node->callback.desired_cb_type == ORV_FM_CB_TYPE_CW)
            give_back = true;
        node->callback.desired_cb_type = ORV_FM_CB_TYPE_EX;
        orv_spinlock_unlock(&node->spinlock);
        (void)orv_fs_client_cap_deprecate_caps_on_orvnode(
            node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_CLEAR_PENDING | ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr,
            nullptr, nullptr);
        /* The end writes just sent may have latched a loss (a file manager
         * that forgot the write after its restart): this close reports and
         * clears it, not the file's next opener. */
        const orv_status_t ended = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_CLEAR);
        if (ended != ORV_OK) {
            // Logged only if the first check found nothing, so one close does not report the loss
            // twice.
            if (err == 0)
                log_sync_error(node, ended, __LINE__);
            err = EIO;
            give_back = true;
        }
        // Set here only for the last close of a file with a hidden name, with both locks held. On
        // failure the jump leaves dir set for the exit to unlock, and the failure path ends the
        // hidden-name record.
        if (dir != nullptr) {
            if ((rc = delete_hidden_name(pa, node, dir)) != ORV_OK)
                goto fail;
            orv_sys_fs_client_orvnode_vfs_level_unlock(dir);
            dir = nullptr;
            orv_fs_client_llapi_file_silly_rename_on_close(node);
        }
        // Comes after the removal of the hidden name, which needs the file's callback itself.
        if (give_back)
            (void)orv_fs_client_coherent_callback_invalidate(node, ORV_TRUE);
        if (ucreds != nullptr)
            orv_fs_client_llapi_lock_unlock_after_intr(node, ucreds);
    }
    goto out;
fail:
    /* An interrupted lock is a restart, which a close cannot be. */
    err = orv_kernel_fs_client_file_failed(rc, -ORV_FS_CLIENT_EXCEPTION_REPORT);
    // Only EINTR, EIO and EBADF, the errors POSIX names for close, pass through; ENOMEM, for
    // example, becomes EIO. A failed VFS-level lock always gives EIO.
    if (lock_failed || (err != EINTR && err != EIO && err != EBADF))
        err = EIO;
    // The lock was not obtained, so the open has not been taken off yet. It is done here under the
    // spinlock alone; otherwise the file would look open for good.
    if (!counted) {
        orv_spinlock_lock(&node->spinlock);
        if (node->open_count > 0)
            node->open_count--;
        last = node->open_count == 0;
        orv_spinlock_unlock(&node->spinlock);
    }
    // The record of the hidden name ends with the last close even if the removal was not reached
    // or failed.
    if (last && is_file(node)) {
        orv_spinlock_lock(&node->spinlock);
        const bool hidden = node->u.file.silly_rename != nullptr;
        orv_spinlock_unlock(&node->spinlock);
        if (hidden)
            orv_fs_client_llapi_file_silly_rename_on_close(node);
    }
out:
    /* A descriptor's no-cache mark (SET_ORV_FLAGS, which any opener may
     * send) ends with a close, not with the orvnode. */
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags &= ~(orv_uint32_t)(ORV_FS_CLIENT_ORVNODE_F_FORCE_FULL_SETATTR | ORV_FS_CLIENT_ORVNODE_F_NO_CACHE);
    orv_spinlock_unlock(&node->spinlock);
    if (ucreds != nullptr)
        orv_sec_ucreds_drop(&ucreds);
    if (locked)
        orv_sys_fs_client_orvnode_vfs_level_unlock(node);
    // Still held only after a failure; the file's lock, taken second, has been released first.
    if (dir != nullptr)
        orv_sys_fs_client_orvnode_vfs_level_unlock(dir);
    open_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__CLOSE__STOP, node, (orv_uint64_t)err, 0);
    if (pa != nullptr) {
        // Null unless delete_hidden_name put the unlink's credentials here; the closer's own were
        // dropped above.
        if (pa->ucreds != nullptr)
            orv_sec_ucreds_drop(&pa->ucreds);
        orv_fs_client_packed_args_put(pa);
    }
    orv_kernel_fs_client_file_end_stat(&timer, &orv_fs_client_opstats_syscall.close, err == 0);
    (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    return -err;
}
