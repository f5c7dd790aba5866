/*
 * The quicksort of orv_qsort as a template, for callers whose compare is
 * known where they sort: orv_qsort_inline(array, n, cmp) on a typed array
 * with cmp(const T &a, const T &b) negative when a sorts first. The
 * compare is inlined and the element size is a constant, which is most of
 * what a sort through a compare procedure loses against std::sort; the
 * algorithm and the order it leaves are orv_qsort's (common/orv_sort.cc
 * instantiates the same code over the procedure).
 *
 * The quicksort insertion-sorts parts of fewer than 7 elements, takes
 * its pivot from one, three or nine samples,
 * partitions three ways (elements equal to the pivot gather at both ends
 * and are then swapped into the middle, so equal keys cost one linear
 * pass), recurses on the smaller outer part and iterates on the larger.
 * A part of up to 16 single-word elements is first tried whole by an
 * insertion sort, kept only when it met no equal keys (then the part has
 * one sorted order, the same whatever sorts it).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "common/orv_types.h"

namespace orv_sort_detail {

/* Parts of fewer elements than this are insertion-sorted. */
constexpr size_t insertion_below = 7;
/* Single-word parts of up to this many elements try insertion_distinct
 * (measured: 12, 24 and 32 gain less than 16). */
constexpr size_t distinct_max = 16;

/* How elements are exchanged: as one machine word (8-byte elements on an
 * 8-byte boundary, 4-byte ones on a 4-byte boundary), a run of 64-bit
 * words (sizes and addresses multiples of 8), or any size at any address
 * (8-byte pieces through memcpy, then the tail). The sort is compiled once
 * per kind, so the single-word cases exchange in registers instead of
 * going through a loop per element. How the bytes move changes nothing of
 * the order left. */

template <typename W> struct single_word {
    using word = W;
    static constexpr size_t size = sizeof(W);
    static void swap(char *a, char *b, size_t)
    {
        W t;
        memcpy(&t, a, sizeof(W));
        memcpy(a, b, sizeof(W));
        memcpy(b, &t, sizeof(W));
    }
    static void swap_n(char *a, char *b, size_t n)
    {
        for (size_t i = 0; i < n; i += sizeof(W))
            swap(a + i, b + i, sizeof(W));
    }
};
using one_word = single_word<orv_uint64_t>;
using half_word = single_word<orv_uint32_t>;

struct words {
    using word = void;
    static constexpr size_t size = 0;
    static void swap_n(char *a, char *b, size_t n)
    {
        for (size_t i = 0; i < n; i += 8) {
            orv_uint64_t x, y;
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            memcpy(a + i, &y, 8);
            memcpy(b + i, &x, 8);
        }
    }
    static void swap(char *a, char *b, size_t es) { swap_n(a, b, es); }
};

struct bytes {
    using word = void;
    static constexpr size_t size = 0;
    static void swap_n(char *a, char *b, size_t n)
    {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            orv_uint64_t x, y;
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            memcpy(a + i, &y, 8);
            memcpy(b + i, &x, 8);
        }
        for (; i < n; i++) {
            char t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    static void swap(char *a, char *b, size_t es) { swap_n(a, b, es); }
};

/* X: the exchange; C: compare(const char *, const char *) -> int; ES: the
 * element size when known at compile time, else 0 (then es is used);
 * BY_VALUE: the compare reads the values it is given, not where they lie
 * (the header form), so a one-word element may be compared from a copy in
 * a register. A compare procedure is always given places in the array. */
template <typename X, typename C, size_t ES, bool BY_VALUE> struct ctx {
    using W = typename X::word;
    static constexpr bool single = !std::is_void_v<W>;
    static constexpr size_t ws = X::size;
    static constexpr bool in_register = BY_VALUE && single;

    size_t es_;
    C cmp;

    size_t es() const
    {
        if constexpr (ES != 0)
            return ES;
        else
            return es_;
    }
    int compare(const char *a, const char *b) const { return cmp(a, b); }
    void swap(char *a, char *b) const { X::swap(a, b, es()); }

    char *med3(char *a, char *b, char *d) const
    {
        return compare(a, b) < 0 ? (compare(b, d) < 0 ? b : (compare(a, d) < 0 ? d : a))
                                 : (compare(b, d) > 0 ? b : (compare(a, d) < 0 ? a : d));
    }

    void insertion(char *a, size_t n) const
    {
        const size_t es = this->es();
        const C c = cmp; /* in registers: see quick() */
        if constexpr (in_register) {
            /* The moving element stays in a register while the larger ones
             * shift up one place each: the same comparisons and the same
             * order as exchanging it down step by step, a third of the
             * memory traffic. */
            for (char *pm = a + ws; pm < a + n * ws; pm += ws) {
                W t;
                memcpy(&t, pm, ws);
                char *pl = pm;
                for (; pl > a && c(pl - ws, (const char *)&t) > 0; pl -= ws)
                    memcpy(pl, pl - ws, ws);
                memcpy(pl, &t, ws);
            }
        } else if constexpr (single) {
            /* A compare procedure reads the moving element at its place,
             * so it is written there before each compare; the copy in a
             * register spares reloading what the last step stored. */
            for (char *pm = a + ws; pm < a + n * ws; pm += ws) {
                W t;
                memcpy(&t, pm, ws);
                for (char *pl = pm; pl > a && c(pl - ws, pl) > 0; pl -= ws) {
                    memcpy(pl, pl - ws, ws);
                    memcpy(pl - ws, &t, ws);
                }
            }
        } else {
            for (char *pm = a + es; pm < a + n * es; pm += es)
                for (char *pl = pm; pl > a && c(pl - es, pl) > 0; pl -= es)
                    swap(pl, pl - es);
        }
    }

    /* A part of distinct keys has one sorted order, whatever sorts it, so
     * a part of up to distinct_max single-word elements is insertion-sorted
     * whole, with a copy kept aside: its compares mostly go the same way,
     * where those of the partitions and median choices it spares go either
     * way and are mispredicted about every other time. Any sort compares
     * the neighbours of its result, so a part holding equal keys shows a
     * compare of 0; their order is the partitions' to decide, so the copy
     * is put back and false returned. */
    bool insertion_distinct(char *a, size_t n) const;

    void quick(char *a, size_t n) const;

    /* A try that meets equal keys costs about four times what one that
     * does not saves, so the tries go on while fewer than about one in
     * five fails: each success earns a credit (up to 64), each failure
     * costs four, and when the credit runs out the next 64 parts are
     * passed by before trying again. */
    mutable size_t distinct_skip = 0;
    mutable int distinct_credit = 0;
};

template <typename X, typename C, size_t ES, bool BY_VALUE>
__attribute__((noinline)) bool ctx<X, C, ES, BY_VALUE>::insertion_distinct(char *a, size_t n) const
{
    alignas(8) char copy[distinct_max * 8];
    memcpy(copy, a, n * ws);
    const C c = cmp; /* in registers: see quick() */
    for (char *pm = a + ws; pm < a + n * ws; pm += ws) {
        W t;
        memcpy(&t, pm, ws);
        char *pl = pm;
        for (; pl > a; pl -= ws) {
            int r;
            if constexpr (in_register)
                r = c(pl - ws, (const char *)&t);
            else
                r = c(pl - ws, pl);
            if (r <= 0) {
                if (__builtin_expect(r == 0, 0)) {
                    memcpy(a, copy, n * ws);
                    distinct_credit -= 4;
                    if (distinct_credit < 0) {
                        distinct_credit = 0;
                        distinct_skip = 64;
                    }
                    return false;
                }
                break;
            }
            memcpy(pl, pl - ws, ws);
            if constexpr (!in_register)
                memcpy(pl - ws, &t, ws);
        }
        if constexpr (in_register)
            memcpy(pl, &t, ws);
    }
    if (distinct_credit < 64)
        distinct_credit++;
    return true;
}

/* The smaller of the two outer parts is sorted by recursion and the larger
 * by the loop, so the stack stays within log2(n) frames whatever the input;
 * the parts are disjoint, so the order they are sorted in changes nothing. */
template <typename X, typename C, size_t ES, bool BY_VALUE>
void ctx<X, C, ES, BY_VALUE>::quick(char *a, size_t n) const
{
    const size_t es = this->es();
    for (;;) {
        if (n < insertion_below) {
            insertion(a, n);
            return;
        }
        if constexpr (single) {
            if (n <= distinct_max) {
                if (distinct_skip == 0) {
                    if (insertion_distinct(a, n))
                        return;
                } else {
                    distinct_skip--;
                }
            }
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
        /* The pivot stays at a during the partition (pa starts past it): a
         * single-word pivot is compared from a copy the compiler keeps in a
         * register instead of reloading it after every exchange. */
        [[maybe_unused]] orv_uint64_t pivot_word;
        const char *pivot = a;
        if constexpr (in_register) {
            memcpy(&pivot_word, a, ws);
            pivot = (const char *)&pivot_word;
        }
        /* The compare (a procedure and its data, or an inlined compare's
         * captures) is copied out of this object: to the compiler the
         * exchanges' stores might change the object, so a member would be
         * loaded again before every call, and an indirect call through a
         * pointer loaded after the last exchange cost a tenth of the sort
         * on this machine's AMD cores. */
        const C c = cmp;
        char *pa = a + es, *pb = a + es;
        char *pc = a + (n - 1) * es, *pd = pc;
        bool exchanged = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = c(pb, pivot)) <= 0) {
                if (__builtin_expect(r == 0, 0)) {
                    exchanged = true;
                    swap(pa, pb);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = c(pc, pivot)) >= 0) {
                if (__builtin_expect(r == 0, 0)) {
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
        /* A small part goes to the insertion sort directly, as quick()
         * would send it, without the frame of a call. */
        if (left <= right) {
            if (left >= insertion_below * es)
                quick(a, left / es);
            else if (left > es)
                insertion(a, left / es);
            if (right <= es)
                return;
            a = right_start;
            n = right / es;
        } else {
            if (right >= insertion_below * es)
                quick(right_start, right / es);
            else if (right > es)
                insertion(right_start, right / es);
            if (left <= es)
                return;
            n = left / es;
        }
    }
}

/* Sorts n elements of es bytes (ES when a constant) at array. */
template <size_t ES, bool BY_VALUE, typename C> void run(void *array, size_t n, size_t es, C cmp)
{
    if (n < 2 || es == 0)
        return;
    const bool by_words = ((orv_uint64_t)(uintptr_t)array % 8) == 0 && es % 8 == 0;
    if (by_words && es == 8)
        ctx<one_word, C, 8, BY_VALUE>{es, cmp}.quick((char *)array, n);
    else if (es == 4 && ((orv_uint64_t)(uintptr_t)array % 4) == 0)
        ctx<half_word, C, 4, BY_VALUE>{es, cmp}.quick((char *)array, n);
    else if (by_words)
        ctx<words, C, ES, BY_VALUE>{es, cmp}.quick((char *)array, n);
    else
        ctx<bytes, C, ES, BY_VALUE>{es, cmp}.quick((char *)array, n);
}

} // namespace orv_sort_detail

/* orv_qsort's sort of n elements of type T with an inlined compare. */
template <typename T, typename Cmp> void orv_qsort_inline(T *array, size_t n, Cmp cmp)
{
    static_assert(std::is_trivially_copyable_v<T>, "elements are exchanged as bytes");
    orv_sort_detail::run<sizeof(T), true>(array, n, sizeof(T), [cmp](const char *a, const char *b) {
        return cmp(*(const T *)a, *(const T *)b);
    });
}
