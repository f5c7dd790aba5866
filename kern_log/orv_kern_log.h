/*
 * The kernel log: persistent streams of fixed-size records, grouped, each
 * update written through to the stream's file and, for a mirrored group,
 * sent to a backup. The front end is one table of ten operations, one
 * active table per process, and a thin function per operation that passes
 * its arguments unchanged to the active table's slot.
 *
 * The layer (orv_kern_log_init and kin) follows the start-and-stop
 * pattern. In the programs its first start installs the mock-up's table
 * and starts it through slot 0; its last stop calls slot 1. Before the
 * first start no table is installed and every front function answers
 * 13050. The kernel module carries only the layer's stubs: its start is
 * not supported (1) and leaves the layer stopped.
 *
 * Completions: with a null done an operation returns its final status;
 * with one it may return 55, and done(status, done_arg, done_ctx) is then
 * called once, later, on a socket dispatch thread.
 */
#pragma once

#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_fileio_handle_s orv_fileio_handle_t;

/* A stream: printed "{~M,~M,0x%02x}" (mgr_id, log_group, stream_tag). */
typedef struct orv_kern_log_stream_id_s {
    orv_uint64_t mgr_id;
    orv_uint64_t log_group;
    orv_uint8_t stream_tag;
    orv_uint8_t unused; /* sent as 0 */
} orv_kern_log_stream_id_t;
static_assert(sizeof(orv_kern_log_stream_id_t) == 24);

/* 1 for the first slot; 0 for none (read from the start). */
typedef orv_uint64_t orv_kern_log_record_id_t;

/* One piece of a record. */
typedef struct orv_kern_log_iov_s {
    const void *data;
    orv_uint32_t len;
} orv_kern_log_iov_t;

/* Open flags: 0 local only, or ORV_KERN_LOG_MIRRORED with exactly one of
 * PRIMARY (updates go to peer_addr) and BACKUP. */
enum : orv_uint32_t {
    ORV_KERN_LOG_MIRRORED = 0x1,
    ORV_KERN_LOG_PRIMARY = 0x2,
    ORV_KERN_LOG_BACKUP = 0x4,
};
typedef struct orv_kern_log_open_params_s {
    orv_uint32_t flags;
    orv_net_addr_t peer_addr;
} orv_kern_log_open_params_t;

/* Update modes of append and delete: done once on the local file, or
 * once the backup applied it. */
enum : orv_uint32_t {
    ORV_KERN_LOG_UPDATE_LOCAL = 1,
    ORV_KERN_LOG_UPDATE_MIRRORED = 2,
};
/* recovery_word: info_spec 1; op 2 reads the word, 32 stores it. */
enum : orv_uint16_t {
    ORV_KERN_LOG_INFO_RECOVERY_WORD = 1,
    ORV_KERN_LOG_RECOVERY_WORD_GET = 2,
    ORV_KERN_LOG_RECOVERY_WORD_SET = 32,
};

enum : orv_status_t {
    ORV_KERN_LOG_E_DAMAGED = 13000,
    ORV_KERN_LOG_E_INTERNAL = 13001,
    ORV_KERN_LOG_E_RECORD_NOT_FOUND = 13003,
    ORV_KERN_LOG_E_NO_MORE_RECORDS = 13004,
    ORV_KERN_LOG_E_SIZE_MISMATCH = 13005,
    ORV_KERN_LOG_E_NEW_FILE = 13006,
    ORV_KERN_LOG_E_BAD_OP = 13007,
    ORV_KERN_LOG_E_BAD_INFO_SPEC = 13008,
    ORV_KERN_LOG_E_FULL = 13009,
    ORV_KERN_LOG_E_BAD_GROUP_SEQNO = 13010,
    ORV_KERN_LOG_E_NOT_BACKUP = 13011,
    ORV_KERN_LOG_E_OPEN_CONFLICT = 13013,
    ORV_KERN_LOG_E_NO_BACKUP = 13014,
    ORV_KERN_LOG_E_BAD_STATE = 13021,
    ORV_KERN_LOG_E_SEQNO_MISMATCH = 13030,
    ORV_KERN_LOG_E_ENTRY_SIZE = 13033,
    ORV_KERN_LOG_E_ALREADY_OPEN = 13035,
    ORV_KERN_LOG_E_TOO_BIG = 13037,
    ORV_KERN_LOG_E_PROTOCOL = 13040,
    ORV_KERN_LOG_E_NOT_OPEN = 13044,
    ORV_KERN_LOG_E_CLOSING = 13045,
    ORV_KERN_LOG_E_BAD_UPDATE_FLAGS = 13048,
    ORV_KERN_LOG_E_NOT_INITTED = 13050,
    ORV_KERN_LOG_E_BAD_FLAGS = 13051,
};

typedef void (*orv_kern_log_done_fn_t)(orv_status_t status, void *done_arg, void *done_ctx);

/* The implementation table, slots in this order. */
typedef struct orv_kern_log_ops_s {
    orv_status_t (*init)(void);
    void (*shutdown)(void);
    orv_status_t (*open)(orv_fileio_handle_t *file, orv_uint32_t record_size, orv_uint32_t record_count,
                         const orv_kern_log_open_params_t *options, orv_kern_log_stream_id_t *stream_id,
                         orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx);
    orv_status_t (*close)(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_done_fn_t done, void *done_arg,
                          void *done_ctx);
    orv_status_t (*append_record)(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                  const orv_kern_log_iov_t *iov, orv_uint32_t mode, orv_kern_log_done_fn_t done,
                                  void *done_arg, void *done_ctx, orv_kern_log_record_id_t *record_id);
    orv_status_t (*delete_record)(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_record_id_t record_id,
                                  orv_uint32_t mode, orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx);
    orv_status_t (*read_record)(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_record_id_t after_id,
                                orv_kern_log_record_id_t *next_id, void *buffer);
    orv_status_t (*recovery_word)(const orv_kern_log_stream_id_t *stream_id, orv_uint16_t info_spec, orv_uint16_t op,
                                  orv_uint32_t *word, orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx);
    orv_status_t (*replace_record)(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                   const orv_kern_log_iov_t *iov, orv_kern_log_done_fn_t done, void *done_arg,
                                   void *done_ctx, const orv_kern_log_record_id_t *record_id);
    orv_status_t (*stream_status)(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t *state, orv_uint32_t *mode);
} orv_kern_log_ops_t;

/* The active table (null before the first start; kept after the stop). */
extern const orv_kern_log_ops_t *orv_kern_log_active_ops;
/* 1 once the mock-up is the active implementation. */
extern orv_uint32_t orv_kern_log_using_mockup;

orv_status_t orv_kern_log_init(void);
void orv_kern_log_shutdown(void);
void orv_kern_log_shutdown_auto(void *ignored);
orv_bool_t orv_kern_log_check_initted(void);
orv_status_t orv_kern_log_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_kern_log_module_lock__init_once_proc(void);

/* ---- the front functions (programs only) ---- */

/* Opens stream_id over the caller's file (read and write). */
orv_status_t orv_kern_log_open(orv_fileio_handle_t *file, orv_uint32_t record_size, orv_uint32_t record_count,
                               const orv_kern_log_open_params_t *options, orv_kern_log_stream_id_t *stream_id,
                               orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx);
orv_status_t orv_kern_log_close(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_done_fn_t done,
                                void *done_arg, void *done_ctx);
/* Sets *record_id to 0, then to the new record's id. */
orv_status_t orv_kern_log_append_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                        const orv_kern_log_iov_t *iov, orv_uint32_t mode, orv_kern_log_done_fn_t done,
                                        void *done_arg, void *done_ctx, orv_kern_log_record_id_t *record_id);
orv_status_t orv_kern_log_delete_record(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_record_id_t record_id,
                                        orv_uint32_t mode, orv_kern_log_done_fn_t done, void *done_arg,
                                        void *done_ctx);
/* The record after after_id (0: the first): its id in *next_id and its
 * data in buffer (each when not null); 13003 for an unknown after_id,
 * 13004 after the last record. */
orv_status_t orv_kern_log_read_next_record(const orv_kern_log_stream_id_t *stream_id,
                                           orv_kern_log_record_id_t after_id, orv_kern_log_record_id_t *next_id,
                                           void *buffer);
orv_status_t orv_kern_log_recovery_word(const orv_kern_log_stream_id_t *stream_id, orv_uint16_t info_spec,
                                        orv_uint16_t op, orv_uint32_t *word, orv_kern_log_done_fn_t done,
                                        void *done_arg, void *done_ctx);
orv_status_t orv_kern_log_replace_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                         const orv_kern_log_iov_t *iov, orv_kern_log_done_fn_t done, void *done_arg,
                                         void *done_ctx, const orv_kern_log_record_id_t *record_id);
/* State 0 (not open), 1 (new, opening, open) or 2 (failed, closing); mode
 * 0 local, 1 primary, 2 backup. A stream that is not open gives 0, 0, 0. */
orv_status_t orv_kern_log_state_get(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t *state,
                                    orv_uint32_t *mode);
/* The names the mock-up's own description uses for slots 6 and 9. */
#define orv_kern_log_read_record orv_kern_log_read_next_record
#define orv_kern_log_stream_status orv_kern_log_state_get
