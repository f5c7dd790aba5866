/*
 * The bind cache's storage-transport bindings: a binding to an object
 * storage device is a transport session, logged in with one of two fixed
 * key sets (the large-window class its own), given the HMAC-SHA-1 header
 * digest once the login succeeds, and logged out when the binding closes.
 *
 * A login's out-arguments live in a record of their own, not in the
 * request: the login completion finds the request again by its index, so
 * a request that went meanwhile (a shutdown that gave up waiting) is
 * never touched, and the session it made is logged out.
 */
#include <atomic>
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_ctl.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_bindcache_ips.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"
#include "sec/orv_sec_cipher.h"

#define ORV_RM_BC_VKEY(k) ORV_IPS_VENDOR_KEY_PREFIX "." k

orv_ips_txt_param_holder_t orv_rm_bindcache_login_txt_parsed_default;
orv_ips_txt_param_holder_t orv_rm_bindcache_login_txt_parsed_large_window;
orv_bool_t orv_rm_bindcache_ips_require_auth = ORV_FALSE;
orv_status_t (*orv_rm_bindcache_ips_set_digest)(orv_ips_idref_t *, orv_bool_t, orv_ips_sec_digest_type_t, orv_uint32_t,
                                               orv_uint32_t, const orv_sec_buffer_t *,
                                               const orv_sec_cipher_key_t *) = orv_ips_nexus_set_digest;

namespace {

auto &ips_g = orv_rm_bindcache_g;

/* The header-digest key: empty unless configured (the devices' default). */
orv_uint8_t digest_key[ORV_RM_BINDCACHE_IPS_KEY_MAX];
orv_uint32_t digest_key_len;

/* One login between its start and its completion. */
struct login {
    orv_ips_callback_t cb;
    orv_uint32_t req_index;
    orv_ips_session_id_t sid;
    orv_status_t status;
    orv_ips_txt_param_holder_t answer;
    /* While the login call runs, its completion may come inside the call,
     * on the starter's thread, with the mutex already held: the starter
     * then finishes it. */
    std::atomic<orv_bool_t> starting;
    orv_thread_id_t starter;
    orv_bool_t completed_inline;
};

void logout_done(orv_ips_cmd_desc_t *, void *sid, void *)
{
    ORV_RM_BC_TRACE(IPS_LOGOUT_DONE, nullptr, 0, (uintptr_t)sid);
    ips_g.items_out--;
}

orv_status_t parse_keys(orv_uint32_t n, orv_ips_txt_param_holder_t *out, ...)
{
    va_list ap;
    va_start(ap, out);
    char *text = nullptr;
    orv_uint32_t len = 0;
    orv_status_t rc = orv_ips_txt_vstrcat(ORV_FALSE, n, &text, &len, ap);
    va_end(ap);
    if (rc != ORV_OK)
        return rc;
    rc = orv_ips_txt_parse((const orv_uint8_t *)text, len, ORV_FALSE, out);
    orv_ips_txt_free(text, len);
    return rc;
}

/* The device's answer for key (its first value), or null. */
const char *answered(const orv_ips_txt_param_holder_t *h, const char *key)
{
    for (orv_uint32_t i = 0; i < h->num_param; i++) {
        const orv_ips_txt_param_t *p = &h->params[i];
        if (p->property != nullptr && strcmp(p->property, key) == 0 && p->type == ORV_IPS_TXT_TYPE_STRING &&
            p->num_values != 0)
            return p->value[0].itv_string;
    }
    return nullptr;
}

/* Why a logged-in session is not authenticated, or null when it is: the
 * device chose "none" (or did not answer) for the initiator's
 * authentication or the header digest, or the digest key is empty. */
const char *unauthenticated(const orv_ips_txt_param_holder_t *h)
{
    const char *auth = answered(h, "init_auth");
    if (auth == nullptr || strcmp(auth, "none") == 0)
        return "no initiator authentication";
    const char *digest = answered(h, "header_digest");
    if (digest == nullptr || strcmp(digest, "none") == 0)
        return "no header digest";
    if (digest_key_len == 0)
        return "empty digest key";
    return nullptr;
}

/* Sets the session's header digest; the session reference is dropped
 * whatever the outcome. */
orv_status_t set_digest(orv_ips_session_id_t sid)
{
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_sec_buffer_t kb = {(orv_int32_t)digest_key_len, digest_key};
    orv_status_t rc = orv_rm_bindcache_ips_set_digest(&ref, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1,
                                                      orv_sec_sign_length[ORV_SEC_SIGN_ALGO_SHA1],
                                                      ORV_SEC_CIPHER_NONE_SHA1, &kb, nullptr);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
    return rc;
}

/* A new session the cache will not keep: logged out, asynchronously. */
void drop_session(orv_ips_session_id_t sid)
{
    orv_status_t rc = orv_rm_bindcache_ips_binding_release(sid);
    if (rc != ORV_OK && rc != ORV_RM_BINDCACHE_E_IN_PROGRESS)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: logout of storage session ~u failed: ~E\n", sid, rc);
}

/* The login's end, under the mutex. */
void login_done(login *l)
{
    orv_status_t status = l->status;
    orv_ips_session_id_t sid = status == ORV_OK ? l->sid : 0;
    auto *req = orv_rm_bindcache_req_in_flight(l->req_index);
    if (status == ORV_OK) {
        ORV_RM_BC_TRACE(IPS_BIND_CB_BINDING, req, req != nullptr ? req->mgr_id : 0, sid);
        orv_status_t rc = orv_ips_txt_invoke(&l->answer, ORV_IPS_TXT_DIRECTION_IN, sid);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: storage session ~u: answered keys not applied: ~E\n",
                    sid, rc);
        /* The digest first, also for a session about to be logged out:
         * the device digests from its answer on. */
        rc = set_digest(sid);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: header digest of storage session ~u not set: ~E\n",
                    sid, rc);
            drop_session(sid);
            sid = 0;
            status = rc;
        } else if (const char *why = unauthenticated(&l->answer)) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: storage session ~u is not authenticated (%s)%s\n",
                    sid, why, orv_rm_bindcache_ips_require_auth ? ", refused" : "");
            if (orv_rm_bindcache_ips_require_auth) {
                drop_session(sid);
                sid = 0;
                status = ORV_IPS_E_CONNECTION_REJECTED;
            }
        }
    } else {
        ORV_RM_BC_TRACE(IPS_BIND_CB, req, req != nullptr ? req->mgr_id : 0, status);
    }
    orv_ips_txt_param_holder_destroy(&l->answer);
    orv_rm_bindcache_delete(l);

    if (req == nullptr) {
        /* The request went (a shutdown gave up on it). */
        if (sid != 0)
            drop_session(sid);
        return;
    }
    orv_rm_bindcache_binding_hte_t *b = orv_rm_bindcache_binding_lookup(&req->key);
    if (b != nullptr && b->creator != req->index && !(b->key.flags & ORV_RM_BC_ABANDONED) &&
        !orv_rm_bindcache_usable(b))
        b = nullptr; /* re-bound by another request since */
    if (b == nullptr || (b->key.flags & ORV_RM_BC_DEPRECATED)) {
        ORV_RM_BC_TRACE(IPS_BIND_CB_LATE, req, req->mgr_id, sid);
        if (sid != 0)
            drop_session(sid);
        req->binding = nullptr;
        req->flags &= ~ORV_RM_BC_BUSY;
        req->status = (req->flags & ORV_RM_BC_REQ_TIMED_OUT) ? req->status : ORV_RM_BINDCACHE_E_TIMEOUT;
        req->state = ORV_RM_BC_STATE_DONE;
        orv_rm_bindcache_bind_engine(req);
        return;
    }
    if (orv_rm_bindcache_usable(b)) {
        ORV_RM_BC_TRACE(BIND_CB_LATE, req, req->mgr_id, b->key.flags);
        if (sid != 0)
            drop_session(sid);
        req->flags &= ~ORV_RM_BC_BUSY;
        req->binding = b;
        if (!(req->flags & ORV_RM_BC_REQ_TIMED_OUT))
            req->status = ORV_OK;
        req->state = ORV_RM_BC_STATE_DONE;
        orv_rm_bindcache_bind_engine(req);
        return;
    }
    /* Still binding, or abandoned by a request whose deadline passed: the
     * entry keeps the session for the next request. */
    if (status == ORV_OK) {
        b->handle = reinterpret_cast<orv_rpc_binding_t *>((uintptr_t)sid);
        b->creator = 0;
        b->key.flags &= ~(ORV_RM_BC_BUSY | ORV_RM_BC_ABANDONED);
        req->flags &= ~ORV_RM_BC_BUSY;
    }
    req->binding = b;
    orv_rm_bindcache_binding_complete(req, status);
}

void bind_callback(orv_ips_cmd_desc_t *, void *arg, void *)
{
    auto *l = static_cast<login *>(arg);
    if (l->starting.load() && l->starter == orv_thread_self_id()) {
        l->completed_inline = ORV_TRUE;
        return;
    }
    if (ips_g.shutdown_timed_out) {
        /* The cache is gone: only the session is undone. */
        ips_g.items_out--;
        if (l->status == ORV_OK)
            (void)orv_ips_cmd_logout(l->sid, nullptr, nullptr, nullptr);
        orv_ips_txt_param_holder_destroy(&l->answer);
        orv_rm_bindcache_delete(l);
        return;
    }
    orv_mutex_lock(&ips_g.mutex);
    ips_g.items_out--;
    login_done(l);
    orv_mutex_unlock(&ips_g.mutex);
}

} // namespace

void orv_rm_bindcache_ips_shutdown_auto(void *)
{
    orv_ips_txt_param_holder_destroy(&orv_rm_bindcache_login_txt_parsed_default);
    orv_ips_txt_param_holder_destroy(&orv_rm_bindcache_login_txt_parsed_large_window);
}

orv_status_t orv_rm_bindcache_ips_init(orv_shutdown_list_t *sl)
{
    orv_rm_bindcache_login_txt_parsed_default = {0, nullptr};
    orv_rm_bindcache_login_txt_parsed_large_window = {0, nullptr};
    orv_status_t rc = orv_ips_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_ips_txt_install_default_handlers();
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(sl, nullptr, orv_rm_bindcache_ips_shutdown_auto, nullptr);
    if (rc == ORV_OK)
        rc = parse_keys(6, &orv_rm_bindcache_login_txt_parsed_default,
                        "header_digest:(" ORV_RM_BC_VKEY("hmac-sha-1") ",none)", "data_digest:none",
                        ORV_RM_BC_VKEY("initiatorBladeType") ":" ORV_RM_BC_VKEY("quillway_client"),
                        "init_auth:(" ORV_RM_BC_VKEY("orvfs-symetric-key-auth") ",none)",
                        "target_auth:(" ORV_RM_BC_VKEY("orvfs-symetric-key-auth") ",none)",
                        ORV_RM_BC_VKEY("supportTaskAbort") ":yes");
    if (rc == ORV_OK)
        rc = orv_ips_txt_add_handler(ORV_RM_BC_VKEY("iscsi-window-size"), ORV_IPS_TXT_TYPE_UINT32,
                                     ORV_IPS_TXT_DIRECTION_IN, nullptr);
    if (rc == ORV_OK)
        rc = parse_keys(7, &orv_rm_bindcache_login_txt_parsed_large_window,
                        "header_digest:(" ORV_RM_BC_VKEY("hmac-sha-1") ",none)", "data_digest:none",
                        ORV_RM_BC_VKEY("iscsi-window-size") ":1000",
                        ORV_RM_BC_VKEY("initiatorBladeType") ":" ORV_RM_BC_VKEY("quillway_client"),
                        "init_auth:(" ORV_RM_BC_VKEY("orvfs-symetric-key-auth") ",none)",
                        "target_auth:(" ORV_RM_BC_VKEY("orvfs-symetric-key-auth") ",none)",
                        ORV_RM_BC_VKEY("supportTaskAbort") ":yes");
    if (rc != ORV_OK)
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "bindcache: orv_rm_bindcache_ips_init returning non-success: ~E\n", rc);
    return rc;
}

orv_status_t orv_rm_bindcache_ips_set_digest_key(const orv_uint8_t *key, orv_uint32_t len)
{
    if (len > sizeof(digest_key) || (len != 0 && key == nullptr))
        return ORV_E_INVAL;
    memset(digest_key, 0, sizeof(digest_key));
    if (len != 0)
        memcpy(digest_key, key, len);
    digest_key_len = len;
    return ORV_OK;
}

orv_status_t orv_rm_bindcache_start_fetch_ips_binding(orv_rm_bindcache_req_t *req, const orv_net_addr_list_t *addrs)
{
    auto *l = orv_rm_bindcache_new<login>();
    orv_status_t rc = ORV_RM_BINDCACHE_E_NOMEM;
    if (l != nullptr) {
        l->req_index = req->index;
        l->status = ORV_IPS_E_CMD_PENDING;
        orv_ips_callback_set(&l->cb, bind_callback, l, nullptr);
        const orv_ips_txt_param_holder_t *keys = (req->flags & ORV_RM_BINDCACHE_F_LARGE_WINDOW)
                                                     ? &orv_rm_bindcache_login_txt_parsed_large_window
                                                     : &orv_rm_bindcache_login_txt_parsed_default;
        l->starter = orv_thread_self_id();
        l->starting = ORV_TRUE;
        rc = orv_ips_cmd_login_netaddr_list(addrs, nullptr, keys, nullptr, &l->cb, nullptr, &l->sid, &l->status,
                                            &l->answer);
        l->starting = ORV_FALSE;
        /* 55: connected at once and failed at once; the failure is in the
         * login status and the command's retirement still reports it. */
        if (rc == ORV_E_IN_PROGRESS)
            rc = ORV_IPS_E_CMD_PENDING;
    }
    ORV_RM_BC_TRACE(IPS_BIND_RETURN, req, req->mgr_id, rc);
    if (rc == ORV_IPS_E_CMD_PENDING) {
        if (l->completed_inline)
            login_done(l);
        else
            ips_g.items_out++; /* the completion takes the mutex we hold: it cannot run before this */
        return ORV_RM_BINDCACHE_E_IN_PROGRESS;
    }
    if (l != nullptr) {
        orv_ips_txt_param_holder_destroy(&l->answer);
        orv_rm_bindcache_delete(l);
    }
    orv_rm_bindcache_binding_complete(req, rc == ORV_OK ? ORV_RM_BINDCACHE_E_INTERNAL : rc);
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

orv_status_t orv_rm_bindcache_ips_binding_release(orv_ips_session_id_t sid)
{
    ORV_RM_BC_TRACE(IPS_LOGOUT, nullptr, 0, sid);
    orv_ips_callback_t cb;
    orv_ips_callback_set(&cb, logout_done, (void *)(uintptr_t)sid, nullptr);
    ips_g.items_out++;
    orv_status_t rc = orv_ips_cmd_logout(sid, nullptr, &cb, nullptr);
    if (rc == ORV_IPS_E_CMD_PENDING)
        return ORV_RM_BINDCACHE_E_IN_PROGRESS;
    ips_g.items_out--;
    return rc;
}
