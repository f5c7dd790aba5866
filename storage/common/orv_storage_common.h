/*
 * The storage common module: what every storage user shares. Its first
 * start builds the storage attribute catalogue. It also holds the
 * generators of new object-group ids and of new unique object ids with
 * their creation times, the names of storage operations, and the log
 * formats of a layout header and a full aggregation map.
 *
 * Invariants: the generators keep no state (callers keep the last id and
 * creation time of each group); group ids are never 0, unique ids never 0,
 * and creation times strictly increase within a group.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_log.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef orv_uint16_t orv_stor_op_t;

enum : orv_status_t {
    ORV_E_STOR_OBJ_ID_EXHAUSTED = 10756,  /* "stor: cannot allocate new object id in ogroup" */
    ORV_E_STOR_CR_TIME_EXHAUSTED = 10757, /* "stor: cannot allocate new object creation time in ogroup" */
};

/* The unique id a new group starts from, and the one whose reappearance
 * means the group's id space is used up. */
inline constexpr orv_uint64_t ORV_STOR_UNIQ_ID_START = 0x4b65736d6f72ull;

orv_status_t orv_storage_common_init(void);
void orv_storage_common_shutdown(void);
orv_status_t orv_storage_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
/* Module load and unload hooks, which nothing calls. */
orv_status_t orv_kernel_storage_common_init(void);
void orv_kernel_storage_common_shutdown(void);
orv_bool_t orv_storage_common_check_initted(void);

/* last * 69069 + 1 modulo 2^32, 0 replaced by 1. */
void orv_storage_common_get_next_grp_id(orv_stor_obj_grp_id_t last_id, orv_stor_obj_grp_id_t *next_id);

/* The clock the creation times are taken from (tests replace it). */
extern void (*orv_storage_common_gettime_proc)(orv_timespec_t *now);

/* The next unique id and creation time after (last_id, last_cr_time);
 * 10756 when the id space of the group is used up, 10757 when creation
 * times are (both logged, the outputs written before the check). */
orv_status_t orv_storage_common_get_next_uniq_id(orv_stor_obj_uniq_t last_id, const orv_timespec_t *last_cr_time,
                                                 orv_stor_obj_uniq_t *next_id, orv_timespec_t *next_cr_time);

/* "OP_CREATE_GROUP" .. "OP_SMRC_REPAIR" for 1..34, else "(unknown stor op)". */
const char *orv_stor_op_string(orv_stor_op_t op);

void orv_agg_layout_hdr_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                              const orv_agg_layout_hdr_t *hdr);
/* map may be NULL ("(null map)"). */
void orv_agg_full_map_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_agg_full_map_t *map);
