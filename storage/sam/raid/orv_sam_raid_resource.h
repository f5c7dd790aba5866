/*
 * RAID resource control: tokens, one per 64 KiB parity buffer, granted to
 * requests between a minimum and a wish, or queued and granted later in
 * strict arrival order. A queued request's callback runs on a socket
 * dispatch thread, never under the control's mutex.
 *
 * Invariants (under `resource_mutex`): tokens granted + available =
 * maximum level + overcount; the overcount is what a lowered level still
 * owes, and every release pays it before tokens become available again.
 * The engine's control never holds more tokens than parity buffers exist.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_queue.h"
#include "common/orv_thread.h"
#include "net/orv_sock_types.h"
#include "storage/sam/orv_sam_stats_wire.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

/* A waiting request's grant: callback(argument, word, packet, 0). */
typedef void (*orv_sam_raid_rsrc_cb_t)(void *arg, orv_uint64_t word, orv_sam_raid_rsrc_packet_t *packet,
                                       orv_status_t status);

struct orv_sam_raid_rsrc_packet_s {
    orv_uint32_t num_toks;      /* tokens held */
    orv_uint32_t num_toks_used; /* consumed by work buffers (kept by their users) */
    orv_sam_raid_rsrc_ctrl_t *ctrl;
};

typedef struct orv_sam_raid_rsrc_bucket_s {
    orv_uint32_t wished;
    orv_uint32_t minimum;
    orv_sam_raid_rsrc_cb_t callback;
    void *arg;
    orv_uint64_t word;
    orv_sam_raid_rsrc_packet_t *packet;
    orv_sam_raid_rsrc_ctrl_t *ctrl;
    orv_sock_alt_dispatch_data_t elem; /* queues the callback: cannot fail */
} orv_sam_raid_rsrc_bucket_t;

struct orv_sam_raid_rsrc_ctrl_s {
    orv_mutex_t resource_mutex;
    orv_queue_t resource_queue;
    orv_freelist_t *packet_freelist;
    orv_freelist_t *bucket_freelist;
    orv_uint32_t max_level;
    orv_uint32_t available;
    orv_uint32_t overcount;
    orv_uint32_t cutoff; /* 0: none */
    orv_uint32_t max_queue_length;
};

inline constexpr orv_uint32_t ORV_SAM_RAID_RSRC_QUEUE_LIMIT = 65535;

extern orv_sam_raid_resource_stats_t orv_sam_raid_resource_stats;
/* The engine's control (null while the engine is stopped). */
extern orv_sam_raid_rsrc_ctrl_t *orv_sam_raid_rsrc_ctrl;

/* The layer pattern: the first start starts the queue layer and the
 * debug-data registry and registers "sam_raid_resource_stats". */
orv_status_t orv_sam_raid_resource_init(void);
orv_status_t orv_sam_raid_resource_shutdown(void);
void orv_sam_raid_resource_shutdown_auto(void *ignored);

orv_status_t orv_sam_raid_resource_create(orv_uint32_t level, orv_uint32_t cutoff, orv_uint32_t max_queue_length,
                                          orv_uint32_t packet_max, orv_uint32_t packet_initial,
                                          orv_uint32_t bucket_max, orv_uint32_t bucket_initial,
                                          orv_sam_raid_rsrc_ctrl_t **out);
orv_status_t orv_sam_raid_resource_create_static(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t level,
                                                 orv_uint32_t cutoff, orv_uint32_t max_queue_length,
                                                 orv_uint32_t packet_max, orv_uint32_t packet_initial,
                                                 orv_uint32_t bucket_max, orv_uint32_t bucket_initial);
/* Warns about tokens out and requests still waiting. */
void orv_sam_raid_resource_destroy(orv_sam_raid_rsrc_ctrl_t *ctrl);
void orv_sam_raid_resource_destroy_static(orv_sam_raid_rsrc_ctrl_t *ctrl);

/* 0: *packet holds between minimum and wished tokens; 55: queued, the
 * callback gets the packet; 1753, 1754, 1755 or 5. */
orv_status_t orv_sam_raid_resource_acquire(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t wished,
                                           orv_uint32_t minimum, orv_sam_raid_rsrc_cb_t callback, void *arg,
                                           orv_uint64_t word, orv_sam_raid_rsrc_packet_t **packet);
/* Gives count tokens back (the packet goes when empty, *packet null);
 * 7 for more than it holds. */
orv_status_t orv_sam_raid_resource_release(orv_uint32_t count, orv_sam_raid_rsrc_packet_t **packet);
/* A new maximum level at run time. The engine's control makes the parity
 * buffers first and is capped at those that exist. */
orv_status_t orv_sam_raid_resource_set_level(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t level);
orv_status_t orv_sam_raid_resource_current_available(orv_sam_raid_rsrc_ctrl_t *ctrl, orv_uint32_t *available);
void orv_sam_raid_resource_print_ctrl_state(orv_sam_raid_rsrc_ctrl_t *ctrl);
