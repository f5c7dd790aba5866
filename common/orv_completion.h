/*
 * The completion of an asynchronous operation: the procedure the caller
 * gave, in the shape its service calls back with, and the caller's two data
 * words. Every asynchronous service of the tree keeps its caller's callback
 * as one orv_completion_t and fires it through orv_completion_fire_once, so
 * a completion runs at most once and a cleared record means "already done".
 *
 * A service's callback shape becomes a completion through an adapter: a
 * make function that stores the procedure and a thunk that calls it back in
 * its own shape. The shapes so far are below; a service with a new shape
 * adds its adapter here, one make function on orv_completion_make.
 */
#pragma once

#include "common/orv_assert.h"
#include "common/orv_types.h"

struct orv_completion_t;

/* Calls c's procedure in its own shape with up to three records of the
 * service (unused ones are null) and c's data words. */
typedef void (*orv_completion_thunk_t)(const orv_completion_t *c, void *r0, void *r1, void *r2);

struct orv_completion_t {
    orv_completion_thunk_t thunk; /* null: no completion (or already fired) */
    void (*proc)(void);           /* the caller's procedure, cast back by thunk */
    void *d1;
    void *d2;
};

/* True when c holds a completion that has not fired. */
inline bool orv_completion_is_set(const orv_completion_t *c)
{
    return c != nullptr && c->thunk != nullptr;
}

inline void orv_completion_clear(orv_completion_t *c)
{
    *c = orv_completion_t{};
}

/* Fires c once: clears it first, so a second fire (or a fire on a
 * completion never set) is a programming error that asserts. The
 * procedure runs on the caller's thread. */
inline void orv_completion_fire_once(orv_completion_t *c, void *r0 = nullptr, void *r1 = nullptr,
                                     void *r2 = nullptr)
{
    ORV_ASSERT(orv_completion_is_set(c));
    if (!orv_completion_is_set(c))
        return;
    orv_completion_t copy = *c;
    orv_completion_clear(c);
    copy.thunk(&copy, r0, r1, r2);
}

/* The adapter frame: a completion of procedure fn called back by Thunk. */
template <typename Fn>
inline orv_completion_t orv_completion_make(orv_completion_thunk_t thunk, Fn fn, void *d1, void *d2)
{
    orv_completion_t c;
    c.thunk = fn != nullptr ? thunk : nullptr;
    c.proc = reinterpret_cast<void (*)(void)>(fn);
    c.d1 = d1;
    c.d2 = d2;
    return c;
}

/* ---- Adapters, one per callback shape ---- */

/* (res, d1, d2): the generic client's calls, the generic cache's
 * (record, a1, a2), the identity service's (result, u1, u2). */
template <typename R>
inline orv_completion_t orv_completion_res(void (*fn)(R *res, void *d1, void *d2), void *d1, void *d2)
{
    return orv_completion_make(
        [](const orv_completion_t *c, void *r0, void *, void *) {
            reinterpret_cast<void (*)(R *, void *, void *)>(c->proc)(static_cast<R *>(r0), c->d1, c->d2);
        },
        fn, d1, d2);
}

/* (res, rcap, d1, d2): a call with a piggy-backed read-capability result. */
template <typename R, typename C>
inline orv_completion_t orv_completion_res_rcap(void (*fn)(R *res, C *rcap, void *d1, void *d2), void *d1,
                                                void *d2)
{
    return orv_completion_make(
        [](const orv_completion_t *c, void *r0, void *r1, void *) {
            reinterpret_cast<void (*)(R *, C *, void *, void *)>(c->proc)(static_cast<R *>(r0),
                                                                         static_cast<C *>(r1), c->d1, c->d2);
        },
        fn, d1, d2);
}

/* (res, sw, rcap, d1, d2): a call with piggy-backed start-write and
 * read-capability results. */
template <typename R, typename W, typename C>
inline orv_completion_t orv_completion_res_sw_rcap(void (*fn)(R *res, W *sw, C *rcap, void *d1, void *d2),
                                                   void *d1, void *d2)
{
    return orv_completion_make(
        [](const orv_completion_t *c, void *r0, void *r1, void *r2) {
            reinterpret_cast<void (*)(R *, W *, C *, void *, void *)>(c->proc)(
                static_cast<R *>(r0), static_cast<W *>(r1), static_cast<C *>(r2), c->d1, c->d2);
        },
        fn, d1, d2);
}

/* (d1, d2, res): the winbind client's requests (user words first). */
template <typename R>
inline orv_completion_t orv_completion_words_res(void (*fn)(void *d1, void *d2, R *res), void *d1, void *d2)
{
    return orv_completion_make(
        [](const orv_completion_t *c, void *r0, void *, void *) {
            reinterpret_cast<void (*)(void *, void *, R *)>(c->proc)(c->d1, c->d2, static_cast<R *>(r0));
        },
        fn, d1, d2);
}

/* (status, d1, d2): the thread pool's completions (the work's status). */
inline orv_completion_t orv_completion_status(void (*fn)(orv_status_t status, void *d1, void *d2), void *d1,
                                              void *d2)
{
    return orv_completion_make(
        [](const orv_completion_t *c, void *r0, void *, void *) {
            reinterpret_cast<void (*)(orv_status_t, void *, void *)>(c->proc)(*static_cast<orv_status_t *>(r0),
                                                                             c->d1, c->d2);
        },
        fn, d1, d2);
}
