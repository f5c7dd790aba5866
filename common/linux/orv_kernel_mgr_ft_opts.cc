/*
 * The module carries no manager runtime: the fault-tolerance directory
 * option of the programs has no form here.
 */
#include "common/orv_getopt_auto.h"

void orv_getopt_setup_mgr_ft_default_opts(orv_optset_t *) {}
void orv_getopt_mgr_ft_apply_auto(orv_getopt_auto_t *) {}
