/* Client operation statistics: the records, their datasets, reset and the
 * kernel-log printers; and the "mem_sizing.kernel" dataset. */
#include "fs/client/orv_fs_client_stats.h"

#include <cstring>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_sys.h"
#include "mem_sizing/orv_mem_sizing_marshall_wire.h"

// Keeps the client's operation counters and makes them readable, writable and resettable as debug
// datasets and printable to the kernel log. The exported counters are spread over a shared record
// and one slot per thread: a read adds them up, and a write or reset must also clear the slots.
// Other layers hook in their own reset and display functions, which the common reset and the full
// printout call. The start puts each resource on a shutdown list as soon as it exists, and both a
// failed start and the normal shutdown undo the work by running that list.
orv_fs_client_opstats_linux_syscall_t orv_fs_client_opstats_syscall;
orv_fs_client_opstats_exported_t orv_fs_client_opstats_exported;
// A slot holds only a share of the counts; take totals from the collect function, not from the
// record above or from a slot alone.
orv_fs_client_opstats_exported_slot_t orv_fs_client_opstats_exported_slots[ORV_THREAD_SLOTS];
orv_fs_client_internal_opstats_t orv_fs_client_opstats;
orv_spinlock_t orv_fs_client_opstats_syscall_lock;

// Scratch space for the dataset: each read measures again and overwrites it, so the mutex below
// must be held from the measuring to the end of the marshalling.
static orv_mem_sizing_measured_kernel_t mem_sizing_kernel;
static orv_mutex_t mem_sizing_kernel_lock;
// Non-null only between a successful start and the shutdown, apart from the start itself. The
// datasets are registered on it too.
static orv_shutdown_list_t *orv_fs_client_stats_sl;
// Zero at load, so a layer that has installed nothing has null functions, and the callers below
// test for that.
static orv_fs_client_stats_peer_t peers[ORV_FS_CLIENT_STATS_PEERS];

// Copies the structure, so the caller's need not outlive the call; null empties the place. The
// index is used unchecked and must be below ORV_FS_CLIENT_STATS_PEERS.
void orv_fs_client_stats_set_peer(orv_fs_client_stats_peer_e which, const orv_fs_client_stats_peer_t *peer)
{
    peers[which] = peer != nullptr ? *peer : orv_fs_client_stats_peer_t{};
}

/* ---- kernel-log printers ----------------------------------------------------- */

void orv_fs_client_opstats_exported_t_p_printk(const char *prefix, const orv_fs_client_opstats_exported_t *rec)
{
    orv_fs_client_opstats_exported_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

void orv_fs_client_internal_opstats_t_p_printk(const char *prefix, const orv_fs_client_internal_opstats_t *rec)
{
    orv_fs_client_internal_opstats_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

/* ---- reset and display ------------------------------------------------------ */

/* Every exported counter is 64 bits wide: the slots add up word by word. */
static_assert(sizeof(orv_fs_client_opstats_exported_t) % sizeof(orv_uint64_t) == 0);

// Goes over the whole array, not just the slots in use. Only the record inside a slot is cleared;
// other slot fields keep their values.
static void exported_slots_clear(void)
{
    for (auto &slot : orv_fs_client_opstats_exported_slots)
        memset(&slot.rec, 0, sizeof(slot.rec));
}

// Adds the shared record and the slots in use: 100 in the record with 3 and 4 in two slots gives
// 107. The words are read one after another while threads go on counting, so the result is no
// snapshot of one moment, and related counters can be slightly out of step.
void orv_fs_client_opstats_exported_collect(orv_fs_client_opstats_exported_t *out)
{
    // The record is treated as a plain array of 64-bit words. The assertion above checks only the
    // total size: two adjacent 32-bit counters would pass it, yet a carry could run from one into
    // the other. A new field must therefore be 64 bits wide.
    constexpr size_t words = sizeof(*out) / sizeof(orv_uint64_t);
    orv_uint64_t sum[words];
    /* read word by word as the adds write them: other threads count on */
    const auto *g = reinterpret_cast<const orv_uint64_t *>(&orv_fs_client_opstats_exported);
    for (size_t i = 0; i < words; i++)
        sum[i] = __atomic_load_n(&g[i], __ATOMIC_RELAXED);
    const int used = orv_thread_slots_used();
    // The count of used slots is not trusted to stay within the array, hence the second bound.
    for (int s = 0; s < used && s < ORV_THREAD_SLOTS; s++) {
        const auto *w = reinterpret_cast<const orv_uint64_t *>(&orv_fs_client_opstats_exported_slots[s].rec);
        for (size_t i = 0; i < words; i++)
            sum[i] += __atomic_load_n(&w[i], __ATOMIC_RELAXED);
    }
    memcpy(out, sum, sizeof(sum));
}

// Both parts have to go: with the slots left alone, the next read would still show their counts.
orv_status_t orv_fs_client_opstats_reset_exported(void)
{
    memset(&orv_fs_client_opstats_exported, 0, sizeof(orv_fs_client_opstats_exported));
    exported_slots_clear();
    return 0;
}

orv_status_t orv_fs_client_opstats_reset_syscall(void)
{
    memset(&orv_fs_client_opstats_syscall, 0, sizeof(orv_fs_client_opstats_syscall));
    return 0;
}

void orv_fs_client_opstats_reset(void)
{
    orv_fs_client_opstats_reset_exported();
    orv_fs_client_opstats_reset_syscall();
    memset(&orv_fs_client_opstats, 0, sizeof(orv_fs_client_opstats));
    // Only these three are reset. The two memory usage peers are called for display alone, and the
    // mem_sizing.kernel record is left as it is.
    for (orv_fs_client_stats_peer_e p :
         {ORV_FS_CLIENT_STATS_PEER_IO_READ, ORV_FS_CLIENT_STATS_PEER_IO_WRITE, ORV_FS_CLIENT_STATS_PEER_CAP})
        if (peers[p].reset != nullptr)
            peers[p].reset();
}

void orv_fs_client_opstats_kernel_display(void)
{
    orv_log(ORV_LOG_WARNING, 0, "OrvFS Client Exported Opstats\n");
    // Prints a summed copy, since the shared record alone lacks what the threads have counted in
    // their slots. The copy sits on the stack, so a larger record costs stack here.
    orv_fs_client_opstats_exported_t shown;
    orv_fs_client_opstats_exported_collect(&shown);
    orv_fs_client_opstats_exported_t_p_printk("  ", &shown);
}

// The heading is printed even when no display function is installed, so an empty section means
// that the layer has not hooked in. It goes through "%s", which keeps a percent sign in it from
// being read as a format.
static void display_peer(orv_fs_client_stats_peer_e which, const char *heading)
{
    orv_log(ORV_LOG_WARNING, 0, "%s", heading);
    if (peers[which].display != nullptr)
        peers[which].display("  ");
}

void orv_fs_client_kernel_display_opstats(void)
{
    orv_fs_client_opstats_kernel_display();
    orv_log(ORV_LOG_WARNING, 0, "\nOrvFS Client Opstats\n");
    orv_fs_client_internal_opstats_t_p_printk("  ", &orv_fs_client_opstats);
    display_peer(ORV_FS_CLIENT_STATS_PEER_CAP, "\nOrvFS Client Cap Cache Opstats\n");
    display_peer(ORV_FS_CLIENT_STATS_PEER_CAP_MEMORY, "\nOrvFS Client Cap Cache Memory Usage Information\n");
    display_peer(ORV_FS_CLIENT_STATS_PEER_IO_READ, "\nOrvFS Client IO Read Opstats\n");
    display_peer(ORV_FS_CLIENT_STATS_PEER_IO_WRITE, "\nOrvFS Client IO Write Opstats\n");
    display_peer(ORV_FS_CLIENT_STATS_PEER_PERM_MEMORY, "\nOrvFS Client Perm Cache Memory Usage Information\n");
}

/* ---- datasets ------------------------------------------------------------------ */

namespace {
// Turns a typed marshalling function into the untyped form that the registration takes. The
// function is a template argument, so each pair gets a plain function of its own and needs no
// context pointer. Here the input is the record and the output the wire form; in unmarshall it is
// the other way round.
template <typename T, void (*M)(const T *, orv_otw_t *)>
void marshall(void *in, void *out)
{
    M(static_cast<const T *>(in), static_cast<orv_otw_t *>(out));
}
template <typename T, void (*U)(const orv_otw_t *, T *)>
void unmarshall(void *in, void *out)
{
    U(static_cast<const orv_otw_t *>(in), static_cast<T *>(out));
}
/* The exported record as read: with the slots' counts; as written: the
 * written values alone. */
void marshall_exported(void *, void *out)
{
    orv_fs_client_opstats_exported_t rec;
    // Ignores the record it is handed and sends the sum, so this procedure fits only the one
    // exported dataset.
    orv_fs_client_opstats_exported_collect(&rec);
    orv_fs_client_opstats_exported_t_marshall(&rec, static_cast<orv_otw_t *>(out));
}
void unmarshall_exported(void *in, void *out)
{
    orv_fs_client_opstats_exported_t_unmarshall(static_cast<const orv_otw_t *>(in),
                                                static_cast<orv_fs_client_opstats_exported_t *>(out));
    // Without this a read after a write would not return what was written: 50 written while the
    // slots hold 7 would read back as 57.
    exported_slots_clear();
}
/* A reset after a read clears the slots with the record. */
void zero_exported(void *, size_t) { (void)orv_fs_client_opstats_reset_exported(); }
} // namespace

// Measures at the moment of the read, straight into the registered record, and then marshals it.
// It takes no lock itself and relies on the mutex given at the registration.
void orv_mem_sizing_measured_kernel_t_marshall_wrapper(void *record, void *wire)
{
    auto *rec = static_cast<orv_mem_sizing_measured_kernel_t *>(record);
    orv_fs_client_sys_mem_sizing_measured(rec);
    orv_mem_sizing_measured_kernel_t_marshall(rec, static_cast<orv_otw_t *>(wire));
}

// Passes one size for both the record and its wire form, so it suits only records where the two
// are equal. The mem_sizing.kernel dataset has a separate wire size and is registered directly for
// that reason.
static void register_dataset(const char *name, const char *what, void *data, orv_rpc_arrdim_t size, void *lock,
                             int lock_type, orv_debug_data_marshalling_proc_t out,
                             orv_debug_data_marshalling_proc_t in,
                             orv_debug_data_fixed_zeroing_proc_t zero = nullptr)
{
    orv_status_t rc = _orv_debug_data_fixed_register(name, data, size, size, lock, lock_type, ORV_FALSE, out, in,
                                                     zero, orv_fs_client_stats_sl);
    // A dataset that cannot be registered is logged and left out; the caller is not told and the
    // start goes on.
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 2, "fs_client: cannot register debug dataset %s: ~E\n", what, rc);
}

// Each step creates a resource and then puts it on the shutdown list. If the second half fails,
// the resource is not on the list yet, so it is destroyed by hand before the jump to fail, which
// undoes the earlier steps. For example, when the debug data layer starts but cannot be listed, it
// is shut down here and the list then destroys the mutex. A new step must follow the same pattern.
orv_status_t orv_fs_client_stats_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_fs_client_stats_sl);
    if (rc != ORV_OK)
        return rc;
    memset(&mem_sizing_kernel, 0, sizeof(mem_sizing_kernel));
    rc = _orv_mutex_init(&mem_sizing_kernel_lock, "&mem_sizing_kernel_lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 2, "orvfs: could not init mem_sizing_kernel_lock: ~E\n", rc);
        goto fail;
    }
    rc = orv_shutdown_mutex(orv_fs_client_stats_sl, nullptr, &mem_sizing_kernel_lock);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 2, "orvfs: could not auto-clean mem_sizing_kernel_lock: ~E\n", rc);
        _orv_mutex_destroy(&mem_sizing_kernel_lock, "&mem_sizing_kernel_lock", ORV_FILE_LINE);
        goto fail;
    }
    rc = orv_debug_data_init();
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 2, "fs_client: could not initialize debug opstats: ~E\n", rc);
        goto fail;
    }
    rc = orv_shutdown_proc(orv_fs_client_stats_sl, nullptr, orv_debug_data_shutdown_auto, nullptr);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 2, "fs_client: could not initialize autoshutdown of debug opstats: ~E\n", rc);
        orv_debug_data_shutdown();
        goto fail;
    }
    // Must be ready before the syscall dataset is registered, because the registration hands out
    // its address for use by readers.
    rc = _orv_spinlock_init(&orv_fs_client_opstats_syscall_lock, "&orv_fs_client_opstats_syscall_lock",
                            ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_shutdown_spinlock(orv_fs_client_stats_sl, nullptr, &orv_fs_client_opstats_syscall_lock);
    if (rc != ORV_OK) {
        orv_spinlock_destroy(&orv_fs_client_opstats_syscall_lock);
        goto fail;
    }
    // Of the counter records only this one is cleared at the start; the exported and internal
    // counters keep their values over a shutdown and a new start.
    memset(&orv_fs_client_opstats_syscall, 0, sizeof(orv_fs_client_opstats_syscall));

    register_dataset("orv_fs_client_opstats_linux_syscall", "orv_fs_client_opstats_syscall",
                     &orv_fs_client_opstats_syscall, sizeof(orv_fs_client_opstats_syscall),
                     &orv_fs_client_opstats_syscall_lock, ORV_DEBUG_DATA_LOCK_SPINLOCK,
                     {marshall<orv_fs_client_opstats_linux_syscall_t, orv_fs_client_opstats_linux_syscall_t_marshall>},
                     {unmarshall<orv_fs_client_opstats_linux_syscall_t,
                                 orv_fs_client_opstats_linux_syscall_t_unmarshall>});
    // Needs its own zeroing procedure, because zeroing the registered memory would miss the slots.
    // No lock is given; the collect function copes with threads that count during the read.
    register_dataset("orv_fs_client_opstats_exported", "orv_fs_client_opstats_exported",
                     &orv_fs_client_opstats_exported, sizeof(orv_fs_client_opstats_exported), nullptr,
                     ORV_DEBUG_DATA_LOCK_NONE,
                     {marshall_exported}, {unmarshall_exported}, zero_exported);
    register_dataset("orv_fs_client_opstats", "orv_fs_client_opstats", &orv_fs_client_opstats,
                     sizeof(orv_fs_client_opstats), nullptr, ORV_DEBUG_DATA_LOCK_NONE,
                     {marshall<orv_fs_client_internal_opstats_t, orv_fs_client_internal_opstats_t_marshall>},
                     {unmarshall<orv_fs_client_internal_opstats_t, orv_fs_client_internal_opstats_t_unmarshall>});
    // There is no unmarshalling procedure and zeroing does nothing: the values are measured at
    // each read, so a stored or cleared value would not last.
    rc = _orv_debug_data_fixed_register("mem_sizing.kernel", &mem_sizing_kernel, sizeof(mem_sizing_kernel),
                                        sizeof(orv_mem_sizing_measured_kernel_t_otw_t), &mem_sizing_kernel_lock,
                                        ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE,
                                        {orv_mem_sizing_measured_kernel_t_marshall_wrapper}, {nullptr},
                                        orv_debug_data_noop_zeroing_proc, orv_fs_client_stats_sl);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 2, "fs_client: cannot register debug dataset mem_sizing.kernel: ~E\n", rc);
    // Returns success and not rc, which may hold the failure of the last registration; returning
    // that would make the start fail while the list still held live resources.
    return ORV_OK;

fail:
    // Undoes just the steps that reached the list. The pointer is cleared afterwards so that
    // nothing uses a list that has already run.
    orv_shutdown_list_run(orv_fs_client_stats_sl, 0);
    orv_fs_client_stats_sl = nullptr;
    return rc;
}

// Needs no line per resource, because the start has listed them all. Installed peers and counter
// values stay as they are.
void orv_fs_client_stats_real_shutdown(void)
{
    orv_shutdown_list_run(orv_fs_client_stats_sl, 0);
    orv_fs_client_stats_sl = nullptr;
}

// The layer calls the two real functions; other code goes through the init and shutdown wrappers
// below. The once procedure creates the layer's module lock and refers back to this structure.
static orv_layer_t orv_fs_client_stats_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_stats_init", "orv_fs_client_stats_shutdown",
                               orv_fs_client_stats_real_init, orv_fs_client_stats_real_shutdown,
                               orv_fs_client_stats_shutdown_auto, orv_fs_client_stats_module_lock__init_once_proc);

void orv_fs_client_stats_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_stats_layer); }
orv_status_t orv_fs_client_stats_init(void) { return orv_layer_init(&orv_fs_client_stats_layer); }
void orv_fs_client_stats_shutdown(void) { orv_layer_shutdown(&orv_fs_client_stats_layer); }
void orv_fs_client_stats_shutdown_auto(void *) { orv_fs_client_stats_shutdown(); }
orv_bool_t orv_fs_client_stats_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_stats_layer); }
orv_status_t orv_fs_client_stats_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_stats_layer, sl);
}
