/* Path guessing of the path module: the parent lists climbed upward, the
 * texts built downward. */
#include "fs/fm/util/orv_fm_util_path_guess.h"

#include <string.h>

#include <new>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"

namespace {

constexpr orv_mem_pool_id_t GUESS_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t ENT_NONE = 6;
constexpr size_t TEXT_STEP = 1024;
constexpr orv_status_t RM_INVALID_MGR = 11005, SM_NO_SUCH_GROUP = 4209;
constexpr char SNAP_PREFIX[] = "snapshot:";

/* ---- the library's own outside call ---- */

orv_status_t lib_ogroup_info_get(orv_sec_creds_t *creds, orv_fm_ogroup_info_get_args_t *args,
                                 orv_fm_ogroup_info_get_res_t *res)
{
    orv_status_t st = _orv_fm_ogroup_info_get(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, args,
                                              orv_completion_t{}, res);
    return st != ORV_OK ? st : res->status;
}
constexpr orv_fm_util_path_guess_calls_t guess_lib_calls = {lib_ogroup_info_get};
const orv_fm_util_path_guess_calls_t *guess_calls = &guess_lib_calls;

/* One parent link met: parent holds an entry naming child. */
struct guess_ent {
    guess_ent *up_first = nullptr, *up_last = nullptr; /* the entries of parent's own parents */
    guess_ent *sibling = nullptr;                      /* next in lower's upper entries */
    orv_stor_obj_id_t parent{}, child{};
    orv_timespec_t stamp{};
    bool by_obj_id = false;
    bool snap_root = false; /* parent holds the snapshot volume's root: named by the volume's path */
    guess_ent *lower = nullptr;
    guess_ent *work_next = nullptr; /* unprocessed or processed */
    guess_ent *seed_next = nullptr; /* the object's own parents */
    guess_ent *all_next = nullptr;
    orv_fm_util_dir_t *dir = nullptr;
    orv_fm_util_str_list_t *texts = nullptr; /* the paths of parent */
    bool texts_done = false;
};

/* Everything one call holds. */
struct guess {
    const orv_stor_obj_id_t *obj_id;
    orv_sec_creds_t *creds;
    orv_fm_util_str_list_t **msgs;
    orv_stor_obj_id_t root{};
    orv_fm_util_snapshot_grp_t *snap = nullptr;
    char *head = nullptr; /* "snapshot:NAME:" */
    size_t head_len = 0;
    orv_fm_util_obj_t *obj = nullptr;
    guess_ent *all = nullptr;
    guess_ent *seeds = nullptr, **seeds_tail = &seeds;
    guess_ent *unprocessed = nullptr, **unprocessed_tail = &unprocessed;
    guess_ent *processed = nullptr, **processed_tail = &processed;
    orv_fm_util_str_list_t *result = nullptr;

    ~guess()
    {
        while (all != nullptr) {
            guess_ent *next = all->all_next;
            orv_fm_util_dir_put(all->dir);
            orv_fm_util_str_list_free(all->texts);
            all->~guess_ent();
            orv_free(all, sizeof(*all), GUESS_POOL);
            all = next;
        }
        orv_fm_util_obj_put(obj);
        if (snap != nullptr)
            orv_fm_util_snapshot_grp_put(&snap);
        if (head != nullptr)
            orv_free(head, head_len, GUESS_POOL);
        orv_fm_util_str_list_free(result);
    }
};

#define REPORT(g, fmt, ...) orv_fm_util_path_guess_report((g).msgs, "~I " fmt, (g).obj_id, ##__VA_ARGS__)

bool is_zero(const orv_stor_obj_id_t &id) { return (id.dev_id | id.obj_id | id.grp_id) == 0; }
bool same_time(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec == b.ts_sec && a.ts_nsec == b.ts_nsec;
}

orv_status_t new_ent(guess &g, guess_ent **out)
{
    void *mem = orv_malloc(sizeof(guess_ent), GUESS_POOL);
    if (mem == nullptr)
        return ORV_E_NOMEM;
    guess_ent *e = new (mem) guess_ent;
    e->all_next = g.all;
    g.all = e;
    *out = e;
    return ORV_OK;
}

/* Where a parent id leads: the snapshot volume's root, or a directory of
 * the snapshot's copy (or of the live namespace). */
void place(guess &g, guess_ent *e, const orv_stor_obj_id_t &parent)
{
    e->parent = parent;
    if (g.snap != nullptr) {
        if (parent.dev_id == g.root.dev_id || parent.grp_id == g.root.grp_id) {
            e->snap_root = true;
        } else {
            e->parent.dev_id = g.snap->map.snapshot_obj_id.dev_id;
            e->parent.grp_id = g.snap->map.snapshot_obj_id.grp_id;
        }
    }
    guess_ent ***tail = e->snap_root ? &g.processed_tail : &g.unprocessed_tail;
    **tail = e;
    *tail = &e->work_next;
}

/* The parent list of a record (null: none) and its length. */
const orv_fs_parent_info_attr_t *parents_of(const orv_fm_util_obj_t *o, orv_uint32_t *n)
{
    *n = 0;
    if (o == nullptr || o->parent_info == nullptr)
        return nullptr;
    *n = o->parent_info->n_used;
    return static_cast<const orv_fs_parent_info_attr_t *>(o->parent_info->items);
}

/* The entry of dir naming child: by stamp, or by object id. */
const orv_fm_util_dir_ent_t *find_ent(const guess &g, const orv_fm_util_dir_t *dir, bool by_obj_id,
                                      const orv_timespec_t &stamp, const orv_stor_obj_id_t &child)
{
    if (dir == nullptr)
        return nullptr;
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
        if (e->ent.type == ENT_NONE || e->ent_name == nullptr)
            continue;
        if (!by_obj_id) {
            if (same_time(e->ent.ent_time, stamp))
                return e;
            continue;
        }
        /* Inside a snapshot the entries may carry the live volume's ids. */
        if (g.snap != nullptr ? e->ent.obj_id.obj_id == child.obj_id : orv_stor_obj_id_same(e->ent.obj_id, child))
            return e;
    }
    return nullptr;
}

/* A new node holding the formatted text (grown while it does not fit). */
orv_status_t format_node(guess &g, orv_fm_util_str_list_t **out, const char *fmt, ...)
{
    *out = nullptr;
    orv_fm_util_str_list_t *n = nullptr;
    orv_status_t st = orv_fm_util_str_list_alloc(&n, 1);
    if (st != ORV_OK) {
        REPORT(g, "failed getting str_list entry: ~E", st);
        return st;
    }
    for (size_t len = TEXT_STEP;; len += TEXT_STEP) {
        if ((st = orv_fm_util_str_list_node_grow(n, (orv_int32_t)len)) != ORV_OK) {
            REPORT(g, "failed allocating string (%d bytes): ~E", (int)len, st);
            break;
        }
        va_list ap;
        va_start(ap, fmt);
        st = _orv_vsprintf(ORV_FILE_LINE, n->str, (size_t)n->alloc_len, fmt, ap);
        va_end(ap);
        if (st != ORV_E_BUF_TOO_SMALL || len >= ORV_FM_UTIL_PATH_MAX * 4) {
            if (st != ORV_OK)
                REPORT(g, "failed generating new cumulative string (line %d): ~E", __LINE__, st);
            break;
        }
    }
    if (st != ORV_OK) {
        orv_fm_util_str_list_node_free(n);
        return st;
    }
    *out = n;
    return ORV_OK;
}

void append_node(orv_fm_util_str_list_t **list, orv_fm_util_str_list_t *node)
{
    node->next = nullptr;
    orv_fm_util_str_list_append(list, &node);
}

/* The snapshot context of the object's group (none for a live group). */
orv_status_t snapshot_context(guess &g)
{
    orv_status_t st = orv_fm_util_snapshot_find_grp(g.obj_id, g.creds, nullptr, &g.snap);
    if (st == ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN) {
        orv_fm_ogroup_info_get_args_t a;
        memset(&a, 0, sizeof(a));
        a.target_mgr = orv_fm_util_fm_id_of_dev(g.obj_id->dev_id);
        a.ogroup_id.dev_id = g.obj_id->dev_id;
        a.ogroup_id.grp_id = g.obj_id->grp_id;
        orv_fm_ogroup_info_get_res_t r;
        memset(&r, 0, sizeof(r));
        if ((st = guess_calls->ogroup_info_get(g.creds, &a, &r)) != ORV_OK) {
            if (st == RM_INVALID_MGR || st == ORV_FM_UTIL_FM_NO_SUCH_OBJECT)
                st = ORV_E_FM_UTIL_NO_SUCH_OBJECT;
            REPORT(g, "cannot get ogroup_info for I-xD~016lx-xG~08x: ~E", (unsigned long)g.obj_id->dev_id,
                   (orv_uint32_t)g.obj_id->grp_id, st);
            return st;
        }
        if (r.snaptime.ts_sec == 0 && r.snaptime.ts_nsec == 0)
            return ORV_OK;
        if ((st = orv_fm_util_obj_util_snapmap_refresh(g.creds, nullptr)) != ORV_OK) {
            REPORT(g, "cannot refresh snapmap: ~E", st);
            return st;
        }
        st = orv_fm_util_snapshot_find_grp(g.obj_id, g.creds, nullptr, &g.snap);
        if (st == ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN) {
            REPORT(g, "ogroup has snaptime ~T but cannot find entry in refreshed snapmap: ~E", &r.snaptime, st);
            return ORV_E_FM_UTIL_NO_SUCH_OBJECT;
        }
    }
    if (st != ORV_OK) {
        REPORT(g, "failed checking if obj is snapshot: ~E", st);
        return st;
    }
    const orv_uint8_t *name = g.snap->snapshot->info.name;
    orv_uint32_t bytes = 0;
    if ((st = orv_unicode_bytelen_fixed_buffer(name, &bytes, sizeof(g.snap->snapshot->info.name))) != ORV_OK) {
        REPORT(g, "cannot get unicode_bytelen for snapshot \"%s\": ~E", (const char *)name + 1, st);
        return st;
    }
    g.head_len = 2 * (size_t)bytes + 10;
    if ((g.head = static_cast<char *>(orv_malloc(g.head_len, GUESS_POOL))) == nullptr) {
        g.head_len = 0;
        REPORT(g, "failed generating prefix string (line %d): ~E", __LINE__, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    if ((st = _orv_sprintf(ORV_FILE_LINE, g.head, g.head_len, "%s~s:%s", SNAP_PREFIX, name, "")) != ORV_OK)
        REPORT(g, "failed generating prefix string (line %d): ~E", __LINE__, st);
    return st;
}

/* Whether id already stands on the chain below (and at) e. */
bool on_chain(const guess_ent *e, const orv_stor_obj_id_t &id)
{
    for (; e != nullptr; e = e->lower)
        if (orv_stor_obj_id_same(e->parent, id) || orv_stor_obj_id_same(e->child, id))
            return true;
    return false;
}

/* Reads every unprocessed entry's directory and adds its parents. */
orv_status_t climb(guess &g)
{
    while (g.unprocessed != nullptr) {
        guess_ent *e = g.unprocessed;
        if ((g.unprocessed = e->work_next) == nullptr)
            g.unprocessed_tail = &g.unprocessed;
        e->work_next = nullptr;
        *g.processed_tail = e;
        g.processed_tail = &e->work_next;
        ORV_ASSERT(e->dir == nullptr);
        orv_status_t st = orv_fm_util_dir_util_dir_read(&e->parent, nullptr, g.creds, nullptr, &e->dir);
        if (st != ORV_OK) {
            REPORT(g, "failed reading dir ~I: ~E", &e->parent, st);
            return st;
        }
        /* The realm root ends a live climb, whatever it lists. */
        if (g.snap == nullptr && orv_stor_obj_id_same(e->parent, g.root))
            continue;
        orv_uint32_t n = 0;
        const orv_fs_parent_info_attr_t *items = parents_of(e->dir->obj, &n);
        for (orv_uint32_t i = 0; i < n; i++) {
            guess_ent *u = nullptr;
            if ((st = new_ent(g, &u)) != ORV_OK) {
                REPORT(g, "failed getting str_list entry: ~E", st);
                return st;
            }
            u->child = e->parent;
            u->stamp = items[i].parent_info.dir_ent_cr_time;
            u->lower = e;
            place(g, u, items[i].parent_info.obj_id);
            if (!u->snap_root && on_chain(e, u->parent)) {
                REPORT(g, "dir ~I is its own ancestor (line %d): ~E", &u->parent, __LINE__, ORV_E_FM_UTIL_DIR_DAMAGED);
                return ORV_E_FM_UTIL_DIR_DAMAGED;
            }
            if (e->up_last != nullptr)
                e->up_last->sibling = u;
            else
                e->up_first = u;
            e->up_last = u;
        }
    }
    return ORV_OK;
}

/* The texts of e's parent from its upper entries' texts. */
orv_status_t build_texts(guess &g, guess_ent *e)
{
    orv_status_t st = ORV_OK;
    if (e->up_first == nullptr) {
        orv_fm_util_str_list_t *n = nullptr;
        if ((st = format_node(g, &n, "%s", e->snap_root ? g.head : "")) != ORV_OK)
            return st;
        append_node(&e->texts, n);
        return ORV_OK;
    }
    for (guess_ent *u = e->up_first; u != nullptr; u = u->sibling) {
        ORV_ASSERT(u->texts_done);
        const orv_uint8_t *name = nullptr;
        if (u->snap_root) {
            name = g.snap->volume.pathname;
        } else {
            const orv_fm_util_dir_ent_t *de = find_ent(g, u->dir, u->by_obj_id, u->stamp, u->child);
            if (de == nullptr) {
                REPORT(g, "failed finding ent stamped ~T in ~I (line %d): ~E", &u->stamp, &u->parent, __LINE__,
                       ORV_E_NOT_FOUND);
                return ORV_E_NOT_FOUND;
            }
            name = de->ent_name;
        }
        for (orv_fm_util_str_list_t *t = u->texts; t != nullptr; t = t->next) {
            orv_fm_util_str_list_t *n = nullptr;
            st = u->snap_root ? format_node(g, &n, "%s~s", t->str, name) : format_node(g, &n, "%s%c~s", t->str, '/', name);
            if (st != ORV_OK)
                return st;
            append_node(&e->texts, n);
        }
    }
    return ORV_OK;
}

/* Every processed entry's texts, each after those of its upper entries. */
orv_status_t build_all(guess &g)
{
    for (guess_ent *start = g.processed; start != nullptr; start = start->work_next) {
        guess_ent *cur = start;
        while (cur != nullptr && !cur->texts_done) {
            guess_ent *u = cur->up_first;
            while (u != nullptr && u->texts_done)
                u = u->sibling;
            if (u != nullptr) {
                cur = u;
                continue;
            }
            orv_status_t st = build_texts(g, cur);
            if (st != ORV_OK)
                return st;
            cur->texts_done = true;
            cur = cur->lower;
        }
    }
    return ORV_OK;
}

/* The object named at the end of each text of each of its parents. */
orv_status_t name_object(guess &g)
{
    for (guess_ent *p = g.seeds; p != nullptr; p = p->seed_next) {
        ORV_ASSERT(p->texts_done);
        const orv_uint8_t *name = nullptr;
        if (p->snap_root) {
            name = g.snap->volume.pathname;
        } else {
            const bool by_id = p->by_obj_id || (p->stamp.ts_sec == 0 && p->stamp.ts_nsec == 0);
            const orv_fm_util_dir_ent_t *de = find_ent(g, p->dir, by_id, p->stamp, *g.obj_id);
            if (de == nullptr) {
                if (by_id)
                    REPORT(g, "failed to find dir entry with matching obj id in ~I (path %s) (line %d): ~E",
                           &p->parent, p->texts != nullptr ? p->texts->str : "UNKNOWN", __LINE__, ORV_E_NOT_FOUND);
                else
                    REPORT(g, "failed to find ent stamped ~T in ~I (line %d): ~E", &p->stamp, &p->parent, __LINE__,
                           ORV_E_NOT_FOUND);
                return ORV_E_NOT_FOUND;
            }
            name = de->ent_name;
        }
        while (p->texts != nullptr) {
            orv_fm_util_str_list_t *t = p->texts;
            orv_fm_util_str_list_t *n = nullptr;
            orv_status_t st = p->snap_root ? format_node(g, &n, "%s~s", t->str, name)
                                           : format_node(g, &n, "%s%c~s", t->str, '/', name);
            if (st != ORV_OK)
                return st;
            p->texts = t->next;
            orv_fm_util_str_list_node_free(t);
            append_node(&g.result, n);
        }
    }
    return ORV_OK;
}

orv_status_t one_text(guess &g, const char *text)
{
    orv_fm_util_str_list_t *n = nullptr;
    orv_status_t st = format_node(g, &n, "%s", text);
    if (st == ORV_OK)
        append_node(&g.result, n);
    return st;
}

orv_status_t run(guess &g, const orv_sm_obj_map_hint_t *hint, const orv_stor_obj_id_t *known_parent)
{
    orv_rm_realm_get_root_res_t root;
    memset(&root, 0, sizeof(root));
    orv_status_t st = orv_fm_util_path_calls()->realm_get_root(g.creds, &root);
    g.root = root.root_obj_id;
    orv_rm_realm_get_root_res_free(&root);
    if (st != ORV_OK) {
        REPORT(g, "cannot get realm root obj_id: ~E", st);
        return st;
    }
    if ((st = snapshot_context(g)) != ORV_OK)
        return st;
    if (g.snap == nullptr && orv_stor_obj_id_same(*g.obj_id, g.root))
        return one_text(g, "/");
    if (g.snap != nullptr && g.snap->map.live_obj_id.dev_id == g.root.dev_id &&
        g.snap->map.live_obj_id.grp_id == g.root.grp_id && g.obj_id->obj_id == g.root.obj_id) {
        orv_fm_util_str_list_t *n = nullptr;
        if ((st = format_node(g, &n, "%s~s:%s", SNAP_PREFIX,
                             orv_unicode_field_text(g.snap->snapshot->info.name).text, "/")) == ORV_OK)
            append_node(&g.result, n);
        return st;
    }
    const bool have_known = known_parent != nullptr && !is_zero(*known_parent);
    st = orv_fm_util_obj_fetch(g.obj_id, hint, g.creds, nullptr, 0, nullptr, nullptr, &g.obj);
    if (st != ORV_OK) {
        REPORT(g, "failed reading object ~I: ~E", g.obj_id, st);
        if (!have_known)
            return st;
    }
    orv_uint32_t n = 0;
    const orv_fs_parent_info_attr_t *items = parents_of(g.obj, &n);
    bool known_seen = false;
    for (orv_uint32_t i = 0; i <= n; i++) {
        const bool known_seed = i == n;
        if (known_seed && (!have_known || known_seen))
            break;
        guess_ent *e = nullptr;
        if ((st = new_ent(g, &e)) != ORV_OK) {
            REPORT(g, "failed getting str_list entry: ~E", st);
            return st;
        }
        e->child = *g.obj_id;
        if (known_seed) {
            e->by_obj_id = true;
            place(g, e, *known_parent);
        } else {
            e->stamp = items[i].parent_info.dir_ent_cr_time;
            place(g, e, items[i].parent_info.obj_id);
            if (have_known && (orv_stor_obj_id_same(e->parent, *known_parent) ||
                               orv_stor_obj_id_same(items[i].parent_info.obj_id, *known_parent)))
                known_seen = true;
        }
        *g.seeds_tail = e;
        g.seeds_tail = &e->seed_next;
    }
    if (g.seeds == nullptr) {
        REPORT(g, "has no parents (line %d): ~E", __LINE__, ORV_E_NOT_FOUND);
        return ORV_E_NOT_FOUND;
    }
    if ((st = climb(g)) != ORV_OK || (st = build_all(g)) != ORV_OK)
        return st;
    return name_object(g);
}

} // namespace

void orv_fm_util_path_guess_set_calls(const orv_fm_util_path_guess_calls_t *c)
{
    guess_calls = c != nullptr ? c : &guess_lib_calls;
}

void orv_fm_util_path_guess_vreport(orv_fm_util_str_list_t **msgs, const char *format, va_list ap)
{
    if (msgs == nullptr)
        return;
    orv_fm_util_str_list_t *n = nullptr;
    if (orv_fm_util_str_list_alloc(&n, 1) != ORV_OK)
        return;
    if (orv_fm_util_str_list_node_grow(n, (orv_int32_t)ORV_FM_UTIL_GUESS_MSG_LEN) != ORV_OK) {
        orv_fm_util_str_list_node_free(n);
        return;
    }
    (void)_orv_vsprintf(ORV_FILE_LINE, n->str, (size_t)n->alloc_len, format, ap);
    append_node(msgs, n);
}

void orv_fm_util_path_guess_report(orv_fm_util_str_list_t **msgs, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_fm_util_path_guess_vreport(msgs, format, ap);
    va_end(ap);
}

orv_status_t orv_fm_util_guess_paths(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                     const orv_stor_obj_id_t *known_parent, orv_sec_creds_t *creds,
                                     orv_uint32_t call_flags, orv_fm_util_str_list_t **paths_out,
                                     orv_fm_util_str_list_t **msgs_out)
{
    (void)call_flags; /* the realm root query takes none here */
    *paths_out = nullptr;
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    guess g;
    g.obj_id = obj_id;
    g.creds = creds;
    g.msgs = msgs_out;
    orv_status_t st = run(g, hint, known_parent);
    if (st == ORV_FM_UTIL_FM_NO_SUCH_OBJECT || st == SM_NO_SUCH_GROUP)
        st = ORV_E_FM_UTIL_NO_SUCH_OBJECT;
    if (st == ORV_OK) {
        *paths_out = g.result;
        g.result = nullptr;
    }
    return st;
}

orv_status_t orv_fm_util_guess_paths_to_obj(const char *prefix, const orv_stor_obj_id_t *obj_id,
                                            const orv_sm_obj_map_hint_t *hint,
                                            const orv_stor_obj_id_t *known_parent, orv_sec_creds_t *creds,
                                            orv_fm_util_str_list_t **paths_out)
{
    orv_fm_util_str_list_t *msgs = nullptr;
    orv_status_t st = orv_fm_util_guess_paths(obj_id, hint, known_parent, creds, 0, paths_out, &msgs);
    if (prefix != nullptr)
        for (const orv_fm_util_str_list_t *m = msgs; m != nullptr; m = m->next)
            orv_printf("%s: guess_paths_to_obj %s\n", prefix, m->str);
    orv_fm_util_str_list_free(msgs);
    return st;
}

#undef REPORT
