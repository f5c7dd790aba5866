/*
 * The per-type tables of manager units. Each of the 32 types has a table
 * with its lock, 13 buckets for the types 2, 4, 8, 25 and 30 and one for
 * every other type; a bucket holds a lookup cache, three slots and an
 * overflow chain, used only while all three slots are full. A unit's
 * bucket is (id ^ (id >> 32)) % buckets. ORV_MGR_UNIT_F_HASHED marks a
 * unit in its table. Every function but init, shutdown and warn_running
 * expects the caller to hold the type's lock.
 */
#pragma once

#include "common/orv_thread.h"
#include "mgr/common/orv_mgr_unit.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef struct orv_mgr_unit_hash_slot_s {
    orv_mgr_unit_t *unit;
    orv_mgr_id_t mgr_id;
} orv_mgr_unit_hash_slot_t;

typedef struct orv_mgr_unit_hash_bucket_s {
    orv_mgr_unit_hash_slot_t cache;
    orv_mgr_unit_hash_slot_t slots[3];
    orv_mgr_unit_t *chain;
} orv_mgr_unit_hash_bucket_t;

typedef struct orv_mgr_unit_hash_table_s {
    orv_spinlock_t spinlock;
    orv_uint32_t n_buckets;
    void *real_addr; /* the allocation, for the release */
    size_t real_size;
    orv_mgr_unit_hash_bucket_t buckets[];
} orv_mgr_unit_hash_table_t;

/* The tables, by type (set while the module runs). */
extern orv_mgr_unit_hash_table_t *orv_mgr_unit_hash_tables[ORV_MGR_TYPE_COUNT];

/* Answers non-zero to end the walk. */
typedef int (*orv_mgr_unit_hash_walk_proc_t)(orv_mgr_type_t type, orv_mgr_unit_t *unit, void *user_data);

/* Asserts the unit is not hashed; first empty slot, else the chain's front. */
void orv_mgr_unit_hash_insert(orv_mgr_unit_t *unit);
/* Asserts the unit is hashed; a freed slot is refilled from the chain's
 * first unit, or with an empty chain from the third slot. */
void orv_mgr_unit_hash_remove(orv_mgr_unit_t *unit);
/* Null for types outside 1..31; a slot or chain hit becomes the cache. */
orv_mgr_unit_t *orv_mgr_unit_hash_find(orv_mgr_id_t mgr_id);
/* Buckets in order, slots then chain; the first non-zero answer ends it. */
int orv_mgr_unit_hash_walk(orv_mgr_type_t type, orv_mgr_unit_hash_walk_proc_t proc, void *user_data);
/* The walk's first unit in RUN that is not a backup, or null. */
orv_mgr_unit_t *orv_mgr_unit_hash_first_running(orv_mgr_type_t type);
/* Takes the type lock; a warning for each unit of the type in RUN. */
void orv_mgr_unit_hash_warn_running(orv_mgr_type_t type);

/* The locks and tables on sl, with the check that no unit outlives them
 * (logs each one and panics). 5 when a table cannot be allocated. */
orv_status_t orv_mgr_unit_hash_init(orv_shutdown_list_t *sl);
void orv_mgr_unit_hash_shutdown(void *ignored);
