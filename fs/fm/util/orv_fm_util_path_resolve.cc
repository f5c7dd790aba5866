/* The link-following walk of the path module and readlink. */
#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/fm/util/orv_fm_util_path_util.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

constexpr orv_mem_pool_id_t RESOLVE_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t OBJ_TYPE_SYMLINK = 3;
constexpr orv_uint32_t PATH_STEP = 4094; /* the canonical path grows by this */

using elem_t = orv_fm_util_path_elem_t;

elem_t *elem_new(const char *name, size_t n)
{
    auto *e = static_cast<elem_t *>(orv_malloc(sizeof(elem_t), RESOLVE_POOL));
    if (e == nullptr)
        return nullptr;
    memset(static_cast<void *>(e), 0, sizeof(*e));
    memcpy(e->name, name, n);
    return e;
}
void elem_free(elem_t *e) { orv_free(e, sizeof(*e), RESOLVE_POOL); }

elem_t *next_of(orv_list_dl_holder_t *l, elem_t *e)
{
    void *n = nullptr;
    orv_list_dl_next(l, e, &n);
    return static_cast<elem_t *>(n);
}
elem_t *prev_of(orv_list_dl_holder_t *l, elem_t *e)
{
    void *p = nullptr;
    orv_list_dl_prev(l, e, &p);
    return static_cast<elem_t *>(p);
}
elem_t *head_of(orv_list_dl_holder_t *l)
{
    void *h = nullptr;
    orv_list_dl_head(l, &h);
    return static_cast<elem_t *>(h);
}
void drop(orv_list_dl_holder_t *l, elem_t *e)
{
    orv_list_dl_remove(l, e);
    elem_free(e);
}

/* The canonical path of what is left of the list. */
orv_status_t joined(orv_list_dl_holder_t *l, char **text_out, orv_uint32_t *len_out)
{
    orv_uint32_t len = PATH_STEP;
    char *t = static_cast<char *>(orv_malloc(len, RESOLVE_POOL));
    if (t == nullptr)
        return ORV_E_NOMEM;
    t[0] = '\0';
    size_t used = 0;
    for (elem_t *e = head_of(l); e != nullptr; e = next_of(l, e)) {
        const size_t n = strlen(e->name);
        if (len - 2 - used <= n) {
            char *bigger = static_cast<char *>(orv_malloc(len + PATH_STEP, RESOLVE_POOL));
            if (bigger == nullptr) {
                orv_free(t, len, RESOLVE_POOL);
                return ORV_E_NOMEM;
            }
            memcpy(bigger, t, used + 1);
            orv_free(t, len, RESOLVE_POOL);
            t = bigger;
            len += PATH_STEP;
        }
        if (used > 1 && n != 0)
            t[used++] = '/';
        memcpy(t + used, e->name, n + 1);
        used += n;
    }
    *text_out = t;
    *len_out = len;
    return ORV_OK;
}

/* Everything a readlink holds. */
struct link_read {
    const orv_stor_obj_id_t *id;
    const orv_sm_obj_map_hint_t *hint;
    orv_fm_util_map_ccaps_t mc{};
    bool have_caps = false;
    void drop_caps()
    {
        if (have_caps)
            orv_fm_util_obj_release_caps(id, hint, &mc, nullptr);
        have_caps = false;
    }
};

/* Tagged link data of len bytes into 8-bit text (target, zeroed, 4096). */
orv_status_t to_text(const orv_uint8_t *data, orv_uint64_t len, char *target)
{
    orv_unicode_to_glyph32_proc_t decode = nullptr;
    orv_status_t st = orv_unicode_get_to_glyph32_proc(data[0], &decode);
    if (st != ORV_OK)
        return st;
    const orv_uint8_t *pos = data + 1, *end = data + len;
    auto *out = reinterpret_cast<orv_uint8_t *>(target);
    orv_uint8_t *const out_end = out + ORV_FM_UTIL_LINK_TARGET_MAX - 1; /* its terminator stays */
    while (pos < end) {
        orv_uint32_t g = 0;
        if ((st = decode(&pos, end, &g)) != ORV_OK)
            return st;
        if (g == 0)
            break;
        orv_bool_t overflow = ORV_FALSE;
        orv_uint32_t required = 0;
        if ((st = orv_unicode_glyph32_to_ascii(g, out_end, &out, &overflow, &required, nullptr)) != ORV_OK)
            return st;
        if (overflow)
            return ORV_E_BUF_TOO_SMALL;
    }
    return ORV_OK;
}

/* One read of the link's data with the capability held. */
orv_status_t read_link(const orv_stor_obj_id_t *id, link_read &r, orv_uint8_t *buf, orv_uint64_t *got)
{
    orv_sam_read_args_t ra;
    memset(&ra, 0, sizeof(ra));
    ra.obj_id = *id;
    orv_sm_attr_set_t scratch;
    memset(&scratch, 0, sizeof(scratch));
    scratch.type = 3;
    orv_sam_read_res_t res;
    memset(&res, 0, sizeof(res));
    res.attributes = &scratch;
    const orv_sg_entry_t sg = {buf, ORV_FM_UTIL_LINK_TARGET_MAX, nullptr};
    orv_sam_obj_sec_t sec{};
    orv_status_t st = orv_fs_client_sam_obj_sec_make_from_map(&r.mc, &sec);
    if (st == ORV_OK) {
        st = orv_fm_util_obj_util_calls()->sam_read(&ra, &sec, &sg, nullptr, &res);
        orv_fs_client_sam_obj_sec_free(&sec);
    }
    *got = res.bytes_read;
    res.attributes = nullptr;
    orv_sam_read_res_t_free(&res);
    orv_sm_attr_set_free(&scratch);
    return st;
}

orv_status_t readlink_into(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                           orv_sec_creds_t *creds, orv_fm_util_obj_t *obj, orv_uint8_t *buf, char *target,
                           link_read &r)
{
    for (unsigned attempt = 1;; attempt++) {
        orv_sm_attr_set_t set;
        memset(&set, 0, sizeof(set));
        set.type = 3;
        orv_uint32_t access = 0;
        orv_status_t st = orv_fm_util_obj_get_r_cap(obj_id, hint, creds, &r.mc, &orv_fm_util_obj_util_attr_spec,
                                                    nullptr, nullptr, &set, &access, nullptr);
        if (st == ORV_OK) {
            r.have_caps = true;
            st = orv_fm_util_obj_util_take_attrs(obj_id, obj, &set);
        }
        orv_sm_attr_set_free(&set);
        if (st != ORV_OK)
            return st;
        const orv_sm_attr_set_obj_t &s = obj->attr_set.u.obj;
        if (s.fs_obj.v1->obj_type != OBJ_TYPE_SYMLINK)
            return ORV_E_FM_UTIL_NOT_A_LINK;
        if ((access & 1) == 0)
            return ORV_E_FM_UTIL_PERMISSION;
        ORV_ASSERT(orv_stor_obj_id_same(s.common.v1->info_id, *obj_id));
        const orv_uint64_t length = s.common.v1->rsrc_length;
        if (length == 0) {
            orv_printf("orv_fm_util_path_util_readlink: symlink length is zero for ~I\n", obj_id);
            return ORV_OK;
        }
        orv_uint64_t got = 0;
        st = read_link(obj_id, r, buf, &got);
        if (st == ORV_FM_UTIL_NEW_MAP_CAPS) {
            r.drop_caps();
            if (attempt == ORV_FM_UTIL_MAX_CAP_ATTEMPTS)
                return ORV_E_FM_UTIL_MAP_CAPS_RETRIES;
            continue;
        }
        if (st != ORV_OK) {
            orv_printf("orv_fm_util_path_util_readlink: sam_read failed for ~I: ~E\n", obj_id, st);
            return st;
        }
        if (got < length) {
            orv_printf("orv_fm_util_path_util_readlink: could not read desired length for ~I, expected 0x~lx, got "
                       "0x~lx\n",
                       obj_id, (unsigned long)length, (unsigned long)got);
            return ORV_E_FM_UTIL_LINK_SHORT_READ;
        }
        return to_text(buf, length, target);
    }
}

/* The walk's state between its steps. */
struct resolve_walk {
    orv_list_dl_holder_t *list = nullptr;
    orv_stor_obj_id_t root{};
    orv_stor_obj_id_t cur{};
    orv_sm_obj_map_hint_t cur_hint{};
    orv_stor_obj_id_t *parent_out;
    orv_sm_obj_map_hint_t *parent_hint_out;
    bool parent_set = false;

    void set_parent(const orv_stor_obj_id_t &id, const orv_sm_obj_map_hint_t &hint)
    {
        if (parent_out != nullptr)
            *parent_out = id;
        if (parent_hint_out != nullptr)
            *parent_hint_out = hint;
        parent_set = true;
    }
};

/* Follows the link at e whose target is text; *next_out is where the walk
 * goes on. */
orv_status_t follow(resolve_walk &w, elem_t *e, const char *text, orv_uint32_t flags, elem_t **next_out)
{
    orv_list_dl_holder_t *target = nullptr;
    orv_status_t st = orv_fm_util_path_comp_list_create(text, &target);
    if (st != ORV_OK)
        return st;
    elem_t *first = head_of(target);
    if (text[0] == '/') {
        if (flags & ORV_FM_UTIL_PATH_NO_ABSOLUTE_LINKS) {
            orv_fm_util_path_comp_list_destroy(target);
            return ORV_E_FM_UTIL_ABSOLUTE_LINK;
        }
        first->obj_id = w.root;
        w.cur = w.root;
        memset(&w.cur_hint, 0, sizeof(w.cur_hint));
        w.set_parent(w.cur, w.cur_hint);
        orv_list_dl_insert_list_after_item(target, w.list, e);
        for (elem_t *p = e; p != nullptr;) {
            elem_t *before = prev_of(w.list, p);
            drop(w.list, p);
            p = before;
        }
        *next_out = next_of(w.list, first);
    } else {
        elem_t *after = next_of(w.list, e);
        orv_list_dl_insert_list_after_item(target, w.list, e);
        drop(w.list, e);
        *next_out = first != nullptr ? first : after;
    }
    orv_fm_util_path_comp_list_destroy(target);
    return ORV_OK;
}

orv_status_t walk(resolve_walk &w, orv_sec_creds_t *creds, orv_uint32_t flags)
{
    unsigned links = 0;
    for (elem_t *e = next_of(w.list, head_of(w.list)); e != nullptr;) {
        if (strcmp(e->name, "/") == 0 || strcmp(e->name, ".") == 0) {
            elem_t *next = next_of(w.list, e);
            drop(w.list, e);
            e = next;
            continue;
        }
        if (strcmp(e->name, "..") == 0) {
            if (orv_stor_obj_id_same(w.cur, w.root))
                return ORV_E_FM_UTIL_ABOVE_ROOT;
            elem_t *up = prev_of(w.list, e);
            elem_t *keep = up != nullptr ? prev_of(w.list, up) : nullptr;
            if (keep == nullptr)
                return ORV_E_FM_UTIL_ABOVE_ROOT;
            drop(w.list, e);
            drop(w.list, up);
            w.cur = keep->obj_id;
            w.cur_hint = keep->hint;
            e = next_of(w.list, keep);
            continue;
        }
        orv_stor_obj_id_t found{};
        orv_sm_obj_map_hint_t found_hint{};
        orv_status_t st =
            orv_fm_util_path_find_name(&w.cur, &w.cur_hint, nullptr, e->name, 0, creds, &found, &found_hint, nullptr);
        if (st != ORV_OK)
            return st;
        char *text = nullptr;
        st = orv_fm_util_path_util_readlink(&found, &found_hint, creds, &text);
        if (st == ORV_E_FM_UTIL_NOT_A_LINK) {
            w.set_parent(w.cur, w.cur_hint);
            e->obj_id = found;
            e->hint = found_hint;
            w.cur = found;
            w.cur_hint = found_hint;
            e = next_of(w.list, e);
            continue;
        }
        if (st == ORV_OK && ++links > ORV_FM_UTIL_PATH_MAX_LINKS)
            st = ORV_E_FM_UTIL_TOO_MANY_LINKS;
        if (st == ORV_OK)
            st = follow(w, e, text, flags, &e);
        if (text != nullptr)
            orv_free(text, ORV_FM_UTIL_LINK_TARGET_MAX, RESOLVE_POOL);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_fm_util_path_comp_list_create(const char *text, orv_list_dl_holder_t **list_out)
{
    *list_out = nullptr;
    orv_list_dl_holder_t *l = nullptr;
    orv_status_t st = orv_list_dl_create(offsetof(elem_t, link), 0, &l);
    if (st != ORV_OK)
        return st;
    const char *p = text;
    if (*p == '/') {
        elem_t *root = elem_new("/", 1);
        if (root == nullptr) {
            orv_fm_util_path_comp_list_destroy(l);
            return ORV_E_NOMEM;
        }
        orv_list_dl_insert_at_tail(l, root);
    }
    while (*p != '\0') {
        p += strspn(p, "/");
        const size_t n = strcspn(p, "/");
        if (n == 0)
            break;
        if (n >= ORV_FM_UTIL_NAME_BUF) {
            orv_fm_util_path_comp_list_destroy(l); /* the elements built so far go too */
            return ORV_E_FM_UTIL_BAD_OBJ_NAME;
        }
        elem_t *e = elem_new(p, n);
        if (e == nullptr) {
            orv_fm_util_path_comp_list_destroy(l);
            return ORV_E_NOMEM;
        }
        orv_list_dl_insert_at_tail(l, e);
        p += n;
    }
    *list_out = l;
    return ORV_OK;
}

void orv_fm_util_path_comp_list_destroy(orv_list_dl_holder_t *list)
{
    if (list == nullptr)
        return;
    void *e = nullptr;
    while (orv_list_dl_remove_at_head(list, &e) == ORV_OK && e != nullptr)
        elem_free(static_cast<elem_t *>(e));
    orv_list_dl_destroy(&list);
}

orv_status_t orv_fm_util_path_resolve(const char *path, orv_sec_creds_t *creds, orv_uint32_t flags,
                                      orv_stor_obj_id_t *parent_out, orv_sm_obj_map_hint_t *parent_hint_out,
                                      orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *obj_hint_out,
                                      char *realm_name_out, char **path_out, orv_uint32_t *path_len_out)
{
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    if (path_out != nullptr)
        *path_out = nullptr;
    if (strnlen(path, ORV_FM_UTIL_PATH_MAX) >= ORV_FM_UTIL_PATH_MAX)
        return ORV_E_FM_UTIL_BAD_OBJ_NAME;
    orv_fm_util_path_clear_outs(realm_name_out, parent_out, parent_hint_out, obj_out, obj_hint_out);
    if (path_len_out != nullptr)
        *path_len_out = 0;

    resolve_walk w;
    w.parent_out = parent_out;
    w.parent_hint_out = parent_hint_out;
    orv_status_t st = orv_fm_util_path_comp_list_create(path, &w.list);
    if (st != ORV_OK)
        return st;
    if (path[0] != '/') {
        elem_t *root = elem_new("/", 1);
        if (root == nullptr) {
            orv_fm_util_path_comp_list_destroy(w.list);
            return ORV_E_NOMEM;
        }
        orv_list_dl_insert_at_head(w.list, root);
    }
    orv_rm_realm_get_root_res_t root;
    memset(&root, 0, sizeof(root));
    st = orv_fm_util_path_calls()->realm_get_root(creds, &root);
    if (st == ORV_OK) {
        if (realm_name_out != nullptr)
            memcpy(realm_name_out, root.realm_name, sizeof(orv_realm_name_a));
        w.root = w.cur = root.root_obj_id;
        head_of(w.list)->obj_id = w.root;
        st = walk(w, creds, flags);
    }
    orv_rm_realm_get_root_res_free(&root);
    if (st == ORV_OK) {
        *obj_out = w.cur;
        if (obj_hint_out != nullptr)
            *obj_hint_out = w.cur_hint;
        ORV_ASSERT(parent_out == nullptr || w.parent_set || orv_stor_obj_id_same(w.cur, w.root));
        if (path_len_out != nullptr && path_out != nullptr)
            st = joined(w.list, path_out, path_len_out);
    }
    if (st != ORV_OK)
        orv_fm_util_path_clear_outs(nullptr, nullptr, nullptr, obj_out, obj_hint_out);
    orv_fm_util_path_comp_list_destroy(w.list);
    return st;
}

orv_status_t orv_fm_util_path_util_readlink(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                            orv_sec_creds_t *creds, char **target_out)
{
    *target_out = nullptr;
    char *target = static_cast<char *>(orv_malloc(ORV_FM_UTIL_LINK_TARGET_MAX, RESOLVE_POOL));
    if (target == nullptr)
        return ORV_E_NOMEM;
    memset(target, 0, ORV_FM_UTIL_LINK_TARGET_MAX);
    *target_out = target;
    auto *buf = static_cast<orv_uint8_t *>(orv_malloc(ORV_FM_UTIL_LINK_TARGET_MAX, RESOLVE_POOL));
    orv_fm_util_obj_t *obj = nullptr;
    orv_status_t st = buf == nullptr ? ORV_E_NOMEM : orv_fm_util_obj_get(&obj);
    link_read r;
    r.id = obj_id;
    r.hint = hint;
    if (st == ORV_OK)
        st = readlink_into(obj_id, hint, creds, obj, buf, target, r);
    r.drop_caps();
    orv_fm_util_obj_put(obj);
    if (buf != nullptr)
        orv_free(buf, ORV_FM_UTIL_LINK_TARGET_MAX, RESOLVE_POOL);
    if (st != ORV_OK) {
        orv_free(target, ORV_FM_UTIL_LINK_TARGET_MAX, RESOLVE_POOL);
        *target_out = nullptr;
    }
    return st;
}
