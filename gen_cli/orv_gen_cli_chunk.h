/*
 * Chunked calls: a list too long for one reply is fetched with repeated
 * per-chunk calls, each a full generic call, whose lists are appended to
 * the caller's result. A server whose data changed between chunks answers
 * with the service's chunk-restart status (slot 22); a chunk answered in
 * another protocol version than the first, or a per-chunk call that cannot
 * find a usable version (slot 19), restarts the fetch too: the partial
 * list is dropped, and after a 1 s delay the fetch starts again from an
 * empty cursor. The tenth restart (or the first with the profile's
 * no-restart bit) ends the call with slot 23 in place of slot 22. A
 * chunk that is not the last but names as the next position the one it was
 * asked for would be asked for again without end: the call ends with slot
 * 23 at once.
 *
 * A chunk profile says where the chunk fields lie in the service's three
 * records: the per-chunk arguments, a chunk's result and the caller's
 * result (the same type as a chunk's result).
 */
#pragma once

#include "gen_cli/orv_gen_cli.h"

/* Completion of a per-chunk call and of a chunked call: (result, d1, d2). */
typedef void (*orv_gen_cli_chunk_cb_t)(void *res, void *d1, void *d2);

/* A per-chunk call wrapper of the service: (file, line, flags, lowest and
 * highest version, realm name, caller context and value, deadline, args,
 * completion data 1 and 2, completion or null, result). */
typedef orv_status_t (*orv_gen_cli_chunk_call_proc_t)(const char *file, int line, orv_uint32_t flags,
                                                       orv_uint32_t min_vers, orv_uint32_t max_vers,
                                                       const char *realm_name, void *caller_ctx,
                                                       orv_uint32_t caller_value, orv_timespec_t *deadline,
                                                       void *args, void *d1, void *d2, orv_gen_cli_chunk_cb_t cb,
                                                       void *res);
typedef void (*orv_gen_cli_chunk_free_proc_t)(void *record);
typedef orv_status_t (*orv_gen_cli_chunk_check_proc_t)(void *chunk_res, void *res);

enum : orv_uint32_t { ORV_GEN_CLI_CHUNK_TRACE_EVENT_COUNT = 9 };

typedef struct orv_gen_cli_chunk_profile_s {
    const char *op_name;
    orv_uint32_t interruptible_bit;
    orv_uint32_t uninterruptible_bit;
    orv_uint32_t no_restart_bit;
    orv_uint32_t has_second_cursor;
    orv_uint64_t result_status_offset;
    orv_uint64_t cursor_len;
    orv_uint64_t args_cursor_offset;
    orv_uint64_t args_resume_offset;
    orv_uint64_t result_list_offset;
    orv_uint64_t result_count_offset;
    orv_uint64_t result_cursor_offset;
    orv_uint64_t second_cursor_offset;
    orv_uint64_t chunk_resume_offset;
    orv_uint64_t chunk_end_flag_offset;
    orv_uint64_t chunk_consistency_offset;
    orv_uint64_t element_link_offset;
    orv_uint32_t resume_len;
    orv_uint32_t trace_events[ORV_GEN_CLI_CHUNK_TRACE_EVENT_COUNT];
    orv_gen_cli_chunk_call_proc_t chunk_call;
    orv_gen_cli_chunk_free_proc_t result_free; /* the contents of a result */
    orv_gen_cli_chunk_free_proc_t list_free;   /* a list from an element on */
    orv_gen_cli_chunk_check_proc_t chunk_check;
    orv_uint32_t chunk_result_size;
    orv_uint32_t second_cursor_len; /* 0: cursor_len */
} orv_gen_cli_chunk_profile_t;

/* Chunk op states. */
enum : orv_uint32_t {
    ORV_GEN_CLI_CHUNK_FRESH = 1,
    ORV_GEN_CLI_CHUNK_FETCH = 2,
    ORV_GEN_CLI_CHUNK_RESTART = 3,
    ORV_GEN_CLI_CHUNK_DELAY = 4,
};
enum : orv_uint32_t { ORV_GEN_CLI_CHUNK_MAX_RESTARTS = 9 };

/* A chunked call in flight; the chunk result buffer follows it in the same
 * freelist item. */
typedef struct orv_gen_cli_chunk_call_op_s {
    void *freelist_link;
    orv_gen_cli_t *gc;
    const orv_gen_cli_chunk_profile_t *profile;
    void *caller_ctx;
    orv_uint32_t caller_value;
    orv_timespec_t *deadline_p;
    orv_timespec_t deadline;
    void *d1, *d2;
    orv_gen_cli_chunk_cb_t cb;
    const char *realm_name_p;
    char realm_name[ORV_REALM_NAME_LEN];
    orv_uint8_t restarts;
    orv_uint32_t consistency;
    orv_uint32_t have_consistency;
    orv_uint32_t state;
    orv_uint32_t flags;
    orv_uint32_t min_vers, max_vers;
    orv_timer_queue_op_t tq;
    orv_uint32_t tq_inited;
    orv_uint32_t aborted;
    orv_uint32_t interruptible;
    orv_uint32_t outstanding;
    void *args;
    void *res;
    void *chunk_res; /* where the last chunk's result is */
    void *last_elem; /* the last element of the result's list */
    orv_status_t timer_status;
    alignas(8) unsigned char chunk_buf[];
} orv_gen_cli_chunk_call_op_t;

/* Raises the instance's chunk size maximum (before activation). */
void orv_gen_cli_chunk_call_profile_add(orv_gen_cli_t *gc, const orv_gen_cli_chunk_profile_t *prof);
/* Creates the chunk-op freelist (activation calls it); 5 when it cannot. */
orv_status_t orv_gen_cli_chunk_activate(orv_gen_cli_t *gc);
void orv_gen_cli_chunk_cleanup(orv_gen_cli_t *gc);

/* The whole list into res (the profile's chunk result size, zeroed here).
 * Without a completion: the final status, also in res. With one: 55, and
 * cb(res, d1, d2) once later; or a refusal at once. */
orv_status_t orv_gen_cli_chunk(orv_gen_cli_t *gc, const orv_gen_cli_chunk_profile_t *prof, orv_uint32_t flags,
                               orv_uint32_t min_vers, orv_uint32_t max_vers, const char *realm_name,
                               void *caller_ctx, orv_uint32_t caller_value, orv_timespec_t *deadline, void *args,
                               void *d1, void *d2, orv_gen_cli_chunk_cb_t cb, void *res);

orv_status_t orv_gen_cli_chunk__worker(orv_gen_cli_chunk_call_op_t *op, orv_status_t status, orv_bool_t first_entry);
void orv_gen_cli_chunk__worker_cb(void *chunk_res, void *op, void *unused);
void orv_gen_cli_chunk_twe_proc(void *op, orv_timer_queue_op_t *tq);
void orv_gen_cli_chunk_clean_up_op(orv_gen_cli_chunk_call_op_t *op, orv_bool_t dequeue);
