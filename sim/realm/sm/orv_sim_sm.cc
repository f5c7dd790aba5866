/* The loopback storage manager: server, script and recorded requests. */
#include "sim/realm/sm/orv_sim_sm.h"

#include <cstring>

#include "net/orv_net_addr_offrev.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"

namespace {

orv_sim_sm_t *the_sm;

enum : orv_uint16_t { FN_IO_ERROR_V1 = 10, FN_PARITY_V1 = 56, FN_IO_ERROR_V2 = 90, FN_PARITY_V2 = 91 };
constexpr orv_status_t VERSION_TOO_NEW = 4116;

} // namespace

void orv_sim_sm_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs)
{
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
    script_.insert(script_.end(), statuses.begin(), statuses.end());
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

void orv_sim_sm_t::serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                         void *const *outs)
{
    orv_sim_sm_request_t rec;
    rec.fn = op->fn;
    memcpy(&rec.target_mgr, ins[0], sizeof(rec.target_mgr)); /* every request begins with it */
    switch (op->fn) {
    case FN_IO_ERROR_V1: {
        auto *a = static_cast<const orv_sm_report_io_error_rpc_args_v1_t *>(ins[0]);
        rec.nfailures = a->failure.size, rec.options = a->options;
        break;
    }
    case FN_IO_ERROR_V2: {
        auto *a = static_cast<const orv_sm_report_io_error_rpc_args_v2_t *>(ins[0]);
        rec.nfailures = a->failure.size, rec.options = a->options;
        break;
    }
    case FN_PARITY_V1: {
        auto *a = static_cast<const orv_sm_report_parity_rpc_args_v1_t *>(ins[0]);
        (void)orv_net_addr_v1_t_to_t(&a->addr, &rec.addr);
        rec.options = a->options;
        break;
    }
    case FN_PARITY_V2: {
        auto *a = static_cast<const orv_sm_report_parity_rpc_args_v2_t *>(ins[0]);
        rec.addr = a->addr, rec.options = a->options;
        break;
    }
    default:
        break;
    }
    orv_status_t st = ORV_OK;
    {
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(rec);
        if (refuse_v2_ && (op->fn == FN_IO_ERROR_V2 || op->fn == FN_PARITY_V2)) {
            st = VERSION_TOO_NEW;
        } else if (!script_.empty()) {
            st = script_.front();
            script_.pop_front();
        }
    }
    static_cast<orv_sm_report_io_error_rpc_res_v1_t *>(outs[0])->status = st;
    orv_rpc_send_reply(request, ORV_OK);
}
