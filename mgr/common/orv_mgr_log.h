/*
 * Manager logs: named, persistent, fixed-record logs that a manager unit
 * keeps in its fault-tolerance directory. A log is a file "<name>.log" in
 * the manager's directory bound to a kernel-log stream, which keeps the
 * records in the file and mirrors them to the unit's backup. Every log
 * starts with a header record carrying a generation, bumped at every
 * open; data records carry the generation of the open that wrote them,
 * so a replay tells the records of earlier incarnations from new ones.
 *
 * Every record is klog_rec_size bytes: the 36-byte header, then the
 * payload (36 + max(16, payload size)). Statuses are those of the kernel
 * log passed up unchanged, plus the manager runtime's (6025, 6027, 6045,
 * 6063, 6068, 6069). 55 means the completion will be called once, later.
 *
 * Locks: orv_mgr_log_lock guards the handle list and the RECOVERING flag
 * of a handle; nothing else. A handle is used by one caller at a time.
 */
#pragma once

#include "common/orv_mgr_types.h"
#include "common/orv_types.h"
#include "kern_log/orv_kern_log.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_fileio_handle_s orv_fileio_handle_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_mem_sizing_effective_s orv_mem_sizing_effective_t;

enum : orv_status_t {
    ORV_E_MGR_LOG_RECOVERY_STOPPED = 6025,
    ORV_E_MGR_LOG_NEEDS_RECOVERY = 6027,
    ORV_E_MGR_LOG_DAMAGED = 6045,
    ORV_E_MGR_LOG_BACKUP = 6063,
    ORV_E_MGR_LOG_CONFIRM_FLAGS = 6068,
    ORV_E_MGR_LOG_INVALID_FLAGS = 6069,
    ORV_E_MGR_LOG_FREELIST_LENGTH = 13034, /* kern_log: illegal freelist length */
};

inline constexpr orv_uint32_t ORV_MGR_LOG_HDR_MAGIC = 0x13572468;
inline constexpr orv_uint32_t ORV_MGR_LOG_REC_MAGIC = 0x24681357;
inline constexpr orv_uint32_t ORV_MGR_LOG_HDR_VERSION = 2;
inline constexpr orv_uint32_t ORV_MGR_LOG_REC_VERSION = 1;

/* The record header, host byte order. */
#pragma pack(push, 4)
typedef struct orv_mgr_log_rec_hdr_s {
    orv_uint32_t magic;
    orv_uint32_t version;
    orv_uint32_t generation;
    orv_uint32_t length;       /* 36 in a header record, else the payload bytes */
    orv_uint64_t previous_hdr; /* header record: the id of the one it replaced */
    orv_uint32_t reserved[3];
} orv_mgr_log_rec_hdr_t;
#pragma pack(pop)
static_assert(sizeof(orv_mgr_log_rec_hdr_t) == 36);

/* The header record's payload. */
typedef struct orv_mgr_log_hdr_info_s {
    orv_uint32_t reserved0;
    orv_uint32_t generation;
    orv_uint32_t reserved1;
    orv_uint32_t user_version;
} orv_mgr_log_hdr_info_t;
static_assert(sizeof(orv_mgr_log_hdr_info_t) == 16);

/* 36 + the larger of 16 and the payload size. */
static inline orv_uint32_t orv_mgr_log_klog_rec_size(orv_uint32_t payload_size)
{
    return (orv_uint32_t)sizeof(orv_mgr_log_rec_hdr_t) + (payload_size > 16 ? payload_size : 16);
}

enum : orv_uint32_t {
    ORV_MGR_LOG_HNDL_F_RECOVERING = 0x01,
    ORV_MGR_LOG_HNDL_F_BACKUP = 0x08,
    ORV_MGR_LOG_HNDL_F_LISTED = 0x10,
};

typedef struct orv_mgr_log_hndl_s {
    struct orv_mgr_log_hndl_s *prev;
    struct orv_mgr_log_hndl_s *next;
    orv_uint32_t flags;
    orv_uint32_t generation;
    orv_fileio_handle_t *file;
    orv_kern_log_stream_id_t stream_id;
    orv_uint32_t klog_rec_size;
    orv_uint32_t record_count; /* with the header record */
    orv_mgr_unit_t *mgr_unit;
    orv_uint32_t backup_disable_requested;
} orv_mgr_log_hndl_t;

typedef struct orv_mgr_log_open_result_s {
    orv_status_t status;
    /* 0 success or a backup failure, 1 transient, 2 permanent local */
    orv_uint8_t status_flag;
    orv_mgr_log_hndl_t *log_hndl;
    orv_uint32_t user_version;
} orv_mgr_log_open_result_t;

enum : orv_uint32_t {
    ORV_MGR_LOG_OPEN_F_NOWAIT = 0x2,
};

/* Confirmation flags of write and remove (exactly one of 0x2 and 0x4). */
enum : orv_uint32_t {
    ORV_MGR_LOG_WRITE_F_KEEP_ON_ERROR = 0x1,
    ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION = 0x2,
    ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION = 0x4,
};

enum : orv_uint32_t {
    ORV_MGR_LOG_RECOVER_F_CHECK_ONLY = 1,
};

/* Dispositions of a per-record step. */
enum : orv_uint32_t {
    ORV_MGR_LOG_DISP_REMOVE = 1,
    ORV_MGR_LOG_DISP_KEEP = 2,
};

typedef struct orv_mgr_log_write_result_s {
    orv_status_t status;
    orv_uint64_t record_id;
} orv_mgr_log_write_result_t;

typedef struct orv_mgr_log_seg_s {
    void *data;
    orv_uint32_t length;
    struct orv_mgr_log_seg_s *next;
} orv_mgr_log_seg_t;

typedef struct orv_mgr_log_rec_s {
    orv_uint64_t record_id;
    orv_mgr_log_seg_t *first;
} orv_mgr_log_rec_t;

typedef struct orv_mgr_log_check_size_result_s {
    orv_status_t status;
    orv_uint32_t records;
} orv_mgr_log_check_size_result_t;

typedef void (*orv_mgr_log_open_done_t)(orv_mgr_log_open_result_t *result, void *arg1, void *arg2);
typedef void (*orv_mgr_log_write_done_t)(orv_mgr_log_write_result_t *result, void *arg1, void *arg2);
typedef void (*orv_mgr_log_status_done_t)(orv_status_t status, void *arg1, void *arg2);
typedef void (*orv_mgr_log_replace_done_t)(orv_status_t *status, void *arg1, void *arg2);
typedef void (*orv_mgr_log_check_size_done_t)(orv_mgr_log_check_size_result_t *result, void *arg1, void *arg2);
typedef orv_status_t (*orv_mgr_log_walk_step_t)(orv_mgr_log_hndl_t *hndl, const orv_mgr_log_rec_hdr_t *hdr,
                                                orv_uint64_t record_id, void *payload, void *arg1, void *arg2,
                                                orv_uint32_t *disposition);
typedef orv_status_t (*orv_mgr_log_recover_cb_t)(orv_mgr_log_rec_t *rec, void *arg1, void *arg2,
                                                 orv_uint32_t *disposition);

/* ---- the module ---- */

/* One use of the module; the first use starts it with the memory sizing
 * (null: no sizing, the built-in freelist sizes). */
orv_status_t orv_mgr_log_init(const orv_mem_sizing_effective_t *sizing);
void orv_mgr_log_shutdown(void);
orv_status_t orv_mgr_log_init_on_shutdown_list(const orv_mem_sizing_effective_t *sizing, orv_shutdown_list_t *sl);
orv_bool_t orv_mgr_log_initted(void);
/* The live handles (tests and debugging). */
orv_uint32_t orv_mgr_log_handle_count(void);

/* ---- names ---- */

/* The log's path: the manager's directory, suffix (may be null), '/',
 * name.log. */
orv_status_t orv_mgr_log_path(orv_mgr_id_t mgr_id, const char *name, const char *suffix, char *buf, size_t size);
/* The stream of the log: the manager id, the id with top byte 0x1b, and
 * 13 * (byte sum of "<name>.log" mod 256) + 95 (mod 256). */
orv_status_t orv_mgr_log_stream_id(orv_mgr_id_t mgr_id, const char *name, orv_kern_log_stream_id_t *id);

/* ---- files, handles ---- */

orv_status_t orv_mgr_log_create(orv_mgr_id_t mgr_id, const char *name, orv_uint32_t payload_size,
                                orv_uint64_t record_count, orv_uint32_t udata, orv_uint32_t user_version);
orv_status_t orv_mgr_log_delete(orv_mgr_id_t mgr_id, const char *name);
orv_status_t orv_mgr_log_open(orv_uint32_t flags, orv_mgr_unit_t *unit, orv_mgr_id_t mgr_id, const char *name,
                              orv_uint32_t payload_size, orv_uint64_t record_count, void *arg1, void *arg2,
                              orv_mgr_log_open_done_t done, orv_mgr_log_open_result_t *result);
orv_status_t orv_mgr_log_close(orv_mgr_log_hndl_t *hndl);
void orv_mgr_log_close_auto(void *hndl);
orv_status_t orv_mgr_log_check_size(orv_mgr_id_t mgr_id, const char *name, orv_uint32_t payload_size,
                                    orv_uint64_t record_count, void *arg1, void *arg2,
                                    orv_mgr_log_check_size_done_t done, orv_mgr_log_check_size_result_t *result);
orv_status_t orv_mgr_log_open_error_handle(orv_mgr_id_t mgr_id, const char *name, orv_bool_t fsrc_allowed,
                                           const orv_mgr_log_open_result_t *result);
/* The status_flag of an open's failure status. */
orv_uint8_t orv_mgr_log_status_flag(orv_status_t status);
void orv_mgr_log_disable_backup(orv_mgr_unit_t *unit);

/* ---- records ---- */

orv_status_t orv_mgr_log_write(orv_mgr_log_hndl_t *hndl, orv_uint32_t flags, const void *data1, orv_uint32_t len1,
                               const void *data2, orv_uint32_t len2, void *arg1, void *arg2,
                               orv_mgr_log_write_done_t done, orv_mgr_log_write_result_t *result);
orv_status_t orv_mgr_log_replace(orv_uint64_t record_id, orv_mgr_log_hndl_t *hndl, const void *data,
                                 orv_uint32_t len, void *arg1, void *arg2, orv_mgr_log_replace_done_t done,
                                 orv_status_t *status_out);
orv_status_t orv_mgr_log_remove(orv_uint64_t *record_id, orv_mgr_log_hndl_t *hndl, orv_uint32_t flags, void *arg1,
                                void *arg2, orv_mgr_log_status_done_t done);
orv_status_t orv_mgr_log_walk(orv_mgr_log_hndl_t *hndl, orv_mgr_log_walk_step_t step, void *arg1, void *arg2);
orv_status_t orv_mgr_log_recover(orv_mgr_log_hndl_t *hndl, orv_uint32_t flags, void *arg1, void *arg2,
                                 orv_mgr_log_recover_cb_t cb);
/* req: a request record of the caller's (orv_mgr_log_req_size bytes,
 * kept), or null. */
size_t orv_mgr_log_req_size(void);
orv_status_t orv_mgr_log_udata_write(void *req, orv_mgr_log_hndl_t *hndl, orv_uint32_t value, void *arg1,
                                     void *arg2, orv_mgr_log_status_done_t done);
orv_status_t orv_mgr_log_udata_read(orv_mgr_log_hndl_t *hndl, orv_uint32_t *value);

/* ---- seams (tests replace them) ---- */

/* Sleeps between busy retries of a synchronous create or open. */
extern void (*orv_mgr_log_sleep_proc)(orv_uint32_t ms);
/* The walk's processor yield every 100 records, and its unit check. */
extern void (*orv_mgr_log_yield_proc)(void);
extern orv_status_t (*orv_mgr_log_unit_check_proc)(orv_mgr_unit_t *unit);
/* The backup-disable report's realm-manager call: may answer 55 and then
 * calls done(status) once. */
typedef void (*orv_mgr_log_notify_done_t)(orv_status_t status, void *arg);
extern orv_status_t (*orv_mgr_log_notify_proc)(orv_mgr_unit_t *unit, const orv_timespec_t *deadline,
                                               orv_mgr_log_notify_done_t done, void *arg);
