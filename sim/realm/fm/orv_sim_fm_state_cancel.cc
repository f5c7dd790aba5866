/* The loopback file manager's answers to the client's cancels: the
 * callbacks named (or all of them) end, and each request is recorded. */
#include <string.h>

#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "sim/realm/orv_sim_realm_sync.h"

namespace {

// Call names are matched by prefix, so one branch serves several versions of a call. A matching
// cancel is logged in cancels_, its callbacks leave callbacks_, and the answer is ORV_OK.
// cancels() hands out a copy of that log.
bool cancel_op_named(const orv_rpc_gen_op_t *op, const char *prefix)
{
    return op->call_name != nullptr && strncmp(op->call_name, prefix, strlen(prefix)) == 0;
}

} // namespace

bool orv_sim_fm_state_t::cancel(const orv_rpc_gen_op_t *op, void *args, void *res)
{
    if (cancel_op_named(op, "orv_fm_cancel_callback_multi_rpc_v")) {
        auto *a = static_cast<orv_fm_cancel_callback_multi_rpc_args_v1_t *>(args);
        // Keeps the batch boundary that ids loses: a request with three ids adds one 3 here and
        // three ids, an empty one just a 0.
        cancels_.multi_sizes.push_back(a->cb_infos.size);
        for (orv_rpc_arrdim_t i = 0; i < a->cb_infos.size; i++) {
            cancels_.ids.push_back(a->cb_infos.data[i].cb_id);
            callbacks_.erase(a->cb_infos.data[i].cb_id);
        }
    } else if (cancel_op_named(op, "orv_fm_cancel_callback_rpc_v")) {
        auto *a = static_cast<orv_fm_cancel_callback_rpc_args_v1_t *>(args);
        cancels_.ids.push_back(a->callback_id);
        callbacks_.erase(a->callback_id);
    } else if (cancel_op_named(op, "orv_fm_cancel_all_callbacks_rpc_v")) {
        /* Versions 2 to 4 carry the request flags after the addresses. */
        orv_uint32_t flags = 0;
        // Version 1 arguments are not read for flags; the request is still logged, as 0.
        if (!cancel_op_named(op, "orv_fm_cancel_all_callbacks_rpc_v1"))
            flags = static_cast<orv_fm_cancel_all_callbacks_rpc_args_v2_t *>(args)->flags;
        cancels_.cancel_all_flags.push_back(flags);
        callbacks_.clear();
    } else {
        // Any other call leaves res and the log untouched.
        return false;
    }
    head(res, ORV_OK);
    return true;
}

orv_sim_fm_state_t::cancels_t orv_sim_fm_state_t::cancels()
{
    // Held until the copy is made, so the caller's snapshot needs no lock.
    std::lock_guard<orv_sim_realm_mutex> g(m_);
    return cancels_;
}
