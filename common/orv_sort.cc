/*
 * Array sorts. The quicksort is common/orv_sort_inline.h's, here over the
 * caller's compare procedure.
 */
#include "common/orv_sort.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sort_inline.h"

// A null array is refused even when n is 0. With a valid array and procedure, n below 2 or es 0
// returns ORV_OK with nothing moved.
orv_status_t orv_qsort(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    if (array == nullptr || cmp == nullptr)
        return ORV_E_INVAL;
    orv_sort_detail::run<0, false>(array, n, es, [cmp, data](const char *a, const char *b) { return cmp(a, b, data); });
    return ORV_OK;
}

void orv_bubblesort_noalloc(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *temp, void *data)
{
    char *a = (char *)array;
    // Pass i carries the largest remaining element to index n - i, so the compared range shrinks
    // by one each time. 3 1 2 becomes 1 2 3 in pass 1; pass 2 exchanges nothing and ends the sort.
    for (size_t i = 1; i < n; i++) {
        bool exchanged = false;
        for (size_t j = 0; j + i < n; j++) {
            char *x = a + j * es, *y = x + es;
            // Strictly greater, because exchanging equal elements would lose the stability.
            if (cmp(x, y, data) > 0) {
                memcpy(temp, x, es);
                memcpy(x, y, es);
                memcpy(y, temp, es);
                exchanged = true;
            }
        }
        if (!exchanged)
            break;
    }
}

// The result is the same ascending order; only the passes are mirrored, pass j bringing the
// smallest remaining element down to index j. The test j + 1 < n also keeps n - 1 from wrapping
// when n is 0.
static void orv_bubblesort_rev_noalloc(char *a, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *temp, void *data)
{
    for (size_t j = 0; j + 1 < n; j++) {
        bool exchanged = false;
        for (size_t k = n - 1; k > j; k--) {
            char *x = a + (k - 1) * es, *y = a + k * es;
            if (cmp(y, x, data) < 0) {
                memcpy(temp, x, es);
                memcpy(x, y, es);
                memcpy(y, temp, es);
                exchanged = true;
            }
        }
        if (!exchanged)
            break;
    }
}

static orv_status_t orv_bubblesort_with_temp(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data,
                                             bool rev)
{
    if (array == nullptr || cmp == nullptr)
        return ORV_E_INVAL;
    // One scratch element serves every exchange. It is allocated even for n below 2, so such a
    // call can still fail with ORV_E_NOMEM.
    void *temp = orv_malloc(es, ORV_MEM_POOL_ID__ORV_MAIN);
    if (temp == nullptr)
        return ORV_E_NOMEM;
    if (rev)
        orv_bubblesort_rev_noalloc((char *)array, n, es, cmp, temp, data);
    else
        orv_bubblesort_noalloc(array, n, es, cmp, temp, data);
    orv_free(temp, es, ORV_MEM_POOL_ID__ORV_MAIN);
    return ORV_OK;
}

orv_status_t orv_bubblesort(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    return orv_bubblesort_with_temp(array, n, es, cmp, data, false);
}

orv_status_t orv_bubblesort_rev(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    return orv_bubblesort_with_temp(array, n, es, cmp, data, true);
}
