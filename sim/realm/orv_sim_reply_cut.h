/*
 * Replies of a stand-in server cut short or patched on their way out: the
 * send-reply function finds the procedure, the length and the patch here
 * (the transport calls it with the request alone).
 */
#pragma once

#include <functional>
#include <map>

#include "rpc/api/orv_rpc_gen_stub.h"
#include "sim/realm/orv_sim_realm_sync.h"

using orv_sim_reply_patch_t = std::function<void(orv_otw_t *results, size_t len)>;

namespace orv_sim_reply_cut_detail {

struct cut_reply {
    const orv_rpc_gen_op_t *op;
    orv_uint64_t bytes;
    orv_sim_reply_patch_t patch;
};
inline orv_sim_realm_mutex cuts_m;
inline std::map<orv_rpc_request_t *, cut_reply> cuts;

inline void apply_patch(void *arg, orv_otw_t *results, size_t len)
{
    (*(orv_sim_reply_patch_t *)arg)(results, len);
}

inline orv_status_t send_cut_reply(orv_rpc_request_t *request, orv_status_t return_rc)
{
    cut_reply c;
    {
        std::lock_guard<orv_sim_realm_mutex> g(cuts_m);
        c = cuts.at(request);
        cuts.erase(request);
    }
    return orv_rpc_gen_send_reply_cut(c.op, request, return_rc, c.bytes, c.patch ? apply_patch : nullptr, &c.patch);
}

} // namespace orv_sim_reply_cut_detail

/* The served request's reply (op's results) goes out as at most bytes of
 * its encoding (~0: whole), after patch (when set) has edited it. */
inline void orv_sim_reply_cut(orv_rpc_request_t *request, const orv_rpc_gen_op_t *op, orv_uint64_t bytes,
                              orv_sim_reply_patch_t patch = {})
{
    using namespace orv_sim_reply_cut_detail;
    {
        std::lock_guard<orv_sim_realm_mutex> g(cuts_m);
        cuts[request] = {op, bytes, std::move(patch)};
    }
    request->send_reply_fn = (void *)send_cut_reply;
}
