/*
 * The layout table: one operations record per layout type, through which
 * every layout-specific step of the engine and of the storage access
 * manager's geometry queries is dispatched. The engine's start makes the
 * records of the layouts it has and lets each layout fill its own; types
 * 0 (none), 1 (simple: the single-object path) and 5 (a placeholder
 * layout) never have one.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_types.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

typedef struct orv_sam_map_ccaps_s orv_sam_map_ccaps_t;
typedef struct orv_sam_calculate_component_range_res_s orv_sam_calculate_component_range_res_t;

/* One layout's operations: any slot may be null (the query then answers 1). */
typedef struct orv_sam_raid_layout_ops_and_params_s {
    orv_status_t (*validate)(const orv_agg_layout_hdr_t *hdr);
    orv_uint32_t (*get_stripe_unit_size)(const orv_agg_layout_hdr_t *hdr);
    orv_uint32_t (*get_data_comp_num_per_parity_stripe)(const orv_agg_layout_hdr_t *hdr);
    orv_uint32_t (*get_comp_num)(const orv_agg_layout_hdr_t *hdr);
    orv_status_t (*get_stripe_data_width)(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width);
    /* 1756, 1757 or 1758. */
    orv_status_t (*can_simple_obsd_optimization)(const orv_sam_map_ccaps_t *map);
    /* Whether [offset, offset + length) needs components the map does not
     * have yet: 0, or 1776 (a read that starts in the created part: with
     * *readable the bytes it can read; readable may be null), 1762 (a read
     * wholly past the created part), 1807 or 7. */
    orv_status_t (*detect_not_created_comps)(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr,
                                             orv_uint32_t count, orv_uint64_t offset, orv_uint64_t length,
                                             orv_uint64_t *readable);
    /* Non-zero: the write takes the mirrored-write path. */
    orv_uint32_t (*optimized_write)(const orv_sam_packed_args_t *packed, const orv_sam_map_ccaps_t *map);
    orv_status_t (*fill_holes)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count, orv_uint64_t *lengths);
    orv_status_t (*calculate_aggregate_length)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                               const orv_uint64_t *lengths, orv_uint64_t *out);
    orv_status_t (*calculate_component_length)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                               orv_uint64_t length, orv_uint64_t *lengths, orv_uint16_t *out1,
                                               orv_uint16_t *out2);
    orv_status_t (*calculate_single_component_length)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                      orv_uint16_t index, orv_uint64_t length, orv_uint64_t *out);
    orv_status_t (*calculate_single_component_range)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                     orv_uint16_t index, orv_uint64_t offset, orv_uint64_t length,
                                                     orv_uint64_t *start, orv_uint64_t *part);
    orv_status_t (*calculate_component_range)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                              orv_uint64_t offset, orv_uint64_t length,
                                              orv_sam_calculate_component_range_res_t *res);
    orv_status_t (*calculate_stripe_boundaries)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                orv_uint64_t offset, orv_uint64_t length, orv_uint32_t flag,
                                                orv_uint64_t *start, orv_uint64_t *out_length);
    orv_status_t (*calculate_components_used)(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                              orv_uint64_t length, orv_uint16_t start, orv_uint16_t *list);
    orv_status_t (*calculate_io_size_hint)(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                           orv_uint64_t length, orv_uint64_t *hint);
    orv_uint32_t (*check_if_need_parity_scrub)(void);
    orv_status_t (*recon)(const orv_agg_layout_hdr_t *hdr, void *recon_args);
    /* RAID 1: the preferred order of replicas for reads. */
    orv_uint8_t read_comps[4];
    /* The RAID engine's own slots (a null slot is never called). */
    orv_uint8_t type; /* the layout type it serves */
    orv_status_t (*select_stripe_creation)(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_builder_t *builder);
    /* The data component of offset and the parity component of its stripe
     * (either output may be null), with count components present. */
    orv_status_t (*get_index_from_offset)(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset, orv_uint16_t count,
                                          orv_uint16_t *data_index, orv_uint16_t *parity_index);
    orv_status_t (*calculate_number_of_stripes)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *stripes);
    orv_status_t (*calculate_how_much_data)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                            orv_uint64_t offset, orv_uint64_t stripes, orv_uint64_t *length);
    orv_status_t (*select_dag_creation)(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                        orv_sam_raid_dag_builder_t *builder);
    orv_uint64_t (*get_stripe_index)(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset);
    orv_bool_t (*check_if_parity_is_dirty)(const orv_sam_packed_args_t *packed);
    orv_uint32_t needs_stripe_lock;
    /* RAID 1: the locked range of a request (first lock unit, count). */
    orv_status_t (*get_stripe_lock_params)(orv_sam_packed_args_t *packed, orv_uint64_t offset, orv_uint64_t length,
                                           orv_uint64_t *first, orv_uint64_t *count);
    orv_uint32_t (*get_expected_length)(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_unit_t *unit);
    orv_status_t (*prepare_for_read_verify_parity)(orv_sam_packed_args_t *packed);
    orv_status_t (*complete_read_verify_parity)(orv_sam_packed_args_t *packed, orv_status_t status);
    orv_status_t (*analyze_read_verify_parity)(orv_sam_packed_args_t *packed, void *report);
} orv_sam_raid_layout_ops_and_params_t;

/* The layout table, by aggregation type (0..7). Tests may install records
 * of their own; the engine's stop clears only the entries it made. */
extern const orv_sam_raid_layout_ops_and_params_t *orv_sam_raid_config[ORV_AGG_TYPE_MAX + 1];

/* The layout of hdr's type, or null (types 0, 1, 5, above 7, or a layout
 * the engine does not have). */
const orv_sam_raid_layout_ops_and_params_t *orv_sam_raid_get_layout_ops_and_params(const orv_agg_layout_hdr_t *hdr);

/* Makes and fills the records: 0, or 5 (none made). */
orv_status_t orv_sam_raid_config_init(void);
void orv_sam_raid_config_shutdown(void *ignored);

/* The layouts' own fill-in steps: each zeroes its record, sets the type
 * and fills its slots. */
void orv_sam_raid_raid0_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
void orv_sam_raid_raid1_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
void orv_sam_raid_raid5_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
void orv_sam_raid_grp_raid5_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
void orv_sam_raid_grp_raidn_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
