/*
 * The module registry, the wishlist and filters. Registry and wishlist
 * change only under the trace mutex; the fields writers test without a
 * lock (tmc_enabled, tmc_id, tmc_sets, orv_trace_enabled) are written with
 * relaxed atomic stores so that those reads are well defined.
 */
#include <string.h>
#include <strings.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_trace_internal.h"

// Blocks here are freed with an explicit size, so each free must name this same pool and recompute
// the exact size allocated: strlen + 1 for names, the available count times the entry size for
// filter arrays.
#define ORV_TRACE_POOL ORV_MEM_POOL_ID__ORV_MAIN

// Number of modules whose tmc_enabled is on. It stays exact because orv_trace_module_set_enabled
// is the one function here that changes it.
orv_int32_t orv_trace_enabled;
orv_trace_module_control_t *orv_trace_module_registry;
orv_trace_wishlist_t *orv_trace_wishlist;

/* ---- the default sets ---- */

#define ORV_TRACE_DEF_SET(name) {name, {{0x1}}}
// The entry with the empty name ends the table: orv_trace_in_defaults walks until it meets it and
// has no other bound, so new entries go before it.
const orv_trace_module_sets_t orv_trace_default_trace_sets[] = {
    ORV_TRACE_DEF_SET("comint"),      ORV_TRACE_DEF_SET("fm_cli_call"),    ORV_TRACE_DEF_SET("fmm"),
    ORV_TRACE_DEF_SET("gen_cache"),   ORV_TRACE_DEF_SET("mockup"),         ORV_TRACE_DEF_SET("lm_client"),
    ORV_TRACE_DEF_SET("lmm"),         ORV_TRACE_DEF_SET("magent"),         ORV_TRACE_DEF_SET("mc_client"),
    ORV_TRACE_DEF_SET("mgr"),         ORV_TRACE_DEF_SET("orvdhcp_client"), ORV_TRACE_DEF_SET("pmm"),
    ORV_TRACE_DEF_SET("rm_client"),   ORV_TRACE_DEF_SET("rmm"),            ORV_TRACE_DEF_SET("rpc_reply_cache"),
    ORV_TRACE_DEF_SET("sbox_client"), ORV_TRACE_DEF_SET("sec"),            ORV_TRACE_DEF_SET("sm_client"),
    ORV_TRACE_DEF_SET("smm"),         ORV_TRACE_DEF_SET("fs_client"),      {"iopath", {{0x6D}}},
    {"rpc", {{0x40}}},                {"", {{0}}},
};

/* ---- record fields read by writers without a lock ---- */

void orv_trace_module_set_enabled(orv_trace_module_control_t *tmc, orv_bool_t enabled)
{
    // Folds any nonzero value to ORV_TRUE, so that the comparison below sees a real change and not
    // two spellings of "on".
    enabled = enabled ? ORV_TRUE : ORV_FALSE;
    // Leaving early on no change keeps the global count right. With two modules on, disabling one
    // gives 1, and disabling it again still gives 1.
    if (tmc->tmc_enabled == enabled)
        return;
    __atomic_store_n(&tmc->tmc_enabled, enabled, __ATOMIC_RELAXED);
    // The plain read of the count inside this store is fine because changes happen under the trace
    // mutex; the atomic store is for the lock-free readers.
    __atomic_store_n(&orv_trace_enabled, orv_trace_enabled + (enabled ? 1 : -1), __ATOMIC_RELAXED);
}

// Redirects a module to trace id and copies the sets word by word. It leaves tmc_enabled alone, so
// callers that want the module traced must also call orv_trace_module_set_enabled.
void orv_trace_module_set_attach(orv_trace_module_control_t *tmc, orv_uint32_t id, const orv_trace_set_t *sets)
{
    __atomic_store_n(&tmc->tmc_id, id, __ATOMIC_RELAXED);
    for (int i = 0; i < ORV_TRACE_SET_WORDS; i++)
        __atomic_store_n(&tmc->tmc_sets.words[i], sets->words[i], __ATOMIC_RELAXED);
}

void orv_trace_module_detach(orv_trace_module_control_t *tmc)
{
    orv_trace_module_set_enabled(tmc, ORV_FALSE);
    orv_trace_module_set_attach(tmc, ORV_TRACE_ID_DEFAULT, &orv_trace_cmd_opts.default_sets);
}

/* ---- wishlist ---- */

static orv_trace_wishlist_t *orv_trace_wish_find(const char *name)
{
    for (orv_trace_wishlist_t *w = orv_trace_wishlist; w != nullptr; w = w->tw_next)
        if (strcmp(w->tw_name, name) == 0)
            return w;
    return nullptr;
}

// Pushes a new wish at the head with its own copy of name, so the caller's string may go away
// afterwards. It does not look for an existing wish of that name; callers make sure there is none,
// since a lookup would find just the newest.
static orv_status_t orv_trace_wish_make(const char *name, orv_uint32_t id, const orv_trace_set_t *sets)
{
    auto *w = (orv_trace_wishlist_t *)orv_malloc(sizeof(orv_trace_wishlist_t), ORV_TRACE_POOL);
    if (w == nullptr)
        return ORV_E_NOMEM;
    size_t n = strlen(name) + 1;
    w->tw_name = (char *)orv_malloc(n, ORV_TRACE_POOL);
    if (w->tw_name == nullptr) {
        // The node is not linked yet, so freeing it is the whole cleanup and the wishlist is
        // unchanged on failure.
        orv_free(w, sizeof(*w), ORV_TRACE_POOL);
        return ORV_E_NOMEM;
    }
    memcpy(w->tw_name, name, n);
    w->tw_id = id;
    w->tw_sets = *sets;
    w->tw_next = orv_trace_wishlist;
    orv_trace_wishlist = w;
    return ORV_OK;
}

// The wish must already be unlinked. The name's length is measured again to get its allocated
// size, so tw_name must not be altered while the wish lives.
static void orv_trace_wish_free(orv_trace_wishlist_t *w)
{
    orv_free(w->tw_name, strlen(w->tw_name) + 1, ORV_TRACE_POOL);
    orv_free(w, sizeof(*w), ORV_TRACE_POOL);
}

// Unlinks through a pointer to the previous link, so the head needs no special case. A wish that
// is not on the list is neither unlinked nor freed.
static void orv_trace_wish_delete(orv_trace_wishlist_t *wish)
{
    for (orv_trace_wishlist_t **pp = &orv_trace_wishlist; *pp != nullptr; pp = &(*pp)->tw_next) {
        if (*pp == wish) {
            *pp = wish->tw_next;
            orv_trace_wish_free(wish);
            return;
        }
    }
}

void orv_trace_wishlist_destroy(void)
{
    // Each pass deletes the head, which the search finds at its first step, so emptying the list
    // takes linear time.
    while (orv_trace_wishlist != nullptr)
        orv_trace_wish_delete(orv_trace_wishlist);
}

/* ---- registry ---- */

static orv_trace_module_control_t *orv_trace_module_find(const char *name)
{
    for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr; m = m->tmc_next)
        if (strcmp(m->tmc_name, name) == 0)
            return m;
    return nullptr;
}

// Links the record itself, not a copy, so tmc must stay in place until it is unregistered. A name
// is unique in the registry, and a wish for it is used up here, which keeps a name from being both
// registered and wished for.
static orv_status_t orv_trace_register_locked(orv_trace_module_control_t *tmc)
{
    if (tmc == nullptr || tmc->tmc_name == nullptr || tmc->tmc_name[0] == '\0')
        return ORV_E_INVAL;
    if (orv_trace_module_find(tmc->tmc_name) != nullptr)
        return ORV_E_TRACE_MODULE_REGISTERED;
    tmc->tmc_next = orv_trace_module_registry;
    orv_trace_module_registry = tmc;
    orv_trace_wishlist_t *w = orv_trace_wish_find(tmc->tmc_name);
    if (w != nullptr) {
        orv_trace_module_set_attach(tmc, w->tw_id, &w->tw_sets);
        orv_trace_module_set_enabled(tmc, ORV_TRUE);
        orv_trace_wish_delete(w);
    } else {
        // Without a wish only the target is set. The enabled state stays as it was, which is off
        // for a record that _orv_trace_module_control_create has just zeroed.
        orv_trace_module_set_attach(tmc, ORV_TRACE_ID_DEFAULT, &orv_trace_cmd_opts.default_sets);
    }
    return ORV_OK;
}

orv_status_t _orv_trace_register_module(orv_trace_module_control_t *tmc)
{
    orv_trace_lock();
    orv_status_t st = orv_trace_register_locked(tmc);
    orv_trace_unlock();
    return st;
}

// Turns the registration back into a wish, so that registering the same name again restores its
// trace id and sets.
static orv_status_t orv_trace_unregister_locked(orv_trace_module_control_t *tmc)
{
    ORV_ASSERT(tmc != nullptr && tmc->tmc_name != nullptr);
    orv_trace_module_control_t **pp = &orv_trace_module_registry;
    while (*pp != nullptr && *pp != tmc)
        pp = &(*pp)->tmc_next;
    /* Only a linked record leaves a wish: a stray one would enable a later
     * registration of that name nobody asked for. */
    if (*pp == nullptr)
        return ORV_E_TRACE_MODULE_NOT_REGISTERED;
    // This must come before the detach, which overwrites tmc_id and tmc_sets with the defaults. If
    // it fails, the module is still unregistered and only the remembered settings are lost.
    orv_status_t st = orv_trace_wish_make(tmc->tmc_name, tmc->tmc_id, &tmc->tmc_sets);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "trace: failed to make a wish for trace %s when unregistering the trace control module: ~E\n",
                tmc->tmc_name, st);
    // Besides resetting the target, this takes an enabled module out of the global count;
    // unlinking it while still enabled would leave the count one too high.
    orv_trace_module_detach(tmc);
    *pp = tmc->tmc_next;
    tmc->tmc_next = nullptr;
    return ORV_OK;
}

orv_status_t _orv_trace_unregister_module(orv_trace_module_control_t *tmc)
{
    orv_trace_lock();
    orv_status_t st = orv_trace_unregister_locked(tmc);
    orv_trace_unlock();
    return st;
}

// Fills a caller-owned record with a private copy of name and registers it. The record's old
// contents need not be initialized, because the scan compares addresses and the fields are cleared
// before use.
orv_status_t _orv_trace_module_control_create(const char *name, orv_trace_module_control_t *tmc)
{
    if (name == nullptr || name[0] == '\0' || tmc == nullptr)
        return ORV_E_INVAL;
    /* A record still linked (its layer started twice) must not be zeroed:
     * that would cut the registry behind it and leave a nameless entry. */
    orv_trace_lock();
    bool linked = false;
    for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr && !linked; m = m->tmc_next)
        linked = m == tmc;
    orv_trace_unlock();
    if (linked)
        return ORV_E_TRACE_MODULE_REGISTERED;
    memset(tmc, 0, sizeof(*tmc));
    size_t n = strlen(name) + 1;
    tmc->tmc_name = (char *)orv_malloc(n, ORV_TRACE_POOL);
    if (tmc->tmc_name == nullptr)
        return ORV_E_NOMEM;
    memcpy(tmc->tmc_name, name, n);
    orv_status_t st = _orv_trace_register_module(tmc);
    if (st != ORV_OK) {
        orv_free(tmc->tmc_name, n, ORV_TRACE_POOL);
        // Clearing the name after a failed registration, such as a duplicate name, makes a later
        // destroy of this record return early and not free the name twice.
        tmc->tmc_name = nullptr;
    }
    return st;
}

void _orv_trace_module_control_destroy(orv_trace_module_control_t *tmc)
{
    if (tmc == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: orv_trace_module_control_shutdown called w/o arg\n");
        return;
    }
    if (tmc->tmc_name == nullptr)
        return;
    orv_status_t st = _orv_trace_unregister_module(tmc);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: (trace_module_control_shutdown) unregister failed: ~E\n", st);
    // The wish left by unregistering holds its own copy of the name, so this one can go.
    orv_free(tmc->tmc_name, strlen(tmc->tmc_name) + 1, ORV_TRACE_POOL);
    // Zeroing also clears tmc_name, which makes a second destroy a no-op and lets the record be
    // created again.
    memset(tmc, 0, sizeof(*tmc));
}

void orv_trace_module_control_destroy_auto(void *tmc)
{
    // Runs while the module is still registered and its record intact; the next call unregisters
    // and zeroes it.
    orv_trace_execute_callback(ORV_TRACE_SHUTDOWN, 0);
    _orv_trace_module_control_destroy((orv_trace_module_control_t *)tmc);
}

// On success *tmc points at the registered record itself, not a copy. An unknown name stores null
// there as well as returning the error.
orv_status_t _orv_trace_lookup_module(const char *name, orv_trace_module_control_t **tmc)
{
    if (!orv_trace_initted.load(std::memory_order_acquire))
        return ORV_E_NOT_INITTED;
    if (name == nullptr || tmc == nullptr)
        return ORV_E_INVAL;
    orv_trace_lock();
    *tmc = orv_trace_module_find(name);
    orv_trace_unlock();
    return *tmc != nullptr ? ORV_OK : ORV_E_TRACE_MODULE_NOT_REGISTERED;
}

void orv_trace_module_enable_external(orv_trace_module_control_t *tmc)
{
    orv_trace_lock();
    orv_trace_module_set_enabled(tmc, ORV_TRUE);
    orv_trace_unlock();
}

void orv_trace_module_disable_external(orv_trace_module_control_t *tmc)
{
    orv_trace_lock();
    orv_trace_module_set_enabled(tmc, ORV_FALSE);
    orv_trace_unlock();
}

// A module that is already enabled keeps its current trace and sets; only a disabled one takes id
// and sets.
void orv_trace_module_maybe_activate(orv_trace_module_control_t *tmc, orv_uint32_t id, const orv_trace_set_t *sets)
{
    orv_trace_lock();
    if (!tmc->tmc_enabled) {
        orv_trace_module_set_attach(tmc, id, sets);
        orv_trace_module_set_enabled(tmc, ORV_TRUE);
    }
    orv_trace_unlock();
}

// Enables every registered module and retargets the existing wishes, so modules that register
// later under those names join the same trace. It adds no wishes.
void orv_trace_set_all_filters(orv_uint32_t id, const orv_trace_set_t *sets)
{
    orv_trace_lock();
    for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr; m = m->tmc_next) {
        orv_trace_module_set_attach(m, id, sets);
        orv_trace_module_set_enabled(m, ORV_TRUE);
    }
    for (orv_trace_wishlist_t *w = orv_trace_wishlist; w != nullptr; w = w->tw_next) {
        w->tw_id = id;
        w->tw_sets = *sets;
    }
    orv_trace_unlock();
}

/* ---- filters ---- */

orv_status_t orv_trace_set_filter_locked(orv_uint32_t id, const orv_trace_module_filter_t *filter)
{
    if (filter == nullptr)
        return ORV_E_INVAL;
    /* Every entry is applied; the first failure is reported, so that a
     * lost entry in the middle is not hidden by a later success. */
    orv_status_t first = ORV_OK;
    // An entry takes one of three ways: a registered module is attached and enabled at once, an
    // existing wish is overwritten, and otherwise a new wish is made. If a name occurs twice in
    // the filter, the later entry wins.
    for (orv_uint32_t i = 0; i < filter->ptmf_n_used; i++) {
        const orv_trace_module_sets_t *e = &filter->ptmf_modules[i];
        orv_trace_module_control_t *m = orv_trace_module_find(e->ptms_name);
        if (m != nullptr) {
            orv_trace_module_set_attach(m, id, &e->ptms_sets);
            orv_trace_module_set_enabled(m, ORV_TRUE);
            continue;
        }
        orv_trace_wishlist_t *w = orv_trace_wish_find(e->ptms_name);
        if (w != nullptr) {
            w->tw_id = id;
            w->tw_sets = e->ptms_sets;
            continue;
        }
        orv_status_t st = orv_trace_wish_make(e->ptms_name, id, &e->ptms_sets);
        if (st != ORV_OK && first == ORV_OK)
            first = st;
    }
    return first;
}

orv_status_t _orv_trace_set_filter(orv_uint32_t id, const orv_trace_module_filter_t *filter)
{
    if (!orv_trace_initted.load(std::memory_order_acquire))
        return ORV_E_NOT_INITTED;
    orv_trace_lock();
    orv_status_t st = orv_trace_set_filter_locked(id, filter);
    orv_trace_unlock();
    return st;
}

// The array's size comes from ptmf_n_available, so that field must match the allocation. Zeroing
// the filter makes a second call harmless; the filter structure itself stays with the caller.
void orv_trace_filter_free(orv_trace_module_filter_t *filter)
{
    if (filter->ptmf_modules != nullptr)
        orv_free(filter->ptmf_modules, filter->ptmf_n_available * sizeof(orv_trace_module_sets_t), ORV_TRACE_POOL);
    memset(filter, 0, sizeof(*filter));
}

static void orv_trace_copy_name(char dst[ORV_TRACE_MODULE_NAME_SIZE], const char *src)
{
    strncpy(dst, src, ORV_TRACE_MODULE_NAME_SIZE - 1);
    // strncpy writes no terminator when src fills the space, so the last byte is set here. Longer
    // names are cut to ORV_TRACE_MODULE_NAME_SIZE - 1 characters.
    dst[ORV_TRACE_MODULE_NAME_SIZE - 1] = '\0';
}

orv_status_t _orv_trace_get_filter(orv_uint32_t id, orv_trace_module_filter_t *filter)
{
    if (!orv_trace_initted.load(std::memory_order_acquire))
        return ORV_E_NOT_INITTED;
    if (filter == nullptr || ((filter->ptmf_n_used != 0 || filter->ptmf_n_available != 0) && filter->ptmf_modules == nullptr))
        return ORV_E_INVAL;
    // The old array goes first, so it must come from this file's pool or be null with zero counts.
    // From here on, a failure or an empty result leaves the filter empty, not with its former
    // contents.
    orv_trace_filter_free(filter);
    orv_trace_lock();
    orv_uint32_t n = 0;
    // Counts first and fills later under one hold of the mutex, so both passes match the same
    // entries. Two modules and one wish on this id give n = 3, with the modules in front. A module
    // matches by id even when it is disabled.
    for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr; m = m->tmc_next)
        n += m->tmc_id == id;
    for (orv_trace_wishlist_t *w = orv_trace_wishlist; w != nullptr; w = w->tw_next)
        n += w->tw_id == id;
    orv_status_t st = ORV_OK;
    if (n != 0) {
        auto *a = (orv_trace_module_sets_t *)orv_malloc(n * sizeof(orv_trace_module_sets_t), ORV_TRACE_POOL);
        if (a == nullptr) {
            st = ORV_E_NOMEM;
        } else {
            memset(a, 0, n * sizeof(*a));
            orv_uint32_t i = 0;
            for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr; m = m->tmc_next) {
                if (m->tmc_id != id)
                    continue;
                orv_trace_copy_name(a[i].ptms_name, m->tmc_name);
                a[i++].ptms_sets = m->tmc_sets;
            }
            for (orv_trace_wishlist_t *w = orv_trace_wishlist; w != nullptr; w = w->tw_next) {
                if (w->tw_id != id)
                    continue;
                orv_trace_copy_name(a[i].ptms_name, w->tw_name);
                a[i++].ptms_sets = w->tw_sets;
            }
            filter->ptmf_modules = a;
            filter->ptmf_n_available = filter->ptmf_n_used = n;
        }
    }
    orv_trace_unlock();
    return st;
}

void orv_trace_disable_locked(orv_uint32_t id)
{
    // Detaching changes the module's id but not its links, so the walk can go on from it.
    for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr; m = m->tmc_next)
        if (m->tmc_id == id)
            orv_trace_module_detach(m);
    orv_trace_wishlist_t **pp = &orv_trace_wishlist;
    while (*pp != nullptr) {
        orv_trace_wishlist_t *w = *pp;
        if (w->tw_id == id) {
            *pp = w->tw_next;
            orv_trace_wish_free(w);
        } else {
            // The link pointer advances only past a wish that is kept. After a removal *pp already
            // names the next wish, and advancing as well would skip it.
            pp = &w->tw_next;
        }
    }
}

orv_status_t _orv_trace_disable(orv_uint32_t id)
{
    orv_trace_lock();
    orv_trace_disable_locked(id);
    orv_trace_unlock();
    return ORV_OK;
}

static bool orv_trace_in_defaults(const char *name)
{
    for (const orv_trace_module_sets_t *d = orv_trace_default_trace_sets; d->ptms_name[0] != '\0'; d++)
        if (strcmp(d->ptms_name, name) == 0)
            return true;
    return false;
}

// Compares names only, not sets. An empty filter counts as being within the defaults.
orv_bool_t _orv_trace_is_filter_in_defaults(const orv_trace_module_filter_t *filter)
{
    for (orv_uint32_t i = 0; i < filter->ptmf_n_used; i++)
        if (!orv_trace_in_defaults(filter->ptmf_modules[i].ptms_name))
            return ORV_FALSE;
    return ORV_TRUE;
}

// Prints the names on the wishlist, which are those wanted but not registered. ORV_OK means there
// were none and nothing was printed.
orv_status_t _orv_trace_list_untraced_modules(void)
{
    /* The walk holds the mutex: filters and registrations change the list. */
    orv_trace_lock();
    orv_status_t st = ORV_OK;
    for (orv_trace_wishlist_t *w = orv_trace_wishlist; w != nullptr; w = w->tw_next) {
        if (st == ORV_OK)
            orv_printf("Modules not being traced:");
        // The status doubles as a first-item flag: two wishes a and b print "Modules not being
        // traced: a, b".
        orv_printf(st == ORV_OK ? " %s" : ", %s", w->tw_name);
        st = ORV_E_NOT_FOUND;
    }
    if (st != ORV_OK)
        orv_printf("\n");
    orv_trace_unlock();
    return st;
}

#undef ORV_TRACE_POOL
