/*
 * Reply cache: 2503 fixed chains, no resizing. Linked entries are complete
 * replies; a segmented reply is linked only once every byte has arrived.
 * Segment extents are checked in 32 bits so an offset near the top of the
 * 16-bit range cannot wrap past the bound and write outside the buffer.
 * Entries match on the address without its port (a retry comes on a new
 * connection, from a new port), so the bucket is always chosen with the
 * port cleared: stored and looked-up keys then meet in the same chain.
 */
#include "rpc/rts/orv_rpc_reply_cache.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "rpc/api/orv_rpc_init.h"
#include "common/orv_mem.h"
#include "net/orv_net_addr.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"

// Hit and miss counts for the whole cache. They are registered for export together with the RPC
// mutex, so the code that changes them is expected to hold that lock, as lookup's callers must.
orv_rpc_reply_cache_global_stats_t reply_cache_global_stats;
// True only between a completed start and the beginning of shutdown, and set under the RPC lock at
// both ends. Lookup reads it before touching the chains, because the bucket array does not exist
// outside that span.
orv_bool_t orv_rpc_reply_cache_enabled;

namespace {

// Array of chain heads, null outside the layer's lifetime. The chains run through hnext and hprev
// inside the entries, so linking allocates nothing and cannot fail.
orv_rpc_reply_cache_hte_t **buckets;

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
/* The debug-data group of the cache's statistics. */
constexpr const char *ORV_RPC_REPLY_CACHE_DD_GROUP = "rpc";

bool trace_on(orv_uint64_t flag)
{
    return orv_trace_module_is_on(&orv_rpc_reply_cache_tmc, flag);
}

void trace_insert(orv_rpc_reply_cache_tracerec_hdr_t *h, orv_uint32_t event_code, orv_uint16_t type, int line,
                  orv_uint32_t len)
{
    h->hdr.event_code = event_code;
    h->type = type;
    h->line = (orv_uint32_t)line;
    _orv_trace_insert(orv_trace_module_id(&orv_rpc_reply_cache_tmc), h, len, ORV_FILE_LINE);
}

// Records a number and a status rather than an entry, for failures where the entry holds no data
// worth tracing. The record is zeroed first so that no stale stack bytes reach the trace.
void trace_val(orv_uint32_t event_code, int line, orv_uint64_t val, orv_status_t rc)
{
    if (!trace_on(ORV_RPC_REPLY_CACHE_TRACE_STORE))
        return;
    orv_rpc_reply_cache_tracerec_val_t r;
    memset(&r, 0, sizeof(r));
    r.val = val;
    r.rc = rc;
    trace_insert(&r.h, event_code, ORV_RPC_REPLY_CACHE_TRACE_VAL, line, sizeof(r));
}

void trace_entry(orv_uint32_t event_code, int line, const orv_rpc_reply_cache_hte_t *e, size_t bytes)
{
    orv_rpc_reply_cache_trace_hte(ORV_RPC_REPLY_CACHE_TRACE_STORE, event_code, line, e->rpc_seqno, &e->conn_addr,
                                  e->conn_uniq, e->rpc_opset, e->rpc_opcode, bytes);
}

// Adds the port to the address words, so the result depends on the port. bucket_of clears the port
// before this is reached.
orv_uint32_t addr_hash(const orv_net_addr_t *a)
{
    return orv_net_addr_word_sum_host_order(a) + orv_net_addr_get_port_host_order(a);
}

// Every chain access here must choose its bucket through this function. Entries stored by segments
// keep their port while whole replies are stored with port 0, and both still land in the chain a
// lookup searches: ports 40001 and 40002 on one IPv4 address give the same bucket. The port is
// cleared in a local copy, so the caller's address is unchanged.
orv_uint32_t bucket_of(orv_uint64_t seqno, const orv_net_addr_t *addr, orv_uint16_t uniq)
{
    orv_net_addr_t a = *addr;
    if (a.type == ORV_NET_ADDR_TYPE_IPV4)
        a.u.ipv4.port = 0;
    else if (a.type == ORV_NET_ADDR_TYPE_IPV6)
        a.u.ipv6.port = 0;
    return orv_rpc_reply_cache_hash(seqno, &a, uniq);
}

// Pushes the entry at the head of its chain. The key must be set first, since it selects the
// bucket, and the entry must not be linked already, since its links are overwritten. Duplicate
// keys are not looked for; with two equal keys, lookup finds the one linked last.
void link_entry(orv_rpc_reply_cache_hte_t *e)
{
    orv_uint32_t h = bucket_of(e->rpc_seqno, &e->conn_addr, e->conn_uniq);
    e->hprev = nullptr;
    e->hnext = buckets[h];
    if (e->hnext != nullptr)
        e->hnext->hprev = e;
    buckets[h] = e;
}

// Fills in only the identity of an entry. A linked entry must keep its sequence number, address
// and conn_uniq, because removal recomputes the bucket from them.
void set_key(orv_rpc_reply_cache_hte_t *e, orv_uint64_t seqno, const orv_net_addr_t *addr, orv_uint16_t uniq,
             orv_uint16_t opset, orv_uint16_t opcode)
{
    e->rpc_seqno = seqno;
    e->conn_addr = *addr;
    e->conn_uniq = uniq;
    e->rpc_opset = opset;
    e->rpc_opcode = opcode;
}

}  // namespace

orv_trace_module_control_t orv_rpc_reply_cache_tmc;

namespace {

// Holds the undo steps of the start. It is run either when a later step of the start fails or at
// shutdown, and the pointer is cleared afterwards.
orv_shutdown_list_t *reply_cache_shutdown_list;

// Wraps a marshalling function in the type that registration takes. A null argument gives an empty
// slot, which both registrations here use for their second codec.
orv_debug_data_marshalling_proc_t codec(void (*marshall)(const void *, void *))
{
    orv_debug_data_marshalling_proc_t p;
    p.void_proc = (orv_debug_data_fixed_marshalling_proc_void_t)marshall;
    return p;
}

void global_stats_marshall(const void *in, void *out)
{
    orv_rpc_reply_cache_global_stats_t_marshall((const orv_rpc_reply_cache_global_stats_t *)in, (orv_otw_t *)out);
}

void stats_marshall(const void *in, void *out)
{
    orv_rpc_reply_cache_stats_t_marshall((const orv_rpc_reply_cache_stats_t *)in, (orv_otw_t *)out);
}

void buckets_forget(void *)
{
    buckets = nullptr;
}

void tmc_destroy(void *)
{
    orv_trace_module_control_destroy(&orv_rpc_reply_cache_tmc);
}

// Each step puts its own undo on sl, so on failure it simply returns and the caller runs the list
// to unwind what was done. The layers this one depends on come first and are therefore shut down
// last.
orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK ||
        (rc = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    size_t size = sizeof(*buckets) * ORV_RPC_REPLY_CACHE_BUCKETS;
    buckets = (orv_rpc_reply_cache_hte_t **)orv_malloc(size, POOL);
    if (buckets == nullptr)
        return ORV_E_NOMEM;
    // A null head is an empty chain, and both lookup and the shutdown count walk until null, so
    // the array must be zeroed before the cache is enabled.
    memset(buckets, 0, size);
    /* Newest first: the pointer is forgotten after the memory is freed. */
    if ((rc = orv_shutdown_proc(sl, nullptr, buckets_forget, nullptr)) != ORV_OK ||
        (rc = orv_shutdown_mem(sl, nullptr, buckets, size)) != ORV_OK)
        return rc;
    if ((rc = orv_trace_module_control_create("rpc_reply_cache", &orv_rpc_reply_cache_tmc)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, tmc_destroy, nullptr)) != ORV_OK)
        return rc;
    // The counters are static and would otherwise carry over from an earlier start of the layer.
    memset(&reply_cache_global_stats, 0, sizeof(reply_cache_global_stats));
    /* Statistics that cannot be exported only cost a warning. */
    _orv_debug_data_fixed_register_warn(ORV_RPC_REPLY_CACHE_DD_GROUP, ORV_FILE_LINE, "reply_cache_global_stats",
                                        &reply_cache_global_stats, sizeof(orv_rpc_reply_cache_global_stats_t),
                                        sizeof(orv_rpc_reply_cache_global_stats_t_otw_t), &orv_rpc_mutex,
                                        ORV_RPC_LOCK_DEBUG_DATA_KIND, ORV_FALSE, codec(global_stats_marshall),
                                        codec(nullptr), orv_debug_data_generic_zeroing_proc, sl);
    return ORV_OK;
}

}  // namespace

// Builds everything while the cache is disabled and enables it as the last step, so a lookup never
// sees a half-built table. On failure the steps already done are undone and the flag stays false.
orv_status_t orv_rpc_reply_cache_real_init(void)
{
    orv_rpc_reply_cache_enabled = ORV_FALSE;
    orv_status_t rc = orv_shutdown_list_create(0, &reply_cache_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = real_init_steps(reply_cache_shutdown_list);
    if (rc != ORV_OK) {
        orv_shutdown_list_run(reply_cache_shutdown_list, 0);
        reply_cache_shutdown_list = nullptr;
        return rc;
    }
    orv_rpc_lock();
    orv_rpc_reply_cache_enabled = ORV_TRUE;
    orv_rpc_unlock();
    return ORV_OK;
}

// Needs a completed start, since it walks the buckets without a null check. Owners should have
// removed their entries by now: removing one later can read the bucket array, which is freed here
// and its pointer cleared.
void orv_rpc_reply_cache_real_shutdown(void)
{
    int linked = 0;
    orv_rpc_lock();
    // Cleared before the array goes away and under the lock, so lookups that take the lock
    // afterwards return at once without reading the buckets.
    orv_rpc_reply_cache_enabled = ORV_FALSE;
    for (orv_uint32_t i = 0; i < ORV_RPC_REPLY_CACHE_BUCKETS; i++)
        for (orv_rpc_reply_cache_hte_t *e = buckets[i]; e != nullptr; e = e->hnext)
            linked++;
    orv_rpc_unlock();
    if (linked != 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orvfs: rpc: reply_cache has %d entries at shutdown\n", linked);
    /* Frees the chain heads (not the entries, which belong to their owners). */
    orv_shutdown_list_run(reply_cache_shutdown_list, 0);
    reply_cache_shutdown_list = nullptr;
}

namespace {

// Ties the real start and shutdown to the shared layer mechanism. The public init and shutdown
// functions go through this object and do not call the real ones directly.
orv_layer_t reply_cache_layer = ORV_LAYER_INITIALIZER("orv_rpc_reply_cache_init",
                                                      "orv_rpc_reply_cache_module_refcount > 0",
                                                      orv_rpc_reply_cache_real_init,
                                                      orv_rpc_reply_cache_real_shutdown,
                                                      orv_rpc_reply_cache_shutdown_auto);

}  // namespace

// Uses only the low 32 bits of the sequence number, and the sum may wrap; lookup compares the full
// key, so a collision only lengthens a chain. For sequence number 5000, conn_uniq 3 and an address
// sum of 1000, the total is 6004 and the bucket is 6004 % 2503 = 998. The address is hashed as
// given, port included, so clear the port to get the bucket the cache uses.
orv_uint32_t orv_rpc_reply_cache_hash(orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr, orv_uint16_t conn_uniq)
{
    orv_uint32_t h = (orv_uint32_t)rpc_seqno + conn_uniq + 1u + addr_hash(conn_addr);
    return h % ORV_RPC_REPLY_CACHE_BUCKETS;
}

orv_status_t orv_rpc_reply_cache_init(void)
{
    return orv_layer_init(&reply_cache_layer);
}

orv_status_t orv_rpc_reply_cache_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&reply_cache_layer, sl);
}

void orv_rpc_reply_cache_shutdown(void)
{
    orv_layer_shutdown(&reply_cache_layer);
}

// Has the signature of a shutdown-list callback; the argument is ignored.
void orv_rpc_reply_cache_shutdown_auto(void *)
{
    orv_rpc_reply_cache_shutdown();
}

orv_bool_t orv_rpc_reply_cache_check_initted(void)
{
    return orv_layer_check_initted(&reply_cache_layer);
}

// Wipes the structure and exports its statistics under a name made distinct by name_uniq. The
// address of the stats is registered, so the structure must not move or be freed while that
// registration lasts. An error means the name could not be formatted; a failed registration is not
// reported to the caller.
orv_status_t orv_rpc_reply_cache_instantiate(orv_rpc_reply_cache_t *reply_cache, orv_uint64_t name_uniq,
                                             orv_shutdown_list_t *sl)
{
    memset(reply_cache, 0, sizeof(*reply_cache));
    orv_status_t rc = orv_sprintf(reply_cache->stat_name, sizeof(reply_cache->stat_name),
                                  "rpc_reply_cache.stats.0x~016lx", (unsigned long)name_uniq);
    if (rc != ORV_OK)
        return rc;
    _orv_debug_data_fixed_register_warn(ORV_RPC_REPLY_CACHE_DD_GROUP, ORV_FILE_LINE, reply_cache->stat_name,
                                        &reply_cache->stats, sizeof(orv_rpc_reply_cache_stats_t),
                                        sizeof(orv_rpc_reply_cache_stats_t_otw_t), &orv_rpc_mutex,
                                        ORV_RPC_LOCK_DEBUG_DATA_KIND, ORV_FALSE, codec(stats_marshall), codec(nullptr),
                                        orv_debug_data_generic_zeroing_proc, sl);
    return ORV_OK;
}

// Takes no lock, so the caller must hold the RPC lock while the chain is walked and the count
// raised. A hit returns the entry with one more reference, which the caller gives back with
// orv_rpc_reply_cache_ref_count and a value of -1. While the cache is disabled the result is null
// and no miss is counted.
void orv_rpc_reply_cache_lookup_and_ref(orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr,
                                        orv_uint16_t conn_uniq, orv_uint16_t rpc_opset, orv_uint16_t rpc_opcode,
                                        orv_rpc_reply_cache_hte_t **entry_out)
{
    *entry_out = nullptr;
    if (!orv_rpc_reply_cache_enabled)
        return;
    orv_rpc_reply_cache_trace_hte(ORV_RPC_REPLY_CACHE_TRACE_LOOKUP, ORV_RPC_REPLY_CACHE_EV_LOOKUP, __LINE__,
                                  rpc_seqno, conn_addr, conn_uniq, rpc_opset, rpc_opcode, 0);
    orv_uint32_t h = bucket_of(rpc_seqno, conn_addr, conn_uniq);
    for (orv_rpc_reply_cache_hte_t *e = buckets[h]; e != nullptr; e = e->hnext) {
        // The operation set and call number are compared too, so a sequence number reused for a
        // different call does not return the wrong reply.
        if (e->rpc_seqno == rpc_seqno && e->conn_uniq == conn_uniq && e->rpc_opset == rpc_opset &&
            e->rpc_opcode == rpc_opcode && orv_net_addr_only_equals(&e->conn_addr, conn_addr)) {
            reply_cache_global_stats.lookup_hit++;
            e->refcount++;
            *entry_out = e;
            return;
        }
    }
    reply_cache_global_stats.lookup_miss++;
}

// Stores a complete reply by copying one or two pieces into a single buffer, so the caller keeps
// its own memory. Any buffer pointer already in the entry is overwritten without being freed, so
// the entry must arrive without one. On any error the entry is not linked and lookups cannot find
// it.
orv_status_t orv_rpc_reply_cache_insert(orv_rpc_reply_cache_t *reply_cache, orv_rpc_reply_cache_hte_t *entry,
                                        orv_uint64_t rpc_seqno, const orv_net_addr_t *conn_addr,
                                        orv_uint16_t conn_uniq, orv_uint16_t rpc_opset, orv_uint16_t rpc_opcode,
                                        const orv_rpc_reply_cache_iov_t *iov, int nelem, orv_int16_t references)
{
    ORV_ASSERT(nelem > 0);
    ORV_ASSERT(nelem <= 2);
    orv_net_addr_t addr = *conn_addr;
    // The stored key uses a copy of the address with port 0 and, for IPv6, scope id 0. This
    // happens before the entry is touched, so an address error leaves the entry as it was.
    orv_status_t rc = orv_net_addr_set_port_host_order(&addr, 0);
    if (rc == ORV_OK && addr.type == ORV_NET_ADDR_TYPE_IPV6)
        rc = orv_net_addr_set_scope_id_host_order(&addr, 0);
    if (rc != ORV_OK)
        return rc;

    set_key(entry, rpc_seqno, &addr, conn_uniq, rpc_opset, rpc_opcode);
    entry->refcount = references;
    entry->reply_data = nullptr;
    entry->reply_size = entry->allocated_reply_size = 0;

    size_t size = iov[0].len + (nelem == 2 ? iov[1].len : 0);
    // An empty reply is still linked, with null data and size 0. A hit on it tells the caller that
    // the call was already answered.
    if (size != 0) {
        entry->reply_data = (orv_uint8_t *)orv_malloc(size, POOL);
        if (entry->reply_data == nullptr) {
            reply_cache->stats.reply_buf_alloc_fail++;
            return ORV_E_NOMEM;
        }
        memcpy(entry->reply_data, iov[0].base, iov[0].len);
        if (nelem == 2 && iov[1].len != 0)
            memcpy(entry->reply_data + iov[0].len, iov[1].base, iov[1].len);
        entry->allocated_reply_size = entry->reply_size = size;
    }
    // Linked last, once the data and sizes are final, because lookup hands out whatever it finds
    // in a chain.
    link_entry(entry);
    trace_entry(ORV_RPC_REPLY_CACHE_EV_STORED, __LINE__, entry, entry->reply_size);
    return ORV_OK;
}

// Called once per segment with the same entry, which must start with null reply_data and null
// links. reply_size counts the bytes received so far and allocated_reply_size is the target. For a
// 3000-byte reply in segments of 1400, 1400 and 200, the count goes 1400, 2800, 3000: the first
// two calls return incomplete and the third links the entry. The reference count is left to the
// caller.
orv_status_t orv_rpc_reply_cache_insert_segment(orv_rpc_reply_cache_t *reply_cache,
                                                orv_rpc_reply_cache_hte_t *entry, orv_uint64_t rpc_seqno,
                                                const orv_net_addr_t *conn_addr, orv_uint16_t conn_uniq,
                                                orv_uint16_t rpc_opset, orv_uint16_t rpc_opcode,
                                                orv_uint16_t seg_offset, orv_uint16_t seg_size,
                                                orv_uint16_t reply_size, const orv_rpc_reply_cache_iov_t *iov)
{
    set_key(entry, rpc_seqno, conn_addr, conn_uniq, rpc_opset, rpc_opcode);
    // Null data marks the first segment. Its reply_size fixes the buffer for the whole reply; the
    // reply_size passed with later segments is not used.
    if (entry->reply_data == nullptr) {
        entry->reply_size = 0;
        // A zero-length reply still gets one byte, so its non-null pointer shows that the buffer
        // exists. The recorded size stays 0, and the release code relies on that pairing.
        entry->reply_data = (orv_uint8_t *)orv_malloc(reply_size != 0 ? reply_size : 1, POOL);
        if (entry->reply_data == nullptr) {
            trace_val(ORV_RPC_REPLY_CACHE_EV_SEGMENT_FAIL, __LINE__, reply_size, ORV_E_NOMEM);
            reply_cache->stats.reply_buf_alloc_fail++;
            return ORV_E_NOMEM;
        }
        entry->allocated_reply_size = reply_size;
    }
    entry->reply_size += seg_size;
    // For offset 65000 and size 1000 the end is 66000 and is refused; kept in 16 bits it would be
    // 464 and could pass the check.
    orv_uint32_t seg_end = (orv_uint32_t)seg_offset + seg_size;
    // Two separate limits: the running total must not exceed the reply, and this segment must end
    // inside the buffer. Nothing is copied when either fails.
    if (entry->reply_size > entry->allocated_reply_size || seg_end > entry->allocated_reply_size) {
        reply_cache->stats.corrupt_log_records++;
        // Raises the count to the furthest byte claimed, so the trace shows the bad extent. With a
        // 1000-byte buffer, a first segment at offset 900 of size 200 leaves 1100 here. After any
        // refusal the count is above the allocated size, so later segments are refused as well
        // until the data is released.
        if (seg_end > entry->allocated_reply_size && seg_end > entry->reply_size)
            entry->reply_size = seg_end;
        trace_entry(ORV_RPC_REPLY_CACHE_EV_SEGMENT_FAIL, __LINE__, entry, entry->reply_size);
        // The same status as for a reply still waiting for segments; corrupt_log_records and the
        // trace event tell the two apart.
        return ORV_RPC_E_REPLY_CACHE_INCOMPLETE;
    }
    if (seg_size != 0)
        memcpy(entry->reply_data + seg_offset, iov->base, seg_size);
    if (entry->reply_size == entry->allocated_reply_size) {
        link_entry(entry);
        trace_entry(ORV_RPC_REPLY_CACHE_EV_STORED, __LINE__, entry, entry->reply_size);
        return ORV_OK;
    }
    trace_entry(ORV_RPC_REPLY_CACHE_EV_PARTIAL, __LINE__, entry, entry->reply_size);
    return ORV_RPC_E_REPLY_CACHE_INCOMPLETE;
}

// Unlinks the entry and frees its reply data; the entry's own memory stays with its owner. It also
// accepts an entry that was never linked, such as a partly received reply. The caller must hold
// the RPC lock, as the neighbours in the chain are changed.
void orv_rpc_reply_cache_remove(orv_rpc_reply_cache_t *, orv_rpc_reply_cache_hte_t *hte, orv_int16_t refs)
{
    // refs must be exactly the references still held. A lookup reference not yet given back trips
    // this check, before the data it points to is freed.
    ORV_ASSERT(hte->refcount == refs);
    hte->refcount -= refs;
    orv_uint32_t h = bucket_of(hte->rpc_seqno, &hte->conn_addr, hte->conn_uniq);
    if (hte->hprev != nullptr)
        hte->hprev->hnext = hte->hnext;
    else if (buckets[h] == hte)
        buckets[h] = hte->hnext;
    if (hte->hnext != nullptr)
        hte->hnext->hprev = hte->hprev;
    // With null links and no data, the entry can be used for another insert.
    hte->hprev = hte->hnext = nullptr;
    orv_rpc_reply_cache_dealloc_reply_data(hte);
}

// Returns before building the record when the flag is off, so callers need not test it. The
// address keeps its port here, unlike in the bucket choice.
void orv_rpc_reply_cache_trace_hte(orv_uint64_t flag, orv_uint32_t event_code, int line, orv_uint64_t seqno,
                                   const orv_net_addr_t *addr, orv_uint16_t uniq, orv_uint16_t opset,
                                   orv_uint16_t opcode, size_t bytes)
{
    if (!trace_on(flag))
        return;
    orv_rpc_reply_cache_tracerec_hte_t r;
    memset(&r, 0, sizeof(r));
    r.opset = opset;
    r.opcode = opcode;
    r.seqno = seqno;
    r.addr = *addr;
    r.uniq = uniq;
    /* The field is 16 bits; larger extents are recorded as the most it holds. */
    r.bytes = bytes > 0xffff ? 0xffff : (orv_uint16_t)bytes;
    trace_insert(&r.h, event_code, ORV_RPC_REPLY_CACHE_TRACE_HTE, line, sizeof(r));
}

// Adds val, which may be negative to drop references. Reaching zero frees nothing; the entry stays
// linked until it is removed.
void orv_rpc_reply_cache_ref_count(orv_rpc_reply_cache_hte_t *entry, orv_int16_t val)
{
    entry->refcount += val;
}

void orv_rpc_reply_cache_dealloc_reply_data(orv_rpc_reply_cache_hte_t *entry)
{
    // The free must be given the size that was allocated. A recorded size of 0 with a non-null
    // pointer is the one-byte buffer of an empty segmented reply; with a null pointer there is
    // nothing to free.
    if (entry->allocated_reply_size != 0)
        orv_free(entry->reply_data, entry->allocated_reply_size, POOL);
    else if (entry->reply_data != nullptr)
        orv_free(entry->reply_data, 1, POOL);
    // Clearing the fields makes a second call harmless and lets insert_segment treat its next
    // segment as the first.
    entry->reply_data = nullptr;
    entry->allocated_reply_size = 0;
    entry->reply_size = 0;
}
