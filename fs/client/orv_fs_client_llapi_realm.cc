/* The realm table: entries, their uses and holders, and the module. */
#include "fs/client/orv_fs_client_llapi_realm.h"

#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_hash.h"
#include "common/orv_layer.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_llapi_realm_internal.h"

// Realm entries are kept in a hash table, for lookup by tagged name, and in a chain, for walking,
// counting and freeing at stop. An entry lives while it has a use (use_count) or a hold
// (load_holders): release gives up a use, the drop functions give up a hold, and the one that
// finds both at zero unlinks and frees the entry. Locks are taken in the order table mutex,
// load-state lock, use-count spinlock. The layer at the end sets up the table mutex, the table and
// the chain, which must be there before entries are linked.
orv_fs_client_llapi_realm_mountpoint_t *orv_fs_client_llapi_realm_mountpoints[ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS];

// Guards the table, the chain and the default realm pointer; while it is held, an entry found in
// the table is not unlinked by another thread.
orv_mutex_t llapi_realm_table_mutex = ORV_MUTEX_INITIALIZER;
orv_cond_t llapi_realm_load_cond;
orv_hash_table_t *llapi_realm_table;
orv_list_dl_holder_t llapi_realm_lookup_chain;
orv_uint32_t llapi_realm_unique_id;
orv_fs_client_llapi_pathname_t *llapi_realm_default_realm_path;
orv_uint32_t llapi_realm_default_realm_path_set;
orv_fs_client_llapi_realm_t *llapi_realm_default_realm;
orv_stor_obj_id_t orv_fs_client_realm_link_obj_id;

static orv_shutdown_list_t *realm_shutdown_list;

constexpr orv_mem_pool_id_t kRealmPool = ORV_MEM_POOL_ID__ORV_MAIN;

/* ---- the table's procedures ---------------------------------------------------- */

orv_status_t orv_fs_client_llapi_realm_matchfunc(void *matchinfo, void *item)
{
    auto *entry = static_cast<orv_fs_client_llapi_realm_t *>(item);
    int cmp = 1;
    // A comparison that fails counts as no match, like a real difference.
    if (orv_unicode_strcmp(static_cast<const orv_uint8_t *>(matchinfo), entry->name, &cmp) != ORV_OK || cmp != 0)
        return 28;
    return ORV_OK;
}

// Must agree with orv_fs_client_llapi_pathname_hash for the same tagged name, since drop looks up
// by that value and unlinking deletes by this one. A name that does not hash stops at the
// assertion here, where the pathname function returns 0.
orv_uint32_t orv_fs_client_llapi_realm_hashfunc(void *item)
{
    auto *entry = static_cast<orv_fs_client_llapi_realm_t *>(item);
    orv_uint32_t h = 0;
    orv_status_t rc = orv_unicode_hash_bucketless(entry->name, nullptr, &h, nullptr);
    ORV_ASSERT(rc == ORV_OK);
    return h;
}

// The entry must already be out of the table and the chain, with neither of its locks held, as
// both are destroyed here.
void orv_fs_client_llapi_realm_entry_put(orv_fs_client_llapi_realm_t *entry)
{
    orv_spinlock_destroy(&entry->use_count_spinlock);
    orv_mutex_destroy(&entry->load_state_lock);
    orv_free(entry, sizeof(*entry), kRealmPool);
}

/* Under the table mutex. */
void orv_fs_client_llapi_realm__unlink_nolock(orv_fs_client_llapi_realm_t *entry)
{
    (void)orv_hash_delete_nolock(llapi_realm_table, orv_fs_client_llapi_realm_hashfunc(entry), entry, 0);
    orv_list_dl_remove(&llapi_realm_lookup_chain, entry);
}

// The entry comes back zeroed, with no use and no hold, and not yet in the table or the chain. A
// failing step undoes the ones before it, and *out is written on success alone.
orv_status_t orv_fs_client_llapi_realm__new_entry(orv_fs_client_llapi_realm_t **out)
{
    auto *entry =
        static_cast<orv_fs_client_llapi_realm_t *>(orv_malloc(sizeof(orv_fs_client_llapi_realm_t), kRealmPool));
    if (entry == nullptr)
        return ORV_E_NOMEM;
    memset(entry, 0, sizeof(*entry));
    orv_status_t rc = orv_mutex_init(&entry->load_state_lock);
    if (rc != ORV_OK) {
        orv_free(entry, sizeof(*entry), kRealmPool);
        return rc;
    }
    if ((rc = orv_spinlock_init(&entry->use_count_spinlock)) != ORV_OK) {
        orv_mutex_destroy(&entry->load_state_lock);
        orv_free(entry, sizeof(*entry), kRealmPool);
        return rc;
    }
    *out = entry;
    return ORV_OK;
}

/* A hold dropped (with its use for a loader): the entry goes when neither
 * a hold nor a use is left. A failed loader whose entry another acquire
 * loaded again meanwhile leaves it to that acquire's use. */
static void drop(const orv_fs_client_llapi_pathname_t *path, orv_fs_client_llapi_realm_t *entry, bool with_use)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    // Looked up by name and then compared by pointer, as another entry may stand under that name
    // by now; in that case no count is touched.
    void *found = nullptr;
    if (orv_hash_query_nolock(llapi_realm_table, path->path, orv_fs_client_llapi_pathname_hash(path), &found) ==
            ORV_OK &&
        found == entry) {
        orv_mutex_lock(&entry->load_state_lock);
        // Say load_holders is 2 and use_count 1: a loader's drop leaves 1 and 0, so the entry
        // stays; the waiter's drop then leaves 0 and 0 and frees it.
        orv_uint32_t left = --entry->load_holders;
        orv_spinlock_lock(&entry->use_count_spinlock);
        if (with_use)
            entry->use_count--;
        const orv_int32_t uses = entry->use_count;
        orv_spinlock_unlock(&entry->use_count_spinlock);
        // Let go before the entry can be freed, since entry_put destroys this lock. The table
        // mutex is still held, so no lookup under it finds the entry in between.
        orv_mutex_unlock(&entry->load_state_lock);
        if (left == 0 && uses == 0) {
            orv_fs_client_llapi_realm__unlink_nolock(entry);
            if (llapi_realm_default_realm == entry)
                llapi_realm_default_realm = nullptr;
            orv_fs_client_llapi_realm_entry_put(entry);
        }
    }
    orv_mutex_unlock(&llapi_realm_table_mutex);
}

void orv_fs_client_llapi_realm_acquire__drop_entry(const orv_fs_client_llapi_pathname_t *path,
                                                   orv_fs_client_llapi_realm_t *entry)
{
    drop(path, entry, true);
}

void orv_fs_client_llapi_realm_acquire__drop_hold(const orv_fs_client_llapi_pathname_t *path,
                                                  orv_fs_client_llapi_realm_t *entry)
{
    drop(path, entry, false);
}

/* ---- uses ------------------------------------------------------------------------ */

/* Under the table mutex; compares pointers only. */
static bool in_chain_nolock(const orv_fs_client_llapi_realm_t *entry)
{
    // The entry may be freed memory by now, so its own fields must not be read to decide this.
    void *item = nullptr;
    for (orv_list_dl_head(&llapi_realm_lookup_chain, &item); item != nullptr;
         orv_list_dl_next(&llapi_realm_lookup_chain, item, &item))
        if (item == entry)
            return true;
    return false;
}

// The caller must already keep the entry alive, by a use, a hold or the table mutex, because
// nothing here checks that it still exists.
void orv_fs_client_llapi_realm_take(orv_fs_client_llapi_realm_t *realm)
{
    orv_spinlock_lock(&realm->use_count_spinlock);
    realm->use_count++;
    orv_spinlock_unlock(&realm->use_count_spinlock);
}

void _orv_fs_client_llapi_realm_release(orv_fs_client_llapi_realm_t **realm, const char *, int)
{
    // The caller's pointer is cleared before anything else, so a second release through it does
    // nothing.
    orv_fs_client_llapi_realm_t *entry = *realm;
    *realm = nullptr;
    if (entry == nullptr)
        return;
    orv_spinlock_lock(&entry->use_count_spinlock);
    orv_int32_t left = --entry->use_count;
    orv_spinlock_unlock(&entry->use_count_spinlock);
    ORV_ASSERT_TAG(left >= 0, "(*realm)->use_count >= 0");
    if (left != 0)
        return;
    // The spinlock is let go first to keep the lock order, so the count can change in between.
    // Thread A goes from 1 to 0; B takes a use, releases it, reaches 0 too, gets the mutex first
    // and frees the entry; A then does not find it in the chain.
    orv_mutex_lock(&llapi_realm_table_mutex);
    /* Another release that reached 0 after a use taken meanwhile may have
     * freed it already: only an entry still in the chain is looked at. */
    if (!in_chain_nolock(entry)) {
        orv_mutex_unlock(&llapi_realm_table_mutex);
        return;
    }
    /* An acquirer that found the entry before this took the table mutex
     * takes its use under the load-state lock: look again under it, so
     * that an entry in use is never freed. */
    orv_mutex_lock(&entry->load_state_lock);
    orv_spinlock_lock(&entry->use_count_spinlock);
    left = entry->use_count;
    orv_spinlock_unlock(&entry->use_count_spinlock);
    /* A waiter the load's end woke takes its use, or drops its hold and
     * the entry with it, once it runs. */
    const orv_uint32_t holders = entry->load_holders;
    orv_mutex_unlock(&entry->load_state_lock);
    if (left != 0 || holders != 0) {
        orv_mutex_unlock(&llapi_realm_table_mutex);
        return;
    }
    // The entry may be the default by its own flag or by the pointer; either way the default is
    // unset before the memory goes.
    if (entry->default_flag != 0 || llapi_realm_default_realm == entry)
        orv_fs_client_llapi_realm__unset_default_nolock();
    orv_fs_client_llapi_realm__unlink_nolock(entry);
    orv_mutex_unlock(&llapi_realm_table_mutex);
    // The entry is unlinked and had no use or hold left, so it can be freed outside the table
    // mutex.
    orv_fs_client_llapi_realm_entry_put(entry);
}

orv_uint32_t orv_fs_client_llapi_realm_count_entries(void)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    orv_uint32_t n = orv_list_dl_count_elements(&llapi_realm_lookup_chain);
    orv_mutex_unlock(&llapi_realm_table_mutex);
    return n;
}

orv_stor_obj_id_t orv_fs_client_llapi_realm_link_obj_id(void)
{
    orv_mutex_lock(&llapi_realm_table_mutex);
    // Copied under the mutex so that the parts of the id belong together.
    orv_stor_obj_id_t id = orv_fs_client_realm_link_obj_id;
    orv_mutex_unlock(&llapi_realm_table_mutex);
    return id;
}

/* ---- the module ------------------------------------------------------------------ */

static void realm_table_destroy(void *)
{
    /* Entries still in the chain at stop are the callers' leaks: freed. */
    void *item = nullptr;
    // Takes no table mutex and looks at neither uses nor holds, so callers must be done with their
    // realms by now.
    while (orv_list_dl_remove_at_head(&llapi_realm_lookup_chain, &item) == ORV_OK)
        orv_fs_client_llapi_realm_entry_put(static_cast<orv_fs_client_llapi_realm_t *>(item));
    orv_hash_destroy(llapi_realm_table);
    llapi_realm_table = nullptr;
    // Gives a record back to the pathname freelist, so the pathname layer must still be up;
    // real_init puts that layer on the list first.
    orv_fs_client_llapi_pathname_destroy(&llapi_realm_default_realm_path);
    llapi_realm_default_realm_path_set = 0;
    llapi_realm_default_realm = nullptr;
}

orv_status_t orv_fs_client_llapi_realm_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &realm_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_fs_client_llapi_pathname_init_on_shutdown_list(realm_shutdown_list)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&llapi_realm_table_mutex, realm_shutdown_list)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&llapi_realm_load_cond, realm_shutdown_list)) != ORV_OK)
        goto fail;
    rc = _orv_hash_create(ORV_FS_CLIENT_LLAPI_REALM_TABLE_CHAINS, orv_fs_client_llapi_realm_matchfunc,
                          orv_fs_client_llapi_realm_hashfunc, nullptr, nullptr, sizeof(void *),
                          offsetof(orv_fs_client_llapi_realm_t, hash_next), 0, &llapi_realm_table,
                          "llapi_realm_table", ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    // The chain has to be ready before the destroy procedure is registered, since that procedure
    // walks it even when the registration fails.
    orv_list_dl_create_static(offsetof(orv_fs_client_llapi_realm_t, chain_link), ORV_LIST_DL_FLAG_STATIC,
                              &llapi_realm_lookup_chain);
    /* On failure it runs at once. */
    if ((rc = orv_shutdown_proc(realm_shutdown_list, nullptr, realm_table_destroy, nullptr)) != ORV_OK)
        goto fail;
    // Nothing can fail from here on; the resets make a later start begin like the first.
    llapi_realm_unique_id = 0;
    llapi_realm_default_realm_path = nullptr;
    llapi_realm_default_realm_path_set = 0;
    llapi_realm_default_realm = nullptr;
    orv_fs_client_realm_link_obj_id = {0, 2, 0};
    memset(orv_fs_client_llapi_realm_mountpoints, 0, sizeof(orv_fs_client_llapi_realm_mountpoints));
    return ORV_OK;

fail:
    orv_shutdown_list_run(realm_shutdown_list, 0);
    realm_shutdown_list = nullptr;
    return rc;
}

void orv_fs_client_llapi_realm_real_shutdown(void)
{
    orv_shutdown_list_run(realm_shutdown_list, 0);
    realm_shutdown_list = nullptr;
}

// Declared ahead because the layer's initializer names this function, which in turn takes the
// layer's address.
static void realm_module_lock_once(void);
static orv_layer_t orv_fs_client_llapi_realm_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_llapi_realm_init", "orv_fs_client_llapi_realm_shutdown", orv_fs_client_llapi_realm_real_init,
    orv_fs_client_llapi_realm_real_shutdown, orv_fs_client_llapi_realm_shutdown_auto, realm_module_lock_once);

static void realm_module_lock_once(void) { orv_layer_module_lock_create(&orv_fs_client_llapi_realm_layer); }
orv_status_t orv_fs_client_llapi_realm_init(void) { return orv_layer_init(&orv_fs_client_llapi_realm_layer); }
void orv_fs_client_llapi_realm_shutdown(void) { orv_layer_shutdown(&orv_fs_client_llapi_realm_layer); }
void orv_fs_client_llapi_realm_shutdown_auto(void *) { orv_fs_client_llapi_realm_shutdown(); }
orv_status_t orv_fs_client_llapi_realm_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_llapi_realm_layer, sl);
}
