/*
 * Skip lists. Each new holder draws its height from the module's random
 * state, which the module lock guards so that lists used by different
 * threads never race on it.
 */
#include "common/orv_skiplist.h"

#include <stddef.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_random.h"
#include "common/orv_sys_thread.h"

// Keeps elements sorted in circular doubly linked lists stacked by level: a holder of height h
// sits on levels 0 to h-1, so level 0 links every element. Insertion and lookup start at the
// sentinel on the top level, move sideways until the compare result stops them, then drop a level
// from where they stand. Removal and iteration follow links without comparing. Holders and the
// sentinel are the caller's or come from one freelist shared by all container lists. The module
// must be started before any insertion or container list, and container lists must be destroyed
// before it stops.
orv_freelist_t *orv_skiplist_container_freelist;

namespace {

using holder_t = orv_skiplist_holder_t;

orv_shutdown_list_t *orv_skiplist_shutdown_list;
orv_random_state_t orv_skiplist_random;
orv_sys_mutex_t orv_skiplist_random_lock = ORV_SYS_MUTEX_INITIALIZER;

// Init callback of the container freelist: level has to point into the same block, so each
// container needs its own address stored. Insertion and removal rely on this pointer and never
// change it.
orv_status_t orv_skiplist_container_init(void *item, void *)
{
    auto *c = (orv_skiplist_container_t *)item;
    c->holder.level = c->holder_levels;
    return ORV_OK;
}

// Dereferences the freelist without a check, so the module must be running; null means no
// container could be had.
holder_t *orv_skiplist_container_get()
{
    orv_freelist_t *fl = orv_skiplist_container_freelist;
    auto *c = (orv_skiplist_container_t *)fl->get_proc(fl, 0, ORV_TRUE, 0, ORV_FILE_LINE);
    return c ? &c->holder : nullptr;
}

// Takes the holder's address back to the container around it; h must have come from
// orv_skiplist_container_get, never from a caller's element.
void orv_skiplist_container_put(holder_t *h)
{
    orv_freelist_t *fl = orv_skiplist_container_freelist;
    fl->put_proc(fl, (char *)h - offsetof(orv_skiplist_container_t, holder), 0, 0, ORV_FILE_LINE);
}

// The result lies between 1 and nlevels: it starts at 1 so that every holder is on level 0, each
// draw within the bound adds a level, and the first draw above it stops. A one-level list draws
// nothing.
int orv_skiplist_height(int nlevels)
{
    int height = 1;
    orv_sys_mutex_lock(&orv_skiplist_random_lock);
    while (height < nlevels && orv_random_r(&orv_skiplist_random) <= 0x7FFFFFFEu)
        height++;
    orv_sys_mutex_unlock(&orv_skiplist_random_lock);
    return height;
}

void orv_skiplist_link(holder_t *h, int level, holder_t *prev, holder_t *next)
{
    h->level[level].prev = prev;
    h->level[level].next = next;
    prev->level[level].next = h;
    next->level[level].prev = h;
}

// The links are cleared last because both neighbours are reached through them. h must be linked at
// this level; a second call would follow null.
void orv_skiplist_unlink(holder_t *h, int level)
{
    h->level[level].prev->level[level].next = h->level[level].next;
    h->level[level].next->level[level].prev = h->level[level].prev;
    h->level[level].prev = h->level[level].next = nullptr;
}

/* Both insertions: from the top level down, find the neighbours of elem
 * at each level (walking backwards from the sentinel for the end, forwards
 * for the beginning) and link the holder at the levels below its height.
 * A compare failure or a unique refusal unlinks what was linked. */
orv_status_t orv_skiplist_insert(orv_skiplist_t *sl, void *elem, holder_t *holder, bool at_end)
{
    // In a container list the caller's holder argument is ignored and replaced.
    if (sl->flags & ORV_SKIPLIST_FLAG_CONTAINERS) {
        holder = orv_skiplist_container_get();
        if (holder == nullptr)
            return ORV_E_NOMEM;
    }
    holder->elem = elem;
    // Stays 0 until every level is linked, so orv_skiplist_remove does nothing to a holder whose
    // insertion failed.
    holder->atlevel = 0;
    const int height = orv_skiplist_height(sl->nlevels);
    holder_t *pos = sl->base;
    orv_status_t rc = ORV_OK;
    // Lowest level linked so far; starting at nlevels makes the undo loop do nothing if the
    // failure precedes the first link.
    int linked_from = sl->nlevels;
    for (int level = sl->nlevels - 1; level >= 0 && rc == ORV_OK; level--) {
        for (;;) {
            holder_t *other = at_end ? pos->level[level].prev : pos->level[level].next;
            if (other == sl->base)
                break;
            int r = 0;
            rc = sl->cmp_elem_proc(elem, other->elem, &r);
            if (rc != ORV_OK)
                break;
            // An equal element may be met only at level 0, after higher levels are already linked,
            // hence the undo below.
            if (r == 0 && (sl->flags & ORV_SKIPLIST_FLAG_UNIQUE)) {
                rc = ORV_E_EXISTS;
                break;
            }
            // Decides where equals go. With 10, 20, 20, 30 and a new 20, the walk from the end
            // passes 30 and stops at the second 20, linking after it; the walk from the beginning
            // passes 10 and stops at the first 20, linking before it.
            if (at_end ? r >= 0 : r <= 0)
                break;
            // pos carries over to the next lower level; a holder found at one level is also linked
            // at all levels below it.
            pos = other;
        }
        if (rc != ORV_OK)
            break;
        if (level < height) {
            if (at_end)
                orv_skiplist_link(holder, level, pos->level[level].prev, pos);
            else
                orv_skiplist_link(holder, level, pos, pos->level[level].next);
            linked_from = level;
        } else {
            holder->level[level].prev = holder->level[level].next = nullptr;
        }
    }
    if (rc != ORV_OK) {
        // With 8 levels, height 3 and a failure at level 1, only level 2 was linked, so
        // linked_from is 2 and just that level is undone.
        for (int level = linked_from; level < height && level < sl->nlevels; level++)
            orv_skiplist_unlink(holder, level);
        if (sl->flags & ORV_SKIPLIST_FLAG_CONTAINERS)
            orv_skiplist_container_put(holder);
        return rc;
    }
    holder->atlevel = height;
    return ORV_OK;
}

} // namespace

namespace {

/* The module's list stops, newest first, the container freelist and the
 * random module. */
orv_status_t orv_skiplist_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_skiplist_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // Registered before the freelist, so the newest-first run destroys the freelist before it
    // stops the random module.
    rc = orv_random_init_on_shutdown_list(orv_skiplist_shutdown_list);
    if (rc == ORV_OK) {
        rc = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_skiplist_container_t), 100, 0,
                                  ORV_MEM_POOL_ID__ORV_MAIN, orv_skiplist_container_init, nullptr, nullptr, 0,
                                  ORV_FILE_LINE, "&orv_skiplist_container_freelist", &orv_skiplist_container_freelist);
        // Any creation failure is reported as ORV_E_NOMEM. A failed registration has already
        // destroyed the freelist and nulled the variable, so the run below has no entry for it.
        rc = rc == ORV_OK ? orv_shutdown_freelist(orv_skiplist_shutdown_list, nullptr, &orv_skiplist_container_freelist)
                          : ORV_E_NOMEM;
    }
    if (rc != ORV_OK) {
        orv_shutdown_list_run(orv_skiplist_shutdown_list, 0);
        // The list was created without LOCAL or REUSE, so the run released it and the pointer must
        // not be kept.
        orv_skiplist_shutdown_list = nullptr;
        return rc;
    }
    orv_random_seed_state_clock(&orv_skiplist_random);
    return ORV_OK;
}

void orv_skiplist_real_shutdown(void)
{
    orv_shutdown_list_run(orv_skiplist_shutdown_list, 0);
    orv_skiplist_shutdown_list = nullptr;
}

orv_layer_t orv_skiplist_layer =
    ORV_LAYER_INITIALIZER("orv_skiplist_init", "orv_skiplist_shutdown", orv_skiplist_real_init,
                          orv_skiplist_real_shutdown, orv_skiplist_shutdown_auto);

} // namespace

orv_status_t orv_skiplist_init(void) { return orv_layer_init(&orv_skiplist_layer); }
void orv_skiplist_shutdown(void) { orv_layer_shutdown(&orv_skiplist_layer); }
orv_bool_t orv_skiplist_check_initted(void) { return orv_layer_check_initted(&orv_skiplist_layer); }
orv_status_t orv_skiplist_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_skiplist_layer, sl);
}
// Has the signature of orv_shutdown_proc_t, so it can serve as a shutdown entry's action; the
// argument is unused.
void orv_skiplist_shutdown_auto(void *) { orv_skiplist_shutdown(); }

orv_status_t orv_skiplist_create(orv_skiplist_t *sl, int nlevels, orv_skiplist_holder_t *base,
                                 orv_skiplist_cmp_proc_t cmp_key_proc, orv_skiplist_cmp_proc_t cmp_elem_proc,
                                 orv_skiplist_clean_proc_t clean_proc, orv_int32_t flags)
{
    if (nlevels > ORV_SKIPLIST_MAX_LEVELS || nlevels < 0)
        return ORV_E_INVAL;
    if (nlevels == 0)
        nlevels = ORV_SKIPLIST_CONTAINER_LEVELS;
    sl->nlevels = nlevels;
    sl->flags = flags;
    sl->cmp_key_proc = cmp_key_proc;
    // Insertion passes a stored element as second argument where lookup passes a key. Without a
    // separate cmp_elem_proc, cmp_key_proc must therefore accept both there.
    sl->cmp_elem_proc = cmp_elem_proc ? cmp_elem_proc : cmp_key_proc;
    sl->clean_proc = clean_proc;
    if (base != nullptr) {
        ORV_ASSERT(!(sl->flags & ORV_SKIPLIST_FLAG_CONTAINERS));
        ORV_ASSERT(base->level != nullptr);
    } else {
        // A container has room for only 8 links, so a taller list needs a caller's base whose
        // level array holds at least nlevels entries.
        ORV_ASSERT(nlevels <= ORV_SKIPLIST_CONTAINER_LEVELS);
        base = orv_skiplist_container_get();
        if (base == nullptr)
            return ORV_E_NOMEM;
        sl->flags |= ORV_SKIPLIST_FLAG_CONTAINERS;
    }
    sl->base = base;
    base->elem = nullptr;
    base->atlevel = 0;
    // Linking the sentinel to itself makes it both the end mark of every walk and a valid
    // neighbour for the first insertion, so linking needs no empty-list case.
    for (int level = 0; level < nlevels; level++)
        base->level[level].prev = base->level[level].next = base;
    return ORV_OK;
}

orv_status_t orv_skiplist_insert_end(orv_skiplist_t *sl, void *elem, orv_skiplist_holder_t *holder)
{
    return orv_skiplist_insert(sl, elem, holder, true);
}

orv_status_t orv_skiplist_insert_begin(orv_skiplist_t *sl, void *elem, orv_skiplist_holder_t *holder)
{
    return orv_skiplist_insert(sl, elem, holder, false);
}

// With 10, 20, 30 and only 20 on level 1, key 30 passes 20 there, meets the sentinel, drops to
// level 0 and finds 30 next. Among equal elements the first one met is returned, which need not be
// the first in order. A compare failure is returned with *elem null.
orv_status_t orv_skiplist_find(orv_skiplist_t *sl, const void *key, void **elem)
{
    *elem = nullptr;
    holder_t *pos = sl->base;
    for (int level = sl->nlevels - 1; level >= 0; level--) {
        for (holder_t *next = pos->level[level].next; next != sl->base; next = pos->level[level].next) {
            int r = 0;
            orv_status_t rc = sl->cmp_key_proc(next->elem, key, &r);
            if (rc != ORV_OK)
                return rc;
            if (r == 0) {
                *elem = next->elem;
                return ORV_OK;
            }
            if (r > 0)
                break;
            pos = next;
        }
    }
    return ORV_E_NOT_FOUND;
}

// Works from the holder alone, with no search. Zeroing atlevel makes a repeated removal harmless.
void orv_skiplist_remove(orv_skiplist_t *, orv_skiplist_holder_t *holder)
{
    for (int level = 0; level < holder->atlevel; level++)
        orv_skiplist_unlink(holder, level);
    holder->atlevel = 0;
}

void orv_skiplist_get_first_elem(orv_skiplist_t *sl, orv_skiplist_holder_t **holder)
{
    holder_t *first = sl->base->level[0].next;
    if (first == sl->base) {
        // An empty level 0 must be empty in both directions; otherwise the links are corrupt.
        ORV_ASSERT(sl->base->level[0].prev == sl->base);
        *holder = nullptr;
    } else {
        *holder = first;
    }
}

void orv_skiplist_get_last_elem(orv_skiplist_t *sl, orv_skiplist_holder_t **holder)
{
    holder_t *last = sl->base->level[0].prev;
    if (last == sl->base) {
        ORV_ASSERT(sl->base->level[0].next == sl->base);
        *holder = nullptr;
    } else {
        *holder = last;
    }
}

// Gives null at the end instead of exposing the sentinel. Removal clears the links, so a loop that
// removes holders must fetch the next one first; asking a removed holder also gives null and would
// end the loop early.
void orv_skiplist_get_next_elem(orv_skiplist_t *sl, orv_skiplist_holder_t *holder, orv_skiplist_holder_t **next)
{
    *next = holder->level[0].next == sl->base ? nullptr : holder->level[0].next;
}

void orv_skiplist_get_prev_elem(orv_skiplist_t *sl, orv_skiplist_holder_t *holder, orv_skiplist_holder_t **prev)
{
    *prev = holder->level[0].prev == sl->base ? nullptr : holder->level[0].prev;
}

orv_bool_t orv_skiplist_is_empty(orv_skiplist_t *sl)
{
    return sl->base->level[0].next == sl->base;
}

// Starts with the sentinel, so clean_proc is called for it too and must accept a holder whose elem
// is null.
void orv_skiplist_destroy(orv_skiplist_t *sl)
{
    holder_t *h = sl->base;
    do {
        // Read before h is given up, since its links may not be used afterwards.
        holder_t *next = h->level[0].next;
        if (sl->flags & ORV_SKIPLIST_FLAG_CONTAINERS)
            orv_skiplist_container_put(h);
        else if (sl->clean_proc != nullptr)
            sl->clean_proc(h);
        h = next;
    } while (h != sl->base);
}

void orv_skiplist_destroy_auto(orv_skiplist_t *sl)
{
    orv_skiplist_destroy(sl);
}
