/* The unix view of an ACL: the local uid, gid and mode, their copy into
 * the orvnode, the POSIX most-restricted rule, the text form and the
 * version-1 sort. */
#include "fs/client/unix/orv_unix_fs_client_acl.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_assert.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/common/orv_fs_acl.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "common/orv_stor_attr_marshall_wire.h"

namespace {

// Answers at once from the identity itself, so it ignores the credentials and the callback and
// never returns ORV_E_IN_PROGRESS. For other identity types out is left unwritten, and the engine
// turns the failure into nobody for an owner or group, or skips the entry.
orv_status_t default_translate(orv_sec_ucreds_t *, orv_eintr_t *, const orv_identity_t *id, orv_uint32_t *out,
                               void (*)(orv_status_t, void *), void *)
{
    if (id->type == ORV_IDENTITY_TYPE_UID) {
        *out = id->u.uid;
        return ORV_OK;
    }
    if (id->type == ORV_IDENTITY_TYPE_GID) {
        *out = id->u.gid;
        return ORV_OK;
    }
    return ORV_E_NOT_FOUND;
}

// One pointer shared by all engine runs and read afresh at each translation, so a run that waits
// across a change makes its remaining translations with the new procedure.
orv_unix_fs_client_acl_translate_t translate = default_translate;

/* Conversions take object types 1 to 7 and refuse others; an object of
 * no known type is read as a file. */
orv_fs_obj_type_t conv_type(orv_uint32_t t)
{
    return t >= ORV_FS_OBJ_TYPE_DIR && t <= ORV_FS_OBJ_TYPE_MAX ? (orv_fs_obj_type_t)t
                                                                : (orv_fs_obj_type_t)ORV_FS_OBJ_TYPE_FILE;
}

// The array holds orv_fs_ace_attr_t elements, not bare entries, so the cast decides the stride.
// The index is not checked here: state 6 compares position with ace_count first, and state 11
// reuses that same position.
const orv_fs_ace_t &ace_at(const orv_unix_fs_client_acl_local_t *r, orv_uint32_t i)
{
    return static_cast<const orv_fs_ace_attr_t *>(r->acl->items)[i].ace;
}

// A null identity or a failed comparison counts as different, so an entry that cannot be compared
// grants and denies nothing through this test.
bool same_identity(const orv_identity_t &a, const orv_identity_t *b)
{
    int cmp = 1;
    return b != nullptr && orv_identity_cmp(&a, b, &cmp) == ORV_OK && cmp == 0;
}

// Adds one entry to the running masks. Permissions are first converted to owner-position bits and
// then moved down by shift: read and write give 0600, which becomes 0060 for the group class and
// 0006 for the other class. Allows and denies, explicit and inherited, go into four separate
// masks, so the order of the entries does not affect the mode that state 9 builds.
void apply(orv_unix_fs_client_acl_local_t *r, const orv_fs_ace_t &ace, orv_uint32_t shift)
{
    const orv_uint32_t kind = ace.info & ORV_FS_ACE_TYPE_MASK;
    const bool inherited = (ace.info & ORV_FS_ACE_FLAG_ID) != 0;
    const orv_fs_obj_type_t t = conv_type(r->obj_type);
    if (kind == ORV_FS_ACE_TYPE_ALLOW) {
        // The running value goes in and the result is stored back, so exactness carries over from
        // one allow entry to the next within a run.
        orv_bool_t exact = r->exact ? ORV_TRUE : ORV_FALSE;
        const orv_uint32_t bits = orv_fs_common_acl_convert_perm_to_unix_mode(t, ace.permissions, &exact);
        r->exact = exact ? 1 : 0;
        // A plain mark needs an exact conversion and an entry without flags, so an inherited entry
        // never earns one. The owner's entry must hold both p and o, while the group's and
        // everyone's must hold neither. Each call sets at most one mark.
        if (r->exact && (ace.info & ORV_FS_ACE_FLAG_MASK) == 0) {
            const orv_uint32_t admin = ace.permissions & (ORV_ACL_PERM_p | ORV_ACL_PERM_o);
            if (shift == 0 && (r->flags & ORV_UNIX_FS_CLIENT_ACL_OWNER_UNIX) &&
                admin == (ORV_ACL_PERM_p | ORV_ACL_PERM_o))
                r->flags |= ORV_UNIX_FS_CLIENT_ACL_PLAIN_OWNER;
            else if (shift == 3 && (r->flags & ORV_UNIX_FS_CLIENT_ACL_GROUP_UNIX) && admin == 0)
                r->flags |= ORV_UNIX_FS_CLIENT_ACL_PLAIN_GROUP;
            else if (shift == 6 && admin == 0)
                r->flags |= ORV_UNIX_FS_CLIENT_ACL_PLAIN_OTHER;
        }
        (inherited ? r->inherited_allow : r->mode) |= (bits & 0700) >> shift;
    } else if (kind == ORV_FS_ACE_TYPE_DENY) {
        // Exactness is not tracked for a deny. A deny sets no plain mark either, so a three-entry
        // ACL that contains one cannot collect all three marks.
        const orv_uint32_t bits = orv_fs_common_acl_convert_perm_to_unix_mode(t, ace.permissions, nullptr);
        (inherited ? r->inherited_deny : r->explicit_deny) |= (bits & 0700) >> shift;
    }
}

} // namespace

// Passing null puts the default back, so translate is never null when the engine calls it.
void orv_unix_fs_client_acl_set_translate(orv_unix_fs_client_acl_translate_t proc)
{
    translate = proc != nullptr ? proc : default_translate;
}

// Resumes the engine with the translation's result. If the engine has to wait again, the closure
// is held back and a later completion calls it. An engine run that finishes without waiting
// returns its status directly and does not call the closure, so a starter must handle both ways.
void orv_sys_fs_client_acl_compute_local_acl_engine__id_translate_closure(orv_status_t status, void *record)
{
    auto *r = static_cast<orv_unix_fs_client_acl_local_t *>(record);
    orv_status_t rc = orv_sys_fs_client_acl_compute_local_acl_engine(status, r);
    if (rc != ORV_E_IN_PROGRESS && r->closure != nullptr)
        r->closure(rc, r->closure_arg1, r->closure_arg2);
}

// A resumable state machine: everything that must survive a wait lives in r, which therefore has
// to stay valid until the closure runs. Start it with state 0. The status argument matters only on
// re-entry at states 2, 4 and 11, where it is the result of the translation that was waited for.
orv_status_t orv_sys_fs_client_acl_compute_local_acl_engine(orv_status_t status, orv_unix_fs_client_acl_local_t *r)
{
    // Without a closure the translator is handed a null callback, since nobody could be told of a
    // late answer.
    auto *done = r->closure != nullptr ? orv_sys_fs_client_acl_compute_local_acl_engine__id_translate_closure : nullptr;
    for (;;) {
        switch (r->state) {
        case 0:
            r->state = 1;
            // Clears the three plain marks and the two unix marks, so that a reused record carries
            // nothing over from its last run.
            r->flags &= ~0x1fu;
            r->uid = r->gid = 0xffffffffu;
            r->mode = 0;
            r->done = 0;
            r->explicit_deny = 0;
            r->exact = 1;
            [[fallthrough]];
        case 1:
            // With no owner the uid keeps its all-ones value and DONE_UID stays clear, so the
            // later copy leaves the orvnode's uid alone.
            if (r->owner == nullptr) {
                r->state = 3;
                continue;
            }
            // The state moves on before the call, so that a completion enters at 2 and uses the
            // answer instead of asking again. An immediate answer falls through to the same code.
            r->state = 2;
            status = translate(r->ucreds, r->eintr, r->owner, &r->translated_owner, done, r);
            if (status == ORV_E_IN_PROGRESS) {
                ORV_FS_CLIENT_OPSTAT_INC(attrib__compute_acl_async_user);
                return ORV_E_IN_PROGRESS;
            }
            [[fallthrough]];
        case 2:
            r->state = 3;
            r->done |= ORV_UNIX_FS_CLIENT_ACL_DONE_UID;
            // A failed translation does not fail the computation: the uid becomes nobody (65534),
            // counts as done and is copied like any other.
            if (status != ORV_OK) {
                r->uid = ORV_UNIX_FS_CLIENT_ACL_NOBODY;
                orv_log(ORV_LOG_WARNING, 0, "fs_client: fail to translate owner ~i into uid, ~E. set uid to nobody\n",
                        r->owner, status);
            } else {
                r->uid = r->translated_owner;
            }
            // This follows the type of the identity, not the translation's success. It decides
            // below which kind of user entry can be the owner under another name.
            if (r->owner->type == ORV_IDENTITY_TYPE_UID)
                r->flags |= ORV_UNIX_FS_CLIENT_ACL_OWNER_UNIX;
            [[fallthrough]];
        case 3:
            if (r->group == nullptr) {
                r->state = 5;
                continue;
            }
            // The same pattern as for the owner: resume point first, then the call.
            r->state = 4;
            status = translate(r->ucreds, r->eintr, r->group, &r->translated_gid, done, r);
            if (status == ORV_E_IN_PROGRESS) {
                ORV_FS_CLIENT_OPSTAT_INC(attrib__compute_acl_async_id);
                return ORV_E_IN_PROGRESS;
            }
            [[fallthrough]];
        case 4:
            r->state = 5;
            r->done |= ORV_UNIX_FS_CLIENT_ACL_DONE_GID;
            if (status != ORV_OK) {
                r->gid = ORV_UNIX_FS_CLIENT_ACL_NOBODY;
                orv_log(ORV_LOG_WARNING, 0,
                        "fs_client: fail to translate primary group ~i into gid, ~E. set gid to nobody\n", r->group,
                        status);
            } else {
                r->gid = r->translated_gid;
            }
            if (r->group->type == ORV_IDENTITY_TYPE_GID)
                r->flags |= ORV_UNIX_FS_CLIENT_ACL_GROUP_UNIX;
            [[fallthrough]];
        case 5:
            // Entries can be classed only with an owner, a group and an ACL. If one is missing,
            // the mode stays at the 0 set in state 0 and is still marked done.
            if (r->owner == nullptr || r->group == nullptr || r->acl == nullptr) {
                r->state = 10;
                continue;
            }
            r->state = 6;
            r->mode = r->explicit_deny = r->inherited_deny = r->inherited_allow = 0;
            r->position = 0;
            r->ace_count = r->acl->n_used;
            [[fallthrough]];
        case 6: {
            if (r->position >= r->ace_count) {
                r->state = 9;
                continue;
            }
            // Set ahead of the tests so that each way out of this state, including the early
            // continue, goes through state 8 and moves to the next entry. Only the translation
            // below overrides it.
            r->state = 8;
            const orv_fs_ace_t &ace = ace_at(r, r->position);
            orv_bool_t everyone = ORV_FALSE;
            if (ace.info & ORV_FS_ACE_FLAG_IO)
                continue; /* inherit only: not for this object */
            // The first matching class takes the entry, so the order matters: owner, other user
            // identities, group, everyone. A user entry that reaches the second branch is not
            // tried against the later ones.
            if (same_identity(ace.identity, r->owner)) {
                apply(r, ace, 0);
            } else if (r->uid != ORV_UNIX_FS_CLIENT_ACL_NOBODY && ace.identity.type >= ORV_IDENTITY_TYPE_UID &&
                       ace.identity.type <= ORV_IDENTITY_TYPE_ORV_UID) {
                // The owner is not a unix uid, so a uid entry equal to the translated uid is the
                // same user and needs no further translation.
                if (!(r->flags & ORV_UNIX_FS_CLIENT_ACL_OWNER_UNIX)) {
                    if (ace.identity.type == ORV_IDENTITY_TYPE_UID && ace.identity.u.uid == r->uid)
                        apply(r, ace, 0);
                } else if (ace.identity.type == ORV_IDENTITY_TYPE_USER_SID) {
                    // An immediate result also goes through state 11: the continue below re-enters
                    // the switch with status still holding it.
                    r->state = 11;
                    status = translate(r->ucreds, r->eintr, &ace.identity, &r->translated_ace, done, r);
                    if (status == ORV_E_IN_PROGRESS) {
                        ORV_FS_CLIENT_OPSTAT_INC(attrib__compute_acl_async_id);
                        return ORV_E_IN_PROGRESS;
                    }
                }
            } else if ((r->flags & ORV_UNIX_FS_CLIENT_ACL_GROUP_UNIX) && same_identity(ace.identity, r->group)) {
                apply(r, ace, 3);
            } else if (orv_identity_is_everyone_group(&ace.identity, &everyone) == ORV_OK && everyone) {
                apply(r, ace, 6);
            }
            continue;
        }
        case 7: /* applied inline in 6 and 11 */
        case 8:
            r->state = 6;
            r->position++;
            continue;
        case 9:
            r->state = 10;
            // Example: explicit allow 0600, inherited allow 0070, inherited deny 0020 and explicit
            // deny 0400. The inherited allow shrinks to 0050, the union is 0650, and the explicit
            // deny leaves 0250.
            r->inherited_allow &= ~r->inherited_deny;
            r->mode = (r->mode | r->inherited_allow) & ~r->explicit_deny;
            [[fallthrough]];
        case 10:
            r->done |= ORV_UNIX_FS_CLIENT_ACL_DONE_MODE;
            return ORV_OK;
        case 11: {
            // position has not moved since state 6, so this is still the entry that was sent for
            // translation. State 8 is set first, so a failure skips just this entry.
            r->state = 8;
            const orv_fs_ace_t &ace = ace_at(r, r->position);
            if (status != ORV_OK)
                orv_log(ORV_LOG_WARNING, 0,
                        "fs_client: fail to translate ace identity ~i, ~E. skip adding it to local perms\n",
                        &ace.identity, status);
            else if (r->translated_ace == r->uid)
                apply(r, ace, 0);
            continue;
        }
        // The status differs from ORV_E_IN_PROGRESS, so a resumed run still reports it through the
        // closure.
        default: {
            orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
            orv_fs_client_exception(6505, (orv_int32_t)r->state, &report);
            return 6505;
        }
        }
    }
}

// Run this once the engine has finished. Only the parts marked in done are copied; for the others
// the orvnode keeps what it had.
void orv_sys_fs_client_acl_compute_local_acl_copy_to_orvnode(orv_unix_fs_client_acl_local_t *r)
{
    orv_fs_client_cache_orvnode_t *node = r->node;
    orv_fs_client_llapi_attribs_t &a = node->attribs;
    if (r->done & ORV_UNIX_FS_CLIENT_ACL_DONE_UID)
        a.local_uid = r->uid;
    if (r->done & ORV_UNIX_FS_CLIENT_ACL_DONE_GID)
        a.local_gid = r->gid;
    if (r->done & ORV_UNIX_FS_CLIENT_ACL_DONE_MODE) {
        // The engine computes permission bits only; the bits above them come from obj_flags. The
        // write bits are removed last: 0775 with 0x20 and 0x80 set becomes 02775 and then 02555.
        orv_uint32_t mode = r->mode & 0777;
        if (a.obj_flags & 0x10)
            mode |= 04000;
        if (a.obj_flags & 0x20)
            mode |= 02000;
        if (a.obj_flags & 0x40)
            mode |= 01000;
        if (a.obj_flags & 0x80)
            mode &= ~0222u;
        a.local_mode = mode;
    }
    const orv_uint32_t plain =
        ORV_UNIX_FS_CLIENT_ACL_PLAIN_OWNER | ORV_UNIX_FS_CLIENT_ACL_PLAIN_GROUP | ORV_UNIX_FS_CLIENT_ACL_PLAIN_OTHER;
    // Exactly three entries with all three marks means one plain entry each for owner, group and
    // everyone. Two owner entries, for instance, would leave a mark missing.
    const bool is_mode = r->acl != nullptr && r->acl->n_used == 3 && (r->flags & plain) == plain;
    // The lock covers the read-modify-write of fs_flags, so that a change to another bit of the
    // word is not lost.
    orv_spinlock_lock(&node->spinlock);
    if (is_mode)
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_ACL_IS_MODE;
    else
        node->fs_flags &= ~(orv_uint32_t)ORV_FS_CLIENT_ORVNODE_F_ACL_IS_MODE;
    orv_spinlock_unlock(&node->spinlock);
}

orv_status_t orv_unix_fs_client_acl_apply_posix_most_restricted_match_rule(orv_uint32_t wanted,
                                                                           const orv_sec_ucreds_t *ucreds,
                                                                           orv_uint32_t uid, orv_uint32_t gid,
                                                                           orv_uint32_t mode, orv_uint32_t *left)
{
    *left = wanted;
    const orv_identity_t &id = ucreds->creds->identity;
    const bool unix_creds = id.type == ORV_IDENTITY_TYPE_UID;
    // Unix uid 0 keeps everything it asked for, whatever the mode says.
    if (unix_creds && id.u.uid == 0)
        return ORV_OK;
    orv_uint32_t shift; /* the class's read bit: 0400 owner, 0040 group */
    // The owner class is tested first and is final: with mode 0070 the owner gets nothing, even as
    // a member of the group. Credentials that are not a unix uid skip this test and can match only
    // through group membership.
    if (unix_creds && id.u.uid == uid)
        shift = 6;
    else if (orv_sec_ucreds_is_group_member(ucreds, gid))
        shift = 3;
    else
        return ORV_OK; /* the other class takes nothing back */
    // Example: a group member wants 6 under mode 0640. Shifting by 3 gives 4, so left is 4 and the
    // call is refused, since a partial match is not enough.
    const orv_uint32_t allowed = (mode >> shift) & 07;
    *left = wanted & allowed;
    if (*left == wanted)
        return ORV_OK;
    orv_int32_t rollback = 0;
    orv_fs_client_exception(ORV_FS_CLIENT_E_PERMISSION_DENIED, 0, &rollback);
    return ORV_FS_CLIENT_E_PERMISSION_DENIED;
}

orv_uint32_t orv_unix_fs_client_acl_convert_access_mode_to_acl_perm(orv_uint32_t obj_type, orv_uint32_t mode)
{
    return orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(conv_type(obj_type), mode & 0700);
}

orv_status_t orv_unix_fs_client_acl_local_to_string(orv_uint32_t obj_type, orv_uint32_t acl_version, orv_uint32_t uid,
                                                    orv_uint32_t gid, orv_uint32_t mode, char *buf,
                                                    orv_uint32_t size, orv_uint32_t *len)
{
    char text[3][16];
    // Each class is moved up to the owner position, the only one the conversion reads: 0754 gives
    // 0700, 0500 and 0400.
    const orv_uint32_t triples[3] = {mode & 0700, (mode << 3) & 0700, (mode << 6) & 0700};
    for (int i = 0; i < 3; i++) {
        orv_uint32_t perms = orv_unix_fs_client_acl_convert_access_mode_to_acl_perm(obj_type, triples[i]);
        // The owner's entry always shows p and o, which apply also requires of a plain owner
        // entry.
        if (i == 0)
            perms |= ORV_ACL_PERM_p | ORV_ACL_PERM_o;
        // Version 1 text shows only the low ten permission bits.
        if (acl_version == 1)
            perms &= 0x3ff;
        orv_status_t rc = orv_fs_acl_permissions_to_string(perms, text[i], sizeof(text[i]));
        if (rc != ORV_OK)
            return rc;
    }
    orv_status_t rc = orv_sprintf(buf, size, "v~u: +uid:~u,%s* +gid:~u,%s* +orv_gid:1,%s", acl_version, uid, text[0],
                                  gid, text[1], text[2]);
    // The length leaves out the NUL and is written only on success, so a caller must check the
    // status before using it.
    if (rc == ORV_OK)
        *len = (orv_uint32_t)strlen(buf);
    return rc;
}

// Sorts into a scratch copy and writes back only when each insertion succeeded, so a failure
// leaves the caller's array as it was.
orv_status_t orv_unix_fs_client_sort_vers1_acl(orv_fs_client_cache_orvnode_t *node, orv_dynamic_array_t *acl)
{
    ORV_ASSERT(acl != nullptr);
    const orv_uint32_t n = acl->n_used;
    if (n == 0)
        return ORV_OK;
    // The same byte count has to go back to orv_free, so it is kept in a variable.
    const size_t bytes = n * sizeof(orv_fs_ace_t);
    auto *work = static_cast<orv_fs_ace_t *>(orv_malloc_zero(bytes, ORV_MEM_POOL_ID__ORV_MAIN));
    if (work == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "fs_client: orv_malloc_zero failed\n");
        return ORV_E_NOMEM;
    }
    // Starts empty over the scratch buffer, which has room for all n entries in case none merge.
    orv_fs_ace_a sorted = {0, work};
    auto *elems = static_cast<orv_fs_ace_attr_t *>(acl->items);
    orv_status_t rc = ORV_OK;
    for (orv_uint32_t i = 0; i < n && rc == ORV_OK; i++) {
        rc = orv_fs_acl_insert_ace_sorted(&elems[i].ace, &sorted, n);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "fs_client: orv_fm_attr_ace_insert_sorted failed, rc: ~E\n", rc);
    }
    if (rc == ORV_OK) {
        // Only files and directories have their permissions mapped to version 2; entries of other
        // types are just reordered.
        const orv_uint32_t type = node->type;
        const bool mapped = type == ORV_FS_OBJ_TYPE_FILE || type == ORV_FS_OBJ_TYPE_DIR;
        /* Merged entries make the sorted list shorter: the tail stays. */
        for (orv_uint32_t i = 0; i < sorted.size; i++) {
            if (mapped)
                orv_fs_acl_map_v1_perms_to_v2(&work[i], (orv_fs_obj_type_t)type);
            elems[i].ace = work[i];
            // Indexes are renumbered from 1 in sorted order, since the old ones followed the old
            // positions.
            elems[i].attr_index = (orv_stor_attr_idx_t)(i + 1);
        }
    }
    orv_free(work, bytes, ORV_MEM_POOL_ID__ORV_MAIN);
    return rc;
}
