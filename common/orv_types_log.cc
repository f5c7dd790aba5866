/* Printers of time stamps and operation statistics records. */
#include "common/orv_types_log.h"

orv_uint64_t orv_opstat_cycles_per_sec = 0;

orv_timespec_t orv_opstat_cycles_to_timespec(orv_uint64_t cycles)
{
    orv_timespec_t ts = {0, 0};
    orv_uint64_t rate = orv_opstat_cycles_per_sec;
    if (rate == 0)
        return ts;
    ts.ts_sec = (orv_timespec_sec_t)(cycles / rate);
    ts.ts_nsec = (orv_timespec_nsec_t)((unsigned __int128)(cycles % rate) * 1000000000u / rate);
    return ts;
}

void orv_timespec_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_timespec_t *data)
{
    orv_log(priority, flags, "%s ~T\n", prefix, data);
}

void orv_opstat_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_opstat_t *data)
{
    orv_timespec_t longest_suc = orv_opstat_cycles_to_timespec(data->longest_successful);
    orv_timespec_t longest_unsuc = orv_opstat_cycles_to_timespec(data->longest_unsuccessful);
    orv_timespec_t avg_suc = orv_opstat_cycles_to_timespec(
        data->successful != 0 ? data->cumulative_successful / data->successful : 0);
    orv_timespec_t avg_unsuc = orv_opstat_cycles_to_timespec(
        data->unsuccessful != 0 ? data->cumulative_unsuccessful / data->unsuccessful : 0);
    orv_log(priority, flags, "%s suc ~5lu / unsuc ~5lu / started ~5lu  longest ~T / ~T  avg ~T / ~T\n", prefix,
            (unsigned long)data->successful, (unsigned long)data->unsuccessful, (unsigned long)data->started,
            &longest_suc, &longest_unsuc, &avg_suc, &avg_unsuc);
}
