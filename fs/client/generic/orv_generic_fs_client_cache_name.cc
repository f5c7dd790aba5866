/* The user build's name cache (see orv_generic_fs_client_cache_name.h). */
#include "fs/client/generic/orv_generic_fs_client_cache_name.h"

#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/unix/orv_unix_fs_client_orvnode.h"

using entry_t = orv_generic_fs_client_cache_name_entry_t;

namespace {

// Maps a parent node and component name to a child node, using a hash table whose entries come
// from a freelist. Add fills an entry and links it under the lock, lookup queries with a key built
// on the stack, and remove walks the table for a child. Init builds the shutdown list, freelist
// and table in that order before hooking remove into the client core, and shutdown unhooks first.
// The cache calls use the table and freelist without checking for them, so they belong between
// init and shutdown.
orv_mutex_t cache_name_lock = ORV_MUTEX_INITIALIZER;
orv_hash_table_t *cache_name;
orv_freelist_t *freelist_cache_name;
orv_shutdown_list_t *cache_name_shutdown_list;

/* What a lookup matches: the parent and a view of the caller's text. */
struct name_key_t {
    // Matched by pointer identity; the node itself is not read during a match.
    orv_fs_client_cache_orvnode_t *parent;
    const orv_fs_client_llapi_pathname_t *name;
};

/* A pathname record over the caller's text, owning nothing. */
orv_fs_client_llapi_pathname_t view_of(const char *text)
{
    // The view is good only while the caller's text lives, and it must not reach
    // orv_fs_client_llapi_pathname_destroy. The const is cast away only because the field's type
    // lacks it.
    orv_fs_client_llapi_pathname_t v{};
    v.path = reinterpret_cast<orv_uint8_t *>(const_cast<char *>(text));
    // For "abc" the length is 3 and path[3] is the 0 byte, which the pathname comparison asserts.
    v.length = (orv_uint32_t)strlen(text);
    return v;
}

// Tells the table walk to delete a matching entry and to keep the others. The walk goes on after a
// match, since one child may sit under several names or in repeated entries.
orv_status_t remove_walkfunc(void *item, void *rock)
{
    return static_cast<entry_t *>(item)->child == rock ? ORV_E_HASH_DELETE : ORV_OK;
}

/* The client core's remove-names procedure while the cache runs. */
void names_remove(orv_fs_client_cache_orvnode_t *node) { (void)orv_generic_fs_client_cache_name_remove(node); }

/* Points the client core's two remove-names hooks (callback work, and the
 * namespace calls) at this cache, or back at their defaults. */
void install(bool on)
{
    // Each set of hooks is read, changed in one member and written back, so the other hooks keep
    // their current values.
    orv_fs_client_coherent_ops_t coherent = orv_fs_client_coherent_ops;
    coherent.names_remove = on ? names_remove : nullptr;
    orv_fs_client_coherent_set_ops(&coherent);
    orv_fs_client_fm_namespace_ops_t ns;
    orv_fs_client_fm_get_namespace_ops(&ns);
    ns.name_remove = on ? names_remove : nullptr;
    orv_fs_client_fm_set_namespace_ops(&ns);
}

} // namespace

// The key is a name_key_t, not an entry. The parent test is needed because the hash covers only
// the name: "src" under two directories lands in the same chain. A failed name comparison counts
// as no match.
orv_status_t orv_generic_fs_client_cache_name_matchfunc(void *key, void *item)
{
    const auto *k = static_cast<const name_key_t *>(key);
    const auto *e = static_cast<const entry_t *>(item);
    if (e->parent != k->parent)
        return ORV_E_NOT_FOUND;
    return orv_fs_client_llapi_pathname_compare(e->name, k->name) == ORV_OK ? ORV_OK : ORV_E_NOT_FOUND;
}

// Must give the same value as the hval computed in add and lookup, or entries would be sought in
// the wrong chain.
orv_uint32_t orv_generic_fs_client_cache_name_hashfunc(void *item)
{
    return orv_fs_client_llapi_pathname_hash(static_cast<entry_t *>(item)->name);
}

/* The entry's name goes with it: a freelist keeps what it is given and
 * cleans an entry only when it frees it. */
void orv_generic_fs_client_cache_name_cleanfunc(void *item, void *)
{
    orv_generic_fs_client_cache_name_entry_clean(item, nullptr);
    orv_freelist_put(freelist_cache_name, item);
}

orv_status_t orv_generic_fs_client_cache_name_entry_init(void *item, void *)
{
    // A null name lets the clean procedure run on an entry that was never filled.
    memset(item, 0, sizeof(entry_t));
    return ORV_OK;
}

void orv_generic_fs_client_cache_name_entry_clean(void *item, void *)
{
    auto *e = static_cast<entry_t *>(item);
    if (e->name != nullptr)
        (void)orv_fs_client_llapi_pathname_destroy(&e->name);
    // Zeroing clears the name pointer, so a second clean of the same entry does not destroy the
    // name twice.
    memset(e, 0, sizeof *e);
}

orv_status_t orv_generic_fs_client_cache_name_add(orv_fs_client_cache_orvnode_t *parent, const char *name,
                                                  orv_fs_client_cache_orvnode_t *child)
{
    const size_t component_name_len = strlen(name);
    // An empty name is a caller's error, caught here before an entry is taken.
    ORV_ASSERT(component_name_len > 0);
    auto *e = static_cast<entry_t *>(orv_freelist_get(freelist_cache_name));
    if (e == nullptr)
        return ORV_E_NOMEM;
    orv_fs_client_llapi_pathname_t *path = nullptr;
    const orv_status_t rc = orv_fs_client_llapi_pathname_create_from_buf(
        reinterpret_cast<const orv_uint8_t *>(name), (orv_uint32_t)component_name_len, &path);
    if (rc != ORV_OK) {
        // The entry has no name yet, so it goes straight back without the clean step.
        orv_freelist_put(freelist_cache_name, e);
        return rc;
    }
    e->parent = parent;
    e->name = path;
    // No shared use is taken for the entry, so a child's entries must be removed before the node
    // goes away.
    e->child = child;
    // The name is copied and hashed before locking, which leaves only the insertion under the
    // lock.
    const orv_uint32_t hval = orv_fs_client_llapi_pathname_hash(path);
    orv_mutex_lock(&cache_name_lock);
    orv_hash_insert_nolock(cache_name, hval, e, 0);
    orv_mutex_unlock(&cache_name_lock);
    return ORV_OK;
}

orv_status_t orv_generic_fs_client_cache_name_lookup(orv_fs_client_cache_orvnode_t *parent, const char *name,
                                                     orv_fs_client_cache_orvnode_t **child)
{
    const orv_fs_client_llapi_pathname_t view = view_of(name);
    name_key_t key{parent, &view};
    const orv_uint32_t hval = orv_fs_client_llapi_pathname_hash(&view);
    void *found = nullptr;
    orv_mutex_lock(&cache_name_lock);
    const orv_status_t rc = orv_hash_query_nolock(cache_name, &key, hval, &found);
    if (rc == ORV_OK) {
        *child = static_cast<entry_t *>(found)->child;
        orv_sys_fs_client_orvnode_shared_take(*child);
    }
    orv_mutex_unlock(&cache_name_lock);
    // Any query failure is reported as not found, and *child is then left unwritten.
    return rc == ORV_OK ? ORV_OK : ORV_E_NOT_FOUND;
}

orv_status_t orv_generic_fs_client_cache_name_remove(orv_fs_client_cache_orvnode_t *node)
{
    // Entries are chained by name, not by child, so the whole table has to be walked.
    orv_mutex_lock(&cache_name_lock);
    (void)orv_hash_walk_table_nolock(cache_name, remove_walkfunc, node, 0);
    orv_mutex_unlock(&cache_name_lock);
    return ORV_OK;
}

orv_uint32_t orv_generic_fs_client_cache_name_count(void)
{
    orv_uint32_t n = 0;
    orv_mutex_lock(&cache_name_lock);
    (void)orv_hash_count_nolock(cache_name, 0, &n);
    orv_mutex_unlock(&cache_name_lock);
    return n;
}

/* ---- the layer ---- */

orv_status_t orv_fs_client_cache_name_real_init(void)
{
    // Later steps register their undoing on this list. If creating it fails there is nothing to
    // undo, hence the plain return.
    orv_status_t rc = orv_shutdown_list_create(0, &cache_name_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(cache_name_shutdown_list)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&cache_name_lock, cache_name_shutdown_list)) != ORV_OK)
        goto fail;
    if (_orv_freelist_create(0, sizeof(entry_t), ORV_GENERIC_FS_CLIENT_CACHE_NAME_FREE_MAX,
                             ORV_GENERIC_FS_CLIENT_CACHE_NAME_FREE_INITIAL, ORV_MEM_POOL_ID__ORV_FS_CLIENT,
                             orv_generic_fs_client_cache_name_entry_init, orv_generic_fs_client_cache_name_entry_clean,
                             nullptr, 0, ORV_FILE_LINE, "&freelist_cache_name", &freelist_cache_name) != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    if ((rc = orv_shutdown_freelist(cache_name_shutdown_list, nullptr, &freelist_cache_name)) != ORV_OK)
        goto fail;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client", ORV_FILE_LINE, freelist_cache_name,
                                                      "freelist_cache_name", cache_name_shutdown_list);
    // The chain link is the entry's own hash_next, so an entry can be in only one table at a time.
    if (_orv_hash_create(ORV_GENERIC_FS_CLIENT_CACHE_NAME_CHAINS, orv_generic_fs_client_cache_name_matchfunc,
                         orv_generic_fs_client_cache_name_hashfunc, orv_generic_fs_client_cache_name_cleanfunc,
                         nullptr, sizeof(void *), offsetof(entry_t, hash_next), 0, &cache_name, "&cache_name",
                         ORV_FILE_LINE) != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    if ((rc = orv_shutdown_hash(cache_name_shutdown_list, nullptr, &cache_name)) != ORV_OK)
        goto fail;
    // Hooked up last, so the client core cannot call into a half-built cache and the failure path
    // has no hooks to withdraw.
    install(true);
    return ORV_OK;

fail:
    // Undoes just the steps that got as far as registering.
    orv_shutdown_list_run(cache_name_shutdown_list, 0);
    cache_name_shutdown_list = nullptr;
    return rc;
}

/* The table goes first (its clean procedure returns the entries), then
 * the freelist: the list runs newest first. */
void orv_fs_client_cache_name_real_shutdown(void)
{
    // Withdrawn before the teardown, so that later hook calls do not reach a table that is gone.
    install(false);
    orv_shutdown_list_run(cache_name_shutdown_list, 0);
    cache_name_shutdown_list = nullptr;
}

// Callers use the init and shutdown wrappers below; the layer is what runs the real procedures.
static orv_layer_t orv_fs_client_cache_name_layer =
    ORV_LAYER_INITIALIZER("orv_fs_client_cache_name_init", "orv_fs_client_cache_name_shutdown",
                          orv_fs_client_cache_name_real_init, orv_fs_client_cache_name_real_shutdown,
                          orv_fs_client_cache_name_shutdown_auto);

orv_status_t orv_fs_client_cache_name_init(void) { return orv_layer_init(&orv_fs_client_cache_name_layer); }
void orv_fs_client_cache_name_shutdown(void) { orv_layer_shutdown(&orv_fs_client_cache_name_layer); }
void orv_fs_client_cache_name_shutdown_auto(void *) { orv_fs_client_cache_name_shutdown(); }
orv_bool_t orv_fs_client_cache_name_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_cache_name_layer);
}
orv_status_t orv_fs_client_cache_name_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_cache_name_layer, sl);
}
