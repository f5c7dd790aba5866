/* The glue's own library layers: rpc installs the handler of option group
 * 4; the others are empty in the kernel build (their init answers 0), as
 * are the rows of layers whose kernel pieces are still to come. */
#include "common/orv_getopt_auto.h"
#include "common/orv_log.h"
#include "fs/client/linux/orv_kernel_fs_client_module.h"
#include "rpc/api/orv_rpc_init.h"

namespace {

constexpr orv_uint32_t RPC_OPT_SLOT = 4;

void rpc_apply_auto(orv_getopt_auto_t *auto_opts) { orv_getopt_rpc_apply_auto(&auto_opts->rpc_auto_opts); }

} // namespace

orv_status_t orv_kernel_rpc_init(void)
{
    orv_getopt_auto_set_opt_handler(RPC_OPT_SLOT, rpc_apply_auto);
    return ORV_OK;
}
void orv_kernel_rpc_shutdown(void) { orv_getopt_auto_set_opt_handler(RPC_OPT_SLOT, nullptr); }

orv_status_t orv_kernel_ips_init(void) { return ORV_OK; }
void orv_kernel_ips_shutdown(void) {}
orv_status_t orv_kernel_sbox_common_init(void) { return ORV_OK; }
void orv_kernel_sbox_common_shutdown(void) {}
orv_status_t orv_kernel_unicode_casefold_init(void) { return ORV_OK; }
void orv_kernel_unicode_casefold_shutdown(void) {}
orv_status_t orv_kernel_mem_sizing_init(void) { return ORV_OK; }
void orv_kernel_mem_sizing_shutdown(void) {}
orv_status_t orv_kernel_cache_trace_init(void) { return ORV_OK; }
void orv_kernel_cache_trace_shutdown(void) {}

