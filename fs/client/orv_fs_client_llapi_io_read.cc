/*
 * The read engine (states 800-809) and its set-up. Pages are looked up
 * locked; a chunk's pages stay locked from STAT_PAGES until COPY_PAGES
 * unlocks them (or the failure path releases them), so no other reader
 * sees a page in flight as loaded. Readahead lists own their pages until
 * their completion, which runs on the storage glue's thread.
 */
#include "fs/client/orv_fs_client_llapi_io_read.h"

#include <cstring>

#include "common/orv_aggregation_map.h"
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_cap.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using item_t = orv_fs_client_llapi_io_list_item_t;
using read_t = orv_fs_client_llapi_io_read_t;

constexpr orv_uint64_t kAllOnes = ~0ull;
// A stripe width is this times the page count from the storage layer, whatever the cache unit is,
// so the two sizes can differ.
constexpr orv_uint64_t kStripePage = 4096; /* stripe widths are counted in 4096-byte pages */
// Shared by request chunks, readahead lists and prepared lists: both set-up paths store these
// flags in the list's sam_flags.
constexpr orv_uint32_t kReadFlags = ORV_FS_CLIENT_SAM_READ_F_BASE;
/* The object attribute "read/write length" of the common group. */
constexpr orv_uint32_t kCommonValidLength = 0x8;

// Returns the table by reference and looks it up afresh on each call, so an entry replaced by the
// set-ops call is used from the next page operation on.
const orv_fs_client_llapi_io_page_ops_t &pages() { return orv_fs_client_llapi_io_page_ops; }

// Works by remainder, so unit need not be a power of two, but it must not be 0. With unit 4096,
// 10000 gives 8192.
orv_uint64_t round_down(orv_uint64_t v, orv_uint64_t unit) { return v - v % unit; }
/* Rounds up, saturating at the largest multiple (all-ones lengths). */
orv_uint64_t round_up(orv_uint64_t v, orv_uint64_t unit)
{
    // For 10000 and unit 4096 the remainder is 1808, so 2288 is added and the result is 12288. A
    // value already on a boundary comes back unchanged.
    const orv_uint64_t r = v % unit;
    if (r == 0)
        return v;
    // The room left is compared before adding, because the sum could wrap to a small number. With
    // unit 4096 an all-ones value gives 2^64 - 4096.
    return v > kAllOnes - (unit - r) ? round_down(kAllOnes, unit) : v + (unit - r);
}
orv_uint64_t min64(orv_uint64_t a, orv_uint64_t b) { return a < b ? a : b; }

// Falls back to 4 without a mountpoint or with a zero setting, so the sizes multiplied from it do
// not become 0 on its account.
orv_uint32_t stripes_per_read(const orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    return mp != nullptr && mp->num_stripes_per_read != 0 ? mp->num_stripes_per_read : 4;
}

// The result starts as null, so a lookup that sets nothing reads as the end of the list.
item_t *next_item(list_t *list, item_t *item)
{
    void *next = nullptr;
    orv_list_dl_next(&list->items, item, &next);
    return static_cast<item_t *>(next);
}

// The successor is fetched before fn runs, so fn may give up the item it is handed. It must not
// take out the item after it.
template <typename Fn>
void for_each_item(list_t *list, Fn fn)
{
    for (item_t *it = orv_fs_client_llapi_io_iolist_first_item(list); it != nullptr;) {
        item_t *next = next_item(list, it);
        fn(it);
        it = next;
    }
}

// Logged when a read-verify-parity list turns out not to start on a stripe boundary; it changes
// nothing in the request.
void dump_state(const read_t *rd)
{
    orv_log(ORV_LOG_ERR, 0, "llapi_io_read state:\n");
    orv_log(ORV_LOG_ERR, 0, "offset=~lu length=~lu length_completed=~lu\n", rd->offset, rd->length,
            rd->length_completed);
    orv_log(ORV_LOG_ERR, 0, "io_read_offset=~lu io_read_length=~lu io_read_remaining_length=~lu\n",
            rd->io_read_offset, rd->io_read_length, rd->io_read_remaining_length);
    orv_log(ORV_LOG_ERR, 0, "max_good_offset_target=~lu min_good_offset_actual=~lu\n", rd->max_good_offset_target,
            rd->min_good_offset_actual);
    orv_log(ORV_LOG_ERR, 0, "stripe_width_in_bytes=~lu sam_read_size_in_bytes=~lu\n", rd->stripe_width_in_bytes,
            rd->sam_read_size_in_bytes);
    orv_log(ORV_LOG_ERR, 0, "obj_cached_length=~lu obj_storage_length=~lu real_storage_length=~lu\n",
            rd->obj_cached_length, rd->obj_storage_length, rd->real_storage_length);
    orv_log(ORV_LOG_ERR, 0, "engine_size_limit=~lu engine_offset=~lu engine_length=~lu engine_length_completed=~lu\n",
            rd->engine_size_limit, rd->engine_offset, rd->engine_length, rd->engine_length_completed);
    orv_log(ORV_LOG_ERR, 0, "engine_max_good_offset_target=~lu engine_min_good_offset_actual=~lu\n",
            rd->engine_max_good_offset_target, rd->engine_min_good_offset_actual);
    orv_log(ORV_LOG_ERR, 0, "obj_flags=~lu flags=~u\n", rd->obj_flags, rd->flags);
    orv_log(ORV_LOG_ERR, 0, "readahead_count=~lu readahead_offset=~lu tile_size=~lu end_of_previous_read=~lu\n",
            rd->readahead_count, rd->readahead_offset, rd->tile_size, rd->end_of_previous_read);
    orv_log(ORV_LOG_ERR, 0, "cb_type=~u\n", rd->cb_type);
}

/* Read-verify-parity needs a file nothing can change under the read and
 * stripes of whole pages. */
bool rvp_allowed(orv_fs_client_cache_orvnode_t *node, orv_bool_t stripe_aligned)
{
    // The flag is copied under the spinlock and the lock dropped before the cache is asked about
    // dirty pages. The tests below return at the first refusal, so one refused read raises one
    // counter.
    orv_spinlock_lock(&node->spinlock);
    const bool mmapped = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED) != 0;
    orv_spinlock_unlock(&node->spinlock);
    if (pages().node_is_dirty(node)) {
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read__rvp_disabled__dirty);
        return false;
    }
    if (mmapped) {
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read__rvp_disabled__mmapped);
        return false;
    }
    if (!stripe_aligned) {
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read__rvp_disabled__page_size);
        return false;
    }
    // A left-symmetric-named RAID5 type is refused when its three stripe units are not all equal;
    // other layouts and node types pass this test.
    const orv_agg_layout_hdr_t &l = node->attribs.layout_hdr;
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && l.type == ORV_AGG_TYPE_RAID5_LEFT &&
        (l.hdr.raid5_left.stripe_unit0 != l.hdr.raid5_left.stripe_unit1 ||
         l.hdr.raid5_left.stripe_unit1 != l.hdr.raid5_left.stripe_unit2)) {
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read__rvp_disabled__multi_stripe_units);
        return false;
    }
    return true;
}

/* The tile of an offset. */
orv_uint64_t tile_of(orv_uint64_t at, orv_uint64_t tile) { return at / tile; }

/* How the callback held sets the lengths trusted, tiling and stripes. */
void setup_by_callback(orv_fs_client_packed_args_t *pa, read_t *rd, orv_fs_client_cache_orvnode_t *node,
                       orv_bool_t stripe_aligned, orv_uint64_t *start, orv_uint64_t *end)
{
    // On return start and end, an inclusive range, have moved only if tile_size was set. The
    // caller uses tile_size alone to decide whether that range replaces the request's own.
    const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    (void)pa;
    switch (rd->cb_type) {
    case ORV_FS_CLIENT_LLAPI_IO_CB_CONCURRENT: {
        rd->real_storage_length = rd->obj_cached_length;
        const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
        // A request made of whole units keeps using cached pages. One that starts or ends inside a
        // unit, such as offset 0 and length 5000 with unit 4096, neither trusts clean cached pages
        // nor leaves its own cached.
        if (rd->offset % unit != 0 || rd->length % unit != 0)
            rd->flags |= ORV_FS_CLIENT_LLAPI_IO_F_NO_CACHE | ORV_FS_CLIENT_LLAPI_IO_F_NO_TRUST;
        return;
    }
    case ORV_FS_CLIENT_LLAPI_IO_CB_EX:
    case ORV_FS_CLIENT_LLAPI_IO_CB_RO:
        break;
    default:
        // Without a callback nothing vouches for cached bytes: clean pages are read again, pages
        // are not kept, and readahead is off. The stored length comes back with the read itself.
        rd->real_storage_length = rd->obj_cached_length;
        rd->readahead_count = 0;
        rd->readahead_offset = 0;
        rd->flags |= ORV_FS_CLIENT_LLAPI_IO_F_NO_CACHE | ORV_FS_CLIENT_LLAPI_IO_F_NO_TRUST;
        return;
    }
    orv_mutex_lock(&node->attribs.lock);
    rd->real_storage_length = rd->obj_storage_length;
    orv_mutex_unlock(&node->attribs.lock);
    // A read starting at or past the cached length will be cut to nothing by the caller, so no
    // tile is worked out for it.
    if (rd->offset >= rd->obj_cached_length)
        return;
    const bool rvp_on = mp != nullptr && mp->rvp != 0;
    // Direct I/O leaves before any tiling, so its I/O range stays equal to the request and each
    // pinned page has a place in the caller's memory.
    if (rd->flags & ORV_FS_CLIENT_LLAPI_IO_F_DIRECT_IO) {
        if (!rvp_on)
            ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read__rvp_disabled__directio);
        return;
    }
    const orv_uint64_t tile = mp != nullptr ? mp->tile_size : 0;
    // A tile size of 0 would be a zero divisor below, and a length of 0 would put the request's
    // last byte before its first.
    if (tile != 0 && rd->length != 0) {
        // With tile 1048576 and a previous end of 300000, a read of 4096 at 300000 stays in tile 0
        // and is not widened. A read of 4096 at 1046528 ends in tile 1, so it becomes 0 to
        // 2097151. A readahead_offset of 1 always leads to widening.
        const orv_uint64_t prev = tile_of(rd->end_of_previous_read, tile);
        const bool inside_previous = rd->readahead_offset != 1 && prev == tile_of(rd->offset, tile) &&
                                     prev == tile_of(rd->offset + rd->length - 1, tile);
        if (!inside_previous) {
            rd->tile_size = tile;
            *start = round_down(rd->offset, tile);
            *end = round_up(rd->offset + rd->length, tile) - 1;
        }
    }
    // When parity is not to be verified, a tile chosen above still stands and the read is simply a
    // wider one.
    if (!rvp_on || !rvp_allowed(node, stripe_aligned))
        return;
    // A parity check needs full stripes, so the tile range is widened once more to stripe
    // boundaries. If they cannot be computed, the range and the flag are left alone and the tile
    // is read without verification.
    if (rd->tile_size != 0) {
        orv_uint32_t comps = 0;
        orv_uint64_t s = 0, n = 0;
        if (orv_agg_layout_hdr_get_max_num_comps(&node->attribs.layout_hdr, &comps) == ORV_OK &&
            orv_sam_calculate_stripe_boundaries(&node->attribs.layout_hdr, (orv_uint16_t)comps, *start,
                                                *end - *start + 1, 1, &s, &n) == ORV_OK &&
            n != 0) {
            *start = s;
            *end = s + n - 1;
            rd->flags |= ORV_FS_CLIENT_LLAPI_IO_F_RVP;
        }
        return;
    }
    // With no tile in use the stripe becomes the tile. For width 65536, offset 70000 and length
    // 1000 the range is 65536 to 131071. Setting tile_size also makes the engine count progress
    // over the wide range apart from the caller's bytes.
    const orv_uint64_t width = rd->stripe_width_in_bytes;
    rd->tile_size = width;
    *start = round_down(rd->offset, width);
    *end = round_up(rd->offset + rd->length, width) - 1;
    rd->flags |= ORV_FS_CLIENT_LLAPI_IO_F_RVP;
}

/* The read ends: state and status for the caller. */
orv_status_t io_read_finish(orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    pa->state->status = status;
    return status;
}

// Gives up the pages but leaves the items in the list, so the list must still be put back
// afterwards and its page handles must not be used in between.
void release_pages(list_t *list, orv_uint32_t flags)
{
    for_each_item(list, [&](item_t *it) { pages().release(it->cache_data, flags); });
}

/* The read/write length that a read without a callback brought back. */
bool returned_length(read_t *rd, orv_uint64_t *length)
{
    // The object type is tested before the union member is read, and the valid bit before the
    // length. False means no length came back, and *length is then untouched.
    const orv_sm_attr_set_t &a = rd->attrs;
    if (a.type != ORV_STOR_OBJ_TYPE_OBJ || a.u.obj.common.v1 == nullptr ||
        (a.u.obj.common.v1->valid_attrs & kCommonValidLength) == 0)
        return false;
    *length = a.u.obj.common.v1->rsrc_length;
    return true;
}

void io_read_free_attrs(read_t *rd)
{
    // Type 0 marks a record that holds nothing. Clearing the record after the free lets the
    // set-up, the result check and the error path each call this without freeing twice.
    if (rd->attrs.type != 0)
        orv_sm_attr_set_free(&rd->attrs); /* its groups; the record is the state's */
    memset(&rd->attrs, 0, sizeof(rd->attrs));
}

void zero_tail(list_t *list)
{
    item_t *last = orv_fs_client_llapi_io_iolist_last_item(list);
    if (last == nullptr || list->length == 0)
        return;
    // With unit 4096 and a list of 5000 bytes at offset 0, the last page holds 904 bytes and its
    // other 3192 are zeroed. Using end - 1 makes a list that ends on a boundary count as a full
    // page, with nothing to zero.
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    const orv_uint64_t end = list->offset + list->length;
    const orv_uint64_t in_page = end - round_down(end - 1, unit);
    if (in_page < unit)
        memset(pages().address(last->cache_data) + in_page, 0, (size_t)(unit - in_page));
}

/* Zeros the list's bytes from file offset from to its end. */
void zero_from(list_t *list, orv_uint64_t from)
{
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    const orv_uint64_t end = list->offset + list->length;
    // The items carry no address here: the position starts at the list's base and grows by one
    // unit per item, so the pages must be consecutive and in ascending order.
    orv_uint64_t page = list->base_address;
    for_each_item(list, [&](item_t *it) {
        // For a list covering 0 to 8192 with unit 4096 and from 5000, the first page gives 5000 to
        // 4096, which is empty and skipped. The second gives 5000 to 8192, so 3192 bytes are
        // cleared from byte 904 of that page.
        const orv_uint64_t lo = from > page ? from : page, hi = page + unit < end ? page + unit : end;
        if (lo < hi)
            memset(pages().address(it->cache_data) + (lo - page), 0, (size_t)(hi - lo));
        page += unit;
    });
}

// An unloaded page is still in flight and must leave that state before its lock goes, or later
// users would find a read that never ends. The unused second argument lets this serve as the
// callback for shrinking a list.
void drop_to_load_error(item_t *it, void *)
{
    if (!it->is_loaded)
        pages().load_error_from_read_in_flight(it->cache_data);
    pages().release(it->cache_data, 0);
}

/* Builds the readahead list from readahead_offset while pages are
 * missing, and starts its read; the foreground read does not wait. */
void start_readahead(orv_fs_client_packed_args_t *pa, read_t *rd, orv_fs_client_cache_orvnode_t *node)
{
    // Only an unbroken run of missing pages is gathered: the first loaded page, failed lookup or
    // list failure stops the loop, and what was collected until then is still read.
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    list_t *ra = nullptr;
    const orv_uint64_t first = round_down(rd->readahead_offset, unit);
    for (orv_uint64_t at = first; at < rd->readahead_offset + rd->readahead_count; at += unit) {
        void *page = nullptr;
        orv_bool_t loaded = ORV_FALSE;
        if (pages().lookup(node, at,
                           ORV_FS_CLIENT_IO_PAGE_LOOKUP_NOWAIT | ORV_FS_CLIENT_IO_PAGE_LOOKUP_READAHEAD, &page,
                           &loaded) != ORV_OK)
            break;
        if (loaded) {
            pages().release(page, 0);
            break;
        }
        // The page changes state before it joins a list, so the failure branch below has to undo
        // both the state and the lookup. No list owns the page at that point.
        pages().read_in_flight_from_unloaded(page);
        const orv_status_t rc = ra == nullptr
                                    ? orv_fs_client_llapi_io_create_iolist(node, at, unit, page, 0,
                                                                           ORV_FS_CLIENT_IOLIST__READ_READAHEAD,
                                                                           (orv_int32_t)rd->cb_type, &ra)
                                    : orv_fs_client_llapi_io_expand_iolist(ra, at, unit, page, 0);
        if (rc != ORV_OK) {
            pages().load_error_from_read_in_flight(page);
            pages().release(page, 0);
            break;
        }
    }
    // Nothing was collected, so the count is cleared to show that no readahead was started.
    if (ra == nullptr) {
        rd->readahead_count = 0;
        return;
    }
    rd->readahead_count = ra->length;
    // A readahead can outlive the request. A read without a callback has its count cleared in
    // setup_by_callback, so the set-up does not here point the list at attributes kept inside the
    // request.
    orv_fs_client_llapi_io_read_setup_iolist_for_io(ra, pa, rd);
    // Must follow the set-up, which clears the whole storage read record and would wipe this mark.
    orv_fs_client_sam_read_of(ra)->readahead = 1;
    // The set-up only copied the request's credentials pointer. The list needs references of its
    // own on the credentials and the node until its completion drops them.
    if (ra->ucreds != nullptr)
        _orv_sec_ucreds_take(ra->ucreds, ORV_FILE_LINE);
    (void)orv_fs_client_cache_orvnode_shared_take(node);
    // The list gets a blank interrupt record marked non-interruptible instead of the request's,
    // since nobody waits on this read.
    memset(&ra->eintr, 0, sizeof(ra->eintr));
    ra->eintr.flags |= ORV_EINTR_FLAG_NOINTR;
    ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(cache_data__readahead, ra->length / unit);
    // Both counters go up before the read starts, because its completion may run, and lower them,
    // before the call below returns. While the node's counter is not 0, a new read in START gives
    // up its own readahead.
    orv_spinlock_lock(&node->spinlock);
    node->u.file.readaheads++;
    orv_spinlock_unlock(&node->spinlock);
    if (node->mountpoint != nullptr) {
        orv_mutex_lock(&node->mountpoint->mountpoint_lock);
        node->mountpoint->readaheads_inflight++;
        orv_mutex_unlock(&node->mountpoint->mountpoint_lock);
    }
    // Taken before the call because, once the read is in progress, the completion may already have
    // put the list back.
    orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(ra);
    const orv_status_t rc =
        orv_fs_client_sam_read(ra, orv_fs_client_llapi_io_read__sam_read_readahead_closure, node, ra);
    // The read ended at once, so its completion has not been scheduled and is run here to release
    // the pages, references and counters. After an in-progress return the list belongs to the
    // completion and is not touched.
    if (rc != ORV_E_IN_PROGRESS)
        orv_fs_client_llapi_io_read__sam_read_readahead_closure(node, ra, &srd->results, rc);
}

} // namespace

/* ---- helpers ---- */

void orv_fs_client_llapi_io_read__set_buffer_state(void *page, orv_uint64_t page_offset, read_t *rd,
                                                   orv_fs_client_cache_orvnode_t *node, orv_bool_t *loaded)
{
    // Rereads the storage length from the node's attributes under their lock, since a write-back
    // on another thread can raise it during this read.
    const auto refresh = [&] {
        orv_mutex_lock(&node->attribs.lock);
        rd->real_storage_length = node->attribs.storage_length;
        orv_mutex_unlock(&node->attribs.lock);
    };
    // An exclusive holder refreshes the length even for a loaded page, because the result check
    // compares the bytes read with it.
    if (rd->cb_type == ORV_FS_CLIENT_LLAPI_IO_CB_EX)
        refresh();
    if (*loaded)
        return;
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    /* Under a read-only callback the length the read began with may be
     * behind this client's own write-back since (dirty pages written out,
     * the read's pages dropped after a lost callback): a page it would
     * zero in part or whole is judged by the length of now, or the bytes
     * those writes stored would read as zeros. */
    if (rd->cb_type == ORV_FS_CLIENT_LLAPI_IO_CB_RO && page_offset + unit > rd->real_storage_length)
        refresh();
    orv_uint8_t *at = pages().address(page);
    // Even a page that will only be zeroed passes through the in-flight state, as the change to
    // loaded clean starts from there.
    pages().read_in_flight_from_unloaded(page);
    // Take storage length 10000 and unit 4096. The page at 12288 is zeroed and becomes loaded. The
    // page at 8192 keeps 1808 bytes for storage to fill and has 2288 zeroed below. The page at
    // 4096 is left in flight, untouched.
    if (page_offset >= rd->real_storage_length) {
        /* Nothing stored there: zeros, without asking storage. */
        memset(at, 0, (size_t)unit);
        pages().loaded_clean_from_read_in_flight(page);
        *loaded = ORV_TRUE;
        return;
    }
    // The tail is zeroed before the read, since storage has no bytes for it. The page remains
    // unloaded so that its first part is still fetched.
    if (rd->real_storage_length - page_offset < unit) {
        const orv_uint64_t keep = rd->real_storage_length - page_offset;
        memset(at + keep, 0, (size_t)(unit - keep));
    }
}

void orv_fs_client_llapi_io_read_setup_iolist_for_io(list_t *list, orv_fs_client_packed_args_t *pa, read_t *rd)
{
    // A cached list is widened to whole pages, so that a page marked loaded was read in full. A
    // direct list keeps the exact byte range, as it fills the caller's own memory.
    if (!(list->flags & ORV_FS_CLIENT_IOLIST_F_DIRECT_IO))
        orv_fs_client_llapi_io_expand_iolist_to_boundaries(list);
    orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(list);
    // Clears the results of any earlier read on this record, so it comes before all the fields set
    // below.
    memset(srd, 0, sizeof(*srd));
    srd->req.args.obj_id = list->orvnode->obj_id;
    srd->req.args.offset = list->offset;
    switch (rd->cb_type) {
    case ORV_FS_CLIENT_LLAPI_IO_CB_EX:
    case ORV_FS_CLIENT_LLAPI_IO_CB_RO:
    case ORV_FS_CLIENT_LLAPI_IO_CB_CONCURRENT:
        break;
    default:
        /* A client without a callback learns the stored length here. */
        io_read_free_attrs(rd);
        rd->attrs.type = ORV_STOR_OBJ_TYPE_OBJ;
        srd->req.args.get_attributes = &orv_fs_client_llapi_attrib_keyset_file_rw_length;
        // The attributes arrive in the request's own record, so the request has to stay alive
        // until this read completes.
        srd->attrs = &rd->attrs;
        break;
    }
    // Copied without taking a reference: the request keeps the credentials alive for its own
    // chunks, and start_readahead takes a reference for a list that may live longer.
    list->ucreds = pa->ucreds;
    list->status = ORV_OK;
    list->sam_flags = kReadFlags;
}

// Here direct serves as a yes or no and is never dereferenced. A pinned caller page has no cache
// state to unwind, so dropping its pin is all it needs.
void orv_fs_client_llapi_io_read_cleanup_iolist_item(item_t *item, void *direct)
{
    if (direct != nullptr) {
        pages().release(item->cache_data, ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED);
        return;
    }
    drop_to_load_error(item, nullptr);
}

// Accepts a null list, because the error states are also reached before a list was made or after
// it was put back. The pages are released first, as the items naming them go with the list.
void orv_fs_client_llapi_io_read_cleanup_iolist(list_t **list)
{
    if (*list == nullptr)
        return;
    void *direct = ((*list)->flags & ORV_FS_CLIENT_IOLIST_F_DIRECT_IO) ? *list : nullptr;
    for_each_item(*list, [&](item_t *it) { orv_fs_client_llapi_io_read_cleanup_iolist_item(it, direct); });
    orv_fs_client_llapi_io_putback_iolist(list);
}

/* ---- the read ---- */

orv_status_t orv_fs_client_llapi_io_read(orv_fs_client_packed_args_t *pa,
                                         orv_fs_client_llapi_io_read_callback_t callback, void *callback_arg1,
                                         void *callback_arg2)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    read_t *rd = orv_fs_client_llapi_io_read_of(pa);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[0];
    pa->op = ORV_FS_CLIENT_OP__READ;
    rd->callback = callback;
    rd->callback_arg1 = callback_arg1;
    rd->callback_arg2 = callback_arg2;
    st->state = LLAPI_IO_READ_STATE__START;
    st->rollback = 0;
    st->status = ORV_OK;
    rd->length_completed = 0;
    rd->max_good_offset_target = rd->engine_max_good_offset_target = 0;
    rd->min_good_offset_actual = rd->engine_min_good_offset_actual = ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL;
    rd->iolist = nullptr;
    rd->delivered = 0;
    // The record must have type 0 before the first chunk's set-up frees it, or leftover bytes
    // would be taken for attribute groups.
    memset(&rd->attrs, 0, sizeof(rd->attrs));

    orv_spinlock_lock(&node->spinlock);
    if ((rd->obj_flags & 0x8) || (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE))
        rd->flags |= ORV_FS_CLIENT_LLAPI_IO_F_NO_CACHE;
    orv_spinlock_unlock(&node->spinlock);
    if (rd->cb_type == ORV_FS_CLIENT_LLAPI_IO_CB_CONCURRENT)
        orv_fs_client_cap_wait_on_inflight_end_write(node);

    // Zero means that the I/O range is the request itself; setup_by_callback may change it.
    rd->tile_size = 0;
    // One page and not aligned are the starting values in case the call below, whose status is
    // ignored, sets nothing. Unaligned rules out read-verify-parity.
    orv_uint64_t stripe_pages = 1;
    orv_bool_t aligned = ORV_FALSE;
    (void)orv_fs_client_sam_get_preferred_io_size(node, &stripe_pages, &aligned);
    // For 16 stripe pages the width is 65536 bytes, and with the default of 4 stripes per read the
    // storage read size is 262144.
    rd->stripe_width_in_bytes = stripe_pages * kStripePage;
    rd->sam_read_size_in_bytes = stripes_per_read(node->mountpoint) * rd->stripe_width_in_bytes;

    orv_uint64_t start = rd->offset, end = rd->offset + rd->length - 1;
    setup_by_callback(pa, rd, node, aligned, &start, &end);
    if (rd->tile_size != 0) {
        rd->io_read_offset = start;
        rd->io_read_length = end - start + 1;
    } else {
        rd->io_read_offset = rd->offset;
        rd->io_read_length = rd->length;
    }

    /* Nothing at or past the cached length is read. */
    const orv_uint64_t cached = rd->obj_cached_length;
    // Both ranges are cut by comparing with the bytes left, which avoids adding offset and length
    // where the sum could wrap. With a cached length of 10000, a read of 4096 at 8192 becomes
    // 1808.
    if (rd->offset >= cached)
        rd->length = 0;
    else if (rd->length > cached - rd->offset)
        rd->length = cached - rd->offset;
    // The widened range is cut separately, since rounding to a tile or stripe can carry it past
    // the cached length even when the request fits.
    if (rd->io_read_offset >= cached)
        rd->io_read_length = 0;
    else if (rd->io_read_length > cached - rd->io_read_offset)
        rd->io_read_length = cached - rd->io_read_offset;

    if (rd->flags & (ORV_FS_CLIENT_LLAPI_IO_F_NO_CACHE | ORV_FS_CLIENT_LLAPI_IO_F_DIRECT_IO)) {
        orv_spinlock_lock(&node->spinlock);
        const bool mmapped = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED) != 0;
        orv_spinlock_unlock(&node->spinlock);
        // These reads take their bytes from storage, so dirty cached data in the range is written
        // out first, or the read would return what storage held before it.
        if ((mmapped || pages().node_is_dirty(node)) && rd->io_read_length != 0) {
            (void)pages().sync_cached_data(node, rd->io_read_offset, rd->io_read_length);
            /* The write-back raised the storage length the read began
             * with: judged by that one, storage's new bytes past it
             * would read as zeros (a direct read zeroes them in the
             * caller's pages). */
            if (rd->cb_type == ORV_FS_CLIENT_LLAPI_IO_CB_EX || rd->cb_type == ORV_FS_CLIENT_LLAPI_IO_CB_RO) {
                orv_mutex_lock(&node->attribs.lock);
                rd->real_storage_length = node->attribs.storage_length;
                orv_mutex_unlock(&node->attribs.lock);
            }
        }
    }
    // The request lies past the end or was empty: success with length_completed still 0.
    if (rd->length == 0)
        return io_read_finish(pa, ORV_OK);
    // The I/O range has to contain the whole request, and equal it when untiled, because the
    // engine walks the I/O range and copies only the part the request overlaps.
    if (rd->tile_size != 0)
        ORV_ASSERT(rd->io_read_offset <= rd->offset &&
                   rd->io_read_offset + rd->io_read_length >= rd->offset + rd->length);
    else
        ORV_ASSERT(rd->io_read_offset == rd->offset && rd->io_read_length == rd->length);
    return orv_fs_client_llapi_io_read_engine(ORV_OK, pa);
}

// Resumes the engine after a storage read. A result held elsewhere is copied into the list's
// record first, since the engine's check reads it there.
void orv_fs_client_llapi_io_read_engine__sam_read_closure(void *arg, void *, orv_sam_read_res_t *res,
                                                          orv_status_t status)
{
    auto *pa = static_cast<orv_fs_client_packed_args_t *>(arg);
    read_t *rd = orv_fs_client_llapi_io_read_of(pa);
    if (rd->iolist != nullptr && res != nullptr) {
        orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(rd->iolist);
        if (res != &srd->results)
            srd->results = *res;
    }
    // Taken before the engine runs so that nothing has to be read from the request once it has
    // finished. An in-progress return means that a later chunk is waiting, and that chunk's own
    // completion will report.
    orv_fs_client_llapi_io_read_callback_t cb = rd->callback;
    void *a1 = rd->callback_arg1, *a2 = rd->callback_arg2;
    const orv_status_t rc = orv_fs_client_llapi_io_read_engine(status, pa);
    if (rc != ORV_E_IN_PROGRESS && cb != nullptr)
        cb(rc, a1, a2);
}

// A resumable loop: each state names its successor before doing its work, so a call that returns
// in progress from CALL_SAM comes back in at CHECK_SAM with the storage status as argument. Locals
// are rebuilt on every entry; whatever must last from one chunk to the next lives in the read
// state.
orv_status_t orv_fs_client_llapi_io_read_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    read_t *rd = orv_fs_client_llapi_io_read_of(pa);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[0];
    orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    const orv_uint64_t unit = orv_fs_client_llapi_io_unit();
    const bool direct = (rd->flags & ORV_FS_CLIENT_LLAPI_IO_F_DIRECT_IO) != 0;
    for (;;) {
        switch (st->state) {
        case LLAPI_IO_READ_STATE__START: {
            st->state = LLAPI_IO_READ_STATE__START_CHUNK;
            orv_spinlock_lock(&node->spinlock);
            const bool noatime = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NOATIME) != 0;
            orv_spinlock_unlock(&node->spinlock);
            if (!noatime) {
                orv_mutex_lock(&node->attribs.lock); /* readers on other threads update it too */
                _orv_fs_client_llapi_attrib_update_atime(node, nullptr, 0, ORV_FILE_LINE);
                orv_mutex_unlock(&node->attribs.lock);
            }
            // Tiled reads already fetch beyond the request and direct reads bypass the cache, so
            // neither gets a readahead.
            if (rd->readahead_count == 0 || rd->tile_size != 0 || direct) {
                rd->readahead_count = 0;
            } else {
                const orv_uint64_t limit = round_up(rd->obj_cached_length, unit);
                orv_spinlock_lock(&node->spinlock);
                const bool busy = node->u.file.readaheads != 0;
                orv_spinlock_unlock(&node->spinlock);
                // Readahead is dropped if it starts past the last cached page, if one is already
                // running for the file, or if it would overlap pages of this request. With unit
                // 4096, a 5000-byte read at 0 allows it from 8192 on.
                if (rd->readahead_offset >= limit || busy ||
                    rd->readahead_offset < round_up(rd->offset + rd->length, unit)) {
                    rd->readahead_count = 0;
                } else if (round_up(rd->readahead_offset + rd->readahead_count, unit) > limit) {
                    // The count is cut at the end of the file's last page and capped by the
                    // mountpoint's maximum. With cached length 10000 and unit 4096 the limit is
                    // 12288, so from 8192 at most 4096 bytes remain. Without a mountpoint the cap
                    // is 0 and there is no readahead.
                    const orv_uint64_t ra_max = mp != nullptr ? mp->readahead_max_size : 0;
                    rd->readahead_count = min64(limit - rd->readahead_offset, ra_max);
                }
            }
            const orv_agg_layout_hdr_t &l = node->attribs.layout_hdr;
            const orv_uint64_t nspr = stripes_per_read(mp);
            // For RAID0 a chunk is counted in stripe units, for other layouts in the stripe width
            // found at set-up.
            rd->engine_size_limit = l.type == ORV_AGG_TYPE_RAID0 && l.hdr.raid0.stripe_unit != 0
                                        ? nspr * l.hdr.raid0.stripe_unit
                                        : nspr * rd->stripe_width_in_bytes;
            // The limit is a divisor in START_CHUNK, so it must not be 0.
            if (rd->engine_size_limit == 0)
                rd->engine_size_limit = unit;
            rd->engine_offset = rd->io_read_offset;
            rd->io_read_remaining_length = rd->io_read_length;
            ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read);
            ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(op__llapi_read__total_bytes, rd->length);
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__START_CHUNK:
            st->state = LLAPI_IO_READ_STATE__STAT_PAGES;
            // The progress marks belong to one chunk; END_CHUNK turns them into a byte count, so
            // they start afresh each time.
            rd->max_good_offset_target = rd->engine_max_good_offset_target = 0;
            rd->min_good_offset_actual = rd->engine_min_good_offset_actual = ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL;
            // Chunks end on multiples of the limit, so only the first can start off a boundary
            // unless a list comes out short. With limit 262144, offset 200000 and 500000 bytes
            // left, the chunks are 62144, 262144 and 175712.
            rd->engine_length = min64(rd->io_read_remaining_length,
                                      rd->engine_size_limit - rd->engine_offset % rd->engine_size_limit);
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__STAT_PAGES: {
            st->state = LLAPI_IO_READ_STATE__CALL_SAM;
            const orv_uint64_t end = rd->engine_offset + rd->engine_length;
            const bool rvp = (rd->flags & ORV_FS_CLIENT_LLAPI_IO_F_RVP) != 0;
            bool first_loaded = false, any_missing = false;
            status = ORV_OK;
            for (orv_uint64_t at = rd->engine_offset; at < end;) {
                // The first and last pieces may cover part of a page. For offset 5000 and unit
                // 4096 the base is 4096 and the first piece has at most 3192 bytes.
                const orv_uint64_t base = round_down(at, unit);
                const orv_uint64_t n = min64(base + unit - at, end - at);
                void *page = nullptr;
                orv_bool_t loaded = ORV_FALSE;
                if (direct) {
                    // The caller's position has already been moved on by the bytes delivered, so
                    // the page is named by its distance from there, not from the start of the
                    // request.
                    status = pages().user_lookup(rd->memio, at - (rd->offset + rd->delivered),
                                                 ORV_FS_CLIENT_IO_PAGE_PIN_READ, &page);
                    if (status == ORV_OK)
                        status = rd->iolist == nullptr
                                     ? orv_fs_client_llapi_io_create_iolist(node, at, n, page, 0,
                                                                            ORV_FS_CLIENT_IOLIST__READ_DIRECT_IO,
                                                                            (orv_int32_t)rd->cb_type, &rd->iolist)
                                     : orv_fs_client_llapi_io_expand_iolist(rd->iolist, at, n, page, 0);
                    if (status != ORV_OK) {
                        // A pinned page that did not make it into the list is dropped here; those
                        // already in it are released by the DONE_ERROR clean-up.
                        if (page != nullptr)
                            pages().release(page, ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED);
                        break;
                    }
                    // Marks the list so that the set-up does not widen it and the clean-up drops
                    // pins rather than changing cache states.
                    rd->iolist->flags |= ORV_FS_CLIENT_IOLIST_F_DIRECT_IO;
                    at += n;
                    continue;
                }
                // Earlier pages of the chunk are already held locked, so the lookup does not wait
                // for a page someone else holds.
                status = pages().lookup(node, base, ORV_FS_CLIENT_IO_PAGE_LOOKUP_NOWAIT, &page, &loaded);
                if (status != ORV_OK) {
                    // The pages gathered so far are still worth reading, and the next chunk starts
                    // after them. A parity read needs its full stripes, so there the failure ends
                    // the request, as it does when the first page fails.
                    if (rd->iolist != nullptr && !rvp)
                        status = ORV_OK; /* the list so far stands */
                    break;
                }
                // Clean cached bytes are not believed and count as missing. A dirty page keeps its
                // content, which is newer than what storage has.
                if ((rd->flags & ORV_FS_CLIENT_LLAPI_IO_F_NO_TRUST) && loaded && !pages().is_dirty(page))
                    loaded = ORV_FALSE;
                orv_fs_client_llapi_io_read__set_buffer_state(page, base, rd, node, &loaded);
                if (rd->iolist == nullptr) {
                    status = orv_fs_client_llapi_io_create_iolist(node, at, n, page, loaded ? 1 : 0,
                                                                  ORV_FS_CLIENT_IOLIST__READ,
                                                                  (orv_int32_t)rd->cb_type, &rd->iolist);
                    if (status != ORV_OK) {
                        if (!loaded)
                            pages().load_error_from_read_in_flight(page);
                        pages().release(page, 0);
                        break;
                    }
                    if (rvp) {
                        // Parity can only be checked from the start of a stripe. The page is in
                        // the list by now, so breaking out leaves its release to the error state.
                        if (rd->iolist->base_address % rd->stripe_width_in_bytes != 0) {
                            orv_log(ORV_LOG_ERR, 0,
                                    "orvfs: llapi_io_read: rvp iolist base address not stripe aligned. "
                                    "object=~I base address=~lu\n",
                                    &node->obj_id, rd->iolist->base_address);
                            dump_state(rd);
                            status = ORV_FS_CLIENT_E_IO;
                            break;
                        }
                        rd->iolist->flags |= ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY;
                    }
                    first_loaded = loaded;
                } else if (rvp || (bool)loaded == first_loaded) {
                    // Outside parity reads, a list holds either loaded pages or missing ones,
                    // never both, so the whole list is either copied at once or read from storage.
                    status = orv_fs_client_llapi_io_expand_iolist(rd->iolist, at, n, page, loaded ? 1 : 0);
                    if (status != ORV_OK) {
                        if (!loaded)
                            pages().load_error_from_read_in_flight(page);
                        pages().release(page, 0);
                        if (!rvp)
                            status = ORV_OK;
                        break;
                    }
                } else {
                    /* The first page of the other state ends the list. */
                    if (!loaded)
                        pages().load_error_from_read_in_flight(page);
                    // The list does not keep this page. The next chunk begins where the list ends
                    // and looks the page up again.
                    pages().release(page, 0);
                    break;
                }
                any_missing = any_missing || !loaded;
                at += n;
            }
            if (status != ORV_OK || rd->iolist == nullptr) {
                // An OK status without a list would otherwise reach the error state as a success,
                // so it is turned into a failure.
                if (status == ORV_OK)
                    status = ORV_E_NOMEM;
                st->rollback -= ORV_FS_CLIENT_EXCEPTION_REPORT;
                orv_fs_client_exception(status, 0, &st->rollback);
                st->state = LLAPI_IO_READ_STATE__DONE_ERROR;
                continue;
            }
            if (rvp && any_missing) {
                /* The whole stripe is read: loaded pages are read again. */
                for_each_item(rd->iolist, [](item_t *it) { it->is_loaded = 0; });
                // Sends the chunk to storage although its first page was cached. If every page was
                // loaded, the parity chunk counts as a hit and is not read at all.
                first_loaded = false;
            }
            // The list may have ended early, so the chunk is cut to what it covers. END_CHUNK
            // compares against this length, so a list cut by a failed lookup does not look like a
            // short read.
            rd->engine_length = rd->iolist->length;
            const orv_uint64_t npages = (rd->iolist->end_address + 1 - rd->iolist->base_address) / unit;
            // A chunk found wholly in the cache goes straight to copying, without set-up or
            // storage read.
            if (!direct && first_loaded) {
                ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(cache_data__read_hit, npages);
                st->state = LLAPI_IO_READ_STATE__COPY_PAGES;
                continue;
            }
            ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(cache_data__read_miss, npages);
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__CALL_SAM: {
            st->state = LLAPI_IO_READ_STATE__CHECK_SAM;
            _orv_fs_client_cap_hint_usage(node, 1);
            orv_fs_client_llapi_io_read_setup_iolist_for_io(rd->iolist, pa, rd);
            // Foreground chunks use the request's interrupt record, unlike a readahead, which gets
            // its own.
            rd->iolist->eintr = pa->eintr;
            const orv_status_t rc = orv_fs_client_sam_read(
                rd->iolist, rd->callback != nullptr ? orv_fs_client_llapi_io_read_engine__sam_read_closure : nullptr,
                pa, nullptr);
            // From here the completion may already be running the engine on another thread, so
            // neither the request nor the list may be touched.
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            status = rc;
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__CHECK_SAM: {
            st->state = LLAPI_IO_READ_STATE__COPY_PAGES;
            list_t *list = rd->iolist;
            orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(list);
            // A read can fail in its call status or in the status stored with its results, so both
            // are checked before the byte count is used.
            if (status == ORV_OK && srd->results.status != 0)
                status = (orv_status_t)srd->results.status;
            if (status != ORV_OK) {
                st->state = LLAPI_IO_READ_STATE__DONE_ERROR_AFTER_IO;
                continue;
            }
            orv_uint64_t bytes = srd->results.bytes_read, stored = 0;
            if (rd->cb_type == ORV_FS_CLIENT_LLAPI_IO_CB_EX) {
                /* Storage holds nothing past the storage length: the
                 * list's pages there are zeros already. */
                const orv_uint64_t list_end = list->offset + list->length;
                // For a list of 8192 bytes at 0 and a storage length of 5000, at least 5000 bytes
                // must arrive, and fewer is an I/O error. The rest up to 8192 is zeroed and the
                // whole list then counts as read. A list entirely past the storage length needs 0
                // bytes.
                const orv_uint64_t want_end = min64(list_end, rd->real_storage_length);
                const orv_uint64_t want = want_end > list->offset ? want_end - list->offset : 0;
                if (bytes < want) {
                    status = ORV_FS_CLIENT_E_IO;
                    st->state = LLAPI_IO_READ_STATE__DONE_ERROR_AFTER_IO;
                    continue;
                }
                if (want_end < list_end)
                    zero_from(list, want_end > list->offset ? want_end : list->offset);
                bytes = list->length;
            } else if (returned_length(rd, &stored)) {
                // Bytes past the stored length do not count. With a stored length of 6000 and a
                // list at 4096, at most 1904 bytes are good; a list starting past that length has
                // none.
                bytes = min64(bytes, stored > list->offset ? stored - list->offset : 0);
            }
            io_read_free_attrs(rd);
            // No good bytes: the cached pages end in the error state instead of becoming clean
            // pages without content, and pinned ones are just dropped.
            if (bytes == 0) {
                orv_fs_client_llapi_io_read_cleanup_iolist(&rd->iolist);
                st->state = LLAPI_IO_READ_STATE__END_CHUNK;
                continue;
            }
            if (direct) {
                // The bytes are already in the caller's pages, so there is nothing to copy; the
                // progress is noted under the request's lock and the pins go.
                orv_mutex_lock(&pa->lock);
                orv_fs_client_llapi_io_update_rw_length_completed(st, list->offset + bytes, list->offset + bytes,
                                                                  &rd->max_good_offset_target,
                                                                  &rd->min_good_offset_actual);
                orv_mutex_unlock(&pa->lock);
                release_pages(list, ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED);
                orv_fs_client_llapi_io_putback_iolist(&rd->iolist);
                st->state = LLAPI_IO_READ_STATE__END_CHUNK;
                continue;
            }
            // Pages wholly past the good bytes leave the list as load errors. This comes before
            // zero_tail, which works from the shortened length, and both come before the pages are
            // marked clean.
            if (bytes < list->length)
                orv_fs_client_llapi_io_shrink_iolist(list, drop_to_load_error, nullptr, bytes);
            zero_tail(list);
            for_each_item(list, [](item_t *it) {
                if (!it->is_loaded)
                    pages().loaded_clean_from_read_in_flight(it->cache_data);
                it->is_loaded = 1;
            });
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__COPY_PAGES: {
            st->state = LLAPI_IO_READ_STATE__END_CHUNK;
            list_t *list = rd->iolist;
            /* A no-cache read marks its pages while it still holds them
             * locked, so that the cache lets them go before anyone else can
             * take one and read into it while this read copies from it. */
            const bool no_cache = (rd->flags & ORV_FS_CLIENT_LLAPI_IO_F_NO_CACHE) != 0;
            for_each_item(list, [no_cache](item_t *it) {
                if (no_cache)
                    pages().set_no_cache(it->cache_data);
                // Only the lock is dropped. The reference stays until after the copy, so the pages
                // remain usable while others may lock them.
                pages().release(it->cache_data, ORV_FS_CLIENT_IO_PAGE_RELEASE_UNLOCK);
            });
            status = ORV_OK;
            const orv_uint64_t from = rd->offset + rd->delivered;
            // A chunk of a widened read can lie entirely before or after the caller's bytes. Such
            // a chunk fills the cache and copies nothing.
            if (rd->delivered < rd->length &&
                orv_fs_client_llapi_io_iolist_overlaps_range(list, from, rd->length - rd->delivered)) {
                orv_uint64_t target = 0, actual = 0;
                orv_mutex_lock(&pa->lock);
                // Once a background read has timed out, its caller's memory is left alone. The
                // test and the copy are done under one hold of the lock.
                if (rd->background && rd->timed_out) {
                    status = ORV_FS_CLIENT_E_SYSCALL_TIMED_OUT;
                } else {
                    status = orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, from,
                                                         rd->length - rd->delivered, rd->memio, &target, &actual);
                    orv_fs_client_llapi_io_update_rw_length_completed(st, target, actual,
                                                                      &rd->max_good_offset_target,
                                                                      &rd->min_good_offset_actual);
                }
                orv_mutex_unlock(&pa->lock);
            }
            if (rd->tile_size != 0) {
                // A tiled read advances by what was read into the cache, not by what the caller
                // received, so the chunk is counted as good up to its own end.
                const orv_uint64_t good = min64(rd->engine_offset + rd->engine_length, list->offset + list->length);
                orv_fs_client_llapi_io_update_rw_length_completed(st, good, good, &rd->engine_max_good_offset_target,
                                                                  &rd->engine_min_good_offset_actual);
            }
            release_pages(list, ORV_FS_CLIENT_IO_PAGE_RELEASE_NOUNLOCK);
            orv_fs_client_llapi_io_putback_iolist(&rd->iolist);
            if (status != ORV_OK) {
                st->state = LLAPI_IO_READ_STATE__DONE_ERROR;
                continue;
            }
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__END_CHUNK: {
            st->state = LLAPI_IO_READ_STATE__DONE;
            // A widened chunk may begin before the request, and the caller's progress is then
            // counted from the request's first byte.
            const orv_uint64_t from = rd->engine_offset > rd->offset ? rd->engine_offset : rd->offset;
            const orv_uint64_t done =
                orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_READ, node, from,
                                                             rd->min_good_offset_actual);
            rd->engine_length_completed =
                rd->tile_size != 0
                    ? orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_READ, node,
                                                                   rd->engine_offset,
                                                                   rd->engine_min_good_offset_actual)
                    : done;
            rd->length_completed = done;
            if (done != 0) {
                // The caller's position and delivered move together; the next chunk's pin offsets
                // and copy start both depend on that.
                pages().memio_advance(rd->memio, done);
                rd->delivered += done;
            }
            // The amount subtracted is capped at what remains, so the unsigned counter cannot
            // wrap.
            rd->io_read_remaining_length -= min64(rd->engine_length_completed, rd->io_read_remaining_length);
            rd->engine_offset += rd->engine_length_completed;
            if (rd->engine_length_completed < rd->engine_length || rd->io_read_remaining_length == 0) {
                /* A short chunk or the last one: the request ends. */
                if (rd->io_read_remaining_length == 0 && rd->readahead_count != 0)
                    start_readahead(pa, rd, node);
                continue;
            }
            st->state = LLAPI_IO_READ_STATE__START_CHUNK;
            continue;
        }
        case LLAPI_IO_READ_STATE__DONE: {
            // Measured on the I/O range and then cut to the request. If 0 to 1048576 was read for
            // 8192 bytes at 4096, the stop is 1048576 and 8192 is reported. A stop at or before
            // the request's offset reports 0.
            const orv_uint64_t stop = rd->io_read_offset + rd->io_read_length - rd->io_read_remaining_length;
            rd->length_completed = stop > rd->offset ? min64(stop - rd->offset, rd->length) : 0;
            return io_read_finish(pa, ORV_OK);
        }
        case LLAPI_IO_READ_STATE__DONE_ERROR_AFTER_IO:
            io_read_free_attrs(rd);
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__DONE_ERROR:
            orv_fs_client_llapi_io_read_cleanup_iolist(&rd->iolist);
            {
                // Chunks delivered before the failure are still reported, so the caller gets both
                // an error status and the length that did arrive.
                const orv_uint64_t stop = rd->offset + rd->delivered;
                rd->length_completed = stop > rd->offset ? stop - rd->offset : 0;
            }
            // An error state never reports success, even if it was entered with an OK status.
            return io_read_finish(pa, status != ORV_OK ? status : ORV_FS_CLIENT_E_BAD_STATE);
        default:
            status = ORV_FS_CLIENT_E_BAD_STATE;
            st->state = LLAPI_IO_READ_STATE__DONE_ERROR;
            continue;
        }
    }
}

// Undoes all that start_readahead took: page locks and references, the node's counter and
// reference, the credentials and the mountpoint's count. It runs either as the storage completion
// or directly from start_readahead.
void orv_fs_client_llapi_io_read__sam_read_readahead_closure(void *arg, void *lp, orv_sam_read_res_t *,
                                                             orv_status_t status)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(arg);
    auto *list = static_cast<list_t *>(lp);
    // Fetched first, because the node's reference is given up before the mountpoint is used at the
    // end.
    orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    for_each_item(list, [&](item_t *it) {
        if (status == ORV_OK)
            pages().loaded_clean_from_read_in_flight(it->cache_data);
        else
            pages().load_error_from_read_in_flight(it->cache_data);
        pages().release(it->cache_data, 0);
    });
    orv_spinlock_lock(&node->spinlock);
    if (node->u.file.readaheads != 0)
        node->u.file.readaheads--;
    orv_spinlock_unlock(&node->spinlock);
    // Saved before the list is put back, since the reference is dropped only after that.
    orv_sec_ucreds_t *creds = list->ucreds;
    orv_fs_client_llapi_io_putback_iolist(&list);
    orv_fs_client_cache_orvnode_shared_release(node);
    if (creds != nullptr)
        _orv_sec_ucreds_drop(&creds, ORV_FILE_LINE);
    if (mp != nullptr) {
        // The mountpoint's count goes down as the last step and every waiter is woken, each of
        // which can then look at the count again.
        orv_mutex_lock(&mp->mountpoint_lock);
        if (mp->readaheads_inflight != 0)
            mp->readaheads_inflight--;
        orv_cond_broadcast(&mp->mountpoint_cond);
        orv_mutex_unlock(&mp->mountpoint_lock);
    }
}

/* ---- reading a prepared list ---- */

namespace {

// Moves every page out of the in-flight state but does not release it: pages and list stay with
// whoever prepared them, and is_loaded tells how each ended.
orv_status_t into_iolist_finish(list_t *list, orv_status_t status)
{
    orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(list);
    if (status == ORV_OK && srd->results.status != 0)
        status = (orv_status_t)srd->results.status;
    for_each_item(list, [&](item_t *it) {
        if (status == ORV_OK)
            pages().loaded_clean_from_read_in_flight(it->cache_data);
        else
            pages().load_error_from_read_in_flight(it->cache_data);
        it->is_loaded = status == ORV_OK;
    });
    // All failures reach the caller as one I/O error, including the shape check in START.
    if (status != ORV_OK)
        status = ORV_FS_CLIENT_E_IO;
    list->status = status;
    return status;
}

/* The storage read of a prepared list (a test's double replaces it). */
orv_fs_client_llapi_io_read_into_iolist_read_t into_iolist_read = orv_fs_client_sam_read;

// The same resume scheme as the read engine, but with its state kept in the list, so no request is
// needed. The pages must already be in flight when it starts, as the finish step moves them on
// from that state.
orv_status_t into_iolist_engine(orv_status_t status, list_t *list)
{
    for (;;) {
        switch (list->machine) {
        case LLAPI_IO_READ_STATE__START: {
            list->machine = LLAPI_IO_READ_STATE__CALL_SAM;
            // The list has to cover whole pages, because each page is marked loaded as a unit.
            // Base 4096, end 12287, offset 4096 and length 8192 pass; a length of 8000 does not.
            if (list->base_address != list->offset || list->end_address + 1 != list->offset + list->length)
                return into_iolist_finish(list, 7);
            orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(list);
            // Clears old results before the request is filled in. Credentials and the interrupt
            // record are left as the list's owner set them.
            memset(srd, 0, sizeof(*srd));
            srd->req.args.obj_id = list->orvnode->obj_id;
            srd->req.args.get_attributes = nullptr;
            srd->req.args.offset = list->offset;
            list->sam_flags = kReadFlags;
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__CALL_SAM: {
            list->machine = LLAPI_IO_READ_STATE__CHECK_SAM;
            // Without a completion procedure the storage read is given none either, and its status
            // comes back from the call.
            orv_fs_client_sam_read_done_t done =
                list->closure_proc != nullptr ? orv_fs_client_llapi_io_read_into_iolist__sam_read_closure : nullptr;
            const orv_status_t rc = into_iolist_read(list, done, list, nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            status = rc;
        }
            [[fallthrough]];
        case LLAPI_IO_READ_STATE__CHECK_SAM:
            return into_iolist_finish(list, status);
        default:
            list->status = ORV_FS_CLIENT_E_BAD_STATE;
            return list->status;
        }
    }
}

} // namespace

void orv_fs_client_llapi_io_read_into_iolist_set_read(orv_fs_client_llapi_io_read_into_iolist_read_t read)
{
    // Null restores the real storage read. The pointer is used without a lock, so change it only
    // while no prepared read is being started.
    into_iolist_read = read != nullptr ? read : orv_fs_client_sam_read;
}

// With a completion the return value is in progress in every case, and the outcome arrives through
// the completion, possibly before this call returns. Without one the final status is returned.
// This differs from the request read, which returns an immediate result directly.
orv_status_t orv_fs_client_llapi_io_read_into_iolist(list_t *list, orv_fs_client_llapi_io_closure_proc_t completion,
                                                     void *word1, void *word2)
{
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__llapi_read_into_iolist);
    ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(op__llapi_read_into_iolist__total_bytes, list->length);
    list->closure_proc = completion;
    list->closure_arg1 = word1;
    list->closure_arg2 = word2;
    list->machine = LLAPI_IO_READ_STATE__START;
    list->status = ORV_OK;
    const orv_status_t rc = into_iolist_engine(ORV_OK, list);
    if (completion == nullptr)
        return rc;
    // Finished without waiting, so no storage completion will follow and the caller's is run here.
    if (rc != ORV_E_IN_PROGRESS)
        completion(rc, word1, word2);
    return ORV_E_IN_PROGRESS;
}

void orv_fs_client_llapi_io_read_into_iolist__sam_read_closure(void *lp, void *, orv_sam_read_res_t *res,
                                                               orv_status_t status)
{
    auto *list = static_cast<list_t *>(lp);
    orv_fs_client_sam_read_t *srd = orv_fs_client_sam_read_of(list);
    if (res != nullptr && res != &srd->results)
        srd->results = *res;
    // Copied out before the engine runs, so the list is not read again afterwards and the
    // completion is free to dispose of it.
    orv_fs_client_llapi_io_closure_proc_t completion = list->closure_proc;
    void *w1 = list->closure_arg1, *w2 = list->closure_arg2;
    const orv_status_t rc = into_iolist_engine(status, list);
    if (rc != ORV_E_IN_PROGRESS && completion != nullptr)
        completion(rc, w1, w2);
}
