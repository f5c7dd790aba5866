/*
 * The manager reply cache's flushes: the entries of one client address are
 * invalidated. An entry not in use goes at once with its records; one in
 * use is marked dead and goes when its last user lets it go.
 */
#include "common/orv_assert.h"
#include "mgr/common/orv_mgr_reply_cache_int.h"
#include "net/orv_net_addr.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

namespace {

/* dead_only: only entries already dead are processed. */
void flush(orv_mgr_reply_cache_t *c, const orv_net_addr_t *addr, bool dead_only)
{
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4 && addr->type != ORV_NET_ADDR_TYPE_IPV6)
        return;
    orv_rpc_lock();
    orv_mgr_reply_cache_hte_t *e = c->lru.first;
    while (e != nullptr) {
        orv_mgr_reply_cache_hte_t *next = e->next;
        bool dead = e->rpc_hte.rpc_opcode == 0;
        if ((!dead && dead_only) || (!dead && !orv_net_addr_only_equals(&e->rpc_hte.conn_addr, addr))) {
            e = next;
            continue;
        }
        if (e->rpc_hte.refcount != 0) {
            orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_NOCLEAN, __LINE__, e);
            if (!dead)
                c->stats.items_nocleaned++;
            e->rpc_hte.rpc_opcode = 0;
            e = next;
            continue;
        }
        orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_CLEAN, __LINE__, e);
        if (e->logrec_handles == nullptr) {
            orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_REMOVE, __LINE__, e);
            e = next;
            continue;
        }
        orv_mgr_reply_cache_entry_remove(c, e, ORV_TRUE, 0);
        orv_mgr_reply_cache_entry_free(c, e);
        c->stats.items_cleaned++;
        e = c->lru.first;
    }
    orv_mgr_reply_cache_drain_remove_list(c);
    orv_rpc_unlock();
}

} // namespace

void orv_mgr_reply_cache_flush_addr(orv_mgr_reply_cache_t *c, const orv_net_addr_t *addr)
{
    flush(c, addr, false);
}

void orv_mgr_reply_cache_flush_conn(orv_mgr_reply_cache_t *c, orv_rpc_request_t *req)
{
    flush(c, &req->conn_addr, req->subsystem_id != 0);
}
