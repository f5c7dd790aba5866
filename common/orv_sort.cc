/*
 * Array sorts. The quicksort takes its pivot from one, three or nine
 * samples, partitions three ways (elements equal to the pivot gather at
 * both ends and are then swapped into the middle, so equal keys cost one
 * linear pass), recurses on the smaller outer part and iterates on the
 * larger.
 */
#include "common/orv_sort.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

/* How elements are exchanged: one 64-bit word (8-byte elements on an
 * 8-byte boundary), a run of words (sizes and addresses multiples of 8), or
 * bytes. The sort is compiled once per kind, so the common one-word case
 * exchanges in registers instead of going through a loop per element. */
struct orv_sort_one_word {
    static void swap(char *a, char *b, size_t)
    {
        orv_uint64_t t;
        memcpy(&t, a, 8);
        memcpy(a, b, 8);
        memcpy(b, &t, 8);
    }
    static void swap_n(char *a, char *b, size_t n)
    {
        for (size_t i = 0; i < n; i += 8)
            swap(a + i, b + i, 8);
    }
};

struct orv_sort_words {
    static void swap_n(char *a, char *b, size_t n)
    {
        auto *wa = (orv_uint64_t *)a, *wb = (orv_uint64_t *)b;
        for (size_t i = 0; i < n / 8; i++) {
            orv_uint64_t t = wa[i];
            wa[i] = wb[i];
            wb[i] = t;
        }
    }
    static void swap(char *a, char *b, size_t es) { swap_n(a, b, es); }
};

struct orv_sort_bytes {
    static void swap_n(char *a, char *b, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            char t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    static void swap(char *a, char *b, size_t es) { swap_n(a, b, es); }
};

template <typename X> struct orv_sort_ctx_s {
    size_t es;
    orv_sort_cmp_proc_t cmp;
    void *data;

    int compare(const char *a, const char *b) const { return cmp(a, b, data); }
    void swap(char *a, char *b) const { X::swap(a, b, es); }

    char *med3(char *a, char *b, char *d) const
    {
        return compare(a, b) < 0 ? (compare(b, d) < 0 ? b : (compare(a, d) < 0 ? d : a))
                                 : (compare(b, d) > 0 ? b : (compare(a, d) < 0 ? a : d));
    }

    void insertion(char *a, size_t n) const
    {
        for (char *pm = a + es; pm < a + n * es; pm += es)
            for (char *pl = pm; pl > a && compare(pl - es, pl) > 0; pl -= es)
                swap(pl, pl - es);
    }

    void quick(char *a, size_t n) const;
};

/* The smaller of the two outer parts is sorted by recursion and the larger
 * by the loop, so the stack stays within log2(n) frames whatever the input;
 * the parts are disjoint, so the order they are sorted in changes nothing. */
template <typename X> void orv_sort_ctx_s<X>::quick(char *a, size_t n) const
{
    for (;;) {
        if (n < 7) {
            insertion(a, n);
            return;
        }
        char *pm = a + (n / 2) * es;
        if (n > 7) {
            char *pl = a, *pn = a + (n - 1) * es;
            if (n > 40) {
                size_t d = (n / 8) * es;
                pl = med3(pl, pl + d, pl + 2 * d);
                pm = med3(pm - d, pm, pm + d);
                pn = med3(pn - 2 * d, pn - d, pn);
            }
            pm = med3(pl, pm, pn);
        }
        swap(a, pm);
        char *pa = a + es, *pb = a + es;
        char *pc = a + (n - 1) * es, *pd = pc;
        bool exchanged = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = compare(pb, a)) <= 0) {
                if (r == 0) {
                    exchanged = true;
                    swap(pa, pb);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = compare(pc, a)) >= 0) {
                if (r == 0) {
                    exchanged = true;
                    swap(pc, pd);
                    pd -= es;
                }
                pc -= es;
            }
            if (pb > pc)
                break;
            swap(pb, pc);
            exchanged = true;
            pb += es;
            pc -= es;
        }
        if (!exchanged) {
            insertion(a, n);
            return;
        }
        char *pn = a + n * es;
        size_t r = (size_t)(pa - a) < (size_t)(pb - pa) ? (size_t)(pa - a) : (size_t)(pb - pa);
        if (r > 0)
            X::swap_n(a, pb - r, r);
        r = (size_t)(pd - pc) < (size_t)(pn - pd) - es ? (size_t)(pd - pc) : (size_t)(pn - pd) - es;
        if (r > 0)
            X::swap_n(pb, pn - r, r);
        const size_t left = (size_t)(pb - pa), right = (size_t)(pd - pc);
        char *const right_start = pn - right;
        if (left <= right) {
            if (left > es)
                quick(a, left / es);
            if (right <= es)
                return;
            a = right_start;
            n = right / es;
        } else {
            if (right > es)
                quick(right_start, right / es);
            if (left <= es)
                return;
            n = left / es;
        }
    }
}

template <typename X> void orv_sort_run(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    const orv_sort_ctx_s<X> c = {es, cmp, data};
    c.quick((char *)array, n);
}

} // namespace

orv_status_t orv_qsort(void *array, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    if (array == nullptr || cmp == nullptr)
        return ORV_E_INVAL;
    if (n < 2 || es == 0)
        return ORV_OK;
    const bool words = ((orv_uint64_t)(uintptr_t)array % 8) == 0 && es % 8 == 0;
    if (words && es == 8)
        orv_sort_run<orv_sort_one_word>(array, n, es, cmp, data);
    else if (words)
        orv_sort_run<orv_sort_words>(array, n, es, cmp, data);
    else
        orv_sort_run<orv_sort_bytes>(array, n, es, cmp, data);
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
