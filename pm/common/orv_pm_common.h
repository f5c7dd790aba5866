/*
 * The policy-manager common module: the records the kernel client keeps
 * for its two policy-manager operations (report_space and
 * report_space_volume) with their conversions to and from the versioned
 * wire records, and the LUN-number text helpers.
 */
#pragma once

#include "common/orv_types.h"
#include "pm/common/orv_pm_ops_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_PM_E_NO_MANAGER = 2504,
    ORV_PM_E_UNKNOWN_VOLUME = 2515,
    ORV_PM_E_DELAY_RETRY = 2516,
};

/* ---- version-independent records --------------------------------------- */

typedef struct orv_pm_report_space_args_s {
    orv_uint64_t selector; /* the kernel module sends 0 */
} orv_pm_report_space_args_t;
typedef struct orv_pm_report_space_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t val_a;
    orv_uint32_t osd_blade_count;
    orv_uint64_t baygroup_total_bytes, baygroup_free_bytes, bucket_0_total_bytes, bucket_0_free_bytes,
        bucket_1_total_bytes, count_5;
} orv_pm_report_space_res_t;
static_assert(sizeof(orv_pm_report_space_res_t) == 72);

typedef struct orv_pm_report_space_volume_args_s {
    orv_uint32_t zero_1;
    orv_volume_id_t volume_id;
    orv_uint32_t zero_2;
} orv_pm_report_space_volume_args_t;

/* The thirteen byte counts, in wire order. */
enum : orv_uint32_t {
    ORV_PM_BAYGROUP_TOTAL_BYTES,
    ORV_PM_BAYGROUP_FREE_BYTES,
    ORV_PM_BUCKET_0_TOTAL_BYTES,
    ORV_PM_BUCKET_0_FREE_BYTES,
    ORV_PM_BUCKET_1_TOTAL_BYTES,
    ORV_PM_COUNT_5,
    ORV_PM_LIVE_SNAPSHOT_BYTES,
    ORV_PM_OTHER_SNAPSHOT_BYTES,
    ORV_PM_COUNT_8,
    ORV_PM_HARD_QUOTA_BYTES,
    ORV_PM_SOFT_QUOTA_BYTES,
    ORV_PM_COUNT_11,
    ORV_PM_COUNT_12,
    ORV_PM_SPACE_COUNTS,
};
typedef struct orv_pm_report_space_volume_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t val_a;
    orv_uint32_t baygroup;
    orv_uint32_t val_b;
    orv_uint64_t val_c;
    orv_uint32_t osd_blade_count;
    orv_uint32_t osd_spare_count; /* written by version 4 only */
    orv_uint32_t val_d;
    orv_uint64_t counts[ORV_PM_SPACE_COUNTS];
    orv_uint16_t val_e;
    orv_uint64_t val_f, val_g; /* versions 2 to 4 */
} orv_pm_report_space_volume_res_t;
static_assert(sizeof(orv_pm_report_space_volume_res_t) == 176);

/* The user-space tools' operations (version 1 each): the caller's values
 * in_<n> and the policy manager's out_<n>, carried unread. Each result
 * has the wire record's layout with version in the first word and the
 * status in the second. */
typedef struct orv_pm_activity_indicator_args_s {
    orv_uint32_t in_1, in_2;
} orv_pm_activity_indicator_args_t;
typedef struct orv_pm_activity_indicator_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t out_1;
    orv_uint8_t out_2;
    orv_uint16_t out_3, out_4;
    orv_uint32_t out_5;
    orv_uint64_t out_6, out_7, out_8, out_9, out_10;
} orv_pm_activity_indicator_res_t;
static_assert(sizeof(orv_pm_activity_indicator_res_t) == 72);

typedef struct orv_pm_report_space_baygroup_args_s {
    orv_uint32_t in_1, in_2;
} orv_pm_report_space_baygroup_args_t;
typedef struct orv_pm_report_space_baygroup_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t out_1;
    orv_uint8_t out_2;
    orv_uint32_t out_3, out_4, out_5, out_6;
    orv_uint64_t out_7, out_8, out_9, out_10, out_11, out_12, out_13, out_14, out_15, out_16, out_17, out_18;
    orv_uint16_t out_19;
    orv_uint64_t out_20, out_21;
} orv_pm_report_space_baygroup_res_t;
static_assert(sizeof(orv_pm_report_space_baygroup_res_t) == 160);

/* Carries nothing: the caller passes an empty record. */
typedef struct orv_pm_morphology_change_kick_args_s {
} orv_pm_morphology_change_kick_args_t;
typedef struct orv_pm_morphology_change_kick_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t out_1;
} orv_pm_morphology_change_kick_res_t;
static_assert(sizeof(orv_pm_morphology_change_kick_res_t) == 16);

typedef struct orv_pm_blade_drain_status_args_s {
    orv_uint32_t in_1;
    orv_uint8_t in_2[32];
} orv_pm_blade_drain_status_args_t;
static_assert(sizeof(orv_pm_blade_drain_status_args_t) == 36);
typedef struct orv_pm_blade_drain_status_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t out_1, out_2, out_3, out_4, out_5, out_6, out_7, out_8;
    orv_uint32_t out_9;
} orv_pm_blade_drain_status_res_t;
static_assert(sizeof(orv_pm_blade_drain_status_res_t) == 80);

typedef struct orv_pm_event_reset_args_s {
    orv_uint32_t in_1;
} orv_pm_event_reset_args_t;
typedef struct orv_pm_event_reset_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint64_t out_1;
} orv_pm_event_reset_res_t;
static_assert(sizeof(orv_pm_event_reset_res_t) == 16);

/* ---- conversions (profile hooks) ---------------------------------------- */
orv_status_t orv_pm_report_space_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_pm_report_space_rpc_v1_to_res(void *rpc_res, void *res);
orv_status_t orv_pm_report_space_volume_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_pm_report_space_volume_args_to_rpc_v2(void *args, void *rpc_args);
orv_status_t orv_pm_report_space_volume_args_to_rpc_v3(void *args, void *rpc_args);
orv_status_t orv_pm_report_space_volume_args_to_rpc_v4(void *args, void *rpc_args);
orv_status_t orv_pm_report_space_volume_rpc_v1_to_res(void *rpc_res, void *res);
orv_status_t orv_pm_report_space_volume_rpc_v2_to_res(void *rpc_res, void *res);
orv_status_t orv_pm_report_space_volume_rpc_v3_to_res(void *rpc_res, void *res);
orv_status_t orv_pm_report_space_volume_rpc_v4_to_res(void *rpc_res, void *res);
/* Fixed records: nothing to free. */
void orv_pm_rpc_record_free(void *rpc_record);

/* The user-space tools' operations. Each argument conversion copies the
 * caller's values behind target_mgr (morphology_change_kick's copies
 * nothing); each result conversion writes 0 into version, the status into
 * the second word and every other field to its own offset. */
#define ORV_PM_USER_OP_HOOKS(op)                                                                                  \
    orv_status_t orv_pm_##op##_args_to_rpc_v1(void *args, void *rpc_args);                                     \
    orv_status_t orv_pm_##op##_rpc_v1_to_res(void *rpc_res, void *res);                                        \
    void orv_pm_##op##_args_rpc_v1_free(void *rpc_args);                                                       \
    void orv_pm_##op##_res_rpc_v1_free(void *rpc_res);
ORV_PM_USER_OP_HOOKS(activity_indicator)
ORV_PM_USER_OP_HOOKS(report_space_baygroup)
ORV_PM_USER_OP_HOOKS(morphology_change_kick)
ORV_PM_USER_OP_HOOKS(blade_drain_status)
ORV_PM_USER_OP_HOOKS(event_reset)
#undef ORV_PM_USER_OP_HOOKS

/* ---- the module ----------------------------------------------------------- */
orv_status_t orv_pm_common_init(void);
void orv_pm_common_shutdown(void);
orv_bool_t orv_pm_common_check_initted(void);
orv_status_t orv_pm_common_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_status_t orv_kernel_pm_common_init(void);
void orv_kernel_pm_common_shutdown(void);

/* ---- LUN numbers in texts ------------------------------------------------- */
/* The buffer length (terminator included) text needs with its first
 * "<LUN#>" replaced by lun in decimal; without the marker strlen + 1. */
orv_uint32_t orv_pmm_strlen_with_lun(const char *text, orv_uint64_t lun);
/* Copies text with its first "<LUN#>" replaced; dest holds
 * orv_pmm_strlen_with_lun bytes. */
void orv_pmm_strcpy_with_lun(char *dest, const char *text, orv_uint64_t lun);
