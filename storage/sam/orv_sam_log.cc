/* Names of the client RAID engine's states and graph kinds. */
#include "storage/sam/orv_sam_log.h"

// Turns the RAID engine's numeric states and types into fixed strings. Each function hands its
// value and its own table to orv_sam_name, which takes the length N from the array's type, so the
// bound check follows the table when names are added. A value is simply a position in its table,
// so the names must stay in the order of the numbers they stand for. The strings are literals and
// must not be freed.
template <size_t N> static const char *orv_sam_name(const char *const (&names)[N], orv_uint32_t v)
{
    return v < N ? names[v] : "UNKNOWN";
}

const char *orv_sam_raid_agg_machine_state_to_string(orv_uint32_t state)
{
    // Six names, so 5 gives "DONE" and 6 gives "UNKNOWN".
    static const char *const names[] = {"INIT", "CREATE_STRIPES", "CREATE_DAG_LIST", "RUN_DAG_LIST",
                                        "RUN_DAG_LIST_DONE", "DONE"};
    return orv_sam_name(names, state);
}

const char *orv_sam_raid_dag_type_to_string(orv_uint32_t type)
{
    // Value 0 has a name of its own, so "INVALID" means an unset type, while "UNKNOWN" means a
    // number of 23 or more.
    static const char *const names[] = {
        "INVALID", "RAID1_MIRRORED_WRITE", "RAID1_NON_REDUNDANT_WRITE", "RAID1_NON_REDUNDANT_READ",
        "RAID1_VERIFY_PARITY", "RAID5_VERIFY_PARITY", "RAID5_SET_LENGTH", "RAID5_DEGRADED_READ",
        "RAID5_RECONSTRUCT_WRITE", "RAID5_SMALL_WRITE", "RAID5_FULL_WRITE", "RAID5_NULL", "RAIDN_STANDARD_READ",
        "RAIDN_DEGRADED_READ", "RAIDN_SMALL_WRITE", "RAIDN_LARGE_WRITE", "RAIDN_DELAYED_FULL_WRITE",
        "RAIDN_IMMEDIATE_FULL_WRITE", "RAIDN_VERIFY_PARITY", "RAIDN_VERIFY_PARITY_NO_CORRECTION",
        "RAIDN_SET_LENGTH", "SETATTR", "GETATTR"};
    return orv_sam_name(names, type);
}

const char *orv_sam_raid_dag_list_machine_state_to_string(orv_uint32_t state)
{
    static const char *const names[] = {"DLM_START", "DLM_LAUNCH", "DLM_WAIT_FOR_STRIPE_LOCK", "DLM_WAIT_FOR_DAGS",
                                        "DLM_DONE"};
    return orv_sam_name(names, state);
}

const char *orv_sam_raid_dag_node_type_to_string(orv_uint32_t type)
{
    static const char *const names[] = {
        "INVALID_NODE", "BLOCK_NODE", "COMMIT_NODE", "TERMINATE_NODE", "XOR_NODE", "PARITY_NODE",
        "CONDITIONAL_NODE", "SMALL_WRITE_RS_NODE", "LARGE_WRITE_RS_NODE", "FULL_WRITE_RS_NODE", "READ_RS_NODE",
        "VERIFY_PARITY_RS_COMPARE_NODE", "SET_LENGTH_RS_NODE", "ACCESS_NODE", "FWO_NODE", "READ_NODE", "WRITE_NODE",
        "WRX_NODE", "XOR_WRITE_NODE", "SETATTR_NODE", "GETATTR_NODE"};
    return orv_sam_name(names, type);
}

const char *orv_sam_raid_dag_machine_state_to_string(orv_uint32_t state)
{
    // Here too 0 is a named invalid state and the working states begin at 1.
    static const char *const names[] = {"DAG_MCN__INVALID", "DAG_MCN__START", "DAG_MCN__LAUNCH_LEVEL",
                                        "DAG_MCN__CHECK_LEVEL_DONE", "DAG_MCN__HANDLE_CLOSURE", "DAG_MCN__GO_ASYNC",
                                        "DAG_MCN__DONE"};
    return orv_sam_name(names, state);
}

const char *orv_sam_raid_dag_state_to_string(orv_uint32_t state)
{
    // This table has no invalid entry, so a zeroed state reads as "DAG_WAITING".
    static const char *const names[] = {"DAG_WAITING", "DAG_EXECUTING", "DAG_ROLL_FORWARD", "DAG_ROLL_BACKWARD",
                                        "DAG_DONE"};
    return orv_sam_name(names, state);
}
