/*
 * Array sorts. The quicksort takes its pivot from one, three or nine
 * samples, partitions three ways (elements equal to the pivot gather at
 * both ends and are then swapped into the middle, so equal keys cost one
 * linear pass), recurses on the left part and iterates on the right.
 */
#include "common/orv_sort.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

struct orv_sort_ctx_s {
    size_t es;
    bool words;  /* exchange 64-bit words: array and element size multiples of 8 */
    orv_sort_cmp_proc_t cmp;
    void *data;
};

void orv_sort_swap_bytes(const orv_sort_ctx_s &c, char *a, char *b, size_t n)
{
    if (c.words) {
        auto *wa = (orv_uint64_t *)a, *wb = (orv_uint64_t *)b;
        for (size_t i = 0; i < n / 8; i++) {
            orv_uint64_t t = wa[i];
            wa[i] = wb[i];
            wb[i] = t;
        }
    } else {
        for (size_t i = 0; i < n; i++) {
            char t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
}

void orv_sort_swap(const orv_sort_ctx_s &c, char *a, char *b)
{
    orv_sort_swap_bytes(c, a, b, c.es);
}

int orv_sort_cmp(const orv_sort_ctx_s &c, const char *a, const char *b)
{
    return c.cmp(a, b, c.data);
}

char *orv_sort_med3(const orv_sort_ctx_s &c, char *a, char *b, char *d)
{
    return orv_sort_cmp(c, a, b) < 0 ? (orv_sort_cmp(c, b, d) < 0 ? b : (orv_sort_cmp(c, a, d) < 0 ? d : a))
                                     : (orv_sort_cmp(c, b, d) > 0 ? b : (orv_sort_cmp(c, a, d) < 0 ? a : d));
}

void orv_sort_insertion(const orv_sort_ctx_s &c, char *a, size_t n)
{
    for (char *pm = a + c.es; pm < a + n * c.es; pm += c.es)
        for (char *pl = pm; pl > a && orv_sort_cmp(c, pl - c.es, pl) > 0; pl -= c.es)
            orv_sort_swap(c, pl, pl - c.es);
}

void orv_sort_quick(const orv_sort_ctx_s &c, char *a, size_t n)
{
    const size_t es = c.es;
    for (;;) {
        if (n < 7) {
            orv_sort_insertion(c, a, n);
            return;
        }
        char *pm = a + (n / 2) * es;
        if (n > 7) {
            char *pl = a, *pn = a + (n - 1) * es;
            if (n > 40) {
                size_t d = (n / 8) * es;
                pl = orv_sort_med3(c, pl, pl + d, pl + 2 * d);
                pm = orv_sort_med3(c, pm - d, pm, pm + d);
                pn = orv_sort_med3(c, pn - 2 * d, pn - d, pn);
            }
            pm = orv_sort_med3(c, pl, pm, pn);
        }
        orv_sort_swap(c, a, pm);
        char *pa = a + es, *pb = a + es;
        char *pc = a + (n - 1) * es, *pd = pc;
        bool exchanged = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = orv_sort_cmp(c, pb, a)) <= 0) {
                if (r == 0) {
                    exchanged = true;
                    orv_sort_swap(c, pa, pb);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = orv_sort_cmp(c, pc, a)) >= 0) {
                if (r == 0) {
                    exchanged = true;
                    orv_sort_swap(c, pc, pd);
                    pd -= es;
                }
                pc -= es;
            }
            if (pb > pc)
                break;
            orv_sort_swap(c, pb, pc);
            exchanged = true;
            pb += es;
            pc -= es;
        }
        if (!exchanged) {
            orv_sort_insertion(c, a, n);
            return;
        }
        char *pn = a + n * es;
        size_t r = (size_t)(pa - a) < (size_t)(pb - pa) ? (size_t)(pa - a) : (size_t)(pb - pa);
        if (r > 0)
            orv_sort_swap_bytes(c, a, pb - r, r);
        r = (size_t)(pd - pc) < (size_t)(pn - pd) - es ? (size_t)(pd - pc) : (size_t)(pn - pd) - es;
        if (r > 0)
            orv_sort_swap_bytes(c, pb, pn - r, r);
        if ((r = (size_t)(pb - pa)) > es)
            orv_sort_quick(c, a, r / es);
        if ((r = (size_t)(pd - pc)) > es) {
            a = pn - r;
            n = r / es;
            continue;
        }
        return;
    }
}

} // namespace

orv_status_t orv_qsort(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    if (array == nullptr || cmp == nullptr)
        return ORV_E_INVAL;
    if (n < 2 || es == 0)
        return ORV_OK;
    orv_sort_ctx_s c = {es, ((orv_uint64_t)(uintptr_t)array % 8) == 0 && es % 8 == 0, cmp, data};
    orv_sort_quick(c, (char *)array, n);
    return ORV_OK;
}

void orv_bubblesort_noalloc(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *temp, void *data)
{
    char *a = (char *)array;
    for (size_t i = 1; i < n; i++) {
        bool exchanged = false;
        for (size_t j = 0; j + i < n; j++) {
            char *x = a + j * es, *y = x + es;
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
