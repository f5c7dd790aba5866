/* Snapshot path construction: the walk up the parent lists. */
#include "fs/fm/util/orv_fm_util_snap_path.h"

#include <string.h>

#include <new>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_unicode.h"
#include "fs/fm/util/orv_fm_util_path_guess.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

// Builds the paths of a snapshot object by a depth-first walk up its parent lists on an explicit
// stack, with the object at the bottom and the directory reached so far at the top.
// snap_path_climb adds a parent; when the top is the volume's root or has a cached path, emit
// joins the names on the stack, then the walk drops the top and tries the next parent of the
// element below. For f in /a/b the stack grows f, b, a, root, which gives f the path /a/b/f and
// leaves /a/b and /a in the cache.
constexpr orv_mem_pool_id_t SNAP_PATH_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
// Directory entries of this type are passed over when a climb looks for an object's name.
constexpr orv_uint32_t SNAP_PATH_ENT_NONE = 6;

#define WALK_LOG(...) orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, __VA_ARGS__)

/* One directory (or the object) on the walk's stack. */
struct walk_elem {
    orv_stor_obj_id_t id{};
    // Index of the parent being tried; once it reaches nparents the element has nothing left to
    // try and is popped.
    orv_uint32_t parent_idx = 0;
    orv_gen_cache_ent_t *ent = nullptr; /* its path cache entry, locked; null for the object */
    // Borrowed from the cache entry's attributes, or from the object's attribute set, so that
    // entry must stay locked, or that set unfreed, for as long as the element is on the stack.
    const orv_fs_parent_info_attr_t *parents = nullptr;
    orv_uint32_t nparents = 0;
    char name[ORV_FM_UTIL_NAME_BUF] = {}; /* its name in the parent being tried */
    // Below leads towards the object, above towards the root. emit needs both: it visits elements
    // upward and joins their names downward.
    walk_elem *below = nullptr, *above = nullptr;
};

struct snap_walk {
    const char *prefix;
    orv_stor_obj_id_t obj{};
    orv_sec_creds_t *creds = nullptr;
    walk_elem *bottom = nullptr, *top = nullptr;
    // Stays locked for the whole walk, because the volume data read from it is used until the end.
    orv_gen_cache_ent_t *grp_ent = nullptr;
    orv_stor_obj_id_t root{};
    orv_uint32_t snap_grp = 0;
};

orv_fm_util_path_snap_cache_entry_t *snap_path_path_of(orv_gen_cache_ent_t *ent)
{
    return static_cast<orv_fm_util_path_snap_cache_entry_t *>(orv_gen_cache_ent_item(ent));
}

// Null for the object and for a directory whose path has not been computed yet. It reads the path
// without the partition lock, which is why emit looks again before storing one.
const char *known_path(const walk_elem *e) { return e->ent != nullptr ? snap_path_path_of(e->ent)->path : nullptr; }

void snap_path_parents_of(const orv_sm_attr_set_t *set, const orv_fs_parent_info_attr_t **items, orv_uint32_t *n)
{
    *items = nullptr;
    *n = 0;
    // A set of another type or parent list version, or without a list, counts as having no
    // parents. snap_path_climb then reports the element as not found instead of reading the wrong
    // union member.
    if (set == nullptr || set->type != 3 || set->u.obj.fs_parent_info_vers != 1 || set->u.obj.fs_parent_info.v1 == nullptr)
        return;
    *items = static_cast<const orv_fs_parent_info_attr_t *>(set->u.obj.fs_parent_info.v1->items);
    *n = set->u.obj.fs_parent_info.v1->n_used;
}

// On success the element takes over the lock on ent and pop releases it. On failure nothing is
// taken, so the caller still has to unlock ent.
orv_status_t push(snap_walk &w, const orv_stor_obj_id_t &id, const orv_sm_attr_set_t *attrs, orv_gen_cache_ent_t *ent)
{
    // Ids are compared with their group included, so an id from another group would match neither
    // the root nor a stack element.
    ORV_ASSERT(id.grp_id == w.snap_grp);
    void *mem = orv_malloc(sizeof(walk_elem), SNAP_PATH_POOL);
    if (mem == nullptr) {
        WALK_LOG("%s: failed allocating %d bytes for snap path element (line %d): ~E\n", w.prefix,
                 (int)sizeof(walk_elem), __LINE__, ORV_E_NOMEM);
        WALK_LOG("%s: cannot alloc stack elem for obj ~I  (line %d): ~E\n", w.prefix, &id, __LINE__, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    auto *e = new (mem) walk_elem;
    e->id = id;
    e->ent = ent;
    snap_path_parents_of(attrs, &e->parents, &e->nparents);
    e->below = w.top;
    if (w.top != nullptr)
        w.top->above = e;
    else
        w.bottom = e;
    w.top = e;
    return ORV_OK;
}

void pop(snap_walk &w)
{
    // Unlinks the top first, then gives back its cache entry. The parents pointer dies with that
    // lock, so nothing may use the element's list afterwards.
    walk_elem *e = w.top;
    w.top = e->below;
    if (w.top != nullptr)
        w.top->above = nullptr;
    else
        w.bottom = nullptr;
    if (e->ent != nullptr)
        orv_gen_cache_ent_unlock(e->ent, ORV_FALSE, ORV_TRUE);
    e->~walk_elem();
    orv_free(e, sizeof(*e), SNAP_PATH_POOL);
}

/* The top's next parent, or pops it and advances the one below. */
void advance(snap_walk &w)
{
    while (w.top != nullptr) {
        // With two parents the index goes from 0 to 1 and the element stays for another climb;
        // from 1 to 2 it is popped, and the loop advances the element below, whose attempt through
        // this one is now over.
        if (++w.top->parent_idx < w.top->nparents)
            return;
        pop(w);
    }
}

/* Pops the top (its path is known: its parents need no trying). */
void done_with_top(snap_walk &w)
{
    pop(w);
    advance(w);
}

// Compares whole ids from the top down to the object itself. The cost grows with the depth of the
// walk, since it runs for each climb.
bool on_stack(const snap_walk &w, const orv_stor_obj_id_t &id)
{
    for (const walk_elem *e = w.top; e != nullptr; e = e->below)
        if (orv_stor_obj_id_same(e->id, id))
            return true;
    return false;
}

/* One climb from the top to its current parent. */
orv_status_t snap_path_climb(snap_walk &w, orv_uint32_t *failures)
{
    walk_elem *t = w.top;
    // Reached by an element whose list is empty from the start, since advance pops the ones that
    // run out. The attempt counts as one failed path, and the element below moves on to its next
    // parent.
    if (t->parent_idx >= t->nparents) {
        WALK_LOG("%s: obj ~I has no parents (line %d): ~E\n", w.prefix, &t->id, __LINE__, ORV_E_NOT_FOUND);
        (*failures)++;
        pop(w);
        advance(w);
        return ORV_E_NOT_FOUND;
    }
    const orv_fs_parent_info_attr_t &item = t->parents[t->parent_idx];
    // The parent's device and object ids are combined with the snapshot's group, so the climb
    // stays inside the snapshot whatever group the parent information came from.
    const orv_stor_obj_id_t pid = {item.parent_info.obj_id.dev_id, item.parent_info.obj_id.obj_id, w.snap_grp};
    orv_status_t st = ORV_OK;
    orv_gen_cache_ent_t *ent = nullptr;
    // Checked before the cache is asked: a loop in the parent lists would otherwise climb without
    // end, and would request an entry this walk already holds locked.
    if (on_stack(w, pid)) {
        st = ORV_E_FM_UTIL_DIR_DAMAGED;
        WALK_LOG("%s: dir ~I is on its own ancestor chain (line %d): ~E\n", w.prefix, &pid, __LINE__, st);
    } else if ((st = orv_fm_util_snap_cache_get_locked(orv_fm_util_path_snap_path_cache, &pid, w.creds, nullptr,
                                                       &ent)) != ORV_OK) {
        WALK_LOG("%s: failed name compare (line %d): ~E\n", w.prefix, __LINE__, st);
    } else {
        const orv_fm_util_path_snap_cache_entry_t *pe = snap_path_path_of(ent);
        const orv_fm_util_dir_ent_t *found = nullptr;
        // An entry can be in the cache with no directory contents. No name can be looked up in it,
        // so this parent is given up.
        if (pe->dir == nullptr) {
            st = ORV_E_FM_UTIL_DIR_READ_RETRIES;
            WALK_LOG("%s: failed loading dirent ent for ~I (line %d): ~E\n", w.prefix, &pid, __LINE__, st);
        } else {
            // The ids alone are not enough, because one directory may hold several links to the
            // same object. If d holds f as both x and y, the object has two parent items for d,
            // and the entry creation time, down to the nanosecond, tells which item means x and
            // which means y.
            for (const orv_fm_util_dir_ent_t *d = pe->dir->ents; d != nullptr; d = d->next)
                if (d->ent.type != SNAP_PATH_ENT_NONE && d->ent.obj_id.dev_id == t->id.dev_id &&
                    d->ent.obj_id.obj_id == t->id.obj_id &&
                    d->ent.ent_time.ts_sec == item.parent_info.dir_ent_cr_time.ts_sec &&
                    d->ent.ent_time.ts_nsec == item.parent_info.dir_ent_cr_time.ts_nsec) {
                    found = d;
                    break;
                }
            if (found == nullptr) {
                st = ORV_E_FM_UTIL_DIR_DAMAGED;
                WALK_LOG("%s: could not find ~I in ~I (line %d): ~E \n", w.prefix, &t->id, &pid, __LINE__, st);
            } else if (found->ent_name == nullptr ||
                       (st = orv_unicode_tagged_to_ascii(found->ent_name, t->name, sizeof(t->name))) != ORV_OK) {
                // A missing name leaves st at OK because the conversion was not run, so an error
                // has to be set here or the failed climb would be returned as a success.
                if (st == ORV_OK)
                    st = ORV_E_FM_UTIL_DIR_DAMAGED;
                WALK_LOG("%s: failed unicode string covert (line %d): ~E\n", w.prefix, __LINE__, st);
                WALK_LOG("%s: could not find ~I in ~I (line %d): ~E \n", w.prefix, &t->id, &pid, __LINE__, st);
            } else if ((st = push(w, pid, &pe->attrs, ent)) != ORV_OK) {
                WALK_LOG("%s: cannot create stack elem for parent obj ~I (line %d): ~E\n", w.prefix, &pid, __LINE__,
                         st);
            } else {
                // The new element now owns the lock on ent, so this return must skip the unlock
                // below. The parent index stays where it is, as it says which parent the stored
                // name belongs to.
                return ORV_OK;
            }
        }
        // Every failure after the entry was obtained comes through here, including a failed push,
        // which did not take the lock over.
        orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
    }
    (*failures)++;
    advance(w);
    return st;
}

/* The path of every element below the top that has none, the top's path
 * (empty for the root) and the names on the way. */
orv_status_t emit(snap_walk &w, orv_fm_util_str_list_t **paths, orv_uint32_t *failures)
{
    walk_elem *t = w.top;
    // The root counts as an empty string because each name brings its own slash: root plus "a"
    // gives "/a", where a base of "/" would give "//a".
    const char *base = orv_stor_obj_id_same(t->id, w.root) ? "" : known_path(t);
    if (base == nullptr)
        base = "";
    orv_status_t st = ORV_OK;
    orv_uint32_t cache_failures = 0;
    // Going from the bottom up builds the caller's path first, so a later failure on a directory's
    // cached path cannot keep it off the list. The top is left out: it is the root or already has
    // its path.
    for (walk_elem *e = w.bottom; e != nullptr && e != t; e = e->above) {
        if (known_path(e) != nullptr)
            continue;
        // Room for the base, the final zero, and a slash plus name for each element from below the
        // top down to e. For base "/a" and names "b" and "f" this is 2 + 1 + 2 + 2 = 7 bytes,
        // which exactly holds "/a/b/f".
        size_t len = strlen(base) + 1;
        for (walk_elem *c = t->below;; c = c->below) {
            len += 1 + strlen(c->name);
            if (c == e)
                break;
        }
        // The object is the one element without a cache entry; its text goes into a list node for
        // the caller, the others into the cache. Failures on cached paths go to a local counter,
        // so the caller's number covers its own paths alone.
        const bool for_caller = e->ent == nullptr;
        orv_uint32_t *count = for_caller ? failures : &cache_failures;
        orv_fm_util_str_list_t *node = nullptr;
        char *text = nullptr;
        if (for_caller) {
            if ((st = orv_fm_util_snap_path_str_node_alloc(w.prefix, &node, (orv_int32_t)len)) == ORV_OK)
                text = node->str;
        } else if ((text = static_cast<char *>(orv_malloc(len, SNAP_PATH_POOL))) == nullptr) {
            st = ORV_E_NOMEM;
        }
        if (st != ORV_OK) {
            WALK_LOG("%s: failed to construct path for obj ~I (line %d): ~E\n", w.prefix, &e->id, __LINE__, st);
            (*count)++;
            return st;
        }
        size_t used = 0;
        if ((st = _orv_sprintf(ORV_FILE_LINE, text, len, "%s", base)) == ORV_OK) {
            used = strlen(text);
            // Appends in the same order in which the length was summed. The two loops have to
            // visit the same elements, or the text would not fit its buffer.
            for (walk_elem *c = t->below; st == ORV_OK; c = c->below) {
                st = _orv_sprintf(ORV_FILE_LINE, text + used, len - used, "%c%s", '/', c->name);
                used += strlen(text + used);
                if (c == e)
                    break;
            }
            if (st != ORV_OK)
                (*count)++;
        }
        if (st != ORV_OK) {
            WALK_LOG("%s: failed to construct for obj ~I (line %d): ~E\n", w.prefix, &e->id, __LINE__, st);
            if (for_caller)
                orv_fm_util_str_list_node_free(node);
            else
                orv_free(text, len, SNAP_PATH_POOL);
            return st;
        }
        if (for_caller) {
            node->next = *paths;
            *paths = node;
            continue;
        }
        orv_fm_util_path_snap_cache_entry_t *pe = snap_path_path_of(e->ent);
        orv_gen_cache_partition_t *part = e->ent->cache->cache_partition;
        // Another thread may have stored a path since known_path looked, so the field is tested
        // again under the partition lock. The first text stays, and a later one is freed below.
        orv_gen_cache_partition_lock_by_partition(part);
        if (pe->path == nullptr) {
            pe->path = text;
            // The length counts the final zero, as it is the size of the allocation. The entry's
            // charge is set again under the same lock, because the path now belongs to the entry
            // and adds to its size.
            pe->path_len = (orv_uint32_t)len;
            orv_gen_cache_ent_dyn_size_set(e->ent, orv_fm_util_path_snap_cache_charge(pe), 0);
            text = nullptr;
        }
        orv_gen_cache_partition_unlock_by_partition(part);
        if (text != nullptr)
            orv_free(text, len, SNAP_PATH_POOL);
    }
    return ORV_OK;
}

} // namespace

// A length below 1 gives a node without text. If the text cannot be allocated the node is freed
// again, so *node_out is either complete or null.
orv_status_t orv_fm_util_snap_path_str_node_alloc(const char *prefix, orv_fm_util_str_list_t **node_out,
                                                  orv_int32_t len)
{
    *node_out = nullptr;
    orv_fm_util_str_list_t *n = nullptr;
    if (orv_fm_util_str_list_alloc(&n, 1) != ORV_OK) {
        WALK_LOG("%s: failed allocating ~u bytes for snap str list  element (line  ~d): ~E\n", prefix,
                 (orv_uint32_t)sizeof(orv_fm_util_str_list_t), __LINE__, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    if (len >= 1 && orv_fm_util_str_list_node_grow(n, len) != ORV_OK) {
        WALK_LOG("%s: failed allocating %d bytes for snap string (line %d): ~E\n", prefix, (int)len, __LINE__,
                 ORV_E_NOMEM);
        orv_fm_util_str_list_node_free(n);
        return ORV_E_NOMEM;
    }
    *node_out = n;
    return ORV_OK;
}

// Finds the object's group, checks that it is a snapshot, then runs the walk until the stack is
// empty. Attributes passed in by the caller must stay valid until the return, because the bottom
// element points into their parent list.
orv_status_t orv_fm_util_snap_path_get_paths(const char *prefix, const orv_stor_obj_id_t *obj_id,
                                             const orv_sm_obj_map_hint_t *hint, const orv_sm_attr_set_t *attrs,
                                             orv_sec_creds_t *creds, orv_fm_util_str_list_t **paths_out,
                                             orv_uint32_t *failures_out)
{
    *paths_out = nullptr;
    *failures_out = 0;
    if (!orv_fm_util_path_snap_path_cache_check_initted())
        return ORV_E_NOT_INITTED;
    const orv_sm_obj_map_hint_t no_hint{};
    if (hint == nullptr)
        hint = &no_hint;
    snap_walk w;
    w.prefix = prefix != nullptr ? prefix : "";
    w.obj = *obj_id;
    w.creds = creds;
    w.snap_grp = (orv_uint32_t)obj_id->grp_id;
    const orv_uint32_t grp_key = (orv_uint32_t)obj_id->grp_id;
    // Each lookup failure is returned as ORV_E_FM_UTIL_NO_SUCH_OBJECT; the original status appears
    // in the log alone.
    orv_status_t st =
        orv_fm_util_snap_cache_get_locked(orv_fm_util_path_snap_ogroup_cache, &grp_key, creds, hint, &w.grp_ent);
    if (st != ORV_OK) {
        WALK_LOG("%s: cannot find ogroup for obj ~I (line %d): ~E->~E\n", w.prefix, obj_id, __LINE__, st,
                 ORV_E_FM_UTIL_NO_SUCH_OBJECT);
        return ORV_E_FM_UTIL_NO_SUCH_OBJECT;
    }
    const auto *grp = static_cast<const orv_fm_util_path_snap_ogroup_cache_entry_t *>(orv_gen_cache_ent_item(w.grp_ent));
    orv_sm_attr_set_t fetched;
    // Zeroed because the set is freed at the end on every path from here, also when the caller
    // gave attributes and nothing was fetched.
    memset(&fetched, 0, sizeof(fetched));
    fetched.type = 3;
    orv_fm_util_str_list_t *paths = nullptr;
    orv_uint32_t failures = 0;
    // Both reasons must say snapshot; a group with just one of them is refused like a live one.
    if ((orv_uint32_t)grp->ogroup.reason != ORV_FM_UTIL_OGROUP_REASON_SNAPSHOT ||
        (orv_uint32_t)grp->ogroup.creation_reason != ORV_FM_UTIL_OGROUP_REASON_SNAPSHOT) {
        st = ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN;
        WALK_LOG("%s: obj ~I is not in snapshot group 0x~08x (line %d): ~E\n", w.prefix, obj_id, grp_key, __LINE__,
                 st);
    } else {
        ORV_ASSERT((orv_uint32_t)grp->ogroup.ogroup_id == grp_key);
        // The volume's root is taken over with the snapshot's group, in the same form as the
        // parent ids built while climbing, so that the walk can recognise it.
        w.root = {grp->volume.root_obj_id.dev_id, grp->volume.root_obj_id.obj_id, w.snap_grp};
        // The root is answered here because emit writes paths for elements below the top, and the
        // root would have none below it. Two bytes hold the slash and the final zero.
        if (orv_stor_obj_id_same(*obj_id, w.root)) {
            if ((st = orv_fm_util_snap_path_str_node_alloc(w.prefix, &paths, 2)) == ORV_OK)
                paths->str[0] = '/';
        } else {
            if (attrs == nullptr) {
                const orv_mgr_id_t fm = grp->volume.fm_mgr_id;
                if ((st = orv_fm_util_snap_path_get_attrs(w.prefix, &fm, obj_id, hint, creds, &fetched)) != ORV_OK)
                    WALK_LOG("%s: cannot get attributes for obj ~I (line %d): ~E\n", w.prefix, obj_id, __LINE__, st);
                attrs = &fetched;
            }
            // If fetching the attributes failed nothing is pushed, so the loop below does not run
            // and st keeps that error.
            if (st == ORV_OK && (st = push(w, *obj_id, attrs, nullptr)) != ORV_OK)
                WALK_LOG("%s: cannot create stack elem for in_arg obj ~I (line %d): ~E\n", w.prefix, obj_id, __LINE__,
                         st);
            while (w.top != nullptr) {
                walk_elem *t = w.top;
                const bool at_root = orv_stor_obj_id_same(t->id, w.root);
                if (!at_root && known_path(t) == nullptr) {
                    // st holds the outcome of the latest step, so a parent that fails does not end
                    // the walk and a later success replaces its status. The failure count keeps
                    // the record.
                    st = snap_path_climb(w, &failures);
                    continue;
                }
                st = emit(w, &paths, &failures);
                done_with_top(w);
            }
            while (w.top != nullptr)
                pop(w);
        }
    }
    if (st != ORV_OK) {
        // The failure count is still handed out when the paths are dropped.
        orv_fm_util_str_list_free(paths);
        paths = nullptr;
    }
    *paths_out = paths;
    *failures_out = failures;
    // Freed after the walk, since the object's stack element may have pointed into this set.
    orv_sm_attr_set_free(&fetched);
    orv_gen_cache_ent_unlock(w.grp_ent, ORV_FALSE, ORV_TRUE);
    return st;
}

#undef WALK_LOG
