/*
 * A storage manager's object-cache entry in a compact debug form: the
 * admin form's (as the debug operation returns it) components with their
 * attributes as storage-manager attribute sets, printed as indented text
 * and turned back into the admin form.
 *
 * Ownership: a debug entry owns its component array and each component's
 * attribute set from a successful from_admin until
 * orv_sm_debug_obj_cache_ent_t_free; the admin entry stays its caller's.
 * An admin entry made by to_admin owns only its component array
 * (orv_sm_debug_obj_cache_admin_comps_free); its attributes point into the
 * set copies and wire lists handed out with it.
 */
#pragma once

#include "common/orv_log.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sm/common/orv_sm_attr_conv.h"
#include "storage/sm/common/orv_sm_admin_marshall_wire.h"

typedef struct orv_sm_debug_obj_cache_comp_s {
    orv_mgr_id_t dev_id;
    orv_uint64_t value64_2, value64_3; /* carried from the admin form */
    orv_sm_attr_set_t attrs;
    orv_uint32_t ic_flags;
    orv_uint8_t comp_avail_state; /* 0 invalid, 1 normal, 2 unavailable */
    orv_uint8_t comp_flags;       /* bit 0: stores the object's attributes */
} orv_sm_debug_obj_cache_comp_t;

typedef struct orv_sm_debug_obj_cache_ent_s {
    orv_stor_obj_id_t obj_id;
    orv_agg_layout_hdr_t layout_hdr;
    orv_sm_debug_obj_cache_comp_t *comps; /* comps_alloc records */
    orv_sm_debug_obj_cache_comp_t *attr_storing; /* into comps; null: none */
    orv_uint64_t fsrc_generation, mgr_generation;
    orv_sm_obj_map_hint_t map_hint; /* carried */
    orv_uint16_t comps_size, comps_alloc;
    orv_uint16_t value16; /* carried */
    orv_uint8_t obj_avail_state;
} orv_sm_debug_obj_cache_ent_t;

/* 0; 22 when a count exceeds 65535 or the component array holds fewer
 * than comps_alloc records; 5; or an attribute conversion's status.
 * On failure *out holds nothing. */
orv_status_t orv_sm_debug_obj_cache_ent_from_admin(const orv_sm_admin_obj_cache_ent_t *in,
                                                   orv_sm_debug_obj_cache_ent_t *out);
/* The admin form of in. With sets non-null the caller also gets a copy of
 * every component's attribute set (the admin attributes then point into
 * those); *lists and *lists_bytes are the wire list buffers the admin
 * attributes point into. The caller frees the array of sets (each set and
 * the array), the lists (orv_free of lists_bytes) and the admin entry's
 * component array. On failure nothing stays allocated. */
orv_status_t orv_sm_debug_obj_cache_ent_to_admin(const orv_sm_debug_obj_cache_ent_t *in,
                                                 orv_sm_admin_obj_cache_ent_t *out, orv_sm_attr_set_t **sets,
                                                 orv_sm_attr_stor_lists_t **lists, size_t *lists_bytes);
void orv_sm_debug_obj_cache_ent_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                      const orv_sm_debug_obj_cache_ent_t *ent);
void orv_sm_debug_obj_cache_comps_log(orv_log_prio_t priority, int flags, const char *prefix, orv_bool_t detail,
                                      orv_uint32_t count, const orv_sm_debug_obj_cache_comp_t *comps);
void orv_sm_debug_obj_cache_ent_t_free(orv_sm_debug_obj_cache_ent_t *ent);
/* Null: nothing. */
void orv_sm_debug_obj_cache_admin_comps_free(orv_sm_admin_obj_cache_ent_t *ent);
