/* The loopback storage manager: server, script and recorded requests. */
#include "sim/realm/sm/orv_sim_sm.h"

#include <cstring>

#include "common/orv_time.h"
#include "mgr/common/orv_mgr_cap.h"
#include "net/orv_net_addr_offrev.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_reply_cut.h"
#include "storage/sm/common/orv_sm_cap_conv.h"
#include "storage/sm/common/orv_sm_map_hint.h"

namespace {

// The running server that orv_sim_sm_serve hands requests to, as the generated dispatch passes no
// object of its own. start() sets it and stop() clears it; a later start() takes it over.
orv_sim_sm_t *the_sm;

enum : orv_uint16_t { FN_ADMIN = 76, FN_RELEASE_CAPS = 47, FN_GET_CAPS_V1 = 48, FN_DEBUG_GET_DETAILS = 51, FN_LIST = 65, FN_IO_ERROR_V1 = 10, FN_PARITY_V1 = 56, FN_GET_CAPS_V2 = 86, FN_IO_ERROR_V2 = 90, FN_PARITY_V2 = 91 };
constexpr orv_status_t VERSION_TOO_NEW = 4116;
constexpr orv_uint32_t ADMIN_MAP_HINT_ENCODE = 25;
constexpr orv_status_t OBJECT_NOT_FOUND = 4210; /* "SM: object not found" */
constexpr orv_uint16_t WITH_COMP_CAPS = 0x200;   /* debug_get_details: a capability per component */
/* What the capabilities debug_get_details hands out allow (every known action). */
constexpr orv_uint32_t DETAILS_ACTIONS = 0xFC780000u;

/* What the report tests look at in a report request. */
void note_report(orv_uint16_t fn, const void *in, orv_sim_sm_request_t *rec)
{
    // The two versions of a report have different argument records, so each is cast to its own
    // type. A v1 parity report carries the old address form, which is converted so that rec->addr
    // has one form for both. Any other function leaves these fields as they were.
    switch (fn) {
    case FN_IO_ERROR_V1: {
        auto *a = static_cast<const orv_sm_report_io_error_rpc_args_v1_t *>(in);
        rec->nfailures = a->failure.size, rec->options = a->options;
        break;
    }
    case FN_IO_ERROR_V2: {
        auto *a = static_cast<const orv_sm_report_io_error_rpc_args_v2_t *>(in);
        rec->nfailures = a->failure.size, rec->options = a->options;
        break;
    }
    case FN_PARITY_V1: {
        auto *a = static_cast<const orv_sm_report_parity_rpc_args_v1_t *>(in);
        (void)orv_net_addr_v1_t_to_t(&a->addr, &rec->addr);
        rec->options = a->options;
        break;
    }
    case FN_PARITY_V2: {
        auto *a = static_cast<const orv_sm_report_parity_rpc_args_v2_t *>(in);
        rec->addr = a->addr, rec->options = a->options;
        break;
    }
    default:
        break;
    }
}

} // namespace

// The entry the RPC registration calls. With no server running the call itself fails with
// ORV_E_NOT_FOUND, rather than giving a reply record with a status in it.
void orv_sim_sm_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs)
{
    if (the_sm == nullptr) {
        orv_rpc_send_reply(request, ORV_E_NOT_FOUND);
        return;
    }
    the_sm->serve(op, request, ins, outs);
}

orv_sim_sm_t::orv_sim_sm_t() = default;
orv_sim_sm_t::~orv_sim_sm_t() = default;

orv_status_t orv_sim_sm_t::start()
{
    // Set before the port opens, so the first request to arrive already finds its server.
    the_sm = this;
    return orv_sim_rpc_listen(orv_rpc_opset_sm_svr_registration, &rpc_started_, &sys_, &binding_, &port_);
}

// The listener ends before the storage goes, because replies point into the capabilities freed
// below.
void orv_sim_sm_t::stop()
{
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    // Another server may have started since; its registration stays.
    if (the_sm == this)
        the_sm = nullptr;
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    // minted_ owns the capability bytes. The records placed in replies are plain copies sharing
    // them, so they are freed once, from here.
    for (orv_sm_sec_t &sec : minted_)
        _orv_sm_sec_t_free(&sec, ORV_FILE_LINE);
    minted_.clear();
    keep_.clear();
}

// Objects are keyed by group and then object id, and adding the same id again replaces the earlier
// one. The first object added also switches answer_object from the plain zero answer to looking
// ids up: from then on an unknown id gets OBJECT_NOT_FOUND.
void orv_sim_sm_t::add_object(const orv_sim_sm_object_t &obj)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    objects_[{obj.id.grp_id, obj.id.obj_id}] = obj;
}

// The key's length is not checked here. It is compared when a capability is minted, and a key of
// another size leaves that device's components without one.
void orv_sim_sm_t::set_device_key(orv_uint64_t dev, const std::vector<std::uint8_t> &basis_key)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    keys_[dev] = basis_key;
}

// Fills the reply from the scripted objects and returns true, or returns false with outs untouched
// when the request is not one it answers. answer() calls it with m_ free, since it takes the lock
// itself, and sends the reply after it returns; so whatever the reply points to must outlive this
// call.
bool orv_sim_sm_t::answer_object(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)
{
    if (op->fn == FN_ADMIN) {
        const auto *in = static_cast<const orv_sm_admin_rpc_args_v1_t *>(ins[0]);
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        if (!encode_map_hints_ || (orv_uint32_t)in->cmd.type != ADMIN_MAP_HINT_ENCODE)
            return false;
        auto *r = static_cast<orv_sm_admin_rpc_res_v1_t *>(outs[0]);
        r->response.type = in->cmd.type;
        // The hint comes back both as it was given and in packed form.
        r->response.u.map_hint_info.value32 = in->cmd.u.map_hint_info.value32;
        r->response.u.map_hint_info.decoded = in->cmd.u.map_hint_info.decoded;
        (void)orv_sm_map_hint_pack(&in->cmd.u.map_hint_info.decoded, &r->response.u.map_hint_info.map_hint);
        return true;
    }
    switch (op->fn) {
    case FN_LIST:
    case FN_GET_CAPS_V1:
    case FN_GET_CAPS_V2:
    case FN_RELEASE_CAPS:
    case FN_DEBUG_GET_DETAILS:
        break;
    default:
        return false;
    }
    /* Every one of these requests starts with the manager and the object id. */
    orv_stor_obj_id_t id;
    memcpy(&id, static_cast<const orv_uint8_t *>(ins[0]) + offsetof(orv_sm_get_caps_rpc_args_v1_t, obj_id),
           sizeof(id));
    // The id is copied from one fixed offset whatever the function, so the build must fail if
    // these argument records ever place it differently.
    static_assert(offsetof(orv_sm_get_caps_rpc_args_v1_t, obj_id) == offsetof(orv_sm_list_rpc_args_v1_t, obj_id) &&
                  offsetof(orv_sm_get_caps_rpc_args_v1_t, obj_id) ==
                      offsetof(orv_sm_release_caps_rpc_args_v1_t, obj_id) &&
                  offsetof(orv_sm_get_caps_rpc_args_v1_t, obj_id) ==
                      offsetof(orv_sm_debug_get_details_rpc_args_v1_t, obj_id));
    // A copy of the object's hook, so it stays valid once the lock is dropped, even if the object
    // is replaced meanwhile.
    std::function<void()> hook;
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        if (objects_.empty())
            return false; /* no script: the plain zero answer */
    }
    if (op->fn == FN_GET_CAPS_V1 || op->fn == FN_GET_CAPS_V2) {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        auto it = objects_.find({id.grp_id, id.obj_id});
        if (it != objects_.end())
            hook = it->second.on_get_caps;
    }
    if (hook)
        hook(); /* outside the lock: it may wait */

    // The object is looked up afresh under this second lock, so changes the hook made to the
    // objects show in this very answer.
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    orv_status_t *status = static_cast<orv_status_t *>(outs[0]);
    // One page of a group's ids in ascending order. With objects 1, 2 and 5, start_id 2 and
    // max_entries 1, the page is {2} with list_flags 1; asking again from 3 gives {5} with
    // list_flags 0.
    if (op->fn == FN_LIST) {
        const auto *in = static_cast<const orv_sm_list_rpc_args_v1_t *>(ins[0]);
        auto *r = static_cast<orv_sm_list_rpc_res_v1_t *>(outs[0]);
        std::vector<orv_stor_obj_id_t> ids;
        bool more = false;
        for (auto it = objects_.lower_bound({id.grp_id, in->start_id});
             it != objects_.end() && it->first.first == id.grp_id; ++it) {
            // Tested before the push, so the flag is set when a further object really exists: a
            // page that is exactly full at the group's end reports no more.
            if (ids.size() == in->max_entries) {
                more = true;
                break;
            }
            ids.push_back({in->target_mgr, it->first.second, id.grp_id});
        }
        auto *kept_ids = kept<orv_stor_obj_id_t>(ids.size());
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!ids.empty())
            memcpy(kept_ids, ids.data(), ids.size() * sizeof(ids[0]));
        r->obj_ids = {(orv_rpc_arrdim_t)ids.size(), kept_ids};
        r->map_hints = {(orv_rpc_arrdim_t)ids.size(), kept<orv_sm_obj_map_hint_t>(ids.size())};
        r->list_flags = more ? 1 : 0;
        return true;
    }
    auto it = objects_.find({id.grp_id, id.obj_id});
    if (it == objects_.end()) {
        *status = OBJECT_NOT_FOUND;
        return true;
    }
    const orv_sim_sm_object_t &o = it->second;
    // Release is decided before caps_status is looked at, so an object scripted to refuse
    // capabilities can still be released with its own status.
    if (op->fn == FN_RELEASE_CAPS) {
        *status = o.release_status;
        return true;
    }
    // This status covers both get-caps and debug_get_details; nothing else in the reply is filled
    // when it is set.
    if (o.caps_status != ORV_OK) {
        *status = o.caps_status;
        return true;
    }
    const orv_uint32_t n = (orv_uint32_t)o.comps.size();
    /* One capability per component, minted with its device's key, for the
     * template's actions and range (kind 0 for a component without one). */
    auto caps_for = [&](orv_uint32_t mask, const orv_timespec_t &expiry_in, orv_uint64_t off, orv_uint64_t len,
                        orv_uint8_t key_type) {
        // One slot per component, including those skipped below, so that secs[k] belongs to
        // component k.
        auto *secs = kept<orv_sm_sec_t>(n);
        orv_timespec_t expiry = expiry_in;
        // A zero expiry means the caller gave none: the capability then lasts 60 seconds from now.
        if (expiry.ts_sec == 0 && expiry.ts_nsec == 0) {
            orv_gettime_mono(&expiry);
            expiry.ts_sec += 60;
        }
        for (orv_uint32_t k = 0; k < n; k++) {
            const orv_sim_sm_comp_t &c = o.comps[k];
            auto key = keys_.find(c.dev);
            // The slot is left alone for a component scripted without a capability, or whose
            // device has no key of the right size; the other components still get theirs.
            if (!c.cap || key == keys_.end() || key->second.size() != sizeof(orv_stor_key_t))
                continue;
            orv_stor_key_t basis;
            memcpy(basis, key->second.data(), sizeof(basis));
            /* The group's capability (its bytes on the heap, so they
             * outlive the storage-manager layers of the test). */
            orv_sm_sec_t &sec = minted_.emplace_back();
            memset(&sec, 0, sizeof(sec));
            if (orv_mgr_cap_generate(mask, c.dev, o.id.grp_id, 0, 0, &expiry, 0, ORV_TRUE, off, len, nullptr, &basis,
                                     key_type, 0, &sec) == ORV_OK)
                secs[k] = sec;
        }
        return orv_sm_sec_a{(orv_rpc_arrdim_t)n, secs};
    };
    if (op->fn == FN_DEBUG_GET_DETAILS) {
        const auto *in = static_cast<const orv_sm_debug_get_details_rpc_args_v1_t *>(ins[0]);
        auto *r = static_cast<orv_sm_debug_get_details_rpc_res_v1_t *>(outs[0]);
        auto *comps = kept<orv_sm_admin_obj_cache_comp_t>(n);
        for (orv_uint32_t k = 0; k < n; k++) {
            comps[k].value64_1 = o.comps[k].dev;
            comps[k].value8_1 = o.comps[k].avail;
            comps[k].value32 = o.comps[k].ic_flags;
            comps[k].value8_2 = o.comps[k].flags;
        }
        orv_sm_admin_obj_cache_ent_t &e = r->entry;
        e.obj_id = {in->target_mgr, o.id.obj_id, o.id.grp_id};
        e.value8 = o.obj_avail_state;
        e.layout = o.layout;
        e.comps = {(orv_rpc_arrdim_t)n, comps};
        e.value32_1 = n;
        e.value32_2 = n;
        e.value64_1 = o.attr_storing;
        e.value64_2 = o.fsrc_generation;
        e.value64_3 = o.mgr_generation;
        // Capabilities are added when asked for by the option bit. The zero expiry passed here
        // takes the 60-second default, and the range runs from 0 to the largest length.
        if ((in->options & WITH_COMP_CAPS) != 0) {
            orv_timespec_t none = {};
            r->caps = caps_for(DETAILS_ACTIONS, none, 0, ~0ull, 1);
        }
        return true;
    }
    // Both get-caps versions are read and answered through the v1 records.
    const auto *in = static_cast<const orv_sm_get_caps_rpc_args_v1_t *>(ins[0]);
    auto *r = static_cast<orv_sm_get_caps_rpc_res_v1_t *>(outs[0]);
    auto *mc = kept<orv_agg_comp_obj_t>(n);
    for (orv_uint32_t k = 0; k < n; k++) {
        mc[k].dev_id = o.comps[k].dev;
        mc[k].avail_state = o.comps[k].avail;
        mc[k].comp_flags = o.comps[k].flags;
    }
    orv_sm_map_cap_t &cap = r->cap;
    cap.map.map_hdr.version = 1;
    cap.map.map_hdr.avail_state = o.obj_avail_state;
    cap.map.map_hdr.obj_id = {in->target_mgr, o.id.obj_id, o.id.grp_id};
    cap.map.layout_hdr = o.layout;
    cap.map.components = {(orv_rpc_arrdim_t)n, mc};
    const orv_sm_cap_spec_t &t = in->cap_spec;
    // A request with no actions asks for the map alone; cap.secs and the fields that describe it
    // are then not set.
    if (t.action_mask != 0) {
        cap.secs = caps_for(t.action_mask, t.expiration_time, t.offset, t.length, t.key_type);
        cap.handle = o.cap_handle;
        cap.action_mask = t.action_mask;
        cap.expiration_time = t.expiration_time;
        cap.offset = t.offset;
        cap.length = t.length;
    }
    return true;
}

// Each status answers one request, first in first out, whatever its function: after script({A, B})
// the next two requests get A and B, and the third gets the default. New entries go behind those
// still waiting.
void orv_sim_sm_t::script(std::vector<orv_status_t> statuses)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    for (orv_status_t st : statuses) {
        orv_sim_sm_answer_t a;
        a.res_status = st;
        script_.push_back(std::move(a));
    }
}

void orv_sim_sm_t::script_answers(std::vector<orv_sim_sm_answer_t> answers)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    for (orv_sim_sm_answer_t &a : answers)
        script_.push_back(std::move(a));
}

void orv_sim_sm_t::set_default(orv_sim_sm_answer_t answer)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    default_ = std::move(answer);
}

void orv_sim_sm_t::encode_map_hints(bool on)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    encode_map_hints_ = on;
}

// A v2 request refused this way does not use up a script entry, so the client's next request still
// meets the script's front.
void orv_sim_sm_t::refuse_v2(bool refuse)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    refuse_v2_ = refuse;
}

std::vector<orv_sim_sm_request_t> orv_sim_sm_t::requests()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return requests_;
}

// n is a running total of answered requests, not a count from this call. A held request does not
// count until it is released and answered.
void orv_sim_sm_t::wait_served(size_t n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return served_ >= n; });
}

// Records the request, picks its answer, then answers it or holds it. Recording comes first, so
// requests() also shows requests still held and those whose connection is dropped.
void orv_sim_sm_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                         void *const *outs)
{
    orv_sim_sm_request_t rec;
    rec.fn = op->fn;
    memcpy(&rec.target_mgr, ins[0], sizeof(rec.target_mgr)); /* every request begins with it */
    note_report(op->fn, ins[0], &rec);
    orv_sim_rpc_request_bytes(request, &rec.bytes, &rec.rpc_version, &rec.seq);
    orv_sim_sm_answer_t a;
    std::vector<held_t> now;
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        requests_.push_back(std::move(rec));
        if (refuse_v2_ && (op->fn == FN_IO_ERROR_V2 || op->fn == FN_PARITY_V2 || op->fn == FN_GET_CAPS_V2)) {
            a.res_status = VERSION_TOO_NEW;
        } else if (!script_.empty()) {
            a = std::move(script_.front());
            script_.pop_front();
        } else {
            a = default_;
        }
        // The answer was picked on arrival, so script entries go to held requests in the order
        // they came.
        if (hold_n_ != 0 && (hold_fn_ == 0 || hold_fn_ == op->fn)) {
            /* The generated server keeps the records until the reply;
             * only the pointer arrays are the caller's. */
            held_t h{op, request, {}, {}, std::move(a)};
            for (size_t i = 0; ins != nullptr && i < op->nins; i++)
                h.ins.push_back(ins[i]);
            for (size_t i = 0; outs != nullptr && i < op->nouts; i++)
                h.outs.push_back(outs[i]);
            held_.push_back(std::move(h));
            // This call ends without a reply; the request that completes the group answers this
            // one. With hold_until(2, 0) the first request waits here and the second releases
            // both.
            if (held_.size() < hold_n_)
                return;
            // Holding ends with this group, so later requests pass straight through until
            // hold_until is called again.
            hold_n_ = 0;
            // Moved out so the answers run after the lock is dropped: answer() takes m_ itself and
            // may sleep.
            now.swap(held_);
        }
    }
    if (now.empty()) {
        answer(op, request, ins, outs, a);
        return;
    }
    // Answered one after another in order of arrival on this thread, so their delays add up.
    for (held_t &h : now)
        answer(h.op, h.request, h.ins.data(), h.outs.data(), h.answer);
}

// fn 0 holds requests of any function; otherwise those of other functions are answered as usual. n
// counts requests already held too, and 0 holds none.
void orv_sim_sm_t::hold_until(size_t n, orv_uint16_t fn)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    hold_n_ = n;
    hold_fn_ = fn;
}

// Carries out one scripted answer. The cases exclude each other in this order: no reply at all, a
// raw reply, a failed call, then a normal reply with its records filled.
void orv_sim_sm_t::answer(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                          void *const *outs, const orv_sim_sm_answer_t &a)
{
    if (a.delay_ms != 0)
        orv_sim_realm_sleep_ms(a.delay_ms);
    if (a.how != orv_sim_sm_answer_t::REPLY) {
        orv_sim_rpc_end_unanswered(request, a.how == orv_sim_sm_answer_t::DROP_CONNECTION);
    } else if (a.raw) {
        request->binding->subsystem->func.send_reply(request, a.reply_status);
    } else if (a.reply_status != ORV_OK) {
        orv_rpc_send_reply(request, a.reply_status);
    } else {
        // A fill function replaces the scripted objects' answer entirely.
        if (a.fill)
            a.fill(op, ins, outs);
        else
            (void)answer_object(op, ins, outs);
        // Written after the filling, so it overrides the status found there while the rest of the
        // reply stays. ORV_OK leaves a status such as OBJECT_NOT_FOUND in place.
        if (a.res_status != ORV_OK)
            *static_cast<orv_status_t *>(outs[0]) = a.res_status; /* every reply begins with it */
        // Arranged before the reply is sent. A negative cut means none, so a patch alone passes
        // the largest length as its limit.
        if (a.cut >= 0 || a.patch)
            orv_sim_reply_cut(request, op, a.cut >= 0 ? (orv_uint64_t)a.cut : ~(orv_uint64_t)0, a.patch);
        orv_rpc_send_reply(request, ORV_OK);
    }
    {
        // Counted however the request ended, dropped connections included, so wait_served does not
        // hang on them.
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        served_++;
    }
    cv_.notify_all();
}
