/* Stripes, units, scatter-gather entries and parity buffers (see
 * orv_sam_raid_stripe.h). */
#include "storage/sam/raid/orv_sam_raid_stripe.h"

#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist_internal.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_pool.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"

// Supplies a RAID pass with its stripes, units, scatter-gather entries and work buffers, and
// assembles them into a stripe list. Records come from fixed-size freelists, are cleared, and go
// back when the shutdown list they were registered on runs, so error paths simply return and leave
// the cleanup to that list. orv_sam_raid_stripe_init must run first, because the getters rely on
// the freelists it makes. Building a stripe list hands the caller's scatter-gather list to the
// layout's builder stripe by stripe; the unit helpers cut ranges from such a list by describing
// the bytes again, not by copying them. Parity buffers live in a small table of slabs shared by
// the get, put and grow paths.
orv_freelist_params_t orv_sam_raid__parity_buffer__fl_param = {64, 64, ORV_FREELIST_FLAG_NO_GROW};
orv_freelist_params_t orv_sam_raid__sg_entry__fl_param = {2048, 768, ORV_FREELIST_FLAG_SLAB_RETRY};
orv_freelist_params_t orv_sam_raid__sg_entry_batch__fl_param = {128, 32, ORV_FREELIST_FLAG_SLAB_RETRY};
orv_freelist_t *orv_sam_raid_parity_buffer_freelist = nullptr;
orv_freelist_t *orv_sam_raid_stripe_list_freelist = nullptr;
orv_freelist_t *orv_sam_raid_stripe_freelist = nullptr;
orv_freelist_t *orv_sam_raid_stripe_unit_freelist = nullptr;
orv_freelist_t *orv_sam_raid_sg_entry_freelist = nullptr;
orv_freelist_t *orv_sam_raid_sg_entry_batch_freelist = nullptr;
orv_freelist_t *orv_sam_raid_sg_entry_wrap_freelist = nullptr;

namespace {

// Blocks from orv_malloc are freed with this same pool id in orv_sam_raid_return_buffer, so the
// two uses must stay in step.
constexpr orv_mem_pool_id_t STRIPE_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr const char *DATASET = "orvfs: sam_raid";

template <typename T> using item = orv_sam_raid_item<T>;
typedef item<orv_sam_raid_stripe_list_t> stripe_list_item;
typedef item<orv_sam_raid_stripe_t> stripe_item;
typedef item<orv_sam_raid_stripe_unit_t> unit_item;
typedef item<orv_sg_entry_t> sg_item;
// A whole batch is one pooled item with one return, so its entries are never given back singly.
typedef item<orv_sg_entry_t[ORV_SAM_RAID_SG_BATCH]> batch_item;

/* Parity buffers: the first slab, then slabs added when the level rises
 * (a slab never grows). The count of slabs is published after the slab. */
constexpr orv_uint32_t PARITY_SLABS = 16;
// Slots below parity_slab_count are filled and stay in place; a reader may use only those.
orv_freelist_t *parity_slabs[PARITY_SLABS];
std::atomic<orv_uint32_t> parity_slab_count{0};
// Sum of the buffers made in all slabs, whether free or in use.
std::atomic<orv_uint32_t> parity_buffer_count{0};
orv_shutdown_list_t *parity_shutdown_list = nullptr; /* where added slabs are registered */
const char *const parity_slab_names[PARITY_SLABS] = {
    "orv_sam_raid_parity_buffer_freelist",    "orv_sam_raid_parity_buffer_freelist.1",
    "orv_sam_raid_parity_buffer_freelist.2",  "orv_sam_raid_parity_buffer_freelist.3",
    "orv_sam_raid_parity_buffer_freelist.4",  "orv_sam_raid_parity_buffer_freelist.5",
    "orv_sam_raid_parity_buffer_freelist.6",  "orv_sam_raid_parity_buffer_freelist.7",
    "orv_sam_raid_parity_buffer_freelist.8",  "orv_sam_raid_parity_buffer_freelist.9",
    "orv_sam_raid_parity_buffer_freelist.10", "orv_sam_raid_parity_buffer_freelist.11",
    "orv_sam_raid_parity_buffer_freelist.12", "orv_sam_raid_parity_buffer_freelist.13",
    "orv_sam_raid_parity_buffer_freelist.14", "orv_sam_raid_parity_buffer_freelist.15"};

orv_status_t stripe_make_freelist(orv_shutdown_list_t *sl, orv_uint32_t flags, size_t size, size_t max, size_t initial,
                                  const char *name, orv_freelist_t **flp)
{
    return orv_sam_raid_make_freelist(sl, flags, size, max, initial, name, nullptr, nullptr, flp);
}

// Runs with the shutdown list. Afterwards parity_get finds no slab and
// orv_sam_raid_parity_buffers_grow refuses, until a later init fills the table again.
void forget_parity_slabs(void *)
{
    parity_slab_count.store(0);
    parity_buffer_count.store(0);
    parity_shutdown_list = nullptr;
}

template <typename T> orv_status_t get_item(orv_freelist_t *fl, void (*ret)(void *), orv_shutdown_list_t *sl,
                                            T **out)
{
    *out = nullptr;
    // The return procedure is registered as part of taking the item, so a caller that fails later
    // has nothing to undo.
    item<T> *it = orv_sam_raid_take<T>(fl, ret, sl);
    if (it == nullptr)
        return ORV_E_NOMEM;
    // Clears only the record, not the whole item: the item also carries the shutdown entry, which
    // is already registered by now and must survive.
    memset((void *)&it->rec, 0, sizeof it->rec);
    *out = &it->rec;
    return ORV_OK;
}

void *parity_get(void)
{
    // The acquire load pairs with the release stores in init and grow: a thread that sees the
    // count n also sees the n slab pointers stored before it.
    orv_uint32_t n = parity_slab_count.load(std::memory_order_acquire);
    for (orv_uint32_t i = 0; i < n; i++) {
        // An exhausted slab yields null and the search moves on, so slabs added later are used
        // only when the earlier ones are empty. Null from here means that no slab had a buffer
        // left.
        void *b = orv_freelist_get(parity_slabs[i]);
        if (b != nullptr)
            return b;
    }
    return nullptr;
}

// A buffer carries no mark of its origin, so its address is matched against the bounds of each
// slab. It has to go back to the freelist it came from, or the per-slab counts would drift.
void parity_put(void *b)
{
    orv_uint32_t n = parity_slab_count.load(std::memory_order_acquire);
    for (orv_uint32_t i = 0; i < n; i++) {
        orv_freelist_t *fl = parity_slabs[i];
        if (fl->slab != nullptr && (orv_vmoffset_t)b >= fl->slab_begin && (orv_vmoffset_t)b <= fl->slab_end) {
            orv_freelist_put(fl, b);
            return;
        }
    }
    orv_freelist_put(parity_slabs[0], b); /* freelists disabled: no slabs */
}

// Takes a signed change. A negative value cast to unsigned wraps, and the addition then subtracts:
// adding -70000 to 200000 leaves 130000.
void parity_mem_add(orv_int64_t bytes)
{
    orv_sam_raid_resource_stats_t &s = orv_sam_raid_resource_stats;
    orv_uint64_t now = __atomic_add_fetch(&s.current_parity_mem, (orv_uint64_t)bytes, __ATOMIC_RELAXED);
    orv_uint64_t max = __atomic_load_n(&s.max_parity_mem, __ATOMIC_RELAXED);
    // Raises the peak without a lock. A failed exchange reloads max, so the loop ends either when
    // this value is stored or when another thread has already recorded one at least as high.
    while (now > max && !__atomic_compare_exchange_n(&s.max_parity_mem, &max, now, true, __ATOMIC_RELAXED,
                                                      __ATOMIC_RELAXED)) {
    }
}

/* An entry of the batch while it has some, else of the entry freelist. */
struct entry_source {
    orv_sg_entry_t *batch = nullptr;
    orv_uint32_t used = 0;
    orv_shutdown_list_t *sl;

    orv_status_t next(orv_sg_entry_t **out)
    {
        // Once the 18 entries of a batch are used up, or when there was no batch, each further
        // entry comes from the entry freelist. The caller need not know which source it got.
        if (batch != nullptr && used < ORV_SAM_RAID_SG_BATCH) {
            *out = &batch[used++];
            return ORV_OK;
        }
        return orv_sam_raid_get_sg_entry(out, sl);
    }
};

} // namespace

orv_status_t orv_sam_raid_make_freelist(orv_shutdown_list_t *sl, orv_uint32_t flags, size_t size, size_t max,
                                        size_t initial, const char *name, orv_freelist_init_proc_t init,
                                        orv_freelist_clean_proc_t clean, orv_freelist_t **flp)
{
    // Every creation failure is reported as ORV_E_NOMEM, with *flp null so that nobody uses a
    // half-made list.
    if (_orv_freelist_create(flags, size, max, initial, STRIPE_POOL, init, clean, nullptr, 0, ORV_FILE_LINE, name,
                             flp) != ORV_OK) {
        *flp = nullptr;
        return ORV_E_NOMEM;
    }
    // The address of the pointer is handed over, not just the list. The callers in this file pass
    // globals or slots of a static array, which outlive the call.
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, flp);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn(DATASET, ORV_FILE_LINE, *flp, name, sl);
    return ORV_OK;
}

orv_status_t orv_sam_raid_stripe_init(orv_shutdown_list_t *sl)
{
    // Comes before the first freelist, because orv_sam_raid_make_freelist registers each list's
    // name with the debug data.
    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    /* The level's own count of parity buffers, one per token. */
    orv_freelist_params_t &pp = orv_sam_raid__parity_buffer__fl_param;
    // The static defaults of 64 are replaced by the resource control's numbers, so those must be
    // settled before this runs.
    pp.max_items = orv_sam_raid_parity_buffer_max_items;
    pp.initial_items = orv_sam_raid_parity_buffer_initial_items;
    if ((st = orv_shutdown_proc(sl, nullptr, forget_parity_slabs, nullptr)) != ORV_OK)
        return st;
    if ((st = stripe_make_freelist(sl, pp.flags, ORV_SAM_RAID_PARITY_BUFFER_SIZE, pp.max_items, pp.initial_items,
                                   parity_slab_names[0], &orv_sam_raid_parity_buffer_freelist)) != ORV_OK)
        return st;
    // Slot first, slab count last: the release store of the count is what makes the slot visible
    // to parity_get and parity_put.
    parity_slabs[0] = orv_sam_raid_parity_buffer_freelist;
    parity_buffer_count.store((orv_uint32_t)pp.initial_items);
    parity_slab_count.store(1, std::memory_order_release);
    parity_shutdown_list = sl;
    const orv_freelist_params_t &sp = orv_sam_raid__sg_entry__fl_param;
    const orv_freelist_params_t &bp = orv_sam_raid__sg_entry_batch__fl_param;
    // The chain stops at the first failure and st holds its status. Lists made before it stay
    // registered on sl and are not torn down here. Item sizes include the shutdown entry; the
    // wrapper type embeds its own.
    if ((st = stripe_make_freelist(sl, 2, sizeof(stripe_list_item), 128, 64, "orv_sam_raid_stripe_list_freelist",
                                   &orv_sam_raid_stripe_list_freelist)) != ORV_OK ||
        (st = stripe_make_freelist(sl, 2, sizeof(stripe_item), 128, 64, "orv_sam_raid_stripe_freelist",
                                   &orv_sam_raid_stripe_freelist)) != ORV_OK ||
        (st = stripe_make_freelist(sl, 2, sizeof(unit_item), 4096, 64, "orv_sam_raid_stripe_unit_freelist",
                                   &orv_sam_raid_stripe_unit_freelist)) != ORV_OK ||
        (st = stripe_make_freelist(sl, sp.flags, sizeof(sg_item), sp.max_items, sp.initial_items,
                                   "orv_sam_raid_sg_entry_freelist", &orv_sam_raid_sg_entry_freelist)) != ORV_OK ||
        (st = stripe_make_freelist(sl, bp.flags, sizeof(batch_item), bp.max_items, bp.initial_items,
                                   "orv_sam_raid_sg_entry_batch_freelist", &orv_sam_raid_sg_entry_batch_freelist)) !=
            ORV_OK ||
        (st = stripe_make_freelist(sl, 2, sizeof(orv_sam_raid_sg_entry_wrap_t), 4096, 64,
                                   "orv_sam_raid_sg_entry_wrap_freelist", &orv_sam_raid_sg_entry_wrap_freelist)) !=
            ORV_OK)
        return st;
    return ORV_OK;
}

orv_uint32_t orv_sam_raid_parity_buffers(void) { return parity_buffer_count.load(); }

// Adds one slab holding exactly the shortfall. With 64 buffers and a count of 100, a slab of 36
// goes into slot 1, then the totals become 100 buffers and 2 slabs. A count already reached
// changes nothing. The totals are read and later stored without a compare, so two concurrent
// callers would pick the same slot.
orv_status_t orv_sam_raid_parity_buffers_grow(orv_uint32_t count)
{
    orv_uint32_t have = parity_buffer_count.load();
    if (count <= have)
        return ORV_OK;
    orv_uint32_t n = parity_slab_count.load();
    // Each growth uses up a slot however few buffers it adds, so after init at most 15 growths
    // succeed. Before init, or after the shutdown list ran, there is no slab and growth is
    // refused.
    if (n == 0 || n >= PARITY_SLABS || parity_shutdown_list == nullptr)
        return ORV_E_NOMEM;
    orv_uint32_t more = count - have;
    orv_status_t st =
        stripe_make_freelist(parity_shutdown_list, orv_sam_raid__parity_buffer__fl_param.flags,
                             ORV_SAM_RAID_PARITY_BUFFER_SIZE, more, more, parity_slab_names[n], &parity_slabs[n]);
    if (st != ORV_OK)
        return st;
    parity_buffer_count.store(count);
    parity_slab_count.store(n + 1, std::memory_order_release);
    return ORV_OK;
}

orv_status_t orv_sam_raid_get_stripe_list(orv_sam_raid_stripe_list_t **out, orv_shutdown_list_t *sl)
{
    return get_item(orv_sam_raid_stripe_list_freelist, orv_sam_raid_return_stripe_list, sl, out);
}

orv_status_t orv_sam_raid_get_stripe(orv_sam_raid_stripe_t **out, orv_shutdown_list_t *sl)
{
    orv_status_t st = get_item(orv_sam_raid_stripe_freelist, orv_sam_raid_return_stripe, sl, out);
    if (st == ORV_OK)
        (*out)->cluster_tag = orv_sam_generate_tag();
    return st;
}

orv_status_t orv_sam_raid_get_stripe_unit(orv_sam_raid_stripe_unit_t **out, orv_shutdown_list_t *sl)
{
    orv_status_t st = get_item(orv_sam_raid_stripe_unit_freelist, orv_sam_raid_return_unit, sl, out);
    // An empty unit's append point is its own sg_entry field, so the first append needs no special
    // case. As the unit then points into itself, it must not be copied or moved by value.
    if (st == ORV_OK)
        (*out)->place_holder_for_last_entry = &(*out)->sg_entry;
    return st;
}

orv_status_t orv_sam_raid_get_sg_entry(orv_sg_entry_t **out, orv_shutdown_list_t *sl)
{
    return get_item(orv_sam_raid_sg_entry_freelist, orv_sam_raid_return_sg_entry, sl, out);
}

orv_status_t orv_sam_raid_get_sg_entry_batch(orv_sg_entry_t **out, orv_shutdown_list_t *sl)
{
    orv_sg_entry_t(*batch)[ORV_SAM_RAID_SG_BATCH] = nullptr;
    // The record type is the whole array, so the clear covers all the entries, and *batch below
    // decays to the first of them.
    orv_status_t st = get_item(orv_sam_raid_sg_entry_batch_freelist, orv_sam_raid_return_sg_entry_batch, sl, &batch);
    *out = st == ORV_OK ? *batch : nullptr;
    return st;
}

void orv_sam_raid_return_stripe_list(void *it) { orv_freelist_put(orv_sam_raid_stripe_list_freelist, it); }
void orv_sam_raid_return_stripe(void *it) { orv_freelist_put(orv_sam_raid_stripe_freelist, it); }
void orv_sam_raid_return_unit(void *it) { orv_freelist_put(orv_sam_raid_stripe_unit_freelist, it); }
void orv_sam_raid_return_sg_entry(void *it)
{
    // Drops only the pointer, so that a pooled entry keeps no reference to the bytes. The buffer
    // belongs to the caller or to a wrapper and is not freed here.
    static_cast<sg_item *>(it)->rec.buffer = nullptr;
    orv_freelist_put(orv_sam_raid_sg_entry_freelist, it);
}
void orv_sam_raid_return_sg_entry_batch(void *it) { orv_freelist_put(orv_sam_raid_sg_entry_batch_freelist, it); }

void orv_sam_raid_populate_entry(orv_sg_entry_t *entry, void *buffer, size_t length, orv_sg_entry_t *next)
{
    entry->buffer = buffer;
    entry->chunk_size = length;
    entry->next = next;
}

orv_status_t orv_sam_raid_get_null_parity_sg_entry(size_t length, orv_shutdown_list_t *sl, orv_sg_entry_t **out)
{
    orv_status_t st = orv_sam_raid_get_sg_entry(out, sl);
    if (st == ORV_OK)
        orv_sam_raid_populate_entry(*out, nullptr, length, nullptr);
    return st;
}

// Both entries then point at the same bytes, so the buffer must outlive the clone. The null next
// lets the clone be linked elsewhere without touching the source list.
orv_status_t orv_sam_raid_clone_sg_entry(const orv_sg_entry_t *entry, orv_shutdown_list_t *sl, orv_sg_entry_t **out)
{
    orv_status_t st = orv_sam_raid_get_sg_entry(out, sl);
    if (st == ORV_OK)
        orv_sam_raid_populate_entry(*out, entry->buffer, entry->chunk_size, nullptr);
    return st;
}

// Never changes the input list. For three entries of 4096 and a length of 10000, the new list
// holds 4096, 4096 and 1808 bytes, and *rest is a new entry for the last 2288 bytes of the third
// buffer. When the cut falls on an entry's end, *rest is simply the caller's next entry. After a
// failure *taken is 0 and the new list may be partial; its entries are still returned through sl.
orv_status_t orv_sam_raid_get_next_sg_entry(orv_sg_entry_t *list, orv_uint64_t length, orv_shutdown_list_t *sl,
                                            orv_uint64_t *taken, orv_sg_entry_t **new_list,
                                            orv_sg_entry_t **last, orv_sg_entry_t **rest)
{
    *taken = 0;
    *new_list = nullptr;
    *last = nullptr;
    *rest = list;
    if (length == 0 || list == nullptr)
        return ORV_OK;
    entry_source src;
    src.sl = sl;
    /* Four entries or more come from one batch (without one, singly). */
    orv_uint32_t needed = 0;
    orv_uint64_t sum = 0;
    // Looks ahead only far enough to choose between batch and single entries, so a long list is
    // not walked twice.
    for (const orv_sg_entry_t *e = list; e != nullptr && needed < 4; e = e->next) {
        needed++;
        sum += e->chunk_size;
        if (sum >= length)
            break;
    }
    // The status is ignored on purpose: a failed batch leaves src.batch null and the entries are
    // then taken one at a time.
    if (needed >= 4)
        (void)orv_sam_raid_get_sg_entry_batch(&src.batch, sl);
    *rest = nullptr;
    orv_sg_entry_t **tail = new_list;
    sum = 0;
    for (orv_sg_entry_t *e = list; e != nullptr; e = e->next) {
        orv_sg_entry_t *ne;
        orv_status_t st = src.next(&ne);
        if (st != ORV_OK)
            return st;
        *tail = ne;
        tail = &ne->next;
        *last = ne;
        // Strictly less, so an entry that ends exactly at length takes the final path below, where
        // *rest is set.
        if (sum + e->chunk_size < length) {
            orv_sam_raid_populate_entry(ne, e->buffer, e->chunk_size, nullptr);
            sum += e->chunk_size;
            continue;
        }
        // Between 1 and the entry's size here, as sum is still below length and this entry reaches
        // it.
        const size_t part = (size_t)(length - sum);
        orv_sam_raid_populate_entry(ne, e->buffer, part, nullptr);
        if (part == e->chunk_size) {
            *rest = e->next;
        } else {
            orv_sg_entry_t *r;
            if ((st = src.next(&r)) != ORV_OK)
                return st;
            // A null buffer stays null in the remainder rather than becoming a small bogus
            // address. The remainder links to the caller's own following entries, so *rest can mix
            // a new head with the original tail.
            orv_sam_raid_populate_entry(r, e->buffer != nullptr ? (char *)e->buffer + part : nullptr,
                                        e->chunk_size - part, e->next);
            *rest = r;
        }
        *taken = length;
        return ORV_OK;
    }
    *taken = sum;
    return ORV_OK;
}

orv_status_t orv_sam_raid_get_sg_with_aligned_buffer(orv_sam_raid_op_t *raid_op, orv_shutdown_list_t *sl,
                                                     orv_uint32_t length, orv_uint32_t alignment,
                                                     const void *align_to, orv_sg_entry_t **out)
{
    *out = nullptr;
    auto *w = static_cast<orv_sam_raid_sg_entry_wrap_t *>(orv_freelist_get(orv_sam_raid_sg_entry_wrap_freelist));
    if (w == nullptr)
        return ORV_E_NOMEM;
    memset((void *)w, 0, sizeof *w);
    // Registered while the wrapper is still all zero, so each early return below is covered:
    // orv_sam_raid_return_buffer skips a buffer or entry that is still null.
    orv_status_t st = orv_shutdown_proc(sl, &w->ent, orv_sam_raid_return_buffer, w);
    if (st != ORV_OK)
        return st;
    // Taken straight from the freelist and not registered by itself, since the wrapper's return
    // gives it back. Registering it too would return it twice.
    auto *e = static_cast<sg_item *>(orv_freelist_get(orv_sam_raid_sg_entry_freelist));
    if (e == nullptr)
        return ORV_E_NOMEM;
    memset((void *)e, 0, sizeof *e);
    w->sg_entry = &e->rec;
    w->requested_length = length;
    orv_uint64_t allocated = 0;
    // The size alone decides the source: 65536 bytes still fit a parity buffer, 65537 are
    // allocated.
    if (length <= ORV_SAM_RAID_PARITY_BUFFER_SIZE) {
        w->buffer = parity_get();
        if (w->buffer == nullptr) {
            // With freelists disabled, or a list that may grow, null is an ordinary memory
            // shortage. Otherwise the buffers were made up front to match the tokens, and running
            // out means the token accounting is broken.
            if (orv_freelist_disable || !(orv_sam_raid__parity_buffer__fl_param.flags & ORV_FREELIST_FLAG_NO_GROW))
                return ORV_E_NOMEM;
            orv_panic("SAM RAID used too many tokens! This is a SAM bug!\n");
        }
        w->buffer_size = ORV_SAM_RAID_PARITY_BUFFER_SIZE;
        w->from_freelist = 1;
    } else {
        // The padding leaves room for the largest skew. For 100000 bytes at alignment 64 the block
        // has 100063, and a skew of 63 just fits.
        const orv_uint32_t size = length + (alignment != 0 ? alignment - 1 : 0);
        w->buffer = orv_malloc(size, STRIPE_POOL);
        if (w->buffer == nullptr)
            return ORV_E_NOMEM;
        w->buffer_size = size;
        // Only allocated blocks count towards the parity memory statistics; a parity buffer adds
        // 0.
        allocated = size;
    }
    // Clears the whole block, not just length bytes, so the data area is zero wherever the skew
    // places it.
    memset(w->buffer, 0, w->buffer_size);
    parity_mem_add((orv_int64_t)allocated);

    orv_sam_raid_agg_var_holder_t *vh = raid_op->packed_args->raid_agg_var_holder;
    ORV_ASSERT(vh != nullptr && vh->packet != nullptr);
    orv_sam_raid_rsrc_packet_t *p = vh->packet;
    // Counts allocated blocks as well as parity buffers. orv_sam_raid_return_buffer does not lower
    // it, so it tells how many buffers were taken, not how many are held.
    orv_uint32_t used = __atomic_add_fetch(&p->num_toks_used, 1u, __ATOMIC_RELAXED);
    if (used > p->num_toks) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "num_toks_used: ~d num_toks: ~d\n", (int)used, (int)p->num_toks);
        ORV_ASSERT(used <= p->num_toks);
    }
    orv_uint32_t skew = 0;
    if (align_to != nullptr && alignment != 0) {
        // An align_to address of 0x1010 with alignment 64 gives a skew of 16. A full 65536-byte
        // request from a parity buffer has no spare room, so any such skew falls back to 0.
        skew = (orv_uint8_t)((orv_vmoffset_t)align_to % alignment);
        if (skew + (orv_uint64_t)length > w->buffer_size)
            skew = 0;
    }
    orv_sam_raid_populate_entry(&e->rec, (char *)w->buffer + skew, length, nullptr);
    *out = &e->rec;
    return ORV_OK;
}

// Accepts a wrapper at any stage of being filled. The block is released through w->buffer, since
// the entry's own pointer may be skewed into it.
void orv_sam_raid_return_buffer(void *wrap)
{
    auto *w = static_cast<orv_sam_raid_sg_entry_wrap_t *>(wrap);
    if (w->buffer != nullptr) {
        if (w->from_freelist) {
            parity_put(w->buffer);
        } else {
            orv_free(w->buffer, w->buffer_size, STRIPE_POOL);
            parity_mem_add(-(orv_int64_t)w->buffer_size);
        }
    }
    // The cast from record to item relies on the record being at the start of the item.
    if (w->sg_entry != nullptr)
        orv_sam_raid_return_sg_entry(reinterpret_cast<sg_item *>(w->sg_entry));
    // Last, because the fields read above live in the wrapper.
    orv_freelist_put(orv_sam_raid_sg_entry_wrap_freelist, w);
}

orv_status_t orv_sam_raid_stripe_unit_create(orv_sam_raid_op_t *raid_op, orv_uint64_t, orv_uint16_t comp_index,
                                             orv_uint32_t length, orv_sg_entry_t *data, orv_sg_entry_t **rest,
                                             orv_sam_raid_stripe_unit_t **out)
{
    orv_sam_raid_stripe_unit_t *u;
    orv_status_t st = orv_sam_raid_get_stripe_unit(&u, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    u->map_index = comp_index;
    u->comp_length = length;
    // comp_obj stays null when the pass has no component array or the index lies beyond it.
    if (raid_op->comp_a != nullptr && comp_index < raid_op->comp_a->size)
        u->comp_obj = &raid_op->comp_a->data[comp_index];
    *out = u;
    if (data == nullptr) {
        // Without data the requested length is dropped: the unit ends with length 0 and an empty
        // list, which the caller may fill in, as the full-write path does.
        u->comp_length = 0;
        if (rest != nullptr)
            *rest = nullptr;
        return ORV_OK;
    }
    orv_uint64_t taken;
    orv_sg_entry_t *last, *r;
    if ((st = orv_sam_raid_get_next_sg_entry(data, length, raid_op->op_shutdown_list, &taken, &u->sg_entry, &last,
                                             &r)) != ORV_OK)
        return st;
    // May be less than length when the data runs out first.
    u->comp_length = (orv_uint32_t)taken;
    // Data with a length of 0 yields no entry and trips this, so a caller that passes data must
    // ask for at least one byte.
    ORV_ASSERT(last != nullptr);
    u->place_holder_for_last_entry = &last->next;
    if (rest != nullptr)
        *rest = r;
    return ORV_OK;
}

// Unlike orv_sam_raid_stripe_unit_create, rest must not be null here, as it is written through
// directly. The unit is changed only after the cut succeeds.
orv_status_t orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(orv_sam_raid_stripe_unit_t *unit, orv_uint32_t length,
                                                              orv_shutdown_list_t *sl, orv_sg_entry_t *data,
                                                              orv_sg_entry_t **rest)
{
    if (data == nullptr)
        return ORV_E_INVAL;
    orv_uint64_t taken;
    orv_sg_entry_t *first, *last;
    orv_status_t st = orv_sam_raid_get_next_sg_entry(data, length, sl, &taken, &first, &last, rest);
    if (st != ORV_OK)
        return st;
    // A length of 0 yields no entries; the append point then stays where it was and *rest is data
    // itself.
    if (first != nullptr) {
        *unit->place_holder_for_last_entry = first;
        unit->place_holder_for_last_entry = &last->next;
    }
    unit->comp_length += (orv_uint32_t)taken;
    return ORV_OK;
}

orv_status_t orv_sam_raid_stripe_list_create(orv_sam_raid_op_t *raid_op, orv_sam_packed_args_t *packed,
                                             orv_sam_raid_stripe_list_t **out)
{
    orv_sam_raid_stripe_list_t *list;
    orv_status_t st = orv_sam_raid_get_stripe_list(&list, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    *out = list;
    // The builder receives pointers to both fields and may advance them, so values from an earlier
    // use must not leak in. For reads and writes length starts at 0 and the data list drives the
    // loop.
    raid_op->offset = raid_op->length = 0;
    orv_uint64_t index_offset;
    switch (packed->stor_op) {
    case ORV_SAM_OP_READ:
        raid_op->offset = static_cast<orv_sam_read_args_t *>(packed->args)->offset;
        index_offset = raid_op->offset;
        break;
    case ORV_SAM_OP_WRITE:
        raid_op->offset = static_cast<orv_sam_write_args_t *>(packed->args)->offset;
        index_offset = raid_op->offset;
        break;
    case ORV_SAM_OP_VERIFY_PARITY: {
        auto *vp = static_cast<orv_sam_verify_parity_args_t *>(packed->args);
        raid_op->offset = vp->offset;
        raid_op->length = vp->length;
        index_offset = raid_op->offset;
        break;
    }
    // The new length serves both as the amount to work through and as the position of the first
    // stripe index, while offset stays 0.
    case ORV_SAM_OP_SET_LENGTH:
        raid_op->length = packed->length;
        index_offset = raid_op->length;
        break;
    case ORV_SAM_OP_SETATTR:
        return ORV_OK; /* no data stripes: the attribute graph carries the changes */
    default:
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: invalid stor op: ~u ~F\n", (unsigned)packed->stor_op);
        return ORV_E_INVAL;
    }
    const orv_sam_raid_layout_ops_and_params_t *ops = raid_op->layout_ops;
    // Checked only after SETATTR has returned, so that operation needs no layout support.
    if (ops == nullptr || ops->get_stripe_index == nullptr || ops->select_stripe_creation == nullptr)
        return ORV_E_SAM_RAID_NOT_SUPPORTED;
    orv_uint64_t index = ops->get_stripe_index(raid_op->layout_hdr, index_offset);
    orv_sam_raid_stripe_builder_t builder = nullptr;
    if ((st = ops->select_stripe_creation(raid_op, &builder)) != ORV_OK)
        return st;
    ORV_ASSERT(builder != nullptr);
    orv_sam_raid_stripe_t **tail = &list->head;
    orv_sg_entry_t *data = packed->sg_list;
    // Runs until the data is used up and the remaining length is 0. The builder must therefore
    // make progress through rest or length on each call, or the loop would not end.
    while (data != nullptr || raid_op->length != 0) {
        orv_sg_entry_t *rest = nullptr;
        orv_sam_raid_stripe_t *made = nullptr;
        if ((st = builder(raid_op, index, data, &raid_op->length, &raid_op->offset, &rest, &made)) != ORV_OK)
            return st;
        // One call may return a chain of several stripes. Each is counted and appended in order,
        // while the index below advances by one per call, not per stripe.
        for (; made != nullptr; made = made->next) {
            *tail = made;
            tail = &made->next;
            list->num_stripes++;
        }
        data = rest;
        index++;
    }
    return ORV_OK;
}

// Makes a single stripe with one unit per component that has gathered data. It hangs on
// full_write_stripe only: it is neither linked at head nor counted in num_stripes.
orv_status_t orv_sam_raid_full_write_stripe_list_create(orv_sam_raid_op_t *raid_op, orv_sam_packed_args_t *,
                                                        orv_uint16_t num_comps, const orv_uint64_t *first_offsets,
                                                        orv_uint64_t start_offset, orv_sg_entry_t **lists,
                                                        orv_sam_raid_stripe_list_t *stripe_list)
{
    orv_sam_raid_stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    stripe_list->full_write_stripe = s;
    s->stripe_index = ORV_SAM_RAID_FULL_WRITE_STRIPE_INDEX;
    s->first_offset = start_offset;
    s->total_stripe_unit_number = num_comps;
    s->num_not_normal_data_units = 0;
    s->parity_units = nullptr;
    orv_sam_raid_stripe_unit_t **tail = &s->stripe_units;
    for (orv_uint16_t c = 0; c < num_comps; c++) {
        // Components without a list get no unit. With 5 components and lists for 0, 2 and 3,
        // total_stripe_unit_number is 5 and num_data_units is 3.
        if (lists[c] == nullptr)
            continue;
        orv_sam_raid_stripe_unit_t *u;
        if ((st = orv_sam_raid_stripe_unit_create(raid_op, s->stripe_index, c, 0, nullptr, nullptr, &u)) != ORV_OK)
            return st;
        // Takes over the gathered list as it is, without new entries, so the length has to be
        // measured from the list.
        u->sg_entry = lists[c];
        u->comp_length = orv_sg_measure_buffer(lists[c]);
        u->comp_offset = first_offsets[c];
        *tail = u;
        tail = &u->next;
        s->num_data_units++;
    }
    return ORV_OK;
}
