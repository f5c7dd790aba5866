/* The fake management agent: server, script, recorded requests. */
#include "sim/realm/magent/orv_sim_magent.h"

#include <sys/socket.h>

#include <cstring>

#include "rpc/api/native/orv_rpc_native.h"
#include "mgmt/provider/orv_mgmt_prov_lib_ops_rpc.h"
#include "net/orv_net_addr.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"

namespace {

// Plays the agent's end of a provider-management protocol on loopback, logging what arrives and
// answering from a script. In serve(), under m_, a call takes the next scripted answer, is logged,
// and has its result filled from copies held in the kept_ deques; the reply is then sent, withheld
// or replaced by a cut connection with m_ released. Tests follow progress through two counts,
// requests logged and requests finished. The port learned from a registration call lets
// bind_provider() connect the other way.
orv_sim_magent_t *the_agent;

enum : orv_uint16_t {
    FN_REG_PROVIDER = 1,
    FN_UNREG_PROVIDER = 2,
    FN_NOTIFY = 3,
    FN_GET_PROVIDER_LIST = 4,
    FN_GET_VALUE_LIST = 5,
    FN_GET_TRACKED_VALUE = 12,
    FN_GET_TRACKED_VALUES = 13,
    FN_SET_VALUE = 14,
};

// Borrows the string's buffer, so the string must outlive the reply; callers pass strings held in
// kept_. The size counts the terminating zero: "abc" gives 4, while an empty string gives size 0
// and a null pointer.
orv_string_t text(const std::string &s)
{
    orv_string_t v = {0, nullptr};
    if (!s.empty()) {
        v.size = (orv_rpc_arrdim_t)(s.size() + 1);
        v.data = (orv_uint8_t *)s.c_str();
    }
    return v;
}

} // namespace

void orv_sim_magent_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                          void *const *outs)
{
    the_agent->serve(op, request, ins, outs);
}

orv_status_t orv_sim_magent_t::start(orv_uint16_t port)
{
    // Set before the listener opens, since each served call goes through this pointer.
    the_agent = this;
    return orv_sim_rpc_listen(orv_rpc_opset_magent_svr_registration, &rpc_started_, &sys_, &binding_, &port_, port);
}

void orv_sim_magent_t::stop()
{
    // The listener is closed first, because the deques cleared below back the pointers placed in
    // replies.
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    kept_.clear();
    kept_strings_.clear();
    kept_infos_.clear();
    if (the_agent == this)
        the_agent = nullptr;
}

orv_uint16_t orv_sim_magent_t::provider_port()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return provider_port_;
}

orv_status_t orv_sim_magent_t::bind_provider(orv_rpc_binding_t **binding_out)
{
    // Needs a registration call to have arrived, which is where the port comes from. The caller
    // owns the binding on ORV_OK only; a failed registration unbinds it and leaves null.
    orv_status_t rc = orv_sim_rpc_bind_loopback(sys_, provider_port(), binding_out);
    if (rc == ORV_OK && (rc = orv_rpc_opset_prov_lib_registration(sys_, *binding_out)) != ORV_OK) {
        orv_sim_rpc_unbind(*binding_out);
        *binding_out = nullptr;
    }
    return rc;
}

void orv_sim_magent_t::script(std::vector<orv_sim_magent_answer_t> answers)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    script_.insert(script_.end(), answers.begin(), answers.end());
}

std::vector<orv_sim_magent_request_t> orv_sim_magent_t::requests()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return requests_;
}

// Returns once the n-th request is logged, which happens before its reply is sent. wait_served()
// is the one to use when the handler must be past its reply.
void orv_sim_magent_t::wait_requests(size_t n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return requests_.size() >= n; });
}

void orv_sim_magent_t::wait_served(size_t n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return served_ >= n; });
}

// Runs with m_ held, just after serve() has pushed the answer, so kept_.back() is the answer being
// filled. Pointers put into the result lead into the kept_ deques, not to the caller's stack.
void orv_sim_magent_t::fill(const orv_sim_magent_answer_t &a, const orv_rpc_gen_op_t *op, void *const *outs)
{
    switch (op->fn) {
    case FN_REG_PROVIDER:
    case FN_UNREG_PROVIDER:
    case FN_NOTIFY:
        *static_cast<orv_uint32_t *>(outs[0]) = a.err;
        break;
    case FN_GET_PROVIDER_LIST: {
        auto *r = static_cast<orv_mgmt_magent_get_provider_list_res_t *>(outs[0]);
        // Each reply gets its own array. Adding or dropping elements at the ends of a deque does
        // not move the others, so arrays handed to earlier replies stay put. data() is taken below
        // only when the array is complete.
        kept_strings_.emplace_back();
        for (const auto &p : kept_.back().providers)
            kept_strings_.back().push_back(text(p));
        r->providers = {(orv_rpc_arrdim_t)kept_strings_.back().size(), kept_strings_.back().data()};
        r->err = a.err;
        break;
    }
    case FN_GET_VALUE_LIST: {
        auto *r = static_cast<orv_mgmt_magent_get_value_list_res_t *>(outs[0]);
        const auto &k = kept_.back();
        kept_infos_.push_back(k.values);
        // Names are patched into the copy, so the scripted values stay as they were. With three
        // values and two names, the third keeps the name it came with.
        for (size_t i = 0; i < kept_infos_.back().size() && i < k.value_names.size(); i++)
            kept_infos_.back()[i].name = text(k.value_names[i]);
        r->values = {(orv_rpc_arrdim_t)kept_infos_.back().size(), kept_infos_.back().data()};
        r->err = a.err;
        break;
    }
    case FN_GET_TRACKED_VALUE: {
        auto *r = static_cast<orv_mgmt_magent_get_tracked_value_res_t *>(outs[0]);
        r->value.type = ORV_MGMT_TRACKING_TYPE_STATUS;
        r->value.value.status = a.err;
        r->err = a.err;
        break;
    }
    case FN_GET_TRACKED_VALUES:
        static_cast<orv_mgmt_magent_get_tracked_values_res_t *>(outs[0])->err = a.err;
        break;
    case FN_SET_VALUE: {
        auto *r = static_cast<orv_mgmt_magent_set_value_res_t *>(outs[0]);
        const auto &k = kept_.back();
        r->message = text(k.message);
        r->data = {(orv_rpc_arrdim_t)k.data.size(), k.data.empty() ? nullptr : (orv_uint8_t *)k.data.data()};
        r->err = a.err;
        break;
    }
    default: /* the one-status records */
        static_cast<orv_mgmt_magent_register_event_res_t *>(outs[0])->status = a.err;
        break;
    }
}

void orv_sim_magent_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                             void *const *outs)
{
    /* The received block is the payload followed by a copy of its header. */
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    orv_sim_magent_request_t rec;
    rec.fn = op->fn;
    const orv_uint8_t *body = static_cast<const orv_uint8_t *>(nreq->inargs_buf);
    // A block shorter than a header would make the unsigned subtraction below wrap; such a request
    // is logged with its operation number alone.
    if (body != nullptr && nreq->inargs_size >= ORV_RPC_NATIVE_HDR_SIZE) {
        orv_uint32_t payload = nreq->inargs_size - (orv_uint32_t)ORV_RPC_NATIVE_HDR_SIZE;
        orv_rpc_native_pkthdr_t h;
        orv_rpc_native_unmarshal_pkthdr((const orv_rpc_native_pkthdr_otw_t *)(body + payload), &h);
        rec.opset = h.opset_code;
        rec.rpc_version = h.rpc_version;
        rec.client_version = h.client_version;
        rec.seq = h.rpc_seq_nonce;
        rec.bytes.assign(body, body + nreq->real_inargs_size);
    }
    // With an empty script the default-constructed answer stands.
    orv_sim_magent_answer_t a;
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        if (!script_.empty()) {
            a = script_.front();
            script_.pop_front();
        }
        // Logged whether or not an answer follows, so dropped and unanswered calls are visible
        // too.
        requests_.push_back(rec);
        if (op->fn == FN_REG_PROVIDER && ins[2] != nullptr)
            provider_port_ = orv_net_addr_get_port_host_order(static_cast<const orv_net_addr_t *>(ins[2]));
        cv_.notify_all();
        // Results are filled only for a successful reply; the other outcomes carry none.
        if (a.how == orv_sim_magent_answer_t::REPLY && a.reply_status == 0) {
            /* Keep the answer's storage alive past the reply (the last few). */
            kept_.push_back(a);
            fill(kept_.back(), op, outs);
            // Runs after the standard filling, so it can override any field; m_ is still held.
            if (a.fill)
                a.fill(op, ins, outs);
            // The newest eight answers stay alive: a ninth pushes out the first.
            while (kept_.size() > 8)
                kept_.pop_front();
            while (kept_strings_.size() > 8)
                kept_strings_.pop_front();
            while (kept_infos_.size() > 8)
                kept_infos_.pop_front();
        }
    }
    if (a.how == orv_sim_magent_answer_t::DROP_CONNECTION) /* the peer sees the stream end */
        shutdown((int)nreq->request.svr.svrconn->live.conn.data_sock, SHUT_RDWR);
    // Also set for a dropped connection. orv_rpc_send_reply() is still called, as that is how the
    // request ends.
    if (a.how != orv_sim_magent_answer_t::REPLY) /* ended here, answered never */
        request->req_flags |= ORV_RPC_REQ_FLAG_NO_REPLY;
    orv_rpc_send_reply(request, a.reply_status);
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        // Counted after the send, so wait_served() returns only when the handler is done with the
        // request.
        served_++;
    }
    cv_.notify_all();
}
