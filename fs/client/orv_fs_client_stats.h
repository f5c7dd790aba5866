/*
 * Client operation statistics: per-system-call timings
 * (orv_fs_client_opstats_syscall), the exported operation counters
 * (orv_fs_client_opstats_exported) and the internal event counters
 * (orv_fs_client_opstats), served as debug datasets, reset and printed to
 * the kernel log. The layer also publishes the kernel's measured
 * memory-sizing record ("mem_sizing.kernel").
 *
 * Counting is a plain add in place (ORV_FS_CLIENT_OPSTAT_INC), no lock
 * and no atomic read-modify-write: a lost update under contention is
 * accepted. Only the syscall record's ends of
 * operations are counted (and its dataset read) under its spin lock.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_thread_slot.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_opstats_wire.h"

extern orv_fs_client_opstats_linux_syscall_t orv_fs_client_opstats_syscall;
extern orv_fs_client_opstats_exported_t orv_fs_client_opstats_exported;
extern orv_fs_client_internal_opstats_t orv_fs_client_opstats;
extern orv_spinlock_t orv_fs_client_opstats_syscall_lock;

/* Adds n to a counter: a relaxed load and store, so a plain add with no
 * lock prefix (a lost update under contention is accepted) that is still
 * not a data race. */
template <typename T>
inline void orv_fs_client_opstat_add(T *counter, T n)
{
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
}
#define ORV_FS_CLIENT_OPSTAT_ADD(field, n)                                                                 \
    orv_fs_client_opstat_add(&orv_fs_client_opstats.field, (decltype(orv_fs_client_opstats.field))(n))
#define ORV_FS_CLIENT_OPSTAT_INC(field) ORV_FS_CLIENT_OPSTAT_ADD(field, 1)
#define ORV_FS_CLIENT_OPSTAT_EXPORTED_ADD(field, n)                                                        \
    orv_fs_client_opstat_add(&orv_fs_client_opstats_exported.field, (decltype(orv_fs_client_opstats_exported.field))(n))
#define ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(field) ORV_FS_CLIENT_OPSTAT_EXPORTED_ADD(field, 1)

/* Exported counters of hot paths (an operation's fast path on many
 * threads at once): the plain add above would move the record's cache
 * line between processors at every count, so these are kept in a copy of
 * the record per thread slot (one writer each, a cache line apart) and
 * added up by their readers (orv_fs_client_opstats_exported_collect). A
 * thread without a slot counts in the record itself. */
typedef struct alignas(64) orv_fs_client_opstats_exported_slot_s {
    orv_fs_client_opstats_exported_t rec;
} orv_fs_client_opstats_exported_slot_t;
extern orv_fs_client_opstats_exported_slot_t orv_fs_client_opstats_exported_slots[ORV_THREAD_SLOTS];
#define ORV_FS_CLIENT_OPSTAT_EXPORTED_HOT_INC(field)                                                         \
    do {                                                                                                      \
        const int slot_ = orv_thread_slot_self();                                                             \
        if (slot_ >= 0)                                                                                       \
            orv_fs_client_opstat_add(&orv_fs_client_opstats_exported_slots[slot_].rec.field,                 \
                                     (decltype(orv_fs_client_opstats_exported.field))1);                      \
        else                                                                                                  \
            ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(field);                                                         \
    } while (0)
/* The exported counters with every slot's counts added in. */
void orv_fs_client_opstats_exported_collect(orv_fs_client_opstats_exported_t *out);

/* Zeroes the three records, then the I/O and capability statistics. */
void orv_fs_client_opstats_reset(void);
orv_status_t orv_fs_client_opstats_reset_exported(void);
orv_status_t orv_fs_client_opstats_reset_syscall(void);

/* One "<4>" kernel-log line per counter: prefix, name, padding to 24 (or
 * 56) columns, one space, the value. */
void orv_fs_client_opstats_exported_t_p_printk(const char *prefix, const orv_fs_client_opstats_exported_t *rec);
void orv_fs_client_internal_opstats_t_p_printk(const char *prefix, const orv_fs_client_internal_opstats_t *rec);
/* The exported counters under their heading. */
void orv_fs_client_opstats_kernel_display(void);
/* Every statistics record under its heading (the /proc trigger, sysrq). */
void orv_fs_client_kernel_display_opstats(void);

/* The records that other layers own, printed and reset here: the
 * capability statistics and memory record, the I/O read and write
 * statistics and the permission-cache memory record. Their layers install
 * them; until then nothing prints under their headings and reset skips
 * them. */
typedef struct orv_fs_client_stats_peer_s {
    void (*display)(const char *prefix);
    void (*reset)(void);
} orv_fs_client_stats_peer_t;
enum orv_fs_client_stats_peer_e {
    ORV_FS_CLIENT_STATS_PEER_CAP = 0,        /* capability statistics (also reset) */
    ORV_FS_CLIENT_STATS_PEER_CAP_MEMORY = 1, /* capability memory usage */
    ORV_FS_CLIENT_STATS_PEER_IO_READ = 2,    /* I/O read statistics (also reset) */
    ORV_FS_CLIENT_STATS_PEER_IO_WRITE = 3,   /* I/O write statistics (also reset) */
    ORV_FS_CLIENT_STATS_PEER_PERM_MEMORY = 4, /* permission-cache memory usage */
    ORV_FS_CLIENT_STATS_PEERS = 5,
};
void orv_fs_client_stats_set_peer(orv_fs_client_stats_peer_e which, const orv_fs_client_stats_peer_t *peer);

/* Refreshes the record from the running build, then marshals it. */
void orv_mem_sizing_measured_kernel_t_marshall_wrapper(void *record, void *wire);

/* The layer (the client core's start starts it). */
orv_status_t orv_fs_client_stats_init(void);
void orv_fs_client_stats_shutdown(void);
void orv_fs_client_stats_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_stats_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_stats_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_stats_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_stats_real_init(void);
void orv_fs_client_stats_real_shutdown(void);
