/*
 * Helpers over two realm-manager values: the log locations of a vsm (three
 * manager ids, occupied slots kept at the front, 0 an empty slot) and the
 * 128-byte value of a configuration database record; and the u32 order of
 * trees keyed by such values.
 */
#pragma once

#include "rm/common/orv_rm_types_wire.h"

/* Slot 0 the id, slots 1 and 2 empty. */
void orv_rm_vsm_log_locations_init(orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id);
/* Whether any slot is occupied. */
orv_bool_t orv_rm_vsm_log_locations_is_set(const orv_rm_vsm_log_locations_t *locs);
/* Whether a slot holds the id (a zero id matches an empty slot). */
orv_bool_t orv_rm_vsm_log_locations_contains(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id);
/* Whether every occupied slot holds the id and one does; for 0, whether
 * all slots are empty. */
orv_bool_t orv_rm_vsm_log_locations_are_only(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id);
/* Whether every occupied slot holds a or b and both appear (a zero id
 * appears where a slot is empty). */
orv_bool_t orv_rm_vsm_log_locations_are_pair(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t a,
                                             orv_mgr_id_t b);
/* The first of slots 0, 1, 2 that differs from the id (an empty one reads
 * 0: no other manager), else 0. */
orv_mgr_id_t orv_rm_vsm_log_locations_other_mgr(const orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id);
/* Removes the first slot holding the id, closing the gap. */
void orv_rm_vsm_log_locations_remove_mgr(orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id);
/* Adds the id unless present: into the first empty slot, else over the
 * first slot holding neither keep id (a zero keep id is ignored); panics
 * when every slot holds a keep id. */
void orv_rm_vsm_log_locations_add_mgr(orv_rm_vsm_log_locations_t *locs, orv_mgr_id_t mgr_id, orv_mgr_id_t keep1,
                                      orv_mgr_id_t keep2);
/* Adds other's three slots in order, keeping the current slots 0 and 1. */
void orv_rm_vsm_log_locations_merge(orv_rm_vsm_log_locations_t *locs, const orv_rm_vsm_log_locations_t *other);

/* Configuration values: all zero; a truth value ('0' or '1', or nothing);
 * a text followed only by zero bytes; a decimal u32; a frame size (1500 or
 * 9000). */
orv_bool_t orv_rm_config_value_is_empty(const orv_rm_configdb_value_a value);
orv_bool_t orv_rm_config_value_is_bool(const orv_rm_configdb_value_a value);
orv_bool_t orv_rm_config_value_is_string(const orv_rm_configdb_value_a value);
orv_bool_t orv_rm_config_value_is_uint32(const orv_rm_configdb_value_a value);
orv_bool_t orv_rm_config_value_is_framesize(const orv_rm_configdb_value_a value);

/* -1, 0 or 1 as *a is below, equal to or above *b (unsigned). */
int orv_rm_uint32_cmp(const void *a, const void *b);
