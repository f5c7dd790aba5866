/*
 * orv_sm_remove_orphan_groups: removes from one storage manager the object
 * groups the realm manager no longer knows, or with "-n" only reports
 * them. The known set is every volume's root group and the groups of its
 * clones; a listed group outside it is removed only after the realm
 * manager, asked for that group alone, answers that it does not exist, so
 * a group made since the set was collected (a new volume's, a new
 * snapshot's) is kept. Every group is reported on one line; the tool exits
 * with 1 for any failure, a failed removal included.
 */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"
#include "utils/sm/orv_sm_util.h"

namespace {

constexpr orv_uint32_t LIST_CHUNK = 100;
/* The realm manager's answers for a group that does not exist (an object
 * group, a snapshot's). */
constexpr orv_status_t RM_NO_GROUP = 11030, RM_NO_SNAPSHOT = 11051;

struct orphan_opts {
    orv_mgr_id_t sm_id = 0;
    int dry_run = 0;
};

struct orphan_run {
    orv_sm_tool_t tool;
    orv_rm_volume_list_per_chunk_fast_res_t volumes;
    orv_uint32_t *known;
    orv_uint32_t nknown;
};

[[noreturn]] void finish(orphan_run *r, orv_status_t st)
{
    if (r->known != nullptr)
        orv_free(r->known, (size_t)r->nknown * sizeof(*r->known), ORV_MEM_POOL_ID__ORV_MAIN);
    r->known = nullptr;
    orv_rm_volume_list_per_chunk_fast_res_free(&r->volumes);
    orv_sm_tool_exit(&r->tool, st);
}

bool is_known(const orphan_run *r, orv_uint32_t grp)
{
    for (orv_uint32_t i = 0; i < r->nknown; i++)
        if (r->known[i] == grp)
            return true;
    return false;
}

/* The known set grown by room more entries (old ones copied). */
orv_status_t grow_known(orphan_run *r, orv_uint32_t room)
{
    const orv_uint32_t want = r->nknown + room;
    auto *grown = static_cast<orv_uint32_t *>(
        orv_malloc_zero((size_t)(want == 0 ? 1 : want) * sizeof(orv_uint32_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (grown == nullptr) {
        orv_printf("Could not allocate ~u grp ids\n", want);
        return ORV_E_NOMEM;
    }
    if (r->known != nullptr) {
        memcpy(grown, r->known, (size_t)r->nknown * sizeof(orv_uint32_t));
        orv_free(r->known, (size_t)r->nknown * sizeof(*r->known), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    r->known = grown;
    return ORV_OK;
}

void add_known(orphan_run *r, orv_uint32_t grp)
{
    if (is_known(r, grp))
        return;
    r->known[r->nknown++] = grp;
    orv_printf("Added grp 0x~x\n", grp);
}

/* The volume's root group and its clones' groups into the known set. */
orv_status_t collect_volume(orphan_run *r, const orv_volume_info_t *vol)
{
    orv_printf("Checking for groups related to Vol ID: ~u, Vol Grp: 0x~x\n", vol->vol_id, vol->root_obj_id.grp_id);
    orv_rm_snapshot_get_clones_args_t a = {};
    a.grp_id.dev_id = vol->root_obj_id.dev_id;
    a.grp_id.grp_id = vol->root_obj_id.grp_id;
    orv_rm_snapshot_get_clones_res_t c = {};
    orv_status_t st = _orv_rm_snapshot_get_clones(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr,
                                                  nullptr, nullptr, &c);
    if (st == ORV_OK)
        st = c.status;
    if (st != ORV_OK) {
        orv_printf("%s: orv_rm_snapshot_get_clones_clones() failed: ~E\n", orv_progname, st);
    } else {
        const orv_uint32_t n = c.clones.data != nullptr ? c.clones.size : 0;
        st = grow_known(r, n + 1);
        if (st == ORV_OK) {
            add_known(r, vol->root_obj_id.grp_id);
            for (orv_uint32_t i = 0; i < n; i++)
                add_known(r, c.clones.data[i].grp_id.grp_id);
        }
    }
    orv_rm_snapshot_get_clones_res_free(&c);
    return st;
}

/* Whether the realm manager still has the group: anything but its
 * "does not exist" answers keeps the group. */
bool rm_has_group(orv_uint32_t grp)
{
    orv_rm_ogroup_info_get_args_t a = {};
    a.ogroup_id = grp;
    orv_rm_ogroup_info_get_res_t res = {};
    orv_status_t st = _orv_rm_ogroup_info_get(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr,
                                              nullptr, nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    orv_rm_ogroup_info_get_res_free(&res);
    return st != RM_NO_GROUP && st != RM_NO_SNAPSHOT;
}

/* One listed group: kept, reported or removed. A failed removal's status,
 * else 0. */
orv_status_t handle_group(const orphan_run *r, const orphan_opts *o, const orv_stor_obj_id_t *id)
{
    orv_printf("Group ~I found and is ", id);
    if (is_known(r, id->grp_id) || rm_has_group(id->grp_id)) {
        orv_printf("known by the RM, not deleting.\n");
        return ORV_OK;
    }
    if (o->dry_run != 0) {
        orv_printf("not known by the RM, would have been removed\n");
        return ORV_OK;
    }
    orv_printf("not known by the RM, deleting\n");
    orv_sm_remove_group_args_t a = {};
    a.target_mgr = o->sm_id;
    a.group = id->grp_id;
    orv_sm_remove_group_res_t res = {};
    orv_status_t st = orv_sm_util_remove_group(0, nullptr, &a, &res);
    if (st == ORV_OK)
        st = res.status;
    if (st != ORV_OK)
        orv_printf("Error removing group 0x~x: ~E, but continuing\n", id->grp_id, st);
    return st;
}

/* The skeleton's steps with this tool's messages. */
void start(orphan_run *r)
{
    orv_sm_tool_t *t = &r->tool;
    memset(t, 0, sizeof(*t));
    t->bringup = orv_sm_tool_bringup_find("orv_sm_remove_orphan_groups");
    orv_status_t st = orv_common_init();
    if (st != ORV_OK) {
        orv_printf("%s: can't initialize common API: ~E\n", orv_progname, st);
        finish(r, st);
    }
    t->common_up = ORV_TRUE;
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK) {
        orv_printf("%s: can't set binary type: ~E\n", orv_progname, st);
        finish(r, st);
    }
    if ((st = orv_sm_tool_shutdown_list(t)) != ORV_OK ||
        (st = orv_sm_tool_layer(t, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE)) != ORV_OK ||
        (st = orv_sm_tool_layer(t, ORV_SM_TOOL_LAYER_RM_CLIENT, ORV_FALSE)) != ORV_OK)
        finish(r, st);
}

} // namespace

int orv_sm_remove_orphan_groups_main(int argc, char **argv)
{
    static orphan_opts o;
    static orphan_run r;
    static orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "sm-mgr-id", "storage manager ID", ORV_ARG_MGR_ID, &o.sm_id);
    orv_add_optional_arg(&os, "do-not-remove", 'n', "Do not actually remove groups", ORV_ARG_NONE, 0, nullptr,
                         nullptr, &o.dry_run, 0, 0);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    start(&r);

    /* The known groups, before anything is listed or removed. */
    orv_rm_volume_list_per_chunk_fast_args_t va = {};
    orv_status_t st = _orv_rm_volume_list(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &va, nullptr, nullptr,
                                          nullptr, &r.volumes);
    if (st != ORV_OK && st != r.volumes.status) {
        orv_printf("%s: orv_rm_volume_list() failed: ~E\n", orv_progname, st);
        finish(&r, st);
    }
    if (r.volumes.status != ORV_OK) {
        orv_printf("%s: orv_rm_volume_list() returned status ~E\n", orv_progname, r.volumes.status);
        finish(&r, r.volumes.status);
    }
    if (r.volumes.volumes == nullptr) {
        orv_printf("No volumes found\n");
        finish(&r, ORV_OK);
    }
    for (const orv_volume_info_list_t *v = r.volumes.volumes; v != nullptr; v = v->next)
        if ((st = collect_volume(&r, &v->vol)) != ORV_OK)
            finish(&r, st);

    orv_status_t result = ORV_OK;
    orv_sm_list_args_t la = {};
    la.target_mgr = o.sm_id;
    la.obj_id = {o.sm_id, 0, 0};
    la.start_id = 1;
    la.max_entries = LIST_CHUNK;
    for (;;) {
        orv_sm_list_res_t lr = {};
        st = orv_sm_util_list(0, nullptr, &la, &lr);
        if (st == ORV_OK)
            st = lr.status;
        if (st != ORV_OK) {
            orv_printf("Error in list from object 0x~lx, err: ~E\n", la.start_id, st);
            orv_sm_list_res_free(&lr);
            finish(&r, st);
        }
        const orv_uint32_t n = lr.obj_ids.data != nullptr ? lr.obj_ids.size : 0;
        for (orv_uint32_t i = 0; i < n; i++) {
            orv_status_t removed = handle_group(&r, &o, &lr.obj_ids.data[i]);
            if (result == ORV_OK)
                result = removed;
        }
        /* A listing that does not move on has nothing more. */
        const orv_uint64_t next = n != 0 ? (orv_uint64_t)lr.obj_ids.data[n - 1].grp_id + 1 : 0;
        orv_sm_list_res_free(&lr);
        if (next <= la.start_id)
            break;
        la.start_id = next;
    }
    finish(&r, result);
}
