/*
 * Client trace records: the "fs_client" trace module, its control word and
 * the fixed 120-byte records (event code 0x0B290000) that every trace point
 * of the client core writes and the trace post-processor reads back.
 *
 * A trace point costs one load and a branch while tracing is off: the test
 * (ORV_FS_CLIENT_TRACE_ON) comes before any argument is evaluated, and the
 * insert functions build the record on the stack.
 */
#pragma once

#include <cstddef>

#include "common/orv_identity_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_stor_obj_id_t */

enum orv_fs_client_trace_type_e : orv_uint32_t {
    ORV_FS_CLIENT_TRACE_TYPE__INVALID = 0,
    ORV_FS_CLIENT_TRACE_TYPE__DATA_64 = 1,
    ORV_FS_CLIENT_TRACE_TYPE__DATA_MIX = 2,
    ORV_FS_CLIENT_TRACE_TYPE__DATA_32 = 3,
    ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID = 4,
    ORV_FS_CLIENT_TRACE_TYPE__DATA_STRING = 5,
    ORV_FS_CLIENT_TRACE_TYPE__EXCEPTIONS = 6,
    ORV_FS_CLIENT_TRACE_TYPE__LOCK = 7,
    ORV_FS_CLIENT_TRACE_TYPE__IDENTITY = 8,
    ORV_FS_CLIENT_TRACE_TYPE__MAX = 255,
};

enum orv_fs_client_trace_msg_e : orv_uint32_t {
#define ORV_FS_CLIENT_TRACE_MSG_ROW(code, name) ORV_FS_CLIENT_TRACE_MSG_##name = code,
#include "fs/client/orv_fs_client_trace_msgs.inc"
#undef ORV_FS_CLIENT_TRACE_MSG_ROW
};
enum : orv_uint32_t { ORV_FS_CLIENT_TRACE_MSG_COUNT = 675 };
static_assert(ORV_FS_CLIENT_TRACE_MSG_END == ORV_FS_CLIENT_TRACE_MSG_COUNT - 1);
/* The name of each code ("ORV_FS_CLIENT_TRACE_MSG_..."), indexed by code. */
extern const char *const orv_fs_client_trace_msg_names[ORV_FS_CLIENT_TRACE_MSG_COUNT];

enum : orv_uint32_t {
    ORV_FS_CLIENT_TRACE_EVENT_CODE = 0x0B290000, /* type 11, module 41, event 0 */
    ORV_FS_CLIENT_TRACE_RECORD_SIZE = 120,
};

/* Trace sets of the areas (the bit a trace point tests). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_TRACE_SET_GENERAL = 0,
    ORV_FS_CLIENT_TRACE_SET_ATTRIB = 1,
    ORV_FS_CLIENT_TRACE_SET_CAP = 2,
    ORV_FS_CLIENT_TRACE_SET_DIR_FILE = 3,
    ORV_FS_CLIENT_TRACE_SET_IO = 4,
    ORV_FS_CLIENT_TRACE_SET_SAM = 5,
    ORV_FS_CLIENT_TRACE_SET_FM = 6,
    ORV_FS_CLIENT_TRACE_SET_CB_BREAK = 7,
    ORV_FS_CLIENT_TRACE_SET_COHERENT = 8,
    ORV_FS_CLIENT_TRACE_SET_ORVNODE = 9,
    ORV_FS_CLIENT_TRACE_SET_PERM = 12,
    ORV_FS_CLIENT_TRACE_SET_DIR_PARSE = 13,
    ORV_FS_CLIENT_TRACE_SET_SNAPSHOT = 14,
    ORV_FS_CLIENT_TRACE_SET_SPACE = 16,
    ORV_FS_CLIENT_TRACE_SET_ACL = 17,
    ORV_FS_CLIENT_TRACE_SET_EXCEPTIONS = 24,
    ORV_FS_CLIENT_TRACE_SET_LOCKS = 25,
    ORV_FS_CLIENT_TRACE_SET_IO_DETAIL = 26,
    ORV_FS_CLIENT_TRACE_SET_CAPACITY = 27,
    ORV_FS_CLIENT_TRACE_SET_CAP_SCRUB = 28,
    ORV_FS_CLIENT_TRACE_SET_TIME = 30,
};

typedef struct orv_fs_client_trace_record_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t pid;
    orv_uint32_t type;
    orv_stor_obj_id_t uniquifier;
    orv_uint32_t msg;
    orv_uint32_t pad;
    union {
        struct {
            orv_uint64_t extra_uint64_1, extra_uint64_2;
        } data_64;
        struct {
            orv_uint64_t extra_uint64_1;
            orv_uint32_t extra_uint32_1, extra_uint32_2;
        } data_mix;
        struct {
            orv_uint32_t extra_uint32_1, extra_uint32_2, extra_uint32_3, extra_uint32_4;
        } data_32;
        struct {
            orv_uint64_t extra_obj_id;
            orv_uint32_t extra_grp_id;
            orv_uint32_t extra_uint32_1;
        } data_objid;
        struct {
            orv_uint8_t string[16];
        } data_string;
        struct {
            orv_uint8_t file[8];
            orv_uint16_t line;
            orv_uint8_t error;
            orv_uint8_t rollback_state;
            orv_status_t rc;
        } exceptions;
        struct {
            orv_uint64_t offset, packed_len;
        } lock;
        struct {
            orv_identity_t identity;
            orv_uint32_t extra_uint32_1, extra_uint32_2;
        } identity;
        orv_uint8_t bytes[56];
    } u;
} orv_fs_client_trace_record_t;
static_assert(sizeof(orv_fs_client_trace_record_t) == ORV_FS_CLIENT_TRACE_RECORD_SIZE);
static_assert(offsetof(orv_fs_client_trace_record_t, uniquifier) == 32);
static_assert(offsetof(orv_fs_client_trace_record_t, msg) == 56);
static_assert(offsetof(orv_fs_client_trace_record_t, u) == 64);
static_assert(sizeof(orv_identity_t) == 48);

extern orv_trace_module_control_t orv_fs_client_trace_ctrl;

/* Whether a trace point of set n writes: bit n of the sets, tracing on
 * anywhere, the module enabled. One relaxed load and a branch while
 * tracing is off. */
static inline bool orv_fs_client_trace_on(orv_uint32_t set)
{
    if (__builtin_expect(__atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED) == 0, 1))
        return false;
    return __atomic_load_n(&orv_fs_client_trace_ctrl.tmc_enabled, __ATOMIC_RELAXED) &&
           ((__atomic_load_n(&orv_fs_client_trace_ctrl.tmc_sets.words[set / 64], __ATOMIC_RELAXED) >> (set % 64)) &
            1) != 0;
}
/* A trace point: the call (and its arguments) only when set is on. */
#define ORV_FS_CLIENT_TRACE(set, call)              \
    do {                                            \
        if (orv_fs_client_trace_on(set))            \
            (void)(call);                           \
    } while (0)

/* Inserts (callers ignore the status); obj may be null (the zero id). */
orv_status_t orv_fs_client_trace_insert__type_data_32_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                           orv_uint32_t v1, orv_uint32_t v2, orv_uint32_t v3,
                                                           orv_uint32_t v4);
orv_status_t orv_fs_client_trace_insert__type_data_64_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                           orv_uint64_t v1, orv_uint64_t v2);
orv_status_t orv_fs_client_trace_insert__type_data_mix_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                            orv_uint64_t v1, orv_uint32_t v2, orv_uint32_t v3);
orv_status_t orv_fs_client_trace_insert__type_data_objid_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                              const orv_stor_obj_id_t *second, orv_uint32_t v1);
orv_status_t orv_fs_client_trace_insert__type_data_string_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                               const void *bytes, orv_uint32_t length);
orv_status_t orv_fs_client_trace_insert__type_data_identity_impl(orv_uint32_t msg, const orv_stor_obj_id_t *obj,
                                                                 const orv_identity_t *identity, orv_uint32_t v1,
                                                                 orv_uint32_t v2);
/* The common tail: event code, pid and object id, then the trace writer. */
orv_status_t orv_fs_client_trace_insert(orv_fs_client_trace_record_t *rec, const orv_stor_obj_id_t *obj);
/* An EXCEPTIONS record (built on the heap): status, the secondary error and
 * the rollback state (low 8 bits each), the short source name (its first 8
 * bytes) and the line (low 16 bits). */
orv_status_t orv_fs_client_trace_error_impl(const orv_stor_obj_id_t *obj, orv_status_t status, orv_uint32_t error,
                                            orv_uint32_t rollback_state, const char *short_name,
                                            orv_uint32_t short_name_len, orv_uint32_t line);

/* The layer (the client core's start starts it). */
orv_status_t orv_fs_client_trace_init(void);
void orv_fs_client_trace_shutdown(void);
void orv_fs_client_trace_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_trace_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_trace_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_trace_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_trace_real_init(void);
void orv_fs_client_trace_real_shutdown(void);
