/*
 * Cached directory page edits and the parser's edit step. An entry is
 * rewritten through its wire form, whose last 4 reserved bytes are kept
 * as found.
 */
#include "fs/client/orv_fs_client_llapi_dir_modify.h"

#include <cstring>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

void write_fixed(orv_uint8_t *at, const orv_fs_dir_ent_v1_t *e)
{
    orv_fs_dir_ent_v1_t_otw_t otw;
    orv_fs_dir_ent_v1_t_marshall(e, otw);
    memcpy(at, otw, ORV_FS_DIR_ENT_WRITTEN_LEN);
}

orv_status_t edit_remove(orv_uint8_t *ent, orv_fs_client_llapi_parse_rec_t *rec)
{
    /* Laid out longer than the cached entry: the page is not the file
     * manager's, and zeroing that far would wipe the entries after it. */
    if (rec->new_ent_len > rec->ent.ent_len)
        return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
    orv_fs_dir_ent_v1_t e = rec->ent;
    e.type = ORV_FS_DIR_ENT_NONE;
    e.name_len = 0;
    e.obj_id = {};
    e.obj_id_cr_time = {};
    write_fixed(ent, &e);
    memset(ent + ORV_FS_DIR_ENT_FIXED_LEN, 0, rec->new_ent_len - ORV_FS_DIR_ENT_FIXED_LEN);
    ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__delete_modified_buffer);
    return ORV_OK;
}

orv_status_t edit_insert(orv_uint8_t *ent, orv_uint32_t avail, orv_fs_client_llapi_parse_rec_t *rec)
{
    orv_fs_dir_ent_v1_t e = rec->ent;
    const orv_uint32_t len = rec->new_ent_len;
    if (e.ent_len - ORV_FS_DIR_ENT_FIXED_LEN >= len) {
        /* Split: the new entry, then free space for the rest. */
        if (len + ORV_FS_DIR_ENT_FIXED_LEN > avail) {
            ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_hole_straddle_local);
            return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
        }
        orv_fs_dir_ent_v1_t rest = {};
        rest.type = ORV_FS_DIR_ENT_NONE;
        rest.ent_len = e.ent_len - len;
        memset(ent + len, 0, ORV_FS_DIR_ENT_FIXED_LEN);
        write_fixed(ent + len, &rest);
        e.ent_len = len;
    } else if (e.ent_len < len) {
        ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_too_big_local);
        return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
    }
    const orv_fs_client_llapi_pathname_t *name = rec->new_name;
    if (name == nullptr || name->length + 1 > len - ORV_FS_DIR_ENT_FIXED_LEN)
        return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
    e.name_len = (orv_uint16_t)(len - ORV_FS_DIR_ENT_FIXED_LEN);
    e.type = rec->new_ent_type;
    if (rec->new_obj_id != nullptr)
        e.obj_id = *rec->new_obj_id;
    if (rec->new_map_hint != nullptr)
        memcpy(&e.map_hint, rec->new_map_hint, sizeof(e.map_hint));
    write_fixed(ent, &e);
    memcpy(ent + ORV_FS_DIR_ENT_FIXED_LEN, name->path, name->length + 1);
    ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_modified_buffer);
    return ORV_OK;
}

} // namespace

orv_status_t orv_fs_client_llapi_dir_modify_edit(orv_uint8_t *ent, orv_uint32_t avail, orv_uint32_t mode,
                                                 orv_fs_client_llapi_parse_rec_t *rec)
{
    if (rec->new_ent_len > avail || rec->new_ent_len < ORV_FS_DIR_ENT_FIXED_LEN) {
        ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_mid_straddle_local);
        return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
    }
    return mode == ORV_FS_CLIENT_PARSE_MODE_REMOVE ? edit_remove(ent, rec) : edit_insert(ent, avail, rec);
}

orv_status_t orv_fs_client_llapi_dir_modify_dirent(orv_fs_client_llapi_state_t *st)
{
    auto *req = orv_fs_client_llapi_part<orv_fs_client_llapi_dir_modify_req_t>(st);
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    ORV_FS_CLIENT_OPSTAT_INC(op__dir_modify_dirent);
    memset(&req->parse, 0, sizeof(req->parse));
    req->parse.new_name = req->name;
    req->parse.new_ent_type = req->new_ent_type;
    req->parse.new_ent_len = req->ent_len;
    req->parse.new_obj_id = req->new_obj_id;
    req->parse.new_map_hint = req->obj != nullptr ? req->obj->map_hint : nullptr;
    req->page = nullptr;
    if (req->ent_offset > req->dir_len) {
        ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_beyond_eof_whole);
        return ORV_FS_CLIENT_E_DIR_INVALIDATE_ALL;
    }
    req->parse.dir_len = req->dir_len;
    req->parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
    const orv_uint32_t mode = req->remove ? ORV_FS_CLIENT_PARSE_MODE_REMOVE : ORV_FS_CLIENT_PARSE_MODE_INSERT;
    const orv_uint32_t page_off = (orv_uint32_t)(req->ent_offset % ORV_FS_DIR_PAGE_SIZE);
    if (req->ent_offset == req->dir_len) {
        /* Appended at the end: the page holding it may not be cached whole. */
        if (req->remove || page_off == 0 || page_off + req->ent_len > ORV_FS_DIR_PAGE_SIZE) {
            ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__insert_eof_straddle_whole);
            return ORV_FS_CLIENT_E_DIR_INVALIDATE_ALL;
        }
    }
    if (ORV_FS_DIR_PAGE_SIZE - page_off < ORV_FS_DIR_ENT_FIXED_LEN) {
        ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__invalid_dir_pages_local);
        return ORV_OK;
    }
    if (pages.drop_if_marked(req->dir))
        return ORV_OK;
    orv_bool_t loaded = ORV_FALSE;
    orv_status_t rc = pages.lookup(req->dir, req->ent_offset, ORV_TRUE, &req->page, &loaded);
    if (rc == ORV_E_NOT_FOUND || (rc == ORV_OK && !loaded)) {
        if (rc == ORV_OK)
            pages.release(req->page);
        req->page = nullptr;
        ORV_FS_CLIENT_OPSTAT_INC(modify_dirent__invalid_dir_pages_local);
        return ORV_FS_CLIENT_E_DIR_INVALIDATE_BUFS;
    }
    if (rc != ORV_OK)
        return rc;
    orv_uint32_t consumed = 0;
    rc = orv_fs_client_llapi_parse_dir(st, pages.address(req->page) + page_off, 0, ORV_FS_DIR_PAGE_SIZE - page_off,
                                       req->dir, req->ent_offset, mode, nullptr, nullptr, &req->parse,
                                       &req->parse_state, &consumed, nullptr);
    pages.release(req->page);
    req->page = nullptr;
    if (rc == ORV_OK) {
        ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                            orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_METADATA__MODDIRENT,
                                                                          &req->dir->obj_id, req->ent_offset, 0));
        return rc;
    }
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                        orv_fs_client_trace_insert__type_data_mix_impl(ORV_FS_CLIENT_TRACE_MSG_METADATA__MODDIRENT,
                                                                       &req->dir->obj_id, req->ent_offset,
                                                                       (orv_uint32_t)__LINE__, (orv_uint32_t)rc));
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_PARSE,
                        orv_fs_client_trace_insert__type_data_32_impl(
                            ORV_FS_CLIENT_TRACE_MSG_METADATA__MODDIRENT_EXTRA, &req->dir->obj_id, page_off,
                            req->ent_len, req->remove, 0));
    return rc;
}
