/* The loopback storage manager: server, script and recorded requests. */
#include "sim/realm/sm/orv_sim_sm.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "net/orv_net_addr_offrev.h"
#include "sim/realm/orv_sim_reply_cut.h"

namespace {

orv_sim_sm_t *the_sm;

enum : orv_uint16_t { FN_IO_ERROR_V1 = 10, FN_PARITY_V1 = 56, FN_GET_CAPS_V2 = 86, FN_IO_ERROR_V2 = 90, FN_PARITY_V2 = 91 };
constexpr orv_status_t VERSION_TOO_NEW = 4116;

/* What the report tests look at in a report request. */
void note_report(orv_uint16_t fn, const void *in, orv_sim_sm_request_t *rec)
{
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

void orv_sim_sm_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs)
{
    if (the_sm == nullptr) {
        orv_rpc_send_reply(request, ORV_E_NOT_FOUND);
        return;
    }
    the_sm->serve(op, request, ins, outs);
}

orv_status_t orv_sim_sm_t::start()
{
    the_sm = this;
    return orv_sim_rpc_listen(orv_rpc_opset_sm_svr_registration, &rpc_started_, &sys_, &binding_, &port_);
}

void orv_sim_sm_t::stop()
{
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    if (the_sm == this)
        the_sm = nullptr;
}

void orv_sim_sm_t::script(std::vector<orv_status_t> statuses)
{
    std::lock_guard<std::mutex> g(m_);
    for (orv_status_t st : statuses) {
        orv_sim_sm_answer_t a;
        a.res_status = st;
        script_.push_back(std::move(a));
    }
}

void orv_sim_sm_t::script_answers(std::vector<orv_sim_sm_answer_t> answers)
{
    std::lock_guard<std::mutex> g(m_);
    for (orv_sim_sm_answer_t &a : answers)
        script_.push_back(std::move(a));
}

void orv_sim_sm_t::set_default(orv_sim_sm_answer_t answer)
{
    std::lock_guard<std::mutex> g(m_);
    default_ = std::move(answer);
}

void orv_sim_sm_t::refuse_v2(bool refuse)
{
    std::lock_guard<std::mutex> g(m_);
    refuse_v2_ = refuse;
}

std::vector<orv_sim_sm_request_t> orv_sim_sm_t::requests()
{
    std::lock_guard<std::mutex> g(m_);
    return requests_;
}

void orv_sim_sm_t::wait_served(size_t n)
{
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return served_ >= n; });
}

void orv_sim_sm_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                         void *const *outs)
{
    orv_sim_sm_request_t rec;
    rec.fn = op->fn;
    memcpy(&rec.target_mgr, ins[0], sizeof(rec.target_mgr)); /* every request begins with it */
    note_report(op->fn, ins[0], &rec);
    orv_sim_rpc_request_bytes(request, &rec.bytes, &rec.rpc_version, &rec.seq);
    orv_sim_sm_answer_t a;
    {
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(std::move(rec));
        if (refuse_v2_ && (op->fn == FN_IO_ERROR_V2 || op->fn == FN_PARITY_V2 || op->fn == FN_GET_CAPS_V2)) {
            a.res_status = VERSION_TOO_NEW;
        } else if (!script_.empty()) {
            a = std::move(script_.front());
            script_.pop_front();
        } else {
            a = default_;
        }
    }
    if (a.delay_ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    if (a.how != orv_sim_sm_answer_t::REPLY) {
        orv_sim_rpc_end_unanswered(request, a.how == orv_sim_sm_answer_t::DROP_CONNECTION);
    } else if (a.raw) {
        request->binding->subsystem->func.send_reply(request, a.reply_status);
    } else if (a.reply_status != ORV_OK) {
        orv_rpc_send_reply(request, a.reply_status);
    } else {
        if (a.fill)
            a.fill(op, ins, outs);
        if (a.res_status != ORV_OK)
            *static_cast<orv_status_t *>(outs[0]) = a.res_status; /* every reply begins with it */
        if (a.cut >= 0 || a.patch)
            orv_sim_reply_cut(request, op, a.cut >= 0 ? (orv_uint64_t)a.cut : ~(orv_uint64_t)0, a.patch);
        orv_rpc_send_reply(request, ORV_OK);
    }
    {
        std::lock_guard<std::mutex> g(m_);
        served_++;
    }
    cv_.notify_all();
}
