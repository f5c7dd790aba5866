/* The snapshot path cache and the snapshot object-group cache. */
#include "fs/fm/util/orv_fm_util_path_snap_path_cache.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "debug/client/orv_debug_client.h"
#include "fs/fm/client/orv_fm_client.h"
#include "gen_cache/orv_gen_cache_plru.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

// Keeps two caches for building snapshot paths: one holds a directory's contents and attributes,
// the other an object group's record and that of its volume. Starting the layer brings up the
// clients the loads depend on, then creates both caches on one shutdown list. A caller asks
// orv_fm_util_snap_cache_get_locked for a key; the generic cache works through the procedures in
// path_ops or grp_ops, and the entry comes back locked with its load finished. A failed directory
// load reaches the caller as a status, while a failed group load shows only as zeroed records.
orv_gen_cache_t *orv_fm_util_path_snap_path_cache = nullptr;
orv_gen_cache_t *orv_fm_util_path_snap_ogroup_cache = nullptr;

namespace {

using path_ent_t = orv_fm_util_path_snap_cache_entry_t;
using grp_ent_t = orv_fm_util_path_snap_ogroup_cache_entry_t;

constexpr orv_mem_pool_id_t SNAP_CACHE_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t SNAP_CACHE_R_CAP_FLAGS = 0x104;
constexpr orv_status_t CB_TYPE_MISMATCH = ORV_E_TEST_FAILED; /* 24 */
constexpr orv_status_t RM_NO_SUCH_SNAPSHOT = 11051, RM_NO_SUCH_GROUP = 11030;
// Appears only as the second code in a log message of the group load; it is not returned to a
// caller.
constexpr orv_uint32_t OGROUP_NOT_FOUND = 2725;

// Filled by snap_cache_real_init and emptied by snap_cache_real_shutdown, which both pass its
// address, so the two must keep naming the same variable.
orv_shutdown_list_t *orv_fm_util_path_snap_path_cache_shutdown_list = nullptr;

path_ent_t *path_of(orv_gen_cache_ent_t *ent) { return static_cast<path_ent_t *>(orv_gen_cache_ent_item(ent)); }
grp_ent_t *grp_of(orv_gen_cache_ent_t *ent) { return static_cast<grp_ent_t *>(orv_gen_cache_ent_item(ent)); }

/* ---- the library's own realm-manager calls ---- */

orv_status_t snap_cache_lib_ogroup_info_get(orv_uint32_t grp_id, orv_rm_ogroup_info_t *out)
{
    orv_rm_ogroup_info_get_args_t a;
    memset(&a, 0, sizeof(a));
    a.ogroup_id = grp_id;
    orv_rm_ogroup_info_get_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st = _orv_rm_ogroup_info_get(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr,
                                              nullptr, nullptr, &r);
    // Two statuses are folded into one: the call's own, then the one inside the reply. *out is
    // written only when both are good, so a caller must not read it after a failure.
    if (st == ORV_OK)
        st = r.status;
    if (st == ORV_OK)
        *out = r.ogroup_info;
    orv_rm_ogroup_info_get_res_free(&r);
    return st;
}
orv_status_t lib_volume_get(orv_uint32_t vol_id, orv_volume_info_t *out)
{
    return orv_fm_util_rm_volume_get(vol_id, 0, nullptr, out);
}
constexpr orv_fm_util_snap_cache_calls_t snap_cache_lib_calls = {snap_cache_lib_ogroup_info_get, lib_volume_get};
// The group load reaches the realm manager only through this pointer, so a replacement table takes
// effect at the next load.
const orv_fm_util_snap_cache_calls_t *snap_cache_calls = &snap_cache_lib_calls;

/* ---- the snapshot path cache's procedures ---- */

orv_status_t path_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    const auto *k = static_cast<const orv_stor_obj_id_t *>(key);
    // Folds the object id into 32 bits and mixes in the group. For obj_id 0x0000000100020003 and
    // grp_id 5, the shifted id gives 0x00030000, the high half 1 and the middle bits 2, so the
    // hash is 0x00030000 ^ 1 ^ 5 ^ 2 = 0x00030006. dev_id takes no part: ids that differ only
    // there collide, and path_cmpkey has to tell them apart.
    const orv_uint64_t x = k->obj_id;
    *hash = (orv_uint32_t)((x << 16) ^ (x >> 32) ^ (orv_uint64_t)k->grp_id ^ ((x >> 16) & 0xFFFF));
    return ORV_OK;
}
orv_status_t path_cmpkey(orv_gen_cache_t *, const void *key, const void *ent_key, int *cmp)
{
    return orv_fm_util_obj_id_cmp(nullptr, static_cast<const orv_stor_obj_id_t *>(key),
                                  static_cast<const orv_stor_obj_id_t *>(ent_key), cmp);
}
orv_status_t path_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *, void *)
{
    path_ent_t *e = path_of(ent);
    // The item must start zeroed: path_clear later frees whatever dir, attrs and path hold, and
    // would otherwise act on leftover bytes.
    memset(e, 0, sizeof(*e));
    e->key = *static_cast<const orv_stor_obj_id_t *>(key);
    e->attrs.type = 3;
    // The generic entry points at the key inside its own item, not at the caller's key, which may
    // be gone once the get returns.
    ent->key = &e->key;
    return ORV_OK;
}
/* What a scrub frees; the partition lock is the caller's. */
void path_clear(path_ent_t *e)
{
    // Each pointer is reset right after it is given up, because an entry can be cleared more than
    // once: by a scrub and again at the start of every load.
    orv_fm_util_dir_put(e->dir);
    e->dir = nullptr;
    orv_sm_attr_set_free(&e->attrs);
    memset(&e->attrs, 0, sizeof(e->attrs));
    // Zeroing wipes the type as well, so it is set again each time; the same pair of steps follows
    // every free of an attribute set here.
    e->attrs.type = 3;
    if (e->path != nullptr)
        orv_free(e->path, e->path_len, SNAP_CACHE_POOL);
    e->path = nullptr;
    e->path_len = 0;
}
void path_scrub(orv_gen_cache_ent_t *ent)
{
    path_clear(path_of(ent));
    // With dir and path gone the entry holds nothing variable, so its charge drops to 0 in step
    // with the memory.
    orv_gen_cache_ent_dyn_size_set(ent, 0, 0);
}
orv_status_t path_load(orv_gen_cache_ent_t *ent, void *arg, void *arg2)
{
    // The load arguments arrive untyped in the order orv_fm_util_snap_cache_get_locked passes
    // them: credentials first, then the map hint. Swapping them there would compile and break
    // here.
    auto *creds = static_cast<orv_sec_creds_t *>(arg);
    const auto *hint = static_cast<const orv_sm_obj_map_hint_t *>(arg2);
    path_ent_t *e = path_of(ent);
    orv_gen_cache_t *cache = ent->cache;
    // Serves as the reload too, so the entry may still hold an earlier directory, attributes and
    // path. They are dropped under the partition lock that path_clear expects, and the lock is
    // given back before the directory read and the attribute call below, which go to other
    // services.
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    path_scrub(ent);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    orv_fm_util_dir_t *dir = nullptr;
    orv_status_t st = orv_fm_util_dir_util_dir_read(&e->key, hint, creds, nullptr, &dir);
    if (st == ORV_OK) {
        e->dir = dir;
        const orv_mgr_id_t fm = orv_fm_util_fm_id_of_dev(e->key.dev_id);
        st = orv_fm_util_snap_path_get_attrs("path cache load", &fm, &e->key, hint, creds, &e->attrs);
    }
    // A directory without its attributes is of no use, so a failure in either step empties both.
    // path needs no care here: the scrub above has already freed it.
    if (st != ORV_OK) {
        orv_fm_util_dir_put(e->dir);
        e->dir = nullptr;
        orv_sm_attr_set_free(&e->attrs);
        memset(&e->attrs, 0, sizeof(e->attrs));
        e->attrs.type = 3;
    }
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    // Charged after the cleanup, so a failed load counts as 0 and a good one as the size of its
    // directory record.
    orv_gen_cache_ent_dyn_size_set(ent, orv_fm_util_path_snap_cache_charge(e), 0);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    // The outcome travels through the completion, not the return value: this procedure returns
    // ORV_OK even when the read failed, and the waiting caller finds the status in io_status.
    orv_gen_cache_ent_load_complete(ent, st);
    return ORV_OK;
}
void path_print(orv_gen_cache_ent_t *ent)
{
    path_ent_t *e = path_of(ent);
    orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "orv_fm_util_path_snap_cache_entry:: refcnt %d Dir Oid: ~I Path: %s\n",
            ent->refcnt, &e->key, e->path != nullptr ? e->path : "No Path");
}
/* A new entry while the cache holds none, or while one more fits. */
int path_alloc_fits(orv_gen_cache_t *cache, orv_uint32_t *)
{
    if (cache->entries == 0)
        return 1;
    // Only the fixed item size can be tested at this point; the directory's share is not known
    // until the load has run.
    return orv_gen_cache_unused_memory_with_oversubscription(cache, 0) >= cache->ops->item_size ? 1 : 0;
}

// Procedures not named in the lambda stay null from the empty initializer. load and reload are the
// same function, which is why path_load has to begin with a scrub.
const orv_gen_cache_ops_t path_ops = [] {
    orv_gen_cache_ops_t o = {};
    o.hash = path_hash;
    o.setkey = path_setkey;
    o.load = path_load;
    o.reload = path_load;
    o.scrub = path_scrub;
    o.print_entry = path_print;
    o.ent_alloc_fit = path_alloc_fits;
    o.item_size = sizeof(path_ent_t);
    o.freelist_initial = 64;
    o.freelist_max = 256;
    o.cmpkey = path_cmpkey;
    o.key_len = sizeof(orv_stor_obj_id_t);
    return o;
}();

/* ---- the snapshot object-group cache's procedures ---- */

orv_status_t grp_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    *hash = *static_cast<const orv_uint32_t *>(key);
    return ORV_OK;
}
orv_status_t grp_cmpkey(orv_gen_cache_t *, const void *key, const void *ent_key, int *cmp)
{
    // Compared rather than subtracted, since the ids are unsigned: 1 against 0xFFFFFFFF must give
    // -1, while the 32-bit difference would be 2 and sort the wrong way.
    const orv_uint32_t a = *static_cast<const orv_uint32_t *>(key), b = *static_cast<const orv_uint32_t *>(ent_key);
    *cmp = a == b ? 0 : (a < b ? -1 : 1);
    return ORV_OK;
}
orv_status_t grp_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *, void *)
{
    grp_ent_t *e = grp_of(ent);
    memset(static_cast<void *>(e), 0, sizeof(*e));
    e->key = *static_cast<const orv_uint32_t *>(key);
    ent->key = &e->key;
    return ORV_OK;
}
/* The volume record owns its copies: they go with the entry. */
void grp_scrub(orv_gen_cache_ent_t *ent)
{
    grp_ent_t *e = grp_of(ent);
    orv_volume_info_t_free(&e->volume);
    // Zeroed after the free so that the next scrub, or the scrub at the start of a reload, does
    // not free the same copies again.
    memset(&e->volume, 0, sizeof(e->volume));
}
orv_status_t snap_ogroup_start_load(orv_gen_cache_ent_t *ent, void *, void *)
{
    // Ignores the credentials and hint a get passes along. The volume is asked for only after the
    // group, because its id comes out of the group's record.
    grp_ent_t *e = grp_of(ent);
    grp_scrub(ent);
    memset(&e->ogroup, 0, sizeof(e->ogroup));
    orv_status_t st = snap_cache_calls->ogroup_info_get(e->key, &e->ogroup);
    if (st != ORV_OK) {
        memset(&e->ogroup, 0, sizeof(e->ogroup));
        // Both codes mean the group is unknown to the realm manager; they change only the wording
        // of the log line, and the entry ends up the same either way.
        if (st == RM_NO_SUCH_SNAPSHOT || st == RM_NO_SUCH_GROUP)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "snap_ogroup_start_load: failed ogroup_info_get for  0x~08x  (line %d): ~E -> ~E\n", e->key,
                    __LINE__, st, OGROUP_NOT_FOUND);
        else
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "snap_ogroup_start_load: failed ogroup_info_get for  0x~08x  (line %d): ~E\n", e->key, __LINE__,
                    st);
    } else if (snap_cache_calls->volume_get(e->ogroup.vol_id, &e->volume) != ORV_OK) {
        // A missing volume is tolerated without a log line: the group's record stays valid beside
        // a zeroed volume, so users must check the two separately.
        memset(&e->volume, 0, sizeof(e->volume));
    }
    /* A group that could not be loaded stays, zeroed: not a snapshot group. */
    orv_gen_cache_ent_load_complete(ent, ORV_OK);
    return ORV_OK;
}
orv_status_t grp_store(orv_gen_cache_ent_t *ent, void *, void *)
{
    // Entries are never written back anywhere, so a store has only to report itself complete.
    orv_gen_cache_ent_store_complete(ent, ORV_OK);
    return ORV_OK;
}
void grp_print(orv_gen_cache_ent_t *ent)
{
    grp_ent_t *e = grp_of(ent);
    orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT,
            "orv_fm_util_path_snap_ogroup_cache_entry:: refcnt ~u Ogroup id: 0x~08x Volume id ~lu\n",
            (orv_uint32_t)ent->refcnt, e->key, (unsigned long)e->volume.vol_id);
}

// Unlike path_ops this sets no ent_alloc_fit, as group entries carry no dynamic size.
const orv_gen_cache_ops_t grp_ops = [] {
    orv_gen_cache_ops_t o = {};
    o.hash = grp_hash;
    o.setkey = grp_setkey;
    o.load = snap_ogroup_start_load;
    o.reload = snap_ogroup_start_load;
    o.store = grp_store;
    o.scrub = grp_scrub;
    o.print_entry = grp_print;
    o.item_size = sizeof(grp_ent_t);
    o.freelist_initial = 64;
    o.freelist_max = 256;
    o.cmpkey = grp_cmpkey;
    o.key_len = sizeof(orv_uint32_t);
    return o;
}();

/* ---- module ---- */

orv_status_t create_caches(orv_shutdown_list_t *sl)
{
    // The partitions get their limits before the caches are created in them: 134217728 bytes (128
    // MiB) for directories and 131072 bytes (128 KiB) for groups.
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_FM_UTIL_SNAP_PATH, ORV_FM_UTIL_SNAP_PATH_PARTITION_BYTES, 1);
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_FM_UTIL_SNAP_OGROUP, ORV_FM_UTIL_SNAP_OGROUP_PARTITION_BYTES, 1);
    // The dynamic-size flag goes with the orv_gen_cache_ent_dyn_size_set calls of the load and
    // scrub; the group cache below makes none and is created with flags 0.
    orv_status_t st = orv_gen_cache_create(ORV_GEN_CACHE_CREATE_DYN_SIZES, ORV_GEN_CACHE_ID_FM_UTIL_SNAP_PATH,
                                           ORV_GEN_CACHE_PARTITION_FM_UTIL_SNAP_PATH, ORV_FM_UTIL_SNAP_PATH_BUCKETS,
                                           &path_ops, &orv_fm_util_path_snap_path_cache);
    if (st != ORV_OK) {
        orv_printf("fm_util_path_snap_path_cache: got unexpected error ~E creating snap_path cache (line %d)\n", st,
                   __LINE__);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, orv_gen_cache_release_auto, &orv_fm_util_path_snap_path_cache)) !=
        ORV_OK) {
        orv_printf("fm_util_path_snap_path_cache: got unexpected error ~E queueing shutdown proc (line %d)\n", st,
                   __LINE__);
        // The release was not queued, so nothing on the list would free the cache; it is released
        // here and the global cleared so that no one uses it.
        orv_gen_cache_release(orv_fm_util_path_snap_path_cache);
        orv_fm_util_path_snap_path_cache = nullptr;
        return st;
    }
    st = orv_gen_cache_create(0, ORV_GEN_CACHE_ID_FM_UTIL_SNAP_OGROUP, ORV_GEN_CACHE_PARTITION_FM_UTIL_SNAP_OGROUP,
                              ORV_FM_UTIL_SNAP_OGROUP_BUCKETS, &grp_ops, &orv_fm_util_path_snap_ogroup_cache);
    // The path cache is not released on this path: it is already on the shutdown list, which now
    // owns its release.
    if (st != ORV_OK) {
        orv_printf("fm_util_path_snap_path_cache: got unexpected error ~E creating ogroup cache (line %d)\n", st,
                   __LINE__);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, orv_gen_cache_release_auto, &orv_fm_util_path_snap_ogroup_cache)) !=
        ORV_OK) {
        orv_printf("fm_util_path_snap_ogroup_cache: got unexpected error ~E creating cache (line %d)\n", st, __LINE__);
        orv_gen_cache_release(orv_fm_util_path_snap_ogroup_cache);
        orv_fm_util_path_snap_ogroup_cache = nullptr;
    }
    return st;
}

orv_status_t snap_cache_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    // The chain stops at the first init that fails, with its status left in rc. The caches come
    // last because their loads call into the modules started here.
    if ((rc = orv_debug_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_sam_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_gen_cache_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fm_util_dir_util_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    return create_caches(sl);
}

orv_status_t snap_cache_real_init(void)
{
    return orv_fm_util_layer_start(&orv_fm_util_path_snap_path_cache_shutdown_list, snap_cache_init_steps);
}
void snap_cache_real_shutdown(void) { orv_fm_util_layer_stop(&orv_fm_util_path_snap_path_cache_shutdown_list); }
void shutdown_auto(void *) { orv_fm_util_path_snap_path_cache_shutdown(); }

orv_layer_t orv_fm_util_path_snap_path_cache_layer =
    ORV_LAYER_INITIALIZER("orv_fm_util_path_snap_path_cache_init", "orv_fm_util_path_snap_path_cache_shutdown",
                          snap_cache_real_init, snap_cache_real_shutdown, shutdown_auto);

} // namespace

orv_status_t orv_fm_util_path_snap_path_cache_init(void)
{
    return orv_layer_init(&orv_fm_util_path_snap_path_cache_layer);
}
void orv_fm_util_path_snap_path_cache_shutdown(void) { orv_layer_shutdown(&orv_fm_util_path_snap_path_cache_layer); }
orv_status_t orv_fm_util_path_snap_path_cache_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fm_util_path_snap_path_cache_layer, sl);
}
orv_bool_t orv_fm_util_path_snap_path_cache_check_initted(void)
{
    return orv_layer_check_initted(&orv_fm_util_path_snap_path_cache_layer);
}

// Keeps the pointer, not a copy, so the table must outlive its use. The store takes no lock; swap
// tables only while no group load is running.
void orv_fm_util_snap_cache_set_calls(const orv_fm_util_snap_cache_calls_t *c)
{
    snap_cache_calls = c != nullptr ? c : &snap_cache_lib_calls;
}

// For a directory with two entries whose names are 3 and 10 bytes long and a path of 20 allocated
// bytes, the charge is 56 + (136 + 3) + (136 + 10) + 20 = 361. An empty directory costs 56 and an
// unloaded entry 0; attributes are not counted. path_load calls this while path is still null, so
// code that stores a path later must charge the entry again.
orv_uint64_t orv_fm_util_path_snap_cache_charge(const orv_fm_util_path_snap_cache_entry_t *e)
{
    orv_uint64_t charge = 0;
    if (e->dir != nullptr) {
        charge = ORV_FM_UTIL_SNAP_PATH_DIR_CHARGE;
        for (const orv_fm_util_dir_ent_t *d = e->dir->ents; d != nullptr; d = d->next)
            charge += ORV_FM_UTIL_SNAP_PATH_ENT_CHARGE + d->ent.name_len;
    }
    if (e->path != nullptr)
        charge += e->path_len;
    return charge;
}

orv_status_t orv_fm_util_snap_path_get_attrs(const char *prefix, const orv_mgr_id_t *fm_id,
                                             const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                             orv_sec_creds_t *creds, orv_sm_attr_set_t *set)
{
    // The old content is freed first, so set has to be zeroed or validly filled on entry, never
    // uninitialized.
    orv_sm_attr_set_free(set);
    memset(set, 0, sizeof(*set));
    set->type = 3;
    orv_sm_attr_spec_t spec;
    memset(&spec, 0, sizeof(spec));
    spec.type = 3;
    spec.u.obj.common_max_vers = spec.u.obj.fs_obj_max_vers = spec.u.obj.fs_parent_info_max_vers = 1;
    spec.u.obj.common = 0x40;
    spec.u.obj.fs_obj = 0x1;
    spec.u.obj.fs_parent_info = 0x1;
    orv_fm_obj_get_r_capability_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = *fm_id;
    a.flags = SNAP_CACHE_R_CAP_FLAGS;
    a.obj_id = *obj_id;
    if (hint != nullptr)
        a.map_hint = *hint;
    a.desired_cb_type = 0;
    a.max_break_version = 1;
    a.attr_spec = &spec;
    orv_fm_obj_get_r_capability_res_t r;
    memset(&r, 0, sizeof(r));
    // The reply is written straight into the caller's set, with no copy afterwards.
    r.attrs = set;
    orv_status_t st = orv_fm_util_obj_util_calls()->get_r_cap(creds, nullptr, &a, &r);
    // When the call fails, set is left as the call left it; path_load frees and resets it for any
    // failing status.
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed get_cap on obj ~I (line %d): ~E\n", prefix, obj_id, __LINE__,
                st);
    } else if (r.callback_type != a.desired_cb_type) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: obj ~I cb ~lu type ~u but expected type is ~u\n", prefix, obj_id,
                (unsigned long)r.callback_id, (orv_uint32_t)r.callback_type, (orv_uint32_t)a.desired_cb_type);
        // The call itself succeeded and may have filled set, so it is emptied to keep attributes
        // from being returned beside an error.
        orv_sm_attr_set_free(set);
        memset(set, 0, sizeof(*set));
        set->type = 3;
        st = CB_TYPE_MISMATCH;
    }
    // Detached before the reply is freed below, or that free would reach the attributes now owned
    // by the caller.
    r.attrs = nullptr;
    /* The capability is not kept: give it back. */
    orv_fm_util_obj_release_caps(obj_id, hint, &r.map_cap, nullptr);
    // Comes after the capability is given back, because that step still reads r.map_cap.
    orv_fm_obj_get_r_capability_res_free(&r);
    return st;
}

orv_status_t orv_fm_util_snap_cache_get_locked(orv_gen_cache_t *cache, const void *key, orv_sec_creds_t *creds,
                                               const orv_sm_obj_map_hint_t *hint, orv_gen_cache_ent_t **ent_out)
{
    *ent_out = nullptr;
    orv_gen_cache_res_t res{};
    // The const_cast only satisfies the generic signature: path_load takes the hint back as const,
    // and the group load ignores it.
    orv_status_t st = orv_gen_cache_ent_get(cache, 0, creds, const_cast<orv_sm_obj_map_hint_t *>(hint), 0, key, &res);
    if (st != ORV_OK)
        return st;
    if (res.lockstate == 0) {
        orv_gen_cache_op_res_t lr{};
        if ((st = orv_gen_cache_ent_lock(res.ent, 0, creds, nullptr, nullptr, nullptr, nullptr, &lr)) != ORV_OK) {
            // Without the lock only the reference is held, so that alone is given back.
            orv_gen_cache_ent_release(res.ent);
            return st;
        }
    }
    // Read only once the entry is locked, when the load has finished. Directory failures surface
    // here; a group load completes with ORV_OK and so passes.
    if ((st = res.ent->io_status) != ORV_OK) {
        // Invalidated while still locked, so that a later get loads the key afresh instead of
        // finding the failed entry. The unlock that follows also gives up the reference, so no
        // separate release is made.
        orv_gen_cache_ent_invalidate(res.ent);
        orv_gen_cache_ent_unlock(res.ent, ORV_FALSE, ORV_TRUE);
        return st;
    }
    *ent_out = res.ent;
    return ORV_OK;
}
