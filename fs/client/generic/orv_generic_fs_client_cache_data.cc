/* The data cache's table, lookup with eviction, release and retirement,
 * dirty ranges and the layer (see orv_generic_fs_client_cache_data.h). */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_stor_obj_id.h"
#include "debug/orv_debug_data.h"
#include "fs/client/generic/orv_generic_fs_client_cache_data_internal.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"

namespace orv_generic_cache_data {

module_t m;
orv_mutex_t cache_data_lock = ORV_MUTEX_INITIALIZER;
orv_freelist_t *freelist_cache_data;

} // namespace orv_generic_cache_data

using namespace orv_generic_cache_data;

namespace {

constexpr orv_uint64_t UNIT = ORV_GENERIC_FS_CLIENT_CACHE_DATA_BUFFER_SIZE;
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_status_t NOT_SOUGHT = 28;

orv_shutdown_list_t *cache_data_shutdown_list;
orv_freelist_t *freelist_cache_data_buffer;
orv_freelist_t *freelist_cache_data_obj_chain;

struct item_key_t {
    orv_fs_client_cache_orvnode_t *node;
    orv_uint64_t base_address;
};

/* A record of the object table: an object and the items chained to it. */
struct obj_chain_t {
    orv_stor_obj_id_t obj_id;
    obj_chain_t *next;
    orv_list_dl_holder_t items;
};

bool queue_empty(const item_t *item) { return item->callback_queue->length == 0; }

/* A dirty item leaving that state gives its node use back after unlock. */
void forget_node(item_t *item)
{
    if (item->dirty && item->node != nullptr) {
        ORV_ASSERT(m.node_release_count < ORV_GENERIC_FS_CLIENT_CACHE_DATA_MAX_PAGES);
        m.node_releases[m.node_release_count++] = item->node;
    }
    item->dirty = 0;
}

/* Out of service onto the spare list. */
void to_spare(item_t *item)
{
    unhash(item);
    orv_list_dl_remove(list_of(item), item);
    forget_node(item);
    orv_list_dl_insert_at_head(m.spare, item);
    m.pages_in_use--;
}

item_t *from_spare()
{
    void *p = nullptr;
    if (orv_list_dl_remove_at_head(m.spare, &p) != ORV_OK)
        return nullptr;
    m.pages_in_use++;
    return static_cast<item_t *>(p);
}

/* The oldest clean item no one holds, out of the table and its list. */
item_t *evict_clean()
{
    void *p = nullptr;
    for (orv_list_dl_tail(m.clean, &p); p != nullptr; orv_list_dl_prev(m.clean, p, &p)) {
        auto *item = static_cast<item_t *>(p);
        if (item->use_count == 0 && queue_empty(item)) {
            unhash(item);
            orv_list_dl_remove(m.clean, item);
            return item;
        }
    }
    return nullptr;
}

/* The oldest dirty item that can be written back in this lookup. */
item_t *writeback_candidate(orv_uint64_t lookup)
{
    void *p = nullptr;
    for (orv_list_dl_tail(m.dirty, &p); p != nullptr; orv_list_dl_prev(m.dirty, p, &p)) {
        auto *item = static_cast<item_t *>(p);
        if (item->use_count == 0 && queue_empty(item) && item->writeback_skip != lookup)
            return item;
    }
    return nullptr;
}

void assign(item_t *item, orv_fs_client_cache_orvnode_t *node, orv_uint64_t base_address)
{
    ORV_ASSERT(item->use_count == 0);
    ORV_ASSERT(queue_empty(item));
    set_load_state(item, 0);
    item->use_count = 1;
    item->dirty = 0;
    item->dropped = 0;
    item->obj_id = node->obj_id;
    item->base_address = base_address;
    item->dirty_start = item->dirty_end = 0;
    item->node = node;
    item->writeback_skip = 0;
    item->page_locked = 0;
    item->unhashed = 0;
    memset(item->buffer, 0, UNIT);
    orv_hash_insert_nolock(m.table, orv_generic_fs_client_cache_data_item_hash(&item->obj_id, base_address), item, 0);
    orv_list_dl_insert_at_head(m.clean, item);
}

} // namespace

/* ---- shared steps ---- */

void orv_generic_cache_data::unhash(item_t *item)
{
    if (item->unhashed)
        return;
    orv_status_t rc = orv_hash_delete_nolock(
        m.table, orv_generic_fs_client_cache_data_item_hash(&item->obj_id, item->base_address), item, 0);
    ORV_ASSERT(rc == ((orv_status_t)0));
    item->unhashed = 1;
}

orv_int32_t orv_generic_cache_data::held_cb_type(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const orv_int32_t type = (orv_int32_t)node->callback.cb_type;
    orv_spinlock_unlock(&node->spinlock);
    return type;
}

void orv_generic_cache_data::lock() { orv_mutex_lock(&cache_data_lock); }

void orv_generic_cache_data::unlock()
{
    orv_fs_client_cache_orvnode_t *nodes[ORV_GENERIC_FS_CLIENT_CACHE_DATA_MAX_PAGES];
    const orv_uint32_t n = m.node_release_count;
    if (n != 0)
        memcpy(nodes, m.node_releases, n * sizeof nodes[0]);
    m.node_release_count = 0;
    orv_mutex_unlock(&cache_data_lock);
    for (orv_uint32_t i = 0; i < n; i++)
        orv_fs_client_cache_orvnode_shared_release(nodes[i]);
}

orv_list_dl_holder_t *orv_generic_cache_data::list_of(item_t *item) { return item->dirty ? m.dirty : m.clean; }

void orv_generic_cache_data::release_locked(item_t *item)
{
    item->use_count--;
    ORV_ASSERT(item->use_count >= 0);
    if (item->use_count == 0 && item->dropped)
        to_spare(item); /* retired */
}

void orv_generic_cache_data::mark_clean(item_t *item)
{
    if (!item->dirty)
        return;
    orv_list_dl_remove(m.dirty, item);
    forget_node(item);
    orv_list_dl_insert_at_head(m.clean, item);
}

orv_status_t orv_generic_cache_data::write_back(item_t *item, orv_uint64_t start, orv_uint64_t end, bool *unchanged)
{
    item->use_count++; /* pinned while the lock is down */
    const orv_uint32_t seq = item->dirty_seq;
    orv_fs_client_cache_orvnode_t *node = item->node; /* held by the dirty item */
    unlock();

    orv_fs_client_llapi_io_list_t *list = nullptr;
    orv_status_t rc = ORV_E_INVAL; /* a node gone before its bytes could be written */
    if (node != nullptr)
        rc = orv_fs_client_llapi_io_create_iolist(node, start, end - start, item, 1, ORV_FS_CLIENT_IOLIST__SYNC,
                                                  held_cb_type(node), &list);
    if (node == nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "fs_client_cache_data: no node to write %llu of %llu\n",
                (unsigned long long)item->base_address, (unsigned long long)item->obj_id.obj_id);
    } else if (rc != ORV_OK) {
        rc = ORV_FS_CLIENT_E_NO_CACHE_SLOT;
    } else {
        rc = orv_fs_client_llapi_io_sync(list, nullptr, nullptr, nullptr);
        orv_fs_client_llapi_io_putback_iolist(&list);
    }

    lock();
    *unchanged = item->dirty && item->dirty_seq == seq && item->use_count == 1 && !item->dropped;
    if (rc == ORV_OK && item->dirty && item->dirty_seq == seq)
        mark_clean(item); /* its bytes are on storage */
    release_locked(item);
    return rc;
}

/* ---- hashing and the table procedures ---- */

orv_uint32_t orv_generic_fs_client_cache_data_object_mix(const orv_stor_obj_id_t *obj_id)
{
    const orv_uint64_t o = obj_id->obj_id;
    return (orv_uint32_t)((o >> 32) ^ (o << 16) ^ obj_id->grp_id ^ ((o >> 16) & 0xffff));
}

orv_uint32_t orv_generic_fs_client_cache_data_item_hash(const orv_stor_obj_id_t *obj_id, orv_uint64_t base_address)
{
    return orv_generic_fs_client_cache_data_object_mix(obj_id) + (orv_uint32_t)(base_address >> 32) +
           (orv_uint32_t)base_address;
}

orv_status_t orv_generic_fs_client_cache_data_table_matchfunc(void *matchinfo, void *entry)
{
    auto *key = static_cast<item_key_t *>(matchinfo);
    auto *item = static_cast<item_t *>(entry);
    ORV_ASSERT((key->base_address & (UNIT - 1)) == 0);
    if (!orv_stor_obj_id_same(key->node->obj_id, item->obj_id) || key->base_address != item->base_address)
        return NOT_SOUGHT;
    item->use_count++;
    return ORV_OK;
}

orv_uint32_t orv_generic_fs_client_cache_data_table_hashfunc(void *entry)
{
    auto *item = static_cast<item_t *>(entry);
    return orv_generic_fs_client_cache_data_item_hash(&item->obj_id, item->base_address);
}

void orv_generic_fs_client_cache_data_table_cleanfunc(void *entry, void *)
{
    orv_freelist_put(freelist_cache_data, entry);
}

static orv_status_t object_matchfunc(void *matchinfo, void *entry)
{
    return orv_stor_obj_id_same(*static_cast<orv_stor_obj_id_t *>(matchinfo), static_cast<obj_chain_t *>(entry)->obj_id)
               ? ORV_OK
               : NOT_SOUGHT;
}
static orv_uint32_t object_hashfunc(void *entry)
{
    return orv_generic_fs_client_cache_data_object_mix(&static_cast<obj_chain_t *>(entry)->obj_id);
}
static void object_cleanfunc(void *entry, void *) { orv_freelist_put(freelist_cache_data_obj_chain, entry); }

/* ---- the operations ---- */

orv_status_t orv_generic_fs_client_cache_data_lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t base_address,
                                                     orv_uint32_t flags, item_t **out, orv_uint32_t *state)
{
    ORV_ASSERT((base_address & (UNIT - 1)) == 0);
    *out = nullptr;
    *state = 0;
    item_key_t key = {node, base_address};
    const orv_uint32_t hval = orv_generic_fs_client_cache_data_item_hash(&node->obj_id, base_address);
    lock();
    const orv_uint64_t lookup = ++m.lookups;
    bool written = false, flushing = false;
    for (;;) {
        /* The lock may have been down for a write-back: ask again. */
        void *hit = nullptr;
        if (orv_hash_query_nolock(m.table, &key, hval, &hit) == ORV_OK) {
            *out = static_cast<item_t *>(hit);
            *state = load_state(*out);
            unlock();
            return ORV_OK;
        }
        if (flags & ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY)
            break;
        item_t *item = flushing ? nullptr : from_spare();
        if (item == nullptr && !flushing && m.pages_in_use + 1 < m.max_num_of_pages) {
            item = static_cast<item_t *>(orv_freelist_get(freelist_cache_data));
            if (item != nullptr)
                m.pages_in_use++;
        }
        if (item == nullptr && !flushing &&
            (m.dirty->count <= ORV_GENERIC_FS_CLIENT_CACHE_DATA_DIRTY_THRESHOLD ||
             m.clean->count > ORV_GENERIC_FS_CLIENT_CACHE_DATA_DIRTY_THRESHOLD))
            item = evict_clean();
        if (item != nullptr) {
            assign(item, node, base_address);
            *out = item;
            unlock();
            return ORV_OK;
        }
        item_t *victim = writeback_candidate(lookup);
        if (victim == nullptr) {
            if (written || flushing) {
                /* Take one of the items written back (or whatever is free now). */
                flushing = false;
                written = false;
                continue;
            }
            _orv_printf(ORV_FILE_LINE, "Data Cache State: NO PAGES AVAILABLE\n");
            break;
        }
        bool unchanged = false;
        const orv_status_t rc = write_back(victim, victim->dirty_start, victim->dirty_end, &unchanged);
        if (rc == ORV_FS_CLIENT_E_NO_CACHE_SLOT)
            break;
        if (rc != ORV_OK) {
            victim->writeback_skip = lookup; /* go on with the previous one */
            continue;
        }
        if (unchanged && victim->use_count == 0 && queue_empty(victim)) {
            to_spare(victim);
            written = true;
        }
        /* Keep writing while too many are dirty; else take the spare. */
        flushing = m.dirty->count > ORV_GENERIC_FS_CLIENT_CACHE_DATA_DIRTY_THRESHOLD;
    }
    unlock();
    return ORV_FS_CLIENT_E_NO_CACHE_SLOT;
}

void orv_generic_fs_client_cache_data_shared_release(item_t *item, orv_uint32_t)
{
    ORV_ASSERT(item->callback_queue->length == 0);
    lock();
    release_locked(item);
    unlock();
}

void orv_generic_fs_client_cache_data_set_dirty_offsets(item_t *item, orv_uint64_t offset, orv_uint64_t length)
{
    lock();
    item->dirty_seq++;
    if (!item->dirty) {
        item->dirty_start = offset;
        item->dirty_end = offset + length;
        orv_list_dl_remove(m.clean, item);
        /* A dirty item keeps its node until its bytes are written. */
        if (item->node != nullptr && !orv_fs_client_cache_orvnode_shared_take(item->node))
            item->node = nullptr;
        item->dirty = 1;
    } else {
        if (offset < item->dirty_start)
            item->dirty_start = offset;
        if (offset + length > item->dirty_end)
            item->dirty_end = offset + length;
        orv_list_dl_remove(m.dirty, item);
    }
    orv_list_dl_insert_at_head(m.dirty, item);
    unlock();
}

void orv_generic_fs_client_cache_data_get_dirty_offsets(item_t *item, orv_uint64_t *start, orv_uint64_t *end)
{
    lock();
    *start = item->dirty_start;
    *end = item->dirty_end;
    unlock();
}
orv_bool_t orv_generic_fs_client_cache_data_is_dirty(item_t *item) { return item->dirty ? ORV_TRUE : ORV_FALSE; }
void orv_generic_fs_client_cache_data_set_is_loaded(item_t *item, orv_bool_t loaded) { set_load_state(item, loaded ? 1 : 0); }
orv_bool_t orv_generic_fs_client_cache_data_is_loaded(item_t *item) { return load_state(item) == 1 ? ORV_TRUE : ORV_FALSE; }

orv_uint32_t orv_generic_fs_client_cache_data_pages_in_use(void)
{
    lock();
    const orv_uint32_t n = m.pages_in_use;
    unlock();
    return n;
}
orv_uint32_t orv_generic_fs_client_cache_data_max_num_of_pages(void) { return m.max_num_of_pages; }

/* ---- item procedures ---- */

orv_status_t orv_generic_fs_client_cache_data_item_init(void *entry, void *)
{
    auto *cache_data = static_cast<item_t *>(entry);
    memset(cache_data, 0, sizeof *cache_data);
    orv_status_t rc = orv_mutex_init(&cache_data->lock);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_cond_init(&cache_data->cond)) != ORV_OK)
        goto no_cond;
    if ((rc = orv_queue_create(&cache_data->callback_queue)) != ORV_OK)
        goto no_queue;
    cache_data->buffer = static_cast<orv_uint8_t *>(orv_freelist_get(freelist_cache_data_buffer));
    if (cache_data->buffer == nullptr) {
        rc = ORV_E_NOMEM;
        goto no_buffer;
    }
    memset(cache_data->buffer, 0, UNIT);
    return ORV_OK;

no_buffer:
    orv_queue_destroy(&cache_data->callback_queue);
no_queue:
    orv_cond_destroy(&cache_data->cond);
no_cond:
    orv_mutex_destroy(&cache_data->lock);
    return rc;
}

void orv_generic_fs_client_cache_data_item_clean(void *entry, void *)
{
    auto *cache_data = static_cast<item_t *>(entry);
    orv_mutex_destroy(&cache_data->lock);
    orv_cond_destroy(&cache_data->cond);
    orv_queue_destroy(&cache_data->callback_queue);
    orv_freelist_put(freelist_cache_data_buffer, cache_data->buffer);
    memset(cache_data, 0, sizeof *cache_data);
}

static orv_status_t obj_chain_init(void *entry, void *)
{
    auto *rec = static_cast<obj_chain_t *>(entry);
    memset(rec, 0, sizeof *rec);
    orv_list_dl_create_static(offsetof(item_t, obj_chain_link), ORV_LIST_DL_FLAG_STATIC, &rec->items);
    return ORV_OK;
}

/* ---- the layer ---- */

static orv_status_t make_freelist(size_t size, size_t max, size_t initial, orv_freelist_init_proc_t init,
                                  orv_freelist_clean_proc_t clean, orv_freelist_t **fl, const char *name)
{
    orv_status_t rc = _orv_freelist_create(0, size, max, initial, POOL, init, clean, nullptr, 0, ORV_FILE_LINE, name,
                                           fl);
    if (rc != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_freelist(cache_data_shutdown_list, nullptr, fl)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client", ORV_FILE_LINE, *fl, name,
                                                      cache_data_shutdown_list);
    return ORV_OK;
}

static orv_status_t make_table(orv_uint32_t chains, orv_hash_matchfunc_t match, orv_hash_hashfunc_t hash,
                               orv_hash_cleanfunc_t clean, orv_vmoffset_t next_offset, orv_hash_table_t **table,
                               const char *name)
{
    if (_orv_hash_create(chains, match, hash, clean, nullptr, sizeof(void *), next_offset, 0, table, name,
                         ORV_FILE_LINE) != ORV_OK)
        return ORV_E_NOMEM;
    return orv_shutdown_hash(cache_data_shutdown_list, nullptr, table);
}

static orv_status_t make_list(orv_list_dl_holder_t **list)
{
    orv_status_t rc = orv_list_dl_create(offsetof(item_t, list_link), 0, list);
    if (rc != ORV_OK)
        return rc;
    return orv_shutdown_list_dl(cache_data_shutdown_list, nullptr, list);
}

orv_status_t orv_fs_client_cache_data_real_init(void)
{
    m.max_num_of_pages = ORV_GENERIC_FS_CLIENT_CACHE_DATA_MAX_PAGES;
    m.pages_in_use = 0;
    m.node_release_count = 0;
    orv_status_t rc = orv_shutdown_list_create(0, &cache_data_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(cache_data_shutdown_list)) != ORV_OK ||
        (rc = make_list(&m.clean)) != ORV_OK || (rc = make_list(&m.dirty)) != ORV_OK ||
        (rc = make_list(&m.spare)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&cache_data_lock, cache_data_shutdown_list)) != ORV_OK ||
        (rc = make_freelist(UNIT, 256, 16, nullptr, nullptr, &freelist_cache_data_buffer,
                            "freelist_cache_data_buffer")) != ORV_OK ||
        (rc = make_freelist(sizeof(item_t), 512, 128, orv_generic_fs_client_cache_data_item_init,
                            orv_generic_fs_client_cache_data_item_clean, &freelist_cache_data,
                            "freelist_cache_data")) != ORV_OK ||
        (rc = make_freelist(sizeof(obj_chain_t), 256, 16, obj_chain_init, nullptr, &freelist_cache_data_obj_chain,
                            "freelist_cache_data_obj_chain")) != ORV_OK ||
        (rc = make_table(ORV_GENERIC_FS_CLIENT_CACHE_DATA_TABLE_CHAINS,
                         orv_generic_fs_client_cache_data_table_matchfunc,
                         orv_generic_fs_client_cache_data_table_hashfunc,
                         orv_generic_fs_client_cache_data_table_cleanfunc, offsetof(item_t, hash_next), &m.table,
                         "&cache_data_table")) != ORV_OK ||
        (rc = make_table(ORV_GENERIC_FS_CLIENT_CACHE_DATA_OBJECT_CHAINS, object_matchfunc, object_hashfunc,
                         object_cleanfunc, offsetof(obj_chain_t, next), &m.object_table,
                         "&cache_data_object_table")) != ORV_OK) {
        orv_shutdown_list_run(cache_data_shutdown_list, 0);
        cache_data_shutdown_list = nullptr;
        return rc;
    }
    orv_generic_fs_client_cache_data_install(ORV_TRUE);
    return ORV_OK;
}

/* Writes back every dirty item no one holds, so shutdown loses no data. */
static void write_back_all()
{
    lock();
    const orv_uint64_t pass = ++m.lookups;
    for (;;) {
        item_t *item = writeback_candidate(pass);
        if (item == nullptr)
            break;
        bool unchanged = false;
        if (write_back(item, item->dirty_start, item->dirty_end, &unchanged) != ORV_OK) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "fs_client_cache_data: write-back at shutdown failed at %llu of %u.%llu\n",
                    (unsigned long long)item->base_address, (unsigned)item->obj_id.grp_id,
                    (unsigned long long)item->obj_id.obj_id);
            item->writeback_skip = pass;
        }
    }
    unlock();
}

void orv_fs_client_cache_data_real_shutdown(void)
{
    write_back_all();
    lock();
    _orv_printf(ORV_FILE_LINE, "DATA CACHE shutdown: pages_in_use = ~d - max_num_of_pages = ~d\n",
                (int)m.pages_in_use, (int)m.max_num_of_pages);
    void *p = nullptr;
    while (orv_list_dl_remove_at_head(m.spare, &p) == ORV_OK)
        orv_freelist_put(freelist_cache_data, p);
    /* Items in service leave with the table; their dirty node uses too. */
    for (orv_list_dl_holder_t *l : {m.clean, m.dirty}) {
        while (orv_list_dl_remove_at_head(l, &p) == ORV_OK)
            forget_node(static_cast<item_t *>(p));
    }
    m.pages_in_use = 0;
    unlock();
    orv_generic_fs_client_cache_data_install(ORV_FALSE);
    orv_shutdown_list_run(cache_data_shutdown_list, 0);
    cache_data_shutdown_list = nullptr;
}

static orv_layer_t orv_fs_client_cache_data_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_cache_data_init", "orv_fs_client_cache_data_shutdown", orv_fs_client_cache_data_real_init,
    orv_fs_client_cache_data_real_shutdown, orv_fs_client_cache_data_shutdown_auto,
    orv_fs_client_cache_data_module_lock__init_once_proc);

void orv_fs_client_cache_data_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_cache_data_layer);
}
orv_status_t orv_fs_client_cache_data_init(void) { return orv_layer_init(&orv_fs_client_cache_data_layer); }
void orv_fs_client_cache_data_shutdown(void) { orv_layer_shutdown(&orv_fs_client_cache_data_layer); }
void orv_fs_client_cache_data_shutdown_auto(void *) { orv_fs_client_cache_data_shutdown(); }
orv_bool_t orv_fs_client_cache_data_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_cache_data_layer);
}
orv_status_t orv_fs_client_cache_data_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_cache_data_layer, sl);
}
