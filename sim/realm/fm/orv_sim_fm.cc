/* The loopback file manager: server, script and recorded requests. */
#include "sim/realm/fm/orv_sim_fm.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <random>

#include "common/orv_error.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_reply_cut.h"

namespace {

constexpr orv_status_t RPC_E_UNKNOWN_FN = 2302;

/* The running servers, by the port each listens on (they share the
 * process's native RPC subsystem); a request names its listener. */
orv_sim_realm_mutex servers_m;
std::map<orv_uint16_t, orv_sim_fm_t *> servers;
/* Under servers_m: the servers' calls in service. A stop waits for its
 * server's: a call's end still uses the server after its reply, which
 * may let the client go on and free the server. */
std::map<const orv_sim_fm_t *, unsigned> serving;
orv_sim_realm_cond serving_cv;

/* With count, the call is counted in service (see serving). */
orv_sim_fm_t *server_of(orv_rpc_request_t *request, bool count = false)
{
    orv_net_addr_t bound{};
    if (orv_rpc_get_bound_addr(request->binding, &bound) != ORV_OK)
        return nullptr;
    std::lock_guard<orv_sim_realm_mutex> g(servers_m);
    auto it = servers.find(orv_net_addr_get_port_host_order(&bound));
    if (it == servers.end())
        return nullptr;
    if (count)
        serving[it->second]++;
    return it->second;
}

/* Writes the status word (and mgr_id at wire offset 24) of a fixed-size
 * result through its wire form; a variable-size one gets the status word
 * alone (every result record begins with it). */
void set_head(const orv_codec_desc_t *desc, void *rec, orv_status_t status, orv_uint64_t mgr_id)
{
    if (desc->otw_size == 0) {
        memcpy(rec, &status, sizeof(status));
        return;
    }
    std::vector<orv_otw_t> wire(desc->otw_size);
    size_t written = 0;
    if (orv_codec_encode_into(desc, rec, wire.data(), wire.size(), &written) != ORV_OK)
        return;
    memcpy(wire.data(), &status, sizeof(status));
    if (mgr_id != 0 && wire.size() >= 32)
        memcpy(wire.data() + 24, &mgr_id, sizeof(mgr_id));
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    (void)orv_codec_decode(desc, wire.data(), wire.data() + wire.size(), rec, &block, &block_size, &read);
}

/* A file manager serves both of its sets on one listener. */
orv_status_t register_sets(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    orv_status_t rc = orv_rpc_opset_fm_svr_registration(sys, binding);
    return rc != ORV_OK ? rc : orv_rpc_opset_fm_mgr_svr_registration(sys, binding);
}

/* The RPC layer's hook for a reply being sent: kept by the server it
 * came to (none once that one stopped). */
void keep_reply(orv_rpc_request_t *request, orv_rpc_sequence_number_t ref, const orv_net_addr_t *addr,
                orv_uint16_t uniq, orv_uint16_t opset, orv_uint16_t fn, orv_sock_iovec_t *iov, orv_uint32_t nelem)
{
    if (orv_sim_fm_t *fm = server_of(request))
        fm->keep_reply(ref, addr, uniq, opset, fn, iov, nelem);
}

} // namespace

void orv_sim_fm_t::keep_reply(orv_rpc_sequence_number_t seq, const orv_net_addr_t *addr, orv_uint16_t uniq,
                              orv_uint16_t opset, orv_uint16_t fn, const orv_sock_iovec_t *iov, orv_uint32_t nelem)
{
    if (!reply_cache_started_ || nelem == 0 || nelem > 2)
        return;
    /* The oldest go, unless a resend of theirs is still on its way. */
    while (replies_.size() >= kReplies && replies_.front()->refcount == 0) {
        orv_rpc_reply_cache_remove(&reply_cache_, replies_.front(), 0);
        delete replies_.front();
        replies_.pop_front();
    }
    orv_rpc_reply_cache_iov_t pieces[2] = {};
    for (orv_uint32_t i = 0; i < nelem; i++)
        pieces[i] = {iov[i].iov_base, iov[i].iov_len};
    auto *e = new orv_rpc_reply_cache_hte_t{};
    if (orv_rpc_reply_cache_insert(&reply_cache_, e, seq, addr, uniq, opset, fn, pieces, (int)nelem, 0) != ORV_OK) {
        orv_rpc_reply_cache_dealloc_reply_data(e);
        delete e;
        return;
    }
    replies_.push_back(e);
}

size_t orv_sim_fm_t::replies_in_use()
{
    size_t n = 0;
    orv_rpc_lock();
    for (const orv_rpc_reply_cache_hte_t *e : replies_)
        n += e->refcount != 0;
    orv_rpc_unlock();
    return n;
}

void orv_sim_fm_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs)
{
    orv_sim_fm_t *fm = server_of(request, true);
    if (fm == nullptr) { /* a server stopping: no answer to give */
        orv_rpc_send_reply(request, RPC_E_UNKNOWN_FN);
        return;
    }
    fm->serve(op, request, ins, outs);
    {
        std::lock_guard<orv_sim_realm_mutex> g(servers_m);
        if (--serving[fm] == 0)
            serving.erase(fm);
    }
    serving_cv.notify_all();
}

struct orv_sim_fm_t::rng_t {
    std::mt19937 g;
};

orv_sim_fm_t::orv_sim_fm_t() : rng_(new rng_t()) {}
orv_sim_fm_t::~orv_sim_fm_t() = default;

orv_status_t orv_sim_fm_t::start()
{
    orv_status_t rc = orv_sim_rpc_listen(register_sets, &rpc_started_, &sys_, &binding_, &port_);
    if (rc == ORV_OK && (rc = orv_rpc_reply_cache_init()) != ORV_OK)
        orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    if (rc == ORV_OK) {
        orv_rpc_lock();
        reply_cache_started_ = true;
        orv_rpc_unlock();
        /* A request that comes before this finds no server and is refused
         * (no client knows the port yet). */
        std::lock_guard<orv_sim_realm_mutex> g(servers_m);
        servers[port_] = this;
    }
    return rc;
}

void orv_sim_fm_t::stop()
{
    {
        std::unique_lock<orv_sim_realm_mutex> g(servers_m);
        auto it = servers.find(port_);
        if (it != servers.end() && it->second == this)
            servers.erase(it);
        serving_cv.wait(g, [&] { return serving.count(this) == 0; });
    }
    /* The listener and its connections go first: a resend of a kept
     * reply queued on one of them holds the reply's bytes until the
     * connection's clean-up, which the subsystem's shutdown waits for. */
    if (binding_ != nullptr) {
        orv_sim_rpc_unbind(binding_);
        binding_ = nullptr;
    }
    if (sys_ != nullptr) {
        orv_rpc_shutdown_subsys(sys_);
        sys_ = nullptr;
    }
    if (reply_cache_started_) {
        /* No server finds this one now: no reply is kept after these go. */
        orv_rpc_lock();
        reply_cache_started_ = false;
        for (orv_rpc_reply_cache_hte_t *e : replies_)
            e->rpc_opcode = 0; /* found by no lookup from now on */
        const orv_int64_t bound = orv_sim_realm_steady_s() + 60;
        while (!replies_.empty()) {
            orv_rpc_reply_cache_hte_t *e = replies_.front();
            if (e->refcount != 0) {
                /* A resend another server's connection queued: its end
                 * gives the reply back. Past the bound it is left, not
                 * freed under its send. */
                if (orv_sim_realm_steady_s() >= bound) {
                    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sim_fm: a kept reply is still being sent at stop\n");
                    replies_.pop_front();
                    continue;
                }
                orv_rpc_unlock();
                orv_sim_realm_sleep_ms(1);
                orv_rpc_lock();
                continue;
            }
            orv_rpc_reply_cache_remove(&reply_cache_, e, 0);
            delete e;
            replies_.pop_front();
        }
        orv_rpc_unlock();
        orv_rpc_reply_cache_shutdown();
    }
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
}

void orv_sim_fm_t::script(std::vector<orv_sim_fm_answer_t> answers)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    script_.insert(script_.end(), answers.begin(), answers.end());
}

void orv_sim_fm_t::set_default(orv_sim_fm_answer_t answer)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    default_ = std::move(answer);
}

void orv_sim_fm_t::set_state(orv_sim_fm_state_t *st)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    state_ = st;
}

void orv_sim_fm_t::set_highest_fn(orv_uint16_t fn)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    highest_ = fn;
}

void orv_sim_fm_t::random_faults(unsigned seed, unsigned per_mille, std::vector<orv_sim_fm_answer_t> faults)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    rng_->g.seed(seed);
    per_mille_ = per_mille;
    faults_ = std::move(faults);
}

std::vector<orv_sim_fm_request_t> orv_sim_fm_t::requests()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return requests_;
}

void orv_sim_fm_t::wait_requests(size_t n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return requests_.size() >= n; });
}

void orv_sim_fm_t::wait_served(size_t n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return served_ >= n; });
}

orv_sim_fm_answer_t orv_sim_fm_t::next(orv_uint16_t fn)
{
    if (fn > highest_) {
        orv_sim_fm_answer_t a;
        a.reply_status = RPC_E_UNKNOWN_FN;
        return a;
    }
    if (!script_.empty()) {
        orv_sim_fm_answer_t a = std::move(script_.front());
        script_.pop_front();
        return a;
    }
    if (per_mille_ != 0 && !faults_.empty() && rng_->g() % 1000 < per_mille_)
        return faults_[rng_->g() % faults_.size()];
    return default_;
}

void orv_sim_fm_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                         void *const *outs)
{
    orv_sim_fm_request_t rec;
    rec.opset = op->opset;
    rec.fn = op->fn;
    orv_sim_rpc_request_bytes(request, &rec.bytes, &rec.rpc_version, &rec.seq);
    orv_sim_fm_answer_t a;
    orv_sim_fm_state_t *state = nullptr;
    request->reply_cache_ins = ::keep_reply;
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        a = next(op->fn);
        state = state_;
        requests_.push_back(std::move(rec));
    }
    cv_.notify_all();
    if (a.delay_ms != 0)
        orv_sim_realm_sleep_ms(a.delay_ms);
    if (a.reply_status != ORV_OK) {
        orv_rpc_send_reply(request, a.reply_status);
        done();
        return;
    }
    /* A scripted status comes first and leaves the state alone. */
    if (state != nullptr && a.res_status == ORV_OK) {
        orv_sim_fm_caller_t caller;
        caller.user = request->identity;
        if (request->user_groups.type == ORV_USER_GROUPS_TYPE_UNIX)
            for (orv_rpc_arrdim_t i = 0; i < request->user_groups.u.gids.size; i++)
                caller.gids.push_back(request->user_groups.u.gids.data[i]);
        (void)state->serve(op, ins, outs, request->identity.type != 0 ? &caller : nullptr);
    }
    if (a.fill)
        a.fill(op, ins, outs);
    if (a.res_status != ORV_OK && op->nouts != 0)
        set_head(op->outs[0], outs[0], a.res_status, a.mgr_id);
    if (a.cut >= 0 || a.patch)
        orv_sim_reply_cut(request, op, a.cut >= 0 ? (orv_uint64_t)a.cut : ~(orv_uint64_t)0, a.patch);
    if (a.drop_reply)
        orv_sim_rpc_end_unanswered(request, true);
    else if (a.lose_reply)
        orv_sim_rpc_reply_lost(request);
    else
        orv_rpc_send_reply(request, ORV_OK);
    done();
}

void orv_sim_fm_t::done()
{
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        served_++;
    }
    cv_.notify_all();
}

orv_status_t orv_sim_fm_client_bind(orv_rpc_sys_t *sys, orv_uint16_t port, bool register_set,
                                    orv_rpc_binding_t **binding_out)
{
    orv_status_t rc = orv_sim_rpc_bind_loopback(sys, port, binding_out);
    if (rc == ORV_OK && register_set)
        rc = orv_rpc_opset_fm_registration(sys, *binding_out);
    return rc;
}

