/*
 * Operation graphs: one graph per stripe of a RAID pass, a directed
 * acyclic graph of work nodes run level by level; and the graph list, the
 * graphs of one pass in stripe order. The machines that run them are in
 * orv_sam_raid_dag_machine.h and orv_sam_raid_dag_list_machine.h.
 *
 * Shape the machines rely on: the head node is level 0; every further
 * level is the successors of the node heading the previous level, all
 * nodes of a level have the same successors, so the first successor (or,
 * for a conditional node, successor number `branch`) heads the next level;
 * the last level is one terminate node.
 *
 * Locks: a graph's `lock` guards its counts, `state`, `current_node`,
 * `status` and every node's `node_state` and `node_status` while it runs;
 * a list's `lock` guards its counts, `current_dag` and its status. The two
 * are never held together, and no callback runs under either.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

/* A node's work: returns its status, or 55 when its completion re-enters
 * the graph machine with the node later. */
typedef orv_status_t (*orv_sam_raid_node_func_t)(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                 orv_sam_raid_op_t *raid_op);
/* A graph that went asynchronous has finished. */
typedef void (*orv_sam_raid_dag_done_cb_t)(orv_sam_raid_dag_t *dag, orv_sam_raid_dag_list_t *dag_list,
                                           orv_sam_packed_args_t *packed, orv_status_t status);
/* The roll-back of a graph that ended rolling backward (the block undo). */
typedef orv_status_t (*orv_sam_raid_undo_func_t)(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *head);
/* A list that went asynchronous has finished. */
typedef void (*orv_sam_raid_dag_list_cb_t)(orv_sam_packed_args_t *packed, orv_status_t status);

/* Nodes whose successors and predecessors together fit need no allocation. */
inline constexpr orv_uint16_t ORV_SAM_RAID_NODE_INLINE_LINKS = 40;

struct orv_sam_raid_dag_node_s {
    orv_uint32_t node_type;  /* orv_sam_raid_dag_node_type_t */
    orv_uint32_t node_state; /* not launched, launched, done */
    orv_sam_raid_node_func_t do_func; /* none: done at once with 0 */
    orv_sam_raid_dag_node_t **pred;
    orv_uint16_t num_pred;
    orv_sam_raid_dag_node_t **succ;
    orv_uint16_t num_succ;
    /* While the node heads the level being run: successors launched and
     * not yet done (plus the launching guard). */
    orv_uint16_t num_launched;
    orv_uint8_t branch; /* conditional node: the one successor that runs */
    orv_sam_raid_dag_t *dag;
    orv_sam_raid_stripe_unit_t *stripe_unit;
    orv_sam_raid_dag_node_t *links[ORV_SAM_RAID_NODE_INLINE_LINKS]; /* successors, then predecessors */
    orv_uint64_t result_bytes;  /* bytes the node's command reported */
    orv_status_t node_status;   /* the node's first failure */
};

/* A node that issues one object-storage command (types 13 and up). */
typedef struct orv_sam_raid_dag_node_ext_s {
    orv_sam_raid_dag_node_t node;
    orv_obsd_command_t wire_data; /* the command, kept in the node: issuing allocates nothing */
    orv_obsd_cmd_res_t res;       /* the command's result, after its arguments */
    orv_timespec_t obsd_firing_time;
    /* Reads with holes: an extra node's parent, and the parent's counts. */
    orv_sam_raid_dag_node_t *rwh_parent;
    orv_sam_raid_dag_node_t *rwh_next;
    orv_uint32_t rwh_num_extra_nodes;
    orv_uint32_t rwh_num_extra_done;
    orv_uint32_t obsd_retries;
    orv_uint32_t carries_attr_request; /* this command fetches the caller's attributes */
    orv_sm_attr_obj_common_v1_t *length_group; /* the new length it sends, released with the result */
    orv_uint8_t cluster_size;   /* 1 when taken */
    orv_uint8_t cluster_seqnum; /* 0 when taken */
} orv_sam_raid_dag_node_ext_t;

struct orv_sam_raid_dag_s {
    orv_uint32_t state;      /* orv_sam_raid_dag_state_t */
    orv_uint32_t dag_number; /* position in the list; 0xffffffff for the full-write graph */
    /* The graph's commit nodes: a failure before one of them finished rolls
     * the graph back, any other failure rolls it forward. */
    orv_uint16_t can_roll_back;
    orv_uint16_t commits_done;
    orv_sam_raid_dag_node_t *head_node;
    orv_sam_raid_dag_node_t *current_node; /* heads the level being run */
    orv_sam_raid_dag_t *next_dag;
    orv_sam_raid_stripe_t *stripe;
    orv_uint16_t nodes_done;
    orv_sam_raid_dag_done_cb_t done_cb;
    orv_mutex_t lock;
    orv_sam_raid_dag_list_t *dag_list;
    orv_status_t status; /* the first failure of any node, or the roll-back's */
    orv_uint32_t dag_type; /* orv_sam_raid_dag_type_t */
    orv_uint32_t defer_lock_release; /* keep the stripe lock to the end of the pass */
    orv_sam_raid_undo_func_t undo_func;
    orv_shutdown_list_t *dag_shutdown_list; /* run when the graph is done */
    orv_uint32_t stripe_lock_held;
    orv_sam_raid_op_t *raid_op;
};

struct orv_sam_raid_dag_list_s {
    orv_uint32_t state; /* orv_sam_raid_dag_list_machine_state_t */
    orv_sam_raid_dag_t *current_dag; /* next to launch, or the one awaiting its lock */
    orv_sam_raid_op_t *raid_op;
    orv_uint32_t num_dags;
    orv_uint32_t num_dags_done;
    /* Graphs launched and not done, plus one while the machine launches. */
    orv_uint32_t inflight_count;
    orv_sam_raid_dag_t *first_dag;
    orv_spinlock_t lock;
    orv_status_t dag_list_machine_rc; /* the first failure of any graph */
    orv_sam_raid_dag_list_cb_t callback;
    orv_sam_packed_args_t *callback_arg;
    /* The delayed full-stripe write: per data component, the gathered list,
     * where the next list is appended, and the first gathered offset. */
    orv_uint16_t num_fw_comps;
    orv_sg_entry_t **sg_entries;
    orv_sg_entry_t ***last_entries_ptr;
    orv_uint32_t do_FWO;
    orv_sam_raid_dag_t *full_write_dag;
    orv_sam_raid_dag_t **kept_dags; /* their stripe locks go at the end of the pass */
    orv_uint32_t num_kept_dags;
    orv_uint64_t *fw_offsets;
    orv_uint32_t *fw_offset_set;
    orv_uint32_t async_block_node_return; /* a graph of the list waited for its stripe lock */
};
