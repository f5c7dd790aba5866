/*
 * Reads that verify parity while they read (request flag 0x40000): the
 * layout-independent frame around the layouts' steps. The prepare step
 * checks that verification applies (else the read goes on unverified),
 * makes the request's verification record with one bitmap bit per stripe
 * and calls the layout's prepare step, which allocates the verification
 * buffer; stripe creation appends slices of that buffer to units; once the
 * read is done the complete step runs the layout's compare and analyse
 * steps and releases the memory, unless the analysis sent a parity report,
 * whose closure completes the caller's read.
 */
#pragma once

#include "common/orv_sg.h"
#include "common/orv_vl_bitmap.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

typedef struct orv_sam_raid_rvp_s {
    void *buffer;         /* the layout's: copies of what the caller does not get */
    char *buffer_pos;     /* where the next unit's space starts */
    orv_int32_t buffer_size;
    void *args_p;         /* the request's argument and result records */
    void *res_p;
    orv_uint32_t num_stripes;
    orv_uint32_t layout_word;
    orv_vl_bitmap_t stripe_bitmap; /* one bit per stripe found inconsistent */
    /* The layouts' complete steps. */
    orv_uint32_t consistent;
    orv_uint64_t stripe_unit;
    orv_uint64_t first_stripe_index;
    orv_sg_entry_t cursor; /* where the comparison stands in the caller's list */
    orv_status_t status;
} orv_sam_raid_rvp_t;

/* Checksums of what a verified read read: one block, the header followed
 * by `count` zeroed words; `extra_checksums` is a separate array. */
struct orv_sam_read_checksum_s {
    orv_uint32_t *checksums; /* right after the header */
    orv_uint32_t count;
    orv_uint32_t extra_count;
    orv_uint32_t *extra_checksums;
    orv_vl_bitmap_t stripe_bitmap; /* the stripes the read found inconsistent */
};
typedef orv_sam_read_checksum_t orv_sam_raid_read_checksum_t;

enum : orv_status_t {
    ORV_E_SAM_UNALIGNED_RANGE = 1815, /* "SAM Error: Range is not properly aligned to stripe boundaries" */
};

/* Request flag: the result record carries a read-checksum record too. */
inline constexpr orv_uint32_t ORV_SAM_FLAG_RESULT_READ_CHECKSUM = 0x80000;

/* How a layout's parity report went, handed to the closure below. */
typedef struct orv_sam_raid_rvp_report_s {
    orv_status_t status;
} orv_sam_raid_rvp_report_t;

/* Before a verified read is cut into stripes. 0 with flag 0x40000 cleared
 * when verification does not apply (no layout steps, length 0, a map that
 * is not normal); 1815 when the read does not start on a stripe boundary,
 * 5, 7 or the layout's failure, each leaving no record behind. */
orv_status_t orv_sam_raid_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed);
/* Appends the next `length` bytes of the request's verification buffer to
 * the unit's list: its comp_length and rvp_length grow by them and it
 * takes the flag bits; a trace record of trace_type tells where. 7 without
 * a buffer or when the slice does not fit what is left of it. */
orv_status_t orv_sam_raid_setup_rvp_buffer_in_stripe_unit(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_unit_t *unit,
                                                          orv_uint16_t flags, orv_uint32_t length,
                                                          orv_uint32_t trace_type);
/* A record of count zeroed checksums: 7 without out, 5 without memory. */
orv_status_t orv_sam_raid_allocate_read_checksum(orv_uint32_t count, orv_sam_read_checksum_t **out);
/* Frees *record and its extra array and clears *record; null is ignored. */
void orv_sam_raid_free_read_checksum(orv_sam_read_checksum_t **record);
/* Frees the request's verification buffer, bitmap, checksum records and
 * record, and clears `rvp`; a null request is ignored. */
void orv_sam_raid_free_rvp_related_memory(orv_sam_packed_args_t *packed);
/* Once the RAID operation of a verified read has finished: the layout's
 * complete and analyse steps when the read succeeded and returned bytes.
 * 55 when the analysis sent a parity report (the memory stays until its
 * closure); else the memory is released and the outcome returned.
 * caller_tag (the caller's source line) only marks the trace record. */
orv_status_t _orv_sam_raid_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status,
                                                       orv_uint32_t caller_tag);
/* The parity report's completion: releases the memory and completes the
 * caller's read with status 0 (a failed report is only logged). A caller
 * without a completion callback is waiting on the request: it is woken. */
void orv_sam_raid_complete_read_verify_parity_closure(const orv_sam_raid_rvp_report_t *report,
                                                      orv_sam_packed_args_t *packed);
