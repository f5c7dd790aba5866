/* Creating and removing names (see orv_kernel_fs_client_dir_names.h). */
#include "fs/client/linux/orv_kernel_fs_client_dir_names.h"

#include <string.h>

#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_unicode.h"
#include "fs/client/linux/orv_kernel_fs_client_admit.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_layout.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_delete.h"
#include "fs/client/orv_fs_client_llapi_dir_fmlookup.h"
#include "fs/client/orv_fs_client_llapi_file_create.h"
#include "fs/client/orv_fs_client_llapi_file_delete.h"
#include "fs/client/orv_fs_client_llapi_file_link.h"
#include "fs/client/orv_fs_client_llapi_file_rename.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/unix/orv_unix_fs_client_acl_edit.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

constexpr orv_uint32_t TRACE_SET = ORV_FS_CLIENT_TRACE_SET_DIR_FILE;
constexpr orv_uint32_t TO = ORV_FS_CLIENT_ORVNODE_TO, TP = ORV_FS_CLIENT_ORVNODE_TP, OO = ORV_FS_CLIENT_ORVNODE_OO,
                       OP = ORV_FS_CLIENT_ORVNODE_OP;
/* The callback type that grants nothing to cache (no cached attributes). */
constexpr orv_uint32_t CB_NC = 5;
constexpr orv_uint32_t NAME_MAX_BYTES = ORV_FS_CLIENT_PATHNAME_VFS_MAX;
constexpr orv_uint32_t SYMLINK_MODE = 0120777;
constexpr orv_uint32_t MKDIR_SETGID = 0x400;
constexpr orv_uint32_t DEV_MINOR_BITS = 20;
/* The create's extra class, and that of the names' other operations. */
constexpr orv_uint32_t EXTRA_CREATE = 1;
/* The nested block that fetches a removed or replaced object's attributes. */
constexpr orv_uint32_t OP_AUX = ORV_FS_CLIENT_OP__FILE__SILLYRENAME;
/* Fs flags every new object gets, and one whose name starts with a dot. */
constexpr orv_uint64_t FS_FLAG_ARCHIVE = 1, FS_FLAG_HIDDEN = 2;

orv_fs_client_cache_orvnode_t *node_of(struct inode *inode) { return orv_kernel_fs_client_orvnode_of(inode); }
bool read_only(struct inode *inode) { return (inode->i_sb->s_flags & MS_RDONLY) != 0; }
bool deleted(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const bool gone = (node->sys_specific.flags & ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED) != 0;
    orv_spinlock_unlock(&node->spinlock);
    return gone;
}
void dentry_flags_set(struct dentry *d, unsigned int flags)
{
    spin_lock(&d->d_lock);
    d->d_flags.fetch_or(flags);
    spin_unlock(&d->d_lock);
}
bool dentry_has(struct dentry *d, unsigned int flag) { return (d->d_flags.load() & flag) != 0; }
void trace64(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(TRACE_SET, orv_fs_client_trace_insert__type_data_64_impl(
                                       msg, node != nullptr ? &node->obj_id : nullptr, v1, v2));
}

/* One namespace call: its statistic, admission, frame, held-back break
 * work, names and outcome, released in reverse order by finish(). */
struct names_call {
    orv_timer_cc64_t timer;
    orv_opstat_t *stat = nullptr;
    orv_uint32_t stop_msg = 0;
    orv_fs_client_cache_orvnode_t *dir = nullptr; /* the traced and admitted directory */
    bool admitted = false;
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_fs_client_cache_orvnode_t *held = nullptr; /* whose break work is held back */
    orv_uint16_t break_work = 0;
    orv_fs_client_llapi_pathname_t *name = nullptr, *name2 = nullptr;
    int err = 0;

    names_call(orv_opstat_t *s, orv_uint32_t start_msg, orv_uint32_t stop, orv_fs_client_cache_orvnode_t *d,
               orv_uint64_t v1, orv_uint64_t v2)
        : stat(s), stop_msg(stop), dir(d)
    {
        orv_opstat_begin_op(&timer, stat);
        trace64(start_msg, d, v1, v2);
    }

    /* An unexpected failure (resources, credentials): reported. */
    int logged(orv_status_t status, int e, int line)
    {
        orv_int32_t rollback = line - ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception_begin_handler_proc(status, e, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                                   (orv_uint32_t)line);
        return err = e;
    }
    /* A step's status as an errno: traced only. */
    int failed(orv_status_t status, int line)
    {
        const int e = orv_sys_fs_client_errno_convert_rc(status, __FILE__, line);
        orv_int32_t rollback = line;
        orv_fs_client_exception_begin_handler_proc(status, e, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                                   (orv_uint32_t)line);
        return err = e;
    }
    int plain(int e) { return err = e; }

    /* Admission and the frame: 0 or the errno (already recorded). */
    int start(struct inode *dir_inode, orv_uint32_t op, orv_uint32_t extra)
    {
        const orv_status_t rc = orv_kernel_fs_client_admit_vfs_operation(dir_inode);
        if (rc != ORV_OK)
            return plain(orv_sys_fs_client_errno_convert_rc(rc, __FILE__, __LINE__));
        admitted = true;
        pa = _orv_fs_client_packed_args_get(op, extra);
        if (pa == nullptr)
            return logged(ORV_E_NOMEM, ENOMEM, __LINE__);
        orv_fs_client_sys_eintr_fill(&pa->eintr);
        return 0;
    }
    void hold(orv_fs_client_cache_orvnode_t *node)
    {
        held = node;
        orv_fs_client_callback_allow_pending_break_work(node);
    }
    /* The calling task's credentials into the frame. */
    int credentials()
    {
        const orv_status_t rc = orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &pa->ucreds);
        if (rc != ORV_OK)
            return logged(rc, EACCES, __LINE__);
        return 0;
    }
    /* The dentry's name, tagged for the wire. */
    int build_name(const struct qstr *q, orv_fs_client_llapi_pathname_t **out)
    {
        orv_status_t rc = orv_fs_client_llapi_pathname_create_from_buf(q->name, q->len, out);
        if (rc != ORV_OK)
            return logged(rc, ENOMEM, __LINE__);
        rc = orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext(*out, NAME_MAX_BYTES);
        if (rc != ORV_OK)
            return failed(rc, __LINE__);
        return 0;
    }
    /* The callback (and coherent state) of the frame's orvnode in slot. */
    int coherent(orv_uint8_t slot)
    {
        pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
        const orv_status_t rc = orv_fs_client_coherent_get(pa, slot, nullptr, nullptr, nullptr);
        if (rc != ORV_OK)
            return failed(rc, __LINE__);
        return 0;
    }
    /* The directory's cached length (~0 when the callback says its
     * attributes are not cached and none were fetched) and setgid flag. */
    int dir_attributes(orv_uint64_t *counter, orv_uint64_t *len, bool *setgid)
    {
        const orv_fs_client_coherent_result_t *slot = &pa->coherent[TP];
        if (slot->cb_type == CB_NC && !(slot->result_flags & ORV_FS_CLIENT_COHERENT_RES_REPEAT)) {
            orv_fs_client_opstat_add(counter, (orv_uint64_t)1);
            *len = ~(orv_uint64_t)0;
            if (setgid != nullptr)
                *setgid = false;
            return 0;
        }
        return fetch_length(TP, len, setgid);
    }
    int fetch_length(orv_uint32_t slot, orv_uint64_t *len, bool *setgid)
    {
        memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(orv_fs_client_llapi_getattr_t));
        const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(pa, slot, nullptr);
        if (rc != ORV_OK)
            return failed(rc, __LINE__);
        orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[slot];
        *len = node->attribs.cached_length;
        if (setgid != nullptr)
            *setgid = (node->attribs.obj_flags & ORV_FS_FLAG_SETGID) != 0;
        orv_fs_client_llapi_attrib_release(node);
        return 0;
    }

    /* Releases in reverse order; whether break work arrived meanwhile is
     * left in break_work. 0 or -errno. */
    int finish()
    {
        orv_fs_client_llapi_pathname_destroy(&name2);
        orv_fs_client_llapi_pathname_destroy(&name);
        if (pa != nullptr && pa->ucreds != nullptr)
            orv_sec_ucreds_drop(&pa->ucreds);
        if (held != nullptr)
            orv_fs_client_callback_process_pending_break_work(held, &break_work);
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        pa = nullptr;
        if (admitted)
            orv_kernel_fs_client_complete_vfs_operation();
        orv_opstat_end_op(&timer, stat, err == 0 ? ORV_TRUE : ORV_FALSE);
        trace64(stop_msg, dir, (orv_uint64_t)err, 0);
        return -err;
    }
};

/* A nested block sharing the call's credentials, for the object of the
 * main block's slot from as its slot 2 (and the directory of slot 1 as its
 * slot 3 when with_dir). */
orv_fs_client_packed_args_t *aux_get(names_call &c, orv_uint32_t from, bool with_dir)
{
    orv_fs_client_packed_args_t *aux = _orv_fs_client_packed_args_get(OP_AUX, 0);
    if (aux == nullptr)
        return nullptr;
    aux->eintr = c.pa->eintr;
    aux->ucreds = c.pa->ucreds;
    aux->common.orvnodes[OO] = c.pa->common.orvnodes[from];
    aux->coherent[OO] = c.pa->coherent[from];
    if (with_dir) {
        aux->common.orvnodes[OP] = c.pa->common.orvnodes[TP];
        aux->coherent[OP] = c.pa->coherent[TP];
    }
    return aux;
}
void aux_put(orv_fs_client_packed_args_t **aux)
{
    if (*aux == nullptr)
        return;
    (*aux)->ucreds = nullptr; /* the call's */
    orv_fs_client_packed_args_put(*aux);
    *aux = nullptr;
}
/* The object's attributes through the nested block (slot 2). */
orv_status_t aux_fetch(orv_fs_client_packed_args_t *aux)
{
    memset(orv_fs_client_llapi_getattr(aux), 0, sizeof(orv_fs_client_llapi_getattr_t));
    const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(aux, OO, nullptr);
    if (rc == ORV_OK)
        orv_fs_client_llapi_attrib_release(aux->common.orvnodes[OO]);
    return rc;
}

/* After an unlink or rmdir: a break that arrived meanwhile, or a
 * directory held without cached state, leaves the name to be asked. */
void mark_if_broken(names_call &c, orv_uint32_t dir_cb_type, orv_fs_client_cache_orvnode_t *victim,
                    struct dentry *dentry)
{
    if (c.break_work == 0 && dir_cb_type != CB_NC)
        return;
    spin_lock(&dentry->d_lock);
    dentry->d_time = 0;
    dentry->d_flags.fetch_or(ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
    spin_unlock(&dentry->d_lock);
    ORV_FS_CLIENT_TRACE(TRACE_SET, orv_fs_client_trace_insert__type_data_32_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__INFO, &victim->obj_id,
                                       (orv_uint32_t)__LINE__, (orv_uint32_t)(uintptr_t)dentry, 0,
                                       dentry->d_flags.load()));
}

/* ---- create, mkdir, mknod, symlink ---- */

struct create_kind {
    orv_uint32_t op, kind;
    orv_opstat_t *stat;
    orv_uint32_t start_msg, stop_msg;
    orv_uint64_t *nc_skip;
};

int create_common(const create_kind &k, struct inode *dir_inode, struct dentry *dentry, int mode, dev_t dev,
                  const char *target)
{
    orv_fs_client_cache_orvnode_t *dir = node_of(dir_inode);
    names_call c(k.stat, k.start_msg, k.stop_msg, dir, (orv_uint64_t)(uintptr_t)dentry, (orv_uint64_t)mode);
    const bool is_dir = k.kind == ORV_FS_CLIENT_CREATE_DIR;
    const orv_fs_client_sdk_layout_t *layout = nullptr;
    if (k.kind == ORV_FS_CLIENT_CREATE_FILE || is_dir)
        layout = static_cast<const orv_fs_client_sdk_layout_t *>(dentry->d_fsdata);
    orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(dentry);
    orv_fs_client_llapi_pathname_t *target_name = nullptr;
    orv_sm_attr_set_t set{}; /* its sections are the ones below */
    orv_sm_attr_obj_common_v1_t common{};
    orv_sm_attr_obj_fs_obj_v1_t fs_obj{};
    orv_sm_attr_obj_agg_v1_t agg{};
    orv_sm_attr_obj_fs_dir_v1_t fs_dir{};
    orv_fs_ace_t aces[ORV_UNIX_FS_CLIENT_ACL_NEW_OBJ_MAX];
    orv_uint32_t ace_count = 0;
    orv_uint64_t dir_len = 0;
    bool setgid = false;
    orv_status_t rc;
    orv_uint32_t obj_mode = (orv_uint32_t)mode;
    orv_uint64_t fs_flags = FS_FLAG_ARCHIVE;

    if (read_only(dir_inode)) {
        c.plain(EROFS);
        goto out;
    }
    if (c.start(dir_inode, k.op, EXTRA_CREATE) != 0)
        goto out;
    c.pa->common.orvnodes[TP] = dir;
    c.hold(dir);
    if (is_dir && dir->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR) {
        c.plain(EPERM);
        goto out;
    }
    if (c.credentials() != 0 || c.coherent(TP) != 0 || c.dir_attributes(k.nc_skip, &dir_len, &setgid) != 0 ||
        c.build_name(&dentry->d_name, &c.name) != 0)
        goto out;
    if (target != nullptr) {
        const size_t len = strlen(target);
        if (len > ORV_KERNEL_FS_CLIENT_SYMLINK_TARGET_MAX) {
            c.plain(ENAMETOOLONG);
            goto out;
        }
        rc = orv_fs_client_llapi_pathname_create_from_buf(reinterpret_cast<const orv_uint8_t *>(target),
                                                          (orv_uint32_t)len, &target_name);
        if (rc != ORV_OK) {
            c.logged(rc, ENOMEM, __LINE__);
            goto out;
        }
        rc = orv_fs_client_llapi_pathname_unicodize_ascii_ext(target_name, ORV_KERNEL_FS_CLIENT_SYMLINK_TARGET_MAX);
        if (rc != ORV_OK) {
            c.failed(rc, __LINE__);
            goto out;
        }
        obj_mode = SYMLINK_MODE;
    }
    if (is_dir && setgid)
        obj_mode |= MKDIR_SETGID;
    if (dentry->d_name.len > 0 && dentry->d_name.name[0] == '.')
        fs_flags |= FS_FLAG_HIDDEN;
    orv_fs_client_llapi_attrib_initialize_attr_set(&set, &common, &fs_obj, layout != nullptr ? &agg : nullptr,
                                                   layout != nullptr && is_dir ? &fs_dir : nullptr);
    rc = orv_kernel_fs_client_internal_build_attrset((int)obj_mode, nullptr, &fs_flags, layout, ORV_TRUE, ORV_FALSE,
                                                     is_dir ? ORV_TRUE : ORV_FALSE, &set);
    if (rc == ORV_OK)
        rc = orv_unix_fs_client_acl_set_new_obj_owner_pgroup_acl(k.kind, obj_mode, setgid ? ORV_TRUE : ORV_FALSE,
                                                                 TP, c.pa, &fs_obj, &ace_count, aces);
    if (rc != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    (void)orv_fs_client_llapi_attrib_finalize_attr_set(&set);
    {
        orv_fs_client_llapi_file_create_t *g = orv_fs_client_llapi_file_create_of(c.pa);
        memset(g, 0, sizeof(*g));
        g->kind = k.kind;
        g->name = c.name;
        g->attr_set = &set;
        g->aces.size = (orv_rpc_arrdim_t)ace_count;
        g->aces.data = aces;
        g->parent_len = dir_len;
        g->target = target_name;
        g->major = (orv_uint32_t)(dev >> DEV_MINOR_BITS);
        g->minor = (orv_uint32_t)(dev & ((1u << DEV_MINOR_BITS) - 1));
        rc = orv_fs_client_llapi_file_create(c.pa, nullptr);
    }
    if (rc == ORV_FS_CLIENT_E_EXISTS && k.kind == ORV_FS_CLIENT_CREATE_FILE) {
        /* Another client made the name since our lookup: take its object. */
        c.pa->common.orvnodes[TO] = nullptr;
        orv_fs_client_llapi_dir_fmlookup_t *l = orv_fs_client_llapi_dir_fmlookup_of(c.pa);
        memset(l, 0, sizeof(*l));
        l->name = c.name;
        l->dir_size = dir_len;
        l->flags = 0;
        rc = orv_fs_client_llapi_dir_fmlookup(c.pa, nullptr);
        if (rc == ORV_FS_CLIENT_E_NOENT)
            ORV_FS_CLIENT_OPSTAT_INC(op__vfs_create__non_excl_race);
    }
    if (rc != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    orv_kernel_fs_client_cache_name_dentry_instantiate(dentry, c.pa);
out:
    if (c.err != 0)
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
    orv_fs_client_llapi_pathname_destroy(&target_name);
    return c.finish();
}

/* The object type of a mknod's file type; 0 for one it cannot make. */
orv_uint32_t mknod_kind(int mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return ORV_FS_CLIENT_CREATE_FIFO;
    case S_IFSOCK:
        return ORV_FS_CLIENT_CREATE_SOCKET;
    case S_IFCHR:
        return ORV_FS_CLIENT_CREATE_CHAR_DEV;
    case S_IFBLK:
        return ORV_FS_CLIENT_CREATE_BLOCK_DEV;
    default:
        return 0;
    }
}

} // namespace

int orv_kernel_fs_client_dir_iops_create(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *)
{
    const create_kind k = {ORV_FS_CLIENT_OP__FILE__CREATE,
                           ORV_FS_CLIENT_CREATE_FILE,
                           &orv_fs_client_opstats_syscall.create,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__CREATE__START,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__CREATE__STOP,
                           &orv_fs_client_opstats.attrib__nc_skip_create};
    return create_common(k, dir, dentry, mode, 0, nullptr);
}

int orv_kernel_fs_client_dir_iops_mkdir(struct inode *dir, struct dentry *dentry, int mode)
{
    const create_kind k = {ORV_FS_CLIENT_OP__DIR__CREATE,
                           ORV_FS_CLIENT_CREATE_DIR,
                           &orv_fs_client_opstats_syscall.mkdir,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKDIR__START,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKDIR__STOP,
                           &orv_fs_client_opstats.attrib__nc_skip_mkdir};
    return create_common(k, dir, dentry, mode | S_IFDIR, 0, nullptr);
}

int orv_kernel_fs_client_dir_iops_mknod(struct inode *dir, struct dentry *dentry, int mode, dev_t dev)
{
    const orv_uint32_t kind = mknod_kind(mode);
    if (kind == 0) {
        /* A regular file (or an unknown type) is not made here. */
        names_call c(&orv_fs_client_opstats_syscall.mknod, ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKNOD__START,
                     ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKNOD__STOP, node_of(dir),
                     (orv_uint64_t)(uintptr_t)dentry, (orv_uint64_t)mode);
        orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(dentry);
        c.plain(read_only(dir) ? EROFS : EPERM);
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
        return c.finish();
    }
    const create_kind k = {ORV_FS_CLIENT_OP__DEVICE__CREATE,
                           kind,
                           &orv_fs_client_opstats_syscall.mknod,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKNOD__START,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKNOD__STOP,
                           &orv_fs_client_opstats.attrib__nc_skip_mknod};
    return create_common(k, dir, dentry, mode, dev, nullptr);
}

int orv_kernel_fs_client_dir_iops_symlink(struct inode *dir, struct dentry *dentry, const char *target)
{
    const create_kind k = {ORV_FS_CLIENT_OP__SYMLINK__CREATE,
                           ORV_FS_CLIENT_CREATE_SYMLINK,
                           &orv_fs_client_opstats_syscall.symlink,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__SYMLINK__START,
                           ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__SYMLINK__STOP,
                           &orv_fs_client_opstats.attrib__nc_skip_symlink};
    return create_common(k, dir, dentry, (int)SYMLINK_MODE, 0, target);
}

/* ---- link ---- */

int orv_kernel_fs_client_dir_iops_link(struct dentry *old_dentry, struct inode *dir_inode, struct dentry *dentry)
{
    orv_fs_client_cache_orvnode_t *dir = node_of(dentry->d_parent->d_inode);
    names_call c(&orv_fs_client_opstats_syscall.link, ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__LINK__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__LINK__STOP, dir, (orv_uint64_t)(uintptr_t)dentry, 0);
    orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(dentry);
    struct inode *src_inode = old_dentry->d_inode;
    orv_fs_client_cache_orvnode_t *src = node_of(src_inode);
    orv_uint64_t dir_len = 0;
    orv_status_t rc;
    if (read_only(dir_inode)) {
        c.plain(EROFS);
        goto out;
    }
    if (S_ISDIR(src_inode->i_mode)) {
        c.plain(EPERM);
        goto out;
    }
    if (c.start(dir_inode, ORV_FS_CLIENT_OP__FILE__LINK, 0) != 0)
        goto out;
    c.pa->common.orvnodes[TP] = dir;
    c.pa->common.orvnodes[TO] = src;
    trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__LINK__TARGET, src, (orv_uint64_t)(uintptr_t)old_dentry, 0);
    c.hold(dir);
    if (c.credentials() != 0)
        goto out;
    ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa->common.orvnodes[0])->sys_specific.inode))->i_mutex)));
    if (deleted(src)) {
        c.plain(ENOENT);
        goto out;
    }
    if (c.build_name(&dentry->d_name, &c.name) != 0 || c.coherent(TO) != 0 || c.coherent(TP) != 0 ||
        c.fetch_length(TP, &dir_len, nullptr) != 0)
        goto out;
    orv_fs_client_llapi_file_link_create_of(c.pa)->name = c.name;
    rc = orv_fs_client_llapi_file_link_create(c.pa, nullptr);
    if (rc != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    orv_sys_fs_client_orvnode_shared_take(src);
    orv_kernel_fs_client_cache_name_dentry_instantiate(dentry, c.pa);
out:
    if (c.err != 0)
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
    return c.finish();
}

/* ---- unlink ---- */

int orv_kernel_fs_client_dir_iops_unlink(struct inode *dir_inode, struct dentry *dentry)
{
    orv_fs_client_cache_orvnode_t *dir = node_of(dir_inode);
    struct inode *inode = dentry->d_inode;
    orv_fs_client_cache_orvnode_t *victim = node_of(inode);
    names_call c(&orv_fs_client_opstats_syscall.unlink, ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__REMOVE__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__REMOVE__STOP, dir, (orv_uint64_t)(uintptr_t)victim,
                 (orv_uint64_t)(uintptr_t)dir_inode);
    orv_fs_client_packed_args_t *aux = nullptr;
    orv_uint64_t dir_len = 0;
    orv_uint32_t dir_cb = 0;
    orv_status_t rc;
    bool hidden_only = false, silly = false;
    if (S_ISDIR(inode->i_mode)) {
        c.plain(EISDIR);
        goto out;
    }
    if (read_only(dir_inode)) {
        c.plain(EROFS);
        goto out;
    }
    if (c.start(dir_inode, ORV_FS_CLIENT_OP__FILE__DELETE, 0) != 0)
        goto out;
    c.pa->common.orvnodes[TP] = dir;
    c.pa->common.orvnodes[TO] = victim;
    c.hold(dir);
    if (c.credentials() != 0)
        goto out;
    ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa->common.orvnodes[0])->sys_specific.inode))->i_mutex)));
    if (deleted(victim)) {
        c.plain(ENOENT);
        goto out;
    }
    if ((rc = orv_fs_client_perm_unlink_perm_check(dir, c.pa->ucreds, nullptr)) != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    if (c.build_name(&dentry->d_name, &c.name) != 0 || c.coherent(TP) != 0 ||
        c.dir_attributes(&orv_fs_client_opstats.attrib__nc_skip_delete, &dir_len, nullptr) != 0 ||
        c.coherent(TO) != 0)
        goto out;
    dir_cb = c.pa->coherent[TP].cb_type;
    if ((aux = aux_get(c, TO, true)) == nullptr) {
        c.logged(ORV_E_NOMEM, ENOMEM, __LINE__);
        goto out;
    }
    if ((rc = aux_fetch(aux)) != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    if (victim->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        orv_spinlock_lock(&victim->spinlock);
        if (victim->u.file.silly_rename != nullptr)
            hidden_only = dentry_has(dentry, ORV_DCACHE_SILLY_NAME);
        else
            silly = victim->open_count > 0;
        orv_spinlock_unlock(&victim->spinlock);
    }
    if (hidden_only) {
        /* The hidden name goes at the file's last close. */
    } else if (silly) {
        orv_fs_client_llapi_file_rename_of(aux)->old_name = c.name;
        if ((rc = orv_fs_client_llapi_file_silly_rename(aux, nullptr)) != ORV_OK) {
            c.failed(rc, __LINE__);
            goto out;
        }
        dentry_flags_set(dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_SILLY_NAME | ORV_DCACHE_NO_EXPIRY);
    } else {
        c.pa->coherent[TO] = aux->coherent[OO];
        orv_fs_client_llapi_file_delete_t *g = orv_fs_client_llapi_file_delete_of(c.pa);
        memset(g, 0, sizeof(*g));
        g->name = c.name;
        if ((rc = orv_fs_client_llapi_file_delete(c.pa, nullptr)) != ORV_OK) {
            c.failed(rc, __LINE__);
            goto out;
        }
    }
out:
    aux_put(&aux);
    if (c.err != 0) {
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
        return c.finish();
    }
    const int result = c.finish();
    if (!hidden_only && !silly)
        mark_if_broken(c, dir_cb, victim, dentry);
    return result;
}

/* ---- rmdir ---- */

int orv_kernel_fs_client_dir_iops_rmdir(struct inode *dir_inode, struct dentry *dentry)
{
    orv_fs_client_cache_orvnode_t *dir = node_of(dir_inode);
    struct inode *inode = dentry->d_inode;
    orv_fs_client_cache_orvnode_t *victim = node_of(inode);
    names_call c(&orv_fs_client_opstats_syscall.rmdir, ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RMDIR__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RMDIR__STOP, dir, (orv_uint64_t)(uintptr_t)dentry, 0);
    orv_uint64_t dir_len = 0;
    orv_uint32_t dir_cb = 0;
    orv_status_t rc = ORV_OK;
    if (!S_ISDIR(inode->i_mode)) {
        c.plain(ENOTDIR);
        goto out;
    }
    if (c.start(dir_inode, ORV_FS_CLIENT_OP__DIR__DELETE, 0) != 0)
        goto out;
    c.pa->common.orvnodes[TO] = victim;
    c.pa->common.orvnodes[TP] = dir;
    c.hold(dir);
    if (c.credentials() != 0)
        goto out;
    if (deleted(victim)) {
        c.plain(ENOENT);
        goto out;
    }
    if (c.coherent(TP) != 0 || c.dir_attributes(&orv_fs_client_opstats.attrib__nc_skip_rmdir, &dir_len, nullptr) != 0 ||
        c.coherent(TO) != 0 || c.build_name(&dentry->d_name, &c.name) != 0)
        goto out;
    dir_cb = c.pa->coherent[TP].cb_type;
    {
        orv_fs_client_llapi_dir_delete_t *g = orv_fs_client_llapi_dir_delete_of(c.pa);
        memset(g, 0, sizeof(*g));
        g->name = c.name;
        rc = orv_fs_client_llapi_dir_delete(c.pa, nullptr);
    }
    if (rc != ORV_OK) {
        /* Already gone elsewhere: the name goes from the cache too. */
        if (rc == ORV_FS_CLIENT_E_NOENT)
            d_delete(dentry);
        c.failed(rc, __LINE__);
    }
out:
    const int result = c.finish();
    if (result == 0)
        mark_if_broken(c, dir_cb, victim, dentry);
    return result;
}

/* ---- rename ---- */

namespace {

/* Whether two directories lie in one volume and realm: 0 (*same set),
 * or the comparison's failure. */
orv_status_t same_volume(orv_fs_client_cache_orvnode_t *a, orv_fs_client_cache_orvnode_t *b, bool *same)
{
    *same = true;
    if (a == b)
        return ORV_OK;
    orv_status_t rc = ORV_OK;
    orv_spinlock_double_lock(&a->spinlock, &b->spinlock);
    if (a->obj_id.dev_id != b->obj_id.dev_id || a->obj_id.grp_id != b->obj_id.grp_id) {
        *same = false;
    } else if (a->realm != b->realm) {
        if (a->realm == nullptr || b->realm == nullptr) {
            *same = false;
        } else {
            int cmp = 0;
            rc = orv_unicode_strcmp(a->realm->name, b->realm->name, &cmp);
            *same = rc == ORV_OK && cmp == 0;
        }
    }
    orv_spinlock_unlock(&b->spinlock);
    orv_spinlock_unlock(&a->spinlock);
    return rc;
}

/* A regular file's hidden name of a silly rename, on a dentry carrying it. */
bool silly_name(orv_fs_client_cache_orvnode_t *node, struct dentry *d)
{
    if (node == nullptr || node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return false;
    orv_spinlock_lock(&node->spinlock);
    const bool has = node->u.file.silly_rename != nullptr;
    orv_spinlock_unlock(&node->spinlock);
    return has && dentry_has(d, ORV_DCACHE_SILLY_NAME);
}

void unhash(struct dentry *d)
{
    spin_lock(&dcache_lock);
    spin_lock(&d->d_lock);
    __d_drop(d);
    spin_unlock(&d->d_lock);
    spin_unlock(&dcache_lock);
}

} // namespace

int orv_kernel_fs_client_dir_iops_rename(struct inode *old_dir_inode, struct dentry *old_dentry,
                                         struct inode *new_dir_inode, struct dentry *new_dentry)
{
    orv_fs_client_cache_orvnode_t *old_dir = node_of(old_dir_inode), *new_dir = node_of(new_dir_inode);
    names_call c(&orv_fs_client_opstats_syscall.rename, ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RENAME__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RENAME__STOP, old_dir, (orv_uint64_t)(uintptr_t)old_dentry,
                 (orv_uint64_t)(uintptr_t)new_dentry);
    struct inode *src_inode = old_dentry->d_inode;
    orv_fs_client_cache_orvnode_t *src = node_of(src_inode);
    orv_fs_client_cache_orvnode_t *target = new_dentry->d_inode != nullptr ? node_of(new_dentry->d_inode) : nullptr;
    struct dentry *rehash = nullptr, *fresh = nullptr, *onto = new_dentry;
    orv_fs_client_packed_args_t *aux = nullptr;
    orv_fs_client_cache_orvnode_t *hidden_target = nullptr;
    bool src_locked = false, same = true;
    orv_status_t rc;
    if (read_only(new_dir_inode) || read_only(src_inode)) {
        c.plain(EROFS);
        goto out;
    }
    /* No lookup may find the target name while the rename runs. */
    if (!d_unhashed(new_dentry)) {
        unhash(new_dentry);
        rehash = new_dentry;
    }
    if (c.start(old_dir_inode, ORV_FS_CLIENT_OP__FILE__RENAME, 0) != 0)
        goto out;
    c.pa->common.orvnodes[OP] = old_dir;
    c.pa->common.orvnodes[OO] = src;
    c.pa->common.orvnodes[TP] = new_dir;
    if ((rc = same_volume(old_dir, new_dir, &same)) != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    if (!same) {
        c.plain(EXDEV);
        goto out;
    }
    c.hold(new_dir);
    if (target != nullptr)
        c.pa->common.orvnodes[TO] = target;
    if (c.credentials() != 0)
        goto out;
    if ((rc = orv_sys_fs_client_orvnode_vfs_level_lock(src, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE)) != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    src_locked = true;
    ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa->common.orvnodes[2])->sys_specific.inode))->i_mutex)));
    if (deleted(src)) {
        c.plain(ENOENT);
        goto out;
    }
    if (target != nullptr) {
        ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa->common.orvnodes[0])->sys_specific.inode))->i_mutex)));
        if (deleted(target)) {
            c.plain(ENOENT);
            goto out;
        }
    }
    if (silly_name(src, old_dentry) || silly_name(target, new_dentry)) {
        c.plain(EBUSY);
        goto out;
    }
    if (c.coherent(OP) != 0 || c.coherent(OO) != 0 || c.coherent(TP) != 0 ||
        (target != nullptr && c.coherent(TO) != 0) || c.build_name(&old_dentry->d_name, &c.name) != 0 ||
        c.build_name(&new_dentry->d_name, &c.name2) != 0)
        goto out;
    if (target != nullptr) {
        if ((aux = aux_get(c, TO, false)) == nullptr) {
            c.logged(ORV_E_NOMEM, ENOMEM, __LINE__);
            goto out;
        }
        aux->common.orvnodes[OP] = new_dir;
        aux->coherent[OP] = c.pa->coherent[TP];
        if ((rc = aux_fetch(aux)) != ORV_OK) {
            c.failed(rc, __LINE__);
            goto out;
        }
        bool open_file = false;
        if (target->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
            orv_spinlock_lock(&target->spinlock);
            open_file = target->open_count > 0 && target->u.file.silly_rename == nullptr;
            orv_spinlock_unlock(&target->spinlock);
        }
        if (open_file) {
            /* Hide the open target first; the rename then has none. */
            fresh = d_alloc(new_dentry->d_parent, &new_dentry->d_name);
            if (fresh == nullptr) {
                c.logged(ORV_E_NOMEM, ENOMEM, __LINE__);
                goto out;
            }
            orv_fs_client_llapi_file_rename_of(aux)->old_name = c.name2;
            if ((rc = orv_fs_client_llapi_file_silly_rename(aux, nullptr)) != ORV_OK) {
                c.failed(rc, __LINE__);
                goto out;
            }
            hidden_target = target;
            dentry_flags_set(new_dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
            fresh->d_time = new_dentry->d_parent->d_time;
            d_instantiate(fresh, nullptr);
            _orv_kernel_fs_client_cache_name_add_trace(new_dir, nullptr, fresh, __LINE__);
            c.pa->common.orvnodes[TO] = nullptr;
            memset(&c.pa->coherent[TO], 0, sizeof(c.pa->coherent[TO]));
            onto = fresh;
            rehash = fresh;
        }
        aux_put(&aux);
    }
    if (old_dentry->d_count.load() > 1)
        shrink_dcache_parent(old_dentry);
    {
        orv_fs_client_llapi_file_rename_t *g = orv_fs_client_llapi_file_rename_of(c.pa);
        memset(g, 0, sizeof(*g));
        g->old_name = c.name;
        g->new_name = c.name2;
        rc = orv_fs_client_llapi_file_rename(c.pa, nullptr);
    }
    if (rc != ORV_OK) {
        c.failed(rc, __LINE__);
        goto out;
    }
    if (rehash != nullptr)
        d_rehash(rehash);
    rehash = nullptr;
    d_move(old_dentry, onto);
out:
    if (c.err != 0 && hidden_target != nullptr)
        orv_fs_client_llapi_file_silly_rename_on_close(hidden_target);
    aux_put(&aux);
    if (src_locked)
        orv_sys_fs_client_orvnode_vfs_level_unlock(src);
    if (c.err != 0) {
        if (rehash != nullptr)
            d_rehash(rehash);
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(onto);
    }
    const int result = c.finish();
    if (fresh != nullptr)
        dput(fresh);
    return result;
}
