/*
 * Binds callbacks of three shapes to a completion, fires it, and checks that records and caller
 * words arrive in the right places. The callbacks write what they receive into a Seen passed as
 * the first caller word, and the test then compares addresses.
 */
#include <gtest/gtest.h>

#include "common/orv_completion.h"

namespace {

struct Rec {
    int v;
};

struct Seen {
    int calls = 0;
    Rec *r0 = nullptr, *r1 = nullptr, *r2 = nullptr;
    void *d2 = nullptr;
};

void res_cb(Rec *res, void *d1, void *d2)
{
    // The first caller word is the recorder itself; reaching it at all shows that d1 arrived.
    Seen *s = static_cast<Seen *>(d1);
    s->calls++;
    s->r0 = res;
    s->d2 = d2;
}

void res_sw_rcap_cb(Rec *res, Rec *sw, Rec *rcap, void *d1, void *d2)
{
    Seen *s = static_cast<Seen *>(d1);
    s->calls++;
    s->r0 = res;
    s->r1 = sw;
    s->r2 = rcap;
    s->d2 = d2;
}

void words_res_cb(void *d1, void *d2, Rec *res)
{
    Seen *s = static_cast<Seen *>(d1);
    s->calls++;
    s->r0 = res;
    s->d2 = d2;
}

// Each adapter hands the service's records and the caller's words back in
// the caller's own order, and the fired record is cleared.
TEST(Completion, AdaptersCallBackInTheirShapeOnce)
{
    Rec a{1}, b{2}, c{3};
    int tag = 0;
    Seen s;
    orv_completion_t comp = orv_completion_res(res_cb, &s, &tag);
    ASSERT_TRUE(orv_completion_is_set(&comp));
    orv_completion_fire_once(&comp, &a);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.r0, &a);
    EXPECT_EQ(s.d2, &tag);
    EXPECT_FALSE(orv_completion_is_set(&comp));

    Seen t;
    // The variable can be reused because firing cleared it.
    comp = orv_completion_res_sw_rcap(res_sw_rcap_cb, &t, &tag);
    orv_completion_fire_once(&comp, &a, &b, &c);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.r0, &a);
    EXPECT_EQ(t.r1, &b);
    EXPECT_EQ(t.r2, &c);

    // Here the caller's words come before the record, unlike the two shapes above.
    Seen u;
    comp = orv_completion_words_res(words_res_cb, &u, &tag);
    orv_completion_fire_once(&comp, &c);
    EXPECT_EQ(u.calls, 1);
    EXPECT_EQ(u.r0, &c);
    EXPECT_EQ(u.d2, &tag);
}

TEST(Completion, NullProcedureIsNoCompletion)
{
    // The type is spelled out since nullptr gives nothing to deduce it from.
    orv_completion_t comp = orv_completion_res<Rec>(nullptr, nullptr, nullptr);
    EXPECT_FALSE(orv_completion_is_set(&comp));
    orv_completion_t zero{};
    EXPECT_FALSE(orv_completion_is_set(&zero));
}

}  // namespace
