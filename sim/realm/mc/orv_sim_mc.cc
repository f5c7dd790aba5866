/* The loopback manager controller: server, script and recorded requests. */
#include "sim/realm/mc/orv_sim_mc.h"

#include <array>
#include <cstring>
#include <utility>

#include "net/orv_net_addr.h"
#include "sim/realm/orv_sim_realm_sync.h"

namespace {

orv_sim_mc_t *the_mc;

const orv_rpc_gen_op_t *op_of(orv_uint16_t fn)
{
    for (orv_uint32_t i = 0; i < orv_rpc_opset_mc_desc.nops; i++)
        if (orv_rpc_opset_mc_desc.ops[i]->fn == fn)
            return orv_rpc_opset_mc_desc.ops[i];
    return nullptr;
}

/* The server function of slot FN: the library's decoding and reply of the
 * procedure, with the script's answer in place of the controller's. */
template <orv_uint16_t FN>
orv_status_t serve_native(orv_rpc_binding_t *binding, orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *header,
                          void *body, orv_rpc_native_svrconn_t *svrconn)
{
    const orv_rpc_gen_op_t *op = op_of(FN);
    void *rec = nullptr;
    orv_status_t rc = orv_rpc_gen_svrnative(op, binding, request, header, body, svrconn, &rec);
    if (rc != ORV_OK)
        return rc;
    orv_rpc_unlock();
    void *ins[ORV_RPC_GEN_MAX_PARTS], *outs[ORV_RPC_GEN_MAX_PARTS];
    for (orv_uint32_t i = 0; i < op->nins; i++)
        ins[i] = (char *)rec + op->svr_in_offset[i];
    for (orv_uint32_t i = 0; i < op->nouts; i++)
        outs[i] = (char *)rec + op->svr_out_offset[i];
    orv_sim_mc_serve(op, request, ins, outs);
    return ORV_OK;
}

template <orv_uint16_t... FN>
constexpr std::array<orv_rpc_native_svrnative_fn_t, sizeof...(FN)> all_slots(std::integer_sequence<orv_uint16_t, FN...>)
{
    return {serve_native<FN>...};
}

/* The set's own tables with this server's functions in its slots. */
orv_rpc_native_svrnative_fn_t sim_fns[orv_rpc_opset_mc_nslots];
orv_rpc_gen_opset_t sim_set;

orv_status_t sim_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    static const bool made = [] {
        constexpr auto slots = all_slots(std::make_integer_sequence<orv_uint16_t, orv_rpc_opset_mc_nslots>{});
        for (orv_uint16_t fn = 0; fn < orv_rpc_opset_mc_nslots; fn++)
            sim_fns[fn] = op_of(fn) != nullptr ? slots[fn] : nullptr;
        sim_set = orv_rpc_opset_mc_desc;
        sim_set.svr_fn_table = sim_fns;
        return true;
    }();
    (void)made;
    return orv_rpc_gen_svr_register(&sim_set, sys, binding);
}

} // namespace

void orv_sim_mc_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs)
{
    if (the_mc == nullptr) {
        orv_rpc_send_reply(request, ORV_E_NOT_FOUND);
        return;
    }
    the_mc->serve(op, request, ins, outs);
}

orv_status_t orv_sim_mc_t::start()
{
    the_mc = this;
    return orv_sim_rpc_listen(sim_registration, &rpc_started_, &sys_, &binding_, &port_);
}

void orv_sim_mc_t::stop()
{
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    if (the_mc == this)
        the_mc = nullptr;
}

void orv_sim_mc_t::script(std::vector<orv_sim_mc_answer_t> answers)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    script_.insert(script_.end(), answers.begin(), answers.end());
}

void orv_sim_mc_t::set_default(orv_sim_mc_answer_t answer)
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    default_ = std::move(answer);
}

std::vector<orv_sim_mc_request_t> orv_sim_mc_t::requests()
{
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return requests_;
}

void orv_sim_mc_t::wait_served(size_t n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m_);
    cv_.wait(g, [&] { return served_ >= n; });
}

void orv_sim_mc_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                         void *const *outs)
{
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    orv_sim_mc_request_t rec;
    rec.fn = op->fn;
    memcpy(&rec.mc_id, ins[0], sizeof(rec.mc_id)); /* every request begins with it */
    if (nreq->inargs_buf != nullptr) {
        const auto *p = (const std::uint8_t *)nreq->inargs_buf;
        rec.bytes.assign(p, p + nreq->real_inargs_size);
    }
    rec.peer_port = orv_net_addr_get_port_host_order(&nreq->request.svr.peer_addr);
    orv_sim_mc_answer_t a;
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        if (!script_.empty()) {
            a = std::move(script_.front());
            script_.pop_front();
        } else {
            a = default_;
        }
        requests_.push_back(std::move(rec));
    }
    if (a.delay_ms != 0)
        orv_sim_realm_sleep_ms(a.delay_ms);
    if (a.how == orv_sim_mc_answer_t::DROP_CONNECTION) {
        orv_sim_rpc_end_unanswered(request, true);
    } else if (a.reply_status != ORV_OK) {
        orv_rpc_send_reply(request, a.reply_status);
    } else {
        if (a.fill)
            a.fill(op, ins, outs);
        if (a.res_status != ORV_OK)
            *static_cast<orv_status_t *>(outs[0]) = a.res_status; /* every reply begins with it */
        orv_rpc_send_reply(request, ORV_OK);
    }
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        served_++;
    }
    cv_.notify_all();
}
