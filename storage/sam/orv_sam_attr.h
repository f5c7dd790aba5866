/*
 * Attributes of the virtual object: the conversion between the caller's
 * view (common and aggregation groups) and the components' shadow group,
 * the getattr from one attribute-storing component and the setattr over
 * all of them (every usable component for a set length), whose commands
 * run in parallel (states 101 set up, 102 issue, 103 finish).
 */
#pragma once

#include "storage/sam/orv_sam.h"

enum : orv_uint16_t {
    ORV_SAM_SETATTR_SETUP = 101,
    ORV_SAM_SETATTR_ISSUE = 102,
    ORV_SAM_SETATTR_FINISH = 103,
};

orv_status_t orv_sam_attr_user_attrset_to_obsd_attrset(const orv_sm_attr_set_t *set, orv_sm_attr_set_t *shadow);
orv_status_t orv_sam_attr_user_attr_spec_to_obsd_attr_spec(orv_sam_packed_args_t *packed,
                                                           const orv_sm_attr_spec_t *spec, orv_sm_attr_spec_t *out);
orv_status_t orv_sam_attr_process_user_attr_set(orv_sam_packed_args_t *packed, const orv_sam_map_ccaps_t *map,
                                                const orv_stor_obj_id_t *obj_id, const orv_sm_attr_spec_t *spec,
                                                orv_sm_attr_set_t *set);

orv_status_t orv_sam_obsd_getattr(orv_sam_packed_args_t *packed);
orv_status_t orv_sam_obsd_getattr__results(orv_status_t local_status, orv_obsd_getattr_res_t *res,
                                           orv_sam_packed_args_t *packed, orv_sam_comp_slot_t *slot);
void orv_sam_obsd_getattr__cb(orv_obsd_command_t *wire_data, void *packed, void *slot, orv_status_t local_status);

orv_status_t orv_sam_obsd_setattr(orv_sam_packed_args_t *packed);
orv_status_t orv_sam_obsd_setattr_engine(orv_sam_packed_args_t *packed);
void orv_sam_obsd_setattr_engine__obsd_closure(orv_obsd_command_t *wire_data, void *packed, void *slot,
                                               orv_status_t local_status);
void orv_sam_obsd_setattr_engine__process_obsd_result(orv_status_t local_status, orv_sam_packed_args_t *packed,
                                                      orv_sam_comp_slot_t *slot);
void orv_sam_obsd_setattr__free_comp_obj(orv_uint32_t flags, orv_sam_comp_slot_t *slot);

/* The component slots of a request (inline up to ten): 0 or 5. */
orv_status_t orv_sam_slots_alloc(orv_sam_packed_args_t *packed, orv_uint32_t count);
void orv_sam_slots_free(orv_sam_packed_args_t *packed);
