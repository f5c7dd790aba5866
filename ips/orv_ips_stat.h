/*
 * The transport's statistics: the operation statistics record
 * orv_ips_opstats (published as the debug dataset "orv_ips_opstats" of
 * "orvfs: ips"; its wire form and family are generated from
 * ips/orv_ips_opstats.wire), the debug record type, and the counter
 * repository, whose counters count and print only up to the repository's
 * level. Nothing here takes a lock: counters and the two histograms are
 * added to with relaxed atomics (an update lost to a concurrent one is
 * accepted), and a published record is not a consistent snapshot.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_opstats_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef enum orv_ips_stat_level_e : orv_uint32_t {
    ORV_IPS_STAT_LEVEL_NONE = 0,
    ORV_IPS_STAT_LEVEL_SOME = 5,
    ORV_IPS_STAT_LEVEL_DETAILED = 10,
    ORV_IPS_STAT_LEVEL_ALL = 20,
} orv_ips_stat_level_t;

typedef struct orv_ips_stat_s {
    orv_uint32_t val;
    orv_ips_stat_level_t level;
} orv_ips_stat_t;

typedef struct orv_ips_stat_repository_s {
    orv_ips_stat_level_t level;
    orv_ips_stat_t bytes_out, bytes_in, data_bytes_out, data_bytes_in;
    orv_ips_stat_t connection_attempts, connections_accepted, connections_initiated, connections_open,
        connections_destroyed;
    orv_ips_stat_t sessions_open, sessions_authenticated, sessions_denied, unique_hosts;
    orv_ips_stat_t errors, log_messages;
    orv_ips_stat_t messages_login_req, messages_login_rsp, messages_logout_req, messages_logout_rsp,
        messages_scsi_req, messages_scsi_rsp, messages_async_event_in, messages_async_event_out,
        messages_task_mgmt_req, messages_task_mgmt_rsp, messages_r2t_in, messages_r2t_out, messages_data_in,
        messages_data_out, messages_txt_req, messages_txt_rsp, messages_nop_in, messages_nop_out, messages_ping_in,
        messages_ping_out;
    orv_ips_stat_t tx_sched_max_hold_exceeded, tx_sched_rsp_sends, tx_sched_cmd_sends, tx_sched_data_sends,
        tx_sched_fifo_sends, tx_sched_max_sends_exceeded, tx_sched_sends_exhausted, tx_sched_send_next_called,
        tx_sched_send_next_iterations, tx_sched_write_wrong_residual, tx_sched_write_switch_connection;
} orv_ips_stat_repository_t;

extern orv_ips_stat_repository_t orv_ips_stat_repository;
extern orv_ips_opstats_t orv_ips_opstats;

/* In-memory and registered wire sizes of orv_ips_opstats. */
enum : orv_uint32_t {
    ORV_IPS_OPSTATS_CORE_SIZE = 8888,
    ORV_IPS_OPSTATS_OTW_MAX = 8868,
    ORV_IPS_OPSTATS_OTW_FIXED = 8812, /* without the two addresses */
    ORV_IPS_DEBUG_OPSTATS_OTW_SIZE = 18412,
};

/* Counts one in stat when the repository's level reaches the counter's
 * (from any thread: the count is atomic, the reading of it is not). */
static inline void orv_ips_stat_count(orv_ips_stat_t *stat)
{
    if (orv_ips_stat_repository.level >= stat->level)
        __atomic_add_fetch(&stat->val, 1, __ATOMIC_RELAXED);
}

/* Clears repo, sets its level and the counters' levels; starts the
 * debug-data registry on sl, registers orv_ips_opstats and creates its two
 * histograms. The first failure. */
orv_status_t orv_ips_stat_init(orv_ips_stat_repository_t *repo, orv_ips_stat_level_t level, orv_shutdown_list_t *sl);
/* "--- OrvIPS Statistics ---" and every counter at or below the level. */
void orv_ips_stat_print(void);

/* The dataset's procedures: the wire form at out (at most 8868 bytes);
 * everything cleared, histogram limits kept. size is not used. */
void orv_ips_opstats_t_marshall_wrapper(void *in, void *out);
void orv_ips_opstats_zero(void *op, size_t size);
void orv_ips_debug_opstats_zero(void *op, size_t size);
