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

typedef struct orv_obsd_sense_s {
    orv_uint8_t asc;
    orv_uint8_t ascq;
} orv_obsd_sense_t;

/* The first two bytes of the transport's sense buffer. */
void orv_obsd_sense_t_unmarshall(const orv_uint8_t *wire, orv_obsd_sense_t *sense);

/*
 * The result records: each starts with the status the translation fills.
 * attributes is the caller's set that returned attributes go into (it
 * must be given when the command asks for attributes); value and value2
 * are the device's 64-bit values, word a 32-bit one kept in 64 bits,
 * length the bytes the device transferred. Arrays (entries, attr_sets,
 * map) are the caller's, except GET_ERRORS' entries, which the
 * translation allocates with orv_obsd_client_malloc and the caller frees.
 */
typedef struct orv_obsd_generic_res_s {
    orv_uint32_t status;
} orv_obsd_generic_res_t;
typedef orv_obsd_generic_res_t orv_obsd_reinitialize_res_t, orv_obsd_remove_group_res_t, orv_obsd_move_space_res_t,
    orv_obsd_commit_bucket_res_t, orv_obsd_clear_error_res_t, orv_obsd_clone_multi_res_t;
/* CREATE_GROUP, CLONE_GROUP. */
typedef struct orv_obsd_create_group_res_s {
    orv_uint32_t status;
    orv_obsd_object_group_id_t group_id;
    orv_sm_attr_set_t *attributes;
} orv_obsd_create_group_res_t;
typedef orv_obsd_create_group_res_t orv_obsd_clone_group_res_t;
typedef struct orv_obsd_create_res_s {
    orv_uint32_t status;
    orv_obsd_obj_id_t obj_id; /* device and group copied from the command */
    orv_uint64_t value;
    orv_uint64_t word;
    orv_sm_attr_set_t *attributes;
} orv_obsd_create_res_t;
/* SETATTR, CLEAR. */
typedef struct orv_obsd_setattr_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attributes;
    orv_uint64_t value;
} orv_obsd_setattr_res_t;
typedef orv_obsd_setattr_res_t orv_obsd_clear_res_t;
/* GETATTR, REPLACE. */
typedef struct orv_obsd_getattr_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attributes;
} orv_obsd_getattr_res_t;
typedef orv_obsd_getattr_res_t orv_obsd_replace_res_t;
/* LIST: entries and attr_sets hold the argument's max_entries each
 * (attr_sets only when attributes are asked for); form 0 lists groups. */
typedef struct orv_obsd_list_res_s {
    orv_uint32_t status;
    orv_timespec_t time;
    orv_uint32_t form;
    orv_uint32_t count;
    orv_stor_obj_id_t *entries;
    orv_sm_attr_set_t *attr_sets;
} orv_obsd_list_res_t;
typedef struct orv_obsd_remove_res_s {
    orv_uint32_t status;
    orv_uint64_t value;
    orv_uint64_t value2;
} orv_obsd_remove_res_t;
typedef struct orv_obsd_clone_res_s {
    orv_uint32_t status;
    orv_obsd_obj_id_t obj_id; /* device from the command, group its dest_group */
    orv_sm_attr_set_t *attributes;
    orv_uint64_t value;
} orv_obsd_clone_res_t;
/* WRITE, XOR_WRITE. */
typedef struct orv_obsd_write_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attributes;
    orv_uint64_t word; /* the bytes written */
    orv_uint64_t value;
} orv_obsd_write_res_t;
typedef orv_obsd_write_res_t orv_obsd_xor_write_res_t;
typedef struct orv_obsd_append_res_s {
    orv_uint32_t status;
    orv_uint64_t word; /* the bytes written */
    orv_sm_attr_set_t *attributes;
    orv_uint64_t value; /* where they went */
} orv_obsd_append_res_t;
/* WRX: sg receives the bytes read back. */
typedef struct orv_obsd_wrx_res_s {
    orv_uint32_t status;
    orv_sm_attr_set_t *attributes;
    orv_uint64_t length;
    orv_sg_entry_t *sg;
    orv_uint64_t value;
} orv_obsd_wrx_res_t;
/* READ_MAP; map.size is the caller's room and receives the count. */
typedef struct orv_obsd_read_map_res_s {
    orv_uint32_t status;
    orv_uint64_t value;
    orv_uint32_t count;
    orv_obsd_data_type_map_a map;
} orv_obsd_read_map_res_t;
typedef struct orv_obsd_diff_read_res_s {
    orv_uint32_t status;
    orv_uint64_t value;
    orv_uint64_t value2;
    orv_uint32_t count;
    orv_obsd_data_type_map_a map;
} orv_obsd_diff_read_res_t;
/* LIST_MARKED: entries holds the argument's max_entries. */
typedef struct orv_obsd_list_marked_res_s {
    orv_uint32_t status;
    orv_timespec_t time;
    orv_uint32_t form;
    orv_uint32_t count;
    orv_stor_obj_id_t *entries;
} orv_obsd_list_marked_res_t;
typedef struct orv_obsd_create_multi_res_s {
    orv_uint32_t status;
    orv_uint64_t value;
} orv_obsd_create_multi_res_t;
typedef struct orv_obsd_get_errors_res_s {
    orv_uint32_t status;
    orv_uint32_t count;
    orv_uint32_t capacity;
    orv_stor_obj_id_t *entries;
} orv_obsd_get_errors_res_t;
/* READ: sg receives the data. */
typedef struct orv_obsd_read_res_s {
    orv_uint32_t status;
    orv_uint64_t length;
    orv_sm_attr_set_t *attributes;
    orv_sg_entry_t *sg;
} orv_obsd_read_res_t;
/* SETATTR_MULTI: entries holds capacity values (capacity 0: none read). */
typedef struct orv_obsd_setattr_multi_res_s {
    orv_uint32_t status;
    orv_uint32_t capacity;
    orv_uint64_t *entries;
    orv_uint32_t count;
} orv_obsd_setattr_multi_res_t;

/* Every result record, for callers that keep one of any command. */
typedef union orv_obsd_cmd_res_u {
    orv_obsd_generic_res_t generic;
    orv_obsd_create_group_res_t create_group;
    orv_obsd_create_res_t create;
    orv_obsd_setattr_res_t setattr;
    orv_obsd_getattr_res_t getattr;
    orv_obsd_list_res_t list;
    orv_obsd_remove_res_t remove;
    orv_obsd_clone_res_t clone;
    orv_obsd_write_res_t write;
    orv_obsd_append_res_t append;
    orv_obsd_wrx_res_t wrx;
    orv_obsd_read_map_res_t read_map;
    orv_obsd_diff_read_res_t diff_read;
    orv_obsd_list_marked_res_t list_marked;
    orv_obsd_create_multi_res_t create_multi;
    orv_obsd_get_errors_res_t get_errors;
    orv_obsd_read_res_t read;
    orv_obsd_setattr_multi_res_t setattr_multi;
} orv_obsd_cmd_res_t;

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
