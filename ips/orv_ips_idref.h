/*
 * Id-reference tables: sessions and commands are found by number, never
 * handed between threads by pointer. A table entry names an object by
 * (id_s, id_cmd) and holds one count on it; a caller's reference record
 * resolves to the object once (one more count), can lock the object's own
 * mutex recursively, and drops its count when done. Whoever drops the last
 * count calls the table's free callback, exactly once, with no table lock
 * held.
 *
 * Locks: each table has 32 chain spin locks (held only inside table
 * operations, never while an object's mutex is taken), each object its
 * mutex (held between lock and unlock), and each table a mutex and
 * condition for its 20-entry reserve list. Counts change atomically and
 * only under the chain lock of the object's entry, so a resolve and the
 * final drop cannot cross. Between tables: a session before a command.
 */
#pragma once

#include <stddef.h>

#include "common/orv_smp_hash.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "ips/orv_ips_types.h"

typedef enum orv_ips_idref_type_e : orv_uint32_t {
    ORV_IPS_IDREF_TYPE_NONE = 0,
    ORV_IPS_IDREF_TYPE_SESSION = 1,
    ORV_IPS_IDREF_TYPE_CONNECTION = 2,
    ORV_IPS_IDREF_TYPE_CMD = 3,
    ORV_IPS_IDREF_TYPE_CMD_LOCAL = 4,
} orv_ips_idref_type_t;

/* A reference (in the caller's memory) or a table entry. lock_count is
 * changed only through the atomic builtins. */
typedef struct orv_ips_idref_s {
    orv_ips_idref_type_t type;
    orv_uint32_t id_s;   /* session id or session half id */
    orv_uint32_t id_cmd; /* task tag or transfer id; 0 for a session */
    void *ptr;           /* the object once resolved */
    orv_uint32_t lock_count;
    orv_bool_t abort_in_progress; /* entries only */
    struct orv_ips_idref_s *next; /* entries only: chain link */
} orv_ips_idref_t;
static_assert(sizeof(orv_ips_idref_t) == 40);

/* Bookkeeping embedded in every tabled object. */
typedef struct orv_ips_idref_internal_s {
    orv_uint32_t ref_count;   /* atomic: the entry's count + one per resolved reference */
    orv_bool_t dont_destroy;  /* keep the mutex when the count reaches 0 */
    orv_bool_t dont_free;     /* the entry is embedded in the object */
    orv_mutex_t idref_int_mutex;
} orv_ips_idref_internal_t;

typedef void (*orv_ips_idref_free_cb_t)(void *object);

enum : orv_uint32_t { ORV_IPS_IDREF_RESERVE_LIST_SIZE = 20 };

typedef struct orv_ips_id_table_s {
    orv_smp_hash_table_t *table;
    orv_mutex_t lock; /* lock and cond guard the reserve list */
    orv_cond_t cond;
    size_t internal_offset;
    orv_ips_idref_free_cb_t free_cb;
    orv_ips_idref_t reserve_list[ORV_IPS_IDREF_RESERVE_LIST_SIZE];
    orv_bool_t reserve_list_in_use;
} orv_ips_id_table_t;

typedef struct orv_ips_idref_walk_params_s {
    orv_uint32_t sid; /* 0: every session */
    orv_uint32_t counter;
    orv_ips_idref_t *members;
    orv_uint32_t list_max;
} orv_ips_idref_walk_params_t;

/* ---- tables ---------------------------------------------------------------- */

/* 5 when the hash table cannot be made. */
orv_status_t orv_ips_idref_table_init(orv_ips_id_table_t *tab, orv_uint32_t chains, size_t internal_offset,
                                      orv_ips_idref_free_cb_t free_cb, orv_hash_hashfunc_t hash);
/* Destroys the hash table (entries left alone), then the lock and condition. */
void orv_ips_idref_table_shutdown(orv_ips_id_table_t *tab);
void orv_ips_idref_table_shutdown_auto(void *tab);

/* Fills ref: not resolved, not locked, no link, not aborting. */
void orv_ips_idref_init(orv_ips_idref_t *ref, orv_ips_idref_type_t type, orv_uint32_t id_s, orv_uint32_t id_cmd,
                        void *ptr);
/* Count 0, dont_destroy false, the mutex made (named after type). */
orv_status_t orv_ips_idref_internal_init(orv_ips_idref_internal_t *internal, orv_ips_idref_type_t type);
orv_status_t orv_ips_idref_init_mod(void);

/* Enters object under (id_s, id_cmd) at the head of its chain (no check
 * for an existing key); pre_initted: its bookkeeping is set up already.
 * The entry counts as one reference. */
orv_status_t orv_ips_idref_insert_impl(orv_ips_id_table_t *tab, orv_ips_idref_type_t type, orv_uint32_t id_s,
                                       orv_uint32_t id_cmd, void *object, orv_bool_t pre_initted, const char *file,
                                       int line);
/* The same into the caller's entry record (the object's own); sets nothing
 * about dont_free. */
orv_status_t orv_ips_idref_insert_noalloc_impl(orv_ips_id_table_t *tab, orv_ips_idref_type_t type,
                                               orv_uint32_t id_s, orv_uint32_t id_cmd, void *object,
                                               orv_bool_t pre_initted, orv_ips_idref_t *entry);
/* Unlinks the entry and drops its count (which may free the object); the
 * type's not-found status when absent. */
orv_status_t orv_ips_idref_remove_impl(orv_ips_id_table_t *tab, orv_uint32_t id_s, orv_uint32_t id_cmd,
                                       orv_ips_idref_type_t type, const char *file, int line);
/* The same for a command: clears its in-table flag and, if the count ends,
 * frees it with sidref's session lock given up around the callback. */
orv_status_t orv_ips_idref_cmd_remove_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_uint32_t id_s,
                                           orv_uint32_t id_cmd, orv_ips_idref_type_t type, const char *file,
                                           int line);

/* ---- references -------------------------------------------------------------- */

/* Resolves ref (7757 when already resolved; the not-found status). */
orv_status_t orv_ips_idref_ref_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, const char *file, int line);
/* Resolves ref to object, which the caller knows is in tab, without a lookup. */
orv_status_t orv_ips_idref_ref_ptr_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, void *object,
                                        const char *file, int line);
/* Drops ref's count (unlocking once first); a reference still locked after
 * that is logged and kept. */
void orv_ips_idref_unref_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, const char *file, int line);
/* As unref for a command; a final free runs with sidref's lock given up. */
void orv_ips_idref_cmd_unref_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *sidref, orv_ips_idref_t *ref,
                                  const char *file, int line);
/* Resolves if needed and locks the object's mutex (recursively per ref). */
orv_status_t orv_ips_idref_lock_impl(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, const char *file, int line);
void orv_ips_idref_unlock(orv_ips_id_table_t *tab, orv_ips_idref_t *ref);
/* Gives the lock up entirely around a wait, saving the count; restore
 * takes it back (resolving again if needed). */
void orv_ips_idref_release(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, orv_uint32_t *saved);
orv_status_t orv_ips_idref_restore(orv_ips_id_table_t *tab, orv_ips_idref_t *ref, orv_uint32_t saved);
/* Session, then command (session and command tables of the nexus); a
 * command failure unlocks the session. */
orv_status_t _orv_ips_idref_s_cmd_lock(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, const char *file, int line);
void orv_ips_idref_s_cmd_unlock(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);

/* ---- snapshots ---------------------------------------------------------------- */

/* A consistent snapshot of every key (type and ids only); no entries: count
 * 0 and no array. Give it back with orv_ips_idref_list_put. */
orv_status_t orv_ips_idref_list(orv_ips_id_table_t *tab, orv_uint32_t *count, orv_ips_idref_t **array);
/* The next batch of entries of session sid (0: all) not yet collected,
 * marking them; without memory, at most 20 at a time from the reserve
 * list (a second collector then waits for it). Count 0: nothing left. */
orv_status_t orv_ips_idref_list_partial_get_for_abort(orv_ips_id_table_t *tab, orv_uint32_t sid,
                                                      orv_uint32_t *count, orv_ips_idref_t **array);
void orv_ips_idref_list_put(orv_ips_id_table_t *tab, orv_uint32_t count, orv_ips_idref_t *array);

/* 8 becomes the type's not-found status (7542, 7541, 7543); others pass. */
orv_status_t orv_ips_idref_translate_error(orv_status_t status, orv_ips_idref_type_t type);

/* Walk helpers. */
orv_status_t orv_ips_idref_table_hash_match(void *key, void *entry);
orv_status_t orv_ips_idref_count_skip_aborted(void *entry, void *params);
orv_status_t orv_ips_idref_walk_for_abort(void *entry, void *params);
orv_status_t orv_ips_idref_list_walk(void *entry, void *params);

#define orv_ips_idref_insert(tab, type, s, c, obj, pre) \
    orv_ips_idref_insert_impl((tab), (type), (s), (c), (obj), (pre), ORV_FILE_LINE)
#define orv_ips_idref_remove(tab, s, c, type) orv_ips_idref_remove_impl((tab), (s), (c), (type), ORV_FILE_LINE)
#define orv_ips_idref_ref(tab, ref) orv_ips_idref_ref_impl((tab), (ref), ORV_FILE_LINE)
#define orv_ips_idref_ref_ptr(tab, ref, obj) orv_ips_idref_ref_ptr_impl((tab), (ref), (obj), ORV_FILE_LINE)
#define orv_ips_idref_unref(tab, ref) orv_ips_idref_unref_impl((tab), (ref), ORV_FILE_LINE)
#define orv_ips_idref_lock(tab, ref) orv_ips_idref_lock_impl((tab), (ref), ORV_FILE_LINE)
#define orv_ips_idref_s_cmd_lock(s, c) _orv_ips_idref_s_cmd_lock((s), (c), ORV_FILE_LINE)
