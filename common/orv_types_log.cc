/* Printers of time stamps and operation statistics records. */
#include "common/orv_types_log.h"

#include "common/orv_assert.h"
#include "common/orv_common.h"

// Turns cycle counts into seconds and nanoseconds and writes records through orv_log, one line per
// record. The longest and the average durations of a statistics record both pass through the same
// conversion, so they depend on the global cycle rate being set before anything is printed. The
// printers keep no state and hand the formatter addresses of time values.
orv_timespec_t orv_opstat_cycles_to_timespec(orv_uint64_t cycles)
{
    orv_timespec_t ts = {0, 0};
    orv_uint64_t rate = orv_timer_cycles_per_sec_64;
    if (rate == 0)
        return ts;
    ts.ts_sec = (orv_timespec_sec_t)(cycles / rate);
    // The product is widened to 128 bits because a remainder times 10^9 can exceed 64 bits at a
    // high rate. With rate 2000000000, 5000000000 cycles give 2 s and 500000000 ns.
    ts.ts_nsec = (orv_timespec_nsec_t)((unsigned __int128)(cycles % rate) * 1000000000u / rate);
    return ts;
}

void orv_timespec_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_timespec_t *data)
{
    orv_log(priority, flags, "%s ~T\n", prefix, data);
}

void orv_rm_db_serial_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_rm_db_serial_t *data)
{
    orv_log(priority, flags, "%s ~lu\n", prefix, (unsigned long)((orv_uint64_t)data->hi << 32 | data->lo));
}

/* The mean duration of count operations that took cumulative cycles in
 * all: the total becomes a time first, which is then divided. */
static orv_timespec_t orv_opstat_average(orv_uint64_t cumulative, orv_uint64_t count)
{
    orv_timespec_t avg = {0, 0};
    if (count == 0)
        return avg;
    avg = orv_opstat_cycles_to_timespec(cumulative);
    ORV_ASSERT(avg.ts_nsec < 1000000000);
    // Joining both words before dividing carries the remainder of the seconds over: 3 s for 2
    // operations give 1 s and 500000000 ns.
    orv_uint64_t ns = ((orv_uint64_t)avg.ts_sec * 1000000000u + avg.ts_nsec) / count;
    avg.ts_sec = (orv_timespec_sec_t)(ns / 1000000000u);
    avg.ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000u);
    return avg;
}

void orv_opstat_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_opstat_t *data)
{
    orv_timespec_t longest_suc = orv_opstat_cycles_to_timespec(data->longest_successful);
    orv_timespec_t longest_unsuc = orv_opstat_cycles_to_timespec(data->longest_unsuccessful);
    orv_timespec_t avg_suc = orv_opstat_average(data->cumulative_successful, data->successful);
    orv_timespec_t avg_unsuc = orv_opstat_average(data->cumulative_unsuccessful, data->unsuccessful);
    orv_log(priority, flags, "%s suc ~5lu / unsuc ~5lu / started ~5lu  longest ~T / ~T  avg ~T / ~T\n", prefix,
            (unsigned long)data->successful, (unsigned long)data->unsuccessful, (unsigned long)data->started,
            &longest_suc, &longest_unsuc, &avg_suc, &avg_unsuc);
}
