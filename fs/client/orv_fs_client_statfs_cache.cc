/*
 * The statfs cache: keys, the refused store, and the load, a small state
 * machine around the volume space report (START, CALL_PM, WAITING_PM,
 * CHECK_PM) that runs in the operation frame the load is given and
 * finishes either at once or in the report's completion.
 */
#include "fs/client/orv_fs_client_statfs_cache.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_pm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/fm/client/orv_fm_client.h"
#include "gen_cache/orv_gen_cache_id.h"
#include "pm/common/orv_pm_common.h"

// Serves the generic cache's callbacks for space reports and fetches a report when an entry is
// loaded or reloaded. The cache hands the load an entry and the caller's operation frame; the
// engine copies the volume id into the frame, starts the report and, on success, copies the filled
// report back into the entry with its arrival time. When the report finishes later, its completion
// leaves the status in the frame and enters the same engine again, so both ways end in the same
// closing code. The layer functions at the end create and release the one cache behind all this.
orv_gen_cache_t *orv_fs_client_statfs_cache;

namespace {

orv_fs_client_statfs_pm_call_t pm_call = orv_fs_client_pm_report_space_volume;
orv_fs_client_statfs_cache_clock_t statfs_clock_now = orv_sys_gettime;

orv_fs_client_statfs_cache_ent_t *data_of(orv_gen_cache_ent_t *ent)
{
    return static_cast<orv_fs_client_statfs_cache_ent_t *>(orv_gen_cache_ent_item(ent));
}

// Compares instead of subtracting: a 64-bit difference cut to an int can lose its sign or become
// 0, as with 0x100000000 and 0.
int statfs_order(orv_uint64_t a, orv_uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

} // namespace

/* The report hands back its status converted: an interruption arrives as
 * 6704, or as the manager client's own status from a report that did not
 * convert it. */
orv_bool_t orv_fs_client_statfs_interrupted(orv_status_t rc)
{
    // The engine relies on this to tell a signal from a failed report; a status left out here
    // would be logged and counted as a report error.
    return rc == ORV_E_INTERRUPTED || rc == ORV_FM_CLIENT_E_INTERRUPTED || rc == ORV_PM_CLIENT_E_INTERRUPTED ||
           rc == ORV_FS_CLIENT_E_INTR;
}

// The part lives in the frame and not on the engine's stack, so what START stores is still there
// when the completion enters the engine.
orv_fs_client_statfs_op_t *orv_fs_client_statfs_op(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_statfs_op_t>(pa->state);
}

// The swap takes no lock. The engine reads the pointer when it reaches CALL_PM, so a load already
// past that point keeps the report it started with.
orv_fs_client_statfs_pm_call_t orv_fs_client_statfs_cache_set_pm_call(orv_fs_client_statfs_pm_call_t call)
{
    orv_fs_client_statfs_pm_call_t old = pm_call;
    pm_call = call != nullptr ? call : orv_fs_client_pm_report_space_volume;
    return old;
}

orv_fs_client_statfs_cache_clock_t orv_fs_client_statfs_cache_set_clock(orv_fs_client_statfs_cache_clock_t clock)
{
    orv_fs_client_statfs_cache_clock_t old = statfs_clock_now;
    statfs_clock_now = clock != nullptr ? clock : orv_sys_gettime;
    return old;
}

// 100 seconds store 100 and 66; 1 second stores 1 and 0. For 3000000000 the doubled value,
// 6000000000, needs the 64-bit step, and the result is 2000000000.
orv_status_t orv_fs_client_statfs_cache_policy_set(orv_uint32_t seconds, orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    mp->statfs_renew_window = seconds;
    /* In 64 bits: two thirds of any window fits 32 bits, twice it may not. */
    mp->statfs_renew_two_thirds = (orv_uint32_t)(2ull * seconds / 3ull);
    return ORV_OK;
}

/* ---- cache procedures ------------------------------------------------------------ */

orv_status_t orv_fs_client_statfs_cache_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    // Folds the device id's halves and the group id together: device 0x100000002 with group 5
    // gives 5 ^ 2 ^ 1 = 6. Different keys may share a hash, since hashcmp decides equality. Both
    // read field by field, so the key's padding bytes never matter.
    auto *k = static_cast<const orv_fs_client_statfs_cache_key_t *>(key);
    *hash = k->group_id ^ (orv_uint32_t)k->device_id ^ (orv_uint32_t)(k->device_id >> 32);
    return ORV_OK;
}

orv_status_t orv_fs_client_statfs_cache_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *,
                                               void *)
{
    auto *k = static_cast<const orv_fs_client_statfs_cache_key_t *>(key);
    orv_fs_client_statfs_cache_ent_t *d = data_of(ent);
    // Zeroing the whole item also sets the volume id to 0, which tells the first load's report
    // that the volume is not known yet.
    memset(d, 0, sizeof(*d));
    // One zero half is still a valid key. On a refusal the entry's key pointer is not set.
    if (k->device_id == 0 && k->group_id == 0)
        return ORV_FS_CLIENT_E_STATFS_CACHE_KEY;
    d->device_id = k->device_id;
    d->group_id = k->group_id;
    // The key points into the entry's own data, so it needs no memory of its own. hashcmp casts it
    // back to the entry type, so the two must change together.
    ent->key = d;
    return ORV_OK;
}

// Orders by device id first and by group id only when the devices match: key (5, 9) against entry
// (5, 12) gives -1.
orv_status_t orv_fs_client_statfs_cache_hashcmp(orv_gen_cache_t *, const void *key, const void *ent_key, int *cmp)
{
    auto *k = static_cast<const orv_fs_client_statfs_cache_key_t *>(key);
    auto *e = static_cast<const orv_fs_client_statfs_cache_ent_t *>(ent_key);
    *cmp = k->device_id != e->device_id ? statfs_order(k->device_id, e->device_id)
                                        : statfs_order(k->group_id, e->group_id);
    return ORV_OK;
}

orv_status_t orv_fs_client_statfs_cache_store(orv_gen_cache_ent_t *, void *, void *)
{
    orv_log(ORV_LOG_WARNING, 2, "orv_fs_client_statfs_cache_store was called erroneously.\n");
    return ORV_E_NOT_SUPPORTED;
}

// An entry holds plain values and no references, so there is nothing to release.
void orv_fs_client_statfs_cache_scrub(orv_gen_cache_ent_t *) {}

/* ---- the load -------------------------------------------------------------------- */

orv_status_t orv_fs_client_statfs_cache_load_engine(orv_gen_cache_ent_t *ent, orv_fs_client_packed_args_t *pa)
{
    // Runs from the state in the frame to a finish or to a wait. Success completes the entry's
    // load here in either case. A failure found during the first call is only returned, while one
    // found in the completion goes to the entry, because the load's caller has long had its 0 by
    // then.
    orv_fs_client_llapi_state_t *st = pa->state;
    orv_fs_client_statfs_op_t *op = orv_fs_client_statfs_op(pa);
    orv_fs_client_statfs_cache_ent_t *d = data_of(ent);
    orv_status_t rc = ORV_OK;

    switch (st->state) {
    case STATFS_CACHE_ENT_STATE__START:
        /* A known volume lets the report skip asking its file manager. */
        op->report.volume_id = d->report.volume_id;
        op->async_done = 0;
        st->state = STATFS_CACHE_ENT_STATE__CALL_PM;
        [[fallthrough]];
    case STATFS_CACHE_ENT_STATE__CALL_PM:
        // Stored before the call, because the completion may run before the call returns; a store
        // made afterwards could overwrite the state it left.
        st->state = STATFS_CACHE_ENT_STATE__WAITING_PM;
        rc = pm_call(pa, orv_fs_client_statfs_cache__pm_closure, pa, ent);
        // From here the completion owns the frame and the entry and may already have finished with
        // both, so nothing of them is touched on this path.
        if (rc == ORV_E_IN_PROGRESS)
            return ORV_OK; /* the closure continues */
        st->state = STATFS_CACHE_ENT_STATE__CHECK_PM;
        // A 0 only says that the call is over; the outcome is in the frame. With 0 returned and
        // 6704 in the frame's status, the load ends as interrupted.
        if (rc == ORV_OK)
            rc = st->status;
        break;
    case STATFS_CACHE_ENT_STATE__WAITING_PM:
        st->state = STATFS_CACHE_ENT_STATE__CHECK_PM;
        rc = op->pm_status;
        break;
    case STATFS_CACHE_ENT_STATE__CHECK_PM:
        rc = st->status;
        break;
    default:
        orv_log(ORV_LOG_WARNING, 2, "fs client: invalid statfs cache state: %d\n", (int)st->state);
        orv_gen_cache_ent_load_complete(ent, ORV_OK);
        return ORV_OK;
    }

    if (rc == ORV_OK) {
        // Only a success writes the entry, so a failed reload leaves the earlier report and its
        // time in place. Both are stored before the completion call, which ends the load. The age
        // thus counts from the report's arrival, not from its request.
        d->report = op->report;
        statfs_clock_now(&d->load_time);
        orv_gen_cache_ent_load_complete(ent, ORV_OK);
        return ORV_OK;
    }
    orv_status_t converted;
    // A signal is converted like other failures, but it gets no error line and no error count
    // here.
    if (orv_fs_client_statfs_interrupted(rc)) {
        converted = orv_fs_client_internal_convert_status(rc);
        orv_int32_t quiet = 0;
        orv_fs_client_exception(converted, 0, &quiet);
    } else {
        orv_log(ORV_LOG_ERR, 2, "fs client: failed to launch orv_fs_client_pm_report_space_volume() RPC: ~E\n", rc);
        ORV_FS_CLIENT_OPSTAT_INC(statfs__error_count__report_space_volume);
        converted = orv_fs_client_internal_convert_status(rc);
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(converted, 0, &report);
    }
    st->status = orv_fs_client_internal_convert_status(converted);
    // Set only by the completion. Without this call a failure that arrives late would leave the
    // entry's load unfinished, as the completion drops the engine's return value.
    if (op->async_done)
        orv_gen_cache_ent_load_complete(ent, converted);
    return converted;
}

// Serves first loads and reloads alike. Resetting the state matters because the frame's state word
// may hold a value from the caller's own engine.
orv_status_t orv_fs_client_statfs_cache_load(orv_gen_cache_ent_t *ent, void *packed_args, void *)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(packed_args);
    pa->state->state = STATFS_CACHE_ENT_STATE__START;
    return orv_fs_client_statfs_cache_load_engine(ent, pa);
}

// The two arguments are the ones CALL_PM passed along: the frame, then the entry.
void orv_fs_client_statfs_cache__pm_closure(orv_status_t status, void *packed_args, void *ent)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(packed_args);
    orv_fs_client_statfs_op_t *op = orv_fs_client_statfs_op(pa);
    pa->state->state = STATFS_CACHE_ENT_STATE__WAITING_PM;
    op->pm_status = status;
    // Must be set before the engine runs, which reads it to decide where a failure goes.
    op->async_done = 1;
    (void)orv_fs_client_statfs_cache_load_engine(static_cast<orv_gen_cache_ent_t *>(ent), pa);
}

/* ---- the layer ------------------------------------------------------------------- */

namespace {

// The second value only limits the free list; nothing here bounds the number of live entries by
// it.
enum : orv_uint32_t { BUCKETS = 17, STATFS_ENTRIES_MAX = 16 };

// Callbacks not named here stay null through the zero initialization. The average dynamic size is
// 0 because an entry owns no memory outside its item.
const orv_gen_cache_ops_t orv_fs_client_statfs_cache_ops = [] {
    orv_gen_cache_ops_t o{};
    o.hash = orv_fs_client_statfs_cache_hash;
    o.setkey = orv_fs_client_statfs_cache_setkey;
    o.load = orv_fs_client_statfs_cache_load;
    o.reload = orv_fs_client_statfs_cache_load;
    o.store = orv_fs_client_statfs_cache_store;
    o.scrub = orv_fs_client_statfs_cache_scrub;
    o.ent_size_avg_dyn = 0;
    o.item_size = sizeof(orv_fs_client_statfs_cache_ent_t);
    o.freelist_initial = 0;
    o.freelist_max = STATFS_ENTRIES_MAX;
    o.cmpkey = orv_fs_client_statfs_cache_hashcmp;
    o.key_len = sizeof(orv_fs_client_statfs_cache_key_t);
    return o;
}();

} // namespace

// If the cache cannot be created, the reference taken on the generic cache layer is given back, so
// a failed start leaves nothing to shut down.
orv_status_t orv_fs_client_statfs_cache_real_init(void)
{
    orv_status_t rc = orv_gen_cache_init();
    if (rc != ORV_OK)
        return rc;
    rc = orv_gen_cache_create(ORV_GEN_CACHE_CREATE_DEPRECATE, ORV_GEN_CACHE_ID_FS_CLIENT_STATFS,
                              ORV_GEN_CACHE_PARTITION_DEFAULT, BUCKETS, &orv_fs_client_statfs_cache_ops,
                              &orv_fs_client_statfs_cache);
    if (rc != ORV_OK)
        orv_gen_cache_shutdown();
    return rc;
}

// The reverse of the start: the cache goes first, while the generic cache layer it depends on is
// still up.
void orv_fs_client_statfs_cache_real_shutdown(void)
{
    orv_gen_cache_release_auto(&orv_fs_client_statfs_cache);
    orv_gen_cache_shutdown();
}

static orv_layer_t orv_fs_client_statfs_cache_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_statfs_cache_init", "orv_fs_client_statfs_cache_shutdown", orv_fs_client_statfs_cache_real_init,
    orv_fs_client_statfs_cache_real_shutdown, orv_fs_client_statfs_cache_shutdown_auto,
    orv_fs_client_statfs_cache_module_lock__init_once_proc);

void orv_fs_client_statfs_cache_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_statfs_cache_layer);
}
orv_status_t orv_fs_client_statfs_cache_init(void) { return orv_layer_init(&orv_fs_client_statfs_cache_layer); }
void orv_fs_client_statfs_cache_shutdown(void) { orv_layer_shutdown(&orv_fs_client_statfs_cache_layer); }
void orv_fs_client_statfs_cache_shutdown_auto(void *) { orv_fs_client_statfs_cache_shutdown(); }
orv_bool_t orv_fs_client_statfs_cache_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_statfs_cache_layer);
}
orv_status_t orv_fs_client_statfs_cache_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_statfs_cache_layer, sl);
}
