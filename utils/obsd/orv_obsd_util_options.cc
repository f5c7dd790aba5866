/* The library's options and the request for every readable attribute. */
#include <string.h>

#include "utils/obsd/orv_obsd_util.h"

void orv_obsd_util_add_options(orv_optset_t *optset, orv_obsd_util_t *ctx)
{
    /* Zeroed: the result set and the request are empty. */
    memset((void *)ctx, 0, sizeof(*ctx));
    orv_add_mandatory_arg(optset, "obj-id", "object ID", ORV_ARG_STOR_ID, &ctx->obj_id);
    orv_add_optional_arg(optset, "no-creds", 0, "don't attempt to get mgr creds", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &ctx->no_creds, 0, 0);
    orv_add_optional_arg(optset, "bucket", 0, "OSD bucket for block accounting", ORV_ARG_UINT8, 0, nullptr, nullptr,
                         &ctx->bucket, 0, 0);
    orv_add_optional_arg(optset, "osd-address", 'a', "address of OSD", ORV_ARG_STRING, 0, nullptr, nullptr,
                         &ctx->osd_address, nullptr, 0);
    orv_add_optional_arg(optset, "osd-port", 'p', "port of OSD", ORV_ARG_STRING, 0, nullptr, nullptr, &ctx->osd_port,
                         "3260", 0);
    orv_add_optional_arg(optset, "osd-scope-id", 0, "IPv6 scope id of OSD", ORV_ARG_STRING, 0, nullptr, nullptr,
                         &ctx->osd_scope_id, "0", 0);
    /* A device reached by address is not looked up at the realm manager:
     * its key is the tool's to give. */
    orv_add_optional_arg(optset, "osd-key-file", 0,
                         "file of the 256-byte basis key of the OSD at osd-address (not readable by group or others)",
                         ORV_ARG_STRING, 0, nullptr, nullptr, &ctx->osd_key_file, nullptr, 0);
}

void orv_obsd_util_add_attr_options(orv_optset_t *optset, orv_obsd_util_t *ctx)
{
    orv_add_optional_arg(optset, "ret-attr", 0, "attributes to return", ORV_ARG_ACCUM, 0, orv_getopt_strlist_accum,
                         nullptr, &ctx->ret_attrs, 0, 0);
    orv_add_optional_arg(optset, "all-attrs", 'A', "list all readable attributes on object", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &ctx->all_attrs, 0, 0);
}

void orv_obsd_util_all_attrs_spec(const orv_obsd_util_t *ctx, orv_sm_attr_spec_t *spec)
{
    memset(spec, 0, sizeof(*spec));
    const orv_stor_obj_id_t &id = ctx->obj_id;
    if (id.obj_id != 0) {
        spec->type = ORV_OBSD_UTIL_KIND_OBJECT;
        orv_stor_attr_spec_obj_t &o = spec->u.obj;
        o.common_max_vers = o.agg_max_vers = o.shadow_max_vers = o.sm_map_max_vers = o.fs_obj_max_vers = 1;
        o.fs_dev_max_vers = o.fs_dir_max_vers = o.fs_ace_max_vers = o.fs_parent_info_max_vers = 1;
        o.common = o.agg = o.shadow = o.sm_map = o.fs_obj = 0xFFFFFFFFu;
        o.fs_dev = o.fs_dir = o.fs_ace = o.fs_parent_info = 0xFFFFFFFFu;
    } else if (id.grp_id != 0) {
        spec->type = ORV_OBSD_UTIL_KIND_GROUP;
        orv_stor_attr_spec_gco_t &g = spec->u.gco;
        g.common_max_vers = g.shadow_max_vers = g.fs_max_vers = 1;
        g.common = 0xFFF8FFFFu;
        g.shadow = 0xFFFFFFFFu;
        g.fs = 0x000000FFu;
    } else {
        spec->type = ORV_OBSD_UTIL_KIND_DEVICE;
        orv_stor_attr_spec_dco_t &d = spec->u.dco;
        d.common_max_vers = d.bucket_max_vers = d.conf_max_vers = 1;
        d.common = 0xF9FFFFFFu;
        d.bucket = d.conf = 0xFFFFFFFFu;
    }
}
