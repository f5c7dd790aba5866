/*
 * The RAID 5 steps of a read that verifies parity (request flag 0x40000):
 * the parity buffer the read's parity slices go into, the comparison of
 * each stripe's parity with the XOR of the data read, and the analysis
 * that checksums the stripes and reports parity errors to the file
 * manager.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_types.h"

/* The parity buffer of the request's stripes (the last one's slice as
 * long as its data); 5 without memory. */
orv_status_t orv_sam_raid_raid5_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed);
/* Compares each stripe's parity with the XOR of its data: a difference
 * clears the record's consistent flag, sets the stripe's bit and makes
 * the result's status 1816. Returns status, or its own failure (5, 7). */
orv_status_t orv_sam_raid_raid5_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status);
/* Checksums and parity reports; 55 when the report went asynchronous. */
orv_status_t orv_sam_raid_raid5_analyze_read_verify_parity(orv_sam_packed_args_t *packed, void *report);
