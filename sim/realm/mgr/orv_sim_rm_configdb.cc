/* The loopback realm's configuration database, as set 0's configdb_*
 * procedures serve it: get answers the entries asked for that exist, with
 * the database's serial; set stores, delete removes; each change moves the
 * serial on. */
#include <string>
#include <vector>

#include "rm/client/orv_rm_ops_rpc.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"
#include "sim/realm/orv_sim_realm_sync.h"

namespace {

std::string key_of(const orv_rm_configdb_entry_t &e) { return std::string((const char *)e.key, sizeof(e.key)); }

/* Set (store) or delete the entries of in; one serial step per call that changed anything. */
template <typename Res> void change(orv_rpc_request_t *request, orv_uint32_t index, bool store,
                                    const orv_rm_configdb_set_rpc_args_v1_t *in, Res *out)
{
    orv_sim_rm_realm *r = nullptr;
    orv_status_t st = orv_sim_rm_admit(request, index, 1, &r);
    if (st == ORV_OK) {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        bool changed = false;
        for (orv_rpc_arrdim_t i = 0; i < in->entries.size; i++) {
            const orv_rm_configdb_entry_t &e = in->entries.data[i];
            if (store)
                r->configdb[key_of(e)] = e.data, changed = true;
            else
                changed |= r->configdb.erase(key_of(e)) != 0;
        }
        if (changed)
            r->configdb_serial++;
    }
    out->status = st;
    orv_rpc_send_reply(request, ORV_OK);
}

} // namespace

void orv_rm_configdb_delete_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_configdb_delete_rpc_args_v1_t *in,
                                       orv_rm_configdb_delete_rpc_res_v1_t *out)
{
    change(request, 206, false, in, out);
}

void orv_rm_configdb_set_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_configdb_set_rpc_args_v1_t *in,
                                    orv_rm_configdb_set_rpc_res_v1_t *out)
{
    change(request, 207, true, in, out);
}

void orv_rm_configdb_get_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_configdb_get_rpc_args_v1_t *in,
                                    orv_rm_configdb_get_rpc_res_v1_t *out)
{
    orv_sim_rm_realm *r = nullptr;
    orv_status_t st = orv_sim_rm_admit(request, 6, 1, &r);
    std::vector<orv_rm_configdb_entry_t> found;
    if (st == ORV_OK) {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        for (orv_rpc_arrdim_t i = 0; i < in->entries.size; i++) {
            auto it = r->configdb.find(key_of(in->entries.data[i]));
            if (it != r->configdb.end()) {
                orv_rm_configdb_entry_t e = in->entries.data[i];
                e.data = it->second;
                found.push_back(e);
            }
        }
        out->configdb_serial = {0, r->configdb_serial};
    }
    out->status = st;
    out->entries.size = (orv_rpc_arrdim_t)found.size();
    out->entries.data = found.data();
    /* Encodes the reply from found, then lets the request go. */
    orv_rpc_send_reply(request, ORV_OK);
}
