/*
 * Questions about a file's layout that need no I/O: stripe boundaries,
 * widths, component lengths, capacity a write will consume, maximum
 * lengths; the RAID resource level; and the retry advice for a status.
 * Simple objects are answered here, every other type through its layout's
 * operations (a type without them answers 1). The queries keep no state.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_types.h"

typedef struct orv_sam_obj_sec_s orv_sam_obj_sec_t;
typedef struct orv_agg_full_map_s orv_agg_full_map_t;
typedef struct orv_obsd_capability_s orv_obsd_capability_t;

typedef struct orv_sam_calculate_component_range_res_s {
    orv_uint16_t count;
    orv_uint64_t *starts;
    orv_uint64_t *lengths;
} orv_sam_calculate_component_range_res_t;

/* The simple object's maximum length: 2^32 - 1 units of 64 KiB. */
inline constexpr orv_uint64_t ORV_SAM_SIMPLE_MAX_OBJ_LENGTH = 0xffffffff0000ull;
inline constexpr orv_uint32_t ORV_SAM_DEFAULT_RESOURCE_LEVEL = 64;

void orv_sam_calculate_component_range_res_init(orv_sam_calculate_component_range_res_t *res);
/* Both arrays of count entries: 0 or 5 (nothing kept). */
orv_status_t orv_sam_calculate_component_range_res_setup(orv_uint16_t count,
                                                         orv_sam_calculate_component_range_res_t *res);
void orv_sam_calculate_component_range_res_teardown(orv_sam_calculate_component_range_res_t *res);

/* Writes lengths[0] only for a simple object. */
orv_status_t orv_sam_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                orv_uint64_t *lengths, orv_uint64_t *aggregate);
orv_status_t _orv_sam_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                 orv_uint64_t length, orv_uint64_t *lengths, orv_uint16_t *out1,
                                                 orv_uint16_t *out2);
orv_status_t orv_sam_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                       orv_uint16_t index, orv_uint64_t length, orv_uint64_t *out);
orv_status_t orv_sam_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                               orv_uint64_t offset, orv_uint64_t length,
                                               orv_sam_calculate_component_range_res_t *res);
orv_status_t orv_sam_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                 orv_uint64_t offset, orv_uint64_t length, orv_uint32_t flag,
                                                 orv_uint64_t *start, orv_uint64_t *out_length);
orv_status_t orv_sam_calculate_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                               orv_uint64_t length, orv_uint16_t start, orv_uint16_t *list);
orv_status_t orv_sam_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                            orv_uint64_t length, orv_uint64_t *hint);
orv_status_t orv_sam_check_if_need_parity_scrub(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *need);
orv_status_t orv_sam_stripe_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width);
orv_status_t orv_sam_stripe_unit_size(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *size);
orv_status_t orv_sam_recon(const orv_agg_layout_hdr_t *hdr, void *recon_args);
orv_status_t orv_sam_calculate_max_usable_components(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                     orv_uint16_t *usable);
/* The largest byte offset plus one a call may touch. */
orv_status_t orv_sam_max_obj_length(const orv_sam_obj_sec_t *obj_sec, orv_uint64_t *max);
/* 1776 for no components (even for a simple object). */
orv_status_t orv_sam_check_map_against_length(const orv_agg_layout_hdr_t *hdr, orv_uint32_t count,
                                              orv_uint64_t length);
void orv_sam_update_comp_info(const orv_agg_full_map_t *map, const orv_agg_layout_hdr_t *new_hdr,
                              orv_agg_layout_hdr_t *stored_hdr, orv_uint16_t *stored_count, orv_uint32_t *changed);
orv_status_t orv_sam_calculate_delta_capacity_used(const orv_agg_layout_hdr_t *hdr, orv_uint32_t delta_flags,
                                                   orv_uint16_t count, orv_uint64_t object_length,
                                                   orv_uint64_t capacity_used, orv_uint64_t offset,
                                                   orv_uint64_t length, orv_uint64_t *out);
/* Capability flag 0x2 gives 0x110, 0x4 gives 0x2; none for a null capability. */
orv_uint32_t orv_sam_get_delta_capacity_flags(const orv_obsd_capability_t *cap);
/* Action 1 (new map and capabilities, retry) and 0 for 5, 1776, 1803,
 * 1806, 1807, 1813; any other status returned unchanged. */
orv_status_t orv_sam_translate_error_to_action(orv_status_t status, orv_uint32_t *action);

void orv_sam_set_amount_of_memory_available(orv_uint64_t bytes);
orv_status_t orv_sam_set_resource_level(orv_int32_t level);
void orv_sam_set_resource_backoff(orv_bool_t on);
orv_bool_t orv_sam_get_resource_backoff(void);
orv_uint32_t orv_sam_get_default_resource_level(void);
orv_uint32_t orv_sam_get_resource_level(void);
/* The parity-buffer freelist's item counts (the RAID engine's). */
extern orv_uint32_t orv_sam_raid_parity_buffer_max_items, orv_sam_raid_parity_buffer_initial_items;
