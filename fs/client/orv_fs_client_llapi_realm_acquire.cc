/* The realm acquire: the entry function that finds or makes a realm
 * entry, and the engine that loads it from the realm's managers. */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_stor_obj_id.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm_internal.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "rm/client/orv_rm_client.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

// Finds or makes the shared entry of a realm name and has one acquirer load it while others sleep
// until the outcome is known. The load is a state machine kept in a packed-args frame: a step sets
// the state to go on from, then makes its manager call, and an answer of 55 returns at once,
// leaving the call's closure to re-enter the engine. It ends by setting the entry's load state and
// waking the waiters. A use keeps the entry for a caller, a hold keeps it for a load. On top of
// the acquire sit the realm's root orvnode, links for aliases and the global mount's completion.
enum : orv_uint32_t {
    ACQUIRE_STATE__START = 1100,
    ACQUIRE_STATE__LOOKUP_ROOT = 1101,
    ACQUIRE_STATE__CHECK_CALL = 1102,
    ACQUIRE_STATE__GET_FMS = 1103,
    ACQUIRE_STATE__CHECK_FMS = 1104,
    ACQUIRE_STATE__CANCEL_CBS = 1105,
    ACQUIRE_STATE__CHECK_CBS = 1106,
    ACQUIRE_STATE__DONE = 1107,
};

// The frees have to name the pool the memory came from, also for the official name that a caller
// gives back later.
constexpr orv_mem_pool_id_t kRealmAcquirePool = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint16_t kMgrTypeFm = 4;
constexpr orv_uint32_t kRmCallFlags = 8;
constexpr orv_uint32_t kCancelCallFlags = 2;
constexpr orv_uint32_t kCancelRequestWord = 3;

/* The realm acquire's part of the engine state. */
struct realm_acquire_part {
    // Borrowed, not copied: a failed load still needs it to drop the entry, so it has to live
    // until the load has ended. The same goes for the mount point and the credentials, which the
    // cancel step reads.
    const orv_fs_client_llapi_pathname_t *path;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_sec_ucreds_t *ucreds;
    orv_uint32_t flags;
    orv_fs_client_llapi_realm_t *entry;
    char **official_name; /* synchronous callers only */
    // Owned by the load and null when the acquire did not ask for one. Being set also changes the
    // root request, which then names no realm in the call.
    orv_rm_bindcache_config_t *bindcache_cfg;
    orv_rm_realm_get_root_args_t root_args;
    orv_rm_realm_get_root_res_t root_res;
    orv_rm_mgrs_per_chunk_fast_args_t fms_args;
    orv_rm_mgrs_per_chunk_fast_res_t fms_res;
    // Points into the list held by fms_res, so that list can be freed only after the last cancel.
    // Null means that no file manager has been asked yet.
    const orv_mgr_id_list_t *fm_cursor;
    // Both counts live in the frame because the cancel loop is left and re-entered whenever a call
    // goes on asynchronously.
    orv_uint32_t fms_total, fms_done;
    orv_fm_cancel_all_callbacks_args_t cancel_args;
    orv_fm_cancel_all_callbacks_res_t cancel_res;
};

realm_acquire_part *part(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<realm_acquire_part>(pa->state);
}

orv_sec_creds_t *realm_acquire_creds_of(orv_sec_ucreds_t *ucreds)
{
    return ucreds != nullptr ? ucreds->creds : nullptr;
}

/* Ends a load: the new state, waiters woken, the holder gone. */
void end_load(orv_fs_client_llapi_realm_t *entry, orv_uint8_t state, bool stop_holding)
{
    orv_mutex_lock(&entry->load_state_lock);
    entry->load_state = state;
    // A successful load gives up its hold here and leaves its use to the caller. The failure paths
    // pass false: their hold keeps the entry in memory until drop_entry gives up hold and use
    // together.
    if (stop_holding)
        entry->load_holders--;
    // One condition serves the entries of all realms, so a wake-up may concern another realm and
    // waiters test their own entry's state again. The state changes under the lock they test it
    // with, so no change slips in between their test and their sleep.
    orv_cond_broadcast(&llapi_realm_load_cond);
    orv_mutex_unlock(&entry->load_state_lock);
}

void free_bindcache_cfg(realm_acquire_part *r)
{
    if (r->bindcache_cfg != nullptr)
        orv_free(r->bindcache_cfg, sizeof(*r->bindcache_cfg), kRealmAcquirePool);
    r->bindcache_cfg = nullptr;
}

/* The realm's managers into realm entry 0 of the record (5 managers of 2
 * addresses at most), then handed to the bind cache. */
void fill_bindcache_cfg(realm_acquire_part *r)
{
    orv_rm_bindcache_config_t *cfg = r->bindcache_cfg;
    // The record was zeroed when it was allocated, so the manager and address counts below start
    // at 0 without being set here.
    cfg->nrealms = 1;
    orv_rm_bindcache_realm_cfg_t *realm = &cfg->realms[0];
    memcpy(realm->name, r->entry->name, sizeof(realm->name));
    /* A record without a default realm is refused at the cache's start:
     * the only realm it names is the default. */
    if (cfg->default_realm[0] == 0)
        memcpy(cfg->default_realm, r->entry->name, sizeof(cfg->default_realm));
    // An empty list is only warned about: the record is still handed over, with nrms 0, and the
    // load goes on.
    if (r->root_res.mgr_list == nullptr)
        orv_log(ORV_LOG_WARNING, 0, "fs_client_llapi_realm: received empty mgr_list\n");
    // Managers past the limit are left out without a message: of 7 in the list the first 5 are
    // stored, nrms stops at 5 and the last two are never looked at.
    for (const orv_mgr_list_t *m = r->root_res.mgr_list; m != nullptr && realm->nrms < ORV_RM_BINDCACHE_CFG_RMS;
         m = m->next) {
        orv_rm_bindcache_rm_cfg_t *rm = &realm->rms[realm->nrms++];
        rm->mgr_id = m->id;
        for (const orv_net_addr_list_t *a = m->addrs; a != nullptr && rm->naddrs < ORV_RM_BINDCACHE_CFG_ADDRS;
             a = a->next)
            rm->addrs[rm->naddrs++] = a->addr;
    }
    /* The bind cache keeps the record it is handed, to read again at its
     * next start: it gets the module's copy, which outlives this frame's. */
    static orv_rm_bindcache_config_t handed_over;
    // The static copy is shared by all loads, so it is filled and handed over under one mutex and
    // two loads cannot mix their records. The record of the latest such load replaces the one
    // before.
    orv_mutex_lock(&llapi_realm_table_mutex);
    handed_over = *cfg;
    (void)orv_rm_client_bindcache_preinit(&handed_over);
    orv_mutex_unlock(&llapi_realm_table_mutex);
}

/* The official name as plain text for the caller. */
orv_status_t hand_out_official_name(realm_acquire_part *r, const orv_uint8_t *official)
{
    orv_uint32_t len = 0;
    orv_status_t rc = orv_unicode_strlen(official, &len);
    if (rc != ORV_OK)
        return rc;
    // One byte more than the length, for the terminator: a name of 4 characters gets 5 bytes. The
    // release works the same size out of the text again. On a failure nothing is stored through
    // official_name, so the caller's pointer keeps its value.
    auto *text = static_cast<char *>(orv_malloc(len + 1, kRealmAcquirePool));
    if (text == nullptr)
        return ORV_E_NOMEM;
    if ((rc = orv_unicode_tagged_to_ascii(official, text, len + 1)) != ORV_OK) {
        orv_free(text, len + 1, kRealmAcquirePool);
        return rc;
    }
    *r->official_name = text;
    return ORV_OK;
}

} // namespace

void orv_fs_client_llapi_realm_acquire_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);

// The three closures work alike. The engine looks for results in the frame, so a result delivered
// in another structure is copied there first, lists included, as plain pointers. The engine then
// goes on with the result's own status, at the state set before the call was made.
void orv_fs_client_llapi_realm_acquire__rm_get_root_closure(void *res, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    auto *r = static_cast<orv_rm_realm_get_root_res_t *>(res);
    if (r != &part(pa)->root_res)
        part(pa)->root_res = *r;
    orv_fs_client_llapi_reenter(pa, part(pa)->root_res.status);
}

void orv_fs_client_llapi_realm_acquire__rm_get_active_mgrs_closure(void *res, void *arg, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    auto *r = static_cast<orv_rm_mgrs_per_chunk_fast_res_t *>(res);
    if (r != &part(pa)->fms_res)
        part(pa)->fms_res = *r;
    orv_fs_client_llapi_reenter(pa, part(pa)->fms_res.status);
}

void orv_fs_client_llapi_realm_acquire__fm_cancel_all_cbs_closure(orv_fm_cancel_all_callbacks_res_t *res, void *arg,
                                                                  void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    if (res != &part(pa)->cancel_res)
        part(pa)->cancel_res = *res;
    orv_fs_client_llapi_reenter(pa, part(pa)->cancel_res.status);
}

void orv_fs_client_llapi_realm_acquire_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    realm_acquire_part *r = part(pa);
    bool quiet = true;
    // The loop turns only for the cancel round. The other steps fall through to the next one when
    // a call is answered at once, and a re-entry jumps straight to the state stored last.
    for (;;) {
        switch (st->state) {
        case ACQUIRE_STATE__START:
            st->state = ACQUIRE_STATE__LOOKUP_ROOT;
            r->fm_cursor = nullptr;
            r->fms_done = 0;
            [[fallthrough]];
        case ACQUIRE_STATE__LOOKUP_ROOT: {
            // The next state is stored before the call, not after it: once the call is made its
            // closure may re-enter the engine, and it must then find the checking step.
            st->state = ACQUIRE_STATE__CHECK_CALL;
            // Cleared before the call, because the failure path frees the result whether or not
            // the call filled it in, and a fresh start must not meet pointers of an earlier
            // answer.
            r->root_res = {};
            r->root_args = {};
            /* With a bind-cache record the realm is not yet known to the
             * cache: the request names none and goes to the configured
             * realm managers. */
            const char *realm_name = reinterpret_cast<const char *>(r->entry->name);
            if (r->bindcache_cfg != nullptr) {
                memcpy(r->root_args.remote_realm, r->entry->name, sizeof(r->root_args.remote_realm));
                realm_name = nullptr;
            }
            orv_gettime_no_unique(&r->root_args.client_current_time);
            status = _orv_rm_realm_get_root(
                ORV_FILE_LINE, kRmCallFlags | (r->flags & ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_RM_FLAG), 0, 0, realm_name,
                nullptr, 0, nullptr, &r->root_args, pa, nullptr,
                orv_fs_client_llapi_raw_closure(pa, orv_fs_client_llapi_realm_acquire__rm_get_root_closure),
                &r->root_res);
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case ACQUIRE_STATE__CHECK_CALL: {
            st->state = ACQUIRE_STATE__GET_FMS;
            // A call answered at once can return ORV_OK while its result carries an error, so both
            // are looked at. After a re-entry the status passed in is already the result's and the
            // test changes nothing.
            if (status == ORV_OK)
                status = r->root_res.status;
            if (status != ORV_OK) {
                // Among failures of this call, the badly unsynced clock is the one that is not
                // passed on as quiet.
                quiet = status != ORV_FS_CLIENT_E_RMM_UNSYNCED_CLOCK;
                orv_rm_realm_get_root_res_free(&r->root_res);
                goto fail;
            }
            /* A root the client could not reach must not leave a loaded
             * entry behind. */
            if (r->root_res.root_mgr_id == 0 || orv_stor_obj_id_is_zero(r->root_res.root_obj_id)) {
                orv_rm_realm_get_root_res_free(&r->root_res);
                status = ORV_FS_CLIENT_E_REALM_NO_FMS;
                goto fail;
            }
            /* Listings read the root of an entry still loading under the
             * table mutex: it is written under it too. */
            orv_mutex_lock(&llapi_realm_table_mutex);
            r->entry->root_mgr_id = r->root_res.root_mgr_id;
            r->entry->root_obj_id = r->root_res.root_obj_id;
            orv_mutex_unlock(&llapi_realm_table_mutex);
            /* The answer's name fills its field when it is the longest. */
            const orv_unicode_field_text official(r->root_res.realm_name);
            int cmp = 0;
            // The comparison has two outcomes: the status says whether the names could be compared
            // at all, cmp whether they differ. A failed comparison must not pass for an alias.
            status = orv_unicode_strcmp(r->entry->name, official.text, &cmp);
            if (status != ORV_OK) {
                orv_rm_realm_get_root_res_free(&r->root_res);
                goto fail;
            }
            if (cmp != 0) {
                /* An alias: the caller is told the official name when it
                 * asked for it, and the load fails either way. */
                status = ORV_FS_CLIENT_E_NON_OFFICIAL_REALM;
                if (r->official_name != nullptr) {
                    // When the name cannot be handed out, that error replaces 6513. A caller that
                    // sees 6513 after passing a place for the name can therefore count on having
                    // received it, and the entry then ends as not loaded instead of asking waiters
                    // to retry.
                    orv_status_t rc = hand_out_official_name(r, official.text);
                    if (rc != ORV_OK)
                        status = rc;
                }
                orv_rm_realm_get_root_res_free(&r->root_res);
                goto fail;
            }
            if (r->bindcache_cfg != nullptr)
                fill_bindcache_cfg(r);
            orv_rm_realm_get_root_res_free(&r->root_res);
        }
            [[fallthrough]];
        case ACQUIRE_STATE__GET_FMS:
            st->state = ACQUIRE_STATE__CHECK_FMS;
            r->fms_args = {};
            r->fms_args.mgr_type = kMgrTypeFm;
            r->fms_res = {};
            status = _orv_rm_get_active_mgrs(
                ORV_FILE_LINE, kRmCallFlags | (r->flags & ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_RM_FLAG), 0, 0,
                reinterpret_cast<const char *>(r->entry->name), nullptr, 0, nullptr, &r->fms_args, pa, nullptr,
                orv_fs_client_llapi_raw_closure(pa, orv_fs_client_llapi_realm_acquire__rm_get_active_mgrs_closure),
                &r->fms_res);
            if (status == 55)
                return;
            [[fallthrough]];
        case ACQUIRE_STATE__CHECK_FMS:
            st->state = ACQUIRE_STATE__CANCEL_CBS;
            if (status == ORV_OK)
                status = r->fms_res.status;
            if (status != ORV_OK) {
                orv_rm_get_active_mgrs_per_chunk_fast_res_free(&r->fms_res);
                goto fail;
            }
            r->fms_total = 0;
            for (const orv_mgr_id_list_t *m = r->fms_res.mgr_ids; m != nullptr; m = m->next)
                r->fms_total++;
            // The cancel step reads the first manager without testing for null, so an empty list
            // has to end the load here.
            if (r->fms_total == 0) {
                orv_rm_get_active_mgrs_per_chunk_fast_res_free(&r->fms_res);
                status = ORV_FS_CLIENT_E_REALM_NO_FMS;
                goto fail;
            }
            [[fallthrough]];
        case ACQUIRE_STATE__CANCEL_CBS: {
            st->state = ACQUIRE_STATE__CHECK_CBS;
            // A null cursor selects the head of the list, otherwise the next element. It cannot
            // run off the end, because this step is entered again only while fms_done is below the
            // number of elements counted.
            r->fm_cursor = r->fm_cursor == nullptr ? r->fms_res.mgr_ids : r->fm_cursor->next;
            r->cancel_args = {};
            r->cancel_args.target_mgr = r->fm_cursor->id;
            r->cancel_args.cb_addrs = r->mountpoint != nullptr ? r->mountpoint->cb_addrs : nullptr;
            r->cancel_args.flags = kCancelRequestWord;
            r->cancel_res = {};
            // Paired with the end call in the next step, which is reached both when the call is
            // answered at once and when its closure re-enters. A new way out between the two would
            // leave the in-flight count raised.
            orv_fs_client_fm_inflight_begin(ORV_FS_CLIENT_FM_INFLIGHT_CANCEL_ALL);
            orv_fs_client_opstats.callback__cancel_all_send++;
            orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_cancel_all_callbacks_res_t>(
                pa, orv_fs_client_llapi_realm_acquire__fm_cancel_all_cbs_closure);
            status = _orv_fm_cancel_all_callbacks(
                ORV_FILE_LINE, kCancelCallFlags, reinterpret_cast<const char *>(r->entry->name), 0, 0,
                realm_acquire_creds_of(r->ucreds), 0, nullptr, nullptr, &r->cancel_args, c, &r->cancel_res);
            if (status == 55)
                return;
        }
            [[fallthrough]];
        case ACQUIRE_STATE__CHECK_CBS:
            /* A file manager that could not cancel has nothing of ours
             * that matters: its outcome is not looked at. */
            orv_fs_client_fm_inflight_end(ORV_FS_CLIENT_FM_INFLIGHT_CANCEL_ALL);
            // With 3 file managers the count becomes 1 and then 2, each time going back to cancel
            // at the next one. At 3 the test fails, the list is freed and the load is done.
            if (++r->fms_done < r->fms_total) {
                st->state = ACQUIRE_STATE__CANCEL_CBS;
                continue;
            }
            orv_rm_get_active_mgrs_per_chunk_fast_res_free(&r->fms_res);
            st->state = ACQUIRE_STATE__DONE;
            [[fallthrough]];
        case ACQUIRE_STATE__DONE:
            // The entry is marked loaded before the end is reported, so a callback that acquires
            // the same realm finds it loaded instead of waiting for the very load it was called
            // from.
            end_load(r->entry, ORV_FS_CLIENT_LLAPI_REALM_LOADED, true);
            // The record is reached through the frame, and an asynchronous completion gives the
            // frame back, so this has to come before the end call.
            free_bindcache_cfg(r);
            orv_fs_client_llapi_end(pa, ORV_OK, 0, 0);
            return;
        default:
            status = ORV_FS_CLIENT_E_BAD_STATE;
            quiet = false;
            goto fail;
        }
    }
fail:
    orv_fs_client_llapi_exception(pa, status, quiet ? ORV_FALSE : ORV_TRUE);
    // An alias leaves LOAD_RETRY, which sends waiters round to load the name themselves. Any other
    // failure leaves NOT_LOADED, which makes them give up. The state has to be set before the
    // entry is dropped, as the entry may be gone afterwards.
    end_load(r->entry,
             status == ORV_FS_CLIENT_E_NON_OFFICIAL_REALM ? ORV_FS_CLIENT_LLAPI_REALM_LOAD_RETRY
                                                           : ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED,
             false);
    orv_fs_client_llapi_realm_acquire__drop_entry(r->path, r->entry);
    free_bindcache_cfg(r);
    orv_fs_client_llapi_end(pa, status, 0, 0);
}

/* ---- the entry function ------------------------------------------------------ */

namespace {

/* Steps 2 to 4: the entry of path found or made, a use and a hold taken.
 * *load says whether the caller loads it. */
orv_status_t find_or_make_entry(const orv_fs_client_llapi_pathname_t *path, bool used_default,
                                orv_fs_client_llapi_realm_t **out, bool *load)
{
    const orv_uint32_t hval = orv_fs_client_llapi_pathname_hash(path);
    // Another round is needed only after waiting on a load that met an alias. The official name
    // goes to the loader alone, so a waiter comes back, becomes the loader in its turn and gets
    // its own 6513 and its own copy of the name.
    for (;;) {
        orv_mutex_lock(&llapi_realm_table_mutex);
        void *found = nullptr;
        // The search and the insertion below happen under one hold of the table mutex, so two
        // first acquirers of a name cannot both make an entry for it.
        if (orv_hash_query_nolock(llapi_realm_table, path->path, hval, &found) != ORV_OK) {
            orv_fs_client_llapi_realm_t *entry = nullptr;
            orv_status_t rc = orv_fs_client_llapi_realm__new_entry(&entry);
            if (rc != ORV_OK) {
                orv_mutex_unlock(&llapi_realm_table_mutex);
                orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: no realm entry (%d)\n", (int)rc);
                return rc;
            }
            if (used_default)
                llapi_realm_default_realm = entry;
            // The entry is complete before the mutex is released and others can find it. It starts
            // with both a hold, for the load, and a use, which becomes the caller's if the load
            // succeeds.
            entry->load_state = ORV_FS_CLIENT_LLAPI_REALM_LOADING;
            entry->load_holders = 1;
            entry->use_count = 1;
            entry->default_flag = used_default ? 1 : 0;
            // The length was checked against the 50 bytes of the name before this function was
            // called, which also makes it fit the one-byte name_length.
            memcpy(entry->name, path->path, path->length);
            entry->name_length = (orv_uint8_t)path->length;
            entry->unique_id = ++llapi_realm_unique_id;
            orv_hash_insert_nolock(llapi_realm_table, hval, entry, 0);
            orv_list_dl_insert_at_tail(&llapi_realm_lookup_chain, entry);
            orv_mutex_unlock(&llapi_realm_table_mutex);
            *out = entry;
            *load = true;
            return ORV_OK;
        }
        auto *entry = static_cast<orv_fs_client_llapi_realm_t *>(found);
        // The entry's lock is taken before the table mutex is let go. In the other order the entry
        // could be removed and freed between the two.
        orv_mutex_lock(&entry->load_state_lock);
        orv_mutex_unlock(&llapi_realm_table_mutex);
        if (used_default)
            entry->default_flag = 1;
        switch (entry->load_state) {
        case ORV_FS_CLIENT_LLAPI_REALM_LOADED:
            orv_fs_client_llapi_realm_take(entry);
            orv_mutex_unlock(&entry->load_state_lock);
            *out = entry;
            *load = false;
            return ORV_OK;
        case ORV_FS_CLIENT_LLAPI_REALM_LOADING:
            // The hold keeps the entry in memory while this thread sleeps, even if the loader
            // fails and drops its own share. An acquirer that passed a callback sleeps here as
            // well: the callback covers only a load of its own.
            entry->load_holders++;
            while (entry->load_state == ORV_FS_CLIENT_LLAPI_REALM_LOADING)
                orv_cond_wait(&llapi_realm_load_cond, &entry->load_state_lock);
            if (entry->load_state == ORV_FS_CLIENT_LLAPI_REALM_LOADED) {
                // The use is taken before the hold is given up, so there is no moment at which
                // this acquirer has no claim on the entry.
                orv_fs_client_llapi_realm_take(entry);
                entry->load_holders--;
                orv_mutex_unlock(&entry->load_state_lock);
                *out = entry;
                *load = false;
                return ORV_OK;
            }
            {
                // Read while the lock is still held: after the unlock another acquirer may start a
                // new load and change the state, and after drop_hold the entry may be freed.
                const orv_uint8_t seen = entry->load_state;
                orv_mutex_unlock(&entry->load_state_lock);
                orv_fs_client_llapi_realm_acquire__drop_hold(path, entry);
                if (seen == ORV_FS_CLIENT_LLAPI_REALM_LOAD_RETRY)
                    continue;
            }
            // A waiter does not learn why the load failed: it gets this status whatever the
            // loader's own was.
            return ORV_E_NOT_FOUND;
        case ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED:
        case ORV_FS_CLIENT_LLAPI_REALM_LOAD_RETRY:
            /* A load that met an alias leaves its entry here until its
             * last waiter has dropped it: loaded again like a failed one.
             * Waiters not yet woken then wait for this load instead. */
            entry->load_state = ORV_FS_CLIENT_LLAPI_REALM_LOADING;
            entry->load_holders++;
            orv_fs_client_llapi_realm_take(entry);
            orv_mutex_unlock(&entry->load_state_lock);
            *out = entry;
            *load = true;
            return ORV_OK;
        default:
            orv_panic("realm entry in an unknown state");
        }
    }
}

/* The acquire's copy of the default realm path, destroyed with it. */
struct default_path_copy {
    orv_fs_client_llapi_pathname_t *path = nullptr;
    default_path_copy() = default;
    default_path_copy(const default_path_copy &) = delete;
    default_path_copy &operator=(const default_path_copy &) = delete;
    ~default_path_copy()
    {
        if (path != nullptr)
            orv_fs_client_llapi_pathname_destroy(&path);
    }
};

/* The acquire's end record: the status, whether it ended after an
 * asynchronous load, and on success the entry's unique id and root (the
 * record's object) and whether this caller loaded it. */
void trace_stop(orv_status_t rc, bool async, const orv_fs_client_llapi_realm_t *entry, bool loaded)
{
    // A failed load may already have freed the entry, so its fields are read on success only and
    // the record shows zeros otherwise.
    const bool ok = rc == ORV_OK && entry != nullptr;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_32_impl(
                            ORV_FS_CLIENT_TRACE_MSG_REALM_ACQUIRE__STOP, ok ? &entry->root_obj_id : nullptr,
                            (orv_uint32_t)rc, async ? 1 : 0, ok ? entry->unique_id : 0, ok && loaded ? 1 : 0));
}

/* Steps 1 to 6 of the acquire. *async says the load went on with the
 * caller's callback, whose completion writes the end record. */
orv_status_t acquire(const orv_fs_client_llapi_pathname_t *path, orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                     orv_sec_ucreds_t *ucreds, orv_uint32_t flags, void (*callback)(orv_status_t, void *, void *),
                     void *callback_arg1, void *callback_arg2, char **official_name,
                     orv_fs_client_llapi_realm_t **entry_out, bool *loaded, bool *async)
{
    bool used_default = false;
    /* The default realm path is unset (and destroyed) under the table
     * mutex, by a failed global mount or the default entry's last
     * release, while an acquire through it may run: the acquire works on
     * a copy of its own, which goes when the acquire ends. */
    default_path_copy own;
    if (path == nullptr) {
        orv_status_t rc = ORV_E_INVAL;
        orv_mutex_lock(&llapi_realm_table_mutex);
        if (llapi_realm_default_realm_path_set != 0) {
            // The copy is made under the same mutex as the test, so the path cannot be unset and
            // destroyed between the two. Without a default path, rc keeps the invalid-argument
            // status set above.
            rc = orv_fs_client_llapi_pathname_dup(llapi_realm_default_realm_path, &own.path);
            used_default = true;
        }
        orv_mutex_unlock(&llapi_realm_table_mutex);
        if (rc != ORV_OK)
            return rc;
        path = own.path;
    }
    // A name of exactly 50 characters passes and one of 51 is refused. This has to come before the
    // entry is made, which copies path->length bytes into the fixed name field.
    if (path->length > ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE)
        return ORV_E_INVAL;

    orv_fs_client_llapi_realm_t *entry = nullptr;
    bool load = false;
    orv_status_t rc = find_or_make_entry(path, used_default, &entry, &load);
    if (rc != ORV_OK)
        return rc;
    *entry_out = entry;
    *loaded = load;
    if (!load)
        return ORV_OK; /* loaded already: no callback */

    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__REALM_ACQUIRE, 0);
    orv_rm_bindcache_config_t *cfg = nullptr;
    if (pa != nullptr && (flags & ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_BINDCACHE_CFG) != 0) {
        cfg = static_cast<orv_rm_bindcache_config_t *>(orv_malloc(sizeof(*cfg), kRealmAcquirePool));
        if (cfg == nullptr) {
            orv_fs_client_packed_args_put(pa);
            pa = nullptr;
        } else {
            // Filling the record relies on the zeros: its counts are incremented from 0, and an
            // empty default_realm is what tells it to store this realm as the default.
            memset(cfg, 0, sizeof(*cfg));
        }
    }
    if (pa == nullptr) {
        /* Waiters must not wait for a load that never runs. */
        orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: no frame for the realm acquire\n");
        // This caller was already made the loader, so leaving without ending the load would keep
        // the entry in LOADING and its waiters asleep for good.
        end_load(entry, ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED, false);
        orv_fs_client_llapi_realm_acquire__drop_entry(path, entry);
        *entry_out = nullptr;
        return ORV_E_NOMEM;
    }
    realm_acquire_part *r = part(pa);
    *r = realm_acquire_part{};
    r->path = path;
    r->mountpoint = mountpoint;
    r->ucreds = ucreds;
    r->flags = flags;
    r->entry = entry;
    r->official_name = callback == nullptr ? official_name : nullptr;
    r->bindcache_cfg = cfg;
    if (callback != nullptr) {
        /* A failed load's entry goes with its last holder: the caller's
         * place is cleared. The frame goes back first. */
        struct words {
            void (*callback)(orv_status_t, void *, void *);
            void *arg1, *arg2;
            // The caller's place is written at the end of a failed load and read for the end
            // record, so it must stay valid until the callback has been called.
            orv_fs_client_llapi_realm_t **entry_out;
            orv_fs_client_llapi_pathname_t *own_path;
        };
        auto *w = static_cast<words *>(orv_malloc(sizeof(words), kRealmAcquirePool));
        if (w == nullptr) {
            end_load(entry, ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED, false);
            orv_fs_client_llapi_realm_acquire__drop_entry(path, entry);
            orv_fs_client_packed_args_put(pa);
            free_bindcache_cfg(r);
            *entry_out = nullptr;
            return ORV_E_NOMEM;
        }
        /* The load's path goes with its end. */
        *w = {callback, callback_arg1, callback_arg2, entry_out, own.path};
        // Ownership has moved to the completion's record. Left set, the destructor would destroy
        // the path on return while the load still uses it through r->path.
        own.path = nullptr;
        const orv_completion_t done = orv_completion_status(
            [](orv_status_t status, void *arg, void *frame) {
                auto *wd = static_cast<words *>(arg);
                // Copied to the stack so that the record and the frame are both given back before
                // the callback runs.
                words copy = *wd;
                orv_free(wd, sizeof(words), kRealmAcquirePool);
                orv_fs_client_packed_args_put(static_cast<orv_fs_client_packed_args_t *>(frame));
                if (copy.own_path != nullptr)
                    orv_fs_client_llapi_pathname_destroy(&copy.own_path);
                if (status != ORV_OK)
                    *copy.entry_out = nullptr;
                // Written before the callback, which owns the entry's use from then on and may
                // release it, while the record still reads the entry's id and root. On a failure
                // the place was cleared just above, so no freed entry is read.
                trace_stop(status, true, *copy.entry_out, true);
                copy.callback(status, copy.arg1, copy.arg2);
            },
            w, pa);
        *async = true;
        // From here on the frame, the record and the copied path belong to the completion.
        return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_realm_acquire_engine, ACQUIRE_STATE__START, &done);
    }
    rc = orv_fs_client_llapi_start(pa, orv_fs_client_llapi_realm_acquire_engine, ACQUIRE_STATE__START, nullptr);
    orv_fs_client_packed_args_put(pa);
    // The failed load has dropped this caller's use, so the pointer stored earlier must not reach
    // the caller.
    if (rc != ORV_OK)
        *entry_out = nullptr;
    return rc;
}

} // namespace

// A caller with a callback has to handle direct returns too. A refused path, a lack of memory
// before the load starts, another acquirer's failed load and an entry already loaded are all
// reported by the return value alone, and the callback is not called for them.
orv_status_t orv_fs_client_llapi_realm_acquire(const orv_fs_client_llapi_pathname_t *path,
                                               orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                               orv_sec_ucreds_t *ucreds, orv_uint32_t flags,
                                               void (*callback)(orv_status_t, void *, void *), void *callback_arg1,
                                               void *callback_arg2, char **official_name,
                                               orv_fs_client_llapi_realm_t **entry_out)
{
    /* The start record names the realm as the path gives it (none for the
     * default realm path); the end record comes once, when the acquire
     * ends, which for an asynchronous load is its completion. */
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_string_impl(
                            ORV_FS_CLIENT_TRACE_MSG_REALM_ACQUIRE__START, nullptr,
                            path != nullptr ? path->path : nullptr, path != nullptr ? path->length : 0));
    bool loaded = false, async = false;
    const orv_status_t rc = acquire(path, mountpoint, ucreds, flags, callback, callback_arg1, callback_arg2,
                                    official_name, entry_out, &loaded, &async);
    // The caller's place is read only after ORV_OK: an acquire refused early, for a path of 51
    // characters say, returns without having written it.
    if (!async)
        trace_stop(rc, false, rc == ORV_OK ? *entry_out : nullptr, loaded);
    return rc;
}

void orv_fs_client_llapi_realm_official_name_free(char **name)
{
    // The size to free is worked out from the text, so the caller must give the name back
    // unshortened. A null name is accepted, and clearing the pointer makes a second call harmless.
    if (*name != nullptr)
        orv_free(*name, strlen(*name) + 1, kRealmAcquirePool);
    *name = nullptr;
}

/* ---- the realm's root orvnode, or a realm link ----------------------------------- */

namespace {

/* A read-only symlink to the official name, under a fresh realm-link id;
 * the text becomes the node's. */
orv_status_t make_realm_link(orv_fs_client_llapi_realm_mountpoint_t *mountpoint, char *official,
                             orv_fs_client_cache_orvnode_t **out)
{
    // The number is raised and copied under one lock, so two links made at the same time get
    // different ids.
    orv_mutex_lock(&llapi_realm_table_mutex);
    orv_fs_client_realm_link_obj_id.obj_id++;
    const orv_stor_obj_id_t id = orv_fs_client_realm_link_obj_id;
    orv_mutex_unlock(&llapi_realm_table_mutex);

    orv_fs_client_cache_orvnode_t *node = nullptr;
    orv_status_t rc = orv_fs_client_cache_orvnode_lookup(nullptr, &id, nullptr, 0, nullptr, mountpoint, nullptr,
                                                         ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK, &node);
    // For this lookup, not found is the expected outcome: the id is new, and the status comes with
    // a freshly made node for the caller to fill in.
    if (rc == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
        const orv_uint32_t len = (orv_uint32_t)strlen(official);
        // From here the node owns the text, and on the other paths it is freed here. The buffer's
        // length counts the terminator and the attribute does not: a name of 4 characters gives
        // length 5 and cached_length 4.
        node->u.realm_link.buffer = official;
        node->u.realm_link.length = len + 1;
        node->attribs.cached_length = len;
        node->attribs.storage_length = 0;
        /* The VFS inode shows the link's length like any attribute. */
        orv_fs_client_llapi_attrib_ops.propagate(node, 0x7ffff);
        node->attribs.valid_mask = 0x7ffff;
        *out = node;
        return ORV_OK;
    }
    orv_fs_client_llapi_realm_official_name_free(&official);
    // A node with this id was there already. It is not the link asked for, so the reference the
    // lookup gave is returned and the caller is told that it exists.
    if (rc == ORV_OK) {
        orv_fs_client_cache_orvnode_shared_release(node);
        return ORV_FS_CLIENT_E_EXISTS;
    }
    orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: no realm link (%d)\n", (int)rc);
    return rc;
}

} // namespace

orv_status_t orv_fs_client_llapi_realm_acquire_orvnode(const orv_fs_client_llapi_pathname_t *path,
                                                       orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                       orv_sec_ucreds_t *ucreds, orv_uint32_t flags,
                                                       orv_fs_client_cache_orvnode_t **out)
{
    orv_fs_client_llapi_realm_t *entry = nullptr;
    char *official = nullptr;
    // Done without a callback because the official name is handed out to synchronous acquirers
    // only, and the link needs it.
    orv_status_t rc = orv_fs_client_llapi_realm_acquire(path, mountpoint, ucreds, flags, nullptr, nullptr, nullptr,
                                                        &official, &entry);
    if (rc == ORV_FS_CLIENT_E_NON_OFFICIAL_REALM && official != nullptr)
        return make_realm_link(mountpoint, official, out);
    if (rc != ORV_OK) {
        // An invalid argument, such as a missing default realm path or a name that is too long, is
        // returned without a log line.
        if (rc != ORV_E_INVAL)
            orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: realm acquire failed (%d)\n", (int)rc);
        return rc;
    }
    rc = orv_fs_client_cache_orvnode_lookup(&entry->root_mgr_id, &entry->root_obj_id, nullptr, 0, nullptr, mountpoint,
                                            entry, ORV_FS_CLIENT_ORVNODE_TYPE_DIR, out);
    // The use has to last until the lookup has read the entry's root. It is dropped whether or not
    // the lookup succeeded.
    orv_fs_client_llapi_realm_release(&entry);
    // As with links, not found means that the node was newly made, which is a success for the
    // caller.
    return rc == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND ? ORV_OK : rc;
}

/* ---- the global mount's completion --------------------------------------------- */

namespace {
orv_status_t default_attach_realm_root(orv_fs_client_cache_orvnode_t *, orv_fs_client_cache_orvnode_t *)
{
    return ORV_OK;
}
} // namespace

orv_fs_client_llapi_realm_attach_root_t orv_fs_client_llapi_realm_attach_root = default_attach_realm_root;

void orv_fs_client_llapi_realm_set_attach_root(orv_fs_client_llapi_realm_attach_root_t attach)
{
    // Null becomes the default function, so the mount's completion can call through the pointer
    // without a test.
    orv_fs_client_llapi_realm_attach_root = attach != nullptr ? attach : default_attach_realm_root;
}

void orv_fs_client_llapi_realm_acquire__do_orvnode_acquire_closure(orv_status_t status, orv_sec_ucreds_t *ucreds,
                                                                   orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    if (status == ORV_OK) {
        orv_fs_client_llapi_pathname_t *path = nullptr;
        orv_fs_client_cache_orvnode_t *node = nullptr;
        // After a success mountpoint->realm must already be set. Its name is made into a path
        // again so that the root can be fetched through the ordinary acquire, which takes a use of
        // its own and drops it.
        status = orv_fs_client_llapi_pathname_create_from_buf(mountpoint->realm->name, mountpoint->realm->name_length,
                                                              &path);
        if (status == ORV_OK)
            status = orv_fs_client_llapi_realm_acquire_orvnode(path, mountpoint, ucreds, 0, &node);
        if (status == ORV_OK)
            status = orv_fs_client_llapi_realm_attach_root(mountpoint->root, node);
        if (status != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "fs_client_llapi_realm: default realm root not attached (%d)\n", (int)status);
        // The reference from the acquire ends here even when the attach succeeded, so an installed
        // attach function that keeps the node needs a reference of its own.
        if (node != nullptr)
            orv_fs_client_cache_orvnode_shared_release(node);
        orv_fs_client_llapi_pathname_destroy(&path);
    }
    /* The mount's extra reference on its root and its hold on the
     * credentials go either way. */
    if (mountpoint->root != nullptr)
        orv_fs_client_cache_orvnode_shared_release(mountpoint->root);
    // This hold was taken for the asynchronous acquire. It can go only now, since the acquire of
    // the root orvnode above still passes the credentials on.
    if (ucreds != nullptr)
        orv_sec_ucreds_drop(&ucreds);
}
