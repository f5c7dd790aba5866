/*
 * An RPC server built the way every server of the system is: it starts the
 * RPC layer (and with it the security module) as a manager, binds a server
 * binding on the loopback address only, registers the example operation
 * set (tests/tools/orv_rpc_example.rpc) beside the security operation set
 * that every server binding carries, and serves until its standard input
 * closes or its lifetime ends. The protocols that believe the caller's
 * claim are served only to loopback peers.
 *
 * It prints "port N" once it listens. The tests run it as a child process.
 *
 * Usage: orv_rpc_example_server [--port N] [--lifetime SECONDS]
 */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "tests/tools/orv_rpc_example_rpc.h"

namespace {

/* Until standard input closes (or says "stop"), at most lifetime seconds. */
void serve_until_told(orv_uint32_t lifetime)
{
    for (orv_uint32_t waited = 0; waited < lifetime; waited++) {
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 1000) == 0)
            continue;
        char buf[64];
        ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0 || strncmp(buf, "stop", 4) == 0)
            return;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_uint32_t port = 0;
    orv_uint32_t lifetime = 0;
    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_rpc_example_server 1.0");
    orv_add_optional_arg(&optset, "port", 'p', "port to listen on (0: any)", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &port, 0, 0);
    orv_add_optional_arg(&optset, "lifetime", 0, "seconds to serve at most", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &lifetime, 120, 0);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);

    orv_rpc_sys_t *sys = nullptr;
    orv_rpc_binding_t *binding = nullptr;
    orv_net_addr_list_t where = {};
    orv_rpc_address_t address = {0, &where};
    orv_net_addr_t bound = {};
    const char *step = "set the binary type";
    orv_status_t rc = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER);
    if (rc == ORV_OK && (step = "start RPC", rc = orv_rpc_init()) == ORV_OK) {
        if ((step = "start the transport", rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys)) ==
                ORV_OK &&
            (step = "restrict the claiming protocols to loopback peers",
             rc = orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "127.0.0.0/8")) == ORV_OK &&
            (rc = orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NOKRB5, "127.0.0.0/8")) == ORV_OK &&
            (step = "make the address", rc = orv_net_text_to_addr("127.0.0.1", nullptr, nullptr, &where.addr)) ==
                ORV_OK &&
            (rc = orv_net_addr_set_port_host_order(&where.addr, (orv_net_port_t)port)) == ORV_OK &&
            (step = "bind", rc = orv_rpc_svr_bind(sys, &address, &binding)) == ORV_OK &&
            (step = "register the example set", rc = orv_rpc_opset_unit_test_svr_registration(sys, binding)) ==
                ORV_OK &&
            (step = "activate", rc = orv_rpc_svr_activate(binding)) == ORV_OK &&
            (step = "read the bound address", rc = orv_rpc_get_bound_addr(binding, &bound)) == ORV_OK) {
            printf("port %u\n", (unsigned)orv_net_addr_get_port_host_order(&bound));
            fflush(stdout);
            serve_until_told(lifetime);
        }
        if (rc != ORV_OK)
            fprintf(stderr, "%s: cannot %s: %s\n", argv[0], step, orv_error_string(rc));
        if (binding != nullptr) {
            orv_rpc_svr_deactivate(binding);
            orv_status_t urc = orv_rpc_binding_release(binding);
            if (urc != ORV_OK)
                fprintf(stderr, "%s: unbind: %s\n", argv[0], orv_error_string(urc));
        }
        if (sys != nullptr)
            orv_rpc_shutdown_subsys(sys);
        orv_rpc_shutdown();
    } else {
        fprintf(stderr, "%s: cannot %s: %s\n", argv[0], step, orv_error_string(rc));
    }
    orv_optset_destroy(&optset);
    return rc == ORV_OK ? 0 : 1;
}
