/* Grouped RAID-N stripe creation and graph choice (see orv_sam_raid_grp_raidn_stripe.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_read.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_write.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

// Two lookups tie the grouped RAID-N layout to the code that builds and runs its stripes. The
// first goes from the operation to a stripe builder; the second, made for a finished stripe, goes
// from the graph kind stored in it to the graph builder. The second therefore needs a stripe whose
// dag_type has been set. Neither lookup changes the operation or the stripe, they only hand back a
// function pointer.
orv_status_t orv_sam_raid_grp_raidn_select_stripe_creation(orv_sam_raid_op_t *raid_op,
                                                           orv_sam_raid_stripe_builder_t *builder)
{
    if (raid_op == nullptr || raid_op->packed_args == nullptr || builder == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    switch (raid_op->packed_args->stor_op) {
    case ORV_SAM_OP_READ:
        *builder = orv_sam_raid_grp_raidn_read_stripe_create;
        return ORV_OK;
    case ORV_SAM_OP_WRITE:
        *builder = orv_sam_raid_grp_raidn_write_stripe_create;
        return ORV_OK;
    case ORV_SAM_OP_VERIFY_PARITY:
        *builder = orv_sam_raid_grp_raidn_verify_parity_stripe_create;
        return ORV_OK;
    case ORV_SAM_OP_SET_LENGTH:
        *builder = orv_sam_raid_grp_raidn_set_length_stripe_create;
        return ORV_OK;
    default:
        return ORV_E_SAM_RAID_NOT_SUPPORTED;
    }
}

orv_status_t orv_sam_raid_grp_raidn_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                        orv_sam_raid_dag_builder_t *builder)
{
    if (raid_op == nullptr || stripe == nullptr || builder == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // An invalid kind is treated as a programming error and asserted, while a valid kind that is
    // not listed below gets an error status. The output is cleared first, so that the caller then
    // finds null and not a stale builder.
    ORV_ASSERT(stripe->dag_type != ORV_SAM_RAID_DAG_INVALID);
    *builder = nullptr;
    switch (stripe->dag_type) {
    case ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE:
        *builder = orv_sam_raid_raid1_create_nonredundant_write_dag;
        break;
    case ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ:
        *builder = orv_sam_raid_raidn_create_standard_read_dag;
        break;
    case ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ:
        *builder = orv_sam_raid_raidn_create_degraded_read_dag;
        break;
    case ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE:
        *builder = orv_sam_raid_raidn_create_small_write_dag;
        break;
    case ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE:
        *builder = orv_sam_raid_raidn_create_large_write_dag;
        break;
    // Delayed and immediate full writes share one graph builder; the kind stays in the stripe,
    // where the two can still be told apart.
    case ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE:
    case ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE:
        *builder = orv_sam_raid_raidn_create_full_write_dag;
        break;
    // Verification with and without correction also shares a builder, with the difference kept in
    // dag_type.
    case ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY:
    case ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION:
        *builder = orv_sam_raid_raidn_create_verify_parity_dag;
        break;
    case ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH:
        *builder = orv_sam_raid_raidn_create_set_length_dag;
        break;
    default:
        // A new graph kind given out by a stripe builder needs a case above, or its stripes end
        // here.
        return ORV_E_NOT_SUPPORTED;
    }
    return ORV_OK;
}
