/*
 * The manager reply cache: its module (the operation freelist), the sizes,
 * the lists and items shared by every path, the trace writers, the open
 * engine with the replay of the log, the teardown, the backup enable and
 * the log's create and delete. The insert path is in
 * orv_mgr_reply_cache_insert.cc, the flushes in orv_mgr_reply_cache_flush.cc.
 */
#include "mgr/common/orv_mgr_reply_cache.h"

#include <stddef.h>
#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_thread.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_reply_cache_int.h"
#include "mgr/common/orv_mgr_unit.h"
#include "net/orv_net_addr.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr const char *LOG = ORV_MGR_REPLY_CACHE_LOG_NAME;

// One freelist for the whole module: the open and the backup enable both take their operation
// records here. It exists between reply_cache_real_init and the run of the module's shutdown list.
orv_freelist_t *orv_mgr_reply_cache_oprock_freelist;
std::atomic<orv_uint32_t> ops_in_use{0};
// reply_cache_real_init takes no arguments, so the caller's sizing waits here until it runs. The
// has_sizing flag tells a given sizing from none; without one, max, initial and flags are all 0.
orv_mgr_reply_cache_sizing_t reply_cache_pending_sizing;
orv_bool_t reply_cache_pending_has_sizing;
orv_shutdown_list_t *reply_cache_module_sl;

// Builds the module on a private shutdown list: each layer it depends on, then the freelist,
// registers its undoing there. A failure at any step runs the list, which takes back just the
// steps that were done, and clears the pointer so that a later shutdown finds nothing to run.
orv_status_t reply_cache_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &reply_cache_module_sl);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = reply_cache_module_sl;
    size_t max = reply_cache_pending_has_sizing ? reply_cache_pending_sizing.max : 0;
    size_t initial = reply_cache_pending_has_sizing ? reply_cache_pending_sizing.initial : 0;
    orv_uint32_t flags = reply_cache_pending_has_sizing ? reply_cache_pending_sizing.flags : 0;
    if ((st = orv_rpc_init_on_shutdown_list(sl)) == ORV_OK &&
        (st = orv_rpc_reply_cache_init_on_shutdown_list(sl)) == ORV_OK &&
        (st = orv_debug_data_init_on_shutdown_list(sl)) == ORV_OK &&
        (st = orv_mgr_log_init_on_shutdown_list(nullptr, sl)) == ORV_OK) {
        st = orv_freelist_create(flags, sizeof(orv_mgr_reply_cache_oprock_t), max, initial, POOL, nullptr, nullptr,
                                 nullptr, 0, &orv_mgr_reply_cache_oprock_freelist);
        // Whatever status the freelist creation gives, callers of init see ORV_E_NOMEM.
        if (st != ORV_OK)
            st = ORV_E_NOMEM;
        else if ((st = orv_shutdown_freelist(sl, nullptr, &orv_mgr_reply_cache_oprock_freelist)) == ORV_OK)
            _orv_debug_data_freelist_stats_register_warn("mgr", ORV_FILE_LINE, "orv_mgr_reply_cache_oprock_freelist",
                                                         orv_mgr_reply_cache_oprock_freelist, sl);
    }
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        reply_cache_module_sl = nullptr;
    }
    return st;
}

void reply_cache_real_shutdown(void)
{
    // The pointer is cleared before the list runs, so the module already counts as down while its
    // parts are being taken apart; a null pointer makes the call a no-op.
    orv_shutdown_list_t *sl = reply_cache_module_sl;
    reply_cache_module_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

void reply_cache_shutdown_auto(void *) { orv_mgr_reply_cache_shutdown(); }

orv_layer_t reply_cache_layer =
    ORV_LAYER_INITIALIZER("orv_mgr_reply_cache_init", "orv_mgr_reply_cache_shutdown", reply_cache_real_init,
                          reply_cache_real_shutdown, reply_cache_shutdown_auto);

// Passes the sizing on through the statics under the layer's own mutex. The values are read only
// in reply_cache_real_init, so staging them while the module is already up does not resize the
// existing freelist.
void reply_cache_stage_sizing(const orv_mgr_reply_cache_sizing_t *sizing)
{
    orv_sys_mutex_lock(&reply_cache_layer.module_lock);
    reply_cache_pending_has_sizing = sizing != nullptr;
    if (sizing != nullptr)
        reply_cache_pending_sizing = *sizing;
    orv_sys_mutex_unlock(&reply_cache_layer.module_lock);
}

} // namespace

orv_status_t orv_mgr_reply_cache_init(const orv_mgr_reply_cache_sizing_t *sizing)
{
    reply_cache_stage_sizing(sizing);
    return orv_layer_init(&reply_cache_layer);
}
void orv_mgr_reply_cache_shutdown(void) { orv_layer_shutdown(&reply_cache_layer); }
orv_status_t orv_mgr_reply_cache_init_on_shutdown_list(const orv_mgr_reply_cache_sizing_t *sizing,
                                                       orv_shutdown_list_t *sl)
{
    reply_cache_stage_sizing(sizing);
    return orv_layer_init_on_shutdown_list(&reply_cache_layer, sl);
}
orv_bool_t orv_mgr_reply_cache_initted(void) { return orv_layer_check_initted(&reply_cache_layer); }

// Null when the freelist gives none. The record is zeroed because the engines count on it:
// recreate_tried must start false and open_result empty. Each record got here needs exactly one
// put, or the in-use count stays up.
orv_mgr_reply_cache_oprock_t *orv_mgr_reply_cache_oprock_get(void)
{
    auto *op = static_cast<orv_mgr_reply_cache_oprock_t *>(orv_freelist_get(orv_mgr_reply_cache_oprock_freelist));
    if (op == nullptr)
        return nullptr;
    memset(op, 0, sizeof(*op));
    ops_in_use++;
    return op;
}

void orv_mgr_reply_cache_oprock_put(orv_mgr_reply_cache_oprock_t *op)
{
    // The count goes down before the record goes back; after the put the record may belong to
    // another operation, so callers copy out whatever they still need first.
    ops_in_use--;
    orv_freelist_put(orv_mgr_reply_cache_oprock_freelist, op);
}

orv_uint32_t orv_mgr_reply_cache_ops_in_use(void) { return ops_in_use.load(); }

/* ---- sizes ---- */

/* Record sizes below 136 would leave a payload under the 92 bytes a
 * replayed first segment needs (48 of log header, 44 of RPC header), and
 * every restart would then reset the log: they all get 100. */
orv_uint64_t orv_mgr_reply_cache_payload_size(orv_uint64_t record_size)
{
    constexpr orv_uint64_t MIN = 100;
    constexpr orv_uint64_t REC_HDR = sizeof(orv_mgr_log_rec_hdr_t);
    // With the 36 bytes of record header behind the limit of 136, a record size of 512 gives 512 -
    // 36 = 476, 136 gives exactly 100, and 135 or 0 also give 100 instead of wrapping below zero.
    return record_size >= MIN + REC_HDR ? record_size - REC_HDR : MIN;
}

// Rounds up the number of log records one reply takes, each carrying its own log header. With a
// payload of 100 and the 48-byte header, 52 bytes of reply fit in a record, so a 200-byte reply
// takes (200 + 51) / 52 = 4. The payload size must be larger than the header, which
// orv_mgr_reply_cache_payload_size guarantees; a reply of 0 bytes takes 0 records.
orv_uint64_t orv_mgr_reply_cache_segments(orv_uint64_t payload_size, orv_uint64_t reply_size)
{
    orv_uint64_t per = payload_size - ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE;
    return (reply_size + per - 1) / per;
}

/* ---- trace ---- */

namespace {

typedef struct orv_mgr_reply_cache_tracerec_errmap_s {
    orv_rpc_reply_cache_tracerec_hdr_t h;
    orv_status_t rc1;
    orv_status_t rc;
} orv_mgr_reply_cache_tracerec_errmap_t;
static_assert(sizeof(orv_mgr_reply_cache_tracerec_errmap_t) == 40);

constexpr orv_uint32_t ERRMAP_TYPE = 4;

/* Kinds 6-9, 11, 16 and 20 are stores and failures, the rest lookups. */
orv_uint64_t flag_of(orv_uint32_t kind)
{
    switch (kind) {
    case 6: case 7: case 8: case 9: case 11: case 16: case 20:
        return ORV_RPC_REPLY_CACHE_TRACE_STORE;
    default:
        return ORV_RPC_REPLY_CACHE_TRACE_LOOKUP;
    }
}

// The trace code sits in the top byte and the kind below it, so a kind must stay under 1 << 24 or
// it would change the code.
orv_uint32_t event_of(orv_uint32_t kind) { return ((orv_uint32_t)ORV_TRACE_CODE_RPC_REPLY_CACHE << 24) | kind; }

// Fills in the common header and inserts len bytes starting at it. The header therefore has to be
// the first member of the record, and len the size of the whole record rather than of the header.
void insert(orv_rpc_reply_cache_tracerec_hdr_t *h, orv_uint32_t kind, orv_uint16_t type, int line, orv_uint32_t len)
{
    h->hdr.event_code = event_of(kind);
    h->type = type;
    h->line = (orv_uint32_t)line;
    _orv_trace_insert(orv_trace_module_id(&orv_rpc_reply_cache_tmc), h, len, ORV_FILE_LINE);
}

} // namespace

// Does not test the trace flag itself but hands it to the RPC layer's writer along with the
// entry's key and reply size.
void orv_mgr_reply_cache_trace_hte(orv_uint32_t kind, int line, const orv_mgr_reply_cache_hte_t *e)
{
    const orv_rpc_reply_cache_hte_t *h = &e->rpc_hte;
    orv_rpc_reply_cache_trace_hte(flag_of(kind), event_of(kind), line, h->rpc_seqno, &h->conn_addr, h->conn_uniq,
                                  h->rpc_opset, h->rpc_opcode, h->reply_size);
}

void orv_mgr_reply_cache_trace_val(orv_uint32_t kind, int line, orv_uint64_t val, orv_status_t rc)
{
    if (!orv_trace_module_is_on(&orv_rpc_reply_cache_tmc, flag_of(kind)))
        return;
    orv_rpc_reply_cache_tracerec_val_t r;
    // Zeroed as a whole, so that padding and header fields not set below do not carry old stack
    // bytes into the trace.
    memset(&r, 0, sizeof(r));
    r.val = val;
    r.rc = rc;
    insert(&r.h, kind, ORV_RPC_REPLY_CACHE_TRACE_VAL, line, sizeof(r));
}

void orv_mgr_reply_cache_trace_errmap(int line, orv_status_t rc1, orv_status_t rc)
{
    if (!orv_trace_module_is_on(&orv_rpc_reply_cache_tmc, flag_of(ORV_MGR_RC_TR_ERRMAP)))
        return;
    orv_mgr_reply_cache_tracerec_errmap_t r;
    memset(&r, 0, sizeof(r));
    r.rc1 = rc1;
    r.rc = rc;
    insert(&r.h, ORV_MGR_RC_TR_ERRMAP, ERRMAP_TYPE, line, sizeof(r));
}

/* ---- lists and items ---- */

void orv_mgr_reply_cache_list_append(orv_mgr_reply_cache_list_t *l, orv_mgr_reply_cache_hte_t *e)
{
    e->next = nullptr;
    e->prev = l->last;
    if (l->last != nullptr)
        l->last->next = e;
    else
        l->first = e;
    l->last = e;
}

// The entry must really be on the list given: when it is at either end, that list's first or last
// pointer is changed. The links are cleared at the end so that the entry can be appended
// elsewhere.
void orv_mgr_reply_cache_list_unlink(orv_mgr_reply_cache_list_t *l, orv_mgr_reply_cache_hte_t *e)
{
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        l->first = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    else
        l->last = e->prev;
    e->prev = e->next = nullptr;
}

// Wipes the entry and pushes it on the free list, which is linked through next alone. The caller
// must already have unlinked it and taken its log items and reply data, because the wipe loses the
// pointers to them.
void orv_mgr_reply_cache_entry_free(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_hte_t *e)
{
    memset(e, 0, sizeof(*e));
    e->next = c->free_entries;
    c->free_entries = e;
}

// Forgets the record id, so a record still in the log can no longer be removed through this item.
// Where the record has to go, orv_mgr_reply_cache_remove_ids must run first.
void orv_mgr_reply_cache_item_put(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *it)
{
    it->record_id = 0;
    it->next = c->free_logitems;
    c->free_logitems = it;
    c->free_logitem_count++;
}

// Null when no item is free. Only the free count changes here: logitems_current counts items
// attached to entries and is raised by the code that attaches them.
orv_mgr_reply_cache_logrec_t *orv_mgr_reply_cache_item_get(orv_mgr_reply_cache_t *c)
{
    orv_mgr_reply_cache_logrec_t *it = c->free_logitems;
    if (it == nullptr)
        return nullptr;
    c->free_logitems = it->next;
    c->free_logitem_count--;
    it->next = nullptr;
    it->record_id = 0;
    return it;
}

void orv_mgr_reply_cache_items_put(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain)
{
    while (chain != nullptr) {
        // The next pointer is read first, since putting the item back reuses that link for the
        // free list.
        orv_mgr_reply_cache_logrec_t *next = chain->next;
        orv_mgr_reply_cache_item_put(c, chain);
        chain = next;
    }
}

void orv_mgr_reply_cache_count_mem(orv_mgr_reply_cache_t *c, orv_int64_t delta)
{
    // A negative delta works through unsigned wrap-around: with 1000 in use, adding -16 gives 984.
    // The high-water mark only ever moves up here; a statistics reset brings it down.
    c->mem_current += (orv_uint64_t)delta;
    if (c->mem_current > c->mem_hiwat)
        c->mem_hiwat = c->mem_current;
}

// Detaches the entry's whole chain and takes it off the attached count; the caller then owns the
// chain and must queue it or put it back. A second call for the same entry returns null and counts
// nothing, so teardown can take the items before calling orv_mgr_reply_cache_entry_remove.
orv_mgr_reply_cache_logrec_t *orv_mgr_reply_cache_entry_take_items(orv_mgr_reply_cache_t *c,
                                                                    orv_mgr_reply_cache_hte_t *e)
{
    orv_mgr_reply_cache_logrec_t *chain = e->logrec_handles;
    e->logrec_handles = nullptr;
    for (orv_mgr_reply_cache_logrec_t *it = chain; it != nullptr; it = it->next)
        c->logitems_current--;
    return chain;
}

// Moves a chain to the cache's remove list with the record ids intact. No log call is made here,
// so the RPC lock stays held; the records are removed later by
// orv_mgr_reply_cache_drain_remove_list.
void orv_mgr_reply_cache_queue_remove(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain)
{
    while (chain != nullptr) {
        orv_mgr_reply_cache_logrec_t *next = chain->next;
        chain->next = c->remove_list;
        c->remove_list = chain;
        chain = next;
    }
}

// Takes a complete entry out of the RPC cache and the lru and corrects the memory and item counts.
// The entry must be on the lru and hold exactly drop_refs references. It does not return to the
// free list here: the caller follows up with orv_mgr_reply_cache_entry_free.
void orv_mgr_reply_cache_entry_remove(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_hte_t *e, orv_bool_t queue,
                                      orv_int16_t drop_refs)
{
    orv_mgr_reply_cache_logrec_t *items = orv_mgr_reply_cache_entry_take_items(c, e);
    // An opcode of 0 marks a dead entry, whose log records have to go even if the caller did not
    // ask for it. For a live entry with queue false the records stay in the log and just the items
    // are reused.
    if (queue || e->rpc_hte.rpc_opcode == 0) {
        orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_REMOVE, __LINE__, e);
        orv_mgr_reply_cache_queue_remove(c, items);
    } else {
        orv_mgr_reply_cache_items_put(c, items);
    }
    ORV_ASSERT_TAG(e->rpc_hte.refcount == drop_refs, "hte->rpc_hte.refcount == drop_refs");
    // Read before the entry is handed to the RPC layer, so that the memory count goes down by what
    // was added when the reply was stored, whatever the removal leaves in the entry.
    size_t allocated = e->rpc_hte.allocated_reply_size;
    orv_rpc_reply_cache_remove(&c->rpc_cache, &e->rpc_hte, drop_refs);
    orv_mgr_reply_cache_list_unlink(&c->lru, e);
    c->mem_current -= allocated;
    c->items_current--;
}

namespace {

// Each failure is traced and counted, in one of two counters depending on the caller's phase, but
// only the first one per cache is logged, so a broken log does not flood the system log.
void log_remove_failure(orv_mgr_reply_cache_t *c, orv_uint64_t id, orv_status_t st, orv_bool_t after_write)
{
    orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
    if (after_write)
        c->stats.mgr_log_remove_failed_2++;
    else
        c->stats.mgr_log_remove_failed_1++;
    if (c->remove_errors_logged)
        return;
    c->remove_errors_logged = 1;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
            after_write ? "%s: ~M mgr_reply_cache mgr_log_remove of 0x~lx failed (no further mgr_log_remove errors "
                          "will be logged for this reply_cache): ~E at ~S\n"
                        : "%s: ~M mgr_reply_cache mgr_log_remove of entry 0x~lx failed (no further mgr_log_remove "
                          "errors will be logged for this reply_cache): ~E at ~S\n",
            c->name, &c->mgr_id, (unsigned long)id, st, 1);
}

} // namespace

// Removes the records of a chain from the log, releasing the RPC lock around each log call. The
// caller must hold the lock, and the chain must already be off every shared list, because other
// threads can run and change the cache meanwhile.
void orv_mgr_reply_cache_remove_ids(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain,
                                    orv_bool_t after_write)
{
    orv_mgr_log_hndl_t *log = c->log_hndl;
    for (orv_mgr_reply_cache_logrec_t *it = chain; it != nullptr; it = it->next) {
        orv_uint64_t id = it->record_id;
        // Items without a record, and all items once the log is closed, are passed over. In the
        // second case the id stays in the item until it is put back.
        if (id == 0 || log == nullptr)
            continue;
        orv_rpc_unlock();
        orv_status_t st = orv_mgr_log_remove(&id, log, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, nullptr, nullptr,
                                             nullptr);
        orv_rpc_lock();
        if (st != ORV_OK)
            log_remove_failure(c, it->record_id, st, after_write);
        // Cleared after a failure too: a record that could not be removed is not tried again, and
        // stays in the log.
        it->record_id = 0;
    }
}

void orv_mgr_reply_cache_remove_records(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_logrec_t *chain)
{
    orv_mgr_reply_cache_remove_ids(c, chain, ORV_FALSE);
    // The items become free only after all the log calls, so none can be reused for a new record
    // while its old one is still being removed.
    orv_mgr_reply_cache_items_put(c, chain);
}

void orv_mgr_reply_cache_drain_remove_list(orv_mgr_reply_cache_t *c)
{
    // Takes the whole list at once and then looks again: the lock is released during the log
    // calls, so other threads may queue more records in the meantime. On return, with the lock
    // held, the list is empty.
    while (c->remove_list != nullptr) {
        orv_mgr_reply_cache_logrec_t *chain = c->remove_list;
        c->remove_list = nullptr;
        orv_mgr_reply_cache_remove_records(c, chain);
    }
}

/* ---- statistics dataset ---- */

namespace {

// The statistics procedures get just the address of the embedded stats member; subtracting its
// offset gives the cache around it. The registered pointer must therefore be the stats member of a
// real cache.
orv_mgr_reply_cache_t *cache_of(void *stats)
{
    return reinterpret_cast<orv_mgr_reply_cache_t *>(static_cast<char *>(stats) -
                                                     offsetof(orv_mgr_reply_cache_t, stats));
}

/* Read under the RPC lock: the nine gauges are copied in first. */
void reply_cache_stats_marshall(void *in, void *out)
{
    orv_mgr_reply_cache_t *c = cache_of(in);
    orv_mgr_reply_cache_stats_t *s = &c->stats;
    s->mem_limit = c->mem_limit;
    s->mem_current = c->mem_current;
    s->mem_hiwat = c->mem_hiwat;
    s->items_max = c->items_max;
    s->items_current = c->items_current;
    s->items_hiwat = c->items_hiwat;
    s->logitems_max = c->logitems_max;
    s->logitems_current = c->logitems_current;
    s->logitems_hiwat = c->logitems_hiwat;
    orv_mgr_reply_cache_stats_t_marshall(s, (orv_otw_t *)out);
}

// The high-water marks restart from the present use rather than from 0: with 300 bytes in use and
// a mark of 900, the mark becomes 300. The gauges inside stats may be zeroed with the rest, since
// the next read copies them in again.
void stats_reset(void *data, size_t size)
{
    orv_mgr_reply_cache_t *c = cache_of(data);
    c->mem_hiwat = c->mem_current;
    c->items_hiwat = c->items_current;
    c->logitems_hiwat = c->logitems_current;
    memset(data, 0, size);
}

/* ---- teardown and cleanup ---- */

void in_use_wait_default(void)
{
    orv_timespec_t span = {0, 500000};
    orv_sys_ts_delay(&span, ORV_FALSE);
    orv_sys_thread_yield();
}

/* Registered first on the unit's shutdown list, so it runs last: the
 * records of live entries stay in the log for the next start. */
void teardown(void *arg)
{
    auto *c = static_cast<orv_mgr_reply_cache_t *>(arg);
    orv_rpc_lock();
    orv_mgr_reply_cache_hte_t *e = c->lru.first;
    while (e != nullptr) {
        if (e->rpc_hte.refcount != 0) {
            // Marks the entry dead while others still hold references, then waits without the RPC
            // lock, which the holders may need to let go. The loop does not go on until the count
            // reaches 0.
            e->rpc_hte.rpc_opcode = 0;
            orv_rpc_unlock();
            orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_CLEAN, __LINE__, e);
            orv_mgr_reply_cache_in_use_wait_proc();
            orv_rpc_lock();
            /* Every entry before it has gone, so the oldest is the same
             * one again, unless a flush took it out meanwhile. */
            e = c->lru.first;
            continue;
        }
        orv_mgr_reply_cache_hte_t *next = e->next;
        // Taken here first, so that even a dead entry reaches the removal without items; otherwise
        // its records would be queued for a log that is already closed.
        orv_mgr_reply_cache_items_put(c, orv_mgr_reply_cache_entry_take_items(c, e));
        orv_mgr_reply_cache_entry_remove(c, e, ORV_FALSE, 0);
        orv_mgr_reply_cache_entry_free(c, e);
        e = next;
    }
    /* Entries left half-built by a failed replay. */
    while ((e = c->pending.first) != nullptr) {
        orv_mgr_reply_cache_list_unlink(&c->pending, e);
        orv_mgr_reply_cache_items_put(c, orv_mgr_reply_cache_entry_take_items(c, e));
        // Only the reply data is freed, with no change to the memory or item counts: a pending
        // entry was never counted in either, since that happens when its last segment arrives.
        orv_rpc_reply_cache_dealloc_reply_data(&e->rpc_hte);
        orv_mgr_reply_cache_entry_free(c, e);
    }
    orv_mgr_reply_cache_items_put(c, c->remove_list);
    c->remove_list = nullptr;
    orv_mgr_reply_cache_hte_t *entries = c->entries;
    orv_mgr_reply_cache_logrec_t *items = c->logitems;
    // Computed from the stored maximums, which must still be the ones the arrays were allocated
    // with. After a failed allocation they are 0, and so nothing is subtracted or freed.
    size_t esize = c->items_max * sizeof(*entries), isize = c->logitems_max * sizeof(*items);
    // The pointers are cleared under the lock and the memory is freed after it is released, so
    // code that takes the lock later finds empty free lists instead of freed arrays.
    c->entries = nullptr;
    c->logitems = nullptr;
    c->free_entries = nullptr;
    c->free_logitems = nullptr;
    c->free_logitem_count = 0;
    c->mem_current -= esize + isize;
    orv_rpc_unlock();
    if (entries != nullptr)
        orv_free(entries, esize, POOL);
    if (items != nullptr)
        orv_free(items, isize, POOL);
}

/* Ahead of the log's close: the records of dead entries are removed. */
void dead_cleanup(void *arg)
{
    auto *c = static_cast<orv_mgr_reply_cache_t *>(arg);
    orv_rpc_lock();
    // Works in two passes, because draining the remove list releases the RPC lock. Dead entries
    // nobody uses first move to this private list, where walks of the lru cannot meet them, and
    // are put back or freed once their records are gone.
    orv_mgr_reply_cache_list_t taken = {nullptr, nullptr};
    orv_mgr_reply_cache_hte_t *e = c->lru.first;
    while (e != nullptr) {
        orv_mgr_reply_cache_hte_t *next = e->next;
        if (e->rpc_hte.rpc_opcode == 0 && e->logrec_handles != nullptr && e->rpc_hte.refcount == 0) {
            orv_mgr_reply_cache_list_unlink(&c->lru, e);
            // Our own reference keeps the entry from being taken for unused while the lock is
            // released.
            orv_rpc_reply_cache_ref_count(&e->rpc_hte, 1);
            orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_REMOVE, __LINE__, e);
            orv_mgr_reply_cache_queue_remove(c, orv_mgr_reply_cache_entry_take_items(c, e));
            orv_mgr_reply_cache_list_append(&taken, e);
        }
        e = next;
    }
    orv_mgr_reply_cache_drain_remove_list(c);
    while ((e = taken.first) != nullptr) {
        orv_mgr_reply_cache_list_unlink(&taken, e);
        // Back on the lru first, since orv_mgr_reply_cache_entry_remove unlinks the entry from
        // that list.
        orv_mgr_reply_cache_list_append(&c->lru, e);
        // A count of 2 or more means another thread took a reference during the log calls: ours is
        // dropped and the entry stays, now without records, for teardown. A count of 1 is ours
        // alone, and the removal below drops it.
        if (e->rpc_hte.refcount > 1) {
            orv_rpc_reply_cache_ref_count(&e->rpc_hte, -1);
            continue;
        }
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_LAST_HTE_REF, __LINE__, 0, 0);
        orv_mgr_reply_cache_entry_remove(c, e, ORV_FALSE, 1);
        orv_mgr_reply_cache_entry_free(c, e);
    }
    orv_rpc_unlock();
}

/* ---- replay ---- */

bool fatal_log_status(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == 13000 || st == 13005 || st == 13037;
}

// Ends the replay with the record kept. The damaged status is what makes open_engine close the log
// and re-create it, so this is for records that put the whole log in doubt, not for a single reply
// that finds no room.
orv_status_t replay_fail(orv_uint32_t *disp)
{
    *disp = ORV_MGR_LOG_DISP_KEEP;
    return ORV_E_MGR_REPLY_CACHE_DAMAGED;
}

/* One old record of the log; the RPC lock is taken from the entry lookup on. */
orv_status_t replay_step(orv_mgr_log_rec_t *rec, void *arg1, void *, orv_uint32_t *disp)
{
    auto *c = static_cast<orv_mgr_reply_cache_t *>(arg1);
    orv_mgr_log_seg_t *seg = rec->first;
    // Header and reply bytes are read from one contiguous buffer below, so a record must have
    // exactly one segment.
    if (seg == nullptr || seg->next != nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M reply_cache_log has chained entry, cannot recover\n", c->name,
                &c->mgr_id);
        return replay_fail(disp);
    }
    orv_uint32_t len = seg->length;
    // A length of exactly 48 is refused as well: a record with a log header and no reply bytes is
    // never valid here.
    if (len <= ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache_log has an entry with size ~u (too-small for log hdr), cannot recover\n", c->name,
                &c->mgr_id, len);
        return replay_fail(disp);
    }
    orv_mgr_reply_cache_log_hdr_t hdr;
    size_t wire = 0;
    const orv_otw_t *cur = static_cast<const orv_otw_t *>(seg->data);
    const orv_otw_t *end = cur + ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE;
    // The size pass is bounded by the end of the header, and only when it succeeds is the header
    // unmarshalled.
    orv_status_t st = orv_mgr_reply_cache_log_hdr_t_get_size_otw_only_internal(&cur, &wire, end);
    if (st == ORV_OK)
        st = orv_mgr_reply_cache_log_hdr_t_unmarshall_internal(&cur, &hdr, nullptr, 0, nullptr, nullptr);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M reply_cache_log entry can't be read: ~E\n", c->name, &c->mgr_id,
                st);
        return replay_fail(disp);
    }
    // The address becomes part of the key by which segments are matched. Port and scope id are set
    // to 0 so that segments of one reply agree whatever values were logged.
    st = orv_net_addr_set_port_host_order(&hdr.conn_addr, 0);
    if (st == ORV_OK && hdr.conn_addr.type == ORV_NET_ADDR_TYPE_IPV6)
        st = orv_net_addr_set_scope_id_host_order(&hdr.conn_addr, 0);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache_log entry hdr address ~N cleanup failed: ~E, cannot recover\n", c->name,
                &c->mgr_id, &hdr.conn_addr, st);
        return replay_fail(disp);
    }
    orv_uint32_t size = len - ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE;
    // Only the segment at offset 0 has to hold the 44-byte RPC header. A record of 91 bytes leaves
    // 43, which is refused at offset 0 but is accepted as a later segment.
    if (size < ORV_MGR_REPLY_CACHE_RPC_HDR_SIZE && hdr.seg_offset == 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache_log has an entry with size ~u (too-small for RPC hdr), cannot recover\n", c->name,
                &c->mgr_id, size);
        return replay_fail(disp);
    }
    // The size in the header is compared with the bytes really there before it is used for the
    // insert, so a wrong header cannot cause a read past the record.
    if (hdr.seg_size != size) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache_log header seg size ~u does not match real seg size ~u, replycache log corrupt\n",
                c->name, &c->mgr_id, (unsigned)hdr.seg_size, size);
        return replay_fail(disp);
    }
    // A record written for a dead entry: there is nothing to replay, so it is removed without
    // using up an entry or an item.
    if (hdr.rpc_opcode == 0) {
        *disp = ORV_MGR_LOG_DISP_REMOVE;
        return ORV_OK;
    }
    *disp = ORV_MGR_LOG_DISP_REMOVE;
    orv_rpc_lock();
    // Segments of several replies may be mixed in the log, so each reply being rebuilt has its own
    // pending entry, found by all five parts of the key. Complete entries have left this list and
    // are not looked at.
    orv_mgr_reply_cache_hte_t *e = c->pending.first;
    for (; e != nullptr; e = e->next) {
        const orv_rpc_reply_cache_hte_t *h = &e->rpc_hte;
        if (h->rpc_seqno == hdr.rpc_seqno && orv_net_addr_only_equals(&h->conn_addr, &hdr.conn_addr) &&
            h->conn_uniq == hdr.conn_uniq && h->rpc_opset == hdr.rpc_opset && h->rpc_opcode == hdr.rpc_opcode)
            break;
    }
    if (e == nullptr) {
        e = c->free_entries;
        // Running out of entries costs this reply but not the replay: the record is removed, the
        // loss is counted, and the next records are still read.
        if (e == nullptr) {
            c->stats.fail_hte_alloc++;
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "%s: ~M reply_cache_log could not find unused item during recovery; must discard logitem (~lu)\n",
                    c->name, &c->mgr_id, (unsigned long)c->stats.fail_hte_alloc);
            orv_rpc_unlock();
            return ORV_OK;
        }
        // The free list moves on before the wipe, which clears the link it is read from.
        c->free_entries = e->next;
        memset(e, 0, sizeof(*e));
        orv_mgr_reply_cache_list_append(&c->pending, e);
    }
    orv_mgr_reply_cache_logrec_t *it = orv_mgr_reply_cache_item_get(c);
    // The entry stays on the pending list even if it has no segment yet. It can no longer become
    // complete from this record, and discard_pending clears it away after the replay.
    if (it == nullptr) {
        c->stats.fail_lh_alloc++;
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_FAIL_LH_ALLOC, __LINE__, 0, 0);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache_log ran out of log handles during recovery; must discard item (~lu)\n", c->name,
                &c->mgr_id, (unsigned long)c->stats.fail_lh_alloc);
        orv_rpc_unlock();
        return ORV_OK;
    }
    orv_rpc_reply_cache_iov_t iov = {static_cast<const orv_uint8_t *>(seg->data) + ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE,
                                     size};
    st = orv_rpc_reply_cache_insert_segment(&c->rpc_cache, &e->rpc_hte, hdr.rpc_seqno, &hdr.conn_addr,
                                            hdr.conn_uniq, hdr.rpc_opset, hdr.rpc_opcode, hdr.seg_offset,
                                            hdr.seg_size, hdr.reply_size, &iov);
    // ORV_OK means that this segment completed the reply, the incomplete status that it was
    // accepted and more are needed. Both attach the record to the entry, so the record can be
    // removed when the entry goes.
    if (st == ORV_OK || st == ORV_RPC_E_REPLY_CACHE_INCOMPLETE) {
        it->record_id = rec->record_id;
        it->next = e->logrec_handles;
        e->logrec_handles = it;
        if (++c->logitems_current > c->logitems_hiwat)
            c->logitems_hiwat = c->logitems_current;
        if (st == ORV_OK) {
            // A complete entry moves to the lru, and only now counts as an item and as memory.
            // Entries join in the order in which they were completed, which sets their age after a
            // restart.
            orv_mgr_reply_cache_list_unlink(&c->pending, e);
            orv_mgr_reply_cache_list_append(&c->lru, e);
            if (++c->items_current > c->items_hiwat)
                c->items_hiwat = c->items_current;
            orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_SEGMENT_INSERTED, __LINE__, c->items_current, st);
            orv_mgr_reply_cache_count_mem(c, (orv_int64_t)e->rpc_hte.allocated_reply_size);
        }
        *disp = ORV_MGR_LOG_DISP_KEEP;
    } else {
        orv_mgr_reply_cache_trace_errmap(__LINE__, st, 0);
        c->stats.insert_failed_segment++;
        // The record keeps the remove disposition set earlier. Segments already attached stay with
        // the pending entry, whose records discard_pending removes later.
        orv_mgr_reply_cache_item_put(c, it);
    }
    orv_rpc_unlock();
    return ORV_OK;
}

/* After a replay: entries that never got all their segments are dropped
 * and their records removed. */
void discard_pending(orv_mgr_reply_cache_t *c)
{
    orv_rpc_lock();
    orv_mgr_reply_cache_hte_t *e;
    while ((e = c->pending.first) != nullptr) {
        c->stats.remove_incomplete_entry++;
        orv_mgr_reply_cache_trace_hte(ORV_MGR_RC_TR_REMOVE_PARTIAL, __LINE__, e);
        orv_mgr_reply_cache_list_unlink(&c->pending, e);
        orv_mgr_reply_cache_queue_remove(c, orv_mgr_reply_cache_entry_take_items(c, e));
        orv_rpc_reply_cache_dealloc_reply_data(&e->rpc_hte);
        orv_mgr_reply_cache_entry_free(c, e);
    }
    orv_mgr_reply_cache_drain_remove_list(c);
    orv_rpc_unlock();
}

/* ---- open engine ---- */

orv_status_t open_engine(orv_mgr_reply_cache_oprock_t *op, orv_status_t st);

// Completion of a log open that was answered in progress: it re-enters the engine, which goes on
// from the stored state and takes the status from open_result. If the log was re-created, the
// engine may be waiting for a second open, and the operation then stays alive for the next
// completion.
void open_log_done(orv_mgr_log_open_result_t *, void *arg1, void *)
{
    auto *op = static_cast<orv_mgr_reply_cache_oprock_t *>(arg1);
    orv_status_t st = open_engine(op, ORV_OK);
    if (st == ORV_E_IN_PROGRESS)
        return;
    // Copied out because the operation is put back before the callback runs; the callback may then
    // start another open or shut the module down without this record still in use.
    orv_mgr_reply_cache_done_t done = op->done;
    void *a1 = op->arg1, *a2 = op->arg2;
    orv_mgr_reply_cache_oprock_put(op);
    if (done != nullptr)
        done(st, a1, a2);
}

bool backup_enabled(const orv_mgr_unit_t *u)
{
    return u != nullptr && (u->backup_mgr_id != 0 || u->backup_addrs.size != 0);
}

/* Closes the log through the cache's holder, so that a log closed and
 * reopened by a reset is closed once, by the newest registration. */
void close_holder(void *arg)
{
    auto *c = static_cast<orv_mgr_reply_cache_t *>(arg);
    orv_mgr_log_hndl_t *h = c->log_hndl;
    c->log_hndl = nullptr;
    orv_mgr_log_close_auto(h);
}

// The list runs newest first, so dead_cleanup, registered second, runs while the log is still open
// and can remove records. After a re-creation both are registered twice; the older pair then finds
// the handle already null.
orv_status_t register_log_close(orv_mgr_reply_cache_t *c, orv_mgr_unit_t *u)
{
    orv_status_t st = orv_shutdown_proc(u->shutdown_list, nullptr, close_holder, c);
    if (st == ORV_OK)
        st = orv_shutdown_proc(u->shutdown_list, nullptr, dead_cleanup, c);
    if (st != ORV_OK)
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
    return st;
}

/* st: the status carried into a state (the open result on re-entry). */
orv_status_t open_engine(orv_mgr_reply_cache_oprock_t *op, orv_status_t st)
{
    orv_mgr_reply_cache_t *c = op->cache;
    orv_mgr_unit_t *u = op->unit;
    orv_uint32_t count = (orv_uint32_t)c->logitems_max + 2;
    for (;;) {
        switch (op->state) {
        case ORV_MGR_RC_OPEN_LOG:
            // Set before the call, since the completion re-enters the engine with whatever state
            // is stored and may come before the call has returned.
            op->state = ORV_MGR_RC_OPEN_LOG_WAIT;
            memset(&op->open_result, 0, sizeof(op->open_result));
            st = orv_mgr_log_open(0, u, 0, LOG, (orv_uint32_t)c->log_payload_size, count, op, nullptr,
                                  open_log_done, &op->open_result);
            if (st == ORV_E_IN_PROGRESS) {
                op->answered_in_progress = ORV_TRUE;
                return st;
            }
            break;
        case ORV_MGR_RC_OPEN_LOG_WAIT: {
            orv_mgr_log_open_result_t *r = &op->open_result;
            // The result holds the status for both ways into this state, the completion and an
            // open that finished at once; the value carried in is replaced.
            st = r->status;
            if (st != ORV_OK && st != ORV_E_MGR_LOG_NEEDS_RECOVERY) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "%s: ~M could not open reply_cache log: error ~E status_flag 0x~x\n", c->name, &c->mgr_id, st,
                        (unsigned)r->status_flag);
                // No handle was obtained, so this goes directly to the reset and passes over the
                // close. Other errors go back to the caller with the log untouched.
                if (r->status_flag == 2 || fatal_log_status(st)) {
                    op->state = ORV_MGR_RC_OPEN_RESET;
                    break;
                }
                return st;
            }
            c->log_hndl = r->log_hndl;
            ORV_ASSERT(c->log_hndl != nullptr);
            // Done before anything else can fail: from here on an early return may leave the log
            // open, because the unit's shutdown closes it.
            orv_status_t rst = register_log_close(c, u);
            if (rst != ORV_OK) {
                orv_mgr_log_close(c->log_hndl);
                // With the holder cleared, a close_holder that was registered before the failure
                // does not close this handle a second time.
                c->log_hndl = nullptr;
                return rst;
            }
            // The log is created with this version, so another number means a layout the replay
            // cannot read, and the log is re-created.
            if (r->user_version != ORV_MGR_REPLY_CACHE_LOG_VERSION) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M reply_cache bad log version ~u for log %s\n", c->name,
                        &c->mgr_id, r->user_version, LOG);
                st = ORV_E_MGR_REPLY_CACHE_DAMAGED;
                op->state = ORV_MGR_RC_OPEN_CLOSE;
                break;
            }
            if (st == ORV_E_MGR_LOG_NEEDS_RECOVERY) {
                op->replay = ORV_TRUE;
                op->state = ORV_MGR_RC_OPEN_COUNT;
            } else {
                op->replay = ORV_FALSE;
                op->attempt = 0;
                op->state = ORV_MGR_RC_OPEN_STORE;
            }
            break;
        }
        // The log's user word counts replays that were begun and not finished. It is raised before
        // a replay and zeroed after a good one, so a log whose replay keeps bringing the process
        // down is given up in the end instead of failing every start.
        case ORV_MGR_RC_OPEN_COUNT: {
            orv_uint32_t word = 0;
            st = orv_mgr_log_udata_read(c->log_hndl, &word);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M could not read reply_cache_log udata: ~E\n", c->name,
                        &c->mgr_id, st);
                if (!fatal_log_status(st))
                    return st;
                op->state = ORV_MGR_RC_OPEN_CLOSE;
                break;
            }
            // A word of 0 makes this attempt 1. A word equal to the maximum gives one more than is
            // allowed, and the log is re-created without another replay.
            op->attempt = word + 1;
            if (op->attempt > ORV_MGR_REPLY_CACHE_MAX_REPLAYS) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "%s: ~M reply_cache_log udata ~u has exceeded the max allowable value ~u\n", c->name,
                        &c->mgr_id, op->attempt, ORV_MGR_REPLY_CACHE_MAX_REPLAYS);
                st = ORV_E_MGR_REPLY_CACHE_DAMAGED;
                op->state = ORV_MGR_RC_OPEN_CLOSE;
                break;
            }
            op->state = ORV_MGR_RC_OPEN_STORE;
            break;
        }
        case ORV_MGR_RC_OPEN_STORE:
            op->state = ORV_MGR_RC_OPEN_REPLAY;
            st = orv_mgr_log_udata_write(nullptr, c->log_hndl, op->attempt, nullptr, nullptr, nullptr);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M could not set reply_cache_log udata to ~u: ~E\n", c->name,
                        &c->mgr_id, op->attempt, st);
                // Before a replay the count must be stored, or failed starts would go uncounted;
                // the open fails or the log is re-created. For a clean log the word is merely
                // being set to 0, so a failure is logged and the open goes on, unless the manager
                // is shutting down.
                if (op->attempt != 0) {
                    if (!fatal_log_status(st))
                        return st;
                    op->state = ORV_MGR_RC_OPEN_CLOSE;
                } else if (st == ORV_E_MGR_SHUTTING_DOWN) {
                    return st;
                }
            }
            break;
        case ORV_MGR_RC_OPEN_REPLAY:
            if (!op->replay) {
                st = ORV_OK;
                op->state = ORV_MGR_RC_OPEN_DONE;
                break;
            }
            st = orv_mgr_log_recover(c->log_hndl, 0, c, nullptr, replay_step);
            // Done whatever the result, before the next state can close the log: replies with
            // missing segments are of no use even after a good replay.
            discard_pending(c);
            if (st == ORV_OK) {
                op->state = ORV_MGR_RC_OPEN_CLEAR;
            } else if (st == ORV_E_MGR_REPLY_CACHE_DAMAGED || fatal_log_status(st)) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M failed mgr_log_recovery on reply_cache_log: ~E\n",
                        c->name, &c->mgr_id, st);
                orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
                /* The entries replayed so far go; the arrays stay for the next try. */
                orv_rpc_lock();
                // The items are put back without queueing their records, since the whole log is
                // about to be deleted. The 0 asserts that nobody holds a reference to a replayed
                // entry yet.
                for (orv_mgr_reply_cache_hte_t *e; (e = c->lru.first) != nullptr;) {
                    orv_mgr_reply_cache_entry_remove(c, e, ORV_FALSE, 0);
                    orv_mgr_reply_cache_entry_free(c, e);
                }
                orv_rpc_unlock();
                op->state = ORV_MGR_RC_OPEN_CLOSE;
            } else {
                // Other errors are returned by the done state. The replay count is not cleared, so
                // the next start counts this attempt as failed.
                op->state = ORV_MGR_RC_OPEN_DONE;
            }
            break;
        case ORV_MGR_RC_OPEN_CLEAR: {
            // A failure here does not fail the open, as the replies are loaded. The word just
            // stays up, and if the next start needs a replay it begins with a higher count.
            orv_status_t wst = orv_mgr_log_udata_write(nullptr, c->log_hndl, 0, nullptr, nullptr, nullptr);
            if (wst != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M could not zero reply_cache_log udata: ~E\n", c->name,
                        &c->mgr_id, wst);
            st = ORV_OK;
            op->state = ORV_MGR_RC_OPEN_DONE;
            break;
        }
        // Reached with errors as well, so the message reports the number of items loaded together
        // with the final status.
        case ORV_MGR_RC_OPEN_DONE:
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "%s: ~M reply_cache load complete (~u item%s): ~E\n", c->name,
                    &c->mgr_id, (unsigned)c->items_current, c->items_current == 1 ? "" : "s", st);
            return st;
        case ORV_MGR_RC_OPEN_CLOSE: {
            /* The procedures registered for this handle stay on the
             * list; with the holder cleared they find nothing to close. */
            orv_status_t cst = orv_mgr_log_close(c->log_hndl);
            if (cst != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M failed closing reply_cache_log: ~E at %s:%d\n", c->name,
                        &c->mgr_id, cst, ORV_FILE_LINE);
            c->log_hndl = nullptr;
            if (st == ORV_E_MGR_SHUTTING_DOWN)
                return st;
            op->state = ORV_MGR_RC_OPEN_RESET;
            break;
        }
        case ORV_MGR_RC_OPEN_RESET: {
            // Tested before anything is deleted: for a unit with a backup manager or backup
            // addresses the log is left in place and the open fails with its own status.
            if (backup_enabled(u)) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "%s: ~M needs to reset the reply_cache_log, but it cannot because it is configured "
                        "backup-enabled\n",
                        c->name, &c->mgr_id);
                return ORV_E_MGR_REPLY_CACHE_BACKUP_ENABLED;
            }
            // Limits the loop: the open state can lead back here after a re-creation, and a second
            // visit gives up instead of deleting the new log too.
            if (op->recreate_tried) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "%s: ~M already tried re-creating the reply_cache_log once, giving up\n", c->name,
                        &c->mgr_id);
                return ORV_E_MGR_REPLY_CACHE_DAMAGED;
            }
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "%s: ~M must re-create its reply_cache_log\n", c->name,
                    &c->mgr_id);
            op->recreate_tried = ORV_TRUE;
            orv_status_t dst = orv_mgr_log_delete(c->mgr_id, LOG);
            // A missing log is fine, as that is one of the statuses that lead here.
            if (dst != ORV_OK && dst != ORV_E_NOT_FOUND) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M failed deleting reply_cache_log: ~E at %s:%d\n", c->name,
                        &c->mgr_id, dst, ORV_FILE_LINE);
                return ORV_E_MGR_REPLY_CACHE_DAMAGED;
            }
            op->attempt = 0;
            // Payload size, record count and version are the ones the following open uses and
            // checks; the version must match or the new log would be taken for damaged.
            dst = orv_mgr_log_create(c->mgr_id, LOG, (orv_uint32_t)c->log_payload_size, count, 0,
                                     ORV_MGR_REPLY_CACHE_LOG_VERSION);
            if (dst != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M failed re-creating its reply_cache_log: ~E at %s:%d\n",
                        c->name, &c->mgr_id, dst, ORV_FILE_LINE);
                orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, dst);
                return ORV_E_MGR_REPLY_CACHE_DAMAGED;
            }
            c->stats.log_recreated++;
            op->state = ORV_MGR_RC_OPEN_LOG;
            break;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M reply_cache_open bad state %d at ~S\n", c->name, &c->mgr_id,
                    (int)op->state, 1);
            orv_panic("mgr: reply_cache_open bad state");
        }
    }
}

} // namespace

// A pointer, so that the wait can be replaced. It is called without the RPC lock and has to
// return, because teardown looks at the entry again only afterwards.
void (*orv_mgr_reply_cache_in_use_wait_proc)(void) = in_use_wait_default;

// Sets up the cache and loads its log. Any status but ORV_E_IN_PROGRESS is the final answer and
// done is not called; after ORV_E_IN_PROGRESS, done gets the result. Once teardown is registered,
// failures are left to the unit's shutdown list, so the cache and the name, which is kept as a
// pointer, must outlive that list's run.
orv_status_t orv_mgr_reply_cache_open(orv_mgr_reply_cache_t *c, const char *name, orv_mgr_unit_t *unit,
                                      orv_uint64_t mem_limit, orv_uint64_t items_max, orv_uint64_t record_size,
                                      orv_uint64_t logitems_max, orv_mgr_reply_cache_done_t done, void *arg1,
                                      void *arg2)
{
    if (c == nullptr || unit == nullptr || name == nullptr)
        return ORV_E_INVAL;
    // Wipes everything without looking at it, so the cache must not be one that is still open.
    memset(c, 0, sizeof(*c));
    c->mgr_id = unit->mgr_id;
    c->name = name;
    c->unit = unit;
    c->mem_limit = mem_limit;
    c->items_max = items_max;
    c->logitems_max = logitems_max;
    c->log_payload_size = orv_mgr_reply_cache_payload_size(record_size);
    orv_status_t st = orv_shutdown_proc(unit->shutdown_list, nullptr, teardown, c);
    if (st != ORV_OK)
        return st;

    /* Counts whose bytes do not fit a size cannot be had: a wrapped
     * product would give a small array and the free lists run past it. */
    size_t esize = 0, isize = 0, total = 0;
    bool fits = !__builtin_mul_overflow(items_max, sizeof(orv_mgr_reply_cache_hte_t), &esize) &&
                !__builtin_mul_overflow(logitems_max, sizeof(orv_mgr_reply_cache_logrec_t), &isize) &&
                !__builtin_add_overflow(esize, isize, &total);
    if (!fits)
        esize = isize = 0;
    // A maximum of 0 is allowed: the array is then null, which the test below does not count as a
    // failure.
    c->entries = esize != 0 ? static_cast<orv_mgr_reply_cache_hte_t *>(orv_malloc_zero(esize, POOL)) : nullptr;
    c->logitems = isize != 0 ? static_cast<orv_mgr_reply_cache_logrec_t *>(orv_malloc_zero(isize, POOL)) : nullptr;
    if (!fits || (esize != 0 && c->entries == nullptr) || (isize != 0 && c->logitems == nullptr)) {
        if (c->entries != nullptr)
            orv_free(c->entries, esize, POOL);
        if (c->logitems != nullptr)
            orv_free(c->logitems, isize, POOL);
        c->entries = nullptr;
        c->logitems = nullptr;
        // Teardown is already registered and works out its sizes from these: with 0 it does not
        // subtract bytes that were never counted.
        c->items_max = c->logitems_max = 0;
        return ORV_E_NOMEM;
    }
    orv_rpc_lock();
    // The two arrays count as memory in use from the start, so mem_current is above 0 even with no
    // reply stored. Teardown subtracts the same sum.
    orv_mgr_reply_cache_count_mem(c, (orv_int64_t)total);
    // Pushed from the back, so the first entry ends up on top: with 3 entries the pushes are 2, 1,
    // 0 and they are handed out as 0, 1, 2.
    for (orv_uint64_t i = items_max; i > 0; i--)
        orv_mgr_reply_cache_entry_free(c, &c->entries[i - 1]);
    for (orv_uint64_t i = logitems_max; i > 0; i--)
        orv_mgr_reply_cache_item_put(c, &c->logitems[i - 1]);
    orv_rpc_unlock();

    // Must come before the log is opened, because the replay inserts its segments into this RPC
    // cache.
    st = orv_rpc_reply_cache_instantiate(&c->rpc_cache, c->mgr_id, unit->shutdown_list);
    if (st != ORV_OK)
        return st;
    // The name is built in the cache itself, so it lives as long as the statistics it names. A
    // manager id of 0x2a gives "mgr_reply_cache.stats.0x000000000000002a".
    st = orv_sprintf(c->stats_name, sizeof(c->stats_name), "mgr_reply_cache.stats.0x~016lx",
                     (unsigned long)c->mgr_id);
    if (st != ORV_OK)
        return st;
    orv_debug_data_marshalling_proc_t m, none;
    m.void_proc = reply_cache_stats_marshall;
    none.void_proc = nullptr;
    // Registered with the RPC mutex, the lock under which the cache's counts change, so a read or
    // a reset sees them in agreement.
    _orv_debug_data_fixed_register_warn(name, ORV_FILE_LINE, c->stats_name, &c->stats,
                                        sizeof(orv_mgr_reply_cache_stats_t), sizeof(orv_mgr_reply_cache_stats_t_otw_t),
                                        &orv_rpc_mutex, ORV_RPC_LOCK_DEBUG_DATA_KIND, ORV_FALSE, m, none, stats_reset,
                                        unit->shutdown_list);

    orv_mgr_reply_cache_oprock_t *op = orv_mgr_reply_cache_oprock_get();
    if (op == nullptr)
        return ORV_E_NOMEM;
    op->state = ORV_MGR_RC_OPEN_LOG;
    op->unit = unit;
    op->cache = c;
    op->done = done;
    op->arg1 = arg1;
    op->arg2 = arg2;
    st = open_engine(op, ORV_OK);
    // While the open is in progress the operation is put back by open_log_done, so it must not be
    // released here as well.
    if (st != ORV_E_IN_PROGRESS) {
        orv_mgr_reply_cache_oprock_put(op);
        if (st == ORV_OK)
            ORV_ASSERT(c->log_hndl != nullptr);
    }
    return st;
}

/* ---- backup, create, delete ---- */

namespace {

orv_status_t backup_engine(orv_mgr_reply_cache_oprock_t *op)
{
    orv_mgr_reply_cache_backup_t *b = op->backup;
    for (;;) {
        switch (op->state) {
        case ORV_MGR_RC_BACKUP_OPEN: {
            op->state = ORV_MGR_RC_BACKUP_OPEN_WAIT;
            // No completion is passed, and the next state reads the outcome from open_result, not
            // from the returned status.
            orv_status_t st = orv_mgr_log_open(0, op->unit, 0, LOG, (orv_uint32_t)b->log_payload_size,
                                               b->logitems_max + 2, op, nullptr, nullptr, &op->open_result);
            (void)st;
            break;
        }
        case ORV_MGR_RC_BACKUP_OPEN_WAIT: {
            orv_status_t st = op->open_result.status;
            // A log that needs recovery is good enough for a backup: nothing is replayed here and
            // only the handle is kept.
            if (st != ORV_OK && st != ORV_E_MGR_LOG_NEEDS_RECOVERY) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M cannot open reply_cache_log in backup mode: ~E\n",
                        b->name, &op->unit->mgr_id, st);
                return st;
            }
            b->log_hndl = op->open_result.log_hndl;
            // The handle itself is registered, without a holder as in the cache, because this path
            // never closes and reopens the log.
            st = orv_shutdown_proc(op->unit->shutdown_list, nullptr, orv_mgr_log_close_auto, b->log_hndl);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M cannot auto-clean reply_cache backup log: ~E\n", b->name,
                        &op->unit->mgr_id, st);
                return st;
            }
            return ORV_OK;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M reply_cache_backup_enable bad state %d at ~S\n", b->name,
                    &op->unit->mgr_id, (int)op->state, 1);
            orv_panic("mgr: reply_cache_backup_enable bad state");
        }
    }
}

} // namespace

/* The backup's open is synchronous (the primary's records reach the
 * backup's stream through the kernel log, not through this call), so the
 * completion is never needed: the status is always answered. */
orv_status_t orv_mgr_reply_cache_backup_enable(orv_mgr_reply_cache_backup_t *backup, const char *name,
                                               orv_mgr_unit_t *unit, orv_uint64_t record_size,
                                               orv_uint64_t logitems_max, orv_mgr_reply_cache_done_t, void *,
                                               void *)
{
    if (backup == nullptr || unit == nullptr)
        return ORV_E_INVAL;
    memset(backup, 0, sizeof(*backup));
    backup->name = name;
    backup->log_payload_size = orv_mgr_reply_cache_payload_size(record_size);
    backup->logitems_max = logitems_max;
    orv_mgr_reply_cache_oprock_t *op = orv_mgr_reply_cache_oprock_get();
    if (op == nullptr)
        return ORV_E_NOMEM;
    op->state = ORV_MGR_RC_BACKUP_OPEN;
    op->unit = unit;
    op->backup = backup;
    orv_status_t st = backup_engine(op);
    // Put back on every outcome: the engine has no waiting return, so nothing refers to the
    // operation any more.
    orv_mgr_reply_cache_oprock_put(op);
    return st;
}

// Derives the payload size from the record size exactly as the open and the backup do, so callers
// must pass the same record size to all three. The record count is used as given, without the 2
// extra records the open adds to its number of log items.
orv_status_t orv_mgr_reply_cache_log_create(orv_mgr_id_t mgr_id, orv_uint64_t record_count,
                                            orv_uint64_t record_size)
{
    orv_status_t st = orv_mgr_log_create(mgr_id, LOG, (orv_uint32_t)orv_mgr_reply_cache_payload_size(record_size),
                                         record_count, 0, ORV_MGR_REPLY_CACHE_LOG_VERSION);
    if (st != ORV_OK)
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
    return st;
}

// A log that does not exist is reported to the caller as an error, unlike in the re-creation
// during an open, which accepts it.
orv_status_t orv_mgr_reply_cache_log_delete(orv_mgr_id_t mgr_id)
{
    orv_status_t st = orv_mgr_log_delete(mgr_id, LOG);
    if (st != ORV_OK)
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
    return st;
}
