/* Binary search (see the header). */
#include "common/orv_bsearch.h"

void *orv_bsearch(const void *key, const void *base, orv_uint32_t count, orv_uint32_t size,
                  orv_bsearch_compare_t compare, void *rock)
{
    auto *lo = (const orv_uint8_t *)base;
    while (count != 0) {
        orv_uint32_t half = count / 2;
        const orv_uint8_t *mid = lo + (orv_uint32_t)(half * size);
        int c = compare(key, mid, rock);
        if (c == 0)
            return (void *)mid;
        if (c < 0) {
            count = half;
        } else {
            lo = mid + size;
            count = (count - 1) / 2;
        }
    }
    return nullptr;
}
