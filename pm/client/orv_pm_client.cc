/*
 * The policy-manager client: module start and stop, the per-realm choice
 * of a policy manager with its fetch and waiters, forgetting, the
 * client's bind-failure rule, the profiles of its two operations and
 * their call wrappers.
 */
#include "pm/client/orv_pm_client.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "debug/orv_debug_data.h"
#include "gen_cli/orv_gen_cli_stub_glue.h"
#include "pm/client/orv_pm_ops_rpc.h"

// Carries a policy-manager call to one manager per realm. A call wrapper settles the version range
// and hands the lowest and highest profile to the generic client; the profiles name the bind hook,
// which finds the realm's cached manager, queues on a running fetch or starts one. fetch_done then
// gives the outcome to the queued callers and to the originator, each of which binds for itself. A
// call that ends in a bad manager id makes the retry hook drop the entry, so a later bind fetches
// again. Shutdown refuses new callers first, and the in-flight count tells it when the shared
// records are no longer in use.
orv_gen_cli_t orv_pm_gen_cli;
orv_uint32_t orv_pm_client_is_initted = 0;

namespace {

using realm_data = orv_pm_client_realm_data_t;

// Held for every change to the hash, the records in it, the running flag and the in-flight count.
// It is dropped around the manager fetch, binds and completions, so a record must be kept alive by
// its referenced flag or by the in-flight count during those stretches.
orv_mutex_t orv_pm_client_realm_data_mutex;
orv_cond_t orv_pm_client_empty_cond;
orv_uint32_t orv_pm_client_running = 0;
// Bind-hook callers that still depend on a shared record. A queued asynchronous waiter keeps its
// count until fetch_done has completed it and put its record back.
orv_uint32_t orv_pm_client_ops_in_flight = 0;
orv_uint32_t fetches = 0;
orv_hash_table_t *orv_pm_client_realm_data_hash = nullptr;
orv_freelist_t *orv_pm_client_realm_data_freelist = nullptr;
orv_shutdown_list_t *orv_pm_client_shutdown_list = nullptr;

// Copied whole into the generic client's slot array, so the position of a status selects the case
// it is returned for. The bind hook reads its wrong-manager-kind status back through such a slot;
// reordering entries changes what callers receive.
constexpr orv_status_t pm_slots[ORV_GEN_CLI_SLOT_COUNT] = {
    15825, 15801, 15821, 2516, 2516, 15709, 15700, 15701, 15710, 15711, 15704, 15705,
    15706, 15702, 15813, 15814, 15816, 15707, 15713, 15819, 15708, 0, 0,
};

/* ---- the realm-data hash and freelist ---------------------------------------- */

orv_status_t hash_match(void *matchinfo, void *item)
{
    auto *rd = static_cast<realm_data *>(item);
    auto *name = static_cast<const orv_uint8_t *>(matchinfo);
    // A null key stands for the default realm and matches only the entry flagged as such. That
    // entry has an empty name array, so the flag, not the name, has to decide.
    if (name == nullptr)
        return rd->default_realm ? ORV_OK : ORV_E_HASH_NOT_ITEM;
    // The default entry shares chain 0 with named realms that hash there, so a named lookup can
    // meet it and must pass over it.
    if (rd->default_realm)
        return ORV_E_HASH_NOT_ITEM;
    // Starts unequal, and a failed comparison counts as no match, so a name that cannot be
    // compared never hits an entry.
    int cmp = 1;
    return orv_unicode_strcmp(name, rd->realm_name, &cmp) == ORV_OK && cmp == 0 ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

// Maps a realm name to one of the hash chains. A null name, or one the hash routine rejects, lands
// on chain 0; this is harmless to lookups because hash_match still compares the realm itself.
orv_uint32_t hash_of(const orv_uint8_t *name)
{
    orv_uint32_t h = 0;
    if (name == nullptr || orv_unicode_hash(name, ORV_PM_CLIENT_REALM_CHAINS, &h) != ORV_OK)
        return 0;
    return h;
}

// Recomputes the chain from a stored record. It has to agree with what hash_of gave for the
// caller's name at insertion, null included, or remove_entry would search the wrong chain and
// panic.
orv_uint32_t hash_hash(void *item)
{
    auto *rd = static_cast<realm_data *>(item);
    return rd->default_realm ? 0 : hash_of(rd->realm_name);
}

// Hands the record to the freelist, so the freelist must outlive the hash.
void hash_clean(void *item, void *) { orv_freelist_put(orv_pm_client_realm_data_freelist, item); }

// Sets up the condition variable as the freelist's item constructor, paired with realm_data_clean.
// Handing a record out and taking it back does not touch it; record_get relies on that.
orv_status_t realm_data_init(void *item, void *)
{
    return orv_cond_init(&static_cast<realm_data *>(item)->cond);
}
void realm_data_clean(void *item, void *) { orv_cond_destroy(&static_cast<realm_data *>(item)->cond); }

// Takes a record with every field zero except its condition variable. Callers count on the zeros:
// no default-realm flag, no waiters, null deadline pointer and an unset completion. Returns null
// when the freelist has nothing to give.
realm_data *record_get()
{
    auto *rd = static_cast<realm_data *>(orv_freelist_get(orv_pm_client_realm_data_freelist));
    if (rd == nullptr)
        return nullptr;
    // The condition variable was initialised when the item was created, so it is carried across
    // the memset; clearing it would leave later waits on an uninitialised object.
    orv_cond_t cond = rd->cond;
    memset(rd, 0, sizeof(*rd));
    rd->cond = cond;
    return rd;
}
void record_put(realm_data *rd) { orv_freelist_put(orv_pm_client_realm_data_freelist, rd); }

/* Under the mutex. */
void uncount()
{
    // Only the drop to zero matters to wait_empty, so the broadcast is sent just then. Every
    // increment in the bind hook needs exactly one uncount on whichever path ends that caller.
    if (--orv_pm_client_ops_in_flight == 0)
        orv_cond_broadcast(&orv_pm_client_empty_cond);
}

// Unlinks a record under the mutex; the caller still has to put it back. A record that should be
// in the hash but is not found means the cache is inconsistent, and the process panics rather than
// go on.
void remove_entry(realm_data *rd)
{
    if (orv_hash_delete_nolock(orv_pm_client_realm_data_hash, hash_hash(rd), rd, 0) != ORV_OK)
        _orv_panic(__FILE__, __LINE__, "pm_client: realm data corrupt");
}

/* ---- binding to a policy manager --------------------------------------------- */

void set_request(realm_data *rd, orv_uint32_t flags, const orv_timespec_t *deadline, orv_completion_t completion,
                 orv_uint64_t *target, orv_rm_bindcache_res_t *res)
{
    // Stores what is needed to bind later, when the caller's own frame may be gone. The target and
    // res pointers are kept as given, so for an asynchronous call that storage must stay valid
    // until the completion fires.
    rd->flags = flags;
    // The deadline is copied and the pointer aimed at the copy inside the record. Without a
    // deadline the pointer stays null, as record_get left it.
    if (deadline != nullptr) {
        rd->deadline = *deadline;
        rd->deadline_p = &rd->deadline;
    }
    rd->completion = completion;
    rd->target = target;
    rd->res = res;
}

orv_status_t bind_to(orv_uint32_t flags, const orv_uint8_t *realm, orv_mgr_id_t pm, const orv_timespec_t *deadline,
                     orv_completion_t completion, orv_uint64_t *target, orv_rm_bindcache_res_t *res)
{
    *target = pm;
    // With a manager id now in the target, this is an ordinary bind-cache request. An unset
    // completion makes it synchronous; with a set one the result may be in progress.
    return orv_rm_bindcache_get_wrapper(flags, realm, nullptr, target, deadline, &completion, nullptr, res);
}

/* Completes an asynchronous request that will not complete by itself. */
void complete_request(realm_data *rq, const orv_uint8_t *realm, orv_status_t st, orv_mgr_id_t pm)
{
    // A good fetch is followed by the bind itself. If that goes asynchronous, the bind cache fires
    // the completion later and firing it here too would report twice; an immediate result, good or
    // bad, is delivered below.
    if (st == ORV_OK) {
        st = bind_to(rq->flags, realm, pm, rq->deadline_p, rq->completion, rq->target, rq->res);
        if (st == ORV_E_IN_PROGRESS)
            return;
    }
    rq->res->status = st;
    orv_completion_fire_once(&rq->completion, rq->res);
}

/* The end of a fetch, under the mutex (released on return): the entry's
 * outcome goes to every waiter and to the asynchronous originator. Returns
 * what a synchronous originator gets. */
orv_status_t fetch_done(realm_data *rd, orv_status_t st)
{
    // A fetch still in progress must not end here: the entry would be published without a manager
    // while the fetch could still write into it.
    if (st == ORV_E_IN_PROGRESS)
        _orv_panic(__FILE__, __LINE__, "pm_client: return async status");
    if (st == ORV_OK) {
        // The first manager in the list is kept and the rest are ignored. The id is copied out
        // before the result is freed below.
        if (rd->fetch_res.mgr_ids != nullptr) {
            rd->pm = rd->fetch_res.mgr_ids->id;
        } else {
            // A successful fetch with an empty list becomes a failure, so the entry is dropped and
            // the next caller asks again instead of finding a cached zero id.
            st = ORV_PM_E_NO_MANAGER;
        }
    }
    orv_rm_get_active_mgrs_per_chunk_fast_res_free(&rd->fetch_res);
    // Cleared before any wake-up, since synchronous waiters test this flag and would go back to
    // sleep. From here on new callers take the finished status straight from the entry and no
    // longer queue.
    rd->fetch_running = 0;
    rd->fetch_status = st;
    // The asynchronous queue is detached while the mutex is held. Nobody can join it afterwards
    // because the fetch no longer counts as running.
    realm_data *waiters = rd->next_waiter;
    rd->next_waiter = nullptr;
    // Synchronous waiters read the status and manager from this entry after waking, so it cannot
    // be recycled until the last one has left. Each round wakes them, gives up the mutex so they
    // can decrement the count, and checks again. The entry's referenced flag is still set, which
    // keeps a concurrent forget from freeing it meanwhile.
    while (rd->sync_waiters > 0) {
        orv_cond_broadcast(&rd->cond);
        orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
        orv_sys_thread_yield();
        orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    }
    /* What the originator needs after the entry may be gone. */
    orv_realm_name_a realm;
    memcpy(realm, rd->realm_name, sizeof(realm));
    const orv_uint8_t *realm_p = rd->default_realm ? nullptr : realm;
    // A private copy of the originator's request, because the record may be reused by another
    // caller as soon as the mutex is released.
    realm_data origin = *rd;
    // The copied pointer would still aim into the old record, so it is redirected to the deadline
    // in the copy.
    origin.deadline_p = rd->deadline_p != nullptr ? &origin.deadline : nullptr;
    orv_mgr_id_t pm = rd->pm;
    // Failures are not cached. Those already waiting get this status, while the next caller for
    // the realm starts a new fetch.
    if (st != ORV_OK) {
        remove_entry(rd);
        record_put(rd);
    } else if (rd->forget_when_done) {
        // A forget arrived during the fetch. The callers of this round still use the manager just
        // fetched, but it is not kept for later ones.
        remove_entry(rd);
        record_put(rd);
    } else {
        // From now on a forget may remove the entry at once.
        rd->referenced = 0;
    }
    // Ends the originator's count only. Each queued waiter has its own, so wait_empty keeps
    // blocking until their records are back on the freelist.
    uncount();
    orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
    while (waiters != nullptr) {
        // The link is read first, since the record may be handed out again right after record_put.
        realm_data *next = waiters->next_waiter;
        complete_request(waiters, realm_p, st, pm);
        orv_mutex_lock(&orv_pm_client_realm_data_mutex);
        record_put(waiters);
        uncount();
        orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
        waiters = next;
    }
    // An asynchronous originator has its result delivered by completion, success or failure, so
    // the return value is in progress in both cases; returning the status as well would report it
    // twice.
    if (orv_completion_is_set(&origin.completion)) {
        complete_request(&origin, realm_p, st, pm);
        return ORV_E_IN_PROGRESS;
    }
    if (st != ORV_OK)
        return st;
    // A synchronous originator binds in its own thread, with its own deadline and without the
    // mutex.
    return bind_to(origin.flags, realm_p, pm, origin.deadline_p, origin.completion, origin.target, origin.res);
}

/* ---- module --------------------------------------------------------------------- */

void deregister_opset(void *)
{
    orv_status_t rc = orv_rm_client_deregister_registration_proc(ORV_MGR_KIND_PM, orv_rpc_opset_pm_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "pm_client: cannot deregister ORV_MGR_PM (pm) opset from RM: ~E\n", rc);
}

// Aborts the outstanding generic-client calls before waiting, as otherwise the wait could last as
// long as they do. It needs the mutex, the condition and the freelist alive, so it has to run
// before those are destroyed.
void wait_empty(void *)
{
    orv_gen_cli_abort_all(&orv_pm_gen_cli);
    orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    while (orv_pm_client_ops_in_flight != 0)
        orv_cond_wait(&orv_pm_client_empty_cond, &orv_pm_client_realm_data_mutex);
    orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
}

void destroy_hash(void *)
{
    if (orv_pm_client_realm_data_hash != nullptr)
        orv_hash_destroy(orv_pm_client_realm_data_hash);
    orv_pm_client_realm_data_hash = nullptr;
}
void destroy_freelist(void *)
{
    if (orv_pm_client_realm_data_freelist != nullptr)
        orv_freelist_destroy(orv_pm_client_realm_data_freelist);
    orv_pm_client_realm_data_freelist = nullptr;
}
void destroy_sync(void *)
{
    orv_cond_destroy(&orv_pm_client_empty_cond);
    orv_mutex_destroy(&orv_pm_client_realm_data_mutex);
}

// Builds the module step by step and registers an undo for its own resources as they come up. The
// dependencies are strict: the hash returns records to the freelist, and the final wait uses the
// mutex and condition. On an error it just returns, and real_init runs whatever has been
// registered.
orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_gen_cli_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_client_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_rm_client_set_registration_proc(ORV_MGR_KIND_PM, orv_rpc_opset_pm_registration)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, deregister_opset, nullptr)) != ORV_OK)
        return rc;
    if ((rc = orv_pm_common_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_mutex_init(&orv_pm_client_realm_data_mutex)) != ORV_OK)
        return rc;
    if ((rc = orv_cond_init(&orv_pm_client_empty_cond)) != ORV_OK) {
        // The shutdown step that destroys both objects is not registered yet, so the mutex has to
        // be destroyed by hand here.
        orv_mutex_destroy(&orv_pm_client_realm_data_mutex);
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_sync, nullptr)) != ORV_OK)
        return rc;
    // The freelist links items through hash_next, the same field the hash uses. That works because
    // a record is in one or the other, never both; putting back a record that is still hashed
    // would corrupt the chain.
    if (orv_freelist_create(2, sizeof(realm_data), 1, 1, ORV_MEM_POOL_ID__ORV_DEBUG, realm_data_init,
                            realm_data_clean, nullptr, offsetof(realm_data, hash_next),
                            &orv_pm_client_realm_data_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_freelist, nullptr)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_name_warn("pm_client", ORV_FILE_LINE, orv_pm_client_realm_data_freelist,
                                                      "orv_pm_client_realm_data_freelist", sl);
    if (orv_hash_create(ORV_PM_CLIENT_REALM_CHAINS, hash_match, hash_hash, hash_clean, nullptr, sizeof(void *),
                        offsetof(realm_data, hash_next), 0, &orv_pm_client_realm_data_hash,
                        "orv_pm_client_realm_data_hash") != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_hash, nullptr)) != ORV_OK)
        return rc;
    // Set before the client is activated, so a bind that comes right after activation is not
    // refused. real_init clears it again if a later step fails.
    orv_pm_client_running = 1;
    orv_gen_cli_t *gc = &orv_pm_gen_cli;
    if ((rc = orv_gen_cli_instantiate(gc, "pm_client", ORV_MGR_KIND_PM, "pm_client", 55, 19, 5, sl)) != ORV_OK)
        return rc;
    // The bind hook itself rejects an explicit target of another manager kind.
    gc->check_mgr_type = 0;
    gc->interruptible_default = 1;
    // Lets a bad manager id drop the cached entry before the generic retry rule decides.
    gc->retry_bindcache_call_proc = orv_pm_client_should_retry_bindcache_call;
    memcpy(gc->slots, pm_slots, sizeof(pm_slots));
    gc->fault_points[0] = "/fi/pm/client/op_setup_args/";
    orv_pm_client_add_profiles();
    if ((rc = orv_gen_cli_activate(gc)) != ORV_OK)
        return rc;
    return orv_shutdown_proc(sl, nullptr, wait_empty, nullptr);
}

// Resets the counters, then runs the steps on a fresh shutdown list. After a failure the global
// list pointer is cleared before the list is run, so nothing is left for a later shutdown to run a
// second time.
orv_status_t real_init(void)
{
    orv_pm_client_ops_in_flight = 0;
    fetches = 0;
    orv_status_t rc = orv_shutdown_list_create(0, &orv_pm_client_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = init_steps(orv_pm_client_shutdown_list);
    if (rc != ORV_OK) {
        orv_pm_client_running = 0;
        orv_shutdown_list_t *sl = orv_pm_client_shutdown_list;
        orv_pm_client_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    // Set last: the call wrappers test this flag, so they turn callers away until every step has
    // succeeded.
    orv_pm_client_is_initted = 1;
    return ORV_OK;
}

// Closes the door in two stages. Clearing the first flag stops new wrapper calls; clearing the
// second under the mutex stops the bind hook, so the in-flight count can only fall once the list
// runs and waits for it.
void real_shutdown(void)
{
    orv_pm_client_is_initted = 0;
    orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    orv_pm_client_running = 0;
    orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
    orv_shutdown_list_t *sl = orv_pm_client_shutdown_list;
    orv_pm_client_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

void shutdown_auto(void *) { orv_pm_client_shutdown(); }
orv_layer_t orv_pm_client_layer =
    ORV_LAYER_INITIALIZER("orv_pm_client_init", "orv_pm_client_shutdown", real_init, real_shutdown, shutdown_auto);

} // namespace

orv_status_t orv_pm_client_init(void) { return orv_layer_init(&orv_pm_client_layer); }
void orv_pm_client_shutdown(void) { orv_layer_shutdown(&orv_pm_client_layer); }
orv_bool_t orv_pm_client_check_initted(void) { return orv_layer_check_initted(&orv_pm_client_layer); }
orv_status_t orv_pm_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_pm_client_layer, sl);
}
// The kernel entry points do no work; init reports success without starting the client.
orv_status_t orv_kernel_pm_client_init(void) { return ORV_OK; }
void orv_kernel_pm_client_shutdown(void) {}
// Read without the mutex, hence the atomic load. It counts fetches started, so ten callers sharing
// one fetch add one.
orv_uint32_t orv_pm_client_fetches(void) { return __atomic_load_n(&fetches, __ATOMIC_RELAXED); }

/* ---- the bind hook ------------------------------------------------------------------ */

orv_status_t orv_pm_client_bindcache_get_any_pm(orv_uint32_t flags, const char *realm_name, void *target_p,
                                                const orv_timespec_t *deadline, orv_completion_t completion,
                                                orv_rm_bindcache_res_t *res)
{
    auto *target = static_cast<orv_uint64_t *>(target_p);
    auto *realm = reinterpret_cast<const orv_uint8_t *>(realm_name);
    bool async = orv_completion_is_set(&completion);
    // A caller that names its manager bypasses the cache. The top byte of the id is the manager
    // kind: an id starting 0x05 passes, one starting 0x04 gets the wrong-kind status. Zero means
    // any policy manager will do.
    if (*target != 0) {
        if ((*target >> 56) != ORV_MGR_KIND_PM)
            return orv_gen_cli_slot(&orv_pm_gen_cli, ORV_GEN_CLI_SLOT_BAD_MGR_TYPE);
        return orv_rm_bindcache_get_wrapper(flags, realm, nullptr, target, deadline, &completion, nullptr, res);
    }
    orv_uint32_t hval = hash_of(realm);
    orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    if (!orv_pm_client_running) {
        orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
        return ORV_E_NOT_INITTED;
    }
    // Counted in the same critical section as the running test, so shutdown either refuses this
    // caller or waits for it.
    orv_pm_client_ops_in_flight++;
    void *found = nullptr;
    if (orv_hash_query_nolock(orv_pm_client_realm_data_hash, const_cast<orv_uint8_t *>(realm), hval, &found) ==
        ORV_OK) {
        auto *rd = static_cast<realm_data *>(found);
        // An asynchronous caller cannot block, so its request goes into a record of its own on the
        // entry's queue. Pushing at the head means the latest arrival is completed first. The
        // in-flight count is deliberately kept; fetch_done gives it back.
        if (rd->fetch_running && async) {
            realm_data *w = record_get();
            if (w == nullptr) {
                uncount();
                orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
                return ORV_E_NOMEM;
            }
            set_request(w, flags, deadline, completion, target, res);
            w->next_waiter = rd->next_waiter;
            rd->next_waiter = w;
            orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
            return ORV_E_IN_PROGRESS;
        }
        if (rd->fetch_running) {
            // Registering as a waiter pins the entry, as fetch_done does not release it while this
            // count is above zero.
            rd->sync_waiters++;
            while (rd->fetch_running && orv_pm_client_running)
                orv_cond_wait(&rd->cond, &orv_pm_client_realm_data_mutex);
            rd->sync_waiters--;
            // Still fetching after the loop means the client stopped, so there is no outcome to
            // use.
            if (rd->fetch_running) {
                uncount();
                orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
                return ORV_E_NOT_INITTED;
            }
        }
        // Both values are taken before the mutex is released, because the entry may be removed and
        // reused right afterwards.
        orv_status_t st = rd->fetch_status;
        orv_mgr_id_t pm = rd->pm;
        uncount();
        orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
        if (st != ORV_OK)
            return st;
        return bind_to(flags, realm, pm, deadline, completion, target, res);
    }
    realm_data *rd = record_get();
    if (rd == nullptr) {
        uncount();
        orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
        return ORV_E_NOMEM;
    }
    if (realm == nullptr)
        rd->default_realm = 1;
    else
        memcpy(rd->realm_name, realm, sizeof(rd->realm_name));
    // The entry is complete and marked as fetching before it becomes visible in the hash, so a
    // second caller for the realm joins this fetch instead of starting another.
    rd->fetch_running = 1;
    rd->fetch_status = ORV_E_IN_PROGRESS;
    // Protects the record while the mutex is dropped for the fetch, which writes into its result
    // field; a forget then only leaves a mark.
    rd->referenced = 1;
    rd->fetch_args.mgr_type = ORV_MGR_KIND_PM;
    set_request(rd, flags, deadline, completion, target, res);
    orv_hash_insert_nolock(orv_pm_client_realm_data_hash, hval, rd, 0);
    __atomic_add_fetch(&fetches, 1, __ATOMIC_RELAXED);
    orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
    orv_timespec_t fetch_deadline;
    orv_gettime_no_unique(&fetch_deadline);
    // The fetch gets its own limit of two seconds from now, since its outcome serves other callers
    // too. A fetch begun at second 100 ends by 102, whatever deadline the originator gave; that
    // one applies to the bind.
    fetch_deadline.ts_sec += 2;
    orv_status_t st = _orv_rm_get_active_mgrs(__FILE__, __LINE__, 0, 0, 0, realm_name, nullptr, 0, &fetch_deadline,
                                              &rd->fetch_args, rd, nullptr, async ? orv_pm_client_got_pm_mgr_id : nullptr,
                                              &rd->fetch_res);
    // The fetch will finish through orv_pm_client_got_pm_mgr_id, and the record belongs to that
    // callback now. Any other status is final, even for an asynchronous caller, and is settled
    // right here.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    return fetch_done(rd, st);
}

// Finishes an asynchronous fetch; arg is the cache entry passed when it began. The mutex is taken
// here and released by fetch_done, whose return value is of no use because the originator is told
// by its completion.
void orv_pm_client_got_pm_mgr_id(void *fetch_res, void *arg, void *)
{
    auto *rd = static_cast<realm_data *>(arg);
    orv_status_t st = static_cast<orv_rm_mgrs_per_chunk_fast_res_t *>(fetch_res)->status;
    orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    (void)fetch_done(rd, st);
}

void orv_pm_client_bindcache_forget_pm(const char *realm_name)
{
    auto *realm = reinterpret_cast<const orv_uint8_t *>(realm_name);
    orv_uint32_t hval = hash_of(realm);
    orv_mutex_lock(&orv_pm_client_realm_data_mutex);
    void *found = nullptr;
    if (orv_pm_client_running &&
        orv_hash_query_nolock(orv_pm_client_realm_data_hash, const_cast<orv_uint8_t *>(realm), hval, &found) ==
            ORV_OK) {
        auto *rd = static_cast<realm_data *>(found);
        // While a fetch is being settled the record is in use by others, so removal is left to
        // fetch_done. An idle entry goes at once. An unknown realm, or a stopped client, is a
        // quiet no-op.
        if (rd->referenced) {
            rd->forget_when_done = 1;
        } else {
            remove_entry(rd);
            record_put(rd);
        }
    }
    orv_mutex_unlock(&orv_pm_client_realm_data_mutex);
}

orv_status_t orv_pm_client_should_retry_bindcache_call(orv_gen_cli_op_t *op, orv_gen_cli_t *gc, orv_status_t status)
{
    // Returned unchanged, without the generic rule. There is nothing to forget either, as
    // fetch_done has already removed the entry.
    if (status == ORV_PM_E_NO_MANAGER)
        return ORV_PM_E_NO_MANAGER;
    // Forgetting comes before the retry decision, so a retry that binds again fetches a new
    // manager instead of picking the same stale id from the cache.
    if (status == ORV_RMM_E_BAD_MGR_ID)
        orv_pm_client_bindcache_forget_pm(op->realm_name_p);
    return orv_gen_cli_should_retry_bindcache_call(op, gc, status);
}

/* ---- profiles -------------------------------------------------------------------------- */

orv_gen_cli_call_profile_t orv_pm_call_profile_activity_indicator_v1, orv_pm_call_profile_blade_drain_status_v1,
    orv_pm_call_profile_event_reset_v1, orv_pm_call_profile_morphology_change_kick_v1,
    orv_pm_call_profile_report_space_baygroup_v1;
orv_gen_cli_call_profile_t orv_pm_call_profile_report_space_v1;
orv_gen_cli_call_profile_t orv_pm_call_profile_report_space_volume_v1, orv_pm_call_profile_report_space_volume_v2,
    orv_pm_call_profile_report_space_volume_v3, orv_pm_call_profile_report_space_volume_v4;

namespace {

// Fills one profile for one operation version. The start call comes first and the fields are set
// on top of it; for the user-space operations the macro below then replaces the two release hooks.
void fill(orv_gen_cli_call_profile_t *p, const char *name, orv_uint32_t index, orv_uint32_t vers, orv_uint32_t slot,
          orv_gen_cli_args_to_rpc_proc_t a2r, orv_gen_cli_rpc_to_res_proc_t r2res, orv_gen_cli_stub_core_proc_t stub,
          orv_int32_t args_size, orv_int32_t rpc_res_size, orv_int32_t res_size)
{
    orv_gen_cli_call_profile_start(p, name, {ORV_RPC_OPSET_PM, index, vers}, orv_pm_client_bindcache_get_any_pm,
                                   orv_gen_cli_call_bindcache_release_normal,
                                   orv_gen_cli_call_bindcache_deprecate_release_normal, 0x300);
    p->args_to_rpc = a2r;
    p->rpc_to_res = r2res;
    p->args_rpc_free = orv_pm_rpc_record_free;
    p->res_rpc_free = orv_pm_rpc_record_free;
    p->stub_core = stub;
    p->rpc_args_size = args_size;
    p->rpc_res_size = rpc_res_size;
    p->res_size = res_size;
    // The target is left to the bind hook, which is where the per-realm choice is made.
    p->target_kind = ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES;
    // These offsets must match the result structures, which begin with the version and then the
    // status; pm_call presets the same two fields.
    p->res_version_offset = 0;
    p->res_status_offset = 4;
    p->res_carries_binding_data = 1;
    p->version_table_base = 216;
    p->version_table_slot = slot;
}

/* One of the user-space tools' operations, version 1, with its own
 * release hooks. */
#define PM_FILL_USER(op, index, slot)                                                                            \
    do {                                                                                                       \
        fill(&orv_pm_call_profile_##op##_v1, #op, index, 1, slot, orv_pm_##op##_args_to_rpc_v1,                \
             orv_pm_##op##_rpc_v1_to_res, PM_GLUE(op, 1), (orv_int32_t)sizeof(orv_pm_##op##_res_t));            \
        orv_pm_call_profile_##op##_v1.args_rpc_free = orv_pm_##op##_args_rpc_v1_free;                          \
        orv_pm_call_profile_##op##_v1.res_rpc_free = orv_pm_##op##_res_rpc_v1_free;                            \
    } while (0)

// Expands to three arguments of fill, the stub and the two RPC structure sizes, which is why the
// calls below seem to be short of arguments.
#define PM_GLUE(op, v)                                                                                         \
    orv_gen_cli_stub_glue<orv_pm_##op##_rpc_args_v##v##_t, orv_pm_##op##_rpc_res_v##v##_t,                     \
                          orv_pm_##op##_rpc_v##v##_stub_core>,                                                 \
        (orv_int32_t)sizeof(orv_pm_##op##_rpc_args_v##v##_t), (orv_int32_t)sizeof(orv_pm_##op##_rpc_res_v##v##_t)

// Common body of the wrappers. The checks run in order: client started, res given, version range
// valid; only then is the generic client called. The argument and result types are deduced from
// the pointers.
template <typename A, typename R>
orv_status_t pm_call(orv_uint32_t index, orv_uint32_t highest, const char *file, int line, orv_uint32_t flags,
                     orv_uint32_t min_vers, orv_uint32_t max_vers, const char *realm_name, void *caller_ctx,
                     orv_uint32_t caller_value, orv_timespec_t *deadline, A *args, void *cb_arg, void *cb_arg2,
                     orv_gen_cli_chunk_cb_t callback, R *res)
{
    if (!orv_pm_client_is_initted)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_PM_CLIENT_E_NO_RES;
    res->version = 0;
    res->status = ORV_PM_CLIENT_E_IN_PROGRESS;
    // Zero means no limit on that side. With a highest version of 4, 0 and 0 give 1 to 4, and 2
    // and 9 give 2 to 4. A minimum of 5 is refused whatever the maximum, and so is 3 with 2.
    orv_uint32_t lo = min_vers != 0 ? min_vers : 1, hi = max_vers != 0 ? max_vers : highest;
    if (hi < lo || lo > highest)
        return ORV_PM_CLIENT_E_BAD_VERSION;
    if (hi > highest)
        hi = highest;
    // Without a callback the completion stays unset, and that is what makes the call synchronous
    // all the way down to the bind hook.
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    /* The call may run under other context ids (the RPC layer's); the
     * caller gets its own back. */
    orv_thread_ctxid_t caller_ctxid;
    orv_thread_ctxid_get(&caller_ctxid);
    orv_status_t st = orv_gen_cli_call(
        &orv_pm_gen_cli, orv_gen_cli_call_profile_get(&orv_pm_gen_cli, ORV_RPC_OPSET_PM, index, lo),
        orv_gen_cli_call_profile_get(&orv_pm_gen_cli, ORV_RPC_OPSET_PM, index, hi), file, line, flags, realm_name,
        caller_ctx, caller_value, nullptr, deadline, args, nullptr, nullptr, c, res, nullptr, nullptr);
    orv_thread_ctxid_set(caller_ctxid);
    return st;
}

} // namespace

void orv_pm_client_add_profiles(void)
{
    // The result size is the same for all four volume versions, because each version's converter
    // fills the same caller-side structure.
    const orv_int32_t rs = sizeof(orv_pm_report_space_res_t), rv = sizeof(orv_pm_report_space_volume_res_t);
    PM_FILL_USER(activity_indicator, ORV_PM_OP_ACTIVITY_INDICATOR, 0);
    PM_FILL_USER(blade_drain_status, ORV_PM_OP_BLADE_DRAIN_STATUS, 4);
    PM_FILL_USER(event_reset, ORV_PM_OP_EVENT_RESET, 8);
    PM_FILL_USER(morphology_change_kick, ORV_PM_OP_MORPHOLOGY_CHANGE_KICK, 12);
    PM_FILL_USER(report_space_baygroup, ORV_PM_OP_REPORT_SPACE_BAYGROUP, 20);
    fill(&orv_pm_call_profile_report_space_v1, "report_space", ORV_PM_OP_REPORT_SPACE, 1, 16,
         orv_pm_report_space_args_to_rpc_v1, orv_pm_report_space_rpc_v1_to_res, PM_GLUE(report_space, 1), rs);
    // The four versions share slot 24: the slot belongs to the operation, not to the version. A
    // new version needs its own profile here, an entry in the list below and a higher limit in the
    // wrapper.
    fill(&orv_pm_call_profile_report_space_volume_v1, "report_space_volume", ORV_PM_OP_REPORT_SPACE_VOLUME, 1, 24,
         orv_pm_report_space_volume_args_to_rpc_v1, orv_pm_report_space_volume_rpc_v1_to_res,
         PM_GLUE(report_space_volume, 1), rv);
    fill(&orv_pm_call_profile_report_space_volume_v2, "report_space_volume", ORV_PM_OP_REPORT_SPACE_VOLUME, 2, 24,
         orv_pm_report_space_volume_args_to_rpc_v2, orv_pm_report_space_volume_rpc_v2_to_res,
         PM_GLUE(report_space_volume, 2), rv);
    fill(&orv_pm_call_profile_report_space_volume_v3, "report_space_volume", ORV_PM_OP_REPORT_SPACE_VOLUME, 3, 24,
         orv_pm_report_space_volume_args_to_rpc_v3, orv_pm_report_space_volume_rpc_v3_to_res,
         PM_GLUE(report_space_volume, 3), rv);
    fill(&orv_pm_call_profile_report_space_volume_v4, "report_space_volume", ORV_PM_OP_REPORT_SPACE_VOLUME, 4, 24,
         orv_pm_report_space_volume_args_to_rpc_v4, orv_pm_report_space_volume_rpc_v4_to_res,
         PM_GLUE(report_space_volume, 4), rv);
    /* Alphabetical by operation, then by version. */
    for (auto *p : {&orv_pm_call_profile_activity_indicator_v1, &orv_pm_call_profile_blade_drain_status_v1,
                    &orv_pm_call_profile_event_reset_v1, &orv_pm_call_profile_morphology_change_kick_v1,
                    &orv_pm_call_profile_report_space_v1, &orv_pm_call_profile_report_space_baygroup_v1,
                    &orv_pm_call_profile_report_space_volume_v1,
                    &orv_pm_call_profile_report_space_volume_v2, &orv_pm_call_profile_report_space_volume_v3,
                    &orv_pm_call_profile_report_space_volume_v4})
        (void)orv_gen_cli_call_profile_add(&orv_pm_gen_cli, p);
}

orv_status_t _orv_pm_report_space(ORV_RM_CALL_PARAMS(orv_pm_report_space_args_t, orv_pm_report_space_res_t))
{
    return pm_call(ORV_PM_OP_REPORT_SPACE, 1, file, line, flags, min_vers, max_vers, realm_name, caller_ctx,
                   caller_value, deadline, args, cb_arg, cb_arg2, callback, res);
}

// The 4 is the highest version with a profile; raising it without adding one would make pm_call
// look up a profile that was never added.
orv_status_t _orv_pm_report_space_volume(ORV_RM_CALL_PARAMS(orv_pm_report_space_volume_args_t,
                                                            orv_pm_report_space_volume_res_t))
{
    return pm_call(ORV_PM_OP_REPORT_SPACE_VOLUME, 4, file, line, flags, min_vers, max_vers, realm_name, caller_ctx,
                   caller_value, deadline, args, cb_arg, cb_arg2, callback, res);
}

// Generates a wrapper with 1 as its highest version, so a larger maximum is lowered to 1 and a
// minimum above 1 is refused.
#define PM_USER_CALL(op, index)                                                                                  \
    orv_status_t _orv_pm_##op(ORV_RM_CALL_PARAMS(orv_pm_##op##_args_t, orv_pm_##op##_res_t))                     \
    {                                                                                                          \
        return pm_call(index, 1, file, line, flags, min_vers, max_vers, realm_name, caller_ctx, caller_value,  \
                       deadline, args, cb_arg, cb_arg2, callback, res);                                        \
    }
PM_USER_CALL(activity_indicator, ORV_PM_OP_ACTIVITY_INDICATOR)
PM_USER_CALL(blade_drain_status, ORV_PM_OP_BLADE_DRAIN_STATUS)
PM_USER_CALL(event_reset, ORV_PM_OP_EVENT_RESET)
PM_USER_CALL(morphology_change_kick, ORV_PM_OP_MORPHOLOGY_CHANGE_KICK)
PM_USER_CALL(report_space_baygroup, ORV_PM_OP_REPORT_SPACE_BAYGROUP)
#undef PM_USER_CALL
