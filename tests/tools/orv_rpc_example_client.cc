/*
 * An RPC client built the way every client of the system is: it starts
 * the RPC layer as a UNIX client, binds to the example server on the
 * loopback address, makes credentials for a caller (a UNIX user id with
 * two groups) and calls the example operation set with them, so that the
 * first call establishes a security context through the security
 * operation set: whoami synchronously, then echo asynchronously.
 *
 * It prints one line per call. The tests run it as a child process.
 *
 * Usage: orv_rpc_example_client --port N [--uid U] [--protocol loopback|nfs] [--bytes B]
 */
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "tests/tools/orv_rpc_example_rpc.h"

namespace {

struct echo_wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t status = 0;
    std::vector<orv_uint8_t> data;
};

void echo_done(orv_rpc_binding_t *, orv_status_t status, void *arg1, void *, orv_rpc_example_echo_res_t *res)
{
    auto *w = (echo_wait *)arg1;
    std::lock_guard g(w->m);
    w->status = status;
    if (res != nullptr)
        w->data.assign(res->data.data, res->data.data + res->data.size);
    w->done = true;
    w->cv.notify_all();
}

orv_status_t calls(orv_rpc_binding_t *binding, orv_sec_creds_t *creds, orv_uint32_t bytes)
{
    orv_rpc_example_whoami_args_t args = {7};
    orv_rpc_example_whoami_res_t res = {};
    orv_status_t rc = orv_rpc_example_whoami_v1_stub_core(binding, nullptr, 0, 0, 0, nullptr, creds, 0, nullptr,
                                                          nullptr, nullptr, nullptr, &args, &res, nullptr);
    if (rc != ORV_OK)
        return rc;
    /* Formatted here and written to standard output: over the module
     * build orv_printf goes to the kernel log. */
    char line[160];
    orv_sprintf(line, sizeof(line), "whoami: tag %u prot %u trusted %u caller ~i\n", res.tag, res.sec_prot,
                res.trusted, &res.caller);
    fputs(line, stdout);

    std::vector<orv_uint8_t> sent(bytes);
    for (orv_uint32_t i = 0; i < bytes; i++)
        sent[i] = (orv_uint8_t)(i * 7 + 1);
    orv_rpc_example_echo_args_t eargs = {{bytes, sent.data()}};
    orv_rpc_example_echo_res_t eres = {};
    echo_wait w;
    rc = orv_rpc_example_echo_v1_stub_core(binding, nullptr, 0, 0, 0, nullptr, creds, 0, nullptr, echo_done, &w,
                                           nullptr, &eargs, &eres, nullptr);
    if (rc != ORV_E_IN_PROGRESS && rc != ORV_OK)
        return rc;
    std::unique_lock g(w.m);
    w.cv.wait(g, [&] { return w.done; });
    if (w.status != ORV_OK)
        return w.status;
    printf("echo: %u bytes %s\n", bytes, w.data == sent ? "match" : "differ");
    return ORV_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    orv_optset_t optset;
    orv_uint32_t port = 0, uid = 1000, bytes = 100;
    char *protocol = nullptr;
    orv_optset_init(&optset, argc, argv);
    orv_optset_version(&optset, "orv_rpc_example_client 1.0");
    orv_add_optional_arg(&optset, "port", 'p', "the server's port on 127.0.0.1", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &port, 0, 0);
    orv_add_optional_arg(&optset, "uid", 'u', "the caller's UNIX user id", ORV_ARG_UINT32, 0, nullptr, nullptr, &uid,
                         1000, 0);
    orv_add_optional_arg(&optset, "protocol", 0, "security protocol: nfs or loopback", ORV_ARG_STRING, 0, nullptr,
                         nullptr, &protocol, (uintptr_t) "nfs", 0);
    orv_add_optional_arg(&optset, "bytes", 0, "bytes to echo (at most 1024)", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &bytes, 100, 0);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);

    orv_sec_prot_t prot = strcmp(protocol, "loopback") == 0 ? ORV_SEC_PROT_LOOPBACK : ORV_SEC_PROT_NFS_AUTH_SYS;
    orv_rpc_sys_t *sys = nullptr;
    orv_rpc_binding_t *binding = nullptr;
    orv_sec_creds_t *creds = nullptr;
    orv_sec_package_t *package = nullptr;
    orv_net_addr_list_t where = {};
    orv_rpc_address_t address = {0, &where};
    orv_uint32_t gids[2] = {100, 101};
    orv_user_groups_t groups = {};
    groups.type = 1;
    groups.u.gids = {2, gids};
    orv_identity_t caller = {};
    caller.type = ORV_IDENTITY_TYPE_UID;
    caller.u.uid = uid;

    const char *step = "set the binary type";
    orv_status_t rc = orv_sec_set_binary_type(ORV_SEC_BINARY_UNIX_CLIENT);
    if (rc == ORV_OK && (step = "start RPC", rc = orv_rpc_init()) == ORV_OK) {
        if ((step = "start the transport", rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys)) ==
                ORV_OK &&
            (step = "make the address", rc = orv_net_text_to_addr("127.0.0.1", nullptr, nullptr, &where.addr)) ==
                ORV_OK &&
            (rc = orv_net_addr_set_port_host_order(&where.addr, (orv_net_port_t)port)) == ORV_OK &&
            (step = "bind", rc = orv_rpc_cl_bind(sys, &address, 0, nullptr, nullptr, nullptr, &binding)) == ORV_OK &&
            (step = "register the example set", rc = orv_rpc_opset_unit_test_registration(sys, binding)) == ORV_OK &&
            (step = "find the protocol", rc = orv_sec_get_package_by_prot(prot, &package)) == ORV_OK &&
            (step = "make credentials", rc = orv_sec_get_creds(package, &caller, &groups, &creds)) == ORV_OK)
            step = "call", rc = calls(binding, creds, bytes);
        if (rc != ORV_OK)
            fprintf(stderr, "%s: cannot %s: %s (%u)\n", argv[0], step, orv_error_string(rc), (unsigned)rc);
        if (creds != nullptr)
            orv_sec_release_creds(creds);
        if (binding != nullptr)
            orv_rpc_binding_release(binding);
        if (sys != nullptr)
            orv_rpc_shutdown_subsys(sys);
        orv_rpc_shutdown();
    } else {
        fprintf(stderr, "%s: cannot %s: %s\n", argv[0], step, orv_error_string(rc));
    }
    orv_optset_destroy(&optset);
    return rc == ORV_OK ? 0 : 1;
}
