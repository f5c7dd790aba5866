/*
 * The asynchronous reader/writer lock (see orv_rwlock_async.h). Grants
 * pass straight from an ending holder to the waiters it chooses; the
 * lock's mutex is released before a granted callback is queued, so
 * callbacks run with no lock of this layer held.
 */
#include "rwlock_async/orv_rwlock_async.h"

#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "net/orv_sock.h"

// Set as the last step of a successful init and dropped as the first step of shutdown. The
// functions here ask the layer through started() and do not read this flag.
orv_bool_t orv_rwlock_async_is_initted;
// Compared with the length of the current run of writers when a writer ends while readers also
// wait. With 1 the readers go after each writer; with 3 a run may reach three writers before they
// go. Zero acts like 1, because the ending writer already counts as one.
orv_uint32_t orv_rwlock_async_max_consec_writers = 1;

static orv_shutdown_list_t *orv_rwlock_async_shutdown_list;
static orv_freelist_t *orv_rwlock_async_waiter_freelist;
// The last cookie given out, shared by all locks in the process. A lock's own mutex therefore
// cannot guard it, and it has its own spin lock.
static orv_uint64_t orv_rwlock_async_cookie;
static orv_spinlock_t orv_rwlock_async_cookie_lock;

/* ---- module -------------------------------------------------------------- */

static void destroy_waiter_freelist(void *)
{
    // The null check and the reset below let this run when no freelist exists, or a second time,
    // without effect.
    if (orv_rwlock_async_waiter_freelist != nullptr)
        orv_freelist_destroy(orv_rwlock_async_waiter_freelist);
    orv_rwlock_async_waiter_freelist = nullptr;
}

// Puts each resource on sl as it is made, so the caller can undo a partial start by running the
// list. It returns at the first failure.
static orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_spinlock_init_on_shutdown_list(&orv_rwlock_async_cookie_lock, sl)) != ORV_OK)
        return rc;
    if (orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_rwlock_async_waiter_t), 256, 128,
                            ORV_MEM_POOL_ID__ORV_DEBUG, nullptr, nullptr, nullptr,
                            offsetof(orv_rwlock_async_waiter_t, next), &orv_rwlock_async_waiter_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    // From here on the shutdown list owns the freelist's destruction.
    if ((rc = orv_shutdown_proc(sl, nullptr, destroy_waiter_freelist, nullptr)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_name_warn("orvfs: rwlock", ORV_FILE_LINE, orv_rwlock_async_waiter_freelist,
                                                      "orv_rwlock_async_waiter_freelist", sl);
    return ORV_OK;
}

static orv_status_t orv_rwlock_async_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_rwlock_async_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // The list holds only the steps that succeeded, so running it undoes just those. The pointer
    // is then cleared, so no run list stays behind for a later start.
    if ((rc = init_steps(orv_rwlock_async_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_rwlock_async_shutdown_list, 0);
        orv_rwlock_async_shutdown_list = nullptr;
        return rc;
    }
    orv_rwlock_async_is_initted = ORV_TRUE;
    return ORV_OK;
}

static void orv_rwlock_async_real_shutdown(void)
{
    // The flag drops before the teardown, so it does not read true while the freelist and the
    // cookie lock are going away.
    orv_rwlock_async_is_initted = ORV_FALSE;
    orv_shutdown_list_run(orv_rwlock_async_shutdown_list, 0);
    orv_rwlock_async_shutdown_list = nullptr;
}

// Ties the real init and shutdown to the generic layer code. The public functions below only pass
// this descriptor on, so the work of starting and stopping stays in the two functions above.
static orv_layer_t orv_rwlock_async_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_rwlock_async_init", "orv_rwlock_async_shutdown", orv_rwlock_async_real_init,
                               orv_rwlock_async_real_shutdown, orv_rwlock_async_shutdown_auto,
                               orv_rwlock_async_module_lock__init_once_proc);

void orv_rwlock_async_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_rwlock_async_layer); }
orv_status_t orv_rwlock_async_init(void) { return orv_layer_init(&orv_rwlock_async_layer); }
void orv_rwlock_async_shutdown(void) { orv_layer_shutdown(&orv_rwlock_async_layer); }
void orv_rwlock_async_shutdown_auto(void *) { orv_rwlock_async_shutdown(); }
orv_bool_t orv_rwlock_async_check_initted(void) { return orv_layer_check_initted(&orv_rwlock_async_layer); }
orv_status_t orv_rwlock_async_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_rwlock_async_layer, sl);
}

// The gate at the head of the lock operations: without the layer there is no waiter freelist and
// no cookie lock to work with.
static bool started(void) { return orv_layer_is_initted(&orv_rwlock_async_layer); }

// The next request gets value + 1: after a set to 41 the next cookie is 42. After a set to the
// largest 64-bit value the counter wraps, and the next cookie is 1, not 0.
void orv_rwlock_async_cookie_set(orv_uint64_t value)
{
    orv_spinlock_lock(&orv_rwlock_async_cookie_lock);
    orv_rwlock_async_cookie = value;
    orv_spinlock_unlock(&orv_rwlock_async_cookie_lock);
}

/* ---- create and destroy --------------------------------------------------- */

orv_status_t _orv_rwlock_async_create(orv_rwlock_async_t *lock, const char *, int)
{
    if (!started())
        return ORV_E_NOT_INITTED;
    orv_status_t rc = orv_mutex_init(&lock->mutex);
    if (rc != ORV_OK)
        return rc;
    // The mutex already exists at this point, so it is destroyed again and a failed create leaves
    // nothing behind.
    if ((rc = orv_cond_init(&lock->cond)) != ORV_OK) {
        orv_mutex_destroy(&lock->mutex);
        return rc;
    }
    // Empty queues and zero counts are the free state. Both pointers of a queue must be null
    // together, as the queue code relies on it.
    lock->read_waiters = lock->write_waiters = lock->current_lockers = orv_rwlock_async_queue_t{nullptr, nullptr};
    lock->n_readers = lock->n_waiting_readers = lock->writer = lock->n_consec_writers = 0;
    return ORV_OK;
}

orv_status_t orv_rwlock_async_destroy(orv_rwlock_async_t *lock)
{
    if (!started())
        return ORV_OK;
    orv_mutex_destroy(&lock->mutex);
    orv_cond_destroy(&lock->cond);
    return ORV_OK;
}

void orv_rwlock_async_destroy_auto(void *lock) { (void)orv_rwlock_async_destroy(static_cast<orv_rwlock_async_t *>(lock)); }

/* ---- queues ---------------------------------------------------------------- */

static void queue_append(orv_rwlock_async_queue_t *q, orv_rwlock_async_waiter_t *w)
{
    // Clearing next makes w the end of the list, and it also cuts w off from any list it was on. A
    // caller walking an old list must read next before it appends.
    w->next = nullptr;
    if (q->tail != nullptr)
        q->tail->next = w;
    else
        q->head = w;
    q->tail = w;
}

// Takes the oldest record, so waiters of one kind are served in order of arrival. Returns null for
// an empty queue.
static orv_rwlock_async_waiter_t *queue_pop(orv_rwlock_async_queue_t *q)
{
    orv_rwlock_async_waiter_t *w = q->head;
    if (w != nullptr) {
        q->head = w->next;
        // The last record has gone, so tail must be cleared too, or the next append would link
        // behind a record that is no longer queued.
        if (q->head == nullptr)
            q->tail = nullptr;
        w->next = nullptr;
    }
    return w;
}

/* Unlinks the record holding cookie and gives it back: 0, or 8. */
static orv_status_t orv_rwlock_async_remove_by_cookie(orv_rwlock_async_queue_t *list, orv_uint64_t cookie)
{
    // Head and tail are either both null or both set; a mismatch means the list was damaged
    // earlier.
    if (list->head == nullptr)
        ORV_ASSERT_TAG(list->tail == nullptr, "list->tail == ((void *)0)");
    else
        ORV_ASSERT_TAG(list->tail != nullptr, "list->tail != ((void *)0)");
    orv_rwlock_async_waiter_t *prev = nullptr;
    // A linear search that keeps the previous record for unlinking. With cookies 7, 8, 9, removing
    // 9 links 8 to null and makes 8 the tail; removing the only record leaves head and tail null.
    for (orv_rwlock_async_waiter_t *w = list->head; w != nullptr; prev = w, w = w->next) {
        if (w->cookie != cookie)
            continue;
        if (prev != nullptr)
            prev->next = w->next;
        else
            list->head = w->next;
        if (list->tail == w)
            list->tail = prev;
        // The record may be reused at once, so no pointer to it may be used after this call.
        orv_freelist_put(orv_rwlock_async_waiter_freelist, w);
        return ORV_OK;
    }
    return ORV_E_NOT_FOUND;
}

/* Queues a new waiter record (lock mutex held): 0 or 5. */
static orv_status_t orv_rwlock_async_add(orv_rwlock_async_queue_t *q, const char *file, int line,
                                         orv_rwlock_async_callback_t callback, void *arg1, void *arg2,
                                         orv_uint64_t *cookie_out, orv_rwlock_async_result_t *result,
                                         orv_rwlock_async_waiter_t **waiter_out)
{
    // Written before the record is fetched, so when none is to be had the requester reads "not
    // set" and cookie 0 rather than old contents.
    if (result != nullptr)
        *result = orv_rwlock_async_result_t{ORV_E_RESULT_NOT_SET, 0};
    auto *w = static_cast<orv_rwlock_async_waiter_t *>(orv_freelist_get(orv_rwlock_async_waiter_freelist));
    if (w == nullptr)
        return ORV_E_NOMEM;
    // Records are reused, so a granted flag or callback left from the last use has to go. A stale
    // granted flag would let a waiting requester through without the lock.
    memset(w, 0, sizeof(*w));
    // Taken while the lock's mutex is held, so the order is mutex first, then this spin lock. Zero
    // is skipped on wrap because it means "no request" in a result and "any holder" in the
    // assertions.
    orv_spinlock_lock(&orv_rwlock_async_cookie_lock);
    if (++orv_rwlock_async_cookie == 0)
        orv_rwlock_async_cookie = 1;
    w->cookie = orv_rwlock_async_cookie;
    orv_spinlock_unlock(&orv_rwlock_async_cookie_lock);
    w->result = result;
    w->callback = callback;
    w->arg1 = arg1;
    w->arg2 = arg2;
    w->thread = orv_sys_thread_self_id();
    w->file = file;
    w->line = line;
    queue_append(q, w);
    if (cookie_out != nullptr)
        *cookie_out = w->cookie;
    // Filled in while the mutex is still held, so a queued requester's result carries its cookie
    // before a grant can run the callback.
    if (result != nullptr)
        *result = orv_rwlock_async_result_t{ORV_OK, w->cookie};
    if (waiter_out != nullptr)
        *waiter_out = w;
    return ORV_OK;
}

static void orv_rwlock_async_dispatch_writer(void *waiter, void *)
{
    // The callback may end the hold, which gives the record back to the freelist. Nothing may
    // touch w after the call.
    auto *w = static_cast<orv_rwlock_async_waiter_t *>(waiter);
    w->callback(w->result, w->arg1, w->arg2);
}
/* Kept apart from the writer's so a trace of the pool tells them apart. */
static void orv_rwlock_async_dispatch_reader(void *waiter, void *arg2) { orv_rwlock_async_dispatch_writer(waiter, arg2); }

/* The record's own element: it stays among the holders until its
 * callback has run and the holder has ended. */
static void dispatch(orv_rwlock_async_waiter_t *w, orv_sock_alt_disp_fun_t fun)
{
    memset(&w->dispatch, 0, sizeof(w->dispatch));
    // The dispatch element is part of the waiter record, so no memory has to be found at the
    // moment of the grant.
    orv_sock_alt_dispatch_noalloc(&w->dispatch, fun, w, nullptr);
}

/* ---- begin ----------------------------------------------------------------- */

/* Waits (mutex held) until w is granted. */
static void wait_granted(orv_rwlock_async_t *lock, orv_rwlock_async_waiter_t *w)
{
    // A broadcast wakes the synchronous waiters of both kinds, so each one checks its own flag and
    // goes back to sleep if the grant was for another.
    while (!w->granted)
        orv_cond_wait(&lock->cond, &lock->mutex);
}

// Joins the holders at once only when no writer holds or waits; a waiting writer thus stops new
// readers from extending the read phase. Otherwise the request is queued, and the callback decides
// whether the caller gets "in progress" or sleeps here until granted.
orv_status_t _orv_rwlock_async_begin_read(orv_rwlock_async_t *lock, void *arg1, void *arg2,
                                          orv_rwlock_async_callback_t callback, orv_rwlock_async_result_t *result,
                                          const char *file, int line)
{
    // Done before the layer check, so the result has a defined content on every return.
    if (result != nullptr)
        *result = orv_rwlock_async_result_t{ORV_E_RESULT_NOT_SET, 0};
    if (!started())
        return ORV_E_NOT_INITTED;
    orv_rwlock_async_waiter_t *w = nullptr;
    orv_status_t rc;
    orv_mutex_lock(&lock->mutex);
    if (!lock->writer && lock->write_waiters.head == nullptr) {
        // Counted first and taken back if no record can be had. The mutex is held throughout, so
        // no other thread sees the count in between.
        lock->n_readers++;
        ORV_ASSERT_TAG(lock->write_waiters.tail == nullptr, "lock->write_waiters.tail == ((void *)0)");
        // The callback is passed as null because the hold is granted on the spot: the caller
        // learns it from the return value, and the callback does not run.
        rc = orv_rwlock_async_add(&lock->current_lockers, file, line, nullptr, arg1, arg2, nullptr, result, &w);
        if (rc != ORV_OK)
            lock->n_readers--;
        else
            w->granted = 1;
    } else {
        rc = orv_rwlock_async_add(&lock->read_waiters, file, line, callback, arg1, arg2, nullptr, result, &w);
        if (rc == ORV_OK) {
            // Must match the length of read_waiters, since the ending writer turns this count into
            // n_readers in one step.
            lock->n_waiting_readers++;
            if (callback != nullptr)
                rc = ORV_E_IN_PROGRESS;
            else
                wait_granted(lock, w);
        }
    }
    orv_mutex_unlock(&lock->mutex);
    return rc;
}

// Never queues or waits. Without the flag it may join current readers ahead of a waiting writer,
// which then waits for this hold too; with the flag it is refused as soon as a writer is queued.
orv_status_t _orv_rwlock_async_try_begin_read(orv_rwlock_async_t *lock, orv_uint32_t flags, orv_uint64_t *cookie,
                                              const char *file, int line)
{
    if (!started())
        return ORV_E_NOT_INITTED;
    orv_status_t rc;
    orv_mutex_lock(&lock->mutex);
    if (lock->writer ||
        ((flags & ORV_RWLOCK_ASYNC_TRY_FLAG_NO_WAITING_WRITERS) != 0 && lock->write_waiters.head != nullptr)) {
        rc = ORV_E_BUSY;
    } else {
        lock->n_readers++;
        orv_rwlock_async_waiter_t *w = nullptr;
        rc = orv_rwlock_async_add(&lock->current_lockers, file, line, nullptr, nullptr, nullptr, cookie, nullptr, &w);
        if (rc != ORV_OK)
            lock->n_readers--;
        else
            w->granted = 1;
    }
    orv_mutex_unlock(&lock->mutex);
    return rc;
}

// Needs the lock to be wholly free to be granted at once. The waiting queues need no check here,
// because an ending holder hands the lock to waiters directly and does not leave it free while
// some are queued.
orv_status_t _orv_rwlock_async_begin_modify(orv_rwlock_async_t *lock, void *arg1, void *arg2,
                                            orv_rwlock_async_callback_t callback,
                                            orv_rwlock_async_result_t *result, const char *file, int line)
{
    if (result != nullptr)
        *result = orv_rwlock_async_result_t{ORV_E_RESULT_NOT_SET, 0};
    if (!started())
        return ORV_E_NOT_INITTED;
    orv_rwlock_async_waiter_t *w = nullptr;
    orv_status_t rc;
    orv_mutex_lock(&lock->mutex);
    if (lock->n_readers == 0 && !lock->writer) {
        // A free lock has a run of 0, so this writer makes it 1. The run is above 0 while a writer
        // holds and 0 while readers hold, and both end functions assert this.
        lock->n_consec_writers++;
        lock->writer = 1;
        rc = orv_rwlock_async_add(&lock->current_lockers, file, line, nullptr, arg1, arg2, nullptr, result, &w);
        if (rc != ORV_OK) {
            lock->writer = 0;
            lock->n_consec_writers--;
        } else {
            w->granted = 1;
        }
    } else {
        rc = orv_rwlock_async_add(&lock->write_waiters, file, line, callback, arg1, arg2, nullptr, result, &w);
        if (rc == ORV_OK) {
            if (callback != nullptr)
                rc = ORV_E_IN_PROGRESS;
            else
                wait_granted(lock, w);
        }
    }
    orv_mutex_unlock(&lock->mutex);
    return rc;
}

// Takes a wholly free lock or gives up with "busy", without queueing. The hold is recorded like
// any other, so it is ended with the cookie returned here.
orv_status_t _orv_rwlock_async_try_begin_modify(orv_rwlock_async_t *lock, orv_uint64_t *cookie, const char *file,
                                                int line)
{
    if (!started())
        return ORV_E_NOT_INITTED;
    orv_status_t rc;
    orv_mutex_lock(&lock->mutex);
    if (lock->n_readers > 0 || lock->writer) {
        rc = ORV_E_BUSY;
    } else {
        lock->n_consec_writers++;
        lock->writer = 1;
        orv_rwlock_async_waiter_t *w = nullptr;
        rc = orv_rwlock_async_add(&lock->current_lockers, file, line, nullptr, nullptr, nullptr, cookie, nullptr, &w);
        if (rc != ORV_OK) {
            lock->writer = 0;
            lock->n_consec_writers--;
            rc = ORV_E_NOMEM;
        } else {
            w->granted = 1;
        }
    }
    orv_mutex_unlock(&lock->mutex);
    return rc;
}

/* ---- end ------------------------------------------------------------------- */

static void remove_holder(orv_rwlock_async_t *lock, orv_uint64_t cookie, const char *file, int line,
                          const char *panic_text)
{
    // Success also gives the holder's record back, so a cookie can end its hold only once. A
    // second end with it finds no record and panics.
    if (orv_rwlock_async_remove_by_cookie(&lock->current_lockers, cookie) == ORV_OK)
        return;
    orv_log(ORV_LOG_ERR, 0, "rwlock_async: cookie 0x~lu not found in lock holders for %p (%s:%d)\n", cookie,
            (void *)lock, file, line);
    orv_panic(panic_text);
}

/* Moves the first waiting writer to the holders and grants it (mutex held;
 * released here). */
static void grant_writer(orv_rwlock_async_t *lock)
{
    // The pop is not checked for null, so callers must have seen a waiting writer under the same
    // mutex hold. They also set writer and the run count beforehand, so the state is complete when
    // the mutex is released.
    orv_rwlock_async_waiter_t *w = queue_pop(&lock->write_waiters);
    queue_append(&lock->current_lockers, w);
    w->granted = 1;
    orv_cond_broadcast(&lock->cond);
    /* The record may be given back by its holder once the mutex is
     * released, so its callback is read first. */
    const bool has_callback = w->callback != nullptr;
    orv_mutex_unlock(&lock->mutex);
    if (has_callback)
        dispatch(w, orv_rwlock_async_dispatch_writer);
}

// Only the last reader passes the lock on. With three readers the first two ends just lower the
// count, and the third grants the oldest waiting writer.
void _orv_rwlock_async_end_read(orv_rwlock_async_t *lock, orv_uint64_t cookie, const char *file, int line)
{
    if (!started())
        return;
    orv_mutex_lock(&lock->mutex);
    // Readers hold only with a run of 0, so this catches a modify hold being ended as a read hold.
    ORV_ASSERT_TAG(lock->n_consec_writers == 0, "lock->n_consec_writers == 0");
    ORV_ASSERT_TAG(lock->n_readers > 0, "lock->n_readers > 0");
    remove_holder(lock, cookie, file, line, "rwlock_async: unlock read lock by non-locker\n");
    lock->n_readers--;
    if (lock->n_readers == 0 && lock->write_waiters.head != nullptr) {
        // The lock goes from readers to the writer under one mutex hold, so no new request can
        // take it in between.
        lock->n_consec_writers++;
        lock->writer = 1;
        grant_writer(lock);
        return;
    }
    // No reader can be waiting here either: readers queue only behind a holding or waiting writer.
    if (lock->n_readers == 0)
        ORV_ASSERT_TAG(lock->write_waiters.tail == nullptr, "lock->write_waiters.tail == ((void *)0)");
    orv_mutex_unlock(&lock->mutex);
}

// Passes the lock to the next writer or to all waiting readers, or leaves it free. The run of
// writers decides when both kinds wait.
void _orv_rwlock_async_end_modify(orv_rwlock_async_t *lock, orv_uint64_t cookie, const char *file, int line)
{
    if (!started())
        return;
    orv_mutex_lock(&lock->mutex);
    ORV_ASSERT_TAG(lock->n_consec_writers > 0, "lock->n_consec_writers > 0");
    remove_holder(lock, cookie, file, line, "rwlock_async: unlock modify lock by non-locker\n");
    const bool writer_waits = lock->write_waiters.head != nullptr;
    // With a limit of 1 the first writer ends with a run of 1, and 1 < 1 is false, so waiting
    // readers go. With a limit of 2 one more writer goes first, and then 2 < 2 is false.
    const bool prefer_writer = lock->n_consec_writers < orv_rwlock_async_max_consec_writers && writer_waits;
    // With no readers waiting the next writer goes whatever the run, which may then pass the
    // limit. The first reader to queue after that is served when the current writer ends.
    if ((lock->read_waiters.head == nullptr && writer_waits) || prefer_writer) {
        // The writer field stays 1 across the handover, so the lock does not look free to anyone.
        lock->n_consec_writers++;
        grant_writer(lock);
        return;
    }
    lock->writer = 0;
    lock->n_consec_writers = 0;
    if (lock->read_waiters.head != nullptr) {
        // All waiting readers are counted before the first one is granted. The loop releases the
        // mutex, and an early reader may end meanwhile: with 3 readers the count drops to 2, not
        // to 0, so no writer is granted while the others are still being let in.
        lock->n_readers = lock->n_waiting_readers;
        lock->n_waiting_readers = 0;
        orv_rwlock_async_waiter_t *w = lock->read_waiters.head;
        // The list is detached because the loop releases the mutex. Readers that queue meanwhile
        // land on a fresh list and do not mix with this batch.
        lock->read_waiters = orv_rwlock_async_queue_t{nullptr, nullptr};
        while (w != nullptr) {
            // Read first, because the append clears it, and because the record may be given back
            // once the mutex is released.
            orv_rwlock_async_waiter_t *next = w->next;
            queue_append(&lock->current_lockers, w);
            w->granted = 1;
            // Also read before the release: a synchronous reader that sees its flag may return and
            // end its hold at once.
            const bool has_callback = w->callback != nullptr;
            orv_mutex_unlock(&lock->mutex);
            if (has_callback)
                dispatch(w, orv_rwlock_async_dispatch_reader);
            orv_mutex_lock(&lock->mutex);
            w = next;
        }
        // One broadcast after the loop serves every synchronous reader in the batch. It comes
        // after the flags are set, so a woken reader finds its own flag set.
        orv_cond_broadcast(&lock->cond);
    }
    orv_mutex_unlock(&lock->mutex);
}

// For callers that keep the kind of hold in a variable. Because the state is reset afterwards, a
// second call with the same variables returns at once.
void _orv_rwlock_async_end(orv_rwlock_async_t *lock, orv_uint64_t *cookie, orv_uint32_t *lockstate, const char *file,
                           int line)
{
    switch (*lockstate) {
    case ORV_RWLOCK_ASYNC_STATE_NOT_HELD:
        return;
    case ORV_RWLOCK_ASYNC_STATE_READ:
        _orv_rwlock_async_end_read(lock, *cookie, file, line);
        break;
    case ORV_RWLOCK_ASYNC_STATE_MODIFY:
        _orv_rwlock_async_end_modify(lock, *cookie, file, line);
        break;
    default:
        orv_log(ORV_LOG_ERR, 0, "rwlock_async: invalid lockstate (%u) in switch (%s:%d)\n", *lockstate, file, line);
        orv_panic("Invalid case in orv_rwlock_async_end_switch\n");
    }
    *cookie = 0;
    *lockstate = ORV_RWLOCK_ASYNC_STATE_NOT_HELD;
}

/* ---- holder assertions ----------------------------------------------------- */

/* Mutex held. */
static int orv_rwlock_async_assert_lock_held_internal(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query,
                                                      const char *file, int line)
{
    // Looks only at holders, not at queued requests, so the cookie of a request still waiting
    // counts as not held.
    int lock_is_held = 0;
    if (lock->current_lockers.head != nullptr) {
        ORV_ASSERT_TAG(lock->current_lockers.tail != nullptr, "lock->current_lockers.tail != ((void *)0)");
        // Real cookies are not 0, so 0 is free to mean "held by anyone".
        if (cookie == 0) {
            lock_is_held = 1;
        } else {
            for (orv_rwlock_async_waiter_t *w = lock->current_lockers.head; w != nullptr; w = w->next)
                if (w->cookie == cookie) {
                    lock_is_held = 1;
                    break;
                }
        }
    }
    if (!lock_is_held && !query)
        orv_assert_failed("lock_is_held", nullptr, file, line);
    return lock_is_held;
}

// Without query a missing hold is reported by the internal check, and the return value carries no
// information.
int _orv_rwlock_async_assert_lock_held(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query, const char *file,
                                       int line)
{
    if (!started())
        return 0;
    orv_mutex_lock(&lock->mutex);
    int held = orv_rwlock_async_assert_lock_held_internal(lock, cookie, query, file, line);
    orv_mutex_unlock(&lock->mutex);
    return query ? held : 0;
}

// The cookie shows that the caller holds the lock, and the writer field shows in which mode. One
// field is enough, as readers and a writer do not hold together.
int _orv_rwlock_async_assert_write_lock_held(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query,
                                             const char *file, int line)
{
    if (!started())
        return 0;
    orv_mutex_lock(&lock->mutex);
    int held = orv_rwlock_async_assert_lock_held_internal(lock, cookie, query, file, line);
    int result = 0;
    // A missing hold was already reported by the internal check, so the mode is tested only for an
    // existing hold.
    if (query)
        result = held ? (int)lock->writer : 0;
    else if (held && !lock->writer)
        orv_assert_failed("lock->writer", nullptr, file, line);
    orv_mutex_unlock(&lock->mutex);
    return result;
}

// The counterpart for readers: the hold is found by cookie, and its mode is taken from the reader
// count.
int _orv_rwlock_async_assert_read_lock_held(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query,
                                            const char *file, int line)
{
    if (!started())
        return 0;
    orv_mutex_lock(&lock->mutex);
    int held = orv_rwlock_async_assert_lock_held_internal(lock, cookie, query, file, line);
    int result = 0;
    if (query)
        result = held && lock->n_readers > 0 ? 1 : 0;
    else if (held && lock->n_readers == 0)
        orv_assert_failed("lock->n_readers > 0", nullptr, file, line);
    orv_mutex_unlock(&lock->mutex);
    return result;
}

int _orv_rwlock_async_assert_lock_not_held(orv_rwlock_async_t *lock, int query, const char *file, int line)
{
    if (!started())
        return 0;
    orv_mutex_lock(&lock->mutex);
    // Uses the counts rather than the holder list. The answer is a snapshot, as the mutex is
    // released before it is used and another thread may take the lock right after.
    const int lock_is_held = lock->n_readers > 0 || lock->writer;
    orv_mutex_unlock(&lock->mutex);
    if (query)
        return !lock_is_held;
    if (lock_is_held)
        orv_assert_failed("!lock_is_held", nullptr, file, line);
    return 0;
}
