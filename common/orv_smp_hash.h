/*
 * The fixed-size hash table with 32 spinlocks shared over its chains: the
 * chain with index c = hval % numchains is guarded by lock c % 32, so
 * operations on chains with different lock numbers run in parallel.
 * Statistics are kept per chain. Single-chain operations hold one lock;
 * walk, count and next hold all 32, taken and released in ascending order.
 * Destroy takes no lock. Same procedures and conventions as
 * orv_hash_table_t (common/orv_hash.h).
 */
#pragma once

#include "common/orv_hash.h"

/* A table with fewer chains than this leaves some locks with nothing to guard: 10 chains use locks
   0 to 9. The whole-table operations still take all of them. */
#define ORV_SMP_HASH_NLOCKS 32

typedef struct orv_smp_hash_hdr_s {
    orv_hash_stats_t stats;
    /* The first item, or null when the chain is empty; the further links lie inside the items.
       This and stats change together under the chain's lock. */
    void *chain;
} orv_smp_hash_hdr_t;

typedef struct orv_smp_hash_lock_s {
    orv_spinlock_t spinlock;
} orv_smp_hash_lock_t;

/* Once create returns, only the locks and the chain headers change. The other fields stay fixed,
   which is why numchains can be read to choose a lock before any lock is held. */
typedef struct orv_smp_hash_table_s {
    orv_smp_hash_hdr_t *chains;
    /* At least 1, since hashes are reduced modulo it. The table never grows, so chains lengthen as
       items are added. */
    orv_uint32_t numchains;
    orv_smp_hash_lock_t locks[ORV_SMP_HASH_NLOCKS];
    orv_hash_matchfunc_t matchfunc;
    orv_hash_hashfunc_t hashfunc;
    /* Called with cleanrock for items that destroy drains, and handed to walks for the items they
       remove; delete does not use it. It may be null for destroy, which then leaves the items
       alone. */
    orv_hash_cleanfunc_t cleanfunc;
    void *cleanrock;
    /* Locates the link within an item. The table allocates no nodes of its own, so an item can be
       in only one chain at a time through that link. */
    orv_vmoffset_t next_offset;
    /* Combined with the flags of each count, so ORV_HASH_COUNT_BY_WALKING set here applies to
       every count of the table. */
    orv_uint32_t options;
    const char *name;
    const char *create_file;
    int create_line;
} orv_smp_hash_table_t;

orv_status_t orv_smp_hash_init(void);
void orv_smp_hash_shutdown(void);
/* On failure *table is null and nothing stays allocated. The status is ORV_E_INVAL for zero
   chains, ORV_E_NOMEM when memory runs out, or that of the lock that could not be initialized. */
orv_status_t _orv_smp_hash_create(orv_uint32_t numchains, orv_hash_matchfunc_t matchfunc,
                                  orv_hash_hashfunc_t hashfunc, orv_hash_cleanfunc_t cleanfunc, void *cleanrock,
                                  orv_vmoffset_t next_offset, orv_uint32_t options, orv_smp_hash_table_t **table,
                                  const char *name, const char *file, int line);
void orv_smp_hash_destroy(orv_smp_hash_table_t *table);
/* hval comes from the caller and is not stored with the item by this code, so later queries and
   deletes have to be given the same value to reach the same chain. */
void _orv_smp_hash_insert(orv_smp_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags,
                          const char *file, int line);
void orv_smp_hash_insert_nolock(orv_smp_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags);
orv_status_t _orv_smp_hash_insert_unique(orv_smp_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void *item,
                                         orv_uint32_t flags, const char *file, int line);
orv_status_t orv_smp_hash_insert_unique_nolock(orv_smp_hash_table_t *table, void *matchinfo, orv_uint32_t hval,
                                               void *item, orv_uint32_t flags);
orv_status_t _orv_smp_hash_query(orv_smp_hash_table_t *table, void *matchinfo, orv_uint32_t hval,
                                 orv_uint32_t flags, void **item, const char *file, int line);
orv_status_t orv_smp_hash_query_nolock(orv_smp_hash_table_t *table, void *matchinfo, orv_uint32_t hval, void **item);
orv_status_t _orv_smp_hash_delete(orv_smp_hash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags,
                                  const char *file, int line);
orv_status_t orv_smp_hash_delete_nolock(orv_smp_hash_table_t *table, orv_uint32_t hval, void *item,
                                        orv_uint32_t flags);
orv_status_t _orv_smp_hash_walk_table(orv_smp_hash_table_t *table, orv_hash_walkfunc_t walkfunc, void *walkrock,
                                      orv_uint32_t flags, const char *file, int line);
orv_status_t orv_smp_hash_walk_table_nolock(orv_smp_hash_table_t *table, orv_hash_walkfunc_t walkfunc,
                                            void *walkrock, orv_uint32_t flags);
orv_status_t _orv_smp_hash_count(orv_smp_hash_table_t *table, orv_uint32_t flags, orv_uint32_t *count,
                                 const char *file, int line);
orv_status_t orv_smp_hash_count_nolock(orv_smp_hash_table_t *table, orv_uint32_t flags, orv_uint32_t *count);
orv_status_t _orv_smp_hash_next(orv_smp_hash_table_t *table, orv_uint32_t hval, orv_uint32_t flags, void *item,
                                void **next, const char *file, int line);
orv_status_t orv_smp_hash_next_nolock(orv_smp_hash_table_t *table, orv_uint32_t hval, orv_uint32_t flags,
                                      void *item, void **next);
/* 3 at the first chain whose length differs from its items count. */
orv_status_t orv_smp_hash_confirm(orv_smp_hash_table_t *table);
int orv_smp_hash_debug_locate_chains(orv_smp_hash_table_t *table);
/* The lock that guards the chain of hval, for callers of the _nolock forms. */
orv_spinlock_t *orv_smp_hash_chain_lock(orv_smp_hash_table_t *table, orv_uint32_t hval);

/* These are macros so that ORV_FILE_LINE, which fills both the file and the line parameter, is
   expanded at the caller's own place. */
#define orv_smp_hash_create(n, mf, hf, cf, cr, noff, opt, tp, name) \
    _orv_smp_hash_create((n), (mf), (hf), (cf), (cr), (noff), (opt), (tp), (name), ORV_FILE_LINE)
#define orv_smp_hash_insert(t, h, i, f) _orv_smp_hash_insert((t), (h), (i), (f), ORV_FILE_LINE)
#define orv_smp_hash_insert_unique(t, m, h, i, f) _orv_smp_hash_insert_unique((t), (m), (h), (i), (f), ORV_FILE_LINE)
#define orv_smp_hash_query(t, m, h, f, ip) _orv_smp_hash_query((t), (m), (h), (f), (ip), ORV_FILE_LINE)
#define orv_smp_hash_delete(t, h, i, f) _orv_smp_hash_delete((t), (h), (i), (f), ORV_FILE_LINE)
#define orv_smp_hash_walk_table(t, w, r, f) _orv_smp_hash_walk_table((t), (w), (r), (f), ORV_FILE_LINE)
#define orv_smp_hash_count(t, f, cp) _orv_smp_hash_count((t), (f), (cp), ORV_FILE_LINE)
#define orv_smp_hash_next(t, h, f, i, np) _orv_smp_hash_next((t), (h), (f), (i), (np), ORV_FILE_LINE)
