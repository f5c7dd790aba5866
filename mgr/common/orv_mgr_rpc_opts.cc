/*
 * The manager RPC module's option, kept apart from the module so that a
 * program's option block does not pull the bindings in.
 */
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "mgr/common/orv_mgr_rpc.h"

orv_uint16_t orv_mgr_rpc_ipv4_zero_port;

void orv_mgr_rpc_add_options(orv_optset_t *optset)
{
    orv_mgr_rpc_ipv4_zero_port = 0;
    orv_mgr_rpc_auto_opts_t *o = &optset->auto_opts->mgr_rpc_auto_opts;
    _orv_add_optional_arg(optset, "mgr-rpc-ipv4-zero-port", 0, "ipv4 port number to use when the app specifies 0",
                          ORV_ARG_UINT16, 1, nullptr, nullptr, &o->ipv4_zero_port, 0, 0, ORV_FILE_LINE);
}

void orv_mgr_rpc_apply_options(const orv_getopt_auto_t *auto_opts)
{
    orv_mgr_rpc_ipv4_zero_port = auto_opts->mgr_rpc_auto_opts.ipv4_zero_port;
}

void orv_getopt_setup_mgr_rpc_default_opts(orv_optset_t *optset) { orv_mgr_rpc_add_options(optset); }
void orv_getopt_mgr_rpc_apply_auto(orv_getopt_auto_t *auto_opts) { orv_mgr_rpc_apply_options(auto_opts); }
