/*
 * A loopback file manager as far as callbacks go, and an operator's tool:
 * a client binding to a callback listener on 127.0.0.1 with the client
 * sides of the callback, debug and fault-injection operation sets
 * registered, generated from the same protocol tables the listener serves.
 * Tests start it on the port the listener took and call the generated
 * stubs on binding(); a tool's calls pass creds() (null: an anonymous
 * caller). Header-only: the generated client sides are compiled into the
 * test that uses it (tests/CMakeLists.txt).
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "debug/orv_debug_ops_rpc.h"
#include "fault/orv_fault_ops_rpc.h"
#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/sec/orv_sec_rpc.h"

class orv_sim_fm_cb_caller {
public:
    /* Binds to 127.0.0.1:port (host order), or to ipv4 (network order). */
    orv_status_t start(orv_uint16_t port, orv_uint32_t ipv4 = htonl(INADDR_LOOPBACK))
    {
        orv_status_t rc = orv_rpc_init();
        if (rc != ORV_OK)
            return rc;
        rpc_started_ = true;
        if ((rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys_)) != ORV_OK)
            return rc;
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = ipv4;
        a.u.ipv4.port = htons(port);
        orv_rpc_address_t addr = {0, nullptr};
        if ((rc = orv_net_addr_list_append(&addr.data, &a)) != ORV_OK)
            return rc;
        rc = orv_rpc_cl_bind(sys_, &addr, 0, nullptr, nullptr, nullptr, &binding_);
        orv_net_addr_list_free(addr.data);
        if (rc != ORV_OK)
            return rc;
        if ((rc = orv_rpc_opset_fm_cb_registration(sys_, binding_)) != ORV_OK ||
            (rc = orv_rpc_opset_debug_registration(sys_, binding_)) != ORV_OK)
            return rc;
        return orv_rpc_opset_fault_registration(sys_, binding_);
    }

    /* Credentials of the security protocol prot for uid (the process's
     * binary type must let it call with prot). */
    orv_status_t make_creds(orv_sec_prot_t prot, orv_uint32_t uid)
    {
        orv_sec_package_t *package = nullptr;
        orv_status_t rc = orv_sec_get_package_by_prot(prot, &package);
        if (rc != ORV_OK)
            return rc;
        orv_identity_t caller = {};
        caller.type = ORV_IDENTITY_TYPE_UID;
        caller.u.uid = uid;
        return orv_sec_get_creds(package, &caller, nullptr, &creds_);
    }

    void stop()
    {
        if (creds_ != nullptr) {
            orv_sec_release_creds(creds_);
            creds_ = nullptr;
        }
        if (binding_ != nullptr) {
            orv_rpc_lock();
            orv_status_t rc = orv_rpc_unbind(binding_);
            orv_rpc_unlock();
            if (rc == ORV_OK)
                orv_rpc_release_binding_resources(binding_);
            binding_ = nullptr;
        }
        if (sys_ != nullptr) {
            orv_rpc_shutdown_subsys(sys_);
            sys_ = nullptr;
        }
        if (rpc_started_) {
            orv_rpc_shutdown();
            rpc_started_ = false;
        }
    }

    orv_rpc_binding_t *binding() const { return binding_; }
    orv_sec_creds_t *creds() const { return creds_; }

private:
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_sec_creds_t *creds_ = nullptr;
};
