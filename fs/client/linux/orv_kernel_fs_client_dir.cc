/* The directory's lookup, listing and fsync and the common dentry
 * operations (see orv_kernel_fs_client_dir.h). */
#include "fs/client/linux/orv_kernel_fs_client_dir.h"

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/linux/orv_kernel_fs_client_vfs_frame.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_dir_fmdircheck.h"
#include "fs/client/orv_fs_client_llapi_dir_fmlookup.h"
#include "fs/client/orv_fs_client_llapi_dir_fmreaddir.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_dir_get_dirents.h"
#include "fs/client/orv_fs_client_llapi_dir_search.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

// Serves lookup, listing, name revalidation and fsync for directories on top of the client
// engines. Lookup and listing each open a call frame, make the directory coherent, then either
// parse the directory on the client or ask the file manager, and loop back to retry while the
// frame says so. Lookup leaves its answer in the dentry as an expiry second and flags;
// revalidation later reads those under the dentry's lock to decide between trusting the name,
// asking again and dropping it. The callback type from the coherent get steers both the
// client-or-manager choice and how long a negative name lives, so that get has to come first.
constexpr orv_uint32_t DIR_TRACE_SET = ORV_FS_CLIENT_TRACE_SET_DIR_FILE;
/* The coherent get of a directory: its callback. */
constexpr orv_uint8_t DIR_COHERENT_TYPE = ORV_FS_CLIENT_COHERENT_CB;
/* The coherent get of a name the parser found: its callback and
 * attributes over the whole object. */
constexpr orv_uint32_t FOUND_ATTR_MASK = 0xc0000000u;
constexpr orv_uint8_t FOUND_COHERENT_TYPE = 209;
// The largest signed 64-bit value, so a range from 0 to here covers every offset a file position
// can hold.
constexpr orv_uint64_t FOUND_RANGE_END = 0x7fffffffffffffffull;
/* Lookup flags of the glue's searches and lookups. */
constexpr orv_uint32_t LOOKUP_FLAGS = ORV_FS_CLIENT_FMLOOKUP_FLAG_LOOKUP_NODE;
/* The directory check after a parse error of a lookup (48) or a listing
 * (80): in an extra state, so the call's own survives. */
constexpr orv_uint32_t DIRCHECK_LOOKUP = ORV_FS_CLIENT_FMDIRCHECK_EXTRA | ORV_FS_CLIENT_FMDIRCHECK_SEARCH;
constexpr orv_uint32_t DIRCHECK_READDIR = ORV_FS_CLIENT_FMDIRCHECK_EXTRA | ORV_FS_CLIENT_FMDIRCHECK_READDIR;
// Longer names are refused when the frame copies the name, before an engine sees it.
constexpr orv_uint32_t DIR_NAME_MAX_BYTES = 255;
// The value of DT_DIR in the Linux directory entry interface; only the two dot entries use it
// here.
constexpr unsigned DT_DIRECTORY = 4;
/* Entries one file-manager readdir asks for. */
constexpr orv_uint32_t READDIR_BATCH = 64;
/* Decision points of the revalidation's trace. */
enum : orv_uint32_t { RV_DEAD = 1, RV_FRESH, RV_NEGATIVE, RV_SNAPSHOT, RV_ASKED, RV_OTHER, RV_FAILED };

// Flag changes are atomic because d_flags is also loaded without the dentry's lock, as in the
// traces. Callers here still hold d_lock, so that the flags and d_time change together for
// revalidation.
void dir_set_flags(struct dentry *d, unsigned int flags) { d->d_flags.fetch_or(flags); }
void dir_clear_flags(struct dentry *d, unsigned int flags) { d->d_flags.fetch_and(~flags); }

// A null node is allowed and is traced without an object id.
void dir_trace64(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(DIR_TRACE_SET, orv_fs_client_trace_insert__type_data_64_impl(
                                           msg, node != nullptr ? &node->obj_id : nullptr, v1, v2));
}
void trace32(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint32_t a, orv_uint32_t b, orv_uint32_t c,
             orv_uint32_t d)
{
    ORV_FS_CLIENT_TRACE(DIR_TRACE_SET, orv_fs_client_trace_insert__type_data_32_impl(
                                           msg, node != nullptr ? &node->obj_id : nullptr, a, b, c, d));
}
/* The dentry-state record. */
void trace_state(orv_fs_client_cache_orvnode_t *node, orv_uint32_t point, struct dentry *d)
{
    // The dentry's address is cut to its low 32 bits here, enough to match records with each other
    // but not to be used as a pointer.
    trace32(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__NAME_CACHE__INFO, node, point, (orv_uint32_t)(uintptr_t)d,
            (orv_uint32_t)d->d_time, d->d_flags.load());
}

/* The callback held on the node and its expiry (seconds), under its spin
 * lock. */
orv_uint32_t held_callback(orv_fs_client_cache_orvnode_t *node, unsigned long *expiry)
{
    // Type and expiry are read under one hold of the lock, so they belong to the same callback.
    // The answer may be out of date once the lock is dropped. The expiry is written even when no
    // callback is held, so callers test the type first.
    orv_spinlock_lock(&node->spinlock);
    const orv_uint32_t type = node->callback.cb_type;
    *expiry = (unsigned long)node->callback.cb_exp_time.ts_sec;
    orv_spinlock_unlock(&node->spinlock);
    return type;
}

bool dir_deleted(orv_fs_client_cache_orvnode_t *node)
{
    // A snapshot of the flag: the directory may still be removed right after, in which case the
    // engines have to report it.
    orv_spinlock_lock(&node->spinlock);
    const bool gone = (node->sys_specific.flags & ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED) != 0;
    orv_spinlock_unlock(&node->spinlock);
    return gone;
}

/* Makes slot coherent with the directory's callback (flag byte 1). */
orv_status_t dir_coherent(orv_fs_client_packed_args_t *pa, orv_uint8_t slot)
{
    // The packed arguments are reused between engine calls and passes, so the range and op word of
    // an earlier request are cleared first. The callback obtained is read from
    // pa->coherent[slot].cb_type, and only after this returned ORV_OK.
    pa->op_word0 = 0;
    pa->offset = 0;
    pa->length = 0;
    pa->coherent_req.type = DIR_COHERENT_TYPE;
    return orv_fs_client_coherent_get(pa, slot, nullptr, nullptr, nullptr);
}

/* The directory's cached length (and format word) from its attributes. */
orv_status_t dir_length(orv_fs_client_packed_args_t *pa, orv_uint8_t slot, orv_uint64_t *len, orv_uint16_t *format)
{
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[slot];
    // The attribute request's arguments live inside the packed arguments and may hold leftovers,
    // so they are zeroed before the acquire.
    memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(*orv_fs_client_llapi_getattr(pa)));
    const orv_status_t rc = orv_fs_client_llapi_attrib_acquire(pa, slot, nullptr);
    // On failure nothing was acquired: the outputs stay untouched and there is no release.
    if (rc != ORV_OK)
        return rc;
    *len = dir->attribs.cached_length;
    // The format is optional; the search passes null, the listing wants it. Both values are copied
    // out before the release, since the attributes are only held steady between acquire and
    // release.
    if (format != nullptr)
        *format = dir->attr.dir_version;
    orv_fs_client_llapi_attrib_release(dir);
    return ORV_OK;
}

orv_uint64_t cached_length(orv_fs_client_cache_orvnode_t *node)
{
    // Gives the length as cached, without refreshing it, unlike dir_length. That is enough for
    // choosing a path or giving a size hint. It takes a mutex, so it must not be called with a
    // spin lock held.
    orv_mutex_lock(&node->attribs.lock);
    const orv_uint64_t len = node->attribs.cached_length;
    orv_mutex_unlock(&node->attribs.lock);
    return len;
}

/* Snapshot contents are read through the map of their snapshot. */
int snapshot_map(orv_kernel_fs_client_vfs_frame_t *f, orv_fs_client_cache_orvnode_t *dir, int err_if_missing)
{
    // Taken at most once per frame: a retry finds f->snapmap set and keeps the map. Directories
    // outside a snapshot go on with a null map.
    if (!dir->in_snapshot || f->snapmap != nullptr)
        return 0;
    const orv_status_t rc =
        orv_fs_client_llapi_snapshot_snapmap_get(dir, &dir->u.dir.snapshot_id, nullptr, nullptr, nullptr, &f->snapmap);
    if (rc == ORV_OK)
        return 0;
    // The field goes back to null on failure, so it never names a map that was not obtained.
    // Lookup passes ENOENT as the errno to report, while a listing passes 0 and gets the status
    // converted as usual.
    f->snapmap = nullptr;
    return err_if_missing != 0 ? ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(f, rc, err_if_missing, ORV_TRUE)
                               : ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(f, rc, ORV_TRUE);
}

/* A silly-renamed file found under its hidden name. */
void mark_silly_name(orv_fs_client_cache_orvnode_t *obj, struct dentry *d)
{
    // Only regular file objects carry a silly rename, and a dentry already marked needs no second
    // look.
    if (obj->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE || (d->d_flags.load() & ORV_DCACHE_SILLY_NAME))
        return;
    bool same = false;
    // The silly-rename record hangs off the node, so it is read and compared under the node's
    // lock. That lock is dropped before d_lock is taken; the two are not nested.
    orv_spinlock_lock(&obj->spinlock);
    // The stored length counts the tag byte: for a dentry name of 12 bytes the record must have
    // length 13, and bytes 1 to 12 are compared. The length test comes first, so the compare stays
    // inside both names.
    const orv_fs_client_llapi_silly_rename_t *sr = obj->u.file.silly_rename;
    /* The hidden name is tagged: its first byte is the encoding. */
    if (sr != nullptr && sr->name != nullptr && sr->name->length == d->d_name.len + 1)
        same = memcmp(sr->name->path + 1, d->d_name.name, d->d_name.len) == 0;
    orv_spinlock_unlock(&obj->spinlock);
    if (!same)
        return;
    // Both flags are set in one hold: the name is dropped on its last put, and the silly mark
    // tells revalidate_at_fm to keep it that way even when a callback is held.
    spin_lock(&d->d_lock);
    dir_set_flags(d, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_SILLY_NAME);
    spin_unlock(&d->d_lock);
    ORV_FS_CLIENT_OPSTAT_INC(dir_search__parse_silly_rename);
}

/* The expiry of a positive name: the callback's, or none (asked each
 * use). reused: an alias that moved here. */
void set_positive_expiry(orv_fs_client_cache_orvnode_t *obj, struct dentry *d, bool reused)
{
    // The callback is fetched before d_lock is taken, which keeps the node's lock and the dentry's
    // lock apart.
    unsigned long expiry = 0;
    const bool held = held_callback(obj, &expiry) != ORV_FM_CB_TYPE_NONE;
    spin_lock(&d->d_lock);
    if (held) {
        // An alias may carry flags from its earlier life, for example dead or removed, which would
        // make revalidation reject it at once. A fresh dentry is left as it is, so a mark just set
        // by mark_silly_name survives.
        if (reused)
            dir_clear_flags(d, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_DEAD | ORV_DCACHE_REMOVED | ORV_DCACHE_NO_EXPIRY);
        d->d_time = expiry;
    } else {
        // Without a callback nothing would tell this client of a change. The zero time and the
        // flag each defeat the fast path of revalidation, so the next use asks the file manager.
        dir_set_flags(d, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
        d->d_time = 0;
    }
    spin_unlock(&d->d_lock);
    if (!held)
        ORV_FS_CLIENT_OPSTAT_INC(name_cache__no_cb_disconnect_name__lookup);
}

/* A positive answer into the cache; the object's reference passes to the
 * dentry (or is dropped for an alias, which holds its own, or for a
 * directory lying above the name, ERR_PTR(-ELOOP)). */
struct dentry *add_positive(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_cache_orvnode_t *obj,
                            struct dentry *dentry, const struct dentry_operations *dops)
{
    // Returns null when the given dentry itself was entered, the alias to use in its place, or an
    // error pointer. Callers must test with IS_ERR, as null is a success.
    struct inode *inode = orv_kernel_fs_client_inode_of(obj);
    mark_silly_name(obj, dentry);
    // The operations are set before d_add, because from then on other lookups can find the dentry
    // and call them.
    dentry->d_op = dops;
    dentry->d_fsdata = nullptr;
    struct dentry *alias = nullptr;
    // Linux wants a directory to have a single place in the tree, so an existing dentry of it is
    // looked for and reused. Files may have many names (hard links) and skip this.
    if (S_ISDIR(inode->i_mode))
        alias = orv_kernel_fs_client_cache_name_coalesce_dentry_alias(inode, dentry);
    if (IS_ERR(alias)) {
        /* The directory lies above the name: not entered. */
        orv_fs_client_cache_orvnode_shared_release(obj);
        return alias;
    }
    if (alias != nullptr) {
        orv_fs_client_cache_orvnode_shared_release(obj);
        set_positive_expiry(obj, alias, true);
        _orv_kernel_fs_client_cache_name_add_trace(dir, obj, alias, __LINE__);
        return alias;
    }
    // The expiry goes in before d_add hashes the dentry, so no one can find the name with an unset
    // time.
    set_positive_expiry(obj, dentry, false);
    d_add(dentry, inode);
    _orv_kernel_fs_client_cache_name_add_trace(dir, obj, dentry, __LINE__);
    return nullptr;
}

/* A negative answer: under an RO callback on the directory it lives as
 * long as the directory's own name, otherwise it is asked every use. */
void add_negative(orv_fs_client_cache_orvnode_t *dir, orv_uint32_t dir_cb, struct dentry *dentry)
{
    dentry->d_op = &orv_kernel_fs_client_common_dops;
    dentry->d_fsdata = nullptr;
    spin_lock(&dentry->d_lock);
    // An RO callback on the directory means its names cannot change unnoticed, so the absence is
    // good until the parent's own expiry. With a parent time of 500 the name is fresh at second
    // 499 and expired at 500.
    if (dir_cb == ORV_FM_CB_TYPE_RO) {
        dentry->d_time = dentry->d_parent->d_time;
    } else {
        dir_set_flags(dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
        dentry->d_time = 0;
    }
    spin_unlock(&dentry->d_lock);
    // Adding a null inode is what makes the dentry negative.
    d_add(dentry, nullptr);
    _orv_kernel_fs_client_cache_name_add_trace(dir, nullptr, dentry, __LINE__);
}

/* The directory check after a parse error (once per call), then a retry:
 * the check's converted status. With a check run already: the error's. */
int check_and_retry(orv_kernel_fs_client_vfs_frame_t *f, orv_fs_client_cache_orvnode_t *dir, orv_status_t rc,
                    orv_uint32_t flags)
{
    // The flag limits the check to one per frame and so keeps a persistent parse error from
    // looping. It also steers the next pass: resolve and the listing no longer parse on the client
    // once it is set.
    if (f->flags & ORV_KERNEL_FS_CLIENT_VFS_FRAME_DIRCHECK_RUN)
        return ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(f, rc, ORV_FALSE);
    f->flags |= ORV_KERNEL_FS_CLIENT_VFS_FRAME_DIRCHECK_RUN;
    orv_fs_client_packed_args_t *pa = f->pa;
    // The check expects its directory in the TO entry, which a lookup uses for the answer, so the
    // caller's value is put back whatever the check returns.
    orv_fs_client_cache_orvnode_t *saved = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = dir; /* the check's directory */
    rc = orv_fs_client_llapi_dir_fmdircheck(pa, flags, nullptr);
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = saved;
    if (rc != ORV_OK)
        return ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(f, rc, ORV_FALSE);
    f->flags |= ORV_KERNEL_FS_CLIENT_VFS_FRAME_RETRY;
    return 0;
}

/* Resolves the name: on the client when the directory is small, held EX
 * or RO and parseable (no check run), else at the file manager. 0 with
 * the object (referenced) in entry 0, or the engine's status. */
orv_status_t resolve(orv_kernel_fs_client_vfs_frame_t *f, orv_fs_client_cache_orvnode_t *dir, orv_uint32_t dir_cb)
{
    orv_fs_client_packed_args_t *pa = f->pa;
    // With no mount point the threshold is 0. No unsigned length is below 0, so such a directory
    // is resolved at the file manager.
    const orv_uint64_t threshold = dir->mountpoint != nullptr ? dir->mountpoint->dir_caching_threshold : 0;
    orv_uint64_t len = 0;
    orv_status_t rc;
    const bool held = dir_cb == ORV_FM_CB_TYPE_EX || dir_cb == ORV_FM_CB_TYPE_RO;
    const bool parseable = orv_fs_client_llapi_parse_version_is_compatible(dir) != ORV_FALSE;
    const orv_uint64_t cached = cached_length(dir);
    // With a threshold of 1000, a cached length of 999 may be searched here while 1000 goes to the
    // file manager. The callback is required because a local search trusts cached directory
    // contents.
    if (cached < threshold && held && parseable && !(f->flags & ORV_KERNEL_FS_CLIENT_VFS_FRAME_DIRCHECK_RUN)) {
        // The length is taken again through a proper acquire, since the cached one used for the
        // choice may be out of date and the search needs the real end of the directory.
        if ((rc = dir_length(pa, ORV_FS_CLIENT_ORVNODE_TP, &len, nullptr)) != ORV_OK)
            return rc;
        orv_uint32_t seen_enoent = 0;
        auto *s = orv_fs_client_llapi_dir_search_of(pa);
        memset(s, 0, sizeof(*s));
        s->name = f->names[0];
        s->snapmap = f->snapmap;
        s->dir_len = len;
        s->parse_flags = LOOKUP_FLAGS;
        s->seen_enoent = &seen_enoent;
        /* The search's directory is entry 0 and its answer entry 1. */
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = dir;
        rc = orv_fs_client_llapi_dir_search(pa, nullptr);
        // The search wants the directory in TO and answers in TP, the reverse of the file
        // manager's lookup. The entries are swapped back here so the caller finds the directory in
        // TP and the object in TO on either path; after a failure TO is null.
        orv_fs_client_cache_orvnode_t *found = rc == ORV_OK ? pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] : nullptr;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = dir;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = found;
        // Puts the call's own operation code back after the engine, as the other path does.
        pa->op = ORV_FS_CLIENT_OP__DIR__SEARCH;
        return rc;
    }
    ORV_FS_CLIENT_OPSTAT_INC(attrib__nc_skip_fmlookup);
    auto *g = orv_fs_client_llapi_dir_fmlookup_of(pa);
    memset(static_cast<void *>(g), 0, sizeof(*g));
    g->name = f->names[0];
    g->snapmap = f->snapmap;
    g->dir_size = cached;
    g->flags = LOOKUP_FLAGS;
    // The file manager is told of the size only through the cached length. A small directory that
    // came here for lack of a callback or after a check does not get the flag.
    if (cached >= threshold)
        g->flags |= ORV_FS_CLIENT_FMLOOKUP_FLAG_LARGE_DIR;
    rc = orv_fs_client_llapi_dir_fmlookup(pa, nullptr);
    pa->op = ORV_FS_CLIENT_OP__DIR__SEARCH;
    return rc;
}

bool is_snapshot_name(const struct dentry *d)
{
    // The length is tested first, so the compare reads only bytes that exist. A name such as
    // ".snapshots" (10 bytes) does not match.
    return d->d_name.len == 9 && memcmp(d->d_name.name, ".snapshot", 9) == 0;
}

/* Whether the directory lies outside its realm's root volume. */
bool outside_root_volume(orv_fs_client_cache_orvnode_t *dir)
{
    // Without a realm there is no root volume to compare with, and ".snapshot" is looked up like
    // an ordinary name.
    if (dir->realm == nullptr)
        return false;
    const orv_stor_obj_id_t &root = dir->realm->root_obj_id;
    return dir->obj_id.dev_id != root.dev_id || dir->obj_id.grp_id != root.grp_id;
}

} // namespace

struct dentry *orv_kernel_fs_client_dir_iops_lookup(struct inode *dir, struct dentry *dentry, struct nameidata *nd)
{
    // The plain entry point matches the kernel's operation table; the work is in the underscored
    // twin, which does not use the nameidata.
    return _orv_kernel_fs_client_dir_iops_lookup(dir, dentry, nd);
}

struct dentry *_orv_kernel_fs_client_dir_iops_lookup(struct inode *dir_inode, struct dentry *dentry,
                                                     struct nameidata *)
{
    orv_fs_client_cache_orvnode_t *dir = orv_kernel_fs_client_orvnode_of(dir_inode);
    dir_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__LOOKUP__START, dir, (orv_uint64_t)(uintptr_t)dentry, 0);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__dir_lookup);
    orv_kernel_fs_client_vfs_frame_t f;
    int err = orv_kernel_fs_client_vfs_frame_begin(&f, &orv_fs_client_opstats_syscall.lookup, dir_inode,
                                                   ORV_FS_CLIENT_OP__DIR__SEARCH, 0);
    // A frame that could not begin is not ended: this path returns directly and skips the retry
    // and end steps.
    if (err != 0) {
        dir_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__LOOKUP__STOP, dir, 0, (orv_uint64_t)-err);
        return (struct dentry *)ERR_PTR(err);
    }
    orv_fs_client_packed_args_t *pa = f.pa;
    struct dentry *result = nullptr;
retry:
    // Each pass sets both entries anew, because the engines and the check of the previous pass
    // used them.
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = dir;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = nullptr;
    if ((err = snapshot_map(&f, dir, ENOENT)) != 0)
        goto out;
    orv_kernel_fs_client_vfs_frame_hold_dir(&f, dir);
    if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) != 0)
        goto out;
    // Tested again on every pass, as the directory may have been removed while an earlier one ran.
    if (dir_deleted(dir)) {
        err = -ENOENT;
        goto out;
    }
    {
        // The block keeps these variables out of scope at the label below, which C++ requires for
        // the earlier jumps over their initialisation.
        orv_status_t rc;
        orv_uint32_t dir_cb = ORV_FM_CB_TYPE_NONE;
        // A directory in another volume than the realm's root has its snapshot root acquired
        // directly, with no name resolution and no coherent get. If that fails with no entry,
        // dir_cb is still NONE, so the negative name is asked on every use.
        if (is_snapshot_name(dentry) && !dir->in_snapshot && outside_root_volume(dir)) {
            orv_fs_client_cache_orvnode_t *root = nullptr;
            rc = orv_fs_client_llapi_snapshot_root_acquire(dir, &root);
            if (rc == ORV_OK) {
                // The target is held from before its inode is entered until after; the release
                // follows on success and on an error pointer alike.
                orv_kernel_fs_client_vfs_frame_hold_target(&f, root, ORV_FALSE);
                result = add_positive(dir, root, dentry, &orv_kernel_fs_client_snapshot_common_dops);
                orv_kernel_fs_client_vfs_frame_release_target(&f);
                if (IS_ERR(result)) {
                    err = (int)PTR_ERR(result);
                    result = nullptr;
                }
                goto out;
            }
        } else {
            if ((err = orv_kernel_fs_client_vfs_frame_name(&f, 0, dentry->d_name.name, dentry->d_name.len,
                                                           DIR_NAME_MAX_BYTES, ORV_FALSE)) != 0)
                goto out;
            if ((rc = dir_coherent(pa, ORV_FS_CLIENT_ORVNODE_TP)) != ORV_OK) {
                err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_TRUE);
                goto out;
            }
            dir_cb = pa->coherent[ORV_FS_CLIENT_ORVNODE_TP].cb_type;
            rc = resolve(&f, dir, dir_cb);
        }
        // The object's reference moves into obj and the entry is cleared, so there is one owner to
        // pass it to the dentry or give it back.
        orv_fs_client_cache_orvnode_t *obj = rc == ORV_OK ? pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] : nullptr;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = nullptr;
        if (rc == ORV_OK && obj != nullptr && orv_kernel_fs_client_inode_of(obj) != nullptr) {
            result = add_positive(dir, obj, dentry, &orv_kernel_fs_client_common_dops);
            if (IS_ERR(result)) {
                err = (int)PTR_ERR(result);
                result = nullptr;
            }
        } else if (rc == ORV_OK || rc == ORV_FS_CLIENT_E_NOENT) {
            // An object that has no inode cannot be entered as positive; its reference is dropped
            // and the name becomes negative, like a plain missing entry.
            if (obj != nullptr)
                orv_fs_client_cache_orvnode_shared_release(obj);
            add_negative(dir, dir_cb, dentry);
        } else if (rc == ORV_FS_CLIENT_E_PARSE_VERSION) {
            // No check is needed for a version mismatch: the next pass asks again whether the
            // directory is parseable and, if not, goes to the file manager.
            f.flags |= ORV_KERNEL_FS_CLIENT_VFS_FRAME_RETRY;
        } else if (rc == ORV_FS_CLIENT_E_PARSE) {
            err = check_and_retry(&f, dir, rc, DIRCHECK_LOOKUP);
        } else {
            err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
        }
    }
out:
    // The frame decides on another pass and may change err, so the result is settled only after
    // this loop and after the end of the frame.
    if (orv_kernel_fs_client_vfs_frame_again(&f, &err))
        goto retry;
    err = orv_kernel_fs_client_vfs_frame_end(&f, err);
    if (err != 0)
        result = (struct dentry *)ERR_PTR(err);
    dir_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__LOOKUP__STOP, dir, (orv_uint64_t)(uintptr_t)result,
                (orv_uint64_t)-err);
    return result;
}

int orv_kernel_fs_client_common_dops_revalidate(struct dentry *dentry, struct nameidata *nd)
{
    return _orv_kernel_fs_client_common_dops_revalidate(dentry, nd);
}

namespace {

/* Asks the file manager for the name under the parent: 1 the same object
 * (its expiry moved on), 0 gone or another object, or -errno. */
int revalidate_at_fm(struct dentry *dentry, orv_fs_client_cache_orvnode_t *parent, orv_fs_client_cache_orvnode_t *own)
{
    // The frame gets no statistics entry and no inode, and there is no retry loop: an error
    // becomes the answer of this one attempt.
    orv_kernel_fs_client_vfs_frame_t f;
    int err = orv_kernel_fs_client_vfs_frame_begin(&f, nullptr, nullptr, ORV_FS_CLIENT_OP__DIR__SEARCH, 0);
    if (err != 0)
        return err;
    orv_fs_client_packed_args_t *pa = f.pa;
    int result = 0;
    orv_status_t rc = ORV_OK;
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TP] = parent;
    if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) != 0) {
        result = err;
        goto out;
    }
    if ((rc = dir_coherent(pa, ORV_FS_CLIENT_ORVNODE_TP)) != ORV_OK)
        goto failed;
    if ((err = orv_kernel_fs_client_vfs_frame_name(&f, 0, dentry->d_name.name, dentry->d_name.len, DIR_NAME_MAX_BYTES,
                                                   ORV_FALSE)) != 0) {
        result = err;
        goto out;
    }
    {
        auto *g = orv_fs_client_llapi_dir_fmlookup_of(pa);
        memset(static_cast<void *>(g), 0, sizeof(*g));
        g->name = f.names[0];
        g->dir_size = cached_length(parent);
        // Without the lookup flags and a local search, the answer is the file manager's current
        // one, which is the point of asking.
        g->flags = 0; /* never searched on the client */
        if ((rc = orv_fs_client_llapi_dir_fmlookup(pa, nullptr)) != ORV_OK)
            goto failed;
    }
    {
        orv_fs_client_cache_orvnode_t *obj = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = nullptr;
        // Comparing pointers is enough, as the answer is a cache object and own is the one behind
        // the dentry. own is only compared; the reference to drop is the one the lookup returned,
        // for a match and for a different object alike.
        if (obj == own) {
            unsigned long expiry = 0;
            const bool held = held_callback(obj, &expiry) != ORV_FM_CB_TYPE_NONE;
            spin_lock(&dentry->d_lock);
            if (held) {
                dentry->d_time = expiry;
                // A name that had no callback before gets a normal lifetime again. Silly-renamed
                // names keep the delete-on-put flag, since their hidden name should not stay
                // cached after the last use.
                dir_clear_flags(dentry, ORV_DCACHE_NO_EXPIRY);
                if (!(dentry->d_flags.load() & ORV_DCACHE_SILLY_NAME))
                    dir_clear_flags(dentry, ORV_DCACHE_DELETE_ON_PUT);
            } else {
                dir_set_flags(dentry, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
                dentry->d_time = 0;
            }
            spin_unlock(&dentry->d_lock);
            if (!held)
                ORV_FS_CLIENT_OPSTAT_INC(name_cache__no_cb_disconnect_name__revalidate);
            result = 1;
        }
        if (obj != nullptr)
            orv_fs_client_cache_orvnode_shared_release(obj);
    }
    goto out;
failed:
    // A missing name is an answer (0, invalid), not an error; other statuses become a negative
    // errno.
    result = rc == ORV_FS_CLIENT_E_NOENT ? 0 : ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
out:
    // Cleanup runs on every path after a successful begin. The frame's own return value is ignored
    // so that the 1 or 0 decided above reaches the caller.
    orv_kernel_fs_client_vfs_frame_unwind(&f);
    (void)orv_kernel_fs_client_vfs_frame_end(&f, result);
    return result;
}

} // namespace

int _orv_kernel_fs_client_common_dops_revalidate(struct dentry *dentry, struct nameidata *)
{
    // Returns 1 for a usable name, 0 for one to be looked up again, or a negative errno. Both 0
    // and an error drop the dentry from the hash at the end.
    struct inode *inode = dentry->d_inode;
    orv_fs_client_cache_orvnode_t *own = inode != nullptr ? orv_kernel_fs_client_orvnode_of(inode) : nullptr;
    ORV_FS_CLIENT_TRACE(DIR_TRACE_SET,
                        orv_fs_client_trace_insert__type_data_string_impl(
                            ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DIRENT_REVALIDATE__NAME,
                            own != nullptr ? &own->obj_id : nullptr, dentry->d_name.name, dentry->d_name.len));
    if (own != nullptr)
        trace_state(own, 0, dentry);
    int result;
    orv_uint32_t point;
    bool no_expiry;
    // Flags and time are read under one hold so they fit together. no_expiry keeps its value from
    // here, even if asking the file manager clears the flag later.
    spin_lock(&dentry->d_lock);
    const unsigned int flags = dentry->d_flags.load();
    no_expiry = (flags & ORV_DCACHE_NO_EXPIRY) != 0;
    if (flags & ORV_DCACHE_DEAD) {
        spin_unlock(&dentry->d_lock);
        ORV_FS_CLIENT_OPSTAT_INC(name_cache__fail_d_revalidate);
        result = 0;
        point = RV_DEAD;
        goto decided;
    }
    // The expiry second itself no longer counts: with d_time 100 the name is fresh at 99 and asked
    // at 100. This is the path without any request.
    if (get_seconds() < dentry->d_time && !no_expiry) {
        spin_unlock(&dentry->d_lock);
        trace32(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DIRENT_REVALIDATE__RC, own, 1, RV_FRESH,
                (orv_uint32_t)(uintptr_t)dentry, (orv_uint32_t)(uintptr_t)inode);
        return 1;
    }
    spin_unlock(&dentry->d_lock);
    ORV_FS_CLIENT_OPSTAT_INC(name_cache__dentry_expired);
    // An expired negative name is not asked about here. Dropping it makes the kernel do a full
    // lookup, which enters a new answer.
    if (inode == nullptr) {
        result = 0;
        point = RV_NEGATIVE;
    } else {
        // A rename can change d_parent, so it is read and pinned under the lock. The reference
        // keeps the parent alive during the request and is dropped on both paths below.
        spin_lock(&dentry->d_lock);
        struct dentry *parent = dget((struct dentry *)dentry->d_parent);
        spin_unlock(&dentry->d_lock);
        orv_fs_client_cache_orvnode_t *pnode =
            parent->d_inode != nullptr ? orv_kernel_fs_client_orvnode_of(parent->d_inode) : own;
        // Directories inside a snapshot are still asked about; only other objects take this
        // shortcut.
        if (!S_ISDIR(inode->i_mode) && pnode->in_snapshot) {
            dput(parent);
            trace32(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DIRENT_REVALIDATE__RC, own, 1, RV_SNAPSHOT,
                    (orv_uint32_t)(uintptr_t)dentry, (orv_uint32_t)(uintptr_t)inode);
            return 1; /* snapshot contents never change */
        }
        result = revalidate_at_fm(dentry, pnode, own);
        dput(parent);
        point = result == 1 ? RV_ASKED : result == 0 ? RV_OTHER : RV_FAILED;
        // Reached for an error as well as for a changed name. Keeping a mounted-on directory turns
        // the result into 1, so the drop below is skipped, while the trace still shows the
        // original decision point. Otherwise unused children are pruned first.
        if (result <= 0 && S_ISDIR(inode->i_mode)) {
            /* A directory something is mounted on stays. */
            if (have_submounts(dentry))
                result = 1;
            else
                shrink_dcache_parent(dentry);
        }
    }
decided:
    // Dead names were already counted under their own counter, so they are left out here.
    if (result <= 0 && no_expiry && point != RV_DEAD)
        ORV_FS_CLIENT_OPSTAT_INC(name_cache__invalid_dentry);
    trace32(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DIRENT_REVALIDATE__RC, own, (orv_uint32_t)result, point,
            (orv_uint32_t)(uintptr_t)dentry, (orv_uint32_t)(uintptr_t)inode);
    if (result <= 0) {
        trace32(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DIRENT_REVALIDATE__INVALID, own,
                (orv_uint32_t)dentry->d_count.load(), (orv_uint32_t)(uintptr_t)(struct dentry *)dentry->d_parent,
                (orv_uint32_t)dentry->d_time, dentry->d_flags.load());
        // dcache_lock is taken before d_lock, the kernel's order for these two. The hashed state
        // is tested under both, as another thread may have dropped the name already.
        spin_lock(&dcache_lock);
        spin_lock(&dentry->d_lock);
        if (!d_unhashed(dentry))
            __d_drop(dentry);
        spin_unlock(&dentry->d_lock);
        spin_unlock(&dcache_lock);
    }
    return result;
}

// The kernel calls this when the last reference goes away; a nonzero answer makes it discard the
// dentry instead of caching it.
int orv_kernel_fs_client_common_dops_delete(struct dentry *dentry)
{
    return orv_kernel_fs_client_cache_name_d_delete(dentry);
}

int orv_kernel_fs_client_dir_fops_readdir(struct file *file, void *dirent, filldir_t filldir)
{
    struct inode *inode = file->f_path.dentry->d_inode;
    orv_fs_client_cache_orvnode_t *dir = orv_kernel_fs_client_orvnode_of(inode);
    dir_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__READDIR__START, dir, (orv_uint64_t)file->f_pos, 0);
    orv_kernel_fs_client_vfs_frame_t f;
    int err = orv_kernel_fs_client_vfs_frame_begin(&f, &orv_fs_client_opstats_syscall.readdir, inode,
                                                   ORV_FS_CLIENT_OP__DIR__READ, 0);
    if (err != 0) {
        dir_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__READDIR__STOP, dir, (orv_uint64_t)-err, 0);
        return err;
    }
    orv_fs_client_packed_args_t *pa = f.pa;
    // These live outside the retry loop because the sink and the engines work through their
    // addresses; every pass that reaches the engines sets them again.
    orv_uint64_t len = 0;
    orv_uint16_t format = 0;
    orv_uint64_t cookie = 0;
retry:
    pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = dir;
    if ((err = snapshot_map(&f, dir, 0)) != 0)
        goto out;
    orv_kernel_fs_client_vfs_frame_hold_dir(&f, dir);
    if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) != 0)
        goto out;
    // err is 0 at this point, so the caller sees an ordinary end of directory rather than an
    // error.
    if (dir_deleted(dir))
        goto out; /* a removed directory lists nothing */
    {
        orv_status_t rc;
        if ((rc = dir_coherent(pa, ORV_FS_CLIENT_ORVNODE_TO)) != ORV_OK) {
            err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
            goto out;
        }
        // Valid only after the coherent get above, which fills this entry for the TO slot.
        const orv_uint32_t dir_cb = pa->coherent[ORV_FS_CLIENT_ORVNODE_TO].cb_type;
        if (file->f_pos < 0) {
            err = -EINVAL;
            goto out;
        }
        /* Each pass takes the attributes as they are now (from the cache
         * while current): a failed pass may have invalidated them. */
        if ((rc = dir_length(pa, ORV_FS_CLIENT_ORVNODE_TO, &len, &format)) != ORV_OK) {
            err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
            goto out;
        }
        /* The dots. */
        if (file->f_pos < ORV_KERNEL_FS_CLIENT_DIR_POS_DOT_END) {
            // A nonzero answer means the caller's buffer is full. The position has not moved and
            // err is 0, so the next call offers the same entry again.
            if (filldir(dirent, ".", 1, file->f_pos, inode->i_ino, DT_DIRECTORY) != 0)
                goto out;
            file->f_pos = ORV_KERNEL_FS_CLIENT_DIR_POS_DOT_END;
        }
        if (file->f_pos < ORV_KERNEL_FS_CLIENT_DIR_POS_DOTDOT_END) {
            // The parent's inode number is computed from its object id in the attributes just
            // fetched, so the parent need not be looked up or cached.
            const orv_stor_obj_id_t parent = dir->attr.parent_obj_id;
            const u64 ino = orv_kernel_fs_client_orvnode_inode_number(&parent, ORV_FALSE);
            if (filldir(dirent, "..", 2, file->f_pos, ino, DT_DIRECTORY) != 0)
                goto out;
            file->f_pos = ORV_KERNEL_FS_CLIENT_DIR_POS_DOTDOT_END;
        }
        // The engines count from 0, while the file position reserves its first values for the
        // dots. A position just past the dots becomes cookie 0, and a cookie below that mark is
        // stored back as the mark, so the two conversions agree. On a retry the cookie starts from
        // what was already delivered.
        cookie = file->f_pos == ORV_KERNEL_FS_CLIENT_DIR_POS_DOTDOT_END ? 0 : (orv_uint64_t)file->f_pos;
        const bool compatible = orv_fs_client_llapi_parse_version_is_compatible(dir) != ORV_FALSE;
        bool client_parse;
        // Set after the file manager declined the format. The callback, the check and the mount's
        // option no longer matter, but a format this client cannot parse leaves no way to list,
        // hence the error.
        if (f.flags & ORV_KERNEL_FS_CLIENT_VFS_FRAME_FORCE_PARSE) {
            if (!compatible) {
                err = -EPROTONOSUPPORT;
                goto out;
            }
            client_parse = true;
        } else {
            // Four conditions for the local parse: a callback that protects the cached contents, a
            // readable format, no check run in this call, and no mount option that forces the file
            // manager. A missing mount point does not forbid it.
            client_parse = (dir_cb == ORV_FM_CB_TYPE_EX || dir_cb == ORV_FM_CB_TYPE_RO) && compatible &&
                           !(f.flags & ORV_KERNEL_FS_CLIENT_VFS_FRAME_DIRCHECK_RUN) &&
                           (dir->mountpoint == nullptr || dir->mountpoint->force_fm_readdir == 0);
        }
        // State and sink are on the stack and point at each other and at cookie, so they are valid
        // only while the engine call runs. Both engines feed the same sink, so the caller's buffer
        // is filled the same way on either path.
        orv_kernel_fs_client_dirent_state_t state;
        memset(&state, 0, sizeof(state));
        state.filldir = filldir;
        state.filldir_buf = dirent;
        state.cookie = &cookie;
        orv_fs_client_llapi_dirent_sink_t sink = {&state, orv_kernel_fs_client_internal_dirent_sink_fill, &cookie};
        if (client_parse) {
            auto *g = orv_fs_client_llapi_dir_get_dirents_of(pa);
            memset(static_cast<void *>(g), 0, sizeof(*g));
            g->position = &cookie;
            g->dir_len = &len;
            g->snapmap = f.snapmap;
            g->sink = &sink;
            g->access_class = pa->coherent[ORV_FS_CLIENT_ORVNODE_TO].cb_type;
            // A threshold of 0 means the mount does not cache directories, and the engine is told
            // so.
            g->mount_caches_dirs = dir->mountpoint != nullptr && dir->mountpoint->dir_caching_threshold != 0;
            rc = orv_fs_client_llapi_dir_get_dirents(pa, nullptr);
        } else {
            ORV_FS_CLIENT_OPSTAT_INC(attrib__nc_skip_fmreaddir);
            orv_uint32_t rd_flags = 0;
            auto *g = orv_fs_client_llapi_dir_fmreaddir_of(pa);
            memset(static_cast<void *>(g), 0, sizeof(*g));
            g->position = &cookie;
            g->dir_len = &len;
            g->sink = &sink;
            g->snapmap = f.snapmap;
            g->flags = &rd_flags;
            g->count = READDIR_BATCH;
            rc = orv_fs_client_llapi_dir_fmreaddir(pa, nullptr);
        }
        // Put back before the status is handled, since the directory check or the frame's failure
        // path may follow.
        pa->op = ORV_FS_CLIENT_OP__DIR__READ;
        /* The position reached, but never back into the dots. */
        if (rc == ORV_OK || rc == ORV_FS_CLIENT_E_NOENT || rc == ORV_FS_CLIENT_E_PARSE || rc == ORV_FM_E_DOWNGRADE)
            file->f_pos = cookie < (orv_uint64_t)ORV_KERNEL_FS_CLIENT_DIR_POS_DOTDOT_END
                              ? ORV_KERNEL_FS_CLIENT_DIR_POS_DOTDOT_END
                              : (loff_t)cookie;
        // No entry is the normal end of the listing, so it is reported as success; the caller sees
        // the end when a call adds nothing.
        if (rc == ORV_OK || rc == ORV_FS_CLIENT_E_NOENT) {
            err = 0;
        } else if (rc == ORV_FS_CLIENT_E_PARSE) {
            // The position was already moved on above, so the retry continues after the entries
            // handed out before the parse error instead of repeating them.
            err = check_and_retry(&f, dir, rc, DIRCHECK_READDIR);
        } else if (rc == ORV_FM_E_DOWNGRADE) {
            /* The file manager cannot list in a format this client reads:
             * once more with the client's own parse. */
            if (!(f.flags & ORV_KERNEL_FS_CLIENT_VFS_FRAME_FORCE_PARSE))
                f.flags |= ORV_KERNEL_FS_CLIENT_VFS_FRAME_FORCE_PARSE | ORV_KERNEL_FS_CLIENT_VFS_FRAME_RETRY;
            err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
        } else {
            err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, ORV_FALSE);
        }
    }
out:
    if (orv_kernel_fs_client_vfs_frame_again(&f, &err))
        goto retry;
    err = orv_kernel_fs_client_vfs_frame_end(&f, err);
    dir_trace64(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__READDIR__STOP, dir, (orv_uint64_t)-err, 0);
    return err;
}

// Directory fsync sends no request and reports success at once.
int orv_kernel_fs_client_dir_fops_fsync(struct file *, struct dentry *, int) { return 0; }

orv_status_t orv_kernel_fs_client_dir_found_coherent_get(orv_fs_client_llapi_state_t *st,
                                                         orv_fs_client_cache_orvnode_t *node,
                                                         void (*)(orv_status_t status, void *st, void *arg), void *)
{
    // Uses the credentials of the call that did the search. The completion function and its
    // argument are ignored, so the returned status is the only way the caller learns the outcome.
    return orv_fs_client_coherent_get__alloc_state(node, st->packed_args->ucreds, FOUND_ATTR_MASK, 0, FOUND_RANGE_END,
                                                   FOUND_COHERENT_TYPE, nullptr, nullptr, nullptr, nullptr, nullptr);
}
