/*
 * The storage access manager: one call per read, write, attribute query,
 * attribute change, parity verification or length change of a file, which
 * it treats as one virtual object described by its aggregation map and the
 * component capabilities the file manager issued. A simple object (and a
 * read that one component can serve) goes to one object-storage command;
 * everything else to the RAID engine.
 *
 * Ownership: the caller owns the argument, object-security and result
 * records and its scatter-gather lists for the whole call; the manager owns
 * its request record (orv_sam_packed_args_t) from its freelist until just
 * before the caller's callback. A call that returns 55 completes through
 * its callback exactly once; any other status is final and no callback
 * follows. A null callback makes the call synchronous.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_list_dl.h"
#include "common/orv_opstat.h"
#include "common/orv_sg.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/common/orv_obsd_args.h"
#include "obsd/common/orv_obsd_res.h"
#include "storage/sm/common/orv_sm_attr.h"
#include "storage/sam/orv_sam_stats_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_freelist_s orv_freelist_t;

enum : orv_status_t {
    ORV_E_SAM_NO_ASC = 1752,                /* "SAM: No attribute-storing component object found in the map" */
    ORV_E_SAM_SIMPLE_FIRST_COMP = 1756,     /* "SAM Opitmization: Use simple obsd call for first component only" */
    ORV_E_SAM_SIMPLE_ALL_COMPS = 1757,      /* "SAM Opitmization: Use simple obsd call for all component" */
    ORV_E_SAM_NO_SIMPLE = 1758,             /* "SAM Opitmization: Do not use simple obsd" */
    ORV_E_SAM_READ_SPOOFED = 1765,          /* "SAM: Read data spoofed.  Raid engine bypassed" */
    ORV_E_SAM_COMP_NOT_CREATED = 1776,      /* "SAM Error: Component object not created" */
    ORV_E_SAM_BAD_OBJ_STATE = 1802,         /* "... other than normal or degraded mode" */
    ORV_E_SAM_DEGRADED = 1803,              /* "... cannot be performed on a degraded object" */
    ORV_E_SAM_BAD_DEV_ID = 1804,            /* "SAM Error: Device ID invalid for this operation" */
    ORV_E_SAM_NEW_MAP = 1806,               /* "SAM Error: New map and ccaps are needed" */
    ORV_E_SAM_INVALID_MAP = 1807,           /* "SAM Error: Invalid Map" */
    ORV_E_SAM_NO_LENGTH = 1809,             /* "SAM Error: RSRC_LENGTH attribute not specified" */
    ORV_E_SAM_COMP_NOT_IN_MAP = 1812,       /* "SAM Error: component not found in the object's map" */
    ORV_E_SAM_PIGGYBACK_RANGE = 1813,       /* "SAM Error: Piggybacked length setattr exceeds the range of the map" */
    ORV_E_SAM_BEYOND_MAX = 1814,            /* "SAM Error: Accessing beyond max object length" */
};

/* Storage operation codes (orv_stor_op_string). */
enum : orv_uint16_t {
    ORV_SAM_OP_READ = 8,
    ORV_SAM_OP_WRITE = 9,
    ORV_SAM_OP_GETATTR = 11,
    ORV_SAM_OP_SETATTR = 12,
    ORV_SAM_OP_VERIFY_PARITY = 18,
    ORV_SAM_OP_SET_LENGTH = 33,
};

/* Access flags handled here (the others pass on to commands). */
enum : orv_uint32_t {
    ORV_SAM_FLAG_RETURN_FAILURES = 0x4,
    ORV_SAM_FLAG_SET_LENGTH = 0x10000,
    ORV_SAM_FLAG_READ_VERIFY_PARITY = 0x40000,
    ORV_SAM_FLAG_CAPACITY_DELTAS = 0x400000,
};

/* The device-id type a virtual object's id must carry (top byte). */
inline constexpr orv_uint8_t ORV_SAM_DEV_ID_TYPE_OBJ = 2;
inline constexpr orv_uint8_t ORV_SAM_DEV_ID_TYPE_NO_SET_LENGTH = 6;
inline constexpr orv_uint8_t orv_sam_dev_id_type(orv_uint64_t dev_id) { return (orv_uint8_t)(dev_id >> 56); }

/* Inline component slots in a request record. */
inline constexpr orv_uint32_t ORV_SAM_INLINE_SLOTS = 10;
/* The option handler slot of "sam-use-ksam". */
inline constexpr orv_uint32_t ORV_SAM_OPT_HANDLER_SLOT = 9;

/* ---- the caller's records ---- */

/* One component's capability: its wire form, and the key holder that
 * signs the commands it authorises. */
typedef struct orv_sam_ccap_s {
    orv_uint32_t length;
    const orv_uint8_t *buffer;
    const orv_uint8_t *key;
} orv_sam_ccap_t;

typedef struct orv_sam_ccap_list_s {
    orv_uint32_t count;
    orv_sam_ccap_t *data; /* one per map component */
} orv_sam_ccap_list_t;

/* The map and component capabilities (read-only here). */
typedef struct orv_sam_map_ccaps_s {
    orv_agg_full_map_t full_map;
    orv_uint64_t cap_data_offset, cap_data_length;
    orv_sam_ccap_list_t ccaps;
    orv_uint64_t cap_handle;
    orv_timespec_t expiry; /* all zero: none */
    orv_uint32_t action_mask;
} orv_sam_map_ccaps_t;

typedef struct orv_sam_obj_sec_s {
    orv_sam_map_ccaps_t *map_ccaps;
} orv_sam_obj_sec_t;

/* A failure returned to the caller (flag 0x4). */
typedef struct orv_sam_direct_error_report_s {
    orv_uint64_t dev_id;
    orv_uint16_t stor_op;
    orv_uint32_t status;
} orv_sam_direct_error_report_t;
static_assert(sizeof(orv_sam_direct_error_report_t) == 16);

typedef struct orv_sam_failure_list_s {
    orv_uint32_t size; /* bytes */
    orv_uint32_t count;
    orv_sam_direct_error_report_t *data;
} orv_sam_failure_list_t;

/* One 64-bit capacity change per map component (flag 0x400000). */
typedef struct orv_sam_capacity_delta_list_s {
    orv_uint32_t size; /* bytes */
    orv_uint32_t count;
    orv_uint64_t *data;
} orv_sam_capacity_delta_list_t;

typedef struct orv_sam_read_checksum_s orv_sam_read_checksum_t;

typedef struct orv_sam_read_args_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t caller_word;
    const orv_sm_attr_spec_t *get_attributes;
    orv_uint64_t caller_word2;
    orv_uint64_t offset;
    /* A verified read's checksums (null or the engine's; freed with its
     * verification memory). */
    orv_sam_read_checksum_t *read_checksum;
} orv_sam_read_args_t;

typedef struct orv_sam_write_args_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t offset;
    const orv_sm_attr_set_t *set_attributes;
    const orv_sm_attr_spec_t *get_attributes;
} orv_sam_write_args_t;

typedef struct orv_sam_getattr_args_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t caller_word;
    const orv_sm_attr_spec_t *get_attributes;
} orv_sam_getattr_args_t;
/* A read's arguments serve unchanged as getattr arguments. */
static_assert(offsetof(orv_sam_read_args_t, get_attributes) == offsetof(orv_sam_getattr_args_t, get_attributes));

typedef struct orv_sam_setattr_args_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t new_length;
    const orv_sm_attr_set_t *set_attributes;
} orv_sam_setattr_args_t;

typedef struct orv_sam_verify_parity_args_s {
    orv_stor_obj_id_t obj_id;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint8_t mode; /* 0 none, 1 correct the specified components, 3 refused by RAID 5 */
    orv_uint16_t comp_count;
    const orv_uint64_t *comp_dev_ids;
    /* What a parity mismatch reports: bit 0 the differing words, bit 1
     * the lengths too; bits 1 and 2 dump the stripe, whose buffers go
     * (debug builds) to files in dump_dir, a relative directory below the
     * engine's configured dump directory. */
    orv_uint32_t report_flags;
    const char *dump_dir;
} orv_sam_verify_parity_args_t;

typedef struct orv_sam_read_res_s {
    orv_uint32_t status;
    orv_sam_failure_list_t failures;
    orv_uint64_t bytes_read;
    orv_sm_attr_set_t *attributes;
    orv_sam_read_checksum_t *read_checksum;
} orv_sam_read_res_t;

typedef struct orv_sam_write_res_s {
    orv_uint32_t status;
    orv_sam_failure_list_t failures;
    orv_uint64_t bytes_written;
    orv_uint64_t capacity_used_change;
    orv_uint32_t parity_dirty;
    orv_sm_attr_set_t *attributes;
} orv_sam_write_res_t;

typedef struct orv_sam_getattr_res_s {
    orv_uint32_t status;
    orv_sam_failure_list_t failures;
    orv_uint64_t caller_word;
    orv_sm_attr_set_t *attributes;
} orv_sam_getattr_res_t;

typedef struct orv_sam_setattr_res_s {
    orv_uint32_t status;
    orv_uint32_t caller_word;
    orv_sam_failure_list_t failures;
    orv_uint64_t capacity_used_change;
    orv_sam_capacity_delta_list_t deltas;
} orv_sam_setattr_res_t;
typedef orv_sam_setattr_res_t orv_sam_set_length_res_t;

/* A verify's copy of a stripe's read-back buffers: on a mismatch, or
 * always with request flag 0x1000000. The caller owns the buffers, each
 * of buffer_capacity bytes; a unit longer than that empties the table. */
inline constexpr orv_uint32_t ORV_SAM_PARITY_INFO_MAX = 16;
typedef struct orv_sam_parity_info_entry_s {
    void *buffer;
    orv_uint32_t length;
    orv_uint64_t dev_id;
    orv_uint32_t is_parity;
} orv_sam_parity_info_entry_t;
typedef struct orv_sam_parity_info_s {
    orv_uint32_t buffer_capacity;
    orv_uint32_t count;
    orv_sam_parity_info_entry_t entries[ORV_SAM_PARITY_INFO_MAX];
} orv_sam_parity_info_t;

typedef struct orv_sam_verify_parity_res_s {
    orv_uint32_t status;
    orv_uint32_t parity_ok; /* 1 on entry; the RAID engine clears it on a mismatch */
    orv_sam_parity_info_t *parity_info; /* or null */
    orv_uint64_t capacity_used_change;
    orv_sam_capacity_delta_list_t deltas;
    orv_sam_failure_list_t failures;
} orv_sam_verify_parity_res_t;

/* (first argument, second argument, result record, status). */
typedef void (*orv_sam_completion_t)(void *arg1, orv_uint64_t arg2, void *res, orv_status_t status);

/* ---- the request record ---- */

/* One component command: the OSD result and the command record, which
 * holds the call's arguments (initialised once per freelist item). */
typedef struct orv_sam_obsd_cmd_s {
    orv_obsd_cmd_res_t res;
    orv_obsd_command_t wire_data;
} orv_sam_obsd_cmd_t;

/* One component a request addresses. */
typedef struct orv_sam_comp_slot_s {
    orv_uint16_t position;
    orv_uint16_t comp_index;
    orv_stor_obj_id_t comp_obj_id;
    orv_sm_attr_set_t attr_set; /* the setattr engine's */
    const orv_sam_ccap_t *ccap;
    orv_sam_obsd_cmd_t *cmd;
} orv_sam_comp_slot_t;

typedef struct orv_sam_packed_args_s orv_sam_packed_args_t;
struct orv_sam_packed_args_s {
    orv_list_dl_t link; /* on the tracking list */
    orv_uint32_t flags;
    const orv_uint8_t *realm;
    void *args;
    orv_sam_obj_sec_t *obj_sec;
    orv_sg_entry_t *sg_list; /* &sg_first or null */
    orv_sg_entry_t sg_first;
    orv_sam_completion_t callback;
    void *arg1;
    orv_uint64_t arg2;
    void *res;
    void *res_buffer;
    orv_uint32_t res_buffer_length;
    orv_uint64_t offset, length;
    orv_sm_attr_spec_t obsd_attr_spec;
    orv_sm_attr_set_t obsd_attr_set; /* the converted shadow set of a setattr */
    orv_stor_obj_id_t obj_id;
    orv_uint16_t stor_op;
    orv_uint32_t cleared_word;
    orv_uint32_t errors_recorded;
    orv_sam_comp_slot_t inline_slots[ORV_SAM_INLINE_SLOTS];
    orv_sam_comp_slot_t *slots;
    orv_uint32_t slots_size; /* bytes allocated; 0: inline */
    orv_sam_map_ccaps_t *map_ccaps;
    orv_sam_failure_list_t *failures;
    orv_sam_capacity_delta_list_t *deltas;
    orv_sm_failure_report_a sm_failures;
    orv_uint32_t failures_allocated;
    orv_uint16_t engine_state;
    orv_uint32_t slot_count, outstanding;
    orv_status_t first_error;
    orv_uint32_t done;
    orv_spinlock_t obj_lock;
    orv_mutex_t packed_lock;
    orv_cond_t packed_cond;
    orv_uint16_t vp_count;
    orv_uint16_t vp_comp_index[ORV_SAM_INLINE_SLOTS];
    orv_uint64_t vp_comp_length[ORV_SAM_INLINE_SLOTS];
    orv_mutex_t raid_debug_mutex;
    orv_uint64_t raid_word;
    struct orv_sam_raid_agg_var_holder_s *raid_agg_var_holder; /* the RAID engine's, while it runs the request */
    orv_timespec_t deadline;
    orv_uint32_t deadline_given;
    orv_uint32_t seqnum;
    struct orv_sam_raid_rvp_s *rvp; /* the RAID engine's, while a read verifies parity */
    /* Everything above extended_cmd is zeroed on every get. */
    orv_sam_obsd_cmd_t *extended_cmd;
    orv_uint32_t extended;
    orv_timer_cc64_t op_timer;
};

/* An extended request record: the record and its own command record. */
typedef struct orv_sam_packed_args_ext_s {
    orv_sam_packed_args_t packed;
    orv_sam_obsd_cmd_t cmd;
} orv_sam_packed_args_ext_t;

/* ---- module ---- */


typedef struct orv_sam_raid1_stats_s {
    orv_uint64_t words[5];
} orv_sam_raid1_stats_t;
static_assert(sizeof(orv_sam_raid1_stats_t) == 40);

/* Freelist sizes, set before the first start (the file-system client
 * core sets them from its own). */
typedef struct orv_sam_freelist_params_s {
    orv_uint32_t max_items, initial_items, flags;
} orv_sam_freelist_params_t;
extern orv_sam_freelist_params_t orv_sam_packed_args_freelist_params;
extern orv_sam_freelist_params_t orv_sam_packed_args_ext_freelist_params;
extern orv_sam_freelist_params_t orv_sam_obsd_freelist_params;
extern orv_sam_freelist_params_t orv_sam_report_io_error_freelist_params;

extern orv_freelist_t *orv_sam_obsd_freelist;
extern orv_freelist_t *orv_sam_report_io_error_freelist;
extern orv_sam_api_stats_t orv_sam_api_stats;
extern orv_mutex_t orv_sam_api_stats_lock;
extern orv_sam_raid1_stats_t orv_sam_raid1_stats;
extern orv_mutex_t orv_sam_raid1_stats_lock;
extern orv_list_dl_holder_t orv_sam_tracking_list;
extern orv_mutex_t orv_sam_tracking_list_lock;
extern orv_sam_auto_opts_t orv_sam_auto_opts;

orv_status_t orv_sam_init(void);
void orv_sam_shutdown(void);
void orv_sam_shutdown_auto(void *ignored);
orv_bool_t orv_sam_check_initted(void);
orv_status_t orv_sam_init_on_shutdown_list(orv_shutdown_list_t *sl);

void orv_getopt_sam_apply_auto(orv_getopt_auto_t *option_block);
/* The module's load and unload: install and remove handler 9. */
orv_status_t orv_kernel_sam_init(void);
void orv_kernel_sam_shutdown(void);

/* The clock of deadlines and reports (tests move it). */
extern void (*orv_sam_gettime)(orv_timespec_t *now);
/* The command entry every component command goes through (tests replace
 * it with a device of their own). */
extern orv_status_t (*orv_sam_obsd_command)(orv_obsd_command_t *wire_data);

/* Takes a request record: 2 before start, 1804 a device-id type other
 * than 2, 1 an unserved layout, 5 no record, 1806 a map expiring within
 * 14 seconds. *out is null on every failure. */
orv_status_t orv_sam_get_packed_args(orv_uint64_t device_id, orv_uint32_t flags, const orv_uint8_t *realm, void *args,
                                     orv_sam_obj_sec_t *obj_sec, const orv_sg_entry_t *sg_list,
                                     const orv_timespec_t *deadline, orv_sam_completion_t callback, void *arg1,
                                     orv_uint64_t arg2, void *res, void *res_buffer, orv_uint32_t res_buffer_length,
                                     orv_bool_t extended, orv_sam_packed_args_t **out);
void orv_sam_put_packed_args(orv_sam_packed_args_t *packed);

/* The component's object id: its device id with the virtual object's
 * object number and group id. */
orv_stor_obj_id_t orv_sam_comp_obj_id(const orv_sam_packed_args_t *packed, orv_uint32_t comp_index);
/* The command record's fields every component command shares: the
 * slot's capability, key and device, the request's realm, flags and
 * deadline, and cb (null: synchronous) with the request and the slot. */
void orv_sam_fill_component_command(orv_sam_packed_args_t *packed, orv_sam_comp_slot_t *slot, orv_obsd_callback_t cb);
/* The wire flags every component command carries. */
orv_uint32_t orv_sam_access_flags_to_cmd_flags(orv_uint32_t flags);

/* ---- entry points ---- */

orv_status_t _orv_sam_read(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_read_args_t *args,
                           orv_sam_obj_sec_t *obj_sec, const orv_sg_entry_t *sg_list, const orv_timespec_t *deadline,
                           orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2, orv_sam_read_res_t *res,
                           void *res_buffer, orv_uint32_t res_buffer_length);
orv_status_t _orv_sam_write(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_write_args_t *args,
                            orv_sam_obj_sec_t *obj_sec, const orv_sg_entry_t *sg_list, const orv_timespec_t *deadline,
                            orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2, orv_sam_write_res_t *res,
                            void *res_buffer, orv_uint32_t res_buffer_length);
orv_status_t _orv_sam_getattr(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_getattr_args_t *args,
                              orv_sam_obj_sec_t *obj_sec, const orv_timespec_t *deadline,
                              orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2,
                              orv_sam_getattr_res_t *res, void *res_buffer, orv_uint32_t res_buffer_length);
orv_status_t _orv_sam_setattr(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_setattr_args_t *args,
                              orv_sam_obj_sec_t *obj_sec, const orv_timespec_t *deadline,
                              orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2,
                              orv_sam_setattr_res_t *res);
orv_status_t _orv_sam_verify_parity(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_verify_parity_args_t *args,
                                    orv_sam_obj_sec_t *obj_sec, const orv_timespec_t *deadline,
                                    orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2,
                                    orv_sam_verify_parity_res_t *res);
orv_status_t orv_sam_set_length(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_setattr_args_t *args,
                                orv_sam_obj_sec_t *obj_sec, orv_sam_completion_t callback, void *arg1,
                                orv_uint64_t arg2, orv_sam_set_length_res_t *res);

/* Finishes a call that went asynchronous: final status check (55 defers),
 * statistics, trace, release and the callback. */
void orv_sam_complete_call(orv_sam_packed_args_t *packed, orv_status_t status);
/* The same without the status check (the report engine's re-entry). */
void orv_sam_finish_call(orv_sam_packed_args_t *packed, orv_status_t status);

void orv_sam_read_res_t_free(orv_sam_read_res_t *res);
void orv_sam_write_res_t_free(orv_sam_write_res_t *res);
void orv_sam_getattr_res_t_free(orv_sam_getattr_res_t *res);
void orv_sam_setattr_res_t_free(orv_sam_setattr_res_t *res);
void orv_sam_verify_parity_res_t_free(orv_sam_verify_parity_res_t *res);
void orv_sam_set_length_res_t_free(orv_sam_set_length_res_t *res);

/* Allocates the capacity-delta list of a call with flag 0x400000: 0 or 5. */
orv_status_t orv_sam_alloc_capacity_deltas(orv_sam_packed_args_t *packed, orv_sam_capacity_delta_list_t *list);
