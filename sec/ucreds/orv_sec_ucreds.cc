/*
 * The user credentials cache (see the header): a hash table of 64 chains
 * under one read-write lock. Lookups hit under the read lock; a miss
 * builds the credentials with no lock held, then inserts under the write
 * lock unless another thread's entry for the same key got there first.
 */
#include "sec/ucreds/orv_sec_ucreds.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_hash.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "debug/orv_debug_data.h"
#include "rpc/sec/orv_sec_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/orv_sec_ucreds_lock.h"
#include "sec/ucreds/orv_sys_sec_ucreds.h"

orv_bool_t orv_sec_ucreds_is_gateway;
// Passed as the flags argument of each log line that orv_sec_ucreds_dump_cache writes.
int orv_sec_ucreds_log_print;

namespace {

// Entries are allocated from and freed to this pool; both sides have to name the same one.
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t ORV_SEC_UCREDS_HASH_CHAINS = 64;

// Holds the teardown steps of one run of the layer. Real init creates it, and it is null again
// after a failed init or a shutdown.
orv_shutdown_list_t *ucreds_shutdown_list;
orv_hash_table_t *orv_sec_ucreds_hash;
// Guards the table and the uniquifier. References are also taken under it, in either mode, which
// is what lets reclaim trust a count of 0 while it holds the write side.
orv_sec_ucreds_lock_t orv_creds_hash_rwlock;
orv_mutex_t ucreds_dup_lock;
// Taken once at init and used for every credentials build; its release is registered on the
// shutdown list.
orv_sec_package_t *orv_sec_ucreds_pkg_p;
orv_uint32_t orv_sec_ucreds_uniquifier; /* under the write lock */

/* What a lookup looks for: the kind's key, with the calling task's ids
 * read once per lookup for kind 4. */
struct ucreds_key {
    orv_sec_ucreds_kind_t kind;
    const void *key;
    // Number of identities at key, the user included. Only the identity kind reads it.
    orv_uint32_t count;
    // Filled by key_hash for the task kind and left unset for the others. Matching and building
    // use this same snapshot, so they agree with the hash even if the task's ids change meanwhile.
    orv_sys_sec_ucreds_task_ids_t task;
};

// Length of the group list as stored: the fsgid takes the first place, then come the supplementary
// groups, cut at ORV_SEC_UCREDS_MAX_GROUPS. A task with 3 supplementary groups gives 4.
orv_uint32_t task_group_count(const orv_sys_sec_ucreds_task_ids_t &t)
{
    return t.ngroups + 1 < ORV_SEC_UCREDS_MAX_GROUPS ? t.ngroups + 1 : ORV_SEC_UCREDS_MAX_GROUPS;
}

/* Group identities a kind-6 key carries after its user. */
orv_uint32_t identity_group_count(orv_uint32_t count)
{
    // The limit has one extra place because count includes the user. A count of 5 gives 4 groups,
    // 1 gives none, and anything over the limit gives ORV_SEC_UCREDS_MAX_GROUPS.
    if (count < 1 || count > ORV_SEC_UCREDS_MAX_GROUPS + 1)
        count = ORV_SEC_UCREDS_MAX_GROUPS + 1;
    return count - 1;
}

void log_bogus_kind(orv_sec_ucreds_kind_t kind)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orvfs:sec_ucreds:matchfunc: bogus orv_sec_ucreds_lookup key type ~u ~S\n",
            kind, 0);
}

// Checks the key as well as hashing it, so it has to run before matching or building: those read
// k->key and k->task without tests of their own. An unknown kind is logged and refused here.
orv_status_t key_hash(ucreds_key *k, orv_uint32_t *hval)
{
    switch (k->kind) {
    case ORV_SEC_UCREDS_KIND_TASK: {
        // Reads the calling task's ids, so this must run in the context of the task whose
        // credentials are wanted.
        orv_status_t rc = orv_sys_sec_ucreds_task_ids(&k->task);
        if (rc != ORV_OK)
            return rc;
        *hval = k->task.fsuid + 256 * task_group_count(k->task);
        return ORV_OK;
    }
    case ORV_SEC_UCREDS_KIND_UID:
        if (k->key == nullptr)
            return ORV_E_INVAL;
        *hval = *(const orv_uint32_t *)k->key;
        return ORV_OK;
    // Only the first identity, the user, is hashed. Keys with the same user and different groups
    // get the same hash and are told apart by the match function.
    case ORV_SEC_UCREDS_KIND_IDENTITY:
        if (k->key == nullptr || k->count == 0)
            return ORV_E_INVAL;
        return orv_identity_hash((const orv_identity_t *)k->key, hval);
    default:
        log_bogus_kind(k->kind);
        return ORV_E_INVAL;
    }
}

// The type is tested first because the uid is one member of a union.
bool unix_user_is(const orv_sec_creds_t *c, orv_uint32_t uid)
{
    return c->identity.type == ORV_IDENTITY_TYPE_UID && c->identity.u.uid == uid;
}

// Compares a key with the content of an entry, since entries do not record the kind they were made
// for. It must mirror build_creds: if the two disagreed on the list's order or length, an entry
// would not be found again and each lookup would add another.
orv_status_t orv_sec_ucreds_matchfunc(void *matchinfo, void *item)
{
    const ucreds_key *k = (const ucreds_key *)matchinfo;
    const orv_sec_creds_t *c = ((const orv_sec_ucreds_t *)item)->creds;
    const orv_user_groups_t &g = c->user_groups;
    switch (k->kind) {
    case ORV_SEC_UCREDS_KIND_TASK: {
        const orv_uint32_t n = task_group_count(k->task);
        // The stored size is compared before any element is read, which keeps data[0] and the loop
        // below inside the list. Groups must agree in order too: fsgid 100 with groups 4 and 27
        // matches only the list 100, 4, 27.
        if (!unix_user_is(c, k->task.fsuid) || g.type != ORV_USER_GROUPS_TYPE_UNIX || g.u.gids.size != n ||
            g.u.gids.data[0] != k->task.fsgid)
            return ORV_E_HASH_NOT_ITEM;
        for (orv_uint32_t i = 1; i < n; i++)
            if (g.u.gids.data[i] != k->task.groups[i - 1])
                return ORV_E_HASH_NOT_ITEM;
        return ORV_OK;
    }
    // Requires an entry without groups, so a lookup by uid does not return a task's entry for the
    // same user with its group list.
    case ORV_SEC_UCREDS_KIND_UID:
        return unix_user_is(c, *(const orv_uint32_t *)k->key) && g.type == ORV_USER_GROUPS_TYPE_NONE
                   ? (orv_status_t)ORV_OK
                   : (orv_status_t)ORV_E_HASH_NOT_ITEM;
    case ORV_SEC_UCREDS_KIND_IDENTITY: {
        const orv_identity_t *ids = (const orv_identity_t *)k->key;
        int order = 1;
        // A failed comparison counts as a mismatch, so identities that cannot be compared lead to
        // a miss and not to an error.
        if (orv_identity_cmp(&c->identity, &ids[0], &order) != ORV_OK || order != 0)
            return ORV_E_HASH_NOT_ITEM;
        const orv_uint32_t n = identity_group_count(k->count);
        /* A user alone is built with no group list at all. */
        if (n == 0)
            return g.type == ORV_USER_GROUPS_TYPE_NONE ? (orv_status_t)ORV_OK : (orv_status_t)ORV_E_HASH_NOT_ITEM;
        if (g.type != ORV_USER_GROUPS_TYPE_WIN || g.u.group_sids.size != n)
            return ORV_E_HASH_NOT_ITEM;
        // The key's groups start at ids[1], so group i of the entry is held against ids[i + 1].
        for (orv_uint32_t i = 0; i < n; i++)
            if (orv_identity_cmp(&g.u.group_sids.data[i], &ids[i + 1], &order) != ORV_OK || order != 0)
                return ORV_E_HASH_NOT_ITEM;
        return ORV_OK;
    }
    default:
        log_bogus_kind(k->kind);
        return ORV_E_INVAL;
    }
}

// The table's clean-up function for an entry. It frees the entry even when references remain and
// only logs them, so holders must drop theirs before the layer shuts down.
void orv_sec_ucreds_cleanfunc(void *item, void *)
{
    orv_sec_ucreds_t *e = (orv_sec_ucreds_t *)item;
    orv_uint32_t refs = e->refcnt.load(std::memory_order_relaxed);
    if (refs != 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_ucreds: leaked refcnt ucreds=~p refcnt=~d creds=~p\n", (void *)e,
                (int)refs, (void *)e->creds);
    orv_sec_release_creds(e->creds);
    orv_free(e, sizeof(*e), POOL);
}

/* Builds the credentials of a key; the lookup's log lines on truncation. */
orv_status_t build_creds(const ucreds_key *k, orv_sec_creds_t **creds)
{
    orv_identity_t user;
    memset(&user, 0, sizeof(user));
    orv_user_groups_t groups;
    memset(&groups, 0, sizeof(groups));
    switch (k->kind) {
    case ORV_SEC_UCREDS_KIND_TASK: {
        // The group list handed over points into this local array, so it is valid only until this
        // function returns.
        orv_uint32_t gids[ORV_SEC_UCREDS_MAX_GROUPS];
        if (k->task.ngroups > ORV_SEC_UCREDS_MAX_SUPP_GROUPS)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orvfs: user group vector size ~u > max ~u. Truncated\n",
                    k->task.ngroups, ORV_SEC_UCREDS_MAX_SUPP_GROUPS);
        // The same count and order as in the match function: fsgid first, then the supplementary
        // groups shifted by one place.
        const orv_uint32_t n = task_group_count(k->task);
        gids[0] = k->task.fsgid;
        for (orv_uint32_t i = 1; i < n; i++)
            gids[i] = k->task.groups[i - 1];
        user.type = ORV_IDENTITY_TYPE_UID;
        user.u.uid = k->task.fsuid;
        groups.type = ORV_USER_GROUPS_TYPE_UNIX;
        groups.u.gids.size = n;
        groups.u.gids.data = gids;
        return orv_sec_get_creds_core(ORV_TRUE, orv_sec_ucreds_pkg_p, &user, &groups, creds);
    }
    case ORV_SEC_UCREDS_KIND_UID:
        user.type = ORV_IDENTITY_TYPE_UID;
        user.u.uid = *(const orv_uint32_t *)k->key;
        return orv_sec_get_creds_core(ORV_TRUE, orv_sec_ucreds_pkg_p, &user, nullptr, creds);
    // Only the identity kind gets here, as key_hash has already refused unknown kinds and a count
    // of 0.
    default: {
        const orv_identity_t *ids = (const orv_identity_t *)k->key;
        if (k->count > ORV_SEC_UCREDS_MAX_GROUPS + 1)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sec_ucreds: # of CIFS groups ~u > groups max ~u. Truncated\n",
                    k->count - 1, ORV_SEC_UCREDS_MAX_GROUPS);
        const orv_uint32_t n = identity_group_count(k->count);
        // A lone user passes no group list at all; the match function looks for exactly that form.
        if (n == 0)
            return orv_sec_get_creds(orv_sec_ucreds_pkg_p, &ids[0], nullptr, creds);
        groups.type = ORV_USER_GROUPS_TYPE_WIN;
        groups.u.group_sids.size = n;
        // Points straight into the caller's key, just past the user, so no copy is made here. The
        // cast is needed because the list's data member is not const.
        groups.u.group_sids.data = const_cast<orv_identity_t *>(&ids[1]);
        return orv_sec_get_creds(orv_sec_ucreds_pkg_p, &ids[0], &groups, creds);
    }
    }
}

// State of one reclaim pass. charged adds up a fixed charge per entry, not the memory measured as
// freed.
struct reclaim_walk {
    size_t budget; /* 0: no limit */
    size_t charged;
};

// Run for each entry under the write lock. Lookups add references only under that lock or the read
// lock, so an entry seen with 0 here cannot gain one before it is deleted.
orv_status_t reclaim_step(void *item, void *rock)
{
    reclaim_walk *w = (reclaim_walk *)rock;
    if (w->budget != 0 && w->charged >= w->budget)
        return ORV_E_HASH_STOP;
    if (((orv_sec_ucreds_t *)item)->refcnt.load(std::memory_order_acquire) != 0)
        return ORV_OK;
    size_t charge = ORV_SEC_UCREDS_RECLAIM_CHARGE;
    // Cuts the last charge so that the total never exceeds the request. If the charge were 400, a
    // budget of 1000 would be met by three entries charged 400, 400 and 200.
    if (w->budget != 0 && w->budget - w->charged < charge)
        charge = w->budget - w->charged;
    w->charged += charge;
    return ORV_E_HASH_DELETE;
}

// Entries nobody holds are skipped, so the dump shows credentials in use and not the whole table.
orv_status_t dump_step(void *item, void *)
{
    const orv_sec_ucreds_t *e = (const orv_sec_ucreds_t *)item;
    const int refs = (int)e->refcnt.load(std::memory_order_relaxed);
    if (refs == 0)
        return ORV_OK;
    const int fl = orv_sec_ucreds_log_print;
    const orv_sec_creds_t *c = e->creds;
    orv_log(ORV_LOG_DEBUG, fl, "sec_ucreds: entry ~p, refcnt %d\n", (const void *)e, refs);
    orv_log(ORV_LOG_DEBUG, fl, "sec_ucreds: user in sec_ucreds_p ~i\n", &c->identity);
    const orv_user_groups_t &g = c->user_groups;
    if (g.type == ORV_USER_GROUPS_TYPE_WIN)
        for (orv_uint32_t i = 0; i < g.u.group_sids.size; i++)
            orv_log(ORV_LOG_DEBUG, fl, "sec_ucreds: group[%d] in sec_ucreds_p ~i\n", (int)i, &g.u.group_sids.data[i]);
    else if (g.type == ORV_USER_GROUPS_TYPE_UNIX)
        for (orv_uint32_t i = 0; i < g.u.gids.size; i++)
            orv_log(ORV_LOG_DEBUG, fl, "sec_ucreds: group[%d] in sec_ucreds_p gid:%d\n", (int)i, (int)g.u.gids.data[i]);
    return ORV_OK;
}

void remove_reclaim_cb(void *) { orv_mem_remove_reclaim_cb(orv_sec_ucreds_mem_reclaim_cb, nullptr); }

void destroy_table_lock(void *) { orv_sec_ucreds_lock_destroy(&orv_creds_hash_rwlock); }

// Brings up what the cache depends on, then the table and its locks. Teardown steps are registered
// on sl as the parts come up, so the caller can undo a partial start by running the list.
orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_sec_init_on_shutdown_list(sl);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_ucreds: failed to init sec\n");
        return rc;
    }
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_ucreds: failed to init debug_data\n");
        return rc;
    }
    if ((rc = orv_sec_cl_get_package(&orv_sec_ucreds_pkg_p)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_ucreds: failed to get security package\n");
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, orv_sec_release_package_auto, &orv_sec_ucreds_pkg_p)) != ORV_OK)
        return rc;
    if ((rc = orv_sys_sec_ucreds_init_platform()) != ORV_OK)
        return rc;
    // Any failure to create the table is reported as ORV_E_NOMEM, whatever code the hash layer
    // returned.
    if (orv_hash_create(ORV_SEC_UCREDS_HASH_CHAINS, orv_sec_ucreds_matchfunc, nullptr, orv_sec_ucreds_cleanfunc,
                        nullptr, sizeof(void *), offsetof(orv_sec_ucreds_t, hash_link), 0, &orv_sec_ucreds_hash,
                        "orv_sec_ucreds_hash") != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_hash(sl, nullptr, &orv_sec_ucreds_hash)) != ORV_OK ||
        (rc = orv_sec_ucreds_lock_init(&orv_creds_hash_rwlock)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, destroy_table_lock, nullptr)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&ucreds_dup_lock, sl)) != ORV_OK)
        return rc;
    // Comes after the table and its lock because the callback uses both.
    if ((rc = orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, orv_sec_ucreds_mem_reclaim_cb, nullptr)) !=
        ORV_OK)
        return rc;
    // The removal names the same function and null argument as the registration above, so the two
    // have to be changed together.
    return orv_shutdown_proc(sl, nullptr, remove_reclaim_cb, nullptr);
}

orv_status_t orv_sec_ucreds_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &ucreds_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = real_init_steps(ucreds_shutdown_list);
    if (rc != ORV_OK) {
        // Undoes the steps that did succeed. The pointer is then cleared so that it does not refer
        // to a list that has already run.
        orv_shutdown_list_run(ucreds_shutdown_list, 0);
        ucreds_shutdown_list = nullptr;
    }
    return rc;
}

void orv_sec_ucreds_real_shutdown(void)
{
    orv_shutdown_list_run(ucreds_shutdown_list, 0);
    ucreds_shutdown_list = nullptr;
    // Numbering starts again at 1 after the next init, so an entry's uniq value means nothing
    // across a restart of the layer.
    orv_sec_ucreds_uniquifier = 0;
}

/* A lookup's miss: builds the key's credentials with no lock held, then
 * inserts them unless another thread's entry got there first. Out of line,
 * so that a hit's path stays short. */
[[gnu::noinline]] orv_status_t lookup_miss(const ucreds_key *k, orv_uint32_t hval, orv_sec_ucreds_t **out,
                                           const char *file, int line)
{
    orv_sec_ucreds_t *e = (orv_sec_ucreds_t *)_orv_malloc_zero(sizeof(*e), POOL, file, line);
    if (e == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc;
    if ((rc = build_creds(k, &e->creds)) != ORV_OK) {
        orv_free(e, sizeof(*e), POOL);
        return rc;
    }

    void *found = nullptr;
    orv_sec_ucreds_write_lock(&orv_creds_hash_rwlock);
    // The table was unlocked while the credentials were built, so the search is repeated. If two
    // threads miss on uid 1000, the first inserts its entry with count 1; the second finds it
    // here, raises the count to 2 and discards its own.
    if (orv_hash_query_nolock(orv_sec_ucreds_hash, const_cast<ucreds_key *>(k), hval, &found) == ORV_OK) {
        ((orv_sec_ucreds_t *)found)->refcnt.fetch_add(1, std::memory_order_relaxed);
    } else {
        // The entry is filled in before it is inserted. Its first reference belongs to the caller,
        // so reclaim cannot take it before the caller has used it.
        e->uniq = ++orv_sec_ucreds_uniquifier;
        e->hval = hval;
        e->refcnt.store(1, std::memory_order_relaxed);
        orv_hash_insert_nolock(orv_sec_ucreds_hash, hval, e, 0);
        found = e;
        // Marks the entry as handed to the table, so the code after the unlock does not free it.
        e = nullptr;
    }
    orv_sec_ucreds_write_unlock(&orv_creds_hash_rwlock);
    if (e != nullptr) {
        /* Another thread's entry won: ours goes. */
        orv_sec_release_creds(e->creds);
        orv_free(e, sizeof(*e), POOL);
    }
    *out = (orv_sec_ucreds_t *)found;
    return ORV_OK;
}

orv_layer_t ucreds_layer = ORV_LAYER_INITIALIZER("orv_sec_ucreds_init", "orv_sec_ucreds_shutdown",
                                                 orv_sec_ucreds_real_init, orv_sec_ucreds_real_shutdown,
                                                 orv_sec_ucreds_shutdown_auto);

} // namespace

// On success the caller holds one reference to *out, whether the entry was found or newly made; on
// any failure *out is null.
orv_status_t _orv_sec_ucreds_lookup_core(const void *key, orv_sec_ucreds_kind_t kind, orv_uint32_t count,
                                         orv_sec_ucreds_t **out, const char *file, int line)
{
    *out = nullptr;
    if (!orv_layer_is_initted(&ucreds_layer))
        return ORV_E_NOT_INITTED;
    ucreds_key k; /* the task's ids are read by the hash, for kind 4 only */
    k.kind = kind;
    k.key = key;
    k.count = count;
    orv_uint32_t hval = 0;
    orv_status_t rc = key_hash(&k, &hval);
    if (rc != ORV_OK)
        return rc;

    void *found = nullptr;
    const orv_uint32_t slot = orv_sec_ucreds_read_lock(&orv_creds_hash_rwlock);
    // The reference is added before the read lock is dropped; otherwise reclaim could delete the
    // entry between the two steps. It is atomic because several readers may hold the lock at once.
    if (orv_hash_query_shared_nolock(orv_sec_ucreds_hash, &k, hval, &found) == ORV_OK)
        ((orv_sec_ucreds_t *)found)->refcnt.fetch_add(1, std::memory_order_relaxed);
    // slot is what the read lock returned and has to be given back to its unlock.
    orv_sec_ucreds_read_unlock(&orv_creds_hash_rwlock, slot);
    if (found != nullptr) {
        *out = (orv_sec_ucreds_t *)found;
        return ORV_OK;
    }
    return lookup_miss(&k, hval, out, file, line);
}

// Looks only at Unix group lists, so credentials without groups or with Windows groups give
// ORV_FALSE for any gid. For a task's credentials the list includes the fsgid. No lock is taken;
// the caller's reference must keep the entry alive.
orv_bool_t orv_sec_ucreds_is_group_member(const orv_sec_ucreds_t *entry, orv_uint32_t gid)
{
    const orv_user_groups_t &g = entry->creds->user_groups;
    if (g.type != ORV_USER_GROUPS_TYPE_UNIX)
        return ORV_FALSE;
    for (orv_uint32_t i = 0; i < g.u.gids.size; i++)
        if (g.u.gids.data[i] == gid)
            return ORV_TRUE;
    return ORV_FALSE;
}

void orv_sec_ucreds_dump_cache(void)
{
    if (!orv_layer_is_initted(&ucreds_layer))
        return;
    orv_sec_ucreds_write_lock(&orv_creds_hash_rwlock);
    (void)orv_hash_walk_table_nolock(orv_sec_ucreds_hash, dump_step, nullptr, 0);
    orv_sec_ucreds_write_unlock(&orv_creds_hash_rwlock);
}

// Drops unreferenced entries until their charges reach the amount asked for, and returns the sum
// charged. An amount of 0 means no limit, so every unreferenced entry goes.
size_t orv_sec_ucreds_mem_reclaim_cb(void *, size_t amount_to_reclaim, int)
{
    if (!orv_layer_is_initted(&ucreds_layer))
        return 0;
    reclaim_walk w{amount_to_reclaim, 0};
    orv_sec_ucreds_write_lock(&orv_creds_hash_rwlock);
    (void)orv_hash_walk_table_nolock(orv_sec_ucreds_hash, reclaim_step, &w, 0);
    orv_sec_ucreds_write_unlock(&orv_creds_hash_rwlock);
    return w.charged;
}

orv_uint32_t orv_sec_ucreds_count(void)
{
    if (!orv_layer_is_initted(&ucreds_layer))
        return 0;
    orv_uint32_t n = 0;
    orv_sec_ucreds_write_lock(&orv_creds_hash_rwlock);
    (void)orv_hash_count_nolock(orv_sec_ucreds_hash, 0, &n);
    orv_sec_ucreds_write_unlock(&orv_creds_hash_rwlock);
    return n;
}

// Only stores the flag; it neither starts the layer nor needs it to be running.
void orv_sec_ucreds_setup(orv_bool_t is_gateway) { orv_sec_ucreds_is_gateway = is_gateway; }

orv_status_t orv_sec_ucreds_init(void) { return orv_layer_init(&ucreds_layer); }

void orv_sec_ucreds_shutdown(void) { orv_layer_shutdown(&ucreds_layer); }

// Has the signature of a shutdown-list callback; the argument is ignored.
void orv_sec_ucreds_shutdown_auto(void *) { orv_sec_ucreds_shutdown(); }

orv_status_t orv_sec_ucreds_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&ucreds_layer, sl);
}

orv_bool_t orv_sec_ucreds_check_initted(void) { return orv_layer_check_initted(&ucreds_layer); }
