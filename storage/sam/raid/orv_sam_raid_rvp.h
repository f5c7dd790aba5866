/*
 * The record of a read that verifies parity while it reads: one per
 * request (packed args' `rvp`), zeroed when made. The frame fills its
 * first fields; the layout's prepare step allocates the buffer and its
 * complete step compares and fills the rest.
 */
#pragma once

#include "common/orv_sg.h"
#include "common/orv_vl_bitmap.h"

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
