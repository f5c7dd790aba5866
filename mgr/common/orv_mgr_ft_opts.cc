/*
 * The option "mgr-ft-dir" (ORV_MGR_FT_DIR): the root of the managers'
 * fault-tolerance directories, applied before any manager starts.
 */
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "mgr/common/orv_mgr_ft.h"

void orv_getopt_setup_mgr_ft_default_opts(orv_optset_t *optset)
{
    orv_mgr_ft_auto_opts_t *o = &optset->auto_opts->mgr_ft_auto_opts;
    orv_add_optional_arg(optset, "mgr-ft-dir", 0, "directory for manager ft data", ORV_ARG_STRING_BUF, 1, nullptr,
                         nullptr, o->ft_dir, ORV_MGR_FT_DIR_DEFAULT, (int)sizeof(o->ft_dir));
    orv_add_option_env_var(optset, "mgr-ft-dir", "ORV_MGR_FT_DIR");
}

void orv_getopt_mgr_ft_apply_auto(orv_getopt_auto_t *auto_opts)
{
    orv_mgr_ft_root_dir_set(auto_opts->mgr_ft_auto_opts.ft_dir);
}
