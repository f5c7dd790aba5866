/* The brickset helpers: the brickset an object's volume lives on (its
 * storage manager names the volume, the realm manager its brickset) and
 * the OSDs of a brickset (its object-storage nodes). */
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "utils/obsd/orv_obsd_util.h"

namespace {

constexpr orv_uint8_t OSD_KIND = 6, BRICK_TYPE_ANY = 4, BRICK_ONLINE = 6;
constexpr orv_stor_attr_mask_t FS_VOL_ID = 0x10;
constexpr orv_status_t E_MISSING_ATTRS = 1511;
constexpr const char *BRICKSET_OF = "obsd_util_lib_brickset_from_obj_id";

const char *prog() { return orv_progname != nullptr ? orv_progname : "unknown_name"; }

} // namespace

orv_status_t obsd_util_lib_brickset_from_obj_id(const orv_stor_obj_id_t *obj_id, orv_uint32_t *brickset_id)
{
    *brickset_id = 0;
    if ((orv_uint8_t)(obj_id->dev_id >> 56) == OSD_KIND)
        return ORV_OK;
    orv_sm_attr_spec_t spec;
    memset(&spec, 0, sizeof(spec));
    spec.type = ORV_OBSD_UTIL_KIND_GROUP;
    spec.u.gco.fs_max_vers = 1;
    spec.u.gco.fs = FS_VOL_ID;
    orv_sm_attr_set_t set;
    memset(&set, 0, sizeof(set));
    orv_sm_getattr_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = obj_id->dev_id;
    a.obj_id = {obj_id->dev_id, 0, obj_id->grp_id};
    a.get_attributes = &spec;
    orv_sm_getattr_res_t r;
    memset(&r, 0, sizeof(r));
    r.attributes = &set;
    orv_status_t st = _orv_sm_getattr(ORV_FILE_LINE, 0, 0, 0, nullptr, orv_obsd_util_creds, orv_obsd_util_call_flags,
                                      nullptr, &a, nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st != ORV_OK) {
        orv_printf("%s: failed to get SM attributes: ~E\n", BRICKSET_OF, st);
        orv_sm_attr_set_free(&set);
        return st;
    }
    const orv_sm_attr_gco_fs_v1_t *fs = set.type == ORV_OBSD_UTIL_KIND_GROUP && set.u.gco.fs_vers == 1
                                            ? set.u.gco.fs.v1
                                            : nullptr;
    if (fs == nullptr || (fs->valid_attrs & FS_VOL_ID) == 0) {
        orv_printf("%s: missing _VOL_ID attributes\n", BRICKSET_OF);
        orv_sm_attr_set_free(&set);
        return E_MISSING_ATTRS;
    }
    const orv_volume_id_t vol = fs->vol_id;
    orv_sm_attr_set_free(&set);
    orv_rm_volume_get_args_t va = {vol, 0};
    orv_rm_volume_get_res_t vr;
    memset(&vr, 0, sizeof(vr));
    st = _orv_rm_volume_get(ORV_FILE_LINE, 0, 0, 0, nullptr, orv_obsd_util_creds, orv_obsd_util_call_flags, nullptr,
                            &va, nullptr, nullptr, nullptr, &vr);
    if (st == ORV_OK)
        st = vr.status;
    if (st != ORV_OK)
        orv_printf("%s: failed to get volume ~u: ~E\n", BRICKSET_OF, vol, st);
    else
        *brickset_id = vr.info.set_id;
    orv_rm_volume_get_res_free(&vr);
    return st;
}

orv_status_t orv_obsd_util_brickset_osds(orv_uint32_t brickset_id, orv_bool_t online_only, orv_uint64_t **ids,
                                         orv_uint32_t *count)
{
    *count = 0;
    *ids = nullptr;
    orv_rm_brick_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    a.selector = BRICK_TYPE_ANY;
    orv_rm_brick_list_per_chunk_fast_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st = _orv_rm_brick_list(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                         nullptr, &r);
    if (st != ORV_OK) {
        orv_printf("%s: orv_rm_brickset_list() failed: ~E\n", prog(), st);
    } else if (r.status != ORV_OK) {
        st = r.status;
        orv_printf("%s: orv_rm_brickset_list() returned status ~E\n", prog(), st);
    }
    auto counts = [&](const orv_rm_brick_info_t &b) {
        return orv_brick_type_osd_storage((orv_brick_type_t)b.brick_type) && b.brickset_id == brickset_id &&
               (!online_only || b.brick_state == BRICK_ONLINE);
    };
    orv_uint32_t n = 0;
    for (const orv_rm_brick_info_list_t *b = st == ORV_OK ? r.bricks : nullptr; b != nullptr; b = b->next)
        n += counts(b->info) ? 1 : 0;
    orv_uint64_t *out = nullptr;
    if (st == ORV_OK && n != 0) {
        out = static_cast<orv_uint64_t *>(orv_malloc_zero((size_t)n * sizeof(*out), ORV_MEM_POOL_ID__ORV_MAIN));
        if (out == nullptr)
            st = ORV_E_NOMEM;
    }
    orv_uint32_t i = 0;
    for (const orv_rm_brick_info_list_t *b = out != nullptr ? r.bricks : nullptr; b != nullptr && st == ORV_OK;
         b = b->next) {
        if (!counts(b->info))
            continue;
        orv_brick_serial_t serial;
        memcpy(serial, b->info.dataserial, sizeof(serial));
        orv_mgr_id_t base = 0;
        if ((st = orv_brick_serial_to_mgr_id_base(&serial, &base)) != ORV_OK) {
            orv_printf("%s: could not convert dataserial to mgr_id base: ~E\n", prog(), st);
            break;
        }
        out[i++] = (base & 0x00FFFFFFFFFFFFFFull) | ((orv_uint64_t)OSD_KIND << 56);
    }
    orv_rm_brick_list_per_chunk_fast_res_free(&r);
    if (st != ORV_OK) {
        if (out != nullptr)
            orv_free(out, (size_t)n * sizeof(*out), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *ids = out;
    *count = n;
    return ORV_OK;
}
