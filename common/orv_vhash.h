/*
 * The variable-size intrusive hash table: its chain count is a power of two
 * that follows the item count (grows past vh_items_max, shrinks below
 * vh_items_min, only ever between operations, never during a walk). Each
 * item carries an orv_vhash_holder_t at vh_holder_offset holding its chain
 * link and its full hash value, so a resize rehashes without calling
 * anyone. The table has no lock: the caller serialises every operation.
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_vhash_stats_t */

/* A status in a pointer-sized handle; the null handle is success. */
typedef struct orv_vhash_status_opaque_s *orv_vhash_status_t;

static inline orv_vhash_status_t orv_vhash_status(orv_status_t code)
{
    return (orv_vhash_status_t)(uintptr_t)code;
}

static inline orv_status_t orv_vhash_status_code(orv_vhash_status_t status)
{
    return (orv_status_t)(uintptr_t)status;
}

/* Null for the item sought, by convention 88 otherwise. */
typedef orv_vhash_status_t (*orv_vhash_match_func_t)(void *match_rock, void *item);
typedef void (*orv_vhash_clean_func_t)(void *item, void *clean_rock);
/* 87 removes (and cleans) the item, 89 stops the walk. */
typedef orv_vhash_status_t (*orv_vhash_walk_func_t)(void *item, void *walk_rock);
typedef void *(*orv_vhash_malloc_func_t)(int size, const char *file, int line);
typedef void (*orv_vhash_free_func_t)(void *addr, int size, const char *file, int line);

typedef struct orv_vhash_holder_s {
    void *vh_next;
    orv_uint32_t vh_hval;
} orv_vhash_holder_t;

typedef struct orv_vhash_hdr_s {
    void *vh_chain;
} orv_vhash_hdr_t;

typedef struct orv_vhash_limits_s {
    orv_uint32_t vh_chain_count;
    orv_uint32_t vh_items_min;
    orv_uint32_t vh_items_max;
} orv_vhash_limits_t;

/* orv_vhash_stats_t is the wire record of the same name (orv_types_wire.h). */

typedef struct orv_vhash_table_s {
    orv_vhash_hdr_t *vh_chains;
    orv_vhash_limits_t vh_limits;
    orv_vhash_match_func_t vh_match_func;
    orv_vhash_clean_func_t vh_clean_func;
    void *vh_clean_rock;
    orv_vmoffset_t vh_holder_offset;
    orv_uint32_t vh_items;
    orv_vhash_stats_t vh_stats;
    const char *vh_name;
    const char *vh_create_file;
    int vh_create_line;
    orv_vhash_malloc_func_t vh_malloc_func;
    orv_vhash_free_func_t vh_free_func;
} orv_vhash_table_t;

orv_status_t orv_vhash_init(void);
void orv_vhash_shutdown(void);

/* 4 chains to start; 5 when the record or the chains cannot be had. */
orv_status_t _orv_vhash_create(orv_vhash_match_func_t match_func, orv_vhash_clean_func_t clean_func,
                               void *clean_rock, orv_vhash_malloc_func_t malloc_func,
                               orv_vhash_free_func_t free_func, orv_vmoffset_t holder_offset,
                               orv_vhash_table_t **table, const char *name, const char *file, int line);
#define orv_vhash_create(mf, cf, cr, af, ff, off, tp, name) \
    _orv_vhash_create((mf), (cf), (cr), (af), (ff), (off), (tp), (name), ORV_FILE_LINE)
/* Cleans every remaining item (if there is a clean procedure), then frees
 * the table. */
void orv_vhash_destroy(orv_vhash_table_t *table);
void orv_vhash_insert_nolock(orv_vhash_table_t *table, orv_uint32_t hval, void *item);
/* 9 when the chain already holds a matching item. */
orv_status_t orv_vhash_insert_unique_nolock(orv_vhash_table_t *table, void *match_rock, orv_uint32_t hval,
                                           void *item);
/* 8 and NULL when no item matches. Inline, so that a caller's lookups
 * overlap their misses in memory: behind a call the processor waited for
 * each chain in turn. */
static inline orv_status_t orv_vhash_query_nolock(orv_vhash_table_t *t, void *match_rock, orv_uint32_t hval,
                                                  void **item)
{
    const orv_vmoffset_t off = t->vh_holder_offset;
    const orv_vhash_match_func_t match = t->vh_match_func;
    for (void *p = t->vh_chains[hval & (t->vh_limits.vh_chain_count - 1)].vh_chain; p != nullptr;
         p = ((orv_vhash_holder_t *)((char *)p + off))->vh_next) {
        if (match(match_rock, p) == nullptr) {
            *item = p;
            t->vh_stats.vhs_hits++;
            return ORV_OK;
        }
    }
    *item = nullptr;
    t->vh_stats.vhs_misses++;
    return ORV_E_NOT_FOUND;
}
/* Unlinks that very item; 8 when it is not in its chain. */
orv_status_t orv_vhash_delete_nolock(orv_vhash_table_t *table, orv_uint32_t hval, void *item);
orv_vhash_status_t orv_vhash_walk_nolock(orv_vhash_table_t *table, orv_vhash_walk_func_t walk_func, void *walk_rock);
/* Iteration: the next item after item (NULL: the first); NULL at the end
 * with ORV_HASH_NEXT_NO_WRAP, otherwise the search wraps. */
void orv_vhash_next_nolock(orv_vhash_table_t *table, orv_uint32_t hval, void *item, orv_uint32_t flags,
                           void **next);
void orv_vhash_count_nolock(orv_vhash_table_t *table, orv_uint32_t *count);
void _orv_vhash_get_name_nolock(orv_vhash_table_t *table, const char **name);
/* Valid for the table's life. */
void _orv_vhash_get_stats_nolock(orv_vhash_table_t *table, orv_vhash_stats_t **stats);
orv_uint32_t orv_vhash_val_string(const char *string, orv_uint32_t hval);
/* 0 when the chains hold exactly the item count, else 3. */
orv_status_t orv_vhash_confirm(orv_vhash_table_t *table);
int orv_vhash_debug_locate_chains(orv_vhash_table_t *table);
void orv_vhash_get_sizes(orv_uint32_t *table_size, orv_uint32_t *chain_header_size);
void _orv_vhash_limits(orv_uint32_t item_count, orv_uint32_t load_factor, orv_uint32_t chain_header_size,
                       orv_uint32_t min_chain_count, int max_malloc_size, orv_vhash_limits_t *limits);
/* Ready-made allocation procedures: main pool, reclaim allowed. */
void *orv_vhash_malloc(int size, const char *file, int line);
void orv_vhash_free(void *addr, int size, const char *file, int line);
