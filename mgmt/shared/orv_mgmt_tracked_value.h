/*
 * Tracked values: the one hand-written helper over the generated records
 * (mgmt/shared/orv_mgmt_types_wire.h).
 */
#pragma once

#include "mgmt/shared/orv_mgmt_types_wire.h"

/* Fills *dst with the average summary of the histogram tracked value *src
 * (kind 2; any other kind is a failed assertion): the four value records,
 * the count and the period's times. The value records are copied as they
 * are, so dst shares src's out-of-line data; buckets and out_of_range are
 * dropped. */
void orv_mgmt_tracked_value_histogram_to_avg(const orv_mgmt_tracked_value_t *src, orv_mgmt_tracked_value_t *dst);
