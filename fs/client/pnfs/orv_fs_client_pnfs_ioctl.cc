/* The pNFS commands (see orv_fs_client_pnfs_ioctl.h): the entry, the XDR
 * buffers, and one function per command. */
#include "fs/client/pnfs/orv_fs_client_pnfs_ioctl.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "common/orv_sys_copyinout.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_encode.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_fetch.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_node.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

// Serves the pNFS commands on one file: the entry checks the command word and the record, gets the
// file's pNFS node and hands over to the command's function. User blocks are copied to kernel
// memory before use, and outcomes go back through the record, the XDR buffer and copied-out
// results. The longest path is the layout get, which recalls conflicting layouts, fetches a
// capability under the file's VFS-level lock, maps and encodes it, and adds the new layout to the
// file. The group sizes one get stores in the node decide what later gets recall.
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint64_t ALL = ORV_FS_CLIENT_PNFS_ALL;
constexpr orv_status_t E_COPY = 16; /* "Bad memory address" */

// Any nonzero result of the platform copy becomes 16. The cast to a signed length holds because
// callers pass structure sizes or an xdr_len already bounded by IOCTL_XDR.
orv_status_t copyin(orv_uint64_t user, void *kbuf, orv_uint32_t len)
{
    return orv_sys_copyin(reinterpret_cast<const void *>(user), kbuf, (orv_int32_t)len) == 0 ? ORV_OK : E_COPY;
}
orv_status_t copyout(const void *kbuf, orv_uint64_t user, orv_uint32_t len)
{
    return orv_sys_copyout(kbuf, reinterpret_cast<void *>(user), (orv_int32_t)len) == 0 ? ORV_OK : E_COPY;
}

/* A command's XDR buffer in kernel memory, freed with the object. */
struct ioctl_xdr {
    orv_fs_client_pnfs_xdr_stream_t s{};
    orv_uint8_t *buf = nullptr;
    orv_uint32_t size = 0;
    // Runs on every return path of a command, so early returns need no cleanup. The free takes the
    // allocation's size, which is why size is kept beside buf.
    ~ioctl_xdr()
    {
        if (buf != nullptr)
            orv_free(buf, size, POOL);
    }
    // Without a buffer the stream was never initialised, so it is not asked and the answer is 0.
    orv_uint32_t used() const { return buf != nullptr ? orv_fs_client_pnfs_xdr_used(&s) : 0; }
};

/* IOCTL_XDR: with a buffer and a size, a kernel buffer of that size as the
 * stream (copy_in: holding the caller's xdr_len bytes); otherwise empty. */
orv_status_t IOCTL_XDR(ioctl_xdr *x, const orv_fs_client_pnfs_xdr_t *d, bool copy_in)
{
    // A missing buffer is not an error here: the command goes on with buf null and has to allow
    // for that itself.
    if (d->xdr_buf == 0 || d->xdr_size == 0)
        return ORV_OK;
    // xdr_len may not exceed xdr_size, or the copy below would run past the allocation: a size of
    // 100 with a length of 120 is refused. The upper bound limits how much kernel memory one call
    // can ask for.
    if (d->xdr_size < d->xdr_len || d->xdr_size > ORV_FS_CLIENT_PNFS_XDR_MAX)
        return ORV_E_INVAL;
    // Zeroed, so bytes an encoder leaves unwritten never carry old kernel memory to the caller.
    x->buf = static_cast<orv_uint8_t *>(orv_malloc_zero(d->xdr_size, POOL));
    if (x->buf == nullptr)
        return ORV_E_NOMEM;
    x->size = d->xdr_size;
    orv_fs_client_pnfs_xdr_stream_init(&x->s, x->buf, x->size);
    if (copy_in && d->xdr_len != 0)
        return copyin(d->xdr_buf, x->buf, d->xdr_len);
    return ORV_OK;
}

/* Copies the bytes produced to the caller and sets xdr_len. */
orv_status_t xdr_out(const ioctl_xdr *x, orv_fs_client_pnfs_xdr_t *d)
{
    // On input xdr_len counted the caller's bytes; from here it counts the bytes produced, and 0
    // means nothing is copied.
    d->xdr_len = x->used();
    return d->xdr_len != 0 ? copyout(x->buf, d->xdr_buf, d->xdr_len) : ORV_OK;
}

// The end of a range, saturated at ALL. Comparing length with ALL - offset avoids the overflow
// that adding first could cause: offset 4096 with length ALL - 100 gives ALL, not a small wrapped
// number.
orv_uint64_t range_end(orv_uint64_t offset, orv_uint64_t length)
{
    return length == ALL || length > ALL - offset ? ALL : offset + length;
}

/* ---- layout get ---- */

/* Steps 2 and 3: the recall of conflicting layouts, and the file type. */
orv_uint32_t layoutget_conflicts(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_node_t *n,
                                 const orv_fs_client_pnfs_layoutget_args_t *a, const orv_fs_client_pnfs_seg_t *seg)
{
    // Both sizes are read under one lock hold so that they belong to the same layout; layoutget
    // stores them as a pair. The lock is dropped before the recall.
    orv_spinlock_lock(&n->layout_lock);
    const orv_uint64_t group = n->group_data_size, stripe = n->stripe_data_size;
    orv_spinlock_unlock(&n->layout_lock);
    // Read layouts recall nothing. A zero group size, which every layout but grouped RAID 5
    // stores, skips the recall too and keeps the divisions below from dividing by zero.
    if (seg->iomode != ORV_FS_CLIENT_PNFS_IOMODE_READ && group != 0) {
        // With groups of 4 MiB and a length L of 3 MiB, a write ending at 5 MiB goes from group 0
        // to group 1, so all layouts are recalled. With L at 5 MiB and an end of 7 MiB both lie in
        // group 1, and if L also fills at least one stripe, only the narrower recall is made.
        const orv_uint64_t L = orvnode->attribs.cached_length, end = range_end(seg->offset, seg->length);
        int r;
        /* A write that extends the file past its last group changes the
         * parity of every layout: all of them go. */
        if (L != 0 && end > L && (L < stripe || L / group < end / group))
            r = pnfs_lo_recall(orvnode, ALL, ORV_FS_CLIENT_PNFS_IOMODE_ANY, 0, ALL);
        else
            r = pnfs_lo_recall(orvnode, a->client_id, ORV_FS_CLIENT_PNFS_IOMODE_RW, seg->offset, seg->length);
        // Of the recall's results only -2 lets the get go on. 0 and -11 report a conflict to the
        // server, and other values refuse the layout.
        if (r == 0 || r == -11)
            return ORV_PNFS_NFS4ERR_RECALLCONFLICT;
        if (r != -2)
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    }
    if (orvnode->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return ORV_PNFS_NFS4ERR_WRONG_TYPE;
    return ORV_PNFS_NFS4_OK;
}

/* Steps 4 to 7: the capability; on 0 *out is the waiter's. */
orv_uint32_t layoutget_cap(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                           orv_fs_client_pnfs_node_t *n, const orv_fs_client_pnfs_seg_t *seg,
                           orv_fs_client_pnfs_fetch_t **out, bool *locked)
{
    // The record is on the heap because the completion may outlive this call when the waiter is
    // interrupted. Until then each failure path here frees it.
    orv_fs_client_pnfs_fetch_t *f = orv_fs_client_pnfs_fetch_new(n);
    if (f == nullptr)
        return ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
    f->pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL_PNFS, 0);
    if (f->pa == nullptr) {
        orv_fs_client_pnfs_fetch_free(f);
        return ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
    }
    orv_fs_client_packed_args_t *pa = f->pa;
    // The orvnode is borrowed from the caller. It is taken out of the block again before this
    // function or layoutget frees the record.
    pa->common.orvnodes[0] = orvnode;
    pa->ucreds = ucreds;
    // Once this lock is taken, *locked tells the caller to release it, on failure as well as on
    // success. Error returns below therefore do not unlock.
    if (orv_sys_fs_client_orvnode_vfs_level_lock(orvnode, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE) != ORV_OK) {
        pa->common.orvnodes[0] = nullptr;
        orv_fs_client_pnfs_fetch_free(f);
        return ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
    }
    *locked = true;
    orv_fs_client_cap_request_t req{};
    req.action_mask = 0x80000000u;
    req.offset = seg->offset;
    // The request never has a length of 0: an empty segment asks for one byte. A RW request to the
    // end of the file is also cut to one byte at its offset, while a READ keeps the length of all
    // ones.
    req.length = seg->length == 0 ? 1 : seg->length;
    if (seg->iomode == ORV_FS_CLIENT_PNFS_IOMODE_RW) {
        req.action_mask |= 0x20000000u;
        if (req.length == ALL)
            req.length = 1;
    }
    /* The callback alone: the capability is fetched below, through the
     * layout-get callback. */
    pa->op_word0 = req.action_mask;
    // The callback request covers the same range and actions as the capability request, so the two
    // must be changed together.
    pa->offset = req.offset;
    pa->length = req.length;
    pa->op_word2 = 0;
    pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB;
    orv_fs_client_sys_eintr_fill(&pa->eintr);
    if (orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr) != ORV_OK) {
        pa->common.orvnodes[0] = nullptr;
        orv_fs_client_pnfs_fetch_free(f);
        return ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
    }
    // An unexpected type is only logged; the get continues with it. The value is kept for the
    // check of the capability's flags at the end.
    const orv_uint32_t cb_type = pa->coherent[0].cb_type;
    if (cb_type != 1 && cb_type != 2)
        orv_log(ORV_LOG_WARNING, 0, "layout_get: cb_type 0x~x not EXCLUSIVE && not READ_ONLY\n", cb_type);
    orv_uint64_t cb_req[3] = {pa->coherent[0].cb_id, 0, pa->coherent[0].cb_client_handle};
    // Marked before the call, since an asynchronous completion may run before the call returns and
    // its result must not be overwritten by the mark.
    orv_fs_client_pnfs_fetch_start(f);
    orv_status_t rc = _orv_fs_client_cap_fetch(orvnode, ucreds, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &req, cb_req, &f->res,
                                               orv_fs_client_pnfs_fetch_done, f, nullptr);
    // The VFS-level lock is dropped for the wait and taken again afterwards. *locked follows each
    // change, so an interrupted or failed wait does not make the caller unlock what it no longer
    // holds.
    if (rc == ORV_E_IN_PROGRESS) {
        orv_sys_fs_client_orvnode_vfs_level_unlock(orvnode);
        *locked = false;
        orv_uint32_t state = 0;
        // After false, f may already be gone, so nothing here touches it. *out stays null, which
        // keeps the caller from freeing it too.
        if (!orv_fs_client_pnfs_fetch_wait(f, &state))
            return ORV_PNFS_NFS4ERR_RECALLCONFLICT; /* the callback frees it */
        if (state != ORV_FS_CLIENT_PNFS_LG_DONE) {
            pa->common.orvnodes[0] = nullptr;
            orv_fs_client_pnfs_fetch_free(f);
            return ORV_PNFS_NFS4ERR_RECALLCONFLICT;
        }
        if (orv_sys_fs_client_orvnode_vfs_level_lock(orvnode, ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE) != ORV_OK) {
            pa->common.orvnodes[0] = nullptr;
            orv_fs_client_pnfs_fetch_free(f);
            return ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
        }
        *locked = true;
    } else {
        // The fetch ended inside the call, with or without success, so there is no completion to
        // wait for and the file's state is reset here.
        orv_fs_client_pnfs_fetch_idle(f);
        if (rc != ORV_OK) {
            pa->common.orvnodes[0] = nullptr;
            orv_fs_client_pnfs_fetch_free(f);
            return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
        }
    }
    // A fetch that succeeded can still have brought no capability; the layout is then refused,
    // since map and credentials come from it.
    orv_fs_client_cap_t *cap = f->res.cap;
    if (cap == nullptr) {
        pa->common.orvnodes[0] = nullptr;
        orv_fs_client_pnfs_fetch_free(f);
        return ORV_PNFS_NFS4ERR_LAYOUTUNAVAILABLE;
    }
    const orv_uint32_t flags = orv_fs_client_cap_flags(cap);
    if (cb_type != 2 && (flags & ORV_FS_CLIENT_CAP_F_EX_MODE) == 0)
        orv_log(ORV_LOG_WARNING, 0, "layout_get: cap for objid ~I flags 0x~x not EX (0x~x)\n", &orvnode->obj_id, flags,
                (orv_uint32_t)ORV_FS_CLIENT_CAP_F_EX_MODE);
    *out = f;
    return ORV_PNFS_NFS4_OK;
}

// Runs a layout get in order: conflicts, capability, map, encoding, then the layout object. Each
// step runs only while st is OK, and all paths after the copies meet at the common unlock, free
// and copy-out below.
orv_status_t layoutget(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds, void **layouts,
                       orv_fs_client_pnfs_node_t *n, orv_fs_client_pnfs_layoutget_args_t *a)
{
    ioctl_xdr x;
    orv_status_t rc = IOCTL_XDR(&x, &a->xdr, false);
    if (rc != ORV_OK)
        return rc;
    orv_fs_client_pnfs_layoutget_block_t block;
    orv_fs_client_pnfs_seg_t seg;
    if ((rc = copyin(a->args, &block, sizeof(block))) != ORV_OK || (rc = copyin(a->seg, &seg, sizeof(seg))) != ORV_OK)
        return rc;
    // Cleared before any step can fail, so a refused get reports 0 whatever the caller had put
    // there.
    seg.granted = 0;
    orv_uint32_t st = layoutget_conflicts(orvnode, n, a, &seg);
    orv_fs_client_pnfs_fetch_t *f = nullptr;
    bool locked = false;
    if (st == ORV_PNFS_NFS4_OK)
        st = layoutget_cap(orvnode, ucreds, n, &seg, &f, &locked);
    orv_fs_client_pnfs_layout_t *lo = nullptr;
    if (st == ORV_PNFS_NFS4_OK) {
        // Points into the capability, whose ownership may pass to the layout below; it is used
        // only before that.
        const orv_sm_map_cap_t *mc = &f->res.cap->map_and_caps;
        orv_fs_client_pnfs_layout_map_t map;
        st = orv_fs_client_pnfs_layout_map(&mc->map.layout_hdr, mc->map.components.size, mc->offset, mc->length,
                                           seg.offset, &map);
        if (st == ORV_PNFS_NFS4_OK) {
            // Stored even if the encoding then fails. Layouts other than grouped RAID 5 store
            // zeros, which clears sizes left by an earlier layout.
            orv_spinlock_lock(&n->layout_lock);
            n->stripe_data_size = map.stripe_data_size;
            n->group_data_size = map.group_data_size;
            orv_spinlock_unlock(&n->layout_lock);
            st = orv_fs_client_pnfs_encode_layout(&x.s, &map, block.device_prefix, mc);
        }
        // Allocated only after the encoding worked, so no earlier failure has a layout object to
        // undo.
        if (st == ORV_PNFS_NFS4_OK && (lo = pnfs_lo_new()) == nullptr)
            st = ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
        if (st == ORV_PNFS_NFS4_OK) {
            lo->iomode = seg.iomode;
            // The granted range replaces the requested one in both the layout and the reply; for
            // grouped RAID 5 it may be a single group.
            lo->offset = seg.offset = map.seg_offset;
            lo->length = seg.length = map.seg_length;
            lo->client_id = a->client_id;
            // The pointer is cleared in the record because freeing the record releases the
            // capability it still holds, and the layout would be left with a released one.
            lo->cap = f->res.cap; /* the layout's from now on */
            f->res.cap = nullptr;
            // Added once all the fields above are set, since others can find the layout through
            // the file from here on.
            pnfs_lo_add2file(lo, layouts, orvnode, a->cookie);
            seg.layout = lo->handle;
            seg.granted = 1;
        }
    }
    // False if the lock was never obtained, or if it was dropped for the wait and not taken again.
    if (locked)
        orv_sys_fs_client_orvnode_vfs_level_unlock(orvnode);
    if (f != nullptr) {
        f->pa->common.orvnodes[0] = nullptr;
        orv_fs_client_pnfs_fetch_free(f);
    }
    a->status = st;
    // Rewinding makes the used size 0, so xdr_out reports an xdr_len of 0 even when the encoder
    // had already written bytes.
    if (st != ORV_PNFS_NFS4_OK)
        x.s.p = x.s.start; /* nothing of a refused layout is sent */
    // The segment is copied out for refusals too, so the caller sees granted as 0 next to the
    // status.
    if ((rc = copyout(&seg, a->seg, sizeof(seg))) != ORV_OK)
        return rc;
    return xdr_out(&x, &a->xdr);
}

/* ---- device information ---- */

orv_status_t deviceinfo(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_deviceinfo_args_t *a)
{
    ioctl_xdr x;
    orv_status_t rc = IOCTL_XDR(&x, &a->xdr, false);
    if (rc != ORV_OK)
        return rc;
    pnfs_osd_deviceaddr_t d{};
    char url[sizeof("iscsi://:3251") + ORV_NET_IPV6_TEXT_SIZE] = "";
    // Sixteen hexadecimal digits and the terminator: dev_id 0x1a2b becomes 0000000000001a2b.
    char name[17];
    snprintf(name, sizeof(name), "%016llx", (unsigned long long)a->dev_id);
    const orv_uint8_t *realm = orvnode->realm != nullptr && orvnode->realm->name[0] != 0 ? orvnode->realm->name : nullptr;
    orv_uint64_t id = a->dev_id;
    orv_rm_bindcache_res_t res{};
    // Both the call and the status inside its result must be good. A failed lookup does not fail
    // the command: the device is encoded as not available, with an empty address.
    if (orv_rm_bindcache_get_wrapper(0, realm, nullptr, &id, nullptr, nullptr, nullptr, &res) == ORV_OK &&
        res.status == ORV_OK) {
        orv_net_addr_t addr{};
        char text[ORV_NET_IPV6_TEXT_SIZE];
        if (orv_rm_bindcache_extract_addr(&res, &addr) == ORV_OK && orv_net_addr_to_text(&addr, text, nullptr, nullptr) == ORV_OK) {
            snprintf(url, sizeof(url), "iscsi://%s:3251", text);
            d.available = ORV_TRUE;
        }
        (void)orv_rm_client_bindcache_release(&res);
    }
    d.netid = "";
    d.addr = url;
    // This length counts the terminator, while osdname_len does not. An address text of 9
    // characters gives 8 + 9 + 5 + 1 = 23.
    d.addr_len = d.available ? (orv_uint32_t)strlen(url) + 1 : 0;
    d.osdname = name;
    d.osdname_len = 16;
    a->status = x.buf != nullptr ? pnfs_osd_xdr_encode_deviceaddr(&x.s, &d) : ORV_PNFS_XDR_SHORT;
    return xdr_out(&x, &a->xdr);
}

/* ---- return and commit ---- */

orv_status_t layoutreturn(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_layoutreturn_args_t *a)
{
    ioctl_xdr x;
    orv_status_t rc = IOCTL_XDR(&x, &a->xdr, true); /* read and not interpreted */
    if (rc != ORV_OK)
        return rc;
    orv_fs_client_pnfs_layoutreturn_block_t b;
    if ((rc = copyin(a->args, &b, sizeof(b))) != ORV_OK)
        return rc;
    // A return may name a layout, a recall or both; with neither there is nothing to do and the
    // status is still OK.
    if (b.layout != 0 || b.recall_valid != 0)
        pnfs_lo_return(b.layout, orvnode, b.recall_valid != 0 ? ORV_TRUE : ORV_FALSE, b.recall);
    a->status = ORV_PNFS_NFS4_OK;
    return ORV_OK;
}

orv_status_t layoutcommit(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_layoutcommit_args_t *a)
{
    ioctl_xdr x;
    orv_status_t rc = IOCTL_XDR(&x, &a->xdr, true);
    if (rc != ORV_OK)
        return rc;
    orv_fs_client_pnfs_layoutcommit_block_t b;
    if ((rc = copyin(a->args, &b, sizeof(b))) != ORV_OK)
        return rc;
    /* Only bytes copied in are read: a descriptor without a buffer (or of
     * no size) brings no update, whatever its length says. */
    if (x.buf != nullptr && a->xdr.xdr_len != 0) {
        // xdr_len was checked against the buffer's size, so decoding stays inside it. A reported
        // I/O error is only logged, and an update that cannot be decoded is ignored; the commit
        // goes on in both cases.
        pnfs_osd_layoutupdate_t u;
        if (pnfs_osd_xdr_decode_layoutupdate(x.buf, a->xdr.xdr_len, &u) == ORV_PNFS_NFS4_OK && u.ioerr_flag != 0)
            orv_log(ORV_LOG_ERR, 0, "Layout_Commit ERROR ~I\n", &orvnode->obj_id);
    }
    orv_fs_client_pnfs_layoutcommit_res_t res{};
    // Held over the comparisons and the updates, so that two commits at once cannot move the
    // length or the time backwards.
    orv_mutex_lock(&orvnode->attribs.lock);
    // The offset is that of the last byte written, so the length is one more. With a cached length
    // of 4096, offset 4095 changes nothing and offset 4096 gives 4097. ALL is excluded because
    // adding 1 would wrap to 0.
    if (b.last_write_valid != 0 && b.last_write_offset != ALL &&
        b.last_write_offset >= orvnode->attribs.cached_length) {
        _orv_fs_client_llapi_attrib_set_cached_length(orvnode, b.last_write_offset + 1, 0, ORV_FILE_LINE);
        res.size_changed = 1;
        res.new_size = b.last_write_offset + 1;
    }
    const orv_timespec_t &m = orvnode->attribs.mtime;
    // The time only moves forward, by seconds and then nanoseconds: against a stored 100 s 500 ns,
    // 100 s 700 ns is taken and 99 s 900 ns is not.
    if ((orv_uint64_t)b.mtime_sec > (orv_uint64_t)m.ts_sec ||
        ((orv_uint64_t)b.mtime_sec == (orv_uint64_t)m.ts_sec && (orv_uint64_t)b.mtime_nsec > (orv_uint64_t)m.ts_nsec)) {
        orvnode->attribs.mtime.ts_sec = (orv_timespec_sec_t)b.mtime_sec;
        orvnode->attribs.mtime.ts_nsec = (orv_timespec_nsec_t)b.mtime_nsec;
        orvnode->attribs.atime = orvnode->attribs.mtime;
        if (orvnode->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
            orvnode->u.file.pending_flags |= 0x4;
    }
    orv_mutex_unlock(&orvnode->attribs.lock);
    a->status = ORV_PNFS_NFS4_OK;
    // The result is copied after the mutex is released. If the copy fails, the new attributes stay
    // in place.
    return copyout(&res, a->res, sizeof(res));
}

/* ---- recalls ---- */

orv_status_t layoutrecall(orv_fs_client_cache_orvnode_t *orvnode, orv_fs_client_pnfs_layoutrecall_args_t *a)
{
    // Recalls pass through this fixed array on the stack, so a large max_recalls takes several
    // rounds: 70 is asked for as 32, 32 and 6.
    orv_fs_client_pnfs_recall_entry_t round[ORV_FS_CLIENT_PNFS_RECALL_ROUND];
    a->num_recalls = 0;
    a->error = 0;
    a->status = ORV_PNFS_NFS4_OK;
    while (a->num_recalls < a->max_recalls) {
        orv_uint32_t want = a->max_recalls - a->num_recalls;
        if (want > ORV_FS_CLIENT_PNFS_RECALL_ROUND)
            want = ORV_FS_CLIENT_PNFS_RECALL_ROUND;
        // The last argument is true while nothing has been received, which is the first round
        // only, as an empty round ends the loop.
        const int got = pnfs_lo_receive_recalls(orvnode, round, want, a->num_recalls == 0 ? ORV_TRUE : ORV_FALSE);
        // The failure goes into the record and the call itself succeeds. num_recalls still counts
        // the entries copied out in earlier rounds.
        if (got < 0) {
            a->error = got;
            a->status = ORV_PNFS_NFS4ERR_LAYOUTTRYLATER;
            break;
        }
        if (got == 0)
            break;
        // Each round lands behind the earlier ones: after 32 entries the next goes to entry 32 of
        // the caller's array. The count grows only after the copy worked.
        const orv_status_t rc = copyout(round, a->recalls + (orv_uint64_t)a->num_recalls * sizeof(round[0]),
                                        (orv_uint32_t)got * sizeof(round[0]));
        if (rc != ORV_OK)
            return rc;
        a->num_recalls += (orv_uint32_t)got;
        // A round that was not filled ends the loop without another call.
        if ((orv_uint32_t)got < want)
            break;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_fs_client_pnfs_ioctl(orv_fs_client_cache_orvnode_t *orvnode, orv_sec_ucreds_t *ucreds,
                                      void **layouts, orv_uint64_t cmd, void *record)
{
    // Unknown words are turned away before the record is looked at or a node is made for the file.
    switch (cmd) {
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET:
    case ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO:
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN:
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT:
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL:
    case ORV_FS_CLIENT_IOCTL_PNFS_CANCEL_RECALLS:
        break;
    default:
        return 6725;
    }
    if (record == nullptr)
        return ORV_E_INVAL;
    orv_fs_client_pnfs_node_t *n = nullptr;
    // Done for every command, though only the layout get is handed the node. Any failure is
    // answered as lack of memory.
    if (orv_fs_client_pnfs_node_get(orvnode, &n) != ORV_OK)
        return ORV_E_NOMEM;
    switch (cmd) {
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET:
        return layoutget(orvnode, ucreds, layouts, n, static_cast<orv_fs_client_pnfs_layoutget_args_t *>(record));
    case ORV_FS_CLIENT_IOCTL_PNFS_DEVICEINFO:
        return deviceinfo(orvnode, static_cast<orv_fs_client_pnfs_deviceinfo_args_t *>(record));
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRETURN:
        return layoutreturn(orvnode, static_cast<orv_fs_client_pnfs_layoutreturn_args_t *>(record));
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTCOMMIT:
        return layoutcommit(orvnode, static_cast<orv_fs_client_pnfs_layoutcommit_args_t *>(record));
    case ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTRECALL:
        return layoutrecall(orvnode, static_cast<orv_fs_client_pnfs_layoutrecall_args_t *>(record));
    // Only the cancel command gets here, because the first switch filters the rest. A command
    // added there without a case here would have its record treated as a cancel.
    default: {
        auto *a = static_cast<orv_fs_client_pnfs_cancel_recalls_args_t *>(record);
        a->result = (orv_uint32_t)pnfs_lo_cancel_recalls(orvnode, a->recall_first != 0 ? ORV_TRUE : ORV_FALSE);
        return ORV_OK;
    }
    }
}

orv_status_t orv_fs_client_pnfs_ioctl_handler(const orv_unix_fs_client_ioctl_call_t *call)
{
    return orv_fs_client_pnfs_ioctl(call->orvnode, call->ucreds, static_cast<void **>(call->layouts), call->cmd,
                                    call->record);
}
