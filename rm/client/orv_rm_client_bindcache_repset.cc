/*
 * The bind cache's replication-set query over the consensus client: set 7
 * registered on the realm manager's binding, get_repset (v2, falling back
 * to v1), and the reply laid into the cache's own record, within its
 * limits of members and addresses per member.
 */
#include <cstring>

#include "common/orv_mem.h"
#include "ptp/orv_ptp_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_DEBUG;
constexpr orv_status_t ORV_RPC_E_OPSET_ALREADY_REGISTERED = 2029;

struct repset_call {
    orv_rm_bindcache_req_t *req;
    orv_rm_bindcache_repset_t *out;
    orv_ptp_get_repset_outargs_t res;
};

/* Fills the cache's record from a successful call and frees the reply. */
void fill(orv_rm_bindcache_repset_t *out, orv_ptp_get_repset_outargs_t *res)
{
    memset(out, 0, sizeof(*out));
    out->status = res->status;
    out->president = res->president;
    orv_uint32_t n = res->repset.size;
    if (n > ORV_RM_BINDCACHE_MAX_MEMBERS)
        n = ORV_RM_BINDCACHE_MAX_MEMBERS;
    for (orv_uint32_t i = 0; i < n; i++) {
        const orv_ptp_node_id_wire_t *id = &res->repset.data[i];
        orv_rm_bindcache_member_t *m = &out->members[i];
        m->mgr_id = id->mgr_id;
        orv_uint32_t na = id->addrs.size;
        const orv_uint32_t max_addrs = sizeof(m->addrs) / sizeof(m->addrs[0]);
        if (na > max_addrs)
            na = max_addrs;
        for (orv_uint32_t a = 0; a < na; a++)
            m->addrs[a] = id->addrs.data[a];
        m->naddrs = na;
    }
    out->nmembers = n;
    orv_ptp_get_repset_outargs_t_free(res);
}

void got_repset(orv_rpc_binding_t *, orv_status_t status, void *arg1, void *, orv_ptp_get_repset_outargs_t *res)
{
    auto *c = static_cast<repset_call *>(arg1);
    if (status == ORV_OK)
        fill(c->out, res);
    orv_rm_bindcache_req_t *req = c->req;
    orv_free(c, sizeof(*c), POOL);
    orv_rm_bindcache_realm_got_repset(req, status);
}

} // namespace

orv_status_t orv_rm_bindcache_ptp_get_repset(orv_rpc_binding_t *binding, const orv_timespec_t *deadline,
                                             orv_rm_bindcache_req_t *req, orv_rm_bindcache_repset_t *out)
{
    orv_status_t rc = orv_rpc_opset_ptp_registration(binding->subsystem, binding);
    if (rc != ORV_OK && rc != ORV_RPC_E_OPSET_ALREADY_REGISTERED)
        return rc;
    auto *c = static_cast<repset_call *>(orv_malloc_zero(sizeof(repset_call), POOL));
    if (c == nullptr)
        return ORV_E_NOMEM;
    c->req = req;
    c->out = out;
    /* The request's deadline is the call's: both are points in time. */
    rc = orv_ptp_get_repset_stub_core(binding, deadline, 0, 0, 0, nullptr, nullptr, 0, nullptr, got_repset, c, nullptr,
                                      &c->res, nullptr);
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    /* Ended at once: no callback comes. */
    orv_free(c, sizeof(*c), POOL);
    return rc;
}
