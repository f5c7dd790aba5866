/*
 * The primary's side of mirroring: a group's batch queue and its sender.
 * A group has at most one remote_batch call out; batches leave in queue
 * order with consecutive sequence numbers. A failure failstops the group;
 * a module that is no longer live stops the sender and leaves the queue,
 * whose flushes then fail with 13014 (the updates never left).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"
#include "net/orv_sock.h"

namespace {

// Updates gather in the group's tail batch under the global lock, and one that finds no sender
// running dispatches it. The sender takes batches off the head, numbers them and sends them with
// the lock released, until the queue is empty, the group is failstopped or the module is no longer
// live. A call that finishes later re-enters through send_batch with its status, and
// mg_batch_running stays set throughout.
constexpr orv_mem_pool_id_t SEND_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

void send_batch(void *arg1, void *arg2);

/* Called with the lock held; returns with it held. */
void sender_loop(orv_kern_log_mockup_log_group_t *g, orv_status_t pending)
{
    for (;;) {
        if (pending != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_kern_log_mockup: group ~M batch failed: ~E\n", &g->mg_id,
                    pending);
            orv_kern_log_mockup_failstop(ORV_KLM_LINE, g, pending);
            break;
        }
        orv_kern_log_mockup_batch_t *b = nullptr;
        // A batch can be empty when the payload of its first update could not be allocated. It is
        // dropped before it gets a number, so the numbers sent stay consecutive.
        while (orv_kern_log_mockup_live && g->mg_failstop_status == ORV_OK && g->mg_batch_queue_head != nullptr) {
            b = g->mg_batch_queue_head;
            g->mg_batch_queue_head = b->next;
            // With the tail cleared, later updates open a new batch, so b no longer changes and
            // can be read after the lock is released.
            if (g->mg_batch_queue_head == nullptr)
                g->mg_batch_queue_tail = nullptr;
            b->next = nullptr;
            if (b->count != 0)
                break;
            orv_kern_log_mockup_batch_free(b);
            b = nullptr;
        }
        if (b == nullptr) {
            g->mg_batch_current = nullptr;
            break;
        }
        g->mg_batch_current = b;
        // Raised before use: from 7 the next batch goes out as 8, the one number a backup standing
        // at 7 takes as new.
        b->seqno = ++g->mg_seqno;
        orv_timespec_t now;
        orv_gettime_mono(&now);
        orv_mutex_unlock(&orv_kern_log_mockup_lock);
        orv_kern_log_mockup_trace_group_val(ORV_KLM_LINE, ORV_KLM_EV_SEND_BATCH_LAUNCH, g->mg_id, b->seqno, 0);
        if (orv_kern_log_mockup_test_hook != nullptr)
            orv_kern_log_mockup_test_hook(ORV_KERN_LOG_MOCKUP_HOOK_BATCH_OUT, b->seqno);
        orv_status_t rc = orv_kern_log_mockup_send_remote_batch(g, b, &now, send_batch);
        // The completion may already be running on another thread and have freed b, so neither b
        // nor g is touched. The group reference, the in-flight count and mg_batch_running stay
        // held for it.
        if (rc == ORV_E_IN_PROGRESS)
            return; /* the lock is not held: the completion re-enters */
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        orv_kern_log_mockup_trace_group_val(ORV_KLM_LINE, ORV_KLM_EV_SEND_BATCH_DONE, g->mg_id, b->seqno, rc);
        orv_kern_log_mockup_batch_free(b);
        g->mg_batch_current = nullptr;
        pending = rc;
    }
    // Cleared while the lock is held, so an update queued later starts a new sender. The put comes
    // last because it may release the last reference.
    g->mg_batch_running = 0;
    orv_kern_log_mockup_flush_done(g);
    orv_kern_log_mockup_in_flight_drop();
    orv_kern_log_mockup_group_put(g);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
}

/* The sender: arg2 null to start, else the finished call's status. */
void send_batch(void *arg1, void *arg2)
{
    auto *g = (orv_kern_log_mockup_log_group_t *)arg1;
    orv_thread_ctxid_t saved;
    orv_thread_ctxid_get(&saved);
    orv_thread_ctxid_set(g->mg_ctxid);
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_status_t pending = ORV_OK;
    // The pointer, not the value, tells a completion from a start: a call that ended with ORV_OK
    // still arrives with arg2 set.
    if (arg2 != nullptr) {
        pending = *(const orv_status_t *)arg2;
        ORV_ASSERT(g->mg_batch_running);
        orv_kern_log_mockup_batch_t *b = g->mg_batch_current;
        orv_kern_log_mockup_trace_group_val(ORV_KLM_LINE, ORV_KLM_EV_SEND_BATCH_DONE, g->mg_id,
                                            b != nullptr ? b->seqno : 0, pending);
        if (b != nullptr)
            orv_kern_log_mockup_batch_free(b);
        g->mg_batch_current = nullptr;
    }
    sender_loop(g, pending);
    orv_thread_ctxid_set(saved);
}

void start_sender(void *arg1, void *) { send_batch(arg1, nullptr); }

} // namespace

void orv_kern_log_mockup_batch_free(orv_kern_log_mockup_batch_t *batch)
{
    for (orv_uint32_t i = 0; i < batch->count; i++)
        if (batch->updates[i].data != nullptr)
            orv_free(batch->updates[i].data, batch->updates[i].len, SEND_POOL);
    orv_free(batch, sizeof(*batch), SEND_POOL);
}

// Adds one update to the tail batch and starts a sender if needed. The caller holds the global
// lock, as the queue is changed here without taking it. ORV_OK means queued, not sent; a failed
// allocation failstops the group.
orv_status_t orv_kern_log_mockup_queue_remote_op(orv_kern_log_mockup_log_group_t *group,
                                                 orv_kern_log_mockup_log_stream_t *stream, orv_uint32_t op_type,
                                                 orv_uint64_t seqno, orv_uint64_t value, const void *data,
                                                 orv_uint32_t len)
{
    if (group->mg_failstop_status != ORV_OK) {
        orv_status_t st = group->mg_failstop_status;
        orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_FAILSTOP, group->mg_id, st);
        orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, st);
        return st;
    }
    orv_kern_log_mockup_batch_t *b = group->mg_batch_queue_tail;
    if (b == nullptr || b->count >= ORV_KERN_LOG_MOCKUP_BATCH_MAX) {
        b = (orv_kern_log_mockup_batch_t *)orv_malloc_zero(sizeof(*b), SEND_POOL);
        if (b == nullptr) {
            orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
        if (group->mg_batch_queue_tail != nullptr)
            group->mg_batch_queue_tail->next = b;
        else
            group->mg_batch_queue_head = b;
        group->mg_batch_queue_tail = b;
    }
    orv_kern_log_mockup_update_t *u = &b->updates[b->count];
    memset(u, 0, sizeof(*u));
    if (len != 0) {
        // The payload is copied because the batch may be sent after the caller has returned.
        if ((u->data = (orv_uint8_t *)orv_malloc(len, SEND_POOL)) == nullptr) {
            orv_kern_log_mockup_failstop(ORV_KLM_LINE, group, ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
        memcpy(u->data, data, len);
    }
    u->op_type = op_type;
    u->stream_id = stream->ms_stream_id;
    u->stream_id.unused = 0;
    u->seqno = seqno;
    u->value = value;
    u->len = len;
    // Counted last, so a slot whose allocation failed is neither sent nor visited by
    // orv_kern_log_mockup_batch_free.
    b->count++;
    if (orv_kern_log_mockup_live && !group->mg_batch_running) {
        group->mg_refcnt++;
        orv_kern_log_mockup_ops_in_flight++;
        group->mg_batch_running = 1;
        // Dispatched rather than called, since send_batch takes the lock already held here. The
        // end of sender_loop drops the reference and the count taken above.
        orv_sock_alt_dispatch_noalloc(&group->mg_disp, start_sender, group, nullptr);
    }
    return ORV_OK;
}
