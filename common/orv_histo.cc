/*
 * Histograms.
 */
#include "common/orv_histo.h"

#include <string.h>

#include "common/orv_error.h"

orv_status_t orv_histo_create(orv_histo_t *histogram, orv_uint32_t min, orv_uint32_t max, orv_uint32_t buckets)
{
    memset(histogram, 0, sizeof(*histogram));
    histogram->min = min;
    histogram->max = max - 1;
    if (buckets == 0)
        buckets = 10;
    if (buckets > ORV_HISTO_MAX_BUCKETS)
        return ORV_E_HISTOGRAM_BUCKETS;
    histogram->increment = (max - min) / buckets;
    if (histogram->increment == 0)
        return ORV_E_INVAL;
    histogram->num_buckets = buckets;
    histogram->min_val = 0xffffffffu;
    return ORV_OK;
}

void orv_histo_add(orv_histo_t *h, orv_uint32_t value)
{
    if (value < h->min_val)
        h->min_val = value;
    if (value > h->max_val)
        h->max_val = value;
    h->total += value;
    h->count++;
    if (value < h->min) {
        h->count_exceeding_min++;
        h->total_exceeding_min += value;
    } else if (value > h->max) {
        h->count_exceeding_max++;
        h->total_exceeding_max += value;
    } else {
        h->total_in += value;
        h->count_in++;
        orv_uint32_t b = (value - h->min) / h->increment;
        if (b >= h->num_buckets)
            b = h->num_buckets - 1;
        h->buckets[b]++;
    }
}

template <typename T> static void orv_histo_radd(T *field, orv_uint64_t value)
{
    __atomic_fetch_add(field, (T)value, __ATOMIC_RELAXED);
}

void orv_histo_add_relaxed(orv_histo_t *h, orv_uint32_t value)
{
    if (value < __atomic_load_n(&h->min_val, __ATOMIC_RELAXED))
        __atomic_store_n(&h->min_val, value, __ATOMIC_RELAXED);
    if (value > __atomic_load_n(&h->max_val, __ATOMIC_RELAXED))
        __atomic_store_n(&h->max_val, value, __ATOMIC_RELAXED);
    orv_histo_radd(&h->total, value);
    orv_histo_radd(&h->count, 1);
    if (value < h->min) {
        orv_histo_radd(&h->count_exceeding_min, 1);
        orv_histo_radd(&h->total_exceeding_min, value);
    } else if (value > h->max) {
        orv_histo_radd(&h->count_exceeding_max, 1);
        orv_histo_radd(&h->total_exceeding_max, value);
    } else {
        orv_histo_radd(&h->total_in, value);
        orv_histo_radd(&h->count_in, 1);
        orv_uint32_t b = (value - h->min) / h->increment;
        if (b >= h->num_buckets)
            b = h->num_buckets - 1;
        orv_histo_radd(&h->buckets[b], 1);
    }
}

void orv_histo_zero(orv_histo_t *h)
{
    orv_uint32_t min = h->min, max = h->max, increment = h->increment, num_buckets = h->num_buckets;
    memset(h, 0, sizeof(*h));
    h->min = min;
    h->max = max;
    h->increment = increment;
    h->num_buckets = num_buckets;
    h->min_val = 0xffffffffu;
}

static orv_uint64_t orv_histo_average(orv_uint64_t total, orv_uint64_t count)
{
    return count == 0 ? 0 : total / count;
}

void orv_histo_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_histo_t *h)
{
    orv_log(priority, flags,
            "+++ %s +++\n      min ~-15u     max ~-15u  increment ~-15u\n    count ~-15lu   total ~-15lu    average "
            "~-15lu\n  min_val ~-15u max_val ~-15u\n\n           in:  count ~-12lu total ~-12lu average "
            "~-12lu\nexceeding_max:  count ~-12u total ~-12lu average ~-12lu\nexceeding_min:  count ~-12u total "
            "~-12lu average ~-12lu\n\n",
            prefix, h->min, h->max, h->increment, h->count, h->total, orv_histo_average(h->total, h->count),
            h->min_val, h->max_val, h->count_in, h->total_in, orv_histo_average(h->total_in, h->count_in),
            h->count_exceeding_max, h->total_exceeding_max,
            orv_histo_average(h->total_exceeding_max, h->count_exceeding_max), h->count_exceeding_min,
            h->total_exceeding_min, orv_histo_average(h->total_exceeding_min, h->count_exceeding_min));
    /* A record decoded from a statistics reply or file may say more buckets
     * than it has room for: print only the ones it holds. */
    const orv_uint32_t room = (orv_uint32_t)(sizeof(h->buckets) / sizeof(h->buckets[0]));
    const orv_uint32_t n = h->num_buckets < room ? h->num_buckets : room;
    for (orv_uint32_t i = 0; i < n; i++)
        orv_log(priority, flags, "~6u:~-6u\n", i * h->increment, h->buckets[i]);
    orv_log(priority, flags, "\n");
}
