/*
 * Creating and removing names: create, mkdir, mknod, symlink, link,
 * unlink, rmdir and rename of the directory inode table (see
 * orv_kernel_fs_client_dir.h). Each turns one VFS call into one request of
 * the file-manager namespace engines, in the operation frame, and brings
 * the dentries into line with the answer: a new object's attributes,
 * owner, group and ACL are computed here; a regular file still open when
 * its last name goes is renamed to a hidden ".orvfs." name instead (silly
 * rename) and removed at its last close; a dentry that may have gone stale
 * during the call is marked so that its next use asks the file manager.
 *
 * Locks: the kernel holds the directories' i_mutex (and the victim's or
 * target's); rename takes the source inode's i_mutex too, the only lock
 * held across a request here. Orvnode spin locks only for flag tests.
 */
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_vfs_frame.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_unicode.h"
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

constexpr orv_uint32_t NAMES_TRACE_SET = ORV_FS_CLIENT_TRACE_SET_DIR_FILE;
constexpr orv_uint32_t TO = ORV_FS_CLIENT_ORVNODE_TO, TP = ORV_FS_CLIENT_ORVNODE_TP, OO = ORV_FS_CLIENT_ORVNODE_OO,
                       OP = ORV_FS_CLIENT_ORVNODE_OP;
/* The callback type that grants nothing to cache (no cached attributes). */
constexpr orv_uint32_t CB_NC = 5;
constexpr orv_uint32_t NAME_MAX_BYTES = ORV_FS_CLIENT_PATHNAME_VFS_MAX;
constexpr orv_uint32_t SYMLINK_MODE = 0120777;
/* The longest target: a link's data is its target tagged and terminated
 * in at most 4095 bytes, all a read takes, so that what is made reads
 * back (a 4094-byte target would be made and then never read). */
constexpr orv_uint32_t SYMLINK_TARGET_MAX = ORV_FS_CLIENT_SYMLINK_TARGET_MAX - 2;
constexpr orv_uint32_t MKDIR_SETGID = 0x400;
constexpr orv_uint32_t DEV_MINOR_BITS = 20;
/* The create's extra class, and that of the names' other operations. */
constexpr orv_uint32_t EXTRA_CREATE = 1;
/* The nested block that fetches a removed or replaced object's attributes. */
constexpr orv_uint32_t OP_AUX = ORV_FS_CLIENT_OP__FILE__SILLYRENAME;
/* Fs flags every new object gets, and one whose name starts with a dot. */
constexpr orv_uint64_t FS_FLAG_ARCHIVE = 1, FS_FLAG_HIDDEN = 2;

orv_fs_client_cache_orvnode_t *names_node_of(struct inode *inode) { return orv_kernel_fs_client_orvnode_of(inode); }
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
void names_trace64(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(NAMES_TRACE_SET, orv_fs_client_trace_insert__type_data_64_impl(
                                             msg, node != nullptr ? &node->obj_id : nullptr, v1, v2));
}

/* The call's frame with the steps the name-changing operations share;
 * every failure leaves its -errno in err. */
struct names_call {
    orv_kernel_fs_client_vfs_frame_t f;
    orv_uint32_t stop_msg;
    orv_fs_client_cache_orvnode_t *traced;
    int err = 0;

    names_call(orv_uint32_t start_msg, orv_uint32_t stop, orv_fs_client_cache_orvnode_t *dir, orv_uint64_t v1,
               orv_uint64_t v2)
        : stop_msg(stop), traced(dir)
    {
        memset(&f, 0, sizeof(f));
        names_trace64(start_msg, dir, v1, v2);
    }
    orv_fs_client_packed_args_t *pa() { return f.pa; }
    /* Statistic, admission and block: 0, or -errno (the frame is done). */
    int begin(orv_opstat_t *stat, struct inode *dir_inode, orv_uint32_t op, orv_uint32_t extra)
    {
        err = orv_kernel_fs_client_vfs_frame_begin(&f, stat, dir_inode, op, extra);
        if (err != 0)
            names_trace64(stop_msg, traced, (orv_uint64_t)-err, 0);
        return err;
    }
    int plain(int e) { return err = -e; }
    int failed(orv_status_t status) { return err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, status, ORV_FALSE); }
    int logged(orv_status_t status, int e)
    {
        return err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(&f, status, e, ORV_TRUE);
    }
    int credentials() { return err = orv_kernel_fs_client_vfs_frame_ucreds(&f); }
    /* The dentry's name into the frame's pathname slot, tagged. */
    int name(orv_uint32_t slot, const struct qstr *q)
    {
        return err = orv_kernel_fs_client_vfs_frame_name(&f, slot, q->name, q->len, NAME_MAX_BYTES, ORV_FALSE);
    }
    const orv_fs_client_llapi_pathname_t *name_of(orv_uint32_t slot) const { return f.names[slot]; }
    /* The callback (and coherent state) of the block's orvnode in slot. */
    int coherent(orv_uint8_t slot)
    {
        f.pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
        const orv_status_t rc = orv_fs_client_coherent_get(f.pa, slot, nullptr, nullptr, nullptr);
        return rc != ORV_OK ? failed(rc) : 0;
    }
    /* The directory's cached length (~0 when its callback keeps no
     * attributes and none were fetched) and whether it is setgid. */
    int dir_attributes(orv_uint64_t *counter, orv_uint64_t *len, bool *setgid)
    {
        const orv_fs_client_coherent_result_t *slot = &f.pa->coherent[TP];
        if (slot->cb_type == CB_NC && !(slot->result_flags & ORV_FS_CLIENT_COHERENT_RES_REPEAT)) {
            orv_fs_client_opstat_add(counter, (orv_uint64_t)1);
            *len = ~(orv_uint64_t)0;
            if (setgid != nullptr)
                *setgid = false;
            return 0;
        }
        return fetch_length(len, setgid);
    }
    int fetch_length(orv_uint64_t *len, bool *setgid)
    {
        memset(orv_fs_client_llapi_getattr(f.pa), 0, sizeof(orv_fs_client_llapi_getattr_t));
        const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(f.pa, TP, nullptr);
        if (rc != ORV_OK)
            return failed(rc);
        orv_fs_client_cache_orvnode_t *node = f.pa->common.orvnodes[TP];
        *len = node->attribs.cached_length;
        if (setgid != nullptr)
            *setgid = (node->attribs.obj_flags & ORV_FS_FLAG_SETGID) != 0;
        orv_fs_client_llapi_attrib_release(node);
        return 0;
    }
    /* Unwinds and ends the frame (a break that arrived meanwhile is left
     * in f.dir_work): the call's result. */
    int finish()
    {
        orv_kernel_fs_client_vfs_frame_unwind(&f);
        const int result = orv_kernel_fs_client_vfs_frame_end(&f, err);
        names_trace64(stop_msg, traced, (orv_uint64_t)-result, 0);
        return result;
    }
};

/* A nested block sharing the call's credentials, with the object of the
 * main block's slot from as its slot 2 (and the directory of slot 1 as its
 * slot 3 when with_dir). */
orv_fs_client_packed_args_t *aux_get(names_call &c, orv_uint32_t from, bool with_dir)
{
    orv_fs_client_packed_args_t *aux = _orv_fs_client_packed_args_get(OP_AUX, 0);
    if (aux == nullptr)
        return nullptr;
    aux->eintr = c.pa()->eintr;
    aux->ucreds = c.pa()->ucreds;
    aux->common.orvnodes[OO] = c.pa()->common.orvnodes[from];
    aux->coherent[OO] = c.pa()->coherent[from];
    if (with_dir) {
        aux->common.orvnodes[OP] = c.pa()->common.orvnodes[TP];
        aux->coherent[OP] = c.pa()->coherent[TP];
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
void mark_if_broken(const names_call &c, orv_uint32_t dir_cb_type, orv_fs_client_cache_orvnode_t *victim,
                    struct dentry *dentry)
{
    if (c.f.dir_work == 0 && dir_cb_type != CB_NC)
        return;
    spin_lock(&dentry->d_lock);
    dentry->d_time = 0;
    dentry->d_flags.fetch_or(ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
    spin_unlock(&dentry->d_lock);
    ORV_FS_CLIENT_TRACE(NAMES_TRACE_SET,
                        orv_fs_client_trace_insert__type_data_32_impl(
                            ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__INFO, &victim->obj_id,
                            (orv_uint32_t)__LINE__, (orv_uint32_t)(uintptr_t)dentry, 0, dentry->d_flags.load()));
}

/* ---- create, mkdir, mknod, symlink ---- */

struct create_kind {
    orv_uint32_t op, kind;
    orv_opstat_t *stat;
    orv_uint32_t start_msg, stop_msg;
    orv_uint64_t *nc_skip;
};

/* The new object's attribute set with the sections it points at. */
struct new_attrs {
    orv_sm_attr_set_t set{};
    orv_sm_attr_obj_common_v1_t common{};
    orv_sm_attr_obj_fs_obj_v1_t fs_obj{};
    orv_sm_attr_obj_agg_v1_t agg{};
    orv_sm_attr_obj_fs_dir_v1_t fs_dir{};
    orv_fs_ace_t aces[ORV_UNIX_FS_CLIENT_ACL_NEW_OBJ_MAX];
    orv_uint32_t ace_count = 0;
};

int create_common(const create_kind &k, struct inode *dir_inode, struct dentry *dentry, int mode, dev_t dev,
                  const char *target)
{
    orv_fs_client_cache_orvnode_t *dir = names_node_of(dir_inode);
    names_call c(k.start_msg, k.stop_msg, dir, (orv_uint64_t)(uintptr_t)dentry, (orv_uint64_t)mode);
    const bool is_dir = k.kind == ORV_FS_CLIENT_CREATE_DIR;
    const orv_fs_client_sdk_layout_t *layout = nullptr;
    if (k.kind == ORV_FS_CLIENT_CREATE_FILE || is_dir)
        layout = static_cast<const orv_fs_client_sdk_layout_t *>(dentry->d_fsdata);
    orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(dentry);
    if (c.begin(k.stat, dir_inode, k.op, EXTRA_CREATE) != 0) {
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
        return c.err;
    }
    new_attrs *na = nullptr;
    orv_uint64_t dir_len = 0;
    bool setgid = false;
    orv_status_t rc;
    orv_uint32_t obj_mode = (orv_uint32_t)mode;
    orv_uint64_t fs_flags = FS_FLAG_ARCHIVE;

    if (read_only(dir_inode)) {
        c.plain(EROFS);
        goto out;
    }
    c.pa()->common.orvnodes[TP] = dir;
    orv_kernel_fs_client_vfs_frame_hold_dir(&c.f, dir);
    if (is_dir && dir->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR) {
        c.plain(EPERM);
        goto out;
    }
    if (c.credentials() != 0 || c.coherent(TP) != 0 || c.dir_attributes(k.nc_skip, &dir_len, &setgid) != 0 ||
        c.name(0, &dentry->d_name) != 0)
        goto out;
    if (target != nullptr) {
        /* The target is sent as ASCII whatever its bytes. */
        const size_t len = strlen(target);
        if (len > SYMLINK_TARGET_MAX) {
            c.plain(ENAMETOOLONG);
            goto out;
        }
        c.err = orv_kernel_fs_client_vfs_frame_name(&c.f, 1, reinterpret_cast<const unsigned char *>(target),
                                                    (orv_uint32_t)len, SYMLINK_TARGET_MAX, ORV_TRUE);
        if (c.err != 0)
            goto out;
        obj_mode = SYMLINK_MODE;
    }
    if (is_dir && setgid)
        obj_mode |= MKDIR_SETGID;
    if (dentry->d_name.len > 0 && dentry->d_name.name[0] == '.')
        fs_flags |= FS_FLAG_HIDDEN;
    na = static_cast<new_attrs *>(orv_malloc(sizeof(new_attrs), ORV_MEM_POOL_ID__ORV_MAIN));
    if (na == nullptr) {
        c.logged(ORV_E_NOMEM, ENOMEM);
        goto out;
    }
    memset(static_cast<void *>(na), 0, sizeof(*na));
    orv_fs_client_llapi_attrib_initialize_attr_set(&na->set, &na->common, &na->fs_obj,
                                                   layout != nullptr ? &na->agg : nullptr,
                                                   layout != nullptr && is_dir ? &na->fs_dir : nullptr);
    rc = orv_kernel_fs_client_internal_build_attrset((int)obj_mode, nullptr, &fs_flags, layout, ORV_TRUE, ORV_FALSE,
                                                     is_dir ? ORV_TRUE : ORV_FALSE, &na->set);
    if (rc == ORV_OK)
        rc = orv_unix_fs_client_acl_set_new_obj_owner_pgroup_acl(k.kind, obj_mode, setgid ? ORV_TRUE : ORV_FALSE,
                                                                 TP, c.pa(), &na->fs_obj, &na->ace_count, na->aces);
    if (rc != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    (void)orv_fs_client_llapi_attrib_finalize_attr_set(&na->set);
    {
        orv_fs_client_llapi_file_create_t *g = orv_fs_client_llapi_file_create_of(c.pa());
        memset(g, 0, sizeof(*g));
        g->kind = k.kind;
        g->name = c.name_of(0);
        g->attr_set = &na->set;
        g->aces.size = (orv_rpc_arrdim_t)na->ace_count;
        g->aces.data = na->aces;
        g->parent_len = dir_len;
        g->target = target != nullptr ? c.name_of(1) : nullptr;
        g->major = (orv_uint32_t)(dev >> DEV_MINOR_BITS);
        g->minor = (orv_uint32_t)(dev & ((1u << DEV_MINOR_BITS) - 1));
        rc = orv_fs_client_llapi_file_create(c.pa(), nullptr);
    }
    if (rc == ORV_FS_CLIENT_E_EXISTS && k.kind == ORV_FS_CLIENT_CREATE_FILE) {
        /* Another client made the name since our lookup: take its object. */
        c.pa()->common.orvnodes[TO] = nullptr;
        orv_fs_client_llapi_dir_fmlookup_t *l = orv_fs_client_llapi_dir_fmlookup_of(c.pa());
        memset(l, 0, sizeof(*l));
        l->name = c.name_of(0);
        l->dir_size = dir_len;
        rc = orv_fs_client_llapi_dir_fmlookup(c.pa(), nullptr);
        if (rc == ORV_FS_CLIENT_E_NOENT)
            ORV_FS_CLIENT_OPSTAT_INC(op__vfs_create__non_excl_race);
    }
    if (rc != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    orv_kernel_fs_client_cache_name_dentry_instantiate(dentry, c.pa());
out:
    if (c.err != 0)
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
    if (na != nullptr)
        orv_free(na, sizeof(new_attrs), ORV_MEM_POOL_ID__ORV_MAIN);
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
/* A regular file open here with no hidden name yet. */
bool open_file(orv_fs_client_cache_orvnode_t *node)
{
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return false;
    orv_spinlock_lock(&node->spinlock);
    const bool open = node->open_count > 0 && node->u.file.silly_rename == nullptr;
    orv_spinlock_unlock(&node->spinlock);
    return open;
}

/* A rename that failed after it hid its open target: the hidden name goes
 * back to the target's own in dir, so that the failed rename changed no
 * name. Only when the manager says that name is free: a rename whose
 * reply was lost may have been made, and the source then holds the name
 * (which a rename back would replace). Otherwise, or when that fails too,
 * the file stays under its hidden name. */
void unhide(names_call &c, orv_fs_client_cache_orvnode_t *target, orv_fs_client_cache_orvnode_t *dir,
            const orv_fs_client_llapi_pathname_t *name)
{
    orv_spinlock_lock(&target->spinlock);
    const orv_fs_client_llapi_silly_rename_t *r = target->u.file.silly_rename;
    orv_spinlock_unlock(&target->spinlock);
    if (r == nullptr)
        return;
    orv_fs_client_packed_args_t *aux = _orv_fs_client_packed_args_get(OP_AUX, 0);
    if (aux == nullptr) {
        orv_log(ORV_LOG_WARNING, 0, "orv_fs_client: a failed rename left ~I under its hidden name:~E\n",
                &target->obj_id, ORV_E_NOMEM);
        return;
    }
    aux->eintr = c.pa()->eintr;
    aux->ucreds = c.pa()->ucreds;
    aux->common.orvnodes[TP] = dir;
    aux->coherent[TP] = c.pa()->coherent[TP];
    orv_fs_client_llapi_dir_fmlookup_t *l = orv_fs_client_llapi_dir_fmlookup_of(aux);
    memset(static_cast<void *>(l), 0, sizeof(*l));
    l->name = name;
    orv_status_t rc = orv_fs_client_llapi_dir_fmlookup(aux, nullptr);
    if (rc == ORV_OK) {
        orv_fs_client_cache_orvnode_shared_release(aux->common.orvnodes[TO]);
        aux->common.orvnodes[TO] = nullptr;
        rc = ORV_FS_CLIENT_E_EXISTS;
    } else if (rc == ORV_FS_CLIENT_E_NOENT) {
        aux->common.orvnodes[OO] = target;
        aux->common.orvnodes[OP] = dir;
        orv_fs_client_llapi_file_rename_t *g = orv_fs_client_llapi_file_rename_of(aux);
        memset(g, 0, sizeof(*g));
        g->old_name = r->name;
        g->new_name = name;
        g->data_synced = true; /* the hiding wrote it */
        rc = orv_fs_client_llapi_file_rename(aux, nullptr);
    }
    aux_put(&aux);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "orv_fs_client: a failed rename left ~I under its hidden name:~E\n",
                &target->obj_id, rc);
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
        names_call c(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKNOD__START,
                     ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__MKNOD__STOP, names_node_of(dir),
                     (orv_uint64_t)(uintptr_t)dentry, (orv_uint64_t)mode);
        orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(dentry);
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
        if (c.begin(&orv_fs_client_opstats_syscall.mknod, nullptr, ORV_FS_CLIENT_OP__DEVICE__CREATE,
                    EXTRA_CREATE) != 0)
            return c.err;
        c.plain(read_only(dir) ? EROFS : EPERM);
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
    orv_fs_client_cache_orvnode_t *dir = names_node_of(dentry->d_parent->d_inode);
    names_call c(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__LINK__START, ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__LINK__STOP,
                 dir, (orv_uint64_t)(uintptr_t)dentry, 0);
    orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(dentry);
    if (c.begin(&orv_fs_client_opstats_syscall.link, dir_inode, ORV_FS_CLIENT_OP__FILE__LINK, 0) != 0) {
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
        return c.err;
    }
    struct inode *src_inode = old_dentry->d_inode;
    orv_fs_client_cache_orvnode_t *src = names_node_of(src_inode);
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
    c.pa()->common.orvnodes[TP] = dir;
    c.pa()->common.orvnodes[TO] = src;
    names_trace64(ORV_FS_CLIENT_TRACE_MSG_VFS__LINK__TARGET, src, (orv_uint64_t)(uintptr_t)old_dentry, 0);
    orv_kernel_fs_client_vfs_frame_hold_dir(&c.f, dir);
    if (c.credentials() != 0)
        goto out;
    ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa()->common.orvnodes[0])->sys_specific.inode))->i_mutex)));
    if (deleted(src)) {
        c.plain(ENOENT);
        goto out;
    }
    if (c.name(0, &dentry->d_name) != 0 || c.coherent(TO) != 0 || c.coherent(TP) != 0 ||
        c.fetch_length(&dir_len, nullptr) != 0)
        goto out;
    orv_fs_client_llapi_file_link_create_of(c.pa())->name = c.name_of(0);
    if ((rc = orv_fs_client_llapi_file_link_create(c.pa(), nullptr)) != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    /* The new name's reference on the object. */
    orv_sys_fs_client_orvnode_shared_take(src);
    orv_kernel_fs_client_cache_name_dentry_instantiate(dentry, c.pa());
out:
    if (c.err != 0)
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
    return c.finish();
}

/* ---- unlink ---- */

int orv_kernel_fs_client_dir_iops_unlink(struct inode *dir_inode, struct dentry *dentry)
{
    orv_fs_client_cache_orvnode_t *dir = names_node_of(dir_inode);
    struct inode *inode = dentry->d_inode;
    orv_fs_client_cache_orvnode_t *victim = names_node_of(inode);
    names_call c(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__REMOVE__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__REMOVE__STOP, dir, (orv_uint64_t)(uintptr_t)victim,
                 (orv_uint64_t)(uintptr_t)dir_inode);
    if (c.begin(&orv_fs_client_opstats_syscall.unlink, dir_inode, ORV_FS_CLIENT_OP__FILE__DELETE, 0) != 0) {
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
        return c.err;
    }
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
    c.pa()->common.orvnodes[TP] = dir;
    c.pa()->common.orvnodes[TO] = victim;
    orv_kernel_fs_client_vfs_frame_hold_dir(&c.f, dir);
    if (c.credentials() != 0)
        goto out;
    ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa()->common.orvnodes[0])->sys_specific.inode))->i_mutex)));
    if (deleted(victim)) {
        c.plain(ENOENT);
        goto out;
    }
    if ((rc = orv_fs_client_perm_unlink_perm_check(dir, c.pa()->ucreds, nullptr)) != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    if (c.name(0, &dentry->d_name) != 0 || c.coherent(TP) != 0 ||
        c.dir_attributes(&orv_fs_client_opstats.attrib__nc_skip_delete, &dir_len, nullptr) != 0 ||
        c.coherent(TO) != 0)
        goto out;
    dir_cb = c.pa()->coherent[TP].cb_type;
    if ((aux = aux_get(c, TO, true)) == nullptr) {
        c.logged(ORV_E_NOMEM, ENOMEM);
        goto out;
    }
    if ((rc = aux_fetch(aux)) != ORV_OK) {
        c.failed(rc);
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
        orv_fs_client_llapi_file_rename_of(aux)->old_name = c.name_of(0);
        if ((rc = orv_fs_client_llapi_file_silly_rename(aux, nullptr)) != ORV_OK) {
            c.failed(rc);
            goto out;
        }
        dentry_flags_set(dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_SILLY_NAME | ORV_DCACHE_NO_EXPIRY);
    } else {
        c.pa()->coherent[TO] = aux->coherent[OO];
        orv_fs_client_llapi_file_delete_t *g = orv_fs_client_llapi_file_delete_of(c.pa());
        memset(g, 0, sizeof(*g));
        g->name = c.name_of(0);
        if ((rc = orv_fs_client_llapi_file_delete(c.pa(), nullptr)) != ORV_OK) {
            c.failed(rc);
            goto out;
        }
    }
out:
    aux_put(&aux);
    if (c.err != 0)
        orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(dentry);
    const int result = c.finish();
    if (result == 0 && !hidden_only && !silly)
        mark_if_broken(c, dir_cb, victim, dentry);
    return result;
}

/* ---- rmdir ---- */

int orv_kernel_fs_client_dir_iops_rmdir(struct inode *dir_inode, struct dentry *dentry)
{
    orv_fs_client_cache_orvnode_t *dir = names_node_of(dir_inode);
    struct inode *inode = dentry->d_inode;
    orv_fs_client_cache_orvnode_t *victim = names_node_of(inode);
    names_call c(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RMDIR__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RMDIR__STOP, dir, (orv_uint64_t)(uintptr_t)dentry, 0);
    if (c.begin(&orv_fs_client_opstats_syscall.rmdir, dir_inode, ORV_FS_CLIENT_OP__DIR__DELETE, 0) != 0)
        return c.err;
    orv_uint64_t dir_len = 0;
    orv_uint32_t dir_cb = 0;
    orv_status_t rc = ORV_OK;
    if (!S_ISDIR(inode->i_mode)) {
        c.plain(ENOTDIR);
        goto out;
    }
    c.pa()->common.orvnodes[TO] = victim;
    c.pa()->common.orvnodes[TP] = dir;
    orv_kernel_fs_client_vfs_frame_hold_dir(&c.f, dir);
    if (c.credentials() != 0)
        goto out;
    if (deleted(victim)) {
        c.plain(ENOENT);
        goto out;
    }
    if (c.coherent(TP) != 0 ||
        c.dir_attributes(&orv_fs_client_opstats.attrib__nc_skip_rmdir, &dir_len, nullptr) != 0 ||
        c.coherent(TO) != 0 || c.name(0, &dentry->d_name) != 0)
        goto out;
    dir_cb = c.pa()->coherent[TP].cb_type;
    {
        orv_fs_client_llapi_dir_delete_t *g = orv_fs_client_llapi_dir_delete_of(c.pa());
        memset(g, 0, sizeof(*g));
        g->name = c.name_of(0);
        rc = orv_fs_client_llapi_dir_delete(c.pa(), nullptr);
    }
    if (rc != ORV_OK) {
        /* Already gone elsewhere: the name goes from the cache too. */
        if (rc == ORV_FS_CLIENT_E_NOENT)
            d_delete(dentry);
        c.failed(rc);
    }
out:
    const int result = c.finish();
    if (result == 0)
        mark_if_broken(c, dir_cb, victim, dentry);
    return result;
}

/* ---- rename ---- */

int orv_kernel_fs_client_dir_iops_rename(struct inode *old_dir_inode, struct dentry *old_dentry,
                                         struct inode *new_dir_inode, struct dentry *new_dentry)
{
    orv_fs_client_cache_orvnode_t *old_dir = names_node_of(old_dir_inode), *new_dir = names_node_of(new_dir_inode);
    names_call c(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RENAME__START,
                 ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__RENAME__STOP, old_dir, (orv_uint64_t)(uintptr_t)old_dentry,
                 (orv_uint64_t)(uintptr_t)new_dentry);
    struct inode *src_inode = old_dentry->d_inode;
    orv_fs_client_cache_orvnode_t *src = names_node_of(src_inode);
    orv_fs_client_cache_orvnode_t *target =
        new_dentry->d_inode != nullptr ? names_node_of(new_dentry->d_inode) : nullptr;
    struct dentry *rehash = nullptr, *fresh = nullptr, *onto = new_dentry;
    orv_fs_client_packed_args_t *aux = nullptr;
    orv_fs_client_cache_orvnode_t *hidden_target = nullptr;
    bool src_locked = false, same = true;
    orv_status_t rc;
    if (c.begin(&orv_fs_client_opstats_syscall.rename, old_dir_inode, ORV_FS_CLIENT_OP__FILE__RENAME, 0) != 0)
        return c.err;
    if (read_only(new_dir_inode) || read_only(src_inode)) {
        c.plain(EROFS);
        goto out;
    }
    /* No lookup may find the target name while the rename runs. */
    if (!d_unhashed(new_dentry)) {
        unhash(new_dentry);
        rehash = new_dentry;
    }
    c.pa()->common.orvnodes[OP] = old_dir;
    c.pa()->common.orvnodes[OO] = src;
    c.pa()->common.orvnodes[TP] = new_dir;
    if ((rc = same_volume(old_dir, new_dir, &same)) != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    if (!same) {
        c.plain(EXDEV);
        goto out;
    }
    orv_kernel_fs_client_vfs_frame_hold_dir(&c.f, new_dir);
    c.pa()->common.orvnodes[TO] = target;
    if (c.credentials() != 0)
        goto out;
    if ((rc = orv_sys_fs_client_orvnode_vfs_level_lock(src, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE)) != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    src_locked = true;
    ORV_ASSERT(mutex_is_locked(&(((struct inode *)((c.pa()->common.orvnodes[2])->sys_specific.inode))->i_mutex)));
    if (deleted(src)) {
        c.plain(ENOENT);
        goto out;
    }
    if (target != nullptr) {
        ORV_ASSERT(
            mutex_is_locked(&(((struct inode *)((c.pa()->common.orvnodes[0])->sys_specific.inode))->i_mutex)));
        if (deleted(target)) {
            c.plain(ENOENT);
            goto out;
        }
    }
    /* Hidden names of silly-renamed files cannot be renamed from or onto. */
    if (silly_name(src, old_dentry) || silly_name(target, new_dentry)) {
        c.plain(EBUSY);
        goto out;
    }
    if (c.coherent(OP) != 0 || c.coherent(OO) != 0 || c.coherent(TP) != 0 ||
        (target != nullptr && c.coherent(TO) != 0) || c.name(0, &old_dentry->d_name) != 0 ||
        c.name(1, &new_dentry->d_name) != 0)
        goto out;
    if (target != nullptr) {
        if ((aux = aux_get(c, TO, false)) == nullptr) {
            c.logged(ORV_E_NOMEM, ENOMEM);
            goto out;
        }
        aux->common.orvnodes[OP] = new_dir;
        aux->coherent[OP] = c.pa()->coherent[TP];
        if ((rc = aux_fetch(aux)) != ORV_OK) {
            c.failed(rc);
            goto out;
        }
        if (open_file(target)) {
            /* The source's data goes before the target is hidden, and
             * the rename then writes none back: a write-back that fails
             * fails the rename with no name changed (one after the hide,
             * of data written meanwhile, failed the rename with the
             * target left under its hidden name for good). */
            if (src->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE &&
                (rc = orv_fs_client_llapi_fm_ns_sync_data(src)) != ORV_OK) {
                c.failed(rc);
                goto out;
            }
            /* Hide the open target first; the rename then has none and
             * moves onto a fresh negative dentry of the name. */
            fresh = d_alloc(new_dentry->d_parent, &new_dentry->d_name);
            if (fresh == nullptr) {
                c.logged(ORV_E_NOMEM, ENOMEM);
                goto out;
            }
            orv_fs_client_llapi_file_rename_of(aux)->old_name = c.name_of(1);
            if ((rc = orv_fs_client_llapi_file_silly_rename(aux, nullptr)) != ORV_OK) {
                c.failed(rc);
                goto out;
            }
            hidden_target = target;
            dentry_flags_set(new_dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
            fresh->d_time = new_dentry->d_parent->d_time;
            d_instantiate(fresh, nullptr);
            _orv_kernel_fs_client_cache_name_add_trace(new_dir, nullptr, fresh, __LINE__);
            c.pa()->common.orvnodes[TO] = nullptr;
            memset(&c.pa()->coherent[TO], 0, sizeof(c.pa()->coherent[TO]));
            onto = fresh;
            rehash = fresh;
        }
        aux_put(&aux);
    }
    if (old_dentry->d_count.load() > 1)
        shrink_dcache_parent(old_dentry);
    {
        orv_fs_client_llapi_file_rename_t *g = orv_fs_client_llapi_file_rename_of(c.pa());
        memset(g, 0, sizeof(*g));
        g->old_name = c.name_of(0);
        g->new_name = c.name_of(1);
        g->data_synced = hidden_target != nullptr;
        rc = orv_fs_client_llapi_file_rename(c.pa(), nullptr);
    }
    if (rc != ORV_OK) {
        c.failed(rc);
        goto out;
    }
    if (rehash != nullptr)
        d_rehash(rehash);
    rehash = nullptr;
    d_move(old_dentry, onto);
    if (onto == new_dentry && target != nullptr) {
        /* The replaced object's dentry now carries the name the source
         * left, and the kernel hashes a directory's again after the
         * move: no lookup may take it for that name. */
        spin_lock(&onto->d_lock);
        onto->d_flags.fetch_or(ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_DEAD);
        onto->d_time = 0;
        spin_unlock(&onto->d_lock);
    }
out:
    if (c.err != 0 && hidden_target != nullptr) {
        unhide(c, hidden_target, new_dir, c.name_of(1));
        orv_fs_client_llapi_file_silly_rename_on_close(hidden_target);
    }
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
