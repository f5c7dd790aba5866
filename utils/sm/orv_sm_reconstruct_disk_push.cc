/*
 * orv_sm_reconstruct_disk_push: hands the reconstruction of one object to
 * a reconstruction worker (or a storage manager), the manager the object
 * id's device id names. It reads the object's map with get_caps, pushes a
 * batch of that one object whose rebuilt component goes to the destination
 * device, and prints the push's status; it exits with 1 for any failure, a
 * refused get_caps or push included.
 */
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "utils/sm/orv_sm_comp_result.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"
#include "utils/sm/orv_sm_util.h"

namespace {

/* get_caps asks for the map only. */
constexpr orv_uint16_t GET_CAPS_MAP_ONLY = 0x200;
constexpr orv_uint64_t ALL_BITS = ~0ull;

struct push_opts {
    orv_stor_obj_id_t obj = {};
    orv_mgr_id_t dest = 0;
};

/* One block of the main pool with its size, for the free. */
struct block {
    void *p;
    size_t size;
};

/* The push request's records: obj_info, grp_info, parity_group_info, map,
 * the rebuild index, dev_table, grp_table. */
constexpr int NBLOCKS = 7;

struct push_run {
    orv_sm_tool_t tool;
    orv_sm_get_caps_res_t caps;
    block blocks[NBLOCKS];
    int nblocks;
};

[[noreturn]] void finish(push_run *r, orv_status_t st)
{
    orv_sm_get_caps_res_free(&r->caps);
    while (r->nblocks > 0) {
        const block &b = r->blocks[--r->nblocks];
        orv_free(b.p, b.size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_sm_tool_exit(&r->tool, st);
}

/* count records of size bytes (at least one block is taken, so an empty
 * map has storage too); a failure prints its message (no line end) and
 * ends the tool. */
template <typename T> T *records(push_run *r, orv_uint32_t count, const char *what)
{
    const size_t size = (size_t)(count == 0 ? 1 : count) * sizeof(T);
    void *p = orv_malloc_zero(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (p == nullptr) {
        orv_printf("%s: malloc failed for %s", orv_progname, what);
        finish(r, ORV_E_NOMEM);
    }
    r->blocks[r->nblocks++] = {p, size};
    return static_cast<T *>(p);
}

/* Steps up to the credentials, in this tool's order; each failure ends it. */
void start(push_run *r)
{
    orv_sm_tool_t *t = &r->tool;
    memset(t, 0, sizeof(*t));
    t->bringup = orv_sm_tool_bringup_find("orv_sm_reconstruct_disk_push");
    orv_status_t st = orv_sm_tool_common_init(t);
    if (st != ORV_OK)
        finish(r, st);
    if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK) {
        orv_printf("failed orv_sec_set_binary_type: ~E\n", st);
        finish(r, st);
    }
    /* The security module is not on the list: the tool stops it itself. */
    if ((st = orv_sec_init()) != ORV_OK) {
        orv_printf("%s: cannot init security module: ~E\n", orv_progname, st);
        finish(r, st);
    }
    t->direct[t->ndirect++] = ORV_SM_TOOL_LAYER_SEC;
    t->prefix = "reconstruct_disk";
    if ((st = orv_sm_tool_shutdown_list(t)) != ORV_OK ||
        (st = orv_sm_tool_layer(t, ORV_SM_TOOL_LAYER_RM_CLIENT, ORV_FALSE)) != ORV_OK ||
        (st = orv_sm_tool_layer(t, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE)) != ORV_OK)
        finish(r, st);
    st = sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_FM, &t->creds, &t->sec_flags, ORV_FILE_LINE);
    if (st != ORV_OK) {
        t->creds = nullptr;
        orv_printf("reconstruct_disk: can't get sec_creds: ~E\n", st);
        finish(r, st);
    }
}

} // namespace

int orv_sm_reconstruct_disk_push_main(int argc, char **argv)
{
    static push_opts o;
    static push_run r;
    static orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    orv_add_mandatory_arg(&os, "obj-id", "storage manager ID", ORV_ARG_STOR_ID, &o.obj);
    orv_add_mandatory_arg(&os, "dest-osd-id", "destination osd ID", ORV_ARG_MGR_ID, &o.dest);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    start(&r);
    orv_sm_tool_t *t = &r.tool;

    orv_sm_get_caps_args_t ga = {};
    ga.target_mgr = o.obj.dev_id;
    ga.obj_id = o.obj;
    ga.options = GET_CAPS_MAP_ONLY;
    orv_status_t st = _orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, t->creds, t->sec_flags, nullptr, &ga, nullptr,
                                       nullptr, nullptr, &r.caps);
    if (st == ORV_OK)
        st = r.caps.status;
    if (st != ORV_OK) {
        orv_printf("%s: orv_sm_get_caps(~I) failed: ~E\n", orv_progname, &o.obj, st);
        finish(&r, st);
    }

    const orv_agg_full_map_t *map = &r.caps.cap.map;
    const orv_uint32_t n = map->components.data != nullptr ? map->components.size : 0;
    auto *obj = records<orv_sm_reconstruct_disk_obj_info_t>(&r, 1, "obj_info.data");
    auto *grp = records<orv_sm_reconstruct_disk_grp_info_t>(&r, 1, "objs.data");
    auto *pg = records<orv_sm_reconstruct_disk_parity_group_info_t>(
        &r, 1, "obj_info.data[0].grp_info.data[0].parity_group_info.data");
    auto *comps = records<orv_sm_reconstruct_disk_comp_info_t>(
        &r, n, "obj_info.data[0].grp_info.data[0].parity_group_info.data[0].map.data");
    auto *rebuild = records<orv_uint32_t>(
        &r, 1, "obj_info.data[0].grp_info.data[0].parity_group_info.data[0].dev_index.data");
    /* The destination's first place among the components, else a new last
     * entry of the device table. */
    orv_uint32_t at = 0;
    while (at < n && map->components.data[at].dev_id != o.dest)
        at++;
    const orv_uint32_t ndevs = at < n ? n : n + 1;
    auto *devs = records<orv_stor_dev_id_t>(&r, ndevs, "dev_table.data");
    auto *grps = records<orv_uint32_t>(&r, 1, "grp_table.data");

    for (orv_uint32_t i = 0; i < n; i++) {
        comps[i].comp_index = (orv_uint16_t)i;
        comps[i].value1 = ALL_BITS;
        devs[i] = map->components.data[i].dev_id;
    }
    if (at == n)
        devs[n] = o.dest;
    *rebuild = at;
    *grps = o.obj.grp_id;
    pg->map = {n, comps};
    pg->dev_index = {1, rebuild};
    grp->parity_group_info = {1, pg};
    obj->obj_uniq = o.obj.obj_id;
    obj->grp_info = {1, grp};
    obj->layout_hdr = map->layout_hdr;
    orv_sm_get_caps_res_free(&r.caps);

    orv_sm_reconstruct_worker_push_args_t pa = {};
    pa.target_mgr = o.obj.dev_id;
    pa.param6 = 1;
    pa.obj_info = {1, obj};
    pa.dev_table = {ndevs, devs};
    pa.grp_table = {1, grps};
    orv_sm_reconstruct_worker_push_res_t res = {};
    st = _orv_sm_reconstruct_worker_push(ORV_FILE_LINE, 0, 1, 1, nullptr, t->creds, t->sec_flags, nullptr, &pa,
                                         nullptr, nullptr, nullptr, &res);
    if (st == ORV_OK)
        st = res.status;
    if (!orv_sm_status_from_reply(st))
        orv_printf("reconstruct_disk: orv_sm_reconstruct_worker_push failed: ~E\n", st);
    else
        orv_printf("reconstruct_worker_push returned status ~E\n", st);
    finish(&r, st);
}
