/*
 * The debug-data registry (part 1), the library's own datasets (part 2)
 * and the registry as a whole; see debug/orv_debug_data.h.
 *
 * Every access marks its dataset busy under the registry lock, releases
 * that lock, converts under the dataset's own lock, and unmarks under the
 * registry lock again; a removal waits on the registry condition until the
 * busy count is 0, so a dataset is never freed while a conversion runs.
 */
#include "debug/orv_debug_data.h"

#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_dynamic_array.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_queue.h"
#include "common/orv_shutdown.h"
#include "common/orv_skiplist.h"
#include "common/orv_thread.h"
#include "common/orv_timeout_group.h"
#include "common/orv_types_wire.h"


#define ORV_DEBUG_DATA_NAME_MAX (ORV_DEBUG_DATA_NAME_SIZE - 1)

static orv_mutex_t orv_debug_data_lock;
static orv_cond_t orv_debug_data_cond;
static orv_aatree_t orv_debug_data_items;
static orv_shutdown_list_t *orv_debug_data_part1_shutdown_list;
static orv_shutdown_list_t *orv_debug_data_part2_shutdown_list;
static orv_bool_t orv_debug_data_part2_initted;
static std::atomic<orv_debug_data_privileged_proc_t> orv_debug_data_privileged_proc{nullptr};

static orv_status_t orv_debug_data_part1_real_init(void);
static void orv_debug_data_part1_real_shutdown(void);
static orv_status_t orv_debug_data_part2_real_init(void);
static void orv_debug_data_part2_real_shutdown(void);
static orv_status_t orv_debug_data_real_init(void);
static void orv_debug_data_real_shutdown(void);

static orv_layer_t orv_debug_data_part1_layer =
    ORV_LAYER_INITIALIZER("orv_debug_data_part1_init", "orv_debug_data_part1_shutdown", orv_debug_data_part1_real_init,
                          orv_debug_data_part1_real_shutdown, orv_debug_data_part1_shutdown_auto);
static orv_layer_t orv_debug_data_part2_layer =
    ORV_LAYER_INITIALIZER("orv_debug_data_part2_init", "orv_debug_data_part2_shutdown", orv_debug_data_part2_real_init,
                          orv_debug_data_part2_real_shutdown, orv_debug_data_part2_shutdown_auto);
static orv_layer_t orv_debug_data_layer =
    ORV_LAYER_INITIALIZER("orv_debug_data_init", "orv_debug_data_shutdown", orv_debug_data_real_init,
                          orv_debug_data_real_shutdown, orv_debug_data_shutdown_auto);

static bool orv_debug_data_part1_running(void) { return orv_layer_is_initted(&orv_debug_data_part1_layer); }

void orv_debug_data_noop_zeroing_proc(void *, size_t) {}

void orv_debug_data_generic_zeroing_proc(void *data, size_t size) { memset(data, 0, size); }

static int orv_debug_data_name_cmp(const void *a, const void *b)
{
    return strncmp((const char *)a, (const char *)b, ORV_DEBUG_DATA_NAME_SIZE);
}

/* ---- the dataset's own lock ------------------------------------------------ */

static void orv_debug_data_lock_op(orv_debug_data_item_t *item, bool lock, const char *file, int line)
{
    switch (item->data_lock_type) {
    case ORV_DEBUG_DATA_LOCK_NONE:
        return;
    case ORV_DEBUG_DATA_LOCK_MUTEX:
        if (lock)
            _orv_mutex_lock((orv_mutex_t *)item->data_lock, file, line);
        else
            _orv_mutex_unlock((orv_mutex_t *)item->data_lock, file, line);
        return;
    case ORV_DEBUG_DATA_LOCK_SPINLOCK:
        if (lock)
            _orv_spinlock_lock((orv_spinlock_t *)item->data_lock, file, line);
        else
            _orv_spinlock_unlock((orv_spinlock_t *)item->data_lock, file, line);
        return;
    case ORV_DEBUG_DATA_LOCK_LINUX:
        orv_panic(lock ? "orv_debug_data_linux_lock_lock in unexpected context"
                       : "orv_debug_data_linux_lock_unlock in unexpected context");
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                lock ? "orv_debug_data: dataset \"%s\" data_lock ~p data_lock_type %d invalid (lock at ~F)\n"
                     : "orv_debug_data: dataset \"%s\" data_lock ~p data_lock_type %d invalid (unlock at ~F)\n",
                item->name, item->data_lock, item->data_lock_type, file, line);
        orv_panic("orv_debug_data: dataset handle corrupt");
    }
}

/* ---- the registry (part 1) --------------------------------------------------- */

/* Registry lock held: the dataset, marked busy; 2 or 8 otherwise. */
static orv_status_t orv_debug_data_lookup_busy(const char *name, orv_debug_data_item_t **item_p)
{
    *item_p = nullptr;
    if (!orv_debug_data_part1_running())
        return ORV_E_NOT_INITTED;
    auto *item = (orv_debug_data_item_t *)orv_aatree_get(&orv_debug_data_items, name);
    if (item == nullptr)
        return ORV_E_NOT_FOUND;
    item->busy_count++;
    *item_p = item;
    return ORV_OK;
}

/* Registry lock held. */
static void orv_debug_data_unbusy(orv_debug_data_item_t *item)
{
    if (--item->busy_count == 0)
        orv_cond_broadcast(&orv_debug_data_cond);
}

/* Registry lock held: waits for the readers and writers, then frees. */
static void orv_debug_data_remove_item(orv_debug_data_item_t *item)
{
    item->removing = ORV_TRUE;
    while (item->busy_count != 0)
        orv_cond_wait(&orv_debug_data_cond, &orv_debug_data_lock);
    orv_aatree_del(&orv_debug_data_items, item);
    orv_free(item, sizeof(*item), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t _orv_debug_data_fixed_register(const char *name, void *data, orv_rpc_arrdim_t core_size,
                                            orv_rpc_arrdim_t otw_size, void *data_lock, int data_lock_type,
                                            orv_bool_t marshall_has_ret, orv_debug_data_marshalling_proc_t marshall_proc,
                                            orv_debug_data_marshalling_proc_t unmarshall_proc,
                                            orv_debug_data_fixed_zeroing_proc_t zeroing_proc,
                                            orv_shutdown_list_t *shutdown_list)
{
    if (!orv_debug_data_part1_running())
        return ORV_E_NOT_INITTED;
    auto *item = (orv_debug_data_item_t *)orv_malloc_noreclaim(sizeof(orv_debug_data_item_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (item == nullptr)
        return ORV_E_NOMEM_NO_RECLAIM;
    memset(item, 0, sizeof(*item));
    orv_status_t st = ORV_OK;
    size_t len = strnlen(name, ORV_DEBUG_DATA_NAME_SIZE);
    if (len > ORV_DEBUG_DATA_NAME_MAX)
        st = ORV_E_BUF_TOO_SMALL;
    else if (data_lock_type < ORV_DEBUG_DATA_LOCK_NONE || data_lock_type > ORV_DEBUG_DATA_LOCK_LINUX ||
             (data_lock_type == ORV_DEBUG_DATA_LOCK_NONE && data_lock != nullptr))
        st = ORV_E_BAD_LOCK_TYPE;
    else if (data_lock_type != ORV_DEBUG_DATA_LOCK_NONE && data_lock == nullptr)
        st = ORV_E_INVAL;
    if (st == ORV_OK) {
        memcpy(item->name, name, len);
        item->name_len = (int)len;
        item->data = data;
        item->core_size = core_size;
        item->otw_size = otw_size;
        item->data_lock = data_lock;
        item->data_lock_type = data_lock_type;
        item->marshall_has_ret = marshall_has_ret;
        item->marshall_proc = marshall_proc;
        item->unmarshall_proc = unmarshall_proc;
        item->zeroing_proc = zeroing_proc;
        orv_mutex_lock(&orv_debug_data_lock);
        if (!orv_debug_data_part1_running())
            st = ORV_E_NOT_INITTED;
        else if (orv_aatree_get(&orv_debug_data_items, item->name) != nullptr)
            st = ORV_E_EXISTS;
        else
            orv_aatree_ins(&orv_debug_data_items, item);
        orv_mutex_unlock(&orv_debug_data_lock);
    }
    if (st != ORV_OK) {
        orv_free(item, sizeof(*item), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    if (shutdown_list != nullptr)
        return orv_shutdown_proc(shutdown_list, nullptr, orv_debug_data_deregister_internal_auto, item);
    return ORV_OK;
}

orv_status_t orv_debug_data_deregister(const char *name)
{
    if (!orv_debug_data_part1_running())
        return ORV_E_NOT_INITTED;
    orv_mutex_lock(&orv_debug_data_lock);
    auto *item = (orv_debug_data_item_t *)orv_aatree_get(&orv_debug_data_items, name);
    /* One being removed is gone for a second removal: waiting too, it
     * would wake to the entry the first one freed. */
    if (item != nullptr && item->removing)
        item = nullptr;
    if (item != nullptr)
        orv_debug_data_remove_item(item);
    orv_mutex_unlock(&orv_debug_data_lock);
    return item != nullptr ? ORV_OK : ORV_E_NOT_FOUND;
}

void orv_debug_data_deregister_internal_auto(void *arg)
{
    auto *item = (orv_debug_data_item_t *)arg;
    /* Once part 1 has stopped, its stop has freed every item (and the
     * registry lock) already: nothing here may be touched then. */
    orv_status_t st = ORV_E_NOT_INITTED;
    if (orv_debug_data_part1_running()) {
        orv_mutex_lock(&orv_debug_data_lock);
        st = orv_aatree_get(&orv_debug_data_items, item->name) == item && !item->removing ? ORV_OK
                                                                                          : ORV_E_NOT_FOUND;
        if (st == ORV_OK)
            orv_debug_data_remove_item(item);
        orv_mutex_unlock(&orv_debug_data_lock);
    }
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: cannot remove data item for \"%s\" (~p) at %s:%d: ~E\n", "?", arg,
                ORV_FILE_LINE, st);
        orv_panic("debug: cannot remove data item");
    }
}

/* Part 1's last step at stop: every dataset still there is removed. */
static void orv_debug_data_empty_tree(void *)
{
    orv_mutex_lock(&orv_debug_data_lock);
    for (orv_debug_data_item_t *item; (item = (orv_debug_data_item_t *)orv_aatree_first(&orv_debug_data_items)) != nullptr;) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "debug_data: dataset \"%s\" still registered at shutdown\n", item->name);
        orv_debug_data_remove_item(item);
    }
    orv_mutex_unlock(&orv_debug_data_lock);
}

static orv_status_t orv_debug_data_part1_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_debug_data_part1_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_debug_data_part1_shutdown_list;
    st = orv_mutex_init_on_shutdown_list(&orv_debug_data_lock, sl);
    if (st == ORV_OK)
        st = orv_cond_init_on_shutdown_list(&orv_debug_data_cond, sl);
    if (st == ORV_OK) {
        orv_aatree_init_real(&orv_debug_data_items, offsetof(orv_debug_data_item_t, tree_node),
                             offsetof(orv_debug_data_item_t, name), orv_debug_data_name_cmp);
        st = orv_shutdown_proc(sl, nullptr, orv_debug_data_empty_tree, nullptr);
    }
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_debug_data_part1_shutdown_list = nullptr;
    }
    return st;
}

static void orv_debug_data_part1_real_shutdown(void)
{
    orv_shutdown_list_run(orv_debug_data_part1_shutdown_list, 0);
    orv_debug_data_part1_shutdown_list = nullptr;
}

/* ---- access ------------------------------------------------------------------------ */

/* The reset after a read: a writable dataset with flag 0x1, any dataset
 * with 0x2, through its zeroing procedure or by zeroing the record; a
 * read-only dataset with 0x1 only through its own procedure. */
static void orv_debug_data_reset(orv_debug_data_item_t *item, orv_uint32_t flags)
{
    bool writable = item->unmarshall_proc.void_proc != nullptr;
    if (((flags & ORV_DEBUG_DATA_READ_RESET) && writable) || (flags & ORV_DEBUG_DATA_READ_FORCE_RESET)) {
        if (item->zeroing_proc != nullptr)
            item->zeroing_proc(item->data, item->core_size);
        else
            memset(item->data, 0, item->core_size);
    } else if ((flags & ORV_DEBUG_DATA_READ_RESET) && item->zeroing_proc != nullptr) {
        item->zeroing_proc(item->data, item->core_size);
    }
}

static orv_status_t orv_debug_data_convert(orv_debug_data_item_t *item, orv_debug_data_marshalling_proc_t proc,
                                           void *in, void *out)
{
    if (item->marshall_has_ret)
        return proc.status_proc(in, out);
    proc.void_proc(in, out);
    return ORV_OK;
}

orv_status_t orv_debug_data_read(orv_uint32_t flags, const char *name, void **otw_data_p, orv_rpc_arrdim_t *otw_size_p)
{
    if ((flags & ~(ORV_DEBUG_DATA_READ_RESET | ORV_DEBUG_DATA_READ_FORCE_RESET)) != 0 || otw_data_p == nullptr ||
        otw_size_p == nullptr)
        return ORV_E_INVAL;
    *otw_data_p = nullptr;
    *otw_size_p = 0;
    orv_status_t st = orv_debug_data_init();
    if (st != ORV_OK)
        return st;
    orv_debug_data_item_t *item;
    void *buf = nullptr;
    orv_mutex_lock(&orv_debug_data_lock);
    st = orv_debug_data_lookup_busy(name, &item);
    if (st == ORV_OK && item->marshall_proc.void_proc == nullptr)
        st = ORV_E_NOT_SUPPORTED;
    if (st == ORV_OK && (buf = orv_malloc_zero(item->otw_size, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
        st = ORV_E_NOMEM;
    if (st != ORV_OK && item != nullptr)
        orv_debug_data_unbusy(item);
    orv_mutex_unlock(&orv_debug_data_lock);
    if (st == ORV_OK) {
        orv_debug_data_lock_op(item, true, ORV_FILE_LINE);
        st = orv_debug_data_convert(item, item->marshall_proc, item->data, buf);
        if (st == ORV_OK)
            orv_debug_data_reset(item, flags);
        orv_debug_data_lock_op(item, false, ORV_FILE_LINE);
        orv_rpc_arrdim_t size = item->otw_size;
        orv_mutex_lock(&orv_debug_data_lock);
        orv_debug_data_unbusy(item);
        orv_mutex_unlock(&orv_debug_data_lock);
        if (st != ORV_OK) {
            orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
        } else {
            *otw_data_p = buf;
            *otw_size_p = size;
        }
    }
    orv_debug_data_shutdown();
    return st;
}

orv_status_t orv_debug_data_write(const char *name, const void *otw_data, orv_rpc_arrdim_t otw_size)
{
    if (otw_data == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = orv_debug_data_init();
    if (st != ORV_OK)
        return st;
    orv_debug_data_item_t *item;
    void *work = nullptr;
    orv_mutex_lock(&orv_debug_data_lock);
    st = orv_debug_data_lookup_busy(name, &item);
    if (st == ORV_OK && item->unmarshall_proc.void_proc == nullptr)
        st = ORV_E_NOT_SUPPORTED;
    else if (st == ORV_OK && otw_size != item->otw_size)
        st = ORV_E_BUF_TOO_SMALL;
    if (st == ORV_OK && (work = orv_malloc(item->core_size, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
        st = ORV_E_NOMEM;
    if (st != ORV_OK && item != nullptr)
        orv_debug_data_unbusy(item);
    orv_mutex_unlock(&orv_debug_data_lock);
    if (st == ORV_OK) {
        orv_debug_data_lock_op(item, true, ORV_FILE_LINE);
        st = orv_debug_data_convert(item, item->unmarshall_proc, (void *)otw_data, work);
        if (st == ORV_OK)
            memcpy(item->data, work, item->core_size);
        orv_debug_data_lock_op(item, false, ORV_FILE_LINE);
        orv_mutex_lock(&orv_debug_data_lock);
        orv_free(work, item->core_size, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_debug_data_unbusy(item);
        orv_mutex_unlock(&orv_debug_data_lock);
    }
    orv_debug_data_shutdown();
    return st;
}

static const char *orv_debug_data_direction(const orv_debug_data_item_t *item)
{
    bool in = item->unmarshall_proc.void_proc != nullptr, out = item->marshall_proc.void_proc != nullptr;
    return in && out ? "inout" : out ? "out  " : in ? "in   " : "     ";
}

orv_status_t orv_debug_data_list(char **data_p, size_t *size_p)
{
    if (data_p == nullptr || size_p == nullptr)
        return ORV_E_INVAL;
    *data_p = nullptr;
    *size_p = 0;
    orv_status_t st = orv_debug_data_init();
    if (st != ORV_OK)
        return st;
    orv_mutex_lock(&orv_debug_data_lock);
    size_t size = 1;
    for (auto *item = (orv_debug_data_item_t *)orv_aatree_first(&orv_debug_data_items); item != nullptr;
         item = (orv_debug_data_item_t *)orv_aatree_next(&orv_debug_data_items, item))
        size += (size_t)item->name_len + 7;
    auto *buf = (char *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (buf == nullptr) {
        st = ORV_E_NOMEM;
    } else {
        buf[0] = '\0';
        size_t off = 0;
        for (auto *item = (orv_debug_data_item_t *)orv_aatree_first(&orv_debug_data_items);
             item != nullptr && st == ORV_OK; item = (orv_debug_data_item_t *)orv_aatree_next(&orv_debug_data_items, item)) {
            st = orv_sprintf(buf + off, size - off, "%s %s\n", orv_debug_data_direction(item), item->name);
            off += (size_t)item->name_len + 7;
        }
        if (st != ORV_OK)
            orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_mutex_unlock(&orv_debug_data_lock);
    if (st == ORV_OK) {
        *data_p = buf;
        *size_p = size;
    }
    orv_debug_data_shutdown();
    return st;
}

/* ---- remote callers ----------------------------------------------------------------- */

void orv_debug_data_privileged_proc_set(orv_debug_data_privileged_proc_t proc)
{
    orv_debug_data_privileged_proc.store(proc, std::memory_order_release);
}

static bool orv_debug_data_caller_privileged(const orv_debug_data_caller_t *caller)
{
    orv_debug_data_privileged_proc_t proc = orv_debug_data_privileged_proc.load(std::memory_order_acquire);
    return proc != nullptr && proc(caller);
}

orv_status_t orv_debug_data_caller_read(const orv_debug_data_caller_t *caller, orv_uint32_t flags, const char *name,
                                        void **otw_data_p, orv_rpc_arrdim_t *otw_size_p)
{
    if ((flags & (ORV_DEBUG_DATA_READ_RESET | ORV_DEBUG_DATA_READ_FORCE_RESET)) != 0 &&
        !orv_debug_data_caller_privileged(caller))
        return ORV_E_NOT_SUPERUSER;
    return orv_debug_data_read(flags, name, otw_data_p, otw_size_p);
}

orv_status_t orv_debug_data_caller_write(const orv_debug_data_caller_t *caller, const char *name,
                                         const void *otw_data, orv_rpc_arrdim_t otw_size)
{
    if (!orv_debug_data_caller_privileged(caller))
        return ORV_E_NOT_SUPERUSER;
    return orv_debug_data_write(name, otw_data, otw_size);
}

/* ---- exported freelists and variable hash tables -------------------------------------- */

static void orv_debug_data_freelist_marshall(void *in, void *out)
{
    orv_freelist_perf_stats_t stats;
    orv_freelist_stats_export((orv_freelist_t *)in, &stats);
    orv_freelist_perf_stats_t_marshall(&stats, (orv_otw_t *)out);
}

static_assert(sizeof(orv_freelist_perf_stats_t_otw_t) == 140);
static_assert(sizeof(orv_mem_simple_stats_t_otw_t) == 152);
static_assert(sizeof(orv_vhash_stats_t_otw_t) == 48);

/* "freelist." and the name without its decoration, into buf. */
static orv_status_t orv_debug_data_freelist_name(const char *name, orv_debug_data_name_a buf)
{
    if (name == nullptr)
        return ORV_E_INVAL;
    while (*name == ' ' || *name == '&' || *name == '(')
        name++;
    size_t len = strlen(name);
    while (len > 0 && (name[len - 1] == ')' || name[len - 1] == ' '))
        len--;
    static const char prefix[] = "freelist.";
    if (sizeof(prefix) - 1 + len > ORV_DEBUG_DATA_NAME_MAX)
        return ORV_E_BUF_TOO_SMALL;
    memcpy(buf, prefix, sizeof(prefix) - 1);
    memcpy(buf + sizeof(prefix) - 1, name, len);
    buf[sizeof(prefix) - 1 + len] = '\0';
    return ORV_OK;
}

orv_status_t orv_debug_data_freelist_stats_register_name(orv_freelist_t *freelist, const char *name,
                                                         orv_shutdown_list_t *sl)
{
    if (freelist == nullptr || name == nullptr)
        return ORV_E_INVAL;
    orv_debug_data_marshalling_proc_t marshall = {orv_debug_data_freelist_marshall};
    /* The record registered is the freelist itself, with the statistics'
     * size as its size: a reset must never zero it (it would wipe the
     * freelist's procedures), so its reset is always the no-op. */
    orv_status_t st = _orv_debug_data_fixed_register(name, freelist, sizeof(orv_freelist_perf_stats_t),
                                                     sizeof(orv_freelist_perf_stats_t_otw_t), nullptr,
                                                     ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, marshall, {nullptr},
                                                     orv_debug_data_noop_zeroing_proc, sl);
    if (st == ORV_OK) {
        orv_spinlock_lock(&orv_freelist_global_spinlock);
        freelist->flags |= ORV_FREELIST_STATE_STATS_EXPORTED;
        orv_spinlock_unlock(&orv_freelist_global_spinlock);
    }
    return st;
}

orv_status_t orv_debug_data_freelist_stats_register(orv_freelist_t *freelist, orv_shutdown_list_t *sl)
{
    if (freelist == nullptr)
        return ORV_E_INVAL;
    orv_debug_data_name_a name;
    orv_status_t st = orv_debug_data_freelist_name(freelist->name, name);
    return st != ORV_OK ? st : orv_debug_data_freelist_stats_register_name(freelist, name, sl);
}

orv_status_t orv_debug_data_freelist_stats_deregister(orv_freelist_t *freelist)
{
    if (freelist == nullptr)
        return ORV_E_INVAL;
    orv_debug_data_name_a name;
    orv_status_t st = orv_debug_data_freelist_name(freelist->name, name);
    return st != ORV_OK ? st : orv_debug_data_deregister(name);
}

static void orv_debug_data_vhash_marshall(void *in, void *out)
{
    orv_vhash_stats_t_marshall((const orv_vhash_stats_t *)in, (orv_otw_t *)out);
}

orv_status_t orv_debug_data_vhash_stats_register_name(const char *name, orv_vhash_table_t *vhash, void *data_lock,
                                                      int data_lock_type, orv_shutdown_list_t *shutdown_list)
{
    if (vhash == nullptr || name == nullptr)
        return ORV_E_INVAL;
    orv_vhash_stats_t *stats;
    _orv_vhash_get_stats_nolock(vhash, &stats);
    orv_debug_data_marshalling_proc_t marshall = {orv_debug_data_vhash_marshall};
    return _orv_debug_data_fixed_register(name, stats, sizeof(orv_vhash_stats_t), sizeof(orv_vhash_stats_t_otw_t),
                                          data_lock, data_lock_type, ORV_FALSE, marshall, {nullptr},
                                          orv_debug_data_noop_zeroing_proc, shutdown_list);
}

orv_status_t orv_debug_data_vhash_stats_register(orv_vhash_table_t *vhash, void *data_lock, int data_lock_type,
                                                 orv_shutdown_list_t *shutdown_list)
{
    if (vhash == nullptr)
        return ORV_E_INVAL;
    const char *table_name;
    _orv_vhash_get_name_nolock(vhash, &table_name);
    if (table_name == nullptr)
        table_name = "";
    orv_debug_data_name_a name;
    orv_status_t st = orv_sprintf(name, sizeof(name), "%s%s", "vhash.", table_name[0] == '&' ? table_name + 1 : table_name);
    return st != ORV_OK ? st
                        : orv_debug_data_vhash_stats_register_name(name, vhash, data_lock, data_lock_type, shutdown_list);
}

/* ---- warning forms ---------------------------------------------------------------------- */

static void orv_debug_data_warn(const char *fmt, const char *module, const char *name, orv_status_t st,
                                const char *file, int line)
{
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, fmt, module, name, st, file, line, nullptr);
}

static const char orv_debug_data_register_fmt[] = "%s: could not register debug_dataset %s: ~E at %s:%d ~S\n";
static const char orv_debug_data_export_fl_fmt[] = "%s: could not export stats for freelist %s: ~E at %s:%d ~S\n";
static const char orv_debug_data_export_vh_fmt[] = "%s: could not export stats for vhash %s: ~E at %s:%d ~S\n";

void _orv_debug_data_fixed_register_warn(const char *module, const char *file, int line, const char *name, void *data,
                                         orv_rpc_arrdim_t core_size, orv_rpc_arrdim_t otw_size, void *data_lock,
                                         int data_lock_type, orv_bool_t marshall_has_ret,
                                         orv_debug_data_marshalling_proc_t marshall_proc,
                                         orv_debug_data_marshalling_proc_t unmarshall_proc,
                                         orv_debug_data_fixed_zeroing_proc_t zeroing_proc,
                                         orv_shutdown_list_t *shutdown_list)
{
    orv_status_t st = _orv_debug_data_fixed_register(name, data, core_size, otw_size, data_lock, data_lock_type,
                                                     marshall_has_ret, marshall_proc, unmarshall_proc, zeroing_proc,
                                                     shutdown_list);
    orv_debug_data_warn(orv_debug_data_register_fmt, module, name, st, file, line);
}

void _orv_debug_data_deregister_warn(const char *module, const char *file, int line, const char *name)
{
    orv_debug_data_warn("%s: could not deregister debug_dataset %s: ~E at %s:%d ~S\n", module, name,
                        orv_debug_data_deregister(name), file, line);
}

void _orv_debug_data_freelist_stats_register_warn(const char *module, const char *file, int line,
                                                  const char *var_name, orv_freelist_t *freelist,
                                                  orv_shutdown_list_t *sl)
{
    orv_debug_data_warn(orv_debug_data_export_fl_fmt, module, var_name,
                        orv_debug_data_freelist_stats_register(freelist, sl), file, line);
}

void _orv_debug_data_freelist_stats_register_name_warn(const char *module, const char *file, int line,
                                                       orv_freelist_t *freelist, const char *name,
                                                       orv_shutdown_list_t *sl)
{
    orv_debug_data_warn(orv_debug_data_export_fl_fmt, module, name,
                        orv_debug_data_freelist_stats_register_name(freelist, name, sl), file, line);
}

void _orv_debug_data_freelist_stats_deregister_warn(const char *module, const char *file, int line,
                                                    const char *var_name, orv_freelist_t *freelist)
{
    orv_debug_data_warn("%s: could not un-export stat for freelist %s: ~E at %s:%d ~S\n", module, var_name,
                        orv_debug_data_freelist_stats_deregister(freelist), file, line);
}

void _orv_debug_data_vhash_stats_register_warn(const char *module, const char *file, int line, const char *var_name,
                                               orv_vhash_table_t *vhash, void *data_lock, int data_lock_type,
                                               orv_shutdown_list_t *shutdown_list)
{
    orv_debug_data_warn(orv_debug_data_export_vh_fmt, module, var_name,
                        orv_debug_data_vhash_stats_register(vhash, data_lock, data_lock_type, shutdown_list), file,
                        line);
}

void _orv_debug_data_vhash_stats_register_name_warn(const char *module, const char *file, int line, const char *name,
                                                    orv_vhash_table_t *vhash, void *data_lock, int data_lock_type,
                                                    orv_shutdown_list_t *shutdown_list)
{
    orv_debug_data_warn(orv_debug_data_export_vh_fmt, module, name,
                        orv_debug_data_vhash_stats_register_name(name, vhash, data_lock, data_lock_type, shutdown_list),
                        file, line);
}

/* ---- the library's own datasets (part 2) ------------------------------------------------ */

static orv_freelist_global_count_stats_t orv_debug_data_freelist_global_count;

static void orv_debug_data_freelist_count_marshall(void *in, void *out)
{
    auto *rec = (orv_freelist_global_count_stats_t *)in;
    rec->freelist_count = orv_freelist_global_count_of_freelists.load();
    orv_freelist_global_count_stats_t_marshall(rec, (orv_otw_t *)out);
}

/* Count lock held. */
static void orv_debug_data_mem_simple_marshall(void *in, void *out)
{
    orv_mem_simple_stats_sync();
    orv_mem_simple_stats_t_marshall((const orv_mem_simple_stats_t *)in, (orv_otw_t *)out);
}

/* The variables, by the names their datasets carry. */
static const struct {
    const char *name;
    orv_freelist_t **var;
} orv_debug_data_library_freelists[] = {
    {"orv_dynamic_array_holder_freelist", &orv_dynamic_array_holder_freelist},
    {"orv_dynamic_array_block_freelist[0]", &orv_dynamic_array_block_freelist[0]},
    {"orv_dynamic_array_block_freelist[1]", &orv_dynamic_array_block_freelist[1]},
    {"orv_dynamic_array_block_freelist[2]", &orv_dynamic_array_block_freelist[2]},
    {"orv_shutdown_list_freelist", &orv_shutdown_list_freelist},
    {"orv_shutdown_list_ent_freelist", &orv_shutdown_list_ent_freelist},
    {"orv_skiplist_container_freelist", &orv_skiplist_container_freelist},
    {"orv_fileio_handles_freelist", &orv_fileio_handles_freelist},
    {"orv_timeout_group_freelist", &orv_timeout_group_freelist},
    {"orv_queue_bucket_list", &orv_queue_bucket_list},
};

static orv_status_t orv_debug_data_part2_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_debug_data_part2_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_debug_data_part2_shutdown_list;
    st = orv_debug_data_part1_init_on_shutdown_list(sl);
    if (st == ORV_OK)
        st = orv_layer_start_on(sl, orv_fileio_init, orv_fileio_shutdown);
    if (st == ORV_OK)
        st = orv_timeout_group_init_on_shutdown_list(sl);
    if (st == ORV_OK)
        st = orv_layer_start_on(sl, orv_queue_init, orv_queue_shutdown);
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_debug_data_part2_shutdown_list = nullptr;
        return st;
    }
    orv_debug_data_marshalling_proc_t mem_marshall = {orv_debug_data_mem_simple_marshall};
    st = _orv_debug_data_fixed_register("mem_simple", &orv_mem_simple_stats, sizeof(orv_mem_simple_stats_t),
                                        sizeof(orv_mem_simple_stats_t_otw_t), &orv_mem_count_alloc_spinlock,
                                        ORV_DEBUG_DATA_LOCK_SPINLOCK, ORV_FALSE, mem_marshall, {nullptr},
                                        orv_mem_simple_stats_reset, sl);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "debug_data: cannot register mem_simple stats: ~E\n", st);
    orv_debug_data_marshalling_proc_t count_marshall = {orv_debug_data_freelist_count_marshall};
    st = _orv_debug_data_fixed_register("freelist_global_count", &orv_debug_data_freelist_global_count,
                                        sizeof(orv_freelist_global_count_stats_t),
                                        sizeof(orv_freelist_global_count_stats_t_otw_t), nullptr,
                                        ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, count_marshall, {nullptr},
                                        orv_debug_data_noop_zeroing_proc, sl);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "debug_data: cannot register freelist_global_count stats: ~E\n", st);
    for (const auto &fl : orv_debug_data_library_freelists) {
        orv_debug_data_name_a name;
        if (orv_debug_data_freelist_name(fl.name, name) == ORV_OK)
            _orv_debug_data_freelist_stats_register_name_warn("debug_data", ORV_FILE_LINE, *fl.var, name, sl);
    }
    return ORV_OK;
}

static void orv_debug_data_part2_real_shutdown(void)
{
    orv_shutdown_list_run(orv_debug_data_part2_shutdown_list, 0);
    orv_debug_data_part2_shutdown_list = nullptr;
}

static orv_status_t orv_debug_data_real_init(void)
{
    orv_debug_data_part2_initted = ORV_FALSE;
    orv_status_t st = orv_debug_data_part1_init();
    if (st != ORV_OK)
        return st;
    st = orv_debug_data_part2_init();
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "debug_data: could not init part2 (platform stats): ~E\n", st);
    else
        orv_debug_data_part2_initted = ORV_TRUE;
    return ORV_OK;
}

static void orv_debug_data_real_shutdown(void)
{
    if (orv_debug_data_part2_initted)
        orv_debug_data_part2_shutdown();
    orv_debug_data_part2_initted = ORV_FALSE;
    orv_debug_data_part1_shutdown();
}

/* ---- the three layer units ----------------------------------------------------------------- */

orv_status_t orv_debug_data_init(void) { return orv_layer_init(&orv_debug_data_layer); }
orv_status_t orv_debug_data_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_debug_data_layer, sl);
}
void orv_debug_data_shutdown(void) { orv_layer_shutdown(&orv_debug_data_layer); }
void orv_debug_data_shutdown_auto(void *) { orv_debug_data_shutdown(); }
orv_bool_t orv_debug_data_check_initted(void) { return orv_layer_check_initted(&orv_debug_data_layer); }

orv_status_t orv_debug_data_part1_init(void) { return orv_layer_init(&orv_debug_data_part1_layer); }
orv_status_t orv_debug_data_part1_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_debug_data_part1_layer, sl);
}
void orv_debug_data_part1_shutdown(void) { orv_layer_shutdown(&orv_debug_data_part1_layer); }
void orv_debug_data_part1_shutdown_auto(void *) { orv_debug_data_part1_shutdown(); }
orv_bool_t orv_debug_data_part1_check_initted(void) { return orv_layer_check_initted(&orv_debug_data_part1_layer); }

orv_status_t orv_debug_data_part2_init(void) { return orv_layer_init(&orv_debug_data_part2_layer); }
orv_status_t orv_debug_data_part2_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_debug_data_part2_layer, sl);
}
void orv_debug_data_part2_shutdown(void) { orv_layer_shutdown(&orv_debug_data_part2_layer); }
void orv_debug_data_part2_shutdown_auto(void *) { orv_debug_data_part2_shutdown(); }
orv_bool_t orv_debug_data_part2_check_initted(void) { return orv_layer_check_initted(&orv_debug_data_part2_layer); }
