/*
 * Break work: what a lost or downgraded callback must invalidate, computed
 * from the new type, the event and the orvnode's state, and carried out
 * in a fixed order.
 */
#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

/* NONE, EX, RO, RW, CW, NC, anything above. */
const orv_uint16_t file_cb_break_work_table[7] = {0x8ba, 0, 0x18, 0x81a, 0, 0x1, 0xba};
const orv_uint16_t dir_cb_break_work_table[7] = {0x2fa, 0x25a, 0x25a, 0x1, 0x1, 0x2da, 0x2fa};
const orv_uint16_t other_cb_break_work_table[7] = {0xba, 0x1a, 0x1a, 0x1, 0x1, 0x1, 0xba};

namespace {

/* A length this client's writes gave the file that has not reached
 * storage yet (pending, or on its way): a commit that failed left it for
 * the next one, which sends the cached length. */
bool holds_local_length(orv_fs_client_cache_orvnode_t *node)
{
    orv_mutex_lock(&node->attribs.lock);
    const bool held = (node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_LENGTH_HELD) != 0;
    orv_mutex_unlock(&node->attribs.lock);
    return held;
}

/* A file with pages a write dirtied. */
bool dirty_file(orv_fs_client_cache_orvnode_t *node)
{
    return node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && orv_fs_client_coherent_ops.holds_dirty_data(node);
}

/* Local data and length win over what the manager had: dirty pages, or
 * written pages whose length is still to be set (unless held_length_loses). */
orv_uint16_t keep_local(orv_fs_client_cache_orvnode_t *node, orv_uint16_t work, bool held_length_loses)
{
    if ((work & ORV_FS_CLIENT_CB_WORK_DATA_INVALID) &&
        (dirty_file(node) ||
         (!held_length_loses && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && holds_local_length(node))))
        work &= (orv_uint16_t)~(ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH | ORV_FS_CLIENT_CB_WORK_ATTRS);
    return work;
}

} // namespace

orv_uint16_t orv_fs_client_coherent_keep_local_work(orv_fs_client_cache_orvnode_t *node, orv_uint16_t work)
{
    return keep_local(node, work, false);
}

void orv_fs_client_coherent_compute_callback_break_work(orv_fs_client_cache_orvnode_t *node, orv_uint32_t new_type,
                                                        orv_uint32_t event, orv_uint16_t extra, orv_uint16_t *out)
{
    ORV_ASSERT(node != ((void *)0));
    const orv_uint32_t i = new_type < 6 ? new_type : 6;
    orv_uint16_t work = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE  ? file_cb_break_work_table[i]
                        : node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR ? dir_cb_break_work_table[i]
                                                                        : other_cb_break_work_table[i];
    if (event == ORV_FM_CB_EVENT_REGISTER_CB) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__break__event__register_cb);
        /* The attributes, permissions and cached length stay. */
        work = (orv_uint16_t)((work & 0xf7e7) | extra);
    } else if (event == ORV_FM_CB_EVENT_UPGRADE_CW) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__break__event__upgrade_cw);
        work |= extra;
    } else {
        work |= extra;
        if (event == ORV_FM_CB_EVENT_LINK_CHANGED)
            work &= (orv_uint16_t)~ORV_FS_CLIENT_CB_WORK_DATA_INVALID;
    }
    work &= (orv_uint16_t)~ORV_FS_CLIENT_CB_WORK_LOST;
    if (work & ORV_FS_CLIENT_CB_WORK_DATA_INVALID) {
        orv_spinlock_lock(&node->spinlock);
        const bool mapped = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED) != 0;
        orv_spinlock_unlock(&node->spinlock);
        if (mapped)
            orv_fs_client_coherent_ops.make_mmap_visible(node);
        /* Another client's change (a truncation) waited for this break,
         * which wrote the data back and ended the writes: a length still
         * to be set on storage is from before that change, and unless an
         * end write of it is still on its way the manager's length holds
         * (kept, it would stand for good, the change never seen). So it
         * does when a lookup finds the callback lost: the manager may
         * have let another client change the file once it expired, and
         * with every write ended it has heard of this client's length. */
        const bool changed_elsewhere =
            (event == ORV_FM_CB_EVENT_METADATA || event == ORV_FM_CB_EVENT_LOOKUP_BROKEN) &&
            node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && orv_fs_client_cap_own_end_write_out(node) == 0;
        work = keep_local(node, work, changed_elsewhere);
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_COHERENT,
                            orv_fs_client_trace_insert__type_data_64_impl(
                                ORV_FS_CLIENT_TRACE_MSG_COHERENT_CACHE__INVALIDATE_CLEAN_BUFFER, &node->obj_id, work, 0));
    }
    *out = work;
}

void orv_fs_client_callback_reset_cached_length_after_break(orv_fs_client_cache_orvnode_t *node)
{
    orv_mutex_lock(&node->attribs.lock);
    /* Pages a write dirtied since the work was computed: their length wins
     * (reset, a write-back would take them for pages past the file's end
     * and drop them). */
    if (dirty_file(node)) {
        orv_mutex_unlock(&node->attribs.lock);
        return;
    }
    node->attribs.valid_mask |= ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET;
    _orv_fs_client_llapi_attrib_set_cached_length(node, 0, ORV_FS_CLIENT_ATTRIB_SET_NO_PROPAGATE, __FILE__, __LINE__);
    orv_mutex_unlock(&node->attribs.lock);
}

void orv_fs_client_coherent_notify_callback_break(orv_fs_client_cache_orvnode_t *node, orv_uint16_t work)
{
    const orv_fs_client_coherent_ops_t &ops = orv_fs_client_coherent_ops;
    if (work & ORV_FS_CLIENT_CB_WORK_UNEXPECTED)
        orv_log(ORV_LOG_ERR, 0, "coherent_notify_callback_break: object ~I with unexpected work mask ~x\n",
                &node->obj_id, (unsigned)work);
    if (work & ORV_FS_CLIENT_CB_WORK_DEPRECATE) {
        orv_status_t rc = orv_fs_client_cap_deprecate_caps_on_orvnode(
            node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr, nullptr,
            nullptr);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 2, "coherent_notify_callback_break: deprecate_caps_on_orvnode failed:~E\n", rc);
    }
    /* A directory's contents changed elsewhere: prefetches launched over
     * its old entries are not to be entered. */
    if (work & (ORV_FS_CLIENT_CB_WORK_DATA_INVALID | ORV_FS_CLIENT_CB_WORK_NEGATIVE_NAMES | ORV_FS_CLIENT_CB_WORK_GONE))
        orv_fs_client_statahead_dir_changed(node);
    if (work & ORV_FS_CLIENT_CB_WORK_DATA_INVALID) {
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID;
        orv_spinlock_unlock(&node->spinlock);
        /* A write may have dirtied pages since the work was computed (a
         * lookup's break runs beside the file's writes): local data and
         * length win, as they would have then (a held length was judged
         * at the computation). */
        work = keep_local(node, work, true);
    }
    if (work & ORV_FS_CLIENT_CB_WORK_ATTRS) {
        ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate__cb_break);
        if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
            ORV_FS_CLIENT_OPSTAT_INC(attrib__invalidate__cb_break_dir);
        ops.attribs_invalidate(node);
    }
    if (work & ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH)
        orv_fs_client_callback_reset_cached_length_after_break(node);
    if (work & ORV_FS_CLIENT_CB_WORK_PERMS)
        ops.perm_drop(node);
    if (work & ORV_FS_CLIENT_CB_WORK_NAMES)
        ops.names_remove(node);
    if (work & ORV_FS_CLIENT_CB_WORK_NEGATIVE_NAMES)
        ops.negative_names_purge(node);
    if (work & ORV_FS_CLIENT_CB_WORK_GONE) {
        ops.names_remove(node);
        orv_status_t rc = orv_fs_client_coherent_delete(node, 0);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 2, "coherent_notify_callback_break: coherent_delete failed:~E\n", rc);
    }
}

void orv_fs_client_coherent_compute_work_and_notify_callback_break(orv_fs_client_cache_orvnode_t *node,
                                                                   orv_uint32_t new_type, orv_uint32_t event,
                                                                   orv_uint16_t extra)
{
    orv_uint16_t work = 0;
    orv_fs_client_coherent_compute_callback_break_work(node, new_type, event, extra, &work);
    orv_fs_client_coherent_notify_callback_break(node, work);
}

orv_status_t orv_fs_client_coherent_callback_invalidate(orv_fs_client_cache_orvnode_t *node, orv_bool_t batch)
{
    orv_fs_client_coherent_compute_work_and_notify_callback_break(node, ORV_FM_CB_TYPE_NONE, 0,
                                                                  ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH);
    return orv_fs_client_callback_invalidate(node,
                                             batch ? ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_BATCH
                                                   : ORV_FS_CLIENT_CALLBACK_INVALIDATE_CANCEL_NOW,
                                             nullptr);
}
