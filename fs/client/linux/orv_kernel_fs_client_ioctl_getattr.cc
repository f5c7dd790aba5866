/* ATTR_GET and its core (see orv_kernel_fs_client_ioctl_attr.h). */
#include <cstring>

#include "common/orv_dynamic_array.h"
#include "common/orv_identity.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_attr.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_ace.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

/* The ACL cache's copy lands in the block's count and entries as they lie. */
static_assert(offsetof(orv_fs_client_ace_acl_record_t, aces) ==
              offsetof(orv_fs_client_ioctl_attr_t, aces) - offsetof(orv_fs_client_ioctl_attr_t, ace_count));

namespace {

// Fills an attribute block for one object, from its orvnode and, where the flags ask for it, from
// the file manager. The core takes the VFS-level lock, writes out cached data, gets the callback
// and attributes, acquires them, copies them into the block, then undoes its holds in reverse
// order. Owner, group and ACL come either from the orvnode's caches or from the fetch, and a cache
// miss found late causes a second pass. ATTR_GET wraps the core with the copy of the user's block
// in and out.
constexpr orv_uint64_t kAclV2 = 1ull << 36; /* object flag: ACL version 2 */

// Gives the type shown to callers: the directory-like types, super-realm and snapshot root
// included, all become 1, the listed others keep their number, and unknown types become 0.
orv_uint16_t reported_type(orv_uint32_t type)
{
    switch (type) {
    case ORV_FS_CLIENT_ORVNODE_TYPE_DIR:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT:
        return 1;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FILE:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK:
    case ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE:
    case ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE:
    case ORV_FS_CLIENT_ORVNODE_TYPE_FIFO:
    case ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET:
        return (orv_uint16_t)type;
    default:
        return 0;
    }
}

// Reports the status with the failing line and hands it back unchanged, so it can end a return
// statement or be called for the report alone.
orv_status_t fail(orv_status_t status, orv_uint32_t line)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception_begin_handler_proc(status, 0, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                               line);
    return status;
}

// Copies from the orvnode without fetching anything, so the caller must have made the attributes
// current. It also sets acl_version, which copy_aces reads afterwards.
void getattr_fill(orv_fs_client_cache_orvnode_t *node, orv_fs_client_ioctl_attr_t *a)
{
    const orv_fs_client_llapi_attribs_t &at = node->attribs;
    a->obj_id = node->obj_id;
    memcpy(a->map_hint, node->map_hint, sizeof(a->map_hint));
    a->storage_length = at.cached_length;
    a->capacity_used = at.capacity_used;
    a->data_mod_time = at.mtime;
    a->attr_mod_time = at.ctime;
    a->create_time = at.create_time;
    a->obj_type = reported_type(node->type);
    // Just the low 32 bits are reported, so the ACL version bit, bit 36, is lost here and
    // acl_version carries it instead. Flags of 0x1000000100 give obj_flags 0x100 and acl_version
    // 2.
    a->obj_flags = at.obj_flags & 0xffffffffull;
    a->acl_generation = node->attr.acl_generation;
    a->link_count = node->attr.link_count;
    a->layout = at.layout_hdr;
    // The _locked helper needs the spinlock held by its caller.
    orv_spinlock_lock(&node->spinlock);
    a->mgr_id = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
    a->acl_version = (at.obj_flags & kAclV2) ? 2 : 1;
    orv_spinlock_unlock(&node->spinlock);
    a->mgr_id_low = (orv_uint32_t)a->mgr_id;
    // Selected by the reported type set above, not by node->type; the type decides which member of
    // type_info holds meaning.
    switch (a->obj_type) {
    case ORV_FS_CLIENT_ORVNODE_TYPE_DIR:
        a->type_info.dir.def_child_layout = node->attr.new_file_layout;
        a->type_info.dir.parent_obj_id = node->attr.parent_obj_id;
        a->type_info.dir.dir_info = node->attr.dir_version;
        break;
    case ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE:
    case ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE:
        a->type_info.dev.dev_major = node->attr.dev_major;
        a->type_info.dev.dev_minor = node->attr.dev_minor;
        break;
    case ORV_FS_CLIENT_ORVNODE_TYPE_FILE:
        a->type_info.file.file_info = 0;
        break;
    default:
        break;
    }
}

/* The fetched entries into the block: version 2 by index from 1, version 1
 * as stored; at most 128. */
orv_status_t copy_aces(orv_dynamic_array_t *acl, orv_fs_client_ioctl_attr_t *a)
{
    // Zero until all entries are in, so a failure part way leaves a count of 0 rather than a
    // partial list that looks complete.
    a->ace_count = 0;
    if (acl == nullptr)
        return ORV_OK;
    // Clamped to the block's array: with 200 entries fetched, 128 are copied and ace_count is 128,
    // with no error for the rest.
    const orv_uint32_t n = acl->n_used < ORV_FS_CLIENT_IOCTL_ACES ? acl->n_used : ORV_FS_CLIENT_IOCTL_ACES;
    for (orv_uint32_t i = 0; i < n; i++) {
        if (a->acl_version == 2) {
            orv_fs_ace_attr_t *e = nullptr;
            // Indexes start at 1, so slot 0 of the block takes entry 1. A missing index is an
            // error, not a gap.
            const orv_status_t s = orv_sm_attr_obj_fs_ace_v1_attr_get_by_index(acl, (orv_uint16_t)(i + 1),
                                                                                ORV_SM_ATTR_GET_MUST_EXIST, &e);
            if (s != ORV_OK)
                return s;
            a->aces[i] = e->ace;
        } else {
            a->aces[i] = static_cast<const orv_fs_ace_attr_t *>(acl->items)[i].ace;
        }
    }
    a->ace_count = (orv_uint16_t)n;
    return ORV_OK;
}

} // namespace

orv_status_t orv_kernel_fs_client_ioctl_getattr_common(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                       orv_fs_client_ioctl_attr_t *attr)
{
    // Unknown flag bits are refused before anything is allocated or locked.
    if (node == nullptr || attr == nullptr || (attr->flags & ~ORV_FS_CLIENT_IOCTL_GETATTR_FLAGS_ALL) != 0)
        return 7;
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__GET, 0);
    if (pa == nullptr)
        return fail(5, __LINE__);
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = node;
    pa->ucreds = ucreds;
    const bool root = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM;
    orv_status_t s = ORV_OK;
    for (;;) {
        // The super-realm root is answered from the orvnode alone: no lock, no write-out, no
        // fetch, and no ACL entries.
        if (root) {
            getattr_fill(node, attr);
            attr->ace_count = 0;
            break;
        }
        // An interrupted wait leaves the lock untaken, so this exit must skip the unlock below;
        // the packed args are still put after the loop.
        if ((s = orv_sys_fs_client_orvnode_vfs_level_lock(node, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE)) !=
            ORV_OK) {
            fail(s, __LINE__);
            break;
        }
        bool acquired = false;
        orv_dynamic_array_t *acl = nullptr;
        const orv_uint32_t flags = attr->flags;
        bool again = false;
        /* The callback and the attributes it keeps current. */
        pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_ATTRS;
        // Dirty data goes out first, so that the length and times obtained next can take in writes
        // that were still cached.
        if ((s = orv_sys_fs_client_orvnode_sync_cached_data(node, 0, ~0ull, 0)) != ORV_OK ||
            (s = orv_fs_client_coherent_get(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr, nullptr, nullptr)) != ORV_OK) {
            fail(s, __LINE__);
        } else {
            // Low bits of 1 alone mean no owner, group or ACL is requested; 0, 2 and 3 do request
            // them. Without a request the zeroed arguments carry no output pointers and acl stays
            // null.
            const bool request = (flags & 3) != 1;
            orv_fs_client_llapi_getattr_t *g = orv_fs_client_llapi_getattr(pa);
            memset(g, 0, sizeof(*g));
            if (request) {
                if (flags & ORV_FS_CLIENT_IOCTL_GETATTR_GROUP_8)
                    g->flags |= 0x10000 | 0x8000;
                if (flags & ORV_FS_CLIENT_IOCTL_GETATTR_GROUP_4)
                    g->flags |= 0x8000;
                g->owner_out = &attr->owner;
                g->group_out = &attr->primary_group;
                g->aces_out = &acl;
                orv_spinlock_lock(&node->spinlock);
                // A snapshot: the spinlock is dropped before the acquire, so the ACL entry can be
                // gone by the time it is used. The bit is therefore read again afterwards.
                const bool acl_cached = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY) != 0;
                orv_spinlock_unlock(&node->spinlock);
                // A refresh is forced when the caller does not accept cached values, or wants
                // owner and ACL while no ACL is cached.
                if (!(flags & ORV_FS_CLIENT_IOCTL_GETATTR_CACHED) ||
                    ((flags & ORV_FS_CLIENT_IOCTL_GETATTR_OWNER_ACL) && !acl_cached))
                    g->refresh = 1;
            }
            if ((s = orv_fs_client_llapi_attrib_acquire(pa, ORV_FS_CLIENT_ORVNODE_TO, nullptr)) != ORV_OK) {
                fail(s, __LINE__);
            } else {
                acquired = true;
                // Must precede copy_aces, which chooses its way of reading entries by the
                // acl_version set here.
                getattr_fill(node, attr);
                if (flags & ORV_FS_CLIENT_IOCTL_GETATTR_OWNER_ACL) {
                    orv_spinlock_lock(&node->spinlock);
                    const orv_uint32_t valid = node->attribs.valid_mask;
                    const orv_uint32_t fs_flags = node->fs_flags;
                    orv_spinlock_unlock(&node->spinlock);
                    // The local uid replaces the fetched owner just when it is valid and the owner
                    // is a Unix one; otherwise the value written through owner_out stands. The
                    // group follows the same rule.
                    if ((valid & ORV_FS_CLIENT_ATTRIB_VALID_OWNER) && !(fs_flags & ORV_FS_CLIENT_ORVNODE_F_OWNER_NOT_UNIX))
                        (void)orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_UID, &node->attribs.local_uid,
                                                                 &attr->owner);
                    if ((valid & ORV_FS_CLIENT_ATTRIB_VALID_GROUP) && !(fs_flags & ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX))
                        (void)orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_GID, &node->attribs.local_gid,
                                                                 &attr->primary_group);
                    if (fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY) {
                        orv_fs_client_ace_copy_acl(node,
                                                   reinterpret_cast<orv_fs_client_ace_acl_record_t *>(&attr->ace_count));
                    } else {
                        /* Not cached after all: once more from the file manager, ACL included. */
                        attr->flags &= ~(orv_uint32_t)(ORV_FS_CLIENT_IOCTL_GETATTR_CACHED |
                                                       ORV_FS_CLIENT_IOCTL_GETATTR_OWNER_ACL);
                        // With both flags cleared, the next pass cannot come back to this branch,
                        // so there are at most two passes. The cleared flags stay in the caller's
                        // block.
                        again = true;
                    }
                } else if (request && (s = copy_aces(acl, attr)) != ORV_OK) {
                    fail(s, __LINE__);
                }
            }
        }
        // The entries were copied by value, so the array's reference can go now; this also drops
        // it when a step failed after the fetch.
        if (acl != nullptr)
            orv_dynamic_array_put(acl);
        // Released just when the acquire succeeded, and before the VFS-level lock is given up.
        if (acquired)
            orv_fs_client_llapi_attrib_release(node);
        orv_sys_fs_client_orvnode_vfs_level_unlock(node);
        if (!again || s != ORV_OK)
            break;
    }
    orv_fs_client_packed_args_put(pa);
    return s;
}

orv_status_t orv_kernel_fs_client_ioctl_getattr(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                orv_fs_client_ioctl_getattr_args_t *record)
{
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(ioctl__getattr);
    if (record == nullptr || record->buf == 0)
        return 7;
    void *user = reinterpret_cast<void *>((uintptr_t)record->buf);
    void *kbuf = nullptr;
    if (orv_sys_remap_wire_buf(user, sizeof(orv_fs_client_ioctl_attr_t), 3, &kbuf) != 0)
        return 16;
    orv_status_t s = orv_kernel_fs_client_ioctl_getattr_common(node, ucreds, static_cast<orv_fs_client_ioctl_attr_t *>(kbuf));
    // The unmap also runs after a failed core call, to pair with the remap.
    if (orv_sys_unmap_wire_buf(user, sizeof(orv_fs_client_ioctl_attr_t), 3, kbuf) != 0)
        s = 16;
    return s;
}

orv_status_t orv_kernel_fs_client_ioctl_h_getattr(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_kernel_fs_client_ioctl_getattr(call->orvnode, call->ucreds,
                                              static_cast<orv_fs_client_ioctl_getattr_args_t *>(call->record));
}
