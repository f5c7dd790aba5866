/*
 * The lock module's lock-notify handler behind the callback set's receive
 * stub, on payloads of any length, entered as the server dispatch enters
 * it (RPC lock held, a served request on an active binding, the payload
 * in a block of exactly its length). Two requests wait at the module,
 * their client lock handles the payload's first eight bytes read either
 * way round, so that decoded notifies meet them. The request's context
 * counts as verified when byte 0 is odd; otherwise its peer (none here)
 * speaks for no lock manager.
 *
 * Checked after each input: at most one waiting request is granted
 * (status 0), only by a verified notify, and nothing else changes.
 */
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fuzz/orv_fuzz_rpc.h"
#include "net/orv_net_addr.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_init.h"

namespace {

bool verified;
orv_status_t fake_verified(orv_rpc_request_t *) { return verified ? ORV_OK : 6701; }
orv_status_t no_peer(orv_rpc_request_t *, orv_net_addr_t *) { return ORV_E_NOT_FOUND; }
orv_status_t not_mine(orv_rpc_request_t *, orv_uint32_t, void *, void *) { return 15006; }
orv_status_t no_addrs(orv_net_addr_list_t **out)
{
    *out = nullptr;
    return ORV_OK;
}

orv_fs_client_cache_orvnode_t node; /* only its realm (none) and id are read */

orv_rpc_binding_t *serving_binding(void)
{
    static orv_rpc_binding_t *binding = [] {
        orv_fuzz_rpc_runtime();
        orv_fuzz_check(orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT) == ORV_OK);
        orv_fuzz_check(orv_fm_client_cb_listener_enable() == ORV_OK);
        orv_fm_client_cb_preinit_set_addr_list_proc(no_addrs);
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        orv_shutdown_list_t *sl = nullptr;
        orv_fuzz_check(orv_shutdown_list_create(0, &sl) == ORV_OK);
        orv_fuzz_check(orv_fm_client_cb_init(sl) == ORV_OK);
        orv_fm_client_is_initted = 1; /* the listener's registrations need its client up */
        orv_fs_client_callback_ops_t ops = {};
        ops.request_verified = fake_verified;
        ops.request_peer = no_peer;
        orv_fs_client_callback_set_ops(&ops);
        orv_uint64_t handle = 0;
        orv_fuzz_check(orv_fm_client_cb_register(not_mine, not_mine, nullptr,
                                                 orv_fs_client_llapi_lock_lock_notify_handler, &handle) == ORV_OK);
        orv_fuzz_check(orv_fs_client_llapi_lock_init() == ORV_OK);
        orv_rpc_sys_t *sys = nullptr;
        orv_rpc_binding_t *b = orv_fuzz_rpc_loopback_binding(&sys);
        orv_fuzz_check(orv_rpc_opset_fm_cb_svr_registration(sys, b) == ORV_OK);
        orv_fuzz_check(orv_rpc_svr_activate(b) == ORV_OK);
        node.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
        return b;
    }();
    return binding;
}

orv_fs_client_llapi_lock_pending_t waiting[2];

void add_waiting(orv_uint64_t h0, orv_uint64_t h1)
{
    orv_fs_client_llapi_lock_mutex_take();
    for (int i = 0; i < 2; i++) {
        memset(&waiting[i], 0, sizeof(waiting[i]));
        waiting[i].client_lock_handle = i == 0 ? h0 : h1;
        waiting[i].status = ORV_LM_E_PENDING;
        waiting[i].lm_id = 0x1900000000000001ull;
        waiting[i].orvnode = &node;
        orv_list_dl_insert_at_tail(&orv_fs_client_llapi_lock_g.llapi_lock_pending_list, &waiting[i]);
    }
    orv_fs_client_llapi_lock_mutex_drop();
}

/* The wire's byte order decides which of the two a notify names: at most
 * one is granted, and only by a verified notify that was decoded. */
void check_and_remove(bool decoded)
{
    orv_fs_client_llapi_lock_mutex_take();
    int granted = 0;
    for (auto &p : waiting) {
        orv_fuzz_check(p.status == ORV_LM_E_PENDING || p.status == ORV_OK);
        granted += p.status == ORV_OK ? 1 : 0;
        orv_list_dl_remove(&orv_fs_client_llapi_lock_g.llapi_lock_pending_list, &p);
    }
    orv_fuzz_check(granted <= 1 && (granted == 0 || (verified && decoded)));
    orv_fs_client_llapi_lock_mutex_drop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_rpc_binding_t *binding = serving_binding();
    if (size < 1)
        return 0;
    verified = (data[0] & 1) != 0;
    const uint8_t *payload = data + 1;
    size_t len = size - 1;
    orv_uint64_t be = 0, le = 0;
    for (size_t i = 0; i < 8 && i < len; i++) {
        be = be << 8 | payload[i];
        le |= (orv_uint64_t)payload[i] << (8 * i);
    }
    add_waiting(be, le);

    const orv_uint16_t set = orv_rpc_opset_fm_cb, fn = 5; /* lock_notify */
    auto *body = (uint8_t *)malloc(len != 0 ? len : 1);
    memcpy(body, payload, len);
    const bool decoded = orv_fuzz_rpc_serve(binding, set, fn, body, len) == ORV_OK;
    free(body);
    check_and_remove(decoded);
    return 0;
}
