/* Re-initialising an OSD: every object group removed, every bucket's free
 * space moved back. It destroys whatever the device holds, so no command
 * line reaches it; a caller that means it calls it on a context it set up. */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "obsd/common/orv_obsd_res.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "utils/obsd/orv_obsd_util.h"

namespace {

constexpr orv_uint32_t LIST_CHUNK = 100;
constexpr orv_uint16_t REMOVE_GROUP_OPTIONS = 2;
constexpr orv_stor_attr_idx_t FIRST_BUCKET = 2;

/* One command whose arguments the caller filled: the command's status,
 * else the one in its result (every result record starts with it). */
orv_status_t run(orv_obsd_util_t *ctx, orv_obsd_action_t action, void *res)
{
    ctx->wire_data.cdb.action_code = action;
    ctx->wire_data.res = res;
    orv_status_t st = orv_obsd_util_command(ctx);
    return st != ORV_OK ? st : (orv_status_t) * static_cast<const orv_uint32_t *>(res);
}

/* Removes the groups of every listed id, one list of 100 ids after another. */
orv_status_t remove_groups(orv_obsd_util_t *ctx, orv_stor_obj_id_a *ids)
{
    orv_obsd_command_t *w = &ctx->wire_data;
    orv_uint64_t start = 0;
    for (;;) {
        orv_obsd_list_res_t lr;
        memset(&lr, 0, sizeof(lr));
        lr.entries = ids->data;
        memset(&w->cdb.args, 0, sizeof(w->cdb.args));
        w->cdb.args.list.starting_id = start;
        w->cdb.args.list.max_entries = LIST_CHUNK;
        orv_status_t st = run(ctx, ORV_OBSD_LIST, &lr);
        if (st != ORV_OK) {
            orv_printf("obsd_util_reinit: list failed: ~E at ~F\n", st, ORV_FILE_LINE);
            return st;
        }
        const orv_uint32_t n = lr.count < LIST_CHUNK ? lr.count : LIST_CHUNK;
        for (orv_uint32_t i = 0; i < n; i++) {
            if (ids->data[i].grp_id == 0)
                continue;
            orv_obsd_util_release_cap(ctx);
            orv_obsd_remove_group_res_t rr;
            memset(&rr, 0, sizeof(rr));
            memset(&w->cdb.args, 0, sizeof(w->cdb.args));
            w->cdb.args.remove_group.options = REMOVE_GROUP_OPTIONS;
            w->cdb.args.remove_group.group = ids->data[i].grp_id;
            if ((st = run(ctx, ORV_OBSD_REMOVE_GROUP, &rr)) != ORV_OK) {
                orv_printf("obsd_util_reinit: can't remove group ~I: ~E at ~F\n", &ids->data[i], st, ORV_FILE_LINE);
                return st;
            }
        }
        if (lr.count != LIST_CHUNK)
            return ORV_OK;
        orv_obsd_util_release_cap(ctx);
        start = ids->data[LIST_CHUNK - 1].obj_id;
    }
}

/* Moves the free space of every bucket but the first back to bucket 0. */
orv_status_t move_space(orv_obsd_util_t *ctx, orv_sm_attr_set_t *set)
{
    orv_obsd_command_t *w = &ctx->wire_data;
    orv_sm_attr_spec_t spec;
    memset(&spec, 0, sizeof(spec));
    spec.type = ORV_OBSD_UTIL_KIND_DEVICE;
    spec.u.dco.common_max_vers = spec.u.dco.bucket_max_vers = 1;
    spec.u.dco.common = 0x1800;
    spec.u.dco.bucket = 0xFFFFFFFFu;
    orv_obsd_getattr_res_t gr;
    memset(&gr, 0, sizeof(gr));
    gr.attributes = set;
    memset(&w->cdb.args, 0, sizeof(w->cdb.args));
    w->cdb.args.getattr.obj_id = {ctx->obj_id.dev_id, ctx->obj_id.grp_id, ctx->obj_id.obj_id};
    w->cdb.args.getattr.get_attributes = &spec;
    orv_status_t st = run(ctx, ORV_OBSD_GETATTR, &gr);
    if (st != ORV_OK) {
        orv_printf("obsd_util_reinit: can't query buckets: ~E at ~F\n", st, ORV_FILE_LINE);
        return st;
    }
    if (set->type != ORV_OBSD_UTIL_KIND_DEVICE || set->u.dco.bucket_vers == 0)
        return ORV_OK;
    ORV_ASSERT(set->u.dco.bucket.v1 != nullptr);
    const orv_dynamic_array_t *buckets = set->u.dco.bucket.v1;
    const auto *entry = static_cast<const orv_stor_bucket_info_attr_t *>(buckets->items);
    for (orv_uint32_t i = 0; i < buckets->n_used; i++) {
        const orv_stor_bucket_info_attr_t &b = entry[i];
        if (b.attr_index == FIRST_BUCKET || b.bucket_info.free_space == 0)
            continue;
        orv_obsd_util_release_cap(ctx);
        orv_obsd_move_space_res_t mr;
        memset(&mr, 0, sizeof(mr));
        memset(&w->cdb.args, 0, sizeof(w->cdb.args));
        w->cdb.args.move_space.bucket_one = (orv_uint16_t)(b.attr_index - FIRST_BUCKET);
        w->cdb.args.move_space.bucket_two = 0;
        w->cdb.args.move_space.byte_count = b.bucket_info.free_space;
        if ((st = run(ctx, ORV_OBSD_MOVE_SPACE, &mr)) != ORV_OK) {
            orv_printf("obsd_util_reinit: can't move space from bucket ~u: ~E at ~F\n", (unsigned)b.attr_index, st,
                       ORV_FILE_LINE);
            return st;
        }
    }
    return ORV_OK;
}

} // namespace

orv_status_t obsd_util_reinit(orv_obsd_util_t *ctx)
{
    orv_stor_obj_id_a ids;
    memset(&ids, 0, sizeof(ids));
    orv_stor_obj_id_a *idp = &ids;
    orv_status_t st = orv_stor_obj_id_a_alloc(LIST_CHUNK, &idp);
    if (st != ORV_OK) {
        orv_printf("obsd_util_reinit: could not allocate result list: ~E at ~F\n", st, ORV_FILE_LINE);
        return st;
    }
    orv_sm_attr_set_t set;
    memset(&set, 0, sizeof(set));
    st = remove_groups(ctx, &ids);
    if (st == ORV_OK)
        st = move_space(ctx, &set);
    orv_sm_attr_set_free(&set);
    orv_stor_obj_id_a_free(&ids);
    return st;
}
