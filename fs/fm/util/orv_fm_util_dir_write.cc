/* Writing a directory record back to its object. */
#include "fs/fm/util/orv_fm_util_dir_write.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/fm/util/orv_fm_util_obj_write.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

constexpr orv_mem_pool_id_t DIR_WRITE_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_stor_attr_mask_t DIR_WRITE_RSRC_LENGTH = 1u << 3;
constexpr orv_uint64_t HEADER_LEN = 8, DIR_WRITE_ENT_FIXED = 96;
constexpr orv_uint64_t IMAGE_MAX = 0xFFFFFFFFull; /* what one write of the image carries */
constexpr orv_status_t UNREACHABLE = 30;

/* The object image of dir into a new buffer of *len bytes. */
orv_status_t build_image(const orv_fm_util_dir_t *dir, orv_uint8_t **image_out, orv_uint64_t *len_out)
{
    *image_out = nullptr;
    *len_out = 0;
    orv_uint64_t len = HEADER_LEN;
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
        ORV_ASSERT(e->real_length >= DIR_WRITE_ENT_FIXED);
        len += e->real_length;
        if (len > IMAGE_MAX || e->real_length > IMAGE_MAX)
            return ORV_E_INVAL;
    }
    const orv_sm_attr_set_obj_t &s = dir->obj->attr_set.u.obj;
    if (dir->ents != nullptr && (s.fs_dir_vers == 0 || s.fs_dir.v1->dir_version != 1))
        return UNREACHABLE;
    auto *image = static_cast<orv_uint8_t *>(orv_malloc((size_t)len, DIR_WRITE_POOL));
    if (image == nullptr)
        return ORV_E_NOMEM;
    memset(image, 0, (size_t)len);
    orv_fs_dir_header_v1_t_marshall(&dir->header.v1, image);
    orv_uint64_t at = HEADER_LEN;
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
        orv_fs_dir_ent_v1_t_marshall(&e->ent, image + at);
        const orv_uint64_t part = e->real_length - DIR_WRITE_ENT_FIXED, alloc = e->ent_name_alloc_len;
        const orv_uint64_t copied = part <= alloc ? part : (alloc < e->ent.name_len ? alloc : e->ent.name_len);
        if (copied != 0 && e->ent_name != nullptr)
            memcpy(image + at + DIR_WRITE_ENT_FIXED, e->ent_name, (size_t)copied);
        at += e->real_length; /* the rest of the name part stays zero */
    }
    *image_out = image;
    *len_out = len;
    return ORV_OK;
}

/* The record's length attribute written (valid for this write only). */
orv_status_t write_length(orv_fm_util_obj_t *obj, orv_uint64_t length, orv_stor_obj_id_t *id,
                          orv_sm_obj_map_hint_t *hint)
{
    orv_stor_attr_obj_common_v1_t &c = *obj->attr_set.u.obj.common.v1;
    const orv_stor_attr_mask_t valid = c.valid_attrs;
    c.rsrc_length = length;
    c.valid_attrs |= DIR_WRITE_RSRC_LENGTH;
    orv_status_t st = orv_fm_util_obj_util_obj_write(obj, 0, id, hint);
    c.valid_attrs = valid;
    return st;
}

} // namespace

orv_status_t fm_util_dir_util_dir_write(orv_fm_util_dir_t *dir, orv_sec_creds_t *creds, orv_uint32_t flags)
{
    orv_fm_util_obj_t *obj = dir->obj;
    ORV_ASSERT(obj != nullptr && obj->attr_set.type == 3);
    orv_sm_attr_set_obj_t &s = obj->attr_set.u.obj;
    orv_status_t st;
    if (s.common_vers == 0) {
        if ((st = orv_sm_attr_obj_common_v1_get(&s.common.v1)) != ORV_OK)
            return st;
        s.common_vers = 1;
    }
    /* The image first: a directory that cannot be written changes nothing. */
    orv_uint8_t *image = nullptr;
    orv_uint64_t len = 0;
    if ((st = build_image(dir, &image, &len)) != ORV_OK) {
        orv_printf("fm_util_dir_util_dir_write: construct_sg failed: ~E\n", st);
        return st;
    }
    orv_stor_attr_obj_common_v1_t &c = *s.common.v1;
    const orv_stor_attr_mask_t valid = c.valid_attrs;
    const orv_uint64_t old_length = c.rsrc_length;
    const bool truncate = (flags & ORV_FM_UTIL_DIR_WRITE_TRUNCATE) != 0;
    orv_stor_obj_id_t id{};
    orv_sm_obj_map_hint_t hint{};
    if (truncate) {
        st = write_length(obj, 0, &id, &hint);
    } else {
        c.valid_attrs &= ~DIR_WRITE_RSRC_LENGTH;
        st = orv_fm_util_obj_util_obj_write(obj, 0, &id, &hint);
        c.valid_attrs = valid;
    }
    if (st != ORV_OK) {
        c.rsrc_length = old_length;
        orv_printf("fm_util_dir_util_dir_write: could not write object attributes: ~E\n", st);
        orv_free(image, (size_t)len, DIR_WRITE_POOL);
        return st;
    }
    orv_fm_util_map_ccaps_t mc;
    memset(&mc, 0, sizeof(mc));
    st = orv_fm_util_obj_get_write_caps(&id, &hint, creds, 0, old_length, &mc, 1);
    if (st != ORV_OK) {
        orv_printf("fm_util_dir_util_dir_write: get_write_caps failed: ~E\n", st);
    } else {
        orv_sam_write_args_t wa;
        memset(&wa, 0, sizeof(wa));
        wa.obj_id = id;
        wa.offset = 0;
        const orv_sg_entry_t sg = {image, (size_t)len, nullptr};
        orv_sam_write_res_t wr;
        memset(&wr, 0, sizeof(wr));
        orv_sam_obj_sec_t sec{};
        if ((st = orv_fs_client_sam_obj_sec_make_from_map(&mc, &sec)) == ORV_OK) {
            st = orv_fm_util_obj_write_calls()->sam_write(&wa, &sec, &sg, &wr);
            orv_fs_client_sam_obj_sec_free(&sec);
        }
        orv_sam_write_res_t_free(&wr);
        if (st != ORV_OK)
            orv_printf("fm_util_dir_util_dir_write: orv_sam_write failed: ~E\n", st);
    }
    /* A truncated object whose bytes did not go gets its length back. */
    if (st != ORV_OK && truncate) {
        orv_status_t back = write_length(obj, old_length, nullptr, nullptr);
        if (back == ORV_OK)
            c.rsrc_length = old_length;
        else
            orv_printf("fm_util_dir_util_dir_write: could not restore length 0x~lx: ~E\n", (unsigned long)old_length,
                       back);
    }
    orv_free(image, (size_t)len, DIR_WRITE_POOL);
    orv_fm_util_obj_release_caps(nullptr, nullptr, &mc, nullptr);
    return st;
}
