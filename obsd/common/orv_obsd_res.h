/*
 * Object-storage answers: the sense bytes, each command's response
 * parameters into its result record, and the two tables that turn a
 * storage action mask and security level into a capability's permission
 * and security-method bits. Integers are big-endian.
 *
 * Every reader is given the end of the bytes received: a response shorter
 * than its command's parameters is refused with 22 and nothing is read.
 * *next (when given) receives where the returned attributes or entries
 * start.
 */
#pragma once

#include "obsd/common/orv_obsd_args.h"

typedef struct orv_sm_attr_set_s orv_sm_attr_set_t;

typedef struct orv_obsd_sense_s {
    orv_uint8_t asc;
    orv_uint8_t ascq;
} orv_obsd_sense_t;

/* The first two bytes of the transport's sense buffer. */
void orv_obsd_sense_t_unmarshall(const orv_uint8_t *wire, orv_obsd_sense_t *sense);

/* Results start with the status the translation fills; attrs is the
 * caller's set that returned attributes go into (null: none asked). */
typedef struct orv_obsd_generic_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
} orv_obsd_generic_res_t;
typedef struct orv_obsd_create_group_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_obsd_object_group_id_t grp_id;
} orv_obsd_create_group_res_t;
typedef struct orv_obsd_create_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_obsd_obj_id_t obj_id; /* device and group copied from the command */
    orv_uint64_t value1;
    orv_uint64_t value2;
} orv_obsd_create_res_t;
/* SETATTR, CLEAR, CREATE_MULTI. */
typedef struct orv_obsd_value64_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint64_t value1;
} orv_obsd_value64_res_t;
typedef orv_obsd_value64_res_t orv_obsd_setattr_res_t, orv_obsd_clear_res_t, orv_obsd_create_multi_res_t;
typedef struct orv_obsd_read_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint32_t length; /* the bytes read */
} orv_obsd_read_res_t;
/* WRITE, APPEND, XOR_WRITE. */
typedef struct orv_obsd_write_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint64_t length; /* the bytes written */
    orv_uint64_t value1;
} orv_obsd_write_res_t;
typedef orv_obsd_write_res_t orv_obsd_append_res_t, orv_obsd_xor_write_res_t;
/* WRX, CLONE_GROUP, SETATTR_MULTI. */
typedef struct orv_obsd_value32_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint32_t value1;
} orv_obsd_value32_res_t;
typedef orv_obsd_value32_res_t orv_obsd_wrx_res_t, orv_obsd_clone_group_res_t, orv_obsd_setattr_multi_res_t;
typedef struct orv_obsd_list_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_timespec_t time;
    orv_uint32_t value1;
    orv_uint32_t value2;
} orv_obsd_list_res_t;
typedef orv_obsd_list_res_t orv_obsd_list_marked_res_t;
/* REMOVE, CLONE. */
typedef struct orv_obsd_value2_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint64_t value1;
    orv_uint64_t value2;
} orv_obsd_value2_res_t;
typedef orv_obsd_value2_res_t orv_obsd_remove_res_t, orv_obsd_clone_res_t;
/* READ_MAP (value2 unused), DIFF_READ: the map's entry count. */
typedef struct orv_obsd_map_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint64_t value1;
    orv_uint64_t value2;
    orv_uint32_t num_entries;
} orv_obsd_map_res_t;
typedef orv_obsd_map_res_t orv_obsd_read_map_res_t, orv_obsd_diff_read_res_t;
typedef struct orv_obsd_get_errors_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attrs;
    orv_uint32_t num_entries; /* 12-byte entries */
} orv_obsd_get_errors_res_t;

enum : orv_uint32_t {
    ORV_OBSD_MAP_ENTRY_LEN = 16,
    ORV_OBSD_ERROR_ENTRY_LEN = 12,
};

/* The parameter bytes of each command's response (0 for none), by action. */
orv_uint32_t orv_obsd_res_param_length(orv_uint32_t action_code);

/* Commands without parameters (REINITIALIZE, REMOVE_GROUP, GETATTR,
 * REPLACE, MOVE_SPACE, COMMIT_BUCKET, CLEAR_ERROR, CLONE_MULTI). */
orv_status_t orv_obsd_generic_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                               const orv_uint8_t **next);
orv_status_t orv_obsd_move_space_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                  const orv_uint8_t **next);
orv_status_t orv_obsd_commit_bucket_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                     const orv_uint8_t **next);
orv_status_t orv_obsd_clear_error_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next);
orv_status_t orv_obsd_clone_multi_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next);
orv_status_t orv_obsd_create_group_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                    const orv_uint8_t **next);
orv_status_t orv_obsd_create_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next);
orv_status_t orv_obsd_setattr_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                               const orv_uint8_t **next);
orv_status_t orv_obsd_clear_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                             const orv_uint8_t **next);
orv_status_t orv_obsd_read_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                            const orv_uint8_t **next);
orv_status_t orv_obsd_write_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                             const orv_uint8_t **next);
orv_status_t orv_obsd_append_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next);
orv_status_t orv_obsd_xor_write_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                 const orv_uint8_t **next);
orv_status_t orv_obsd_wrx_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                           const orv_uint8_t **next);
orv_status_t orv_obsd_list_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                            const orv_uint8_t **next);
orv_status_t orv_obsd_list_marked_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next);
orv_status_t orv_obsd_remove_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next);
orv_status_t orv_obsd_clone_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                             const orv_uint8_t **next);
orv_status_t orv_obsd_clone_group_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next);
orv_status_t orv_obsd_setattr_multi_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                     const orv_uint8_t **next);
orv_status_t orv_obsd_read_map_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                const orv_uint8_t **next);
orv_status_t orv_obsd_diff_read_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                 const orv_uint8_t **next);
orv_status_t orv_obsd_get_errors_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                  const orv_uint8_t **next);
orv_status_t orv_obsd_create_multi_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                    const orv_uint8_t **next);

typedef orv_status_t (*orv_obsd_res_unmarshall_fn)(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next);
/* The reader of an action code, or null when no command has it. */
orv_obsd_res_unmarshall_fn orv_obsd_res_reader(orv_uint32_t action_code);

/* Mapped bits into *permission; 0, or 1 when a bit outside the table
 * (0x0007FFFF) was set. */
orv_status_t orv_obsd_storactionmask_to_obsdpermission(orv_uint32_t action_mask, orv_uint32_t *permission);
/* Mapped bits into *method; 0, or 1 when a bit of 0xFC00 was set. */
orv_status_t orv_obsd_storseclevel_to_obsdsecurity(orv_uint16_t level, orv_uint16_t *method);
