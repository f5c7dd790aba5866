/*
 * The device-information store's option: "devinfolib-basedir" fills the
 * module's slot of the automatic option block; applying the block hands
 * the directory to the store for its next first start.
 */
#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"

void orv_getopt_setup_devinfolib_default_opts(orv_optset_t *optset)
{
    /* An empty slot (the default) means the store's own directory. */
    orv_devinfolib_auto_opts_t *d = &optset->auto_opts->devinfolib_auto_opts;
    orv_add_optional_arg(optset, "devinfolib-basedir", 0, "directory for devinfolib storage", ORV_ARG_STRING_BUF, 1,
                         nullptr, nullptr, d->basepath, 0, (int)sizeof(d->basepath));
    orv_add_option_env_var(optset, "devinfolib-basedir", "ORV_DEVINFOLIB_BASEDIR");
    /* The store writes its keys there: a privileged program does not take
     * the directory from the environment. */
    orv_set_option_names_file(optset, "devinfolib-basedir");
}

void orv_getopt_devinfolib_apply_auto(orv_getopt_auto_t *auto_opts)
{
    orv_devinfolib_apply_basedir_option(auto_opts->devinfolib_auto_opts.basepath);
}
