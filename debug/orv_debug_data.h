/*
 * The debug-data registry: named in-memory records (datasets) of any
 * layer, registered with their live address, in-memory and wire sizes,
 * their lock and up to three procedures (record to wire form, wire form
 * to record, reset), so that the debug services can list, read (with
 * reset) and write them. Also exports the library's own statistics and
 * offers the export of any freelist's or variable hash table's counters.
 *
 * Invariants:
 * - The registry lock guards the tree of datasets and every busy count;
 *   a dataset's own lock guards its record during a conversion or reset.
 *   The two are never held together.
 * - A dataset is freed only when no read or write is in progress on it.
 * - The list text has one line per dataset in ascending byte order of the
 *   names: a five-character direction ("inout", "out  ", "in   " or five
 *   blanks), a blank, the name, a newline; then one NUL.
 * - Writing and resetting on behalf of a remote caller need the privilege
 *   check that the debug service installs; without one they are refused.
 */
#pragma once

#include <stddef.h>

#include "common/orv_aatree.h"
#include "common/orv_codec.h"
#include "common/orv_freelist.h"
#include "common/orv_types.h"
#include "common/orv_vhash.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

#define ORV_DEBUG_DATA_NAME_SIZE 256
typedef char orv_debug_data_name_a[ORV_DEBUG_DATA_NAME_SIZE];

/* Kinds of a dataset's lock. */
enum : int {
    ORV_DEBUG_DATA_LOCK_NONE = 1,     /* data_lock must be null */
    ORV_DEBUG_DATA_LOCK_MUTEX = 2,    /* an orv_mutex_t */
    ORV_DEBUG_DATA_LOCK_SPINLOCK = 3, /* an orv_spinlock_t */
    ORV_DEBUG_DATA_LOCK_LINUX = 4,    /* kernel only; fatal in user space */
};

/* Read flags. */
enum : orv_uint32_t {
    ORV_DEBUG_DATA_READ_RESET = 0x1,       /* reset after reading */
    ORV_DEBUG_DATA_READ_FORCE_RESET = 0x2, /* reset even a read-only record */
};

typedef void (*orv_debug_data_fixed_marshalling_proc_void_t)(void *in, void *out);
typedef orv_status_t (*orv_debug_data_fixed_marshalling_proc_status_t)(void *in, void *out);
typedef void (*orv_debug_data_fixed_zeroing_proc_t)(void *data, size_t size);

typedef union orv_debug_data_marshalling_proc_u {
    orv_debug_data_fixed_marshalling_proc_void_t void_proc;     /* marshall_has_ret false */
    orv_debug_data_fixed_marshalling_proc_status_t status_proc; /* marshall_has_ret true */
} orv_debug_data_marshalling_proc_t;

typedef struct orv_debug_data_item_s {
    orv_debug_data_name_a name;
    int name_len;
    void *data;
    orv_rpc_arrdim_t core_size;
    orv_rpc_arrdim_t otw_size;
    orv_uint32_t busy_count;
    orv_bool_t removing;
    void *data_lock;
    int data_lock_type;
    orv_bool_t marshall_has_ret;
    orv_debug_data_marshalling_proc_t marshall_proc;   /* null: cannot be read */
    orv_debug_data_marshalling_proc_t unmarshall_proc; /* null: cannot be written */
    orv_debug_data_fixed_zeroing_proc_t zeroing_proc;  /* may be null */
    orv_aatree_node_t tree_node;
} orv_debug_data_item_t;

/* The two ready-made reset procedures. */
void orv_debug_data_noop_zeroing_proc(void *data, size_t size);
void orv_debug_data_generic_zeroing_proc(void *data, size_t size);

/* ---- registration (the registry must be started, else 2) ----------------- */

/* 90 out of memory; 22 name longer than 255; 81 bad lock kind (or kind 1
 * with a lock); 7 kinds 2-4 without a lock; 9 name taken. With a shutdown
 * list, the removal is registered on it and that status is the result. */
orv_status_t _orv_debug_data_fixed_register(const char *name, void *data, orv_rpc_arrdim_t core_size,
                                            orv_rpc_arrdim_t otw_size, void *data_lock, int data_lock_type,
                                            orv_bool_t marshall_has_ret, orv_debug_data_marshalling_proc_t marshall_proc,
                                            orv_debug_data_marshalling_proc_t unmarshall_proc,
                                            orv_debug_data_fixed_zeroing_proc_t zeroing_proc,
                                            orv_shutdown_list_t *shutdown_list);
/* 8 when absent; waits until no read or write is in progress. */
orv_status_t orv_debug_data_deregister(const char *name);
/* Shutdown-list form: removes that item (panics when it cannot). */
void orv_debug_data_deregister_internal_auto(void *item);

/* "freelist." + the freelist's name without leading blanks, '&' and '('
 * and trailing ')' and blanks; read only, reset is a no-op. */
orv_status_t orv_debug_data_freelist_stats_register(orv_freelist_t *freelist, orv_shutdown_list_t *sl);
orv_status_t orv_debug_data_freelist_stats_register_name(orv_freelist_t *freelist, const char *name,
                                                         orv_shutdown_list_t *sl);
orv_status_t orv_debug_data_freelist_stats_deregister(orv_freelist_t *freelist);
/* "vhash." + the table's name without a leading '&'; read only, under the
 * lock the caller names. */
orv_status_t orv_debug_data_vhash_stats_register(orv_vhash_table_t *vhash, void *data_lock, int data_lock_type,
                                                 orv_shutdown_list_t *shutdown_list);
orv_status_t orv_debug_data_vhash_stats_register_name(const char *name, orv_vhash_table_t *vhash, void *data_lock,
                                                      int data_lock_type, orv_shutdown_list_t *shutdown_list);

/* Warning forms: a failure is logged (priority 4, printed too) with the
 * caller's module name, file and line instead of returned. */
void _orv_debug_data_fixed_register_warn(const char *module, const char *file, int line, const char *name, void *data,
                                         orv_rpc_arrdim_t core_size, orv_rpc_arrdim_t otw_size, void *data_lock,
                                         int data_lock_type, orv_bool_t marshall_has_ret,
                                         orv_debug_data_marshalling_proc_t marshall_proc,
                                         orv_debug_data_marshalling_proc_t unmarshall_proc,
                                         orv_debug_data_fixed_zeroing_proc_t zeroing_proc,
                                         orv_shutdown_list_t *shutdown_list);
void _orv_debug_data_deregister_warn(const char *module, const char *file, int line, const char *name);
void _orv_debug_data_freelist_stats_register_warn(const char *module, const char *file, int line,
                                                  const char *var_name, orv_freelist_t *freelist,
                                                  orv_shutdown_list_t *sl);
void _orv_debug_data_freelist_stats_register_name_warn(const char *module, const char *file, int line,
                                                       orv_freelist_t *freelist, const char *name,
                                                       orv_shutdown_list_t *sl);
void _orv_debug_data_freelist_stats_deregister_warn(const char *module, const char *file, int line,
                                                    const char *var_name, orv_freelist_t *freelist);
void _orv_debug_data_vhash_stats_register_warn(const char *module, const char *file, int line, const char *var_name,
                                               orv_vhash_table_t *vhash, void *data_lock, int data_lock_type,
                                               orv_shutdown_list_t *shutdown_list);
void _orv_debug_data_vhash_stats_register_name_warn(const char *module, const char *file, int line, const char *name,
                                                    orv_vhash_table_t *vhash, void *data_lock, int data_lock_type,
                                                    orv_shutdown_list_t *shutdown_list);

/* ---- access (each starts the registry for its duration) -------------------- */

/* A new block (main pool) of exactly the wire size in *otw_data_p, its size
 * in *otw_size_p; the caller frees it with that size. 7 for other flag
 * bits or null result pointers; 8 no such dataset; 1 not readable; 5. */
orv_status_t orv_debug_data_read(orv_uint32_t flags, const char *name, void **otw_data_p, orv_rpc_arrdim_t *otw_size_p);
/* 7 null buffer; 1 not writable; 22 wrong size; 5; or the conversion's. */
orv_status_t orv_debug_data_write(const char *name, const void *otw_data, orv_rpc_arrdim_t otw_size);
/* A new text block and its size including the NUL; the caller frees it. */
orv_status_t orv_debug_data_list(char **data_p, size_t *size_p);

/* ---- remote callers ------------------------------------------------------------- */

/* Who asks, as the debug service knows it; opaque here. */
typedef struct orv_debug_data_caller_s orv_debug_data_caller_t;
/* True when the caller may change datasets. */
typedef orv_bool_t (*orv_debug_data_privileged_proc_t)(const orv_debug_data_caller_t *caller);
/* Installed by the debug service (null: every remote change is refused). */
void orv_debug_data_privileged_proc_set(orv_debug_data_privileged_proc_t proc);
/* As orv_debug_data_read and _write for a remote caller: a write, or a
 * read with a reset flag, gives 98 unless the caller is privileged. */
orv_status_t orv_debug_data_caller_read(const orv_debug_data_caller_t *caller, orv_uint32_t flags, const char *name,
                                        void **otw_data_p, orv_rpc_arrdim_t *otw_size_p);
orv_status_t orv_debug_data_caller_write(const orv_debug_data_caller_t *caller, const char *name,
                                         const void *otw_data, orv_rpc_arrdim_t otw_size);

/* ---- start and stop: the registry, the library's datasets, both ---------- */

orv_status_t orv_debug_data_init(void);
orv_status_t orv_debug_data_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_debug_data_shutdown(void);
void orv_debug_data_shutdown_auto(void *ignored);
orv_bool_t orv_debug_data_check_initted(void);

orv_status_t orv_debug_data_part1_init(void);
orv_status_t orv_debug_data_part1_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_debug_data_part1_shutdown(void);
void orv_debug_data_part1_shutdown_auto(void *ignored);
orv_bool_t orv_debug_data_part1_check_initted(void);

orv_status_t orv_debug_data_part2_init(void);
orv_status_t orv_debug_data_part2_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_debug_data_part2_shutdown(void);
void orv_debug_data_part2_shutdown_auto(void *ignored);
orv_bool_t orv_debug_data_part2_check_initted(void);
