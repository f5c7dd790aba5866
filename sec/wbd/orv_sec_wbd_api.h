/*
 * The winbind client: one TCP connection to the local identity daemon
 * (127.0.0.1, port 8888 unless set), a FIFO of fixed-size requests written
 * in order and answered in order, and the requests built on it.
 *
 * Invariants (under sock_state_mutex):
 * - the queue runs from read_head (written, waiting for their answers)
 *   through write_head (not completely written) to queue_tail; a request
 *   is written only after every request before it;
 * - every request on the queue of a connection that fails, times out or
 *   shuts down completes with that status, exactly once, through the
 *   socket layer's alternate dispatch (never under the mutex);
 * - socket callbacks carry the connection's generation number and do
 *   nothing for a connection that has been dropped;
 * - a daemon is used only when its socket belongs to the configured user
 *   (root unless set), and only when its answer lengths are within
 *   800 .. orv_sec_wbd_max_answer_len; anything else drops the connection.
 *
 * Requests count themselves in orv_sec_wbd_in_flight from their start to
 * their end; the module's stop waits for it to reach 0.
 */
#pragma once

#include <atomic>

#include "common/orv_completion.h"
#include "common/orv_identity.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"
#include "sec/wbd/orv_sec_wbd_records.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_optset_s orv_optset_t;

/* ---- settings ---- */

/* The daemon's endpoint (IPv4 address in host order, port). */
extern orv_uint32_t orv_sec_wbd_addr;
extern orv_uint16_t orv_sec_wbd_port;
/* The largest answer length accepted (800 .. this), option
 * "id-winbindd-max-answer". */
extern orv_uint32_t orv_sec_wbd_max_answer_len;
/* The user whose listening socket is trusted as the daemon, option
 * "id-winbindd-owner-uid" (0, root, by default). */
extern orv_uint32_t orv_sec_wbd_daemon_uid;
/* Adds the two options above and "id-winbindd-port" to optset. */
void orv_getopt_setup_sec_wbd_opts(orv_optset_t *optset);

/* ---- request elements ---- */

typedef struct orv_sec_wbd_elt_s orv_sec_wbd_elt_t;
typedef void (*orv_sec_wbd_complete_fn_t)(orv_sec_wbd_elt_t *elt);

struct orv_sec_wbd_elt_s {
    orv_sec_wbd_cmd_t cmd;
    orv_bool_t sync;
    orv_mutex_t mutex; /* made with the element, kept until it is destroyed */
    orv_cond_t cond;
    orv_bool_t done; /* synchronous wake-up, under mutex */
    orv_uint8_t req[ORV_SEC_WBD_REQ_LEN];
    orv_uint32_t write_pos, write_left;
    orv_bool_t written;
    orv_uint8_t ans[ORV_SEC_WBD_ANS_LEN];
    void *extra;               /* the answer's extra data, or null */
    orv_uint32_t extra_len;    /* its allocated size: length - 800 */
    orv_bool_t extra_started;
    orv_uint32_t read_pos, read_left;
    orv_bool_t complete;
    orv_status_t status;
    orv_sec_wbd_complete_fn_t complete_fn;
    orv_sock_alt_dispatch_data_t alt;
    orv_timespec_t created;
    orv_completion_t cb; /* the caller's callback and its two user words */
    void *res;           /* the caller's result record */
    orv_uint32_t name_size;
    orv_sec_wbd_elt_t *next; /* queue link, also the freelist's */
};

/* 2 before start; 5 when no element can be had; otherwise an element with
 * both records zeroed, the request's length, command and flags words set,
 * positions at the starts (1320 and 800 bytes to go), status 0, created
 * now. */
orv_status_t orv_sec_wbd_get_req_queue_elt(orv_uint32_t flags, orv_sec_wbd_cmd_t cmd, orv_sec_wbd_elt_t **elt_out,
                                           orv_uint8_t **req_out, orv_uint8_t **ans_out);
/* Gives an element back, with its extra data (freed by its size). */
void orv_sec_wbd_put_req_queue_elt(orv_sec_wbd_elt_t *elt);
/* Queues the element (its complete_fn runs once the answer is in): 55;
 * otherwise the failure, also stored in the element, which the caller
 * still owns. */
orv_status_t orv_sec_wbd_send_request_async(orv_sec_wbd_elt_t *elt);
/* Sends and waits for the answer; the element's status. */
orv_status_t orv_sec_wbd_send_request_sync(orv_sec_wbd_elt_t *elt);

/* Reads what a source has of an element's answer: 0 with *complete false
 * when the source has no more for now, 0 with *complete true (and the
 * element's status mapped from the daemon's result) when the answer is
 * all in, or a connection error: the source's failure, 10013 for a length
 * word outside 800 .. orv_sec_wbd_max_answer_len, 5 for the extra data's
 * buffer. The source answers like orv_sock_sys_read (0 bytes: none now). */
typedef orv_status_t (*orv_sec_wbd_read_fn_t)(void *rock, void *buf, orv_uint32_t len, orv_uint32_t *got);
orv_status_t orv_sec_wbd_answer_read(orv_sec_wbd_elt_t *elt, orv_sec_wbd_read_fn_t read_fn, void *rock,
                                     orv_bool_t *complete);

/* ---- connection ---- */

/* 0 when connected (connecting first, and loading the daemon's
 * configuration on a new connection, when needed). */
orv_status_t orv_sec_wbd_connect(void);
/* Fails every queued request with status and drops the connection. */
void orv_sec_wbd_handle_error(orv_status_t status);
/* The periodic sweep (every 60 s): a read head older than 300 s fails the
 * whole queue with 10049 and drops the connection. */
void orv_sec_wbd_timeout_sweep_proc(struct orv_user_timeout_s *tm, void *arg1, void *arg2);
void orv_sec_wbd_timeout_sweep_reset(void);
inline constexpr orv_uint32_t ORV_SEC_WBD_REQ_TIMEOUT_SECS = 300;
inline constexpr orv_uint32_t ORV_SEC_WBD_SWEEP_SECS = 60;

/* Requests and socket destructions not yet finished. */
extern std::atomic<orv_uint32_t> orv_sec_wbd_in_flight;
/* Answers read that no request waited for (and dropped), since the start. */
extern std::atomic<orv_uint32_t> orv_sec_wbd_answers_dropped;

/* Where the client writes requests; tests replace it to cut writes short. */
extern orv_status_t (*orv_sec_wbd_write_proc)(orv_socket_t *sock, const void *buf, orv_uint32_t len,
                                              orv_uint32_t *written);

/* What the queue holds now (tests): elements from the read head, and how
 * many of them are written. */
void orv_sec_wbd_queue_census(orv_uint32_t *queued, orv_uint32_t *written, orv_bool_t *connected);

/* ---- module ---- */

orv_status_t orv_sec_wbd_init(void);
void orv_sec_wbd_shutdown(void);
orv_status_t orv_sec_wbd_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sec_wbd_check_initted(void);
void orv_sec_wbd_shutdown_auto(void *ignored);
orv_bool_t orv_sec_wbd_is_initted(void);

/* ---- requests: result records (status first, then the caller's fields) ---- */

typedef struct orv_sec_wbd_uid_res_s {
    orv_status_t status;
    orv_uint32_t *bidir;
    orv_sid_t *sid;
    char *name;        /* name_size bytes */
    orv_uint32_t *rid; /* not filled: the answer carries no RID of its own */
} orv_sec_wbd_uid_res_t;

typedef struct orv_sec_wbd_sid_res_s {
    orv_status_t status;
    orv_uint32_t *bidir;
    orv_uint32_t *uid;
    char *name;
} orv_sec_wbd_sid_res_t;

typedef struct orv_sec_wbd_name_res_s {
    orv_status_t status;
    char *name;
} orv_sec_wbd_name_res_t;

typedef struct orv_sec_wbd_member_res_s {
    orv_status_t status;
    orv_uint32_t *is_member;
} orv_sec_wbd_member_res_t;

/* The group lists of a user: the first five of each kind inline, the rest
 * in arrays allocated here (orv_sec_wbd_user_groups_free gives them back).
 * The identity service's user-info item holds one as its group fields and
 * hands its own flags word, whose bit 1 means "groups loaded". */
inline constexpr orv_uint32_t ORV_SEC_WBD_INLINE_GROUPS = 5;
typedef struct orv_sec_wbd_user_groups_s {
    orv_uint32_t unix_count;
    orv_uint32_t win_count;
    orv_uint32_t gids[ORV_SEC_WBD_INLINE_GROUPS];
    orv_sid_t sids[ORV_SEC_WBD_INLINE_GROUPS];
    orv_uint32_t *more_gids; /* unix_count - 5 */
    orv_sid_t *more_sids;    /* win_count - 5 */
} orv_sec_wbd_user_groups_t;
inline constexpr orv_uint32_t ORV_SEC_WBD_GROUPS_LOADED = 0x2; /* bit of the caller's flags word */
void orv_sec_wbd_user_groups_free(orv_sec_wbd_user_groups_t *groups);

typedef struct orv_sec_wbd_groups_res_s {
    orv_status_t status;
    orv_uint32_t num_sids;         /* as the answer gave it */
    orv_uint32_t *flags;           /* ORV_SEC_WBD_GROUPS_LOADED set when a group was found */
    orv_sec_wbd_user_groups_t *groups;
} orv_sec_wbd_groups_res_t;

/* Callbacks: (user word 1, user word 2, result record). */
typedef void (*orv_sec_wbd_uid_cb_t)(void *u1, void *u2, orv_sec_wbd_uid_res_t *res);
typedef void (*orv_sec_wbd_sid_cb_t)(void *u1, void *u2, orv_sec_wbd_sid_res_t *res);
typedef void (*orv_sec_wbd_name_cb_t)(void *u1, void *u2, orv_sec_wbd_name_res_t *res);
typedef void (*orv_sec_wbd_member_cb_t)(void *u1, void *u2, orv_sec_wbd_member_res_t *res);
typedef void (*orv_sec_wbd_groups_cb_t)(void *op, void *u2, orv_sec_wbd_groups_res_t *res);

/* Every request: 2 before start (the configuration load excepted), 7
 * without a result record; with a callback 55 and the callback later, on
 * a socket worker; without one the final status. */
orv_status_t orv_sec_wbd_real_uid_to_name_rid_and_sid_async(orv_uint32_t flags, orv_uint32_t uid,
                                                            orv_uint32_t name_size, orv_sec_wbd_uid_cb_t cb, void *u1,
                                                            void *u2, orv_sec_wbd_uid_res_t *res);
orv_status_t orv_sec_wbd_sid_to_name_and_real_uid_async(orv_uint32_t flags, orv_uint32_t name_size,
                                                        orv_sec_wbd_sid_cb_t cb, void *u1, void *u2,
                                                        orv_sec_wbd_sid_res_t *res, const orv_sid_t *sid);
/* A unix uid or gid, or a user or group SID; 7 for any other identity. */
orv_status_t orv_sec_wbd_orv_id_to_name_async(orv_uint32_t flags, const orv_identity_t *id, orv_uint32_t name_size,
                                              orv_sec_wbd_name_cb_t cb, void *u1, void *u2,
                                              orv_sec_wbd_name_res_t *res);
orv_status_t orv_sec_wbd_name_is_member_of_gid_async(orv_uint32_t flags, const char *name, orv_uint32_t gid,
                                                     orv_sec_wbd_member_cb_t cb, void *u1, void *u2,
                                                     orv_sec_wbd_member_res_t *res);
orv_status_t orv_sec_wbd_rid_is_member_of_group_sid_async(orv_uint32_t flags, orv_uint32_t reserved, orv_uint32_t rid,
                                                          const orv_sid_t *group_sid, orv_sec_wbd_member_cb_t cb,
                                                          void *u1, void *u2, orv_sec_wbd_member_res_t *res);
/* A unix uid or a user SID. */
orv_status_t orv_sec_wbd_load_user_groups(orv_uint32_t flags, const orv_identity_t *id, orv_sec_wbd_groups_cb_t cb,
                                          void *op, void *u2, orv_sec_wbd_groups_res_t *res);
/* Fills the groups from a command-23 answer (the completion's work):
 * 10013 when the SID count does not fit the extra data, 5 for memory. */
orv_status_t orv_sec_wbd_decode_user_groups(orv_uint32_t num_sids, const void *extra, orv_uint32_t extra_len,
                                            orv_sec_wbd_user_groups_t *groups, orv_uint32_t *flags);

/* Command 13, synchronous: 10037 when the daemon speaks another version
 * (the kept configuration unchanged). */
orv_status_t orv_sec_wbd_load_config_info(void);
orv_status_t orv_sec_wbd_is_cifs_configured(orv_bool_t *configured);
orv_status_t orv_sec_wbd_sid_is_in_home_domain(const orv_sid_t *sid, orv_bool_t *in_domain);
orv_status_t orv_sec_wbd_is_home_domain_name(const char *name, orv_bool_t *is_home);
/* type 1 (uid) or 2 (user SID) / 4 (gid) or 5 (group SID). */
orv_status_t orv_sec_wbd_user_name_to_orv_identity(orv_uint32_t flags, orv_identity_type_t type,
                                                   orv_uint32_t reserved, const char *name, orv_identity_t *id);
orv_status_t orv_sec_wbd_group_name_to_orv_identity(orv_uint32_t flags, orv_identity_type_t type,
                                                    orv_uint32_t reserved, const char *name, orv_identity_t *id);
/* The answer's extra data (the caller owns it: orv_free with *size). */
orv_status_t orv_sec_wbd_get_domain_users(orv_uint32_t flags, orv_uint32_t *size, void **buf);
orv_status_t orv_sec_wbd_get_domain_groups(orv_uint32_t flags, orv_uint32_t *size, void **buf);
/* The kept home domain SID and name (asserts: started, CIFS configured). */
void orv_sec_wbd_get_home_domain_sid(orv_sid_t *sid);
void orv_sec_wbd_get_home_domain_name(char *buf, orv_uint32_t size);

/* The module's own: the kept configuration, under quick_lock. */
void orv_sec_wbd_config_store(const orv_sec_wbd_config_info_t *config, const orv_sid_t *home_sid);
void orv_sec_wbd_config_read(orv_sec_wbd_config_info_t *config, orv_sid_t *home_sid);
