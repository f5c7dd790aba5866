/*
 * A loopback file manager as far as callbacks go: a client binding to a
 * callback listener on 127.0.0.1 with the client side of the callback
 * operation set registered, generated from the same protocol table the
 * listener serves. Tests start it on the port the listener took and call
 * the generated stubs on binding(). Header-only: the generated client side
 * is compiled into the test that uses it (tests/CMakeLists.txt).
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "fs/fm/client/orv_fm_cb_ops_rpc.h"
#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"

class orv_sim_fm_cb_caller {
public:
    /* Binds to 127.0.0.1:port (host order). */
    orv_status_t start(orv_uint16_t port)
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
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        a.u.ipv4.port = htons(port);
        orv_rpc_address_t addr = {0, nullptr};
        if ((rc = orv_net_addr_list_append(&addr.data, &a)) != ORV_OK)
            return rc;
        rc = orv_rpc_cl_bind(sys_, &addr, 0, nullptr, nullptr, nullptr, &binding_);
        orv_net_addr_list_free(addr.data);
        if (rc != ORV_OK)
            return rc;
        return orv_rpc_opset_fm_cb_registration(sys_, binding_);
    }

    void stop()
    {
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

private:
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
};
