/*
 * The binary trace format: the record header every trace record starts
 * with, the dump header that opens every collection and trace file, and the
 * records the common runtime writes itself. The trace collector and the
 * trace post-processor read exactly these bytes, so every layout here is a
 * file format: fields are native (little-endian) and at the offsets the
 * static_asserts pin. Records follow one another without length prefix or
 * padding; a reader derives a record's length from its type.
 */
#pragma once

#include <stddef.h>

#include "common/orv_thread_ctxid.h"
#include "common/orv_types.h"

/* ---- record header ---- */

typedef struct orv_trace_rec_header_s {
    /* type in bits 24-31, module in bits 16-23, event in bits 0-15 */
    orv_uint32_t event_code;
    orv_timespec_t time;
    orv_uint32_t pad; /* not significant; written as zero */
    orv_thread_ctxid_t ctxid;
} orv_trace_rec_header_t;

static_assert(sizeof(orv_trace_rec_header_t) == 24);
static_assert(offsetof(orv_trace_rec_header_t, event_code) == 0);
static_assert(offsetof(orv_trace_rec_header_t, time) == 4);
static_assert(offsetof(orv_trace_rec_header_t, ctxid) == 16);

/* Records larger than this are not accepted by readers. */
#define ORV_TRACE_MAX_REC_SIZE 1048576u

/* ---- record types ---- */

enum : orv_uint32_t {
    ORV_TRACE_CODE_ETIME = 1,
    ORV_TRACE_CODE_FILEIO_OP = 2,
    ORV_TRACE_CODE_FMM = 3,
    ORV_TRACE_CODE_MGR = 4,
    ORV_TRACE_CODE_SOCK = 5,
    ORV_TRACE_CODE_PTP = 6,
    ORV_TRACE_CODE_RPC = 7,
    ORV_TRACE_CODE_OBSD_CLIENT = 8,
    ORV_TRACE_CODE_SAM = 9,
    ORV_TRACE_CODE_IPS_CLIENT = 10,
    ORV_TRACE_CODE_FS_CLIENT = 11,
    ORV_TRACE_CODE_PRINTF = 12,
    ORV_TRACE_CODE_SEC = 14,
    ORV_TRACE_CODE_PMM = 15,
    ORV_TRACE_CODE_SMM = 16,
    ORV_TRACE_CODE_TRACE = 17,
    ORV_TRACE_CODE_CTIME = 18,
    ORV_TRACE_CODE_DB = 20,
    ORV_TRACE_CODE_MGR_DB = 21,
    ORV_TRACE_CODE_RPC_RW = 22,
    ORV_TRACE_CODE_SYNC_CALL = 23,
    ORV_TRACE_CODE_THREADS = 25,
    ORV_TRACE_CODE_SOSEND = 29,
    ORV_TRACE_CODE_TCP = 30,
    ORV_TRACE_CODE_DEBUG = 32,
    ORV_TRACE_CODE_LOCK_STAT = 33,
    ORV_TRACE_CODE_CACHE = 37,
    ORV_TRACE_CODE_BINDCACHE = 39,
    ORV_TRACE_CODE_RMM = 42,
    ORV_TRACE_CODE_CLICALL = 43,
    ORV_TRACE_CODE_LMM = 45,
    ORV_TRACE_CODE_COMINT = 46,
    ORV_TRACE_CODE_SCHED = 48,
    ORV_TRACE_CODE_KERN_LOG_MOCKUP = 50,
    ORV_TRACE_CODE_RPC_REPLY_CACHE = 51,
    ORV_TRACE_CODE_MAGENT = 54,
    ORV_TRACE_CODE_FMM_AUX = 55,
};

/* The event code of a record of type `type`, module and event. */
constexpr orv_uint32_t orv_trace_event_code(orv_uint32_t type, orv_uint32_t module, orv_uint32_t event)
{
    return (type << 24) | ((module & 0xFF) << 16) | (event & 0xFFFF);
}

/* The record type a reader takes from an event code (bits 24-30). */
constexpr orv_uint32_t orv_trace_event_type(orv_uint32_t event_code) { return (event_code >> 24) & 0x7F; }

/* ---- dump header (type 17) ---- */

#define ORV_TRACE_DUMP_HEADER_EVENT_CODE 0x11111111u
#define ORV_TRACE_DUMP_HEADER_ENDIANNESS 0xFFFFFFFFu
#define ORV_TRACE_DUMP_FLAG_VALID 0x1u
#define ORV_TRACE_DUMP_FLAG_OVERFLOW 0x2u
/* Headers in a row that mark lost records. */
#define ORV_TRACE_DUMP_HEADER_OVERFLOW_RUN 20
/* The version text until one is set. */
#define ORV_TRACE_NO_VERSION "NO VERSION INFORMATION"

typedef struct orv_trace_dump_header_s {
    orv_uint32_t event_code;
    orv_uint32_t endianness;
    orv_uint32_t flags;
    orv_uint32_t platform;
    orv_uint32_t dump_secs;
    orv_uint32_t dump_nsecs;
    orv_uint64_t dump_cycles;
    orv_uint64_t cycles_per_sec;
    orv_uint32_t cycle_scaler;
    orv_uint32_t version_size;
    char version[]; /* version_size bytes: the text, its NUL, zeros */
} orv_trace_dump_header_t;

static_assert(sizeof(orv_trace_dump_header_t) == 48);
static_assert(offsetof(orv_trace_dump_header_t, flags) == 8);
static_assert(offsetof(orv_trace_dump_header_t, dump_secs) == 16);
static_assert(offsetof(orv_trace_dump_header_t, dump_cycles) == 24);
static_assert(offsetof(orv_trace_dump_header_t, cycles_per_sec) == 32);
static_assert(offsetof(orv_trace_dump_header_t, cycle_scaler) == 40);
static_assert(offsetof(orv_trace_dump_header_t, version_size) == 44);
static_assert(offsetof(orv_trace_dump_header_t, version) == 48);

/* The version field's size for a text of version_len characters: the text
 * and its NUL rounded up to 8, plus 8 when they already fill whole words. */
constexpr orv_uint32_t orv_trace_dump_version_size(size_t version_len)
{
    size_t n = version_len + 1;
    return (orv_uint32_t)(n + 8 - (n % 8));
}

/* ---- elapsed time (type 1), cycle time (type 18), sync call (type 23) ---- */

typedef struct orv_trace_etime_tracerec_s {
    orv_trace_rec_header_t hdr;
    orv_timespec_t elapsed_time;
} orv_trace_etime_tracerec_t;
static_assert(sizeof(orv_trace_etime_tracerec_t) == 32);
static_assert(offsetof(orv_trace_etime_tracerec_t, elapsed_time) == 24);

typedef struct orv_trace_ctime_s {
    orv_trace_rec_header_t hdr;
    orv_uint64_t thread_id;
    orv_uint32_t flags;
    orv_uint32_t pad;
} orv_trace_ctime_t;
static_assert(sizeof(orv_trace_ctime_t) == 40);
static_assert(offsetof(orv_trace_ctime_t, thread_id) == 24);
static_assert(offsetof(orv_trace_ctime_t, flags) == 32);

#define ORV_TRACE_SYNC_CALL_NAME_SIZE 32
#define ORV_TRACE_SYNC_CALL_START 1
#define ORV_TRACE_SYNC_CALL_END 2

typedef struct orv_trace_sync_call_tracerec_s {
    orv_trace_rec_header_t hdr;
    char name[ORV_TRACE_SYNC_CALL_NAME_SIZE];
    char name_1[ORV_TRACE_SYNC_CALL_NAME_SIZE];
    orv_uint64_t thread_id;
} orv_trace_sync_call_tracerec_t;
static_assert(sizeof(orv_trace_sync_call_tracerec_t) == 96);
static_assert(offsetof(orv_trace_sync_call_tracerec_t, name) == 24);
static_assert(offsetof(orv_trace_sync_call_tracerec_t, name_1) == 56);
static_assert(offsetof(orv_trace_sync_call_tracerec_t, thread_id) == 88);

/* ---- printf record (type 12) ---- */

/* Argument kinds, five bits each in the format word, first argument lowest. */
enum : orv_uint32_t {
    ORV_TRACE_ARG_END = 0,
    ORV_TRACE_ARG_INT32 = 1,
    ORV_TRACE_ARG_UINT32 = 2,
    ORV_TRACE_ARG_INT64 = 3,
    ORV_TRACE_ARG_UINT64 = 4,
    ORV_TRACE_ARG_POINTER = 5,
    ORV_TRACE_ARG_STRING = 6,
    ORV_TRACE_ARG_STATUS = 7,
    ORV_TRACE_ARG_MGR_ID = 8,
    ORV_TRACE_ARG_STOR_OBJ_ID = 9,
    ORV_TRACE_ARG_TIMESPEC = 10,
    ORV_TRACE_ARG_STACK_R = 11,
    ORV_TRACE_ARG_STACK_S = 12,
    ORV_TRACE_ARG_IDENTITY = 13,
};
#define ORV_TRACE_PRINTF_MAX_ARGS 6
#define ORV_TRACE_ARG_BITS 5

/* The format word of up to six kinds (unused ones 0). */
constexpr orv_uint32_t orv_trace_printf_format(orv_uint32_t k1 = 0, orv_uint32_t k2 = 0, orv_uint32_t k3 = 0,
                                               orv_uint32_t k4 = 0, orv_uint32_t k5 = 0, orv_uint32_t k6 = 0)
{
    return k1 | (k2 << 5) | (k3 << 10) | (k4 << 15) | (k5 << 20) | (k6 << 25);
}

#define ORV_TRACE_PRINTF_FILE_SIZE 32
/* Data words that fit the writer's 65536-byte record buffer. */
#define ORV_TRACE_PRINTF_MAX_WORDS 16367u
/* In-memory sizes of the values stored by address. */
#define ORV_TRACE_ARG_STOR_OBJ_ID_WORDS 6u
#define ORV_TRACE_ARG_IDENTITY_BYTES 48u

typedef struct orv_trace_printf_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t data_count;
    orv_uint32_t trace_format;
    char file[ORV_TRACE_PRINTF_FILE_SIZE];
    orv_int32_t line;
    orv_uint32_t data[ORV_TRACE_PRINTF_MAX_WORDS];
} orv_trace_printf_t;
static_assert(offsetof(orv_trace_printf_t, data_count) == 24);
static_assert(offsetof(orv_trace_printf_t, trace_format) == 28);
static_assert(offsetof(orv_trace_printf_t, file) == 32);
static_assert(offsetof(orv_trace_printf_t, line) == 64);
static_assert(offsetof(orv_trace_printf_t, data) == 68);
static_assert(offsetof(orv_trace_printf_t, data) + 4 * ORV_TRACE_PRINTF_MAX_WORDS == 65536);

/* The size of a printf record with data_count words: 68 + 4 x data_count,
 * at least 72. */
constexpr orv_uint32_t orv_trace_printf_t_get_size(orv_uint32_t data_count)
{
    return data_count == 0 ? 72 : 68 + 4 * data_count;
}

/* ---- common-runtime (type 46) and scheduler (type 48) records ---- */

typedef struct orv_comint_tracerec_hdr_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t event_code; /* the writer's own event number */
    orv_uint32_t line;
    orv_thread_id_t thread_id;
} orv_comint_tracerec_hdr_t;
typedef orv_comint_tracerec_hdr_t orv_sched_tracerec_hdr_t;
static_assert(sizeof(orv_comint_tracerec_hdr_t) == 40);
static_assert(offsetof(orv_comint_tracerec_hdr_t, event_code) == 24);
static_assert(offsetof(orv_comint_tracerec_hdr_t, line) == 28);
static_assert(offsetof(orv_comint_tracerec_hdr_t, thread_id) == 32);

/* comint record kinds */
enum : orv_uint32_t {
    ORV_COMINT_TRACE_MEM_RECLAIM_CALL = 1,
    ORV_COMINT_TRACE_MEM_RECLAIM_PROC_REMAIN = 2,
    ORV_COMINT_TRACE_MEM_RECLAIM_PROC_NOREMAIN = 3,
    ORV_COMINT_TRACE_HEARTBEAT_SCHEDULE = 4,
    ORV_COMINT_TRACE_HEARTBEAT_DISPATCH = 5,
    ORV_COMINT_TRACE_TIME3 = 6,
    ORV_COMINT_TRACE_STATUS = 7,
};
#define ORV_COMINT_TRACE_NAME_SIZE 40

typedef struct orv_comint_trace_mem_reclaim_call_s {
    orv_comint_tracerec_hdr_t h;
    orv_int64_t reclaim_target;
    orv_int32_t ntry;
    orv_uint32_t pad;
} orv_comint_trace_mem_reclaim_call_t;
static_assert(sizeof(orv_comint_trace_mem_reclaim_call_t) == 56);
static_assert(offsetof(orv_comint_trace_mem_reclaim_call_t, ntry) == 48);

typedef struct orv_comint_trace_mem_reclaim_proc_remain_s {
    orv_comint_tracerec_hdr_t h;
    orv_int32_t ntry;
    orv_uint32_t pad;
    orv_uint64_t proc;
    char name[ORV_COMINT_TRACE_NAME_SIZE];
    orv_int64_t remaining;
} orv_comint_trace_mem_reclaim_proc_remain_t;
static_assert(sizeof(orv_comint_trace_mem_reclaim_proc_remain_t) == 104);
static_assert(offsetof(orv_comint_trace_mem_reclaim_proc_remain_t, proc) == 48);
static_assert(offsetof(orv_comint_trace_mem_reclaim_proc_remain_t, name) == 56);
static_assert(offsetof(orv_comint_trace_mem_reclaim_proc_remain_t, remaining) == 96);

typedef struct orv_comint_trace_mem_reclaim_proc_noremain_s {
    orv_comint_tracerec_hdr_t h;
    orv_int32_t ntry;
    char name[ORV_COMINT_TRACE_NAME_SIZE];
    orv_uint32_t pad;
    orv_uint64_t proc;
} orv_comint_trace_mem_reclaim_proc_noremain_t;
static_assert(sizeof(orv_comint_trace_mem_reclaim_proc_noremain_t) == 96);
static_assert(offsetof(orv_comint_trace_mem_reclaim_proc_noremain_t, name) == 44);
static_assert(offsetof(orv_comint_trace_mem_reclaim_proc_noremain_t, proc) == 88);

typedef struct orv_comint_trace_heartbeat_s {
    orv_comint_tracerec_hdr_t h;
    orv_uint64_t proc;
    orv_uint64_t arg1;
    orv_uint64_t arg2;
    orv_uint32_t flags;
    union {
        orv_uint32_t priority;   /* kind 4 */
        orv_uint32_t thread_idx; /* kind 5 */
    };
} orv_comint_trace_heartbeat_t;
static_assert(sizeof(orv_comint_trace_heartbeat_t) == 72);
static_assert(offsetof(orv_comint_trace_heartbeat_t, flags) == 64);

typedef struct orv_comint_trace_time3_s {
    orv_comint_tracerec_hdr_t h;
    orv_timespec_t time1;
    orv_timespec_t time2;
    orv_timespec_t time3;
} orv_comint_trace_time3_t;
static_assert(sizeof(orv_comint_trace_time3_t) == 64);
static_assert(offsetof(orv_comint_trace_time3_t, time3) == 56);

typedef struct orv_comint_trace_status_s {
    orv_comint_tracerec_hdr_t h;
    orv_status_t status;
    orv_uint32_t pad;
} orv_comint_trace_status_t;
static_assert(sizeof(orv_comint_trace_status_t) == 48);

/* sched record kinds */
enum : orv_uint32_t {
    ORV_SCHED_TRACE_ALT_DISPATCH = 1,
    ORV_SCHED_TRACE_TIMEOUT_DISPATCH = 2,
    ORV_SCHED_TRACE_SOCKCB_DISPATCH = 3,
};

typedef struct orv_sched_trace_alt_dispatch_s {
    orv_sched_tracerec_hdr_t h;
    orv_uint64_t proc;
    orv_uint64_t arg1;
    orv_uint64_t arg2;
    orv_uint32_t flags;
    orv_uint32_t pad;
} orv_sched_trace_alt_dispatch_t;
static_assert(sizeof(orv_sched_trace_alt_dispatch_t) == 72);

typedef struct orv_sched_trace_timeout_dispatch_s {
    orv_sched_tracerec_hdr_t h;
    orv_uint64_t proc;
    orv_uint64_t tm;
    orv_uint64_t arg1;
    orv_uint64_t arg2;
    orv_uint32_t flags;
    orv_timespec_t tm_fire_time;
    orv_uint32_t tm_status;
} orv_sched_trace_timeout_dispatch_t;
static_assert(sizeof(orv_sched_trace_timeout_dispatch_t) == 88);
static_assert(offsetof(orv_sched_trace_timeout_dispatch_t, flags) == 72);
static_assert(offsetof(orv_sched_trace_timeout_dispatch_t, tm_fire_time) == 76);
static_assert(offsetof(orv_sched_trace_timeout_dispatch_t, tm_status) == 84);

typedef struct orv_sched_trace_sockcb_dispatch_s {
    orv_sched_tracerec_hdr_t h;
    orv_uint64_t proc;
    orv_uint64_t sock_id;
    orv_uint64_t arg1;
    orv_uint64_t arg2;
    orv_uint32_t type;
    orv_status_t connect_rc;
} orv_sched_trace_sockcb_dispatch_t;
static_assert(sizeof(orv_sched_trace_sockcb_dispatch_t) == 80);
static_assert(offsetof(orv_sched_trace_sockcb_dispatch_t, type) == 72);

/* ---- stack backtrace (type 25, event 4) ---- */

#define ORV_THREAD_TRACE_STACK_BACKTRACE_EVENT 4
#define ORV_THREAD_TRACE_STACK_ENTRIES 12
#define ORV_THREAD_TRACE_DESC_SIZE 32

typedef struct orv_thread_trace_stack_backtrace_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint64_t tid_dumper;
    orv_uint64_t tid_target;
    orv_uint32_t stack[ORV_THREAD_TRACE_STACK_ENTRIES];
    char desc[ORV_THREAD_TRACE_DESC_SIZE];
} orv_thread_trace_stack_backtrace_rec_t;
static_assert(sizeof(orv_thread_trace_stack_backtrace_rec_t) == 120);
static_assert(offsetof(orv_thread_trace_stack_backtrace_rec_t, stack) == 40);
static_assert(offsetof(orv_thread_trace_stack_backtrace_rec_t, desc) == 88);
