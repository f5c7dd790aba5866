/* The reduction of a histogram tracked value to an average one. */
#include "mgmt/shared/orv_mgmt_tracked_value.h"

#include <string.h>

#include "common/orv_assert.h"

// Builds an average summary from a histogram one by copying, field by field, what the two kinds
// share.
void orv_mgmt_tracked_value_histogram_to_avg(const orv_mgmt_tracked_value_t *src, orv_mgmt_tracked_value_t *dst)
{
    ORV_ASSERT(src->type == ORV_MGMT_TRACKING_TYPE_HISTOGRAM);
    const orv_mgmt_histogram_summary_t *h = &src->value.histogram;
    // Clears the whole record, so src and dst must be different: h points into src and is read
    // afterwards.
    memset(dst, 0, sizeof(*dst));
    dst->type = ORV_MGMT_TRACKING_TYPE_AVG;
    orv_mgmt_avg_summary_t *a = &dst->value.avg;
    a->sum = h->sum;
    a->avg = h->avg;
    a->variance = h->variance;
    a->sum_of_squares = h->sum_of_squares;
    a->count = h->count;
    a->start_time = h->start_time;
    a->end_time = h->end_time;
}
