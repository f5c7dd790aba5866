/* chmod, chown and chgrp as ACE edits; the initial ACL of a new object. */
#include "fs/client/unix/orv_unix_fs_client_acl_edit.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_identity.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"

namespace {

// The entry type is the low byte of info. Used as the whole info value, it makes an allow entry
// with no flags.
constexpr orv_uint16_t kAllow = 1;
// The low ten bits, the permissions that a chown or chgrp carries over from existing entries.
constexpr orv_uint32_t kPerms = 0x3ff;
constexpr orv_uint32_t kNobody = 0xfffe;

// The number is stored through u.uid for all identity types, gids included, which relies on the
// union's members sharing storage. Zeroing first leaves no stray bytes in the rest of the
// identity.
orv_identity_t unix_id(orv_identity_type_t type, orv_uint32_t id)
{
    orv_identity_t i;
    memset(&i, 0, sizeof(i));
    i.type = type;
    i.u.uid = id;
    return i;
}

// A failed comparison counts as different, so the entry is passed over instead of being edited by
// mistake.
bool acl_edit_same_identity(const orv_identity_t &a, const orv_identity_t &b)
{
    int r = 1;
    return orv_identity_cmp(&a, &b, &r) == ORV_OK && r == 0;
}

/* The first allow entry of identity, or null. */
const orv_fs_ace_t *find_allow(const orv_dynamic_array_t *acl, const orv_identity_t &id)
{
    // A null list simply has no match. The result points into the array, so it is valid only while
    // the caller holds its reference. Flags are not looked at, so an inherited allow entry can be
    // the match.
    if (acl == nullptr)
        return nullptr;
    const auto *e = static_cast<const orv_fs_ace_attr_t *>(acl->items);
    for (orv_uint32_t i = 0; i < acl->n_used; i++)
        if ((e[i].ace.info & 0xff) == kAllow && acl_edit_same_identity(e[i].ace.identity, id))
            return &e[i].ace;
    return nullptr;
}

orv_fs_ace_t allow(const orv_identity_t &id, orv_uint32_t perms)
{
    orv_fs_ace_t a;
    memset(&a, 0, sizeof(a));
    a.identity = id;
    a.permissions = perms;
    a.info = kAllow;
    return a;
}

// Moves one class up to the owner position: shift 0 for owner, 3 for group, 6 for other. Mode 0640
// with shift 3 gives 0400, so the group gets the permissions of read.
orv_uint32_t triple_perms(orv_uint32_t obj_type, orv_uint32_t mode, int shift)
{
    return orv_unix_fs_client_acl_convert_access_mode_to_acl_perm(obj_type, (mode << shift) & 0700);
}

/* Failures after the acquire: reported with their line, and the level
 * decides what goes back. */
orv_status_t fail(orv_status_t status, int line, orv_dynamic_array_t **acl, orv_fs_client_llapi_access_t **edits)
{
    // Drops the ACL reference and the queued edits together, so that a caller can return this
    // result directly with nothing left to release. The line is passed in because __LINE__ here
    // would name this helper.
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT + 2;
    orv_fs_client_exception_begin_handler_proc(status, 0, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                               (orv_uint32_t)line);
    if (*acl != nullptr) {
        orv_dynamic_array_put(*acl);
        *acl = nullptr;
    }
    orv_fs_client_llapi_access_putback(edits);
    return status;
}

/* Acquires the object's (or directory's) attributes in the frame's other
 * state: the identities and, when asked, the ACL. */
orv_status_t nested_acquire(orv_fs_client_packed_args_t *pa, orv_uint32_t slot, orv_identity_t *owner,
                            orv_identity_t *group, orv_dynamic_array_t **acl)
{
    // The caller's own arguments sit in the current state, and the request below would overwrite
    // them. The swap sets them aside and must be undone on both success and failure.
    orv_fs_client_packed_args_swap_states(pa);
    auto *g = orv_fs_client_llapi_getattr(pa);
    // The state may hold an earlier request, so it is cleared before the wanted outputs are set. A
    // null acl means that no ACL is asked for.
    memset(g, 0, sizeof(*g));
    g->refresh = 1; /* the identities and ACL even when the cache is valid */
    g->owner_out = owner;
    g->group_out = group;
    g->aces_out = acl;
    orv_status_t s = orv_fs_client_llapi_attrib_acquire(pa, slot, nullptr);
    // Only a successful acquire is released. The results have gone to the caller's variables, so
    // they outlive the release.
    if (s == ORV_OK)
        orv_fs_client_llapi_attrib_release(pa->common.orvnodes[slot]);
    orv_fs_client_packed_args_swap_states(pa);
    return s;
}

} // namespace

// Changes the ids without reading the ACL: edits comes back null, meaning no entry changes. It
// returns 7 for a null argument or when neither id is to change, in which case rec is untouched.
orv_status_t orv_unix_fs_client_acl_change_owner_fastpath(orv_uint32_t new_uid, orv_uint32_t new_gid,
                                                          orv_sm_attr_obj_fs_obj_v1_t *rec,
                                                          orv_fs_client_llapi_access_t **edits)
{
    if (edits == nullptr || rec == nullptr ||
        (new_uid == ORV_UNIX_FS_CLIENT_ACL_ID_NONE && new_gid == ORV_UNIX_FS_CLIENT_ACL_ID_NONE))
        return 7;
    *edits = nullptr;
    if (new_uid != ORV_UNIX_FS_CLIENT_ACL_ID_NONE) {
        rec->owner = unix_id(ORV_IDENTITY_TYPE_UID, new_uid);
        // The bit is added to those already set, so attributes that the caller put in rec earlier
        // stay valid.
        rec->valid_attrs |= ORV_UNIX_FS_CLIENT_ACL_SET_OWNER;
    }
    if (new_gid != ORV_UNIX_FS_CLIENT_ACL_ID_NONE) {
        rec->pgroup = unix_id(ORV_IDENTITY_TYPE_GID, new_gid);
        rec->valid_attrs |= ORV_UNIX_FS_CLIENT_ACL_SET_GROUP;
    }
    return ORV_OK;
}

// Queues entry edits and leaves the fetched ACL itself unchanged. A chmod sets the owner, group
// and everyone entries from the mode; a chown or chgrp moves permissions from the old identity's
// entry to the new one's. All three can be combined in one call, and then the mode decides the
// permissions. On success the queued edits belong to the caller.
orv_status_t orv_unix_fs_client_acl_change_obj_owner_pgroup_acl(orv_uint32_t mode, orv_fs_client_packed_args_t *pa,
                                                                orv_uint32_t slot, orv_uint32_t cur_uid,
                                                                orv_uint32_t cur_gid, orv_uint32_t new_uid,
                                                                orv_uint32_t new_gid,
                                                                orv_sm_attr_obj_fs_obj_v1_t *rec,
                                                                orv_fs_client_llapi_access_t **edits,
                                                                orv_dynamic_array_t **acl_out)
{
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[slot];
    const bool chmod = mode != ORV_UNIX_FS_CLIENT_ACL_MODE_NONE;
    const bool chown = new_uid != ORV_UNIX_FS_CLIENT_ACL_ID_NONE;
    const bool chgrp = new_gid != ORV_UNIX_FS_CLIENT_ACL_ID_NONE;
    *edits = nullptr;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ATTRIB,
                        orv_fs_client_trace_insert__type_data_64_impl(
                            ORV_FS_CLIENT_TRACE_MSG_LLAPI_ACCESS__CHMOD, &node->obj_id,
                            (orv_uint64_t)mode << 32 | 0, (orv_uint64_t)new_uid << 32 | new_gid));

    /* The current owner and group: the object's when not unix ids. */
    orv_spinlock_lock(&node->spinlock);
    // Both flags are read under one hold of the lock, so they describe the same moment.
    const bool owner_not_unix = node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OWNER_NOT_UNIX;
    const bool group_not_unix = node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX;
    orv_spinlock_unlock(&node->spinlock);
    orv_identity_t cur_owner = unix_id(ORV_IDENTITY_TYPE_UID, cur_uid);
    orv_identity_t cur_group = unix_id(ORV_IDENTITY_TYPE_GID, cur_gid);
    orv_identity_t fetched_owner{}, fetched_group{};
    orv_dynamic_array_t *acl = nullptr;
    orv_status_t s = nested_acquire(pa, slot, &fetched_owner, &fetched_group, &acl);
    // No edit is queued yet, so this path reports and returns without going through fail.
    if (s != ORV_OK) {
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception_begin_handler_proc(s, 0, &rollback, __FILE__, orv_fs_client_short_name(__FILE__),
                                                   __LINE__);
        return s;
    }
    // The numeric ids only stand in for an identity that is not a unix one, and no entry would
    // match them, so the fetched identity replaces them. Each is replaced only when the request
    // uses it.
    if ((chown || chmod) && owner_not_unix)
        cur_owner = fetched_owner;
    if ((chgrp || chmod) && group_not_unix)
        cur_group = fetched_group;

    // The owner and group as they will be after the change; the entries written below are for
    // these.
    const orv_identity_t N = chown ? unix_id(ORV_IDENTITY_TYPE_UID, new_uid) : cur_owner;
    const orv_identity_t G = chgrp ? unix_id(ORV_IDENTITY_TYPE_GID, new_gid) : cur_group;
    const orv_uint32_t type = node->type;

    const orv_fs_ace_t *old_owner = nullptr, *new_owner = nullptr, *old_group = nullptr, *new_group = nullptr;
    if (chown) {
        old_owner = find_allow(acl, cur_owner);
        new_owner = find_allow(acl, N);
        if (old_owner != nullptr) {
            // Works on a copy that keeps the identity and flags. A unix owner's old entry loses
            // all permissions, since they move to the new owner. Any other identity loses only the
            // 0x180 bits: 0x1ff becomes 0x07f.
            orv_fs_ace_t again = *old_owner;
            again.permissions = again.identity.type == ORV_IDENTITY_TYPE_UID ? 0 : again.permissions & ~0x180u;
            if (orv_fs_client_llapi_access_add_ace_to_acl(&again, edits) != ORV_OK)
                return fail(5, __LINE__, &acl, edits);
        }
    }
    if (chgrp) {
        old_group = find_allow(acl, cur_group);
        new_group = find_allow(acl, G);
        // Only a unix group's entry is emptied. A group of another kind keeps its own entry,
        // although its permissions are still carried to the new group below.
        if (old_group != nullptr && old_group->identity.type == ORV_IDENTITY_TYPE_GID) {
            orv_fs_ace_t again = *old_group;
            again.permissions = 0;
            if (orv_fs_client_llapi_access_add_ace_to_acl(&again, edits) != ORV_OK)
                return fail(5, __LINE__, &acl, edits);
        }
    }
    // A chown adds an owner entry only if the old or the new owner already had one; otherwise
    // there are no permissions to carry and only the ids change.
    if (chmod || (chown && (old_owner != nullptr || new_owner != nullptr))) {
        orv_uint32_t perms;
        if (chmod)
            perms = triple_perms(type, mode, 0) | ORV_UNIX_FS_CLIENT_ACL_ADMIN_PERMS;
        else
            perms = ((old_owner != nullptr ? old_owner->permissions : 0) |
                     (new_owner != nullptr ? new_owner->permissions : 0)) &
                    kPerms;
        const orv_fs_ace_t owner_entry = allow(N, perms);
        if (orv_fs_client_llapi_access_add_ace_to_acl(&owner_entry, edits) != ORV_OK)
            return fail(5, __LINE__, &acl, edits);
        const orv_uint32_t owner_uid = chown ? new_uid : cur_uid;
        // Nobody is left out because it does not stand for one particular user, and entries of
        // unrelated users could translate to it.
        if (chmod && owner_uid != kNobody && acl != nullptr) {
            /* The owner's other identity keeps in step. */
            const auto *e = static_cast<const orv_fs_ace_attr_t *>(acl->items);
            for (orv_uint32_t i = 0; i < acl->n_used; i++) {
                const orv_fs_ace_t &a = e[i].ace;
                // Only allow entries for users can be the owner's other identity, and it has to be
                // of another type than the entry just written.
                if ((a.info & 0xff) != kAllow || !orv_identity_is_user(&a.identity) ||
                    a.identity.type == owner_entry.identity.type)
                    continue;
                orv_uint32_t uid = 0;
                orv_fs_client_identity_translate_state_t tstate;
                memset(&tstate, 0, sizeof(tstate));
                // No callback is passed, so the answer must come back in the return value. Any
                // status but ORV_OK leaves this entry as it is, and the chmod carries on.
                orv_status_t t = orv_fs_client_identity_translate_to_unix_id(
                    node->mountpoint, pa->ucreds, &node->obj_id, &a.identity, &uid, &tstate, nullptr, nullptr,
                    nullptr);
                if (t != ORV_OK) {
                    orv_log(ORV_LOG_WARNING, 0,
                            "fs_client: fail to translate ace identity ~i, ~E. entry unchanged by chmod\n",
                            &a.identity, t);
                    continue;
                }
                if (uid != owner_uid)
                    continue;
                // The second entry gets the mode's permissions without the administrative ones,
                // which stay with the owner entry itself.
                const orv_fs_ace_t step = allow(a.identity, perms & ~ORV_UNIX_FS_CLIENT_ACL_ADMIN_PERMS);
                if (orv_fs_client_llapi_access_add_ace_to_acl(&step, edits) != ORV_OK)
                    return fail(5, __LINE__, &acl, edits);
                // The first entry that translates to the owner's uid ends the search; later ones
                // are not edited.
                break;
            }
        }
    }
    // Follows the owner's rule, except that a chmod gives the group no administrative permissions.
    if (chmod || (chgrp && (old_group != nullptr || new_group != nullptr))) {
        orv_uint32_t perms;
        if (chmod)
            perms = triple_perms(type, mode, 3);
        else
            perms = ((old_group != nullptr ? old_group->permissions : 0) |
                     (new_group != nullptr ? new_group->permissions : 0)) &
                    kPerms;
        const orv_fs_ace_t group_entry = allow(G, perms);
        if (orv_fs_client_llapi_access_add_ace_to_acl(&group_entry, edits) != ORV_OK)
            return fail(5, __LINE__, &acl, edits);
        // The everyone entry depends on the mode alone, so a plain chown or chgrp leaves it
        // untouched.
        if (chmod) {
            const orv_fs_ace_t everyone = allow(unix_id(ORV_IDENTITY_TYPE_ORV_GID, 1), triple_perms(type, mode, 6));
            if (orv_fs_client_llapi_access_add_ace_to_acl(&everyone, edits) != ORV_OK)
                return fail(5, __LINE__, &acl, edits);
        }
    }
    // The record is written after the last step that can fail, so an error leaves rec unchanged.
    if (chown) {
        rec->owner = N;
        rec->valid_attrs |= ORV_UNIX_FS_CLIENT_ACL_SET_OWNER;
    }
    if (chgrp) {
        rec->pgroup = G;
        rec->valid_attrs |= ORV_UNIX_FS_CLIENT_ACL_SET_GROUP;
    }
    // The reference passes to a caller that asked for the ACL, possibly as null, and is dropped
    // here otherwise. The entry pointers found above point into this array and must not be used
    // after that.
    if (acl_out != nullptr)
        *acl_out = acl;
    else if (acl != nullptr)
        orv_dynamic_array_put(acl);
    return ORV_OK;
}

// Builds one to three entries, in the order owner, group, everyone. When it fails, count and rec
// are not written although the first entry already is, so aces must not be used.
orv_status_t orv_unix_fs_client_acl_set_new_obj_owner_pgroup_acl(orv_uint32_t obj_type, orv_uint32_t mode,
                                                                 orv_bool_t dir_group, orv_uint32_t dir_slot,
                                                                 orv_fs_client_packed_args_t *pa,
                                                                 orv_sm_attr_obj_fs_obj_v1_t *rec,
                                                                 orv_uint32_t *count,
                                                                 orv_fs_ace_t aces[ORV_UNIX_FS_CLIENT_ACL_NEW_OBJ_MAX])
{
    orv_uint32_t n = 0;
    /* The file manager puts the creator in the temporary owner's place. */
    aces[n++] = allow(unix_id(ORV_IDENTITY_TYPE_ORV_UID, 1),
                      triple_perms(obj_type, mode, 0) | ORV_UNIX_FS_CLIENT_ACL_ADMIN_PERMS);
    orv_identity_t group = unix_id(ORV_IDENTITY_TYPE_ORV_GID, 2); /* the temporary primary group */
    // The new object takes the directory's group. Without dir_group the temporary group stays in
    // the entry and rec is not touched.
    if (dir_group) {
        orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[dir_slot];
        orv_spinlock_lock(&dir->spinlock);
        const bool not_unix = dir->fs_flags & ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX;
        orv_spinlock_unlock(&dir->spinlock);
        if (!not_unix) {
            // The cached gid is enough for a unix group and saves the nested acquire.
            group = unix_id(ORV_IDENTITY_TYPE_GID, dir->attribs.local_gid);
        } else {
            ORV_FS_CLIENT_OPSTAT_INC(packed_args__extra__pgroup_not_unix);
            // The extra is taken before the nested acquire and put back whether or not that
            // acquire succeeds; if the get itself fails, there is nothing to put back.
            orv_status_t s = orv_fs_client_packed_args_deferred_extra_get(20, pa);
            if (s == ORV_OK) {
                orv_identity_t owner{};
                // The owner is fetched only because the helper returns both identities, and it is
                // dropped. The null asks for no ACL.
                s = nested_acquire(pa, dir_slot, &owner, &group, nullptr);
                orv_fs_client_packed_args_deferred_extra_put(pa);
            }
            if (s != ORV_OK) {
                orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
                orv_fs_client_exception_begin_handler_proc(s, 0, &rollback, __FILE__,
                                                           orv_fs_client_short_name(__FILE__), __LINE__);
                return s;
            }
        }
        rec->pgroup = group;
        rec->valid_attrs |= ORV_UNIX_FS_CLIENT_ACL_SET_GROUP;
    }
    // A class without bits gets no entry: mode 0640 gives owner and group, 0604 gives owner and
    // everyone, and 0700 gives the owner alone.
    if (mode & 0070)
        aces[n++] = allow(group, triple_perms(obj_type, mode, 3));
    if (mode & 0007)
        aces[n++] = allow(unix_id(ORV_IDENTITY_TYPE_ORV_GID, 1), triple_perms(obj_type, mode, 6));
    *count = n;
    return ORV_OK;
}
