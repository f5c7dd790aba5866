/*
 * RPC security, server side: the server context table, session ids, the
 * verification of incoming requests, the cleaning of the contexts of a
 * closed connection, the idle scan and the statistics of missed lookups;
 * and the per-protocol list of peers allowed to use the protocols that
 * take the caller's word for its identity.
 *
 * Session ids are 64 random bits: the security generator's bytes mixed
 * with the operating system's entropy, so that one session id tells
 * nothing about another. They are never 0 (the anonymous session) and
 * never equal to a live session of the table.
 *
 * Lock order: the RPC lock, the server table lock, a context's mutex. A
 * context handed out by orv_sec_svr_get_context stays locked until
 * orv_sec_svr_release_context, so a walk that reaches it waits until its
 * user is done. orv_sec_svr_stats_lock is taken with no other lock of this
 * file held.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_net_text.h"
#include "common/orv_sys_entropy.h"
#include "common/orv_sys_thread.h"
#include "net/orv_net_addr.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/crypto/orv_sec_crypto_rand.h"

namespace {

/* The connection address a context is keyed by: port and scope id 0. */
orv_status_t conn_key(const orv_net_addr_t *conn_addr, orv_net_addr_t *out)
{
    *out = *conn_addr;
    orv_status_t rc = orv_net_addr_set_port_host_order(out, 0);
    if (rc == ORV_OK)
        rc = orv_net_addr_set_scope_id_host_order(out, 0);
    return rc;
}

void count_miss(void)
{
    orv_mutex_lock(&orv_sec_svr_stats_lock);
    orv_sec_svr_stats.ctx_cache_misses++;
    orv_mutex_unlock(&orv_sec_svr_stats_lock);
}

}  // namespace

/* ---- table procedures ---- */

orv_uint32_t orv_sec_svr_context_hash_session_id(orv_uint64_t session_id)
{
    return (orv_uint32_t)session_id;
}

orv_uint32_t orv_sec_svr_context_hash_fn(void *item)
{
    return orv_sec_svr_context_hash_session_id(((orv_sec_context_t *)item)->session_id);
}

orv_status_t orv_sec_svr_context_match_fn(void *session_id_p, void *item)
{
    return ((orv_sec_context_t *)item)->session_id == *(const orv_uint64_t *)session_id_p ? ORV_OK : ORV_E_NOT_FOUND;
}

orv_uint64_t orv_sec_gen_nonce_64(void)
{
    for (;;) {
        orv_uint64_t id = 0, mix = 0;
        orv_sec_crypto_rand_get_bytes(&id, sizeof(id));
        if (orv_sys_entropy_get(&mix, sizeof(mix)) == ORV_OK)
            id ^= mix;
        if (id == 0)
            continue;
        void *item = nullptr;
        if (orv_hash_query_nolock(orv_sec_svr_ctx_hash, &id, orv_sec_svr_context_hash_session_id(id), &item) !=
            ORV_OK)
            return id;
    }
}

/* ---- contexts ---- */

orv_status_t orv_sec_svr_get_context(const orv_net_addr_t *conn_addr, orv_uint64_t session_id,
                                     orv_sec_context_state_t expected, orv_sec_context_t **ctx_out)
{
    *ctx_out = nullptr;
    if (orv_sec_svr_ctx_hash == nullptr)
        return ORV_SEC_E_NO_CONTEXT;
    orv_mutex_lock(&orv_sec_svr_ctx_hash_lock);
    if (expected == ORV_SEC_CONTEXT_NEW) {
        orv_uint64_t id = orv_sec_gen_nonce_64();
        auto *ctx = orv_sec_context_fl != nullptr ? (orv_sec_context_t *)orv_freelist_get(orv_sec_context_fl)
                                                  : nullptr;
        if (ctx == nullptr) {
            orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
            return ORV_E_NOMEM;
        }
        memset(&ctx->state, 0, sizeof(*ctx) - offsetof(orv_sec_context_t, state));
        ctx->session_id = id;
        orv_status_t rc = conn_key(conn_addr, &ctx->conn_addr);
        if (rc != ORV_OK) {
            orv_freelist_put(orv_sec_context_fl, ctx);
            orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
            return rc;
        }
        ctx->refcount = 1;
        ctx->state = ORV_SEC_CONTEXT_INITIALIZING;
        ctx->sec_level = orv_sec_module_sec_level;
        orv_hash_insert_nolock(orv_sec_svr_ctx_hash, orv_sec_svr_context_hash_session_id(id), ctx, 0);
        orv_mutex_lock(&ctx->mutex);
        orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
        orv_uint32_t n = __atomic_add_fetch(&orv_sec_svr_ctx_count, 1, __ATOMIC_RELAXED);
        ORV_SEC_TRACE(0x0C070004, 0x0022, orv_sec_ctx_word(ctx), n);
        *ctx_out = ctx;
        return ORV_OK;
    }

    void *item = nullptr;
    if (orv_hash_query_nolock(orv_sec_svr_ctx_hash, &session_id, orv_sec_svr_context_hash_session_id(session_id),
                              &item) != ORV_OK) {
        orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
        ORV_SEC_TRACE(0x0C070008, 0x00C4, session_id, "INVALID");
        count_miss();
        return ORV_SEC_E_NO_CONTEXT;
    }
    auto *ctx = (orv_sec_context_t *)item;
    orv_mutex_lock(&ctx->mutex);
    orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
    if (!orv_net_addr_only_equals(&ctx->conn_addr, conn_addr)) {
        orv_mutex_unlock(&ctx->mutex);
        return ORV_SEC_E_CANNOT_AUTHENTICATE;
    }
    if (ctx->state != expected) {
        orv_mutex_unlock(&ctx->mutex);
        return ORV_SEC_E_CONTEXT_INVALID;
    }
    ctx->refcount++;
    ctx->idle_scans = 0;
    *ctx_out = ctx;
    return ORV_OK;
}

void orv_sec_svr_release_context(orv_sec_context_t *ctx)
{
    if (ctx == nullptr)
        return;
    ctx->refcount--;
    orv_mutex_unlock(&ctx->mutex);
}

const orv_net_addr_t *orv_sec_svr_request_conn_addr(orv_rpc_request_t *request)
{
    if (request->sys_specific == nullptr)
        return &request->conn_addr;
    return &orv_rpc_native_request_of(request)->request.svr.conn_addr;
}

orv_status_t orv_sec_svr_verify_authn(orv_rpc_native_pkthdr_t *hdr, void *, orv_rpc_native_svrconn_t *svrconn,
                                      orv_rpc_request_t *request)
{
    if (hdr->sec_session_id == 0) {
        memset(&request->identity, 0, sizeof(request->identity));
        request->authn_p = nullptr;
        request->sec_prot = ORV_SEC_PROT_NONE;
        request->sec_flags = 0;
        return ORV_OK;
    }
    orv_sec_context_t *ctx = nullptr;
    const orv_net_addr_t *conn = svrconn != nullptr ? &svrconn->live.conn_addr : orv_sec_svr_request_conn_addr(request);
    orv_status_t rc = orv_sec_svr_get_context(conn, hdr->sec_session_id, ORV_SEC_CONTEXT_OK, &ctx);
    if (rc != ORV_OK)
        return rc;
    orv_sec_package_t *pkg = ctx->package_p;
    orv_net_addr_t peer;
    if (orv_sec_svr_peer_restricted(pkg->sec_prot) &&
        ((rc = orv_rpc_svr_request_get_peeraddr(request, &peer)) != ORV_OK ||
         (rc = orv_sec_svr_peer_permitted(pkg->sec_prot, &peer)) != ORV_OK))
        goto refuse;
    if (pkg->verify_authn_fn != nullptr && (rc = pkg->verify_authn_fn(ctx, request, request->authn_p)) != ORV_OK)
        goto refuse;
    request->identity = ctx->identity;
    if (request->user_groups.type != 0)
        orv_user_groups_t_free(&request->user_groups);
    memset(&request->user_groups, 0, sizeof(request->user_groups));
    if (ctx->user_groups.type != 0 &&
        (rc = orv_user_groups_t_dup_simple(&ctx->user_groups, &request->user_groups)) != ORV_OK) {
        memset(&request->user_groups, 0, sizeof(request->user_groups));
        goto refuse;
    }
    request->sec_prot = pkg->sec_prot;
    request->sec_flags = request->authn_p != nullptr ? request->authn_p->sec_flags : 0;
    orv_sec_svr_release_context(ctx);
    return ORV_OK;

refuse:
    orv_sec_svr_release_context(ctx);
    orv_sec_destroy_authn(request->authn_p);
    request->authn_p = nullptr;
    return rc;
}

orv_status_t orv_sec_get_caller_type_from_session_id(orv_uint64_t session_id, orv_identity_type_t *type_out)
{
    *type_out = 0;
    if (session_id == 0 || orv_sec_svr_ctx_hash == nullptr)
        return ORV_OK;
    orv_mutex_lock(&orv_sec_svr_ctx_hash_lock);
    void *item = nullptr;
    if (orv_hash_query_nolock(orv_sec_svr_ctx_hash, &session_id, orv_sec_svr_context_hash_session_id(session_id),
                              &item) == ORV_OK)
        *type_out = ((orv_sec_context_t *)item)->identity.type;
    orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
    return ORV_OK;
}

/* ---- cleaning ---- */

orv_status_t orv_sec_svr_context_match_conn_fn(void *item, void *rock)
{
    auto *ctx = (orv_sec_context_t *)item;
    if (!orv_net_addr_only_equals(&ctx->conn_addr, (const orv_net_addr_t *)rock))
        return ORV_OK;
    orv_mutex_lock(&ctx->mutex);
    bool del = ctx->refcount == 0;
    if (!del)
        ctx->state = ORV_SEC_CONTEXT_CANCELLED;
    orv_mutex_unlock(&ctx->mutex);
    if (!del)
        return ORV_OK;
    orv_sec_trace_deleted(ctx, &orv_sec_svr_ctx_count);
    return ORV_E_HASH_DELETE;
}

void orv_sec_svr_clean_context_for_conn(const orv_net_addr_t *conn_addr)
{
    if (orv_sec_svr_ctx_hash == nullptr)
        return;
    orv_net_addr_t key;
    orv_status_t rc = conn_key(conn_addr, &key);
    if (rc == ORV_OK) {
        orv_mutex_lock(&orv_sec_svr_ctx_hash_lock);
        rc = orv_hash_walk_table_nolock(orv_sec_svr_ctx_hash, orv_sec_svr_context_match_conn_fn, &key, 0);
        orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
    }
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "sec_svr: failed to clean context for conn addr ~A.  Error ~E\n", conn_addr, rc);
}

orv_status_t orv_sec_svr_context_timed_scan_fn(void *item, void *)
{
    return orv_sec_context_idle_step((orv_sec_context_t *)item, 5, "sec_svr", &orv_sec_svr_ctx_count);
}

void orv_sec_svr_ctx_timed_scan(void)
{
    if (orv_sec_svr_ctx_hash == nullptr)
        return;
    orv_mutex_lock(&orv_sec_svr_ctx_hash_lock);
    orv_status_t rc = orv_hash_walk_table_nolock(orv_sec_svr_ctx_hash, orv_sec_svr_context_timed_scan_fn, nullptr, 0);
    orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "orv_sec_svr_ctx_timed_scan: failed to clean contexts: ~E\n", rc);
}

/* ---- permitted peers ---- */

namespace {

struct peer_list {
    orv_uint32_t count; /* 0: every peer */
    orv_net_subnet_t subnets[ORV_SEC_PEER_SUBNETS_MAX];
};

orv_sys_mutex_t peers_lock = ORV_SYS_MUTEX_INITIALIZER;
peer_list peers[ORV_SEC_PROT_MAX];

bool restrictable(orv_sec_prot_t prot)
{
    return prot == ORV_SEC_PROT_NFS_AUTH_SYS || prot == ORV_SEC_PROT_NOKRB5;
}

}  // namespace

orv_status_t orv_sec_svr_set_permitted_peers(orv_sec_prot_t prot, const orv_net_subnet_t *subnets, orv_uint32_t count)
{
    if (!restrictable(prot) || count > ORV_SEC_PEER_SUBNETS_MAX || (count != 0 && subnets == nullptr))
        return ORV_E_INVAL;
    for (orv_uint32_t i = 0; i < count; i++)
        if (!orv_net_subnet_valid(&subnets[i]))
            return ORV_E_INVAL;
    orv_sys_mutex_lock(&peers_lock);
    peers[prot].count = count;
    if (count != 0)
        memcpy(peers[prot].subnets, subnets, count * sizeof(*subnets));
    orv_sys_mutex_unlock(&peers_lock);
    return ORV_OK;
}

orv_status_t orv_sec_svr_set_permitted_peers_text(orv_sec_prot_t prot, const char *text)
{
    orv_net_subnet_t subnets[ORV_SEC_PEER_SUBNETS_MAX];
    orv_uint32_t n = 0;
    if (text == nullptr)
        return ORV_E_INVAL;
    if (strcmp(text, "any") == 0)
        return orv_sec_svr_set_permitted_peers(prot, nullptr, 0);
    const char *p = text;
    for (;;) {
        while (*p == ',' || *p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        const char *end = p;
        while (*end != '\0' && *end != ',' && *end != ' ' && *end != '\t')
            end++;
        char word[128];
        size_t len = (size_t)(end - p);
        if (len >= sizeof(word) || n == ORV_SEC_PEER_SUBNETS_MAX)
            return ORV_E_INVAL;
        memcpy(word, p, len);
        word[len] = '\0';
        if (orv_net_text_to_subnet(word, &subnets[n]) != ORV_OK)
            return ORV_E_INVAL;
        n++;
        p = end;
    }
    return orv_sec_svr_set_permitted_peers(prot, subnets, n);
}

orv_bool_t orv_sec_svr_peer_restricted(orv_sec_prot_t prot)
{
    if (!restrictable(prot))
        return ORV_FALSE;
    orv_sys_mutex_lock(&peers_lock);
    bool r = peers[prot].count != 0;
    orv_sys_mutex_unlock(&peers_lock);
    return r;
}

orv_status_t orv_sec_svr_peer_permitted(orv_sec_prot_t prot, const orv_net_addr_t *peer)
{
    if (!restrictable(prot))
        return ORV_OK;
    bool ok = false;
    orv_sys_mutex_lock(&peers_lock);
    const peer_list &l = peers[prot];
    ok = l.count == 0;
    for (orv_uint32_t i = 0; i < l.count && !ok; i++) {
        orv_uint32_t in = 0;
        ok = orv_net_addr_in_subnet(peer, &l.subnets[i], &in) == ORV_OK && in != 0;
    }
    orv_sys_mutex_unlock(&peers_lock);
    if (ok)
        return ORV_OK;
    orv_log(ORV_LOG_WARNING, 0, "sec_svr: peer ~A may not use security protocol %u\n", peer, (unsigned)prot);
    return ORV_SEC_E_CANNOT_AUTHENTICATE;
}

orv_status_t orv_sec_svr_request_verified(orv_rpc_request_t *request)
{
    orv_sec_prot_t prot = request->sec_prot;
    if (prot == ORV_SEC_PROT_NONE || prot >= ORV_SEC_PROT_MAX)
        return ORV_SEC_E_CANNOT_AUTHENTICATE;
    /* A protocol that takes the caller's word counts only where the peer
     * had to be on its permitted list (checked when the session was
     * attached to the request). */
    if (restrictable(prot) && !orv_sec_svr_peer_restricted(prot))
        return ORV_SEC_E_CANNOT_AUTHENTICATE;
    return ORV_OK;
}
