/*
 * The debug hook registry (see the header). The list and every entry's
 * reference count change under orv_debug_hook_lock; an entry is freed by
 * whoever drops its last reference, outside the lock.
 */
#include "debug/orv_debug_hook.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "common/orv_thread.h"

namespace {

constexpr orv_mem_pool_id_t HOOK_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t LOCK_PROF_ENT_WIRE = sizeof(orv_debug_lock_prof_ent_t_otw_t);

orv_debug_hook_t *orv_debug_hook_list;
orv_mutex_t orv_debug_hook_lock;
orv_shutdown_list_t *orv_debug_hook_shutdown_list;
orv_debug_hook_t *orv_debug_hook_get_lock_profile_hook;

void hook_free(orv_debug_hook_t *hook)
{
    orv_strfree(hook->name);
    orv_free(hook, sizeof(*hook), HOOK_POOL);
}

/* Drops one reference; true when it was the last (the caller frees). */
bool unref_locked(orv_debug_hook_t *hook)
{
    ORV_ASSERT(hook->refcount > 0);
    return --hook->refcount == 0;
}

/* Takes the entry off the list by identity and drops the registry's
 * reference (freeing it when that was the last); 8 when it is not there. */
orv_status_t unlink_and_drop(orv_debug_hook_t *hook)
{
    bool last = false;
    orv_status_t rc = ORV_E_NOT_FOUND;
    orv_mutex_lock(&orv_debug_hook_lock);
    for (orv_debug_hook_t **pp = &orv_debug_hook_list; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == hook) {
            *pp = hook->next;
            hook->next = nullptr;
            last = unref_locked(hook);
            rc = ORV_OK;
            break;
        }
    }
    orv_mutex_unlock(&orv_debug_hook_lock);
    if (last)
        hook_free(hook);
    return rc;
}

orv_status_t register_internal(const char *name, orv_debug_hook_proc_t proc, orv_debug_hook_t **out)
{
    *out = nullptr;
    orv_mutex_lock(&orv_debug_hook_lock);
    for (orv_debug_hook_t *h = orv_debug_hook_list; h != nullptr; h = h->next) {
        if (strcmp(h->name, name) == 0) {
            orv_mutex_unlock(&orv_debug_hook_lock);
            orv_log(ORV_LOG_ERR, 0, "debug_hook: attempt to register a duplicate name: %s\n", name);
            return ORV_E_EXISTS;
        }
    }
    auto *hook = (orv_debug_hook_t *)orv_malloc(sizeof(orv_debug_hook_t), HOOK_POOL);
    char *copy = hook != nullptr ? orv_strdup(name) : nullptr;
    if (copy == nullptr) {
        if (hook != nullptr)
            orv_free(hook, sizeof(*hook), HOOK_POOL);
        orv_mutex_unlock(&orv_debug_hook_lock);
        return ORV_E_NOMEM;
    }
    hook->name = copy;
    hook->proc = proc;
    hook->refcount = 1;
    hook->next = orv_debug_hook_list;
    orv_debug_hook_list = hook;
    orv_mutex_unlock(&orv_debug_hook_lock);
    *out = hook;
    return ORV_OK;
}

/* Logs what is still registered and frees it; the list is empty after. */
void verify_list_is_clean(void *)
{
    orv_mutex_lock(&orv_debug_hook_lock);
    orv_debug_hook_t *left = orv_debug_hook_list;
    orv_debug_hook_list = nullptr;
    orv_mutex_unlock(&orv_debug_hook_lock);
    while (left != nullptr) {
        orv_debug_hook_t *next = left->next;
        orv_log(ORV_LOG_ERR, 0, "debug_hook: proc \"%s\" still registered at shutdown\n", left->name);
        orv_mutex_lock(&orv_debug_hook_lock);
        bool last = unref_locked(left);
        orv_mutex_unlock(&orv_debug_hook_lock);
        if (last)
            hook_free(left);
        left = next;
    }
}

void destroy_lock(void *) { orv_mutex_destroy(&orv_debug_hook_lock); }

orv_status_t real_init(void)
{
    orv_shutdown_list_t *sl = nullptr;
    orv_status_t rc = orv_shutdown_list_create(0, &sl);
    if (rc != ORV_OK)
        return rc;
    orv_debug_hook_list = nullptr;
    if ((rc = orv_mutex_init(&orv_debug_hook_lock)) == ORV_OK &&
        (rc = orv_shutdown_proc(sl, nullptr, destroy_lock, nullptr)) == ORV_OK &&
        (rc = orv_shutdown_proc(sl, nullptr, verify_list_is_clean, nullptr)) == ORV_OK)
        rc = register_internal("orv_debug_get_lock_profile", orv_debug_hook_get_lock_profile,
                               &orv_debug_hook_get_lock_profile_hook);
    if (rc != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    orv_debug_hook_shutdown_list = sl;
    return ORV_OK;
}

void real_shutdown(void)
{
    if (orv_debug_hook_get_lock_profile_hook != nullptr) {
        (void)unlink_and_drop(orv_debug_hook_get_lock_profile_hook);
        orv_debug_hook_get_lock_profile_hook = nullptr;
    }
    orv_shutdown_list_t *sl = orv_debug_hook_shutdown_list;
    orv_debug_hook_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_layer_t debug_hook_layer = ORV_LAYER_INITIALIZER("orv_debug_hook_init", "orv_debug_hook_shutdown", real_init,
                                                     real_shutdown, orv_debug_hook_shutdown_auto);

} // namespace

orv_status_t orv_debug_hook_init(void) { return orv_layer_init(&debug_hook_layer); }
void orv_debug_hook_shutdown(void) { orv_layer_shutdown(&debug_hook_layer); }
void orv_debug_hook_shutdown_auto(void *) { orv_debug_hook_shutdown(); }
orv_status_t orv_debug_hook_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&debug_hook_layer, sl);
}
orv_bool_t orv_debug_hook_check_initted(void) { return orv_layer_check_initted(&debug_hook_layer); }

orv_status_t orv_debug_hook_register(const char *name, orv_debug_hook_proc_t proc, orv_shutdown_list_t *sl,
                                     orv_debug_hook_t **out)
{
    *out = nullptr;
    if (!orv_layer_is_initted(&debug_hook_layer))
        return ORV_E_NOT_INITTED;
    if (name == nullptr || proc == nullptr)
        return ORV_E_INVAL;
    orv_debug_hook_t *hook = nullptr;
    orv_status_t rc = register_internal(name, proc, &hook);
    if (rc != ORV_OK || sl == nullptr) {
        *out = hook;
        return rc;
    }
    /* A failed registration on the list runs its procedure at once: the
     * hook is unregistered again before we answer. A reference of our own
     * keeps its name readable for the log line. */
    orv_mutex_lock(&orv_debug_hook_lock);
    hook->refcount++;
    orv_mutex_unlock(&orv_debug_hook_lock);
    rc = orv_shutdown_proc(sl, nullptr, orv_debug_hook_unregister_auto, hook);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "debug_hook: failed to put \"%s\" on shutdown list: ~E\n", hook->name, rc);
    else
        *out = hook;
    orv_debug_hook_release(hook);
    return rc;
}

orv_status_t orv_debug_hook_unregister(orv_debug_hook_t *hook)
{
    if (!orv_layer_is_initted(&debug_hook_layer))
        return ORV_E_NOT_INITTED;
    return unlink_and_drop(hook);
}

void orv_debug_hook_unregister_auto(void *arg)
{
    auto *hook = (orv_debug_hook_t *)arg;
    /* After the registry's shutdown its leftover check has freed the
     * entry: nothing of it may be read any more. */
    if (!orv_layer_is_initted(&debug_hook_layer)) {
        orv_log(ORV_LOG_ERR, 0, "debug_hook: failed to unregister \"%s\": ~E\n", "(registry stopped)",
                ORV_E_NOT_INITTED);
        return;
    }
    bool listed = false;
    orv_mutex_lock(&orv_debug_hook_lock);
    for (orv_debug_hook_t *h = orv_debug_hook_list; h != nullptr && !listed; h = h->next)
        listed = h == hook;
    if (listed)
        hook->refcount++; /* the name stays readable for the log line */
    orv_mutex_unlock(&orv_debug_hook_lock);
    if (!listed) {
        orv_log(ORV_LOG_ERR, 0, "debug_hook: failed to unregister \"%s\": ~E\n", "(not registered)",
                ORV_E_NOT_FOUND);
        return;
    }
    orv_status_t rc = orv_debug_hook_unregister(hook);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "debug_hook: failed to unregister \"%s\": ~E\n", hook->name, rc);
    orv_debug_hook_release(hook);
}

orv_status_t orv_debug_hook_lookup(const orv_debug_rpc_hook_ident_a *ident, orv_debug_hook_t **out)
{
    *out = nullptr;
    if (!orv_layer_is_initted(&debug_hook_layer))
        return ORV_E_NOT_INITTED;
    /* The text must end in its NUL within the size: nothing past it is read. */
    if (ident == nullptr || ident->size == 0 || ident->data == nullptr ||
        strnlen((const char *)ident->data, ident->size) + 1 != ident->size)
        return ORV_E_NOT_FOUND;
    const char *text = (const char *)ident->data;
    orv_status_t rc = ORV_E_NOT_FOUND;
    orv_mutex_lock(&orv_debug_hook_lock);
    for (orv_debug_hook_t *h = orv_debug_hook_list; h != nullptr; h = h->next) {
        if (strcmp(h->name, text) == 0) {
            h->refcount++;
            *out = h;
            rc = ORV_OK;
            break;
        }
    }
    orv_mutex_unlock(&orv_debug_hook_lock);
    return rc;
}

void orv_debug_hook_release(orv_debug_hook_t *hook)
{
    if (hook == nullptr)
        return;
    /* The lock outlives every entry a lookup handed out only while the
     * registry is up; a hook call holds no layer use, so the release
     * after a shutdown frees without it. */
    if (!orv_layer_is_initted(&debug_hook_layer)) {
        if (__atomic_sub_fetch(&hook->refcount, 1, __ATOMIC_ACQ_REL) == 0)
            hook_free(hook);
        return;
    }
    orv_mutex_lock(&orv_debug_hook_lock);
    bool last = unref_locked(hook);
    orv_mutex_unlock(&orv_debug_hook_lock);
    if (last)
        hook_free(hook);
}

orv_status_t orv_debug_hook_get_lock_profile(const void *, orv_uint32_t, void **out_data, orv_uint32_t *out_len)
{
    *out_data = nullptr;
    *out_len = 0;
    void *ents = nullptr;
    orv_uint32_t count = 0;
    orv_lockprof_fetch_stats(&ents, &count);
    if (count == 0 || ents == nullptr)
        return ORV_OK;
    orv_status_t rc = ORV_OK;
    size_t fetched = (size_t)count * sizeof(orv_debug_lock_prof_ent_t);
    auto *buf = (orv_otw_t *)orv_malloc((size_t)count * LOCK_PROF_ENT_WIRE, HOOK_POOL);
    if (buf == nullptr) {
        rc = ORV_E_NOMEM;
    } else {
        const auto *in = (const orv_debug_lock_prof_ent_t *)ents;
        for (orv_uint32_t i = 0; i < count; i++)
            orv_debug_lock_prof_ent_t_marshall(&in[i], buf + (size_t)i * LOCK_PROF_ENT_WIRE);
        *out_data = buf;
        *out_len = count * LOCK_PROF_ENT_WIRE;
    }
    orv_free(ents, fetched, HOOK_POOL);
    return rc;
}
