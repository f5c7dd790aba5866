/* The export operations (see orv_kernel_fs_client_export.h). */
#include "fs/client/linux/orv_kernel_fs_client_export.h"

#include "fs/client/linux/orv_kernel_fs_client_fh.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

// The handles are built and read back here without a parent: encode_fh ignores its last argument,
// and a detached directory is reconnected by climbing through get_parent. fh_to_dentry and
// get_parent both end in get_dentry_from_objid, so the realm check, the cache lookup and the
// creation of an orvnode are handled in one place.
const struct export_operations orv_kernel_fs_client_export_ops = {
    .encode_fh = orv_kernel_fs_client_export_encode_fh,
    .fh_to_dentry = orv_kernel_fs_client_export_fh_to_dentry,
    .get_parent = orv_kernel_fs_client_export_get_parent,
};

namespace {

// The exportfs convention for a handle that does not fit: a positive return value of encode_fh,
// not an errno.
constexpr int FH_TOO_SMALL = 255;
constexpr orv_uint32_t OP_GET_PARENT = 160;
/* The coherent get of a directory's attributes. */
constexpr orv_uint32_t ATTR_REQUEST_MASK = 0xc0000000u;
constexpr orv_uint8_t ATTR_REQUEST_TYPE = 209;
// The largest signed 64-bit value, so with offset 0 the request covers the offsets a loff_t can
// express.
constexpr orv_uint64_t RANGE_END = 0x7fffffffffffffffull;
/* fs_flags: the file manager reported the object missing. */
constexpr orv_uint32_t FS_FLAG_MISSING = 0x1;

// Takes a positive errno and negates it for ERR_PTR: export_fail(rc, ESTALE) returns
// ERR_PTR(-ESTALE). A negative one would give a pointer that IS_ERR does not recognise. The status
// itself goes to the exception handler; the caller learns just the errno.
struct dentry *export_fail(orv_status_t status, int err)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, err, &rollback);
    return (struct dentry *)ERR_PTR(-err);
}

/* The export glue traces in the locks-and-export set. */
void export_trace(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, obj, v1, v2));
}
/* A dentry result as the stop records give it: the pointer, and the errno
 * (0 on success). */
orv_uint64_t dentry_word(struct dentry *d) { return IS_ERR(d) ? 0 : (orv_uint64_t)(uintptr_t)d; }
orv_uint64_t errno_word(struct dentry *d) { return IS_ERR(d) ? (orv_uint64_t)-PTR_ERR(d) : 0; }

// The calling task's credentials. On success the caller holds them and gives them back with
// orv_sec_ucreds_drop.
orv_status_t caller_ucreds(orv_sec_ucreds_t **out)
{
    return orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, out);
}

} // namespace

int orv_kernel_fs_client_export_encode_fh(struct dentry *dentry, __u32 *fh, int *max_len, int)
{
    // max_len counts four-byte words, so a buffer of 11 is refused before anything is written to
    // fh.
    if (*max_len < ORV_KERNEL_FS_CLIENT_FID_WORDS)
        return FH_TOO_SMALL;
    *max_len = ORV_KERNEL_FS_CLIENT_FID_WORDS;
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(dentry->d_inode);
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM)
        return 0;
    // A snapshot root needs its flag set here, since decode refuses that type without it.
    // in_snapshot travels as the lookup flag, so that the later lookup by object id is made with
    // the same flag the orvnode had.
    orv_uint32_t flags = 0;
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT)
        flags |= ORV_KERNEL_FS_CLIENT_FID_SNAPSHOT_ROOT;
    if (node->in_snapshot)
        flags |= ORV_KERNEL_FS_CLIENT_FID_LOOKUP_FLAG;
    orv_kernel_fs_client_internal_build_filehandle(&node->obj_id, node->type, flags,
                                                   reinterpret_cast<orv_kernel_fs_client_fid_t *>(fh));
    return ORV_KERNEL_FS_CLIENT_EXPORT_FHTYPE_NORMAL;
}

struct dentry *orv_kernel_fs_client_export_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len,
                                                        int fh_type)
{
    // Both tests come before the cast below, through which decode reads 48 bytes of fid. fh_len is
    // in words as well, and a longer handle is accepted.
    if (fh_type != ORV_KERNEL_FS_CLIENT_EXPORT_FHTYPE_NORMAL || fh_len < ORV_KERNEL_FS_CLIENT_FID_WORDS)
        return (struct dentry *)ERR_PTR(-ESTALE);
    orv_stor_obj_id_t obj_id;
    orv_uint32_t type = 0, flags = 0;
    if (orv_kernel_fs_client_internal_decode_filehandle(&obj_id, &type, &flags,
                                                        reinterpret_cast<const orv_kernel_fs_client_fid_t *>(fid)) !=
        ORV_OK)
        return (struct dentry *)ERR_PTR(-ESTALE);
    export_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_EXPORT__GET_DENTRY__START, &obj_id, 0, 0);
    // Decode leaves at most 4 bits in type, so the narrowing to 8 bits loses nothing.
    struct dentry *d = orv_kernel_fs_client_export_get_dentry_from_objid(sb, &obj_id, (orv_uint8_t)type, flags);
    export_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_EXPORT__GET_DENTRY__STOP, &obj_id, dentry_word(d), errno_word(d));
    return d;
}

struct dentry *orv_kernel_fs_client_export_get_dentry_from_objid(struct super_block *sb,
                                                                 const orv_stor_obj_id_t *obj_id, orv_uint8_t type,
                                                                 orv_uint32_t flags)
{
    // Works in three steps: the mount gets a loaded realm, the orvnode is found in the cache or
    // created from the id, and its inode becomes a dentry. ucreds stays null until a step needs
    // it, so a cache hit on a ready mount costs no credential lookup.
    auto *mp = static_cast<orv_fs_client_llapi_realm_mountpoint_t *>(sb->s_fs_info);
    orv_sec_ucreds_t *ucreds = nullptr;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    struct dentry *result;
    orv_status_t rc;
    if (mp->realm == nullptr || mp->realm->load_state != ORV_FS_CLIENT_LLAPI_REALM_LOADED) {
        if ((rc = caller_ucreds(&ucreds)) != ORV_OK)
            return export_fail(rc, EACCES);
        orv_fs_client_llapi_realm_t *realm = nullptr;
        rc = orv_fs_client_llapi_realm_acquire(nullptr, mp, ucreds, 0, nullptr, nullptr, nullptr, nullptr, &realm);
        if (rc != ORV_OK) {
            // This return passes by the clean-up at out, so the credentials are dropped here.
            orv_sec_ucreds_drop(&ucreds);
            return export_fail(rc, EHOSTDOWN);
        }
        /* A mount without a realm keeps the use; one whose realm was not
         * ready has it ready now. */
        if (mp->realm == nullptr)
            mp->realm = realm;
        else
            orv_fs_client_llapi_realm_release(&realm);
    }
    rc = orv_fs_client_cache_orvnode_lookup_if_available(obj_id, (orv_fs_client_cache_orvnode_type_t)type, flags, mp,
                                                         mp->realm, -1, &node);
    if (rc == ORV_OK) {
        if (node->fs_flags & FS_FLAG_MISSING) {
            // No dentry will take over the reference the lookup gave, so it is given back before
            // the stale answer.
            orv_fs_client_cache_orvnode_shared_release(node);
            result = (struct dentry *)ERR_PTR(-ESTALE);
            goto out;
        }
    } else if (rc == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
        // The realm step may already have fetched the credentials; a second lookup would overwrite
        // them and lose the first reference.
        if (ucreds == nullptr && (rc = caller_ucreds(&ucreds)) != ORV_OK)
            return export_fail(rc, EACCES);
        node = nullptr;
        rc = orv_fs_client_cache_orvnode_create_from_objid(obj_id, flags, nullptr, mp, mp->realm,
                                                           (orv_fs_client_cache_orvnode_type_t)type, ucreds, &node);
        // A create that reports success without a node counts as not found, so the code below can
        // rely on node being set.
        if (rc != ORV_OK || node == nullptr) {
            result = export_fail(rc != ORV_OK ? rc : ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND, ESTALE);
            goto out;
        }
        // A created orvnode comes back with its VFS-level lock held, unlike one found in the
        // cache; it is unlocked so that both cases go on alike.
        orv_sys_fs_client_orvnode_vfs_level_unlock(node);
    } else {
        result = export_fail(rc, ESTALE);
        goto out;
    }
    /* The orvnode's reference (its inode's) passes to the dentry. */
    result = d_obtain_alias(orv_kernel_fs_client_inode_of(node));
    // d_obtain_alias gives up the inode reference itself when it fails, so a release here would be
    // one too many. The failure is just reported, and result already is the error pointer to
    // return.
    if (IS_ERR(result)) {
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(ORV_FS_CLIENT_E_IO, (orv_int32_t)-PTR_ERR(result), &rollback);
    }
out:
    if (ucreds != nullptr)
        orv_sec_ucreds_drop(&ucreds);
    return result;
}

struct dentry *orv_kernel_fs_client_export_get_parent(struct dentry *child)
{
    // The parent's id is read from the directory's attributes, because the dentry is not yet
    // connected to a tree that could tell. One frame serves both the coherent get and the
    // attribute acquire, and is given back at out.
    orv_fs_client_cache_orvnode_t *dir = orv_kernel_fs_client_orvnode_of(child->d_inode);
    if (dir->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        return export_fail(ORV_E_INVAL, EINVAL);
    export_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_EXPORT__GET_PARENT__START, &dir->obj_id, 0, 0);
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(OP_GET_PARENT, 0);
    // Without a frame there is nothing for out to give back, so this path writes its own stop
    // record.
    if (pa == nullptr) {
        struct dentry *d = export_fail(ORV_E_NOMEM, ENOMEM);
        export_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_EXPORT__GET_PARENT__STOP, &dir->obj_id, 0, ENOMEM);
        return d;
    }
    struct dentry *result;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = dir;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    orv_status_t rc = caller_ucreds(&pa->ucreds);
    if (rc != ORV_OK) {
        result = export_fail(rc, EACCES);
        goto out;
    }
    pa->op_word0 = ATTR_REQUEST_MASK;
    pa->offset = 0;
    pa->length = RANGE_END;
    pa->coherent_req.type = ATTR_REQUEST_TYPE;
    pa->op_word2 = 0; /* no parent-information record to fill (statahead's) */
    // Coherence comes first, so that the attributes acquired next name the present parent and not
    // one from before a move.
    if ((rc = orv_fs_client_coherent_get(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr, nullptr, nullptr)) != ORV_OK) {
        result = export_fail(rc, orv_sys_fs_client_errno_convert_rc(rc, __FILE__, __LINE__));
        goto out;
    }
    {
        orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
        // The arguments lie inside the frame; zeroing them asks for no forced refresh and leaves
        // no output pointer set.
        memset(g, 0, sizeof(*g));
        if ((rc = orv_fs_client_llapi_attrib_acquire(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr)) != ORV_OK) {
            result = export_fail(rc, orv_sys_fs_client_errno_convert_rc(rc, __FILE__, __LINE__));
            goto out;
        }
        // Copied while the attributes are held, since a later update may rewrite them in place
        // once they are released.
        const orv_stor_obj_id_t parent = dir->attr.parent_obj_id;
        orv_fs_client_llapi_attrib_release(dir);
        // A parent inside a snapshot is looked up with the same flag encode_fh would have put in
        // its handle. The call fetches credentials of its own if it needs them, independent of the
        // frame's.
        result = orv_kernel_fs_client_export_get_dentry_from_objid(
            child->d_sb, &parent, ORV_FS_CLIENT_ORVNODE_TYPE_DIR,
            dir->in_snapshot ? ORV_KERNEL_FS_CLIENT_FID_LOOKUP_FLAG : 0);
    }
out:
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_fs_client_packed_args_put(pa);
    export_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_EXPORT__GET_PARENT__STOP, &dir->obj_id, dentry_word(result),
                 errno_word(result));
    return result;
}
