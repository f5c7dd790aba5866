/* The "user.orvfs.*" extended attributes (see orv_kernel_fs_client_xattr.h). */
#include "fs/client/linux/orv_kernel_fs_client_xattr.h"

#include <cstring>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_aggregation_map.h"
#include "common/orv_dynamic_array.h"
#include "common/orv_log_scan.h"
#include "common/orv_mem.h"
#include "common/orv_storage_parse.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_attr.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_vfs_frame.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_text.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"

// Serves a fixed set of extended attributes that describe a node as text: get renders them, set
// parses them back, list returns a constant string and remove always fails. The entry points
// resolve the dentry to a node and refuse when its mount has attributes switched off. A key
// becomes an id that also indexes this table, so the row order must match the ids. get and set run
// in a vfs frame: get refreshes the attributes through fetch where the row asks for it, and set
// fills a zeroed record that is applied only when its valid mask is non-zero.
const orv_kernel_fs_client_xattr_info_t xattr_info[9] = {
    {0, nullptr, 0, 0, 0},
    {ORV_KERNEL_FS_CLIENT_XATTR_ACL, "user.orvfs.acl", 15, 0, 3},
    {ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO, "user.orvfs.agg_layout_info", 27, 0, 1},
    {ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO_FILES, "user.orvfs.agg_layout_info_files", 33, 0, 0x11},
    {ORV_KERNEL_FS_CLIENT_XATTR_FLAGS, "user.orvfs.flags", 17, 0, 1},
    {ORV_KERNEL_FS_CLIENT_XATTR_MGR_ID, "user.orvfs.mgr_id", 18, 22, 0},
    {ORV_KERNEL_FS_CLIENT_XATTR_OBJ_ID, "user.orvfs.obj_id", 18, 50, 0},
    {ORV_KERNEL_FS_CLIENT_XATTR_TIME_CREATE, "user.orvfs.time_create", 23, 20, 1},
    {0, nullptr, 0, 0, 0},
};

namespace {

// The names are separated by zero bytes, as listxattr(2) returns them, and the literal's own
// terminator ends the last: 15 + 27 + 17 = 59 bytes.
constexpr char kList[] = "user.orvfs.acl\0user.orvfs.agg_layout_info\0user.orvfs.flags";
// The list call reports and copies this constant, so the string cannot be changed without it.
static_assert(sizeof(kList) == ORV_KERNEL_FS_CLIENT_XATTR_LIST_LEN);
constexpr orv_uint64_t kXattrAclV2 = 1ull << 36;
// Size of the second render buffer; text that does not fit here either becomes ERANGE.
constexpr orv_uint32_t kLargeStage = 8192;

// Null for a missing dentry or a negative one (no inode), which xattrs_off then treats as switched
// off.
orv_fs_client_cache_orvnode_t *xattr_node_of(struct dentry *d)
{
    return d != nullptr && d->d_inode != nullptr ? orv_kernel_fs_client_orvnode_of(d->d_inode) : nullptr;
}

// Tests the pointers before the level, so callers may pass the result of xattr_node_of unchecked
// and use the node once this answers false.
bool xattrs_off(const orv_fs_client_cache_orvnode_t *node)
{
    return node == nullptr || node->mountpoint == nullptr || node->mountpoint->xattr_level == 0;
}

/* The key's entry when the object's type may carry it, else null. */
const orv_kernel_fs_client_xattr_info_t *allowed(const orv_fs_client_cache_orvnode_t *node, orv_uint32_t id)
{
    // Indexes the table directly, so id must be one that key_to_id returned.
    const orv_kernel_fs_client_xattr_info_t *e = &xattr_info[id];
    // A row limited to directories gives null for other types, which get and set turn into
    // ENODATA.
    if ((e->flags & ORV_KERNEL_FS_CLIENT_XATTR_F_DIRS) && node->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        return nullptr;
    if ((e->flags & ORV_KERNEL_FS_CLIENT_XATTR_F_FILES) && node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return nullptr;
    return e;
}

/* What a read needs of the object beyond its cached block. */
struct fetched {
    orv_identity_t owner{}, group{};
    orv_dynamic_array_t *acl = nullptr;
    bool local = false; /* the ACL is its mode bits: rendered from uid, gid and mode */
    orv_uint32_t uid = 0, gid = 0, mode = 0;
    // Puts the ACL when the object leaves its scope, so get needs no cleanup of its own on the
    // error paths.
    ~fetched()
    {
        if (acl != nullptr)
            orv_dynamic_array_put(acl);
    }
};

/* The coherent state and current attributes (the ACL's parts for id 1). */
orv_status_t fetch(orv_fs_client_packed_args_t *pa, orv_fs_client_cache_orvnode_t *node, orv_uint32_t id,
                   fetched *out)
{
    // Only a local ACL can repeat the loop: the flag is seen set, the attributes are read without
    // an ACL, and the flag is clear afterwards. A pass that asks for the real ACL always returns,
    // so out->acl is filled at most once.
    for (;;) {
        /* A plain request asks for the callback alone. */
        pa->coherent_req.type = (xattr_info[id].flags & ORV_KERNEL_FS_CLIENT_XATTR_F_PLAIN)
                                    ? (orv_uint8_t)ORV_FS_CLIENT_COHERENT_CB
                                    : (orv_uint8_t)(ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_ATTRS);
        orv_status_t s = orv_fs_client_coherent_get(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr, nullptr, nullptr);
        if (s != ORV_OK)
            return s;
        orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
        memset(g, 0, sizeof(*g));
        bool local = false;
        if (id == ORV_KERNEL_FS_CLIENT_XATTR_ACL) {
            orv_spinlock_lock(&node->spinlock);
            // The spinlock covers only this look at the flag and is dropped before the acquire
            // below; that gap is why the flag is read a second time.
            local = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_ACL_IS_MODE) != 0;
            orv_spinlock_unlock(&node->spinlock);
            if (!local) {
                // The results go straight into the caller's object, which therefore has to outlive
                // the acquire.
                g->refresh = 1;
                g->owner_out = &out->owner;
                g->group_out = &out->group;
                g->aces_out = &out->acl;
            }
        }
        // A failed acquire is not released. After a successful one uid, gid and mode are copied
        // before the release, so the three belong together.
        if ((s = orv_fs_client_llapi_attrib_acquire(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr)) != ORV_OK)
            return s;
        out->uid = node->attribs.local_uid;
        out->gid = node->attribs.local_gid;
        out->mode = node->attribs.local_mode;
        orv_fs_client_llapi_attrib_release(node);
        if (!local || id != ORV_KERNEL_FS_CLIENT_XATTR_ACL) {
            out->local = local;
            return ORV_OK;
        }
        orv_spinlock_lock(&node->spinlock);
        // Still set means the copied uid, gid and mode do describe the ACL. Cleared means they may
        // no longer do so, and the next pass fetches the real one.
        const bool still = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_ACL_IS_MODE) != 0;
        orv_spinlock_unlock(&node->spinlock);
        if (still) {
            out->local = true;
            return ORV_OK;
        }
        /* The ACL stopped being its mode meanwhile: once more. */
    }
}

/* The version of an object's ACL text: 2 when its ACL is of version 2. */
orv_uint32_t acl_text_version(const orv_fs_client_cache_orvnode_t *node)
{
    return (node->attribs.obj_flags & kXattrAclV2) ? 2 : 1;
}

/* A version-1 ACL as version-1 text: the fetch hands a version-1 ACL
 * over with its entries mapped to the current rights (and a directory's
 * to inheritance flags), which a version-1 text may not carry, so the
 * text read back into the attribute would be refused. The mapped bits
 * only repeat the basic ones, and the fetched copy is the reader's own. */
void keep_v1_bits(orv_dynamic_array_t *acl)
{
    // A local ACL is never fetched, so there is no array to edit.
    if (acl == nullptr)
        return;
    auto *e = static_cast<orv_fs_ace_attr_t *>(acl->items);
    for (orv_uint32_t i = 0; i < acl->n_used; i++) {
        e[i].ace.permissions &= ~(orv_acl_permission_t)ORV_KERNEL_FS_CLIENT_ACE_V1_EXTENDED_PERMS;
        e[i].ace.info &= (orv_fs_ace_info_t)~ORV_KERNEL_FS_CLIENT_ACE_V1_INHERITANCE;
    }
}

/* A variable value's text into buf: 0, 22 when it does not fit, or the
 * renderer's failure. */
orv_status_t render(orv_fs_client_cache_orvnode_t *node, orv_uint32_t id, const fetched &f, char *buf,
                    orv_uint32_t size, orv_uint32_t *len)
{
    switch (id) {
    case ORV_KERNEL_FS_CLIENT_XATTR_ACL: {
        const orv_uint32_t version = acl_text_version(node);
        // For a local ACL neither the entries nor the owner and group identities were fetched; the
        // text is made from the three copied numbers instead.
        if (f.local)
            return orv_unix_fs_client_acl_local_to_string(node->type, version, f.uid, f.gid, f.mode, buf, size, len);
        return orv_fs_client_llapi_access_fs_ace_v1_to_string(version, f.acl, &f.owner, &f.group, buf, size, len);
    }
    case ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO:
        return orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(&node->attribs.layout_hdr, buf, size, len);
    case ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO_FILES:
        // Taken from the node's attr, while the neighbouring cases read attribs.
        return orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(&node->attr.new_file_layout, buf, size, len);
    // Reached for the flags id. The ids with a fixed length go to fixed_value instead, because
    // their rows have a non-zero value size.
    default:
        return orv_fs_client_llapi_attrib_obj_flags_to_string(node->attribs.obj_flags, buf, size, len);
    }
}

/* A fixed value straight into the caller's buffer: its length or -errno. */
ssize_t fixed_value(orv_fs_client_cache_orvnode_t *node, orv_uint32_t id, char *buffer, size_t size)
{
    char text[64];
    if (id == ORV_KERNEL_FS_CLIENT_XATTR_MGR_ID) {
        // The prefix, 16 hex digits and the suffix make 2 + 16 + 4 = 22 characters: an id of 0x2a
        // gives 0x000000000000002a(FM). The terminator is not copied.
        if (size < 22)
            return -ERANGE;
        const orv_uint64_t mgr = orv_fs_client_callback_fm_table_node_mgr_id(node);
        snprintf(text, sizeof(text), "0x%016llx(FM)", (unsigned long long)mgr);
        memcpy(buffer, text, 22);
        return 22;
    }
    if (id == ORV_KERNEL_FS_CLIENT_XATTR_OBJ_ID) {
        // A failed conversion is reported as ERANGE too, like a buffer that is too small.
        if (size < (size_t)ORV_STOR_OBJ_ID_STRING_LEN ||
            orv_stor_obj_id_to_string(&node->obj_id, text, (int)sizeof(text)) != ORV_OK)
            return -ERANGE;
        memcpy(buffer, text, ORV_STOR_OBJ_ID_STRING_LEN);
        return ORV_STOR_OBJ_ID_STRING_LEN;
    }
    // What remains is the creation time: ten digits, a colon and nine digits, 20 in all. 1200
    // seconds and 5 nanoseconds read 0000001200:000000005, again without a terminator.
    if (size < 20)
        return -ERANGE;
    const orv_timespec_t t = node->attribs.create_time;
    snprintf(text, sizeof(text), "%010u:%09u", (unsigned)t.ts_sec, (unsigned)t.ts_nsec);
    memcpy(buffer, text, 20);
    return 20;
}

// Reports a status as an expected failure, so it is not logged, and returns its converted errno
// negated.
int frame_fail(orv_kernel_fs_client_vfs_frame_t *f, orv_status_t s)
{
    return ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(f, s, false);
}

} // namespace

orv_status_t orv_kernel_fs_client_xattr_key_to_id(const char *key, orv_uint32_t *id)
{
    *id = 0;
    // A null key gets length 0 and would need a key_len of 1. No row has that, so memcmp is never
    // reached with a null pointer.
    const size_t len = key != nullptr ? strlen(key) : 0;
    // Row 0 has a null key, hence the start at 1, and the null key of the last row ends the loop.
    // key_len counts the terminator: user.orvfs.acl has 14 characters and matches 15.
    for (orv_uint32_t i = 1; xattr_info[i].key != nullptr; i++)
        if (xattr_info[i].key_len == len + 1 && memcmp(xattr_info[i].key, key, len) == 0) {
            *id = xattr_info[i].id;
            return ORV_OK;
        }
    return 8;
}

orv_status_t orv_kernel_fs_client_xattr_policy_set(orv_uint32_t level, orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    // Valid levels are 0, which xattrs_off reads as switched off, and 1. A larger one leaves the
    // mountpoint unchanged.
    if (level > 1)
        return 7;
    mp->xattr_level = level;
    return ORV_OK;
}

ssize_t orv_kernel_fs_client_xattr_iops_get(struct dentry *dentry, const char *key, void *buffer, size_t size)
{
    orv_fs_client_cache_orvnode_t *node = xattr_node_of(dentry);
    if (xattrs_off(node))
        return -EOPNOTSUPP;
    orv_uint32_t id = 0;
    // An unknown key and a key that the node's type cannot carry look the same to the caller:
    // ENODATA.
    const orv_kernel_fs_client_xattr_info_t *e =
        orv_kernel_fs_client_xattr_key_to_id(key, &id) == ORV_OK ? allowed(node, id) : nullptr;
    if (e == nullptr)
        return -ENODATA;
    // A size query for a fixed-length value is answered from the table, with no admission,
    // statistic or credentials. A variable value has to be rendered before its length is known.
    if (buffer == nullptr && e->value_size != 0)
        return (ssize_t)e->value_size;

    orv_kernel_fs_client_vfs_frame_t f;
    int err = orv_kernel_fs_client_vfs_frame_begin(&f, &orv_fs_client_opstats_syscall.getxattr, dentry->d_inode,
                                                   ORV_FS_CLIENT_OP__ATTRIB__GETXATTR, 0);
    if (err != 0)
        return err;
    // fetch names the node by this slot of the block, so it must be filled first.
    f.pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    ssize_t result = 0;
    char *large = nullptr;
    {
        // The inner scope ends this object, and with it the ACL reference, before the frame is
        // unwound and its block is put.
        fetched got;
        if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) != 0) {
            result = err;
        } else if ((e->flags & ORV_KERNEL_FS_CLIENT_XATTR_F_ATTRS) && (err = fetch(f.pa, node, id, &got)) != 0) {
            // Here err holds a client status from fetch, not an errno, so it has to be converted.
            result = frame_fail(&f, err);
        } else {
            // Comes after fetch, because the version is read from the node's refreshed attributes.
            if (id == ORV_KERNEL_FS_CLIENT_XATTR_ACL && acl_text_version(node) == 1)
                keep_v1_bits(got.acl);
            // Clears the whole buffer, so the bytes after a shorter value read as zero.
            if (buffer != nullptr)
                memset(buffer, 0, size);
            if (e->value_size != 0) {
                // buffer cannot be null here, since the size query for these rows returned before
                // the frame was begun.
                result = fixed_value(node, id, static_cast<char *>(buffer), size);
            } else {
                /* The request's inline area first, once more in a larger block. */
                char *stage = reinterpret_cast<char *>(f.pa->state->u.raw);
                orv_uint32_t len = 0;
                orv_status_t s = render(node, id, got, stage, ORV_FS_CLIENT_LLAPI_STATE_U_SIZE, &len);
                // Only a text that did not fit is rendered again; any other failure would just
                // repeat.
                if (s == 22) {
                    large = static_cast<char *>(orv_malloc(kLargeStage, ORV_MEM_POOL_ID__ORV_MAIN));
                    if (large == nullptr) {
                        // Running out of memory becomes a status, so that it takes the same
                        // frame_fail path as a renderer's failure.
                        s = 5;
                    } else {
                        stage = large;
                        s = render(node, id, got, stage, kLargeStage, &len);
                    }
                }
                // Still 22 at this point means that even 8192 bytes were too few.
                if (s == 22)
                    result = -ERANGE;
                else if (s != ORV_OK)
                    result = frame_fail(&f, s);
                else if (buffer != nullptr && size < len)
                    result = -ERANGE;
                else {
                    if (buffer != nullptr)
                        memcpy(buffer, stage, len);
                    // With a null buffer this is the size the caller needs to provide.
                    result = (ssize_t)len;
                }
            }
        }
    }
    // stage may point into this block, so it is freed only after the copy to the caller.
    if (large != nullptr)
        orv_free(large, kLargeStage, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_kernel_fs_client_vfs_frame_unwind(&f);
    return orv_kernel_fs_client_vfs_frame_end(&f, (int)result);
}

int orv_kernel_fs_client_xattr_iops_set(struct dentry *dentry, const char *key, const void *value, size_t size,
                                        int flags)
{
    orv_fs_client_cache_orvnode_t *node = xattr_node_of(dentry);
    if (xattrs_off(node))
        return -EOPNOTSUPP;
    orv_uint32_t id = 0;
    // XATTR_REPLACE requires an existing name, so an unknown key is ENODATA; otherwise it is a
    // request for a new name, which is not supported.
    if (orv_kernel_fs_client_xattr_key_to_id(key, &id) != ORV_OK)
        return (flags & XATTR_REPLACE) ? -ENODATA : -EOPNOTSUPP;
    if (allowed(node, id) == nullptr)
        return -ENODATA;
    if (flags & XATTR_CREATE)
        return -EEXIST; /* every name always exists */
    // An empty value is refused before the frame is begun, so it needs no unwinding.
    if (value == nullptr || size == 0)
        return -EINVAL;

    orv_kernel_fs_client_vfs_frame_t f;
    int err = orv_kernel_fs_client_vfs_frame_begin(&f, &orv_fs_client_opstats_syscall.setxattr, dentry->d_inode,
                                                   ORV_FS_CLIENT_OP__ATTRIB__SETXATTR, 0);
    if (err != 0)
        return err;
    f.pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    // Zeroed, so valid stays 0 until a case below asks for a change. A failed allocation is
    // noticed only after the credentials step, and the exit path accepts a null record.
    auto *rec = static_cast<orv_fs_client_ioctl_setattr_t *>(
        orv_malloc_zero(sizeof(orv_fs_client_ioctl_setattr_t), ORV_MEM_POOL_ID__ORV_MAIN));
    const char *text = static_cast<const char *>(value);
    orv_status_t s = ORV_OK;
    if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) != 0) {
        goto out;
    }
    if (rec == nullptr) {
        err = -ENOMEM;
        goto out;
    }
    switch (id) {
    case ORV_KERNEL_FS_CLIENT_XATTR_ACL: {
        s = orv_fs_client_llapi_access_string_to_orvfs_acl(text, (orv_uint32_t)size, &rec->ace_count, rec->aces,
                                                           &rec->acl_version, &rec->owner, &rec->primary_group);
        rec->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED;
        // Owner and group are marked for change only when the text has entries; without any, the
        // ACL bit stands alone.
        if (rec->ace_count != 0)
            rec->valid |= ORV_FS_CLIENT_IOCTL_SETATTR_OWNER | ORV_FS_CLIENT_IOCTL_SETATTR_PRIMARY_GROUP;
        break;
    }
    case ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO: {
        orv_agg_layout_hdr_t hdr;
        // valid stays 0 here, so well-formed text returns 0 and changes nothing, while malformed
        // text is EINVAL.
        if (orv_agg_layout_hdr_parse_len(text, size, &hdr) != ORV_OK)
            err = -EINVAL; /* a file's layout cannot be changed: only checked */
        break;
    }
    case ORV_KERNEL_FS_CLIENT_XATTR_AGG_LAYOUT_INFO_FILES:
        s = orv_fs_client_llapi_attrib_string_to_agg_layout_hdr(text, (orv_uint32_t)size, &rec->def_child_layout);
        // A layout that parses to type 0 leaves valid at 0, so the call succeeds without a change.
        if (s == ORV_OK && rec->def_child_layout.type != 0)
            rec->valid = ORV_FS_CLIENT_IOCTL_SETATTR_DEF_CHILD_LAYOUT;
        break;
    case ORV_KERNEL_FS_CLIENT_XATTR_FLAGS:
        s = orv_fs_client_llapi_attrib_apply_string_to_obj_flags(text, (orv_int32_t)size, &rec->flags,
                                                                 &rec->flags_set, &rec->flags_clear);
        // If the text yielded bits to set or clear, those two masks are marked for use; otherwise
        // the flags word itself is.
        rec->valid = (rec->flags_set | rec->flags_clear) != 0 ? ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS_SET_CLEAR
                                                              : ORV_FS_CLIENT_IOCTL_SETATTR_FLAGS;
        break;
    default: {
        /* Only checked: these never change. */
        orv_mgr_id_t mgr;
        orv_stor_obj_id_t oid;
        orv_timespec_t t;
        // The pattern follows the id, and the parsed value is thrown away: only whether the text
        // is well-formed counts.
        const orv_status_t m = id == ORV_KERNEL_FS_CLIENT_XATTR_MGR_ID   ? orv_sscanf(text, (orv_uint32_t)size, "~M", &mgr)
                               : id == ORV_KERNEL_FS_CLIENT_XATTR_OBJ_ID ? orv_sscanf(text, (orv_uint32_t)size, "~I", &oid)
                                                                         : orv_sscanf(text, (orv_uint32_t)size, "~T", &t);
        if (m != ORV_OK)
            err = -EINVAL;
        break;
    }
    }
    // Two kinds of error meet here: err is already a negative errno, while s is a client status
    // that frame_fail must convert.
    if (err != 0)
        goto out;
    if (s != ORV_OK) {
        err = frame_fail(&f, s);
        goto out;
    }
    // In a snapshot the text is checked but nothing is changed. err is still 0, so the call
    // reports success.
    if (node->in_snapshot || rec->valid == 0)
        goto out;
    /* The VFS let a writer in; the ACL, owner, group and flags are the
     * owner's to change, as through the ATTR_SET ioctl and chmod(2). */
    if (!is_owner_or_cap(dentry->d_inode)) {
        err = -EPERM;
        goto out;
    }
    /* The VFS holds the inode's mutex around a set. */
    if ((s = orv_kernel_fs_client_ioctl_setattr_common(node, f.pa->ucreds, 1, rec)) != ORV_OK)
        err = frame_fail(&f, s);
out:
    if (rec != nullptr)
        orv_free(rec, sizeof(*rec), ORV_MEM_POOL_ID__ORV_MAIN);
    // Follows the setattr call, which uses the credentials that are dropped here.
    orv_kernel_fs_client_vfs_frame_unwind(&f);
    return orv_kernel_fs_client_vfs_frame_end(&f, err);
}

ssize_t orv_kernel_fs_client_xattr_iops_list(struct dentry *dentry, char *buffer, size_t size)
{
    orv_fs_client_cache_orvnode_t *node = xattr_node_of(dentry);
    if (xattrs_off(node))
        return -EOPNOTSUPP;
    // Relies on the order of the type constants: whatever lies from soft link to socket has an
    // empty list.
    if (node->type >= ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK && node->type <= ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET)
        return 0;
    if (buffer == nullptr)
        return ORV_KERNEL_FS_CLIENT_XATTR_LIST_LEN;
    // A short buffer gets nothing at all, not the names that would fit.
    if (size < ORV_KERNEL_FS_CLIENT_XATTR_LIST_LEN)
        return -ERANGE;
    memcpy(buffer, kList, ORV_KERNEL_FS_CLIENT_XATTR_LIST_LEN);
    return ORV_KERNEL_FS_CLIENT_XATTR_LIST_LEN;
}

int orv_kernel_fs_client_xattr_iops_remove(struct dentry *dentry, const char *key)
{
    if (xattrs_off(xattr_node_of(dentry)))
        return -EOPNOTSUPP;
    orv_uint32_t id = 0;
    // Even a known name cannot be removed. The node's type is not consulted, and no frame is
    // needed because nothing is fetched or changed.
    return orv_kernel_fs_client_xattr_key_to_id(key, &id) == ORV_OK ? -EACCES : -ENODATA;
}
