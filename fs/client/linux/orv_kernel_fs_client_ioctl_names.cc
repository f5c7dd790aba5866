/* SET_ORV_FLAGS, LOOKUP and LAYOUT_CREATE_* (see
 * orv_kernel_fs_client_ioctl_names.h). */
#include "fs/client/linux/orv_kernel_fs_client_ioctl_names.h"

#include <cstring>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_layout.h"
#include "fs/client/orv_fs_client_stats.h"

/* The create path reads the record's layout as the SDK layout it is. */
static_assert(sizeof(orv_fs_client_ioctl_layout_t) == sizeof(orv_fs_client_sdk_layout_t));

namespace {

// Serves three commands on an open directory or object: setting the no-cache flag, looking a name
// up, and creating a file or directory with a given layout. Lookup and create check their record
// first, then hold the directory's VFS-level lock while they go through the kernel's dentry cache.
// Create lends the layout to the new dentry for the length of the call; lookup makes a cached name
// be revalidated before answering. Refusals are mostly reported through names_fail, and the h_
// forms adapt the table's call.
constexpr orv_status_t kNotDir = 6720, kDenied = 6713, kNotFound = 6702, kExists = 6717, kBad = 6722,
                       kVersion = 6775, kTooLong = 6763;
/* A name revalidated with the file manager at its next use. */
constexpr unsigned int kRevalidate = ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY;

// Takes two codes: status goes back to the caller, while err, the raw kernel error or 0, is just
// handed to the report.
orv_status_t names_fail(orv_status_t status, int err, int line)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception_begin_handler_proc(status, err, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                               (orv_uint32_t)line);
    return status;
}

// Accepts either sign, since kernel calls return negative errnos: -17 is converted as 17, while
// the report keeps -17.
orv_status_t from_errno(int err, int line)
{
    return names_fail(orv_sys_fs_client_errno_convert_errno(err < 0 ? -err : err, ORV_FILE_LINE), err, line);
}

/* The name's length when it is terminated within the first `within`
 * bytes and not empty, else -1. */
int name_length(const char *name, size_t within)
{
    // The search stops at the bound, so an unterminated name is refused without reading past it.
    // "abc" gives 3, and a name whose first byte is zero gives -1.
    const void *nul = memchr(name, 0, within);
    if (nul == nullptr)
        return -1;
    const int len = (int)(static_cast<const char *>(nul) - name);
    return len == 0 ? -1 : len;
}

// Needs a len of at least 1, which name_length ensures. "." and ".." match; ".a" and "..." do not.
bool is_dot_or_dotdot(const char *name, int len)
{
    return name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'));
}

// Copies out of the node at once, so the caller's hold on the directory or dentry need last no
// longer than this call.
void answer(orv_fs_client_ioctl_lookup_args_t *r, const orv_fs_client_cache_orvnode_t *node)
{
    r->found = 1;
    r->obj_type = node->type;
    r->obj_id = node->obj_id;
}

} // namespace

orv_status_t orv_kernel_fs_client_ioctl_setflags(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *,
                                                 orv_fs_client_ioctl_flags_args_t *record)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__setflags);
    if (record == nullptr)
        return 7;
    // Other bits are accepted and ignored, and a record without this bit still succeeds, whereas
    // OPLOCK_NO_CACHE returns 7 for it.
    if (record->flags & ORV_FS_CLIENT_IOCTL_FLAG_NO_CACHE) {
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_NO_CACHE;
        orv_spinlock_unlock(&node->spinlock);
    }
    return ORV_OK;
}

orv_status_t orv_kernel_fs_client_ioctl_create_obj(orv_fs_client_cache_orvnode_t *dir, orv_sec_ucreds_t *,
                                                   orv_fs_client_ioctl_create_obj_args_t *r, struct dentry *dir_dentry,
                                                   orv_uint32_t kind)
{
    ORV_FS_CLIENT_OPSTAT_INC(ioctl__layout_create);
    if (kind != ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_DIR && kind != ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_FILE)
        return names_fail(kBad, 0, __LINE__);
    if (r == nullptr || dir_dentry == nullptr)
        return names_fail(kBad, 0, __LINE__);
    // Checked before the other fields, as their meaning depends on the record's version.
    if (r->version != ORV_FS_CLIENT_IOCTL_CREATE_OBJ_VERSION)
        return names_fail(kVersion, 0, __LINE__);
    if (r->reserved != 0 || r->layout.layout_type < ORV_FS_CLIENT_IOCTL_LAYOUT_DEFAULT ||
        r->layout.layout_type > ORV_FS_CLIENT_IOCTL_LAYOUT_RAIDN)
        return names_fail(kBad, 0, __LINE__);
    const int len = name_length(r->name, sizeof(r->name));
    if (len < 0)
        return names_fail(kBad, 0, __LINE__);
    // The longest name accepted is 254 bytes. A longer one that is still terminated within the
    // array gets kTooLong; one that is not gets kBad above.
    if (len >= 255)
        return names_fail(kTooLong, 0, __LINE__);
    if (dir->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        return names_fail(kNotDir, 0, __LINE__);
    // lookup_one_len and the vfs_ create calls need the parent's inode mutex held, and it keeps
    // the name from appearing between the check and the create.
    orv_status_t s = orv_sys_fs_client_orvnode_vfs_level_lock(dir, 0);
    if (s != ORV_OK)
        return names_fail(s, 0, __LINE__);
    struct inode *dir_inode = dir_dentry->d_inode;
    struct dentry *d = nullptr;
    // Search permission on the directory is needed to look a name up in it. Any error here becomes
    // kDenied; the real one goes to the report.
    int err = inode_permission(dir_inode, MAY_EXEC);
    if (err != 0) {
        s = names_fail(kDenied, err, __LINE__);
        goto out;
    }
    /* "." and ".." are entries every directory has, never names the
     * lookup below finds in the cache: a create would make them anew. */
    if (is_dot_or_dotdot(r->name, len)) {
        s = names_fail(kExists, 0, __LINE__);
        goto out;
    }
    d = lookup_one_len(r->name, dir_dentry, len);
    if (IS_ERR(d)) {
        s = from_errno((int)PTR_ERR(d), __LINE__);
        // An error pointer is not a dentry, so it must not reach the dput at the end.
        d = nullptr;
        goto out;
    }
    // A dentry with an inode is an existing name; one without is the negative entry that the
    // create below fills in.
    if (d->d_inode != nullptr) {
        s = names_fail(kExists, 0, __LINE__);
        goto out;
    }
    // d_fsdata belongs to whoever owns the dentry's operations, so the entry must be this client's
    // before the layout is hung on it.
    ORV_ASSERT(d->d_op == &orv_kernel_fs_client_common_dops);
    /* The create path takes the layout from here; it lives only as long
     * as this command, so nothing may find it afterwards. */
    d->d_fsdata = &r->layout;
    err = kind == ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_FILE ? vfs_create(dir_inode, d, (int)r->mode, nullptr)
                                                          : vfs_mkdir(dir_inode, d, (int)r->mode);
    // Cleared after success and failure alike, but just if it is still our pointer: a value the
    // create path put there instead must survive.
    if (d->d_fsdata == &r->layout)
        d->d_fsdata = nullptr;
    if (err != 0)
        s = from_errno(err, __LINE__);
out:
    if (d != nullptr)
        dput(d);
    orv_sys_fs_client_orvnode_vfs_level_unlock(dir);
    return s;
}

orv_status_t orv_kernel_fs_client_ioctl_lookup(orv_fs_client_cache_orvnode_t *dir, orv_sec_ucreds_t *,
                                               orv_fs_client_ioctl_lookup_args_t *r, struct dentry *dir_dentry)
{
    if (r == nullptr || dir_dentry == nullptr)
        return names_fail(kBad, 0, __LINE__);
    // Bounded at 255 bytes including the terminator, so a 255-byte name is kBad here, where create
    // may say kTooLong.
    const int len = name_length(r->name, 255);
    if (len < 0)
        return names_fail(kBad, 0, __LINE__);
    if (dir->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        return names_fail(kNotDir, 0, __LINE__);
    orv_status_t s = orv_sys_fs_client_orvnode_vfs_level_lock(dir, 0);
    if (s != ORV_OK)
        return names_fail(s, 0, __LINE__);
    // Cleared before the search, so a name that is not found or fails leaves found at 0 and no old
    // id. Refusals above this point leave the record as it came.
    r->found = 0;
    r->obj_type = 0;
    memset(&r->obj_id, 0, sizeof(r->obj_id));
    if (len == 1 && r->name[0] == '.') {
        answer(r, dir);
    } else if (len == 2 && r->name[0] == '.' && r->name[1] == '.') {
        // At the top of the file system, or with no usable parent, ".." answers with the directory
        // itself, as the root is its own parent.
        const bool root = dir_dentry == dir_dentry->d_sb->s_root || dir_dentry->d_parent == dir_dentry ||
                          dir_dentry->d_parent == nullptr || dir_dentry->d_parent->d_inode == nullptr;
        answer(r, root ? dir : orv_kernel_fs_client_orvnode_of(dir_dentry->d_parent->d_inode));
    } else {
        /* A cached positive name is asked again, not trusted. */
        struct qstr q;
        q.name = reinterpret_cast<const unsigned char *>(r->name);
        q.len = (unsigned int)len;
        // d_lookup finds its bucket by this hash, so it must be set before the call.
        q.hash = full_name_hash(q.name, q.len);
        if (struct dentry *cached = d_lookup(dir_dentry, &q)) {
            if (cached->d_inode != nullptr) {
                // d_flags is changed by read and write, so d_lock guards it against other updates
                // of the same dentry.
                spin_lock(&cached->d_lock);
                cached->d_flags |= kRevalidate;
                cached->d_time = 0;
                spin_unlock(&cached->d_lock);
                _orv_kernel_fs_client_cache_name_add_trace(dir, orv_kernel_fs_client_orvnode_of(cached->d_inode),
                                                           cached, __LINE__);
            }
            // d_lookup returned a reference. It goes back here, whether or not the entry was
            // positive.
            dput(cached);
        }
        // Finds the entry marked above and revalidates it, or asks the file system when the name
        // is not cached.
        struct dentry *d = lookup_one_len(r->name, dir_dentry, len);
        if (IS_ERR(d)) {
            s = from_errno((int)PTR_ERR(d), __LINE__);
        } else {
            // A negative dentry is a normal answer, so kNotFound is returned without a report
            // through names_fail.
            if (d->d_inode != nullptr)
                answer(r, orv_kernel_fs_client_orvnode_of(d->d_inode));
            else
                s = kNotFound;
            dput(d);
        }
    }
    orv_sys_fs_client_orvnode_vfs_level_unlock(dir);
    return s;
}

orv_status_t orv_kernel_fs_client_ioctl_h_setflags(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_setflags(call->orvnode, call->ucreds,
                                               static_cast<orv_fs_client_ioctl_flags_args_t *>(call->record));
}

orv_status_t orv_kernel_fs_client_ioctl_h_lookup(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_lookup(call->orvnode, call->ucreds,
                                             static_cast<orv_fs_client_ioctl_lookup_args_t *>(call->record),
                                             call->dentry);
}

// The kind comes from the command and not from the record, so this form and the directory form
// below share one record type and differ in that argument alone.
orv_status_t orv_kernel_fs_client_ioctl_h_create_file(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_create_obj(call->orvnode, call->ucreds,
                                                 static_cast<orv_fs_client_ioctl_create_obj_args_t *>(call->record),
                                                 call->dentry, ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_FILE);
}

orv_status_t orv_kernel_fs_client_ioctl_h_create_dir(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_create_obj(call->orvnode, call->ucreds,
                                                 static_cast<orv_fs_client_ioctl_create_obj_args_t *>(call->record),
                                                 call->dentry, ORV_KERNEL_FS_CLIENT_IOCTL_CREATE_DIR);
}
