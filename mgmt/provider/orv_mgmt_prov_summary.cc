/* The average, histogram and time summaries. */
#include "mgmt/provider/orv_mgmt_prov_summary.h"

#include <string.h>

#include "common/orv_assert.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_value_math.h"

/* Adds sample and its square to sum and sq in the sample's width. */
static void add_sum_and_square(orv_mgmt_value_t *sum, orv_mgmt_value_t *sq, const orv_mgmt_value_t *sample)
{
    // The type is taken from each sample, as the sums start zeroed and are zeroed again on reset.
    // The arithmetic stays in the sample's width, so it can wrap: a UINT16 sample of 300 has the
    // square 90000, which adds 24464 to sq.
    sum->type = sample->type;
    sq->type = sample->type;
    orv_mgmt_value_t s = *sample;
    orv_mgmt_prov_by_number_type(sample->type, [&](auto zero) {
        using T = decltype(zero);
        T v = orv_mgmt_prov_arm<T>(s);
        orv_mgmt_prov_arm<T>(*sum) = orv_mgmt_prov_wadd(orv_mgmt_prov_arm<T>(*sum), v);
        orv_mgmt_prov_arm<T>(*sq) = orv_mgmt_prov_wadd(orv_mgmt_prov_arm<T>(*sq), orv_mgmt_prov_wmul(v, v));
    });
}

/* avg = sum / count, variance = sq / count - avg * avg, in sum's width;
 * both 0 for no samples. */
static void fill_moments(const orv_mgmt_value_t &sum, const orv_mgmt_value_t &sq, orv_uint32_t count,
                         orv_mgmt_value_t *avg, orv_mgmt_value_t *variance)
{
    memset(avg, 0, sizeof(*avg));
    memset(variance, 0, sizeof(*variance));
    // The type is set before the early return, so a record without samples still carries the type
    // of its sum.
    avg->type = variance->type = sum.type;
    if (count == 0)
        return;
    orv_mgmt_value_t s = sum, q = sq;
    orv_mgmt_prov_by_number_type(sum.type, [&](auto zero) {
        using T = decltype(zero);
        // Samples 2 and 4 give sum 6, sq 20 and count 2, so a is 3 and the variance is 20 / 2 - 3
        // * 3 = 1. For integer types each division drops its remainder, so both results can be
        // approximate.
        T a = orv_mgmt_prov_wdiv(orv_mgmt_prov_arm<T>(s), count);
        orv_mgmt_prov_arm<T>(*avg) = a;
        orv_mgmt_prov_arm<T>(*variance) =
            orv_mgmt_prov_wsub(orv_mgmt_prov_wdiv(orv_mgmt_prov_arm<T>(q), count), orv_mgmt_prov_wmul(a, a));
    });
}

static orv_mgmt_tracked_value_t *new_tracked(orv_uint32_t kind)
{
    orv_mgmt_tracked_value_t *tv = orv_mgmt_prov_array_new<orv_mgmt_tracked_value_t>(1);
    if (tv != nullptr)
        tv->type = kind;
    return tv;
}

AvgSummary::AvgSummary() { orv_mgmt_prov_gettime_wall(&period_start); }

bool AvgSummary::supportsType(orv_uint32_t type) { return orv_mgmt_prov_type_is_number(type); }

void AvgSummary::addSample(const orv_mgmt_value_t *sample)
{
    add_sum_and_square(&sum, &sum_of_squares, sample);
    count++;
}

orv_mgmt_tracked_value_t *AvgSummary::copyTrackedValue(bool reset)
{
    orv_mgmt_tracked_value_t *tv = new_tracked(ORV_MGMT_TRACKING_TYPE_AVG);
    if (tv == nullptr)
        return nullptr;
    orv_mgmt_avg_summary_t *a = &tv->value.avg;
    a->sum = sum;
    a->sum_of_squares = sum_of_squares;
    fill_moments(sum, sum_of_squares, count, &a->avg, &a->variance);
    a->count = count;
    a->start_time = period_start;
    orv_mgmt_prov_gettime_wall(&a->end_time);
    if (reset) {
        memset(&sum, 0, sizeof(sum));
        memset(&sum_of_squares, 0, sizeof(sum_of_squares));
        count = 0;
        // The next period starts at the very time this one ended, so consecutive records leave no
        // gap and do not overlap.
        period_start = a->end_time;
    }
    return tv;
}

bool orv_mgmt_prov_histogram_args_ok(const orv_mgmt_histogram_args_t *args)
{
    /* A fetch carries at most ORV_MGMT_UINT32_ARRAY_T_MAX counts: more
     * could never be sent, only allocated. */
    if (!orv_mgmt_prov_type_is_number(args->min_value.type) || args->bucket_width.type != args->min_value.type ||
        args->num_buckets == 0 || args->num_buckets > ORV_MGMT_UINT32_ARRAY_T_MAX)
        return false;
    bool zero = false;
    orv_mgmt_value_t w = args->bucket_width;
    orv_mgmt_prov_by_number_type(w.type, [&](auto z) { zero = orv_mgmt_prov_arm<decltype(z)>(w) == 0; });
    return !zero;
}

HistogramSummary::HistogramSummary(const orv_mgmt_histogram_args_t *args)
{
    if (!orv_mgmt_prov_histogram_args_ok(args))
        return; /* made() is false: never used */
    m_min_value = args->min_value;
    bucket_width = args->bucket_width;
    num_buckets = args->num_buckets;
    upper_bound.type = m_min_value.type;
    orv_mgmt_prov_by_number_type(m_min_value.type, [&](auto zero) {
        using T = decltype(zero);
        // The bound is exclusive: a minimum of 10 with 4 buckets of width 5 gives 10 + 4 * 5 = 30,
        // so 29 is the last integer counted in a bucket.
        orv_mgmt_prov_arm<T>(upper_bound) = orv_mgmt_prov_wadd(
            orv_mgmt_prov_arm<T>(m_min_value), orv_mgmt_prov_wmul((T)num_buckets, orv_mgmt_prov_arm<T>(bucket_width)));
    });
    // addSample increments these counters without clearing them first, so they rely on starting at
    // zero. If the allocation fails, buckets stays null and made() reports it.
    buckets = orv_mgmt_prov_array_new<orv_uint32_t>(num_buckets);
    orv_mgmt_prov_gettime_wall(&period_start);
}

HistogramSummary::~HistogramSummary() { orv_mgmt_prov_array_delete(buckets); }

bool HistogramSummary::supportsType(orv_uint32_t type)
{
    // made() keeps a summary without buckets from being accepted, since addSample and
    // copyTrackedValue use the array unchecked.
    return made() && type == m_min_value.type && orv_mgmt_prov_type_is_number(type);
}

void HistogramSummary::addSample(const orv_mgmt_value_t *sample)
{
    // The bounds and the width are read below through the arm of the sample's type, so another
    // type would compare unrelated bits.
    ORV_ASSERT(sample->type == m_min_value.type);
    add_sum_and_square(&sum, &sum_of_squares, sample);
    orv_mgmt_value_t s = *sample;
    orv_mgmt_prov_by_number_type(sample->type, [&](auto zero) {
        using T = decltype(zero);
        T v = orv_mgmt_prov_arm<T>(s), lo = orv_mgmt_prov_arm<T>(m_min_value), hi = orv_mgmt_prov_arm<T>(upper_bound);
        T w = orv_mgmt_prov_arm<T>(bucket_width);
        if (v < lo || v >= hi) {
            out_of_range++;
            // This leaves only the lambda: the sample is already in the sums and count still goes
            // up below. So count equals the buckets' total plus out_of_range, as long as no
            // counter wraps.
            return;
        }
        /* v - lo fits the unsigned width; the index is below num_buckets
         * unless the bound wrapped, which the check keeps in range. */
        using U = std::make_unsigned_t<T>;
        // With INT16, a minimum of -30000, width 10000 and 6 buckets, a sample of 25000 lies 55000
        // above the minimum. That overflows INT16 but fits its unsigned twin, and 55000 / 10000
        // picks bucket 5.
        orv_uint64_t index = (orv_uint64_t)(U)((U)v - (U)lo) / (orv_uint64_t)(U)w;
        if (index >= num_buckets)
            out_of_range++;
        else
            buckets[index]++;
    });
    count++;
}

orv_mgmt_tracked_value_t *HistogramSummary::copyTrackedValue(bool reset)
{
    orv_mgmt_tracked_value_t *tv = new_tracked(ORV_MGMT_TRACKING_TYPE_HISTOGRAM);
    if (tv == nullptr)
        return nullptr;
    orv_mgmt_histogram_summary_t *h = &tv->value.histogram;
    h->buckets.data = orv_mgmt_prov_array_new<orv_uint32_t>(num_buckets);
    if (h->buckets.data == nullptr) {
        orv_mgmt_prov_array_delete(tv);
        return nullptr;
    }
    memcpy(h->buckets.data, buckets, num_buckets * sizeof(orv_uint32_t));
    h->buckets.size = num_buckets;
    h->sum = sum;
    h->sum_of_squares = sum_of_squares;
    fill_moments(sum, sum_of_squares, count, &h->avg, &h->variance);
    h->out_of_range = out_of_range;
    h->count = count;
    h->start_time = period_start;
    orv_mgmt_prov_gettime_wall(&h->end_time);
    if (reset) {
        memset(&sum, 0, sizeof(sum));
        memset(&sum_of_squares, 0, sizeof(sum_of_squares));
        memset(buckets, 0, num_buckets * sizeof(orv_uint32_t));
        out_of_range = 0;
        count = 0;
        period_start = h->end_time;
    }
    return tv;
}

TimeSummary::~TimeSummary()
{
    orv_mgmt_prov_value_free_bytes(&last_sample);
    orv_mgmt_prov_value_free_bytes(&start_value);
}

void TimeSummary::addSample(const orv_mgmt_value_t *sample)
{
    orv_mgmt_value_t copy;
    // Copied before the old sample is freed, because a copy of a string or generic value can fail
    // for lack of memory.
    if (orv_mgmt_prov_value_copy(&copy, sample) != 0)
        return; /* keeps the last sample it had */
    orv_mgmt_prov_value_free_bytes(&last_sample);
    last_sample = copy;
    orv_mgmt_prov_gettime_wall(&last_sample_time);
}

orv_mgmt_tracked_value_t *TimeSummary::copyTrackedValue(bool reset)
{
    orv_mgmt_tracked_value_t *tv = new_tracked(ORV_MGMT_TRACKING_TYPE_TIME);
    if (tv == nullptr)
        return nullptr;
    orv_mgmt_time_summary_t *t = &tv->value.time;
    orv_mgmt_value_t next_start = {};
    // The copies that can fail, next_start included, are made before the summary changes, so a
    // failed fetch leaves the period as it was.
    if (orv_mgmt_prov_value_copy(&t->start_value, &start_value) != 0 ||
        orv_mgmt_prov_value_copy(&t->end_value, &last_sample) != 0 ||
        (reset && orv_mgmt_prov_value_copy(&next_start, &last_sample) != 0)) {
        orv_mgmt_prov_value_free_bytes(&t->start_value);
        orv_mgmt_prov_value_free_bytes(&t->end_value);
        orv_mgmt_prov_array_delete(tv);
        return nullptr;
    }
    t->start_time = start_time;
    // The end is the time of the last sample, not of this fetch.
    t->end_time = last_sample_time;
    if (reset) {
        orv_mgmt_prov_value_free_bytes(&start_value);
        // A plain assignment hands next_start's bytes to start_value, so next_start must not be
        // freed. The new period thus opens with the value the old one closed with.
        start_value = next_start;
        orv_mgmt_prov_gettime_wall(&start_time);
    }
    return tv;
}
