/*
 * The default bind hooks of call profiles: they get, release and
 * deprecate bindings through the bind cache.
 */
#include "gen_cli/orv_gen_cli.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

const orv_uint8_t *realm_of(const char *realm_name)
{
    return reinterpret_cast<const orv_uint8_t *>(realm_name);
}

} // namespace

/* The target is the manager id. */
orv_status_t orv_gen_cli_call_bindcache_get_by_mgrid(orv_uint32_t flags, const char *realm_name, void *target,
                                                     const orv_timespec_t *deadline, orv_completion_t completion,
                                                     orv_rm_bindcache_res_t *res)
{
    return orv_rm_bindcache_get_wrapper(flags, realm_of(realm_name), nullptr, static_cast<orv_uint64_t *>(target),
                                        deadline, &completion, nullptr, res);
}

/* The target is an address list; the manager id only names the kind. */
orv_status_t orv_gen_cli_call_bindcache_get_by_netaddr(orv_uint32_t flags, const char *, void *target,
                                                       const orv_timespec_t *deadline, orv_completion_t completion,
                                                       orv_rm_bindcache_res_t *res)
{
    orv_uint64_t placeholder = 7;
    return orv_rm_bindcache_get_wrapper(flags | ORV_RM_BINDCACHE_F_BY_ADDR, nullptr,
                                        static_cast<const orv_net_addr_list_t *>(target), &placeholder, deadline,
                                        &completion, nullptr, res);
}

orv_status_t orv_gen_cli_call_bindcache_release_normal(orv_rm_bindcache_res_t *res, const char *)
{
    return orv_rm_client_bindcache_release(res);
}

orv_status_t orv_gen_cli_call_bindcache_deprecate_release_normal(orv_rm_bindcache_res_t *res, const char *)
{
    return orv_rm_bindcache_deprecate_wrapper(res, nullptr, 2);
}
