/* Byte-range lock requests: lock and unlock with their pending records,
 * the query, the lock-notify handler by which the lock manager grants a
 * queued request, the collection of grants by asynchronous requesters,
 * the owner-wide release and forget, and the close-time release of locks
 * whose lock call was interrupted. */
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "rpc/api/orv_rpc_api.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "timerq/orv_timer_queue.h"

namespace {
// Both names are references to module-wide objects, so the functions here work on the same lists,
// freelists, mutex and counters as the rest of the lock module, not on copies.
auto &byte_lock_g = orv_fs_client_llapi_lock_g;
auto &byte_lock_stats = orv_fs_client_opstats;
constexpr orv_status_t kCallInterrupted = 15607;

/* Waits, under the module mutex, for the lock manager's word on a queued
 * request; an important signal of the caller's task ends the wait with
 * 15016 (the kernel form of the wait also wakes on one). */
void wait_while_queued(orv_fs_client_llapi_lock_pending_t *p)
{
    // Waiters share one condition variable, so a wake-up may be meant for another request and this
    // record's own status is tested again. It leaves the pending value when the notify handler
    // grants the request, release_all expires it or forget_all denies it.
    while (p->status == ORV_LM_E_PENDING) {
        if (orv_timer_queue_interrupted()) {
            // The interruption is written into the record rather than just returned. A notify that
            // comes later then finds a request that no longer waits, and declines the grant.
            p->status = ORV_FM_CLIENT_E_INTERRUPTED;
            return;
        }
        orv_timer_queue_sys_cond_wait_impsig(&byte_lock_g.llapi_lock_client_list_cond,
                                             &byte_lock_g.llapi_lock_client_list_mutex);
    }
}

orv_fs_client_llapi_lock_pending_t *first_pending(void)
{
    // Preset to null because the loops over the pending list take a null record as its end. The
    // module mutex must be held here and for as long as the record is used.
    void *item = nullptr;
    orv_list_dl_head(&byte_lock_g.llapi_lock_pending_list, &item);
    return static_cast<orv_fs_client_llapi_lock_pending_t *>(item);
}
orv_fs_client_llapi_lock_pending_t *next_pending(orv_fs_client_llapi_lock_pending_t *p)
{
    void *item = nullptr;
    orv_list_dl_next(&byte_lock_g.llapi_lock_pending_list, p, &item);
    return static_cast<orv_fs_client_llapi_lock_pending_t *>(item);
}

bool fenced(orv_fs_client_cache_orvnode_t *node)
{
    return orv_fs_client_llapi_lock_check_error(node) != ORV_OK;
}

// An all-zero owner in the request is a wildcard. The test is one-sided: a zero owner in the
// record matches just a zero request.
bool owner_matches(const orv_lm_lock_owner_t *rec, const orv_lm_lock_owner_t *owner)
{
    return orv_fs_client_llapi_lock_owner_is_zero(owner) || orv_fs_client_llapi_lock_owner_eq(rec, owner);
}

/* The next client lock handle: the mount's slot above, the counter's low
 * half plus one (wrapping) below. */
orv_uint64_t new_client_lock_handle(orv_fs_client_cache_orvnode_t *node)
{
    const orv_uint64_t slot = node->mountpoint != nullptr ? node->mountpoint->slot : 0;
    // One counter serves all mounts, and the stored value still carries the slot of the last
    // handle made, so the mask strips that before adding one. With 0x100000005 stored, a request
    // on slot 2 gets 0x200000006. A low half of 0xffffffff wraps to 0 and does not carry into the
    // slot. The module mutex keeps two callers from getting the same handle.
    const orv_uint64_t low =
        ((byte_lock_g.orv_fs_client_llapi_lock_client_lock_handle & 0xffffffffull) + 1) & 0xffffffffull;
    byte_lock_g.orv_fs_client_llapi_lock_client_lock_handle = slot << 32 | low;
    return byte_lock_g.orv_fs_client_llapi_lock_client_lock_handle;
}

/* Fills the lock-manager arguments of the frame's request. */
void fill_args(orv_fs_client_packed_args_t *pa, orv_uint64_t lm_id, const orv_lm_client_id_t &cid)
{
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    orv_lm_byte_lock_args_t &a = req->args;
    // Clearing first leaves client_lock_handle zero. The caller sets it just for requests that
    // have a pending record, so an unlock already settled in the local list goes out with handle
    // 0.
    memset(&a, 0, sizeof(a));
    a.target_mgr = lm_id;
    a.cli_id = cid;
    a.owner = req->owner;
    a.flag = req->flags;
    a.fobj_id = node->obj_id;
    a.lock = {req->start, req->length, req->mode};
    a.obj_type = node->type;
    // Has to agree with the notify handler, which turns away versions above 1.
    a.max_cb_lock_notify_version = 1;
    // The request points at the mount's own address list and copies nothing, so that list must
    // outlive the call.
    a.cb_addrs = node->mountpoint != nullptr ? const_cast<orv_net_addr_list_t *>(node->mountpoint->cb_addrs) : nullptr;
}

/* Appends an interrupted-lock marker of the request to the list. */
void append_marker(orv_fs_client_cache_orvnode_t *node, const orv_fs_client_llapi_lock_req_t *req,
                   orv_fs_client_llapi_lock_rec_t *m)
{
    // The list takes over the record m, so the caller must forget its pointer. The module mutex is
    // held.
    m->next = nullptr;
    m->owner = req->owner;
    m->start = req->start;
    // The end is inclusive: start 100 with length 50 gives 149. The to-end-of-file length is kept
    // as all ones, because adding it to the start would wrap.
    m->end = req->length == ORV_LM_LENGTH_TO_EOF ? ORV_LM_LENGTH_TO_EOF : req->start + req->length - 1;
    m->mode = req->mode | ORV_FS_CLIENT_LLAPI_LOCK_MODE_MARKER;
    m->flags = req->flags;
    m->generation = req->generation;
    // The walk to the tail keeps markers behind the ordinary records. Walks of the ordinary
    // records stop at the first marker, so one placed earlier would hide the locks after it.
    orv_fs_client_llapi_lock_rec_t **link = &node->u.file.lock_list;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = m;
    byte_lock_stats.byte_lock_num_entries++;
}

void trace_req(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, const orv_fs_client_llapi_lock_req_t *req,
               orv_status_t status)
{
    const orv_lm_byte_lock_t lk = {req->start, req->length, req->mode};
    orv_fs_client_llapi_lock_trace(msg, &node->obj_id, req->start,
                                   orv_fs_client_trace_pack_bytelock_args(&lk, req->flags, status));
}

// Reserves the pending record together with two list records, before anything is sent. Once the
// lock manager has granted a lock it must be entered in the list, and at that point running out of
// records could no longer be reported as a plain refusal. It gives all or nothing: if a spare is
// short, what was taken goes back and the result is null.
orv_fs_client_llapi_lock_pending_t *pending_get(void)
{
    auto *p =
        static_cast<orv_fs_client_llapi_lock_pending_t *>(orv_freelist_get(byte_lock_g.llapi_lock_pending_freelist));
    if (p == nullptr)
        return nullptr;
    // A freelist record may still hold its last user's contents. Stale flags, credentials or spare
    // pointers would mislead the put and the list walks.
    memset(p, 0, sizeof(*p));
    p->spare[0] = orv_fs_client_llapi_lock_rec_get();
    p->spare[1] = orv_fs_client_llapi_lock_rec_get();
    if (p->spare[0] == nullptr || p->spare[1] == nullptr) {
        orv_fs_client_llapi_lock_rec_put(p->spare[0]);
        orv_fs_client_llapi_lock_rec_put(p->spare[1]);
        orv_freelist_put(byte_lock_g.llapi_lock_pending_freelist, p);
        return nullptr;
    }
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                        orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_LOCK__PENDING_GET,
                                                                      nullptr, (orv_uint64_t)(uintptr_t)p, 0));
    byte_lock_stats.byte_lock_num_pending++;
    return p;
}

/* Unlinks and puts a record whose outcome is known. */
void pending_done(orv_fs_client_llapi_lock_pending_t *p, int line)
{
    // Unlinking comes first, while the mutex is held, so no walk can meet a record that is back on
    // the freelist. After this call p is gone, and a loop over the list must have fetched its
    // successor beforehand.
    orv_list_dl_remove(&byte_lock_g.llapi_lock_pending_list, p);
    _orv_fs_client_llapi_lock_pending_put(p, p->orvnode, line);
}
} // namespace

void _orv_fs_client_llapi_lock_pending_put(orv_fs_client_llapi_lock_pending_t *p, orv_fs_client_cache_orvnode_t *n,
                                           int line)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                        orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_LOCK__PENDING_PUT,
                                                                      n != nullptr ? &n->obj_id : nullptr,
                                                                      (orv_uint64_t)(uintptr_t)p, (orv_uint64_t)line));
    // Spares still here were not used. A caller that has handed them to the lock list sets both
    // pointers to null first, or a record in use would go back to the freelist. The function does
    // not unlink p; that must be done already.
    orv_fs_client_llapi_lock_rec_put(p->spare[0]);
    orv_fs_client_llapi_lock_rec_put(p->spare[1]);
    // Gives back the reference the lock request took when it stored the credentials in the record.
    if (p->ucreds != nullptr)
        orv_sec_ucreds_drop(&p->ucreds);
    orv_freelist_put(byte_lock_g.llapi_lock_pending_freelist, p);
    byte_lock_stats.byte_lock_num_pending--;
}

void _orv_fs_client_llapi_lock_async_pending_done(orv_fs_client_llapi_lock_pending_t *p,
                                                  orv_fs_client_cache_orvnode_t *, int line)
{
    // While the flag is set, a thread in the lock call will use the record again once it has the
    // mutex back. Freeing it here would leave that thread with a reused record, so callers test
    // the flag first.
    ORV_ASSERT(!(p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE));
    pending_done(p, line);
}

orv_uint64_t orv_fs_client_trace_pack_bytelock_args(const orv_lm_byte_lock_t *lock, orv_uint32_t flags,
                                                    orv_status_t status)
{
    // Packs the request into one trace word: bits 0-39 the length, 40-55 the low 16 bits of the
    // status, 56 shared, 57 unlock, 58 blocking, 59 to end of file, 60 length cut. A shared
    // blocking request for 4096 bytes with status 0 gives 0x0500000000001000.
    orv_uint64_t w = 0;
    if (lock->length == ORV_LM_LENGTH_TO_EOF) {
        w |= 1ull << 59;
    } else {
        w |= lock->length & ((1ull << 40) - 1);
        // Marks a length that does not fit 40 bits: 2^40 + 5 is stored as 5 with bit 60 set, so
        // the reader knows the number is incomplete.
        if (lock->length >= 1ull << 40)
            w |= 1ull << 60;
    }
    if (flags & ORV_FS_CLIENT_LLAPI_LOCK_F_BLOCK)
        w |= 1ull << 58;
    if (flags & ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK)
        w |= 1ull << 57;
    if (lock->lock_mode & ORV_FS_CLIENT_LLAPI_LOCK_MODE_SHARED)
        w |= 1ull << 56;
    w |= (orv_uint64_t)((orv_uint32_t)status & 0xffff) << 40;
    return w;
}

/* ---- lock and unlock ---------------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_byte_lock(orv_fs_client_packed_args_t *pa,
                                                orv_fs_client_llapi_lock_pending_t *pending)
{
    // With a null pending this is a fresh request and the function takes the module mutex itself.
    // With a record it is a repeat from get_notifies, which already holds the mutex. Either way
    // the mutex is released on return, so a caller that goes on working with the list must take it
    // again.
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    const bool unlock = (req->flags & ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK) != 0;
    if (pending == nullptr)
        orv_fs_client_llapi_lock_mutex_take();
    trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__START, node, req, 0);
    req->recorded = 0;
    // An unlock first tries to change the local list without new records. If that works, recorded
    // is set and no pending record is needed. Freeing 100-199 out of a held 0-299 leaves two
    // pieces where one record was, so it needs another record and takes the longer way through a
    // pending one.
    if (unlock) {
        req->prepass = 1;
        orv_fs_client_llapi_lock_do_lock_list(pa, nullptr, nullptr);
    }
    orv_fs_client_llapi_lock_pending_t *p = pending;
    if (p != nullptr) {
        // The flag tells release_all, forget_all and get_notifies to leave freeing to this thread,
        // which lets go of the mutex several times below and still needs p afterwards. The
        // assignment also clears flags left from an earlier round.
        p->flags = ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE;
    } else if (!req->recorded) {
        if ((p = pending_get()) == nullptr) {
            orv_fs_client_llapi_lock_mutex_drop();
            trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__STOP, node, req, ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
        p->flags = ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE;
        orv_list_dl_insert_at_tail(&byte_lock_g.llapi_lock_pending_list, p);
    }

    orv_fs_client_llapi_lock_cid_state_t *cid_rec = nullptr;
    bool called = false;
    orv_status_t st;
    // A turn starts again from the lock manager and client id, because either may have changed
    // since the last one. At the top of the loop the mutex is held and cid_rec is null, so the
    // release after the loop cannot drop a reference twice.
    for (;;) {
        const orv_uint64_t lm_id = orv_fs_client_llapi_lock_lm_id(node);
        if (lm_id == 0) {
            st = ORV_E_INVAL; /* no file manager: nothing to lock with */
            break;
        }
        orv_lm_client_id_t cid = {};
        // Validation may let go of the mutex. On success cid_rec holds a user reference that must
        // be released on each way out; on failure there is none, hence the reset to null.
        if ((st = orv_fs_client_llapi_lock_validate_client_id(pa, lm_id, &cid, &cid_rec)) != ORV_OK) {
            cid_rec = nullptr;
            break;
        }
        req->generation = cid.generation;
        // New locks are refused on a fenced file, as its earlier ones may be lost. Unlocks go
        // through, so that an owner can still give up what it has.
        if (!unlock && fenced(node)) {
            orv_fs_client_llapi_lock_cid_release(cid_rec);
            cid_rec = nullptr;
            st = ORV_LM_E_LEASE_EXPIRED;
            break;
        }
        fill_args(pa, lm_id, cid);
        // When recorded is 0 there is a pending record, so p is not null in this block.
        if (!req->recorded) {
            // A new handle for the new turn: a late notify for an earlier one carries the old
            // handle, finds no record and is declined. The record must be complete before the
            // mutex is dropped, since the lock manager's notify can arrive before the reply to the
            // call.
            p->client_lock_handle = req->args.client_lock_handle = new_client_lock_handle(node);
            p->status = ORV_LM_E_PENDING;
            p->cli_id = cid;
            p->lm_id = lm_id;
            p->orvnode = node;
            // The reference is taken once per record. On later turns, and when get_notifies
            // repeats the request, the record has its credentials already.
            if (p->ucreds == nullptr && pa->ucreds != nullptr) {
                orv_sec_ucreds_take(pa->ucreds);
                p->ucreds = pa->ucreds;
            }
            p->args = req->args;
            p->notify_vnode = req->notify_vnode;
            p->notify_id = req->notify_id;
            p->notify_cookie = req->notify_cookie;
            p->caller_word = req->caller_word;
            p->retry_count = req->retry_count;
        }
        if (req->flags & ORV_FS_CLIENT_LLAPI_LOCK_F_BLOCK)
            byte_lock_stats.op__llapi_lock__lock_block++;
        else if (unlock)
            byte_lock_stats.op__llapi_lock__lock_unlock++;
        else
            byte_lock_stats.op__llapi_lock__lock_nonblock++;
        // The mutex is not held across the call to the lock manager; the notify handler needs it
        // to grant this very request, and other lock users would stall. List and record state may
        // therefore have changed when it is taken again.
        orv_fs_client_llapi_lock_mutex_drop();
        trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_REQ, node, req, 0);
        req->res = {};
        st = _orv_lm_byte_lock(ORV_FILE_LINE, unlock ? 4u : 0u, 1, 2,
                               (const char *)orv_fs_client_llapi_lock_realm_name(node), pa->ucreds, 0, nullptr,
                               &req->args, nullptr, nullptr, nullptr, &req->res);
        // Two levels of status: st says whether the call got through, and the reply's own status
        // says what the lock manager decided.
        if (st == ORV_OK)
            st = req->res.status;
        trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_REPL, node, req, st);
        orv_fs_client_llapi_lock_mutex_take();
        called = true;
        /* A notify this client accepted while the call was out granted the
         * request: the lock manager holds the lock for the owner however
         * the call itself ended (given up, interrupted), so it is the
         * caller's, not to be asked for again nor dropped. (A grant that
         * get_notifies collected is in the list already.) */
        if (p != nullptr && (req->flags & ORV_FS_CLIENT_LLAPI_LOCK_F_BLOCK) && p->status == ORV_OK &&
            !(p->flags & (ORV_FS_CLIENT_LLAPI_LOCK_PENDING_FORGOTTEN | ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED)) &&
            st != ORV_LM_E_PENDING &&
            st != ORV_LM_E_WRONG_GENERATION && st != ORV_LM_E_LEASE_EXPIRED)
            st = ORV_OK;

        // forget_all ran while the call was out. The owner's records have been cleaned already, so
        // even a granting reply ends as a denial and is not entered in the list.
        if (p != nullptr && (p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_FORGOTTEN)) {
            if (st == ORV_OK)
                orv_log(ORV_LOG_ERR, 0,
                        "orv_fs_client_llapi_lock_byte_lock: lock request succeeded during IP failover on pending "
                        "object ID ~I\n",
                        &node->obj_id);
            st = ORV_LM_E_DENIED;
        } else if (orv_fs_client_llapi_lock_lost_client_id(
                       st, cid_rec, node, lm_id,
                       "orv_fs_client_llapi_lock_byte_lock: lock request failed (~E) on object ID ~I against LM ~M. "
                       "Fencing orvnode.\n")) {
            // After a lost client id the reference is no longer this function's to release. The
            // next turn obtains an id again and sends the request anew.
            cid_rec = nullptr;
            continue;
        } else if (st == ORV_OK) {
            break;
        } else if (st == ORV_LM_E_PENDING && p != nullptr && !(p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED)) {
            // An asynchronous requester does not wait here. Its record stays on the pending list
            // until get_notifies collects the outcome, or until a release or forget drops it. With
            // the caller flag cleared others may free the record, so p must not be touched once
            // the mutex is dropped.
            if (req->notify_vnode != nullptr) {
                orv_fs_client_llapi_lock_cid_release(cid_rec);
                p->flags &= ~ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE;
                if (p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED)
                    pending_done(p, __LINE__);
                orv_fs_client_llapi_lock_mutex_drop();
                trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__STOP, node, req, st);
                return orv_fs_client_internal_convert_status(st);
            }
            byte_lock_stats.op__llapi_lock__lock_wait++;
            wait_while_queued(p);
            st = p->status;
            // The client id under which the request was queued is no longer good, so no grant will
            // come for it. The request is sent again with a fresh id and handle.
            if (st == ORV_LM_E_WRONG_GENERATION) {
                byte_lock_stats.op__llapi_lock__retry_pending++;
                orv_fs_client_llapi_lock_cid_release(cid_rec);
                cid_rec = nullptr;
                continue;
            }
            if (st == ORV_OK)
                break;
        }
        /* The retry decision. */
        orv_fs_client_llapi_lock_cid_release(cid_rec);
        // Cleared at once, as the loop may end below and the release after it would otherwise drop
        // the same reference a second time.
        cid_rec = nullptr;
        st = orv_fs_client_llapi_lock_process_retry(node, pa, st);
        // 6509 asks for another turn; other statuses are the final result.
        if (st == 6509)
            continue;
        break;
    }
    // From here to the point where the record is unlinked the mutex stays held, so nobody can free
    // it although the flag is gone.
    if (p != nullptr)
        p->flags &= ~ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE;
    orv_fs_client_llapi_lock_cid_release(cid_rec);

    if (unlock && req->recorded && p == nullptr) {
        // Without a single call to the lock manager, for example when the file has no file
        // manager, the status goes back to the caller. Once some turn has made the call, a later
        // failure takes the marker path below instead.
        if (!called) {
            orv_fs_client_llapi_lock_mutex_drop();
            trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__STOP, node, req, st);
            return orv_fs_client_internal_convert_status(st);
        }
        if (st != ORV_OK) {
            /* The list no longer has the range, but the lock manager may:
             * a marker makes close release the owner's whole file. */
            orv_log(ORV_LOG_ERR, 0,
                    "orv_fs_client_llapi_lock_byte_lock: unlock failed (~E) on object ID ~I; releasing at close\n",
                    st, &node->obj_id);
            if (orv_fs_client_llapi_lock_rec_t *m = orv_fs_client_llapi_lock_rec_get())
                append_marker(node, req, m);
        }
        orv_fs_client_llapi_lock_mutex_drop();
        trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__STOP, node, req, 0);
        return ORV_OK;
    }
    // p is not null here: locks have a pending record, and an unlock without one has returned
    // above.
    if (st == ORV_OK) {
        // Leaving the pending list and entering the lock list happen under one hold of the mutex,
        // so no other thread sees the granted lock in neither place.
        orv_list_dl_remove(&byte_lock_g.llapi_lock_pending_list, p);
        req->prepass = 0;
        req->generation = p->cli_id.generation;
        orv_fs_client_llapi_lock_do_lock_list(pa, p->spare[0], p->spare[1]);
        // The merge has taken over both spares, whether it kept them or not. The pointers must be
        // null before the put below, which returns what it finds there.
        p->spare[0] = p->spare[1] = nullptr;
        _orv_fs_client_llapi_lock_pending_put(p, node, __LINE__);
        orv_fs_client_llapi_lock_mutex_drop();
        trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__STOP, node, req, 0);
        return ORV_OK;
    }
    if (!unlock && (st == kCallInterrupted || st == ORV_E_INTERRUPTED) && p != nullptr) {
        /* The lock manager may have granted what the caller gave up. */
        orv_fs_client_llapi_lock_rec_put(p->spare[1]);
        p->spare[1] = nullptr;
        append_marker(node, req, p->spare[0]);
        p->spare[0] = nullptr;
        req->recorded = 1;
    }
    orv_int32_t rollback = 1 - ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(st, 0, &rollback);
    if (p != nullptr)
        pending_done(p, __LINE__);
    orv_fs_client_llapi_lock_mutex_drop();
    st = orv_fs_client_internal_convert_status(st);
    trace_req(ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_LOCK__STOP, node, req, st);
    return st;
}

/* ---- query -------------------------------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_byte_lock_query(orv_fs_client_packed_args_t *pa)
{
    // A query changes neither the lock list nor the pending list; the answer is left in req->qres.
    // The mutex is taken for the client id and the retry decision and is held at the top of each
    // turn.
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    orv_fs_client_llapi_lock_mutex_take();
    for (;;) {
        byte_lock_stats.op__llapi_lock__lock_query++;
        const orv_uint64_t lm_id = orv_fs_client_llapi_lock_lm_id(node);
        orv_lm_client_id_t cid = {};
        orv_fs_client_llapi_lock_cid_state_t *cid_rec = nullptr;
        orv_status_t st = lm_id == 0 ? ORV_E_INVAL
                                     : orv_fs_client_llapi_lock_validate_client_id(pa, lm_id, &cid, &cid_rec);
        orv_fs_client_llapi_lock_mutex_drop();
        // Validation hands back a converted failure and no reference, so there is nothing to
        // release or convert.
        if (st != ORV_OK)
            return st;
        if (!(req->flags & ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK) && fenced(node)) {
            // The mutex is taken again just to drop the client-id reference, whose count it
            // guards.
            orv_fs_client_llapi_lock_mutex_take();
            orv_fs_client_llapi_lock_cid_release(cid_rec);
            orv_fs_client_llapi_lock_mutex_drop();
            return orv_fs_client_internal_convert_status(ORV_LM_E_LEASE_EXPIRED);
        }
        orv_lm_byte_lock_query_args_t &a = req->qargs;
        a = {};
        a.target_mgr = lm_id;
        a.cli_id = cid;
        a.owner = req->owner;
        a.flag = req->flags;
        a.fobj_id = node->obj_id;
        a.lock = {req->start, req->length, req->mode};
        orv_fs_client_llapi_lock_trace(ORV_FS_CLIENT_TRACE_MSG_LOCK__GETLK_REQ, &node->obj_id, req->start,
                                       orv_fs_client_trace_pack_bytelock_args(&a.lock, req->flags, 0));
        req->qres = {};
        st = _orv_lm_byte_lock_query(ORV_FILE_LINE, 0, 1, 2, (const char *)orv_fs_client_llapi_lock_realm_name(node),
                                     pa->ucreds, 0, nullptr, &a, nullptr, nullptr, nullptr, &req->qres);
        if (st == ORV_OK)
            st = req->qres.status;
        orv_fs_client_llapi_lock_trace(ORV_FS_CLIENT_TRACE_MSG_LOCK__GETLK_REPL, &node->obj_id,
                                       req->qres.lock.start_offset,
                                       orv_fs_client_trace_pack_bytelock_args(&req->qres.lock, req->flags, st));
        orv_fs_client_llapi_lock_mutex_take();
        if (orv_fs_client_llapi_lock_lost_client_id(st, cid_rec, node, lm_id,
                                                    "orv_fs_client_llapi_lock_byte_lock_query: lock request failed "
                                                    "(~E) on object ID ~I against LM ~M. Fencing orvnode\n"))
            continue;
        orv_fs_client_llapi_lock_cid_release(cid_rec);
        // These two are answers, not failures, and go back unconverted without passing through the
        // retry decision.
        if (st == ORV_OK || st == ORV_LM_E_HANDLE_NOT_FOUND) {
            orv_fs_client_llapi_lock_mutex_drop();
            return st;
        }
        st = orv_fs_client_llapi_lock_process_retry(node, pa, st);
        if (st == 6509)
            continue;
        orv_fs_client_llapi_lock_mutex_drop();
        return orv_fs_client_internal_convert_status(st);
    }
}

/* ---- the lock notify ---------------------------------------------------------------------------- */

namespace {
// Looks a request up by handle instead of by pointer, since a record may have been freed and
// reused while the mutex was released. Null means the request is gone or was sent again under a
// new handle.
orv_fs_client_llapi_lock_pending_t *find_pending(orv_uint64_t handle)
{
    for (auto *p = first_pending(); p != nullptr; p = next_pending(p))
        if (p->client_lock_handle == handle)
            return p;
    return nullptr;
}
bool grantable(const orv_fs_client_llapi_lock_pending_t *p)
{
    // Taking null lets a lookup result be passed straight in. Requiring the pending status makes a
    // repeated notify harmless: the first one settles the request and the second is declined.
    return p != nullptr && !(p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_FORGOTTEN) && p->status == ORV_LM_E_PENDING;
}
} // namespace

/*
 * A notify grants only a request that waits, and only on the word of that
 * request's lock manager: the callback's context is verified, or its peer
 * is a host the bind cache holds for that lock manager. The peer check
 * asks the bind cache, so it runs without the module mutex, and the
 * request is looked up again after it.
 */
orv_status_t orv_fs_client_llapi_lock_lock_notify_handler(orv_rpc_request_t *request, orv_uint32_t version,
                                                          void *args, void *res)
{
    // Must come before the casts below, which assume the version 1 layout of the arguments and
    // result.
    if (version > 1)
        return ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW;
    auto *a = static_cast<orv_fm_cb_lock_notify_rpc_args_v1_t *>(args);
    auto *r = static_cast<orv_fm_cb_lock_notify_rpc_res_v1_t *>(res);
    r->status = ORV_OK;
    orv_stor_obj_id_t obj = {};
    bool granted = false;
    // Before the module is initialized its mutex is not touched, and the notify is declined.
    if (orv_fs_client_llapi_lock_is_initted) {
        orv_fs_client_llapi_lock_mutex_take();
        byte_lock_stats.op__llapi_lock__lock_notify++;
        orv_fs_client_llapi_lock_pending_t *p = find_pending(a->client_lock_handle);
        if (grantable(p)) {
            // Everything needed after the mutex is dropped is copied now, because the record and
            // its links may be gone by the time the peer check returns.
            const orv_uint64_t lm_id = p->lm_id;
            orv_realm_name_a realm;
            memcpy(realm, orv_fs_client_llapi_lock_realm_name(p->orvnode), sizeof(realm));
            obj = p->orvnode->obj_id;
            orv_fs_client_llapi_lock_mutex_drop();
            const bool speaks = orv_fs_client_callback_check_peer(request, realm, lm_id) == ORV_OK;
            orv_fs_client_llapi_lock_mutex_take();
            p = find_pending(a->client_lock_handle);
            // The check vouches for one lock manager, so the record found the second time must
            // still belong to that one and must still be waiting.
            if (speaks && grantable(p) && p->lm_id == lm_id) {
                granted = true;
                // The flag is also set while a synchronous caller sleeps on its queued request, so
                // this counts those grants too, not just notifies that overtake the reply.
                if (p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE)
                    byte_lock_stats.op__llapi_lock__notify_before_pending++;
                // The grant is just noted here. The thread that waits, or get_notifies for an
                // asynchronous requester, enters the lock in the list with the spares reserved in
                // the record.
                p->status = ORV_OK;
                if (p->notify_vnode == nullptr) {
                    byte_lock_stats.op__llapi_lock__notify_no_vnode++;
                    // Wakes all waiters, since they share one condition variable; those whose
                    // request still waits go back to sleep.
                    orv_fs_client_llapi_lock_broadcast();
                } else {
                    byte_lock_stats.op__llapi_lock__notify_vnode++;
                }
            }
        }
        if (!granted)
            byte_lock_stats.op__llapi_lock__notify_declined++;
        orv_fs_client_llapi_lock_mutex_drop();
    }
    if (!granted)
        r->status = ORV_FM_CLIENT_E_NOTIFY_DECLINED;
    // A refusal travels in r->status while the RPC itself is answered as successful. If the reply
    // cannot be sent this is logged and a grant already made stands.
    orv_status_t rc = orv_rpc_send_reply(request, ORV_OK);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "lock_notify_handler: send_reply failed on object ~I (error = ~E)\n", &obj, rc);
    return ORV_OK;
}

/* ---- collecting grants ---------------------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_get_notifies(orv_fs_client_packed_args_t *pa, orv_status_t *status,
                                                   void **cookie)
{
    // On entry the request's notify_vnode and notify_id choose whose outcomes to look for. A call
    // reports one outcome, so the requester calls again until it gets the no-entry status.
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    orv_fs_client_llapi_lock_mutex_take();
    byte_lock_stats.op__llapi_lock__get_pending++;
restart:
    for (auto *p = first_pending(); p != nullptr; p = next_pending(p)) {
        if (p->notify_vnode != req->notify_vnode || p->notify_id != req->notify_id ||
            p->status == ORV_LM_E_PENDING ||
            (p->flags & (ORV_FS_CLIENT_LLAPI_LOCK_PENDING_FORGOTTEN | ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED)))
            continue;
        // The thread still inside the lock call will see the stale client id and ask again itself;
        // a second repeat from here would send the request twice.
        if (p->status == ORV_LM_E_WRONG_GENERATION && (p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE))
            continue;
        // The frame is reloaded from the record because both the list merge and a repeated lock
        // call read the request from the frame, not from the record.
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = p->orvnode;
        pa->ucreds = p->ucreds;
        req->flags = p->args.flag;
        req->owner = p->args.owner;
        req->start = p->args.lock.start_offset;
        req->length = p->args.lock.length;
        req->mode = p->args.lock.lock_mode;
        req->notify_vnode = p->notify_vnode;
        req->notify_id = p->notify_id;
        req->notify_cookie = p->notify_cookie;
        req->caller_word = p->caller_word;
        req->retry_count = p->retry_count;
        req->recorded = req->prepass = 0;
        req->generation = p->cli_id.generation;
        if (p->status == ORV_LM_E_WRONG_GENERATION) {
            byte_lock_stats.op__llapi_lock__retry_pending++;
            *status = orv_fs_client_internal_convert_status(ORV_LM_E_WRONG_GENERATION);
            *cookie = p->notify_cookie;
            // The lock call is entered with the mutex held, returns with it released and may free
            // p, which is why the cookie is read beforehand. 6734 means the request is queued
            // again and there is nothing to report. The walk restarts at the head, as the list may
            // have changed; the record waits again and is passed over.
            if (orv_fs_client_llapi_lock_byte_lock(pa, p) == 6734) {
                orv_fs_client_llapi_lock_mutex_take();
                goto restart;
            }
            return ORV_OK;
        }
        if (p->status == ORV_OK) {
            byte_lock_stats.op__llapi_lock__get_pending_success++;
            orv_fs_client_llapi_lock_do_lock_list(pa, p->spare[0], p->spare[1]);
            p->spare[0] = p->spare[1] = nullptr;
        } else {
            byte_lock_stats.op__llapi_lock__get_pending_fail++;
        }
        *status = orv_fs_client_internal_convert_status(p->status);
        *cookie = p->notify_cookie;
        // If a thread is still inside the lock call the record is marked as collected and left for
        // that thread to free. The mark also keeps a later call here from reporting the same
        // outcome twice.
        if (!(p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE))
            pending_done(p, __LINE__);
        else
            p->flags |= ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED;
        orv_fs_client_llapi_lock_mutex_drop();
        return ORV_OK;
    }
    orv_fs_client_llapi_lock_mutex_drop();
    return ORV_FS_CLIENT_E_NOENT;
}

/* ---- owner-wide release and forget ------------------------------------------------------------------ */

orv_status_t orv_fs_client_llapi_lock_release_all(orv_sec_ucreds_t *ucreds, const orv_lm_lock_owner_t *owner,
                                                  orv_bool_t include_pending, orv_uint32_t flags)
{
    orv_fs_client_llapi_lock_mutex_take();
    if (include_pending) {
        bool wake = false;
        for (auto *p = first_pending(); p != nullptr;) {
            // Fetched first, because the body may free p.
            auto *next = next_pending(p);
            if (owner_matches(&p->args.owner, owner)) {
                // Ends the wait of a matching request: a synchronous caller finds this status when
                // woken, and a notify that comes later is declined.
                p->status = ORV_LM_E_LEASE_EXPIRED;
                if ((flags & ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_WAKE) && p->notify_vnode == nullptr) {
                    wake = true;
                } else if (flags & ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_ASYNC) {
                    if (p->notify_vnode == nullptr)
                        orv_log(ORV_LOG_ERR, 0,
                                "orv_fs_client_llapi_lock_release_all: pending lock without notify vnode\non pending "
                                "object ID ~I\n",
                                &p->orvnode->obj_id);
                    else if (!(p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE))
                        _orv_fs_client_llapi_lock_async_pending_done(p, p->orvnode, __LINE__);
                }
            }
            p = next;
        }
        if (wake)
            orv_fs_client_llapi_lock_broadcast();
    }
    if (flags & ORV_FS_CLIENT_LLAPI_LOCK_RELEASE_LM) {
        void *item = nullptr;
        orv_list_dl_head(&byte_lock_g.llapi_lock_client_list, &item);
        while (auto *rec = static_cast<orv_fs_client_llapi_lock_cid_state_t *>(item)) {
            // Records in a state other than 0 are passed over without a call.
            if (rec->state != 0) {
                orv_list_dl_next(&byte_lock_g.llapi_lock_client_list, rec, &item);
                continue;
            }
            // The extra user keeps the record, and its place in the list, while the mutex is
            // dropped for the call. The realm name is read from it during that time.
            rec->users++;
            orv_lm_unlock_all_args_t a = {rec->lm_id, rec->cli_id, *owner,
                                          rec->flag_word & ORV_LM_FLAG_CLIENT_ID_SCOPED};
            orv_lm_unlock_all_res_t res = {};
            orv_fs_client_llapi_lock_mutex_drop();
            orv_status_t st = _orv_lm_unlock_all(ORV_FILE_LINE, 0, 0, 0, (const char *)rec->realm_name, ucreds, 0,
                                                 nullptr, &a, nullptr, nullptr, nullptr, &res);
            if (st == ORV_OK)
                st = res.status;
            orv_fs_client_llapi_lock_mutex_take();
            // The lock manager no longer knows this client id, so it is marked dead. Other
            // failures are logged and the walk goes on, so one unreachable lock manager does not
            // stop the release at the rest.
            if (st == ORV_LM_E_WRONG_GENERATION)
                orv_fs_client_llapi_lock_cid_mark_dead(rec);
            else if (st != ORV_OK)
                orv_log(ORV_LOG_ERR, 0, "orv_fs_client_lm_unlock_all_closure: RPC failed against LM ~M ~E\n",
                        &rec->lm_id, st);
            // The successor is read before the release below, which may free the record, and after
            // the call, so that it reflects changes made to the list meanwhile.
            orv_list_dl_next(&byte_lock_g.llapi_lock_client_list, rec, &item);
            orv_fs_client_llapi_lock_cid_release(rec);
        }
        // The local records are removed after the lock managers have been asked, and just when
        // pending requests were included.
        if (include_pending)
            orv_fs_client_llapi_lock_clean_owner(owner);
    }
    orv_fs_client_llapi_lock_mutex_drop();
    return ORV_OK;
}

void orv_fs_client_llapi_lock_forget_all(const orv_lm_lock_owner_t *owner, orv_bool_t do_it)
{
    // Unlike release_all, this sends nothing to a lock manager; it drops the client's own records.
    // With do_it zero it does nothing.
    if (!do_it)
        return;
    orv_fs_client_llapi_lock_mutex_take();
    bool wake = false;
    for (auto *p = first_pending(); p != nullptr;) {
        auto *next = next_pending(p);
        // A collected record has already delivered its outcome, and the thread inside the lock
        // call will free it.
        if (owner_matches(&p->args.owner, owner) && !(p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_COLLECTED)) {
            if (p->flags & ORV_FS_CLIENT_LLAPI_LOCK_PENDING_CALLER_INSIDE) {
                // Two marks for two cases: the status ends a wait on a queued request, and the
                // flag reaches a caller whose call is still out, as that caller looks at the reply
                // and not at a denied status.
                p->status = ORV_LM_E_DENIED;
                p->flags |= ORV_FS_CLIENT_LLAPI_LOCK_PENDING_FORGOTTEN;
                byte_lock_stats.op__llapi_lock__forget_pending++;
                wake = true; /* a caller waiting for the grant must see it */
            } else if (p->notify_vnode == nullptr) {
                p->status = ORV_LM_E_DENIED;
                wake = true;
            } else {
                // No thread is using the record, so it is freed at once, and a later get_notifies
                // finds nothing for it.
                _orv_fs_client_llapi_lock_async_pending_done(p, p->orvnode, __LINE__);
            }
        }
        p = next;
    }
    if (wake)
        orv_fs_client_llapi_lock_broadcast();
    orv_fs_client_llapi_lock_clean_owner(owner);
    orv_fs_client_llapi_lock_mutex_drop();
}

/* ---- close-time release of interrupted locks ------------------------------------------------------------ */

void orv_fs_client_llapi_lock_unlock_after_intr(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds)
{
    // The lock list lies in the file part of a union, so it must not be read for other types.
    if (orvnode->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return;
    orv_fs_client_llapi_lock_mutex_take();
    for (;;) {
        // One marker is handled per turn, and the search starts over at the head because the mutex
        // is released during the call and the list may have changed.
        orv_fs_client_llapi_lock_rec_t **link = &orvnode->u.file.lock_list;
        while (*link != nullptr && !((*link)->mode & ORV_FS_CLIENT_LLAPI_LOCK_MODE_MARKER))
            link = &(*link)->next;
        orv_fs_client_llapi_lock_rec_t *m = *link;
        if (m == nullptr)
            break;
        *link = m->next; /* off the list before the mutex is let go */
        // Copied because the record goes back to the freelist on the next line, while the owner is
        // needed for the unlock.
        const orv_lm_lock_owner_t owner = m->owner;
        orv_fs_client_llapi_lock_rec_put(m);
        byte_lock_stats.byte_lock_num_entries--;
        if (orvnode->fm == nullptr) {
            orv_log(ORV_LOG_ERR, 0, "fs_client(lock): null fm pointer in send_unlock_after_intr\n");
            continue;
        }
        // There is no request behind this release, so a frame is borrowed for the client-id
        // validation, which needs one. It is put back at the end of the turn.
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__LOCK, 0);
        if (pa == nullptr)
            continue;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = orvnode;
        pa->ucreds = ucreds;
        const orv_uint64_t lm_id = orv_fs_client_llapi_lock_lm_id(orvnode);
        orv_lm_client_id_t cid = {};
        orv_fs_client_llapi_lock_cid_state_t *cid_rec = nullptr;
        orv_status_t st = orv_fs_client_llapi_lock_validate_client_id(pa, lm_id, &cid, &cid_rec);
        if (st == ORV_OK) {
            orv_lm_byte_lock_args_t a = {};
            a.target_mgr = lm_id;
            a.cli_id = cid;
            a.owner = owner;
            a.flag = ORV_FS_CLIENT_LLAPI_LOCK_F_UNLOCK;
            a.fobj_id = orvnode->obj_id;
            // The unlock covers the whole file and not the marker's range: a marker for bytes
            // 100-149 still releases everything its owner holds here, from 0 to the end.
            a.lock = {0, ORV_LM_LENGTH_TO_EOF, 0};
            a.obj_type = orvnode->type;
            a.max_cb_lock_notify_version = 1;
            a.cb_addrs = orvnode->mountpoint != nullptr
                             ? const_cast<orv_net_addr_list_t *>(orvnode->mountpoint->cb_addrs)
                             : nullptr;
            orv_lm_byte_lock_res_t res = {};
            orv_fs_client_llapi_lock_mutex_drop();
            st = _orv_lm_byte_lock(ORV_FILE_LINE, 4, 1, 2, (const char *)orv_fs_client_llapi_lock_realm_name(orvnode),
                                   ucreds, 0, nullptr, &a, nullptr, nullptr, nullptr, &res);
            if (st == ORV_OK)
                st = res.status;
            orv_fs_client_llapi_lock_mutex_take();
            if (st == ORV_E_INTERRUPTED)
                st = ORV_OK;
            // Done with the mutex held, and just after a successful validation, since a failed one
            // gave no reference.
            orv_fs_client_llapi_lock_cid_release(cid_rec);
        }
        orv_fs_client_packed_args_put(pa);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock: close-time unlock interrupted lock call: ~E\n", st);
    }
    orv_fs_client_llapi_lock_mutex_drop();
}
