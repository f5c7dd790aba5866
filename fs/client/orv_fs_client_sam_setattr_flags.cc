/* The pending setattr flags of a file: which of its length, capacity and
 * times must still reach storage, and which are on their way. A change
 * may be pending again while an earlier value of it is in flight. */
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// The caller holds the attribute lock. Bits in clear are dropped before those in set are added, so
// a bit in both ends up set. The trace records the old flags, the bits touched and the new flags.
void change(orv_fs_client_cache_orvnode_t *node, orv_uint32_t msg, orv_uint32_t set, orv_uint32_t clear, int line)
{
    orv_uint32_t &flags = node->u.file.pending_flags;
    const orv_uint32_t old = flags;
    flags = (flags & ~clear) | set;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                        orv_fs_client_trace_insert__type_data_32_impl(msg, &node->obj_id, old, set | clear, flags,
                                                                      (orv_uint32_t)line));
}

// These choose only the trace message; what is set or cleared comes from the masks, and moves
// between pending and in flight are traced as SET.
constexpr orv_uint32_t SET = ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__SET_PENDING_FLAG;
constexpr orv_uint32_t UNSET = ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__UNSET_PENDING_FLAG;

} // namespace

void _orv_fs_client_sam_setattr_flags_set_flag(orv_fs_client_cache_orvnode_t *node, orv_uint32_t bits, const char *,
                                               int line)
{
    change(node, SET, bits, 0, line);
}

void _orv_fs_client_sam_setattr_flags_unset_flag(orv_fs_client_cache_orvnode_t *node, orv_uint32_t bits,
                                                 const char *, int line)
{
    change(node, UNSET, 0, bits, line);
}

// With pending flags 0x5 and c = 0x4 the result is 0x41, and *local_flags gains 0x4. A later
// change of the times sets 0x4 again beside 0x40, giving 0x45.
void _orv_fs_client_sam_setattr_flags_pending_to_inflight(orv_fs_client_cache_orvnode_t *node, orv_uint32_t c,
                                                          orv_uint32_t *local_flags, const char *, int line)
{
    change(node, SET, c << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT, c, line);
    *local_flags |= c;
}

// inflight is given in its shifted form: 0x10 makes 0x1 pending, and 0x1 leaves *local_flags.
void _orv_fs_client_sam_setattr_flags_inflight_to_pending(orv_fs_client_cache_orvnode_t *node,
                                                          orv_uint32_t inflight, orv_uint32_t *local_flags,
                                                          const char *, int line)
{
    const orv_uint32_t c = inflight >> ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT;
    orv_mutex_lock(&node->attribs.lock);
    change(node, SET, c, inflight, line);
    orv_mutex_unlock(&node->attribs.lock);
    *local_flags &= ~c;
}

// Returns what this operation still carries to pending: flags 0x50 with local flags 0x5 become
// 0x5. With nothing carried the lock is not taken, so a second call changes nothing.
void _orv_fs_client_sam_setattr_flags_undo_inflight(orv_fs_client_cache_orvnode_t *node, orv_uint32_t *local_flags,
                                                    const char *, int line)
{
    const orv_uint32_t c = *local_flags & ORV_FS_CLIENT_SETATTR_CHANGES;
    if (c != 0) {
        orv_mutex_lock(&node->attribs.lock);
        change(node, SET, c, c << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT, line);
        orv_mutex_unlock(&node->attribs.lock);
    }
    *local_flags = 0;
}
