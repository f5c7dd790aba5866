#include <gtest/gtest.h>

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
        default: k = (int)(i % 2 ? i : n - i); break; /* organ pipe */
        }
        v[i] = {k, (int)i};
    }
    return v;
}

TEST(Qsort, SortsEveryShapeAndSize)
{
    /* Around each size rule: the insertion sorts below 7, the single
     * median of three up to 40, the ninther above. */
    for (size_t n : {0u, 1u, 2u, 6u, 7u, 8u, 15u, 16u, 17u, 40u, 41u, 100u, 1000u}) {
        for (int kind = 0; kind < 6; kind++) {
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
 * order orv_qsort leaves them, for every shape and both exchange kinds
 * (8-byte records by words, 3-byte ones by bytes). */
TEST(Qsort, InlineFormLeavesOrvQsortsOrder)
{
    struct rec3 {
        unsigned char key, serial_lo, serial_hi;
    };
    for (size_t n : {2u, 7u, 8u, 15u, 16u, 41u, 1000u}) {
        for (int kind = 0; kind < 6; kind++) {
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
