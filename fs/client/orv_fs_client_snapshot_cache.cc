/*
 * The snapshot-info and snapshot-map caches. Both load the same way: one
 * realm-manager call, whose result list is copied into one array of the
 * entry; the two differ in their key, their call and their validity, which
 * a small description (`kind`) of each carries, so the load, reload, scrub
 * and destruction are written once.
 */
#include "fs/client/orv_fs_client_snapshot_cache.h"

#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_exception.h"
#include "gen_cache/orv_gen_cache_id.h"

// Supplies the callbacks that let the generic cache fill, refresh and empty two kinds of entry.
// Setkey ties an item to its key, load sends the request, and load_done fills the item and
// completes the entry, either directly or later from the closure. An entry owns its array alone;
// realm and creds are pointers that this code stores and never frees. Array and count change as a
// pair, null with zero, and the frees and asserts lean on that. Each cache has its own layer and
// shutdown list, so either can start and stop without the other.
orv_gen_cache_t *orv_fs_client_snapinfo_cache;
orv_gen_cache_t *orv_fs_client_snapmap_cache;

namespace {

// Loads and time stamps go through these variables rather than naming the functions directly, so
// the setters near the end can swap them; a swap affects the calls made after it.
orv_fs_client_snapinfo_rm_call_t snapinfo_call = _orv_rm_snapshot_list;
orv_fs_client_snapmap_rm_call_t snapmap_call = _orv_rm_snapshot_get;
orv_fs_client_snapshot_cache_clock_t snap_cache_clock_now = orv_gettime_mono;

/* The arrays: memory pool 1, with reclaim. */
constexpr orv_mem_pool_id_t ARRAY_POOL = (orv_mem_pool_id_t)1;

/* What differs between the two caches. */
struct snapinfo_kind {
    using data_t = orv_fs_client_snapinfo_t;
    using record_t = orv_snapshot_info_t;
    using args_t = orv_rm_snapshot_list_per_chunk_fast_args_t;
    using res_t = orv_rm_snapshot_list_per_chunk_fast_res_t;
    using list_t = orv_snapshot_info_list_t;
    static constexpr orv_uint32_t valid_seconds = ORV_FS_CLIENT_SNAPINFO_VALID_SECONDS;
    // Count and array are returned by reference because the shared templates assign through them
    // as well as read them.
    static orv_uint32_t &count(data_t *d) { return d->num_snapinfos; }
    static record_t *&array(data_t *d) { return d->snapinfos; }
    static list_t *first(res_t *r) { return r->snapshot_list; }
    static const record_t &record(const list_t *l) { return l->info; }
    static void free_res(res_t *r) { orv_rm_snapshot_list_per_chunk_fast_res_free(r); }
    static void fill_args(const data_t *, args_t *a) { a->flags = 1; /* the chunk control */ }
    static orv_status_t call(const data_t *d, args_t *a, void *ctx, orv_gen_cli_chunk_cb_t cb, res_t *r)
    {
        // creds is held as a pointer to a pointer, and the inner one is read at call time, so the
        // pointed-to storage must still be valid whenever a load or reload starts.
        return snapinfo_call(ORV_FILE_LINE, 0, 0, 0, reinterpret_cast<const char *>(d->realm),
                             *static_cast<void *const *>(d->creds), 0, nullptr, a, ctx, nullptr, cb, r);
    }
    // Declared here but defined after load_done, because the body needs the load_context and
    // load_done templates.
    static void closure(void *res, void *ctx, void *data2);
};
struct snapmap_kind {
    using data_t = orv_fs_client_snapmap_t;
    using record_t = orv_snapshot_map_t;
    using args_t = orv_rm_snapshot_get_args_t;
    using res_t = orv_rm_snapshot_get_res_t;
    using list_t = orv_snapshot_map_list_t;
    static constexpr orv_uint32_t valid_seconds = ORV_FS_CLIENT_SNAPMAP_VALID_SECONDS;
    static orv_uint32_t &count(data_t *d) { return d->num_snapmaps; }
    static record_t *&array(data_t *d) { return d->snapmaps; }
    static list_t *first(res_t *r) { return r->map_list; }
    static const record_t &record(const list_t *l) { return l->map; }
    static void free_res(res_t *r) { orv_rm_snapshot_get_res_free(r); }
    // The snapshot id comes from the item, not from a key passed in, so setkey must have filled
    // the item before a load starts.
    static void fill_args(const data_t *d, args_t *a) { a->snapshot_id = d->snapshot_id; }
    static orv_status_t call(const data_t *d, args_t *a, void *ctx, orv_gen_cli_chunk_cb_t cb, res_t *r)
    {
        return snapmap_call(ORV_FILE_LINE, 0, 0, 0, reinterpret_cast<const char *>(d->realm),
                            *static_cast<void *const *>(d->creds), 0, nullptr, a, ctx, nullptr, cb, r);
    }
    static void closure(void *res, void *ctx, void *data2);
};

/* The realm-manager name of a realm entry: its name text. */
static_assert(offsetof(orv_fs_client_snapinfo_t, realm) == 0);

/* One load in progress (main pool). */
template <typename K> struct load_context {
    orv_gen_cache_ent_t *ent;
    typename K::args_t args;
    typename K::res_t res;
    typename K::data_t *data;
};

template <typename K> typename K::data_t *data_of(orv_gen_cache_ent_t *ent)
{
    return static_cast<typename K::data_t *>(orv_gen_cache_ent_item(ent));
}

// The byte count given to orv_free is rebuilt from the count, so the count must still be the one
// the array was allocated with: three snapshot-info records of 360 bytes give 1080. Both fields
// are reset together, which makes a second call harmless.
template <typename K> void free_array(typename K::data_t *d)
{
    if (K::array(d) != nullptr)
        orv_free(K::array(d), K::count(d) * sizeof(typename K::record_t), ARRAY_POOL);
    K::array(d) = nullptr;
    K::count(d) = 0;
}

/* The call's result is in: copy it, complete the load, free the context. */
template <typename K> void load_done(load_context<K> *ctx)
{
    typename K::data_t *d = ctx->data;
    // This is the status inside the result, separate from the one the call returned: a call can
    // succeed and still deliver a failed result, so both completion paths check it here.
    orv_status_t rc = ctx->res.status;
    if (rc == ORV_OK) {
        orv_timespec_t now;
        snap_cache_clock_now(&now);
        d->load_time = now;
        // The nanoseconds are dropped, so the validity is up to one second shorter than
        // valid_seconds. With a validity of 30, a load at 100.9 is valid until 130.0, which is
        // 29.1 seconds.
        d->valid_until = {now.ts_sec + K::valid_seconds, 0};
        orv_uint32_t n = 0;
        // A first pass over the list finds the exact length, since the array is allocated once and
        // its size must match the count at free time.
        for (auto *l = K::first(&ctx->res); l != nullptr; l = l->next)
            n++;
        // An empty list is a successful load: the entry gets its times with a null array and a
        // zero count, and no zero-byte allocation is made.
        if (n > 0) {
            auto *a = static_cast<typename K::record_t *>(orv_malloc(n * sizeof(typename K::record_t), ARRAY_POOL));
            if (a == nullptr) {
                rc = ORV_E_NOMEM;
            } else {
                orv_uint32_t i = 0;
                for (auto *l = K::first(&ctx->res); l != nullptr; l = l->next)
                    a[i++] = K::record(l);
                // The old pointer is overwritten without a free, so the item must hold no array
                // when a load begins. Zeroed items meet this, and reload frees the array first.
                K::array(d) = a;
                K::count(d) = n;
            }
        } else {
            K::array(d) = nullptr;
            K::count(d) = 0;
        }
    }
    // Covers a failed result as well as a failed array allocation. The item is left with no array
    // and a zero count, so a failed load never exposes a partial list.
    if (rc != ORV_OK) {
        orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(rc, 0, &rollback);
        free_array<K>(d);
    }
    // The list is released only after the copy, which reads it through ctx->res. The entry is
    // completed once its fields are final, and the context goes last because ctx->ent is needed
    // for the completion.
    K::free_res(&ctx->res);
    orv_gen_cache_ent_load_complete(ctx->ent, rc);
    orv_free(ctx, sizeof(*ctx), ORV_MEM_POOL_ID__ORV_MAIN);
}

// Starts a load that ends in one of three ways: the closure finishes it later, the call fails at
// once and the entry is completed with that error, or the result is already there and load_done
// runs directly. In all three the return value is ORV_OK, because the outcome travels through
// orv_gen_cache_ent_load_complete.
template <typename K> orv_status_t load(orv_gen_cache_ent_t *ent)
{
    // Zeroed memory matters: fill_args sets a single field and leaves the other arguments at zero,
    // and free_res may be handed a result that the call never filled.
    auto *ctx = static_cast<load_context<K> *>(orv_malloc_zero(sizeof(load_context<K>), ORV_MEM_POOL_ID__ORV_MAIN));
    // The one failure reported by return value; the entry is not completed here.
    if (ctx == nullptr)
        return ORV_E_NOMEM;
    ctx->ent = ent;
    ctx->data = data_of<K>(ent);
    K::fill_args(ctx->data, &ctx->args);
    orv_status_t rc = K::call(ctx->data, &ctx->args, ctx, K::closure, &ctx->res);
    // From here the context belongs to the closure, which may already have run and freed it, so
    // nothing may touch ctx on this path.
    if (rc == ORV_E_IN_PROGRESS)
        return ORV_OK; /* the closure completes the load */
    if (rc != ORV_OK) {
        K::free_res(&ctx->res);
        orv_gen_cache_ent_load_complete(ent, rc);
        orv_free(ctx, sizeof(*ctx), ORV_MEM_POOL_ID__ORV_MAIN);
        return ORV_OK;
    }
    load_done<K>(ctx);
    return ORV_OK;
}

void snapinfo_kind::closure(void *, void *ctx, void *data2)
{
    // The result argument is ignored because the answer is read from ctx->res, the buffer the call
    // was given. data2 has to be null, as the call passes a null pointer beside the context.
    ORV_ASSERT(data2 == ((void *)0));
    load_done<snapinfo_kind>(static_cast<load_context<snapinfo_kind> *>(ctx));
}
void snapmap_kind::closure(void *, void *ctx, void *data2)
{
    ORV_ASSERT(data2 == ((void *)0));
    load_done<snapmap_kind>(static_cast<load_context<snapmap_kind> *>(ctx));
}

// Drops what the entry holds but keeps the item's memory. The realm and creds pointers are just
// cleared, since the item does not own them. The times and, for maps, the snapshot id stay until
// clean wipes the item.
template <typename K> void scrub(orv_gen_cache_ent_t *ent)
{
    typename K::data_t *d = data_of<K>(ent);
    free_array<K>(d);
    d->ent = nullptr;
    d->realm = nullptr;
    d->creds = nullptr;
}

// Frees a leftover array before the memset, which would otherwise erase the last pointer to it.
// The test looks at the count alone, which is enough while a zero count always goes with a null
// array.
template <typename K> void clean(void *item)
{
    auto *d = static_cast<typename K::data_t *>(item);
    if (K::count(d) != 0)
        free_array<K>(d);
    memset(d, 0, sizeof(*d));
}

// Expects two different values: equal ones would give 1, so the caller tests for inequality first.
int order(orv_uint32_t a, orv_uint32_t b) { return a < b ? -1 : 1; }

} // namespace

/* ---- snapshot info -------------------------------------------------------------- */

orv_status_t orv_fs_client_snapinfo_cache_ops_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    *hash = (orv_uint32_t)(uintptr_t) static_cast<const orv_fs_client_snapinfo_key_t *>(key)->realm;
    // The hash is the low 32 bits of the realm's address, not of its name: on a 64-bit platform
    // 0x7f0012345678 gives 0x12345678. It agrees with compare, which also goes by the pointer.
    return ORV_OK;
}

orv_status_t orv_fs_client_snapinfo_cache_ops_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key,
                                                     void *, void *)
{
    auto *k = static_cast<const orv_fs_client_snapinfo_key_t *>(key);
    orv_fs_client_snapinfo_t *d = data_of<snapinfo_kind>(ent);
    // Plain pointer copies, with no reference taken here, so realm and creds must outlive their
    // use by the entry. creds serves the request and takes no part in the hash or the compare.
    d->realm = k->realm;
    d->creds = k->creds;
    d->ent = ent;
    // The stored key is the item itself, not a copy of the caller's key, which is why compare
    // casts ent_key to the item type.
    ent->key = d;
    return ORV_OK;
}

orv_status_t orv_fs_client_snapinfo_cache_ops_load(orv_gen_cache_ent_t *ent, void *, void *)
{
    return load<snapinfo_kind>(ent);
}

void orv_fs_client_snapinfo_cache_ops_load__rm_snapshot_list_closure(void *res, void *context, void *data2)
{
    snapinfo_kind::closure(res, context, data2);
}

orv_status_t orv_fs_client_snapinfo_cache_ops_reload(orv_gen_cache_ent_t *ent, void *, void *)
{
    orv_fs_client_snapinfo_t *snapinfo = data_of<snapinfo_kind>(ent);
    // Checks the pairing before the free: a zero count with a live array would make free_array
    // pass a size of zero.
    if (snapinfo->num_snapinfos == 0)
        ORV_ASSERT(snapinfo->snapinfos == ((void *)0));
    // The old list goes before the new request is sent, so a reload that fails leaves the entry
    // empty rather than with its former records. The key fields stay, and load takes its arguments
    // from them.
    free_array<snapinfo_kind>(snapinfo);
    return load<snapinfo_kind>(ent);
}

void orv_fs_client_snapinfo_cache_ops_scrub(orv_gen_cache_ent_t *ent) { scrub<snapinfo_kind>(ent); }

orv_status_t orv_fs_client_snapinfo_cache_ops_compare(orv_gen_cache_t *, const void *key, const void *ent_key,
                                                      int *cmp)
{
    /* An equality test: the key's first word and the entry's are realms. */
    *cmp = static_cast<const orv_fs_client_snapinfo_key_t *>(key)->realm ==
                   static_cast<const orv_fs_client_snapinfo_t *>(ent_key)->realm
               ? 0
               : 1;
    return ORV_OK;
}

orv_status_t orv_fs_client_freelist_snapinfo_init(void *item, void *)
{
    // The zeroed count and null array are the empty state that the first load and a clean without
    // any load both depend on.
    memset(item, 0, sizeof(orv_fs_client_snapinfo_t));
    return ORV_OK;
}

void orv_fs_client_freelist_snapinfo_clean(void *item, void *)
{
    auto *snapshot_info = static_cast<orv_fs_client_snapinfo_t *>(item);
    // The opposite check to the one in reload: a nonzero count must come with an array, or the
    // count no longer describes what is held.
    if (snapshot_info->num_snapinfos != 0)
        ORV_ASSERT(snapshot_info->snapinfos != ((void *)0));
    clean<snapinfo_kind>(item);
}

/* ---- snapshot maps -------------------------------------------------------------- */

orv_status_t orv_fs_client_snapmap_cache_ops_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    // Seconds and nanoseconds are added and cut to 32 bits, so ids 100.5 and 101.4, read as
    // seconds and nanoseconds, both hash to 105. The realm is left out too, and compare tells such
    // entries apart.
    const orv_snapshot_id_t &id = static_cast<const orv_fs_client_snapmap_key_t *>(key)->snapshot_id;
    *hash = (orv_uint32_t)(id.ts_sec + id.ts_nsec);
    return ORV_OK;
}

orv_status_t orv_fs_client_snapmap_cache_ops_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key,
                                                    void *, void *)
{
    auto *k = static_cast<const orv_fs_client_snapmap_key_t *>(key);
    orv_fs_client_snapmap_t *d = data_of<snapmap_kind>(ent);
    d->realm = k->realm;
    d->snapshot_id = k->snapshot_id;
    d->creds = k->creds;
    d->ent = ent;
    // As with snapshot info, the item doubles as the stored key, so its id and realm must not
    // change while the entry can be looked up.
    ent->key = d;
    return ORV_OK;
}

orv_status_t orv_fs_client_snapmap_cache_ops_load(orv_gen_cache_ent_t *ent, void *, void *)
{
    return load<snapmap_kind>(ent);
}

void orv_fs_client_snapmap_cache_ops_load__rm_snapshot_get_closure(void *res, void *context, void *data2)
{
    snapmap_kind::closure(res, context, data2);
}

orv_status_t orv_fs_client_snapmap_cache_ops_reload(orv_gen_cache_ent_t *ent, void *, void *)
{
    orv_fs_client_snapmap_t *snapmap = data_of<snapmap_kind>(ent);
    if (snapmap->num_snapmaps == 0)
        ORV_ASSERT(snapmap->snapmaps == ((void *)0));
    // Must come before load, because load_done stores the new array without freeing an old one.
    free_array<snapmap_kind>(snapmap);
    return load<snapmap_kind>(ent);
}

void orv_fs_client_snapmap_cache_ops_scrub(orv_gen_cache_ent_t *ent) { scrub<snapmap_kind>(ent); }

orv_status_t orv_fs_client_snapmap_cache_ops_compare(orv_gen_cache_t *, const void *key, const void *ent_key,
                                                     int *cmp)
{
    // Ids are ordered by seconds, then by nanoseconds: 100 and 7 against 100 and 9 gives -1. With
    // equal ids the realm pointers decide, but only between 0 and 1, so that last result says
    // "different" and gives no order.
    auto *k = static_cast<const orv_fs_client_snapmap_key_t *>(key);
    auto *e = static_cast<const orv_fs_client_snapmap_t *>(ent_key);
    if (k->snapshot_id.ts_sec != e->snapshot_id.ts_sec)
        *cmp = order(k->snapshot_id.ts_sec, e->snapshot_id.ts_sec);
    else if (k->snapshot_id.ts_nsec != e->snapshot_id.ts_nsec)
        *cmp = order(k->snapshot_id.ts_nsec, e->snapshot_id.ts_nsec);
    else
        *cmp = k->realm == e->realm ? 0 : 1;
    return ORV_OK;
}

orv_status_t orv_fs_client_freelist_snapmap_init(void *item, void *)
{
    memset(item, 0, sizeof(orv_fs_client_snapmap_t));
    return ORV_OK;
}

void orv_fs_client_freelist_snapmap_clean(void *item, void *) { clean<snapmap_kind>(item); }

/* ---- hooks ------------------------------------------------------------------------ */

orv_fs_client_snapinfo_rm_call_t orv_fs_client_snapinfo_cache_set_rm_call(orv_fs_client_snapinfo_rm_call_t call)
{
    // Returns the former function so that a caller can put it back later; passing null restores
    // the default, so the pointer is never null when a load uses it.
    orv_fs_client_snapinfo_rm_call_t old = snapinfo_call;
    snapinfo_call = call != nullptr ? call : _orv_rm_snapshot_list;
    return old;
}

orv_fs_client_snapmap_rm_call_t orv_fs_client_snapmap_cache_set_rm_call(orv_fs_client_snapmap_rm_call_t call)
{
    orv_fs_client_snapmap_rm_call_t old = snapmap_call;
    snapmap_call = call != nullptr ? call : _orv_rm_snapshot_get;
    return old;
}

// Reads the same clock that stamps load_time and valid_until, so a caller can compare its result
// with those times even after the clock has been replaced.
void orv_fs_client_snapshot_cache_now(orv_timespec_t *now) { snap_cache_clock_now(now); }

orv_fs_client_snapshot_cache_clock_t orv_fs_client_snapshot_cache_set_clock(orv_fs_client_snapshot_cache_clock_t clock)
{
    orv_fs_client_snapshot_cache_clock_t old = snap_cache_clock_now;
    snap_cache_clock_now = clock != nullptr ? clock : orv_gettime_mono;
    return old;
}

/* ---- the layers ------------------------------------------------------------------- */

namespace {

// The two byte sizes become the average dynamic size per entry in the ops: 17 records of 360 bytes
// for snapshot info and one record of 56 bytes for a map. They are estimates and do not limit how
// long a loaded list may be.
enum : orv_uint32_t {
    SNAPINFO_BUCKETS = 16,
    SNAPMAP_BUCKETS = 64,
    ENTRIES_MAX = 64,
    SNAPINFO_DYN_BYTES = 17 * sizeof(orv_snapshot_info_t), /* 6120 */
    SNAPMAP_DYN_BYTES = sizeof(orv_snapshot_map_t),        /* 56 */
};
// Stops the build if either record changes size, so that the byte sizes given to the cache are
// looked at again.
static_assert(SNAPINFO_DYN_BYTES == 6120 && SNAPMAP_DYN_BYTES == 56);

const orv_gen_cache_ops_t orv_fs_client_snapinfo_cache_ops = [] {
    // Value initialization zeroes the members that are not assigned below.
    orv_gen_cache_ops_t o{};
    o.hash = orv_fs_client_snapinfo_cache_ops_hash;
    o.setkey = orv_fs_client_snapinfo_cache_ops_setkey;
    o.load = orv_fs_client_snapinfo_cache_ops_load;
    o.reload = orv_fs_client_snapinfo_cache_ops_reload;
    o.scrub = orv_fs_client_snapinfo_cache_ops_scrub;
    o.ent_size_avg_dyn = SNAPINFO_DYN_BYTES;
    o.item_size = sizeof(orv_fs_client_snapinfo_t);
    o.item_init = orv_fs_client_freelist_snapinfo_init;
    o.item_clean = orv_fs_client_freelist_snapinfo_clean;
    o.freelist_initial = 0;
    // Bounds the freelist of items; the bucket count is passed separately when the cache is
    // created.
    o.freelist_max = ENTRIES_MAX;
    o.cmpkey = orv_fs_client_snapinfo_cache_ops_compare;
    o.key_len = sizeof(orv_fs_client_snapinfo_key_t);
    return o;
}();

const orv_gen_cache_ops_t orv_fs_client_snapmap_cache_ops = [] {
    orv_gen_cache_ops_t o{};
    o.hash = orv_fs_client_snapmap_cache_ops_hash;
    o.setkey = orv_fs_client_snapmap_cache_ops_setkey;
    o.load = orv_fs_client_snapmap_cache_ops_load;
    o.reload = orv_fs_client_snapmap_cache_ops_reload;
    o.scrub = orv_fs_client_snapmap_cache_ops_scrub;
    o.ent_size_avg_dyn = SNAPMAP_DYN_BYTES;
    o.item_size = sizeof(orv_fs_client_snapmap_t);
    o.item_init = orv_fs_client_freelist_snapmap_init;
    o.item_clean = orv_fs_client_freelist_snapmap_clean;
    o.freelist_initial = 0;
    o.freelist_max = ENTRIES_MAX;
    o.cmpkey = orv_fs_client_snapmap_cache_ops_compare;
    o.key_len = sizeof(orv_fs_client_snapmap_key_t);
    return o;
}();

orv_shutdown_list_t *snapinfo_shutdown_list;
orv_shutdown_list_t *snapmap_shutdown_list;

// Builds one cache step by step, each step running only if the ones before it succeeded. The
// address of the global cache pointer is what the shutdown procedures receive, so it has to be
// storage that lasts until the list is run.
orv_status_t start_cache(orv_shutdown_list_t **list, orv_gen_cache_id_t id, orv_uint32_t buckets,
                         const orv_gen_cache_ops_t *ops, orv_gen_cache_t **cache)
{
    // If this fails there is no list to run, hence the early return instead of the common cleanup
    // below.
    orv_status_t rc = orv_shutdown_list_create(0, list);
    if (rc != ORV_OK)
        return rc;
    rc = orv_gen_cache_init_on_shutdown_list(*list);
    if (rc == ORV_OK)
        rc = orv_gen_cache_create(ORV_GEN_CACHE_CREATE_DEPRECATE, id, ORV_GEN_CACHE_PARTITION_DEFAULT, buckets, ops,
                                  cache);
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(*list, nullptr, orv_gen_cache_release_auto, cache);
    /* Run first at the stop: a load in flight ends before the release, so
     * its answer never reaches a cache, a realm or a module that is gone. */
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(*list, nullptr, orv_gen_cache_drain_auto, cache);
    // Running the list undoes just the steps that were registered. If the create fails, neither
    // release nor drain is on the list, and only the generic cache's own initialization is
    // unwound.
    if (rc != ORV_OK) {
        orv_shutdown_list_run(*list, 0);
        *list = nullptr;
    }
    return rc;
}

// Runs the same list that a failed start runs, then clears the pointer so that the finished list
// is not used again.
void stop_cache(orv_shutdown_list_t **list)
{
    orv_shutdown_list_run(*list, 0);
    *list = nullptr;
}

} // namespace

orv_status_t orv_fs_client_snapinfo_cache_real_init(void)
{
    return start_cache(&snapinfo_shutdown_list, ORV_GEN_CACHE_ID_FS_CLIENT_SNAPINFO, SNAPINFO_BUCKETS,
                       &orv_fs_client_snapinfo_cache_ops, &orv_fs_client_snapinfo_cache);
}
void orv_fs_client_snapinfo_cache_real_shutdown(void) { stop_cache(&snapinfo_shutdown_list); }

orv_status_t orv_fs_client_snapmap_cache_real_init(void)
{
    return start_cache(&snapmap_shutdown_list, ORV_GEN_CACHE_ID_FS_CLIENT_SNAPMAP, SNAPMAP_BUCKETS,
                       &orv_fs_client_snapmap_cache_ops, &orv_fs_client_snapmap_cache);
}
void orv_fs_client_snapmap_cache_real_shutdown(void) { stop_cache(&snapmap_shutdown_list); }

// Connects the public init and shutdown functions to the real ones: callers go through the layer,
// which is handed the functions that do the work. Calling a real function directly would bypass
// the layer's record of whether the cache is initialized.
static orv_layer_t orv_fs_client_snapinfo_cache_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_snapinfo_cache_init", "orv_fs_client_snapinfo_cache_shutdown",
    orv_fs_client_snapinfo_cache_real_init, orv_fs_client_snapinfo_cache_real_shutdown,
    orv_fs_client_snapinfo_cache_shutdown_auto, orv_fs_client_snapinfo_cache_module_lock__init_once_proc);
static orv_layer_t orv_fs_client_snapmap_cache_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_snapmap_cache_init", "orv_fs_client_snapmap_cache_shutdown",
    orv_fs_client_snapmap_cache_real_init, orv_fs_client_snapmap_cache_real_shutdown,
    orv_fs_client_snapmap_cache_shutdown_auto, orv_fs_client_snapmap_cache_module_lock__init_once_proc);

void orv_fs_client_snapinfo_cache_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_snapinfo_cache_layer);
}
orv_status_t orv_fs_client_snapinfo_cache_init(void) { return orv_layer_init(&orv_fs_client_snapinfo_cache_layer); }
void orv_fs_client_snapinfo_cache_shutdown(void) { orv_layer_shutdown(&orv_fs_client_snapinfo_cache_layer); }
// Has the void pointer parameter of a shutdown procedure and ignores it, since the layer is a
// static object.
void orv_fs_client_snapinfo_cache_shutdown_auto(void *) { orv_fs_client_snapinfo_cache_shutdown(); }
orv_bool_t orv_fs_client_snapinfo_cache_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_snapinfo_cache_layer);
}
// Ties the cache's lifetime to the caller's shutdown list, which is separate from the private list
// that start_cache creates.
orv_status_t orv_fs_client_snapinfo_cache_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_snapinfo_cache_layer, sl);
}

// Works on this cache's own layer, so its module lock is not shared with the snapshot-info cache.
void orv_fs_client_snapmap_cache_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_snapmap_cache_layer);
}
orv_status_t orv_fs_client_snapmap_cache_init(void) { return orv_layer_init(&orv_fs_client_snapmap_cache_layer); }
void orv_fs_client_snapmap_cache_shutdown(void) { orv_layer_shutdown(&orv_fs_client_snapmap_cache_layer); }
void orv_fs_client_snapmap_cache_shutdown_auto(void *) { orv_fs_client_snapmap_cache_shutdown(); }
orv_bool_t orv_fs_client_snapmap_cache_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_snapmap_cache_layer);
}
orv_status_t orv_fs_client_snapmap_cache_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_snapmap_cache_layer, sl);
}
