/* The recursive wipe of the path module. */
#include "fs/fm/util/orv_fm_util_path_wipe.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "fault/orv_fault_rpc_cli.h"
#include "fs/fm/util/orv_fm_util_obj_write.h"
#include "fs/fm/util/orv_fm_util_path_ops.h"
#include "utils/sm/orv_sm_util.h"

namespace {

constexpr orv_uint32_t WIPE_ENT_DIR = 1;
constexpr size_t NAME_BYTES = ORV_FM_UTIL_NAME_BUF - 1; /* of the tagged name a request carries */
constexpr orv_status_t FM_ROOT_DIR = 14062, FM_READ_ONLY = 14079;

/* ---- the library's own outside calls ---- */

orv_status_t lib_fault_reset(orv_mgr_id_t fm)
{
    orv_fault_target_t t;
    memset(&t, 0, sizeof(t));
    t.kind = ORV_FAULT_TARGET_MGR_ID;
    t.u.mgr_id = fm;
    return orv_fault_control_deregister_all_remote(nullptr, &t);
}
orv_status_t lib_sm_wait(orv_mgr_id_t sm, orv_sec_creds_t *creds, orv_uint32_t flags, orv_uint32_t secs)
{
    return sm_util_wait_for_sm_ready_all(&sm, creds, flags, secs, nullptr);
}
constexpr orv_fm_util_path_wipe_calls_t wipe_lib_calls = {lib_fault_reset, lib_sm_wait};
const orv_fm_util_path_wipe_calls_t *wipe_calls = &wipe_lib_calls;

inline void wipe_first(orv_status_t *result, orv_status_t st)
{
    if (*result == ORV_OK)
        *result = st;
}

bool is_file_type(orv_uint32_t t) { return t == 2 || t == 3 || t == 4 || t == 5 || t == 7 || t == 8; }

/* A tagged name into a request's name field (its terminator kept). */
void copy_name(const orv_uint8_t *name, orv_file_name_a &out)
{
    memset(out, 0, sizeof(out));
    if (name == nullptr)
        return;
    orv_uint32_t len = 0;
    if (orv_unicode_bytelen_fixed_buffer(name, &len, ORV_FM_UTIL_NAME_BUF) != ORV_OK || len > NAME_BYTES)
        len = NAME_BYTES;
    memcpy(out, name, len);
}

/* The directory removed from its parent, following redirects. */
orv_status_t remove_from_parent(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *dir_hint,
                                const orv_stor_obj_id_t *parent_id, const orv_sm_obj_map_hint_t *parent_hint,
                                const orv_uint8_t *name, orv_sec_creds_t *creds, orv_mgr_id_t *mgr_out)
{
    orv_fm_dir_delete_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = orv_fm_util_fm_id_of_dev(parent_id->dev_id);
    a.dir_id = *parent_id;
    if (parent_hint != nullptr)
        a.dir_map_hint = *parent_hint;
    copy_name(name, a.name);
    a.obj_id = *dir_id;
    if (dir_hint != nullptr)
        a.obj_map_hint = *dir_hint;
    orv_status_t st = ORV_OK;
    for (unsigned attempt = 1;; attempt++) {
        orv_fm_dir_delete_res_t r;
        memset(&r, 0, sizeof(r));
        *mgr_out = a.target_mgr;
        st = orv_fm_util_path_ops_calls()->dir_delete(creds, &a, &r);
        if (st != ORV_FM_UTIL_WRONG_MGR)
            break;
        if (attempt == ORV_FM_UTIL_MAX_FM_ATTEMPTS)
            return ORV_E_FM_UTIL_MAX_REDIRECTS;
        a.target_mgr = r.mgr_id;
    }
    return st == FM_ROOT_DIR || st == FM_READ_ONLY ? ORV_OK : st;
}

} // namespace

void orv_fm_util_path_wipe_set_calls(const orv_fm_util_path_wipe_calls_t *c)
{
    wipe_calls = c != nullptr ? c : &wipe_lib_calls;
}

orv_status_t orv_fm_util_path_wipe_obj_id(const char *prefix, const orv_stor_obj_id_t *dir_id,
                                          const orv_sm_obj_map_hint_t *dir_hint, const orv_stor_obj_id_t *parent_id,
                                          const orv_sm_obj_map_hint_t *parent_hint, orv_fm_util_dir_t *dir,
                                          const orv_uint8_t *name, orv_sec_creds_t *creds, int reset_fi, int wait_sm,
                                          orv_mgr_id_t fm_reset, orv_mgr_id_t sm_waited)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    orv_rm_realm_get_root_res_t root_res;
    memset(&root_res, 0, sizeof(root_res));
    orv_status_t st = orv_fm_util_path_calls()->realm_get_root(creds, &root_res);
    const orv_stor_obj_id_t root = root_res.root_obj_id;
    orv_rm_realm_get_root_res_free(&root_res);
    if (st != ORV_OK)
        return st;
    orv_fm_util_dir_t *read_here = nullptr;
    if (dir == nullptr) {
        if ((st = orv_fm_util_dir_util_dir_read(dir_id, dir_hint, creds, nullptr, &read_here)) != ORV_OK) {
            if (prefix != nullptr && parent_id != nullptr)
                orv_printf("%s: cannot read dir ~I (parent ~I): ~E at %s:%d ~S\n", prefix, dir_id, parent_id, st,
                           ORV_FILE_LINE, 0u);
            else if (prefix != nullptr)
                orv_printf("%s: cannot read dir ~I: ~E at %s:%d\n", prefix, dir_id, st, ORV_FILE_LINE);
            return st;
        }
        dir = read_here;
    }
    const orv_sm_attr_set_obj_t &s = dir->obj->attr_set.u.obj;
    const orv_mgr_id_t fm = s.fs_obj.v1->mgr_id;
    const orv_mgr_id_t sm = s.common.v1->info_id.dev_id;
    orv_status_t result = ORV_OK;
    if (reset_fi && fm != fm_reset) {
        if ((st = wipe_calls->fault_reset(fm)) == ORV_OK) {
            fm_reset = fm;
        } else {
            if (prefix != nullptr)
                orv_printf("%s: cannot reset FI on ~M: ~E at ~F\n", prefix, &fm, st, ORV_FILE_LINE);
            wipe_first(&result, st);
        }
    }
    if (wait_sm && sm != sm_waited &&
        (st = wipe_calls->sm_wait(sm, creds, ORV_FM_UTIL_WIPE_SM_WAIT_FLAGS, ORV_FM_UTIL_WIPE_SM_WAIT_SECS)) !=
            ORV_OK) {
        if (prefix != nullptr)
            orv_printf("orv_fm_util_path_wipe_obj_id: SM ~M not ready after ~u seconds: ~E\n", &sm,
                       ORV_FM_UTIL_WIPE_SM_WAIT_SECS, st);
        wipe_first(&result, st);
    }
    /* The directory's hint as its storage manager encodes it (zero when that fails). */
    orv_sm_obj_map_hint_t sm_hint;
    if (orv_fm_util_obj_get_sm_map_hint(dir->obj, creds, &sm_hint) != ORV_OK)
        memset(&sm_hint, 0, sizeof(sm_hint));
    const bool at_root = orv_stor_obj_id_same(*dir_id, root);
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
        const orv_uint32_t type = (orv_uint32_t)e->ent.type;
        if (is_file_type(type)) {
            orv_fm_file_delete_args_t a;
            memset(&a, 0, sizeof(a));
            a.target_mgr = fm;
            a.dir_id = *dir_id;
            a.dir_map_hint = sm_hint;
            copy_name(e->ent_name, a.name);
            a.obj_id = e->ent.obj_id;
            a.obj_map_hint = e->ent.map_hint;
            orv_fm_file_delete_res_t r;
            memset(&r, 0, sizeof(r));
            if ((st = orv_fm_util_path_ops_calls()->file_delete(creds, &a, &r)) != ORV_OK) {
                if (prefix != nullptr)
                    orv_printf("%s: cannot delete file \"~s\" (~I in ~I) on ~M: ~E at ~F\n", prefix, a.name,
                               &e->ent.obj_id, dir_id, &fm, st, ORV_FILE_LINE);
                wipe_first(&result, st);
            }
            continue;
        }
        if (type != WIPE_ENT_DIR)
            continue;
        if (at_root && e->ent_name != nullptr) {
            int r = 1;
            if ((st = orv_unicode_strcmp_ascii_vs_tagged(ORV_FM_UTIL_USERQUOTA_DIR, e->ent_name, &r)) != ORV_OK) {
                if (prefix != nullptr)
                    orv_printf("%s: cannot compare \"%s\" to dirent \"~s\": ~E at %s:%d\n", prefix,
                               ORV_FM_UTIL_USERQUOTA_DIR, e->ent_name, st, ORV_FILE_LINE);
                wipe_first(&result, st);
            } else if (r == 0) {
                continue;
            }
        }
        st = orv_fm_util_path_wipe_obj_id(nullptr, &e->ent.obj_id, &e->ent.map_hint, dir_id, &sm_hint, nullptr,
                                          e->ent_name, creds, reset_fi, wait_sm, fm_reset, sm_waited);
        if (st != ORV_OK) {
            if (prefix != nullptr)
                orv_printf("%s: cannot delete dir \"~s\" (~I in ~I) on ~M: ~E at ~F\n", prefix,
                           e->ent_name != nullptr ? e->ent_name : (const orv_uint8_t *)"\5", &e->ent.obj_id, dir_id,
                           &fm, st, ORV_FILE_LINE);
            wipe_first(&result, st);
        }
    }
    if (parent_id != nullptr && !at_root) {
        orv_mgr_id_t asked = 0;
        if ((st = remove_from_parent(dir_id, dir_hint, parent_id, parent_hint, name, creds, &asked)) != ORV_OK) {
            if (prefix != nullptr)
                orv_printf("%s: cannot delete dir ~I in ~I on ~M: ~E at ~F\n", prefix, dir_id, parent_id, &asked, st,
                           ORV_FILE_LINE);
            wipe_first(&result, st);
        }
    }
    orv_fm_util_dir_put(read_here);
    return result;
}

orv_status_t orv_fm_util_path_wipe(const char *prefix, const char *path, orv_sec_creds_t *creds, int reset_fi,
                                   int wait_sm)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return ORV_E_FM_UTIL_BAD_OBJ_NAME;
    orv_stor_obj_id_t dir{}, parent{};
    orv_sm_obj_map_hint_t dir_hint{}, parent_hint{};
    orv_status_t st =
        orv_fm_util_path_str_to_obj_id(nullptr, path, creds, nullptr, &parent, &parent_hint, &dir, &dir_hint);
    if (st != ORV_OK) {
        if (prefix != nullptr)
            orv_printf("%s: cannot convert path \"%s\" to obj_id: ~E at %s:%d\n", prefix, path, st, ORV_FILE_LINE);
        return st;
    }
    orv_uint8_t name[256];
    if ((st = orv_unicode_ascii_to_fit(slash + 1, name, sizeof(name))) != ORV_OK)
        return st;
    const bool has_parent = (parent.dev_id | parent.obj_id | parent.grp_id) != 0;
    st = orv_fm_util_path_wipe_obj_id(prefix, &dir, &dir_hint, has_parent ? &parent : nullptr,
                                      has_parent ? &parent_hint : nullptr, nullptr, name, creds, reset_fi, wait_sm, 0,
                                      0);
    if (st != ORV_OK && prefix != nullptr)
        orv_printf("%s: failed orv_fm_util_path_wipe_obj_id dir=~I parent=~I comp_name=\"~s\" dir_hint=~M:~M: ~E at "
                   "%s:%d\n",
                   prefix, &dir, &parent, name, &dir_hint.comp[0], &dir_hint.comp[1], st, ORV_FILE_LINE);
    return st;
}
