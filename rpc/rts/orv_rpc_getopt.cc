/*
 * The RPC layer's options on the automatic option block: its five
 * options, advanced, from the layer's own option table. The layer applies
 * the block itself (orv_getopt_rpc_apply_auto).
 */
#include "common/orv_getopt_auto.h"
#include "rpc/rts/orv_rpc_rts_config.h"

void orv_getopt_setup_rpc_default_opts(orv_optset_t *optset)
{
    char *block = reinterpret_cast<char *>(&optset->auto_opts->rpc_auto_opts);
    for (const orv_rpc_opt_desc_t &d : orv_rpc_default_opts) {
        const int type = d.type == ORV_RPC_OPT_ONOFF ? ORV_ARG_BOOL : ORV_ARG_UINT32;
        _orv_add_optional_arg(optset, d.name, 0, d.help, type, 1, nullptr, nullptr, block + d.field_offset,
                              d.default_value, 0, ORV_FILE_LINE);
        if (d.env_var != nullptr)
            _orv_add_option_env_var(optset, d.name, d.env_var, ORV_FILE_LINE);
    }
}
