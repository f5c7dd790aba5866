/*
 * The asynchronous reader/writer lock: for code that must not block. A
 * request that cannot be granted at once is queued; when it is granted
 * later its callback runs on a socket pool thread through alternate
 * dispatch, or, without a callback, the requester waits in place.
 * Holders are tracked by cookie, so only a holder can end its hold and a
 * hold can be asserted. Writers go before new readers; after a writer,
 * all waiting readers go before the next writer.
 *
 * The layer must be started before a lock is created and stay started
 * while locks exist; a lock must not be destroyed with waiters queued.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* The requester's record: status 79 and cookie 0 until the request is
 * queued or granted, then 0 and the request's cookie. */
typedef struct orv_rwlock_async_result_s {
    orv_status_t status;
    orv_uint64_t cookie;
} orv_rwlock_async_result_t;

/* Runs once the lock is granted, on a pool thread, with no lock held. */
typedef void (*orv_rwlock_async_callback_t)(orv_rwlock_async_result_t *result, void *arg1, void *arg2);

typedef struct orv_rwlock_async_waiter_s {
    orv_uint64_t cookie;
    orv_rwlock_async_result_t *result; /* may be null */
    orv_rwlock_async_callback_t callback; /* null: a synchronous requester */
    void *arg1;
    void *arg2;
    orv_uint32_t granted;
    orv_sock_alt_dispatch_data_t dispatch; /* runs the callback */
    struct orv_rwlock_async_waiter_s *next;
    orv_thread_id_t thread;
    const char *file;
    int line;
} orv_rwlock_async_waiter_t;

typedef struct orv_rwlock_async_queue_s {
    orv_rwlock_async_waiter_t *head;
    orv_rwlock_async_waiter_t *tail;
} orv_rwlock_async_queue_t;

typedef struct orv_rwlock_async_s {
    orv_mutex_t mutex; /* guards everything below */
    orv_cond_t cond;   /* synchronous requesters wait here */
    orv_rwlock_async_queue_t read_waiters;
    orv_rwlock_async_queue_t write_waiters;
    orv_uint32_t n_readers;
    orv_uint32_t n_waiting_readers;
    orv_uint32_t writer;
    orv_uint32_t n_consec_writers; /* writers granted in a row since readers held */
    orv_rwlock_async_queue_t current_lockers;
} orv_rwlock_async_t;

/* The caller's lock state for orv_rwlock_async_end. */
enum : orv_uint32_t {
    ORV_RWLOCK_ASYNC_STATE_NOT_HELD = 1,
    ORV_RWLOCK_ASYNC_STATE_READ = 2,
    ORV_RWLOCK_ASYNC_STATE_MODIFY = 3,
};
/* try_begin_read: also refuse while writers wait. */
#define ORV_RWLOCK_ASYNC_TRY_FLAG_NO_WAITING_WRITERS 1u

extern orv_bool_t orv_rwlock_async_is_initted;
/* Writers granted in a row while writers wait, before waiting readers go. */
extern orv_uint32_t orv_rwlock_async_max_consec_writers;

orv_status_t orv_rwlock_async_init(void);
void orv_rwlock_async_shutdown(void);
void orv_rwlock_async_shutdown_auto(void *ignored);
orv_bool_t orv_rwlock_async_check_initted(void);
orv_status_t orv_rwlock_async_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_rwlock_async_module_lock__init_once_proc(void);

/* 0; 2 when the layer is not started; a failed creation's status. */
orv_status_t _orv_rwlock_async_create(orv_rwlock_async_t *lock, const char *file, int line);
/* Nothing when the layer is not started. */
orv_status_t orv_rwlock_async_destroy(orv_rwlock_async_t *lock);
void orv_rwlock_async_destroy_auto(void *lock);

/* 0 granted (after waiting, without a callback); 55 queued: the callback
 * runs when granted, and the result record already holds the cookie;
 * 2 layer not started; 5 no waiter record. */
orv_status_t _orv_rwlock_async_begin_read(orv_rwlock_async_t *lock, void *arg1, void *arg2,
                                          orv_rwlock_async_callback_t callback, orv_rwlock_async_result_t *result,
                                          const char *file, int line);
orv_status_t _orv_rwlock_async_begin_modify(orv_rwlock_async_t *lock, void *arg1, void *arg2,
                                            orv_rwlock_async_callback_t callback,
                                            orv_rwlock_async_result_t *result, const char *file, int line);
/* 0 granted; 6 not granted; 2; 5. */
orv_status_t _orv_rwlock_async_try_begin_read(orv_rwlock_async_t *lock, orv_uint32_t flags, orv_uint64_t *cookie,
                                              const char *file, int line);
orv_status_t _orv_rwlock_async_try_begin_modify(orv_rwlock_async_t *lock, orv_uint64_t *cookie, const char *file,
                                                int line);
/* Ending with a cookie that does not hold the lock panics. */
void _orv_rwlock_async_end_read(orv_rwlock_async_t *lock, orv_uint64_t cookie, const char *file, int line);
void _orv_rwlock_async_end_modify(orv_rwlock_async_t *lock, orv_uint64_t cookie, const char *file, int line);
/* Ends the hold *lockstate names, then sets *cookie 0 and *lockstate 1. */
void _orv_rwlock_async_end(orv_rwlock_async_t *lock, orv_uint64_t *cookie, orv_uint32_t *lockstate,
                           const char *file, int line);

/* With query set: 1 when held (by cookie; 0 = anyone), else 0. Without:
 * an assertion; 0. */
int _orv_rwlock_async_assert_lock_held(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query, const char *file,
                                       int line);
int _orv_rwlock_async_assert_write_lock_held(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query,
                                             const char *file, int line);
int _orv_rwlock_async_assert_read_lock_held(orv_rwlock_async_t *lock, orv_uint64_t cookie, int query,
                                            const char *file, int line);
/* With query set: 1 when neither readers nor a writer hold. */
int _orv_rwlock_async_assert_lock_not_held(orv_rwlock_async_t *lock, int query, const char *file, int line);

#define orv_rwlock_async_create(l) _orv_rwlock_async_create((l), ORV_FILE_LINE)
#define orv_rwlock_async_begin_read(l, a1, a2, cb, res) \
    _orv_rwlock_async_begin_read((l), (a1), (a2), (cb), (res), ORV_FILE_LINE)
#define orv_rwlock_async_begin_modify(l, a1, a2, cb, res) \
    _orv_rwlock_async_begin_modify((l), (a1), (a2), (cb), (res), ORV_FILE_LINE)
#define orv_rwlock_async_try_begin_read(l, fl, ck) _orv_rwlock_async_try_begin_read((l), (fl), (ck), ORV_FILE_LINE)
#define orv_rwlock_async_try_begin_modify(l, ck) _orv_rwlock_async_try_begin_modify((l), (ck), ORV_FILE_LINE)
#define orv_rwlock_async_end_read(l, ck) _orv_rwlock_async_end_read((l), (ck), ORV_FILE_LINE)
#define orv_rwlock_async_end_modify(l, ck) _orv_rwlock_async_end_modify((l), (ck), ORV_FILE_LINE)
#define orv_rwlock_async_end(l, ckp, stp) _orv_rwlock_async_end((l), (ckp), (stp), ORV_FILE_LINE)
#define orv_rwlock_async_assert_lock_held(l, ck, q) _orv_rwlock_async_assert_lock_held((l), (ck), (q), ORV_FILE_LINE)
#define orv_rwlock_async_assert_write_lock_held(l, ck, q) \
    _orv_rwlock_async_assert_write_lock_held((l), (ck), (q), ORV_FILE_LINE)
#define orv_rwlock_async_assert_read_lock_held(l, ck, q) \
    _orv_rwlock_async_assert_read_lock_held((l), (ck), (q), ORV_FILE_LINE)
#define orv_rwlock_async_assert_lock_not_held(l, q) _orv_rwlock_async_assert_lock_not_held((l), (q), ORV_FILE_LINE)

/* For tests: the cookie counter (taken under its spin lock). */
void orv_rwlock_async_cookie_set(orv_uint64_t value);
