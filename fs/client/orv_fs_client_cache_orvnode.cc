/* The orvnode cache: the table, lookups, creation, walks, destruction and
 * freeing, the sync-error latch and the layer. */
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_lock.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_ops_table.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_perm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

// Indexed by the node type, so the strings must stand in the order of the enum's values. A type
// added to the enum without a string here would leave a null pointer at the end of the array.
const char *const orv_fs_client_cache_orvnode_type_names[ORV_FS_CLIENT_ORVNODE_TYPE__COUNT] = {
    "INVALID", "DIR",         "FILE",           "SOFTLINK",      "BLOCK_DEVICE", "CHAR_DEVICE",
    "FIFO",    "SOCKET",      "SUPER_REALM",    "OLD_REALM_ROOT", "SNAPSHOT_ROOT", "REALM_LINK",
};

// Lookup appends each new node here and destroy unlinks it, both under the table lock. The links
// are the nodes' all_link, apart from the hash chains, so a walk can go through the nodes in the
// order they were made.
orv_list_dl_holder_t orv_fs_client_cache_orvnode_list;
// Where a cursor walk is to go on. Destroy moves it to the next node when it points at the one
// being destroyed, so it does not dangle between walks.
orv_fs_client_cache_orvnode_t *orv_fs_client_cache_orvnode_reclaim_cursor;

// Guards the hash table, the node list, the reclaim cursor, the load states and, for mount points,
// valid, node_refs and the emptying of the slots. It is dropped around allocations, make_sysnode,
// walk procedures and releases.
static orv_mutex_t orv_fs_client_cache_orvnode_table_lock;
// Waited on with the table lock by lookups that found a node still loading. One condition serves
// all nodes, so a wake may concern a different node than the one waited for.
static orv_cond_t orv_fs_client_cache_orvnode_table_cond;
// Lookups now asleep on the condition above, kept under the table lock so that a lookup with
// nobody waiting can skip the broadcast.
static orv_uint32_t table_waiters;
// Raised for each node that lookup inserts. A lookup that dropped the lock to allocate compares it
// to learn whether its miss still stands.
static orv_uint32_t table_version;
static orv_vhash_table_t *orv_fs_client_cache_orvnode_table;
static orv_freelist_t *orv_fs_client_freelist_orvnode;
static orv_freelist_t *orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist;
// The true byte count of the table's own memory, changed atomically. The figures in
// orv_fs_client_opstats are copies of it.
static orv_uint64_t vhash_mem;
static orv_shutdown_list_t *orvnode_shutdown_list;
// The three hooks are skipped while null. This one runs in lookup without the table lock; the two
// below run with it held, so they must not take it again.
void (*orv_fs_client_cache_orvnode_after_alloc_hook)(void);
void (*orv_fs_client_cache_orvnode_mountpoint_slot_hook)(void);
void (*orv_fs_client_cache_orvnode_loading_wait_hook)(void);

/* The capability code's deprecation waiter (its own layer fills it). */
enum : size_t { DEPRECATE_CAPS_WAITER_SIZE = 128 };

// A plain tally that orders no other memory, so relaxed operations are enough.
static std::atomic<orv_uint64_t> deprecate_caps_waiters_out{0};

void *orv_fs_client_cache_orvnode_deprecate_caps_waiter_get(void)
{
    void *waiter = orv_freelist_get(orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist);
    // An empty-handed get is not counted, because no put will follow it to take the count down
    // again.
    if (waiter != nullptr)
        deprecate_caps_waiters_out.fetch_add(1, std::memory_order_relaxed);
    return waiter;
}
void orv_fs_client_cache_orvnode_deprecate_caps_waiter_put(void *waiter)
{
    deprecate_caps_waiters_out.fetch_sub(1, std::memory_order_relaxed);
    orv_freelist_put(orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist, waiter);
}
orv_uint64_t orv_fs_client_cache_orvnode_deprecate_caps_waiters_out(void)
{
    return deprecate_caps_waiters_out.load(std::memory_order_relaxed);
}

// The message is given apart from the condition, so the reported text stays as written even if the
// condition is reworded.
#define ORVNODE_ASSERT(expr, text) ((expr) ? (void)0 : orv_assert_failed((text), nullptr, ORV_FILE_LINE))

/* ---- the other layers, until they install themselves ----------------------- */

static orv_bool_t default_sysnode_take_if_valid(orv_fs_client_cache_orvnode_t *) { return ORV_TRUE; }
// Pairs with the default take, which counts nothing and always succeeds, so there is nothing to
// give back.
static void default_sysnode_release(orv_fs_client_cache_orvnode_t *) {}
// With no system node to build, success lets lookup carry the new node straight from LOADING to
// LOADED.
static orv_status_t default_make_sysnode(orv_fs_client_cache_orvnode_t *, orv_fs_client_llapi_realm_mountpoint_t *)
{
    return ORV_OK;
}
static void default_detach_sysnode(orv_fs_client_cache_orvnode_t *node) { node->sys_specific.inode = nullptr; }
static orv_status_t default_vfs_level_lock(orv_fs_client_cache_orvnode_t *, orv_uint32_t) { return ORV_OK; }
static void default_vfs_level_unlock(orv_fs_client_cache_orvnode_t *) {}
static orv_status_t default_fm_table_get(orv_uint64_t mgr_id, orv_fs_client_llapi_realm_t *realm,
                                         orv_fs_client_callback_fm_table_entry_t **out)
{
    return orv_fs_client_callback_fm_table_get(mgr_id, realm != nullptr ? realm->name : nullptr, ORV_FALSE, out);
}
static void default_fm_table_drop_ref(orv_fs_client_callback_fm_table_entry_t *entry)
{
    _orv_fs_client_callback_fm_table_drop_ref(entry, ORV_TRUE);
}
static void default_allow_pending_break_work(orv_fs_client_cache_orvnode_t *node)
{
    orv_fs_client_callback_allow_pending_break_work(node);
}
static void default_cap_deprecate(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
// Says whether destroy may free the node at once. The flag is set and both capability lists are
// read in one hold of the spinlock, so code that looks at them under the same lock sees the
// decision and the lists agree. False means a capability is still linked, and destroy then leaves
// the node allocated.
static orv_bool_t default_cap_should_i_free(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_CAP_FREE_DECIDED;
    const bool empty = node->cap_list.next == nullptr && node->deprecated_cap_list.next == nullptr;
    orv_spinlock_unlock(&node->spinlock);
    return empty;
}
static void default_callback_invalidate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags)
{
    (void)orv_fs_client_callback_invalidate(node, flags, nullptr);
}
/* The permission cache's entries of the node, while its layer runs. */
static void default_perm_dealloc(orv_fs_client_cache_orvnode_t *node)
{
    // With the permission layer down there is nothing to unlink, but the links must still end up
    // null: orv_fs_client_orvnode_freeing tests both before it lets the node go.
    if (orv_fs_client_perm_check_initted()) {
        orv_fs_client_perm_dealloc(node);
        return;
    }
    node->perms.perm_link.next = nullptr;
    node->perms.perm_link.prev = nullptr;
}
/* The coherent get of the requester's permissions, which brings the
 * callback, a capability and the attributes with them; until the
 * coherence layer runs a new node is taken as it is. */
static orv_status_t default_make_coherent(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds)
{
    // Returning success here lets create_from_objid work before the coherence layer is up; the
    // node then simply has no callback, capability or attributes fetched for it.
    if (!orv_fs_client_coherent_check_initted())
        return ORV_OK;
    orv_uint32_t perms = 0;
    orv_fm_reply_serial_t serial{};
    const orv_status_t rc = orv_fs_client_coherent_get__alloc_state(
        node, ucreds, 0xc0000000u, 0, 0x7fffffffffffffffull,
        ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_CAP | ORV_FS_CLIENT_COHERENT_PERMS |
            ORV_FS_CLIENT_COHERENT_ATTRS,
        nullptr, nullptr, nullptr, &perms, &serial);
    // The permissions that came with the reply are cached only on success and while that cache
    // runs. The insert's own result is dropped, since a reply that could not be cached does not
    // make the node any less coherent.
    if (rc == ORV_OK && orv_fs_client_perm_check_initted())
        (void)orv_fs_client_perm_insert_reply(node, ucreds, &perms, &serial);
    return rc;
}
// Until a real procedure is installed, a create with LOOKUP_IN_SNAPSHOT must bring its own
// snapshot id; without one it fails with this status.
static orv_status_t default_ogroup_snapshot_id(orv_fs_client_llapi_realm_t *, orv_sec_ucreds_t *,
                                               const orv_stor_obj_id_t *, orv_snapshot_id_t *)
{
    return ORV_E_NOT_SUPPORTED;
}

// Filled by position, so the entries must keep the order of the members of
// orv_fs_client_cache_orvnode_ops_t. Two entries of the same signature, such as sysnode_release
// and detach_sysnode, could be swapped without the compiler noticing.
static const orv_fs_client_cache_orvnode_ops_t default_ops = {
    default_sysnode_take_if_valid, default_sysnode_release, default_make_sysnode,  default_detach_sysnode,
    default_vfs_level_lock,        default_vfs_level_unlock, default_fm_table_get, default_fm_table_drop_ref,
    default_allow_pending_break_work, default_cap_deprecate, default_cap_should_i_free,
    default_callback_invalidate,   orv_fs_client_llapi_lock_clean_orvnode,       default_perm_dealloc, default_make_coherent,
    default_ogroup_snapshot_id,
};
// The table the code below calls through. It starts as a copy of the defaults, so no entry needs a
// null test before it is called.
static orv_fs_client_cache_orvnode_ops_t ops = default_ops;

void orv_fs_client_cache_orvnode_set_ops(const orv_fs_client_cache_orvnode_ops_t *in)
{
    orv_fs_client_ops_install(&ops, &default_ops, in);
}

/* ---- hash, match, containers ---------------------------------------------- */

orv_uint32_t orv_fs_client_orvnode_table_hashfunc(const orv_stor_obj_id_t *obj_id)
{
    const orv_uint64_t o = obj_id->obj_id;
    // Group 5 with object 3 gives 0x30005 and with object 4 gives 0x40005: the low 16 bits are the
    // same, which is what the steps after the mix correct. The device id takes no part, so ids
    // that differ only there share a hash and are told apart by
    // orv_fs_client_orvnode_table_matchfunc.
    orv_uint32_t h = ((orv_uint32_t)o << 16) ^ (orv_uint32_t)(o >> 32) ^ (orv_uint32_t)obj_id->grp_id ^
                     ((orv_uint32_t)(o >> 16) & 0xFFFFu);
    /* The table picks a chain by the low bits, where the mix above holds
     * only the group and the object's upper bits: the objects of a group
     * numbered below 65536 would all share one chain. A final avalanche
     * spreads every bit over the low ones. */
    h ^= h >> 16;
    // Multiplying by an odd constant and xoring with a right shift can both be undone in 32 bits,
    // so these steps add no collisions of their own: two different mixes stay different.
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

namespace {
// What a node must agree with to be found, handed to the match function as its rock. It borrows
// obj_id, so the caller's id must stay in place until the lookup is over, including its waits.
struct match_key {
    orv_uint32_t hval;
    const orv_stor_obj_id_t *obj_id;
    orv_uint32_t flags;
    orv_fs_client_cache_orvnode_type_t type;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_fs_client_llapi_realm_t *realm;
};
} // namespace

// Called by the table's query for the nodes of a chain, with the table lock held by both lookups.
// Null means a match; the mismatch status makes the query go on. A match on a settled node carries
// a reference from sysnode_take_if_valid, whereas a match on a LOADING node carries none, so the
// caller must look at the load state before it uses the node.
orv_vhash_status_t orv_fs_client_orvnode_table_matchfunc(void *rock, void *item)
{
    auto *key = static_cast<match_key *>(rock);
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    const orv_vhash_status_t mismatch = orv_vhash_status(ORV_E_VHASH_NOT_ITEM);
    /* The stored hash sits beside the chain link just followed: other
     * objects of the chain are passed over without reading their ids. */
    if (node->hash_link.vh_hval != key->hval)
        return mismatch;
    // The hash leaves out dev_id and folds the rest into 32 bits, so equal hashes still need the
    // whole id compared.
    if (node->obj_id.obj_id != key->obj_id->obj_id || node->obj_id.dev_id != key->obj_id->dev_id ||
        node->obj_id.grp_id != key->obj_id->grp_id)
        return mismatch;
    // A request for DIR also accepts the types numbered above SUPER_REALM. Going by the name table
    // these are OLD_REALM_ROOT, SNAPSHOT_ROOT and REALM_LINK; SUPER_REALM itself is found only
    // when asked for by its own type.
    if (node->type != key->type &&
        !(key->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR && node->type > ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM))
        return mismatch;
    // The flag and the type must agree in both directions. A plain DIR request passes over a
    // SNAPSHOT_ROOT that the test above let through, and a request with the flag finds nothing
    // else.
    const bool want_snap_root = (key->flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_SNAPSHOT_ROOT) != 0;
    if (want_snap_root != (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT))
        return mismatch;
    // The same object reached through another mount point or realm is a separate node, so both
    // pointers belong to the key.
    if (node->mountpoint != key->mountpoint || node->realm != key->realm)
        return mismatch;
    // Lookup moves a node from UNUSED to LOADING before it links it, so a node met in a chain
    // should be in one of these two states.
    ORVNODE_ASSERT((node->load_state == ((orv_fs_client_load_state_t)2)) ||
                       (node->load_state == ((orv_fs_client_load_state_t)1)),
                   "(orvnode->load_state == ((orv_fs_client_load_state_t)2)) || (orvnode->load_state == "
                   "((orv_fs_client_load_state_t)1))");
    // Reported as found but without a reference, because the system node is still being made. The
    // lookups wait and then query afresh, and do not touch this pointer after the wait.
    if (node->load_state == ORV_FS_CLIENT_LOAD_STATE_LOADING)
        return nullptr;
    /* A node whose inode is being torn down never matches. */
    return ops.sysnode_take_if_valid(node) ? nullptr : mismatch;
}

// Runs for each node still in the table when the table is destroyed. It goes straight to
// orv_fs_client_orvnode_free, without the steps of orv_fs_client_orvnode_freeing, and needs the
// node freelist still alive to put the node in.
void orv_fs_client_orvnode_table_cleanfunc(void *item, void *)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    orv_list_dl_remove(&orv_fs_client_cache_orvnode_list, node);
    orv_fs_client_orvnode_free(&node);
}

void *orv_fs_client_orvnode_vhash_malloc(int size, const char *file, int line)
{
    /* Reclaim may re-enter the cache: never allocate under the table lock. */
    const bool drop = orv_fs_client_cache_orvnode_table != nullptr;
    // The table pointer is still null while orv_vhash_create makes its first allocation, when
    // nobody holds the lock. Once it is set, the table allocates from calls made under the lock.
    // Those callers must expect other threads to have changed the cache during the call.
    if (drop)
        orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
    void *p = _orv_malloc_proc((size_t)size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    if (drop)
        orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    // The failure is counted and the byte total left alone, so it keeps matching what the free
    // function will subtract.
    if (p == nullptr) {
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__vhash_no_mem);
        return nullptr;
    }
    // The total returned by the addition is used for both figures, rather than a second read that
    // might already include someone else's change.
    const orv_uint64_t total = __atomic_add_fetch(&vhash_mem, (orv_uint64_t)size, __ATOMIC_RELAXED);
    orv_fs_client_opstats.orvnode__vhash_mem_current = total;
    if (orv_fs_client_opstats.orvnode__vhash_mem_highwater < total)
        orv_fs_client_opstats.orvnode__vhash_mem_highwater = total;
    return p;
}

// The size must be the one given at allocation, both for the pool and for the byte count. Unlike
// the allocation, the free keeps the table lock if it is held.
void orv_fs_client_orvnode_vhash_free(void *addr, int size, const char *file, int line)
{
    _orv_free_proc(addr, (size_t)size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
    orv_fs_client_opstats.orvnode__vhash_mem_current =
        __atomic_sub_fetch(&vhash_mem, (orv_uint64_t)size, __ATOMIC_RELAXED);
}

// Builds the parts that stay with a node through its trips to the freelist and back: the spinlock,
// the attribute structure, the I/O list mutex and the wait queue holder. reinit_node relies on
// them and does not create them again. The zeroing also makes a brand-new node pass
// check_node_clean.
orv_status_t orv_fs_client_freelist_orvnode_init(void *item, void *)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    memset(node, 0, sizeof(*node));
    orv_status_t rc = _orv_spinlock_init(&node->spinlock, "&orvnode->spinlock", ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_fs_client_llapi_attrib_struct_init(&node->attribs);
    if (rc != ORV_OK)
        goto fail_spin;
    rc = _orv_mutex_init(&node->sys_specific.iolist_lock, "&orvnode->sys_specific.iolist_lock", ORV_FALSE, 0,
                         ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail_attr;
    rc = orv_fs_client_waitq_holder_init(&node->waitq_holder);
    if (rc != ORV_OK)
        goto fail_sys;
    return ORV_OK;
// The labels fall through, so a failure undoes just the steps that had succeeded, last one first.
// If the wait queue holder fails, the mutex, the attributes and the spinlock go in that order; if
// the attributes fail, only the spinlock does.
fail_sys:
    _orv_mutex_destroy(&node->sys_specific.iolist_lock, "&orvnode->sys_specific.iolist_lock", ORV_FILE_LINE);
fail_attr:
    orv_fs_client_llapi_attrib_struct_destroy(&node->attribs);
fail_spin:
    orv_spinlock_destroy(&node->spinlock);
fail: {
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &rollback);
}
    return rc;
}

// Takes down in reverse order what orv_fs_client_freelist_orvnode_init built. The realm and file
// manager references are not handled here, because orv_fs_client_orvnode_free drops them before
// the node reaches the freelist.
void orv_fs_client_freelist_orvnode_clean(void *item, void *)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(item);
    orv_fs_client_waitq_holder_destroy(&node->waitq_holder);
    _orv_mutex_destroy(&node->sys_specific.iolist_lock, "&orvnode->sys_specific.iolist_lock", ORV_FILE_LINE);
    orv_fs_client_llapi_attrib_struct_destroy(&node->attribs);
    orv_spinlock_destroy(&node->spinlock);
}

/* ---- trace points ------------------------------------------------------- */

static void trace64(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ORVNODE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, obj, a, b));
}

/* ---- lookup ------------------------------------------------------------- */

/* Wakes the lookups waiting for a loading node (table lock held). */
static void broadcast_if_waiters(void)
{
    // The count can be trusted without a wake being lost: a waiter raises it under this same lock,
    // and the lock is released only by the wait itself.
    if (table_waiters != 0)
        orv_cond_broadcast(&orv_fs_client_cache_orvnode_table_cond);
}

/* Waits for a loading node to settle (table lock held). */
static void wait_for_loading(void)
{
    // Raised before the wait releases the lock, so the thread that settles the node sees a waiter
    // and broadcasts. The wait lets other threads change the table, and the node may be destroyed
    // meanwhile, so the caller must query again instead of using what it found.
    table_waiters++;
    if (orv_fs_client_cache_orvnode_loading_wait_hook != nullptr)
        orv_fs_client_cache_orvnode_loading_wait_hook();
    orv_cond_wait(&orv_fs_client_cache_orvnode_table_cond, &orv_fs_client_cache_orvnode_table_lock);
    table_waiters--;
}

// What a node must look like when it comes off the freelist. A reference or link left from its
// former use stops the process here, before it can be overwritten and lost. Freeing a node must
// therefore leave these fields null or zero.
static void check_node_clean(const orv_fs_client_cache_orvnode_t *orvnode)
{
    ORVNODE_ASSERT(orvnode->fm == nullptr, "orvnode->fm == ((void *)0)");
    ORVNODE_ASSERT(orvnode->callback.cb_id == 0, "orvnode->callback.cb_id == ((orv_fm_cb_id_t)0UL)");
    ORVNODE_ASSERT(orvnode->callback.cb_client_handle == 0,
                   "orvnode->callback.cb_client_handle == ((orv_fm_cb_client_handle_t)0UL)");
    ORVNODE_ASSERT(orvnode->callback.cb_type == 0, "orvnode->callback.cb_type == ((orv_fm_cb_type_t) 0UL)");
    ORVNODE_ASSERT(orvnode->cap_list.next == nullptr, "orvnode->cap_list.next == ((void *)0)");
    ORVNODE_ASSERT(orvnode->cap_list.prev == nullptr, "orvnode->cap_list.prev == ((void *)0)");
    ORVNODE_ASSERT(orvnode->deprecated_cap_list.next == nullptr, "orvnode->deprecated_cap_list.next == ((void *)0)");
    ORVNODE_ASSERT(orvnode->deprecated_cap_list.prev == nullptr, "orvnode->deprecated_cap_list.prev == ((void *)0)");
    ORVNODE_ASSERT(orvnode->pnfs_node == nullptr, "orvnode->pnfs_node == ((void *)0)");
}

// Resets the system part for a new object but leaves iolist_lock alone, which the freelist's init
// procedure made and which lives on with the node.
void orv_fs_client_cache_orvnode_reinit_sys_specific(orv_fs_client_cache_orvnode_t *node)
{
    orv_fs_client_orvnode_sys_specific_t *sys = &node->sys_specific;
    sys->inode = nullptr;
    sys->flags = 0;
    sys->dirty_pages = 0;
    sys->preferred_io_size = 0;
    orv_list_dl_create_static(0, 0, &sys->iolist);
    orv_list_dl_create_static(0, 0, &sys->holders);
    sys->bg_holders = nullptr;
    sys->use_count = 0;
    sys->size = 0;
    sys->pending_chain = sys->pending_tail = nullptr;
    sys->write_flags = 0;
    sys->syncing_pid = 0;
    sys->readahead_unit = 0;
    sys->last_write_end = 0;
    sys->attr_refresh_sec = 0;
}

// Sixteen zero bytes stand for no hint stored, which is the state reinit_node leaves when it is
// given none.
static bool map_hint_empty(const orv_uint8_t *hint)
{
    for (int i = 0; i < 16; i++)
        if (hint[i] != 0)
            return false;
    return true;
}

/* Initialises a node taken from the freelist (table lock held). */
static orv_status_t reinit_node(orv_fs_client_cache_orvnode_t *node, const orv_uint64_t *fm_mgr_id,
                                const orv_stor_obj_id_t *obj_id, const orv_uint8_t *map_hint,
                                const orv_snapshot_id_t *snapshot_id,
                                orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                orv_fs_client_llapi_realm_t *realm, orv_fs_client_cache_orvnode_type_t type)
{
    // Comes before any field is overwritten, since the assignments below would hide a leftover.
    check_node_clean(node);
    orv_fs_client_cache_orvnode_reinit_sys_specific(node);
    memset(&node->u, 0, sizeof(node->u));
    node->type = type;
    // Only a directory keeps the snapshot id itself. For other types a given id shows solely in
    // in_snapshot. The copy must follow the clearing of u above.
    if (type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR && snapshot_id != nullptr)
        node->u.dir.snapshot_id = *snapshot_id;
    node->obj_id = *obj_id;
    memset(node->map_hint, 0, sizeof(node->map_hint));
    if (map_hint != nullptr)
        memcpy(node->map_hint, map_hint, sizeof(node->map_hint));
    if (fm_mgr_id != nullptr) {
        // Done before the realm reference is taken, so a failure here leaves no new reference to
        // undo. The entry is set back to null so that orv_fs_client_orvnode_free does not drop a
        // reference that was never obtained.
        orv_status_t rc = ops.fm_table_get(*fm_mgr_id, realm, &node->fm);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "fs_client_orvnode_reinit: fm_table_get() failes with ~E\n", rc);
            node->fm = nullptr;
            return rc;
        }
    }
    node->mountpoint = mountpoint;
    node->realm = nullptr;
    if (realm != nullptr) {
        // The node holds its own realm reference until orv_fs_client_orvnode_free releases it. The
        // mount point above is stored as a bare pointer; its node_refs are counted only for
        // lookups that ask with LOOKUP_MNTREF.
        orv_fs_client_llapi_realm_take(realm);
        node->realm = realm;
    }
    // Not yet linked anywhere. Lookup changes this to LOADING just before the node goes into the
    // list and the table.
    node->load_state = ORV_FS_CLIENT_LOAD_STATE_UNUSED;
    node->fs_flags = 0;
    node->cap_list = {};
    node->deprecated_cap_list = {};
    node->in_snapshot = snapshot_id != nullptr ? 1 : 0;
    /* A reset keeps the create time; a node for another object must not. */
    node->attribs.create_time = {};
    orv_fs_client_llapi_attrib_struct_reinit(&node->attribs);
    node->attr = {};
    node->acl_list = nullptr;
    node->acl_lru_holder = nullptr;
    node->attr_word = 0;
    node->perms.requester = 0;
    node->perms.bits = 0;
    node->perms.perm_link = {};
    node->cb_use_count = 0;
    node->statahead_last = nullptr;
    node->layout_recall = nullptr;
    node->cb_fm_generation = 0;
    node->open_count = 0;
    if (type == ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM)
        orv_gettime_mono(&node->u.super_realm.created);
    node->callback = {};
    // Must follow the clearing of the whole callback record on the line above, which would
    // otherwise wipe it.
    node->callback.desired_cb_type = type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE ? 1 : 2;
    return ORV_OK;
}

orv_status_t orv_fs_client_cache_orvnode_lookup(const orv_uint64_t *fm_mgr_id, const orv_stor_obj_id_t *obj_id,
                                                const orv_uint8_t *map_hint, orv_uint32_t flags,
                                                const orv_snapshot_id_t *snapshot_id,
                                                orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                orv_fs_client_llapi_realm_t *realm,
                                                orv_fs_client_cache_orvnode_type_t type,
                                                orv_fs_client_cache_orvnode_t **out)
{
    // Used for tracing only. A null fm_mgr_id is allowed and gives a node without a file manager
    // entry, which list walks then pass over.
    const orv_uint64_t fm_id = fm_mgr_id != nullptr ? *fm_mgr_id : 0;
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__LOOKUP__START, obj_id, fm_id, flags);
    const orv_uint32_t hval = orv_fs_client_orvnode_table_hashfunc(obj_id);
    match_key key = {hval, obj_id, flags, type, mountpoint, realm};
    orv_fs_client_cache_orvnode_t *spare = nullptr, *result = nullptr, *node = nullptr;
    orv_status_t rc;

    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    // The loop comes round again in two cases: after waiting for a loading node, and after an
    // allocation during which some node was inserted. Each round queries anew, since the lock was
    // dropped in between.
    for (;;) {
        void *found = nullptr;
        rc = orv_vhash_query_nolock(orv_fs_client_cache_orvnode_table, &key, hval, &found);
        if (rc == ORV_OK) {
            auto *hit = static_cast<orv_fs_client_cache_orvnode_t *>(found);
            // This match holds no reference, so nothing has to be released before going round
            // again.
            if (hit->load_state == ORV_FS_CLIENT_LOAD_STATE_LOADING) {
                wait_for_loading();
                ORV_FS_CLIENT_OPSTAT_INC(orvnode__relookup);
                continue;
            }
            // An existing node takes a hint only if the caller asks for it and none is stored yet;
            // the first hint stays. The node's spinlock covers both the test and the copy, so two
            // lookups cannot both find it empty.
            if (map_hint != nullptr && (flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_STORE_MAP_HINT)) {
                orv_spinlock_lock(&hit->spinlock);
                if (map_hint_empty(hit->map_hint))
                    memcpy(hit->map_hint, map_hint, sizeof(hit->map_hint));
                orv_spinlock_unlock(&hit->spinlock);
            }
            ORV_FS_CLIENT_OPSTAT_INC(orvnode__hit);
            result = hit;
            goto exit;
        }
        // A failure other than a miss is returned as it is, without making a node. *out is then
        // left untouched.
        if (rc != ORV_E_NOT_FOUND)
            goto exit;
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__miss);
        // The second miss, with a node already in hand from the round before. The lock has been
        // held since the query, so the miss is final and the node can go in.
        if (spare != nullptr) {
            node = spare;
            spare = nullptr;
            break;
        }
        // Taken under the lock, before it is dropped for the allocation. If it is 7 now and 8
        // after relocking, somebody inserted a node, perhaps this very one, and the query is
        // repeated. If it is still 7, the miss stands and no second query is needed.
        const orv_uint32_t version = table_version;
        orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
        node = static_cast<orv_fs_client_cache_orvnode_t *>(orv_freelist_get(orv_fs_client_freelist_orvnode));
        if (orv_fs_client_cache_orvnode_after_alloc_hook != nullptr)
            orv_fs_client_cache_orvnode_after_alloc_hook();
        orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
        // No node was counted yet, and there can be no spare either, as a round that has one does
        // not allocate.
        if (node == nullptr) {
            rc = ORV_E_NOMEM;
            goto exit;
        }
        /* A gauge, not an event count: kept exact (frees run outside the
         * table lock). The high-water mark is under the lock. */
        const orv_uint64_t cur =
            __atomic_add_fetch(&orv_fs_client_opstats.orvnode__allocated_current, 1, __ATOMIC_RELAXED);
        // The lock is held again here, so reading and writing the mark cannot interleave with
        // another lookup doing the same.
        if (orv_fs_client_opstats.orvnode__allocated_highwater < cur)
            orv_fs_client_opstats.orvnode__allocated_highwater = cur;
        if (table_version != version) {
            /* Somebody may have inserted this very key meanwhile. */
            spare = node;
            node = nullptr;
            continue;
        }
        break;
    }

    rc = reinit_node(node, fm_mgr_id, obj_id, map_hint, snapshot_id, mountpoint, realm, type);
    if (rc != ORV_OK) {
        // Handing the node to spare lets the exit path free it. It was never linked, so it needs
        // no destroy.
        spare = node;
        goto exit;
    }
    // Raised before the insert, because the table may drop the lock while it allocates. A lookup
    // coming back from its own allocation in that gap already sees that its miss is stale.
    table_version++;
    // From the insert on, other threads can find the node. This state makes lookups for it wait
    // and list walks skip it until the system node exists.
    node->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADING;
    orv_list_dl_insert_at_tail(&orv_fs_client_cache_orvnode_list, node);
    orv_vhash_insert_nolock(orv_fs_client_cache_orvnode_table, hval, node);
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);

    // Runs without the table lock; LOADING keeps others off the node meanwhile.
    rc = ops.make_sysnode(node, mountpoint);
    if (rc != ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__hit_make_sysnode_fail);
        trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__MAKE_SYSNODE__FAIL, obj_id, (orv_uint64_t)rc, 0);
        // Destroy takes the table lock itself, so it must be called without it. The lock is then
        // retaken because the exit path expects it and has to wake the waiters. They query again,
        // no longer find the node and try to make one themselves.
        orv_fs_client_orvnode_destroy(node, 0);
        orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
        goto exit;
    }
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__MAKE_SYSNODE__DONE, obj_id, (orv_uint64_t)(uintptr_t)node, 0);
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    node->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADED;
    result = node;
    // With *out set, this status means that the node was just created, not that the lookup failed.
    // A hit returns ORV_OK. create_from_objid uses the difference to fetch state for new nodes
    // only.
    rc = ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND;

exit:
    // A spare is left when another thread made the node while this one was allocating, or when
    // reinit_node failed.
    if (spare != nullptr)
        orv_fs_client_orvnode_free(&spare);
    // Reached on hits and failures as well as after a load. A wake with nothing changed does no
    // harm, since the waiter queries again and goes back to sleep if it must.
    broadcast_if_waiters();
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
    if (result != nullptr) {
        *out = result;
        // Called after the table lock is gone, while the result is in the caller's hands.
        // Directories are left out, whatever the flags say.
        if ((flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_HOLD_BREAK_WORK) && result->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
            ops.allow_pending_break_work(result);
    }
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__LOOKUP__STOP, obj_id, fm_id, (orv_uint64_t)(uintptr_t)result);
    return rc;
}

orv_status_t orv_fs_client_cache_orvnode_lookup_if_available(const orv_stor_obj_id_t *obj_id,
                                                             orv_fs_client_cache_orvnode_type_t type,
                                                             orv_uint32_t flags,
                                                             orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                             orv_fs_client_llapi_realm_t *realm,
                                                             orv_int32_t mountpoint_index,
                                                             orv_fs_client_cache_orvnode_t **out)
{
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__LOOKUP_IF_AVAILABLE__START, obj_id, flags,
            (orv_uint64_t)(orv_int64_t)mountpoint_index);
    const orv_uint32_t hval = orv_fs_client_orvnode_table_hashfunc(obj_id);
    orv_fs_client_cache_orvnode_t *result = nullptr;
    orv_status_t rc;
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    // An index of -1 means that the caller's mountpoint and realm are used as given. Any other
    // index replaces the mount point with the one in that slot.
    if (mountpoint_index != -1) {
        mountpoint = nullptr;
        // An index outside the array leaves the null set above, so it ends as a missing mount
        // point just like an empty slot.
        if (mountpoint_index >= 0 && mountpoint_index < (orv_int32_t)ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS)
            mountpoint = orv_fs_client_llapi_realm_mountpoints[mountpoint_index];
        if (orv_fs_client_cache_orvnode_mountpoint_slot_hook != nullptr)
            orv_fs_client_cache_orvnode_mountpoint_slot_hook();
        // Slot and record are read in one hold of the table lock, the one that
        // orv_fs_client_cache_orvnode_mountpoint_unlist takes to empty a slot, so the record
        // cannot be unlisted between the two reads.
        if (mountpoint == nullptr || mountpoint->valid == 0) {
            ORV_FS_CLIENT_OPSTAT_INC(orvnode__miss);
            rc = ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND;
            goto exit;
        }
        // The realm normally follows from the mount point. With LOOKUP_MNTREF the caller's realm
        // stays in the key even though the slot chose the mount point.
        if (!(flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_MNTREF))
            realm = mountpoint->realm;
    }
    for (;;) {
        match_key key = {hval, obj_id, flags, type, mountpoint, realm};
        void *found = nullptr;
        rc = orv_vhash_query_nolock(orv_fs_client_cache_orvnode_table, &key, hval, &found);
        if (rc != ORV_OK) {
            // A plain miss is turned into the cache's own status. Unlike in
            // orv_fs_client_cache_orvnode_lookup, this status here means that there is no node and
            // *out is untouched.
            if (rc == ORV_E_NOT_FOUND) {
                ORV_FS_CLIENT_OPSTAT_INC(orvnode__miss);
                rc = ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND;
            }
            break;
        }
        auto *hit = static_cast<orv_fs_client_cache_orvnode_t *>(found);
        if (hit->load_state == ORV_FS_CLIENT_LOAD_STATE_LOADING) {
            wait_for_loading();
            ORV_FS_CLIENT_OPSTAT_INC(orvnode__relookup_available);
            continue;
        }
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__hit_available);
        // Raised in the same hold of the lock as the match, and given back by
        // orv_fs_client_cache_orvnode_shared_release_and_mntref. Releasing with the plain shared
        // release would leave orv_fs_client_cache_orvnode_wait_for_mntpnt_refs waiting for good.
        if ((flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_MNTREF) && hit->mountpoint != nullptr)
            hit->mountpoint->node_refs++;
        result = hit;
        *out = hit;
        break;
    }
exit:
    broadcast_if_waiters();
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__LOOKUP_IF_AVAILABLE__STOP, obj_id,
            (orv_uint64_t)(uintptr_t)result, (orv_uint64_t)rc);
    return rc;
}

orv_status_t orv_fs_client_cache_orvnode_create_from_objid(const orv_stor_obj_id_t *obj_id, orv_uint32_t flags,
                                                           const orv_snapshot_id_t *snapshot_id,
                                                           orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                           orv_fs_client_llapi_realm_t *realm,
                                                           orv_fs_client_cache_orvnode_type_t type,
                                                           orv_sec_ucreds_t *ucreds,
                                                           orv_fs_client_cache_orvnode_t **out)
{
    *out = nullptr;
    // The frame has to be put back on each way out below. It only borrows ucreds for the length of
    // the call.
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CREATE_FROM_OBJID, 0);
    if (pa == nullptr)
        return ORV_E_NOMEM; /* no frame: a failure, never a success without a node */
    ORV_FS_CLIENT_OPSTAT_INC(orvnode__create_from_objid);
    if (type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR)
        ORV_FS_CLIENT_OPSTAT_INC(orvnode__create_from_objid_directory);
    pa->ucreds = ucreds;

    // Keeps the low 56 bits of the device id and sets the top byte to 4: 0x0200000000000123
    // becomes 0x0400000000000123.
    const orv_uint64_t fm_mgr_id = (obj_id->dev_id & 0x00FFFFFFFFFFFFFFull) | (4ull << 56);
    orv_snapshot_id_t snap = {};
    orv_fs_client_cache_orvnode_t *node = nullptr;
    // How far the call has got, for the failure path: 0 nothing held, 1 a node reference, 2 the
    // vfs level lock as well.
    orv_int32_t rollback = 0;
    orv_status_t rc = ORV_OK, found;
    if (flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_IN_SNAPSHOT) {
        // A snapshot id from the caller is taken as it is and saves the query. Without the
        // IN_SNAPSHOT flag neither happens, and lookup gets a null id below even if the caller
        // passed one.
        if (snapshot_id != nullptr) {
            snap = *snapshot_id;
        } else {
            ORV_FS_CLIENT_OPSTAT_INC(rpc__ogroup_info_get);
            rc = ops.ogroup_snapshot_id(realm, ucreds, obj_id, &snap);
            if (rc != ORV_OK)
                goto fail;
        }
    }
    found = orv_fs_client_cache_orvnode_lookup(&fm_mgr_id, obj_id, nullptr, flags,
                                               (flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_IN_SNAPSHOT) ? &snap : nullptr,
                                               mountpoint, realm, type, &node);
    // Not-found is no failure here: lookup returns it together with a node it has just made.
    if (found != ORV_OK && found != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND) {
        rc = found;
        goto fail;
    }
    rollback = 1;
    memset(&pa->llapi_state.u, 0, sizeof(pa->llapi_state.u));
    rc = ops.vfs_level_lock(node, (flags & ORV_FS_CLIENT_ORVNODE_LOOKUP_VFS_LOCK_4) ? 4 : 0);
    if (rc != ORV_OK)
        goto fail;
    rollback = 2;
    // A node found in the cache is used as it stands. Only a new one has its state fetched, which
    // needs the level lock just taken, and snapshot roots are left out.
    if (found == ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND && node->type != ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT) {
        rc = ops.make_coherent(node, ucreds);
        if (rc != ORV_OK)
            goto fail;
    }
    *out = node;
    // On success the node goes back with its reference and with the vfs level lock still held;
    // both are the caller's to give up.
    orv_fs_client_packed_args_put(pa);
    return ORV_OK;

fail: {
    orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &report);
}
    // Undone in reverse order: the level lock goes first, while the reference still keeps the node
    // in place.
    if (rollback >= 2) {
        // The object no longer exists. The flag stays with the node for others that hold it; a
        // list walk that visits the node clears its ctime on seeing it.
        if (rc == ORV_FS_CLIENT_E_NOENT) {
            orv_spinlock_lock(&node->spinlock);
            node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
            orv_spinlock_unlock(&node->spinlock);
        }
        ops.vfs_level_unlock(node);
    }
    if (rollback >= 1)
        orv_fs_client_cache_orvnode_shared_release(node);
    orv_fs_client_packed_args_put(pa);
    *out = nullptr;
    return rc;
}

/* ---- references and mount points ----------------------------------------- */

orv_bool_t orv_fs_client_cache_orvnode_shared_take(orv_fs_client_cache_orvnode_t *node)
{
    /* the node's file manager; the count is the system node's, in its own record */
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SHARED_TAKE, &node->obj_id, node->fm != nullptr ? node->fm->mgr_id : 0,
            0);
    // False means that the system node is going away. The caller then has no reference and must
    // not release one.
    return ops.sysnode_take_if_valid(node);
}

void orv_fs_client_cache_orvnode_shared_release(orv_fs_client_cache_orvnode_t *node)
{
    // Traced before the release, since the node may be gone after it.
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SHARED_RELEASE, &node->obj_id,
            node->fm != nullptr ? node->fm->mgr_id : 0, 0);
    ops.sysnode_release(node);
}

void orv_fs_client_cache_orvnode_shared_release_and_mntref(orv_fs_client_cache_orvnode_t *node)
{
    // Read before the release for the same reason: afterwards the node must not be touched. The
    // mount point record outlives it, because the node_refs not yet dropped hold back a thread
    // waiting for them to reach zero.
    orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    orv_fs_client_cache_orvnode_shared_release(node);
    if (mp == nullptr)
        return;
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    ORV_ASSERT(mp->node_refs > 0);
    // Tested besides the assertion, so that the count does not go below zero. The broadcast comes
    // only at zero, the one value that orv_fs_client_cache_orvnode_wait_for_mntpnt_refs waits for.
    if (mp->node_refs > 0 && --mp->node_refs == 0)
        orv_cond_broadcast(&mp->node_refs_cond);
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
}

// From here on lookups by index fail and list walks pass over the mount point's nodes, though the
// nodes stay cached. To drain references, mark first and wait afterwards, or new lookups by index
// could keep raising the count.
void orv_fs_client_cache_orvnode_mark_mountpoint_invalid(orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    mountpoint->valid = 0;
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
}

// The lock makes the read consistent, but the answer may be out of date once the lock is dropped.
// Code that acts on it should hold the table lock and use the form below.
orv_uint32_t orv_fs_client_cache_orvnode_is_mountpoint_valid(orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    const orv_uint32_t v = mountpoint->valid;
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
    return v;
}

// Takes no lock, so the answer holds only for as long as the caller keeps the table lock.
orv_uint32_t
orv_fs_client_cache_orvnode_is_mountpoint_valid_nolock(const orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    return mountpoint->valid;
}

void orv_fs_client_cache_orvnode_wait_for_mntpnt_refs(orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    // Tested again after each wake, because a lookup may have raised the count between the
    // broadcast and this thread getting the lock back.
    while (mountpoint->node_refs != 0)
        orv_cond_wait(&mountpoint->node_refs_cond, &orv_fs_client_cache_orvnode_table_lock);
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
}

orv_status_t orv_fs_client_cache_orvnode_mountpoint_init(orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    orv_status_t rc = _orv_cond_init(&mountpoint->node_refs_cond, "&mountpoint->node_refs_cond", ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    // Set once the condition exists, so a failed init leaves nothing to destroy and does not mark
    // the record valid.
    mountpoint->node_refs = 0;
    mountpoint->valid = 1;
    return ORV_OK;
}

void orv_fs_client_cache_orvnode_mountpoint_unlist(orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    /* A lookup by index reads the slot and then the record, both under the
     * table lock: emptied under it, the slot's record outlives them. */
    const bool cache = orv_fs_client_cache_orvnode_check_initted();
    // Before init and after shutdown the table lock does not exist. The answer is read once and
    // kept, so that the unlock below matches the lock taken here.
    if (cache)
        orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    // The slot is emptied only if it still holds this record; one that has been given to another
    // mount point is left alone.
    if (orv_fs_client_llapi_realm_mountpoints[mountpoint->slot] == mountpoint)
        orv_fs_client_llapi_realm_mountpoints[mountpoint->slot] = nullptr;
    if (cache)
        orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
}

// Nobody may be waiting on the condition any more, so this belongs after the references have
// drained.
void orv_fs_client_cache_orvnode_mountpoint_destroy(orv_fs_client_llapi_realm_mountpoint_t *mountpoint)
{
    _orv_cond_destroy(&mountpoint->node_refs_cond, "&mountpoint->node_refs_cond", ORV_FILE_LINE);
}

/* ---- walk ----------------------------------------------------------------- */

static bool walk_eligible(const orv_fs_client_cache_orvnode_walk_t *walk, orv_fs_client_cache_orvnode_t *node)
{
    // A LOADING node has no finished system node to take a reference on. The walk's user_data does
    // double duty: it is passed to the procedure and is also the file manager entry that a node
    // must belong to.
    if (node->load_state == ORV_FS_CLIENT_LOAD_STATE_LOADING || node->fm == nullptr ||
        (void *)node->fm != walk->user_data)
        return false;
    if (node->mountpoint == nullptr || node->mountpoint->valid == 0)
        return false;
    // Must stay the last test, as true leaves a reference with the caller; a later test that
    // returned false would leak it.
    return ops.sysnode_take_if_valid(node);
}

orv_uint32_t orv_fs_client_cache_orvnode_list_walk(orv_fs_client_cache_orvnode_walk_t *walk)
{
    orv_list_dl_holder_t *list = walk->list != nullptr ? walk->list : &orv_fs_client_cache_orvnode_list;
    // The node visited last. Its reference is held until the next one is visited, which keeps its
    // list links usable for finding the way on.
    orv_fs_client_cache_orvnode_t *kept = nullptr;
    orv_uint32_t count = 0;
    orv_fs_client_llapi_realm_mountpoint_notify_orvnode_list_walk();
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    void *cur = nullptr;
    // A null cursor starts at the head, so the same cursor variable serves the first walk and the
    // ones after it.
    if ((walk->flags & ORV_FS_CLIENT_ORVNODE_WALK_CURSOR) && walk->cursor != nullptr && *walk->cursor != nullptr)
        cur = *walk->cursor;
    else
        orv_list_dl_head(list, &cur);
    while (cur != nullptr) {
        auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(cur);
        void *next = nullptr;
        // Fetched before the test for the nodes that are skipped. For a visited node it is fetched
        // once more afterwards.
        orv_list_dl_next(list, node, &next);
        if (!walk_eligible(walk, node)) {
            cur = next;
            continue;
        }
        // Dropped for the release and for the procedure: releasing the last reference may lead to
        // destroy, which takes this lock itself.
        orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
        if (kept != nullptr)
            orv_fs_client_cache_orvnode_shared_release(kept);
        kept = node;
        // A return of zero counts towards the limit; anything else visits the node without
        // counting it.
        if (walk->proc(walk->user_data, node) == 0)
            count++;
        orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
        orv_spinlock_lock(&node->spinlock);
        // The object was found missing on the server side of a create, so the stored ctime is
        // dropped, under the spinlock that guards fs_flags.
        if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID) {
            node->attribs.ctime = {};
        }
        orv_spinlock_unlock(&node->spinlock);
        /* The list may have changed meanwhile; the kept reference holds
         * node in place. */
        orv_list_dl_next(list, node, &next);
        cur = next;
        // The test comes after a visit. With a limit of 2 the walk stops once two visits have
        // returned zero, however many nodes it passed over or visited without counting. WALK_ALL
        // ignores the limit.
        if (!(walk->flags & ORV_FS_CLIENT_ORVNODE_WALK_ALL) && count >= walk->limit)
            break;
    }
    // Left at the first node not yet looked at, or null at the end of the list so that the next
    // walk starts over. Destroy moves on only orv_fs_client_cache_orvnode_reclaim_cursor, so a
    // cursor kept elsewhere is not corrected when its node goes.
    if ((walk->flags & ORV_FS_CLIENT_ORVNODE_WALK_CURSOR) && walk->cursor != nullptr)
        *walk->cursor = static_cast<orv_fs_client_cache_orvnode_t *>(cur);
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
    if (kept != nullptr)
        orv_fs_client_cache_orvnode_shared_release(kept);
    orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk();
    return count;
}

/* ---- destruction and freeing --------------------------------------------- */

void orv_fs_client_orvnode_destroy(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags)
{
    ORV_FS_CLIENT_OPSTAT_INC(orvnode__destroy);
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__DESTROY__START, &node->obj_id, (orv_uint64_t)(uintptr_t)node,
            flags);
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    /* Out of every walk's sight before the table may drop its lock to
     * shrink. */
    node->load_state = ORV_FS_CLIENT_LOAD_STATE_UNUSED;
    // Done while the node is still linked, since its successor is found through its own links.
    if (orv_fs_client_cache_orvnode_reclaim_cursor == node) {
        void *next = nullptr;
        orv_list_dl_next(&orv_fs_client_cache_orvnode_list, node, &next);
        orv_fs_client_cache_orvnode_reclaim_cursor = static_cast<orv_fs_client_cache_orvnode_t *>(next);
    }
    orv_list_dl_remove(&orv_fs_client_cache_orvnode_list, node);
    // Fixed marker values instead of null, so that a stale use of the links can be told from an
    // unlinked or a live node.
    node->all_link.next = (void *)ORV_FS_CLIENT_ORVNODE_DEAD_NEXT;
    node->all_link.prev = (void *)ORV_FS_CLIENT_ORVNODE_DEAD_PREV;
    (void)orv_vhash_delete_nolock(orv_fs_client_cache_orvnode_table, node->hash_link.vh_hval, node);
    // Only after the delete, which still needs the chain link. From here on lookups cannot find
    // the node, and the rest runs without the table lock.
    node->hash_link.vh_next = (void *)ORV_FS_CLIENT_ORVNODE_DEAD_HASH;
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);

    // Capabilities are dealt with before the system node is detached, and both before the decision
    // whether the node can be freed.
    ops.cap_deprecate_caps_on_orvnode(node, 0x20013);
    ops.detach_sysnode(node);
    // Copied because the node may be back on the freelist, or in use for another object, by the
    // time of the last trace.
    const orv_stor_obj_id_t id = node->obj_id;
    // If capabilities are still linked, the node stays allocated, already out of the table and the
    // list, and is not freed by this call.
    if (ops.cap_should_i_free_orvnode(node))
        orv_fs_client_orvnode_freeing(node, flags);
    trace64(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__DESTROY__STOP, &id, flags, 0);
}

// Stays null unless the pnfs code sets it; orv_fs_client_orvnode_freeing then skips the call.
void (*orv_fs_client_cache_orvnode_pnfs_release)(orv_fs_client_cache_orvnode_t *node) = nullptr;

void orv_fs_client_orvnode_freeing(orv_fs_client_cache_orvnode_t *orvnode, orv_uint32_t flags)
{
    // A pnfs_node still set would not stop this free, but would trip check_node_clean when the
    // node is next taken from the freelist.
    if (orvnode->pnfs_node != nullptr && orv_fs_client_cache_orvnode_pnfs_release != nullptr)
        orv_fs_client_cache_orvnode_pnfs_release(orvnode);
    ORVNODE_ASSERT((orvnode->cap_list.next == nullptr) && (orvnode->deprecated_cap_list.next == nullptr),
                   "(orvnode->cap_list.next == ((void *)0)) && (orvnode->deprecated_cap_list.next == ((void *)0))");
    // Bit 0 of flags picks the mode: lookup's failure path passes 0 and so gets 1, while a caller
    // passing 1 gets 2. This has to clear the callback fields, which are tested further down.
    ops.callback_invalidate(orvnode, (flags & 1) ? 2 : 1);
    ops.lock_clean_orvnode(orvnode);
    // The type decides which part of u is meaningful, so the credentials and the link buffer are
    // each looked at only for their own type.
    if (orvnode->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        if (orvnode->u.file.ucreds != nullptr)
            orv_sec_ucreds_drop(&orvnode->u.file.ucreds);
        orvnode->u.file.ucreds = nullptr;
    } else if (orvnode->type == ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK && orvnode->u.realm_link.buffer != nullptr) {
        orv_free(orvnode->u.realm_link.buffer, orvnode->u.realm_link.length, ORV_MEM_POOL_ID__ORV_MAIN);
        orvnode->u.realm_link.buffer = nullptr;
    }
    // Must come before the test below, which wants both permission links null.
    ops.perm_dealloc(orvnode);
    // The steps above should have emptied these. Only then does the node go back to the freelist;
    // otherwise the asserts and the panic below stop the process, because a capability, callback
    // or permission entry could still lead to the reused memory.
    const bool empty = orvnode->callback.cb_id == 0 && orvnode->callback.cb_client_handle == 0 &&
                       orvnode->callback.cb_type == 0 && orvnode->cap_list.next == nullptr &&
                       orvnode->cap_list.prev == nullptr && orvnode->deprecated_cap_list.next == nullptr &&
                       orvnode->deprecated_cap_list.prev == nullptr && orvnode->perms.perm_link.next == nullptr &&
                       orvnode->perms.perm_link.prev == nullptr;
    if (empty) {
        orv_fs_client_orvnode_free(&orvnode);
        return;
    }
    check_node_clean(orvnode);
    ORVNODE_ASSERT(orvnode->perms.perm_link.next == nullptr, "orvnode->perms.perm_link.next == ((void *)0)");
    ORVNODE_ASSERT(orvnode->perms.perm_link.prev == nullptr, "orvnode->perms.perm_link.prev == ((void *)0)");
    orv_panic("_orv_fs_client_orvnode_freeing shouldn't get here");
}

// Gives up the node's realm and file manager references and returns it to the freelist. It also
// serves nodes that were never set up, such as lookup's spare, hence the null tests. Lookup calls
// it with the table lock held and the freeing path without, which is why the gauge is changed
// atomically.
void orv_fs_client_orvnode_free(orv_fs_client_cache_orvnode_t **node_ref)
{
    orv_fs_client_cache_orvnode_t *node = *node_ref;
    __atomic_sub_fetch(&orv_fs_client_opstats.orvnode__allocated_current, 1, __ATOMIC_RELAXED);
    if (node->realm != nullptr)
        _orv_fs_client_llapi_realm_release(&node->realm, ORV_FILE_LINE);
    if (node->fm != nullptr) {
        ops.fm_table_drop_ref(node->fm);
        // The node keeps its contents on the freelist, and check_node_clean wants this null at the
        // next use.
        node->fm = nullptr;
    }
    orv_freelist_put(orv_fs_client_freelist_orvnode, node);
    *node_ref = nullptr;
}

/* ---- sync errors ------------------------------------------------------- */

void _orv_fs_client_cache_orvnode_set_sync_error(orv_fs_client_cache_orvnode_t *node, orv_status_t status, int line)
{
    // Traces the old error next to the new status, so it must come before the assignment.
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_ORVNODE,
                        orv_fs_client_trace_insert__type_data_32_impl(
                            ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__SET_SYNC_ERROR, &node->obj_id,
                            node->u.file.sync_error, (orv_uint32_t)status, (orv_uint32_t)line, node->fs_flags));
    orv_spinlock_lock(&node->spinlock);
    // An interrupt is stored as an I/O error, so a later check does not report an interrupt that
    // hit some other call. This writes u.file without testing the type, so it is meant for FILE
    // nodes; the check below does test it.
    node->u.file.sync_error =
        status == ORV_FS_CLIENT_E_INTR ? (orv_uint32_t)ORV_FS_CLIENT_E_IO : (orv_uint32_t)status;
    orv_spinlock_unlock(&node->spinlock);
}

orv_status_t _orv_fs_client_cache_orvnode_check_sync_error(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                                           const char *, int)
{
    orv_spinlock_lock(&node->spinlock);
    // Other types have no u.file to read, so they report no error.
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        orv_spinlock_unlock(&node->spinlock);
        return ORV_OK;
    }
    orv_status_t err = (orv_status_t)node->u.file.sync_error;
    // The sticky flag only fills in when no particular error is latched; a latched one is reported
    // instead.
    if (err == ORV_OK && (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR))
        err = ORV_FS_CLIENT_E_IO;
    // KEEP wins if both flags are given. With only the sticky flag set and CLEAR passed, this call
    // returns the I/O error and the next one ORV_OK. Latch and flag are cleared together, or the
    // flag would bring the error back.
    if (err != ORV_OK && !(flags & ORV_FS_CLIENT_SYNC_ERROR_KEEP) && (flags & ORV_FS_CLIENT_SYNC_ERROR_CLEAR)) {
        /* Cleared before the lock goes, so an error latched meanwhile
         * survives. */
        node->u.file.sync_error = 0;
        node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_STICKY_IO_ERROR;
    }
    orv_spinlock_unlock(&node->spinlock);
    return err;
}

int orv_fs_client_cache_orvnode_comes_from_freelist_slab(void) { return 1; }

orv_uint32_t orv_fs_client_cache_orvnode_count(void)
{
    // The number covers nodes still loading too, and may have changed by the time the caller reads
    // it.
    orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock);
    orv_uint32_t n = 0;
    orv_vhash_count_nolock(orv_fs_client_cache_orvnode_table, &n);
    orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock);
    return n;
}

/* The reader the operation frames' dump uses. */
static void dump_info_for_frames(const orv_fs_client_cache_orvnode_t *node, orv_fs_client_orvnode_dump_info_t *out)
{
    // Read without the node's spinlock, so a dump may catch the fields in the middle of a change.
    // The error is taken only for files, where u.file is valid.
    out->obj_id = node->obj_id;
    out->fs_flags = node->fs_flags;
    out->sync_error = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE ? node->u.file.sync_error : 0;
}

/* Dump walks need the table lock (orv_fs_client_cache_orvnode_dump.cc). */
void orv_fs_client_cache_orvnode_table_lock_take(void) { orv_mutex_lock(&orv_fs_client_cache_orvnode_table_lock); }
void orv_fs_client_cache_orvnode_table_lock_drop(void) { orv_mutex_unlock(&orv_fs_client_cache_orvnode_table_lock); }
void orv_fs_client_cache_orvnode_hash_walk_nolock(orv_vhash_walk_func_t walk_func, void *rock)
{
    // The pointer is null before init and after shutdown, and a dump then walks nothing. Otherwise
    // the caller must hold the table lock, taken with the function above.
    if (orv_fs_client_cache_orvnode_table != nullptr)
        (void)orv_vhash_walk_nolock(orv_fs_client_cache_orvnode_table, walk_func, rock);
}

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_cache_orvnode_real_init(void)
{
    table_version = 0;
    table_waiters = 0;
    vhash_mem = 0;
    orv_fs_client_cache_orvnode_reclaim_cursor = nullptr;
    // Counts the steps done so far. The failure path undoes them from the highest down: if the
    // waiter freelist fails, the value is 4, so the table, the node freelist, the condition and
    // the mutex go, while the waiter freelist and the shutdown list are not touched.
    orv_int32_t rollback = 0;
    orv_status_t rc = _orv_mutex_init(&orv_fs_client_cache_orvnode_table_lock,
                                      "&orv_fs_client_cache_orvnode_table_lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    rollback = 1;
    rc = _orv_cond_init(&orv_fs_client_cache_orvnode_table_cond, "&orv_fs_client_cache_orvnode_table_cond",
                        ORV_FILE_LINE);
    if (rc != ORV_OK)
        goto fail;
    rollback = 2;
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_cache_orvnode_t), (size_t)1 << 30, 0,
                             ORV_MEM_POOL_ID__ORV_MAIN, orv_fs_client_freelist_orvnode_init,
                             orv_fs_client_freelist_orvnode_clean, nullptr,
                             offsetof(orv_fs_client_cache_orvnode_t, hash_link), &orv_fs_client_freelist_orvnode);
    if (rc != ORV_OK || orv_fs_client_freelist_orvnode == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    rollback = 3;
    // Ready before the table is created, because the table's clean function unlinks nodes from
    // this list.
    orv_list_dl_create_static(offsetof(orv_fs_client_cache_orvnode_t, all_link), 0,
                              &orv_fs_client_cache_orvnode_list);
    rc = orv_vhash_create(orv_fs_client_orvnode_table_matchfunc, orv_fs_client_orvnode_table_cleanfunc, nullptr,
                          orv_fs_client_orvnode_vhash_malloc, orv_fs_client_orvnode_vhash_free,
                          offsetof(orv_fs_client_cache_orvnode_t, hash_link), &orv_fs_client_cache_orvnode_table,
                          "&orv_fs_client_cache_orvnode_table");
    if (rc != ORV_OK) {
        // Null is what orv_fs_client_orvnode_vhash_malloc and the dump walk take as no table, so a
        // failed create must not leave anything else here.
        orv_fs_client_cache_orvnode_table = nullptr;
        rc = ORV_E_NOMEM;
        goto fail;
    }
    rollback = 4;
    // No init or clean procedure: whoever gets a waiter must fill it in itself.
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, DEPRECATE_CAPS_WAITER_SIZE, 32, 16,
                             ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0,
                             &orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist);
    if (rc != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    rollback = 5;
    rc = orv_shutdown_list_create(0, &orvnode_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    rollback = 6;
    rc = orv_debug_data_init_on_shutdown_list(orvnode_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    // Both freelists are registered on the shutdown list, which is run before they are destroyed,
    // so the statistics do not outlive what they describe.
    _orv_debug_data_freelist_stats_register_name_warn("fs_client", ORV_FILE_LINE, orv_fs_client_freelist_orvnode,
                                                      "orv_fs_client_freelist_orvnode", orvnode_shutdown_list);
    _orv_debug_data_freelist_stats_register_name_warn(
        "fs_client", ORV_FILE_LINE, orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist,
        "orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist", orvnode_shutdown_list);
    (void)orv_fs_client_packed_args_set_orvnode_dump_info_proc(dump_info_for_frames);
    return ORV_OK;

fail: {
    orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &report);
}
    if (rollback >= 6) {
        orv_shutdown_list_run(orvnode_shutdown_list, 0);
        orvnode_shutdown_list = nullptr;
    }
    if (rollback >= 5)
        orv_freelist_destroy(orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist);
    if (rollback >= 4) {
        // Before the node freelist, since the clean function puts remaining nodes into it.
        orv_vhash_destroy(orv_fs_client_cache_orvnode_table);
        orv_fs_client_cache_orvnode_table = nullptr;
    }
    if (rollback >= 3)
        orv_freelist_destroy(orv_fs_client_freelist_orvnode);
    if (rollback >= 2)
        orv_cond_destroy(&orv_fs_client_cache_orvnode_table_cond);
    if (rollback >= 1)
        orv_mutex_destroy(&orv_fs_client_cache_orvnode_table_lock);
    return rc;
}

void orv_fs_client_cache_orvnode_real_shutdown(void)
{
    (void)orv_fs_client_packed_args_set_orvnode_dump_info_proc(nullptr);
    // Run while both freelists still exist, as the statistics registered on it refer to them.
    orv_shutdown_list_run(orvnode_shutdown_list, 0);
    orvnode_shutdown_list = nullptr;
    orv_freelist_destroy(orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist);
    orv_fs_client_cache_orvnode_deprecate_caps_waiter_freelist = nullptr;
    /* The clean procedure frees what is left; no lock to drop any more. */
    orv_vhash_table_t *table = orv_fs_client_cache_orvnode_table;
    // Cleared before the destroy, so an allocation by the table would not try to drop a lock that
    // nobody holds, and a dump walk finds no table.
    orv_fs_client_cache_orvnode_table = nullptr;
    orv_vhash_destroy(table);
    // Last of the node memory to go, because destroying the table has just returned the remaining
    // nodes to it.
    orv_freelist_destroy(orv_fs_client_freelist_orvnode);
    orv_fs_client_freelist_orvnode = nullptr;
    orv_cond_destroy(&orv_fs_client_cache_orvnode_table_cond);
    orv_mutex_destroy(&orv_fs_client_cache_orvnode_table_lock);
}

// Ties the public init and shutdown below to the real procedures above. Callers should go through
// the public pair, so that the layer knows whether the cache is up.
static orv_layer_t orv_fs_client_cache_orvnode_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_cache_orvnode_init", "orv_fs_client_cache_orvnode_shutdown",
    orv_fs_client_cache_orvnode_real_init, orv_fs_client_cache_orvnode_real_shutdown,
    orv_fs_client_cache_orvnode_shutdown_auto, orv_fs_client_cache_orvnode_module_lock__init_once_proc);

void orv_fs_client_cache_orvnode_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_cache_orvnode_layer);
}
orv_status_t orv_fs_client_cache_orvnode_init(void) { return orv_layer_init(&orv_fs_client_cache_orvnode_layer); }
void orv_fs_client_cache_orvnode_shutdown(void) { orv_layer_shutdown(&orv_fs_client_cache_orvnode_layer); }
// Has the one-pointer signature that the layer's slot asks for; the argument is not used.
void orv_fs_client_cache_orvnode_shutdown_auto(void *) { orv_fs_client_cache_orvnode_shutdown(); }
// Also tells the mount point code whether the table lock exists yet, as in
// orv_fs_client_cache_orvnode_mountpoint_unlist.
orv_bool_t orv_fs_client_cache_orvnode_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_cache_orvnode_layer);
}
orv_status_t orv_fs_client_cache_orvnode_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_cache_orvnode_layer, sl);
}
