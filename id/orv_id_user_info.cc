/*
 * The user-info cache: per user (a unix uid or a user SID), what the
 * winbind daemon said: the name, the other-side identity, whether the
 * mapping is bi-directional and, once a membership question needed them,
 * the user's unix groups and group SIDs (five of each inline, the rest in
 * arrays that are the entry's dynamic size). An entry is valid for
 * orv_id_refresh_interval after its load and until the next CIFS
 * configuration change; group lists are dropped before every reload.
 *
 * The engine orv_id_get_user_info gets, checks, reloads and locks the
 * entry of one operation and hands it, locked, to the operation's done
 * function. An operation with a callback lets every step go asynchronous;
 * the closures re-enter the engine at the state stored before the step.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_assert.h"
#include "common/orv_shutdown.h"
#include "common/orv_string.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "id/orv_id_internal.h"

// Answers who a user is and whether that user belongs to a group, from cached winbind replies. An
// operation record travels through the whole path: the engine passes it to the generic cache, the
// cache hands it to the load or reload callback, and that callback gives it to the winbind calls
// as closure data. Winbind writes straight into the cache item, while load errors collect in
// op->status, which the engine checks beside the cache's own status. Each load step ends in
// load_complete once, directly or from a winbind callback. The cache must be initialised before
// the engine runs.
orv_gen_cache_t *orv_id_user_info_cache;

namespace {

// Group i lies in the inline array while i < INL and otherwise at index i - INL of the overflow
// array. Every loop over groups here depends on this split.
constexpr orv_uint32_t INL = ORV_SEC_WBD_INLINE_GROUPS;

// Numbering starts at 1 because a zeroed operation record has engine_state 0, which the engine
// takes as its first entry rather than a resumption.
enum : orv_uint32_t {
    STATE_GET = 1,
    STATE_CHECK = 2,
    STATE_RELOAD = 3,
    STATE_AFTER_RELOAD = 4,
};

orv_id_user_info_t *item_of(orv_gen_cache_ent_t *ent) { return (orv_id_user_info_t *)orv_gen_cache_ent_item(ent); }

bool is_user_key(const orv_identity_t *key)
{
    return key->type == ORV_IDENTITY_TYPE_UID || key->type == ORV_IDENTITY_TYPE_USER_SID;
}

/* ---- item operations ---- */

orv_status_t ui_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    // Must agree with ui_cmpkey: keys that compare equal have to hash equally, or a lookup would
    // miss an existing entry and create a second one.
    return orv_identity_hash((const orv_identity_t *)key, hash);
}

// Turns a blank cache entry into an item for this key. The key is copied, and ent->key points at
// the copy, so the entry doesn't depend on the caller's key staying alive. load_user later clears
// only from flags onwards, so key and entry set here survive every load.
orv_status_t ui_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *, void *)
{
    const orv_identity_t *k = (const orv_identity_t *)key;
    if (!is_user_key(k))
        orv_panic("ID module(setkey): invalid user type\n");
    orv_id_user_info_t *ui = item_of(ent);
    memset(ui, 0, sizeof(*ui));
    ui->key = *k;
    ui->entry = ent;
    ent->key = &ui->key;
    return ORV_OK;
}

// Orders by identity type first, so a uid and a SID never match even when they name the same user;
// such a user can have two entries.
orv_status_t ui_cmpkey(orv_gen_cache_t *, const void *key, const void *ent_key, int *cmp)
{
    const orv_identity_t *a = (const orv_identity_t *)key, *b = (const orv_identity_t *)ent_key;
    if (a->type != b->type) {
        *cmp = a->type > b->type ? 1 : -1;
        return ORV_OK;
    }
    if (a->type == ORV_IDENTITY_TYPE_UID) {
        *cmp = a->u.uid == b->u.uid ? 0 : (a->u.uid > b->u.uid ? 1 : -1);
        return ORV_OK;
    }
    if (a->type != ORV_IDENTITY_TYPE_USER_SID)
        orv_panic("ID module(cache_cmpkey): bogus user type\n");
    orv_status_t rc = orv_identity_sid_cmp(&a->u.user_sid, &b->u.user_sid, cmp);
    if (rc != ORV_OK) {
        // The cache still gets ORV_OK: a failed comparison counts as "different", so the lookup
        // passes over this entry instead of failing.
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "ID module: orv_identity_sid_cmp failed, err: ~E\n", rc);
        *cmp = 1;
    }
    return ORV_OK;
}

// Drops the group lists but keeps name, mapping and times. Clearing the flag together with the
// lists makes the next membership question load them again instead of searching lists that are
// gone.
void ui_scrub(orv_gen_cache_ent_t *ent)
{
    orv_id_user_info_t *ui = item_of(ent);
    orv_sec_wbd_user_groups_free(&ui->groups);
    ui->flags &= ~ORV_ID_UI_GROUPS_LOADED;
}

// Reports only the overflow arrays, since the inline groups are part of item_size. With five
// inline, 12 unix groups and no SID overflow give (12 - 5) * 4 = 28 bytes. An overflow array
// implies a count above INL, which keeps the unsigned subtraction from wrapping.
void ui_dyn_size_update(orv_gen_cache_ent_t *ent)
{
    const orv_sec_wbd_user_groups_t *g = &item_of(ent)->groups;
    orv_uint64_t dyn = 0;
    if (g->more_gids != nullptr)
        dyn += (orv_uint64_t)(g->unix_count - INL) * sizeof(orv_uint32_t);
    if (g->more_sids != nullptr)
        dyn += (orv_uint64_t)(g->win_count - INL) * sizeof(orv_sid_t);
    orv_gen_cache_ent_dyn_size_set(ent, dyn, 0);
}

void ui_print_entry(orv_gen_cache_ent_t *ent)
{
    orv_id_user_info_t *ui = item_of(ent);
    if (!(ui->flags & ORV_ID_UI_MAPPED)) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "ID module(cache_print_entry): entry ~p ~i has no mapping\n", ent,
                &ui->key);
        return;
    }
    const char *dir = ui->bidir ? "bi-directionally" : "uni-directionally";
    if (ui->key.type == ORV_IDENTITY_TYPE_UID) {
        // The item holds a bare SID, while the ~i format is given identities, so the SID is
        // wrapped in a temporary one.
        orv_identity_t sid = {};
        sid.type = ORV_IDENTITY_TYPE_USER_SID;
        sid.u.user_sid = ui->sid;
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                "ID module(cache_print_entry): entry ~p ~i (%s) is %s mapped to ~i load time ~T expire time ~T\n",
                ent, &ui->key, ui->name, dir, &sid, &ui->load_time, &ui->exp_time);
    } else {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                "ID module(cache_print_entry): entry ~p ~i (%s) is %s mapped to uid:~u load time ~T expire time "
                "~T\n",
                ent, &ui->key, ui->name, dir, ui->mapped_id, &ui->load_time, &ui->exp_time);
    }
    const orv_sec_wbd_user_groups_t *g = &ui->groups;
    char gids[256] = "";
    for (orv_uint32_t i = 0; i < g->unix_count; i++) {
        char one[128];
        orv_uint32_t gid = i < INL ? g->gids[i] : g->more_gids[i - INL];
        orv_status_t rc = orv_sprintf(one, sizeof(one), "~u ", gid);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                    "ID module(cache_print_entry): entry ~p ~i (%s) group id ~u failed sprintf ~E\n", ent, &ui->key,
                    ui->name, gid, rc);
            break;
        }
        // Leaves room for the terminating zero: 250 characters plus 5 make 255 and fit, plus 6
        // make 256 and end the list. The groups gathered so far are still logged.
        if (strlen(gids) + strlen(one) >= sizeof(gids))
            break;
        strcat(gids, one);
    }
    if (gids[0] != 0)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                "ID module(cache_print_entry): entry ~p ~i (%s) is member of Unix group(s):\n%s\n", ent, &ui->key,
                ui->name, gids);
    char sids[2048] = "";
    for (orv_uint32_t i = 0; i < g->win_count; i++) {
        char one[128];
        const orv_sid_t *s = i < INL ? &g->sids[i] : &g->more_sids[i - INL];
        orv_status_t rc = orv_sid_to_string(s, one, sizeof(one));
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "ID module(cache_print_entry): entry ~p ~i (%s) failed sprintf ~E\n",
                    ent, &ui->key, ui->name, rc);
            break;
        }
        // The extra 1 is the newline appended after the SID; the strict bound again keeps a byte
        // for the terminating zero.
        if (strlen(sids) + strlen(one) + 1 >= sizeof(sids)) {
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "ID module(cache_print_entry): entry ~p ~i (%s) failed strncat\n",
                    ent, &ui->key, ui->name);
            break;
        }
        strcat(sids, one);
        strcat(sids, "\n");
    }
    if (sids[0] != 0)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                "ID module(cache_print_entry): entry ~p ~i (%s) is member of Windows group(s):\n%s\n", ent, &ui->key,
                ui->name, sids);
}

/* ---- loading ---- */

void load_group(orv_id_op_t *op, orv_id_user_info_t *ui);

void load_complete(orv_id_user_info_t *ui, orv_status_t rc) { orv_gen_cache_ent_load_complete(ui->entry, rc); }

// Sorts winbind's answer into three cases. "No such id" is a valid result: the entry completes
// with ORV_OK but without ORV_ID_UI_MAPPED, so the negative answer is cached until it goes stale.
// Any other error fails both the load and the operation. Success marks the item mapped and may
// continue with the groups.
void load_user_complete(orv_id_op_t *op, orv_id_user_info_t *ui, orv_status_t rc)
{
    if (rc == ORV_SEC_E_WBD_NO_SUCH_ID) {
        orv_id_trace(ORV_ID_TRACE_UNMAPPED, &ui->key);
    } else if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "ID module(load_userp_complete): fail to get info for ~i, ~E\n",
                &ui->key, rc);
        orv_id_trace(ORV_ID_TRACE_LOAD_FAILED, &ui->key);
        // The first error wins; a later one doesn't overwrite it.
        if (op->status == ORV_OK)
            op->status = rc;
        load_complete(ui, rc);
        return;
    } else {
        // For a uid key with the SID S-1-5-21-1-2-3-1104, num_auths is 5 and sub_auths[4] gives
        // the RID 1104. The range check on num_auths keeps that index inside the array.
        ui->flags |= ORV_ID_UI_MAPPED;
        /* The answer carries no RID of its own: it is the SID's last
         * sub-authority. */
        if (ui->key.type == ORV_IDENTITY_TYPE_UID && ui->sid.num_auths > 0 &&
            ui->sid.num_auths <= ORV_SID_MAX_SUB_AUTHS)
            ui->mapped_id = ui->sid.sub_auths[ui->sid.num_auths - 1];
        orv_id_trace(ORV_ID_TRACE_MAPPED, &ui->key);
    }
    // An unmapped user has no groups to ask for. load_user has just zeroed the lists, so the
    // search comes back with ORV_E_NOT_FOUND and leads to load_group, which then completes the
    // load; completing it here too would do so twice.
    if (op->group != nullptr && (ui->flags & ORV_ID_UI_MAPPED)) {
        orv_status_t frc = orv_id_find_group(op, ui);
        if (frc == ORV_E_NOT_FOUND) {
            load_group(op, ui);
            return;
        }
    }
    load_complete(ui, ORV_OK);
}

void uid_cb(void *u1, void *u2, orv_sec_wbd_uid_res_t *res)
{
    load_user_complete((orv_id_op_t *)u1, (orv_id_user_info_t *)u2, res->status);
}

void sid_cb(void *u1, void *u2, orv_sec_wbd_sid_res_t *res)
{
    load_user_complete((orv_id_op_t *)u1, (orv_id_user_info_t *)u2, res->status);
}

// Starts the winbind query for the item's key. It returns ORV_OK even when the query fails,
// because the outcome travels through load_complete and op->status.
orv_status_t load_user(orv_id_op_t *op, orv_id_user_info_t *ui)
{
    orv_id_trace(ORV_ID_TRACE_LOAD_START, &ui->key);
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    ORV_ASSERT(now.ts_nsec < 1000000000 && orv_id_refresh_interval.ts_nsec < 1000000000);
    // Taken before the query, so a configuration change that arrives while winbind is working is
    // later than load_time and makes the entry stale.
    ui->load_time = now;
    ui->exp_time = now;
    orv_timespec_add(&ui->exp_time, &orv_id_refresh_interval);
    // Clears flags and every field declared after it, and keeps key, times and entry, so the order
    // of the struct's members matters. The group pointers are wiped without being freed: a reload
    // must go through ui_scrub first, and a new entry has none.
    memset(&ui->flags, 0, sizeof(*ui) - offsetof(orv_id_user_info_t, flags));
    orv_status_t rc;
    if (ui->key.type == ORV_IDENTITY_TYPE_UID) {
        // The result block lives in the operation record, not on the stack, because an
        // asynchronous query fills it after this function has returned. Its pointers lead into the
        // item itself.
        op->uid_res = orv_sec_wbd_uid_res_t{0, &ui->bidir, &ui->sid, ui->name, &ui->mapped_id};
        rc = orv_sec_wbd_real_uid_to_name_rid_and_sid_async(0, ui->key.u.uid, ORV_ID_NAME_LEN,
                                                            op->async ? uid_cb : nullptr, op, ui, &op->uid_res);
    } else if (ui->key.type == ORV_IDENTITY_TYPE_USER_SID) {
        op->sid_res = orv_sec_wbd_sid_res_t{0, &ui->bidir, &ui->mapped_id, ui->name};
        rc = orv_sec_wbd_sid_to_name_and_real_uid_async(0, ORV_ID_NAME_LEN, op->async ? sid_cb : nullptr, op, ui,
                                                        &op->sid_res, &ui->key.u.user_sid);
    } else {
        orv_panic("ID module(load_user): invalid user type\n");
        return ORV_E_INVAL;
    }
    // In progress means the callback will complete the load; any other status is final and is
    // handled here, so exactly one of the two does it.
    if (rc != ORV_E_IN_PROGRESS)
        load_user_complete(op, ui, rc);
    return ORV_OK;
}

// A failed group load is reported through op->status alone, so this operation fails while the
// user's name and mapping stay usable for others.
void load_user_groups_complete(orv_id_op_t *op, orv_id_user_info_t *ui, orv_status_t rc)
{
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "ID module(orv_id_load_user_groups__complete): fail to get info for ~i, ~E\n", op->group, rc);
        orv_id_trace(ORV_ID_TRACE_GROUP_LOAD_FAILED, &ui->key);
        if (op->status == ORV_OK)
            op->status = rc;
    } else {
        // The return value isn't needed: "not found" is a proper answer here, and the search has
        // already stored it in op->is_member.
        orv_id_find_group(op, ui);
    }
    /* The entry stays valid either way; a later question loads the
     * groups again. */
    load_complete(ui, ORV_OK);
}

void groups_cb(void *u1, void *u2, orv_sec_wbd_groups_res_t *res)
{
    load_user_groups_complete((orv_id_op_t *)u1, (orv_id_user_info_t *)u2, res->status);
}

// Expects empty group lists, which both ways in provide: ui_start_reload scrubs them and load_user
// zeroes them. The loaded bit is only cleared here; winbind gets a pointer to the flags, and the
// bit has the value of ORV_SEC_WBD_GROUPS_LOADED.
void load_group(orv_id_op_t *op, orv_id_user_info_t *ui)
{
    if (!is_user_key(&ui->key))
        orv_panic("ID module (load_user): invalid user type\n");
    ui->flags &= ~ORV_ID_UI_GROUPS_LOADED;
    op->groups_res = orv_sec_wbd_groups_res_t{0, 0, &ui->flags, &ui->groups};
    orv_status_t rc =
        orv_sec_wbd_load_user_groups(0, &ui->key, op->async ? groups_cb : nullptr, op, ui, &op->groups_res);
    if (rc != ORV_E_IN_PROGRESS)
        load_user_groups_complete(op, ui, rc);
}

orv_status_t ui_start_load(orv_gen_cache_ent_t *ent, void *arg, void *)
{
    return load_user((orv_id_op_t *)arg, item_of(ent));
}

// With groups_only set, just the lists are fetched; load_time and exp_time stay as they were, so
// asking about groups doesn't prolong the life of the name and mapping.
orv_status_t ui_start_reload(orv_gen_cache_ent_t *ent, void *arg, void *)
{
    orv_id_op_t *op = (orv_id_op_t *)arg;
    orv_id_user_info_t *ui = item_of(ent);
    ui_scrub(ent);
    if (op->groups_only) {
        load_group(op, ui);
        return ORV_OK;
    }
    return load_user(op, ui);
}

// Nothing is ever written back to winbind, so a store completes at once.
orv_status_t ui_start_store(orv_gen_cache_ent_t *ent, void *, void *)
{
    orv_gen_cache_ent_store_complete(ent, ORV_OK);
    return ORV_OK;
}

const orv_gen_cache_ops_t ui_ops = [] {
    orv_gen_cache_ops_t o = {};
    o.hash = ui_hash;
    o.setkey = ui_setkey;
    o.load = ui_start_load;
    o.reload = ui_start_reload;
    o.store = ui_start_store;
    o.scrub = ui_scrub;
    o.print_entry = ui_print_entry;
    o.dyn_size_update = ui_dyn_size_update;
    o.item_size = sizeof(orv_id_user_info_t);
    o.freelist_initial = 16;
    o.freelist_max = 128;
    o.cmpkey = ui_cmpkey;
    o.key_len = sizeof(orv_identity_t);
    return o;
}();

/* ---- the engine ---- */

orv_status_t finish(orv_id_op_t *op, bool ok)
{
    // Read before op->done runs, since the record may be gone afterwards.
    orv_status_t rc = op->status;
    // A null user_info tells the done function that it holds no entry and has nothing to unlock.
    if (!ok)
        op->user_info = nullptr;
    orv_id_trace(ok ? ORV_ID_TRACE_OK_EXIT : ORV_ID_TRACE_FAILED_EXIT, op->key);
    op->done(op); /* may give the record back */
    return rc;
}

/* The closure of the entry lock and of the reload: the cache recorded its
 * status in the operation's record; go on where the engine stopped. */
void reenter_cb(orv_gen_cache_op_res_t *, void *a1, void *)
{
    orv_id_op_t *op = (orv_id_op_t *)a1;
    op->reentered = ORV_TRUE;
    // The status returned can be dropped, as the caller learns the outcome through op->done.
    orv_id_get_user_info(op);
}

// With a 60 second interval, an entry loaded at 100 s expires at 160 s: it is valid at 159 s and
// stale at exactly 160 s. A configuration change at 130 s makes it stale at once. A configuration
// time of zero means no change is recorded.
bool stale(const orv_id_user_info_t *ui)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    auto after = [](const orv_timespec_t &a, const orv_timespec_t &b) {
        return a.ts_sec > b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec > b.ts_nsec);
    };
    if (!after(ui->exp_time, now))
        return true;
    orv_timespec_t changed = orv_id_cifs_config_time;
    return (changed.ts_sec != 0 || changed.ts_nsec != 0) && after(changed, ui->load_time);
}

} // namespace

// Runs the states in a loop as long as steps finish synchronously and leaves when one goes
// asynchronous. The first call needs a record with engine_state 0 and key, done and, for
// membership, group filled in. Unless the status is ORV_E_IN_PROGRESS, op->done has already run on
// return and the record may no longer exist.
orv_status_t orv_id_get_user_info(orv_id_op_t *op)
{
    if (op->engine_state != 0)
        op->reentered = ORV_TRUE;
    else
        op->engine_state = STATE_GET;
    for (;;) {
        switch (op->engine_state) {
        case STATE_GET: {
            orv_id_trace(ORV_ID_TRACE_GET_START, op->key);
            /* The lock is asked for separately, so that it waits for a
             * load that goes on asynchronously. */
            orv_status_t rc = orv_gen_cache_ent_get(orv_id_user_info_cache, 0, op, nullptr, 0, op->key, &op->get_res);
            // A newly created entry is as good as a found one; its load may still be running.
            if (rc != ORV_OK && rc != ORV_GEN_CACHE_ERR_CREATED) {
                op->status = rc;
                return finish(op, false);
            }
            op->user_info = item_of(op->get_res.ent);
            // Stored before the lock is requested, because the closure resumes at whatever state
            // it finds. After ORV_E_IN_PROGRESS the record belongs to the closure and must not be
            // touched here.
            op->engine_state = STATE_CHECK;
            rc = orv_gen_cache_ent_lock(op->get_res.ent, 0, op, nullptr, op, nullptr,
                                        op->async ? reenter_cb : nullptr, &op->lock_res);
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            // Puts a synchronous result where the closure path has it too, so STATE_CHECK reads
            // one field in both cases.
            op->lock_res.status = rc;
            break;
        }
        case STATE_CHECK: {
            orv_gen_cache_ent_t *ent = op->get_res.ent;
            if (op->lock_res.status != ORV_OK) {
                if (op->status == ORV_OK)
                    op->status = op->lock_res.status;
                // The lock was not obtained, so only the reference from the get is given back.
                orv_gen_cache_ent_release(ent);
                return finish(op, false);
            }
            // The lock succeeded but this operation's own load reported an error, for instance a
            // failed group load that left the entry valid. Here the entry has to be unlocked as
            // well as released.
            if (op->status != ORV_OK) {
                orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
                return finish(op, false);
            }
            orv_id_user_info_t *ui = op->user_info;
            // Staleness is tested before the groups, so an outdated entry gets a full reload,
            // which also fetches the groups if op->group is set.
            if (stale(ui)) {
                orv_id_trace(ORV_ID_TRACE_STALE, op->key);
                op->groups_only = ORV_FALSE;
                op->engine_state = STATE_RELOAD;
                break;
            }
            if (op->group != nullptr && (ui->flags & ORV_ID_UI_MAPPED)) {
                if (ui->flags & ORV_ID_UI_GROUPS_LOADED) {
                    orv_id_find_group(op, ui);
                } else {
                    orv_id_trace(ORV_ID_TRACE_GROUPS_NEEDED, op->key);
                    // The name and mapping are still current, so only the lists are loaded. This
                    // happens when the entry was loaded for an operation that asked about no
                    // group.
                    op->groups_only = ORV_TRUE;
                    op->engine_state = STATE_RELOAD;
                    break;
                }
            }
            orv_id_trace(ORV_ID_TRACE_VALID, op->key);
            return finish(op, true);
        }
        case STATE_RELOAD: {
            op->engine_state = STATE_AFTER_RELOAD;
            orv_status_t rc = orv_gen_cache_ent_reload(op->get_res.ent, 0, op, nullptr, op, nullptr,
                                                       op->async ? reenter_cb : nullptr, &op->reload_res);
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            op->reload_res.status = rc;
            break;
        }
        case STATE_AFTER_RELOAD:
            // Both statuses count: a failed group load completes the reload with ORV_OK and shows
            // only in op->status. On success is_member was already set during the reload, and
            // staleness isn't tested again, so an operation reloads at most once.
            if (op->reload_res.status != ORV_OK || op->status != ORV_OK) {
                if (op->status == ORV_OK)
                    op->status = op->reload_res.status;
                orv_gen_cache_ent_unlock(op->get_res.ent, ORV_FALSE, ORV_TRUE);
                return finish(op, false);
            }
            return finish(op, true);
        default:
            orv_panic("ID module(get_user_info): bogus engine state\n");
            return ORV_E_INVAL;
        }
    }
}

void orv_id_user_info_unlock(orv_id_op_t *op)
{
    ORV_ASSERT(op->user_info != nullptr);
    orv_gen_cache_ent_unlock(op->user_info->entry, ORV_FALSE, ORV_TRUE);
    // Makes a second unlock through the same record trip the assertion above.
    op->user_info = nullptr;
}

// Needs op->group to be set. A GID is looked up among the unix groups, any other type as a group
// SID among the Windows groups.
orv_status_t orv_id_find_group(orv_id_op_t *op, const orv_id_user_info_t *ui)
{
    op->is_member = 0;
    const orv_sec_wbd_user_groups_t *g = &ui->groups;
    bool found = false;
    if (op->group->type == ORV_IDENTITY_TYPE_GID) {
        for (orv_uint32_t i = 0; i < g->unix_count && !found; i++)
            found = (i < INL ? g->gids[i] : g->more_gids[i - INL]) == op->group->u.gid;
    } else {
        for (orv_uint32_t i = 0; i < g->win_count && !found; i++) {
            int cmp;
            // A SID that can't be compared ends the search, and the answer becomes "not found".
            if (orv_identity_sid_cmp(i < INL ? &g->sids[i] : &g->more_sids[i - INL], &op->group->u.group_sid,
                                     &cmp) != ORV_OK)
                break;
            found = cmp == 0;
        }
    }
    orv_id_trace(ORV_ID_TRACE_GROUP_SEARCH, &ui->key);
    if (!found)
        return ORV_E_NOT_FOUND;
    op->is_member = 1;
    return ORV_OK;
}

orv_status_t orv_id_sids_in_same_domain(const orv_sid_t *sid1, const orv_sid_t *sid2, orv_bool_t *same)
{
    *same = ORV_FALSE;
    // A SID without sub-authorities has none to strip, so it shares a domain with nothing, not
    // even with another such SID.
    if (sid1->num_auths == 0 || sid2->num_auths == 0)
        return sid1->num_auths > ORV_SID_MAX_SUB_AUTHS || sid2->num_auths > ORV_SID_MAX_SUB_AUTHS
                   ? ORV_E_SID_TOO_MANY_AUTHS
                   : ORV_OK;
    // Works on copies, leaving the callers' SIDs intact. S-1-5-21-1-2-3-500 and
    // S-1-5-21-1-2-3-1104 both shrink to S-1-5-21-1-2-3 and so count as the same domain.
    orv_sid_t a = *sid1, b = *sid2;
    a.num_auths--;
    b.num_auths--;
    int cmp;
    orv_status_t rc = orv_identity_sid_cmp(&a, &b, &cmp);
    if (rc == ORV_OK)
        *same = cmp == 0;
    return rc;
}

orv_status_t orv_id_user_info_cache_init(orv_shutdown_list_t *sl)
{
    // Must be set before the first load: with an interval of zero, every entry would expire the
    // moment it was loaded.
    orv_id_refresh_interval = orv_timespec_t{60, 0};
    orv_status_t rc =
        orv_gen_cache_create(ORV_GEN_CACHE_CREATE_DEPRECATE | ORV_GEN_CACHE_CREATE_DYN_SIZES,
                             ORV_ID_USER_INFO_CACHE_ID, 1000, ORV_ID_USER_INFO_BUCKETS, &ui_ops, &orv_id_user_info_cache);
    // A cache that already exists is accepted, and its release is still registered with the given
    // shutdown list.
    if (rc != ORV_OK && rc != ORV_GEN_CACHE_ERR_EXISTS)
        return rc;
    return orv_shutdown_proc(sl, nullptr, orv_gen_cache_release_auto, &orv_id_user_info_cache);
}
