/* The name cache's operations and layer (see orv_kernel_fs_client_cache_name.h). */
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"

#include "common/orv_layer.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

/* Statahead sets the mark this removal clears. */
static_assert((orv_uint32_t)ORV_FS_CLIENT_STATAHEAD_PENDING_MARK ==
              (orv_uint32_t)ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_STATAHEAD_PENDING);

namespace {

constexpr orv_uint32_t TRACE_SET = ORV_FS_CLIENT_TRACE_SET_DIR_FILE;

// The private flags share d_flags with the kernel's own, so both helpers change just the given
// bits, atomically. Callers hold the dentry's d_lock.
void set_flags(struct dentry *d, unsigned int flags) { d->d_flags.fetch_or(flags); }
void clear_flags(struct dentry *d, unsigned int flags) { d->d_flags.fetch_and(~flags); }

// A null node is allowed and gives an entry without an object id.
void trace_name(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, struct dentry *d)
{
    orv_fs_client_trace_insert__type_data_string_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                      d->d_name.name, d->d_name.len);
}

/* Under dcache_lock: the first unused negative child of an alias of the
 * inode, taken and unhashed; the used ones met on the way are marked. */
struct dentry *take_unused_negative(struct inode *inode)
{
    struct dentry *alias;
    list_for_each_entry(alias, &inode->i_dentry, d_alias)
    {
        spin_lock(&alias->d_lock);
        struct dentry *child;
        list_for_each_entry(child, &alias->d_subdirs, d_child)
        {
            spin_lock(&child->d_lock);
            if (child->d_inode == nullptr) {
                // Marked even while in use: the holder's last put then frees the entry, and until
                // then each use asks the file manager.
                set_flags(child, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
                if (child->d_count.load() == 0) {
                    // The reference is taken before the locks go, so the entry lives until the
                    // caller's dput. The unhashing keeps new lookups from finding it meanwhile.
                    dget_locked(child);
                    __d_drop(child);
                    spin_unlock(&child->d_lock);
                    spin_unlock(&alias->d_lock);
                    return child;
                }
            }
            spin_unlock(&child->d_lock);
        }
        spin_unlock(&alias->d_lock);
    }
    return nullptr;
}

/* Whether alias is the new dentry's parent or one of its ancestors. */
bool alias_above(struct dentry *alias, struct dentry *dentry)
{
    // dcache_lock keeps the parent links from changing during the climb.
    spin_lock(&dcache_lock);
    bool above = false;
    for (struct dentry *d = dentry->d_parent;; d = d->d_parent) {
        if (d == alias) {
            above = true;
            break;
        }
        // The root is its own parent, so the climb has to end here. The test follows the
        // comparison so that an alias that is the root itself is still found.
        if (IS_ROOT(d))
            break;
    }
    spin_unlock(&dcache_lock);
    return above;
}

} // namespace

// The kernel asks this when the last reference is put; 1 makes it free the dentry instead of
// keeping it cached as unused.
int orv_kernel_fs_client_cache_name_d_delete(struct dentry *dentry)
{
    return (dentry->d_flags.load() & ORV_DCACHE_DELETE_ON_PUT) ? 1 : 0;
}

void orv_kernel_fs_client_cache_name_remove(orv_fs_client_cache_orvnode_t *node)
{
    ORV_FS_CLIENT_TRACE(TRACE_SET, orv_fs_client_trace_insert__type_data_64_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__REMOVE, &node->obj_id,
                                       (orv_uint64_t)(uintptr_t)node, node->fs_flags));
    // Taken and released before any dentry lock, as the lock order demands. The mark is cleared
    // even when the node has no inode.
    orv_spinlock_lock(&node->spinlock);
    /* A statahead answer still in flight for the node is refused. */
    node->sys_specific.flags &= ~(orv_uint32_t)ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_STATAHEAD_PENDING;
    orv_spinlock_unlock(&node->spinlock);
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (inode == nullptr)
        return;
    // Unused aliases are freed first, so the loop below deals with those still held. This call
    // takes dcache_lock itself and must stay outside the locked section.
    d_prune_aliases(inode);
    spin_lock(&dcache_lock);
    struct dentry *alias;
    list_for_each_entry(alias, &inode->i_dentry, d_alias)
    {
        spin_lock(&alias->d_lock);
        // REMOVED records that the hash was shifted; coalescing clears it once the alias is to get
        // a new name.
        set_flags(alias, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_REMOVED | ORV_DCACHE_NO_EXPIRY);
        /* Still on its chain for its holders, but no lookup matches it. */
        alias->d_name.hash -= 1;
        spin_unlock(&alias->d_lock);
    }
    spin_unlock(&dcache_lock);
}

void orv_kernel_fs_client_cache_name_negative_entry_purge(orv_fs_client_cache_orvnode_t *dir)
{
    // Counts purge calls, not the names freed, and does so even for a directory without an inode.
    ORV_FS_CLIENT_OPSTAT_INC(name_cache__neg_name_purge);
    struct inode *inode = orv_kernel_fs_client_inode_of(dir);
    if (inode == nullptr)
        return;
    // One entry is freed per round, because dput must run without dcache_lock and the lists may
    // change once it is dropped. The loop ends since each round unhashes and frees one child,
    // while used ones are passed over.
    for (;;) {
        spin_lock(&dcache_lock);
        struct dentry *victim = take_unused_negative(inode);
        spin_unlock(&dcache_lock);
        if (victim == nullptr)
            return;
        dput(victim); /* frees it; then the walk starts again */
    }
}

struct dentry *orv_kernel_fs_client_cache_name_coalesce_dentry_alias(struct inode *inode, struct dentry *dentry)
{
    // The alias comes with a reference, which is either put on the loop error or handed to the
    // caller.
    struct dentry *alias = d_find_alias(inode);
    if (alias == nullptr)
        return nullptr;
    /* Another client moved the directory below one of its descendants,
     * which a path kept here still reaches: the alias is above the new
     * name. */
    if (alias_above(alias, dentry)) {
        dput(alias);
        return static_cast<struct dentry *>(ERR_PTR(-ELOOP));
    }
    ORV_FS_CLIENT_OPSTAT_INC(name_cache__coalesce_dentry);
    spin_lock(&alias->d_lock);
    // The move gives the alias the name and hash of the new dentry, so the shifted hash no longer
    // applies to it.
    clear_flags(alias, ORV_DCACHE_REMOVED);
    spin_unlock(&alias->d_lock);
    spin_lock(&dentry->d_lock);
    // After the move this dentry carries the alias's old name; DEAD keeps it from being
    // revalidated, and its last put frees it.
    set_flags(dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_DEAD);
    dentry->d_time = 0;
    spin_unlock(&dentry->d_lock);
    d_rehash(dentry); /* so that the move can take its place */
    // d_move takes the dentry locks itself, so both were released above.
    d_move(alias, dentry);
    return alias;
}

// The dentry may be a negative one that a purge marked. Without the mask the new object's name
// would still be freed at its last put. The mask keeps the kernel's flags and REMOVED and clears
// the other four: 0xa8000010 becomes 0x00000010.
void orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(struct dentry *dentry)
{
    spin_lock(&dentry->d_lock);
    dentry->d_fsdata = nullptr;
    dentry->d_flags.fetch_and(ORV_DCACHE_CREATION_MASK);
    spin_unlock(&dentry->d_lock);
}

void orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(struct dentry *dentry)
{
    spin_lock(&dcache_lock);
    spin_lock(&dentry->d_lock);
    // Unhashing needs both locks, dcache_lock first. The next lookup of the name then starts
    // afresh instead of trusting this dentry.
    __d_drop(dentry);
    set_flags(dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
    spin_unlock(&dentry->d_lock);
    spin_unlock(&dcache_lock);
}

void orv_kernel_fs_client_cache_name_dentry_instantiate(struct dentry *dentry, orv_fs_client_packed_args_t *args)
{
    orv_fs_client_cache_orvnode_t *node = args->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    orv_spinlock_lock(&node->spinlock);
    // The callback's type and expiry are copied under one hold of the orvnode lock so that they
    // match, and the lock is released before d_lock is taken.
    const bool held = node->callback.cb_type != 0;
    const unsigned long expiry = node->callback.cb_exp_time.ts_sec;
    orv_spinlock_unlock(&node->spinlock);
    spin_lock(&dentry->d_lock);
    // With a callback expiring at 5000, d_time becomes 5000 and NO_EXPIRY is cleared. Without one,
    // d_time is 0 and every use of the name asks the file manager.
    if (held) {
        dentry->d_time = expiry;
        clear_flags(dentry, ORV_DCACHE_NO_EXPIRY);
    } else {
        set_flags(dentry, ORV_DCACHE_NO_EXPIRY);
        dentry->d_time = 0;
    }
    spin_unlock(&dentry->d_lock);
    if (!held)
        ORV_FS_CLIENT_OPSTAT_INC(name_cache__no_cb_disconnect_name__create);
    // Comes after the expiry is set, so the name does not turn positive with a stale d_time or
    // flag.
    d_instantiate(dentry, orv_kernel_fs_client_inode_of(node));
    _orv_kernel_fs_client_cache_name_add_trace(nullptr, node, dentry, 412);
}

// An object gives an alias entry, and a child entry too if the directory is known; no object means
// a negative name. The info entry follows in all three cases.
void _orv_kernel_fs_client_cache_name_add_trace(orv_fs_client_cache_orvnode_t *dir,
                                                orv_fs_client_cache_orvnode_t *obj, struct dentry *dentry, int line)
{
    if (!orv_fs_client_trace_on(TRACE_SET))
        return;
    if (obj != nullptr) {
        if (dir != nullptr)
            trace_name(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__CHILD, dir, dentry);
        trace_name(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__ALIAS, obj, dentry);
    } else {
        trace_name(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__NEG_CHILD, dir, dentry);
    }
    // The dentry address and d_time are cut to their low 32 bits: 0xffff810012345678 is recorded
    // as 0x12345678.
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__INFO,
                                                  obj != nullptr ? &obj->obj_id : nullptr, (orv_uint32_t)line,
                                                  (orv_uint32_t)(uintptr_t)dentry, (orv_uint32_t)dentry->d_time,
                                                  dentry->d_flags.load());
}

/* ---- the layer ---- */

orv_status_t orv_fs_client_cache_name_real_init(void) { return ORV_OK; }
// Nothing to undo: the names live in the kernel's dentry cache, and this layer's start sets up
// nothing of its own.
void orv_fs_client_cache_name_real_shutdown(void) {}

static orv_layer_t orv_fs_client_cache_name_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_cache_name_init", "orv_fs_client_cache_name_shutdown", orv_fs_client_cache_name_real_init,
    orv_fs_client_cache_name_real_shutdown, orv_fs_client_cache_name_shutdown_auto,
    orv_fs_client_cache_name_module_lock__init_once_proc);

// Handed to the layer's initializer above, as the procedure that creates its module lock.
void orv_fs_client_cache_name_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_cache_name_layer);
}
orv_status_t orv_fs_client_cache_name_init(void) { return orv_layer_init(&orv_fs_client_cache_name_layer); }
void orv_fs_client_cache_name_shutdown(void) { orv_layer_shutdown(&orv_fs_client_cache_name_layer); }
void orv_fs_client_cache_name_shutdown_auto(void *) { orv_fs_client_cache_name_shutdown(); }
orv_bool_t orv_fs_client_cache_name_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_cache_name_layer);
}
// The client core starts the layer this way, right after the orvnode layer, and the shutdown list
// then takes care of stopping it.
orv_status_t orv_fs_client_cache_name_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_cache_name_layer, sl);
}
