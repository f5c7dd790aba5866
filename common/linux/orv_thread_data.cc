/*
 * Per-thread data in the kernel: a key is a block holding a hash table of
 * 50 chains whose entries are (thread id, value), hashed by the thread id
 * itself. The shared key type is a 32-bit number, so a key names a slot of
 * a small table of live blocks.
 *
 * A thread's entries go when its procedure returns
 * (orv_linux_kernel_thread_data_exit), so a reused pid starts with no
 * values. That sweep visits every key, its owner's or not, so a key is
 * taken out of the table under the keys lock before its block is freed.
 *
 * An entry taken out (a value cleared, a thread's sweep) is kept for the
 * key's next new one, up to ORV_THREAD_DATA_SPARES of them: a task that
 * sets and clears its value around every call (the kernel sockets' claim
 * count of a caller) then takes the key's lock once to set it, with no
 * allocation, where it took it twice around a kmalloc, whose own locks
 * a preempted holder kept from the other callers.
 */
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_hash.h"
#include "common/orv_hash_val.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"

namespace {

constexpr orv_uint32_t ORV_THREAD_DATA_CHAINS = 50;
constexpr orv_uint32_t ORV_THREAD_DATA_KEYS = 64;
constexpr orv_uint32_t ORV_THREAD_DATA_SPARES = 64;

struct orv_thread_data_entry {
    orv_uint64_t thread_id;
    void *value;
    void *next;
};

struct orv_thread_data_block {
    orv_hash_table_t data_hash;
    orv_hash_hdr_t chains[ORV_THREAD_DATA_CHAINS];
    /* Entries out of the hash for the next new ones, chained by next;
     * under the hash's lock. */
    orv_thread_data_entry *spares;
    orv_uint32_t nspares;
};

std::atomic<orv_thread_data_block *> orv_thread_data_keys[ORV_THREAD_DATA_KEYS];
/* Held by a key's deletion while it unpublishes the block, and by an
 * exiting thread's sweep for as long as it uses the blocks it finds. */
struct mutex orv_thread_data_keys_lock; /* zero: free */

orv_thread_data_block *orv_thread_data_block_of(orv_thread_data_key_t key)
{
    if (key == 0 || key > ORV_THREAD_DATA_KEYS)
        return nullptr;
    return orv_thread_data_keys[key - 1].load(std::memory_order_acquire);
}

/* Hash lock held: an entry out of the hash, kept as a spare or freed. */
void orv_thread_data_entry_retire(orv_thread_data_block *block, orv_thread_data_entry *entry)
{
    if (block->nspares >= ORV_THREAD_DATA_SPARES) {
        orv_sys_thread_data_hash_clean_proc(entry, nullptr);
        return;
    }
    memset(entry, 0, sizeof(*entry));
    entry->next = block->spares;
    block->spares = entry;
    block->nspares++;
}

/* Hash lock held: a spare, or null. */
orv_thread_data_entry *orv_thread_data_spare_take(orv_thread_data_block *block)
{
    orv_thread_data_entry *entry = block->spares;
    if (entry == nullptr)
        return nullptr;
    block->spares = (orv_thread_data_entry *)entry->next;
    block->nspares--;
    entry->next = nullptr;
    return entry;
}

} // namespace

orv_status_t orv_sys_thread_data_hash_match_proc(void *key, void *entry)
{
    return ((orv_thread_data_entry *)entry)->thread_id == *(orv_uint64_t *)key ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

void orv_sys_thread_data_hash_clean_proc(void *entry, void *)
{
    memset(entry, 0, sizeof(orv_thread_data_entry));
    orv_sys_free(entry, sizeof(orv_thread_data_entry), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t orv_sys_thread_data_key_create(orv_thread_data_key_t *key_p)
{
    *key_p = 0;
    auto *block = (orv_thread_data_block *)orv_malloc_noreclaim(sizeof(orv_thread_data_block),
                                                                ORV_MEM_POOL_ID__ORV_MAIN);
    if (block == nullptr)
        return ORV_E_NOMEM_NO_RECLAIM;
    memset(block, 0, sizeof(*block));
    orv_status_t status = orv_hash_create_static(
        ORV_THREAD_DATA_CHAINS, block->chains, orv_sys_thread_data_hash_match_proc, nullptr,
        orv_sys_thread_data_hash_clean_proc, nullptr, sizeof(void *), offsetof(orv_thread_data_entry, next),
        ORV_HASH_OPTION_STATIC, &block->data_hash, "&key->data_hash");
    if (status != ORV_OK) {
        orv_free(block, sizeof(*block), ORV_MEM_POOL_ID__ORV_MAIN);
        return status;
    }
    for (orv_uint32_t i = 0; i < ORV_THREAD_DATA_KEYS; i++) {
        orv_thread_data_block *expected = nullptr;
        if (orv_thread_data_keys[i].compare_exchange_strong(expected, block)) {
            *key_p = i + 1;
            return ORV_OK;
        }
    }
    orv_hash_destroy(&block->data_hash);
    orv_free(block, sizeof(*block), ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_E_NOMEM_NO_RECLAIM;
}

void orv_sys_thread_data_key_delete(orv_thread_data_key_t key)
{
    orv_thread_data_block *block = orv_thread_data_block_of(key);
    if (block == nullptr)
        return;
    mutex_lock(&orv_thread_data_keys_lock);
    orv_thread_data_keys[key - 1].store(nullptr, std::memory_order_release);
    mutex_unlock(&orv_thread_data_keys_lock);
    orv_hash_destroy(&block->data_hash);
    while (orv_thread_data_entry *spare = orv_thread_data_spare_take(block))
        orv_sys_thread_data_hash_clean_proc(spare, nullptr);
    memset(block, 0, sizeof(*block));
    orv_free(block, sizeof(*block), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t orv_sys_thread_data_get(orv_thread_data_key_t key, void **data_p)
{
    *data_p = nullptr;
    orv_thread_data_block *block = orv_thread_data_block_of(key);
    if (block == nullptr)
        return ORV_E_NOT_FOUND;
    orv_uint64_t tid = (orv_uint64_t)orv_sys_thread_self_id();
    orv_spinlock_t *lock = orv_hash_lock_pointer(&block->data_hash);
    orv_spinlock_lock(lock);
    void *item = nullptr;
    if (orv_hash_query_nolock(&block->data_hash, &tid, (orv_uint32_t)tid, &item) == ORV_OK)
        *data_p = ((orv_thread_data_entry *)item)->value;
    orv_spinlock_unlock(lock);
    return *data_p == nullptr ? ORV_E_NOT_FOUND : ORV_OK;
}

orv_status_t orv_sys_thread_data_set(orv_thread_data_key_t key, void *data)
{
    orv_thread_data_block *block = orv_thread_data_block_of(key);
    if (block == nullptr)
        return ORV_E_THREAD_DATA_KEY;
    orv_uint64_t tid = (orv_uint64_t)orv_sys_thread_self_id();
    orv_hash_table_t *table = &block->data_hash;
    orv_spinlock_t *lock = orv_hash_lock_pointer(table);
    orv_spinlock_lock(lock);
    void *item = nullptr;
    if (orv_hash_query_nolock(table, &tid, (orv_uint32_t)tid, &item) != ORV_OK) {
        if (data == nullptr) {
            orv_spinlock_unlock(lock);
            return ORV_OK;
        }
        auto *entry = orv_thread_data_spare_take(block);
        if (entry == nullptr) {
            orv_spinlock_unlock(lock);
            /* Only this thread adds its own entry, so no other can appear meanwhile. */
            entry = (orv_thread_data_entry *)orv_sys_malloc(sizeof(orv_thread_data_entry), ORV_MEM_POOL_ID__ORV_MAIN);
            if (entry == nullptr)
                return ORV_E_NOMEM_NO_RECLAIM;
            memset(entry, 0, sizeof(*entry));
            orv_spinlock_lock(lock);
        }
        entry->thread_id = tid;
        orv_hash_insert_nolock(table, (orv_uint32_t)tid, entry, 0);
        entry->value = data;
        orv_spinlock_unlock(lock);
        return ORV_OK;
    }
    auto *entry = (orv_thread_data_entry *)item;
    if (data != nullptr) {
        entry->value = data;
    } else if (orv_hash_delete_nolock(table, (orv_uint32_t)tid, entry, 0) == ORV_OK) {
        orv_thread_data_entry_retire(block, entry);
    } else {
        entry->value = nullptr;
    }
    orv_spinlock_unlock(lock);
    return ORV_OK;
}

void orv_linux_kernel_thread_data_exit(orv_thread_id_t thread_id)
{
    orv_uint64_t tid = (orv_uint64_t)thread_id;
    mutex_lock(&orv_thread_data_keys_lock);
    for (orv_uint32_t i = 0; i < ORV_THREAD_DATA_KEYS; i++) {
        orv_thread_data_block *block = orv_thread_data_keys[i].load(std::memory_order_acquire);
        if (block == nullptr)
            continue;
        orv_spinlock_t *lock = orv_hash_lock_pointer(&block->data_hash);
        orv_spinlock_lock(lock);
        void *item = nullptr;
        if (orv_hash_query_nolock(&block->data_hash, &tid, (orv_uint32_t)tid, &item) == ORV_OK &&
            orv_hash_delete_nolock(&block->data_hash, (orv_uint32_t)tid, item, 0) == ORV_OK)
            orv_thread_data_entry_retire(block, (orv_thread_data_entry *)item);
        orv_spinlock_unlock(lock);
    }
    mutex_unlock(&orv_thread_data_keys_lock);
}
