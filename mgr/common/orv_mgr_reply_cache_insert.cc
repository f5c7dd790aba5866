/*
 * The manager reply cache's insert: the reply enters the RPC reply cache at
 * once (room made by evicting the oldest entries not in use, whose log
 * items are reused where they fit), and the insert engine writes its
 * segments to the log on the socket dispatch threads, confirming only the
 * last. A reply that cannot be logged (64 KiB or more, or more segments
 * than the cache has items) is refused before anything is evicted.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "mgr/common/orv_mgr_reply_cache_int.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_lock.h"

namespace {

// Each accepted insert is a state machine run from one operation record, which carries the entry,
// its log items and the write progress from thread to thread. The public call gathers an entry
// structure and log items under the RPC lock and hands the record to a dispatch thread. There the
// engine goes from REMOVE through WRITE and WRITE_WAIT, once per segment, to DONE; a write that
// completes later re-enters it at WRITE_WAIT. The operation holds one reference on the entry until
// it ends, so eviction and flush cannot free the entry meanwhile.
orv_status_t insert_engine(orv_mgr_reply_cache_oprock_t *op);

/* Ends the operation: the record back, the unit operation ended. */
void insert_finish(orv_mgr_reply_cache_oprock_t *op, orv_bool_t success)
{
    // The unit is copied out first because the record is given back before the unit operation is
    // stopped.
    orv_mgr_unit_t *u = op->unit;
    orv_mgr_reply_cache_oprock_put(op);
    orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, success, ORV_FILE_LINE);
}

// Ends the operation unless a write is still pending. In that case the record belongs to the
// write's completion, which comes back here, so the operation is finished once.
void run_engine(orv_mgr_reply_cache_oprock_t *op)
{
    orv_status_t st = insert_engine(op);
    if (st != ORV_E_IN_PROGRESS)
        insert_finish(op, ORV_TRUE);
}

void dispatched(void *arg1, void *) { run_engine(static_cast<orv_mgr_reply_cache_oprock_t *>(arg1)); }

// The result is stored before the engine runs because the state is already WRITE_WAIT, whose first
// step reads it.
void insert_write_done(orv_mgr_log_write_result_t *r, void *arg1, void *)
{
    auto *op = static_cast<orv_mgr_reply_cache_oprock_t *>(arg1);
    op->write_result = *r;
    run_engine(op);
}

/* Drops the operation's reference on its entry; a dead entry whose last
 * reference this was goes (its items queued for removal). */
void drop_entry_ref(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_hte_t *e)
{
    // A count of 1 is this operation's own reference. orv_mgr_reply_cache_entry_remove requires
    // the count to equal its last argument, so the reference is given up by passing 1, not by
    // lowering the count beforehand.
    if (e->rpc_hte.rpc_opcode == 0 && e->rpc_hte.refcount == 1) {
        orv_mgr_reply_cache_entry_remove(c, e, ORV_TRUE, 1);
        orv_mgr_reply_cache_entry_free(c, e);
    } else {
        orv_rpc_reply_cache_ref_count(&e->rpc_hte, -1);
    }
}

// Undoes an insert whose header could not be marshalled or whose write failed. The RPC lock is
// held on entry and return but released while records are removed. The entry may be freed here, so
// callers only pass the status on.
void write_failed(orv_mgr_reply_cache_oprock_t *op, const char *what, orv_status_t st)
{
    orv_mgr_reply_cache_t *c = op->cache;
    orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
    c->stats.mgr_log_write_failed++;
    c->stats.insert_failed++;
    if (!c->write_errors_logged) {
        c->write_errors_logged = 1;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache failed %s (no further mgr_log_write errors will be logged for this reply_cache): "
                "~E\n",
                c->name, &c->mgr_id, what, st);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "%s: ~M reply_cache logitems_max=~lu logitems_current=~lu log_recs_written=~lu num_logrec_segs=~lu\n",
                c->name, &c->mgr_id, (unsigned long)c->logitems_max, (unsigned long)c->logitems_current,
                (unsigned long)op->segs_written, (unsigned long)op->segs_needed);
    }
    /* The records already written go again. */
    orv_mgr_reply_cache_remove_ids(c, op->chain, ORV_TRUE);
    // The whole chain was counted when writing began, so all of item_count comes off, however few
    // segments reached the log: 3 items with 1 written still lower the count by 3.
    c->logitems_current -= op->item_count;
    orv_mgr_reply_cache_items_put(c, op->chain);
    op->chain = op->current = nullptr;
    /* A failed insert leaves no entry: one still in use goes dead, so no
     * lookup finds a reply the log does not hold. */
    op->hte->rpc_hte.rpc_opcode = 0;
    drop_entry_ref(c, op->hte);
    orv_mgr_reply_cache_drain_remove_list(c);
}

/* Writes the current segment; the RPC lock is held on entry and return. */
orv_status_t write_segment(orv_mgr_reply_cache_oprock_t *op)
{
    orv_mgr_reply_cache_t *c = op->cache;
    orv_mgr_reply_cache_hte_t *e = op->hte;
    orv_mgr_reply_cache_log_hdr_t *h = &op->hdr;
    memset(h, 0, sizeof(*h));
    h->rpc_seqno = e->rpc_hte.rpc_seqno;
    h->conn_addr = e->rpc_hte.conn_addr;
    h->conn_uniq = e->rpc_hte.conn_uniq;
    h->rpc_opset = e->rpc_hte.rpc_opset;
    h->rpc_opcode = e->rpc_hte.rpc_opcode;
    // The casts to 16 bits lose nothing, as replies above 0xffff bytes were refused at the start.
    h->seg_offset = (orv_uint16_t)op->bytes_written;
    h->seg_size = (orv_uint16_t)op->seg_size;
    h->reply_size = (orv_uint16_t)e->rpc_hte.reply_size;
    memset(op->hdr_otw, 0, sizeof(op->hdr_otw));
    orv_otw_t *cur = op->hdr_otw;
    orv_status_t st = orv_mgr_reply_cache_log_hdr_t_marshall_internal(h, &cur, sizeof(op->hdr_otw), nullptr);
    if (st != ORV_OK) {
        write_failed(op, "log hdr marshalling", st);
        return st;
    }
    bool last = op->segs_written + 1 == op->segs_needed;
    const orv_uint8_t *data = e->rpc_hte.reply_data + op->bytes_written;
    orv_mgr_log_hndl_t *log = c->log_hndl;
    // The state and the cleared result are set before the lock is released, since the completion
    // may run before orv_mgr_log_write even returns. Set later, they would overwrite what the
    // completion stored.
    op->state = ORV_MGR_RC_INSERT_WRITE_WAIT;
    memset(&op->write_result, 0, sizeof(op->write_result));
    orv_rpc_unlock();
    if (log == nullptr)
        st = ORV_E_MGR_SHUTTING_DOWN;
    else
        st = orv_mgr_log_write(log, last ? ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION : ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION,
                               op->hdr_otw, ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE, data, (orv_uint32_t)op->seg_size, op,
                               nullptr, insert_write_done, &op->write_result);
    orv_rpc_lock();
    if (st == ORV_E_IN_PROGRESS)
        return st;
    if (st != ORV_OK || op->write_result.status != ORV_OK) {
        if (st == ORV_OK)
            st = op->write_result.status;
        write_failed(op, "log_append", st);
        return st;
    }
    return ORV_OK;
}

// Runs states until the insert ends or a write is pending, and returns with the RPC lock released.
// A write that ends at once just takes the loop round again. Record removal and log writes let go
// of the lock, so other threads may change the cache between states.
orv_status_t insert_engine(orv_mgr_reply_cache_oprock_t *op)
{
    orv_mgr_reply_cache_t *c = op->cache;
    orv_rpc_lock();
    for (;;) {
        switch (op->state) {
        case ORV_MGR_RC_INSERT_REMOVE: {
            /* The records of the reclaimed items go; the items stay ours. */
            orv_mgr_reply_cache_logrec_t *r = op->reclaimed;
            // An item has room for one record id, so the evicted reply's record must leave the log
            // before the item is used again. Written over earlier, the old id would be lost and
            // its record could not be removed.
            op->reclaimed = nullptr;
            orv_mgr_reply_cache_remove_ids(c, r, ORV_FALSE);
            while (r != nullptr) {
                orv_mgr_reply_cache_logrec_t *next = r->next;
                r->next = op->items;
                op->items = r;
                op->item_count++;
                r = next;
            }
            orv_mgr_reply_cache_drain_remove_list(c);
            // No entry means that the insert failed after evicting others; this run only deletes
            // their records and gives back what was gathered.
            if (op->hte == nullptr) {
                orv_mgr_reply_cache_items_put(c, op->items);
                op->items = nullptr;
                if (op->spare != nullptr)
                    orv_mgr_reply_cache_entry_free(c, op->spare);
                op->spare = nullptr;
                orv_rpc_unlock();
                return ORV_OK;
            }
            op->state = ORV_MGR_RC_INSERT_WRITE;
            break;
        }
        case ORV_MGR_RC_INSERT_WRITE: {
            // WRITE is entered once per segment and once more to see that all are written, so the
            // chain is set up and counted only the first time.
            if (!op->chain_counted) {
                op->chain_counted = ORV_TRUE;
                /* Only the items the reply needs are kept; extras go back. */
                while (op->item_count > op->segs_needed) {
                    orv_mgr_reply_cache_logrec_t *it = op->items;
                    op->items = it->next;
                    op->item_count--;
                    orv_mgr_reply_cache_item_put(c, it);
                }
                c->logitems_current += op->item_count;
                if (c->logitems_current > c->logitems_hiwat)
                    c->logitems_hiwat = c->logitems_current;
                op->chain = op->current = op->items;
                op->items = nullptr;
                if (op->spare != nullptr)
                    orv_mgr_reply_cache_entry_free(c, op->spare);
                op->spare = nullptr;
                op->reply_size = op->hte->rpc_hte.reply_size;
                orv_uint64_t per = c->log_payload_size - ORV_MGR_REPLY_CACHE_LOG_HDR_SIZE;
                op->seg_size = op->reply_size < per ? op->reply_size : per;
            }
            if (op->segs_written == op->segs_needed) {
                op->state = ORV_MGR_RC_INSERT_DONE;
                break;
            }
            orv_status_t st = write_segment(op);
            if (st == ORV_E_IN_PROGRESS) {
                /* The completion may already run the engine: op is not touched again. */
                orv_rpc_unlock();
                return st;
            }
            if (st != ORV_OK) {
                orv_rpc_unlock();
                return st;
            }
            break;
        }
        case ORV_MGR_RC_INSERT_WRITE_WAIT: {
            /* A write has ended (here or in its completion). */
            if (op->write_result.status != ORV_OK) {
                orv_status_t st = op->write_result.status;
                write_failed(op, "log_append", st);
                orv_rpc_unlock();
                return st;
            }
            op->current->record_id = op->write_result.record_id;
            op->current = op->current->next;
            op->bytes_written += op->seg_size;
            op->segs_written++;
            // With room for 1000 bytes per segment and a reply of 2500, the rest after each write
            // is 1500, 500 and 0, so the segments carry 1000, 1000 and 500 bytes.
            orv_uint64_t rest = op->reply_size - op->bytes_written;
            if (rest < op->seg_size)
                op->seg_size = rest;
            op->state = ORV_MGR_RC_INSERT_WRITE;
            break;
        }
        case ORV_MGR_RC_INSERT_DONE: {
            orv_mgr_reply_cache_hte_t *e = op->hte;
            ORV_ASSERT_TAG(e->logrec_handles == nullptr, "hte->logrec_handles == ((void *)0)");
            // Until now the operation held the items and logrec_handles was null. From here on
            // eviction and flush find the records through the entry.
            e->logrec_handles = op->chain;
            op->chain = nullptr;
            c->stats.insert_logged++;
            // A flush cannot free an entry in use, so it only zeroes the opcode and leaves the
            // rest to the last holder. The chain is already attached, so entry_remove queues the
            // records just written and the drain below deletes them.
            if (e->rpc_hte.rpc_opcode == 0 && e->rpc_hte.refcount == 1) {
                /* Flushed while it was being logged. */
                orv_mgr_reply_cache_entry_remove(c, e, ORV_TRUE, 1);
                orv_mgr_reply_cache_entry_free(c, e);
            } else {
                orv_rpc_reply_cache_ref_count(&e->rpc_hte, -1);
            }
            orv_mgr_reply_cache_drain_remove_list(c);
            orv_rpc_unlock();
            return ORV_OK;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: ~M reply_cache_insert bad state %d at ~S\n", c->name,
                    &c->mgr_id, (int)op->state, 1);
            orv_panic("mgr: reply_cache_insert bad state");
        }
    }
}

/* Takes the oldest entry not in use out of lru, holding as many of its
 * items as the insert still needs; false when every entry is in use. */
bool evict_one(orv_mgr_reply_cache_t *c, orv_mgr_reply_cache_oprock_t *op)
{
    // Entries are appended at the tail, so the walk meets the oldest first. A held entry is passed
    // over, including one whose own insert is still being logged.
    orv_mgr_reply_cache_hte_t *e = c->lru.first;
    while (e != nullptr && e->rpc_hte.refcount > 0)
        e = e->next;
    if (e == nullptr)
        return false;
    orv_mgr_reply_cache_logrec_t *items = e->logrec_handles;
    e->logrec_handles = nullptr;
    while (items != nullptr) {
        orv_mgr_reply_cache_logrec_t *it = items;
        items = it->next;
        c->logitems_current--;
        // An insert that needs 3 items, has 1 and meets an entry with 4 reclaims 2 of them; the
        // other 2 join the remove list. Reclaimed items still have their old records, which the
        // engine deletes.
        if (op->item_count + op->reclaimed_count < op->segs_needed) {
            it->next = op->reclaimed;
            op->reclaimed = it;
            op->reclaimed_count++;
            c->stats.insert_reclaim_lh++;
        } else {
            it->next = c->remove_list;
            c->remove_list = it;
        }
    }
    orv_mgr_reply_cache_entry_remove(c, e, ORV_FALSE, 0);
    if (op->spare == nullptr) {
        memset(e, 0, sizeof(*e));
        op->spare = e;
    } else {
        orv_mgr_reply_cache_entry_free(c, e);
    }
    return true;
}

} // namespace

// Returns no status: failures show in the counters and the trace. The RPC lock is taken here, not
// by the caller. rpc_opcode must not be 0, as that value marks a dead entry. The largest reply
// accepted is 65535 bytes, if its segments fit within logitems_max.
void orv_mgr_reply_cache_insert(orv_mgr_reply_cache_t *c, orv_mgr_unit_t *unit, orv_uint64_t rpc_seqno,
                                const orv_net_addr_t *conn_addr, orv_uint16_t conn_uniq, orv_uint16_t rpc_opset,
                                orv_uint16_t rpc_opcode, const orv_rpc_reply_cache_iov_t *pieces, int piece_count)
{
    orv_uint64_t reply = 0;
    for (int i = 0; i < piece_count; i++)
        reply += pieces[i].len;
    orv_uint64_t needed = orv_mgr_reply_cache_segments(c->log_payload_size, reply);
    /* The log header's offsets and sizes are 16 bits, and a reply of more
     * segments than the cache's items could never be logged: refused
     * before any entry is taken or evicted. */
    if (reply > 0xffff || needed > c->logitems_max || piece_count < 1 || piece_count > 2 || rpc_opcode == 0) {
        orv_rpc_lock();
        c->stats.insert_failed++;
        orv_rpc_unlock();
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_INSERT_FAIL, __LINE__, 0, ORV_E_INVAL);
        return;
    }
    orv_mgr_reply_cache_oprock_t *op = orv_mgr_reply_cache_oprock_get();
    if (op == nullptr) {
        orv_rpc_lock();
        c->stats.insert_failed_norock++;
        c->stats.insert_failed++;
        orv_rpc_unlock();
        return;
    }
    orv_status_t st = orv_mgr_rpc_start_on_mgr_unit(unit, nullptr, nullptr, ORV_FILE_LINE);
    if (st != ORV_OK) {
        orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_ERR, __LINE__, 0, st);
        orv_rpc_lock();
        c->stats.insert_failed_rpc_fork++;
        c->stats.insert_failed++;
        orv_rpc_unlock();
        // No unit operation was started, so the record goes back directly; insert_finish would
        // also stop the unit operation.
        orv_mgr_reply_cache_oprock_put(op);
        return;
    }
    op->unit = unit;
    op->cache = c;
    op->state = ORV_MGR_RC_INSERT_REMOVE;
    op->segs_needed = needed;
    op->reply_size = reply;

    orv_rpc_lock();
    if (c->free_entries != nullptr) {
        op->spare = c->free_entries;
        c->free_entries = op->spare->next;
        op->spare->next = nullptr;
    }
    while (op->item_count < needed) {
        orv_mgr_reply_cache_logrec_t *it = orv_mgr_reply_cache_item_get(c);
        if (it == nullptr)
            break;
        it->next = op->items;
        op->items = it;
        op->item_count++;
    }
    for (;;) {
        // A new entry needs a structure, a place in the item count, memory (a mem_limit of 0 means
        // no limit) and enough log items. Each pass that finds one of them lacking evicts one more
        // entry, so the loop ends at an insert attempt or when the entries left are all in use.
        if (op->spare != nullptr && c->items_current < c->items_max &&
            (c->mem_limit == 0 || c->mem_current + reply <= c->mem_limit) &&
            op->item_count + op->reclaimed_count >= needed) {
            orv_mgr_reply_cache_hte_t *e = op->spare;
            memset(e, 0, sizeof(*e));
            st = orv_rpc_reply_cache_insert(&c->rpc_cache, &e->rpc_hte, rpc_seqno, conn_addr, conn_uniq, rpc_opset,
                                            rpc_opcode, pieces, piece_count, 0);
            if (st == ORV_OK) {
                op->spare = nullptr;
                op->hte = e;
                orv_mgr_reply_cache_list_append(&c->lru, e);
                if (++c->items_current > c->items_hiwat)
                    c->items_hiwat = c->items_current;
                orv_mgr_reply_cache_count_mem(c, (orv_int64_t)e->rpc_hte.allocated_reply_size);
                // Taken under the same hold of the lock as the insertion; otherwise an eviction or
                // flush could free the entry before the engine runs.
                orv_rpc_reply_cache_ref_count(&e->rpc_hte, 1);
                orv_rpc_unlock();
                // The dispatch uses storage in the record itself. After this call the record
                // belongs to the engine and may already have been given back, so it is not touched
                // again.
                orv_sock_alt_dispatch_noalloc(&op->dispatch, dispatched, op, nullptr);
                return;
            }
            c->stats.insert_failed_rpc_reply_cache++;
            break;
        }
        if (!evict_one(c, op)) {
            st = ORV_E_NOMEM;
            c->stats.insert_failed_replace++;
            orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_FAILED_REPLACE, __LINE__, needed, 0);
            break;
        }
    }
    c->stats.insert_failed++;
    // Evictions before the failure may have left records to delete. That means log calls with the
    // lock released, so it is left to the engine, which finds op->hte null and ends the operation.
    if (op->reclaimed != nullptr || c->remove_list != nullptr) {
        orv_rpc_unlock();
        orv_sock_alt_dispatch_noalloc(&op->dispatch, dispatched, op, nullptr);
        return;
    }
    orv_mgr_reply_cache_items_put(c, op->items);
    op->items = nullptr;
    if (op->spare != nullptr)
        orv_mgr_reply_cache_entry_free(c, op->spare);
    orv_rpc_unlock();
    orv_mgr_reply_cache_trace_val(ORV_MGR_RC_TR_INSERT_FAIL, __LINE__, 0, st);
    insert_finish(op, ORV_FALSE);
}
