/*
 * The bind cache's options: where the user-space configuration reader
 * finds the realm-manager configuration, a single realm-manager address,
 * the sweeper's target number of bindings, and whether storage sessions
 * must be authenticated. The kernel only stores the
 * first three (and takes the configuration record the block points to).
 */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

char orv_rm_bindcache_config_dir[4096];
char orv_rm_bindcache_config_name[255];
char orv_rm_bindcache_direct_rmaddr[255];

extern orv_uint32_t orv_rm_bindcache_max_bindings;

namespace {

/* At most size - 1 characters of src (or dflt when src is empty). */
void copy_opt(char *dst, size_t size, const char *src, const char *dflt)
{
    const char *from = src[0] != 0 ? src : dflt;
    size_t n = strnlen(from, size - 1);
    memcpy(dst, from, n);
    dst[n] = 0;
}

} // namespace

void orv_getopt_setup_bindcache_default_opts(orv_optset_t *optset)
{
    orv_rm_bindcache_auto_opts_t *o = &optset->auto_opts->rm_bindcache_auto_opts;
    orv_add_optional_arg(optset, "bindcache-config-dir", 0, "directory of initial RM config", ORV_ARG_STRING_BUF, 1,
                         nullptr, nullptr, o->config_dir, "/var/orv", (int)sizeof(o->config_dir));
    orv_add_option_env_var(optset, "bindcache-config-dir", "ORV_BINDCACHE_CONFIG_DIR");
    orv_add_optional_arg(optset, "bindcache-config-name", 0, "filename of initial RM config", ORV_ARG_STRING_BUF, 1,
                         nullptr, nullptr, o->config_name, "orv_rm_client_config.cfg", (int)sizeof(o->config_name));
    orv_add_option_env_var(optset, "bindcache-config-name", "ORV_BINDCACHE_CONFIG_NAME");
    orv_add_optional_arg(optset, "bindcache-rm-addr", 0, "single RM address for RM config (addr or addr:port)",
                         ORV_ARG_STRING_BUF, 1, nullptr, nullptr, o->direct_rmaddr, "", (int)sizeof(o->direct_rmaddr));
    orv_add_option_env_var(optset, "bindcache-rm-addr", "ORV_BINDCACHE_RM_ADDR");
    orv_add_optional_arg(optset, "bindcache-max-bindings", 0, "target max # bindings in bindcache", ORV_ARG_UINT32, 1,
                         nullptr, nullptr, &orv_rm_bindcache_max_bindings, 500, 0);
    orv_add_option_env_var(optset, "bindcache-max-bindings", "ORV_BINDCACHE_MAX_BINDINGS");
    /* Off keeps sessions whose device chose no authentication (logged). */
    orv_add_optional_arg(optset, "bindcache-ips-require-auth", 0,
                         "refuse storage sessions without authentication and a header-digest key", ORV_ARG_BOOL, 1,
                         nullptr, nullptr, &orv_rm_bindcache_ips_require_auth, 0, 0);
    orv_add_option_env_var(optset, "bindcache-ips-require-auth", "ORV_BINDCACHE_IPS_REQUIRE_AUTH");
}

void orv_getopt_bindcache_apply_auto(orv_getopt_auto_t *auto_opts)
{
    const orv_rm_bindcache_auto_opts_t *o = &auto_opts->rm_bindcache_auto_opts;
    copy_opt(orv_rm_bindcache_config_dir, sizeof(orv_rm_bindcache_config_dir), o->config_dir, "/var/orv");
    copy_opt(orv_rm_bindcache_config_name, sizeof(orv_rm_bindcache_config_name), o->config_name,
             "orv_rm_client_config.cfg");
    copy_opt(orv_rm_bindcache_direct_rmaddr, sizeof(orv_rm_bindcache_direct_rmaddr), o->direct_rmaddr, "");
    if (o->config != nullptr)
        orv_rm_bindcache_set_auto_config(static_cast<const orv_rm_bindcache_config_t *>(o->config));
}
