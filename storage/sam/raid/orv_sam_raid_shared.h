/*
 * What the layouts and the component calls share: a unit's place among
 * the attribute-storing components, the stripe-lock range of a request,
 * the bytes of one component a file range touches, the simple-object and
 * optimised-write predicates, the attribute graph of a setattr stripe and
 * the dump of the requests in flight.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

enum : orv_status_t {
    ORV_SAM_OPT_SIMPLE_FIRST = 1756, /* "SAM Opitmization: Use simple obsd call for first component only" */
    ORV_SAM_OPT_SIMPLE_ALL = 1757,   /* "SAM Opitmization: Use simple obsd call for all component" */
    ORV_SAM_OPT_NONE = 1758,         /* "SAM Opitmization: Do not use simple obsd" */
};

/* The graph of one setattr stripe: block, commit, one SETATTR or GETATTR
 * per unit, terminate. */
orv_status_t orv_sam_raid_create_setattr_getattr_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                     orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
/* Logs a layout operation's missing argument (file and line of the check)
 * and answers 7. */
orv_status_t orv_sam_raid_null_arg(const char *file, int line);
/* The last byte of [offset, offset + length), cut at the end of the
 * address space; the offset itself for a zero length. */
orv_uint64_t orv_sam_raid_last_byte(orv_uint64_t offset, orv_uint64_t length);
/* A layout's component lengths for an object of `length` bytes (the
 * record's calculate_component_length). */
typedef orv_status_t (*orv_sam_raid_component_length_fn)(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                         orv_uint64_t length, orv_uint64_t *lengths,
                                                         orv_uint16_t *last_comp, orv_uint16_t *first_parity);
/* Per component the bytes between an object of `start` bytes and one of
 * start + length (a range already widened to whole stripes), through the
 * layout's component lengths; 1814 when the end passes 2^64 - 1, the
 * calculation's failure (logged) otherwise. */
orv_status_t orv_sam_raid_component_range_between(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                  orv_uint64_t start, orv_uint64_t length,
                                                  orv_sam_raid_component_length_fn lengths_of,
                                                  orv_uint64_t *starts, orv_uint64_t *lengths);
/* A layout's stripe builder for the request's operation: `data` for
 * reads, writes and verify parity, `set_length` for a set length (null
 * when the layout has none); 1808 for any other operation. */
orv_status_t orv_sam_raid_select_stripe_builder(const orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_builder_t data,
                                                orv_sam_raid_stripe_builder_t set_length,
                                                orv_sam_raid_stripe_builder_t *builder);
/* Looks the unit's attribute-storing position up once. */
void orv_sam_raid_set_var_asc_index(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit);
/* The first stripe and the stripe count the range locks; 1808 when the
 * layout cannot say. */
orv_status_t orv_sam_raid_get_stripe_lock_params(orv_sam_packed_args_t *packed, orv_uint64_t offset,
                                                 orv_uint64_t length, orv_uint64_t *first, orv_uint64_t *count);
/* Component k's bytes that the file range [offset, offset + length)
 * touches, for W components of which P hold parity in each stripe of
 * unit u; for a parity component the bytes whose parity it changes. */
orv_status_t orv_sam_raid_single_component_range_core(orv_uint64_t u, orv_uint64_t W, orv_uint8_t P, orv_uint64_t k,
                                                      orv_uint64_t offset, orv_uint64_t length,
                                                      orv_uint64_t *comp_offset, orv_uint64_t *comp_length);

/* Whether [offset, offset + length) needs components that are not yet
 * created, when the n present of N components hold `covered` bytes: 0 (also
 * for a zero length, a verify parity or a set length), 1776 for a write,
 * 1762 for a read starting beyond them, or 1776 with the readable part in
 * *short_length (when given) for a read running into them; 7 for other
 * operations. The stripe unit is not used. */
orv_status_t orv_sam_raid_detect_not_created_comps(orv_uint16_t stor_op, orv_uint16_t n, orv_uint64_t offset,
                                                   orv_uint64_t length, orv_uint64_t stripe_unit,
                                                   orv_uint64_t covered, orv_uint16_t N,
                                                   orv_uint64_t *short_length);

orv_status_t orv_sam_raid_can_simple_obsd_optimization_for_first_comp(const orv_sam_map_ccaps_t *map);
orv_status_t orv_sam_raid_can_simple_obsd_optimization_for_all_comp(const orv_sam_map_ccaps_t *map);
orv_uint32_t orv_sam_raid_optimized_write_for_two_comps(const orv_sam_packed_args_t *packed,
                                                       const orv_sam_map_ccaps_t *map);
orv_uint32_t orv_sam_raid_always_optimized_write(const orv_sam_packed_args_t *packed, const orv_sam_map_ccaps_t *map);
orv_uint32_t orv_sam_raid_no_optimized_write(const orv_sam_packed_args_t *packed, const orv_sam_map_ccaps_t *map);

/* Whether the request's write left parity dirty, as its layout answers it:
 * 0 with *dirty set, also (not dirty) for a layout without a record or
 * without the question; 7 without the request, its map or the flag. */
orv_status_t orv_sam_raid_check_if_parity_dirty(const orv_sam_packed_args_t *packed, orv_bool_t *dirty);

/* Prints every request in flight (the tracing ioctl's, for privileged
 * callers only). No capability or key byte is printed. */
void orv_sam_raid_dump_packed_args_list(void);
