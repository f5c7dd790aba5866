/* Binary search of a sorted array. */
#pragma once

#include "common/orv_types.h"

/* compare(key, element, rock): < 0 key before the element, 0 match, > 0
 * after. */
typedef int (*orv_bsearch_compare_t)(const void *key, const void *element, void *rock);

/* A matching element or null; count 0 calls compare never. Offsets are
 * 32-bit. */
void *orv_bsearch(const void *key, const void *base, orv_uint32_t count, orv_uint32_t size,
                  orv_bsearch_compare_t compare, void *rock);
