/*
 * The records of login and text parameters: value types and directions,
 * one parameter (a key with its values) and the holder of a parsed list.
 * A holder owns its parameters; a parameter owns its key copy, its value
 * array and, for strings, each value string.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_types.h"

typedef enum orv_ips_txt_type_e : orv_uint32_t {
    ORV_IPS_TXT_TYPE_NONE = 0,
    ORV_IPS_TXT_TYPE_INT8 = 1,
    ORV_IPS_TXT_TYPE_UINT8 = 2,
    ORV_IPS_TXT_TYPE_INT16 = 3,
    ORV_IPS_TXT_TYPE_UINT16 = 4,
    ORV_IPS_TXT_TYPE_INT32 = 5,
    ORV_IPS_TXT_TYPE_UINT32 = 6,
    ORV_IPS_TXT_TYPE_INT64 = 7,
    ORV_IPS_TXT_TYPE_UINT64 = 8,
    ORV_IPS_TXT_TYPE_STRING = 9,
    ORV_IPS_TXT_TYPE_INT = 10,
    ORV_IPS_TXT_TYPE_UINT = 11,
} orv_ips_txt_type_t;

typedef enum orv_ips_txt_direction_e : orv_uint32_t {
    ORV_IPS_TXT_DIRECTION_IN = 0, /* received from the peer */
    ORV_IPS_TXT_DIRECTION_OUT = 1,
    ORV_IPS_TXT_DIRECTION_BOTH = 2,
} orv_ips_txt_direction_t;

typedef union orv_ips_txt_value_u {
    orv_int8_t itv_int8;
    orv_uint8_t itv_uint8;
    orv_int16_t itv_int16;
    orv_uint16_t itv_uint16;
    orv_int32_t itv_int32;
    orv_uint32_t itv_uint32;
    orv_int64_t itv_int64;
    orv_uint64_t itv_uint64;
    char *itv_string;
    orv_int32_t itv_i;
    orv_uint32_t itv_ui;
} orv_ips_txt_value_t;
static_assert(sizeof(orv_ips_txt_value_t) == 8);

typedef struct orv_ips_txt_param_s {
    orv_ips_txt_type_t type; /* the key's registered type */
    char *property;          /* the key */
    orv_uint32_t num_values;
    orv_uint32_t cursor; /* next slot to fill while parsing */
    orv_ips_txt_value_t *value;
} orv_ips_txt_param_t;

typedef struct orv_ips_txt_param_holder_s {
    orv_uint32_t num_param;
    orv_ips_txt_param_t *params;
} orv_ips_txt_param_holder_t;

/* A key's handler: (session id, parameter, direction). */
typedef void (*orv_ips_txt_handler_t)(orv_ips_session_id_t sid, orv_ips_txt_param_t *param,
                                      orv_ips_txt_direction_t dir);

/* A registered key: its type, direction and handler (may be null). */
typedef struct orv_ips_txt_cmd_s {
    orv_ips_txt_type_t type;
    char *property;
    orv_ips_txt_direction_t dir;
    orv_ips_txt_handler_t handler;
    struct orv_ips_txt_cmd_s *next; /* hash chain */
} orv_ips_txt_cmd_t;

typedef struct orv_hash_table_s orv_hash_table_t;
/* The key registry of the transport's module context. */
typedef struct orv_ips_txt_ctx_s {
    orv_hash_table_t *property_hash;
} orv_ips_txt_ctx_t;

/* The maker's reversed-domain prefix of vendor keys and values. */
#define ORV_IPS_VENDOR_KEY_PREFIX "net.orvfs"
