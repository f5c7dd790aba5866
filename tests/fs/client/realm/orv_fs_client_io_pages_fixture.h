/*
 * A page cache for the data engines in the user build's suites: 128-byte
 * units per (orvnode, offset), each locked and referenced as the module's
 * page-cache pages are, with the engines' buffer states. A clean page
 * marked no-cache leaves the cache at once (its holder has it locked):
 * later lookups get a fresh page, a lookup that waited on its lock looks
 * again, and its bytes live until its last release. Pages no one holds
 * that hold no data leave at their last release. Installed as the data
 * engines' page procedures while a test holds one.
 */
#ifndef ORV_TESTS_FS_CLIENT_REALM_IO_PAGES_FIXTURE_H
#define ORV_TESTS_FS_CLIENT_REALM_IO_PAGES_FIXTURE_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "fs/client/orv_fs_client_llapi_io_pages.h"

/* A page handle is the page: its bytes come first, as I/O lists of this
 * build read a handle's bytes at its own address. */
struct orv_test_io_page {
    enum State { UNLOADED, READ_IN_FLIGHT, CLEAN, DIRTY, WRITE_IN_FLIGHT, LOAD_ERROR };
    orv_uint8_t data[128];
    orv_fs_client_cache_orvnode_t *node = nullptr;
    orv_uint64_t offset = 0;
    int refs = 0;
    bool locked = false;
    bool no_cache = false;
    bool in_cache = true; /* findable by lookups */
    State state = UNLOADED;
};

class orv_test_io_page_cache {
public:
    orv_test_io_page_cache();  /* installs itself */
    ~orv_test_io_page_cache(); /* restores the defaults, frees every page */
    /* Empties the cache (no page may be held). */
    void reset();

    /* A loaded unit at offset holding data (clean or dirty), unheld. */
    void put(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, const orv_uint8_t *data, bool dirty);
    /* The unit's state, or -1 when it is not cached. */
    int state(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset);
    /* Units cached of the node; units still held or locked by anyone
     * (those that left the cache included). */
    size_t cached(orv_fs_client_cache_orvnode_t *node);
    size_t held();
    /* What the engines asked of the file as a whole. */
    unsigned syncs = 0;
    unsigned lookups = 0; /* of cache pages (not of the caller's) */
    orv_uint64_t max_io = 0;

    static orv_test_io_page_cache *current;
    std::mutex m;
    std::condition_variable cv;
    std::map<std::pair<orv_fs_client_cache_orvnode_t *, orv_uint64_t>, orv_test_io_page *> pages;
    size_t leaving = 0; /* pages out of the cache that someone still holds */
    void leave(orv_test_io_page *p);          /* m held */
    void drop_if_unused(orv_test_io_page *p); /* m held */
};

#endif
