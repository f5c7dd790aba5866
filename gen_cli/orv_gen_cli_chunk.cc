/*
 * The chunked-call driver: fresh fetch (1), one chunk (2), restart (3),
 * restart delay (4). A synchronous call runs the states on the caller's
 * thread; an asynchronous one re-enters them from the per-chunk call's
 * completion or the timer queue, one thread at a time per op.
 */
#include "gen_cli/orv_gen_cli_chunk.h"

#include <cstring>

#include "common/orv_assert.h"
#include "debug/orv_debug_data.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "gen_cli/orv_gen_cli_trace.h"

namespace {

char *at(void *rec, orv_uint64_t off) { return static_cast<char *>(rec) + off; }
orv_uint32_t &word(void *rec, orv_uint64_t off) { return *reinterpret_cast<orv_uint32_t *>(at(rec, off)); }
void *&ptr(void *rec, orv_uint64_t off) { return *reinterpret_cast<void **>(at(rec, off)); }

orv_status_t chunk_slot(const orv_gen_cli_chunk_call_op_t *op, orv_uint32_t n) { return orv_gen_cli_slot(op->gc, n); }

bool async(const orv_gen_cli_chunk_call_op_t *op) { return op->cb != nullptr; }

void trace(const orv_gen_cli_chunk_call_op_t *op, orv_uint32_t code, orv_uint32_t n, orv_status_t st, int line)
{
    orv_gen_cli_trace_simple(op->gc, code, op->profile->trace_events[n], op, st, line);
}

/* Appends the chunk's list (its first count elements) to the result. */
void append_chunk(orv_gen_cli_chunk_call_op_t *op, void *chunk)
{
    const orv_gen_cli_chunk_profile_t *p = op->profile;
    void *res = op->res;
    orv_uint32_t count = word(chunk, p->result_count_offset);
    void *head = ptr(chunk, p->result_list_offset);
    ptr(chunk, p->result_list_offset) = nullptr;
    if (head == nullptr)
        return;
    if (count == 0) {
        p->list_free(head);
        return;
    }
    /* Keep as many elements as the chunk counts; free what is chained beyond. */
    void *last = head;
    orv_uint32_t kept = 1;
    for (; kept < count && ptr(last, p->element_link_offset) != nullptr; kept++)
        last = ptr(last, p->element_link_offset);
    void *surplus = ptr(last, p->element_link_offset);
    ptr(last, p->element_link_offset) = nullptr;
    if (surplus != nullptr)
        p->list_free(surplus);
    if (op->last_elem != nullptr)
        ptr(op->last_elem, p->element_link_offset) = head;
    else
        ptr(res, p->result_list_offset) = head;
    op->last_elem = last;
    word(res, p->result_count_offset) += kept;
}

orv_uint64_t second_len(const orv_gen_cli_chunk_profile_t *p)
{
    return p->second_cursor_len != 0 ? p->second_cursor_len : p->cursor_len;
}

void drop_result_list(orv_gen_cli_chunk_call_op_t *op)
{
    const orv_gen_cli_chunk_profile_t *p = op->profile;
    void *head = ptr(op->res, p->result_list_offset);
    ptr(op->res, p->result_list_offset) = nullptr;
    word(op->res, p->result_count_offset) = 0;
    op->last_elem = nullptr;
    if (head != nullptr)
        p->list_free(head);
}

/* The outcome of a chunk call that came back (0 or its status). */
orv_status_t take_chunk(orv_gen_cli_chunk_call_op_t *op, orv_status_t rc, bool *end)
{
    const orv_gen_cli_chunk_profile_t *p = op->profile;
    void *chunk = op->chunk_buf;
    if (rc == ORV_OK && p->chunk_check != nullptr)
        rc = p->chunk_check(chunk, op->res);
    if (rc != ORV_OK) {
        p->result_free(chunk);
        return rc;
    }
    orv_uint32_t cons = word(chunk, p->chunk_consistency_offset);
    if (op->have_consistency && cons != op->consistency) {
        p->result_free(chunk);
        return chunk_slot(op, ORV_GEN_CLI_SLOT_CHUNK_LIST_CHANGED);
    }
    if (word(chunk, p->chunk_end_flag_offset) != 1 &&
        memcmp(at(op->args, p->args_cursor_offset), at(chunk, p->result_cursor_offset), p->cursor_len) == 0) {
        p->result_free(chunk);
        return chunk_slot(op, ORV_GEN_CLI_SLOT_CHUNK_LIST_CHURNING);
    }
    memcpy(at(op->res, p->result_cursor_offset), at(chunk, p->result_cursor_offset), p->cursor_len);
    if (p->has_second_cursor)
        memcpy(at(op->res, p->second_cursor_offset), at(chunk, p->second_cursor_offset), second_len(p));
    op->consistency = cons;
    op->have_consistency = 1;
    word(op->res, p->chunk_consistency_offset) = cons;
    append_chunk(op, chunk);
    *end = word(chunk, p->chunk_end_flag_offset) == 1;
    if (!*end) {
        memcpy(at(op->args, p->args_resume_offset), at(chunk, p->chunk_resume_offset), p->resume_len);
        memcpy(at(op->args, p->args_cursor_offset), at(chunk, p->result_cursor_offset), p->cursor_len);
    }
    p->result_free(chunk);
    return ORV_OK;
}

/* Ends a call the worker is done with: cleans the op up, frees the
 * caller's result contents on failure and stores the status there. */
orv_status_t chunk_finish(orv_gen_cli_chunk_call_op_t *op, orv_status_t rc)
{
    trace(op, ORV_TRACE_CLICALL_END, 8, rc, __LINE__);
    const orv_gen_cli_chunk_profile_t *p = op->profile;
    void *res = op->res;
    orv_gen_cli_chunk_clean_up_op(op, ORV_TRUE);
    if (rc != ORV_OK)
        p->result_free(res);
    word(res, p->result_status_offset) = rc;
    return rc;
}

void finish_async(orv_gen_cli_chunk_call_op_t *op, orv_status_t rc)
{
    void *res = op->res, *d1 = op->d1, *d2 = op->d2;
    orv_gen_cli_chunk_cb_t cb = op->cb;
    chunk_finish(op, rc);
    cb(res, d1, d2);
}

} // namespace

void orv_gen_cli_chunk_call_profile_add(orv_gen_cli_t *gc, const orv_gen_cli_chunk_profile_t *prof)
{
    ORV_ASSERT(!gc->activated);
    if ((orv_int32_t)prof->chunk_result_size > gc->chunk_size_max)
        gc->chunk_size_max = (orv_int32_t)prof->chunk_result_size;
}

orv_status_t orv_gen_cli_chunk_activate(orv_gen_cli_t *gc)
{
    gc->chunk_op_size = (orv_int32_t)sizeof(orv_gen_cli_chunk_call_op_t) + gc->chunk_size_max;
    ORV_ASSERT_TAG(gc->chunk_op_size >= (orv_int32_t)sizeof(orv_gen_cli_chunk_call_op_t),
                   "gen_cli->chunk_op_size >= sizeof(orv_gen_cli_chunk_call_op_t)");
    ORV_ASSERT((size_t)gc->chunk_op_size >= sizeof(void *));
    if (orv_freelist_create(2, (size_t)gc->chunk_op_size, 16, 4, ORV_MEM_POOL_ID__ORV_DEBUG, nullptr, nullptr,
                            nullptr, offsetof(orv_gen_cli_chunk_call_op_t, freelist_link),
                            &gc->chunk_op_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_debug_data_freelist_stats_register_name(gc->chunk_op_freelist, gc->chunk_op_freelist_name,
                                                                  gc->shutdown_list);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "%s: could not export stats for freelist %s: ~E\n", gc->name,
                gc->chunk_op_freelist_name, rc);
    return ORV_OK;
}

void orv_gen_cli_chunk_cleanup(orv_gen_cli_t *gc)
{
    if (gc->chunk_op_freelist == nullptr)
        return;
    orv_freelist_destroy(gc->chunk_op_freelist);
    gc->chunk_op_freelist = nullptr;
}

void orv_gen_cli_chunk_clean_up_op(orv_gen_cli_chunk_call_op_t *op, orv_bool_t dequeue)
{
    orv_gen_cli_t *gc = op->gc;
    if (dequeue && op->outstanding) {
        orv_mutex_lock(&orv_gen_cli_lock);
        orv_timer_queue_op_dequeue_outstanding(&op->tq);
        op->outstanding = 0;
        orv_mutex_unlock(&orv_gen_cli_lock);
    }
    if (op->tq_inited)
        orv_timer_queue_op_clean(&op->tq);
    op->profile->result_free(op->chunk_buf);
    orv_freelist_put(gc->chunk_op_freelist, op);
}

orv_status_t orv_gen_cli_chunk__worker(orv_gen_cli_chunk_call_op_t *op, orv_status_t status, orv_bool_t first_entry)
{
    const orv_gen_cli_chunk_profile_t *p = op->profile;
    orv_gen_cli_t *gc = op->gc;
    orv_status_t rc = status;
    bool resumed = !first_entry; /* a chunk's outcome (state 2) or the timer's (state 4) */
    for (;;) {
        switch (op->state) {
        case ORV_GEN_CLI_CHUNK_FRESH:
            memset(at(op->args, p->args_cursor_offset), 0, p->cursor_len);
            memset(at(op->args, p->args_resume_offset), 0, p->resume_len);
            memset(at(op->res, p->result_cursor_offset), 0, p->cursor_len);
            if (p->has_second_cursor)
                memset(at(op->res, p->second_cursor_offset), 0, second_len(p));
            ptr(op->res, p->result_list_offset) = nullptr;
            word(op->res, p->result_count_offset) = 0;
            op->last_elem = nullptr;
            op->have_consistency = 0;
            op->consistency = 0;
            op->state = ORV_GEN_CLI_CHUNK_FETCH;
            break;
        case ORV_GEN_CLI_CHUNK_FETCH: {
            if (!resumed) {
                if (__atomic_load_n(&op->aborted, __ATOMIC_RELAXED)) {
                    trace(op, ORV_TRACE_CLICALL_END, 7, chunk_slot(op, ORV_GEN_CLI_SLOT_ABORTED), __LINE__);
                    return chunk_slot(op, ORV_GEN_CLI_SLOT_ABORTED);
                }
                memset(op->chunk_buf, 0, p->chunk_result_size);
                trace(op, ORV_TRACE_CLICALL_START, 1, 0, __LINE__);
                rc = p->chunk_call(__FILE__, __LINE__, op->flags, op->min_vers, op->max_vers, op->realm_name_p,
                                   op->caller_ctx, op->caller_value, op->deadline_p, op->args, op, nullptr,
                                   async(op) ? orv_gen_cli_chunk__worker_cb : nullptr, op->chunk_buf);
                if (rc == ORV_E_IN_PROGRESS)
                    return rc;
                if (rc == ORV_OK)
                    rc = word(op->chunk_buf, p->result_status_offset);
            }
            resumed = false;
            bool end = false;
            rc = take_chunk(op, rc, &end);
            if (rc == ORV_OK) {
                if (end)
                    return ORV_OK;
                break;
            }
            if (rc == chunk_slot(op, ORV_GEN_CLI_SLOT_CHUNK_LIST_CHANGED) ||
                rc == chunk_slot(op, ORV_GEN_CLI_SLOT_CANNOT_DOWNGRADE)) {
                trace(op, ORV_TRACE_CLICALL_END, 2, rc, __LINE__);
                op->state = ORV_GEN_CLI_CHUNK_RESTART;
                break;
            }
            return rc;
        }
        case ORV_GEN_CLI_CHUNK_RESTART:
            ORV_ASSERT_TAG(rc != ORV_OK, "rc != ((orv_status_t)0)");
            drop_result_list(op);
            op->restarts++;
            trace(op, ORV_TRACE_CLICALL_START, 3, rc, __LINE__);
            if ((op->flags & p->no_restart_bit) != 0 || op->restarts > ORV_GEN_CLI_CHUNK_MAX_RESTARTS) {
                if (rc == chunk_slot(op, ORV_GEN_CLI_SLOT_CHUNK_LIST_CHANGED))
                    rc = chunk_slot(op, ORV_GEN_CLI_SLOT_CHUNK_LIST_CHURNING);
                word(op->chunk_buf, p->result_status_offset) = rc;
                return rc;
            }
            op->have_consistency = 0;
            op->state = ORV_GEN_CLI_CHUNK_DELAY;
            break;
        case ORV_GEN_CLI_CHUNK_DELAY: {
            if (resumed) {
                resumed = false;
                if (op->timer_status != ORV_OK)
                    return op->timer_status;
                op->state = ORV_GEN_CLI_CHUNK_FRESH;
                break;
            }
            drop_result_list(op);
            if (__atomic_load_n(&op->aborted, __ATOMIC_RELAXED))
                return chunk_slot(op, ORV_GEN_CLI_SLOT_ABORTED);
            orv_uint32_t secs = 1;
            orv_mutex_lock(&orv_gen_cli_lock);
            if (op->aborted || !gc->enabled) {
                op->aborted = 1;
                orv_mutex_unlock(&orv_gen_cli_lock);
                return chunk_slot(op, ORV_GEN_CLI_SLOT_ABORTED);
            }
            trace(op, ORV_TRACE_CLICALL_START, 4, 0, __LINE__);
            orv_timer_queue_insert(&op->tq, &secs);
            if (async(op)) {
                orv_mutex_unlock(&orv_gen_cli_lock);
                return ORV_E_IN_PROGRESS;
            }
            if (op->interruptible)
                orv_timer_queue_wait_on_cond_impsig_ok(&op->tq);
            else
                orv_timer_queue_wait_on_cond(&op->tq);
            if (op->tq.in_wheel)
                (void)orv_timer_queue_op_remove(&op->tq);
            orv_status_t wst = op->aborted ? chunk_slot(op, ORV_GEN_CLI_SLOT_ABORTED)
                               : op->interruptible && orv_timer_queue_interrupted()
                                   ? chunk_slot(op, ORV_GEN_CLI_SLOT_INTERRUPTED)
                                   : ORV_OK;
            orv_mutex_unlock(&orv_gen_cli_lock);
            trace(op, ORV_TRACE_CLICALL_END, 5, wst, __LINE__);
            if (wst != ORV_OK)
                return wst;
            op->state = ORV_GEN_CLI_CHUNK_FRESH;
            break;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: unexpected state %d, profile %s, at ~S\n", gc->name,
                    (int)op->state, p->op_name, 0u);
            _orv_panic(__FILE__, __LINE__, "gen_cli_chunk: unexpected state");
        }
    }
}

void orv_gen_cli_chunk__worker_cb(void *chunk_res, void *arg, void *)
{
    auto *op = static_cast<orv_gen_cli_chunk_call_op_t *>(arg);
    op->chunk_res = chunk_res;
    orv_status_t st = word(chunk_res, op->profile->result_status_offset);
    orv_status_t rc = orv_gen_cli_chunk__worker(op, st, ORV_FALSE);
    if (rc != ORV_E_IN_PROGRESS)
        finish_async(op, rc);
}

void orv_gen_cli_chunk_twe_proc(void *arg, orv_timer_queue_op_t *)
{
    auto *op = static_cast<orv_gen_cli_chunk_call_op_t *>(arg);
    op->timer_status =
        __atomic_load_n(&op->aborted, __ATOMIC_RELAXED) ? chunk_slot(op, ORV_GEN_CLI_SLOT_ABORTED) : ORV_OK;
    orv_status_t rc = orv_gen_cli_chunk__worker(op, op->timer_status, ORV_FALSE);
    if (rc != ORV_E_IN_PROGRESS)
        finish_async(op, rc);
}

orv_status_t orv_gen_cli_chunk(orv_gen_cli_t *gc, const orv_gen_cli_chunk_profile_t *prof, orv_uint32_t flags,
                               orv_uint32_t min_vers, orv_uint32_t max_vers, const char *realm_name,
                               void *caller_ctx, orv_uint32_t caller_value, orv_timespec_t *deadline, void *args,
                               void *d1, void *d2, orv_gen_cli_chunk_cb_t cb, void *res)
{
    if ((flags & prof->interruptible_bit) != 0 && (flags & prof->uninterruptible_bit) != 0) {
        orv_status_t st = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_BAD_FLAGS);
        word(res, prof->result_status_offset) = st;
        return st;
    }
    if (gc->chunk_op_freelist == nullptr)
        return ORV_E_NOT_INITTED;
    auto *op = static_cast<orv_gen_cli_chunk_call_op_t *>(orv_freelist_get(gc->chunk_op_freelist));
    if (op == nullptr)
        return ORV_E_NOMEM;
    memset(op, 0, (size_t)gc->chunk_op_size);
    memset(res, 0, prof->chunk_result_size);
    word(res, prof->result_status_offset) = ORV_E_RESULT_NOT_SET;
    op->gc = gc;
    op->profile = prof;
    op->caller_ctx = caller_ctx;
    op->caller_value = caller_value;
    if (deadline != nullptr) {
        op->deadline = *deadline;
        op->deadline_p = &op->deadline;
    }
    op->d1 = d1;
    op->d2 = d2;
    op->cb = cb;
    if (realm_name != nullptr) {
        memcpy(op->realm_name, realm_name, ORV_REALM_NAME_LEN);
        op->realm_name_p = op->realm_name;
    }
    op->flags = flags;
    op->min_vers = min_vers;
    op->max_vers = max_vers;
    op->args = args;
    op->res = res;
    op->state = ORV_GEN_CLI_CHUNK_FRESH;
    op->interruptible = (flags & prof->interruptible_bit)     ? 1
                        : (flags & prof->uninterruptible_bit) ? 0
                                                              : gc->interruptible_default;
    trace(op, ORV_TRACE_CLICALL_START, 0, 0, __LINE__);
    orv_status_t rc =
        orv_timer_queue_op_init(&op->tq, op, cb != nullptr ? ORV_TIMER_QUEUE_MODE_ASYNC : ORV_TIMER_QUEUE_MODE_SYNC,
                                orv_gen_cli_chunk_twe_proc, nullptr, &op->aborted);
    if (rc != ORV_OK) {
        orv_freelist_put(gc->chunk_op_freelist, op);
        return rc;
    }
    op->tq_inited = 1;
    orv_mutex_lock(&orv_gen_cli_lock);
    if (!gc->activated || !gc->enabled) {
        orv_mutex_unlock(&orv_gen_cli_lock);
        rc = gc->activated ? orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_ENABLED) : ORV_E_NOT_INITTED;
        orv_gen_cli_chunk_clean_up_op(op, ORV_FALSE);
        word(res, prof->result_status_offset) = rc;
        return rc;
    }
    orv_timer_queue_op_enqueue_outstanding(&gc->timer_queue, &op->tq);
    op->outstanding = 1;
    orv_mutex_unlock(&orv_gen_cli_lock);
    rc = orv_gen_cli_chunk__worker(op, ORV_OK, ORV_TRUE);
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    return chunk_finish(op, rc);
}
