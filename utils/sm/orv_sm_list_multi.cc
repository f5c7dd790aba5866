/* orv_sm_list_multi: the objects of several groups (given, or a volume and
 * all its snapshots) from one storage manager, with share counts. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/util/tools/orv_rm_util.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

struct multi_opts {
    orv_mgr_id_t sm_id = 0;
    char *realm = nullptr;
    orv_uint32_t max_entries = 100;
    orv_uint32_t min_entries = 0;
    orv_uint64_t max_results = ~0ull;
    orv_uint64_t start_id = 0;
    orv_uint32_t brickset_id = 0;
    int broken_rings = 0;
    int damaged = 0;
    int print = 0;
    int all = 0;
    char *group_list = nullptr;
    char *volume = nullptr;
};

void add_options(orv_optset_t *os, multi_opts *o)
{
    orv_add_mandatory_arg(os, "sm_id", "The ID of the SM to use", ORV_ARG_MGR_ID, &o->sm_id);
    const struct {
        const char *name;
        char letter;
        int type;
        void *addr;
        orv_uint64_t defval;
        const char *descrip;
    } rows[] = {
        {"realm-name", 'r', ORV_ARG_STRING, &o->realm, 0, "name of the realm"},
        {"max_entries", 'm', ORV_ARG_UINT32, &o->max_entries, 100, "max entries to list at once"},
        {"min_entries", 'i', ORV_ARG_UINT32, &o->min_entries, 0,
         "min entries to list at once (stop listing from the OSDs once we have at least this many results)"},
        {"max_results", 'n', ORV_ARG_UINT64, &o->max_results, ~0ull, "max results to return"},
        {"start_id", 's', ORV_ARG_UINT64, &o->start_id, 0, "object ID to start at"},
        {"brickset_id", 'b', ORV_ARG_UINT32, &o->brickset_id, 0,
         "brickset to list (DCO list only, default is 0 and means all owned by SM)"},
        {"broken-rings", 'x', ORV_ARG_NONE, &o->broken_rings, 0, "only return objects with broken oid rings"},
        {"damaged", 'd', ORV_ARG_NONE, &o->damaged, 0,
         "include damaged objects in the results (can only be used with --broken-rings)"},
        {"print", 'p', ORV_ARG_NONE, &o->print, 0, "print the list"},
        {"all", 'A', ORV_ARG_NONE, &o->all, 0, "list all objects"},
        {"group-list", 'g', ORV_ARG_STRING, &o->group_list, 0, "list of groups to list over, separated by spaces"},
        {"volume", 'v', ORV_ARG_STRING, &o->volume, 0, "list over this live volume and all of its snapshots"},
    };
    for (const auto &r : rows)
        _orv_add_optional_arg(os, r.name, r.letter, r.descrip, r.type, 0, nullptr, nullptr, r.addr, r.defval, 0,
                              ORV_FILE_LINE);
}

struct multi_run {
    orv_sm_tool_t tool;
    orv_stor_obj_grp_id_t *groups;
    orv_uint32_t ngroups;
    orv_volume_info_t vol;
    orv_sm_list_multi_args_t args;
    orv_sm_list_multi_res_t res;
};

[[noreturn]] void finish(multi_run *m, orv_status_t st)
{
    orv_sm_list_multi_res_free(&m->res);
    if (m->groups != nullptr)
        orv_free(m->groups, (size_t)m->ngroups * sizeof(*m->groups), ORV_MEM_POOL_ID__ORV_MAIN);
    m->groups = nullptr;
    orv_volume_info_t_free(&m->vol);
    orv_sm_tool_exit(&m->tool, st);
}

orv_status_t alloc_groups(multi_run *m, orv_uint32_t n)
{
    m->groups = static_cast<orv_stor_obj_grp_id_t *>(
        orv_malloc_zero((size_t)(n == 0 ? 1 : n) * sizeof(*m->groups), ORV_MEM_POOL_ID__ORV_MAIN));
    m->ngroups = m->groups != nullptr ? (n == 0 ? 1 : n) : 0;
    return m->groups != nullptr ? ORV_OK : ORV_E_NOMEM;
}

/* The volume's root group and its snapshots' groups, newest clone last in
 * the reply and first here. */
orv_status_t volume_groups(multi_run *m, const char *volume, orv_uint32_t *count)
{
    orv_status_t st = orv_rm_util_volume_get_by_name(volume, 0, &m->vol);
    if (st != ORV_OK) {
        orv_printf("Error getting info for volume %s: ~E\n", volume, st);
        return st;
    }
    orv_rm_snapshot_get_clones_args_t a = {};
    orv_rm_snapshot_get_clones_res_t r = {};
    a.grp_id.grp_id = m->vol.root_obj_id.grp_id;
    st = _orv_rm_snapshot_get_clones(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                     nullptr, &r);
    if (r.status != ORV_OK)
        st = r.status;
    if (st != ORV_OK) {
        orv_printf("Error getting clonse of volume %s: ~E\n", volume, st);
        orv_rm_snapshot_get_clones_res_free(&r);
        return st;
    }
    const orv_uint32_t n = r.clones.data != nullptr ? r.clones.size : 0;
    st = alloc_groups(m, n);
    if (st != ORV_OK)
        orv_printf("Error allocating memory for snapshot groups\n");
    for (orv_uint32_t i = 0; st == ORV_OK && i < n; i++)
        m->groups[i] = r.clones.data[n - 1 - i].grp_id.grp_id;
    *count = n;
    orv_rm_snapshot_get_clones_res_free(&r);
    return st;
}

/* The space-separated decimal group ids; a token that is not a group id
 * is refused before any request. */
orv_status_t listed_groups(multi_run *m, const char *text, orv_uint32_t *count)
{
    orv_uint32_t n = 0;
    for (const char *p = text; *p != '\0';) {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        n++;
        while (*p != ' ' && *p != '\0')
            p++;
    }
    if (alloc_groups(m, n) != ORV_OK) {
        orv_printf("Error allocating memory for groups\n");
        return ORV_E_NOMEM;
    }
    orv_uint32_t k = 0;
    for (const char *p = text; *p != '\0';) {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != ' ' && *p != '\0')
            p++;
        char *end = nullptr;
        errno = 0;
        const long v = strtol(start, &end, 10);
        if (end != p || errno != 0 || v < 0 || (unsigned long)v > 0xffffffffUL) {
            orv_printf("%s: invalid group id \"%.*s\" in group-list\n", orv_progname, (int)(p - start), start);
            return ORV_E_PARSE;
        }
        m->groups[k++] = (orv_stor_obj_grp_id_t)v;
    }
    *count = n;
    return ORV_OK;
}

} // namespace

int orv_sm_list_multi_main(int argc, char **argv)
{
    static multi_opts o;
    static multi_run m;
    static orv_uint8_t realm[ORV_SM_TOOL_REALM_BYTES];
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);

    orv_sm_tool_start(&m.tool, orv_sm_tool_bringup_find("orv_sm_list_multi"));
    orv_status_t st = ORV_OK;
    const char *realm_name = nullptr;
    st = orv_sm_tool_realm_name(o.realm, realm, &realm_name);
    if (st != ORV_OK)
        finish(&m, st);

    orv_uint32_t count = 0;
    if (o.volume != nullptr) {
        st = volume_groups(&m, o.volume, &count);
    } else if (o.group_list != nullptr) {
        st = listed_groups(&m, o.group_list, &count);
    } else {
        orv_printf("Must specify either group-list or volume name\n");
        st = ORV_E_INVAL;
    }
    if (st != ORV_OK)
        finish(&m, st);

    m.args.target_mgr = o.sm_id;
    m.args.groups = {count, m.groups};
    m.args.start_id = o.start_id;
    m.args.max_entries = o.max_entries;
    m.args.min_entries = o.min_entries != 0 ? o.min_entries : o.max_entries;
    m.args.options = (orv_uint16_t)((o.broken_rings != 0 ? 0x100 : 0) | (o.damaged != 0 ? 0x400 : 0));
    orv_uint64_t t = 0;
    for (;;) {
        memset(&m.res, 0, sizeof(m.res));
        st = _orv_sm_list_multi(ORV_FILE_LINE, 0, 0, 0, realm_name, m.tool.creds, m.tool.sec_flags, nullptr,
                                &m.args, nullptr, nullptr, nullptr, &m.res);
        if (st == ORV_OK)
            st = m.res.status;
        if (st != ORV_OK) {
            orv_printf("%s: sm_list returned unsuccessfully with ~E\n", orv_progname, st);
            finish(&m, st);
        }
        const orv_uint32_t nids = m.res.obj_ids.data != nullptr ? m.res.obj_ids.size : 0;
        const orv_uint32_t nshares = m.res.share_counts.data != nullptr ? m.res.share_counts.size : 0;
        const orv_uint32_t ncounts = m.res.num_objs.data != nullptr ? m.res.num_objs.size : 0;
        if (nids == 0)
            break;
        /* Group l's results are the first num_objs[l] of its max_entries
         * slots; counts and slots the reply does not hold are not read. */
        for (orv_uint32_t l = 0; l < count && l < ncounts; l++) {
            const orv_uint32_t in_group = m.res.num_objs.data[l];
            for (orv_uint32_t s = 0; s < o.max_entries && s < in_group; s++) {
                const orv_uint64_t idx = (orv_uint64_t)l * o.max_entries + s;
                if (idx >= nids)
                    break;
                const orv_stor_obj_id_t *id = &m.res.obj_ids.data[idx];
                t++;
                if (o.print != 0 && t <= o.max_results)
                    orv_printf("~I share_count: ~u, num_results ~lu, index ~u\n", id,
                               idx < nshares ? (orv_uint32_t)m.res.share_counts.data[idx] : 0u, t,
                               (orv_uint32_t)idx);
                if (id->obj_id >= m.args.start_id)
                    m.args.start_id = id->obj_id + 1;
            }
        }
        if ((m.res.list_flags & 1) == 0)
            break;
        orv_sm_list_multi_res_free(&m.res);
        memset(&m.res, 0, sizeof(m.res));
        if (o.all == 0 && t >= o.max_results)
            break;
    }
    finish(&m, ORV_OK);
}
