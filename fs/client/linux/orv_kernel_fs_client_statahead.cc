/* Statahead into the name cache (see orv_kernel_fs_client_statahead.h). */
#include "fs/client/linux/orv_kernel_fs_client_statahead.h"

#include "common/orv_assert.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// Turns the answer of a prefetch into a dentry, so that a later lookup of the name can find it in
// the kernel's name cache. The work function finds the parent dentry, stops if the name is already
// cached, and otherwise allocates a dentry that starts out dead. It then attaches the inode, or
// switches to an existing alias of a directory, and revives the dentry only if object and
// directory are unchanged since the prefetch. All its paths leave through one exit, which drops
// the parent and, if still held, the object. The other functions hold or drop a queued prefetch's
// dentry and prune a mount's unused ones.
constexpr orv_uint32_t STATAHEAD_TRACE_SET = ORV_FS_CLIENT_TRACE_SET_DIR_FILE;

// node may be null: the work function traces an uncacheable answer even when it came without an
// object.
void statahead_trace(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t v)
{
    ORV_FS_CLIENT_TRACE(STATAHEAD_TRACE_SET, orv_fs_client_trace_insert__type_data_64_impl(
                                                 msg, node != nullptr ? &node->obj_id : nullptr, v, 0));
}

// Any other callback type sends the work function to its exit with nothing entered.
bool cacheable(orv_uint32_t cb_type)
{
    return cb_type == ORV_FM_CB_TYPE_EX || cb_type == ORV_FM_CB_TYPE_RO || cb_type == ORV_FM_CB_TYPE_CW;
}

/* The directory's dentry the name goes under: the one the prefetch
 * holds, else an alias of the directory (a reference either way). */
struct dentry *parent_of(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_statahead_op_t *op)
{
    if (op->dentry != nullptr)
        return dget(static_cast<struct dentry *>(op->dentry));
    struct inode *inode = orv_kernel_fs_client_inode_of(dir);
    // Null when the directory has no inode or no cached alias; the caller then enters nothing.
    return inode != nullptr ? d_find_alias(inode) : nullptr;
}

/* Whether the silly-renamed file's hidden name is this one. */
bool is_hidden_name(orv_fs_client_cache_orvnode_t *obj, const orv_uint8_t *name, orv_uint32_t len)
{
    if (obj->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return false;
    orv_spinlock_lock(&obj->spinlock);
    const orv_fs_client_llapi_silly_rename_t *sr = obj->u.file.silly_rename;
    // The stored name has one more byte in front, hence len + 1 and the compare from path + 1: a
    // 4-byte name can match only a stored length of 5. The spin lock is held across all the tests
    // so that they see one silly_rename record.
    const bool same = sr != nullptr && sr->name != nullptr && sr->name->length == len + 1 &&
                      memcmp(sr->name->path + 1, name, len) == 0;
    orv_spinlock_unlock(&obj->spinlock);
    return same;
}

} // namespace

void orv_kernel_fs_client_statahead_name_cache_work(orv_fs_client_cache_orvnode_t *dir,
                                                    orv_fs_client_llapi_realm_mountpoint_t *,
                                                    orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_statahead_op_t *op = orv_fs_client_statahead_op(pa);
    orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    // The prefetch's reference moves into this flag, and the word in op is zeroed so that it is
    // not released a second time. The flag turns false wherever the reference is given away, and
    // finish releases what is left.
    bool obj_held = op->holds_orvnode != 0 && obj != nullptr;
    op->holds_orvnode = 0;
    struct dentry *parent = nullptr;
    struct dentry *d = nullptr;
    struct inode *inode = obj != nullptr ? orv_kernel_fs_client_inode_of(obj) : nullptr;
    const orv_fs_client_coherent_result_t &slot = pa->coherent[ORV_FS_CLIENT_ORVNODE_TO];
    if (obj == nullptr || inode == nullptr || !cacheable(slot.cb_type)) {
        ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__cohget_uncacheable);
        statahead_trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__WORK__NAME_UNCACHEABLE, obj, slot.cb_type);
        goto finish;
    }
    ORV_FS_CLIENT_OPSTAT_INC(statahead__closure__cohget_cacheable);
    if ((parent = parent_of(dir, op)) == nullptr)
        goto finish;
    {
        // The enclosing braces end the scope of q and found before finish; without them the gotos
        // above would jump over an initialisation, which C++ forbids. The same holds for the block
        // with reused.
        struct qstr q;
        q.name = op->name;
        q.len = op->name_len;
        // This must be the hash the kernel's path walk computes for the name, or the new dentry
        // would sit where no lookup finds it.
        q.hash = full_name_hash(op->name, op->name_len);
        struct dentry *found = d_lookup(parent, &q);
        if (found != nullptr) {
            const bool positive = found->d_inode != nullptr;
            if (positive)
                ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__found_pos_name);
            else
                ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__found_neg_name);
            statahead_trace(positive ? ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__WORK__FOUND_POS_NAME
                                     : ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__WORK__FOUND_NEG_NAME,
                            obj, 0);
            dput(found); /* an existing entry is never replaced */
            goto finish;
        }
        ORV_FS_CLIENT_OPSTAT_INC(statahead__closure__dlookup_found_nothing);
        // Returned with one reference, which is the one dropped at the end, and not yet visible to
        // lookups.
        d = d_alloc(parent, &q);
        if (d == nullptr) {
            ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__dalloc_failed);
            statahead_trace(ORV_FS_CLIENT_TRACE_MSG_STATAHEAD__WORK__ALLOC_FAILED, obj, 0);
            goto finish;
        }
    }
    /* Dead until the answer is proven below: a revalidation meanwhile
     * fails at once. */
    spin_lock(&d->d_lock);
    d->d_flags.fetch_or(ORV_DCACHE_DEAD);
    d->d_time = 0;
    spin_unlock(&d->d_lock);
    d->d_op = &orv_kernel_fs_client_common_dops;
    d->d_fsdata = nullptr;
    // Marked before d_add shows the dentry to others, so that the hidden name is not seen without
    // its flags.
    if (is_hidden_name(obj, op->name, op->name_len)) {
        d->d_flags.fetch_or(ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_SILLY_NAME);
        ORV_FS_CLIENT_OPSTAT_INC(statahead__closure__parse_silly_rename);
    }
    {
        bool reused = false;
        if (S_ISDIR(inode->i_mode)) {
            // Linux expects a directory to have a single dentry, so an alias that already exists
            // takes the place of the new one.
            struct dentry *alias = orv_kernel_fs_client_cache_name_coalesce_dentry_alias(inode, d);
            if (IS_ERR(alias)) {
                /* The directory lies above the name: nothing entered. */
                ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__unsafe);
                orv_spinlock_lock(&obj->spinlock);
                obj->sys_specific.flags &= ~(orv_uint32_t)ORV_FS_CLIENT_STATAHEAD_PENDING_MARK;
                orv_spinlock_unlock(&obj->spinlock);
                // d was not added, so this frees it. obj_held is still true, and finish releases
                // the object.
                dput(d);
                goto finish;
            }
            if (alias != nullptr) {
                dput(d);
                d = alias;
                reused = true;
                orv_fs_client_cache_orvnode_shared_release(obj); /* the alias holds its own */
                obj_held = false;
            }
        }
        if (!reused) {
            d_add(d, inode); /* the object's reference passes to the dentry */
            obj_held = false;
            _orv_kernel_fs_client_cache_name_add_trace(dir, obj, d, __LINE__);
        }
        orv_spinlock_lock(&dir->spinlock);
        // Both figures are read under one hold of the directory's lock, which is dropped before
        // the object's lock is taken, so the two do not nest.
        const bool dir_same = dir->cb_fm_generation == op->dir_fm_generation && dir->u.dir.counter0 == op->dir_counter;
        orv_spinlock_unlock(&dir->spinlock);
        orv_spinlock_lock(&obj->spinlock);
        // The mark is tested here and cleared below under the same hold of the object's lock. A
        // name removal therefore clears it either before the test, and the dentry stays dead, or
        // after the decision is complete.
        const bool pending = (obj->sys_specific.flags & ORV_FS_CLIENT_STATAHEAD_PENDING_MARK) != 0;
        spin_lock(&d->d_lock);
        // If the prefetch recorded counter 3 and the directory now stands at 4, the name is not
        // revived, although the answer itself was cacheable.
        if (pending && dir_same) {
            ORV_FS_CLIENT_OPSTAT_INC(statahead__successful);
            d->d_flags.fetch_and(~(unsigned int)ORV_DCACHE_DEAD);
            // An alias can bring these flags from its earlier use, so they go. On a new dentry
            // ORV_DCACHE_DELETE_ON_PUT can only stem from the hidden-name test above and has to
            // stay.
            if (reused)
                d->d_flags.fetch_and(~(unsigned int)(ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_REMOVED |
                                                     ORV_DCACHE_NO_EXPIRY));
            d->d_time = (unsigned long)slot.cb_expiry.ts_sec;
        } else {
            /* A new dentry also stays dead: its first use looks it up. */
            d->d_flags.fetch_or(ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
            ORV_FS_CLIENT_OPSTAT_INC(statahead__closure_abort__unsafe);
        }
        spin_unlock(&d->d_lock);
        ORV_FS_CLIENT_TRACE(STATAHEAD_TRACE_SET, orv_fs_client_trace_insert__type_data_32_impl(
                                                     ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__INFO,
                                                     &obj->obj_id, (orv_uint32_t)__LINE__, (orv_uint32_t)(uintptr_t)d,
                                                     (orv_uint32_t)d->d_time, d->d_flags.load()));
        obj->sys_specific.flags &= ~(orv_uint32_t)ORV_FS_CLIENT_STATAHEAD_PENDING_MARK;
        orv_spinlock_unlock(&obj->spinlock);
    }
    dput(d); /* statahead keeps no reference */
finish:
    if (parent != nullptr)
        dput(parent);
    if (obj_held)
        orv_fs_client_cache_orvnode_shared_release(obj);
}

void orv_kernel_fs_client_statahead_take_refs(void *dentry)
{
    auto *d = static_cast<struct dentry *>(dentry);
    // Tested before dget, which would raise the count and hide the mistake.
    if (d->d_count.load() == 0)
        orv_panic("statahead: a reference on a dentry nobody holds");
    (void)dget(d);
}

void orv_kernel_fs_client_statahead_drop_refs(void *dentry) { dput(static_cast<struct dentry *>(dentry)); }

void orv_kernel_fs_client_statahead_flush_name_cache(orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    // sys_mount is filled in by orv_kernel_fs_client_super_set_super; until then there is no super
    // block to prune.
    if (mp->sys_mount != nullptr)
        shrink_dcache_sb(static_cast<struct super_block *>(mp->sys_mount));
}
