/* Codec and log line of the timed operation statistic (see the header). */
#include "common/orv_opstat.h"

static void orv_opstat_put_le64(orv_uint8_t *p, orv_uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (orv_uint8_t)(v >> (8 * i));
}

static orv_uint64_t orv_opstat_get_le64(const orv_uint8_t *p)
{
    orv_uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= (orv_uint64_t)p[i] << (8 * i);
    return v;
}

void orv_opstat_t_marshall(const orv_opstat_t *in, orv_uint8_t *out)
{
    const orv_uint64_t fields[7] = {in->started,           in->successful,           in->unsuccessful,
                                    in->longest_successful, in->longest_unsuccessful, in->cumulative_successful,
                                    in->cumulative_unsuccessful};
    for (int i = 0; i < 7; i++)
        orv_opstat_put_le64(out + 8 * i, fields[i]);
}

void orv_opstat_t_unmarshall(const orv_uint8_t *in, orv_opstat_t *out)
{
    out->started = orv_opstat_get_le64(in);
    out->successful = orv_opstat_get_le64(in + 8);
    out->unsuccessful = orv_opstat_get_le64(in + 16);
    out->longest_successful = orv_opstat_get_le64(in + 24);
    out->longest_unsuccessful = orv_opstat_get_le64(in + 32);
    out->cumulative_successful = orv_opstat_get_le64(in + 40);
    out->cumulative_unsuccessful = orv_opstat_get_le64(in + 48);
}

void orv_opstat_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_opstat_t *opstat)
{
    /* Durations stay in ticks until the time services give their rate. */
    orv_log(priority, flags, "%s suc ~5lu / unsuc ~5lu / started ~5lu  longest ~lu / ~lu  cumulative ~lu / ~lu\n",
            prefix, opstat->successful, opstat->unsuccessful, opstat->started, opstat->longest_successful,
            opstat->longest_unsuccessful, opstat->cumulative_successful, opstat->cumulative_unsuccessful);
}
