/* Operation statistics counters; see common/orv_opstat.h for the locking. */
#include "common/orv_opstat.h"

#include "common/orv_time.h"

// Brackets an operation between two cycle-counter readings and adds the difference to the totals
// of its outcome. Each begin is matched by one end or one abort; an end leaves started alone, so
// started minus both outcome counts is what still runs, and the reset relies on that.
void orv_opstat_begin_op(orv_timer_cc64_t *timer, orv_opstat_t *opstat)
{
    if (timer != nullptr)
        timer->start.cc = orv_sys_read_cycle_counter_64();
    if (opstat != nullptr)
        __atomic_fetch_add(&opstat->started, 1, __ATOMIC_SEQ_CST);
}

void orv_opstat_end_op(orv_timer_cc64_t *timer, orv_opstat_t *opstat, orv_bool_t successful)
{
    if (timer != nullptr)
        timer->end.cc = orv_sys_read_cycle_counter_64();
    orv_opstat_end_op_notimer(timer, opstat, successful);
}

void orv_opstat_end_op_notimer(const orv_timer_cc64_t *timer, orv_opstat_t *opstat, orv_bool_t successful)
{
    if (opstat == nullptr)
        return;
    // Without a timer the duration is 0, which still counts the operation but cannot raise the
    // longest or change the cumulative.
    orv_uint64_t duration = timer != nullptr ? timer->end.cc - timer->start.cc : 0;
    orv_opcount_t &count = successful ? opstat->successful : opstat->unsuccessful;
    orv_uint64_t &longest = successful ? opstat->longest_successful : opstat->longest_unsuccessful;
    orv_uint64_t &cumulative = successful ? opstat->cumulative_successful : opstat->cumulative_unsuccessful;
    /* Relaxed loads and stores: the same plain moves as before, so two
     * ends at once may still lose one's update, but they are no data race
     * for the compiler or a race checker to act on. */
    __atomic_store_n(&count, __atomic_load_n(&count, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    if (duration > __atomic_load_n(&longest, __ATOMIC_RELAXED))
        __atomic_store_n(&longest, duration, __ATOMIC_RELAXED);
    __atomic_store_n(&cumulative, __atomic_load_n(&cumulative, __ATOMIC_RELAXED) + duration, __ATOMIC_RELAXED);
}

void orv_opstat_abort_op(orv_opstat_t *opstat)
{
    // Undoes the begin's increment; otherwise the dropped operation would look in flight at every
    // later reset.
    if (opstat != nullptr)
        __atomic_fetch_sub(&opstat->started, 1, __ATOMIC_SEQ_CST);
}

// Accumulates onto what sum already holds, so the caller must initialise sum before the first
// addend.
void orv_opstat_add(orv_opstat_t *sum, const orv_opstat_t *addend)
{
    sum->started += addend->started;
    sum->successful += addend->successful;
    sum->unsuccessful += addend->unsuccessful;
    sum->longest_successful += addend->longest_successful;
    sum->longest_unsuccessful += addend->longest_unsuccessful;
    sum->cumulative_successful += addend->cumulative_successful;
    sum->cumulative_unsuccessful += addend->cumulative_unsuccessful;
}

void orv_opstat_reset(orv_opstat_t *opstat)
{
    orv_uint64_t finished = opstat->successful + opstat->unsuccessful;
    // With started 10, successful 6 and unsuccessful 1, 3 carry over to match their later ends;
    // the comparison keeps the unsigned subtraction from wrapping.
    orv_uint64_t in_flight = opstat->started > finished ? opstat->started - finished : 0;
    *opstat = orv_opstat_t{};
    opstat->started = in_flight;
}
