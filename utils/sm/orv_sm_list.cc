/* orv_sm_list: the objects of a group, or the groups of a device or
 * brickset, from the storage manager serving one object id, batch by
 * batch, with optional attribute filters. */
#include <stdio.h>
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/user/orv_sm_attr_parse.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

struct list_opts {
    orv_stor_obj_id_t obj = {};
    char *realm = nullptr;
    orv_getopt_strlist_t *filters = nullptr;
    orv_uint32_t max_entries = 100;
    orv_uint64_t max_results = ~0ull;
    orv_uint64_t start_id = 0;
    orv_uint32_t brickset_id = 0;
    int verify_ring = 0;
    int all = 0;
    int id_only = 0;
};

int application_notes(FILE *out, const char *, orv_optset_t *)
{
    fputs("     When listing groups in a brickset, this utility\n"
          "     makes a best effort to get the ID of the SM managing\n"
          "     the group. If there is none _or_ the utility simply\n"
          "     fails to get it for any reason the SM ID is just set to 0\n",
          out);
    return 0;
}

void add_options(orv_optset_t *os, list_opts *o)
{
    orv_add_mandatory_arg(os, "obj-id", "object ID to list", ORV_ARG_STOR_ID, &o->obj);
    orv_add_optional_arg(os, "realm-name", 'r', "name of the realm", ORV_ARG_STRING, 0, nullptr, nullptr, &o->realm,
                         0, 0);
    orv_add_optional_arg(os, "filter_attr", 'a', "filter attributes (format: attrname:val[:offset:len[:mask]])",
                         ORV_ARG_ACCUM, 0, orv_getopt_strlist_accum, nullptr, &o->filters, 0, 0);
    orv_add_optional_arg(os, "max_entries", 'm', "max. entries to list at once", ORV_ARG_UINT32, 0, nullptr, nullptr,
                         &o->max_entries, 100, 0);
    orv_add_optional_arg(os, "max_results", 'n', "max. results to return", ORV_ARG_UINT64, 0, nullptr, nullptr,
                         &o->max_results, ~0ull, 0);
    orv_add_optional_arg(os, "start_id", 's', "object ID to start at", ORV_ARG_UINT64, 0, nullptr, nullptr,
                         &o->start_id, 0, 0);
    orv_add_optional_arg(os, "brickset_id", 'b',
                         "brickset to list (DCO list only, default is 0 and means all owned by SM)", ORV_ARG_UINT32,
                         0, nullptr, nullptr, &o->brickset_id, 0, 0);
    orv_add_optional_arg(os, "verify-ring", 'y', "verify the OSD ring on listed object (only valid on GCO)",
                         ORV_ARG_NONE, 0, nullptr, nullptr, &o->verify_ring, 0, 0);
    orv_add_optional_arg(os, "all", 'A', "print the whole list", ORV_ARG_NONE, 0, nullptr, nullptr, &o->all, 0, 0);
    orv_add_optional_arg(os, "print-obj-id-only", 'I', "print object id only", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &o->id_only, 0, 0);
}

struct list_run {
    orv_sm_tool_t tool;
    orv_sm_ext_attr_set_t filter;
    bool filter_up;
    orv_sm_list_args_t args;
    orv_sm_list_res_t res;
};

[[noreturn]] void finish(list_run *l, orv_status_t st)
{
    orv_sm_list_res_free(&l->res);
    if (l->filter_up)
        orv_sm_ext_attr_set_free(&l->filter);
    l->filter_up = false;
    orv_sm_tool_exit(&l->tool, st);
}

/* The entry's device id becomes its group's storage manager; on failure
 * the entry stays as it came. */
orv_status_t group_manager(list_run *l, orv_stor_obj_id_t *entry)
{
    orv_rm_ogroup_info_get_args_t a = {};
    orv_rm_ogroup_info_get_res_t r = {};
    a.ogroup_id = entry->grp_id;
    orv_status_t st = _orv_rm_ogroup_info_get(ORV_FILE_LINE, 0, 0, 0, nullptr, l->tool.creds, l->tool.sec_flags,
                                              nullptr, &a, nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st == ORV_OK)
        entry->dev_id = r.ogroup_info.sm_mgr_id;
    orv_rm_ogroup_info_get_res_free(&r);
    return st;
}

} // namespace

int orv_sm_list_main(int argc, char **argv)
{
    static list_opts o;
    static list_run l;
    static orv_uint8_t realm[ORV_SM_TOOL_REALM_BYTES];
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    os.application_usage_proc = application_notes;
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    /* The binary type comes before the common library here. */
    memset(&l.tool, 0, sizeof(l.tool));
    l.tool.bringup = orv_sm_tool_bringup_find("orv_sm_list");
    orv_status_t st = orv_sm_tool_binary_type(&l.tool, ORV_SEC_BINARY_MANAGER);
    if (st == ORV_OK)
        st = orv_sm_tool_common_init(&l.tool);
    if (st == ORV_OK)
        st = orv_sm_tool_layer(&l.tool, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_TRUE);
    if (st == ORV_OK)
        st = orv_sm_tool_creds(&l.tool, ORV_MGR_TYPE_FM);
    if (st != ORV_OK)
        finish(&l, st);

    orv_sm_ext_attr_set_init(&l.filter);
    l.filter_up = true;
    if (o.filters != nullptr) {
        st = orv_sm_attr_parse_as_ext_attr(o.filters, &l.filter);
        if (st != ORV_OK) {
            orv_printf("%s: Could not parse attribute spec: ~E\n", orv_progname, st);
            finish(&l, st);
        }
        l.args.filter = &l.filter;
    }
    const char *realm_name = nullptr;
    st = orv_sm_tool_realm_name(o.realm, realm, &realm_name);
    if (st != ORV_OK)
        finish(&l, st);

    l.args.target_mgr = o.obj.dev_id;
    l.args.obj_id = o.obj;
    l.args.brickset_id = o.brickset_id;
    l.args.start_id = o.start_id;
    l.args.max_entries = o.max_entries;
    l.args.options = o.verify_ring != 0 ? 0x200 : 0;
    const bool group_listing = o.obj.grp_id != 0;
    orv_uint64_t examined = 0;
    /* A failed group look-up fails the run, even when later ones succeed:
     * the printed ids of such entries are not managers. */
    orv_status_t lookup_failed = ORV_OK;
    for (;;) {
        memset(&l.res, 0, sizeof(l.res));
        st = _orv_sm_list(ORV_FILE_LINE, 0, 0, 0, realm_name, l.tool.creds, l.tool.sec_flags, nullptr, &l.args,
                          nullptr, nullptr, nullptr, &l.res);
        if (st == ORV_OK)
            st = l.res.status;
        if (st != ORV_OK) {
            orv_printf("%s: sm_list returned unsuccessfully with ~E\n", orv_progname, st);
            finish(&l, st);
        }
        const orv_uint32_t n = l.res.obj_ids.size;
        if (n == 0 || l.res.obj_ids.data == nullptr)
            break;
        for (orv_uint32_t i = 0; o.all != 0 && i < n && examined < o.max_results; i++, examined++) {
            orv_stor_obj_id_t *entry = &l.res.obj_ids.data[i];
            if (o.brickset_id != 0) {
                orv_status_t ls = group_manager(&l, entry);
                if (ls != ORV_OK)
                    lookup_failed = ls;
            } else if (l.args.filter != nullptr && (group_listing ? entry->obj_id == 0 : entry->grp_id == 0)) {
                continue;
            }
            if (o.id_only != 0)
                orv_printf("~I\n", entry);
            else
                orv_printf("  entry ~u: ~I\n", i, entry);
        }
        const orv_stor_obj_id_t *last = &l.res.obj_ids.data[n - 1];
        const orv_uint64_t next =
            group_listing ? last->obj_id + 1 : (orv_uint64_t)(orv_uint32_t)last->grp_id + 1;
        /* A start that does not move on (past the largest object number it
         * wraps to 0; a reply behind its start) would list the same again. */
        const bool moved = next > l.args.start_id;
        l.args.start_id = next;
        orv_sm_list_res_free(&l.res);
        memset(&l.res, 0, sizeof(l.res));
        if (o.all == 0 || examined >= o.max_results || !moved)
            break;
    }
    finish(&l, lookup_failed);
}
