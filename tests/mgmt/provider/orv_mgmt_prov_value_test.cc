/* The provider's value model: the pool-backed allocation, the intrusive
 * list, the print mask, the typed setters with their events, the trackers
 * and summaries with their arithmetic, the agent's set and the printing of
 * a value. Clock readings come from a test clock. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_value.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

// The clock's procs take no context, so their readings live at file scope. SetUp puts both back
// before each test; a test moves time by assigning to them, and nothing advances by itself.
orv_timespec_t test_wall, test_mono;

void wall(orv_timespec_t *now) { *now = test_wall; }
void mono(orv_timespec_t *now) { *now = test_mono; }
void delay(const orv_timespec_t *, orv_bool_t) {}
const orv_mgmt_prov_clock_t test_clock = {wall, mono, delay};

/* Records the notifications the events ask for. */
struct sink_t : EventSink {
    // Event ids in the order they were asked for, repeats included, so a test can compare the
    // whole sequence. Tests clear it between phases.
    std::vector<orv_uint32_t> ids;
    orv_status_t queueNotify(Value *, orv_uint32_t event_id) override
    {
        ids.push_back(event_id);
        return 0;
    }
};

// Puts the test clock in place and keeps every value made through value() until TearDown. Events
// hold a pointer to sink, a member of the fixture, so it is still there when TearDown deletes the
// values that carry them.
class ProvValue : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_wall = {1000, 0};
        test_mono = {50, 0};
        orv_mgmt_prov_clock_set(&test_clock);
    }
    void TearDown() override
    {
        for (Value *v : made)
            orv_mgmt_prov_delete(v);
        orv_mgmt_prov_clock_set(nullptr);
        // Clears every bit, because a test may leave the print mask set, as
        // FreeTrackedValueArrayTracesAWrongKindOnce does with DEBUG; left on, it would add output
        // to what later tests capture.
        orv_print_mask_clear(~0ull);
    }
    // Makes a value named "v" with the two bytes "ud" as user data. The fixture owns the result: a
    // test must not delete it, since TearDown does.
    Value *value(orv_uint32_t type, orv_uint32_t attrs = ORV_MGMT_VALUE_ATTR_READ_WRITE,
                 orv_mgmt_prov_set_value_proc_t set_proc = nullptr)
    {
        // Starts at a nonzero status, so the check for 0 below also proves that the constructor
        // wrote it.
        orv_status_t st = 1;
        Value *v = orv_mgmt_prov_new<Value>("v", type, attrs, nullptr, set_proc, "ud", 2u, &st);
        EXPECT_NE(v, nullptr);
        EXPECT_EQ(st, 0);
        made.push_back(v);
        return v;
    }
    std::vector<Value *> made;
    sink_t sink;
};

// Builds a numeric value of a type chosen at run time. n is cast to that type, so it wraps at its
// width: -1 as UINT32 becomes 0xFFFFFFFF.
orv_mgmt_value_t number(orv_uint32_t type, orv_int64_t n)
{
    orv_mgmt_value_t v = {};
    v.type = type;
    // The helper calls the lambda with a zero of the C type that belongs to type; only the type of
    // that argument matters, as it selects which arm of the value is written.
    orv_mgmt_prov_by_number_type(type, [&](auto zero) { orv_mgmt_prov_arm<decltype(zero)>(v) = (decltype(zero))n; });
    return v;
}

TEST(ProvFoundations, AllocationStoresItsLengthAndFailsWithNull)
{
    orv_uint8_t *p = (orv_uint8_t *)orv_mgmt_prov_alloc(24);
    ASSERT_NE(p, nullptr);
    // The length sits 8 bytes before the returned pointer and counts those 8 bytes: 24 asked for
    // gives 32.
    EXPECT_EQ(*(orv_uint32_t *)(p - 8), 32u);
    orv_mgmt_prov_free(p);
    orv_mgmt_prov_free(nullptr);
    {
        // The failure lasts as long as this object's scope, which is why the same call succeeds
        // right after the block.
        orv_test_mem_fail_at fail(1);
        orv_status_t st = 0;
        EXPECT_EQ(orv_mgmt_prov_new<Value>("x", 0u, 1u, nullptr, nullptr, nullptr, 0u, &st), nullptr);
    }
    /* A value whose name cannot be copied reports 5 and frees cleanly. */
    orv_status_t st = 0;
    Value *v = orv_mgmt_prov_new<Value>("x", 0u, 1u, nullptr, nullptr, nullptr, 0u, &st);
    ASSERT_NE(v, nullptr);
    orv_mgmt_prov_delete(v);
    {
        // The block is taken before the failure is armed, so the object has its memory and the
        // first allocation inside the constructor is the one that fails. The partly built value
        // must still be fit for orv_mgmt_prov_delete.
        void *block = orv_mgmt_prov_alloc(sizeof(Value));
        orv_test_mem_fail_at fail(1);
        Value *w = new (block) Value("x", 0u, 1u, nullptr, nullptr, nullptr, 0u, &st);
        EXPECT_EQ(st, 5);
        orv_mgmt_prov_delete(w);
    }
}

TEST(ProvFoundations, ObjectListOperations)
{
    BaseObject o[5];
    ObjectList l, other;
    // Walks the list forwards by next and backwards by prev and requires both to give the same
    // order and the stored count. A link updated in one direction only is caught here, at
    // whichever step calls it.
    auto order = [](const ObjectList &list) {
        std::vector<BaseObject *> out;
        for (BaseObject *p = list.head; p != nullptr; p = p->next)
            out.push_back(p);
        std::vector<BaseObject *> back;
        for (BaseObject *p = list.tail; p != nullptr; p = p->prev)
            back.insert(back.begin(), p);
        EXPECT_EQ(out, back);
        EXPECT_EQ(out.size(), list.count);
        return out;
    };
    // The position comes first and the new object second. The list grows as 1, then 0 1, then 0 1
    // 3, then 0 1 2 3; inserting after o[1], the tail at that time, must also move the tail.
    l.insertTail(&o[1]);
    l.insertHead(&o[0]);
    l.insertAfter(&o[1], &o[3]);
    l.insertBefore(&o[3], &o[2]);
    EXPECT_EQ(order(l), (std::vector<BaseObject *>{&o[0], &o[1], &o[2], &o[3]}));
    l.remove(&o[1]);
    // A removed object's link is cleared, so it does not keep pointing into the list it left.
    EXPECT_EQ(o[1].next, nullptr);
    EXPECT_EQ(l.removeTail(), &o[3]);
    EXPECT_EQ(order(l), (std::vector<BaseObject *>{&o[0], &o[2]}));
    other.insertTail(&o[4]);
    // The objects of other go in front in their own order, and other is left empty, which lets it
    // serve as the empty target of takeAll next.
    l.prependAll(&other);
    EXPECT_EQ(order(l), (std::vector<BaseObject *>{&o[4], &o[0], &o[2]}));
    EXPECT_EQ(other.count, 0u);
    other.takeAll(&l);
    EXPECT_EQ(order(other), (std::vector<BaseObject *>{&o[4], &o[0], &o[2]}));
    EXPECT_EQ(l.head, nullptr);
    // Empties the list before o[0] is used again: an object has a single pair of links and can be
    // on one list at a time.
    for (BaseObject *p; (p = other.removeTail()) != nullptr;) {
    }
    ObjectList one;
    // Removing the only object is the case where head and tail must both become null.
    one.insertHead(&o[0]);
    one.remove(&o[0]);
    EXPECT_TRUE(one.head == nullptr && one.tail == nullptr && one.count == 0);
}

TEST(ProvFoundations, PrintMaskAndStringList)
{
    orv_test_log_capture cap;
    orv_print_masked(ORV_MGMT_PROV_PRINT_DEBUG, "hidden\n");
    orv_print_mask_set(ORV_MGMT_PROV_PRINT_TEARDOWN);
    // The mask is not empty here, but it lacks the DEBUG bit, so the line stays hidden: the
    // particular bit counts, not whether some bit is set.
    orv_print_masked(ORV_MGMT_PROV_PRINT_DEBUG, "hidden\n");
    const char *names[] = {"a", "b", nullptr};
    // String lists are printed under the TEARDOWN bit. A null list prints "(none)", and the call
    // after the bit is cleared adds nothing.
    orv_print_string_list(names);
    orv_print_string_list(nullptr);
    orv_print_mask_clear(ORV_MGMT_PROV_PRINT_TEARDOWN);
    orv_print_string_list(names);
    EXPECT_EQ(cap.out(), "[a] [b] (none)");
}

TEST_F(ProvValue, BoundsAndEqualsEvents)
{
    Value *v = value(ORV_MGMT_VALUE_TYPE_UINT32);
    // The arguments are the sink, whether the event stays after notifying, the interval in
    // seconds, the id, and the two bounds. The bounds belong to the allowed range, so 10 and 20
    // are silent.
    v->setEvent(orv_mgmt_prov_new<UInt32BoundsEvent>(&sink, true, 0u, 7u, 10u, 20u));
    for (orv_uint32_t n : {9u, 10u, 15u, 20u, 21u})
        v->setUInt32(n);
    EXPECT_EQ(sink.ids, (std::vector<orv_uint32_t>{7, 7})); /* 9 and 21 */

    sink.ids.clear();
    Value *w = value(ORV_MGMT_VALUE_TYPE_UINT32);
    // The false makes it a one-shot event: 4 does not match, the first 5 notifies and removes the
    // event, and the second 5 finds none.
    w->setEvent(orv_mgmt_prov_new<UInt32EqualsEvent>(&sink, false, 0u, 3u, 5u));
    w->setUInt32(4);
    w->setUInt32(5);
    w->setUInt32(5);
    EXPECT_EQ(sink.ids, (std::vector<orv_uint32_t>{3}));
    EXPECT_FALSE(w->hasEvent());
    orv_test_log_capture cap;
    w->print();
    EXPECT_NE(cap.out().find("\t      Events - No\n"), std::string::npos);
    EXPECT_NE(cap.out().find("\t       Value - 5                             \n"), std::string::npos);
}

TEST_F(ProvValue, EventIntervalRunsOnTheClock)
{
    Value *v = value(ORV_MGMT_VALUE_TYPE_UINT32);
    v->setEvent(orv_mgmt_prov_new<ValueSetEvent>(&sink, true, 5u, 1u));
    v->setUInt32(1); /* 1000: last notification 0 + 5 has passed */
    // Four seconds after the notification at 1000 the event is still waiting; at 1005 exactly five
    // have passed, which is enough.
    test_wall.ts_sec = 1004;
    v->setUInt32(1);
    test_wall.ts_sec = 1005;
    v->setUInt32(1);
    EXPECT_EQ(sink.ids.size(), 2u);

    sink.ids.clear();
    // An interval of 0 means no wait, so three sets within the same second notify three times.
    v->setEvent(orv_mgmt_prov_new<ValueSetEvent>(&sink, true, 0u, 2u));
    for (int i = 0; i < 3; i++)
        v->setUInt32(1);
    EXPECT_EQ(sink.ids.size(), 3u);
}

/* The interval is measured on the wall clock, which can be set back and
 * whose second count plus a long interval can pass 2^32: a clock set back
 * below the last notification ends the wait (how long it has been is not
 * known) instead of muting the event until the clock is back, and a sum
 * past 2^32 is a time not yet come instead of one long gone. */
TEST_F(ProvValue, EventIntervalAcrossAClockSetBackOrPastItsEnd)
{
    struct step_t {
        orv_uint32_t sec;
        bool notifies;
    };
    struct case_t {
        const char *what;
        orv_uint32_t interval;
        orv_uint32_t changed_at; /* the value-modified event's change: an interval before the first step */
        std::vector<step_t> steps;
    };
    // Set back: 400 lies below the last notification at 1000, so it notifies and the wait restarts
    // there, making 402 too early and 405 due. Past 2^32: 0x90000000 plus 0x80000000 is
    // 0x110000000, which cut to 32 bits would be 0x10000000 and look long past; 0xFFFFFFFF is
    // still before the true sum.
    const case_t cases[] = {
        {"set back", 5u, 995u, {{1000, true}, {1003, false}, {400, true}, {402, false}, {405, true}}},
        {"past 2^32", 0x80000000u, 0x10000000u, {{0x90000000u, true}, {0x90000001u, false}, {0xFFFFFFFFu, false}}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        sink.ids.clear();
        Value *v = value(ORV_MGMT_VALUE_TYPE_UINT32);
        v->setEvent(orv_mgmt_prov_new<ValueSetEvent>(&sink, true, c.interval, 1u));
        Value *m = value(ORV_MGMT_VALUE_TYPE_UINT64);
        // Id 2, reference value 8, then the interval for repeats at that value. The 0 before the
        // id is the general interval, kept out of the way so that only the last argument holds
        // notifications back.
        m->setEvent(orv_mgmt_prov_new<ValueModEvent>(&sink, true, 0u, 2u, number(ORV_MGMT_VALUE_TYPE_UINT64, 8),
                                                     c.interval));
        test_wall.ts_sec = c.changed_at;
        m->setUInt64(7); /* its first reading */
        m->setUInt64(8); /* a change: notifies, the interval starts */
        // Drops the notification of the change itself, so each step below sees only its own.
        sink.ids.clear();
        for (const step_t &st : c.steps) {
            test_wall.ts_sec = st.sec;
            v->setUInt32(1);
            m->setUInt64(8); /* at the reference value: only the interval lets it notify */
            // v is set before m in each step, so a step that notifies gives id 1 and then id 2.
            std::vector<orv_uint32_t> want;
            if (st.notifies)
                want = {1, 2};
            EXPECT_EQ(sink.ids, want) << "at " << st.sec;
            sink.ids.clear();
        }
    }
}

TEST_F(ProvValue, ValueModifiedEvent)
{
    Value *v = value(ORV_MGMT_VALUE_TYPE_UINT64);
    v->setEvent(orv_mgmt_prov_new<ValueModEvent>(&sink, true, 0u, 4u, number(ORV_MGMT_VALUE_TYPE_UINT64, 8), 10u));
    v->setUInt64(0); /* the first reading: unchanged, not at 8 */
    EXPECT_EQ(sink.ids.size(), 0u);
    // Each change notifies, whether or not the new value is the reference value.
    v->setUInt64(1);
    v->setUInt64(2);
    EXPECT_EQ(sink.ids.size(), 2u);
    v->setUInt64(8); /* a change */
    v->setUInt64(8); /* at 8, but 10 s have not passed */
    // The wait counts from the change to 8. At 9 seconds the repeated 8 is silent and the total
    // stays 3; one second later it is due and the total becomes 4.
    test_wall.ts_sec += 9;
    v->setUInt64(8);
    EXPECT_EQ(sink.ids.size(), 3u);
    test_wall.ts_sec += 1;
    v->setUInt64(8);
    EXPECT_EQ(sink.ids.size(), 4u);

    /* INT32: the event does not take the type, and never notifies. */
    ValueModEvent *e = orv_mgmt_prov_new<ValueModEvent>(&sink, true, 0u, 5u, number(ORV_MGMT_VALUE_TYPE_INT32, 1), 0u);
    EXPECT_FALSE(e->supportsType(ORV_MGMT_VALUE_TYPE_INT32));
    Value *w = value(ORV_MGMT_VALUE_TYPE_INT32);
    w->setEvent(e);
    // A first reading, a change and a return to the reference value 1: for a supported type the
    // changes would notify, so the unchanged total shows that the type is what stops them.
    for (int n : {1, 2, 1})
        w->setInt32(n);
    EXPECT_EQ(sink.ids.size(), 4u);

    /* A one-shot value-modified event is gone after its notification. */
    Value *u = value(ORV_MGMT_VALUE_TYPE_UINT32);
    u->setEvent(orv_mgmt_prov_new<ValueModEvent>(&sink, false, 0u, 6u, number(ORV_MGMT_VALUE_TYPE_UINT32, 9), 0u));
    // 0 is only the first reading, 1 is the change that notifies and removes the event, and 2
    // comes after it is gone.
    u->setUInt32(0);
    u->setUInt32(1);
    u->setUInt32(2);
    EXPECT_EQ(sink.ids.back(), 6u);
    EXPECT_FALSE(u->hasEvent());
}

// Puts the tracker on the value, feeds the samples through the typed setters and returns a copy of
// the tracked result, which the caller frees with freeTrackedValueArray. With reset, the copy
// still holds the old figures and the tracker starts over. Types other than UINT32 and INT32 go
// through the UINT64 setter.
orv_mgmt_tracked_value_t *track(Value *v, Tracker *t, const std::vector<orv_int64_t> &samples, bool reset = false)
{
    v->setTracker(t);
    for (orv_int64_t n : samples) {
        orv_mgmt_value_t s = number(v->getType(), n);
        if (v->getType() == ORV_MGMT_VALUE_TYPE_UINT32)
            v->setUInt32(s.value.uint32);
        else if (v->getType() == ORV_MGMT_VALUE_TYPE_INT32)
            v->setInt32(s.value.int32);
        else
            v->setUInt64(s.value.uint64);
    }
    return v->getTrackedValueCopy(reset);
}

TEST_F(ProvValue, AverageSummary)
{
    Value *v = value(ORV_MGMT_VALUE_TYPE_UINT32);
    // Samples 2 and 4 give sum 6, average 3 and squares 4 + 16 = 20; the variance is 20 / 2 - 3 *
    // 3 = 1, dividing by the count and not by the count less one.
    orv_mgmt_tracked_value_t *tv = track(v, orv_mgmt_prov_new<ValueTracker>(orv_mgmt_prov_new<AvgSummary>()), {2, 4}, true);
    ASSERT_NE(tv, nullptr);
    ASSERT_EQ(tv->type, ORV_MGMT_TRACKING_TYPE_AVG);
    const orv_mgmt_avg_summary_t &a = tv->value.avg;
    EXPECT_EQ(a.sum.type, ORV_MGMT_VALUE_TYPE_UINT32);
    EXPECT_EQ(a.sum.value.uint32, 6u);
    EXPECT_EQ(a.avg.value.uint32, 3u);
    EXPECT_EQ(a.variance.value.uint32, 1u);
    EXPECT_EQ(a.sum_of_squares.value.uint32, 20u);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.start_time.ts_sec, 1000u);
    freeTrackedValueArray(tv, 1);
    // With no samples since the reset the average reads 0 rather than dividing by a count of zero.
    tv = v->getTrackedValueCopy(false);
    EXPECT_EQ(tv->value.avg.count, 0u);
    EXPECT_EQ(tv->value.avg.avg.value.uint32, 0u);
    freeTrackedValueArray(tv, 1);

    Value *w = value(ORV_MGMT_VALUE_TYPE_INT32);
    tv = track(w, orv_mgmt_prov_new<ValueTracker>(orv_mgmt_prov_new<AvgSummary>()), {-2, -4});
    EXPECT_EQ(tv->value.avg.avg.value.int32, -3);
    EXPECT_EQ(tv->value.avg.sum.value.int32, -6);
    freeTrackedValueArray(tv, 1);

    /* Sums wrap at the type's width. */
    Value *u = value(ORV_MGMT_VALUE_TYPE_UINT32);
    // 0xFFFFFFFF + 2 is 0x100000001, which keeps 1 in 32 bits. The next check reads the wide arm
    // to show that the carry did not stay in the upper half.
    tv = track(u, orv_mgmt_prov_new<ValueTracker>(orv_mgmt_prov_new<AvgSummary>()), {0xFFFFFFFF, 2});
    EXPECT_EQ(tv->value.avg.sum.value.uint32, 1u);
    EXPECT_EQ(tv->value.avg.sum.value.uint64 >> 32, 0u);
    freeTrackedValueArray(tv, 1);
}

TEST_F(ProvValue, HistogramSummary)
{
    // Minimum 0, width 10 and five buckets cover 0 to 49.
    orv_mgmt_histogram_args_t args = {number(ORV_MGMT_VALUE_TYPE_INT32, 0), number(ORV_MGMT_VALUE_TYPE_INT32, 10), 5};
    HistogramSummary *h = orv_mgmt_prov_new<HistogramSummary>(&args);
    ASSERT_TRUE(h->made());
    Value *v = value(ORV_MGMT_VALUE_TYPE_INT32);
    // 0 and 9 fall in the first bucket and 49 in the last; 50 and -1 are out of range. Those two
    // still enter the count and the sum: 0 + 9 + 49 + 50 - 1 = 107.
    orv_mgmt_tracked_value_t *tv = track(v, orv_mgmt_prov_new<ValueTracker>(h), {0, 9, 49, 50, -1});
    ASSERT_EQ(tv->type, ORV_MGMT_TRACKING_TYPE_HISTOGRAM);
    const orv_mgmt_histogram_summary_t &s = tv->value.histogram;
    ASSERT_EQ(s.buckets.size, 5u);
    EXPECT_EQ(std::vector<orv_uint32_t>(s.buckets.data, s.buckets.data + 5), (std::vector<orv_uint32_t>{2, 0, 0, 0, 1}));
    EXPECT_EQ(s.out_of_range, 2u);
    EXPECT_EQ(s.count, 5u);
    EXPECT_EQ(s.sum.value.int32, 107);
    freeTrackedValueArray(tv, 1);

    /* What would divide by zero or never make counters is refused. */
    struct bad_t {
        orv_mgmt_value_t min, width;
        orv_uint32_t n;
    } bad[] = {
        {number(ORV_MGMT_VALUE_TYPE_UINT32, 0), number(ORV_MGMT_VALUE_TYPE_UINT32, 0), 5},
        {number(ORV_MGMT_VALUE_TYPE_UINT32, 0), number(ORV_MGMT_VALUE_TYPE_UINT32, 10), 0},
        {number(ORV_MGMT_VALUE_TYPE_UINT32, 0), number(ORV_MGMT_VALUE_TYPE_INT32, 10), 5},
        {{ORV_MGMT_VALUE_TYPE_STRING, {}}, {ORV_MGMT_VALUE_TYPE_STRING, {}}, 5},
    };
    // The rows are a zero width, no buckets, a minimum and width of different types, and a type
    // that is not a number. The argument check and the constructed summary must agree in refusing
    // each.
    for (const bad_t &b : bad) {
        orv_mgmt_histogram_args_t a = {b.min, b.width, b.n};
        EXPECT_FALSE(orv_mgmt_prov_histogram_args_ok(&a));
        HistogramSummary *x = orv_mgmt_prov_new<HistogramSummary>(&a);
        EXPECT_FALSE(x->made());
        EXPECT_FALSE(x->supportsType(b.min.type));
        // This summary was never handed to a tracker, so the test deletes it itself.
        orv_mgmt_prov_delete(x);
    }
}

TEST_F(ProvValue, TimeTrackerSamplesMilliseconds)
{
    Value *v = value(ORV_MGMT_VALUE_TYPE_UINT64);
    // The pointer is kept after the tracker gets the summary, so that the test can read its fields
    // directly.
    TimeSummary *ts = orv_mgmt_prov_new<TimeSummary>();
    v->setTracker(orv_mgmt_prov_new<TimeTracker>(ts));
    test_mono = {50, 800000000};
    v->setUInt64(1); /* only the time */
    EXPECT_EQ(ts->last_sample_time.ts_sec, 0u);
    // From 50.8 to 52.5 the seconds differ by 2 and the nanoseconds by -300000000, so the
    // difference has to borrow: 2000 - 300 = 1700 ms.
    test_mono = {52, 500000000}; /* 1.7 s later, smaller nanoseconds */
    test_wall.ts_sec = 1002;
    v->setUInt64(2);
    // The samples are UINT32 milliseconds, although the value being tracked is UINT64.
    EXPECT_EQ(ts->last_sample.type, ORV_MGMT_VALUE_TYPE_UINT32);
    EXPECT_EQ(ts->last_sample.value.uint32, 1700u);
    orv_mgmt_tracked_value_t *tv = v->getTrackedValueCopy(true);
    ASSERT_EQ(tv->type, ORV_MGMT_TRACKING_TYPE_TIME);
    EXPECT_EQ(tv->value.time.end_value.value.uint32, 1700u);
    // Durations come from the monotonic clock, while the time stamps reported with them come from
    // the wall clock.
    EXPECT_EQ(tv->value.time.end_time.ts_sec, 1002u);
    freeTrackedValueArray(tv, 1);
    // After the reset the start value reads the last sample, not zero.
    EXPECT_EQ(ts->start_value.value.uint32, 1700u);
}

TEST_F(ProvValue, ValTimePulseTracker)
{
    Value *v = value(ORV_MGMT_VALUE_TYPE_UINT32);
    TimeSummary *ts = orv_mgmt_prov_new<TimeSummary>();
    /* Records every sample the tracker feeds. */
    struct recording_t : AvgSummary {
        std::vector<orv_uint32_t> *seen;
        void addSample(const orv_mgmt_value_t *s) override
        {
            seen->push_back(s->value.uint32);
            AvgSummary::addSample(s);
        }
    };
    orv_mgmt_prov_delete(ts);
    std::vector<orv_uint32_t> seen;
    recording_t *rec = orv_mgmt_prov_new<recording_t>();
    // Must be set before the first sample, since addSample writes through it. The vector is local
    // and ends before TearDown deletes the value, so nothing but addSample may touch it.
    rec->seen = &seen;
    ValTimePulseTracker *p = orv_mgmt_prov_new<ValTimePulseTracker>(rec, 1000u);
    v->setTracker(p);
    test_mono.ts_nsec = 300000000;
    v->setUInt32(3);
    test_mono.ts_nsec = 700000000;
    v->setUInt32(4);
    // This set comes 2.3 s after the first, so two pulses of 1000 ms are closed: the one holding 3
    // + 4 feeds 7, and the one in which nothing was set feeds 0. The 5 belongs to the pulse still
    // open and waits in the accumulator.
    test_mono = {52, 600000000};
    v->setUInt32(5);
    EXPECT_EQ(seen, (std::vector<orv_uint32_t>{7, 0}));
    EXPECT_EQ(p->accumulator.value.uint32, 5u);
    EXPECT_EQ(p->m_last_time.ts_sec, 52u);
}

// Answers with a text from the main pool; whoever receives it frees it with the same size of 8 and
// the same pool. Setting reply's size to 0 leaves the generic reply empty.
char *echo_proc(const char *, orv_mgmt_value_t *nv, orv_mgmt_generic_t *reply)
{
    reply->size = 0;
    char *msg = (char *)orv_malloc(8, ORV_MEM_POOL_ID__ORV_MAIN);
    snprintf(msg, 8, "got %u", (unsigned)nv->value.uint32);
    return msg;
}

TEST_F(ProvValue, SetFromAgent)
{
    Value *ro = value(ORV_MGMT_VALUE_TYPE_GENERIC, ORV_MGMT_VALUE_ATTR_READ);
    orv_mgmt_value_t g = {};
    g.type = ORV_MGMT_VALUE_TYPE_GENERIC;
    char *msg = nullptr;
    orv_mgmt_generic_t reply = {};
    // The type matches, so the missing write attribute alone gives 10664. The next value is
    // writable but of another type and gives 10665.
    EXPECT_EQ(ro->setFromAgent(&g, &msg, &reply), 10664);
    Value *rw = value(ORV_MGMT_VALUE_TYPE_INT32, ORV_MGMT_VALUE_ATTR_READ_WRITE, echo_proc);
    orv_mgmt_value_t u = number(ORV_MGMT_VALUE_TYPE_UINT32, 4);
    EXPECT_EQ(rw->setFromAgent(&u, &msg, &reply), 10665);
    // The write attribute alone, without read, is enough for the agent to set a value.
    Value *ok = value(ORV_MGMT_VALUE_TYPE_UINT32, ORV_MGMT_VALUE_ATTR_WRITE, echo_proc);
    ok->setEvent(orv_mgmt_prov_new<ValueSetEvent>(&sink, true, 0u, 1u));
    EXPECT_EQ(ok->setFromAgent(&u, &msg, &reply), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, "got 4");
    orv_free(msg, 8, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(ok->getUInt32(), 4u);
    EXPECT_TRUE(sink.ids.empty()); /* no event on this path */
}

/* What a STRING set by the agent hands its set_value_proc. */
std::string seen_text;
char *text_proc(const char *, orv_mgmt_value_t *nv, orv_mgmt_generic_t *)
{
    const orv_mgmt_generic_t &t = *(const orv_mgmt_generic_t *)(const void *)&nv->value.string;
    // Keeps all counted bytes, the NUL included, so a doubled or missing NUL shows in the
    // comparison. The size is tested first, as an empty text has no last byte to look at.
    seen_text = t.size != 0 && t.data[t.size - 1] == '\0' ? std::string((const char *)t.data, t.size) : "unterminated";
    return nullptr;
}

/* The agent's strings come as counted bytes that may lack their NUL; the
 * publishing process reads its STRING value as a text (its getter's copy
 * has no length beside it), so the value keeps a terminated text. */
TEST_F(ProvValue, StringFromTheAgentIsKeptTerminated)
{
    struct case_t {
        std::string sent;
        std::string kept; /* with its NUL */
    };
    // A text sent without its NUL gains one; a text that already counts its NUL stays at four
    // bytes instead of gaining a second.
    const case_t cases[] = {
        {std::string("abc", 3), std::string("abc", 4)},
        {std::string("abc", 4), std::string("abc", 4)},
        {std::string("x", 1), std::string("x", 2)},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.kept.c_str());
        Value *s = value(ORV_MGMT_VALUE_TYPE_STRING, ORV_MGMT_VALUE_ATTR_READ_WRITE, text_proc);
        orv_mgmt_value_t nv = {};
        nv.type = ORV_MGMT_VALUE_TYPE_STRING;
        nv.value.string.size = (orv_rpc_arrdim_t)c.sent.size();
        nv.value.string.data = (orv_uint8_t *)c.sent.data();
        char *msg = nullptr;
        orv_mgmt_generic_t reply = {};
        seen_text.clear();
        ASSERT_EQ(s->setFromAgent(&nv, &msg, &reply), 0);
        // The proc is handed the terminated text, not the bytes as sent.
        EXPECT_EQ(seen_text, c.kept);
        orv_uint32_t len = 0;
        char *copy = s->getString(&len);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy, len), c.kept);
        // The length from getString counts the NUL and is also the size the copy must be freed
        // with.
        orv_free(copy, len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

TEST_F(ProvValue, StringsGenericsAndUserData)
{
    Value *s = value(ORV_MGMT_VALUE_TYPE_STRING);
    // Starts nonzero so that the 0 checked below must have been written by getString.
    orv_uint32_t len = 9;
    EXPECT_EQ(s->getString(&len), nullptr); /* never set */
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(s->setString("longer text"), 0);
    // A shorter text over a longer one: the length must become 6, five letters and the NUL, with
    // nothing left of the earlier text.
    ASSERT_EQ(s->setString("short"), 0);
    char *copy = s->getString(&len);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(len, 6u);
    EXPECT_STREQ(copy, "short");
    orv_free(copy, len, ORV_MEM_POOL_ID__ORV_MAIN);
    {
        orv_test_mem_fail_at fail(1);
        // A set that fails for lack of memory returns 5 and leaves the old text whole, as the
        // value copy below still reads "short".
        EXPECT_EQ(s->setString("a much longer text than before"), 5);
    }
    orv_mgmt_value_t *vc = s->getValueCopy(false);
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(std::string((char *)vc->value.string.data), "short");
    orv_mgmt_prov_value_destroy(vc);

    orv_uint32_t n = 0;
    EXPECT_EQ(s->getUserData(&n)->size, 2u);
    EXPECT_EQ(s->setUserData("abc", 3), 0);
    EXPECT_EQ(memcmp(s->getUserData(&n)->data, "abc", 3), 0);
    EXPECT_EQ(n, 3u);
}

TEST_F(ProvValue, FreeTrackedValueArrayTracesAWrongKindOnce)
{
    orv_mgmt_tracked_value_t *arr = orv_mgmt_prov_array_new<orv_mgmt_tracked_value_t>(2);
    // A string element that owns its bytes: it must be freed with the array and without a trace.
    arr[0].type = ORV_MGMT_TRACKING_TYPE_VALUE;
    arr[0].value.value = {};
    arr[0].value.value.type = ORV_MGMT_VALUE_TYPE_STRING;
    arr[0].value.value.value.string.data = orv_mgmt_prov_array_new<orv_uint8_t>(4);
    arr[0].value.value.value.string.size = 4;
    // A status is not a summary and owns nothing to free, so this element alone causes the one
    // line expected below.
    arr[1].type = ORV_MGMT_TRACKING_TYPE_STATUS;
    arr[1].value.status = 10658;
    orv_print_mask_set(ORV_MGMT_PROV_PRINT_DEBUG);
    orv_test_log_capture cap;
    freeTrackedValueArray(arr, 2);
    EXPECT_EQ(cap.out(), "Wrong Summary type passed to freeTrackedValueArray!\n");
}

TEST_F(ProvValue, PrintsEveryLine)
{
    // 7 is not an attribute value the printer has a name for, so it shows the number.
    Value *v = value(ORV_MGMT_VALUE_TYPE_INT64, 7);
    v->setInt64(-5);
    // Attached after the set, so the tracker has no sample; the Tracking line only tells that one
    // is present.
    v->setTracker(orv_mgmt_prov_new<ValueTracker>(orv_mgmt_prov_new<AvgSummary>()));
    orv_test_log_capture cap;
    v->print();
    EXPECT_EQ(cap.out(), "\t Value Name - v\n"
                         "\t       Type - INT64\n"
                         "\t       Attrs - Invalid (7)\n"
                         "\t       Value - -5                            \n"
                         "\t      Events - No\n"
                         "\t      Tracking - Yes\n");
}

} // namespace
