/*
 * Fixed-bucket histograms of 32-bit values. Values in [min, max] fall in
 * bucket (value - min) / increment (the last bucket takes the overflow of
 * the division); values outside are counted apart.
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_histo_t, its codec and orv_histo_buckets_t */

#define ORV_HISTO_MAX_BUCKETS 1024

/* max is the exclusive upper bound; buckets 0 means 10. 80 above 1024
 * buckets, 7 when the increment would be 0. */
orv_status_t orv_histo_create(orv_histo_t *histogram, orv_uint32_t min, orv_uint32_t max, orv_uint32_t buckets);
void orv_histo_add(orv_histo_t *histogram, orv_uint32_t value);
/* The same for a histogram several threads add to without a lock: each
 * field is read and written atomically (an update lost to a concurrent
 * one is accepted, as for the counters beside it). */
void orv_histo_add_relaxed(orv_histo_t *histogram, orv_uint32_t value);
/* Zeroes the counts, keeps the shape. */
void orv_histo_zero(orv_histo_t *histogram);
void orv_histo_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_histo_t *histogram);
