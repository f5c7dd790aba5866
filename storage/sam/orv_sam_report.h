/*
 * Component failures: their recording per component, the final status
 * check of every storage-access call, and the report engine that tells the
 * file manager (or, failing that, the storage manager) which components
 * failed, so that the caller is told to fetch a new map and capabilities
 * (1806). With access flag 0x4 failures go back to the caller instead.
 *
 * Locks: failure records are allocated under the request's packed_lock and
 * changed under its obj_lock; the engine runs on one thread at a time for a
 * request, after all its component commands have finished.
 */
#pragma once

#include "storage/sam/orv_sam.h"

/* Report engine states (the stored value names the step that runs next). */
enum : orv_uint16_t {
    ORV_SAM_RIOE_ALLOCATE = 201,
    ORV_SAM_RIOE_FILL = 202,
    ORV_SAM_RIOE_SEND = 203,
    ORV_SAM_RIOE_CLASSIFY = 204,
    ORV_SAM_RIOE_FINISHED = 205,
};

enum : orv_status_t {
    ORV_E_SAM_OBSD_GROUP_QUOTA = 1513,     /* "OBSD: Group quota exceeded" */
    ORV_E_SAM_OBSD_NOT_FOUND = 1522,       /* "OBSD: Object not found" */
    ORV_E_SAM_OBSD_CAPACITY = 1524,        /* "OBSD: Device capacity exceeded" */
    ORV_E_SAM_OBSD_CAP_VERSION = 1580,     /* "OBSD: Capability version does not match" */
    ORV_E_SAM_SM_NOT_FOUND = 4210,         /* "SM: object not found" */
    ORV_E_SAM_SM_NOT_READY = 4235,         /* "SM: not ready to process requests (transient error)" */
    ORV_E_SAM_SM_OSD_CAPACITY = 4283,      /* "SM: OSD capacity exceeded" */
    ORV_E_SAM_FMM_CAPACITY = 14136,        /* "fmm: device capacity exceeded" */
    ORV_E_SAM_FM_CANNOT_DOWNGRADE = 15026, /* "fm_client: cannot downgrade to a server-supported version" */
};

/* Records one component's failure (the local status, else the device's). */
orv_status_t orv_sam_handle_obsd_error(orv_sam_packed_args_t *packed, orv_uint32_t local_status,
                                       orv_uint32_t osd_status, orv_uint16_t component_index, orv_uint16_t stor_op,
                                       orv_uint64_t offset, orv_uint64_t length);
orv_status_t orv_sam_allocate_sm_failure_report(orv_sam_packed_args_t *packed);
/* The last step of every call: status unchanged without failures; with
 * flag 0x4 the last failed entry's status; else the report engine's
 * answer, which may be 55. */
orv_status_t orv_sam_check_operation_status(orv_sam_packed_args_t *packed, orv_status_t status);
orv_status_t orv_sam_report_io_error_engine(orv_sam_packed_args_t *packed, void *buffer, orv_status_t status);
void orv_sam_report_io_error_engine__reenter_engine(orv_sam_packed_args_t *packed, void *buffer, orv_status_t status);
void orv_sam_report_parity_dirty(orv_sam_packed_args_t *packed, orv_status_t status);

void orv_sam_fill_in_direct_error_report(orv_sam_direct_error_report_t *entry, orv_uint16_t stor_op,
                                         orv_uint32_t status);
void orv_sam_fill_in_sm_error_report(orv_sm_failure_report_t *entry, const orv_sam_ccap_t *cap, orv_uint16_t stor_op,
                                     orv_uint64_t offset, orv_uint64_t length, orv_uint32_t status);
void orv_sam_fill_in_map_hint(const orv_agg_full_map_t *map, orv_uint64_t hint[2]);
orv_status_t orv_sam_unmarshall_cap_data_range_from_cap_otw(const orv_sam_ccap_t *cap, orv_uint64_t *offset,
                                                            orv_uint64_t *length);
/* Frees the request's storage-manager failure array. */
void orv_sam_free_sm_failures(orv_sam_packed_args_t *packed);

/* The manager call of the engine's send step (tests replace it): the
 * buffer's arguments to the file manager (to_fm) or the storage manager,
 * asynchronous with the request's callback; 55 or the reply's status. */
extern orv_status_t (*orv_sam_report_io_error_send)(orv_sam_packed_args_t *packed, orv_bool_t to_fm,
                                                    orv_timespec_t *deadline, void *buffer);
/* The wait between repeated sends (tests record it). */
extern void (*orv_sam_report_sleep)(const orv_timespec_t *span);
