/* Namespace operations of the path module, by path and by directory id. */
#include "fs/fm/util/orv_fm_util_path_ops.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"

namespace {

constexpr orv_mem_pool_id_t PATH_OPS_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint8_t TAG_ASCII = 5;
constexpr size_t NAME_CUT = 510;                       /* characters a delete or id rename sends */
constexpr size_t NAME_CHARS = ORV_FM_UTIL_NAME_BUF - 1;  /* characters a name field holds */
constexpr orv_uint32_t MAX_MISSING_PARENTS = 4096;
constexpr orv_fs_obj_type_t SPECIAL_SYMLINK = (orv_fs_obj_type_t)3;
constexpr orv_uint32_t SETATTR_ACL_MODE = 1;

/* ---- the library's own outside calls ---- */

template <typename R> orv_status_t outcome(orv_status_t st, const R *res) { return st != ORV_OK ? st : res->status; }

orv_status_t lib_file_delete(orv_sec_creds_t *creds, orv_fm_file_delete_args_t *a, orv_fm_file_delete_res_t *r)
{
    return outcome(
        _orv_fm_file_delete(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, orv_completion_t{}, r), r);
}
orv_status_t lib_dir_delete(orv_sec_creds_t *creds, orv_fm_dir_delete_args_t *a, orv_fm_dir_delete_res_t *r)
{
    return outcome(
        _orv_fm_dir_delete(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, orv_completion_t{}, r), r);
}
orv_status_t lib_file_create(orv_sec_creds_t *creds, orv_fm_file_create_args_t *a, orv_fm_file_create_res_t *r)
{
    return outcome(_orv_fm_file_create(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, nullptr,
                                       nullptr, orv_completion_t{}, r, nullptr, nullptr),
                   r);
}
orv_status_t lib_file_create_special(orv_sec_creds_t *creds, orv_fm_file_create_special_args_t *a,
                                     orv_fm_file_create_special_res_t *r)
{
    return outcome(_orv_fm_file_create_special(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a,
                                               nullptr, orv_completion_t{}, r, nullptr),
                   r);
}
orv_status_t lib_dir_create(orv_sec_creds_t *creds, orv_fm_dir_create_args_t *a, orv_fm_dir_create_res_t *r)
{
    return outcome(_orv_fm_dir_create(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, nullptr,
                                      orv_completion_t{}, r, nullptr),
                   r);
}
orv_status_t lib_obj_link(orv_sec_creds_t *creds, orv_fm_obj_link_args_t *a, orv_fm_obj_link_res_t *r)
{
    return outcome(
        _orv_fm_obj_link(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, orv_completion_t{}, r), r);
}
orv_status_t lib_rename(orv_sec_creds_t *creds, orv_uint32_t options, orv_fm_rename_args_t *a, orv_fm_rename_res_t *r)
{
    return outcome(
        _orv_fm_rename(ORV_FILE_LINE, options, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, orv_completion_t{}, r), r);
}
orv_status_t lib_obj_setattr(orv_sec_creds_t *creds, orv_fm_obj_setattr_args_t *a, orv_fm_obj_setattr_res_t *r)
{
    return outcome(
        _orv_fm_obj_setattr(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, a, orv_completion_t{}, r), r);
}
orv_status_t lib_dir_check(orv_sec_creds_t *creds, orv_timespec_t *deadline, orv_fm_dir_check_args_t *a,
                           orv_fm_dir_check_res_t *r)
{
    return outcome(
        _orv_fm_dir_check(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, deadline, a, orv_completion_t{}, r), r);
}

constexpr orv_fm_util_path_ops_calls_t path_ops_lib_calls = {
    lib_file_delete, lib_dir_delete,  lib_file_create, lib_file_create_special, lib_dir_create, lib_obj_link,
    lib_rename,      lib_obj_setattr, lib_dir_check};
const orv_fm_util_path_ops_calls_t *path_ops_calls = &path_ops_lib_calls;

/* Sends a request at most three times, each 14018 to the manager it
 * names; then 2724, or with last_status the last answer. */
template <typename A, typename R>
orv_status_t redirected(orv_status_t (*call)(orv_sec_creds_t *, A *, R *), orv_sec_creds_t *creds, A *args, R *res,
                        bool last_status = false)
{
    orv_status_t st = ORV_OK;
    for (unsigned attempt = 1; attempt <= ORV_FM_UTIL_MAX_FM_ATTEMPTS; attempt++) {
        memset(res, 0, sizeof(*res));
        if ((st = call(creds, args, res)) != ORV_FM_UTIL_WRONG_MGR)
            return st;
        args->target_mgr = res->mgr_id;
    }
    return last_status ? st : ORV_E_FM_UTIL_MAX_REDIRECTS;
}

/* text, tagged, into a name field: at most cut characters. */
void tag_name(const char *text, size_t cut, orv_file_name_a &out)
{
    memset(out, 0, sizeof(out));
    out[0] = TAG_ASCII;
    memcpy(out + 1, text, strnlen(text, cut));
}

/* A copy of a path that frees itself. */
struct path_copy {
    char *text = nullptr;
    size_t len = 0;
    orv_status_t make(const char *path)
    {
        len = strlen(path) + 1;
        if ((text = static_cast<char *>(orv_malloc(len, PATH_OPS_POOL))) == nullptr)
            return ORV_E_NOMEM;
        memcpy(text, path, len);
        return ORV_OK;
    }
    ~path_copy()
    {
        if (text != nullptr)
            orv_free(text, len, PATH_OPS_POOL);
    }
};

/* Splits copy into its directory part and last component (2704 without
 * one) and resolves the directory ("/" for an emptied absolute path). */
orv_status_t split_and_resolve(char *copy, bool absolute, orv_sec_creds_t *creds, char **last_out,
                               orv_stor_obj_id_t *dir, orv_sm_obj_map_hint_t *dir_hint)
{
    orv_status_t st = orv_fm_util_path_split_last(copy, last_out);
    if (st != ORV_OK)
        return st;
    if (*last_out == nullptr || **last_out == '\0' || *last_out == copy)
        return ORV_E_FM_UTIL_INVALID_PATH;
    const char *dir_path = copy[0] == '\0' && absolute ? "/" : copy;
    return orv_fm_util_path_str_to_obj_id(nullptr, dir_path, creds, nullptr, nullptr, nullptr, dir, dir_hint);
}

/* A path split into its resolved directory and its last component. */
struct split_path {
    path_copy copy;
    char *last = nullptr;
    orv_stor_obj_id_t dir{};
    orv_sm_obj_map_hint_t dir_hint{};
    orv_status_t resolve(const char *path, orv_sec_creds_t *creds)
    {
        orv_status_t st = copy.make(path);
        if (st != ORV_OK)
            return st;
        return split_and_resolve(copy.text, path[0] == '/', creds, &last, &dir, &dir_hint);
    }
};

/* The file manager that serves a directory (its read capability, with redirects). */
orv_status_t fm_of(const orv_stor_obj_id_t *dir, const orv_sm_obj_map_hint_t *hint, orv_sec_creds_t *creds,
                   orv_mgr_id_t *mgr)
{
    return orv_fm_util_obj_get_fm_mgr_id(dir, hint, creds, mgr);
}

template <typename A> void create_args(A &a, const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *dir_hint,
                                       const orv_uint32_t *create_hint, const orv_sm_attr_set_t *attrs,
                                       const orv_fs_ace_a *aces)
{
    a.target_mgr = orv_fm_util_fm_id_of_dev(dir_id->dev_id);
    a.dir_id = *dir_id;
    if (dir_hint != nullptr)
        a.dir_map_hint = *dir_hint;
    a.attr_set = attrs;
    if (aces != nullptr)
        a.aces = *aces;
    if (create_hint != nullptr)
        a.val1 = *create_hint;
}

void hand_out(const orv_fm_dir_create_res_t &r, orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
              orv_fm_util_create_reply_t *reply_out)
{
    if (obj_out != nullptr)
        *obj_out = r.obj_id;
    if (hint_out != nullptr)
        *hint_out = r.obj_map_hint;
    if (reply_out != nullptr)
        *reply_out = r;
}

void clear_create_outs(orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out, orv_fm_util_create_reply_t *reply_out)
{
    orv_fm_util_path_clear_outs(nullptr, nullptr, nullptr, obj_out, hint_out);
    if (reply_out != nullptr)
        memset(reply_out, 0, sizeof(*reply_out));
}

/* The deletes: the parent's manager, the last component as the name. */
template <typename A, typename R>
orv_status_t delete_by_path(const char *path, orv_sec_creds_t *creds, orv_status_t (*call)(orv_sec_creds_t *, A *, R *),
                            bool last_status)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return ORV_E_FM_UTIL_BAD_OBJ_NAME;
    orv_stor_obj_id_t obj{}, parent{};
    orv_sm_obj_map_hint_t obj_hint{}, parent_hint{};
    orv_status_t st =
        orv_fm_util_path_str_to_obj_id(nullptr, path, creds, nullptr, &parent, &parent_hint, &obj, &obj_hint);
    if (st != ORV_OK)
        return st;
    A a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = orv_fm_util_fm_id_of_dev(parent.dev_id);
    a.dir_id = parent;
    a.dir_map_hint = parent_hint;
    tag_name(slash + 1, NAME_CUT, a.name);
    a.obj_id = obj;
    a.obj_map_hint = obj_hint;
    R r;
    return redirected(call, creds, &a, &r, last_status);
}

/* Creates path's missing directories and then its last object. */
orv_status_t create_with_parents(const char *path, const orv_fs_file_special_t *special, bool file, int make_parents,
                                 const orv_uint32_t *create_hint, const orv_sm_attr_set_t *attrs,
                                 const orv_fs_ace_a *aces, orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                 orv_sm_obj_map_hint_t *hint_out, orv_fm_util_create_reply_t *reply_out)
{
    clear_create_outs(obj_out, hint_out, reply_out);
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    path_copy copy;
    orv_status_t st = copy.make(path);
    if (st != ORV_OK)
        return st;
    const size_t comps_len = MAX_MISSING_PARENTS * sizeof(char *);
    char **comps = static_cast<char **>(orv_malloc(comps_len, PATH_OPS_POOL));
    if (comps == nullptr)
        return ORV_E_NOMEM;
    orv_uint32_t missing = 0;
    orv_stor_obj_id_t dir{};
    orv_sm_obj_map_hint_t dir_hint{};
    char *first = nullptr;
    for (;;) {
        st = split_and_resolve(copy.text, path[0] == '/', creds, &first, &dir, &dir_hint);
        if (st == ORV_OK)
            break;
        if (st != ORV_E_FM_UTIL_NO_SUCH_NAME || !make_parents)
            break;
        if (missing == MAX_MISSING_PARENTS) {
            st = ORV_E_FM_UTIL_INVALID_PATH;
            break;
        }
        comps[missing++] = first;
    }
    /* Shallowest first: the component the resolved directory lacks, then
     * the remembered ones up to the deepest. */
    for (orv_uint32_t i = 0; st == ORV_OK && i <= missing; i++) {
        const char *name = i == 0 ? first : comps[missing - i];
        const bool last = i == missing;
        orv_stor_obj_id_t made{};
        orv_sm_obj_map_hint_t made_hint{};
        if (last && file)
            st = orv_fm_util_path_obj_create(name, special, &dir, &dir_hint, create_hint, attrs, aces, creds, 0, &made,
                                             &made_hint, reply_out);
        else
            st = orv_fm_util_path_obj_mkdir(name, &dir, &dir_hint, create_hint, attrs, aces, creds, &made, &made_hint,
                                            reply_out);
        if (st != ORV_OK)
            break;
        dir = made;
        dir_hint = made_hint;
        if (obj_out != nullptr)
            *obj_out = made;
        if (hint_out != nullptr)
            *hint_out = made_hint;
    }
    orv_free(comps, comps_len, PATH_OPS_POOL);
    return st;
}

} // namespace

void orv_fm_util_path_ops_set_calls(const orv_fm_util_path_ops_calls_t *c)
{
    path_ops_calls = c != nullptr ? c : &path_ops_lib_calls;
}
const orv_fm_util_path_ops_calls_t *orv_fm_util_path_ops_calls(void) { return path_ops_calls; }

orv_status_t orv_fm_util_path_file_delete(const char *path, orv_sec_creds_t *creds)
{
    return delete_by_path(path, creds, path_ops_calls->file_delete, true);
}

orv_status_t orv_fm_util_path_dir_delete(const char *path, orv_sec_creds_t *creds)
{
    return delete_by_path(path, creds, path_ops_calls->dir_delete, false);
}

orv_status_t orv_fm_util_path_symlink_create(const char *target, const char *path, orv_sec_creds_t *creds,
                                             orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                             orv_fm_util_create_reply_t *reply_out)
{
    clear_create_outs(obj_out, hint_out, reply_out);
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    split_path sp;
    orv_status_t st = sp.resolve(path, creds);
    if (st != ORV_OK)
        return st;
    auto *a = static_cast<orv_fm_file_create_special_args_t *>(
        orv_malloc(sizeof(orv_fm_file_create_special_args_t), PATH_OPS_POOL));
    if (a == nullptr)
        return ORV_E_NOMEM;
    memset(a, 0, sizeof(*a));
    a->target_mgr = orv_fm_util_fm_id_of_dev(sp.dir.dev_id);
    a->dir_id = sp.dir;
    a->dir_map_hint = sp.dir_hint;
    a->file_special.type = SPECIAL_SYMLINK;
    orv_fm_file_create_special_res_t r;
    if ((st = orv_unicode_ascii_to_fit(sp.last, a->name, sizeof(a->name))) == ORV_OK &&
        (st = orv_unicode_ascii_to_fit(target, a->file_special.real_data.symlink.path,
                                       sizeof(a->file_special.real_data.symlink.path))) == ORV_OK &&
        (st = redirected(path_ops_calls->file_create_special, creds, a, &r)) == ORV_OK)
        hand_out(r, obj_out, hint_out, reply_out);
    orv_free(a, sizeof(*a), PATH_OPS_POOL);
    return st;
}

orv_status_t orv_fm_util_path_rename(const char *old_path, const char *new_path, orv_sec_creds_t *creds,
                                     orv_uint32_t call_options)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    path_copy old_copy, new_copy;
    orv_status_t st;
    if ((st = old_copy.make(old_path)) != ORV_OK || (st = new_copy.make(new_path)) != ORV_OK)
        return st;
    /* Names the field cannot hold are refused before anything is asked. */
    for (const char *p : {old_path, new_path}) {
        const char *slash = strrchr(p, '/');
        if (strlen(slash != nullptr ? slash + 1 : p) > NAME_CHARS)
            return ORV_E_FM_UTIL_BAD_DIR_NAME;
    }
    orv_stor_obj_id_t obj{}, old_dir{}, new_dir{};
    orv_sm_obj_map_hint_t obj_hint{}, old_hint{}, new_hint{};
    if ((st = orv_fm_util_path_str_to_obj_id(nullptr, old_path, creds, nullptr, &old_dir, &old_hint, &obj,
                                             &obj_hint)) != ORV_OK)
        return st;
    char *old_last = nullptr, *new_last = nullptr;
    if ((st = orv_fm_util_path_split_last(old_copy.text, &old_last)) != ORV_OK)
        return st;
    if (old_last == nullptr || *old_last == '\0' || old_last == old_copy.text)
        return ORV_E_FM_UTIL_INVALID_PATH;
    if ((st = split_and_resolve(new_copy.text, new_path[0] == '/', creds, &new_last, &new_dir, &new_hint)) != ORV_OK)
        return st;
    orv_mgr_id_t old_fm = 0, new_fm = 0;
    if ((st = fm_of(&old_dir, &old_hint, creds, &old_fm)) != ORV_OK ||
        (st = fm_of(&new_dir, &new_hint, creds, &new_fm)) != ORV_OK)
        return st;
    if (old_fm != new_fm)
        return ORV_E_FM_UTIL_RENAME_ACROSS_VSMS;
    auto *a = static_cast<orv_fm_rename_args_t *>(orv_malloc(sizeof(orv_fm_rename_args_t), PATH_OPS_POOL));
    if (a == nullptr)
        return ORV_E_NOMEM;
    memset(a, 0, sizeof(*a));
    a->target_mgr = old_fm;
    a->obj_id = obj;
    a->obj_map_hint = obj_hint;
    a->old_parent_id = old_dir;
    a->old_parent_map_hint = old_hint;
    tag_name(old_last, NAME_CHARS, a->old_name);
    a->new_parent_id = new_dir;
    a->new_parent_map_hint = new_hint;
    tag_name(new_last, NAME_CHARS, a->new_name);
    orv_fm_rename_res_t r;
    memset(&r, 0, sizeof(r));
    st = path_ops_calls->rename(creds, call_options, a, &r);
    orv_free(a, sizeof(*a), PATH_OPS_POOL);
    return st;
}

orv_status_t orv_fm_util_path_setattr(const char *path, const orv_fs_ace_a *aces, orv_sec_creds_t *creds)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    orv_stor_obj_id_t obj{};
    orv_sm_obj_map_hint_t hint{};
    orv_status_t st = orv_fm_util_path_str_to_obj_id(nullptr, path, creds, nullptr, nullptr, nullptr, &obj, &hint);
    if (st != ORV_OK)
        return st;
    orv_fm_obj_setattr_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = orv_fm_util_fm_id_of_dev(obj.dev_id);
    a.obj_id = obj;
    a.map_hint = hint;
    if (aces != nullptr)
        a.aces = *aces;
    a.acl_mode = (orv_fm_obj_setattr_acl_mode_t)SETATTR_ACL_MODE;
    orv_fm_obj_setattr_res_t r;
    return redirected(path_ops_calls->obj_setattr, creds, &a, &r);
}

orv_status_t orv_fm_util_path_link_obj(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *obj_hint,
                                       const char *new_path, const orv_timespec_t *mod_time,
                                       const orv_fm_cb_id_t *dir_cb, orv_sec_creds_t *creds,
                                       orv_fm_obj_link_res_t *reply_out)
{
    if (reply_out != nullptr)
        memset(reply_out, 0, sizeof(*reply_out));
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    split_path sp;
    orv_status_t st = sp.resolve(new_path, creds);
    if (st != ORV_OK)
        return st;
    return orv_fm_util_path_obj_link(sp.last, &sp.dir, obj_id, obj_hint, mod_time, dir_cb, creds, reply_out);
}

orv_status_t orv_fm_util_path_link(const char *existing, const char *new_path, orv_sec_creds_t *creds,
                                   orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                   orv_fm_obj_link_res_t *reply_out)
{
    orv_fm_util_path_clear_outs(nullptr, nullptr, nullptr, obj_out, hint_out);
    if (reply_out != nullptr)
        memset(reply_out, 0, sizeof(*reply_out));
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    orv_stor_obj_id_t obj{};
    orv_sm_obj_map_hint_t hint{};
    orv_status_t st = orv_fm_util_path_str_to_obj_id(nullptr, existing, creds, nullptr, nullptr, nullptr, &obj, &hint);
    if (st != ORV_OK)
        return st;
    if (obj_out != nullptr)
        *obj_out = obj;
    if (hint_out != nullptr)
        *hint_out = hint;
    return orv_fm_util_path_link_obj(&obj, &hint, new_path, nullptr, nullptr, creds, reply_out);
}

orv_status_t orv_fm_util_path_file_create(const char *path, const orv_fs_file_special_t *special, int make_parents,
                                          const orv_uint32_t *create_hint, const orv_sm_attr_set_t *attrs,
                                          const orv_fs_ace_a *aces, orv_sec_creds_t *creds,
                                          orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                          orv_fm_util_create_reply_t *reply_out)
{
    return create_with_parents(path, special, true, make_parents, create_hint, attrs, aces, creds, obj_out, hint_out,
                               reply_out);
}

orv_status_t orv_fm_util_path_dir_create(const char *path, int make_parents, const orv_uint32_t *create_hint,
                                         const orv_sm_attr_set_t *attrs, const orv_fs_ace_a *aces,
                                         orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                         orv_sm_obj_map_hint_t *hint_out, orv_fm_util_create_reply_t *reply_out)
{
    return create_with_parents(path, nullptr, false, make_parents, create_hint, attrs, aces, creds, obj_out, hint_out,
                               reply_out);
}

orv_status_t orv_fm_util_path_obj_link(const char *name, const orv_stor_obj_id_t *dir_id,
                                       const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *obj_hint,
                                       const orv_timespec_t *mod_time, const orv_fm_cb_id_t *dir_cb,
                                       orv_sec_creds_t *creds, orv_fm_obj_link_res_t *reply_out)
{
    if (reply_out != nullptr)
        memset(reply_out, 0, sizeof(*reply_out));
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    if (strlen(name) > NAME_CHARS)
        return ORV_E_FM_UTIL_BAD_OBJ_NAME;
    orv_fm_obj_link_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = orv_fm_util_fm_id_of_dev(dir_id->dev_id);
    a.dir_id = *dir_id; /* a link sends no directory hint */
    a.obj_id = *obj_id;
    if (obj_hint != nullptr)
        a.obj_map_hint = *obj_hint;
    tag_name(name, NAME_CHARS, a.name);
    if (mod_time != nullptr)
        a.new_attr_mod_time = *mod_time;
    if (dir_cb != nullptr)
        a.dir_callback_id = *dir_cb;
    orv_fm_obj_link_res_t r;
    orv_status_t st = redirected(path_ops_calls->obj_link, creds, &a, &r);
    if (st == ORV_OK && reply_out != nullptr)
        *reply_out = r;
    return st;
}

orv_status_t orv_fm_util_path_obj_create(const char *name, const orv_fs_file_special_t *special,
                                         const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *dir_hint,
                                         const orv_uint32_t *create_hint, const orv_sm_attr_set_t *attrs,
                                         const orv_fs_ace_a *aces, orv_sec_creds_t *creds, orv_uint32_t call_flags,
                                         orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out,
                                         orv_fm_util_create_reply_t *reply_out)
{
    (void)call_flags; /* the calls here take none */
    clear_create_outs(obj_out, hint_out, reply_out);
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    if (strlen(name) > NAME_CHARS)
        return ORV_E_FM_UTIL_BAD_OBJ_NAME;
    orv_status_t st;
    if (special != nullptr) {
        auto *a = static_cast<orv_fm_file_create_special_args_t *>(
            orv_malloc(sizeof(orv_fm_file_create_special_args_t), PATH_OPS_POOL));
        if (a == nullptr)
            return ORV_E_NOMEM;
        memset(a, 0, sizeof(*a));
        create_args(*a, dir_id, dir_hint, create_hint, attrs, aces);
        tag_name(name, NAME_CHARS, a->name);
        a->file_special = *special;
        orv_fm_file_create_special_res_t r;
        if ((st = redirected(path_ops_calls->file_create_special, creds, a, &r)) == ORV_OK)
            hand_out(r, obj_out, hint_out, reply_out);
        orv_free(a, sizeof(*a), PATH_OPS_POOL);
        return st;
    }
    orv_fm_file_create_args_t a;
    memset(&a, 0, sizeof(a));
    create_args(a, dir_id, dir_hint, create_hint, attrs, aces);
    tag_name(name, NAME_CHARS, a.name);
    orv_fm_file_create_res_t r;
    if ((st = redirected(path_ops_calls->file_create, creds, &a, &r)) == ORV_OK) {
        orv_fm_dir_create_res_t common;
        memcpy(&common, &r, sizeof(common)); /* the create results share their start */
        hand_out(common, obj_out, hint_out, reply_out);
    }
    return st;
}

orv_status_t orv_fm_util_path_obj_mkdir(const char *name, const orv_stor_obj_id_t *dir_id,
                                        const orv_sm_obj_map_hint_t *dir_hint, const orv_uint32_t *create_hint,
                                        const orv_sm_attr_set_t *attrs, const orv_fs_ace_a *aces,
                                        orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                        orv_sm_obj_map_hint_t *hint_out, orv_fm_util_create_reply_t *reply_out)
{
    clear_create_outs(obj_out, hint_out, reply_out);
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    if (strlen(name) > NAME_CHARS)
        return ORV_E_FM_UTIL_BAD_OBJ_NAME;
    orv_fm_dir_create_args_t a;
    memset(&a, 0, sizeof(a));
    create_args(a, dir_id, dir_hint, create_hint, attrs, aces);
    tag_name(name, NAME_CHARS, a.name);
    orv_fm_dir_create_res_t r;
    orv_status_t st = redirected(path_ops_calls->dir_create, creds, &a, &r);
    if (st == ORV_OK)
        hand_out(r, obj_out, hint_out, reply_out);
    return st;
}

orv_status_t orv_fm_util_path_obj_rename(const orv_stor_obj_id_t *old_dir, const orv_sm_obj_map_hint_t *old_dir_hint,
                                         const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *obj_hint,
                                         const char *old_name, const orv_stor_obj_id_t *new_dir,
                                         const orv_sm_obj_map_hint_t *new_dir_hint, const char *new_name,
                                         orv_sec_creds_t *creds)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_id_t old_fm = 0, new_fm = 0;
    orv_status_t st;
    if ((st = fm_of(old_dir, old_dir_hint, creds, &old_fm)) != ORV_OK ||
        (st = fm_of(new_dir, new_dir_hint, creds, &new_fm)) != ORV_OK)
        return st;
    auto *a = static_cast<orv_fm_rename_args_t *>(orv_malloc(sizeof(orv_fm_rename_args_t), PATH_OPS_POOL));
    if (a == nullptr)
        return ORV_E_NOMEM;
    memset(a, 0, sizeof(*a));
    a->target_mgr = old_fm;
    a->obj_id = *obj_id;
    if (obj_hint != nullptr)
        a->obj_map_hint = *obj_hint;
    a->old_parent_id = *old_dir;
    if (old_dir_hint != nullptr)
        a->old_parent_map_hint = *old_dir_hint;
    tag_name(old_name, NAME_CUT, a->old_name);
    a->new_parent_id = *new_dir;
    if (new_dir_hint != nullptr)
        a->new_parent_map_hint = *new_dir_hint;
    tag_name(new_name, NAME_CUT, a->new_name);
    orv_fm_rename_res_t r;
    memset(&r, 0, sizeof(r));
    st = path_ops_calls->rename(creds, 0, a, &r);
    orv_free(a, sizeof(*a), PATH_OPS_POOL);
    return st;
}
