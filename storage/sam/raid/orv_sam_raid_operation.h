/*
 * The RAID engine's door: the operation entry, the segment loop and the
 * request's finish. The entry checks the range against uncreated
 * components, fills the request's variable holder and chooses the
 * attribute-storing components on the caller's thread; everything after
 * runs on the socket dispatch threads: the loop asks the resource control
 * for tokens, cuts the next segment to what they cover and runs the
 * aggregation machine on it, until the request is done or failed. At
 * most one pass of the loop runs for a request at a time.
 *
 * Token formulas (n data components, S stripes left, T tokens granted,
 * m the faults of grouped RAID-N): the wish D and the minimum M of a
 * request, and the stripes K a grant of T covers, are in raid_tokens().
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_op.h"

extern orv_freelist_t *orv_sam_raid_agg_var_holder_freelist;
extern orv_freelist_t *orv_sam_raid_attr_set_freelist;
extern orv_shutdown_list_t *orv_sam_raid_shutdown_list;

/* The variable holder's and the attribute sets' freelists, on sl. */
orv_status_t orv_sam_raid_operation_init(orv_shutdown_list_t *sl);

/* The segment loop: first with status 0 and no packet, again from the
 * resource control with the packet granted later, and again after every
 * asynchronous pass with its status. */
void orv_sam_raid_launch_operation(void *packed, orv_uint64_t ignored, orv_sam_raid_rsrc_packet_t *packet,
                                   orv_status_t status);
void orv_sam_raid_launch_operation_adapter(void *packed, void *status);
/* A pass that went asynchronous ended: back into the loop on the
 * dispatch threads. */
void orv_sam_raid_agg_machine_closure(orv_sam_packed_args_t *packed, orv_status_t status);
/* Completes an asynchronous request: 55 when an error report or the
 * read-verify-parity completion goes on, else the callback's status. */
orv_status_t orv_sam_raid_agg_closure(orv_sam_packed_args_t *packed, orv_status_t status);
void orv_sam_raid_free_var_holder(orv_sam_raid_agg_var_holder_t *holder);

/* The tokens of one segment (exposed for the tests of the formulas). */
typedef struct orv_sam_raid_tokens_s {
    orv_uint32_t n;      /* data components */
    orv_uint64_t stripes; /* S */
    orv_uint32_t wish;   /* D */
    orv_uint32_t minimum; /* M */
    orv_bool_t one_segment; /* a grouped RAID-N write of width m + 1 */
} orv_sam_raid_tokens_t;
/* D and M for a request of stor_op on hdr with S stripes left. */
void orv_sam_raid_wish_tokens(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t n,
                              orv_bool_t degraded, orv_uint64_t stripes, orv_sam_raid_tokens_t *out);
/* K, the stripes a grant of T tokens covers. */
orv_uint64_t orv_sam_raid_stripes_for_tokens(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t n,
                                             orv_bool_t degraded, orv_uint32_t tokens);
