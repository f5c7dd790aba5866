/*
 * RAID 1 read-verify-parity: a read that fetched every replica (the
 * caller's list holds replica 0, the request's verification buffer the
 * replicas 1 to r - 1, each as long as the read) compares them. Also used
 * by grouped RAID 5 objects two components wide (RAID 10), per stripe.
 * Differing replicas are no failure of the steps: the record's consistent
 * flag goes to 0 and the result's status to 1816.
 */
#pragma once

#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"

/* The verification buffer of (r - 1) read lengths: 0, 5, or 7 without a
 * verification record. */
orv_status_t orv_sam_raid_raid1_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed);
/* Compares the replicas once the read is done; returns the read's status. */
orv_status_t orv_sam_raid_raid1_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status);
/* 49: RAID 1 reports nothing to the managers. */
orv_status_t orv_sam_raid_raid1_analyze_read_verify_parity(orv_sam_packed_args_t *packed, void *report);

/* Compares `length` bytes of buffer with the list from *cursor: *same 1
 * when equal; *next where the list stands after them (zeroed at its end).
 * 7 (same 0) without buffer or cursor; 22 (same 0) when the list ends
 * first. */
orv_status_t orv_sam_raid_raid1_mem_cmp_with_sg(orv_sam_packed_args_t *packed, const orv_sg_entry_t *cursor,
                                                const void *buffer, orv_uint64_t length, orv_uint32_t *same,
                                                orv_sg_entry_t *next);
