/* The loopback realm managers' management set (11): one hook serves every
 * procedure (sim/realm/mgr/orv_sim_rm_mgmt.h says how it answers). */
#include <cstdlib>
#include <cstring>

#include "rm/client/orv_rm_mgr_ops_rpc.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_reply_cut.h"

namespace {

/* Both versions of debug_hook and of realm_state_get share the call index
 * of the newer one; the version is the call name's. */
orv_uint32_t call_index(orv_uint32_t fn) { return fn == 132 ? 299 : fn == 307 ? 293 : fn; }
orv_uint32_t version_of(const orv_rpc_gen_op_t *op)
{
    const char *v = strrchr(op->call_name, 'v');
    return v != nullptr ? (orv_uint32_t)strtoul(v + 1, nullptr, 10) : 1;
}

/* The encoded result laid into the record the reply encodes (its arrays in
 * core); false when it does not decode. */
bool lay(const orv_codec_desc_t *d, const std::vector<orv_uint8_t> &bytes, void *rec, std::vector<orv_uint64_t> *core)
{
    if (d->otw_size != 0)
        return bytes.size() >= d->otw_size && d->unmarshall(bytes.data(), rec) == ORV_OK;
    const orv_otw_t *p = bytes.data();
    size_t need = 0, used = 0;
    if (d->get_size_otw_internal(&p, &need, nullptr, bytes.data() + bytes.size()) != ORV_OK)
        return false;
    core->assign(need / 8 + 1, 0);
    p = bytes.data();
    return d->unmarshall_internal(&p, rec, core->data(), need, &used, nullptr) == ORV_OK;
}

orv_status_t mgr_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return orv_rpc_opset_rm_mgr_svr_registration(sys, binding);
}

/* Every loopback realm manager of the test serves the set. */
const bool registered = [] {
    orv_sim_rm_more_registration = mgr_registration;
    return true;
}();

} // namespace

void orv_sim_rm_mgr_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins,
                          void *const *outs)
{
    (void)registered;
    orv_sim_rm_mgmt_request rec;
    rec.fn = op->fn;
    /* The received block is the payload followed by a copy of its header. */
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    const orv_uint8_t *body = static_cast<const orv_uint8_t *>(nreq->inargs_buf);
    if (body != nullptr)
        rec.payload.assign(body, body + nreq->real_inargs_size);
    orv_sim_rm_realm *r = nullptr;
    orv_status_t st = orv_sim_rm_admit(request, call_index(op->fn), version_of(op), &r);
    if (r == nullptr || st != ORV_OK) {
        orv_rpc_send_reply(request, st);
        return;
    }
    orv_sim_rm_mgmt_reply answer;
    {
        std::unique_lock<orv_sim_realm_mutex> g(r->m);
        r->mgmt->requests.push_back(rec);
        if (r->mgmt->hold) {
            r->mgmt->held++;
            r->hold_cv.notify_all();
            r->hold_cv.wait(g, [&] { return !r->mgmt->hold; });
        }
        if (orv_sim_rm_mc_serve(&r->mgmt->mc, r->configdb_serial, op->fn, ins[0], outs[0])) {
            g.unlock();
            orv_rpc_send_reply(request, ORV_OK);
            return;
        }
        auto q = r->mgmt->script.find(op->fn);
        if (q != r->mgmt->script.end() && !q->second.empty()) {
            answer = q->second.front();
            q->second.pop_front();
        } else if (r->mgmt->state.on) {
            std::vector<std::vector<orv_uint8_t>> keep;
            if (orv_sim_rm_mgmt_state_serve(&r->mgmt->state, op->fn, ins[0], outs[0], &keep)) {
                g.unlock();
                /* Encoded from the state's copy before keep goes. */
                orv_rpc_send_reply(request, ORV_OK);
                return;
            }
        }
    }
    if (answer.raw) {
        request->binding->subsystem->func.send_reply(request, answer.status);
        return;
    }
    if (answer.status != ORV_OK) {
        orv_rpc_send_reply(request, answer.status);
        return;
    }
    std::vector<orv_uint64_t> core;
    if (!answer.results.empty() && !lay(op->outs[0], answer.results, outs[0], &core)) {
        orv_rpc_send_reply(request, ORV_E_CODEC_SHORT_DATA);
        return;
    }
    if (answer.cut != ~0ull)
        orv_sim_reply_cut(request, op, answer.cut);
    /* Encodes the reply from core, then lets the request go. */
    orv_rpc_send_reply(request, ORV_OK);
}
