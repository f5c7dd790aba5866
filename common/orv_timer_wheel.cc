/*
 * Three-level timer wheels; see the header for the bucket invariants.
 * Bucket numbers are always taken modulo the level's bucket count, which
 * is a power of two.
 */
#include "common/orv_timer_wheel.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_timeout_clock.h"

// Advances, walks and tears down the timer wheels whose insert and remove are inline in the
// header. A run steps level 1 bucket by bucket and hands each non-empty chain to the owner's
// procedure; the two coarse levels step by inserting their bucket's elements again, so that these
// sink to finer levels as their time comes near. A level's cursor and its next bucket time must
// move together, since insert computes the bucket from both. List links name owner elements, so
// the embedded wheel element is found by adding field_offset.
static orv_timer_wheel_elem_t *orv_timer_wheel_elem(const orv_timer_wheel_t *tw, void *item)
{
    return (orv_timer_wheel_elem_t *)((char *)item + tw->field_offset);
}

/* The smallest power of two above n (1 for 0). */
static orv_uint32_t orv_timer_wheel_pow2_above(orv_uint32_t n)
{
    orv_uint32_t p = 1;
    // Strictly above n: 3 gives 4, but 4 gives 8.
    while (p <= n)
        p <<= 1;
    return p;
}

// Exact for powers of two: 8 goes to 4, 2, 1 and gives 3. Any other value above 1 trips the
// assertion on its way down, as 12 does at 3.
static orv_uint32_t orv_timer_wheel_log2(orv_uint32_t x)
{
    orv_uint32_t shift = 0;
    while (x > 1) {
        ORV_ASSERT(!((x & 1) && (x > 1)));
        x >>= 1;
        shift++;
    }
    return shift;
}

static void orv_timer_wheel_set_times(orv_timer_wheel_t *tw)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    // Each time lies one step ahead of now: at second 100 with a step of 1 it is 101, so the
    // cursor bucket takes everything before 101. The cast comes first so that the sum is made in
    // 64 bits.
    tw->next_bucket_time_1 = (orv_uint64_t)now.ts_sec + tw->gran_sec_1;
    tw->next_bucket_time_2 = (orv_uint64_t)now.ts_sec + tw->gran_sec_2;
    tw->next_bucket_time_3 = (orv_uint64_t)now.ts_sec + tw->gran_sec_3;
}

// Also used on a half-built wheel, where a level not yet allocated is null and skipped;
// num_buckets must be set by then, as it gives the sizes.
static void orv_timer_wheel_free(orv_timer_wheel_t *tw)
{
    for (int i = 0; i < ORV_TIMER_WHEEL_LEVELS; i++) {
        if (tw->wheel[i] != nullptr)
            orv_free(tw->wheel[i], tw->num_buckets[i] * sizeof(orv_list_dl_holder_t), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    orv_free(tw, sizeof(*tw), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t _orv_timer_wheel_create(orv_vmoffset_t field_offset, orv_timespec_sec_t gran_sec_1,
                                     orv_timespec_sec_t gran_sec_2, orv_timespec_sec_t gran_sec_3,
                                     orv_uint32_t num_buckets_3, orv_timespec_sec_t advance_notice,
                                     orv_timer_wheel_timeout_proc_t proc, orv_mutex_t *assert_mutex,
                                     orv_timer_wheel_t **tw_out, const char *file, int line)
{
    ORV_ASSERT(gran_sec_1 != 0);
    *tw_out = nullptr;
    auto *tw = (orv_timer_wheel_t *)_orv_malloc_proc(sizeof(orv_timer_wheel_t), ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN,
                                                     file, line);
    if (tw == nullptr)
        return ORV_E_NOMEM;
    memset(tw, 0, sizeof(*tw));
    tw->field_offset = field_offset;
    tw->proc = proc;
    tw->advance_notice = advance_notice;
    tw->gran_sec_1 = gran_sec_1;
    tw->gran_sec_2 = gran_sec_2;
    tw->gran_sec_3 = gran_sec_3;
    // Level 1 must reach from the due bucket up to next_bucket_time_2 without wrapping onto
    // itself. Steps of 1 and 8 seconds ask for 10 buckets, which becomes 16; a power of two is
    // needed because bucket numbers are masked.
    tw->num_buckets[0] = orv_timer_wheel_pow2_above(gran_sec_2 / gran_sec_1 + 2);
    tw->num_buckets[1] = orv_timer_wheel_pow2_above(gran_sec_3 / gran_sec_2 + 1);
    tw->num_buckets[2] = orv_timer_wheel_pow2_above(num_buckets_3);
    // Insert shifts by these instead of dividing, hence the rule that both coarse steps are powers
    // of two; gran_sec_1 is divided by and need not be one.
    tw->bucket_shift_2 = orv_timer_wheel_log2(gran_sec_2);
    tw->bucket_shift_3 = orv_timer_wheel_log2(gran_sec_3);
    tw->assert_mutex = assert_mutex;
    for (int i = 0; i < ORV_TIMER_WHEEL_LEVELS; i++) {
        size_t size = tw->num_buckets[i] * sizeof(orv_list_dl_holder_t);
        tw->wheel[i] = (orv_list_dl_holder_t *)_orv_malloc_proc(size, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, file, line);
        if (tw->wheel[i] == nullptr) {
            orv_timer_wheel_free(tw);
            return ORV_E_NOMEM;
        }
        for (orv_uint32_t j = 0; j < tw->num_buckets[i]; j++)
            _orv_list_dl_create_static(field_offset + offsetof(orv_timer_wheel_elem_t, list_elem),
                                       ORV_LIST_DL_FLAG_STATIC, &tw->wheel[i][j], file, line);
    }
    orv_timer_wheel_set_times(tw);
    *tw_out = tw;
    return ORV_OK;
}

/* Level 1 steps once: its cursor bucket is detached whole and handed to
 * the expiry procedure, which may release the owner's lock; the wheel is
 * consistent before the call. */
static void orv_timer_wheel_step_level_1(orv_timer_wheel_t *tw, const orv_timespec_t *curtime)
{
    orv_list_dl_holder_t *bucket = orv_timer_wheel_bucket_at(tw, 0, 0);
    void *chain = bucket->head;
    tw->num_timers -= bucket->count;
    bucket->head = bucket->tail = nullptr;
    bucket->count = 0;
    // Moved before the call, so that whatever the procedure inserts is placed by the new position
    // and not in the bucket just emptied.
    tw->cursor[0]++;
    tw->next_bucket_time_1 += tw->gran_sec_1;
    if (chain != nullptr)
        tw->proc(tw, curtime, chain);
}

/* A coarse level steps once: its cursor bucket's elements are placed again
 * by the insert rule. The bucket is emptied first, because an element
 * whose time wrapped past the level may land in it again. */
static void orv_timer_wheel_step_coarse(orv_timer_wheel_t *tw, int level, orv_uint64_t *next_time,
                                        orv_timespec_sec_t gran)
{
    orv_list_dl_holder_t pending;
    orv_list_dl_holder_t *bucket = orv_timer_wheel_bucket_at(tw, level, 0);
    _orv_list_dl_create_static(bucket->field_offset, ORV_LIST_DL_FLAG_STATIC, &pending, ORV_FILE_LINE);
    orv_list_dl_migrate_elements(bucket, &pending);
    // The insert below counts each element again.
    tw->num_timers -= pending.count;
    *next_time += gran;
    tw->cursor[level]++;
    void *item;
    while (orv_list_dl_remove_at_head(&pending, &item) == ORV_OK) {
        orv_timer_wheel_elem_t *twe = orv_timer_wheel_elem(tw, item);
        // Insert asserts that the element is in no bucket, and the move to the pending list left
        // the old name in place.
        twe->cur_list = nullptr;
        orv_timer_wheel_insert(tw, twe);
    }
}

void orv_timer_wheel_run_no_gettime(orv_timer_wheel_t *tw, const orv_timespec_t *curtime)
{
    orv_uint64_t now = curtime->ts_sec;
    if (__builtin_expect(now == ORV_TIMESPEC_LAST_SEC && curtime->ts_nsec == ORV_TIMESPEC_LAST_NSEC, 0)) {
        /* No later second follows: advance past the last second's bucket
         * on level 1, and at least one step each time, so that what an
         * expiry procedure puts back at the cursor goes out at the next
         * call rather than never. */
        now += tw->gran_sec_1;
        if (now < tw->next_bucket_time_1)
            now = tw->next_bucket_time_1;
    }
    // With nothing to hand out the cursors jump instead of stepping. For a next time of 104, a
    // step of 8 and now 121, k is 17 / 8 + 1 = 3 and the next time becomes 128, the first one
    // after now.
    if (tw->num_timers == 0) {
        orv_uint64_t *next[ORV_TIMER_WHEEL_LEVELS] = {&tw->next_bucket_time_1, &tw->next_bucket_time_2,
                                                     &tw->next_bucket_time_3};
        orv_timespec_sec_t gran[ORV_TIMER_WHEEL_LEVELS] = {tw->gran_sec_1, tw->gran_sec_2, tw->gran_sec_3};
        for (int i = 0; i < ORV_TIMER_WHEEL_LEVELS; i++) {
            if (*next[i] <= now) {
                orv_uint64_t k = (now - *next[i]) / gran[i] + 1;
                tw->cursor[i] += (orv_uint32_t)k;
                *next[i] += k * gran[i];
            }
        }
        return;
    }
    // Stops one bucket short of now. The coarse steps that follow may bring down elements that are
    // already due; those land in the cursor bucket, and the last loop hands them out in this same
    // run.
    while (now >= tw->next_bucket_time_1 + tw->gran_sec_1)
        orv_timer_wheel_step_level_1(tw, curtime);
    while (now >= tw->next_bucket_time_2)
        orv_timer_wheel_step_coarse(tw, 1, &tw->next_bucket_time_2, tw->gran_sec_2);
    while (now >= tw->next_bucket_time_3)
        orv_timer_wheel_step_coarse(tw, 2, &tw->next_bucket_time_3, tw->gran_sec_3);
    // On leaving this loop next_bucket_time_1 is later than now. What the procedure inserts as due
    // during the last step waits for the next run.
    while (now >= tw->next_bucket_time_1)
        orv_timer_wheel_step_level_1(tw, curtime);
}

void orv_timer_wheel_run(orv_timer_wheel_t *tw)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    orv_timer_wheel_run_no_gettime(tw, &now);
}

static void orv_timer_wheel_assert_empty(orv_timer_wheel_t *tw)
{
    for (int i = 0; i < ORV_TIMER_WHEEL_LEVELS; i++)
        for (orv_uint32_t j = 0; j < tw->num_buckets[i]; j++)
            ORV_ASSERT(orv_list_dl_isempty(&tw->wheel[i][j]));
    ORV_ASSERT(tw->num_timers == 0);
}

// A wheel that stood idle takes up from the present here, without stepping through the time that
// has passed.
void orv_timer_wheel_restart(orv_timer_wheel_t *tw)
{
    orv_timer_wheel_assert_empty(tw);
    memset(tw->cursor, 0, sizeof(tw->cursor));
    orv_timer_wheel_set_times(tw);
}

void orv_timer_wheel_destroy(orv_timer_wheel_t *tw)
{
    ORV_ASSERT(tw->num_timers == 0);
    orv_timer_wheel_free(tw);
}

void orv_timer_wheel_destroy_auto(void *tw) { orv_timer_wheel_destroy((orv_timer_wheel_t *)tw); }

// The position is counted from the cursor, so the wheel must not advance between calls: with 16
// buckets and the cursor at 5 the walk goes 5 to 15, then 0 to 4.
void *orv_timer_wheel_iter_next_bucket(orv_timer_wheel_t *tw, orv_timer_wheel_iter_t *twi)
{
    while (twi->cur_wheel < ORV_TIMER_WHEEL_LEVELS) {
        while (twi->cur_bucket < tw->num_buckets[twi->cur_wheel]) {
            // The count moves on before the return, so the next call resumes behind this bucket.
            orv_list_dl_holder_t *bucket = orv_timer_wheel_bucket_at(tw, (int)twi->cur_wheel, twi->cur_bucket++);
            if (bucket->head != nullptr)
                return bucket->head;
        }
        twi->cur_wheel++;
        twi->cur_bucket = 0;
    }
    return nullptr;
}

void _orv_timer_wheel_list_sanity(orv_timer_wheel_t *, const char *, int) {}
