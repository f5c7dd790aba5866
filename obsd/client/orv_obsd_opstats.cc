/*
 * The object-storage client's operation statistics (see
 * orv_obsd_opstats.h).
 */
#include "obsd/client/orv_obsd_opstats.h"

#include <string.h>

#include "common/orv_histo.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"

// Keeps one global statistics record for the whole client and exports it as a debug dataset.
// Starting it zeroes the record, creates the histograms, initialises the lock and then registers
// the dataset, whose reset runs the first two steps again. At run time the request engine brackets
// its work with begin and end calls: the timer sits in the command, and the result is added to a
// slot of the record at the end.
orv_obsd_opstats_t orv_obsd_opstats;
orv_spinlock_t orv_obsd_opstats_spinlock;

namespace {

// Histograms 0 to 29 use LATENCY_MAX, 30 to 46 BYTES_MAX, and 47 alone CAP_MAX.
constexpr orv_uint32_t LATENCY_MAX = 50000, BYTES_MAX = 65536, BYTES_BUCKETS = 128, CAP_MAX = 512,
                       CAP_BUCKETS = 64;

/* The command of each latency histogram (its slot's command). */
const char *const slot_names[ORV_OBSD_OPSTAT_SIGN] = {
    "append",     "clear",         "clone",        "clone_group",  "close",       "create",
    "create_group", "flush",       "getattr",      "list",         "open",        "read",
    "reinitialize", "remove",      "remove_group", "setattr",      "replace",     "write",
    "wrx",        "xor_write",     "read_map",     "diff_read",    "move_space",  "commit_bucket",
    "list_marked", "create_multi", "get_errors",   "clear_error",  "setattr_multi", "clone_multi",
};
/* The command each pair of histograms 30 to 43 belongs to. */
const char *const pair_names[7] = {"create", "getattr", "read", "setattr", "write", "setattr_multi", "clone_multi"};

// Adapts the typed marshalling function to the untyped signature the dataset registration takes;
// unmarshall does the same for the other direction.
void marshall(void *in, void *out)
{
    orv_obsd_opstats_t_marshall(static_cast<const orv_obsd_opstats_t *>(in), static_cast<orv_uint8_t *>(out));
}

void unmarshall(void *in, void *out)
{
    orv_obsd_opstats_t_unmarshall(static_cast<const orv_uint8_t *>(in), static_cast<orv_obsd_opstats_t *>(out));
}

} // namespace

orv_status_t orv_obsd_opstat_init(void)
{
    // Also clears the slots, phases and counters, so a reset loses all the numbers gathered so
    // far.
    memset((void *)&orv_obsd_opstats, 0, sizeof orv_obsd_opstats);
    orv_histo_t *h = orv_obsd_opstats.histos;
    for (orv_uint32_t i = 0; i < ORV_OBSD_OPSTAT_HISTOS; i++) {
        orv_uint32_t max = i < 30 ? LATENCY_MAX : i == 47 ? CAP_MAX : BYTES_MAX;
        // Only the last two get an explicit bucket count: 46 is created with 65536 and 128, 47
        // with 512 and 64, while 33 gets 65536 and 0.
        orv_uint32_t buckets = i == 46 ? BYTES_BUCKETS : i == 47 ? CAP_BUCKETS : 0;
        orv_status_t st = orv_histo_create(&h[i], 0, max, buckets);
        // The name for the message follows from the index: 37 gives (37 - 30) / 2 = 3, which is
        // setattr.
        if (st != ORV_OK) {
            if (i < 30)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: couldn't create histogram %s\n", slot_names[i]);
            else if (i < 44)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: couldn't create histogram %s\n",
                        pair_names[(i - 30) / 2]);
            else if (i == 44)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: couldn't create histogram for read_histo_bytes\n");
            else if (i < 47)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: couldn't create histogram for write_histo_bytes\n");
            else
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: couldn't create histogram for cap_otw_len\n");
            return st;
        }
        if (i >= 46)
            orv_histo_zero(&h[i]);
    }
    return ORV_OK;
}

void orv_obsd_opstats_t_zeroing_proc(void *, size_t)
{
    // Both arguments are ignored, as there is only the one global record.
    orv_status_t st = orv_obsd_opstat_init();
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "obsd_client: failed to zero obsd opstats: ~E\n", st);
}

orv_status_t orv_obsd_opstats_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_obsd_opstat_init();
    if (st != ORV_OK)
        return st;
    // The lock must be initialised before the two calls below, which hand its address to the
    // shutdown list and to the dataset.
    if ((st = orv_spinlock_init(&orv_obsd_opstats_spinlock)) != ORV_OK)
        return st;
    if ((st = orv_shutdown_spinlock(sl, nullptr, &orv_obsd_opstats_spinlock)) != ORV_OK)
        return st;
    return _orv_debug_data_fixed_register(
        "orv_obsd_opstats", &orv_obsd_opstats, sizeof orv_obsd_opstats, sizeof orv_obsd_opstats,
        &orv_obsd_opstats_spinlock, ORV_DEBUG_DATA_LOCK_SPINLOCK, ORV_FALSE,
        orv_debug_data_marshalling_proc_t{.void_proc = marshall}, orv_debug_data_marshalling_proc_t{.void_proc = unmarshall},
        orv_obsd_opstats_t_zeroing_proc, sl);
}

void orv_obsd_opstat_begin(orv_timer_cc64_t *timer, orv_opstat_t *slot) { orv_opstat_begin_op(timer, slot); }

void orv_obsd_opstat_end(orv_timer_cc64_t *timer, orv_opstat_t *slot, orv_status_t status)
{
    orv_spinlock_lock(&orv_obsd_opstats_spinlock);
    // The slot learns only success or failure, not which status it was.
    orv_opstat_end_op(timer, slot, status == ORV_OK ? ORV_TRUE : ORV_FALSE);
    orv_spinlock_unlock(&orv_obsd_opstats_spinlock);
}

void orv_obsd_phase_begin(orv_obsd_command_t *wd, orv_uint32_t phase)
{
    // A command has one phase timer for all phases, and the flag does not say which phase started
    // it. The end must therefore name the same phase as the begin, or the time lands in another
    // slot.
    if (wd->flags & ORV_OBSD_F_PHASE_TIMER)
        return;
    wd->flags |= ORV_OBSD_F_PHASE_TIMER;
    orv_obsd_opstat_begin(&wd->phase_timer, &orv_obsd_opstats.phases[phase]);
}

void orv_obsd_phase_end(orv_obsd_command_t *wd, orv_uint32_t phase, orv_status_t status)
{
    if (!(wd->flags & ORV_OBSD_F_PHASE_TIMER))
        return;
    // Cleared before the timer is ended, so a second end returns at the test above.
    wd->flags &= ~ORV_OBSD_F_PHASE_TIMER;
    orv_obsd_opstat_end(&wd->phase_timer, &orv_obsd_opstats.phases[phase], status);
}

void orv_obsd_opstat_add_u64(orv_uint64_t amount)
{
    orv_spinlock_lock(&orv_obsd_opstats_spinlock);
    // The engine adds on every send, so a command sent twice counts twice.
    orv_obsd_opstats.cdb_bytes += amount;
    orv_spinlock_unlock(&orv_obsd_opstats_spinlock);
}

void orv_obsd_opstat_partial_read_release(void)
{
    __atomic_store_n(&orv_obsd_opstats.partial_read_chain_releases,
                     __atomic_load_n(&orv_obsd_opstats.partial_read_chain_releases, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_RELAXED);
}

void orv_obsd_opstat_imm_data_rejected(void)
{
    __atomic_store_n(&orv_obsd_opstats.imm_data_rejected_resends,
                     __atomic_load_n(&orv_obsd_opstats.imm_data_rejected_resends, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_RELAXED);
}
