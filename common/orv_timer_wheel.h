/*
 * Three-level timer wheels of one-second precision. Each level is a ring
 * of buckets (doubly linked lists) of growing granularity; inserting and
 * removing are constant time, and an advance touches an element once per
 * level it passes through.
 *
 * Invariants:
 * - The wheel has no lock: its owner serialises every call with its own.
 * - An element is in at most one bucket, named by its `cur_list` (null when
 *   it is in none); `num_timers` counts the elements in buckets.
 * - The level-1 bucket at the cursor holds every time before
 *   `next_bucket_time_1`; the bucket k further on holds the gran_sec_1
 *   seconds from next_bucket_time_1 + (k - 1) * gran_sec_1. Levels 2 and 3
 *   hold coarser spans counted from their own next bucket times; times
 *   beyond level 3 wrap and are sorted again when their bucket comes up.
 * - An element of second S is handed to the expiry procedure by the first
 *   advance to a time at or after S + 1 (less the advance notice); at the
 *   clock's last instant every element is due (those of its last second,
 *   where held deadlines sit, have no S + 1 to wait for).
 * - The next bucket times are counted in 64 bits: near the clock's end
 *   they pass its last second, and a 32-bit sum wrapped to a time long
 *   gone that the advance loops could never pass.
 */
#pragma once

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

#define ORV_TIMER_WHEEL_LEVELS 3

/* Embedded in the owner's element at the wheel's field_offset. */
typedef struct orv_timer_wheel_elem_s {
    orv_list_dl_t list_elem;
    orv_list_dl_holder_t *cur_list;
    orv_timespec_sec_t timeout_time_sec; /* set by the owner before every insert */
} orv_timer_wheel_elem_t;

typedef struct orv_timer_wheel_s orv_timer_wheel_t;

/* Called with the chain of elements whose level-1 bucket came due: twe_list
 * is the first owner element, the next ones follow through each element's
 * list_elem.next, the last has null. The elements still name their old
 * bucket in cur_list; the procedure must clear it before inserting one
 * again. It may release and retake the owner's lock. */
typedef void (*orv_timer_wheel_timeout_proc_t)(orv_timer_wheel_t *tw, const orv_timespec_t *cur_time,
                                               void *twe_list);

struct orv_timer_wheel_s {
    orv_vmoffset_t field_offset;
    orv_timer_wheel_timeout_proc_t proc;
    orv_timespec_sec_t advance_notice;
    orv_uint64_t next_bucket_time_1;
    orv_uint64_t next_bucket_time_2;
    orv_uint64_t next_bucket_time_3;
    orv_timespec_sec_t gran_sec_1;
    orv_timespec_sec_t gran_sec_2;
    orv_timespec_sec_t gran_sec_3;
    orv_uint32_t num_buckets[ORV_TIMER_WHEEL_LEVELS];
    orv_uint32_t bucket_shift_2;
    orv_uint32_t bucket_shift_3;
    orv_list_dl_holder_t *wheel[ORV_TIMER_WHEEL_LEVELS];
    orv_uint32_t cursor[ORV_TIMER_WHEEL_LEVELS];
    orv_mutex_t *assert_mutex; /* the owner's lock, for consistency checks; may be null */
    orv_uint32_t num_timers;
};

typedef struct orv_timer_wheel_iter_s {
    orv_uint32_t cur_wheel;
    orv_uint32_t cur_bucket; /* buckets of cur_wheel already visited, counted from its cursor */
} orv_timer_wheel_iter_t;

/* A new empty wheel in *tw_out (main pool): 0, or 5 with nothing kept.
 * gran_sec_2 and gran_sec_3 must be powers of two (asserted). */
orv_status_t _orv_timer_wheel_create(orv_vmoffset_t field_offset, orv_timespec_sec_t gran_sec_1,
                                     orv_timespec_sec_t gran_sec_2, orv_timespec_sec_t gran_sec_3,
                                     orv_uint32_t num_buckets_3, orv_timespec_sec_t advance_notice,
                                     orv_timer_wheel_timeout_proc_t proc, orv_mutex_t *assert_mutex,
                                     orv_timer_wheel_t **tw_out, const char *file, int line);
#define orv_timer_wheel_create(off, g1, g2, g3, nb3, notice, proc, mtx, twp) \
    _orv_timer_wheel_create((off), (g1), (g2), (g3), (nb3), (notice), (proc), (mtx), (twp), ORV_FILE_LINE)

/* The element (owner element at field_offset) must be in no bucket. */
static inline void orv_timer_wheel_insert(orv_timer_wheel_t *tw, orv_timer_wheel_elem_t *elem);
/* 8 when the element is in no bucket, else 0. */
static inline orv_status_t orv_timer_wheel_remove(orv_timer_wheel_t *tw, orv_timer_wheel_elem_t *elem);
/* Advance to curtime (or to now), handing every level-1 bucket that came
 * due and is not empty to the expiry procedure. */
void orv_timer_wheel_run_no_gettime(orv_timer_wheel_t *tw, const orv_timespec_t *curtime);
void orv_timer_wheel_run(orv_timer_wheel_t *tw);
/* Only for an empty wheel (asserted): cursors to 0, times from now. */
void orv_timer_wheel_restart(orv_timer_wheel_t *tw);
/* Only for an empty wheel (asserted). */
void orv_timer_wheel_destroy(orv_timer_wheel_t *tw);
void orv_timer_wheel_destroy_auto(void *tw);
/* From an iterator of {0, 0}: the first owner element of the next
 * non-empty bucket (level 1 from its cursor through the whole level, then
 * level 2, then level 3), or null when every bucket was visited. */
void *orv_timer_wheel_iter_next_bucket(orv_timer_wheel_t *tw, orv_timer_wheel_iter_t *twi);
/* Nothing in this build. */
void _orv_timer_wheel_list_sanity(orv_timer_wheel_t *tw, const char *file, int line);

/* ---- insert and remove, inline ----------------------------------------- */

/* Arming and cancelling a deadline is the wheel's hot path: both are a
 * few pointer stores on one bucket, written here against the bucket's
 * list layout (links name owner elements, the list at the wheel's
 * field_offset) rather than through the list layer's calls. */

/* Takes the offset, read once by the caller: the stores through links may
 * alias the wheel record, and the compiler would read it again each time. */
static inline orv_list_dl_t *orv_timer_wheel_link_of(orv_vmoffset_t field_offset, void *item)
{
    return (orv_list_dl_t *)((char *)item + field_offset);
}

static inline orv_list_dl_holder_t *orv_timer_wheel_bucket_at(orv_timer_wheel_t *tw, int level, orv_uint32_t offset)
{
    return &tw->wheel[level][(tw->cursor[level] + offset) & (tw->num_buckets[level] - 1)];
}

static inline void orv_timer_wheel_insert(orv_timer_wheel_t *tw, orv_timer_wheel_elem_t *twe)
{
    ORV_ASSERT(twe->cur_list == ((void *)0));
    orv_timespec_sec_t t = twe->timeout_time_sec > tw->advance_notice ? twe->timeout_time_sec - tw->advance_notice : 0;
    orv_vmoffset_t field_offset = tw->field_offset;
    void *item = (char *)twe - field_offset;
    orv_list_dl_holder_t *bucket;
    if (t < tw->next_bucket_time_1) {
        /* Due already: at the tail, after what came due before it. */
        bucket = orv_timer_wheel_bucket_at(tw, 0, 0);
        twe->list_elem.next = nullptr;
        twe->list_elem.prev = bucket->tail;
        if (bucket->tail != nullptr)
            orv_timer_wheel_link_of(field_offset, bucket->tail)->next = item;
        else
            bucket->head = item;
        bucket->tail = item;
    } else {
        /* Most wheels step by one second: no division for them. */
        orv_timespec_sec_t ahead = (orv_timespec_sec_t)(t - tw->next_bucket_time_1);
        if (t < tw->next_bucket_time_2)
            bucket = orv_timer_wheel_bucket_at(tw, 0, (tw->gran_sec_1 == 1 ? ahead : ahead / tw->gran_sec_1) + 1);
        else if (t < tw->next_bucket_time_3)
            bucket = orv_timer_wheel_bucket_at(tw, 1,
                                               (orv_uint32_t)((t - tw->next_bucket_time_2) >> tw->bucket_shift_2));
        else
            bucket = orv_timer_wheel_bucket_at(tw, 2,
                                               (orv_uint32_t)((t - tw->next_bucket_time_3) >> tw->bucket_shift_3));
        twe->list_elem.prev = nullptr;
        twe->list_elem.next = bucket->head;
        if (bucket->head != nullptr)
            orv_timer_wheel_link_of(field_offset, bucket->head)->prev = item;
        else
            bucket->tail = item;
        bucket->head = item;
    }
    bucket->count++;
    twe->cur_list = bucket;
    tw->num_timers++;
}

static inline orv_status_t orv_timer_wheel_remove(orv_timer_wheel_t *tw, orv_timer_wheel_elem_t *twe)
{
    orv_list_dl_holder_t *bucket = twe->cur_list;
    if (bucket == nullptr)
        return ORV_E_NOT_FOUND;
    orv_vmoffset_t field_offset = tw->field_offset;
    void *item = (char *)twe - field_offset;
    void *prev = twe->list_elem.prev, *next = twe->list_elem.next;
    /* An element that names a bucket but is not linked in it (one the
     * expiry procedure was handed) leaves the bucket alone. */
    if (prev != nullptr || bucket->head == item) {
        if (prev != nullptr)
            orv_timer_wheel_link_of(field_offset, prev)->next = next;
        else
            bucket->head = next;
        if (next != nullptr)
            orv_timer_wheel_link_of(field_offset, next)->prev = prev;
        else
            bucket->tail = prev;
        bucket->count--;
    }
    twe->list_elem.next = twe->list_elem.prev = nullptr;
    twe->cur_list = nullptr;
    tw->num_timers--;
    return ORV_OK;
}
