/*
 * Sorts of arrays of fixed-size elements. The compare procedure receives
 * the caller's data as a third argument and is negative when a sorts
 * before b. orv_qsort is not stable; the bubble sorts are.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

typedef int (*orv_sort_cmp_proc_t)(const void *a, const void *b, void *data);

/* 7 for a NULL array or procedure; else 0. */
orv_status_t orv_qsort(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data);
/* A temporary element from the main pool (5 when none). */
orv_status_t orv_bubblesort(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data);
void orv_bubblesort_noalloc(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *temp, void *data);
/* Passes run from the end towards the start. */
orv_status_t orv_bubblesort_rev(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data);
