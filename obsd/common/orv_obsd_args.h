/*
 * The argument records of the object-storage commands: what a caller
 * names for each command, its attribute lists and its data. An
 * object is named by device, group and object number; the device id picks
 * the session and never travels in a block.
 */
#pragma once

#include "common/orv_sg.h"
#include "obsd/common/orv_obsd_rpc_types_wire.h"
#include "storage/sm/common/orv_sm_attr.h"

typedef struct orv_obsd_obj_id_s {
    orv_uint64_t dev_id;
    orv_obsd_object_group_id_t grp_id;
    orv_obsd_object_id_t obj_id;
} orv_obsd_obj_id_t;

/* The action codes: each command's index in the operation table. */
typedef enum orv_obsd_action_e : orv_uint16_t {
    ORV_OBSD_REINITIALIZE = 1,
    ORV_OBSD_CREATE_GROUP = 5,
    ORV_OBSD_CREATE = 6,
    ORV_OBSD_REMOVE_GROUP = 7,
    ORV_OBSD_CLONE_GROUP = 8,
    ORV_OBSD_SETATTR = 11,
    ORV_OBSD_GETATTR = 12,
    ORV_OBSD_LIST = 14,
    ORV_OBSD_REMOVE = 15,
    ORV_OBSD_CLONE = 16,
    ORV_OBSD_WRITE = 18,
    ORV_OBSD_APPEND = 19,
    ORV_OBSD_CLEAR = 20,
    ORV_OBSD_XOR_WRITE = 21,
    ORV_OBSD_WRX = 22,
    ORV_OBSD_REPLACE = 23,
    ORV_OBSD_READ_MAP = 24,
    ORV_OBSD_DIFF_READ = 25,
    ORV_OBSD_MOVE_SPACE = 26,
    ORV_OBSD_COMMIT_BUCKET = 27,
    ORV_OBSD_LIST_MARKED = 28,
    ORV_OBSD_CREATE_MULTI = 29,
    ORV_OBSD_GET_ERRORS = 30,
    ORV_OBSD_CLEAR_ERROR = 31,
    ORV_OBSD_READ = 33,
    ORV_OBSD_SETATTR_MULTI = 34,
    ORV_OBSD_CLONE_MULTI = 35,
    ORV_OBSD_ACTION_MAX = 36,
} orv_obsd_action_t;

/*
 * What a caller names for each command. Pointers are the caller's and stay
 * valid until the command completes: get_attributes the attributes to
 * return (null or an empty request: none), set_attributes the attributes
 * to change (only the modified ones travel), data_buffer the data to
 * write. length goes out as its low 32 bits where the block has a 32-bit
 * field; more than 2^32-1 bytes of data are refused with 7.
 */
typedef struct orv_obsd_reinitialize_s {
    const orv_sm_attr_set_t *set_attributes;
    orv_uint16_t options;
} orv_obsd_reinitialize_t;
typedef struct orv_obsd_create_group_s {
    orv_obsd_object_group_id_t group;
    orv_uint16_t options;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
} orv_obsd_create_group_t;
/* CREATE, WRITE and XOR_WRITE. */
typedef struct orv_obsd_create_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    orv_uint64_t starting_byte;
    orv_uint64_t length;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
    const orv_sg_entry_t *data_buffer;
} orv_obsd_create_t;
typedef orv_obsd_create_t orv_obsd_write_t;
typedef orv_obsd_create_t orv_obsd_xor_write_t;
typedef struct orv_obsd_wrx_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    orv_uint64_t starting_byte;
    orv_uint64_t length;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
    const orv_sg_entry_t *write_buffer;
} orv_obsd_wrx_t;
typedef struct orv_obsd_remove_group_s {
    orv_uint16_t options;
    orv_obsd_object_group_id_t group;
} orv_obsd_remove_group_t;
typedef struct orv_obsd_clone_group_s {
    orv_uint16_t options;
    orv_obsd_object_group_id_t group;
    orv_obsd_object_group_id_t clone_group;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
} orv_obsd_clone_group_t;
typedef struct orv_obsd_setattr_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
} orv_obsd_setattr_t;
typedef struct orv_obsd_getattr_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    const orv_sm_attr_spec_t *get_attributes;
} orv_obsd_getattr_t;
/* filter_length is written by the command: the filter's bytes. */
typedef struct orv_obsd_list_s {
    orv_uint16_t options;
    orv_obsd_object_group_id_t group;
    const orv_sm_ext_attr_set_t *filter_spec;
    orv_uint64_t starting_id;
    orv_uint32_t max_entries;
    const orv_sm_attr_spec_t *get_attributes;
    orv_uint32_t filter_length;
} orv_obsd_list_t;
typedef struct orv_obsd_remove_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
} orv_obsd_remove_t;
typedef struct orv_obsd_clone_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    orv_obsd_object_group_id_t dest_group;
    orv_obsd_object_id_t dest_object;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
} orv_obsd_clone_t;
typedef struct orv_obsd_replace_s {
    orv_uint16_t options;
    orv_obsd_object_group_id_t group_one, group_two;
    orv_obsd_object_id_t object_one, object_two;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
} orv_obsd_replace_t;
typedef struct orv_obsd_read_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    orv_uint64_t starting_byte;
    orv_uint64_t length;
    orv_uint32_t prefetch_amount;
    orv_uint16_t cluster_tag_id;
    orv_uint8_t cluster_size;
    orv_uint8_t cluster_seqnum;
    const orv_sm_attr_spec_t *get_attributes;
} orv_obsd_read_t;
typedef struct orv_obsd_append_s {
    orv_uint16_t options;
    orv_obsd_object_group_id_t group;
    orv_obsd_object_id_t object;
    orv_uint64_t min_start_byte;
    orv_uint64_t length;
    orv_uint8_t direction;
    orv_uint64_t relative_offset;
    orv_uint64_t max_length;
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
    const orv_sg_entry_t *data_buffer;
} orv_obsd_append_t;
typedef struct orv_obsd_clear_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    orv_uint64_t starting_byte;
    orv_uint64_t length; /* sent whole */
    const orv_sm_attr_spec_t *get_attributes;
    const orv_sm_attr_set_t *set_attributes;
} orv_obsd_clear_t;
typedef struct orv_obsd_read_map_s {
    orv_obsd_obj_id_t obj_id;
    orv_uint64_t starting_byte;
    orv_uint32_t max_entries;
    orv_uint16_t data_type_specifiers;
    orv_uint16_t options;
} orv_obsd_read_map_t;
typedef struct orv_obsd_diff_read_s {
    orv_obsd_obj_id_t obj_id1;
    orv_obsd_obj_id_t obj_id2;
    orv_uint64_t starting_byte;
    orv_uint32_t max_entries;
    orv_uint16_t options;
} orv_obsd_diff_read_t;
typedef struct orv_obsd_move_space_s {
    orv_uint16_t bucket_one;
    orv_uint16_t bucket_two;
    orv_uint64_t byte_count;
    orv_uint16_t options;
} orv_obsd_move_space_t;
typedef struct orv_obsd_commit_bucket_s {
    orv_uint16_t bucket_one;
    orv_uint16_t bucket_two;
    orv_uint16_t options;
} orv_obsd_commit_bucket_t;
/* The entry count stays on the client. */
typedef struct orv_obsd_list_marked_s {
    orv_obsd_object_group_id_t group;
    orv_uint32_t max_entries;
    orv_uint16_t options;
} orv_obsd_list_marked_t;
/* group_list_length is written by the command (4 per group). */
typedef struct orv_obsd_create_multi_s {
    orv_uint64_t dev_id;
    orv_obsd_object_id_t object;
    orv_uint16_t options;
    const orv_sm_attr_set_t *set_attributes;
    orv_obsd_group_id_a groups;
    orv_uint32_t group_list_length;
} orv_obsd_create_multi_t;
typedef struct orv_obsd_get_errors_s {
    orv_uint16_t options;
} orv_obsd_get_errors_t;
typedef struct orv_obsd_clear_error_s {
    orv_obsd_obj_id_t obj_id;
    orv_uint16_t options;
} orv_obsd_clear_error_t;
/* group_list_length is written by the command (4 per group, plus 4). */
typedef struct orv_obsd_setattr_multi_s {
    orv_uint16_t options;
    orv_obsd_object_id_t obj_id;
    orv_obsd_group_id_a grp_ids;
    const orv_sm_attr_set_t *set_attributes;
    orv_uint32_t group_list_length;
} orv_obsd_setattr_multi_t;
typedef struct orv_obsd_clone_multi_s {
    orv_uint16_t options;
    orv_obsd_obj_id_t obj_id;
    orv_obsd_group_id_a grp_ids;
    orv_uint32_t group_list_length;
} orv_obsd_clone_multi_t;

/* One command's arguments; the action code says which member. */
typedef union orv_obsd_cmd_args_u {
    orv_obsd_reinitialize_t reinitialize;
    orv_obsd_create_group_t create_group;
    orv_obsd_create_t create;
    orv_obsd_remove_group_t remove_group;
    orv_obsd_clone_group_t clone_group;
    orv_obsd_setattr_t setattr;
    orv_obsd_getattr_t getattr;
    orv_obsd_list_t list;
    orv_obsd_remove_t remove;
    orv_obsd_clone_t clone;
    orv_obsd_write_t write;
    orv_obsd_append_t append;
    orv_obsd_clear_t clear;
    orv_obsd_xor_write_t xor_write;
    orv_obsd_wrx_t wrx;
    orv_obsd_replace_t replace;
    orv_obsd_read_map_t read_map;
    orv_obsd_diff_read_t diff_read;
    orv_obsd_move_space_t move_space;
    orv_obsd_commit_bucket_t commit_bucket;
    orv_obsd_list_marked_t list_marked;
    orv_obsd_create_multi_t create_multi;
    orv_obsd_get_errors_t get_errors;
    orv_obsd_clear_error_t clear_error;
    orv_obsd_read_t read;
    orv_obsd_setattr_multi_t setattr_multi;
    orv_obsd_clone_multi_t clone_multi;
} orv_obsd_cmd_args_t;

/* The records' sizes are what a call trace record copies of them. */
static_assert(sizeof(orv_obsd_reinitialize_t) == 16 && sizeof(orv_obsd_create_group_t) == 24 &&
              sizeof(orv_obsd_create_t) == 72 && sizeof(orv_obsd_remove_group_t) == 8 &&
              sizeof(orv_obsd_clone_group_t) == 32 && sizeof(orv_obsd_setattr_t) == 48 &&
              sizeof(orv_obsd_getattr_t) == 40 && sizeof(orv_obsd_list_t) == 48 && sizeof(orv_obsd_remove_t) == 32 &&
              sizeof(orv_obsd_clone_t) == 64 && sizeof(orv_obsd_append_t) == 80 && sizeof(orv_obsd_clear_t) == 64 &&
              sizeof(orv_obsd_wrx_t) == 72 && sizeof(orv_obsd_replace_t) == 48 && sizeof(orv_obsd_read_map_t) == 40 &&
              sizeof(orv_obsd_diff_read_t) == 64 && sizeof(orv_obsd_move_space_t) == 24 &&
              sizeof(orv_obsd_commit_bucket_t) == 6 && sizeof(orv_obsd_list_marked_t) == 12 &&
              sizeof(orv_obsd_create_multi_t) == 56 && sizeof(orv_obsd_get_errors_t) == 2 &&
              sizeof(orv_obsd_clear_error_t) == 32 && sizeof(orv_obsd_read_t) == 64 &&
              sizeof(orv_obsd_setattr_multi_t) == 48 && sizeof(orv_obsd_clone_multi_t) == 56);
