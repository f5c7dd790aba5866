/*
 * The module has no manager runtime (mgr/common/ is built into the
 * programs only): its option block keeps the "mgr-unit-*" slot, which
 * nothing here registers or applies.
 */
#include "common/orv_getopt_auto.h"

void orv_getopt_setup_mgr_unit_default_opts(orv_optset_t *) {}
void orv_getopt_mgr_unit_apply_auto(orv_getopt_auto_t *) {}
