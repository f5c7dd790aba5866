/*
 * Allocators of the security operation set's argument records with a group
 * list. They build a template of the requested shape and hand it to the
 * shaped allocator, so the record and its one block are laid out exactly
 * as the generated T_dup lays them out and the generated T_free releases
 * them.
 */
#include "rpc/sec/orv_sec_ops_mem.h"

#include "common/orv_codec_shape.h"
#include "common/orv_identity.h"

namespace {

/* T is one of the four argument records; Id its identity member. */
template <typename T, orv_identity_t T::*Id>
orv_status_t orv_sec_groups_args_alloc(orv_identity_type_t id_type, orv_user_groups_type_t groups_type,
                                       orv_rpc_arrdim_t gids_size, orv_rpc_arrdim_t sids_size,
                                       orv_status_t (*size_core)(const T *, size_t *), T **the_struct)
{
    if (the_struct == nullptr)
        return ORV_E_INVAL;
    if (id_type > ORV_IDENTITY_TYPE_MAX)
        orv_codec_bad_union("orv_identity_u");
    if (!orv_user_groups_t_type_valid(groups_type))
        orv_codec_bad_union("orv_user_groups_u");
    T tmpl = {};
    (tmpl.*Id).type = id_type;
    tmpl.groups.type = groups_type;
    if (groups_type == ORV_USER_GROUPS_TYPE_UNIX)
        tmpl.groups.u.gids.size = gids_size;
    else if (groups_type == ORV_USER_GROUPS_TYPE_WIN)
        tmpl.groups.u.group_sids.size = sids_size;
    return orv_codec_alloc_shaped(&tmpl, the_struct, size_core,
                                  [](T *dst, const T *t, orv_uint8_t *block, size_t *used) {
                                      auto none = [](auto *, const auto *, orv_uint8_t *, size_t *) {};
                                      (dst->*Id).type = (t->*Id).type;
                                      dst->groups.type = t->groups.type;
                                      if (t->groups.type == ORV_USER_GROUPS_TYPE_UNIX)
                                          orv_codec_shape_elements(&dst->groups.u.gids, &t->groups.u.gids, block,
                                                                   used, none);
                                      else if (t->groups.type == ORV_USER_GROUPS_TYPE_WIN)
                                          orv_codec_shape_elements(&dst->groups.u.group_sids,
                                                                   &t->groups.u.group_sids, block, used, none);
                                  });
}

}  // namespace

orv_status_t orv_sec_unix_send_uid_rpc_args_v1_t_alloc(orv_identity_type_t user_type, orv_user_groups_type_t groups_type,
                                                       orv_rpc_arrdim_t groups_u_gids_size,
                                                       orv_rpc_arrdim_t groups_u_group_sids_size,
                                                       orv_sec_unix_send_uid_rpc_args_v1_t **the_struct)
{
    return orv_sec_groups_args_alloc<orv_sec_unix_send_uid_rpc_args_v1_t, &orv_sec_unix_send_uid_rpc_args_v1_t::user>(
        user_type, groups_type, groups_u_gids_size, groups_u_group_sids_size,
        orv_sec_unix_send_uid_rpc_args_v1_t_get_size_core, the_struct);
}

orv_status_t orv_sec_unix_send_uid_rpc_args_v2_t_alloc(orv_identity_type_t user_type, orv_user_groups_type_t groups_type,
                                                       orv_rpc_arrdim_t groups_u_gids_size,
                                                       orv_rpc_arrdim_t groups_u_group_sids_size,
                                                       orv_sec_unix_send_uid_rpc_args_v2_t **the_struct)
{
    return orv_sec_groups_args_alloc<orv_sec_unix_send_uid_rpc_args_v2_t, &orv_sec_unix_send_uid_rpc_args_v2_t::user>(
        user_type, groups_type, groups_u_gids_size, groups_u_group_sids_size,
        orv_sec_unix_send_uid_rpc_args_v2_t_get_size_core, the_struct);
}

orv_status_t orv_sec_nokrb5_send_caller_rpc_args_v1_t_alloc(orv_identity_type_t caller_type,
                                                            orv_user_groups_type_t groups_type,
                                                            orv_rpc_arrdim_t groups_u_gids_size,
                                                            orv_rpc_arrdim_t groups_u_group_sids_size,
                                                            orv_sec_nokrb5_send_caller_rpc_args_v1_t **the_struct)
{
    return orv_sec_groups_args_alloc<orv_sec_nokrb5_send_caller_rpc_args_v1_t,
                                     &orv_sec_nokrb5_send_caller_rpc_args_v1_t::caller>(
        caller_type, groups_type, groups_u_gids_size, groups_u_group_sids_size,
        orv_sec_nokrb5_send_caller_rpc_args_v1_t_get_size_core, the_struct);
}

orv_status_t orv_sec_nokrb5_send_caller_rpc_args_v2_t_alloc(orv_identity_type_t caller_type,
                                                            orv_user_groups_type_t groups_type,
                                                            orv_rpc_arrdim_t groups_u_gids_size,
                                                            orv_rpc_arrdim_t groups_u_group_sids_size,
                                                            orv_sec_nokrb5_send_caller_rpc_args_v2_t **the_struct)
{
    return orv_sec_groups_args_alloc<orv_sec_nokrb5_send_caller_rpc_args_v2_t,
                                     &orv_sec_nokrb5_send_caller_rpc_args_v2_t::caller>(
        caller_type, groups_type, groups_u_gids_size, groups_u_group_sids_size,
        orv_sec_nokrb5_send_caller_rpc_args_v2_t_get_size_core, the_struct);
}
