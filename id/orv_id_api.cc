/*
 * The identity service's operations (see orv_id_api.h). An operation that
 * needs the user-info cache takes an operation record, runs the engine
 * and finishes in its done function: that reads the locked entry, fills
 * the caller's result, unlocks the entry, gives the record back and, only
 * when the operation went asynchronous, calls the caller's callback.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "id/orv_id_internal.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

namespace {

// Answers identity questions in two stages: first from the arguments and the request's own
// credentials, then, where a unix and a Windows identity have to be matched, through an operation
// record handed to the user-info engine. The public functions fill the result themselves for early
// answers; otherwise start_op binds the result, callback and done function to a record and run
// starts it. The matching done function turns the cached entry into the result and leaves through
// end_op. Once run has been called the record belongs to the engine, so a public function must not
// touch it again.
orv_uint8_t mgr_type(const orv_identity_t *id) { return (orv_uint8_t)(id->u.mgr_id >> 56); }

// Compares instead of subtracting, because a 64-bit unsigned difference would wrap: 3 against 5
// gives -1, 5 against 3 gives 1.
orv_int32_t order_of(orv_uint64_t a, orv_uint64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

/* Takes a record for a question about key (and group), with the caller's
 * result, callback and done function. */
orv_status_t start_op(const orv_identity_t *key, const orv_identity_t *group, void *result, orv_completion_t cb,
                      orv_id_op_done_t done, orv_id_op_t **opp)
{
    // On failure there is no record and the done function will not run, so the public function has
    // to store the status in the result itself.
    orv_status_t rc = orv_id_op_get(opp);
    if (rc != ORV_OK)
        return rc;
    orv_id_op_t *op = *opp;
    // The identities are copied into the record because an asynchronous operation can outlive the
    // caller's arguments; key and group then point at the copies.
    op->key_copy = *key;
    op->key = &op->key_copy;
    if (group != nullptr) {
        op->group_copy = *group;
        op->group = &op->group_copy;
    }
    op->result = result;
    op->cb = cb;
    op->async = orv_completion_is_set(&cb);
    op->done = done;
    return ORV_OK;
}

/* The end of every done function: the entry is unlocked, the record goes
 * back, the caller hears only when the operation went asynchronous. */
void end_op(orv_id_op_t *op)
{
    // A locked entry comes with success and only with success. The done functions rely on this
    // when they read user_info after checking the status.
    ORV_ASSERT((op->status == ORV_OK) == (op->user_info != nullptr));
    if (op->user_info != nullptr)
        orv_id_user_info_unlock(op);
    // Callback and result are saved first, since the record may be handed to another operation as
    // soon as it is given back. The callback comes last, when neither the entry lock nor the
    // record is held any more.
    orv_completion_t cb = op->cb;
    void *result = op->result;
    bool call = op->reentered && orv_completion_is_set(&cb);
    orv_id_op__cleanup(op);
    if (call)
        orv_completion_fire_once(&cb, result);
}

// The done function may already have given the record back when this returns, so callers use only
// the returned status.
orv_status_t run(orv_id_op_t *op) { return orv_id_get_user_info(op); }

/* ---- compare ---- */

void identity_compare_done(orv_id_op_t *op)
{
    orv_id_compare_res_t *res = (orv_id_compare_res_t *)op->result;
    res->status = op->status;
    // Preset for the failure case; a successful lookup replaces it below.
    res->order = -1;
    const orv_id_user_info_t *ui = op->user_info;
    /* The second identity rides in the group slot's copy; op->group stays
     * null (no membership search). */
    const orv_identity_t *id1 = op->key, *id2 = &op->group_copy;
    if (op->status == ORV_OK) {
        // Without a mapping the two cannot be the same user, so the types alone give a stable
        // order: a uid against a SID gives -1, and the question asked the other way round gives 1.
        if (!(ui->flags & ORV_ID_UI_MAPPED)) {
            res->order = order_of(id1->type, id2->type);
        } else if (id1->type == ORV_IDENTITY_TYPE_UID) {
            /* Equal only when the user's SID is the other SID, whole:
             * the same RID in another domain is another user. */
            int cmp;
            res->order = orv_identity_sid_cmp(&ui->sid, &id2->u.user_sid, &cmp) == ORV_OK ? (cmp > 0) - (cmp < 0)
                                                                                       : -1;
        } else {
            // Here the key is the SID and the entry holds the uid it maps to. If that is 1000 and
            // the other identity is uid 1001, the order is -1; with uid 1000 it is 0, the same
            // user.
            res->order = order_of(ui->mapped_id, id2->u.uid);
        }
    }
    end_op(op);
}

/* ---- translate ---- */

void identity_translate_done(orv_id_op_t *op)
{
    orv_id_translate_res_t *res = (orv_id_translate_res_t *)op->result;
    res->status = op->status;
    const orv_id_user_info_t *ui = op->user_info;
    // An unmapped user is a success with no translation: the identity keeps the zeros that
    // orv_id_identity_translate stored before the operation began.
    if (op->status == ORV_OK && (ui->flags & ORV_ID_UI_MAPPED)) {
        memset(&res->identity, 0, sizeof(res->identity));
        // The key's type alone gives the direction, because a key already in the wanted form was
        // answered before any record was taken.
        if (op->key->type == ORV_IDENTITY_TYPE_UID) {
            res->identity.type = ORV_IDENTITY_TYPE_USER_SID;
            res->identity.u.user_sid = ui->sid;
        } else {
            res->identity.type = ORV_IDENTITY_TYPE_UID;
            res->identity.u.uid = ui->mapped_id;
        }
        res->bidir = ui->bidir;
    }
    end_op(op);
}

/* ---- get name ---- */

void identity_get_name_done(orv_id_op_t *op)
{
    orv_id_name_res_t *res = (orv_id_name_res_t *)op->result;
    res->status = op->status;
    // The copy takes the full size of the result's name, so the cached name has to be at least
    // that large. On failure the result keeps the zeroed name set by orv_id_identity_get_name.
    if (op->status == ORV_OK)
        memcpy(res->name, op->user_info->name, sizeof(res->name));
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "get_name_doneCB: Failed\n");
    end_op(op);
}

/* ---- membership ---- */

void group_member_done(orv_id_op_t *op)
{
    orv_id_member_res_t *res = (orv_id_member_res_t *)op->result;
    res->status = op->status;
    // A membership flag in the record counts only when the operation succeeded; a failure reports
    // 0.
    res->is_member = op->status == ORV_OK ? op->is_member : 0;
    end_op(op);
}

// Stops at the first match or the first comparison error. It writes *rc only when it compares
// something, so the caller must preset it for an empty list.
bool in_identities(const orv_user_groups_t *g, const orv_identity_t *group, orv_status_t *rc)
{
    for (orv_rpc_arrdim_t i = 0; i < g->u.group_sids.size; i++) {
        int cmp;
        if ((*rc = orv_identity_cmp(&g->u.group_sids.data[i], group, &cmp)) != ORV_OK)
            return false;
        if (cmp == 0)
            return true;
    }
    return false;
}

} // namespace

orv_status_t orv_id_identity_compare(orv_uint32_t, const orv_identity_t *id1, const orv_identity_t *id2, void *u1,
                                     void *u2, orv_id_compare_cb_t cb, orv_id_compare_res_t *res)
{
    *res = {ORV_OK, -1, 0};
    // Manager identities differ as whole values but compare by their top byte: 0x0a00000000000001
    // and 0x0a00000000000002 both give 0x0a, so the order is 0.
    if (id1->type == ORV_IDENTITY_TYPE_MGR_ID && id2->type == ORV_IDENTITY_TYPE_MGR_ID) {
        res->order = order_of(mgr_type(id1), mgr_type(id2));
        return ORV_OK;
    }
    int cmp = 0;
    orv_status_t rc = orv_identity_cmp(id1, id2, &cmp);
    if (rc != ORV_OK)
        return res->status = rc;
    // This order is final unless the pair is a uid and a user SID with CIFS enabled; then the done
    // function overwrites it.
    res->order = (cmp > 0) - (cmp < 0);
    if (cmp == 0)
        return ORV_OK;
    bool mixed = (id1->type == ORV_IDENTITY_TYPE_UID && id2->type == ORV_IDENTITY_TYPE_USER_SID) ||
                 (id1->type == ORV_IDENTITY_TYPE_USER_SID && id2->type == ORV_IDENTITY_TYPE_UID);
    if (!mixed || !orv_id_cifs_enabled)
        return ORV_OK;
    orv_id_op_t *op;
    if ((rc = start_op(id1, nullptr, res, orv_completion_res(cb, u1, u2), identity_compare_done, &op)) != ORV_OK) {
        // The plain comparison may have left 1 here, and a failure has to report -1.
        res->order = -1;
        return res->status = rc;
    }
    // The second identity must be in place before run, which may reach the done function before it
    // returns.
    op->group_copy = *id2;
    return run(op);
}

orv_status_t orv_id_identity_validate(orv_uint32_t, orv_rpc_request_t *request, const orv_identity_t *identity,
                                      orv_id_validate_res_t *res)
{
    res->status = ORV_OK;
    // Copied before any check, so a rejected identity is still in the result next to the error
    // status.
    res->identity = *identity;
    if (identity->type < ORV_IDENTITY_TYPE_UID || identity->type > ORV_IDENTITY_TYPE_MGR_ID)
        return res->status = ORV_E_BAD_IDENTITY;
    if (identity->type == ORV_IDENTITY_TYPE_MGR_ID)
        return ORV_OK;
    // Both SID kinds are checked through user_sid, which relies on the two union members having
    // the same layout. Seven sub-authorities pass, eight are refused.
    if ((identity->type == ORV_IDENTITY_TYPE_USER_SID || identity->type == ORV_IDENTITY_TYPE_GROUP_SID) &&
        identity->u.user_sid.num_auths > ORV_SID_MAX_SUB_AUTHS)
        return res->status = ORV_E_SID_TOO_MANY_AUTHS;
    orv_bool_t temp = ORV_FALSE;
    orv_identity_is_temp_owner(identity, &temp);
    if (temp) {
        if (request == nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: (identity_validate) no rpc_req to replace temp owner\n");
            return res->status = ORV_E_INVAL;
        }
        // The temporary owner stands for whoever sent the request, so the requester's identity
        // takes its place.
        return res->status = orv_rpc_request_get_identity(request, &res->identity);
    }
    orv_identity_is_temp_primary_group(identity, &temp);
    if (!temp)
        return ORV_OK;
    if (request == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: (identity_validate) no rpc_req to replace temp primary group\n");
        return res->status = ORV_E_INVAL;
    }
    const orv_user_groups_t *g = &request->user_groups;
    // The first group in the credentials serves as the primary group: gids 100 and 27 give gid
    // 100.
    if (g->type == ORV_USER_GROUPS_TYPE_UNIX && g->u.gids.size > 0) {
        // The result still holds the placeholder copied above; clearing it keeps its bytes from
        // surviving around the shorter gid.
        memset(&res->identity, 0, sizeof(res->identity));
        res->identity.type = ORV_IDENTITY_TYPE_GID;
        res->identity.u.gid = g->u.gids.data[0];
        return ORV_OK;
    }
    if (g->type == ORV_USER_GROUPS_TYPE_WIN && g->u.group_sids.size > 0) {
        res->identity = g->u.group_sids.data[0];
        return ORV_OK;
    }
    // Reached when the request carries no groups or credentials of another type; there is nothing
    // to take a primary group from.
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: (identity_validate) can't replace temp primary group\n");
    return res->status = ORV_E_INVAL;
}

orv_status_t orv_id_identity_translate(orv_uint32_t flags, orv_uint32_t, const orv_identity_t *identity, void *u1,
                                       void *u2, orv_id_translate_cb_t cb, orv_id_translate_res_t *res)
{
    // Dropping bit 0 makes 3 count as 2 and 5 as 4, while 1 becomes 0 and is refused.
    flags &= ~1u;
    if ((flags != ORV_ID_TRANSLATE_TO_WIN && flags != ORV_ID_TRANSLATE_TO_UNIX) ||
        identity->type < ORV_IDENTITY_TYPE_UID || identity->type > ORV_IDENTITY_TYPE_ORV_UID)
        return res->status = ORV_E_INVAL;
    // The zeros are an answer in themselves: the early returns below, and a lookup that finds no
    // mapping, leave them as the sign that there is no translation.
    memset(res, 0, sizeof(*res));
    if ((flags == ORV_ID_TRANSLATE_TO_WIN && identity->type == ORV_IDENTITY_TYPE_USER_SID) ||
        (flags == ORV_ID_TRANSLATE_TO_UNIX && identity->type == ORV_IDENTITY_TYPE_UID)) {
        res->identity = *identity;
        return ORV_OK;
    }
    /* A system user has no other-side form (and no place in the cache). */
    if (!orv_id_cifs_enabled || identity->type == ORV_IDENTITY_TYPE_ORV_UID)
        return ORV_OK;
    orv_id_op_t *op;
    orv_status_t rc = start_op(identity, nullptr, res, orv_completion_res(cb, u1, u2), identity_translate_done, &op);
    if (rc != ORV_OK)
        return res->status = rc;
    return run(op);
}

orv_status_t orv_id_identity_get_name(const orv_identity_t *identity, orv_id_name_res_t *res)
{
    memset(res, 0, sizeof(*res));
    if (identity->type != ORV_IDENTITY_TYPE_UID && identity->type != ORV_IDENTITY_TYPE_USER_SID)
        return res->status = ORV_E_INVAL;
    orv_id_op_t *op;
    // The empty completion marks the record as not asynchronous, so the result is filled before
    // this function returns.
    orv_status_t rc = start_op(identity, nullptr, res, orv_completion_t{}, identity_get_name_done, &op);
    if (rc != ORV_OK)
        return res->status = rc;
    return run(op);
}

orv_status_t group_member_simple(orv_rpc_request_t *request, const orv_identity_t *group, orv_bool_t *is_member)
{
    *is_member = ORV_FALSE;
    orv_identity_t *who;
    orv_status_t rc = orv_rpc_request_get_identity_ptr(request, &who);
    if (rc != ORV_OK)
        return rc;
    // Only users belong to groups here; any other requester gets a plain no with status ORV_OK.
    if (!orv_identity_is_user(who))
        return ORV_OK;
    orv_bool_t flag = ORV_FALSE;
    orv_identity_is_everyone_group(group, &flag);
    if (flag) {
        *is_member = ORV_TRUE;
        return ORV_OK;
    }
    const orv_user_groups_t *g = &request->user_groups;
    if (group->type == ORV_IDENTITY_TYPE_GID && g->type == ORV_USER_GROUPS_TYPE_UNIX) {
        for (orv_rpc_arrdim_t i = 0; i < g->u.gids.size; i++)
            if (g->u.gids.data[i] == group->u.gid)
                *is_member = ORV_TRUE;
        return ORV_OK;
    }
    // What remains needs Windows credentials. With other credentials the answer stays no, which
    // orv_id_requestor_is_group_member may still settle by a lookup.
    if (g->type != ORV_USER_GROUPS_TYPE_WIN)
        return ORV_OK;
    orv_identity_is_cifs_admin_group(group, &flag);
    // An empty SID list leaves this value untouched in in_identities, so it has to start as
    // success.
    rc = ORV_OK;
    if (group->type == ORV_IDENTITY_TYPE_GROUP_SID || flag) {
        *is_member = in_identities(g, group, &rc) ? ORV_TRUE : ORV_FALSE;
    } else if (group->type == ORV_IDENTITY_TYPE_GID) {
        // Windows credentials list SIDs, so the gid is looked for in SID form: gid 1000 becomes
        // revision 1, authority 22, sub-authorities 2 and 1000, written S-1-22-2-1000.
        orv_identity_t sid = {};
        sid.type = ORV_IDENTITY_TYPE_GROUP_SID;
        sid.u.group_sid.sid_rev_num = 1;
        sid.u.group_sid.num_auths = 2;
        sid.u.group_sid.id_auth[5] = 22;
        sid.u.group_sid.sub_auths[0] = 2;
        sid.u.group_sid.sub_auths[1] = group->u.gid;
        *is_member = in_identities(g, &sid, &rc) ? ORV_TRUE : ORV_FALSE;
    }
    return rc;
}

orv_status_t orv_id_requestor_has_special_roles(orv_uint32_t, orv_id_roles_t wanted, orv_rpc_request_t *request,
                                                orv_id_roles_res_t *res)
{
    *res = {ORV_OK, 0, 0};
    orv_identity_t who;
    orv_status_t rc = orv_rpc_request_get_identity(request, &who);
    if (rc != ORV_OK)
        return res->status = rc;
    // Ends as soon as the wanted roles are complete. For uid 0 asking for role 1, entry 0 does not
    // match, entry 1 adds the role and entry 2 is not looked at. With nothing wanted, the loop
    // body does not run.
    for (orv_uint32_t i = 0; i < 3 && res->roles != wanted; i++) {
        const orv_id_special_identity_t *s = &orv_id_special_identities[i];
        bool match = false;
        if (orv_identity_is_group(&s->identity)) {
            orv_bool_t member = ORV_FALSE;
            orv_spinlock_lock(&orv_id_generic_spinlock);
            rc = group_member_simple(request, &s->identity, &member);
            orv_spinlock_unlock(&orv_id_generic_spinlock);
            match = member;
        } else if (s->identity.type == ORV_IDENTITY_TYPE_MGR_ID && who.type == ORV_IDENTITY_TYPE_MGR_ID) {
            match = mgr_type(&s->identity) == mgr_type(&who);
        } else {
            // Starts as a mismatch, so only a comparison that reports equality can grant a role.
            int cmp = 1;
            rc = orv_identity_cmp(&s->identity, &who, &cmp);
            match = cmp == 0;
        }
        if (rc != ORV_OK)
            return res->status = rc;
        if (match)
            res->roles |= s->roles & wanted;
    }
    return ORV_OK;
}

orv_status_t orv_id_requestor_is_group_member(orv_uint32_t, orv_rpc_request_t *request, const orv_identity_t *group,
                                              void *u1, void *u2, orv_id_member_cb_t cb, orv_id_member_res_t *res)
{
    *res = {ORV_OK, 0, 0};
    orv_bool_t member = ORV_FALSE;
    orv_status_t rc = group_member_simple(request, group, &member);
    // A yes or an error is final; only a no goes on to the lookup.
    if (rc != ORV_OK || member) {
        res->is_member = member ? 1 : 0;
        return res->status = rc;
    }
    orv_identity_t *who;
    if ((rc = orv_rpc_request_get_identity_ptr(request, &who)) != ORV_OK)
        return res->status = rc;
    // A lookup can add something only when user and group come from different sides. For a pair
    // from the same side, the request's credentials have already given the answer.
    bool lookup = (who->type == ORV_IDENTITY_TYPE_UID && group->type == ORV_IDENTITY_TYPE_GROUP_SID) ||
                  (who->type == ORV_IDENTITY_TYPE_USER_SID && group->type == ORV_IDENTITY_TYPE_GID);
    if (!lookup || !orv_id_cifs_enabled)
        return ORV_OK;
    orv_id_op_t *op;
    // Passing the group sets op->group, which asks the engine for the membership search. The
    // requester is copied too, so the record does not depend on the request's pointer.
    if ((rc = start_op(who, group, res, orv_completion_res(cb, u1, u2), group_member_done, &op)) != ORV_OK)
        return res->status = rc;
    return run(op);
}
