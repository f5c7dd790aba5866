/*
 * The RAID 5 steps of a read that verifies parity (request flag 0x40000):
 * the parity buffer the read's parity slices go into, the comparison of
 * each stripe's parity with the XOR of the data read, and the analysis
 * that checksums the stripes and reports parity errors to the file
 * manager.
 */
#pragma once

#include "fs/fm/client/orv_fm_client_conv.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"

/* The parity buffer of the request's stripes (the last one's slice as
 * long as its data); 5 without memory. */
orv_status_t orv_sam_raid_raid5_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed);
/* Compares each stripe's parity with the XOR of its data: a difference
 * clears the record's consistent flag, sets the stripe's bit and makes
 * the result's status 1816. Returns status, or its own failure (5, 7). */
orv_status_t orv_sam_raid_raid5_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status);
/* Report kinds. */
enum : orv_uint32_t {
    ORV_SAM_RAID5_PARITY_TRANSIENT = 2, /* an earlier read's mismatch is gone: the unit that changed */
    ORV_SAM_RAID5_PARITY_PERSISTENT = 3, /* this read's mismatch: every unit of the stripe */
};
/* Item flags of a report. */
enum : orv_uint32_t {
    ORV_SAM_RAID5_PARITY_ITEM_CHANGED = 1,
    ORV_SAM_RAID5_PARITY_ITEM_PARITY = 2,
};
inline constexpr orv_uint32_t ORV_SAM_RAID5_PARITY_MAX_ITEMS = 16; /* the wire's limit */

/* One parity report to the file manager and its reply (alive until the
 * reply's closure when it goes asynchronously). */
typedef struct orv_sam_raid_raid5_parity_report_s {
    orv_fm_obj_report_parity_args_t args;
    orv_fm_obj_report_parity_res_t res;
    orv_sm_report_parity_comp_t items[ORV_SAM_RAID5_PARITY_MAX_ITEMS];
    orv_sam_raid_rvp_report_t done;
    orv_sam_packed_args_t *packed;
} orv_sam_raid_raid5_parity_report_t;

/* Sends the report (tests watch it here): 55 when the request has a
 * completion callback and the reply comes through
 * orv_sam_raid_complete_read_verify_parity_closure (which frees nothing of
 * the report: the send's closure does), else the report's status. */
extern orv_status_t (*orv_sam_raid_raid5_report_parity_send)(orv_sam_raid_raid5_parity_report_t *report);

/* Checksums the stripes (CRC-32 of each data unit, then of the parity),
 * and reports at most one stripe: with the checksums of an earlier read
 * whose mismatch this read no longer sees, the first unit whose checksum
 * changed (kind 2); with request flag 0x80000 and a mismatch now, every
 * unit of the first inconsistent stripe (kind 3). With flag 0x80000 the
 * checksums go in the result. 0, 5, or 55 while the report is out. */
orv_status_t orv_sam_raid_raid5_analyze_read_verify_parity(orv_sam_packed_args_t *packed, void *report);
