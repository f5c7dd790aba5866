/* The loopback lock manager: server, script, pending requests, lock
 * notifications and the bind hooks. */
#include "sim/realm/lm/orv_sim_lm.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/orv_error.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "common/orv_stor_obj_id.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

// Answers lock-manager RPCs from an in-memory lock model, so that a client can be driven over a
// real loopback connection. A call enters through serve(), which decodes it into a record, takes a
// status from the script or from model(), sends the reply and then notifies queued locks that an
// unlock let through. The mutex m_ guards the tables, the script, the counters and the request
// log; conflicts(), take_lock() and take_grantable() expect it held, while send_notify() must be
// entered without it. The server procedures and bind hooks find the running object through the
// global pointer below, so they work only between start() and stop().
orv_sim_lm_t *the_lm;

// Operation numbers of the protocol. serve() and model() also test 4, 6, 8, 9 and 50 to 53 as bare
// literals, so searching for these names does not find every case.
enum : orv_uint16_t {
    FN_REQUEST_CLIENT_ID = 1,
    FN_SHARE_LOCK = 2,
    FN_BYTE_LOCK_V1 = 3,
    FN_UNLOCK_ALL = 5,
    FN_BYTE_LOCK_QUERY_V1 = 7,
    FN_BYTE_LOCK_V2 = 54,
    FN_BYTE_LOCK_QUERY_V2 = 67,
};

/* The 24 bytes every result begins with, in memory form. */
struct res_head {
    orv_status_t status;
    orv_lm_reply_serial_t reply_serial;
    orv_lm_lock_flag_t flag;
};
// serve() writes status and serial through res_head whatever the operation, so a shift in the
// generated layout must stop the build here rather than misplace fields in replies.
static_assert(offsetof(res_head, flag) == offsetof(orv_lm_unlock_rpc_res_v1_t, flag));
static_assert(offsetof(res_head, reply_serial) == offsetof(orv_lm_unlock_rpc_res_v1_t, reply_serial));

/* A client binding of sys to the addresses given. */
orv_status_t bind_to(orv_rpc_sys_t *sys, const std::vector<orv_net_addr_t> &addrs, orv_rpc_binding_t **out)
{
    orv_rpc_address_t addr = {0, nullptr};
    orv_status_t rc = ORV_OK;
    for (const auto &a : addrs)
        if ((rc = orv_net_addr_list_append(&addr.data, &a)) != ORV_OK)
            break;
    if (rc == ORV_OK)
        rc = orv_rpc_cl_bind(sys, &addr, 0, nullptr, nullptr, nullptr, out);
    // Freed on both paths, also when an append failed midway and the list holds only the first
    // addresses.
    orv_net_addr_list_free(addr.data);
    return rc;
}

// Consumes the list: it is freed here and the caller's pointer is dead afterwards. A null list
// gives an empty vector.
std::vector<orv_net_addr_t> to_vector(orv_net_addr_list_t *list)
{
    std::vector<orv_net_addr_t> v;
    for (auto *l = list; l != nullptr; l = l->next)
        v.push_back(l->addr);
    orv_net_addr_list_free(list);
    return v;
}

template <typename A> void record_byte_lock(const A *a, orv_sim_lm_request_t *rec, orv_net_addr_list_t *list)
{
    rec->client_lock_handle = a->client_lock_handle;
    rec->max_cb_lock_notify_version = a->max_cb_lock_notify_version;
    rec->cb_addrs = to_vector(list);
}

} // namespace

void orv_sim_lm_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs)
{
    the_lm->serve(op, request, ins, outs);
}

orv_sim_lm_t::orv_sim_lm_t() = default;
orv_sim_lm_t::~orv_sim_lm_t() = default;

orv_status_t orv_sim_lm_t::start()
{
    // Set before the listener opens, because orv_sim_lm_serve() dereferences it for each call that
    // comes in.
    the_lm = this;
    orv_status_t rc = orv_sim_rpc_listen(orv_rpc_opset_lm_svr_registration, &rpc_started_, &sys_, &binding_, &port_);
    if (rc != ORV_OK)
        return rc;
    // Needs the port that the listen call has just stored. If this fails the listener is still up,
    // and stop() takes it down.
    if ((rc = bind_to(sys_, {orv_sim_loopback(port_)}, &client_binding)) != ORV_OK)
        return rc;
    /* As the bind cache does: the client's registration procedure. */
    return orv_rpc_opset_lm_registration(sys_, client_binding);
}

void orv_sim_lm_t::stop()
{
    // Null when start() failed before the bind or stop() has already run. The client end goes
    // before the server it is connected to.
    if (client_binding != nullptr) {
        orv_sim_rpc_unbind(client_binding);
        client_binding = nullptr;
    }
    orv_rm_bindcache_binding_data_free(&data_slot);
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    // Another server may have been started since and own the pointer now, so an object clears only
    // its own.
    if (the_lm == this)
        the_lm = nullptr;
}

void orv_sim_lm_t::script(std::vector<orv_status_t> statuses)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    // Appended, so several calls to script() add up; next_status() then takes one entry per call
    // from the front.
    script_.insert(script_.end(), statuses.begin(), statuses.end());
}

void orv_sim_lm_t::script_query_range(orv_uint64_t start, orv_uint64_t length)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    // Stays armed until a query is answered by a scripted 0, and that one answer uses it up. A
    // second call before then replaces the range.
    query_range_set_ = true;
    query_start_ = start;
    query_length_ = length;
}

void orv_sim_lm_t::refuse_v2(bool refuse)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    refuse_v2_ = refuse;
}

std::vector<orv_uint64_t> orv_sim_lm_t::pending()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    std::vector<orv_uint64_t> v;
    for (const auto &p : pending_)
        v.push_back(p.client_lock_handle);
    return v;
}

std::vector<orv_sim_lm_request_t> orv_sim_lm_t::requests()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return requests_;
}

// Called with m_ held. An empty script and a scripted 0 both come back as ORV_OK, so serve() has
// to look at script_ beforehand to tell them apart.
orv_status_t orv_sim_lm_t::next_status()
{
    if (script_.empty())
        return ORV_OK;
    orv_status_t st = script_.front();
    script_.pop_front();
    return st;
}

namespace {
bool same_cid(const orv_lm_client_id_t &a, const orv_lm_client_id_t &b)
{
    return a.seq_no == b.seq_no && a.generation == b.generation;
}
bool same_owner(const orv_lm_lock_owner_t &a, const orv_lm_lock_owner_t &b)
{
    return a.hiword == b.hiword && a.loword == b.loword;
}
/* Whether h is a lock of owner o of client c (an all-zero owner: any of c's). */
bool held_by(const orv_sim_lm_lock_t &h, const orv_lm_client_id_t &c, const orv_lm_lock_owner_t &o)
{
    return same_cid(h.cli_id, c) && (same_owner(h.owner, o) || (o.hiword == 0 && o.loword == 0));
}
/* Whether two locks are of one file and one owner of one client. */
bool same_holder(const orv_sim_lm_lock_t &a, const orv_sim_lm_lock_t &b)
{
    // Mode and range do not count, so an owner never conflicts with its own locks and can turn a
    // shared range into an exclusive one.
    return orv_stor_obj_id_same(a.fobj_id, b.fobj_id) && same_cid(a.cli_id, b.cli_id) && same_owner(a.owner, b.owner);
}
// Turns offset and length into an inclusive end: offset 100 with length 50 ends at 149. A lock to
// end of file keeps the constant itself as its end, and the comparisons elsewhere rely on it being
// greater than any real offset.
orv_uint64_t end_of(const orv_lm_byte_lock_t &l)
{
    return l.length == ORV_LM_LENGTH_TO_EOF ? ORV_LM_LENGTH_TO_EOF : l.start_offset + l.length - 1;
}
} // namespace

// The result points into locks_, so it is good only while m_ is held and until the table next
// changes.
const orv_sim_lm_lock_t *orv_sim_lm_t::conflicts(const orv_sim_lm_lock_t &l) const
{
    for (const auto &h : locks_) {
        // Both ends are inclusive: [0,99] and [100,199] do not overlap since 99 < 100, but [0,100]
        // and [100,199] share byte 100.
        if (!orv_stor_obj_id_same(h.fobj_id, l.fobj_id) || h.end < l.start || l.end < h.start || same_holder(h, l))
            continue;
        // One exclusive side is enough for a conflict; two shared locks of different owners
        // coexist on the same bytes.
        if ((h.mode & ORV_LM_LOCK_MODE_EXCLUSIVE) || (l.mode & ORV_LM_LOCK_MODE_EXCLUSIVE))
            return &h;
    }
    return nullptr;
}

// Cuts a range out of the owner's locks of one file, shrinking or splitting those that reach
// beyond it. Releasing [40,59] from [0,99] leaves [0,39] and [60,99]. An all-zero owner matches
// through held_by(), so it cuts the range from all of the client's owners. Releasing bytes that
// nobody holds changes nothing.
void orv_sim_lm_t::release_range(const orv_stor_obj_id_t &f, const orv_lm_client_id_t &c,
                                 const orv_lm_lock_owner_t &o, orv_uint64_t start, orv_uint64_t end)
{
    // Built as a new table because one lock can become two pieces, which would upset the loop over
    // locks_.
    std::vector<orv_sim_lm_lock_t> kept;
    for (const auto &h : locks_) {
        const bool mine = orv_stor_obj_id_same(h.fobj_id, f) && held_by(h, c, o);
        if (!mine || h.end < start || end < h.start) {
            kept.push_back(h);
            continue;
        }
        if (h.start < start) {
            orv_sim_lm_lock_t head = h;
            // Cannot wrap below zero: h.start < start means start is at least 1.
            head.end = start - 1;
            kept.push_back(head);
        }
        if (end < h.end) {
            orv_sim_lm_lock_t tail = h;
            // Cannot overflow, since end is below h.end here. This also leaves the rest of a lock
            // to end of file with its end intact.
            tail.start = end + 1;
            kept.push_back(tail);
        }
    }
    locks_ = kept;
}

// Enters a lock without asking conflicts(); a caller that cares must ask first.
void orv_sim_lm_t::take_lock(const orv_sim_lm_lock_t &l)
{
    // Clearing the range first makes the new mode replace the old one. With shared [0,99] held, an
    // exclusive [40,59] leaves shared [0,39], exclusive [40,59] and shared [60,99]. Taking [40,59]
    // as shared again rejoins all of it into [0,99] below.
    release_range(l.fobj_id, l.cli_id, l.owner, l.start, l.end);
    /* The owner's locks of one mode that touch the new one merge with it,
     * as POSIX locks do: a query reports the merged range. */
    orv_sim_lm_lock_t m = l;
    // One pass is enough although m grows on the way: the owner's locks of one mode already in the
    // table do not touch each other, so widening m by one of them cannot bring an earlier, kept
    // one within reach.
    std::vector<orv_sim_lm_lock_t> kept;
    for (const auto &h : locks_) {
        // The + 1 makes adjacent ranges count as touching: [0,39] and [40,59] merge because 39 + 1
        // >= 40. The end-of-file constant is tested first so that nothing is added to it.
        const bool touches = (h.end == ORV_LM_LENGTH_TO_EOF || h.end + 1 >= m.start) &&
                             (m.end == ORV_LM_LENGTH_TO_EOF || m.end + 1 >= h.start);
        if (same_holder(h, m) && h.mode == m.mode && touches) {
            m.start = std::min(m.start, h.start);
            m.end = std::max(m.end, h.end);
            continue;
        }
        kept.push_back(h);
    }
    kept.push_back(m);
    locks_ = std::move(kept);
}

/* What the lock manager answers when nothing is scripted. */
orv_status_t orv_sim_lm_t::model(const orv_rpc_gen_op_t *op, orv_sim_lm_request_t &rec, void *const *ins,
                                 void *const *outs)
{
    /* An all-zero client id is not checked (callers that never asked). */
    const bool names_cid = op->fn != FN_REQUEST_CLIENT_ID && op->fn != 50 && op->fn != 51 && op->fn != 52 &&
                           op->fn != 9 && (rec.cli_id.seq_no != 0 || rec.cli_id.generation != 0);
    // Ids carry the generation that issued them. After one restart() the server is at 8, so an id
    // from generation 7 is turned away before any table is touched. Only operations whose client
    // id serve() copied into rec can fail here, as the others leave it all zero.
    if (names_cid && rec.cli_id.generation != generation_)
        return ORV_LM_E_WRONG_GENERATION;
    // Operation 8, the batch reclaim, gets past an expired lease but not past the generation test
    // above.
    if (names_cid && expired_ && op->fn != 8)
        return ORV_LM_E_LEASE_EXPIRED;
    switch (op->fn) {
    case FN_REQUEST_CLIENT_ID: {
        auto *r = static_cast<orv_lm_request_client_id_rpc_res_v1_t *>(outs[0]);
        // Client ids and lock handles are drawn from one counter, so a number used for one is not
        // used again for the other. The first one handed out is 101.
        r->cli_id = {++next_handle_, generation_};
        r->lease_time = 30;
        // The flag is one for the whole server, so a single new id ends the expiry for all
        // clients.
        expired_ = false;
        return ORV_OK;
    }
    case FN_SHARE_LOCK: {
        auto *r = static_cast<orv_lm_share_lock_rpc_res_v1_t *>(outs[0]);
        r->client_lock_handle = static_cast<const orv_lm_share_lock_rpc_args_v1_t *>(ins[0])->client_lock_handle;
        r->lock_handle = ++next_handle_;
        // Share locks are granted without any conflict check. The client id is kept because an
        // unlock has to match both handle and client.
        shares_.push_back({r->lock_handle, rec.cli_id});
        return ORV_OK;
    }
    case 4: { /* unlock of a share lock */
        for (auto it = shares_.begin(); it != shares_.end(); ++it)
            if (it->handle == rec.handle && same_cid(it->cli_id, rec.cli_id)) {
                // The erase invalidates the iterator, so the loop must be left at once.
                shares_.erase(it);
                return ORV_OK;
            }
        return ORV_LM_E_HANDLE_NOT_FOUND;
    }
    case FN_BYTE_LOCK_V1:
    case FN_BYTE_LOCK_V2: {
        auto *a = static_cast<const orv_lm_byte_lock_rpc_args_v1_t *>(ins[0]);
        orv_sim_lm_lock_t l = {a->fobj_id, a->cli_id, a->owner, a->lock.start_offset, end_of(a->lock),
                               a->lock.lock_mode};
        // Tested before conflicts(), so that other owners' locks in the range cannot block an
        // unlock. It succeeds even when nothing was held, and leaves queued requests alone.
        if (a->flag & ORV_LM_FLAG_UNLOCK) {
            release_range(l.fobj_id, l.cli_id, l.owner, l.start, l.end);
            return ORV_OK;
        }
        if (conflicts(l)) {
            if (!(a->flag & ORV_LM_FLAG_LOCK_WAIT))
                return ORV_LM_E_DENIED;
            // Half of a waiting request: the lock goes here, and serve() adds the request with its
            // callback addresses to pending_ when it sees this status. The client lock handle ties
            // the two together.
            queued_.push_back({rec.client_lock_handle, l});
            return ORV_LM_E_PENDING;
        }
        take_lock(l);
        // The table does not store this handle. Byte locks are released by owner and range, not by
        // handle.
        static_cast<orv_lm_byte_lock_rpc_res_v1_t *>(outs[0])->lock_handle = ++next_handle_;
        return ORV_OK;
    }
    case FN_UNLOCK_ALL: {
        auto *a = static_cast<const orv_lm_unlock_all_rpc_args_v1_t *>(ins[0]);
        // Covers every file, and an all-zero owner drops the locks of all the client's owners.
        // Share locks stay.
        std::erase_if(locks_, [&](const orv_sim_lm_lock_t &h) { return held_by(h, a->cli_id, a->owner); });
        return ORV_OK;
    }
    case FN_BYTE_LOCK_QUERY_V1:
    case FN_BYTE_LOCK_QUERY_V2: {
        auto *a = static_cast<const orv_lm_byte_lock_query_rpc_args_v1_t *>(ins[0]);
        const orv_sim_lm_lock_t asked = {a->fobj_id, a->cli_id, a->owner, a->lock.start_offset, end_of(a->lock),
                                         a->lock.lock_mode};
        // The asker's own locks are skipped, and a shared query against a shared lock finds
        // nothing.
        const orv_sim_lm_lock_t *h = conflicts(asked);
        if (h == nullptr)
            return ORV_LM_E_HANDLE_NOT_FOUND; /* nothing conflicts */
        auto *r = static_cast<orv_lm_byte_lock_query_rpc_res_v1_t *>(outs[0]);
        // The table has no handle per lock, so the answer carries a fixed one.
        r->lock_handle = 1;
        r->lock.start_offset = h->start;
        // The inverse of end_of(): a lock [100,149] is reported with length 149 - 100 + 1 = 50.
        r->lock.length = h->end == ORV_LM_LENGTH_TO_EOF ? ORV_LM_LENGTH_TO_EOF : h->end - h->start + 1;
        r->lock.lock_mode = h->mode;
        if (op->fn == FN_BYTE_LOCK_QUERY_V2) /* the holder's process: the owner's high word */
            static_cast<orv_lm_byte_lock_query_rpc_res_v2_t *>(outs[0])->blocking_pid = (orv_uint32_t)h->owner.hiword;
        return ORV_OK;
    }
    case 8: {
        auto *a = static_cast<const orv_lm_byte_batch_trylock_rpc_args_v1_t *>(ins[0]);
        // The count comes from serve(), which counted the filled slots, so the entries have to sit
        // at the front of the batch. They are taken as given, with no conflict check.
        for (orv_uint32_t i = 0; i < rec.batch_entries; i++) {
            const orv_lm_lock_batch_t &e = a->lock_batch[i];
            take_lock({e.fobj_id, a->cli_id, e.owner, e.lock.start_offset, end_of(e.lock), e.lock.lock_mode});
        }
        return ORV_OK;
    }
    default:
        return ORV_OK;
    }
}

void orv_sim_lm_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                         void *const *outs)
{
    orv_sim_lm_request_t rec;
    rec.fn = op->fn;
    memcpy(&rec.target_mgr, ins[0], sizeof(rec.target_mgr)); /* every request begins with it */
    // Starts null, so a conversion that yields nothing leaves the record with no callback
    // addresses.
    orv_net_addr_list_t *list = nullptr;
    if (op->fn == FN_BYTE_LOCK_V1 || op->fn == FN_BYTE_LOCK_V2) {
        /* The two versions differ only in the address array at the end. */
        auto *a = static_cast<const orv_lm_byte_lock_rpc_args_v1_t *>(ins[0]);
        if (op->fn == FN_BYTE_LOCK_V1)
            (void)orv_net_addr_array_v1_to_list(&a->cb_addrs, &list);
        else
            (void)orv_net_addr_array_to_list(&static_cast<const orv_lm_byte_lock_rpc_args_v2_t *>(ins[0])->cb_addrs,
                                             &list);
        record_byte_lock(a, &rec, list);
        rec.cli_id = a->cli_id;
        rec.owner = a->owner;
        rec.flag = a->flag;
        rec.lock = a->lock;
    } else if (op->fn == FN_SHARE_LOCK) {
        auto *a = static_cast<const orv_lm_share_lock_rpc_args_v1_t *>(ins[0]);
        rec.cli_id = a->cli_id;
        rec.owner = a->owner;
        rec.flag = a->flag;
    } else if (op->fn == 4) {
        auto *a = static_cast<const orv_lm_unlock_rpc_args_v1_t *>(ins[0]);
        rec.cli_id = a->cli_id;
        rec.flag = a->flag;
        rec.handle = a->handle;
    } else if (op->fn == FN_BYTE_LOCK_QUERY_V1 || op->fn == FN_BYTE_LOCK_QUERY_V2) {
        /* The two versions' arguments are the same. */
        auto *a = static_cast<const orv_lm_byte_lock_query_rpc_args_v1_t *>(ins[0]);
        rec.cli_id = a->cli_id;
        rec.owner = a->owner;
        rec.flag = a->flag;
        rec.lock = a->lock;
    } else if (op->fn == FN_UNLOCK_ALL || op->fn == 6 || op->fn == 53) {
        // In these operations the client id follows the 8-byte manager id directly, so one copy
        // serves all of them without their own types.
        memcpy(&rec.cli_id, static_cast<const orv_uint8_t *>(ins[0]) + 8, sizeof(rec.cli_id));
    } else if (op->fn == 8) {
        auto *a = static_cast<const orv_lm_byte_batch_trylock_rpc_args_v1_t *>(ins[0]);
        rec.cli_id = a->cli_id;
        rec.flag = a->flag;
        // The batch is a fixed array; a slot whose object id and length are both zero counts as
        // unused.
        for (const auto &e : a->lock_batch)
            if (e.fobj_id.obj_id != 0 || e.lock.length != 0)
                rec.batch_entries++;
    }
    auto *head = static_cast<res_head *>(outs[0]);
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    if (op->fn == FN_REQUEST_CLIENT_ID) {
        // Counted before the wait, so that wait_client_id_arrivals() sees calls that are still
        // being held. The wait gives up m_, and other operations go on meanwhile. One condition
        // variable serves both kinds of waiter, hence notify_all.
        cid_arrivals_++;
        cv_.notify_all();
        cv_.wait(g, [&] { return !hold_cid_; });
    }
    // send_notify() draws from the same counter, so replies and notifications together form one
    // numbered sequence.
    head->reply_serial = {generation_, ++seq_};
    bool v2 = op->fn == FN_BYTE_LOCK_V2 || op->fn == FN_BYTE_LOCK_QUERY_V2;
    // Must be read before next_status() pops the entry, or the last scripted status would look
    // unscripted.
    bool scripted = !script_.empty();
    // A refused version 2 call does not use up a script entry; the entry waits for the next call.
    orv_status_t st = refuse_v2_ && v2 ? ORV_LM_E_VERSION_TOO_NEW : next_status();
    bool query = op->fn == FN_BYTE_LOCK_QUERY_V1 || op->fn == FN_BYTE_LOCK_QUERY_V2;
    // A scripted 0 still goes through the model, except for queries, while a scripted error skips
    // it and leaves the tables alone. With the script {ORV_LM_E_DENIED, ORV_OK}, the first byte
    // lock fails untried and the second can still be denied by a real conflict.
    if (st == ORV_OK && (!scripted || !query))
        st = model(op, rec, ins, outs);
    else if (st == ORV_OK && query) {
        /* A scripted 0 reports the asked range as held by process 4242. */
        auto *r = static_cast<orv_lm_byte_lock_query_rpc_res_v1_t *>(outs[0]);
        r->lock_handle = 1;
        r->lock = static_cast<const orv_lm_byte_lock_query_rpc_args_v1_t *>(ins[0])->lock;
        if (query_range_set_) {
            query_range_set_ = false;
            r->lock.start_offset = query_start_;
            r->lock.length = query_length_;
        }
        if (op->fn == FN_BYTE_LOCK_QUERY_V2)
            static_cast<orv_lm_byte_lock_query_rpc_res_v2_t *>(outs[0])->blocking_pid = 4242;
    } else if (st == ORV_LM_E_NO_OPLOCK && op->fn == FN_SHARE_LOCK) {
        (void)model(op, rec, ins, outs); /* granted, without the oplock */
    }
    const bool byte_lock = op->fn == FN_BYTE_LOCK_V1 || op->fn == FN_BYTE_LOCK_V2;
    // A scripted pending status gets an entry here but none in queued_, so no unlock will grant
    // it; only notify() ends it.
    if (st == ORV_LM_E_PENDING && byte_lock)
        pending_.push_back(rec);
    if (byte_lock && before_byte_lock_reply) {
        // The hook runs without m_ so that it can call notify() and the other public methods, and
        // the request is already in pending_ for it to find. A status it changes alters the answer
        // and the grants below, not what the model did to the tables.
        const auto hook = before_byte_lock_reply;
        g.unlock();
        hook(rec, &st);
        g.lock();
    }
    std::vector<grant_t> grants;
    // Grants are picked under m_ but sent after the reply. An unlock that was answered with an
    // error frees nothing for others.
    if (st == ORV_OK && ((byte_lock && (rec.flag & ORV_LM_FLAG_UNLOCK)) || op->fn == FN_UNLOCK_ALL))
        grants = take_grantable();
    rec.answered = st;
    // Logged after the hook, with the final answer; the log therefore follows the order of
    // answering, not of arrival.
    requests_.push_back(rec);
    head->status = st;
    // Released before anything goes out, because the client may call back into this server, and
    // send_grants() takes m_ itself. After the reply only local copies are used, not the request
    // or its buffers.
    g.unlock();
    orv_rpc_send_reply(request, ORV_OK);
    send_grants(std::move(grants));
}

// Walks the queue from the oldest and enters each grant at once, so later entries are tested
// against it. When an exclusive [0,99] is released with exclusive waiters of two owners for [0,99]
// and [50,59], the first gets its lock and the second stays queued.
std::vector<orv_sim_lm_t::grant_t> orv_sim_lm_t::take_grantable()
{
    std::vector<grant_t> grants;
    for (auto q = queued_.begin(); q != queued_.end();) {
        if (conflicts(q->lock) != nullptr) {
            ++q;
            continue;
        }
        grant_t gr = {q->client_lock_handle, {}, q->lock, {}};
        // Copied before take_lock(), which may merge or cut these ranges; send_grants() restores
        // them if the client declines.
        for (const auto &h : locks_)
            if (same_holder(h, gr.lock))
                gr.before.push_back(h);
        for (auto p = pending_.begin(); p != pending_.end(); ++p)
            if (p->client_lock_handle == gr.client_lock_handle) {
                gr.cb_addrs = p->cb_addrs;
                pending_.erase(p);
                break;
            }
        take_lock(gr.lock);
        q = queued_.erase(q);
        grants.push_back(std::move(gr));
    }
    return grants;
}

void orv_sim_lm_t::send_grants(std::vector<grant_t> grants)
{
    // A work list: undoing a declined grant can add further ones at the end. It runs dry because
    // each grant has already left queued_.
    while (!grants.empty()) {
        grant_t gr = std::move(grants.front());
        grants.erase(grants.begin());
        orv_status_t answer = ORV_OK;
        if (send_notify(gr.cb_addrs, gr.client_lock_handle, &answer) == ORV_OK && answer == ORV_OK)
            continue;
        /* Not taken: the owner's locks of the file as they were, which
         * may let other queued requests through. */
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        // All the owner's locks of this file go, not just the granted range, since the grant may
        // have merged with its neighbours and can no longer be told apart.
        std::erase_if(locks_, [&](const orv_sim_lm_lock_t &h) { return same_holder(h, gr.lock); });
        locks_.insert(locks_.end(), gr.before.begin(), gr.before.end());
        std::vector<grant_t> more = take_grantable();
        for (auto &m : more)
            grants.push_back(std::move(m));
    }
}

// Forgets locks and waiting requests as a restarted server would, but the script, the request log
// and the running counters carry on, so handles and serials are not reused.
void orv_sim_lm_t::restart()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    generation_++;
    locks_.clear();
    shares_.clear();
    pending_.clear();
    queued_.clear();
    expired_ = false;
}

// Only the byte-range locks are dropped; share locks and queued requests remain.
void orv_sim_lm_t::expire()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    expired_ = true;
    locks_.clear();
}

std::vector<orv_sim_lm_lock_t> orv_sim_lm_t::locks()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return locks_;
}

size_t orv_sim_lm_t::share_locks()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return shares_.size();
}

std::vector<orv_sim_lm_request_t> orv_sim_lm_t::requests(orv_uint16_t fn)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    std::vector<orv_sim_lm_request_t> v;
    for (const auto &r : requests_)
        if (r.fn == fn)
            v.push_back(r);
    return v;
}

void orv_sim_lm_t::hold_client_ids(bool hold)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    hold_cid_ = hold;
    cv_.notify_all();
}

// n is a total since the object was made, not a number of further arrivals.
void orv_sim_lm_t::wait_client_id_arrivals(int n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return cid_arrivals_ >= n; });
}

// Calls the client over a fresh binding and waits for its answer, so m_ must not be held. The
// return value tells whether the call got through; *answer is written only if it did.
orv_status_t orv_sim_lm_t::send_notify(const std::vector<orv_net_addr_t> &addrs, orv_uint64_t client_lock_handle,
                                       orv_status_t *answer)
{
    orv_rpc_binding_t *b = nullptr;
    orv_status_t rc = bind_to(sys_, addrs, &b);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_rpc_opset_fm_cb_registration(sys_, b)) == ORV_OK) {
        orv_fm_cb_lock_notify_rpc_args_v1_t args = {};
        args.client_lock_handle = client_lock_handle;
        {
            std::lock_guard<orv_sim_realm_mutex> g(m_);
            // Each notification names a new lock handle. m_ is held just for the counters and is
            // free again before the call goes out.
            args.lock_handle = ++next_handle_;
            args.reply_serial = {generation_, ++seq_};
        }
        orv_fm_cb_lock_notify_rpc_res_v1_t res = {};
        orv_timespec_t deadline = {0, 0};
        rc = orv_fm_cb_lock_notify_rpc_v1_stub_core(b, &deadline, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                    nullptr, nullptr, &args, &res, nullptr);
        if (rc == ORV_OK)
            *answer = res.status;
    }
    // Reached also when the registration failed, so the binding is dropped on every path.
    orv_sim_rpc_unbind(b);
    return rc;
}

orv_status_t orv_sim_lm_t::notify_any(orv_uint64_t client_lock_handle, orv_status_t *answer)
{
    std::vector<orv_net_addr_t> addrs;
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        // There is no break: the last request with addresses wins, which is the newest in the log.
        for (const auto &r : requests_)
            if (!r.cb_addrs.empty())
                addrs = r.cb_addrs;
    }
    return send_notify(addrs, client_lock_handle, answer);
}

orv_status_t orv_sim_lm_t::notify(orv_uint64_t client_lock_handle, orv_status_t *answer)
{
    orv_sim_lm_request_t req;
    std::optional<orv_sim_lm_lock_t> queued; /* the model's lock of the request, when it has one */
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        auto it = pending_.begin();
        while (it != pending_.end() && it->client_lock_handle != client_lock_handle)
            ++it;
        // *answer is left as it was in this case.
        if (it == pending_.end())
            return ORV_E_NOT_FOUND;
        req = *it;
        // Taken off both lists before the call, so the request stops pending whatever the client
        // answers, and an unlock meanwhile cannot grant it a second time.
        pending_.erase(it);
        for (auto q = queued_.begin(); q != queued_.end(); ++q)
            if (q->client_lock_handle == client_lock_handle) {
                queued = q->lock;
                queued_.erase(q);
                break;
            }
    }
    orv_status_t rc = send_notify(req.cb_addrs, client_lock_handle, answer);
    // The lock enters the table only once the client accepts, whereas take_grantable() enters it
    // first and undoes it later. Conflicts are not tested, so a grant by hand goes through even
    // against a held lock. A request pending by script has no lock to enter.
    if (rc == ORV_OK && *answer == ORV_OK && queued) {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        take_lock(*queued);
    }
    return rc;
}

/* ---- bind hooks ------------------------------------------------------------------ */

orv_status_t orv_sim_lm_bind_get(orv_uint32_t, const char *, void *target, const orv_timespec_t *, orv_completion_t,
                                 orv_rm_bindcache_res_t *res)
{
    memcpy(&res->mgr_id, target, sizeof(res->mgr_id));
    res->binding = the_lm->client_binding;
    res->data_slot = &the_lm->data_slot;
    // Marks the result as holding a binding; the release hooks clear it.
    res->binding_entry = the_lm;
    res->status = ORV_OK;
    // Atomic because callers may be on several threads; relaxed because the count orders nothing
    // else.
    __atomic_add_fetch(&the_lm->gets, 1, __ATOMIC_RELAXED);
    return ORV_OK;
}

orv_status_t orv_sim_lm_bind_release(orv_rm_bindcache_res_t *res, const char *)
{
    // A second release of the same result ends here and is not counted. The shared binding itself
    // stays open until stop().
    if (res->binding_entry == nullptr)
        return ORV_RM_BINDCACHE_E_NO_OPAQUE;
    res->binding_entry = nullptr;
    __atomic_add_fetch(&the_lm->releases, 1, __ATOMIC_RELAXED);
    return ORV_OK;
}

orv_status_t orv_sim_lm_bind_deprecate_release(orv_rm_bindcache_res_t *res, const char *)
{
    if (res->binding_entry == nullptr)
        return ORV_RM_BINDCACHE_E_NO_OPAQUE;
    res->binding_entry = nullptr;
    // Counted apart from plain releases, so that a test can tell which way a binding was given
    // back.
    __atomic_add_fetch(&the_lm->deprecations, 1, __ATOMIC_RELAXED);
    return ORV_OK;
}

