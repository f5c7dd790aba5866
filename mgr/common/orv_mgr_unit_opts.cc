/*
 * The manager-unit module's options: four flags that make the type's,
 * the unit's stop, shutdown and finalize lists run verbose. Kept apart
 * from the module so that a program's option block does not pull the
 * manager runtime in.
 */
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit_module.h"

orv_bool_t orv_mgr_type_shutdown_verbose;
orv_bool_t orv_mgr_unit_stop_verbose;
orv_bool_t orv_mgr_unit_shutdown_verbose;
orv_bool_t orv_mgr_unit_finalize_verbose;

void orv_mgr_unit_add_options(orv_optset_t *optset)
{
    orv_mgr_unit_auto_opts_t *o = &optset->auto_opts->mgr_unit_auto_opts;
    *o = {};
    const struct {
        const char *name, *help;
        orv_uint32_t *value;
    } opts[] = {
        {"mgr-type-shutdown-verbose", "set verbose debugging for per-mgr-type shutdown lists",
         &o->mgr_type_shutdown_verbose},
        {"mgr-unit-stop-verbose", "set verbose debugging for mgr_unit->stop_list", &o->mgr_unit_stop_verbose},
        {"mgr-unit-shutdown-verbose", "set verbose debugging for mgr_unit->shutdown_list",
         &o->mgr_unit_shutdown_verbose},
        {"mgr-unit-finalize-verbose", "set verbose debugging for mgr_unit->finalize_list",
         &o->mgr_unit_finalize_verbose},
    };
    for (const auto &opt : opts)
        orv_add_optional_arg(optset, opt.name, 0, opt.help, ORV_ARG_NONE, 1, nullptr, nullptr, opt.value, 0, 0);
}

void orv_mgr_unit_apply_options(const orv_getopt_auto_t *auto_opts)
{
    const orv_mgr_unit_auto_opts_t *o = &auto_opts->mgr_unit_auto_opts;
    orv_mgr_type_shutdown_verbose = o->mgr_type_shutdown_verbose != 0;
    orv_mgr_unit_stop_verbose = o->mgr_unit_stop_verbose != 0;
    orv_mgr_unit_shutdown_verbose = o->mgr_unit_shutdown_verbose != 0;
    orv_mgr_unit_finalize_verbose = o->mgr_unit_finalize_verbose != 0;
}

void orv_getopt_setup_mgr_unit_default_opts(orv_optset_t *optset) { orv_mgr_unit_add_options(optset); }
void orv_getopt_mgr_unit_apply_auto(orv_getopt_auto_t *auto_opts) { orv_mgr_unit_apply_options(auto_opts); }
