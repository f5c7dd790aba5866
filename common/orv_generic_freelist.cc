/*
 * The generic freelist implementation: the item procedures with and
 * without caching, the slab, parameter updates, pinning stubs, and the
 * reclaim callback with its three modes (reclaim-all, best fit, round
 * robin).
 *
 * Invariants (beyond the header's):
 * - Every procedure returns with the global lock in the state it found it
 *   (lock_held), though it may release and retake it inside.
 * - reclaim_in_progress is raised, under the lock, on every freelist that a
 *   reclaim works on while the lock is released; destruction waits for it
 *   to drop, so a reclaim never touches a freed freelist.
 * - Thread caches (freelists that may grow, caching on): items in a
 *   thread's cache count in the shared counters as outstanding; the cache
 *   counts its own gets and puts. The true values are the shared ones
 *   with the caches added in: outstanding minus the items held, cur_items
 *   plus them, gets and puts plus the caches'.
 * - A cache may hold slab items freely and non-slab items up to its room,
 *   reserved under the lock so that unslabbed_items + slab_items +
 *   tcache_room never passes the current cap: cached items never exceed it.
 * - A cache serves without the lock only below both high-water marks (its
 *   headrooms, measured from the true totals whenever it takes the lock),
 *   so the marks see every peak of a thread's own history.
 * - A cache's items, counts and room change only on its own thread; under
 *   the lock when its room or the shared lists are involved. When the cap
 *   drops the freelist's generation rises and each cache gives everything
 *   back at its next call.
 */
#include <string.h>

#include <algorithm>
#include <bit>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist_internal.h"
#include "common/orv_log.h"
#include "common/orv_thread_slot.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORV_FREELIST_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ORV_FREELIST_POISON 1
#endif
#endif

namespace {

inline void fl_lock(void) { orv_spinlock_lock(&orv_freelist_global_spinlock); }
inline void fl_unlock(void) { orv_spinlock_unlock(&orv_freelist_global_spinlock); }

void fl_lock_proc(orv_freelist_t *) { fl_lock(); }
void fl_unlock_proc(orv_freelist_t *) { fl_unlock(); }

inline orv_bool_t fl_is_slabby(const orv_freelist_t *list, const void *item)
{
    orv_vmoffset_t a = (orv_vmoffset_t)item;
    return list->slab != nullptr && a >= list->slab_begin && a <= list->slab_end;
}

orv_bool_t fl_item_is_slabby_proc(orv_freelist_t *list, void *item) { return fl_is_slabby(list, item); }

/* Under AddressSanitizer a cached item is poisoned but for its link word,
 * the only bytes of it the freelist reads while it is cached, and but for
 * what its init procedure built: that lives from init to clean, across the
 * item's stays in the cache, and its owners may touch it then (a timeout
 * element's dispatcher ends its bookkeeping on the element after the
 * callback gave the item back). A read or a write of any other byte
 * through a pointer kept past the put is reported as the use after free
 * that it is, as the module build's host-backed caches report it. The item
 * is unpoisoned whole before it is handed out, cleaned or freed. Which
 * bytes an init procedure builds is found by stamping each new item before
 * the procedure runs: every 8-byte granule it changed is kept, for all the
 * freelist's items (a table of freelists beside the records; a freelist it
 * has no room for, or with items past its reach, keeps its constructed
 * items whole). Nothing of this exists outside the sanitizer build. */
#ifdef ORV_FREELIST_POISON
constexpr size_t keep_granules = 512; /* items up to 4 KiB */
constexpr unsigned keep_slots = 1024, keep_probe = 8;
constexpr unsigned char keep_stamp = 0xa5;
struct fl_keep_s {
    std::atomic<const orv_freelist_t *> list;
    std::atomic<orv_uint64_t> bits[keep_granules / 64];
};
constinit fl_keep_s fl_keep_table[keep_slots];

/* The freelist's entry (a free one claimed for it when `claim`, under the
 * global lock: one entry per freelist), or null. */
fl_keep_s *fl_keep_of(const orv_freelist_t *list, bool claim)
{
    unsigned h = (unsigned)((((orv_uint64_t)(orv_vmoffset_t)list >> 4) * 0x9e3779b97f4a7c15ull) >> 54);
    for (unsigned i = 0; i < keep_probe; i++) {
        fl_keep_s *k = &fl_keep_table[(h + i) % keep_slots];
        if (k->list.load(std::memory_order_acquire) == list)
            return k;
    }
    for (unsigned i = 0; claim && i < keep_probe; i++) {
        fl_keep_s *k = &fl_keep_table[(h + i) % keep_slots];
        if (k->list.load(std::memory_order_relaxed) == nullptr) {
            k->list.store(list, std::memory_order_release);
            return k;
        }
    }
    return nullptr;
}

void fl_keep_forget(const orv_freelist_t *list)
{
    fl_keep_s *k = fl_keep_of(list, false);
    if (k == nullptr)
        return;
    for (auto &b : k->bits)
        b.store(0, std::memory_order_relaxed);
    k->list.store(nullptr, std::memory_order_release);
}
#else
inline void fl_keep_forget(const orv_freelist_t *) {}
#endif

/* What a new item held before its stamp, put back where the init
 * procedure wrote nothing: the stamp changes no byte the item is built
 * with. */
struct fl_stamp_s {
#ifdef ORV_FREELIST_POISON
    unsigned char before[keep_granules * 8];
#endif
};

/* A new item, before its init procedure runs. */
inline void fl_stamp(const orv_freelist_t *list, void *item, fl_stamp_s *st)
{
#ifdef ORV_FREELIST_POISON
    if (list->item_size > sizeof st->before)
        return;
    memcpy(st->before, item, list->item_size);
    memset(item, keep_stamp, list->item_size);
#else
    (void)list;
    (void)item;
    (void)st;
#endif
}

/* A new item its init procedure built: the granules it changed are kept,
 * the others get their bytes back. */
inline void fl_stamp_keep(const orv_freelist_t *list, void *item, const fl_stamp_s *st)
{
#ifdef ORV_FREELIST_POISON
    size_t n = list->item_size / 8;
    if (n > keep_granules)
        return;
    fl_keep_s *k = fl_keep_of(list, false);
    if (k == nullptr) {
        fl_lock();
        k = fl_keep_of(list, true);
        fl_unlock();
    }
    /* A granule is read as one word (a byte loop is a checked load a
     * byte), and a word of keep bits is set at once. */
    constexpr orv_uint64_t stamped = 0x0101010101010101ull * keep_stamp;
    unsigned char *p = (unsigned char *)item;
    orv_uint64_t built = 0;
    for (size_t g = 0; g < n; g++) {
        orv_uint64_t w;
        memcpy(&w, p + g * 8, 8);
        if (w == stamped)
            memcpy(p + g * 8, st->before + g * 8, 8);
        else
            built |= (orv_uint64_t)1 << (g % 64);
        if ((g % 64 == 63 || g + 1 == n) && built != 0) {
            if (k != nullptr)
                k->bits[g / 64].fetch_or(built, std::memory_order_relaxed);
            built = 0;
        }
    }
#else
    (void)list;
    (void)item;
    (void)st;
#endif
}

inline void fl_poison(const orv_freelist_t *list, void *item)
{
#ifdef ORV_FREELIST_POISON
    const fl_keep_s *k = nullptr;
    if (list->init_proc != nullptr && (k = fl_keep_of(list, false)) == nullptr)
        return;
    char *p = (char *)item;
    const size_t n = list->item_size / 8, link_lo = list->offset,
                 link_hi = list->offset + sizeof(orv_freelist_holder_t);
    if (k == nullptr) {
        /* Nothing built by an init procedure: every granule but the link
         * word's, at most two runs. Worked out rather than found granule
         * by granule, which for a buffer of 64 KiB was 8,192 steps a put
         * under the global lock. */
        const size_t lo = std::min(link_lo / 8, n), hi = std::min((link_hi + 7) / 8, n);
        if (lo > 0)
            __asan_poison_memory_region(p, lo * 8);
        if (hi < n)
            __asan_poison_memory_region(p + hi * 8, (n - hi) * 8);
        return;
    }
    /* Otherwise the kept granules 64 at a time, the link's among them, and
     * those past the item's end ending its last run. */
    const size_t lo = link_lo / 8, hi = (link_hi + 7) / 8;
    size_t run = n; /* the open run's first granule, n when none is open */
    for (size_t base = 0; base < n; base += 64) {
        orv_uint64_t keep = k->bits[base / 64].load(std::memory_order_relaxed);
        for (size_t g = std::max(lo, base); g < std::min(hi, base + 64); g++)
            keep |= (orv_uint64_t)1 << (g - base);
        if (n - base < 64)
            keep |= ~(orv_uint64_t)0 << (n - base);
        for (size_t g = 0; g < 64;) {
            const orv_uint64_t rest = keep >> g;
            if (run == n) {
                g += (size_t)std::countr_one(rest); /* to the next granule to poison */
                if (g < 64)
                    run = base + g;
            } else {
                g += (size_t)std::countr_zero(rest); /* to the next kept one: 64 when none */
                if (g < 64) {
                    __asan_poison_memory_region(p + run * 8, (base + g - run) * 8);
                    run = n;
                }
            }
        }
    }
    if (run != n)
        __asan_poison_memory_region(p + run * 8, (n - run) * 8);
#else
    (void)list;
    (void)item;
#endif
}

inline void fl_unpoison(const orv_freelist_t *list, void *item)
{
#ifdef ORV_FREELIST_POISON
    __asan_unpoison_memory_region(item, list->item_size);
#else
    (void)list;
    (void)item;
#endif
}

/* Every item that goes on a chain of cached items (the shared lists, a
 * thread cache, an overflow on its way to the allocator) goes through
 * fl_push and comes off through fl_pop, or through fl_release_item. */
inline void fl_push(orv_freelist_t *list, orv_freelist_holder_t **head, void *item)
{
    orv_freelist_holder_t *h = orv_freelist_link_of(list, item);
    h->next = *head;
    *head = h;
    fl_poison(list, item);
}

inline void *fl_pop(orv_freelist_t *list, orv_freelist_holder_t **head)
{
    orv_freelist_holder_t *h = *head;
    *head = h->next;
    void *item = orv_freelist_item_of(list, h);
    fl_unpoison(list, item);
    return item;
}

constexpr orv_uint32_t tc_capacity = 32; /* items a thread cache holds at most */
constexpr orv_uint32_t tc_batch = 16;    /* items a refill takes, a flush leaves */
constexpr orv_uint32_t tc_room_step = 32; /* non-slab room asked for at once */
constexpr unsigned tc_per_thread = 16;     /* caches of one thread (power of 2) */

} // namespace

/* One thread's cache of one freelist: an entry of the static table of its
 * thread slot, linked into its freelist's chain of caches while it serves
 * that freelist. */
struct orv_freelist_tcache_s {
    std::atomic<orv_freelist_t *> list;            /* the freelist served, or null (free entry) */
    orv_freelist_tcache_s *next_of_list = nullptr; /* under the lock */
    orv_freelist_holder_t *chain = nullptr;        /* owner */
    std::atomic<orv_uint32_t> count;               /* items on chain (owner writes) */
    std::atomic<orv_uint32_t> nonslab;             /* of them outside the slab */
    orv_uint32_t room = 0;                         /* owner, under the lock */
    orv_uint32_t gen = 0;                          /* owner: the freelist's generation it settled */
    /* Owner: the headrooms as bounds on `count`, which every lock-free get
     * lowers and every put raises by one: a get may go on while count is
     * above count_floor (gets before a new outstanding mark), a put while
     * it is below count_ceil (puts before a new cur_items mark). */
    orv_int64_t count_floor = 0;
    orv_int64_t count_ceil = 0;
    std::atomic<orv_uint64_t> get;
    std::atomic<orv_uint64_t> put;
};

namespace {

/* No allocation: a freelist's caches cost nothing until used and leave
 * nothing charged behind them. constinit: freelists may be used from static
 * constructors, before any dynamic initialisation of this file. */
alignas(64) constinit orv_freelist_tcache_s tc_table[ORV_THREAD_SLOTS][tc_per_thread];

typedef orv_freelist_tcache_s tcache_t;

inline void tc_set(std::atomic<orv_uint32_t> &v, orv_int64_t n)
{
    v.store((orv_uint32_t)(v.load(std::memory_order_relaxed) + n), std::memory_order_relaxed);
}

inline void tc_bump(std::atomic<orv_uint64_t> &v)
{
    v.store(v.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

inline orv_uint32_t tc_gen(const orv_freelist_t *list)
{
    return __atomic_load_n(&list->tcache_gen, __ATOMIC_RELAXED);
}

/* The two entries of a thread's table where a freelist's cache may sit:
 * from the freelist's number, not its address, so which caches evict which
 * (and so when the lock is taken) does not move with the heap's layout.
 * Worked out once, when the freelist gets its number. */
inline unsigned tc_home_of_id(orv_uint32_t id)
{
    return (id * 0x9e3779b9u) >> (32 - std::countr_zero(tc_per_thread));
}

inline unsigned tc_home(const orv_freelist_t *list) { return list->tcache_home; }

/* Lock held: items held by all thread caches. */
size_t tc_held(const orv_freelist_t *list)
{
    size_t held = 0;
    for (const tcache_t *tc = list->tcache; tc != nullptr; tc = tc->next_of_list)
        held += tc->count.load(std::memory_order_relaxed);
    return held;
}

/* Lock held: raises the marks to the true totals (see the invariants). */
void fl_mark(orv_freelist_t *list)
{
    size_t held = tc_held(list);
    orv_uint64_t out = list->stats.outstanding - held, cached = list->stats.cur_items + held;
    if (out > list->stats.max_outstanding)
        list->stats.max_outstanding = out;
    if (cached > list->stats.max_items)
        list->stats.max_items = cached;
}

inline void fl_count_cached(orv_freelist_t *list)
{
    list->items++;
    list->stats.cur_items++;
    if (list->tcache != nullptr)
        fl_mark(list);
    else if (list->stats.cur_items > list->stats.max_items)
        list->stats.max_items = list->stats.cur_items;
}

inline void fl_count_uncached(orv_freelist_t *list)
{
    list->items--;
    list->stats.cur_items--;
}

inline void fl_count_outstanding(orv_freelist_t *list)
{
    list->stats.outstanding++;
    if (list->tcache != nullptr)
        fl_mark(list);
    else if (list->stats.outstanding > list->stats.max_outstanding)
        list->stats.max_outstanding = list->stats.outstanding;
}

/* Lock held. Takes a cached item, slab items first, and counts it out;
 * null when none is cached. */
void *fl_take_cached(orv_freelist_t *list)
{
    void *item = nullptr;
    if (list->slab_list != nullptr) {
        item = fl_pop(list, &list->slab_list);
    } else if (list->holder_list != nullptr) {
        item = fl_pop(list, &list->holder_list);
        list->unslabbed_items--;
    }
    if (item != nullptr) {
        fl_count_uncached(list);
        fl_count_outstanding(list);
    }
    return item;
}

/* Lock held, holder list not empty. Takes a cached non-slab item that is
 * about to go back to the allocator (counted in `free`). */
void *fl_pop_holder_for_free(orv_freelist_t *list)
{
    void *item = fl_pop(list, &list->holder_list);
    list->unslabbed_items--;
    fl_count_uncached(list);
    list->stats.free++;
    return item;
}

/* Lock released. Cleans and frees one item. */
void fl_release_item(orv_freelist_t *list, void *item, const char *file, int line)
{
    fl_unpoison(list, item);
    if (list->clean_proc != nullptr)
        list->clean_proc(item, list->init_clean_rock);
    _orv_free_proc(item, list->item_size, ORV_TRUE, list->mem_pool, file, line);
}

/* Lock released. An initialised new item, or null; *init_failed says
 * whether init_proc refused it (the item is then freed). */
void *fl_new_item(orv_freelist_t *list, orv_bool_t enable_reclaim, bool *init_failed, const char *file, int line)
{
    *init_failed = false;
    void *item = _orv_malloc_proc(list->item_size, enable_reclaim, list->mem_pool, file, line);
    if (item == nullptr || list->init_proc == nullptr)
        return item;
    fl_stamp_s st;
    fl_stamp(list, item, &st);
    if (list->init_proc(item, list->init_clean_rock) != ORV_OK) {
        _orv_free_proc(item, list->item_size, ORV_TRUE, list->mem_pool, file, line);
        *init_failed = true;
        return nullptr;
    }
    fl_stamp_keep(list, item, &st);
    return item;
}

/* ---- with caching ------------------------------------------------------------ */

void *fl_get(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim, orv_uint32_t, const char *file,
             int line)
{
    if (!lock_held)
        fl_lock();
    list->stats.get++;
    void *item = fl_take_cached(list);
    if (item != nullptr) {
        /* served from the cache */
    } else if (list->flags & ORV_FREELIST_FLAG_NO_GROW) {
        list->stats.get_fail++;
    } else {
        list->stats.alloc++;
        fl_unlock();
        bool init_failed;
        item = fl_new_item(list, enable_reclaim, &init_failed, file, line);
        fl_lock();
        if (item == nullptr) {
            if (init_failed) {
                list->stats.init_fail++;
                list->stats.free++;
            } else {
                list->stats.alloc_fail++;
            }
            list->stats.get_fail++;
        } else {
            fl_count_outstanding(list);
        }
    }
    if (!lock_held)
        fl_unlock();
    return item;
}

/* The get of a freelist that may grow and has neither init nor clean
 * procedure: the counts are taken before the allocation. */
void *fl_get_light(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim, orv_uint32_t, const char *file,
                   int line)
{
    if (!lock_held)
        fl_lock();
    list->stats.get++;
    void *item = fl_take_cached(list);
    if (item == nullptr) {
        list->stats.alloc++;
        fl_count_outstanding(list);
        fl_unlock();
        item = _orv_malloc_proc(list->item_size, enable_reclaim, list->mem_pool, file, line);
        fl_lock();
        if (item == nullptr) {
            list->stats.outstanding--;
            list->stats.alloc_fail++;
            list->stats.get_fail++;
        }
    }
    if (!lock_held)
        fl_unlock();
    return item;
}

/* Lock held. Caches the item, or returns false when it must be freed
 * (counted in `free`). */
bool fl_put_locked(orv_freelist_t *list, void *item)
{
    list->stats.put++;
    list->stats.outstanding--;
    if (fl_is_slabby(list, item)) {
        fl_push(list, &list->slab_list, item);
    } else if (list->unslabbed_items + list->slab_items + list->tcache_room < list->max_items_allowed_cur &&
               !orv_mem_is_reserve(item)) {
        /* A block of the platform's last-resort reserve goes back at once. */
        fl_push(list, &list->holder_list, item);
        list->unslabbed_items++;
    } else {
        list->stats.free++;
        return false;
    }
    fl_count_cached(list);
    return true;
}

void fl_put(orv_freelist_t *list, void *item, int lock_held, orv_uint32_t, const char *file, int line)
{
    if (!lock_held)
        fl_lock();
    bool cached = fl_put_locked(list, item);
    if (!cached) {
        fl_unlock();
        fl_release_item(list, item, file, line);
        if (lock_held)
            fl_lock();
    } else if (!lock_held) {
        fl_unlock();
    }
}

void fl_put_list(orv_freelist_t *list, void *item_list, const char *file, int line)
{
    void *overflow = nullptr;
    fl_lock();
    for (void *item = item_list; item != nullptr;) {
        void *next = orv_freelist_chain_next(list, item);
        if (!fl_put_locked(list, item)) {
            orv_freelist_link_of(list, item)->next = overflow ? orv_freelist_link_of(list, overflow) : nullptr;
            overflow = item;
        }
        item = next;
    }
    fl_unlock();
    while (overflow != nullptr) {
        void *next = orv_freelist_chain_next(list, overflow);
        fl_release_item(list, overflow, file, line);
        overflow = next;
    }
}

void tc_flush_own_locked(orv_freelist_t *list);

size_t fl_release(orv_freelist_t *list, int lock_held, size_t amount_to_reclaim, const char *file, int line)
{
    if (list->flags & ORV_FREELIST_FLAG_NO_GROW)
        return 0;
    if (!lock_held)
        fl_lock();
    tc_flush_own_locked(list);
    bool held = true;
    size_t total = 0;
    while (list->holder_list != nullptr && (amount_to_reclaim == 0 || total < amount_to_reclaim)) {
        void *item = fl_pop_holder_for_free(list);
        list->stats.release++;
        fl_unlock();
        fl_release_item(list, item, file, line);
        total += list->item_size_real;
        if (amount_to_reclaim != 0 && total >= amount_to_reclaim) {
            held = false;
            break;
        }
        fl_lock();
    }
    if (held && !lock_held)
        fl_unlock();
    else if (!held && lock_held)
        fl_lock();
    return total;
}

/* ---- thread caches ---------------------------------------------------------------- */

void *fl_get_shared(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim, const char *file, int line)
{
    return list->init_proc == nullptr && list->clean_proc == nullptr
               ? fl_get_light(list, lock_held, enable_reclaim, 0, file, line)
               : fl_get(list, lock_held, enable_reclaim, 0, file, line);
}

/* Lock released. Frees a chain of items (cleaned first). */
void fl_free_chain(orv_freelist_t *list, orv_freelist_holder_t *chain, const char *file, int line)
{
    while (chain != nullptr) {
        orv_freelist_holder_t *next = chain->next;
        fl_release_item(list, orv_freelist_item_of(list, chain), file, line);
        chain = next;
    }
}

/* Lock held. Moves one item of a cache back to the shared lists. A room
 * backed non-slab item always fits; otherwise it is cached only below the
 * cap, else it goes on *overflow (counted in `free`). */
void tc_return_item(orv_freelist_t *list, tcache_t *tc, void *item, bool room_backed,
                    orv_freelist_holder_t **overflow)
{
    tc_set(tc->count, -1);
    list->stats.outstanding--;
    if (fl_is_slabby(list, item)) {
        fl_push(list, &list->slab_list, item);
    } else {
        tc_set(tc->nonslab, -1);
        if (room_backed) {
            tc->room--;
            list->tcache_room--;
        } else if (list->unslabbed_items + list->slab_items + list->tcache_room >= list->max_items_allowed_cur) {
            list->stats.free++;
            fl_push(list, overflow, item);
            return;
        }
        fl_push(list, &list->holder_list, item);
        list->unslabbed_items++;
    }
    list->items++;
    list->stats.cur_items++;
}

/* Lock held. Gives back everything when the cap dropped since the cache
 * last settled; what no longer fits goes on *overflow. */
void tc_settle(orv_freelist_t *list, tcache_t *tc, orv_freelist_holder_t **overflow)
{
    orv_uint32_t gen = tc_gen(list);
    if (tc->gen == gen)
        return;
    list->tcache_room -= tc->room;
    tc->room = 0;
    while (tc->chain != nullptr)
        tc_return_item(list, tc, fl_pop(list, &tc->chain), false, overflow);
    tc->gen = gen;
}

/* Lock held. Keeps the newest `keep` items, moves the rest back. */
void tc_flush(orv_freelist_t *list, tcache_t *tc, orv_uint32_t keep)
{
    orv_freelist_holder_t **link = &tc->chain;
    for (orv_uint32_t i = 0; i < keep && *link != nullptr; i++)
        link = &(*link)->next;
    orv_freelist_holder_t *rest = *link;
    *link = nullptr;
    while (rest != nullptr) {
        orv_freelist_holder_t *next = rest->next;
        tc_return_item(list, tc, orv_freelist_item_of(list, rest), true, nullptr);
        rest = next;
    }
}

/* Lock held, cache empty. Takes up to a batch of the slab list, else of
 * the holder list, in their order. */
void tc_refill(orv_freelist_t *list, tcache_t *tc)
{
    bool slab = list->slab_list != nullptr;
    /* Holder items bring their room along; past a lowered cap they have
     * none to bring, and go out one by one through the shared get. */
    if (!slab && list->unslabbed_items + list->slab_items + list->tcache_room > list->max_items_allowed_cur)
        return;
    orv_freelist_holder_t **from = slab ? &list->slab_list : &list->holder_list;
    orv_freelist_holder_t *first = *from, **link = from;
    orv_uint32_t n = 0;
    while (n < tc_batch && *link != nullptr) {
        link = &(*link)->next;
        n++;
    }
    if (n == 0)
        return;
    tc->chain = first;
    *from = *link;
    *link = nullptr;
    tc_set(tc->count, n);
    list->items -= n;
    list->stats.cur_items -= n;
    list->stats.outstanding += n;
    if (!slab) {
        list->unslabbed_items -= n;
        tc_set(tc->nonslab, n);
        tc->room += n;
        list->tcache_room += n;
    }
}

/* Lock held. Reserves non-slab room up to a step, as far as the cap has
 * it to give. */
void tc_reserve_room(orv_freelist_t *list, tcache_t *tc)
{
    orv_uint32_t spare = tc->room - tc->nonslab.load(std::memory_order_relaxed);
    size_t taken = list->unslabbed_items + list->slab_items + list->tcache_room;
    if (spare >= tc_room_step || taken >= list->max_items_allowed_cur)
        return;
    size_t add = list->max_items_allowed_cur - taken;
    if (add > tc_room_step - spare)
        add = tc_room_step - spare;
    tc->room += (orv_uint32_t)add;
    list->tcache_room += add;
}

/* Lock held. Raises the marks and measures the cache's headrooms. */
void tc_measure(orv_freelist_t *list, tcache_t *tc)
{
    fl_mark(list);
    size_t held = tc_held(list);
    orv_int64_t count = tc->count.load(std::memory_order_relaxed);
    tc->count_floor = count - (orv_int64_t)(list->stats.max_outstanding - (list->stats.outstanding - held));
    tc->count_ceil = count + (orv_int64_t)(list->stats.max_items - (list->stats.cur_items + held));
}

inline void *tc_take(orv_freelist_t *list, tcache_t *tc)
{
    void *item = fl_pop(list, &tc->chain);
    tc_set(tc->count, -1);
    if (!fl_is_slabby(list, item))
        tc_set(tc->nonslab, -1);
    tc_bump(tc->get);
    return item;
}

inline void tc_keep(orv_freelist_t *list, tcache_t *tc, void *item, bool slabby)
{
    fl_push(list, &tc->chain, item);
    tc_set(tc->count, 1);
    if (!slabby)
        tc_set(tc->nonslab, 1);
    tc_bump(tc->put);
}

inline tcache_t *tc_self(orv_freelist_t *list, int *slot_p)
{
    int slot = orv_thread_slot_self();
    *slot_p = slot;
    if (slot < 0)
        return nullptr;
    unsigned h = tc_home(list);
    tcache_t *tc = &tc_table[slot][h];
    if (tc->list.load(std::memory_order_relaxed) == list)
        return tc;
    tc = &tc_table[slot][(h + 1) & (tc_per_thread - 1)];
    return tc->list.load(std::memory_order_relaxed) == list ? tc : nullptr;
}

/* Lock held, caller the cache's owner (or its freelist has no other user
 * any more). Gives everything back to the freelist: counts, items, room;
 * with `detach` the entry also leaves the freelist and becomes free. */
void tc_give_back(tcache_t *tc, bool detach)
{
    orv_freelist_t *list = tc->list.load(std::memory_order_relaxed);
    list->stats.get += tc->get.load(std::memory_order_relaxed);
    list->stats.put += tc->put.load(std::memory_order_relaxed);
    tc->get.store(0, std::memory_order_relaxed);
    tc->put.store(0, std::memory_order_relaxed);
    tc_flush(list, tc, 0);
    list->tcache_room -= tc->room;
    tc->room = 0;
    tc->count_floor = tc->count_ceil = 0; /* the cache is empty: no room either way */
    if (!detach)
        return;
    for (tcache_t **link = &list->tcache; *link != nullptr; link = &(*link)->next_of_list) {
        if (*link == tc) {
            *link = tc->next_of_list;
            break;
        }
    }
    tc->next_of_list = nullptr;
    tc->list.store(nullptr, std::memory_order_relaxed);
}

/* The calling thread's cache of the list, taken at its first put from one
 * of its two home entries (a cache of another freelist there is given back
 * first); null without a thread slot. */
tcache_t *tc_make(orv_freelist_t *list, int slot)
{
    if (slot < 0)
        return nullptr;
    unsigned h = tc_home(list);
    tcache_t *a = &tc_table[slot][h], *b = &tc_table[slot][(h + 1) & (tc_per_thread - 1)];
    fl_lock();
    tcache_t *tc = a->list.load(std::memory_order_relaxed) == nullptr   ? a
                   : b->list.load(std::memory_order_relaxed) == nullptr ? b
                                                                        : a;
    if (tc->list.load(std::memory_order_relaxed) != nullptr)
        tc_give_back(tc, true);
    tc->chain = nullptr;
    tc->count.store(0, std::memory_order_relaxed);
    tc->nonslab.store(0, std::memory_order_relaxed);
    tc->room = 0;
    tc->gen = tc_gen(list);
    tc->count_floor = tc->count_ceil = 0; /* the cache is empty: no room either way */
    tc->list.store(list, std::memory_order_relaxed);
    tc->next_of_list = list->tcache;
    list->tcache = tc;
    fl_unlock();
    return tc;
}

/* Lock held. Gives the calling thread's cache of the list back to the
 * shared lists, with its counts and room. */
void tc_flush_own_locked(orv_freelist_t *list)
{
    int slot;
    tcache_t *tc = tc_self(list, &slot);
    if (tc != nullptr)
        tc_give_back(tc, false);
}

/* The thread's cache is made by its first put: a thread that only takes
 * items has no use for one. */
__attribute__((noinline)) void *fl_get_tc_slow(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim,
                                               const char *file, int line)
{
    if (lock_held)
        return fl_get_shared(list, 1, enable_reclaim, file, line);
    int slot;
    tcache_t *tc = tc_self(list, &slot);
    if (tc == nullptr)
        return fl_get_shared(list, 0, enable_reclaim, file, line);
    orv_freelist_holder_t *overflow = nullptr;
    fl_lock();
    tc_settle(list, tc, &overflow);
    if (tc->chain == nullptr)
        tc_refill(list, tc);
    void *item = nullptr;
    if (tc->chain != nullptr) {
        item = tc_take(list, tc);
    } else {
        tc_reserve_room(list, tc);
        item = fl_get_shared(list, 1, enable_reclaim, file, line);
    }
    tc_measure(list, tc);
    fl_unlock();
    fl_free_chain(list, overflow, file, line);
    return item;
}

/* The cache of a thread that already has a slot, from its first home entry
 * or the next one; null when it has none there. Nothing is called: the
 * fast paths below stay leaves, with no frame to build, and hand anything
 * else to their slow paths. */
inline tcache_t *tc_mine(const orv_freelist_t *list, int slot)
{
    unsigned h = tc_home(list);
    tcache_t *tc = &tc_table[slot][h];
    if (__builtin_expect(tc->list.load(std::memory_order_relaxed) == list, 1))
        return tc;
    tc = &tc_table[slot][(h + 1) & (tc_per_thread - 1)];
    return tc->list.load(std::memory_order_relaxed) == list ? tc : nullptr;
}

void *fl_get_tc(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim, orv_uint32_t, const char *file,
                int line)
{
    int slot = orv_thread_slot_mine;
    if (__builtin_expect(!lock_held && slot >= 0, 1)) {
        tcache_t *tc = tc_mine(list, slot);
        if (__builtin_expect(tc != nullptr && tc->chain != nullptr &&
                                 (orv_int64_t)tc->count.load(std::memory_order_relaxed) > tc->count_floor &&
                                 tc->gen == tc_gen(list),
                             1))
            return tc_take(list, tc);
    }
    return fl_get_tc_slow(list, lock_held, enable_reclaim, file, line);
}

__attribute__((noinline)) void fl_put_tc_slow(orv_freelist_t *list, void *item, int lock_held, const char *file,
                                              int line)
{
    if (lock_held) {
        fl_put(list, item, 1, 0, file, line);
        return;
    }
    int slot;
    tcache_t *tc = tc_self(list, &slot);
    if (tc == nullptr)
        tc = tc_make(list, slot);
    if (tc == nullptr) {
        fl_put(list, item, 0, 0, file, line);
        return;
    }
    orv_freelist_holder_t *overflow = nullptr;
    fl_lock();
    tc_settle(list, tc, &overflow);
    if (tc->count.load(std::memory_order_relaxed) >= tc_capacity)
        tc_flush(list, tc, tc_batch);
    bool slabby = fl_is_slabby(list, item);
    if (!slabby && tc->nonslab.load(std::memory_order_relaxed) >= tc->room)
        tc_reserve_room(list, tc);
    if (slabby || (tc->nonslab.load(std::memory_order_relaxed) < tc->room && !orv_mem_is_reserve(item))) {
        tc_keep(list, tc, item, slabby);
    } else if (!fl_put_locked(list, item)) {
        fl_push(list, &overflow, item);
    }
    tc_measure(list, tc);
    fl_unlock();
    fl_free_chain(list, overflow, file, line);
}

/* A non-slab item the cache has room for: kept unless it belongs to the
 * platform's reserve (a call, so out of the leaf). */
__attribute__((noinline)) void fl_put_tc_nonslab(orv_freelist_t *list, tcache_t *tc, void *item, const char *file,
                                                 int line)
{
    if (!orv_mem_is_reserve(item)) {
        tc_keep(list, tc, item, false);
        return;
    }
    fl_put_tc_slow(list, item, 0, file, line);
}

void fl_put_tc(orv_freelist_t *list, void *item, int lock_held, orv_uint32_t, const char *file, int line)
{
    int slot = orv_thread_slot_mine;
    if (__builtin_expect(!lock_held && slot >= 0, 1)) {
        tcache_t *tc = tc_mine(list, slot);
        if (__builtin_expect(tc != nullptr && (orv_int64_t)tc->count.load(std::memory_order_relaxed) < tc->count_ceil &&
                                 tc->gen == tc_gen(list) && tc->count.load(std::memory_order_relaxed) < tc_capacity,
                             1)) {
            if (fl_is_slabby(list, item)) {
                tc_keep(list, tc, item, true);
                return;
            }
            if (tc->nonslab.load(std::memory_order_relaxed) < tc->room) {
                fl_put_tc_nonslab(list, tc, item, file, line);
                return;
            }
        }
    }
    fl_put_tc_slow(list, item, lock_held, file, line);
}

/* ---- without caching ------------------------------------------------------------ */

void *fl_get_nocache(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim, orv_uint32_t,
                     const char *file, int line)
{
    if (!lock_held)
        fl_lock();
    list->stats.get++;
    void *item = nullptr;
    if ((list->flags & ORV_FREELIST_FLAG_NO_GROW) && list->outstanding_no_cache_item >= list->max_items_allowed_cur) {
        list->stats.get_fail++;
    } else {
        list->stats.alloc++;
        fl_count_outstanding(list);
        list->outstanding_no_cache_item++;
        fl_unlock();
        bool init_failed;
        item = fl_new_item(list, enable_reclaim, &init_failed, file, line);
        fl_lock();
        if (item == nullptr) {
            list->stats.outstanding--;
            list->outstanding_no_cache_item--;
            list->stats.get_fail++;
        }
    }
    if (!lock_held)
        fl_unlock();
    return item;
}

void fl_put_nocache(orv_freelist_t *list, void *item, int lock_held, orv_uint32_t, const char *file, int line)
{
    if (!lock_held)
        fl_lock();
    list->outstanding_no_cache_item--;
    list->stats.outstanding--;
    list->stats.put++;
    list->stats.free++;
    fl_unlock();
    fl_release_item(list, item, file, line);
    if (lock_held)
        fl_lock();
}

void fl_put_list_nocache(orv_freelist_t *list, void *item_list, const char *file, int line)
{
    size_t n = 0;
    for (void *item = item_list; item != nullptr; n++) {
        void *next = orv_freelist_chain_next(list, item);
        fl_release_item(list, item, file, line);
        item = next;
    }
    fl_lock();
    list->outstanding_no_cache_item -= n;
    list->stats.outstanding -= n;
    list->stats.put += n;
    list->stats.free += n;
    fl_unlock();
}

size_t fl_release_nocache(orv_freelist_t *, int, size_t, const char *, int) { return 0; }

/* ---- slab ------------------------------------------------------------------------- */

/* Builds the slab of `initial_items` items. With lock_held the lock is
 * released around the allocation and the init/clean procedures and the
 * slab is linked in under it; 0, or 5 when there is no slab afterwards. */
orv_status_t fl_build_slab(orv_freelist_t *list, size_t initial_items, bool lock_held)
{
    const size_t size = initial_items * list->item_size;
    if (lock_held)
        fl_unlock();
    char *slab = (char *)_orv_malloc_proc(size, ORV_FALSE, list->mem_pool, list->file, list->line);
    size_t failures = slab == nullptr ? 1 : 0;
    if (slab == nullptr && (list->flags & ORV_FREELIST_FLAG_SLAB_RETRY)) {
        slab = (char *)_orv_malloc_proc(size, ORV_FALSE, list->mem_pool, list->file, list->line);
        failures += slab == nullptr ? 1 : 0;
    }
    bool init_failed = false;
    size_t initted = 0;
    if (slab != nullptr && list->init_proc != nullptr) {
        for (; initted < initial_items; initted++) {
            fl_stamp_s st;
            fl_stamp(list, slab + initted * list->item_size, &st);
            if (list->init_proc(slab + initted * list->item_size, list->init_clean_rock) != ORV_OK) {
                init_failed = true;
                break;
            }
            fl_stamp_keep(list, slab + initted * list->item_size, &st);
        }
        if (init_failed) {
            /* Undo newest first, as popping the slab list would. */
            while (initted > 0) {
                initted--;
                if (list->clean_proc != nullptr)
                    list->clean_proc(slab + initted * list->item_size, list->init_clean_rock);
            }
            _orv_free_proc(slab, size, ORV_TRUE, list->mem_pool, list->file, list->line);
            slab = nullptr;
        }
    }
    if (lock_held)
        fl_lock();

    list->stats.alloc += initial_items;
    list->stats.alloc_fail += failures * initial_items;
    if (init_failed) {
        list->stats.init_fail++;
        list->stats.free += initial_items;
    }
    if (slab != nullptr) {
        orv_freelist_mem_in_slabs += size;
        list->slab = slab;
        list->slab_size = size;
        list->slab_begin = (orv_vmoffset_t)slab;
        list->slab_end = (orv_vmoffset_t)slab + size - 1;
        ORV_ASSERT(list->slab_end > list->slab_begin);
        for (size_t i = 0; i < initial_items; i++) {
            fl_push(list, &list->slab_list, slab + i * list->item_size);
            fl_count_cached(list);
        }
        list->slab_items = initial_items;
    }
    if (list->max_items_allowed < list->slab_items)
        list->max_items_allowed = list->slab_items;
    list->max_items_allowed_cur = list->max_items_allowed;
    return slab != nullptr ? ORV_OK : ORV_E_NOMEM;
}

/* Lock not held. Gives the slab back (its items must all be on the slab
 * list). */
void fl_free_slab(orv_freelist_t *list)
{
    while (list->slab_list != nullptr) {
        void *item = fl_pop(list, &list->slab_list);
        fl_count_uncached(list);
        if (list->clean_proc != nullptr)
            list->clean_proc(item, list->init_clean_rock);
    }
    if (list->slab != nullptr) {
        for (size_t i = 0; i < list->slab_items; i++) /* items leaked out of the slab too */
            fl_unpoison(list, list->slab + i * list->item_size);
        _orv_free_proc(list->slab, list->slab_size, ORV_TRUE, list->mem_pool, list->file, list->line);
        orv_freelist_mem_in_slabs -= list->slab_size;
    }
    list->slab = nullptr;
    list->slab_size = 0;
    list->slab_begin = list->slab_end = 0;
    list->slab_items = 0;
}

/* ---- pinning and parameters ------------------------------------------------------------ */

orv_status_t fl_wire_slab(orv_freelist_t *list)
{
    if (list->slab == nullptr)
        return ORV_OK;
    orv_status_t status = orv_mem_lock(list->slab, list->slab_size);
    if (status == ORV_OK)
        list->flags |= ORV_FREELIST_STATE_SLAB_WIRED;
    return status;
}

void fl_unwire_slab(orv_freelist_t *list)
{
    if (list->slab != nullptr) {
        orv_status_t status = orv_mem_unlock(list->slab, list->slab_size);
        if (status != ORV_OK)
            orv_log((orv_log_prio_t)orv_mem_badop_log_level, orv_mem_badop_log_flags,
                    "orv_freelist:generic: failed mem_unlock ~p ~lu for %s: ~E\n", (void *)list->slab,
                    (unsigned long)list->slab_size, list->name, status);
    }
    list->flags &= ~ORV_FREELIST_STATE_SLAB_WIRED;
}

orv_status_t fl_update_params(orv_freelist_t *list, const orv_freelist_params_t *params)
{
    fl_lock();
    __atomic_fetch_add(&list->tcache_gen, 1, __ATOMIC_RELAXED); /* the cap may drop: caches give back */
    list->max_items_allowed = params->max_items;
    if (!(list->flags & ORV_FREELIST_STATE_CAPPED))
        list->max_items_allowed_cur = params->max_items;
    /* Cached items include what thread caches hold: this thread's go back
     * now, the others' count against the cap until their next call. */
    tc_flush_own_locked(list);
    while (list->items + tc_held(list) > list->max_items_allowed_cur && list->holder_list != nullptr) {
        void *item = fl_pop_holder_for_free(list);
        fl_unlock();
        fl_release_item(list, item, list->file, list->line);
        fl_lock();
    }
    orv_status_t status = ORV_OK;
    if (list->slab != nullptr) {
        if (list->slab_items != params->initial_items)
            status = ORV_E_REINIT;
    } else if (!orv_freelist_disable && params->initial_items != 0) {
        if (fl_build_slab(list, params->initial_items, true) != ORV_OK)
            status = ORV_E_NOMEM_NO_RECLAIM;
    }
    if (status == ORV_OK) {
        bool wired = list->flags & ORV_FREELIST_STATE_SLAB_WIRED;
        if (params->flags & ORV_FREELIST_PARAMS_WIRE) {
            if (!wired)
                status = list->wire_slab_proc(list);
        } else if (params->flags & ORV_FREELIST_PARAMS_WIRE_TRY) {
            if (!wired)
                (void)list->wire_slab_proc(list);
        } else if (wired) {
            list->unwire_slab_proc(list);
        }
    }
    fl_unlock();
    return status;
}

bool fl_eligible(const orv_freelist_t *fl)
{
    return !(fl->flags & ORV_FREELIST_FLAG_NO_GROW) && (fl->flags & ORV_FREELIST_STATE_ACTIVE) &&
           fl->holder_list != nullptr;
}

/* Global lock held. The freelist after fl on the global list, wrapping to
 * the head; *wrapped is set when it wraps. */
orv_freelist_t *fl_next_wrapping(orv_freelist_t *fl, bool *wrapped)
{
    if (fl->fl_gnext != nullptr)
        return fl->fl_gnext;
    *wrapped = true;
    return orv_freelist_head;
}

} // namespace

orv_status_t orv_generic_freelist_create(orv_freelist_t *list, size_t initial_items)
{
    list->lock_proc = fl_lock_proc;
    list->unlock_proc = fl_unlock_proc;
    list->wire_slab_proc = fl_wire_slab;
    list->unwire_slab_proc = fl_unwire_slab;
    list->item_is_slabby_proc = fl_item_is_slabby_proc;
    list->update_params_proc = fl_update_params;
    list->flags |= ORV_FREELIST_STATE_GENERIC;
    fl_keep_forget(list); /* a freelist destroyed unfinished at this address before */
    if (orv_freelist_disable) {
        list->get_proc = fl_get_nocache;
        list->put_proc = fl_put_nocache;
        list->put_list_proc = fl_put_list_nocache;
        list->release_proc = fl_release_nocache;
        return ORV_OK;
    }
    bool light = !(list->flags & ORV_FREELIST_FLAG_NO_GROW) && list->init_proc == nullptr &&
                 list->clean_proc == nullptr;
    list->get_proc = light ? fl_get_light : fl_get;
    list->put_proc = fl_put;
    /* A freelist that may not grow keeps every item where any thread's get
     * finds it: no thread caches. */
    list->tcache_on = !(list->flags & ORV_FREELIST_FLAG_NO_GROW);
    if (list->tcache_on) {
        list->get_proc = fl_get_tc;
        list->put_proc = fl_put_tc;
    }
    list->put_list_proc = fl_put_list;
    list->release_proc = fl_release;
    if (initial_items > 0)
        (void)fl_build_slab(list, initial_items, false);
    if (list->slab == nullptr && (list->flags & ORV_FREELIST_FLAG_NO_GROW))
        return ORV_E_NOMEM;
    fl_lock();
    list->reclaim_in_progress = 0;
    orv_freelist_global_join(list);
    list->tcache_home = tc_home_of_id(list->freelist_unique_id);
    if (orv_freelist_reclaim_all_running && !(list->flags & ORV_FREELIST_FLAG_NO_GROW)) {
        list->flags |= ORV_FREELIST_STATE_CAPPED;
        list->max_items_allowed_cur = list->slab_items;
    }
    fl_unlock();
    return ORV_OK;
}

void orv_generic_freelist_stats_merge(orv_freelist_t *list, orv_freelist_perf_stats_t *stats)
{
    if (list->tcache == nullptr)
        return;
    fl_mark(list);
    for (const tcache_t *tc = list->tcache; tc != nullptr; tc = tc->next_of_list) {
        stats->get += tc->get.load(std::memory_order_relaxed);
        stats->put += tc->put.load(std::memory_order_relaxed);
    }
    size_t held = tc_held(list);
    stats->outstanding -= held;
    stats->cur_items += held;
    stats->max_outstanding = list->stats.max_outstanding;
    stats->max_items = list->stats.max_items;
}

void orv_generic_freelist_thread_end(int slot)
{
    bool any = false;
    for (auto &tc : tc_table[slot])
        any = any || tc.list.load(std::memory_order_relaxed) != nullptr;
    if (!any)
        return;
    fl_lock();
    for (auto &tc : tc_table[slot])
        if (tc.list.load(std::memory_order_relaxed) != nullptr)
            tc_give_back(&tc, true);
    fl_unlock();
}

void orv_generic_freelist_tcache_drain(orv_freelist_t *list)
{
    fl_lock();
    while (list->tcache != nullptr)
        tc_give_back(list->tcache, true);
    fl_unlock();
}

void orv_generic_freelist_destroy(orv_freelist_t *list)
{
    orv_generic_freelist_tcache_drain(list);
    fl_free_slab(list);
    while (list->holder_list != nullptr) {
        void *item = fl_pop_holder_for_free(list);
        fl_release_item(list, item, list->file, list->line);
    }
    fl_keep_forget(list);
}

/* ---- reclaim ------------------------------------------------------------------------------ */

orv_bool_t orv_generic_freelist_reclaim_mem__enabled = ORV_FALSE;

void orv_generic_freelist_reclaim_all_done(void)
{
    orv_freelist_reclaim_all_running = ORV_FALSE;
    for (orv_freelist_t *fl = orv_freelist_head; fl != nullptr; fl = fl->fl_gnext) {
        if (fl->flags & ORV_FREELIST_STATE_CAPPED) {
            fl->flags &= ~ORV_FREELIST_STATE_CAPPED;
            fl->max_items_allowed_cur = fl->max_items_allowed;
        }
    }
}

/* Caps every active growing freelist at its slab until the reclaim-all
 * ends. */
static size_t orv_generic_freelist_reclaim_all(void)
{
    fl_lock();
    if (!orv_freelist_reclaim_all_running) {
        orv_freelist_reclaim_all_running = ORV_TRUE;
        for (orv_freelist_t *fl = orv_freelist_head; fl != nullptr; fl = fl->fl_gnext) {
            if ((fl->flags & ORV_FREELIST_STATE_ACTIVE) && !(fl->flags & ORV_FREELIST_FLAG_NO_GROW)) {
                fl->flags |= ORV_FREELIST_STATE_CAPPED;
                fl->max_items_allowed_cur = fl->slab_items;
                __atomic_fetch_add(&fl->tcache_gen, 1, __ATOMIC_RELAXED);
            }
        }
    }
    fl_unlock();
    return 0;
}

/* One cached item of the first freelist whose items fit the amount best
 * (equal, else the first larger). Returns true when it decided (freed one
 * item, or found nothing eligible), false when only smaller items exist. */
static bool orv_generic_freelist_reclaim_best_fit(size_t amount, size_t *freed)
{
    *freed = 0;
    fl_lock();
    orv_freelist_t *equal = nullptr, *larger = nullptr;
    bool any = false;
    for (orv_freelist_t *fl = orv_freelist_head; fl != nullptr && equal == nullptr; fl = fl->fl_gnext) {
        if (!fl_eligible(fl))
            continue;
        any = true;
        if (fl->item_size_real == amount)
            equal = fl;
        else if (fl->item_size_real > amount && larger == nullptr)
            larger = fl;
    }
    orv_freelist_t *fl = equal != nullptr ? equal : larger;
    if (fl == nullptr) {
        fl_unlock();
        return !any;
    }
    fl->reclaim_in_progress++;
    void *item = fl_pop_holder_for_free(fl);
    fl->stats.release++;
    fl_unlock();
    fl_release_item(fl, item, ORV_FILE_LINE);
    fl_lock();
    fl->reclaim_in_progress--;
    *freed = fl->item_size_real;
    fl_unlock();
    return true;
}

/* Spreads the demand over the freelists from the reclaim cursor on. */
static size_t orv_generic_freelist_reclaim_round_robin(size_t amount)
{
    size_t total = 0;
    fl_lock();
    bool wrapped = orv_freelist_cursor == nullptr;
    orv_freelist_t *fl = orv_freelist_cursor != nullptr ? orv_freelist_cursor : orv_freelist_head;
    orv_uint32_t first_id = 0;
    while (fl != nullptr) {
        if (first_id == 0)
            first_id = fl->freelist_unique_id;
        orv_freelist_t *next;
        if (fl_eligible(fl)) {
            /* release_proc drops the lock around each free: keep fl from
             * being destroyed meanwhile. */
            fl->reclaim_in_progress++;
            total += fl->release_proc(fl, ORV_TRUE, amount != 0 ? amount - total : 0, ORV_FILE_LINE);
            fl->reclaim_in_progress--;
            next = fl_next_wrapping(fl, &wrapped);
            orv_freelist_cursor = next;
            if (amount != 0 && total >= amount)
                break;
        } else if (fl->fl_gnext != nullptr) {
            next = fl->fl_gnext;
        } else if (wrapped) {
            break;
        } else {
            wrapped = true;
            next = orv_freelist_cursor != nullptr ? orv_freelist_cursor : orv_freelist_head;
        }
        if (next == nullptr || next->freelist_unique_id == first_id)
            break;
        fl = next;
    }
    fl_unlock();
    return total;
}

/* Thread caches hold little, but what they hold only their threads can
 * give back: the reclaiming thread gives its own back now, the others at
 * their next call. */
static void orv_generic_freelist_reclaim_caches(void)
{
    fl_lock();
    for (orv_freelist_t *fl = orv_freelist_head; fl != nullptr; fl = fl->fl_gnext) {
        if (fl->tcache != nullptr) {
            tc_flush_own_locked(fl);
            __atomic_fetch_add(&fl->tcache_gen, 1, __ATOMIC_RELAXED);
        }
    }
    fl_unlock();
}

void orv_generic_freelist_tcache_flush(orv_freelist_t *list)
{
    fl_lock();
    tc_flush_own_locked(list);
    fl_unlock();
}

size_t orv_generic_freelist_reclaim_mem(void *, size_t amount_to_reclaim, int ntry)
{
    orv_generic_freelist_reclaim_caches();
    if (ntry >= 2 && amount_to_reclaim == 0)
        return orv_generic_freelist_reclaim_all();
    if (ntry <= 1 && amount_to_reclaim != 0) {
        size_t freed;
        if (orv_generic_freelist_reclaim_best_fit(amount_to_reclaim, &freed))
            return freed;
    }
    return orv_generic_freelist_reclaim_round_robin(amount_to_reclaim);
}
