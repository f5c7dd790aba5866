/* The break-all and reclaim handlers and the walks their threads run over
 * the orvnodes of one file manager. */
#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

// Takes a file manager's two requests that reach many orvnodes at once, one voiding all of its
// callbacks and one asking for some back, and leaves the walk over the orvnodes to queued work.
// Each handler checks version, layer and peer, fills a walk_state inside a packed-args frame,
// queues the frame's work_link and answers the request. The work function finds its frame again
// from the link, walks with the matching per-orvnode procedure and lets the frame go. Break-all
// raises the entry's break_all_count before it queues anything, so the callbacks are void even if
// no walk follows.
extern orv_fs_client_callback_ops_t orv_fs_client_callback_ops;

namespace {

void break_all_trace_cb(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK,
                        orv_fs_client_trace_insert__type_data_64_impl(
                            msg, obj != nullptr ? obj : &orv_fs_client_packed_args__zero_id, a, b));
}

/* The engine part of a CB__BREAK_ALL or CB__RECLAIM_REQ frame. */
struct walk_state {
    orv_fs_client_callback_fm_table_entry_t *fm; /* break-all: the referenced entry */
    orv_uint64_t mgr_id;                         /* reclaim: the entry to find */
    orv_realm_name_a realm_name;
    orv_uint32_t count;
    orv_fs_client_cache_orvnode_walk_t walk;
    // Part of the frame, so queueing needs no allocation and frame_of_work can get from the link
    // back to the frame.
    orv_fs_client_callback_work_t work_link;
};

walk_state *walk_of(orv_fs_client_packed_args_t *pa) { return orv_fs_client_llapi_part<walk_state>(pa->state); }
orv_fs_client_packed_args_t *frame_of_work(orv_fs_client_callback_work_t *w)
{
    // Steps back from the link to its walk_state, and from there to the state whose member u holds
    // it. This works just for a link that lies in a frame: a work_link in a walk_state on the
    // stack would lead to a wild pointer.
    auto *ws = reinterpret_cast<walk_state *>(reinterpret_cast<char *>(w) - offsetof(walk_state, work_link));
    auto *ls = reinterpret_cast<orv_fs_client_llapi_state_t *>(reinterpret_cast<char *>(ws) -
                                                               offsetof(orv_fs_client_llapi_state_t, u));
    return ls->packed_args;
}

bool layer_running() { return __atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE); }

void reply(orv_rpc_request_t *request, orv_status_t *status_word, const char *what)
{
    *status_word = ORV_OK;
    // A reply that cannot be sent is traced and no more, since the handlers' own work does not
    // depend on it.
    orv_status_t rc = orv_fs_client_callback_break_ops.send_reply(request);
    if (rc != ORV_OK)
        break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK_ALL__STOP, nullptr,
                           (orv_uint64_t)(uintptr_t)what, rc);
}

/* ---- break-all ---------------------------------------------------------------- */

orv_fs_client_callback_work_t *break_all_run(orv_fs_client_callback_work_t *w, orv_uint32_t)
{
    orv_fs_client_packed_args_t *pa = frame_of_work(w);
    walk_state *ws = walk_of(pa);
    ORV_FS_CLIENT_OPSTAT_INC(orvnode__list_walk_on_break_all);
    const orv_uint32_t visited = orv_fs_client_cache_orvnode_list_walk(&ws->walk);
    break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK_ALL__THREAD_WORK, nullptr, visited,
                       ws->fm->mgr_id);
    // The entry goes after the trace that reads its mgr_id, and the frame goes last because ws
    // lies inside it.
    _orv_fs_client_callback_fm_table_drop_ref(ws->fm, ORV_TRUE);
    orv_fs_client_packed_args_put(pa);
    return nullptr;
}

// Ends the work without a walk: it drops the same entry reference and frame as break_all_run. The
// handler also calls it when the queue refuses the work, so exactly one of the two functions must
// run for a frame.
void break_all_give_back(orv_fs_client_callback_work_t *w)
{
    orv_fs_client_packed_args_t *pa = frame_of_work(w);
    _orv_fs_client_callback_fm_table_drop_ref(walk_of(pa)->fm, ORV_TRUE);
    orv_fs_client_packed_args_put(pa);
}

/* fm_table_lock held: the generation and reply serial of the restart. */
void note_generation(orv_fs_client_callback_fm_table_entry_t *e, const orv_fm_reply_serial_t &rs)
{
    // Example with the entry at generation 5 and reply_seq 30. A serial of (6, 4) sets both, and
    // the sequence may go down because it belongs to a new generation. (5, 35) raises the sequence
    // to 35, (5, 28) leaves it at 30, and (4, 99) is logged and changes nothing.
    // orv_fs_client_callback_register later refuses replies whose sequence is not above the stored
    // one.
    if (e->fm_generation < rs.fm_generation) {
        e->fm_generation = rs.fm_generation;
        e->break_all_reply_seq = rs.reply_seq;
        break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK_ALL__RESTART_SN, nullptr, rs.fm_generation,
                           rs.reply_seq);
    } else if (e->fm_generation == rs.fm_generation) {
        break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK_ALL__AWOL_SN, nullptr, rs.fm_generation,
                           rs.reply_seq);
        if (e->break_all_reply_seq < rs.reply_seq)
            e->break_all_reply_seq = rs.reply_seq;
    } else {
        orv_log(ORV_LOG_ERR, 0,
                "orv_fs_client_cb_break_all: invalid fm_generation (client's GN: ~lu / FM's GN: ~lu)\n",
                (unsigned long)e->fm_generation, (unsigned long)rs.fm_generation);
    }
}

/* ---- reclaim ------------------------------------------------------------------ */

orv_fs_client_callback_work_t *reclaim_run(orv_fs_client_callback_work_t *w, orv_uint32_t)
{
    orv_fs_client_packed_args_t *pa = frame_of_work(w);
    walk_state *ws = walk_of(pa);
    break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RECLAIM__START, nullptr, ws->count, ws->mgr_id);
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    orv_fs_client_callback_fm_table_lock();
    // The manager is looked up when the work runs, not when the request came, as its entry may
    // have gone meanwhile. A successful query leaves a reference that is dropped after the walk.
    orv_status_t rc = orv_fs_client_callback_fm_table_query(ws->mgr_id, ws->realm_name, &e);
    orv_fs_client_callback_fm_table_unlock();
    if (rc != ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__reclaim_fail__no_fm);
    } else {
        ORV_FS_CLIENT_OPSTAT_ADD(callback__reclaims_requested, ws->count);
        ws->walk = {};
        ws->walk.user_data = e;
        ws->walk.flags = ORV_FS_CLIENT_ORVNODE_WALK_CURSOR;
        ws->walk.limit = ws->count;
        // The cursor is a global and not part of the frame, so it outlives this one reclaim.
        ws->walk.cursor = &orv_fs_client_cache_orvnode_reclaim_cursor;
        ws->walk.proc = orv_fs_client_callback_reclaim_active_orvnode;
        // A request for 0 callbacks skips the walk, but the batch cancel below still runs.
        const orv_uint32_t done = ws->count != 0 ? orv_fs_client_cache_orvnode_list_walk(&ws->walk) : 0;
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__list_walk_on_cb_reclaim);
        (void)orv_fs_client_callback_ops.batch_cancel_cb(e);
        // Dropped only now because both the walk's user_data and the batch cancel use the entry.
        _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
        break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RECLAIM__STOP, nullptr, ws->count, done);
    }
    orv_fs_client_packed_args_put(pa);
    return nullptr;
}

void reclaim_give_back(orv_fs_client_callback_work_t *w) { orv_fs_client_packed_args_put(frame_of_work(w)); }

/* Spin lock held: nothing of the file's is in use. */
bool idle_locked(orv_fs_client_cache_orvnode_t *node)
{
    // An open orvnode counts as in use whatever its type. The fields of u.file are read only after
    // the type test below, since they mean something for files alone.
    if (node->open_count != 0)
        return false;
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return true;
    // A file must also have no write capability, no started write and no dirty page. A page count
    // below zero is taken as none.
    return node->u.file.write_caps == 0 && node->u.file.start_writes == 0 && node->sys_specific.dirty_pages <= 0;
}

} // namespace

/* ---- the handlers --------------------------------------------------------------- */

orv_status_t orv_fs_client_cb_break_all_handler(orv_rpc_request_t *request, orv_uint32_t version, void *args,
                                                void *res)
{
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(callback__break_all);
    /* Version 0 is no version a manager sends: refused as too new. */
    if (version == 0 || version > 3)
        return ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW;
    if (!layer_running())
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    // The v2 layout serves all accepted versions: realm_name and mgr_id are read for each of them,
    // reply_serial just from version 2 on.
    auto *a = static_cast<orv_fm_cb_break_all_rpc_args_v2_t *>(args);
    if (orv_fs_client_callback_check_peer(request, a->realm_name, a->mgr_id) != ORV_OK)
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK_ALL__START, nullptr, a->mgr_id, version);
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    orv_uint16_t count = 0;
    orv_fs_client_callback_fm_table_lock();
    if (orv_fs_client_callback_fm_table_query(a->mgr_id, a->realm_name, &e) == ORV_OK) {
        /* Every callback of the manager is invalid from now on. */
        e->break_all_count++;
        // Kept for the last trace, which runs when the entry may no longer be held.
        count = e->break_all_count;
        if (version >= 2)
            note_generation(e, a->reply_serial);
    }
    orv_fs_client_callback_fm_table_unlock();
    // A manager without an entry has nothing to break here, yet it still gets an ORV_OK reply.
    if (e != nullptr) {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__BREAK_ALL, 0);
        if (pa == nullptr) {
            _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
            ORV_FS_CLIENT_OPSTAT_INC(callback__break_all_fail__enomem);
        } else {
            walk_state *ws = walk_of(pa);
            memset(ws, 0, sizeof(*ws));
            // The reference from the query moves into the frame, and break_all_run or
            // break_all_give_back drops it.
            ws->fm = e;
            ws->walk.user_data = e;
            ws->walk.flags = ORV_FS_CLIENT_ORVNODE_WALK_ALL;
            ws->walk.proc = orv_fs_client_callback_break_all_active_orvnode;
            ws->work_link.run = break_all_run;
            ws->work_link.give_back = break_all_give_back;
            // Once the work is queued it may run and release the frame at any moment, so e, pa and
            // ws are not touched after a success.
            if (orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_BREAK_ALL, &ws->work_link) != ORV_OK)
                break_all_give_back(&ws->work_link);
        }
    }
    /* The request's records go with the reply. */
    const orv_uint64_t mgr_id = a->mgr_id;
    reply(request, &static_cast<orv_fm_cb_break_all_rpc_res_v1_t *>(res)->status, "break_all");
    break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK_ALL__STOP, nullptr, mgr_id, count);
    return ORV_OK;
}

orv_status_t orv_fs_client_cb_reclaim_request_handler(orv_rpc_request_t *request, orv_uint32_t version, void *args,
                                                      void *res)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__reclaim);
    if (version != 1) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__reclaim_fail__version);
        return ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW;
    }
    if (!layer_running())
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    auto *a = static_cast<orv_fm_cb_reclaim_request_rpc_args_v1_t *>(args);
    if (orv_fs_client_callback_check_peer(request, a->realm_name, a->mgr_id) != ORV_OK)
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__RECLAIM_REQ, 0);
    walk_state *ws = nullptr;
    // Without a frame the reclaim is counted as failed, but the manager is still answered with
    // ORV_OK.
    if (pa == nullptr) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__reclaim_fail__enomem);
    } else {
        ws = walk_of(pa);
        memset(ws, 0, sizeof(*ws));
        // Only the id and the name are kept, not a reference to the entry, so giving this work
        // back means no more than releasing the frame. They are copied before the reply, which
        // takes the request's arguments with it.
        ws->mgr_id = a->mgr_id;
        memcpy(ws->realm_name, a->realm_name, sizeof(ws->realm_name));
        ws->count = a->reclaims_requested;
        ws->work_link.run = reclaim_run;
        ws->work_link.give_back = reclaim_give_back;
    }
    reply(request, &static_cast<orv_fm_cb_reclaim_request_rpc_res_v1_t *>(res)->status, "reclaim");
    // The layer is asked again because it may have stopped while the reply was sent. If the work
    // is not queued, nobody else will release the frame, so it happens here.
    if (ws != nullptr && (!layer_running() ||
                          orv_fs_client_callback_queue_work(ORV_FS_CLIENT_CALLBACK_Q_RECLAIM, &ws->work_link) != ORV_OK))
        orv_fs_client_packed_args_put(pa);
    return ORV_OK;
}

/* ---- the per-orvnode procedures ----------------------------------------------------- */

int orv_fs_client_callback_break_all_active_orvnode(void *, orv_fs_client_cache_orvnode_t *node)
{
    /* The callbacks need no clearing: the raised break_all_count has
     * invalidated them already. */
    break_all_trace_cb(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__PURGE_ALL_NAMECACHE, &node->obj_id, node->type, 0);
    // Directories also lose their negative names, the remembered answers that a name does not
    // exist. Other types get the work for names and directory alone.
    orv_fs_client_coherent_notify_callback_break(
        node, node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR
                  ? (orv_uint16_t)(ORV_FS_CLIENT_CB_WORK_NEGATIVE_NAMES | ORV_FS_CLIENT_CB_WORK_NAMES |
                                   ORV_FS_CLIENT_CB_WORK_DIR)
                  : (orv_uint16_t)(ORV_FS_CLIENT_CB_WORK_NAMES | ORV_FS_CLIENT_CB_WORK_DIR));
    (void)orv_fs_client_callback_break_ops.deprecate_caps(node, 0x400b);
    return 0;
}

int orv_fs_client_callback_reclaim_active_orvnode(void *, orv_fs_client_cache_orvnode_t *node)
{
    const orv_fs_client_callback_break_ops_t &ops = orv_fs_client_callback_break_ops;
    orv_spinlock_lock(&node->spinlock);
    // A first look under the spinlock, so that orvnodes in use, or without a callback, are passed
    // over before any heavier lock is tried.
    const bool candidate = node->open_count == 0 && ops.safe_to_give_up_callback(node, ORV_TRUE) &&
                           node->callback.cb_id != 0;
    orv_spinlock_unlock(&node->spinlock);
    // The lock is tried only for a candidate, and a busy one is skipped instead of holding up the
    // walk.
    if (!candidate || ops.vfs_level_trylock(node, 0) != ORV_OK)
        return ORV_E_BUSY;
    /* Again under the capability accounting lock: a write may have
     * started meanwhile. */
    const bool caps = orv_fs_client_cap_check_initted();
    // The accounting mutex is taken before the spinlock, as a thread must not sleep on a mutex
    // while it holds a spinlock. Without the capability layer it is left out.
    if (caps)
        orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    orv_spinlock_lock(&node->spinlock);
    const bool idle = idle_locked(node);
    orv_spinlock_unlock(&node->spinlock);
    if (caps)
        orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
    // Example: a file that passed the first look and then had start_writes go to 1 is not idle
    // here. It keeps its callback, and the VFS-level lock must be given back on this way out too.
    if (!idle) {
        ops.vfs_level_unlock(node);
        return ORV_E_BUSY;
    }
    ORV_FS_CLIENT_OPSTAT_INC(callback__reclaims_done);
    (void)ops.deprecate_caps(node, node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE ? 0x20013 : 0x20003);
    (void)orv_fs_client_coherent_callback_invalidate(node, ORV_TRUE);
    // Held until the capabilities are deprecated and the callback is invalidated, so both happen
    // under the same hold as the second look.
    ops.vfs_level_unlock(node);
    return 0;
}
