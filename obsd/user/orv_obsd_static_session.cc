/*
 * Opens and closes transport sessions to one address, kept either singly in module variables or as
 * a table behind a global pointer. Both ways log in through
 * orv_obsd_open_static_ips_session_internal, which builds the login keys, logs in and then
 * installs the header digest. The single open also records the address and id and raises the use
 * flag, while the table functions allocate an array of ids, fill it one login at a time and log
 * each out before freeing it. Nothing here takes a lock, so calls that change this state must not
 * overlap.
 */
#include "obsd/user/orv_obsd_static_session.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_txt.h"
#include "sec/orv_sec_cipher.h"

// Joins string literals at compile time, so k must itself be a literal and not a variable.
#define ORV_OBSD_VKEY(k) ORV_IPS_VENDOR_KEY_PREFIX "." k

orv_obsd_static_conn_table_t *orv_obsd_static_conn_table_p = nullptr;

namespace {

orv_bool_t use_static_ips_session = ORV_FALSE;
orv_ips_session_id_t static_ips_sid = 0;
orv_net_addr_t static_ips_netaddr;

// Logout results that orv_obsd_destroy_static_session_table treats as a session already closed.
constexpr orv_status_t IPS_SESSION_NOT_FOUND = 7542, IPS_NO_SESSION_NO_SEND = 7551;

void print_error(int line, orv_status_t rc)
{
    orv_printf("ERROR: file = %s, line = %d\n", __FILE__, line);
    orv_printf("ERROR: code = ~E\n", rc);
}

} // namespace

void orv_obsd_set_static_ips_session(orv_bool_t on) { use_static_ips_session = on; }
orv_bool_t orv_obsd_is_using_static_ips_session(void) { return use_static_ips_session; }
orv_ips_session_id_t orv_obsd_static_ips_sid(void) { return static_ips_sid; }

orv_status_t orv_obsd_open_static_ips_session_internal(const orv_net_addr_t *addr, orv_ips_session_id_t *sid)
{
    ORV_ASSERT(addr != nullptr);
    ORV_ASSERT(sid != nullptr);
    char *text = nullptr;
    orv_uint32_t len = 0;
    orv_ips_txt_param_holder_t keys = {0, nullptr}, answer = {0, nullptr};
    // The 6 matches the number of strings that follow; change both together.
    orv_status_t rc = orv_ips_txt_strcat(ORV_FALSE, 6, &text, &len, "data_digest:none",
                                         "header_digest:(" ORV_OBSD_VKEY("hmac-sha-1") ",none)",
                                         ORV_OBSD_VKEY("supportTaskAbort") ":yes",
                                         "target_auth:(" ORV_OBSD_VKEY("orvfs-symetric-key-auth") ",none)",
                                         ORV_OBSD_VKEY("initiatorBladeType") ":" ORV_OBSD_VKEY("quillway_client"),
                                         "init_auth:(" ORV_OBSD_VKEY("orvfs-symetric-key-auth") ",none)");
    // Tracks the latest step tried, so that the single print_error at the end reports where the
    // failure arose and not its own position.
    int line = __LINE__;
    if (rc == ORV_OK) {
        rc = orv_ips_txt_parse((const orv_uint8_t *)text, len, ORV_FALSE, &keys);
        line = __LINE__;
        // The text is released whether or not parsing worked; from here on only keys is used.
        orv_ips_txt_free(text, len);
    }
    // A login has two results: that of the call and that of the login itself. They are merged into
    // rc, so a call that went through but was refused also counts as a failure.
    orv_status_t login_status = ORV_OK;
    if (rc == ORV_OK) {
        rc = orv_ips_cmd_login_netaddr(addr, nullptr, &keys, nullptr, nullptr, nullptr, sid, &login_status, &answer);
        line = __LINE__;
        if (rc == ORV_OK && login_status != ORV_OK)
            rc = login_status;
    }
    if (rc == ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "obsd: fixed storage session ~u opened without authentication and with an empty digest key\n", *sid);
        // The reference is needed only to set the digest and is dropped whether or not that
        // succeeds, ahead of a possible logout.
        orv_ips_idref_t ref;
        orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, *sid, 0, nullptr);
        orv_sec_buffer_t empty = {0, nullptr};
        rc = orv_ips_nexus_set_digest(&ref, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1,
                                      orv_sec_sign_length[ORV_SEC_SIGN_ALGO_SHA1], ORV_SEC_CIPHER_NONE_SHA1, &empty,
                                      nullptr);
        line = __LINE__;
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
        // A session whose digest could not be set is not kept. The logout's own result is ignored
        // so that rc still carries the digest failure; *sid keeps its value, so callers must go by
        // the status.
        if (rc != ORV_OK)
            orv_ips_cmd_logout(*sid, nullptr, nullptr, nullptr);
    }
    // Every path comes through here. Both holders start out empty, so they can be destroyed even
    // if the login was never reached.
    orv_ips_txt_param_holder_destroy(&keys);
    orv_ips_txt_param_holder_destroy(&answer);
    if (rc != ORV_OK)
        print_error(line, rc);
    return rc;
}

orv_status_t orv_obsd_open_static_ips_session(const orv_net_addr_t *addr, orv_ips_session_id_t *sid)
{
    orv_status_t rc = orv_obsd_open_static_ips_session_internal(addr, sid);
    // The module state changes only after a full success; a failed open leaves the earlier
    // address, id and flag as they were.
    if (rc == ORV_OK) {
        static_ips_netaddr = *addr;
        static_ips_sid = *sid;
        use_static_ips_session = ORV_TRUE;
    }
    return rc;
}

void orv_obsd_close_static_ips_session(void)
{
    orv_status_t rc = orv_ips_cmd_logout(static_ips_sid, nullptr, nullptr, nullptr);
    // A failed logout is only reported; the address and id are cleared either way.
    if (rc != ORV_OK)
        orv_printf("obsd close static ips session, ~E\n", rc);
    memset(&static_ips_netaddr, 0, sizeof static_ips_netaddr);
    static_ips_sid = 0;
}

// Accepts a null table and a partly built one, as left by a failed allocation. The count must
// still be the allocated one, because the size handed to orv_free is computed from it.
orv_status_t orv_obsd_delete_static_session_table(orv_obsd_static_conn_table_t **tbl)
{
    orv_obsd_static_conn_table_t *t = *tbl;
    if (t != nullptr) {
        if (t->count != 0 && t->sids != nullptr)
            orv_free(t->sids, t->count * sizeof(*t->sids), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(t, sizeof(*t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    *tbl = nullptr;
    return ORV_OK;
}

// *tbl must be null on entry, and is null again after a failure.
orv_status_t orv_obsd_alloc_static_session_table(orv_obsd_static_conn_table_t **tbl, orv_uint32_t nsessions)
{
    ORV_ASSERT(*tbl == nullptr);
    auto *t = (orv_obsd_static_conn_table_t *)orv_malloc(sizeof(orv_obsd_static_conn_table_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (t != nullptr) {
        // The count stays 0 until the id array exists, so a delete in between does not try to free
        // an array.
        t->count = 0;
        t->sids = (orv_ips_session_id_t *)orv_malloc(nsessions * sizeof(orv_ips_session_id_t), ORV_MEM_POOL_ID__ORV_MAIN);
        *tbl = t;
        if (t->sids != nullptr) {
            t->count = nsessions;
            memset(t->sids, 0, nsessions * sizeof(*t->sids));
            return ORV_OK;
        }
    }
    // Reached when either allocation fails. If only the array failed, *tbl already points at the
    // table, which lets the delete free it.
    print_error(__LINE__, ORV_E_NOMEM);
    if (orv_obsd_delete_static_session_table(tbl) != ORV_OK)
        orv_printf("orv_obsd_alloc_static_session_table:table delete failed\n");
    return ORV_E_NOMEM;
}

orv_status_t orv_obsd_create_static_session_table(const orv_net_addr_t *addr, orv_uint32_t nsessions)
{
    // Also resets the pointer to null, which the allocation below asserts.
    orv_obsd_delete_static_session_table(&orv_obsd_static_conn_table_p);
    ORV_ASSERT(nsessions > 0);
    orv_status_t rc = orv_obsd_alloc_static_session_table(&orv_obsd_static_conn_table_p, nsessions);
    // Testing rc in the condition ends the loop after a failed allocation or login, before the
    // table pointer, null by then, is used again.
    for (orv_uint32_t i = 0; rc == ORV_OK && i < nsessions; i++) {
        orv_printf("creating conn %d for static table\n", (int)i);
        rc = orv_obsd_open_static_ips_session_internal(addr, &orv_obsd_static_conn_table_p->sids[i]);
        if (rc != ORV_OK) {
            print_error(__LINE__, rc);
            orv_obsd_delete_static_session_table(&orv_obsd_static_conn_table_p);
        }
    }
    return rc;
}

// With no table the loop does nothing and the result is success. An early return keeps every id,
// so a later call starts again from index 0, including sessions already logged out.
orv_status_t orv_obsd_destroy_static_session_table(void)
{
    orv_obsd_static_conn_table_t *t = orv_obsd_static_conn_table_p;
    for (orv_uint32_t i = 0; t != nullptr && i < t->count; i++) {
        orv_printf("destroying conn %d for static table\n", (int)i);
        orv_status_t rc = orv_ips_cmd_logout(t->sids[i], nullptr, nullptr, nullptr);
        if (rc == IPS_SESSION_NOT_FOUND || rc == IPS_NO_SESSION_NO_SEND) {
            orv_printf("Connection %d was already closed\n", (int)i);
        } else if (rc != ORV_OK) {
            orv_printf("obsd close static ips session, ~E\n", rc);
            return rc;
        }
    }
    return orv_obsd_delete_static_session_table(&orv_obsd_static_conn_table_p);
}
