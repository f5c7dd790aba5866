/*
 * The RAID engine's kinds, states and statuses, and the forward names of
 * its records. The printed names of every kind and state come from
 * storage/sam/orv_sam_log.h; the values here match those tables.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_sam_packed_args_s orv_sam_packed_args_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_sg_entry_s orv_sg_entry_t;
typedef struct orv_agg_comp_obj_s orv_agg_comp_obj_t;
typedef struct orv_agg_comp_obj_a_s orv_agg_comp_obj_a;
typedef struct orv_agg_layout_hdr_s orv_agg_layout_hdr_t;
typedef struct orv_sam_raid_layout_ops_and_params_s orv_sam_raid_layout_ops_and_params_t;

typedef struct orv_sam_raid_op_s orv_sam_raid_op_t;
typedef struct orv_sam_raid_agg_var_holder_s orv_sam_raid_agg_var_holder_t;
typedef struct orv_sam_raid_dag_s orv_sam_raid_dag_t;
typedef struct orv_sam_raid_dag_node_s orv_sam_raid_dag_node_t;
typedef struct orv_sam_raid_dag_list_s orv_sam_raid_dag_list_t;
typedef struct orv_sam_raid_stripe_list_s orv_sam_raid_stripe_list_t;
typedef struct orv_sam_raid_stripe_s orv_sam_raid_stripe_t;
typedef struct orv_sam_raid_stripe_unit_s orv_sam_raid_stripe_unit_t;
typedef struct orv_sam_raid_rsrc_ctrl_s orv_sam_raid_rsrc_ctrl_t;
typedef struct orv_sam_raid_rsrc_packet_s orv_sam_raid_rsrc_packet_t;

/* A layout's stripe builder: cuts stripes from data at *offset (*length
 * left for operations without data), hands back the rest of data and the
 * stripes it made (chained by `next`). */
typedef orv_status_t (*orv_sam_raid_stripe_builder_t)(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                      orv_sg_entry_t *data, orv_uint64_t *length,
                                                      orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                      orv_sam_raid_stripe_t **stripes);
/* A layout's graph builder for one stripe. */
typedef orv_status_t (*orv_sam_raid_dag_builder_t)(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                   orv_uint32_t dag_number, orv_sam_raid_dag_t **out);

/* The engine's statuses (texts in the common error table). */
enum : orv_status_t {
    ORV_E_SAM_RSRC_NO_CALLBACK = 1753, /* "SAM RAID RESOURCE: A callback function is required" */
    ORV_E_SAM_RSRC_BAD_REQUEST = 1754, /* "SAM RAID RESOURCE: Token request made no sense" */
    ORV_E_SAM_RSRC_QUEUE_FULL = 1755,  /* "SAM RAID RESOURCE: Maximum callback queue length exceeded" */
    ORV_E_SAM_LOCK_TAKEN = 1763,       /* "SAM: lock taken" */
    ORV_E_SAM_LOCK_RELEASED = 1764,    /* "SAM: lock released" */
    ORV_E_SAM_BLOCK_NODE_ASYNC = 1767, /* "SAM: Block node returned asynchronously" */
    ORV_E_SAM_BAD_SG_LIST = 1801,      /* "... Invalid sg_entry list ..." */
    ORV_E_SAM_RAID_NOT_SUPPORTED = 1808, /* "SAM Error: operation not supported by raid" */
};

/* Graph kinds. */
typedef enum orv_sam_raid_dag_type_e : orv_uint32_t {
    ORV_SAM_RAID_DAG_INVALID = 0,
    ORV_SAM_RAID_DAG_RAID1_MIRRORED_WRITE = 1,
    ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE = 2,
    ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ = 3,
    ORV_SAM_RAID_DAG_RAID1_VERIFY_PARITY = 4,
    ORV_SAM_RAID_DAG_RAID5_VERIFY_PARITY = 5,
    ORV_SAM_RAID_DAG_RAID5_SET_LENGTH = 6,
    ORV_SAM_RAID_DAG_RAID5_DEGRADED_READ = 7,
    ORV_SAM_RAID_DAG_RAID5_RECONSTRUCT_WRITE = 8,
    ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE = 9,
    ORV_SAM_RAID_DAG_RAID5_FULL_WRITE = 10,
    ORV_SAM_RAID_DAG_RAID5_NULL = 11,
    ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ = 12,
    ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ = 13,
    ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE = 14,
    ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE = 15,
    ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE = 16,
    ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE = 17,
    ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY = 18,
    ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION = 19,
    ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH = 20,
    ORV_SAM_RAID_DAG_SETATTR = 21,
    ORV_SAM_RAID_DAG_GETATTR = 22,
} orv_sam_raid_dag_type_t;

/* Node kinds; from MINIMUM_OSD_ACCESS_NODE up a node issues one
 * object-storage command and is an extended node. */
typedef enum orv_sam_raid_dag_node_type_e : orv_uint32_t {
    ORV_SAM_RAID_INVALID_NODE = 0,
    ORV_SAM_RAID_BLOCK_NODE = 1,
    ORV_SAM_RAID_COMMIT_NODE = 2,
    ORV_SAM_RAID_TERMINATE_NODE = 3,
    ORV_SAM_RAID_XOR_NODE = 4,
    ORV_SAM_RAID_VERIFY_PARITY_NODE = 5,
    ORV_SAM_RAID_CONDITIONAL_NODE = 6,
    ORV_SAM_RAID_SMALL_WRITE_RS_NODE = 7,
    ORV_SAM_RAID_LARGE_WRITE_RS_NODE = 8,
    ORV_SAM_RAID_FULL_WRITE_RS_NODE = 9,
    ORV_SAM_RAID_READ_RS_NODE = 10,
    ORV_SAM_RAID_VERIFY_PARITY_RS_COMPARE_NODE = 11,
    ORV_SAM_RAID_SET_LENGTH_RS_NODE = 12,
    ORV_SAM_RAID_MINIMUM_OSD_ACCESS_NODE = 13,
    ORV_SAM_RAID_FWO_NODE = 14,
    ORV_SAM_RAID_READ_NODE = 15,
    ORV_SAM_RAID_WRITE_NODE = 16,
    ORV_SAM_RAID_WRX_NODE = 17,
    ORV_SAM_RAID_XOR_WRITE_NODE = 18,
    ORV_SAM_RAID_SETATTR_NODE = 19,
    ORV_SAM_RAID_GETATTR_NODE = 20,
} orv_sam_raid_dag_node_type_t;

/* A graph's course. */
typedef enum orv_sam_raid_dag_state_e : orv_uint32_t {
    ORV_SAM_RAID_DAG_WAITING = 0,
    ORV_SAM_RAID_DAG_EXECUTING = 1,
    ORV_SAM_RAID_DAG_ROLL_FORWARD = 2,
    ORV_SAM_RAID_DAG_ROLL_BACKWARD = 3,
    ORV_SAM_RAID_DAG_DONE = 4,
} orv_sam_raid_dag_state_t;

/* A node's state. */
enum : orv_uint32_t {
    ORV_SAM_RAID_NODE_NOT_LAUNCHED = 0,
    ORV_SAM_RAID_NODE_LAUNCHED = 1,
    ORV_SAM_RAID_NODE_DONE = 2,
};

typedef enum orv_sam_raid_dag_machine_state_e : orv_uint32_t {
    ORV_SAM_RAID_DAG_MCN__INVALID = 0,
    ORV_SAM_RAID_DAG_MCN__START = 1,
    ORV_SAM_RAID_DAG_MCN__LAUNCH_LEVEL = 2,
    ORV_SAM_RAID_DAG_MCN__CHECK_LEVEL_DONE = 3,
    ORV_SAM_RAID_DAG_MCN__HANDLE_CLOSURE = 4,
    ORV_SAM_RAID_DAG_MCN__GO_ASYNC = 5,
    ORV_SAM_RAID_DAG_MCN__DONE = 6,
} orv_sam_raid_dag_machine_state_t;

typedef enum orv_sam_raid_dag_list_machine_state_e : orv_uint32_t {
    ORV_SAM_RAID_DLM_START = 0,
    ORV_SAM_RAID_DLM_LAUNCH = 1,
    ORV_SAM_RAID_DLM_WAIT_FOR_STRIPE_LOCK = 2,
    ORV_SAM_RAID_DLM_WAIT_FOR_DAGS = 3,
    ORV_SAM_RAID_DLM_DONE = 4,
} orv_sam_raid_dag_list_machine_state_t;

typedef enum orv_sam_raid_agg_machine_state_e : orv_uint32_t {
    ORV_SAM_RAID_AGG_INIT = 0,
    ORV_SAM_RAID_AGG_CREATE_STRIPES = 1,
    ORV_SAM_RAID_AGG_CREATE_DAG_LIST = 2,
    ORV_SAM_RAID_AGG_RUN_DAG_LIST = 3,
    ORV_SAM_RAID_AGG_RUN_DAG_LIST_DONE = 4,
    ORV_SAM_RAID_AGG_DONE = 5,
} orv_sam_raid_agg_machine_state_t;

/* Trace sets of the engine's class bits (0x8 graph machines, 0x20 stripe
 * locks, 0x8000 the attribute-storing index). */
enum : orv_uint32_t {
    ORV_SAM_TRACE_SET_RAID_MACHINES = 3,
    ORV_SAM_TRACE_SET_STRIPE_LOCKS = 5,
    ORV_SAM_TRACE_SET_ASC = 15,
};

/* The full-write stripe's index. */
inline constexpr orv_uint64_t ORV_SAM_RAID_FULL_WRITE_STRIPE_INDEX = ~0ull;
/* Parity buffers: one per resource token. */
inline constexpr orv_uint32_t ORV_SAM_RAID_PARITY_BUFFER_SIZE = 65536;
