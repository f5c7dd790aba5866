#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_sort.h"
#include "common/orv_sort_inline.h"
#include "tests/support/orv_test_thread.h"

namespace {

struct rec {
    int key;
    int serial;
};

int by_key(const void *a, const void *b, void *data)
{
    if (data != nullptr)
        ++*(long *)data;
    int x = ((const rec *)a)->key, y = ((const rec *)b)->key;
    return x < y ? -1 : x > y;
}

int by_byte(const void *a, const void *b, void *)
{
    return *(const unsigned char *)a - *(const unsigned char *)b;
}

std::vector<rec> make(size_t n, int kind, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<rec> v(n);
    for (size_t i = 0; i < n; i++) {
        int k;
        switch (kind) {
        case 0: k = (int)(rng() % 1000); break;   /* random */
        case 1: k = (int)i; break;                /* sorted */
        case 2: k = (int)(n - i); break;          /* reversed */
        case 3: k = 7; break;                     /* all equal */
        case 4: k = (int)(rng() % 3); break;      /* few keys */
        case 5: k = (int)(i % 2 ? i : n - i); break; /* interleaved rising and falling */
        case 6: k = (int)i; break;                /* distinct, shuffled below */
        default: k = (int)(i < n / 2 ? i : n - i); break; /* organ pipe */
        }
        v[i] = {k, (int)i};
    }
    if (kind == 6)
        for (size_t i = n; i > 1; i--)
            std::swap(v[i - 1].key, v[rng() % i].key);
    return v;
}

/* The quicksort as the textbook gives it, step by step, exchanging bytes:
 * orv_qsort must leave every input, equal keys included, in exactly the
 * order this leaves it, whatever shortcuts it takes. */
void reference_qsort(char *a, size_t n, size_t es, orv_sort_cmp_proc_t cmp, void *data)
{
    auto swap = [](char *x, char *y, size_t len) {
        for (size_t i = 0; i < len; i++)
            std::swap(x[i], y[i]);
    };
    auto med3 = [&](char *x, char *y, char *z) {
        return cmp(x, y, data) < 0 ? (cmp(y, z, data) < 0 ? y : (cmp(x, z, data) < 0 ? z : x))
                                   : (cmp(y, z, data) > 0 ? y : (cmp(x, z, data) < 0 ? x : z));
    };
    for (;;) {
        if (n < 7) {
            for (char *pm = a + es; pm < a + n * es; pm += es)
                for (char *pl = pm; pl > a && cmp(pl - es, pl, data) > 0; pl -= es)
                    swap(pl, pl - es, es);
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
        swap(a, pm, es);
        char *pa = a + es, *pb = pa, *pc = a + (n - 1) * es, *pd = pc;
        bool exchanged = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = cmp(pb, a, data)) <= 0) {
                if (r == 0) {
                    exchanged = true;
                    swap(pa, pb, es);
                    pa += es;
                }
                pb += es;
            }
            while (pb <= pc && (r = cmp(pc, a, data)) >= 0) {
                if (r == 0) {
                    exchanged = true;
                    swap(pc, pd, es);
                    pd -= es;
                }
                pc -= es;
            }
            if (pb > pc)
                break;
            swap(pb, pc, es);
            exchanged = true;
            pb += es;
            pc -= es;
        }
        if (!exchanged) {
            for (char *pm2 = a + es; pm2 < a + n * es; pm2 += es)
                for (char *pl = pm2; pl > a && cmp(pl - es, pl, data) > 0; pl -= es)
                    swap(pl, pl - es, es);
            return;
        }
        char *pn = a + n * es;
        size_t r = std::min<size_t>(pa - a, pb - pa);
        swap(a, pb - r, r);
        r = std::min<size_t>(pd - pc, pn - pd - es);
        swap(pb, pn - r, r);
        if ((size_t)(pb - pa) > es)
            reference_qsort(a, (pb - pa) / es, es, cmp, data);
        if ((size_t)(pd - pc) <= es)
            return;
        r = pd - pc;
        a = pn - r;
        n = r / es;
    }
}

TEST(Qsort, SortsEveryShapeAndSize)
{
    /* Around each size rule: the insertion sorts below 7, the single
     * median of three up to 40, the ninther above. */
    for (size_t n : {0u, 1u, 2u, 6u, 7u, 8u, 15u, 16u, 17u, 40u, 41u, 100u, 1000u}) {
        for (int kind = 0; kind < 8; kind++) {
            auto v = make(n, kind, (unsigned)(n * 7 + kind));
            auto want = v;
            std::stable_sort(want.begin(), want.end(), [](const rec &a, const rec &b) { return a.key < b.key; });
            rec spare;
            ASSERT_EQ(orv_qsort(n ? v.data() : &spare, v.size(), sizeof(rec), by_key, nullptr), ORV_OK);
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(v[i].key, want[i].key) << "n " << n << " kind " << kind << " at " << i;
            /* Every record still there once: a move that lost one behind
             * a copy of its neighbour keeps the keys of equal runs. */
            std::vector<int> serials;
            for (const rec &r : v)
                serials.push_back(r.serial);
            std::sort(serials.begin(), serials.end());
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(serials[i], (int)i) << "n " << n << " kind " << kind;
        }
    }
    /* Byte-wise exchanges: odd element size. */
    std::vector<unsigned char> bytes = {9, 3, 7, 1, 8, 2, 6, 4, 5, 0, 9, 1};
    ASSERT_EQ(orv_qsort(bytes.data(), bytes.size(), 1, by_byte, nullptr), ORV_OK);
    EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
    EXPECT_EQ(orv_qsort(nullptr, 3, 1, by_byte, nullptr), ORV_E_INVAL);
    EXPECT_EQ(orv_qsort(bytes.data(), 3, 1, nullptr, nullptr), ORV_E_INVAL);
}

TEST(Qsort, CompareCountsStayNearLinearOnEasyInputs)
{
    struct {
        int kind;
        long max_per_element;
    } cases[] = {{3, 3}, {1, 4}, {2, 8}};
    for (const auto &c : cases) {
        auto v = make(1000, c.kind, 1);
        long calls = 0;
        ASSERT_EQ(orv_qsort(v.data(), v.size(), sizeof(rec), by_key, &calls), ORV_OK);
        EXPECT_LE(calls, 1000 * c.max_per_element) << "kind " << c.kind;
    }
    long calls = 0;
    auto v = make(1, 0, 1);
    EXPECT_EQ(orv_qsort(v.data(), 1, sizeof(rec), by_key, &calls), ORV_OK);
    EXPECT_EQ(calls, 0);
}

/* The header form is the same sort: it leaves equal keys in exactly the
 * order orv_qsort leaves them, for every shape and the exchange kinds
 * (8-byte records and 4-byte ones as one word, 3-byte ones by bytes). */
TEST(Qsort, InlineFormLeavesOrvQsortsOrder)
{
    struct rec3 {
        unsigned char key, serial_lo, serial_hi;
    };
    struct rec4 {
        unsigned char key, pad;
        unsigned short serial;
    };
    for (size_t n : {2u, 7u, 8u, 15u, 16u, 41u, 1000u}) {
        for (int kind = 0; kind < 8; kind++) {
            auto v = make(n, kind, (unsigned)(n + kind));
            auto w = v;
            ASSERT_EQ(orv_qsort(v.data(), v.size(), sizeof(rec), by_key, nullptr), ORV_OK);
            orv_qsort_inline(w.data(), w.size(),
                             [](const rec &a, const rec &b) { return a.key < b.key ? -1 : a.key > b.key; });
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(v[i].serial, w[i].serial) << "n " << n << " kind " << kind << " at " << i;

            std::vector<rec3> b(n), c;
            for (size_t i = 0; i < n; i++)
                b[i] = {(unsigned char)v[i].key, (unsigned char)i, (unsigned char)(i >> 8)};
            c = b;
            ASSERT_EQ(orv_qsort(b.data(), b.size(), sizeof(rec3), by_byte, nullptr), ORV_OK);
            orv_qsort_inline(c.data(), c.size(), [](const rec3 &x, const rec3 &y) { return x.key - y.key; });
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(b[i].serial_lo | b[i].serial_hi << 8, c[i].serial_lo | c[i].serial_hi << 8) << i;

            /* 4-byte records, exchanged as one 32-bit word. */
            std::vector<rec4> d(n), e;
            for (size_t i = 0; i < n; i++)
                d[i] = {(unsigned char)v[i].key, 0, (unsigned short)i};
            e = d;
            ASSERT_EQ(orv_qsort(d.data(), d.size(), sizeof(rec4), by_byte, nullptr), ORV_OK);
            orv_qsort_inline(e.data(), e.size(), [](const rec4 &x, const rec4 &y) { return x.key - y.key; });
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(d[i].serial, e[i].serial) << "n " << n << " kind " << kind << " at " << i;
        }
    }
}

/* The order of equal keys is the algorithm's: for every shape, the sizes
 * around its rules (the insertion sort below 7, the sort of small parts of
 * distinct keys up to 16, the median of three up to 40, the ninther above)
 * and every exchange kind, orv_qsort leaves what the textbook sort leaves.
 * Elements are es bytes: a key byte (from the shape, so parts hold equal
 * keys often) then a serial; 8 bytes also with an int key (rarely equal). */
TEST(Qsort, LeavesTheTextbookOrderForEveryShapeSizeAndElementSize)
{
    struct {
        size_t es, offset; /* element size; byte offset of the array */
        bool int_key;
    } layouts[] = {{8, 0, true}, {8, 0, false}, {8, 4, false}, {1, 0, false}, {3, 0, false}, {4, 0, false},
                   {4, 2, false}, {12, 0, false}, {16, 0, false}, {24, 0, false}, {40, 8, false}};
    for (const auto &l : layouts) {
        for (size_t n : {2u, 6u, 7u, 8u, 9u, 15u, 16u, 17u, 18u, 31u, 40u, 41u, 64u, 100u, 1000u, 5000u}) {
            for (int kind = 0; kind < 8; kind++) {
                auto v = make(n, kind, (unsigned)(n * 13 + kind));
                std::vector<unsigned char> mem(n * l.es + l.offset + 1);
                unsigned char *got = mem.data() + l.offset;
                for (size_t i = 0; i < n; i++) {
                    unsigned char *e = got + i * l.es;
                    for (size_t b = 1; b < l.es; b++) /* the serial, over and over */
                        e[b] = (unsigned char)((i >> (8 * ((b - 1) % 3))) + b);
                    if (l.int_key)
                        memcpy(e, &v[i], sizeof(rec));
                    else
                        e[0] = (unsigned char)(v[i].key * 37);
                }
                std::vector<unsigned char> want(mem);
                orv_sort_cmp_proc_t cmp = l.int_key ? by_key : by_byte;
                reference_qsort((char *)want.data() + l.offset, n, l.es, cmp, nullptr);
                ASSERT_EQ(orv_qsort(got, n, l.es, cmp, nullptr), ORV_OK);
                ASSERT_TRUE(mem == want) << "es " << l.es << " offset " << l.offset << " int key " << l.int_key
                                         << " n " << n << " kind " << kind;
            }
        }
    }
}

/* McIlroy's adversary, mirrored: the compare procedure decides the values
 * of still undecided ("gas") elements as the sort looks at them, so that
 * every pivot comes out near the top and the part below it holds nearly
 * everything. The values it decides are kept, so the result must still be
 * in their order. */
struct adversary {
    std::vector<int> val;
    int next_high, candidate = 0;
    static constexpr int gas = -1;
    explicit adversary(int n) : val((size_t)n, gas), next_high(n - 1) {}
    static int compare(const void *pa, const void *pb, void *data)
    {
        auto *adv = (adversary *)data;
        std::vector<int> &v = adv->val;
        const int a = *(const int *)pa, b = *(const int *)pb;
        if (v[a] == gas && v[b] == gas)
            v[a == adv->candidate ? a : b] = adv->next_high--;
        if (v[a] == gas)
            adv->candidate = a;
        else if (v[b] == gas)
            adv->candidate = b;
        return v[a] < v[b] ? -1 : v[a] > v[b];
    }
};

TEST(Qsort, AdversarialInputStaysWithinALibraryThreadsStack)
{
    /* Library threads have small stacks: a sort that recursed into the
     * large part would need a frame for nearly every element here. */
    const int n = 4000;
    adversary adv(n);
    std::vector<int> idx((size_t)n);
    for (int i = 0; i < n; i++)
        idx[(size_t)i] = i;
    orv_test_run_bounded("orv_qsort", [&] {
        ASSERT_EQ(orv_qsort(idx.data(), idx.size(), sizeof(int), adversary::compare, &adv), ORV_OK);
    }, 60);
    for (size_t i = 1; i < idx.size(); i++)
        ASSERT_LE(adv.val[(size_t)idx[i - 1]], adv.val[(size_t)idx[i]]) << i;
}

TEST(Bubblesort, StableBothDirections)
{
    auto v = make(60, 4, 3);
    auto w = v;
    auto want = v;
    std::stable_sort(want.begin(), want.end(), [](const rec &a, const rec &b) { return a.key < b.key; });
    ASSERT_EQ(orv_bubblesort(v.data(), v.size(), sizeof(rec), by_key, nullptr), ORV_OK);
    ASSERT_EQ(orv_bubblesort_rev(w.data(), w.size(), sizeof(rec), by_key, nullptr), ORV_OK);
    for (size_t i = 0; i < v.size(); i++) {
        EXPECT_EQ(v[i].serial, want[i].serial);
        EXPECT_EQ(w[i].serial, want[i].serial);
    }
    rec tmp;
    auto x = make(10, 2, 0);
    orv_bubblesort_noalloc(x.data(), x.size(), sizeof(rec), by_key, &tmp, nullptr);
    EXPECT_TRUE(std::is_sorted(x.begin(), x.end(), [](const rec &a, const rec &b) { return a.key < b.key; }));
}

} // namespace
