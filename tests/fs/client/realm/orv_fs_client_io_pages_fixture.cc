/*
 * Stands in for the page cache in the data engines' tests: the constructor hands a table of free
 * functions to the engines, and those functions find the one live cache through a static pointer.
 * A page goes from lookup, which returns it locked and referenced, through the state transitions
 * to release, which may free it. One mutex guards the map, page states, locks and reference
 * counts, and one condition variable wakes lookups waiting for a locked page. Tests seed pages and
 * read the results through the class's own methods, which take the same mutex.
 */
#include "tests/fs/client/realm/orv_fs_client_io_pages_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "fs/client/orv_fs_client_sys.h"

orv_test_io_page_cache *orv_test_io_page_cache::current = nullptr;

namespace {

using page_t = orv_test_io_page;
constexpr orv_uint64_t kUnit = 128;

orv_test_io_page_cache &cache() { return *orv_test_io_page_cache::current; }
page_t *P(void *p) { return static_cast<page_t *>(p); }
// Decides both whether a lookup reports a page as loaded and whether an unheld page is worth
// keeping. UNLOADED, READ_IN_FLIGHT and LOAD_ERROR do not count, so a failed read leaves nothing
// for the next lookup to find.
bool holds_data(page_t::State s) { return s == page_t::CLEAN || s == page_t::DIRTY || s == page_t::WRITE_IN_FLIGHT; }

orv_status_t lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint32_t flags, void **out,
                    orv_bool_t *loaded)
{
    auto &c = cache();
    std::unique_lock g(c.m);
    // Counts calls, not turns of the loop below: a lookup that waits and looks again still adds
    // one, and so does one that finds nothing.
    c.lookups++;
    *out = nullptr;
    *loaded = ORV_FALSE;
    auto key = std::make_pair(node, offset);
    page_t *p = nullptr;
    for (;;) {
        auto it = c.pages.find(key);
        if (it == c.pages.end()) {
            if (flags & ORV_FS_CLIENT_IO_PAGE_LOOKUP_EXISTING)
                return 8;
            p = new page_t;
            memset(p->data, 0x5c, sizeof p->data); /* what a fresh page happens to hold */
            p->node = node;
            p->offset = offset;
            // Visible in the map from here on, but the mutex stays held until the page is locked
            // below, so a concurrent lookup finds this page and waits rather than making a second
            // one.
            it = c.pages.emplace(key, p).first;
        }
        p = it->second;
        if (!p->locked)
            break;
        /* Another holds it: wait, as the page cache's tries do (long
         * enough for a holder's storage round trip on a loaded machine),
         * with a reference so that its last release does not free it. */
        p->refs++;
        const bool got = c.cv.wait_for(g, std::chrono::seconds(60), [&] { return !p->locked; });
        // The mutex is held again after the wait and stays held until the page is locked below, so
        // giving this reference back cannot let another thread free the page in between.
        p->refs--;
        if (!got) {
            c.drop_if_unused(p);
            return 6571;
        }
        if (p->in_cache)
            break;
        c.drop_if_unused(p); /* it left the cache meanwhile: look again */
    }
    // Checked only after the wait, since the holder may have finished or failed a read meanwhile.
    // Neither lock nor reference has been taken here, so the caller has nothing to release.
    if ((flags & ORV_FS_CLIENT_IO_PAGE_LOOKUP_EXISTING) && !holds_data(p->state))
        return 8;
    p->locked = true;
    p->refs++;
    *out = p;
    *loaded = holds_data(p->state) ? ORV_TRUE : ORV_FALSE;
    return ORV_OK;
}

/* A pinned caller page is the caller's unit itself: I/O lists take a
 * handle's bytes from its address in this build. */
orv_status_t user_lookup(void *memio, orv_uint64_t offset, orv_uint32_t, void **out)
{
    auto *io = static_cast<orv_fs_client_sys_memio_t *>(memio);
    const orv_uint64_t at = io->position + offset;
    if (io->buffer == nullptr || at >= io->length)
        return 6714;
    // Rounds down by absolute address, not by position in the buffer. With a buffer at address
    // 1000 and at = 100, addr is 1100, 1100 % 128 is 76, and the handle is 1024.
    const uintptr_t addr = reinterpret_cast<uintptr_t>(io->buffer) + at;
    *out = reinterpret_cast<void *>(addr - addr % kUnit);
    return ORV_OK;
}

void release(void *page, orv_uint32_t flags)
{
    // Must come before the cast: a pinned handle is an address in the caller's memory, with no
    // page fields behind it.
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED)
        return; /* the caller's own */
    page_t *p = P(page);
    auto &c = cache();
    std::lock_guard g(c.m);
    // Gives up the lock but keeps the reference, so the page outlives this call and a later
    // release must still drop the reference. Other flags passed along are ignored.
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_UNLOCK) {
        p->locked = false;
        c.cv.notify_all();
        return;
    }
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_DIRTY)
        p->state = page_t::DIRTY;
    // Tested after the dirty mark, so a holder can dirty a page and go on holding both its lock
    // and its reference.
    if (flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_KEEP)
        return;
    // NOUNLOCK serves a holder that gave up the lock earlier: another thread may have locked the
    // page since, and clearing the flag would take that lock away.
    if (!(flags & ORV_FS_CLIENT_IO_PAGE_RELEASE_NOUNLOCK))
        p->locked = false;
    p->refs--;
    c.cv.notify_all();
    c.drop_if_unused(p);
}

orv_uint8_t *address(void *page) { return P(page)->data; }
/* State and marks are read under the cache's lock at every release. */
orv_bool_t is_dirty(void *page)
{
    std::lock_guard g(cache().m);
    return P(page)->state == page_t::DIRTY ? ORV_TRUE : ORV_FALSE;
}
/* Called by the page's holder, with it locked: marked later, another
 * could take the page and read into it while the holder copies from it. */
void no_cache(void *page)
{
    std::lock_guard g(cache().m);
    page_t *p = P(page);
    EXPECT_TRUE(p->locked) << "a page marked no-cache after its unlock, at " << p->offset;
    p->no_cache = true;
    // A dirty page or one being written stays findable, as its bytes are not stored yet. The mark
    // remains, and drop_if_unused frees the page at its last release once it is clean.
    if (p->state != page_t::DIRTY && p->state != page_t::WRITE_IN_FLIGHT)
        cache().leave(p);
}
void dirty_offsets(void *, orv_uint64_t, orv_uint64_t) {}
void set_state(void *page, page_t::State s)
{
    std::lock_guard g(cache().m);
    P(page)->state = s;
}
// Each procedure sets only the target state; the starting state in its name is not checked.
#define ORV_TEST_TRANSITION(name, to) \
    void name(void *page) { set_state(page, page_t::to); }
ORV_TEST_TRANSITION(read_in_flight_from_unloaded, READ_IN_FLIGHT)
ORV_TEST_TRANSITION(loaded_clean_from_read_in_flight, CLEAN)
ORV_TEST_TRANSITION(load_error_from_read_in_flight, LOAD_ERROR)
ORV_TEST_TRANSITION(loaded_dirty_from_unloaded, DIRTY)
ORV_TEST_TRANSITION(loaded_dirty_from_loaded_clean, DIRTY)
ORV_TEST_TRANSITION(loaded_dirty_from_loaded_dirty, DIRTY)
ORV_TEST_TRANSITION(write_in_flight_from_loaded_dirty, WRITE_IN_FLIGHT)
ORV_TEST_TRANSITION(loaded_clean_from_write_in_flight, CLEAN)
ORV_TEST_TRANSITION(loaded_dirty_from_write_in_flight, DIRTY)
ORV_TEST_TRANSITION(load_error_from_write_in_flight, LOAD_ERROR)
#undef ORV_TEST_TRANSITION

orv_status_t sync_cached(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t)
{
    std::lock_guard g(cache().m);
    cache().syncs++;
    return ORV_OK;
}
// A page whose write is in flight does not count as dirty here.
orv_bool_t node_is_dirty(orv_fs_client_cache_orvnode_t *node)
{
    std::lock_guard g(cache().m);
    for (auto &e : cache().pages)
        if (e.first.first == node && e.second->state == page_t::DIRTY)
            return ORV_TRUE;
    return ORV_FALSE;
}
void update_dirty(orv_fs_client_cache_orvnode_t *, orv_int32_t) {}
orv_status_t invalidate(orv_fs_client_cache_orvnode_t *node, orv_bool_t)
{
    auto &c = cache();
    std::lock_guard g(c.m);
    for (auto it = c.pages.begin(); it != c.pages.end();) {
        page_t *p = it->second;
        // Held pages stay in the cache with their data. Unheld ones go even when dirty, without
        // being written.
        if (it->first.first == node && p->refs == 0) {
            delete p;
            it = c.pages.erase(it);
        } else {
            ++it;
        }
    }
    return ORV_OK;
}
orv_uint64_t largest_io(orv_fs_client_cache_orvnode_t *) { return cache().max_io; }
void balance(orv_fs_client_cache_orvnode_t *, orv_uint32_t) {}
// Moves the position that user_lookup adds to its offset, so later offsets count from the new
// place.
void advance(void *memio, orv_uint64_t bytes) { static_cast<orv_fs_client_sys_memio_t *>(memio)->position += bytes; }

} // namespace

void orv_test_io_page_cache::leave(orv_test_io_page *p)
{
    // Once a page has left, a fresh page may sit under the same node and offset; erasing by key a
    // second time would remove that one.
    if (!p->in_cache)
        return;
    pages.erase(std::make_pair(p->node, p->offset));
    p->in_cache = false;
    leaving++;
}

void orv_test_io_page_cache::drop_if_unused(orv_test_io_page *p)
{
    if (p->refs != 0 || p->locked || p->state == page_t::DIRTY || p->state == page_t::WRITE_IN_FLIGHT)
        return;
    // Unheld pages with data stay for later lookups unless marked no-cache.
    if (p->in_cache && !p->no_cache && holds_data(p->state))
        return;
    if (p->in_cache)
        pages.erase(std::make_pair(p->node, p->offset));
    else
        leaving--;
    delete p;
}

orv_test_io_page_cache::orv_test_io_page_cache()
{
    // Set before the table is installed, because the procedures reach the cache through it.
    current = this;
    orv_fs_client_llapi_io_page_ops_t ops{};
    ops.lookup = lookup;
    ops.user_lookup = user_lookup;
    ops.release = release;
    ops.address = address;
    ops.is_dirty = is_dirty;
    ops.set_no_cache = no_cache;
    ops.set_dirty_offsets = dirty_offsets;
    ops.read_in_flight_from_unloaded = read_in_flight_from_unloaded;
    ops.loaded_clean_from_read_in_flight = loaded_clean_from_read_in_flight;
    ops.load_error_from_read_in_flight = load_error_from_read_in_flight;
    ops.loaded_dirty_from_unloaded = loaded_dirty_from_unloaded;
    ops.loaded_dirty_from_loaded_clean = loaded_dirty_from_loaded_clean;
    ops.loaded_dirty_from_loaded_dirty = loaded_dirty_from_loaded_dirty;
    ops.write_in_flight_from_loaded_dirty = write_in_flight_from_loaded_dirty;
    ops.loaded_clean_from_write_in_flight = loaded_clean_from_write_in_flight;
    ops.loaded_dirty_from_write_in_flight = loaded_dirty_from_write_in_flight;
    ops.load_error_from_write_in_flight = load_error_from_write_in_flight;
    ops.sync_cached_data = sync_cached;
    ops.node_is_dirty = node_is_dirty;
    ops.update_num_dirty_pages = update_dirty;
    ops.invalidate_buffers = invalidate;
    ops.max_io_size = largest_io;
    ops.balance_dirty_pages = balance;
    ops.memio_advance = advance;
    orv_fs_client_llapi_io_pages_set_ops(&ops);
}

orv_test_io_page_cache::~orv_test_io_page_cache()
{
    // Uninstalled first, so that the engines stop using these procedures before the pages and the
    // pointer go.
    orv_fs_client_llapi_io_pages_set_ops(nullptr);
    reset();
    current = nullptr;
}

void orv_test_io_page_cache::reset()
{
    std::lock_guard<std::mutex> g(m);
    for (auto &e : pages)
        delete e.second;
    pages.clear();
}

void orv_test_io_page_cache::put(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, const orv_uint8_t *data,
                                 bool dirty)
{
    std::lock_guard<std::mutex> g(m);
    auto key = std::make_pair(node, offset);
    // A reference to the map's slot, so a new page is stored by the assignment below. An existing
    // page is overwritten in place and keeps its lock, references and no-cache mark.
    page_t *&p = pages[key];
    if (p == nullptr)
        p = new page_t;
    p->node = node;
    p->offset = offset;
    memcpy(p->data, data, kUnit);
    p->state = dirty ? page_t::DIRTY : page_t::CLEAN;
}

int orv_test_io_page_cache::state(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset)
{
    std::lock_guard<std::mutex> g(m);
    auto it = pages.find(std::make_pair(node, offset));
    return it == pages.end() ? -1 : (int)it->second->state;
}

size_t orv_test_io_page_cache::cached(orv_fs_client_cache_orvnode_t *node)
{
    std::lock_guard<std::mutex> g(m);
    size_t n = 0;
    for (auto &e : pages)
        n += e.first.first == node;
    return n;
}

size_t orv_test_io_page_cache::held()
{
    std::lock_guard<std::mutex> g(m);
    // Pages that left are no longer in the map, so none is counted twice: one that left and is
    // still held plus one locked in the cache give 2.
    size_t n = leaving;
    for (auto &e : pages)
        n += e.second->refs != 0 || e.second->locked;
    return n;
}
