/* The capacity writes consume under an exclusive callback ("delta
 * capacity"): one operation at a time owns a file's computation (pending
 * flag 0x100, under the attribute lock), each list estimates what its write
 * adds, and the first list written carries the new capacity to storage. */
#include <cstring>

#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_geometry.h"

// Ownership of a file's capacity computation moves from the operation's record to one list's
// record and is then given up. A zeroed record owns nothing, so it must be cleared here before
// set_cb_type tries to claim the file. Each list's estimate is made next, start_worker hands the
// claim and the new capacity to the first list passed to it, and cleanup drops the node's flag on
// behalf of whichever record still owns it. A record that never won the claim passes through the
// later steps without effect.
void orv_fs_client_llapi_io_calc_delta_cap_init(orv_fs_client_llapi_io_delta_cap_t *rec)
{
    memset(rec, 0, sizeof(*rec));
}

void orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(orv_fs_client_cache_orvnode_t *node, orv_int32_t cb_type,
                                                       orv_fs_client_llapi_io_delta_cap_t *rec)
{
    if (cb_type != 1)
        return;
    orv_mutex_lock(&node->attribs.lock);
    // The claim fails while another computation runs or a capacity update is in flight. The record
    // then stays as it was, and the caller is not told.
    if (!(node->u.file.pending_flags &
          (ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING | (ORV_FS_CLIENT_SETATTR_CAPACITY
                                                        << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT)))) {
        orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING);
        rec->pending = rec->owner = rec->unsent = 1;
        // Read under the same lock hold that sets the flag, so the base capacity belongs to this
        // claim.
        rec->start_capacity = node->attribs.capacity_used;
        rec->change = 0;
    }
    orv_mutex_unlock(&node->attribs.lock);
}

orv_int64_t orv_fs_client_llapi_io_calc_delta_cap(orv_fs_client_llapi_io_list_t *list)
{
    orv_fs_client_cache_orvnode_t *node = list->orvnode;
    // The attributes are copied out under the lock as one consistent set, and the calculation then
    // runs without holding it.
    orv_mutex_lock(&node->attribs.lock);
    const orv_uint32_t obj_flags = (orv_uint32_t)node->attribs.obj_flags;
    const orv_agg_layout_hdr_t hdr = node->attribs.layout_hdr;
    const orv_uint64_t length = node->attribs.storage_length, capacity = node->attribs.capacity_used;
    const orv_uint16_t count = (orv_uint16_t)node->attr.comp_count;
    orv_mutex_unlock(&node->attribs.lock);
    // This also clears pending and owner, so the estimate has to come before start_worker hands
    // ownership to the same list record; afterwards it would wipe the claim.
    memset(&list->delta_cap, 0, sizeof(list->delta_cap));
    orv_uint64_t added = 0;
    if (orv_sam_calculate_delta_capacity_used(&hdr, obj_flags, count, length, capacity, list->offset, list->length,
                                              &added) != ORV_OK) {
        // A failed calculation counts as no growth and is only recorded in the statistics; the
        // caller sees 0, not an error.
        added = 0;
        ORV_FS_CLIENT_OPSTAT_INC(io_guessed_capacity__error);
    }
    list->delta_cap.estimated_change = (orv_int64_t)added;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CAPACITY,
                        orv_fs_client_trace_insert__type_data_64_impl(
                            ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__CHECK_GUESS_RSRC_CAP, &node->obj_id, added,
                            list->offset));
    return (orv_int64_t)added;
}

void orv_fs_client_llapi_io_calc_delta_cap_start_worker(orv_fs_client_llapi_io_delta_cap_t *rec,
                                                        orv_fs_client_llapi_io_list_delta_cap_t *list_rec)
{
    // Once unsent is cleared, later lists return here with their records untouched.
    if (!rec->pending || !rec->unsent)
        return;
    list_rec->pending = 1;
    list_rec->owner = 1;
    // Uses the change gathered up to this call: a start of 1000 and a change of 24 send 1024.
    // Anything added to change later does not reach the list.
    list_rec->new_capacity = (orv_uint64_t)((orv_int64_t)rec->start_capacity + rec->change);
    // The node's flag stays set; from here on the list's cleanup has to clear it.
    rec->owner = 0;
    rec->unsent = 0;
}

void orv_fs_client_llapi_io_calc_delta_cap_cleanup(orv_fs_client_cache_orvnode_t *node,
                                                   orv_fs_client_llapi_io_delta_cap_t *rec,
                                                   orv_fs_client_llapi_io_list_delta_cap_t *list_rec,
                                                   orv_bool_t lock_held)
{
    // At most one record is released per call, the operation's first. Since owner is cleared
    // below, a repeated cleanup finds nothing to do and cannot drop a claim made later by another
    // operation.
    const bool op_owns = rec != nullptr && rec->owner;
    const bool list_owns = !op_owns && list_rec != nullptr && list_rec->owner;
    if (!op_owns && !list_owns)
        return;
    if (!lock_held)
        orv_mutex_lock(&node->attribs.lock);
    orv_fs_client_sam_setattr_flags_unset_flag(node, ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING);
    if (list_rec != nullptr)
        list_rec->pending = 0;
    // A follow-up noted during the computation becomes an ordinary capacity request. Both flags
    // change under the same lock hold as the release, so the request is not lost in between.
    if (node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_DELTA_CAP_FOLLOW_UP) {
        orv_fs_client_sam_setattr_flags_unset_flag(node, ORV_FS_CLIENT_SETATTR_DELTA_CAP_FOLLOW_UP);
        orv_fs_client_sam_setattr_flags_set_flag(node, ORV_FS_CLIENT_SETATTR_CAPACITY);
    }
    if (op_owns)
        rec->owner = 0;
    else
        list_rec->owner = 0;
    if (!lock_held)
        orv_mutex_unlock(&node->attribs.lock);
}
