/*
 * The permission cache: inline slots, chain entries from a freelist on one
 * LRU chain in insertion order, eviction of the oldest entries when the
 * budget is passed, and the layer with its memory dataset.
 */
#include "fs/client/orv_fs_client_perm.h"

#include <cstddef>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"

// Answers access checks from a node's inline slot, then its chain, and turns to the coherence
// engine on a miss, recording the reply through the same insert path that callers use directly.
// Each chain entry sits on two lists at once, its node's chain and the LRU chain, so this mutex is
// held across every change to either and to the byte and entry counts. It is released before the
// file manager is asked, which is why an insert searches again instead of relying on the earlier
// miss.
orv_mutex_t orv_fs_client_perm_lru_lock;
orv_list_dl_holder_t orv_fs_client_perm_lru_chain;
orv_fs_client_perm_memory_t orv_fs_client_perm_memory;
// Read once, when the layer starts; a value stored later has no effect until the layer is
// initialised again.
orv_uint32_t orv_fs_client_perm_memory_limit = 800000;

static orv_freelist_t *orv_fs_client_perm_entry_freelist;
static orv_shutdown_list_t *orv_fs_client_perm_shutdown_list;

/* The inline slot is walked as the chain's first "previous entry". */
typedef decltype(orv_fs_client_cache_orvnode_t::perms) perm_slot_t;
// Unlinking writes through e->prev without asking whether it points at an entry or at the inline
// slot, so requester, bits and next must share offsets in both. Moving a field in either type
// without the other would make that write land on the wrong field.
static_assert(offsetof(perm_slot_t, requester) == offsetof(orv_fs_client_perm_t, requester) &&
              offsetof(perm_slot_t, bits) == offsetof(orv_fs_client_perm_t, bits) &&
              offsetof(perm_slot_t, perm_link) + offsetof(orv_list_dl_t, next) ==
                  offsetof(orv_fs_client_perm_t, next));
// Budget arithmetic charges the constant, not sizeof, so the two must agree. With 8-byte pointers
// that is 4 + 4 + 8 + 8 + 16 = 40.
static_assert(sizeof(orv_fs_client_perm_t) == ORV_FS_CLIENT_PERM_ENTRY_BYTES);

namespace {

// Carried in the check's STOP trace record to tell which path produced the answer. The insert's
// STOP record uses the same position differently: there 1 marks a reply that was too old to
// record.
enum : orv_uint32_t {
    NOTHING_ASKED = 1,
    SNAPSHOT_ROOT = 2,
    INLINE_HIT = 3,
    CHAIN_HIT = 4,
    FROM_FM = 5,
    PERM_FAILED = 6
};

// The result serves just as a "previous entry": requester, bits and next are the fields whose
// layout is asserted to match. It must not be put on the LRU chain or given to the freelist.
orv_fs_client_perm_t *slot_as_entry(orv_fs_client_cache_orvnode_t *node)
{
    return reinterpret_cast<orv_fs_client_perm_t *>(&node->perms);
}
orv_fs_client_perm_t *chain_head(const orv_fs_client_cache_orvnode_t *node)
{
    return static_cast<orv_fs_client_perm_t *>(node->perms.perm_link.next);
}
// Calls without credentials all share requester 0, so 0 is a real key and can't mark an empty
// slot; the node's PERM_VALID flag does that.
orv_uint32_t requester_of(const orv_sec_ucreds_t *ucreds) { return ucreds != nullptr ? ucreds->uniq : 0; }

void trace4(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint32_t a, orv_uint32_t b,
            orv_uint32_t c, orv_uint32_t d)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_PERM,
                        orv_fs_client_trace_insert__type_data_32_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      a, b, c, d));
}

// All wanted bits must be present, not just one of them. With bits 0x20 and wanted 0x8020 the
// masked value is 0x20, which differs from wanted, so the check fails; out_perms still receives
// 0x20.
orv_status_t answer(orv_uint32_t bits, orv_uint32_t wanted, orv_uint32_t *out_perms)
{
    if (out_perms != nullptr)
        *out_perms = bits;
    return wanted != 0 && (bits & wanted) != wanted ? (orv_status_t)ORV_FS_CLIENT_E_COHERENT_PERM : ORV_OK;
}

/* LRU lock held: off its node's chain, off the LRU chain, uncharged, back. */
void drop_entry(orv_fs_client_perm_t *e)
{
    // For the first entry of a chain, prev is the node's inline slot, so this moves the chain head
    // without needing to know the node.
    e->prev->next = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    // The freelist links entries through the same lru_link, so the entry has to leave the LRU
    // chain before it is put back.
    orv_list_dl_remove(&orv_fs_client_perm_lru_chain, e);
    orv_freelist_put(orv_fs_client_perm_entry_freelist, e);
    orv_fs_client_perm_memory.dynamic_cur -= ORV_FS_CLIENT_PERM_ENTRY_BYTES;
    orv_fs_client_perm_memory.num_perms--;
    orv_fs_client_perm_memory.num_dynamic_perms--;
}

/* LRU lock held: frees up to evict_quanta bytes, oldest first. 0, or 5
 * when nothing could be evicted. */
orv_status_t perm_reclaim(void)
{
    // Frees whole entries until the quantum is reached: 4000 / 40 makes 100 entries a pass, or
    // fewer if the chain runs out first. The victims may belong to any node, including the one
    // being inserted into.
    ORV_FS_CLIENT_OPSTAT_INC(op__perm_memory_reclaim);
    orv_uint64_t freed = 0;
    while (freed < orv_fs_client_perm_memory.evict_quanta) {
        void *head = nullptr;
        orv_list_dl_head(&orv_fs_client_perm_lru_chain, &head);
        if (head == nullptr)
            break;
        drop_entry(static_cast<orv_fs_client_perm_t *>(head));
        freed += ORV_FS_CLIENT_PERM_ENTRY_BYTES;
    }
    // An empty chain is the one case reported as a failure; a pass that frees less than the
    // quantum still succeeds, since the caller needs room for one entry.
    if (freed == 0) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_perm: lru_chain is empty in perm_memory_reclaim\n");
        return ORV_E_NOMEM;
    }
    ORV_FS_CLIENT_OPSTAT_ADD(perm_cache_reclaim_bytes, freed);
    return ORV_OK;
}

/* Node spinlock held: the reply is older than what the node's callback
 * last took in (a break, a newer grant). A reply without a serial (no
 * generation) is not compared. */
bool older_than_callback(const orv_fs_client_cache_orvnode_t *node, const orv_fm_reply_serial_t *serial)
{
    if (serial->fm_generation == 0)
        return false;
    // The generation decides first and the sequence counts just within one generation. A reply of
    // generation 4 is older than a node at 5 whatever its sequence. With equal generations,
    // callback sequence 12 makes reply 10 older, while reply 12 is still accepted.
    if (serial->fm_generation != node->cb_fm_generation)
        return serial->fm_generation < node->cb_fm_generation;
    return node->callback.cb_reply_seq > serial->reply_seq;
}

} // namespace

orv_status_t _orv_fs_client_perm_check(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                       orv_uint32_t wanted, orv_uint32_t *out_perms, const char *, int line)
{
    ORV_FS_CLIENT_OPSTAT_INC(op__perm_check);
    trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__START, node, wanted, (orv_uint32_t)line, 0, 0);
    // With no bits to test and nowhere to store the granted ones, a lookup could change nothing
    // for the caller, so no lock is taken and no request is made.
    if (wanted == 0 && out_perms == nullptr) {
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, node, 0, NOTHING_ASKED, 0, 0);
        return ORV_OK;
    }
    // Snapshot roots have fixed bits, the same for every requester, and never reach the cache or
    // the file manager. Bits 3 satisfy wanted 1 but not wanted 0x20.
    if (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT) {
        const orv_status_t rc = answer(ORV_FS_CLIENT_PERM_SNAPSHOT_ROOT_BITS, wanted, out_perms);
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, node, ORV_FS_CLIENT_PERM_SNAPSHOT_ROOT_BITS, SNAPSHOT_ROOT,
               rc, 0);
        return rc;
    }
    const orv_uint32_t who = requester_of(ucreds);
    orv_mutex_lock(&orv_fs_client_perm_lru_lock);
    orv_spinlock_lock(&node->spinlock);
    // The flag is tested along with the requester because a cleared slot holds requester 0, which
    // would otherwise match a call without credentials.
    if ((node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_PERM_VALID) && node->perms.requester == who) {
        const orv_uint32_t bits = node->perms.bits;
        orv_spinlock_unlock(&node->spinlock);
        orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
        const orv_status_t rc = answer(bits, wanted, out_perms);
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, node, bits, INLINE_HIT, rc, 0);
        return rc;
    }
    // The chain walk needs just the LRU lock: entries are linked, updated and freed under it, so
    // none can vanish during the walk. The bits are copied out before it is released, as the entry
    // may be evicted right after.
    orv_spinlock_unlock(&node->spinlock);
    for (orv_fs_client_perm_t *e = chain_head(node); e != nullptr; e = e->next) {
        if (e->requester == who) {
            const orv_uint32_t bits = e->bits;
            orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
            const orv_status_t rc = answer(bits, wanted, out_perms);
            trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, node, bits, CHAIN_HIT, rc, 0);
            return rc;
        }
    }
    // Both locks are free during the request, so other threads may insert, evict or drop
    // permissions for this node meanwhile. The reply's serial, passed on to the insert, is what
    // detects a drop that came after the reply.
    orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
    ORV_FS_CLIENT_OPSTAT_INC(op__perm_check_miss);
    orv_uint32_t bits = 0;
    orv_fm_reply_serial_t serial{};
    orv_status_t rc = _orv_fs_client_coherent_get__alloc_state(
        node, ucreds, 0xc0000000u, 0, 0x7fffffffffffffffull, ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_CAP |
                                                                  ORV_FS_CLIENT_COHERENT_PERMS | ORV_FS_CLIENT_COHERENT_ATTRS,
        nullptr, nullptr, nullptr, &bits, &serial, __FILE__, line);
    // Recording is part of the check: if the insert runs out of memory, the check returns that
    // error instead of the bits. A reply judged too old gives ORV_OK without being recorded, and
    // this call is still answered from its bits.
    if (rc == ORV_OK)
        rc = orv_fs_client_perm_insert_reply(node, ucreds, &bits, &serial);
    if (rc != ORV_OK) {
        // A node that no longer exists passes 0 to the handler, while other failures pass the
        // negated REPORT value. The caller gets rc unchanged either way.
        orv_int32_t rb = rc == ORV_FS_CLIENT_E_NOENT ? 0 : -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception_begin_handler_proc(rc, 0, &rb, __FILE__, orv_fs_client_short_name(__FILE__),
                                                   (orv_uint32_t)line);
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, node, 0, PERM_FAILED, rc, 0);
        return rc;
    }
    rc = answer(bits, wanted, out_perms);
    trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, node, bits, FROM_FM, rc, 0);
    return rc;
}

orv_status_t orv_fs_client_perm_unlink_perm_check(orv_fs_client_cache_orvnode_t *dir, orv_sec_ucreds_t *ucreds,
                                                  orv_uint32_t *out_perms)
{
    orv_mutex_lock(&dir->attribs.lock);
    if (!(dir->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS)) {
        orv_mutex_unlock(&dir->attribs.lock);
        return ORV_OK;
    }
    // Bit 36 of the directory's object flags selects which right is asked for: 0x8000 when set,
    // 0x20 when clear. It is copied out so that the attribute lock is not held across the check,
    // which may wait on a request.
    const bool any_child = (dir->attribs.obj_flags >> 36) & 1;
    orv_mutex_unlock(&dir->attribs.lock);
    return orv_fs_client_perm_check(dir, ucreds,
                                    any_child ? ORV_FS_CLIENT_PERM_DELETE_CHILD_ANY : ORV_FS_CLIENT_PERM_DELETE_CHILD,
                                    out_perms);
}

orv_status_t orv_fs_client_perm_insert(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                       const orv_uint32_t *perms)
{
    // Without a serial the staleness test is skipped, so these bits replace whatever is recorded
    // for the requester.
    return orv_fs_client_perm_insert_reply(node, ucreds, perms, nullptr);
}

// perms must not be null, since it is read before any lock is taken. The order of the search
// matters: inline slot, then chain, then a new entry, so that a requester already recorded is
// updated rather than added twice.
orv_status_t orv_fs_client_perm_insert_reply(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                             const orv_uint32_t *perms, const orv_fm_reply_serial_t *serial)
{
    ORV_FS_CLIENT_OPSTAT_INC(op__perm_insert);
    trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__START, node, *perms, 0, 0, 0);
    const orv_uint32_t who = requester_of(ucreds);
    orv_fs_client_perm_memory_t &m = orv_fs_client_perm_memory;
    orv_mutex_lock(&orv_fs_client_perm_lru_lock);
    orv_spinlock_lock(&node->spinlock);
    /* A break records its serial before its work drops the permissions
     * (under this lock): one seen here is newer than the reply, whose bits
     * are of before the change it announced; one not yet seen drops these
     * bits after this insert. */
    if (serial != nullptr && older_than_callback(node, serial)) {
        orv_spinlock_unlock(&node->spinlock);
        orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, node, ORV_OK, 1, 0, 0);
        return ORV_OK;
    }
    const bool slot_valid = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_PERM_VALID) != 0;
    // Taking a free slot can't duplicate a chain entry of the same requester: the flag is cleared
    // in dealloc, which detaches the whole chain in the same locked section.
    if (!slot_valid || node->perms.requester == who) {
        /* A free slot, or the requester's own: the newest grant wins. */
        node->perms.requester = who;
        node->perms.bits = *perms;
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_PERM_VALID;
        orv_spinlock_unlock(&node->spinlock);
        // Counted when the slot goes from free to used; overwriting the requester's own bits adds
        // no record. Inline slots are not charged to the byte budget.
        if (!slot_valid) {
            m.num_perms++;
            m.num_static_perms++;
        }
        orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, node, ORV_OK, 0, 0, 0);
        return ORV_OK;
    }
    orv_spinlock_unlock(&node->spinlock);
    for (orv_fs_client_perm_t *e = chain_head(node); e != nullptr; e = e->next) {
        if (e->requester == who) {
            // The entry keeps its place on the LRU chain, as it does when a check hits it, so
            // eviction follows the time of first insertion, not of last use.
            e->bits = *perms;
            orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
            trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, node, ORV_OK, 0, 0, 0);
            return ORV_OK;
        }
    }
    // Tested before the new entry is charged, so usage can pass the limit by one entry. With limit
    // 800000, an insert at exactly 800000 goes through and leaves 800040; the next one evicts 100
    // entries down to 796040 and ends at 796080. The nonzero test lets the first entry in even
    // with a limit of 0, when there is nothing to evict.
    if (m.dynamic_cur != 0 && m.dynamic_cur > m.dynamic_limit) {
        orv_status_t rc = perm_reclaim();
        if (rc != ORV_OK) {
            orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
            trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, node, rc, 0, 0, 0);
            return rc;
        }
    }
    auto *e = static_cast<orv_fs_client_perm_t *>(orv_freelist_get(orv_fs_client_perm_entry_freelist));
    if (e == nullptr) {
        orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
        trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, node, ORV_E_NOMEM, 0, 0, 0);
        return ORV_E_NOMEM;
    }
    // Charged once the freelist has delivered, so the failure return above has no counts to undo.
    m.dynamic_cur += ORV_FS_CLIENT_PERM_ENTRY_BYTES;
    m.num_perms++;
    m.num_dynamic_perms++;
    if (m.highwater < m.dynamic_cur)
        m.highwater = m.dynamic_cur;
    e->requester = who;
    e->bits = *perms;
    e->lru_link = {};
    orv_spinlock_lock(&node->spinlock);
    // The head is read here, after a possible reclaim, because the eviction may have removed
    // entries of this very node, including its former head.
    e->next = chain_head(node);
    e->prev = slot_as_entry(node);
    if (e->next != nullptr)
        e->next->prev = e;
    node->perms.perm_link.next = e;
    orv_spinlock_unlock(&node->spinlock);
    // New entries join at the tail and reclaim takes from the head, which is what makes eviction
    // oldest first.
    orv_list_dl_insert_at_tail(&orv_fs_client_perm_lru_chain, e);
    orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
    trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, node, ORV_OK, 0, 0, 0);
    return ORV_OK;
}

void orv_fs_client_perm_dealloc(orv_fs_client_cache_orvnode_t *node)
{
    ORV_FS_CLIENT_OPSTAT_INC(op__perm_dealloc);
    trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_DEALLOC__START, node, 0, 0, 0, 0);
    orv_fs_client_perm_memory_t &m = orv_fs_client_perm_memory;
    orv_mutex_lock(&orv_fs_client_perm_lru_lock);
    orv_spinlock_lock(&node->spinlock);
    if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_PERM_VALID) {
        node->perms.requester = 0;
        node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_PERM_VALID;
        m.num_perms--;
        m.num_static_perms--;
    }
    // The chain is detached as a whole under both locks, then freed with the spin lock released.
    // The entries stay reachable from the LRU chain, but the LRU lock, held to the end, keeps
    // reclaim away from them.
    orv_fs_client_perm_t *e = chain_head(node);
    node->perms.perm_link.next = nullptr;
    node->perms.perm_link.prev = nullptr;
    orv_spinlock_unlock(&node->spinlock);
    while (e != nullptr) {
        // Saved first, because the entry belongs to the freelist once it is put back and may not
        // be read after that.
        orv_fs_client_perm_t *next = e->next;
        orv_list_dl_remove(&orv_fs_client_perm_lru_chain, e);
        orv_freelist_put(orv_fs_client_perm_entry_freelist, e);
        m.dynamic_cur -= ORV_FS_CLIENT_PERM_ENTRY_BYTES;
        m.num_perms--;
        m.num_dynamic_perms--;
        e = next;
    }
    orv_mutex_unlock(&orv_fs_client_perm_lru_lock);
    trace4(ORV_FS_CLIENT_TRACE_MSG_PERM_DEALLOC__STOP, node, 0, 0, 0, 0);
}

void orv_fs_client_perm_memory_t_p_printk(const char *prefix, const orv_fs_client_perm_memory_t *rec)
{
    orv_fs_client_perm_memory_t_log(ORV_LOG_WARNING, 0, prefix, rec);
}

void orv_fs_client_perm_memory_t_zero(void *, size_t)
{
    // Resetting the dataset touches neither the counts nor the limits, which describe live entries
    // and are needed for the budget. The high-water mark drops to current usage, not to 0, so it
    // never falls below dynamic_cur. Both arguments are ignored.
    orv_fs_client_perm_memory.highwater = orv_fs_client_perm_memory.dynamic_cur;
}

/* ---- the layer ------------------------------------------------------------ */

static void perm_memory_marshall(void *in, void *out)
{
    orv_fs_client_perm_memory_t_marshall(static_cast<const orv_fs_client_perm_memory_t *>(in),
                                         static_cast<orv_otw_t *>(out));
}

static void free_all_entries(void *)
{
    for (;;) {
        void *head = nullptr;
        orv_list_dl_head(&orv_fs_client_perm_lru_chain, &head);
        if (head == nullptr)
            break;
        // Leaves the counts alone, unlike drop_entry: the layer's shutdown has already zeroed them
        // before this runs.
        orv_list_dl_remove(&orv_fs_client_perm_lru_chain, head);
        orv_freelist_put(orv_fs_client_perm_entry_freelist, head);
    }
}

orv_status_t orv_fs_client_perm_real_init(void)
{
    // Each resource is put on this list as soon as it exists, so a later failure can undo exactly
    // what was set up by running the list. If the list itself can't be created there is nothing to
    // undo, hence the direct return.
    orv_status_t rc = orv_shutdown_list_create(0, &orv_fs_client_perm_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    orv_mutex_init(&orv_fs_client_perm_lru_lock);
    rc = orv_shutdown_mutex(orv_fs_client_perm_shutdown_list, nullptr, &orv_fs_client_perm_lru_lock);
    if (rc != ORV_OK)
        goto fail;
    // The LRU chain and the freelist below share the lru_link offset. An entry is on one or the
    // other, never on both.
    orv_list_dl_create_static(offsetof(orv_fs_client_perm_t, lru_link), 0, &orv_fs_client_perm_lru_chain);
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_perm_t),
                             ORV_FS_CLIENT_PERM_ENTRIES_MAX, ORV_FS_CLIENT_PERM_ENTRIES_START,
                             ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr,
                             offsetof(orv_fs_client_perm_t, lru_link), &orv_fs_client_perm_entry_freelist);
    if (rc != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    rc = orv_shutdown_freelist(orv_fs_client_perm_shutdown_list, nullptr, &orv_fs_client_perm_entry_freelist);
    if (rc != ORV_OK) {
        // The freelist did not get onto the shutdown list, so running the list at fail would not
        // destroy it; it is destroyed by hand here.
        orv_freelist_destroy(orv_fs_client_perm_entry_freelist);
        orv_fs_client_perm_entry_freelist = nullptr;
        goto fail;
    }
    /* Entries still on the chain go back before the freelist does. */
    rc = orv_shutdown_proc(orv_fs_client_perm_shutdown_list, nullptr, free_all_entries, nullptr);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_debug_data_init_on_shutdown_list(orv_fs_client_perm_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    {
        orv_debug_data_marshalling_proc_t m, none;
        none.void_proc = nullptr;
        m.void_proc = perm_memory_marshall;
        orv_status_t drc = _orv_debug_data_fixed_register(
            "orv_fs_client_perm_memory", &orv_fs_client_perm_memory, sizeof(orv_fs_client_perm_memory),
            sizeof(orv_fs_client_perm_memory_t_otw_t), nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, m, none,
            orv_fs_client_perm_memory_t_zero, orv_fs_client_perm_shutdown_list);
        // The dataset serves debugging alone, so a failed registration is logged and the layer
        // still starts.
        if (drc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "fs_client_perm: cannot register debug dataset orv_fs_client_perm_memory: ~E\n",
                    drc);
    }
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_perm", ORV_FILE_LINE, orv_fs_client_perm_entry_freelist,
                                                      "orv_fs_client_perm_entry_freelist",
                                                      orv_fs_client_perm_shutdown_list);
    // Clears what an earlier run left, then sets the two limits; the order matters, as clearing
    // afterwards would leave a limit and a quantum of 0.
    orv_fs_client_perm_memory = {};
    orv_fs_client_perm_memory.evict_quanta = ORV_FS_CLIENT_PERM_EVICT_QUANTA;
    orv_fs_client_perm_memory.dynamic_limit = orv_fs_client_perm_memory_limit;
    return ORV_OK;
fail:
    orv_shutdown_list_run(orv_fs_client_perm_shutdown_list, 0);
    orv_fs_client_perm_shutdown_list = nullptr;
    return rc;
}

void orv_fs_client_perm_real_shutdown(void)
{
    // Zeroed before the list runs, while the LRU lock and the entries still exist; the list then
    // returns the entries and destroys the freelist.
    orv_fs_client_perm_memory = {};
    orv_shutdown_list_run(orv_fs_client_perm_shutdown_list, 0);
    orv_fs_client_perm_shutdown_list = nullptr;
}

// Ties the public init and shutdown calls to the real_ procedures, which are reached through this
// layer object rather than called directly by the wrappers below.
static orv_layer_t orv_fs_client_perm_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_perm_init", "orv_fs_client_perm_shutdown", orv_fs_client_perm_real_init,
    orv_fs_client_perm_real_shutdown, orv_fs_client_perm_shutdown_auto, orv_fs_client_perm_module_lock__init_once_proc);

void orv_fs_client_perm_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_perm_layer); }
orv_status_t orv_fs_client_perm_init(void) { return orv_layer_init(&orv_fs_client_perm_layer); }
void orv_fs_client_perm_shutdown(void) { orv_layer_shutdown(&orv_fs_client_perm_layer); }
void orv_fs_client_perm_shutdown_auto(void *) { orv_fs_client_perm_shutdown(); }
orv_bool_t orv_fs_client_perm_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_perm_layer); }
orv_status_t orv_fs_client_perm_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_perm_layer, sl);
}
