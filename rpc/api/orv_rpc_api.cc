/*
 * The RPC switch operations and generic bindings. Operations dispatch
 * through the system record's table; entries a transport may leave out
 * have fixed defaults. Binding ids and unique ids are handed out under the
 * RPC lock so that they are consecutive and never repeat.
 */
#include "rpc/api/orv_rpc_api.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

// Routes calls on a binding or request to the transport behind it, and builds and takes down the
// generic part of a binding. A bind gets a zeroed record from orv_rpc_base_bind, lets the
// transport set up its part, registers the security operation sets and ends in finish_bind, except
// that a client bind still in progress returns early. The active system list and the id counters
// live in orv_rpc_system_state and are used here under the RPC lock. A binding reaches its
// transport through its subsystem pointer, and a null there is reported as shut down or destroyed
// by the calls that test for it.
orv_bool_t orv_rpc_restrict_network_port_reject;
orv_bool_t orv_rpc_restrict_network_port_log_reject;

// Gives null for a null binding as well as for one without a subsystem, so callers with a fallback
// cover both cases with one test.
static orv_rpc_sys_t *sys_of(orv_rpc_binding_t *b)
{
    return b != nullptr ? b->subsystem : nullptr;
}

orv_status_t orv_rpc_cl_bind_cancel(orv_rpc_sys_t *sys, void *bind_handle)
{
    // A transport without this entry gives the caller status 49, and the handle is left untouched.
    if (sys->func.cl_bind_cancel == nullptr)
        return 49;
    return sys->func.cl_bind_cancel(sys, bind_handle);
}

orv_status_t orv_rpc_cancel(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t handle)
{
    return sys_of(binding)->func.cancel(binding, handle);
}

orv_status_t orv_rpc_cancel_from_timeout(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t handle)
{
    return sys_of(binding)->func.cancel_from_timeout(binding, handle);
}

orv_status_t orv_rpc_start_req(orv_rpc_binding_t *binding)
{
    orv_rpc_sys_t *s = sys_of(binding);
    // No binding, no subsystem and no table entry all count as success, because a transport with
    // nothing to do at this point may omit the entry.
    return s != nullptr && s->func.start_req != nullptr ? s->func.start_req(binding) : ORV_OK;
}

orv_status_t orv_rpc_stop_req(orv_rpc_binding_t *binding)
{
    orv_rpc_sys_t *s = sys_of(binding);
    return s != nullptr && s->func.stop_req != nullptr ? s->func.stop_req(binding) : ORV_OK;
}

orv_status_t orv_rpc_poll_req(orv_rpc_request_t *request)
{
    orv_rpc_sys_t *s = sys_of(request->binding);
    // Unlike start and stop, a missing poll entry is an error: returning ORV_OK would tell the
    // caller that a poll took place.
    return s != nullptr && s->func.poll_req != nullptr ? s->func.poll_req(request) : ORV_E_SYSTEM;
}

orv_status_t orv_rpc_drop_request(orv_rpc_request_t *request)
{
    return sys_of(request->binding)->func.drop_request(request);
}

orv_status_t orv_rpc_svr_activate(orv_rpc_binding_t *binding)
{
    return sys_of(binding)->func.svr_activate(binding);
}

orv_status_t orv_rpc_svr_deactivate(orv_rpc_binding_t *binding)
{
    return sys_of(binding)->func.svr_deactivate(binding);
}

orv_bool_t orv_rpc_check_active(orv_rpc_binding_t *binding)
{
    return sys_of(binding)->func.check_active(binding);
}

orv_status_t orv_rpc_get_bound_addr(orv_rpc_binding_t *binding, orv_net_addr_t *addr)
{
    return sys_of(binding)->func.get_bound_addr(binding, addr);
}

orv_status_t orv_rpc_get_local_port(orv_rpc_binding_t *binding, orv_net_port_t *port)
{
    orv_rpc_sys_t *s = sys_of(binding);
    // The fallback reports port 0 together with ORV_OK, so a caller must look at the port, not the
    // status, to learn that none is known.
    if (s == nullptr || s->func.get_local_port == nullptr) {
        *port = 0;
        return ORV_OK;
    }
    return s->func.get_local_port(binding, port);
}

orv_status_t orv_rpc_svr_request_get_peeraddr(orv_rpc_request_t *request, orv_net_addr_t *addr)
{
    // The tests run left to right, each pointer being checked before it is followed. A request
    // whose binding has lost its subsystem gets the same ORV_E_INVAL as a null argument.
    if (request == nullptr || request->binding == nullptr || addr == nullptr || request->binding->subsystem == nullptr)
        return ORV_E_INVAL;
    return request->binding->subsystem->func.get_svr_request_peer_addr(request, addr);
}

orv_status_t orv_rpc_request_get_identity(orv_rpc_request_t *request, orv_identity_t *identity)
{
    *identity = request->identity;
    return ORV_OK;
}

// Hands out a pointer into the request itself, not a copy, so it must not be used after the
// request is gone. Use orv_rpc_request_get_identity for a copy that outlives it.
orv_status_t orv_rpc_request_get_identity_ptr(orv_rpc_request_t *request, orv_identity_t **identity)
{
    *identity = &request->identity;
    return ORV_OK;
}

// The result points into the binding and lasts only as long as it does;
// orv_rpc_cl_binding_get_peeraddr copies the address instead.
orv_net_addr_t *orv_rpc_cl_binding_peeraddr(orv_rpc_binding_t *binding)
{
    return binding != nullptr ? &binding->peeraddr : nullptr;
}

orv_net_addr_list_t *orv_rpc_cl_binding_addr_list(orv_rpc_binding_t *binding)
{
    // This can be null for a live binding too: orv_rpc_base_bind leaves the list null when it was
    // given no address.
    return binding != nullptr ? binding->address.data : nullptr;
}

orv_status_t orv_rpc_cl_binding_get_peeraddr(orv_rpc_binding_t *binding, orv_net_addr_t *addr)
{
    if (binding == nullptr || addr == nullptr)
        return ORV_E_INVAL;
    *addr = binding->peeraddr;
    return ORV_OK;
}

orv_status_t orv_rpc_svr_set_admission(orv_rpc_binding_t *binding, orv_uint16_t set, orv_rpc_svr_admit_fun_t admit)
{
    // The set number indexes svr_admit directly, so the largest one accepted is orv_rpc_opset_max
    // - 1.
    if (set >= orv_rpc_opset_max)
        return ORV_E_INVAL;
    orv_rpc_lock();
    binding->svr_admit[set] = admit;
    orv_rpc_unlock();
    return ORV_OK;
}

void orv_rpc_binding_set_listener_socket_cookie(orv_rpc_binding_t *binding, orv_uint32_t cookie)
{
    binding->listener_socket_cookie = cookie;
}

orv_uint32_t orv_rpc_binding_get_listener_socket_cookie(orv_rpc_binding_t *binding)
{
    return binding->listener_socket_cookie;
}

orv_uint64_t orv_rpc_binding_get_unique_id(orv_rpc_binding_t *binding)
{
    return binding->unique_id;
}

orv_status_t orv_rpc_send_reply(orv_rpc_request_t *request, orv_status_t stub_rc)
{
    // These two values are refused as a stub result before the request is looked at, so nothing is
    // sent and the caller still has to reply with another status.
    if (stub_rc == 2305 || stub_rc == 55) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_rpc_send_reply: invalid stub_rc = ~E\n", stub_rc);
        return ORV_E_INVAL;
    }
    // The remaining checks go from the outside in: the RPC layer, then the binding, then its
    // subsystem. Each has its own status, so a late reply can be told apart by what had already
    // gone away.
    if (!orv_rpc_is_initted()) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "rpc: A call to send_reply after rpc was shut down\n");
        return ORV_E_NOT_INITTED;
    }
    if (request->binding == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "rpc: A call to send_reply after the binding was released.\n");
        return ORV_RPC_E_BINDING_DESTROYED;
    }
    if (request->binding->subsystem == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "rpc: A call to send_reply after the subsystem was shutdown\n");
        return ORV_RPC_E_SUBSYS_SHUTDOWN;
    }
    return request->binding->subsystem->func.send_reply(request, stub_rc);
}

orv_status_t orv_rpc_unbind(orv_rpc_binding_t *binding)
{
    // Operation sets are deregistered while the transport's part still stands, as the hooks
    // receive both subsystem and binding. A failing hook is only logged, so that the remaining
    // sets and the transport's unbind still get their turn.
    for (int i = 0; i < orv_rpc_opset_max; i++) {
        if (binding->deregistration[i] == nullptr)
            continue;
        orv_status_t rc = binding->deregistration[i](binding->subsystem, binding);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "Unable to deregister an opset: ~E \n", rc);
    }
    return binding->subsystem->func.unbind(binding);
}

orv_status_t orv_rpc_binding_release(orv_rpc_binding_t *binding)
{
    // The release entry is copied out under the lock, since orv_rpc_shutdown_subsys frees the
    // system record under that same lock. After the unlock s is only compared with null and never
    // followed, and the transport's release runs without the lock taken here.
    orv_rpc_lock();
    orv_rpc_sys_t *s = binding->subsystem;
    auto release = s != nullptr ? s->func.binding_release : nullptr;
    orv_rpc_unlock();
    if (s == nullptr)
        return ORV_RPC_E_BINDING_DESTROYED;
    return release != nullptr ? release(binding) : ORV_OK;
}

orv_status_t orv_rpc_terminate_all_requests(void)
{
    orv_status_t rc = ORV_OK;
    orv_rpc_lock();
    // The lock is held over the whole walk so that orv_rpc_shutdown_subsys cannot unlink or free a
    // record in the middle of it. It also means that the terminate entries are called with the
    // lock held.
    for (orv_rpc_sys_t *s = orv_rpc_system_state.active_sys_list; s != nullptr; s = s->next)
        if (s->func.terminate_requests != nullptr)
            rc = s->func.terminate_requests(s);
    orv_rpc_unlock();
    return rc;
}

void orv_rpc_svr_restrict_network_port(orv_bool_t reject, orv_bool_t log_reject)
{
    orv_rpc_lock();
    orv_rpc_restrict_network_port_reject = reject;
    // Logging is kept only together with rejecting: reject 0 with log_reject 1 stores 0 for both,
    // and the message below reports "off" twice.
    orv_rpc_restrict_network_port_log_reject = log_reject && reject;
    orv_rpc_unlock();
    orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "orv_rpc:access: restrict network port = %s, log rejections = %s\n",
            reject ? "on" : "off", (log_reject && reject) ? "on" : "off");
}

orv_status_t orv_rpc_base_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_rpc_binding_t **binding_out)
{
    *binding_out = nullptr;
    auto *b = (orv_rpc_binding_t *)orv_freelist_get(orv_rpc_system_state.binding_freelist);
    if (b == nullptr)
        return ORV_E_NOMEM;
    // Clearing the record matters beyond tidiness: finish_bind reads a non-null sys_specific as a
    // sign that the transport has set up its part, and orv_rpc_unbind skips null deregistration
    // hooks.
    memset(b, 0, sizeof(*b));
    b->ref_count = 1;
    b->subsystem = sys;
    if (address != nullptr && address->data != nullptr) {
        orv_status_t rc = orv_net_addr_list_copy(address->data, &b->address.data);
        if (rc != ORV_OK) {
            // The record already has its subsystem and one reference here but no ids yet, so this
            // failure uses up no number.
            orv_rpc_release_binding_resources(b);
            return rc;
        }
    }
    b->address.ref_count = 0;
    orv_rpc_lock();
    // The two counters step differently. With both at 7, id_num becomes 7 and its counter 8, while
    // unique_id becomes 8 and its counter keeps 8, the last value given out.
    b->id_num = orv_rpc_system_state.global_binding_num++;
    b->unique_id = ++orv_rpc_system_state.binding_unique_id_last;
    orv_rpc_unlock();
    b->active = 1;
    b->client_timeouts = orv_rpc_system_state.config.client_timeouts.value != 0;
    orv_status_t rc = orv_hash_create(orv_rpc_system_state.config.request_hash_size.value,
                                      orv_rpc_rts_request_hash_match, orv_rpc_rts_request_hash_key,
                                      orv_rpc_rts_request_hash_clean, b, sizeof(void *),
                                      offsetof(orv_rpc_request_t, hash_next), 0, &b->request_hash,
                                      "&binding->request_hash");
    // The ids taken above are not given back, so a failure here leaves a gap in the numbers of the
    // bindings that callers see. Any failure of the table is reported as ORV_E_NOMEM.
    if (rc != ORV_OK) {
        orv_rpc_release_binding_resources(b);
        return ORV_E_NOMEM;
    }
    *binding_out = b;
    return ORV_OK;
}

namespace {
/* The end of a bind: the binding handed out, or, when a step after the
 * transport's failed, the transport's part taken down first (its table
 * entry and connection), then the generic record, unless the unbind waits
 * for a callback, which then releases it. */
orv_status_t finish_bind(orv_rpc_binding_t *b, orv_status_t rc, orv_rpc_binding_t **binding_out)
{
    if (rc == ORV_OK) {
        *binding_out = b;
        return ORV_OK;
    }
    // Starts as ORV_OK so that a bind which failed before the transport set sys_specific goes
    // straight to releasing the generic record.
    orv_status_t urc = ORV_OK;
    if (b->sys_specific != nullptr) {
        orv_rpc_lock();
        urc = b->subsystem->func.unbind(b);
        orv_rpc_unlock();
    }
    if (urc != ORV_E_IN_PROGRESS)
        orv_rpc_release_binding_resources(b);
    // The caller gets the status that broke the bind, not the outcome of the unbind.
    return rc;
}
}  // namespace

orv_status_t orv_rpc_svr_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_rpc_binding_t **binding_out)
{
    *binding_out = nullptr;
    // Checked before anything is allocated, so this return has nothing to undo.
    if (!orv_rpc_sec_check_initted())
        return ORV_RPC_E_SEC_NOT_INITTED;
    orv_rpc_binding_t *b = nullptr;
    orv_status_t rc = orv_rpc_base_bind(sys, address, &b);
    if (rc != ORV_OK)
        return rc;
    rc = sys->func.svr_bind(sys, address, b);
    // A server bind still in progress is registered like a finished one. The registration status
    // then replaces rc, so on success the caller receives ORV_OK and the binding.
    if (rc == ORV_OK || rc == ORV_E_IN_PROGRESS)
        rc = orv_rpc_sec_opset_svr_registration(sys, b);
    return finish_bind(b, rc, binding_out);
}

orv_status_t orv_rpc_cl_bind_to(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_uint32_t flags,
                                orv_rpc_bind_callback_t callback, void *arg1, void *arg2,
                                const orv_timespec_t *timeout, void **bind_handle, orv_rpc_binding_t **binding_out)
{
    *binding_out = nullptr;
    orv_rpc_binding_t *b = nullptr;
    orv_status_t rc = orv_rpc_base_bind(sys, address, &b);
    if (rc != ORV_OK)
        return rc;
    rc = sys->func.cl_bind(sys, address, flags, callback, arg1, arg2, timeout, bind_handle, b);
    // The connect has yet to complete, so the record must be neither handed out nor released here:
    // binding_out stays null and finish_bind is bypassed.
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    // Protocol negotiation must succeed before the operation sets are registered, and it runs
    // before the lock is taken. The assignment inside the test keeps its error in rc for
    // finish_bind.
    if (rc == ORV_OK && (rc = orv_rpc_sec_cl_nego_prot(b)) == ORV_OK) {
        /* The registration hook is the set's _locked form, as the connect
         * completion of an asynchronous bind calls it under the lock. */
        orv_rpc_lock();
        rc = orv_rpc_sec_opset_registration(sys, b);
        orv_rpc_unlock();
    }
    return finish_bind(b, rc, binding_out);
}

orv_status_t orv_rpc_cl_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *address, orv_uint32_t flags,
                             orv_rpc_bind_callback_t callback, void *arg1, void *arg2, orv_rpc_binding_t **binding_out)
{
    return orv_rpc_cl_bind_to(sys, address, flags, callback, arg1, arg2, nullptr, nullptr, binding_out);
}

orv_status_t orv_rpc_shutdown_subsys(orv_rpc_sys_t *sys)
{
    orv_rpc_lock();
    orv_rpc_sys_t **pp = &orv_rpc_system_state.active_sys_list;
    // pp ends on the link that points at sys, be it the list head or a next field, so one
    // assignment unlinks either. It ends on a null link when sys is not listed.
    while (*pp != nullptr && *pp != sys)
        pp = &(*pp)->next;
    // sys is read only once it has been found in the list, and the zero test keeps the count from
    // being decremented below zero.
    if (*pp == nullptr || sys->ref_count == 0) {
        orv_rpc_unlock();
        return ORV_E_INVAL;
    }
    // Only the last reference takes the subsystem down: with a count of 2, the first call leaves 1
    // and returns ORV_OK, and the second goes on to unlink it.
    if (--sys->ref_count > 0) {
        orv_rpc_unlock();
        return ORV_OK;
    }
    *pp = sys->next;
    orv_status_t rc = sys->func.shutdown_subsys != nullptr ? sys->func.shutdown_subsys(sys) : ORV_OK;
    // The shutdown list belongs to the record, so it runs before the record is freed. With any
    // other status the record stays allocated but is already off the active list, and a repeated
    // call for it returns ORV_E_INVAL.
    if (rc == ORV_OK) {
        orv_shutdown_list_run(sys->shutdown_list, 0);
        orv_free(sys, sizeof(*sys), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_rpc_unlock();
    return rc;
}
