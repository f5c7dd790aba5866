/* The file-manager table, client handles, reply serials and generations,
 * the callback dumps and the callback-handler layer. */
#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_copyinout.h"
#include "common/orv_sys_thread.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "fs/client/orv_fs_client_ops_table.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/fm/client/orv_fm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/sec/orv_sec_rpc.h"

// Keeps one reference-counted entry for each file manager and realm name pair, and ties cached
// nodes, client callback handles and reply ordering to it. Lookups go through the hash table under
// fm_table_lock, and a hit hands back a counted reference that the caller must later drop; the
// last drop unlinks and frees the entry. Replies are ordered first by the generation kept on the
// entry and then by sequence numbers kept on the node. Calls into neighbouring layers go through a
// replaceable ops table. Init builds the table before it publishes the ready flag, and shutdown
// clears that flag before it drains callbacks and destroys the table.
orv_uint32_t orv_fs_client_write_cap_window;
orv_uint32_t orv_fs_client_write_create_cap_window;
orv_uint32_t orv_fs_client_quiesce_write_cap_window;
orv_uint32_t orv_fs_client_cb_min_lifetime_delta;
orv_uint32_t fm_table_size;
// Stored with release order at the very end of init and read with acquire order before
// fm_table_lock is touched. A reader that sees it set therefore also sees an initialised lock and
// table.
orv_bool_t orv_fs_client_callback_handler_is_initted;

// Guards the hash table, the entries' ref_count, the handle bucket chains and writes of
// fm_generation. Where locks nest, the order is the node's attribs.lock, then this lock, then the
// node's spinlock; taking this one while holding a node spinlock would invert that order.
static orv_mutex_t fm_table_lock;
static orv_vhash_table_t *callback_fm_table;
static orv_spinlock_t cb_client_global_handle_lock;
// The last value handed out, not the next one. Init sets it to 1, so the first handle made after
// init has 2 in its low half.
static orv_uint32_t cb_client_global_handle;
static orv_uint64_t orv_fs_client_cb_handle;
static orv_shutdown_list_t *callback_shutdown_list;

// Indexed by the numeric callback type, so the order of the strings must follow the order of the
// type values.
static const char *const cb_type_names[] = {"NONE", "EX", "RO", "RW", "CW", "NC"};
// Indexed by event number: 2 gives DELETE and 22, the last one, gives METADATA_NC_OK. A new event
// has to be added at the position equal to its number, or later names shift.
static const char *const cb_event_names[] = {
    "UNKNOWN",        "BREAK_ALL",         "DELETE",        "METADATA",      "DATA",        "DIR_UPDATE",
    "START_WRITE",    "REGISTER_CB",       "REGISTER_CB_RW", "REGISTER_CB_CW", "OFFLINE_NOFLUSH", "OFFLINE",
    "RECONSTRUCTING", "REGISTER_CB_NC",    "DIR_TRAFFIC",   "DIR_QUIET",     "UPGRADE_EX",  "UPGRADE_CW",
    "RECALL_CAPS",    "RECALL_CAPS_NOFLUSH", "LINK_CHANGED", "UPGRADE_RW",    "METADATA_NC_OK",
};

const char *orv_fm_cb_type_name(orv_fm_cb_type_t type)
{
    return type < sizeof(cb_type_names) / sizeof(cb_type_names[0]) ? cb_type_names[type] : "[unknown]";
}

const char *orv_fm_cb_event_name(orv_uint32_t event)
{
    // The bound is the element count, here 23, so event 23 and above yield the fallback string
    // instead of reading past the array.
    return event < sizeof(cb_event_names) / sizeof(cb_event_names[0]) ? cb_event_names[event] : "[none]";
}

/* ---- the other layers, until they install themselves ----------------------- */

static void default_now(orv_timespec_t *out) { orv_sys_gettime(out); }
static orv_status_t default_cancel_now(orv_fs_client_callback_fm_table_entry_t *fm, orv_fs_client_cache_orvnode_t *node,
                                       orv_fm_cb_id_t cb_id)
{
    return orv_fs_client_callback_cancel_now_hook(fm, node, cb_id);
}

/* The batch canceller's list of the entry. */
static orv_status_t default_batch_cancel_insert(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                const orv_stor_obj_id_t *obj_id, orv_fm_cb_id_t cb_id,
                                                orv_bool_t offline)
{
    return orv_fs_client_callback_batch_cancel_insert_obj(mgr_id, realm_name, obj_id, cb_id, offline);
}
static void default_rw_check_cancel(orv_fs_client_cache_orvnode_t *node)
{
    orv_fs_client_callback_rw_check_cancel_hook(node);
}
// These two defaults do nothing; they fill their slots so that a call through the ops table has a
// target even before another layer installs its own.
static void fm_table_deprecate_caps(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
static void fm_table_sync_data(orv_fs_client_cache_orvnode_t *) {}
/* Without a reclaim handler, a request the client cannot match. */
static orv_status_t default_cb_handler(orv_rpc_request_t *, orv_uint32_t, void *, void *)
{
    return ORV_FS_CLIENT_E_BAD_CB_ID;
}
static orv_status_t default_start_fm_client(orv_shutdown_list_t *sl)
{
    /* The listener must be enabled before the client starts. */
    orv_status_t rc = orv_fm_client_cb_listener_enable();
    if (rc != ORV_OK)
        return rc;
    return orv_fm_client_init_on_shutdown_list(sl);
}
static orv_status_t default_listener_register(orv_fm_client_cb_handler_t b, orv_fm_client_cb_handler_t ba,
                                              orv_fm_client_cb_handler_t rr, orv_fm_client_cb_handler_t ln,
                                              orv_uint64_t *handle_out)
{
    return orv_fm_client_cb_register(b, ba, rr, ln, handle_out);
}
static orv_status_t default_listener_deregister(orv_uint64_t handle) { return orv_fm_client_cb_deregister(handle); }

static orv_status_t default_request_verified(orv_rpc_request_t *request)
{
    return orv_sec_svr_request_verified(request);
}
static orv_status_t default_request_peer(orv_rpc_request_t *request, orv_net_addr_t *addr)
{
    return orv_rpc_svr_request_get_peeraddr(request, addr);
}

static orv_status_t default_batch_cancel_cb(orv_fs_client_callback_fm_table_entry_t *fm)
{
    return orv_fs_client_callback_batch_cancel_cb_hook(fm);
}
static orv_status_t default_cancel_all_cbs(orv_fs_client_callback_fm_table_entry_t *fm)
{
    return orv_fs_client_callback_cancel_all_cbs_hook(fm);
}

// The initialisers are positional, so their order must match the field order of
// orv_fs_client_callback_ops_t. Two neighbours of the same signature, such as the last two, could
// be swapped without a compile error.
static const orv_fs_client_callback_ops_t fm_table_default_ops = {
    default_now,
    default_cancel_now,
    default_batch_cancel_insert,
    default_rw_check_cancel,
    fm_table_deprecate_caps,
    fm_table_sync_data,
    orv_fs_client_cb_break_handler,
    orv_fs_client_cb_break_all_handler,
    orv_fs_client_cb_reclaim_request_handler,
    orv_fs_client_llapi_lock_lock_notify_handler,
    default_start_fm_client,
    default_listener_register,
    default_listener_deregister,
    default_request_verified,
    default_request_peer,
    orv_rm_client_bindcache_mgr_holds_host,
    default_batch_cancel_cb,
    default_cancel_all_cbs,
};
// Starts as a copy of the defaults, so calls made before any installation already work.
orv_fs_client_callback_ops_t orv_fs_client_callback_ops = fm_table_default_ops;

// Hands the installer both the defaults and the given table. Replacing the ops does not reach the
// four listener handlers of a running layer, because init passes those function pointers to
// listener_register once.
void orv_fs_client_callback_set_ops(const orv_fs_client_callback_ops_t *in)
{
    orv_fs_client_ops_install(&orv_fs_client_callback_ops, &fm_table_default_ops, in);
}

// Accepts a request on either of two grounds: it verifies, or its peer address is one that the
// given manager holds in that realm. The address check is a fallback and runs only when
// verification did not return ORV_OK.
orv_status_t orv_fs_client_callback_check_peer(orv_rpc_request_t *request, const orv_uint8_t *realm_name,
                                               orv_uint64_t mgr_id)
{
    const orv_fs_client_callback_ops_t &ops = orv_fs_client_callback_ops;
    if (ops.request_verified(request) == ORV_OK)
        return ORV_OK;
    orv_net_addr_t peer;
    // The short circuit matters: peer is uninitialised until request_peer succeeds, so
    // mgr_holds_host must not be asked before that. Failing to learn the address ends in refusal,
    // just like a host that does not match.
    if (ops.request_peer(request, &peer) == ORV_OK && ops.mgr_holds_host(realm_name, mgr_id, &peer) == ORV_OK)
        return ORV_OK;
    return 6701; /* "fs client: Operation not permitted" */
}

/* ---- the table ------------------------------------------------------------ */

namespace {
// The lookup key passed to the match function as its rock. It only borrows the name pointer, so it
// must not outlive the caller's buffer; it lives on the stack for one query.
struct fm_key {
    orv_uint64_t mgr_id;
    const orv_uint8_t *realm_name;
};
// Stands in for a null realm name, giving the fixed-size compare and copy a full-length buffer to
// read.
const orv_uint8_t empty_realm_name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE] = {};

// Tries the cheap byte comparison first and falls back to the Unicode one, since two buffers can
// differ in bytes and still compare as the same name.
bool realm_names_equal(const orv_uint8_t *a, const orv_uint8_t *b)
{
    if (memcmp(a, b, ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE) == 0)
        return true;
    // Starts as unequal, so that a comparison which fails without writing a result cannot be taken
    // for a match.
    int result = 1;
    return orv_unicode_strcmp_fixed_buffer(a, ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE, b,
                                           ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE, &result) == ORV_OK &&
           result == 0;
}
} // namespace

void orv_fs_client_callback_fm_table_lock(void) { orv_mutex_lock(&fm_table_lock); }
void orv_fs_client_callback_fm_table_unlock(void) { orv_mutex_unlock(&fm_table_lock); }

// Folds the two halves of the id together: 0x0000000100000002 gives 1 ^ 2 = 3. The realm name is
// left out, so entries with the same id in different realms share a hash and are told apart by the
// match function. Insert, query, delete and the table walk must all use this same value.
orv_uint32_t orv_fs_client_callback_fm_table_hashfunc(orv_uint64_t mgr_id)
{
    return (orv_uint32_t)(mgr_id >> 32) ^ (orv_uint32_t)mgr_id;
}

// Tells the hash table whether an item is the one sought: a null status means yes, and NOT_ITEM
// makes the search go on. Because a match also takes a reference, a successful query must be
// paired with a drop.
orv_vhash_status_t orv_fs_client_callback_fm_table_matchfunc(void *rock, void *item)
{
    auto *key = static_cast<fm_key *>(rock);
    auto *e = static_cast<orv_fs_client_callback_fm_table_entry_t *>(item);
    if (e->mgr_id != key->mgr_id || !realm_names_equal(e->realm_name, key->realm_name))
        return orv_vhash_status(ORV_E_HASH_NOT_ITEM);
    e->ref_count++; /* a match is a reference, taken under fm_table_lock */
    return nullptr;
}

// Destroys the three synchronisation objects that the creating lookup initialised, then the
// memory. The entry must already be out of the table, or be on its way out with the table itself.
static void free_entry(orv_fs_client_callback_fm_table_entry_t *e)
{
    orv_mutex_destroy(&e->batch_cancel_list_lock);
    orv_mutex_destroy(&e->cancel_all_in_flight_lock);
    orv_cond_destroy(&e->cancel_all_in_flight_cond);
    orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
}

// Called by the hash table for an item it disposes of. A remaining reference is logged, but the
// entry is freed regardless, so holders must have let go before the table is destroyed.
void orv_fs_client_callback_fm_table_cleanfunc(void *item, void *)
{
    auto *e = static_cast<orv_fs_client_callback_fm_table_entry_t *>(item);
    if (e->ref_count != 0)
        orv_log(ORV_LOG_ERR, 0,
                "fs_client_callback: freeing ref-counted FM (0x~x - ~M - ref_count=~d, batch_cancel_list_cnt)\n",
                (orv_uint32_t)e->mgr_id, &e->mgr_id, e->ref_count);
    free_entry(e);
}

// Looks up without creating. The caller must hold fm_table_lock and, on ORV_OK, owns one reference
// taken by the match function. On a miss the output is whatever the query left in item, which
// starts as null.
orv_status_t orv_fs_client_callback_fm_table_query(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                   orv_fs_client_callback_fm_table_entry_t **out)
{
    fm_key key = {mgr_id, realm_name != nullptr ? realm_name : empty_realm_name};
    void *item = nullptr;
    orv_status_t rc = orv_vhash_query_nolock(callback_fm_table, &key, orv_fs_client_callback_fm_table_hashfunc(mgr_id),
                                             &item);
    *out = static_cast<orv_fs_client_callback_fm_table_entry_t *>(item);
    return rc;
}

// Finds the entry for the manager and realm, or creates it, and returns it with one reference for
// the caller. Lookup and insert happen under one hold of fm_table_lock, so two threads asking for
// the same new manager cannot both insert it. On failure the output stays null.
orv_status_t orv_fs_client_callback_fm_table_get(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                 orv_bool_t lock_held, orv_fs_client_callback_fm_table_entry_t **out)
{
    *out = nullptr;
    // A caller that already holds the lock skips the ready check, since holding it implies that
    // the table has been set up.
    if (!lock_held) {
        if (!__atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE))
            return ORV_E_NOT_INITTED;
        orv_mutex_lock(&fm_table_lock);
    }
    if (realm_name == nullptr)
        realm_name = empty_realm_name;
    orv_status_t rc = orv_fs_client_callback_fm_table_query(mgr_id, realm_name, out);
    if (rc == ORV_OK)
        goto out;
    {
        auto *e = static_cast<orv_fs_client_callback_fm_table_entry_t *>(
            orv_malloc_zero(sizeof(orv_fs_client_callback_fm_table_entry_t), ORV_MEM_POOL_ID__ORV_MAIN));
        // Records how far construction got, so the failure path undoes just that much: 1 means the
        // condition variable exists, 2 means the cancel_all lock exists too. If the batch list
        // lock fails at stage 2, both earlier objects are destroyed before the memory is freed.
        int stage = 0;
        if (e == nullptr) {
            rc = ORV_E_NOMEM;
            goto fail;
        }
        // The memory arrives zeroed, so fields not set here start at 0. For fm_generation that is
        // meaningful: the generation check reads 0 as no generation learned yet.
        e->mgr_id = mgr_id;
        memcpy(e->realm_name, realm_name, sizeof(e->realm_name));
        // This reference belongs to the caller; the table holds none of its own. That is why the
        // entry leaves the table as soon as the last user drops it.
        e->ref_count = 1;
        e->break_all_count = 1;
        rc = _orv_cond_init(&e->cancel_all_in_flight_cond, "&new_fm->cancel_all_in_flight_cond", ORV_FILE_LINE);
        if (rc != ORV_OK)
            goto fail;
        stage = 1;
        rc = _orv_mutex_init(&e->cancel_all_in_flight_lock, "&new_fm->cancel_all_in_flight_lock", ORV_FALSE, 0,
                             ORV_FILE_LINE);
        if (rc != ORV_OK)
            goto fail;
        stage = 2;
        rc = _orv_mutex_init(&e->batch_cancel_list_lock, "&new_fm->batch_cancel_list_lock", ORV_FALSE, 0,
                             ORV_FILE_LINE);
        if (rc != ORV_OK)
            goto fail;
        // Inserted only after all three initialisations succeeded, so the failure path never has
        // to take a half-built entry back out of the table.
        orv_vhash_insert_nolock(callback_fm_table, orv_fs_client_callback_fm_table_hashfunc(mgr_id), e);
        *out = e;
        goto out;
    fail: {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(rc, 0, &report);
    }
        ORV_FS_CLIENT_OPSTAT_INC(callback__fm_table_get_failure);
        if (stage >= 2)
            orv_mutex_destroy(&e->cancel_all_in_flight_lock);
        if (stage >= 1)
            orv_cond_destroy(&e->cancel_all_in_flight_cond);
        if (e != nullptr)
            orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
    }
out:
    if (!lock_held)
        orv_mutex_unlock(&fm_table_lock);
    return rc;
}

// Adds a reference to an entry the caller can already rely on to exist. Pass a false lock argument
// only while holding fm_table_lock.
void _orv_fs_client_callback_fm_table_take_ref(orv_fs_client_callback_fm_table_entry_t *e, orv_bool_t lock)
{
    if (lock)
        orv_mutex_lock(&fm_table_lock);
    e->ref_count++;
    if (lock)
        orv_mutex_unlock(&fm_table_lock);
}

// Gives back one reference and, if it was the last, removes the entry from the table and frees it.
// With a false lock argument the caller must hold fm_table_lock already. The caller must not touch
// the entry afterwards.
void _orv_fs_client_callback_fm_table_drop_ref(orv_fs_client_callback_fm_table_entry_t *e, orv_bool_t lock)
{
    if (lock)
        orv_mutex_lock(&fm_table_lock);
    // The count reaches zero and the entry is unlinked under the same hold of the lock, so no
    // lookup can find it in between and revive it.
    bool last = --e->ref_count == 0;
    if (last && orv_vhash_delete_nolock(callback_fm_table, orv_fs_client_callback_fm_table_hashfunc(e->mgr_id), e) !=
                    ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "fs_client_callback: tried to remove fm not in table\n");
    if (lock)
        orv_mutex_unlock(&fm_table_lock);
    // The decision was stored in last because, once the lock is released, reading ref_count again
    // would be a read of shared state without its lock.
    if (last)
        free_entry(e);
}

// The caller must hold the node's spinlock, which keeps node->fm from being exchanged between the
// load and the read of mgr_id. Returns 0 for a null node and for a node with no entry.
orv_uint64_t orv_fs_client_callback_fm_table_node_mgr_id_locked(const orv_fs_client_cache_orvnode_t *node)
{
    if (node == nullptr)
        return 0;
    const orv_fs_client_callback_fm_table_entry_t *fm = node->fm;
    return fm != nullptr ? fm->mgr_id : 0;
}

/* The spinlock, not fm_table_lock: a set-up must not wait on the table,
 * and the exchange frees the old entry only after it has had the lock. */
orv_uint64_t orv_fs_client_callback_fm_table_node_mgr_id(orv_fs_client_cache_orvnode_t *node)
{
    if (node == nullptr)
        return 0;
    orv_spinlock_lock(&node->spinlock);
    const orv_uint64_t id = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
    orv_spinlock_unlock(&node->spinlock);
    return id;
}

// Points the node at the entry for another manager. The reference obtained by the lookup passes to
// the node, and the node's reference on the old entry is dropped. If both are the same entry, the
// extra reference and the drop cancel out and the count is unchanged.
void orv_fs_client_callback_fm_table_exchange_entry(orv_fs_client_cache_orvnode_t *node, orv_uint64_t mgr_id)
{
    const orv_uint8_t *name = node->realm != nullptr ? node->realm->name : nullptr;
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    orv_status_t rc = ORV_OK;
    // Up to six tries with a yield before each retry, as a failed lookup may be a passing shortage
    // of memory.
    for (int attempt = 0; attempt < 6; attempt++) {
        if (attempt > 0)
            orv_sys_thread_yield();
        rc = orv_fs_client_callback_fm_table_get(mgr_id, name, ORV_FALSE, &e);
        if (rc == ORV_OK)
            break;
    }
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "fs_client_callback: couldn't exchange fm_table entry (~E)\n", rc);
        // The node keeps its old entry and that entry's reference, so it stays usable but still
        // names the previous manager. The caller is not told other than through the log.
        return;
    }
    orv_spinlock_lock(&node->spinlock);
    orv_fs_client_callback_fm_table_entry_t *old = node->fm;
    __atomic_store_n(&node->fm, e, __ATOMIC_RELEASE); /* some readers still peek without the lock */
    orv_spinlock_unlock(&node->spinlock);
    // Must come after the spinlock is released, because the drop takes fm_table_lock, which ranks
    // before node spinlocks.
    if (old != nullptr)
        _orv_fs_client_callback_fm_table_drop_ref(old, ORV_TRUE);
}

// Marks an outstanding client handle as broken and records the type the break carried, for whoever
// owns the bucket to find later. Returns the bad-id status when the handle is null, the layer is
// not ready, the manager is unknown or no bucket carries the handle.
orv_status_t orv_fs_client_callback_fm_table_invalidate_handle(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                               const orv_fm_cb_client_handle_t *handle,
                                                               orv_fm_cb_type_t cb_type)
{
    if (handle == nullptr || !__atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE))
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    orv_status_t rc = ORV_FS_CLIENT_E_BAD_CB_ID;
    orv_mutex_lock(&fm_table_lock);
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    if (orv_fs_client_callback_fm_table_query(mgr_id, realm_name, &e) == ORV_OK) {
        // The low three bits choose one of eight chains: handle 0x20000000D goes to chain 5.
        // Adding and removing use the same mask, so all of them have to change together.
        for (auto *b = e->handle_buckets[*handle & 7]; b != nullptr; b = b->next) {
            if (b->cb_client_handle == *handle) {
                b->break_seen = 1;
                b->break_cb_type = cb_type;
                rc = ORV_OK;
                break;
            }
        }
        // Returns the reference that the query took. The lock argument is false because
        // fm_table_lock is still held here.
        _orv_fs_client_callback_fm_table_drop_ref(e, ORV_FALSE);
    }
    orv_mutex_unlock(&fm_table_lock);
    return rc;
}

/* ---- client handles --------------------------------------------------------- */

orv_uint32_t orv_fs_client_callback_mount_number(const orv_fs_client_cache_orvnode_t *node)
{
    // The index in the mount point table becomes the upper half of a handle. A node without a
    // mount point, or with one not in the table, yields 0, the same number as the first slot.
    for (orv_uint32_t i = 0; i < ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS; i++)
        if (node->mountpoint != nullptr && orv_fs_client_llapi_realm_mountpoints[i] == node->mountpoint)
            return i;
    return 0;
}

// Builds a handle from the mount number in the upper 32 bits and the counter in the lower 32.
// Mount 2 with counter value 5 gives 0x0000000200000005.
static orv_fm_cb_client_handle_t next_handle(orv_uint32_t mount_number)
{
    orv_spinlock_lock(&cb_client_global_handle_lock);
    cb_client_global_handle++;
    // On wrap from 0xFFFFFFFF the counter skips 0. Otherwise mount number 0 would produce handle
    // 0, which other functions here treat as no handle.
    if (cb_client_global_handle == 0)
        cb_client_global_handle = 1;
    const orv_uint32_t v = cb_client_global_handle;
    orv_spinlock_unlock(&cb_client_global_handle_lock);
    return ((orv_uint64_t)mount_number << 32) | v;
}

// Sets the last used value, so the next handle gets value + 1; passing 0xFFFFFFFF makes the next
// one wrap to 1.
void orv_fs_client_callback_set_handle_counter(orv_uint32_t value)
{
    orv_spinlock_lock(&cb_client_global_handle_lock);
    cb_client_global_handle = value;
    orv_spinlock_unlock(&cb_client_global_handle_lock);
}

// Only writes the handle. The bucket must not be on a chain at this point, since its chain is
// derived from the handle and it could no longer be found for removal.
void orv_fs_client_callback_handler_get_handle_next_value(orv_fs_client_callback_handle_bucket_t *bucket,
                                                          orv_uint32_t mount_number)
{
    bucket->cb_client_handle = next_handle(mount_number);
}

// Pushes the bucket at the head of its chain. The handle must be final before the call, because it
// selects the chain, and fm_table_lock must be held.
void orv_fs_client_callback_handler_parent_handle_add(orv_fs_client_callback_fm_table_entry_t *entry,
                                                      orv_fs_client_callback_handle_bucket_t *bucket)
{
    bucket->fm = entry;
    auto **chain = &entry->handle_buckets[bucket->cb_client_handle & 7];
    bucket->next = *chain;
    *chain = bucket;
}

// Unlinks the bucket by walking the links instead of the buckets, so the head of the chain needs
// no special case. Needs fm_table_lock and a bucket that is on its chain; removing it twice trips
// the last assertion. The fm pointer is left set, which lets a renewal add the bucket back.
void orv_fs_client_callback_handler_parent_handle_remove(orv_fs_client_callback_handle_bucket_t *bucket)
{
    bool found_bucket = false;
    for (auto **link = &bucket->fm->handle_buckets[bucket->cb_client_handle & 7]; *link != nullptr;
         link = &(*link)->next) {
        if ((*link)->cb_client_handle == bucket->cb_client_handle) {
            orv_fs_client_callback_handle_bucket_t *current_handle_bucket = *link;
            // Handles must be unique within a chain: finding the same number on another bucket
            // means that the wrong one would be unlinked.
            ORV_ASSERT(current_handle_bucket == bucket);
            *link = bucket->next;
            bucket->next = nullptr;
            found_bucket = true;
            break;
        }
    }
    ORV_ASSERT(found_bucket);
}

// Prepares a bucket for a request made under a parent directory and returns its new handle. Break
// state from earlier use is cleared before the bucket goes on a chain, since from then on an
// arriving break may mark it.
orv_fm_cb_client_handle_t orv_fs_client_callback_handler_get_handle_from_parent(
    orv_fs_client_cache_orvnode_t *parent, orv_fs_client_callback_handle_bucket_t *handle_bucket)
{
    ORV_ASSERT(handle_bucket != nullptr);
    orv_spinlock_lock(&parent->spinlock);
    orv_fs_client_callback_fm_table_entry_t *fm = parent->fm;
    orv_spinlock_unlock(&parent->spinlock);
    const orv_fm_cb_client_handle_t cb_client_handle = next_handle(orv_fs_client_callback_mount_number(parent));
    ORV_ASSERT(cb_client_handle != ((orv_fm_cb_client_handle_t)0UL));
    handle_bucket->cb_client_handle = cb_client_handle;
    handle_bucket->break_seen = 0;
    handle_bucket->break_cb_type = 0;
    handle_bucket->next = nullptr;
    handle_bucket->fm = fm;
    // With no entry on the parent there is no chain to join. The handle is still returned, and the
    // null fm left in the bucket tells the drop function that nothing has to be unlinked.
    if (fm != nullptr) {
        orv_mutex_lock(&fm_table_lock);
        orv_fs_client_callback_handler_parent_handle_add(fm, handle_bucket);
        orv_mutex_unlock(&fm_table_lock);
    }
    return cb_client_handle;
}

// Takes the bucket off its chain when the request is finished. Pass a true lock_held only while
// holding fm_table_lock.
void orv_fs_client_callback_handler_drop_handle_from_parent(orv_fs_client_callback_handle_bucket_t *handle_bucket,
                                                            orv_bool_t lock_held)
{
    ORV_ASSERT(handle_bucket != nullptr);
    ORV_ASSERT(handle_bucket->cb_client_handle != ((orv_fm_cb_client_handle_t)0UL));
    if (handle_bucket->fm == nullptr)
        return;
    if (!lock_held)
        orv_mutex_lock(&fm_table_lock);
    orv_fs_client_callback_handler_parent_handle_remove(handle_bucket);
    if (!lock_held)
        orv_mutex_unlock(&fm_table_lock);
}

// Gives the node itself a fresh handle, unless it already holds a callback; then it returns 0 and
// leaves the stored handle alone. Callers must treat 0 as nothing to request.
orv_fm_cb_client_handle_t orv_fs_client_callback_handler_get_handle(orv_fs_client_cache_orvnode_t *node)
{
    const orv_uint32_t mount_number = orv_fs_client_callback_mount_number(node);
    orv_spinlock_lock(&node->spinlock);
    bool held = node->callback.cb_id != 0;
    orv_spinlock_unlock(&node->spinlock);
    if (held) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__handle_get__saw_valid_cb);
        return 0;
    }
    // The node's spinlock is not held across this call, so the held test above is a snapshot; the
    // counter lock and the node lock are taken one after the other, not nested.
    const orv_fm_cb_client_handle_t h = next_handle(mount_number);
    orv_spinlock_lock(&node->spinlock);
    node->callback.cb_client_handle = h;
    orv_spinlock_unlock(&node->spinlock);
    return h;
}

// Replaces a used handle with a new one. Bit 0 of flags selects the parent's bucket; without it
// the node's own handle is renewed and the bucket is ignored.
orv_fm_cb_client_handle_t orv_fs_client_callback_handler_renew_handle(orv_fs_client_cache_orvnode_t *node,
                                                                      orv_fs_client_callback_handle_bucket_t *bucket,
                                                                      orv_uint32_t flags)
{
    if (!(flags & 1))
        return orv_fs_client_callback_handler_get_handle(node);
    const orv_fm_cb_client_handle_t h = next_handle(orv_fs_client_callback_mount_number(node));
    orv_mutex_lock(&fm_table_lock);
    orv_fs_client_callback_fm_table_entry_t *fm = bucket->fm;
    // The bucket has to come off before its handle changes and go back on after. Going from handle
    // 9 to 10 moves it from chain 1 to chain 2, and a removal attempted after the change would
    // search the wrong chain. Holding the lock throughout hides the gap from an arriving break.
    if (fm != nullptr)
        orv_fs_client_callback_handler_parent_handle_remove(bucket);
    bucket->cb_client_handle = h;
    if (fm != nullptr)
        orv_fs_client_callback_handler_parent_handle_add(fm, bucket);
    orv_mutex_unlock(&fm_table_lock);
    return h;
}

/* ---- reply serials and generations ----------------------------------------- */

static void fm_table_trace_cb(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK, orv_fs_client_trace_insert__type_data_64_impl(msg, obj, a, b));
}

// Compares a reply's generation with the entry's and advances the entry when the reply is newer.
// With 5 stored, a reply of 7 gives FORWARDS and stores 7, 4 gives BACKWARDS and changes nothing,
// and 5 gives SAME; with 0 stored, 7 gives NEW. The flags say which of the two mutexes the caller
// already holds, and those are neither taken nor released.
orv_status_t orv_fs_client_callback_check_fm_generation(orv_fs_client_cache_orvnode_t *node,
                                                        const orv_fm_reply_serial_t *r, orv_uint32_t flags)
{
    if (!(flags & ORV_FS_CLIENT_FM_GENERATION_ATTR_LOCK_HELD))
        orv_mutex_lock(&node->attribs.lock);
    if (!(flags & ORV_FS_CLIENT_FM_GENERATION_TABLE_LOCK_HELD))
        orv_mutex_lock(&fm_table_lock);
    /* An exchange stores the node's entry under the node's spinlock only;
     * the table lock held here keeps whichever entry is read from being
     * freed until the comparison is done. */
    orv_fs_client_callback_fm_table_entry_t *e = __atomic_load_n(&node->fm, __ATOMIC_ACQUIRE);
    orv_status_t rc;
    if (e == nullptr) {
        rc = ORV_FS_CLIENT_E_FM_GENERATION_SAME; /* nothing to compare with */
        goto unlock;
    }
    if (r->fm_generation == e->fm_generation) {
        rc = ORV_FS_CLIENT_E_FM_GENERATION_SAME;
    } else if (e->fm_generation == 0) {
        /* Lookups and peeks read it without fm_table_lock. */
        __atomic_store_n(&e->fm_generation, r->fm_generation, __ATOMIC_RELAXED);
        // Sequence numbers are only comparable within one generation, so the old break-all mark is
        // cleared when the generation changes; here and in the forward case alike.
        e->break_all_reply_seq = 0;
        rc = ORV_FS_CLIENT_E_FM_GENERATION_NEW;
    } else if (e->fm_generation > r->fm_generation) {
        rc = ORV_FS_CLIENT_E_FM_GENERATION_BACKWARDS;
    } else {
        __atomic_store_n(&e->fm_generation, r->fm_generation, __ATOMIC_RELAXED);
        e->break_all_reply_seq = 0;
        rc = ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS;
    }
    // With the AWOL flag the break-all mark is raised to this reply's sequence number. It only
    // moves up, and a reply from an older generation cannot move it.
    if ((flags & ORV_FS_CLIENT_FM_GENERATION_AWOL) && rc != ORV_FS_CLIENT_E_FM_GENERATION_BACKWARDS &&
        e->break_all_reply_seq < r->reply_seq) {
        e->break_all_reply_seq = r->reply_seq;
        fm_table_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__FM_GENERATION_AWOL, &node->obj_id, e->mgr_id,
                          r->reply_seq);
    }
    // Runs for SAME as well, because the entry is shared: another node's reply may have advanced
    // it while this node still carries the earlier generation.
    if (rc != ORV_FS_CLIENT_E_FM_GENERATION_BACKWARDS) {
        orv_spinlock_lock(&node->spinlock);
        // Resets the node's serials when it enters a newer generation. With 900 stored from
        // generation 5, a reply numbered 3 in generation 6 would otherwise be refused as older.
        if (node->cb_fm_generation < r->fm_generation) {
            ORV_FS_CLIENT_OPSTAT_INC(reply_serial_update);
            node->attribs.attr_reply_seq = 0;
            node->attribs.end_write_reply_seq = 0;
            node->callback.cb_reply_seq = 0;
            node->cb_fm_generation = r->fm_generation;
        }
        orv_spinlock_unlock(&node->spinlock);
    }
    if (rc != ORV_FS_CLIENT_E_FM_GENERATION_SAME) {
        fm_table_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__FM_GENERATION_CHANGED1, &node->obj_id, e->mgr_id,
                          e->fm_generation);
        fm_table_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__FM_GENERATION_CHANGED2, &node->obj_id,
                          r->fm_generation, (orv_uint64_t)rc);
    }
unlock:
    if (!(flags & ORV_FS_CLIENT_FM_GENERATION_TABLE_LOCK_HELD))
        orv_mutex_unlock(&fm_table_lock);
    if (!(flags & ORV_FS_CLIENT_FM_GENERATION_ATTR_LOCK_HELD))
        orv_mutex_unlock(&node->attribs.lock);
    return rc;
}

// Decides whether a reply is recent enough to be applied and, if so, records its sequence number.
// A reply of an older generation is refused; within the generation a lower number is refused while
// an equal one is accepted, so with 12 stored, 11 fails and 12 passes. The ATTR flag selects the
// attribute serial, otherwise the callback serial is used.
orv_bool_t _orv_fs_client_callback_check_and_update_reply_serial(orv_fs_client_cache_orvnode_t *node,
                                                                 const orv_fm_reply_serial_t *r, orv_uint32_t flags,
                                                                 const char *, int)
{
    // Compare mode is a pure test against the attribute serial: it changes nothing and takes only
    // the spinlock, and the other flags have no effect.
    if (flags & ORV_FS_CLIENT_REPLY_SERIAL_COMPARE) {
        orv_spinlock_lock(&node->spinlock);
        const bool eq = r->reply_seq == node->attribs.attr_reply_seq && r->fm_generation == node->cb_fm_generation;
        orv_spinlock_unlock(&node->spinlock);
        return eq;
    }
    if (!(flags & ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD))
        orv_mutex_lock(&node->attribs.lock);
    orv_mutex_lock(&fm_table_lock);
    bool ok;
    orv_uint64_t stored = 0;
    // Both mutexes are held by now, so both flags must be passed or the callee would lock them
    // again. Its call also has to come before the sequence comparison, as it may reset the stored
    // number to 0 for a new generation.
    if (orv_fs_client_callback_check_fm_generation(node, r,
                                                   ORV_FS_CLIENT_FM_GENERATION_TABLE_LOCK_HELD |
                                                       ORV_FS_CLIENT_FM_GENERATION_ATTR_LOCK_HELD) ==
        ORV_FS_CLIENT_E_FM_GENERATION_BACKWARDS) {
        ORV_FS_CLIENT_OPSTAT_INC(reply_serial_skip_lower_fm_generation_number);
        ok = false;
    } else {
        orv_spinlock_lock(&node->spinlock);
        orv_uint64_t *field = (flags & ORV_FS_CLIENT_REPLY_SERIAL_ATTR) ? &node->attribs.attr_reply_seq
                                                                        : &node->callback.cb_reply_seq;
        // Kept for the trace written after the locks are released. When the generation was refused
        // it stays 0 in that trace.
        stored = *field;
        if (*field > r->reply_seq) {
            ORV_FS_CLIENT_OPSTAT_INC(reply_serial_skip_lower_sequence_number);
            ok = false;
        } else {
            *field = r->reply_seq;
            ok = true;
        }
        orv_spinlock_unlock(&node->spinlock);
    }
    orv_mutex_unlock(&fm_table_lock);
    if (!(flags & ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD))
        orv_mutex_unlock(&node->attribs.lock);
    if (!ok) {
        if (flags & ORV_FS_CLIENT_REPLY_SERIAL_ATTR)
            fm_table_trace_cb(ORV_FS_CLIENT_TRACE_MSG_LLAPI_ATTRIB__REPLY_SERIAL__SN_INVALID, &node->obj_id, stored,
                              r->reply_seq);
        else if (flags & ORV_FS_CLIENT_REPLY_SERIAL_CB)
            fm_table_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REPLY_SERIAL__SN_INVALID, &node->obj_id, stored,
                              r->reply_seq);
    }
    return ok;
}

// Reads without a lock. Each load is atomic by itself, but the two are not one snapshot; the
// compare mode of the update function reads the pair under the spinlock.
void orv_fs_client_callback_reply_serial_get(const orv_fs_client_cache_orvnode_t *node, orv_fm_reply_serial_t *out)
{
    out->fm_generation = __atomic_load_n(&node->cb_fm_generation, __ATOMIC_RELAXED);
    out->reply_seq = __atomic_load_n(&node->attribs.attr_reply_seq, __ATOMIC_RELAXED);
}

orv_bool_t orv_fs_client_callback_reply_serial_is_equal(const orv_fs_client_cache_orvnode_t *node,
                                                        const orv_fm_reply_serial_t *serial)
{
    orv_fm_reply_serial_t mine;
    orv_fs_client_callback_reply_serial_get(node, &mine);
    return mine.fm_generation == serial->fm_generation && mine.reply_seq == serial->reply_seq;
}

// Remembers the highest serial seen at the end of a write. A serial from a different generation is
// ignored, since its number cannot be ranked against the stored one.
void orv_fs_client_callback_end_write_serial_note(orv_fs_client_cache_orvnode_t *node,
                                                  const orv_fm_reply_serial_t *serial)
{
    orv_spinlock_lock(&node->spinlock);
    if (serial->fm_generation == node->cb_fm_generation && node->attribs.end_write_reply_seq < serial->reply_seq)
        node->attribs.end_write_reply_seq = serial->reply_seq;
    orv_spinlock_unlock(&node->spinlock);
}

// True when the reply was numbered before the last recorded end of write, which means its contents
// may predate that write. With 12 recorded, 11 is before and 12 is not. A different generation
// yields false, and so does a recorded value of 0.
orv_bool_t orv_fs_client_callback_reply_before_end_write(orv_fs_client_cache_orvnode_t *node,
                                                         const orv_fm_reply_serial_t *serial)
{
    orv_spinlock_lock(&node->spinlock);
    const bool before =
        serial->fm_generation == node->cb_fm_generation && serial->reply_seq < node->attribs.end_write_reply_seq;
    orv_spinlock_unlock(&node->spinlock);
    return before ? ORV_TRUE : ORV_FALSE;
}

// Adds the chosen window to the current time in whole seconds. Bit 1 wins over bit 0, so flags 3
// selects the quiesce window. With the values set by init and a clock at 1000, flags 0, 1 and 2
// give 2210, 1310 and 1250.
void orv_fs_client_callback_get_write_cap_expire_time(orv_uint32_t flags, orv_timespec_t *out)
{
    orv_fs_client_callback_ops.now(out);
    out->ts_sec += (flags & 2)   ? orv_fs_client_quiesce_write_cap_window
                   : (flags & 1) ? orv_fs_client_write_create_cap_window
                                 : orv_fs_client_write_cap_window;
}

/* ---- dumps ------------------------------------------------------------------- */

namespace {
// These helpers copy bytes instead of storing through a cast pointer, so an offset needs no
// particular alignment. The values keep the host's byte order.
void fm_table_put32(orv_uint8_t *r, size_t off, orv_uint32_t v) { memcpy(r + off, &v, 4); }
void fm_table_put64(orv_uint8_t *r, size_t off, orv_uint64_t v) { memcpy(r + off, &v, 8); }
void fm_table_put16(orv_uint8_t *r, size_t off, orv_uint16_t v) { memcpy(r + off, &v, 2); }
} // namespace

namespace {
// State carried through the table walk: the user address and space still available, the outcome,
// and one record buffer reused for each entry.
struct fm_dump_ctx {
    orv_uint64_t user;
    orv_int32_t left;
    orv_status_t status;
    orv_uint8_t *rec;
};

// Formats one entry and copies it to the user's buffer. Returning null lets the walk continue; a
// stop status ends it, with the reason left in ctx->status because the walk's own result is
// discarded.
orv_vhash_status_t fm_table_dump_one(void *item, void *rock)
{
    auto *e = static_cast<orv_fs_client_callback_fm_table_entry_t *>(item);
    auto *ctx = static_cast<fm_dump_ctx *>(rock);
    if (ctx->left <= (orv_int32_t)ORV_FS_CLIENT_DUMP_RECORD_SIZE) {
        ctx->status = ORV_E_BUF_TOO_SMALL;
        return orv_vhash_status(ORV_E_VHASH_STOP);
    }
    orv_uint8_t *rec = ctx->rec;
    // Clears the whole record first, so gaps between fields and the unused tail do not carry old
    // heap contents out to the user.
    memset(rec, 0, ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    fm_table_put32(rec, 0, ORV_FS_CLIENT_CALLBACK_FM_TABLE_DUMP_RECORD_TYPE);
    fm_table_put64(rec, 8, e->mgr_id);
    // The name starts at offset 16 and the count follows at 68, so a realm name larger than 52
    // bytes would be partly overwritten by it.
    memcpy(rec + 16, e->realm_name, sizeof(e->realm_name));
    fm_table_put32(rec, 68, (orv_uint32_t)e->ref_count);
    fm_table_put16(rec, 72, e->break_all_count);
    fm_table_put64(rec, 80, e->fm_generation);
    int err = orv_sys_copyout(rec, (void *)(uintptr_t)ctx->user, (orv_int32_t)ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    ctx->user += ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    ctx->left -= (orv_int32_t)ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    if (err != 0) {
        ctx->status = orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
        return orv_vhash_status(ORV_E_VHASH_STOP);
    }
    return nullptr;
}
} // namespace

// Dumps all entries into the user's buffer. The record buffer is allocated before the lock is
// taken, and the lock is held for the whole walk so that entries cannot be freed under it. The
// byte count is added to *bytes_done, which lets several dumps share one total; the caller must
// have initialised it.
orv_status_t orv_fs_client_callback_fm_table_dump_info(orv_uint64_t user, orv_int32_t len, orv_uint32_t *bytes_done)
{
    fm_dump_ctx ctx = {user, len, ORV_OK, nullptr};
    ctx.rec = static_cast<orv_uint8_t *>(orv_malloc(ORV_FS_CLIENT_DUMP_RECORD_SIZE, ORV_MEM_POOL_ID__ORV_MAIN));
    if (ctx.rec == nullptr)
        return ORV_E_NOMEM;
    orv_mutex_lock(&fm_table_lock);
    (void)orv_vhash_walk_nolock(callback_fm_table, fm_table_dump_one, &ctx);
    orv_mutex_unlock(&fm_table_lock);
    *bytes_done += (orv_uint32_t)(len - ctx.left);
    orv_free(ctx.rec, ORV_FS_CLIENT_DUMP_RECORD_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
    return ctx.status;
}

// Writes one node's callback state as a record, using the scratch buffer owned by the context. The
// stop status ends the caller's walk and ctx->status says why.
orv_status_t orv_fs_client_callback_handler_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                               orv_fs_client_dump_ctx_t *ctx)
{
    if (ctx->left <= ORV_FS_CLIENT_DUMP_RECORD_SIZE) {
        ctx->status = ORV_E_BUF_TOO_SMALL;
        return ORV_E_VHASH_STOP;
    }
    orv_uint8_t *r = ctx->scratch;
    memset(r, 0, ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    fm_table_put32(r, 0, ORV_FS_CLIENT_CALLBACK_DUMP_RECORD_TYPE);
    // All node fields are gathered under one hold of the spinlock so that they agree with each
    // other. The copy to user memory, which may fault, waits until the spinlock is released.
    orv_spinlock_lock(&node->spinlock);
    fm_table_put64(r, 8, node->obj_id.dev_id);
    fm_table_put64(r, 16, node->obj_id.obj_id);
    fm_table_put32(r, 24, node->obj_id.grp_id);
    fm_table_put64(r, 32, node->callback.cb_id);
    fm_table_put64(r, 40, node->callback.cb_client_handle);
    fm_table_put32(r, 48, node->callback.cb_type);
    fm_table_put32(r, 52, node->callback.desired_cb_type);
    fm_table_put16(r, 56, node->callback.cb_break_all_count);
    fm_table_put64(r, 64, node->cb_fm_generation);
    fm_table_put64(r, 72, node->callback.cb_reply_seq);
    fm_table_put32(r, 80, node->callback.cb_exp_time.ts_sec);
    fm_table_put32(r, 84, node->callback.cb_exp_time.ts_nsec);
    orv_spinlock_unlock(&node->spinlock);
    int err = orv_sys_copyout(r, (void *)(uintptr_t)ctx->user_buf, (orv_int32_t)ORV_FS_CLIENT_DUMP_RECORD_SIZE);
    if (err != 0) {
        ctx->status = orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
        return ORV_E_VHASH_STOP;
    }
    // The position moves only after a successful copy, so a failed record is not counted as
    // written.
    ctx->user_buf += ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    ctx->left -= ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    return ORV_OK;
}

/* ---- walks of the table that drop its lock ------------------------------------ */

namespace {
/* Runs proc on every entry, holding a reference on it and not the table
 * lock; the next entry is read again after, and a change meanwhile goes on
 * from the new next (warned when asked). */
template <typename Proc>
void for_each_entry_unlocked(const char *changed_msg, Proc proc)
{
    orv_mutex_lock(&fm_table_lock);
    void *item = nullptr;
    orv_vhash_next_nolock(callback_fm_table, 0, nullptr, ORV_HASH_NEXT_NO_WRAP, &item);
    while (item != nullptr) {
        auto *e = static_cast<orv_fs_client_callback_fm_table_entry_t *>(item);
        const orv_uint32_t h = orv_fs_client_callback_fm_table_hashfunc(e->mgr_id);
        void *next = nullptr;
        // Remembered only to notice a change; the walk itself continues from the second lookup,
        // because this item may be freed once the lock is released.
        orv_vhash_next_nolock(callback_fm_table, h, e, ORV_HASH_NEXT_NO_WRAP, &next);
        // Keeps the entry alive and also in the table, as only the last drop unlinks it. That
        // makes it a valid starting point for the second lookup.
        e->ref_count++;
        orv_mutex_unlock(&fm_table_lock);
        // Runs without fm_table_lock, so the callback may block or use functions that take that
        // lock.
        proc(e);
        orv_mutex_lock(&fm_table_lock);
        void *again = nullptr;
        orv_vhash_next_nolock(callback_fm_table, h, e, ORV_HASH_NEXT_NO_WRAP, &again);
        if (again != next && changed_msg != nullptr)
            orv_log(ORV_LOG_WARNING, 0, changed_msg);
        // Has to follow the second lookup, since it may free the entry that the lookup starts
        // from. The next item needs no reference yet: the lock stays held until the loop has taken
        // one.
        _orv_fs_client_callback_fm_table_drop_ref(e, ORV_FALSE);
        item = again;
    }
    orv_mutex_unlock(&fm_table_lock);
}
} // namespace

void orv_fs_client_callback_batch_cancel_cb_timeout_proc(orv_timeout_t *, void *, void *)
{
    orv_fs_client_callback_batch_cancel_launch_pending();
}

// Starts the batch cancel for each manager with something queued. It is called both by the
// periodic timer and by shutdown, which uses it to push out what is left.
void orv_fs_client_callback_batch_cancel_launch_pending(void)
{
    for_each_entry_unlocked(nullptr, [](orv_fs_client_callback_fm_table_entry_t *e) {
        orv_mutex_lock(&e->batch_cancel_list_lock);
        // Sampled under the list lock, which is then released before the canceller runs, so the
        // canceller is free to take it.
        const bool pending = e->batch_cancel_list_cnt != 0;
        orv_mutex_unlock(&e->batch_cancel_list_lock);
        if (!pending)
            return;
        orv_status_t rc = orv_fs_client_callback_ops.batch_cancel_cb(e);
        // A batch already in progress is a normal result and is not logged, and neither are
        // statuses classed as quiet. A failure for one manager does not stop the walk.
        if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS && !orv_fs_client_exception_status_is_quiet(rc))
            orv_log(ORV_LOG_WARNING, 0,
                    "fs_client_batch_cancel_cb_timeout_proc: walking the list of FMs failed (~E)\n", rc);
    });
}

/* ---- the layer --------------------------------------------------------------- */

static orv_timeout_t batch_cancel_cb_timeout_handle;
// Tells whether the timer element has been set up, so that removal can be called from an init
// failure that happened before that point.
static orv_bool_t batch_cancel_timeout_added;

// Cancels the timer before tearing down its element, then clears the flag so that a second call
// does nothing.
static void batch_cancel_timeout_remove(void)
{
    if (!batch_cancel_timeout_added)
        return;
    orv_timeout_cancel(&batch_cancel_cb_timeout_handle);
    orv_timeout_elem_uninit(&batch_cancel_cb_timeout_handle);
    batch_cancel_timeout_added = ORV_FALSE;
}

static void destroy_fm_table(void *)
{
    orv_vhash_destroy(callback_fm_table);
    callback_fm_table = nullptr;
}
static void destroy_fm_table_lock(void *) { orv_mutex_destroy(&fm_table_lock); }
static void destroy_handle_lock(void *) { orv_spinlock_destroy(&cb_client_global_handle_lock); }

// Brings the layer up in dependency order. Each resource with a destroy routine is put on the
// shutdown list right after it is created, so a later failure is undone by running the list. The
// threads, the timer and the listener are not undone that way and are handled by hand at the fail
// label.
orv_status_t orv_fs_client_callback_handler_real_init(void)
{
    // Set on each init, so values stored in these variables beforehand are overwritten.
    orv_fs_client_write_cap_window = 1210;
    orv_fs_client_write_create_cap_window = 310;
    orv_fs_client_quiesce_write_cap_window = 250;
    orv_fs_client_cb_min_lifetime_delta = 45;
    const orv_fs_client_callback_ops_t &ops = orv_fs_client_callback_ops;
    bool registered = false;
    orv_bool_t threads_started = ORV_FALSE;
    orv_status_t rc = orv_shutdown_list_create(0, &callback_shutdown_list);
    // Returns directly instead of going to the fail label, because there is no list to run yet.
    if (rc != ORV_OK)
        return rc;
    rc = orv_timeout_init_on_shutdown_list(callback_shutdown_list);
    if (rc == ORV_OK)
        rc = ops.start_fm_client(callback_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    rc = _orv_mutex_init(&fm_table_lock, "&fm_table_lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_shutdown_proc(callback_shutdown_list, nullptr, destroy_fm_table_lock, nullptr);
    // If registration fails, the list does not know about the lock, so it has to be destroyed
    // here; the table and the handle lock below follow the same pattern.
    if (rc != ORV_OK) {
        orv_mutex_destroy(&fm_table_lock);
        goto fail;
    }
    if (fm_table_size == 0)
        fm_table_size = 32;
    rc = orv_vhash_create(orv_fs_client_callback_fm_table_matchfunc, orv_fs_client_callback_fm_table_cleanfunc,
                          nullptr, orv_vhash_malloc, orv_vhash_free,
                          offsetof(orv_fs_client_callback_fm_table_entry_t, link), &callback_fm_table,
                          "&callback_fm_table");
    // Any failure to create the table is reported as lack of memory, and a success status with a
    // null table is treated as a failure too.
    if (rc != ORV_OK || callback_fm_table == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    rc = orv_shutdown_proc(callback_shutdown_list, nullptr, destroy_fm_table, nullptr);
    if (rc != ORV_OK) {
        destroy_fm_table(nullptr);
        goto fail;
    }
    rc = ops.listener_register(ops.cb_break, ops.cb_break_all,
                               ops.cb_reclaim_request != nullptr ? ops.cb_reclaim_request : default_cb_handler,
                               ops.cb_lock_notify, &orv_fs_client_cb_handle);
    if (rc != ORV_OK)
        goto fail;
    // From here on a failure must deregister the listener; before this point there is no valid
    // handle to pass.
    registered = true;
    rc = _orv_spinlock_init(&cb_client_global_handle_lock, "&cb_client_global_handle_lock", ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_shutdown_proc(callback_shutdown_list, nullptr, destroy_handle_lock, nullptr);
    if (rc != ORV_OK) {
        orv_spinlock_destroy(&cb_client_global_handle_lock);
        goto fail;
    }
    rc = orv_fs_client_callback_async_cancel_start(callback_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    cb_client_global_handle = 1;
    orv_timeout_elem_init(&batch_cancel_cb_timeout_handle);
    orv_timeout_add(orv_fs_client_callback_batch_cancel_cb_timeout_proc, nullptr, nullptr, {1, 0}, {1, 0},
                    ORV_TIMEOUT_FLAG_PERIODIC, &batch_cancel_cb_timeout_handle);
    batch_cancel_timeout_added = ORV_TRUE;
    // threads_started is filled separately from the status, so that a failing start which did
    // launch something can still be followed by a stop.
    rc = orv_fs_client_callback_threads_start(callback_shutdown_list, &threads_started);
    if (rc != ORV_OK)
        goto fail;
    // Has to be the last step: once it is visible, other threads may take the table lock and
    // create entries.
    __atomic_store_n(&orv_fs_client_callback_handler_is_initted, ORV_TRUE, __ATOMIC_RELEASE);
    return ORV_OK;

fail: {
    orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &report);
}
    // Activity is stopped before storage goes: threads, timer and listener first, then the list
    // run that destroys the table and the locks they use.
    if (threads_started)
        orv_fs_client_callback_threads_stop();
    batch_cancel_timeout_remove();
    if (registered)
        (void)ops.listener_deregister(orv_fs_client_cb_handle);
    orv_fs_client_cb_handle = 0;
    orv_shutdown_list_run(callback_shutdown_list, 0);
    callback_shutdown_list = nullptr;
    return rc;
}

// Tears down in an order that lets outstanding callbacks be cancelled while the table still
// exists. New users are turned away, the listener and threads stop, queued batches are launched,
// remaining callbacks are cancelled manager by manager, and only then are the table and locks
// destroyed.
void orv_fs_client_callback_handler_real_shutdown(void)
{
    // From now on lookups that do not already hold the table lock fail with the not-initialised
    // status, and breaks of client handles report a bad id. The table walks below do not test the
    // flag and keep working.
    __atomic_store_n(&orv_fs_client_callback_handler_is_initted, ORV_FALSE, __ATOMIC_RELEASE);
    orv_status_t rc = orv_fs_client_callback_ops.listener_deregister(orv_fs_client_cb_handle);
    // A failed deregistration is traced but does not stop the shutdown.
    if (rc != ORV_OK)
        fm_table_trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_CB__STOP, nullptr, orv_fs_client_cb_handle,
                          rc);
    orv_fs_client_cb_handle = 0;
    orv_fs_client_callback_threads_stop();
    // Comes before the timer is removed and before the cancel-all pass, so already queued cancels
    // go out as batches.
    orv_fs_client_callback_batch_cancel_launch_pending();
    batch_cancel_timeout_remove();
    for_each_entry_unlocked("fs_client_callback: fm_table changed while processing cancel_all_cbs\n",
                            [](orv_fs_client_callback_fm_table_entry_t *e) {
                                (void)orv_fs_client_callback_ops.cancel_all_cbs(e);
                            });
    // Asynchronous cancels must finish before the list runs, because that destroys the table and
    // locks they may still need.
    orv_fs_client_callback_async_cancel_wait();
    cb_client_global_handle = 0;
    orv_shutdown_list_run(callback_shutdown_list, 0);
    callback_shutdown_list = nullptr;
}

// Binds the real init and shutdown routines to the generic layer object. The public functions
// below go through this object, so calling the real routines directly would bypass its
// bookkeeping.
static orv_layer_t orv_fs_client_callback_handler_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_callback_handler_init", "orv_fs_client_callback_handler_shutdown",
    orv_fs_client_callback_handler_real_init, orv_fs_client_callback_handler_real_shutdown,
    orv_fs_client_callback_handler_shutdown_auto, orv_fs_client_callback_handler_module_lock__init_once_proc);

void orv_fs_client_callback_handler_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_callback_handler_layer);
}
orv_status_t orv_fs_client_callback_handler_init(void)
{
    return orv_layer_init(&orv_fs_client_callback_handler_layer);
}
void orv_fs_client_callback_handler_shutdown(void) { orv_layer_shutdown(&orv_fs_client_callback_handler_layer); }
// Takes an ignored pointer argument to fit the callback signature the layer object expects for
// automatic shutdown.
void orv_fs_client_callback_handler_shutdown_auto(void *) { orv_fs_client_callback_handler_shutdown(); }
orv_bool_t orv_fs_client_callback_handler_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_callback_handler_layer);
}
orv_status_t orv_fs_client_callback_handler_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_callback_handler_layer, sl);
}
