/* The super-realm root (see orv_kernel_fs_client_superrealm.h). */
#include "fs/client/linux/orv_kernel_fs_client_superrealm.h"

#include <string.h>

#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

constexpr unsigned SUPERREALM_DIRENT_DIR = 4; /* a listing entry's type: directory */
constexpr u64 DOTS_INO = 2;             /* "." and ".." of the super-realm root */
constexpr unsigned FIRST_REALM_SLOT = 2; /* after "." and ".." */
/* Acquire flags of a lookup: build the bind-cache record, pass the flag on. */
constexpr orv_uint32_t LOOKUP_ACQUIRE_FLAGS =
    ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_BINDCACHE_CFG | ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_RM_FLAG;

/* A failure the handler logs (unexpected). */
struct dentry *refuse(orv_status_t status, int err)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, err, &rollback);
    return (struct dentry *)ERR_PTR(-err);
}

/* The tag, up to 49 bytes of name and the terminator: a 49-byte name,
 * the longest, fills a realm entry's 50 bytes with its tag. */
constexpr orv_uint32_t TAGGED_MAX = ORV_KERNEL_FS_CLIENT_SUPERREALM_NAME_MAX + 1;

/* The name as a tagged ASCII pathname (null on failure: *err set). */
orv_fs_client_llapi_pathname_t *realm_path(const struct qstr *name, struct dentry **err)
{
    auto *buf = static_cast<orv_uint8_t *>(orv_malloc(TAGGED_MAX, ORV_MEM_POOL_ID__ORV_MAIN));
    if (buf == nullptr) {
        *err = refuse(ORV_E_NOMEM, ENOMEM);
        return nullptr;
    }
    char text[ORV_KERNEL_FS_CLIENT_SUPERREALM_NAME_MAX];
    memset(text, 0, sizeof(text));
    memcpy(text, name->name, name->len); /* below 50 bytes: checked */
    memset(buf, 0, TAGGED_MAX);
    orv_uint32_t len = 0;
    orv_fs_client_llapi_pathname_t *path = nullptr;
    orv_status_t rc = orv_unicode_ascii_to_fit(text, buf, TAGGED_MAX);
    if (rc == ORV_OK) /* with the tag and the terminator */
        rc = orv_unicode_bytelen(buf, &len);
    if (rc != ORV_OK) {
        *err = refuse(rc, ENOENT);
    } else if ((rc = orv_fs_client_llapi_pathname_create_from_buf(buf, len - 1, &path)) != ORV_OK) {
        *err = refuse(rc, ENOMEM);
        path = nullptr;
    }
    orv_free(buf, TAGGED_MAX, ORV_MEM_POOL_ID__ORV_MAIN);
    return path;
}

/* A realm name's dentry: its expiry, its operations, hashed. */
void add_realm_name(struct dentry *dentry, struct inode *inode, unsigned long expiry)
{
    dentry->d_time = expiry;
    dentry->d_op = &orv_kernel_fs_client_realm_root_dops;
    dentry->d_fsdata = nullptr;
    d_add(dentry, inode);
}

} // namespace

struct dentry *orv_kernel_fs_client_superrealm_iops_lookup(struct inode *dir, struct dentry *dentry,
                                                           struct nameidata *nd)
{
    return _orv_kernel_fs_client_superrealm_iops_lookup(dir, dentry, nd);
}

struct dentry *_orv_kernel_fs_client_superrealm_iops_lookup(struct inode *dir, struct dentry *dentry,
                                                            struct nameidata *)
{
    ORV_ASSERT(dentry->d_name.name);
    ORV_ASSERT(dentry->d_name.len > 0);
    if (dentry->d_name.len >= ORV_KERNEL_FS_CLIENT_SUPERREALM_NAME_MAX)
        return refuse(ORV_E_INVAL, ENOENT);
    orv_sec_ucreds_t *ucreds = nullptr;
    if (orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &ucreds) != ORV_OK)
        return refuse(ORV_E_INVAL, EACCES);
    struct dentry *err = nullptr;
    orv_fs_client_llapi_pathname_t *path = realm_path(&dentry->d_name, &err);
    if (path == nullptr) {
        orv_sec_ucreds_drop(&ucreds);
        return err;
    }
    orv_fs_client_cache_orvnode_t *super_root = orv_kernel_fs_client_orvnode_of(dir);
    orv_fs_client_cache_orvnode_t *realm_root = nullptr;
    const orv_status_t rc = orv_fs_client_llapi_realm_acquire_orvnode(path, super_root->mountpoint, ucreds,
                                                                      LOOKUP_ACQUIRE_FLAGS, &realm_root);
    orv_fs_client_cache_orvnode_t *traced = nullptr;
    if (rc != ORV_OK) {
        /* Not an error: the realm is asked again once the name expires. */
        add_realm_name(dentry, nullptr, get_seconds() + ORV_KERNEL_FS_CLIENT_SUPERREALM_NEGATIVE_SECS);
    } else {
        ORV_ASSERT(realm_root != ((void *)0));
        traced = realm_root;
        /* The acquisition's reference passes to the dentry. */
        add_realm_name(dentry, orv_kernel_fs_client_inode_of(realm_root), ORV_KERNEL_FS_CLIENT_SUPERREALM_ACQUIRED);
    }
    _orv_kernel_fs_client_cache_name_add_trace(super_root, traced, dentry, __LINE__);
    orv_fs_client_llapi_pathname_destroy(&path);
    orv_sec_ucreds_drop(&ucreds);
    return nullptr;
}

void (*orv_kernel_fs_client_superrealm_readdir_hook)(orv_uint32_t unique_id);

int orv_kernel_fs_client_superrealm_fops_readdir(struct file *file, void *dirent, filldir_t filldir)
{
    const unsigned slot_units = ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT;
    /* The table's realm ids start at 1 and are never reused: slot n past
     * the dots shows the first realm above id n - 2, and the slot after a
     * realm is its id + 2. An id given to a realm that is gone (a failed
     * load, an unmount) leaves a gap: the slot after each realm comes from
     * its id, not from counting, or a listing resumed there would show a
     * realm again and never reach the last. */
    const u64 first = (u64)file->f_pos / slot_units;
    for (u64 slot = first; slot < FIRST_REALM_SLOT; slot++) {
        if (filldir(dirent, "..", (int)slot + 1, file->f_pos, DOTS_INO, SUPERREALM_DIRENT_DIR) != 0)
            return 0; /* the entry comes again at the next call */
        file->f_pos += slot_units;
    }
    for (;;) {
        const u64 slot = (u64)file->f_pos / slot_units;
        if (slot - FIRST_REALM_SLOT > 0xffffffffull)
            return 0;
        orv_uint32_t cursor = (orv_uint32_t)(slot - FIRST_REALM_SLOT);
        /* The entry holds no use of ours: its last use may be released
         * and the entry freed once the table lock is, so what is shown
         * is copied under it. */
        orv_uint8_t name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE];
        orv_uint8_t name_length = 0;
        orv_stor_obj_id_t root{};
        if (orv_fs_client_llapi_realm_entry_lookup_copy(&cursor, name, &name_length, &root) != ORV_OK)
            return 0; /* no realm above it: the listing's end */
        if (orv_kernel_fs_client_superrealm_readdir_hook != nullptr)
            orv_kernel_fs_client_superrealm_readdir_hook(cursor);
        const u64 ino = (u64)(((orv_uint32_t)root.obj_id) ^ root.grp_id);
        if (filldir(dirent, reinterpret_cast<const char *>(name) + 1, (int)name_length - 1, file->f_pos, ino,
                    SUPERREALM_DIRENT_DIR) != 0)
            return 0; /* the entry comes again at the next call */
        file->f_pos = (loff_t)(((u64)cursor + FIRST_REALM_SLOT) * slot_units);
    }
}

int orv_kernel_fs_client_superrealm_iops_permission(struct inode *inode, int mask)
{
    return _orv_kernel_fs_client_superrealm_iops_permission(inode, mask);
}

int _orv_kernel_fs_client_superrealm_iops_permission(struct inode *, int mask)
{
    return (mask & MAY_WRITE) != 0 ? -EROFS : 0;
}

int orv_kernel_fs_client_superrealm_iops_getattr(struct vfsmount *, struct dentry *dentry, struct kstat *stat)
{
    struct inode *inode = dentry->d_inode;
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(inode);
    const orv_uint32_t realms = orv_fs_client_llapi_realm_count_entries();
    inode->i_mode = S_IFDIR | 0555;
    inode->i_uid = 0;
    inode->i_gid = 0;
    inode->i_nlink = realms + FIRST_REALM_SLOT;
    /* Whole 4096-byte blocks above the entries' bytes. */
    i_size_write(inode, (loff_t)(((realms * ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT + 8) | 0xfff) + 1));
    struct timespec created;
    created.tv_sec = (time_t)node->u.super_realm.created.ts_sec;
    created.tv_nsec = (long)node->u.super_realm.created.ts_nsec;
    inode->i_atime = inode->i_mtime = inode->i_ctime = created;
    generic_fillattr(inode, stat);
    return 0;
}

int orv_kernel_fs_client_superrealm_dops_revalidate(struct dentry *, struct nameidata *) { return 1; }

int orv_kernel_fs_client_realm_root_dops_revalidate(struct dentry *dentry, struct nameidata *)
{
    return get_seconds() < dentry->d_time ? 1 : 0;
}

orv_status_t
orv_sys_fs_client_cache_orvnode_realm_root_acquire_extra(orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                         orv_fs_client_cache_orvnode_t *realm_root)
{
    auto *sb = static_cast<struct super_block *>(mountpoint->sys_mount);
    if (sb == nullptr || sb->s_root == nullptr || mountpoint->realm == nullptr)
        return ORV_OK;
    const orv_fs_client_llapi_realm_t *realm = mountpoint->realm;
    struct qstr name;
    name.name = realm->name + 1;
    name.len = realm->name_length - 1u;
    name.hash = full_name_hash(name.name, name.len);
    struct dentry *dentry = d_alloc(sb->s_root, &name);
    if (dentry == nullptr)
        return ORV_OK;
    orv_sys_fs_client_orvnode_shared_take(realm_root);
    add_realm_name(dentry, orv_kernel_fs_client_inode_of(realm_root), ORV_KERNEL_FS_CLIENT_SUPERREALM_ACQUIRED);
    _orv_kernel_fs_client_cache_name_add_trace(orv_kernel_fs_client_orvnode_of(sb->s_root->d_inode), realm_root,
                                               dentry, __LINE__);
    /* Unused, it stays in the cache. */
    dput(dentry);
    return ORV_OK;
}

orv_status_t orv_kernel_fs_client_superrealm_attach_root(orv_fs_client_cache_orvnode_t *super_root,
                                                         orv_fs_client_cache_orvnode_t *realm_root)
{
    return orv_sys_fs_client_cache_orvnode_realm_root_acquire_extra(super_root->mountpoint, realm_root);
}
