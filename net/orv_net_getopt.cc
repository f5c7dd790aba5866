/* The socket layer's automatic options (see the header). */
#include "net/orv_net_getopt.h"

#include "common/orv_getopt_auto.h"
#include "net/orv_sock_global.h"

orv_uint32_t orv_sock_thpool_size_app_default = ORV_SOCK_THPOOL_SIZE_APP_DEFAULT;
orv_bool_t orv_sock_thpool_dedicated_hb_thread_app_default = ORV_FALSE;

void orv_getopt_setup_net_default_opts(orv_optset_t *optset)
{
    /* Nothing until the parsed values are applied: a program that sets the
     * options up must apply them before the socket layer starts. */
    orv_net_auto_opts.npool = 0;
    orv_net_auto_opts.dedicated_hb_thread = ORV_FALSE;
    orv_net_auto_opts_t *n = &optset->auto_opts->net_auto_opts;
    orv_add_optional_arg(optset, "sock-thpool-size", 0, "socket threadpool size", ORV_ARG_UINT32, 1, nullptr,
                         nullptr, &n->npool, orv_sock_thpool_size_app_default, 0);
    orv_add_optional_arg(optset, "sock-thpool-hb-dedicated", 0, "dedicate a thread to hb-priority dispatch",
                         ORV_ARG_BOOL, 1, nullptr, nullptr, &n->dedicated_hb_thread,
                         orv_sock_thpool_dedicated_hb_thread_app_default, 0);
}

void orv_getopt_net_apply_auto(orv_getopt_auto_t *auto_opts)
{
    orv_net_auto_opts.npool = auto_opts->net_auto_opts.npool;
    orv_net_auto_opts.dedicated_hb_thread = auto_opts->net_auto_opts.dedicated_hb_thread ? ORV_TRUE : ORV_FALSE;
}
