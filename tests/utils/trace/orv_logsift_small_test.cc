/* The bind-cache, cache, cycle-time, database and debug decoders: records
 * built field by field and the runtime's own cycle-time marks, through
 * logsift run as a process, and the hooks' refusals. */
#include <arpa/inet.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace.h"
#include "common/orv_trace_records.h"
#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_rpc.h"
#include "utils/trace/orv_logsift_small.h"

using namespace orv_test_logsift;

// Checks five decoders, one test for each. Records are laid out by field or by byte offset, except
// in the cycle-time test, where the runtime's trace writer makes them. Each test runs logsift on
// the file as a process, picks its lines out of the output, and then registers the decoder's hooks
// in a local handler to ask them directly about sizes or refusals. The cycle-time test also
// replaces the runtime's global clock and has to put it back.
orv_status_t orv_logsift_lib_cache_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_db_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_debug_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_bindcache_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_cycle_time_register(orv_logsift_event_handler_t *h);

namespace {

/* The text of each line of module after its label and context id. */
std::vector<std::string> texts(const std::string &out, const std::string &module)
{
    std::vector<std::string> v;
    for (const std::string &line : lines_with(out, "] " + module + ": ")) {
        // The context id is the first " 0x" after the module's label, and the text starts behind
        // the next space. A line without an id is returned whole, and so is one that ends with the
        // id, because npos + 1 wraps to 0.
        size_t ctx = line.find(" 0x", line.find("] " + module + ": "));
        v.push_back(ctx == std::string::npos ? line : line.substr(line.find(' ', ctx + 1) + 1));
    }
    return v;
}
/* The label of each line of module. */
std::vector<std::string> labels(const std::string &out, const std::string &module)
{
    std::vector<std::string> v;
    for (const std::string &line : lines_with(out, "] " + module + ": ")) {
        // The 4 counts the "] " before and the ": " after the module's name. The search for the id
        // starts at the label itself, so an empty label gives length 0 instead of running on.
        size_t at = line.find("] " + module + ": ") + module.size() + 4;
        v.push_back(line.substr(at, line.find(" 0x", at) - at));
    }
    return v;
}

// The decoder prints binding as a handle or as a status depending on the event. The other values
// are the same in each record, so the expected texts differ by form and not by data.
bytes bindcache(orv_uint32_t event, orv_uint32_t binding)
{
    orv_rm_bindcache_tracerec_t r;
    memset(&r, 0, sizeof(r));
    r.hdr = header(ORV_TRACE_CODE_BINDCACHE, 0, event);
    r.req = 0xabc0;
    r.req_index = 2;
    r.req_flags = 0x10;
    r.req_state = 3;
    r.mgr_id = 0x0100000000000001ull;
    r.binding = binding;
    r.addr.type = ORV_NET_ADDR_TYPE_IPV4;
    r.addr.u.ipv4.addr = htonl(0x7f000001);
    orv_net_addr_set_port_host_order(&r.addr, 4000);
    r.bind_hint = 5;
    return record_of(r);
}

class LogsiftSmall : public Logsift {};

TEST_F(LogsiftSmall, BindcacheForms)
{
    // Two records with telling bindings come first, then events 1 to 39, so event e is at index 1
    // + e: l[2] is event 1 and l[2 + 25] is event 26. That makes 2 + 39 = 41 lines.
    std::vector<bytes> recs = {bindcache(32, 0x77), bindcache(7, ORV_E_INVAL)};
    for (orv_uint32_t e = 1; e <= 39; e++)
        recs.push_back(bindcache(e, 1));
    write_trace("t.bin", recs);
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out, "BINDCACHE"), l = labels(r.out, "BINDCACHE");
    ASSERT_EQ(t.size(), 41u) << r.out;
    const std::string common = "req 0xabc0 req index 0x00000002 req state 0x00000003 req flags 0x00000010 mgr ";
    /* the fast path prints only the manager, the binding and the hint */
    EXPECT_EQ(t[0].rfind("mgr ", 0), 0u) << t[0];
    EXPECT_NE(t[0].find(" binding hte 0x00000077 hint 5"), std::string::npos) << t[0];
    EXPECT_EQ(t[0].find("req "), std::string::npos) << t[0];
    /* a bind callback: the address and the binding as a status */
    EXPECT_EQ(t[1].rfind(common, 0), 0u) << t[1];
    EXPECT_NE(t[1].find(" addr 127.0.0.1:4000 rc 0x7 (Invalid argument) hint 5"), std::string::npos) << t[1];
    /* every event under its padded name, none unknown */
    EXPECT_EQ(l[2], "FETCH_REALM       ");
    EXPECT_EQ(l[2 + 25], "BIND_TIMEOUT_LOADE ");
    EXPECT_EQ(l[2 + 38], "IPS_LOGOUT_P2_DELAY");
    for (orv_uint32_t e = 1; e <= 39; e++) {
        EXPECT_GE(l[1 + e].size(), 17u) << e;
        EXPECT_EQ(l[1 + e].find("unknown"), std::string::npos) << e;
    }
    EXPECT_EQ(read_text("err.txt").find("unknown"), std::string::npos) << read_text("err.txt");

    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_bindcache_register(&h), ORV_OK);
    for (orv_uint32_t e : {0u, 40u}) {
        bytes b = bindcache(e, 0);
        EXPECT_FALSE(h.validate(b.data(), (orv_uint32_t)b.size())) << e;
    }
    // The size doesn't depend on the record, so the hook must answer without one.
    EXPECT_EQ(h.size(nullptr, 0), 104u);
}

/* A cache record: layout 1 (80 bytes) or 2 (96 bytes). */
bytes cache_rec(orv_uint32_t cache, orv_uint8_t layout, orv_uint8_t event)
{
    bytes b(layout == 2 ? 96 : 80, 0);
    // The number of the cache travels in the header's event field; what happened to the entry
    // (hit, insert, miss) is the byte at 25.
    orv_trace_rec_header_t h = header(ORV_TRACE_CODE_CACHE, 0, cache, 100, 0, 0x1234);
    memcpy(b.data(), &h, sizeof(h));
    b[24] = layout;
    b[25] = event;
    // memcpy is used because offsets such as 60 and 68 are not multiples of 8, and a direct 64-bit
    // store there would be unaligned.
    auto put32 = [&](size_t at, orv_uint32_t v) { memcpy(&b[at], &v, 4); };
    auto put64 = [&](size_t at, orv_uint64_t v) { memcpy(&b[at], &v, 8); };
    if (layout == 2) {
        put32(32, 0xfeed);
        put32(36, 12);
        // The id takes 8 + 8 + 4 bytes without padding, so the parent ends at 60 and the child
        // starts right there.
        put64(40, 1), put64(48, 2), put32(56, 3); /* parent */
        put64(60, 4), put64(68, 5), put32(76, 6); /* child */
        put32(80, 7), put32(84, 8), put32(88, 9);
    } else {
        put64(32, 0xbeef);
        put32(40, 33);
        put32(44, (orv_uint32_t)-1);
        put32(48, 3), put64(56, 1), put64(64, 2), put64(72, 4096);
    }
    return b;
}

TEST_F(LogsiftSmall, CacheLayoutsAndRefusals)
{
    // Both layouts under a known cache, then cache 256, which has no name: its line still prints,
    // with unknown in place of the name, and the exit status stays 0.
    write_trace("t.bin", {cache_rec(32768, 2, 4), cache_rec(8192, 1, 3), cache_rec(256, 1, 1)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_with(r.out, "] CACHE: ");
    ASSERT_EQ(lines.size(), 3u) << r.out;
    /* the entry's uniquifier is the context, the 32-bit one widened */
    EXPECT_NE(lines[0].find("CACHE: Client Namecache 0x000000000000feed hit p="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" 12 m=7 hp=8 hn=9"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("CACHE: Client orvnode cache 0x000000000000beef insert "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" 33 -1 4096"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("CACHE: unknown 0x000000000000beef miss "), std::string::npos) << lines[2];
    EXPECT_EQ(count(read_text("err.txt"), "unknown cache_trace 0x100 at "), 1u) << read_text("err.txt");

    /* layout 3, event 10 and a short record: refused without a word */
    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_cache_register(&h), ORV_OK);
    bytes bad_layout = cache_rec(1, 1, 1), bad_event = cache_rec(1, 1, 10);
    // Built as a valid layout 1 record and changed afterwards, so nothing but the layout byte can
    // be the reason for the refusal.
    bad_layout[24] = 3;
    testing::internal::CaptureStdout();
    for (const bytes &b : {bad_layout, bad_event}) {
        EXPECT_FALSE(h.validate(b.data(), (orv_uint32_t)b.size()));
        EXPECT_EQ(h.detailed(b.data(), (orv_uint32_t)b.size()), ORV_E_INVAL);
    }
    EXPECT_EQ(h.detailed(bad_event.data(), 31), ORV_E_INVAL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(h.size(bad_layout.data(), 96), 0u);
    bytes two = cache_rec(1, 2, 1);
    EXPECT_EQ(h.size(two.data(), 96), 96u);
    // 31 bytes stop one short of offset 32, where the entry's uniquifier starts.
    EXPECT_EQ(h.size(two.data(), 31), 0u);
    EXPECT_NE(h.accumulate, nullptr);
    EXPECT_EQ(h.print_stats(), ORV_OK);
}

/* The trace writer's clock, moved by the test. */
orv_timespec_t test_now;
void test_time(orv_timespec_t *now) { *now = test_now; }

TEST_F(LogsiftSmall, CycleTimeDeltasAndNames)
{
    begin_trace("t.bin");
    // The clock is a global pointer of the trace runtime. It is put back right after end_trace,
    // ahead of the first ASSERT, so a failing check can't leave this clock to later tests.
    orv_trace_gettime_proc = test_time;
    test_now = {200, 1000};
    /* the writer's own marks: the run's first, then 1.5 ms, 2.0025 s and
     * 12 us later */
    orv_trace_ctime_insert(kTraceId, 1, 3, 1);
    test_now = {200, 1501000};
    orv_trace_ctime_insert(kTraceId, 1, 3, 0);
    // 202.004001 s less 200.001501 s is 2.0025 s. The delta is taken from the mark before, even
    // one of another module, so the order of the inserts matters.
    test_now = {202, 4001000};
    orv_trace_ctime_insert(kTraceId, 41, 7, 1);
    test_now = {202, 4013000};
    orv_trace_ctime_insert(kTraceId, 40, 2, 0);
    end_trace("t.bin");
    orv_trace_gettime_proc = orv_test_trace::fixed_time;
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    // The marks are found by their stamps of 200 and 202 s, because their labels differ: sock for
    // one module, CTIME for the others.
    std::vector<std::string> lines = lines_with(r.out, "[20");
    ASSERT_EQ(lines.size(), 4u) << r.out;
    orv_bool_t known;
    std::string sock_name = orv_logsift_etime_sock_ecode_to_name(orv_trace_event_code(1, 1, 3), &known);
    /* named for the socket layer; the first of the run is 0 s */
    EXPECT_NE(lines[0].find("] sock: " + sock_name + " "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("         0.000      s   start "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("         1.500      ms  end "), std::string::npos) << lines[1];
    /* a module without names, and storage access, which names nothing */
    EXPECT_NE(lines[2].find("] CTIME: Code-41:7 "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" 2         .002   s   start "), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("] CTIME: Code-40:2 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" 12        .000   us  end "), std::string::npos) << lines[3];
    EXPECT_EQ(count(read_text("err.txt"), "orv_sam: does not support sam_ecode\n"), 1u) << read_text("err.txt");

    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_cycle_time_register(&h), ORV_OK);
    orv_trace_ctime_t bad = {};
    // Nanoseconds run from 0 to 999999999, so 1000000000 is the first value to refuse.
    bad.hdr = header(ORV_TRACE_CODE_CTIME, 1, 3, 1, 1000000000);
    EXPECT_FALSE(h.validate(&bad, sizeof(bad)));
    EXPECT_STREQ(orv_logsift_ecode_mod_name_lookup(54), "kernel txn_log");
    for (orv_uint32_t m : {0u, 3u, 55u})
        EXPECT_EQ(orv_logsift_ecode_mod_name_lookup(m), nullptr) << m;
}

/* A database record of event: plain, open (with name) or rename. */
bytes db_rec(orv_uint32_t event, orv_uint32_t secs, const std::string &a = "", const std::string &b = "")
{
    // The event alone decides the layout: 1 to 3 carry one 40-byte name (40 + 40 = 80), 24 carries
    // two (120), and the others have a status at 40 (56).
    orv_uint32_t size = event >= 1 && event <= 3 ? 80 : event == 24 ? 120 : 56;
    bytes r(size, 0);
    orv_trace_rec_header_t h = header(ORV_TRACE_CODE_DB, 43, event, secs);
    memcpy(r.data(), &h, sizeof(h));
    orv_uint32_t cycles = 2400000; /* 1 ms at the dump header's rate */
    memcpy(&r[24], &cycles, 4);
    orv_uint64_t ptr = 0x5000;
    memcpy(&r[32], &ptr, 8);
    if (size == 56) {
        orv_status_t st = 11;
        memcpy(&r[40], &st, 4);
    } else {
        // Copies 40 bytes at most and adds no null, so a 40-character name fills its field to the
        // last byte and the decoder must stop there by itself.
        memcpy(&r[40], a.data(), std::min<size_t>(a.size(), 40));
        if (size == 120)
            memcpy(&r[80], b.data(), std::min<size_t>(b.size(), 40));
    }
    return r;
}

TEST_F(LogsiftSmall, DatabaseCalls)
{
    std::string forty(40, 'n');
    /* 5000 s apart: more than 2^32 us */
    write_trace("t.bin", {db_rec(2, 100, forty), db_rec(24, 101, "old", "new"), db_rec(11, 5101)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out, "DB"), l = labels(r.out, "DB");
    ASSERT_EQ(t.size(), 3u) << r.out;
    EXPECT_EQ(l, (std::vector<std::string>{"OPEN      ", "ENVRENAME ", "GET       "}));
    EXPECT_EQ(t[0], "interop_us        0 dur_us     1000 hndl 0x5000 " + forty) << t[0];
    EXPECT_EQ(t[1], "interop_us  1000000 dur_us     1000 hndl 0x5000 old=>new") << t[1];
    // The interval is 5101 - 101 = 5000 s, or 5000000000 us; cut to 32 bits it would show as
    // 705032704.
    EXPECT_EQ(t[2], "interop_us 5000000000 dur_us     1000 err 11") << t[2];

    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_db_register(&h), ORV_OK);
    bytes bad = db_rec(25, 100);
    EXPECT_FALSE(h.validate(bad.data(), (orv_uint32_t)bad.size()));
    // The event was refused just above, yet it has a size: framing a record and accepting it are
    // separate questions.
    EXPECT_EQ(h.size(bad.data(), 56), 56u);
    bytes open = db_rec(1, 100), ren = db_rec(24, 100);
    EXPECT_EQ(h.size(open.data(), 80), 80u);
    EXPECT_EQ(h.size(ren.data(), 120), 120u);
}

TEST_F(LogsiftSmall, DebugTextIsTheLabel)
{
    bytes r(30, 0);
    // For a debug record the header's event field holds the length of the text, 6 here, and the
    // text follows at byte 24.
    orv_trace_rec_header_t h = header(ORV_TRACE_CODE_DEBUG, 0, 6);
    memcpy(r.data(), &h, sizeof(h));
    memcpy(&r[24], "abcdef", 6);
    // A text of length 0 is valid: the record is a bare header and must still print a line, with
    // an empty label.
    bytes empty(24, 0);
    h = header(ORV_TRACE_CODE_DEBUG, 0, 0);
    memcpy(empty.data(), &h, sizeof(h));
    write_trace("t.bin", {r, empty});
    run_result out = run({"t.bin"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(labels(out.out, "DEBUG"), (std::vector<std::string>{"abcdef", ""})) << out.out;

    orv_logsift_event_handler_t d = {};
    ASSERT_EQ(orv_logsift_lib_debug_register(&d), ORV_OK);
    // The hook is given just the 4 bytes that min asks for, and these must be enough to get 24 + 6
    // = 30.
    EXPECT_EQ(d.size(r.data(), 4), 30u);
    EXPECT_EQ(d.min(0), 4u);
}

} // namespace
