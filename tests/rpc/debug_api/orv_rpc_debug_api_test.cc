/* The RPC fault-injection interface over the module build: the table,
 * matching and firing against request records, delayed events on an
 * injected clock, names and printed lines, the callout conversions (with
 * the refusal of elements that name no point), and the callout argument's
 * wire form. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_timeout_clock.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/debug_api/orv_rpc_debug_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "tests/rpc/api/orv_rpc_trace_fixture.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rpc_debug_api_test {

// Members not named here stay zero through the value initialisation, so an element has no delay
// and is not verbose until a test sets those fields itself. The event id and status default to 0
// as well.
orv_rpc_fault_inject_elt_t elt(orv_uint32_t point, orv_uint32_t opset, orv_uint32_t call, orv_uint32_t event = 0,
                               orv_uint32_t status = 0)
{
    orv_rpc_fault_inject_elt_t e{};
    e.head.fault_point = point;
    e.head.opset = opset;
    e.head.call_num = call;
    e.head.event_id = event;
    e.head.status = status;
    return e;
}

// The whole record is cleared first, so that only the operation set and call number differ between
// requests; these are the two values that firing compares and copies into the event.
orv_rpc_request_t request(orv_uint16_t opset, orv_uint16_t call)
{
    orv_rpc_request_t r;
    memset(&r, 0, sizeof(r));
    r.opset_code = opset;
    r.fn_code = call;
    return r;
}

// Tests begin with a null table and let the first add create it through the pointer's address.
// TearDown releases it the same way while the runtime is still up, and also runs for tests that
// never added an element, where the pointer is still null.
class RpcFaultTable : public ::testing::Test {
protected:
    orv_rpc_fault_inject_arg_t *table = nullptr;
    void SetUp() override { orv_test_runtime_start(); }
    void TearDown() override
    {
        orv_rpc_fault_inject_arg_put(&table);
        orv_test_runtime_stop();
    }
};

// Ten adds fill a capacity of exactly 10, and the next one raises it by one rather than doubling
// it. The call numbers 1 to 10 mark the order of insertion, so a lost or moved element shows up
// after the growth.
TEST_F(RpcFaultTable, TheEleventhElementGrowsTheTableTo11KeepingTheFirstTen)
{
    // The cast gives the temporary an address. It dies at the end of the statement, so the values
    // read back further down have to come from the table's own storage.
    for (orv_uint32_t i = 0; i < 10; i++)
        ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&(const orv_rpc_fault_inject_elt_t &)elt(1, 20, i + 1), &table));
    EXPECT_EQ(10u, table->capacity);
    ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&(const orv_rpc_fault_inject_elt_t &)elt(2, 20, 99), &table));
    EXPECT_EQ(11u, table->capacity);
    ASSERT_EQ(11u, table->count);
    for (orv_uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(i + 1, orv_rpc_fault_inject_arg_elts(table)[i].head.call_num);
    EXPECT_EQ(99u, orv_rpc_fault_inject_arg_elts(table)[10].head.call_num);
}

// Of the six elements, three share point 5, set 20 and call 3, with events 1, 2 and 3. The target
// carries event 0 and still removes all three, so the event id takes no part in the match. The
// others differ in just one key field each (call 4, point 6, set 21) and must stay.
TEST_F(RpcFaultTable, ADeleteRemovesEveryElementOfThePointSetAndCall)
{
    orv_rpc_fault_inject_elt_t target = elt(5, 20, 3);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rpc_fault_inject_elt_delete(&target, &table)); /* no table */
    const orv_rpc_fault_inject_elt_t elts[] = {elt(5, 20, 3, 1), elt(5, 20, 4), elt(5, 20, 3, 2), elt(6, 20, 3),
                                               elt(5, 20, 3, 3), elt(5, 21, 3)};
    for (const auto &e : elts)
        ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&e, &table));
    EXPECT_EQ(ORV_OK, orv_rpc_fault_inject_elt_delete(&target, &table));
    ASSERT_EQ(3u, table->count);
    for (orv_uint32_t i = 0; i < table->count; i++) {
        const auto &h = orv_rpc_fault_inject_arg_elts(table)[i].head;
        EXPECT_FALSE(h.fault_point == 5 && h.opset == 20 && h.call_num == 3) << i;
    }
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rpc_fault_inject_elt_delete(&target, &table));
    // Deleting everything empties the table but keeps it allocated, which is why the count can
    // still be read through the pointer.
    orv_rpc_fault_inject_elt_delete_all(&table);
    EXPECT_EQ(0u, table->count);
}

/* Matching against the request's operation set and call number. */
TEST_F(RpcFaultTable, FiringMatchesBySetAndCall)
{
    struct {
        orv_rpc_fault_inject_elt_t e;
        orv_uint16_t opset, call;
        orv_status_t fired;
    } cases[] = {
        {elt(3, 12, 0), 12, 1, ORV_E_RPC_FAULT_DELAY},   /* call 0: every call of the set */
        {elt(3, 12, 0), 12, 77, ORV_E_RPC_FAULT_DELAY},
        {elt(7, 12, 5), 12, 5, ORV_E_RPC_FAULT_DROP},
        {elt(7, 12, 5), 12, 6, ORV_OK},
        {elt(1, 12, 0), 13, 1, ORV_OK},
        {elt(2, 150, 9), 101, 1, ORV_E_RPC_FAULT_DELAY}, /* sets above 100 match any element */
        {elt(2, 150, 9), 100, 1, ORV_OK},
        {elt(9, 12, 0, 0, 4242), 12, 3, ORV_E_RPC_FAULT_ERROR},
        {elt(0, 12, 0), 12, 3, ORV_OK}, /* point 0 is a no-op */
    };
    // Each case triggers one element directly, without a table. The fault point decides the
    // status: 2 and 3 delay, 7 drops, 9 gives an error. The status value in the element, such as
    // 4242, travels in the event and is not what the trigger returns.
    for (const auto &c : cases) {
        orv_rpc_request_t req = request(c.opset, c.call);
        // A fresh zeroed event per case keeps values filled in by an earlier firing from
        // satisfying the checks below.
        orv_rpc_debug_event_t ev{};
        ev.request = &req;
        EXPECT_EQ(c.fired, orv_rpc_fault_trigger(&ev, &c.e)) << c.e.head.fault_point << " " << c.opset;
        if (c.fired == ORV_OK)
            continue;
        EXPECT_EQ(c.e.head.fault_point, ev.elt.fault_point);
        // For the element of set 150 and call 9 fired by request 101/1, the event must hold 101
        // and 1. An element with call 0 likewise yields the real call number, for example 77.
        EXPECT_EQ(c.opset, ev.elt.opset); /* the RPC's, not the element's */
        EXPECT_EQ(c.call, ev.elt.call_num);
        EXPECT_EQ(c.e.head.status, ev.elt.status);
    }
}

// The request is set 12, call 5. The first element has the right point but wants call 4, the
// second belongs to point 3, and the third takes any call of set 12 and fires with event 3 and
// status 33. The fourth would match too, but the search ends at the first hit, so 44 must not
// appear.
TEST_F(RpcFaultTable, TheCalloutTriesTheElementsOfItsPointInOrder)
{
    const orv_rpc_fault_inject_elt_t elts[] = {elt(9, 12, 4, 1, 11), elt(3, 12, 0, 2), elt(9, 12, 0, 3, 33),
                                               elt(9, 12, 0, 4, 44)};
    for (const auto &e : elts)
        ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&e, &table));
    orv_rpc_request_t req = request(12, 5);
    orv_rpc_debug_event_t ev{};
    ev.request = &req;
    const orv_uint32_t point = 9;
    EXPECT_EQ(ORV_E_RPC_FAULT_ERROR, orv_rpc_fault_callout(table, &ev, &point));
    EXPECT_EQ(3u, ev.event_id);
    EXPECT_EQ(33u, ev.elt.status);
    // With no table there is nothing to match, and the callout reports success.
    EXPECT_EQ(ORV_OK, orv_rpc_fault_callout(nullptr, &ev, &point));
}

/* The fault service hands over elements as callout arguments: one that
 * is not 64 bytes or names no point is refused, never a panic. */
TEST_F(RpcFaultTable, ElementsNamingNoPointAreRefusedWith7)
{
    // Named points run from 1 to 9, so 10 is the first value past the end. The refusal comes
    // before a table is created, hence the null pointer afterwards.
    orv_rpc_fault_inject_elt_t bad = elt(10, 12, 0);
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_fault_inject_elt_add(&bad, &table));
    EXPECT_EQ(nullptr, table);

    // One byte more than an element, so that the longest size tried, 65, is still backed by real
    // storage.
    orv_uint8_t bytes[65] = {};
    // Starts as a valid element with point 1, so that a refused conversion that wrote to its
    // output anyway would be noticed.
    orv_rpc_fault_inject_elt_t out = elt(1, 1, 1);
    for (orv_rpc_arrdim_t size : {0u, 63u, 65u}) {
        orv_fault_callout_vla_arg_a arg{size, bytes};
        EXPECT_EQ(ORV_E_INVAL, orv_rpc_fi_callout_vla_to_elt_arg(&arg, &out)) << size;
    }
    // Now the size is right and the contents are wrong: 64 bytes that carry point 10. This reaches
    // the check of the point, which the sizes above do not get to.
    memcpy(bytes, &bad, sizeof(bad));
    orv_fault_callout_vla_arg_a arg{64, bytes};
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_fi_callout_vla_to_elt_arg(&arg, &out));
    EXPECT_EQ(1u, out.head.fault_point); /* left as it was */
    orv_rpc_request_t req = request(12, 1);
    orv_rpc_debug_event_t ev{};
    ev.request = &req;
    EXPECT_EQ(ORV_E_INVAL, orv_rpc_fault_callout_vla(nullptr, &ev, &arg));
    /* One that reaches the firing all the same fires nothing. */
    EXPECT_EQ(ORV_OK, orv_rpc_fault_trigger(&ev, &bad));
}

TEST_F(RpcFaultTable, AnElementRoundTripsThroughACalloutArgument)
{
    // Unused fields get nonzero values too, so the 64-byte comparisons show that the conversion
    // carries the whole element and not just the fields it understands.
    orv_rpc_fault_inject_elt_t e = elt(4, 22, 7, 5, 99);
    e.head.delay_sec = 3;
    e.head.unused[0] = 0xAB;
    e.verbose = 1;
    e.unused2 = 0xCDCDCDCD;
    orv_fault_callout_vla_arg_a arg{};
    ASSERT_EQ(ORV_OK, orv_rpc_fi_elt_arg_to_callout_vla(&e, &arg));
    ASSERT_EQ(64u, arg.size);
    EXPECT_EQ(0, memcmp(arg.data, &e, 64));
    orv_rpc_fault_inject_elt_t back{};
    ASSERT_EQ(ORV_OK, orv_rpc_fi_callout_vla_to_elt_arg(&arg, &back));
    EXPECT_EQ(0, memcmp(&back, &e, 64));
    // The conversion allocated the bytes, so the argument has to be released by the matching free,
    // which also resets size and pointer. A null argument is accepted as well.
    orv_rpc_fi_callout_vla_arg_a_free(&arg);
    EXPECT_EQ(0u, arg.size);
    EXPECT_EQ(nullptr, arg.data);
    orv_rpc_fi_callout_vla_arg_a_free(nullptr);
}

TEST_F(RpcFaultTable, NamesBothWaysAndThePrintedLines)
{
    EXPECT_STREQ("/fi/rpc/outgoing_delay", orv_rpc_fault_n2s(1));
    EXPECT_STREQ("/fi/rpc/incoming_error", orv_rpc_fault_n2s(9));
    EXPECT_EQ(9u, orv_rpc_fault_s2n("/fi/rpc/incoming_error"));
    EXPECT_EQ(5u, orv_rpc_fault_s2n("/fi/rpc/outgoing_drop"));
    // Both neighbours of the valid range, 0 and 10, give a null name, and an unknown name gives 0,
    // the number that stands for no point.
    std::string logged = orv_test_logged([] {
        EXPECT_EQ(nullptr, orv_rpc_fault_n2s(0));
        EXPECT_EQ(nullptr, orv_rpc_fault_n2s(10));
        EXPECT_EQ(0u, orv_rpc_fault_s2n("/fi/rpc/notreal"));
    });
    EXPECT_NE(std::string::npos, logged.find("orv_rpc: not a valid fault number 10\n")) << logged;
    EXPECT_NE(std::string::npos, logged.find("orv_rpc: /fi/rpc/notreal can't translate into a valid fault number\n"))
        << logged;

    /* The module prints to the kernel log, a line each. */
    orv_sim_printk_clear();
    orv_rpc_fault_inject_print_points();
    // The table is still null here and prints as having no elements; after the add below, the same
    // call prints the heading and one line per element.
    orv_rpc_fault_inject_print_arg(table);
    orv_rpc_fault_inject_elt_t e = elt(2, 22, 7, 5);
    ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&e, &table));
    orv_rpc_fault_inject_print_arg(table);
    std::string out = orv_sim_printk_log();
    EXPECT_NE(std::string::npos, out.find("<6>fault_point -> fault_name\n<6>1 -> /fi/rpc/outgoing_delay\n")) << out;
    EXPECT_NE(std::string::npos, out.find("<6>9 -> /fi/rpc/incoming_error\n<6>No fault elements\n")) << out;
    EXPECT_NE(std::string::npos, out.find("<6>fault# optset call# delay event_id\n<6>2 22 7 ")) << out;
    // This one search covers both ends of the list: the text would occur in a line for point 0 and
    // also in one for point 10.
    EXPECT_EQ(std::string::npos, out.find("0 -> ")) << out;
}

/* Table changes in the RPC trace under its flag 0x40. */
class RpcFaultTrace : public RpcTraceFixture {
protected:
    RpcFaultTrace() : RpcTraceFixture(45) {}
};

// The element is added twice, once before the trace is on, so the table holds two equal elements
// and only the second add is recorded. The delete then writes one record per element removed, two
// here. Deleting all writes a single record with set 0, call 0 and point 0xffff, even though the
// table is already empty. Together that makes four records; releasing the table adds none.
TEST_F(RpcFaultTrace, AddsAndDeletesAreTracedUnderTheirFlag)
{
    orv_rpc_fault_inject_arg_t *table = nullptr;
    orv_rpc_fault_inject_elt_t e = elt(6, 31, 4);
    ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&e, &table)); /* trace off: no record */
    trace_into(45, 0x40);
    ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_add(&e, &table));
    ASSERT_EQ(ORV_OK, orv_rpc_fault_inject_elt_delete(&e, &table));
    orv_rpc_fault_inject_elt_delete_all(&table);
    orv_rpc_fault_inject_arg_put(&table);
    std::vector<orv_uint8_t> d = collect();
    ASSERT_EQ(4 * sizeof(orv_rpcgen_trace_struct_t), d.size());
    struct {
        orv_uint32_t code, opset;
        orv_int32_t call;
        orv_uint64_t point;
    } expected[] = {{0x07020040, 31, 4, 6}, {0x07020041, 31, 4, 6}, {0x07020041, 31, 4, 6}, {0x07020041, 0, 0, 0xffff}};
    // The records lie back to back and are copied out because the byte buffer promises no
    // alignment for the structure. The call number is stored in rpc_id and the fault point in
    // seqno.
    for (size_t i = 0; i < 4; i++) {
        orv_rpcgen_trace_struct_t rec;
        memcpy(&rec, d.data() + i * sizeof(rec), sizeof(rec));
        EXPECT_EQ(expected[i].code, rec.hdr.event_code) << i;
        EXPECT_EQ(expected[i].opset, rec.opset) << i;
        EXPECT_EQ(expected[i].call, rec.rpc_id) << i;
        EXPECT_EQ(expected[i].point, rec.seqno) << i;
    }
}

/* ---- delayed events on the injected clock --------------------------------- */

std::atomic<orv_uint64_t> fake_ns{5000ull * 1000000000ull};
// Splits the nanosecond counter into seconds and remainder: the starting value gives 5000 s and 0
// ns, and 1500 ms later it reads 5001 s and 500000000 ns.
void fake_clock(orv_timespec_t *now)
{
    orv_uint64_t ns = fake_ns.load();
    now->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}

// Counts resumptions per event id. The id is used as the index unchecked, so tests must keep to
// ids 0 to 7.
std::atomic<int> resumed_ids[8];
void resume(orv_rpc_debug_event_t *ev) { resumed_ids[ev->event_id]++; }

// Resumptions caused by a timer arrive on another thread, so they are polled for. The limit of 30
// seconds is measured on the real steady clock, since the injected one moves only when a test
// advances it.
template <typename F> bool eventually(F f)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The clock is replaced before the runtime and the interface start, so that their first deadlines
// are already computed from the injected time, and it is restored last, after they have stopped.
// The fake time is not reset between tests; it only moves forward.
class RpcFaultEvents : public ::testing::Test {
protected:
    orv_timeout_clock_proc_t saved = nullptr;
    void SetUp() override
    {
        saved = orv_timeout_clock_set(fake_clock);
        orv_test_runtime_start();
        for (auto &r : resumed_ids)
            r = 0;
        ASSERT_EQ(ORV_OK, orv_rpc_debug_api_init());
    }
    void TearDown() override
    {
        orv_rpc_debug_api_shutdown(nullptr);
        orv_test_runtime_stop();
        orv_timeout_clock_set(saved);
    }
    // Moving the counter alone wakes nobody. The kick makes the timer processing look at the new
    // time instead of sleeping on.
    void advance_ms(orv_uint64_t ms)
    {
        fake_ns += ms * 1000000ull;
        orv_sys_timeout_proc_kick();
    }
    // Returns an event that has already fired at a delay point, ready for orv_rpc_fault_add_event.
    // The request must be set before the trigger, which matches against it. It is a fixture member
    // because the event keeps a pointer to it after this function returns.
    orv_rpc_debug_event_t *fired(orv_uint32_t event_id, orv_uint32_t delay_sec)
    {
        orv_rpc_debug_event_t *ev = orv_rpc_debug_event_get();
        EXPECT_NE(nullptr, ev);
        orv_rpc_fault_inject_elt_t e = elt(3, 12, 0, event_id);
        e.head.delay_sec = delay_sec;
        req = request(12, 1);
        ev->request = &req;
        ev->resume = resume;
        EXPECT_EQ(ORV_E_RPC_FAULT_DELAY, orv_rpc_fault_trigger(ev, &e));
        return ev;
    }
    orv_rpc_request_t req;
};

TEST_F(RpcFaultEvents, AZeroDelayWithEvent0ResumesAtTheNextSweep)
{
    orv_rpc_fault_add_event(fired(0, 0));
    advance_ms(1000);
    /* The sweeper's next pass is a second away: nothing yet. */
    EXPECT_EQ(0, resumed_ids[0].load());
    advance_ms(1000);
    EXPECT_TRUE(eventually([] { return resumed_ids[0].load() == 1; }));
}

// Events 1 and 2 have no delay and wait for a post. Posting id 1 resumes both of its events before
// the call returns, so the counts are read without polling, and id 2 is untouched. Event 3 needs
// no post, as its one-second delay resumes it.
TEST_F(RpcFaultEvents, ADelayResumesByItselfAndAPostResumesEveryEventOfItsId)
{
    orv_rpc_fault_add_event(fired(1, 0));
    orv_rpc_fault_add_event(fired(1, 0));
    orv_rpc_fault_add_event(fired(2, 0));
    orv_rpc_debug_post_event(1);
    EXPECT_EQ(2, resumed_ids[1].load());
    EXPECT_EQ(0, resumed_ids[2].load());
    orv_rpc_fault_add_event(fired(3, 1));
    advance_ms(1000);
    EXPECT_TRUE(eventually([] { return resumed_ids[3].load() == 1; }));
    /* An interval of zero posts at once. */
    orv_rpc_fault_set_event_sweeper(0, 0, 2, ORV_TRUE, nullptr);
    EXPECT_EQ(1, resumed_ids[2].load());
}

TEST_F(RpcFaultEvents, Event0WithAnElementGivenReschedulesTheArmedDefaultSweep)
{
    /* Event 0 always takes the default timer, armed since the start. */
    orv_timeout_t unused;
    orv_timeout_elem_init(&unused);
    // The default sweep is brought forward to one second from now, so a single advance of 1000 ms
    // is enough, where the test of the plain default sweep advances twice. The element passed in
    // stays idle and can be uninitialised without a cancel.
    orv_rpc_fault_set_event_sweeper(1, 0, 0, ORV_FALSE, &unused);
    orv_rpc_fault_add_event(fired(0, 0));
    advance_ms(1000);
    EXPECT_TRUE(eventually([] { return resumed_ids[0].load() == 1; }));
    orv_timeout_elem_uninit(&unused);
}

void marker(orv_timeout_t *, void *arg1, void *) { static_cast<std::atomic<int> *>(arg1)->store(1); }

TEST_F(RpcFaultEvents, ADelayedEventStillWaitingAtStopIsDroppedWithItsTimer)
{
    /* The timer engine outlives the interface, as in the module. */
    ASSERT_EQ(ORV_OK, orv_timeout_init());
    // Due after 5 seconds, so the event is still waiting when the interface is shut down on the
    // next line.
    orv_rpc_fault_add_event(fired(3, 5));
    orv_rpc_debug_api_shutdown(nullptr);
    /* A timer due after the event's: once it ran, the event's time is past. */
    std::atomic<int> passed{0};
    orv_timeout_t later;
    orv_timeout_elem_init(&later);
    // Due at 6 seconds, one second after the dropped event. Advancing by 6000 ms makes both times
    // pass, and once the marker has run, a count of 0 proves the event was dropped rather than
    // merely late.
    orv_timeout_add_fine_grain(marker, &passed, nullptr, orv_timespec_t{6, 0}, orv_timespec_t{0, 0}, 0, &later);
    advance_ms(6000);
    EXPECT_TRUE(eventually([&] { return passed.load() == 1; }));
    // The timer element lives on this stack frame, so it is cancelled and uninitialised before the
    // extra hold on the timer engine is given back.
    orv_timeout_cancel(&later);
    orv_timeout_elem_uninit(&later);
    orv_timeout_shutdown();
    EXPECT_EQ(0, resumed_ids[3].load());
    /* Started again, the interface delays afresh. */
    ASSERT_EQ(ORV_OK, orv_rpc_debug_api_init());
    orv_rpc_fault_add_event(fired(3, 1));
    advance_ms(1000);
    EXPECT_TRUE(eventually([] { return resumed_ids[3].load() == 1; }));
}

/* ---- the callout argument's wire form -------------------------------------- */

TEST(FaultCalloutArg, BytesArePaddedToFourAndTheCountIsBounded)
{
    orv_test_runtime_start();
    orv_uint8_t five[5] = {1, 2, 3, 4, 5};
    // The wire form is a four-byte little-endian count, the bytes, then zeros up to a multiple of
    // four: 4 + 5 + 3 = 12 for five bytes. The count stays 5 and does not include the padding. An
    // empty argument is the count alone.
    struct {
        orv_fault_callout_vla_arg_a arg;
        std::vector<orv_uint8_t> wire;
    } cases[] = {
        {{5, five}, {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
        {{0, nullptr}, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        size_t size = 0;
        ASSERT_EQ(ORV_OK, orv_fault_callout_vla_arg_a_get_size(&c.arg, &size));
        ASSERT_EQ(c.wire.size(), size);
        // Prefilled with a nonzero value, so that padding which was skipped instead of written as
        // zero would fail the comparison.
        std::vector<orv_uint8_t> buf(size, 0xEE);
        orv_otw_t *p = buf.data();
        size_t used = 0;
        ASSERT_EQ(ORV_OK, orv_fault_callout_vla_arg_a_marshall_internal(&c.arg, &p, size, &used));
        EXPECT_EQ(c.wire, buf);
    }
    // The pointer covers only five bytes although the size claims far more, so this argument may
    // be measured but must not be marshalled.
    orv_fault_callout_vla_arg_a big{ORV_FAULT_CALLOUT_VLA_ARG_A_MAX + 1, five};
    size_t size = 0;
    std::string logged = orv_test_logged([&] { EXPECT_EQ(2030, orv_fault_callout_vla_arg_a_get_size(&big, &size)); });
    EXPECT_NE(std::string::npos, logged.find("orv_fault_callout_vla_arg_a_get_size: size 524289 > max 524288")) << logged;
    // The limit itself is allowed. 524288 is a multiple of four, so the size is just the count's 4
    // bytes plus the data.
    big.size = ORV_FAULT_CALLOUT_VLA_ARG_A_MAX;
    EXPECT_EQ(ORV_OK, orv_fault_callout_vla_arg_a_get_size(&big, &size));
    EXPECT_EQ(4u + 524288u, size);
    orv_test_runtime_stop();
}

} // namespace orv_rpc_debug_api_test
