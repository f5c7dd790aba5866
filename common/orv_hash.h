/*
 * Intrusive chained hash tables with a fixed number of chains:
 * orv_hash_table_t (one spinlock, table-wide statistics) and, in
 * common/orv_smp_hash.h, orv_smp_hash_table_t (32 spinlocks shared over the
 * chains). Items carry a next pointer at next_offset; the caller computes
 * the 32-bit hash value, which the table reduces to chain hval % numchains.
 * A table never allocates per item and never owns its items: a dropped item
 * goes to the clean procedure. Locked forms (leading underscore) take the
 * table's lock for the whole operation; _nolock forms expect the caller to
 * hold it. Match, walk and clean procedures run under the lock and must not
 * call a locked operation of the same table.
 */
#pragma once

#include "common/orv_hash_val.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

/* 0 for the item sought, by convention 28 otherwise. */
typedef orv_status_t (*orv_hash_matchfunc_t)(void *matchinfo, void *item);
typedef orv_uint32_t (*orv_hash_hashfunc_t)(void *item);
typedef void (*orv_hash_cleanfunc_t)(void *item, void *cleanrock);
/* 27 removes the item (which must stay intact), 29 stops the walk. */
typedef orv_status_t (*orv_hash_walkfunc_t)(void *item, void *walkrock);

typedef struct orv_hash_stats_s {
    orv_uint32_t items;
    orv_uint32_t hits;
    orv_uint32_t misses;
    orv_uint32_t inserts;
    orv_uint32_t normal_dels;
    orv_uint32_t auto_dels;
} orv_hash_stats_t;

typedef struct orv_hash_hdr_s {
    void *chain;
} orv_hash_hdr_t;

typedef struct orv_hash_table_s {
    orv_hash_hdr_t *chains;
    orv_uint32_t numchains;
    orv_hash_matchfunc_t matchfunc;
    orv_hash_hashfunc_t hashfunc;
    orv_hash_cleanfunc_t cleanfunc;
    void *cleanrock;
    orv_vmoffset_t next_offset;
    orv_uint32_t options;
    orv_hash_stats_t stats;
    orv_spinlock_t spinlock;
    const char *name;
    const char *create_file;
    int create_line;
    const char *lock_file;
    int lock_line;
} orv_hash_table_t;

orv_status_t orv_hash_init(void);
void orv_hash_shutdown(void);

/* Record and chains from the main pool: 5 (nothing kept, *table NULL). */
orv_status_t _orv_hash_create(orv_uint32_t numchains, orv_hash_matchfunc_t matchfunc, orv_hash_hashfunc_t hashfunc,
                              orv_hash_cleanfunc_t cleanfunc, void *cleanrock, size_t next_size,
                              orv_vmoffset_t next_offset, orv_uint32_t options, orv_hash_table_t **table,
                              const char *name, const char *file, int line);
/* On caller-owned storage; pass ORV_HASH_OPTION_STATIC when the caller
 * owns the record and the chains. */
orv_status_t _orv_hash_create_static(orv_uint32_t numchains, orv_hash_hdr_t *chains, orv_hash_matchfunc_t matchfunc,
                                     orv_hash_hashfunc_t hashfunc, orv_hash_cleanfunc_t cleanfunc, void *cleanrock,
                                     size_t next_size, orv_vmoffset_t next_offset, orv_uint32_t options,
                                     orv_hash_table_t *table, const char *name, const char *file, int line);
void orv_hash_destroy(orv_hash_table_t *table);

void _orv_hash_insert(orv_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags, const char *file,
                      int line);
void orv_hash_insert_nolock(orv_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags);
/* 9 when a matching item is already in the chain. */
orv_status_t _orv_hash_insert_unique(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void *item,
                                     orv_uint32_t flags, const char *file, int line);
orv_status_t orv_hash_insert_unique_nolock(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void *item,
                                           orv_uint32_t flags);
/* 8 and NULL when nothing matches. */
orv_status_t _orv_hash_query(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, orv_uint32_t flags,
                             void **item, const char *file, int line);
orv_status_t orv_hash_query_nolock(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void **item);
/* The same for callers that hold their own lock shared (several readers
 * at once): counts no statistics, so it writes nothing in the table. */
orv_status_t orv_hash_query_shared_nolock(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void **item);
/* Unlinks that very item (no clean call); 8 when it is not in its chain. */
orv_status_t _orv_hash_delete(orv_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags,
                              const char *file, int line);
orv_status_t orv_hash_delete_nolock(orv_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags);
/* Unlinks the first item matchinfo matches and hands it back (no clean
 * call), the look-up and the unlink under one lock hold: of two callers
 * after one key, one gets the item. 8 and NULL when nothing matches;
 * counted as a query and a delete. */
orv_status_t _orv_hash_delete_match(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, orv_uint32_t flags,
                                    void **item, const char *file, int line);
orv_status_t orv_hash_delete_match_nolock(orv_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void **item);
/* 29 when the walk procedure stopped the walk, else 0. */
orv_status_t _orv_hash_walk_table(orv_hash_table_t *table, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                  orv_uint32_t flags, const char *file, int line);
orv_status_t orv_hash_walk_table_nolock(orv_hash_table_t *table, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                        orv_uint32_t flags);
orv_status_t _orv_hash_count(orv_hash_table_t *table, orv_uint32_t flags, orv_uint32_t *count, const char *file,
                             int line);
orv_status_t orv_hash_count_nolock(orv_hash_table_t *table, orv_uint32_t flags, orv_uint32_t *count);
/* The item after item (NULL: the first); 8 at the end with
 * ORV_HASH_NEXT_NO_WRAP (or on an empty table), otherwise it wraps. */
orv_status_t _orv_hash_next(orv_hash_table_t *table, orv_uint32_t hval, orv_uint32_t flags, void *item,
                            void **next, const char *file, int line);
orv_status_t orv_hash_next_nolock(orv_hash_table_t *table, orv_uint32_t hval, orv_uint32_t flags, void *item,
                                  void **next);
/* 0 when the chains hold stats.items items, else 3. No lock. */
orv_status_t orv_hash_confirm(orv_hash_table_t *table);
int orv_hash_lock_type(orv_hash_table_t *table);
orv_spinlock_t *orv_hash_lock_pointer(orv_hash_table_t *table);
int orv_hash_debug_locate_chains(orv_hash_table_t *table);

#define orv_hash_create(n, mf, hf, cf, cr, nsz, noff, opt, tp, name) \
    _orv_hash_create((n), (mf), (hf), (cf), (cr), (nsz), (noff), (opt), (tp), (name), ORV_FILE_LINE)
#define orv_hash_create_static(n, ch, mf, hf, cf, cr, nsz, noff, opt, t, name) \
    _orv_hash_create_static((n), (ch), (mf), (hf), (cf), (cr), (nsz), (noff), (opt), (t), (name), ORV_FILE_LINE)
#define orv_hash_insert(t, h, i, f) _orv_hash_insert((t), (h), (i), (f), ORV_FILE_LINE)
#define orv_hash_insert_unique(t, m, h, i, f) _orv_hash_insert_unique((t), (m), (h), (i), (f), ORV_FILE_LINE)
#define orv_hash_query(t, m, h, f, ip) _orv_hash_query((t), (m), (h), (f), (ip), ORV_FILE_LINE)
#define orv_hash_delete(t, h, i, f) _orv_hash_delete((t), (h), (i), (f), ORV_FILE_LINE)
#define orv_hash_delete_match(t, m, h, f, ip) _orv_hash_delete_match((t), (m), (h), (f), (ip), ORV_FILE_LINE)
#define orv_hash_walk_table(t, w, r, f) _orv_hash_walk_table((t), (w), (r), (f), ORV_FILE_LINE)
#define orv_hash_count(t, f, cp) _orv_hash_count((t), (f), (cp), ORV_FILE_LINE)
#define orv_hash_next(t, h, f, i, np) _orv_hash_next((t), (h), (f), (i), (np), ORV_FILE_LINE)
