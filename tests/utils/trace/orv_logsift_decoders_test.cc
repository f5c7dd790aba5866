/* The decoders of the runtime's own records (comint, sched, sync_call,
 * threads, trace, lock_stat, sec), through logsift run as a process. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sched_trace.h"
#include "common/orv_trace.h"
#include "common/orv_trace_records.h"
#include "tests/utils/trace/orv_logsift_test_util.h"

using namespace orv_test_logsift;

namespace {

// Feeds traces to logsift and compares the text that comes back. Most tests lay out a record field
// by field, set its header with header(), write it with write_trace and count exact pieces of the
// output, which also holds the error messages. Where a test must see whether decoding goes on,
// good records stand around the doubtful one. RuntimeWritersRecords lets the runtime write the
// records instead, so thread ids, contexts and stacks vary and go through masked() before they are
// compared.
class LogsiftDecoders : public Logsift {
protected:
    /* The decoded lines, each without its time and context (the head up
     * to the label stays) and with thread ids and stacks masked. */
    static std::vector<std::string> masked(const std::string &out, const std::string &module)
    {
        std::vector<std::string> lines;
        for (std::string line : lines_with(out, "] " + module + ": ")) {
            line = line.substr(line.find("] ") + 2);
            size_t ctx = line.find(" 0x");
            // The first " 0x" is the context: two characters, 16 digits and a blank are 19. The
            // comparison with ctx + 20 keeps a line that is too short for them whole.
            if (ctx != std::string::npos && ctx + 20 <= line.size())
                line.erase(ctx + 1, 19);
            for (const char *key : {"thread_id=", "thread 0x"}) {
                // A value runs to the next blank or semicolon, or to the end of the line. The
                // search resumes one past the key, so several ids in one line are masked.
                for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
                    size_t from = at + strlen(key), to = line.find_first_of(" ;", from);
                    line.replace(from, (to == std::string::npos ? line.size() : to) - from, "T");
                }
            }
            // The braces stay, so a line that lost its stack altogether still fails the
            // comparison.
            size_t open = line.find("_{"), close = line.find("}_");
            if (open != std::string::npos && close != std::string::npos)
                line.replace(open + 2, close - open - 2, "S");
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(LogsiftDecoders, ComintRecords)
{
    orv_comint_trace_mem_reclaim_proc_noremain_t named;
    memset(&named, 0, sizeof(named));
    named.h.hdr = header(ORV_TRACE_CODE_COMINT, 0, ORV_COMINT_TRACE_MEM_RECLAIM_PROC_NOREMAIN, 103);
    named.h.event_code = 3;
    named.ntry = 2;
    // Filled to the last byte, with no terminator: the printer has to stop at the field's end,
    // after the 40 letters expected below.
    memset(named.name, 'N', sizeof(named.name));
    named.proc = 0xBEEF;
    write_trace("t.bin", {comint_status(8, ORV_OK, 100), comint_status(0, ORV_OK, 101), record_of(named)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "] COMINT: MEM_RECLAIM_ERR 0x0000000000001234 line=12 thread_id=0xabc 0x0 (Success)\n"),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, "] COMINT: COMINT_TRACE_UNKNOWN 0x0000000000001234 (event_code 0x0) line=12 "), 1u);
    // Event 0 has no name. Its record is still printed, with the number in the line, and two
    // messages report it, this one with a position.
    EXPECT_EQ(count(r.out, "logsift_comint: unknown trace code 0 at "), 1u);
    EXPECT_EQ(count(r.out, "COMINT: unknown trace code 0x0\n"), 1u);
    EXPECT_EQ(count(r.out, " ntry=2 proc=0xbeef(" + std::string(40, 'N') + ")\n"), 1u);
}

TEST_F(LogsiftDecoders, ComintUnknownLayoutIsRefusedOnce)
{
    write_trace("t.bin", {comint_status(8, ORV_OK, 100, 0, 9)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "logsift_comint: no handler for type 9, record is invalid at "), 1u) << r.out;
    // A layout without a handler gives no record line at all, unlike an unknown event, which is
    // printed under a placeholder name.
    EXPECT_EQ(count(r.out, "COMINT: "), 0u);
}

TEST_F(LogsiftDecoders, SchedulerRecords)
{
    orv_sched_trace_sockcb_dispatch_t cb;
    memset(&cb, 0, sizeof(cb));
    cb.h.hdr = header(ORV_TRACE_CODE_SCHED, 0, ORV_SCHED_TRACE_SOCKCB_DISPATCH, 101);
    cb.h.event_code = 5;
    cb.sock_id = 9;
    cb.type = 2;
    // No result yet: the type 2 line ends after its type, while the type 3 copy with ORV_OK goes
    // on to connect_rc.
    cb.connect_rc = ORV_E_RESULT_NOT_SET;
    orv_sched_trace_sockcb_dispatch_t cb_rc = cb;
    cb_rc.h.hdr.time.ts_sec = 102;
    cb_rc.type = 3;
    cb_rc.connect_rc = ORV_OK;
    write_trace("t.bin", {sched_alt(5), record_of(cb), record_of(cb_rc)});
    run_result r = run({"t.bin"});
    // Flags 0x5 are spelled out bit by bit: 0x1 is noalloc and 0x4 is hi_pri.
    EXPECT_EQ(count(r.out, "] SCHED: DISPATCH_BEGIN 0x0000000000001234 line=7 thread_id=0x10 proc=0x1000 arg1=0x1 "
                           "arg2=0x2 flags=0x5(noalloc-hi_pri-)\n"),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, " sock_id=9 arg1=0x0 arg2=0x0 type=0x2(W)\n"), 1u);
    EXPECT_EQ(count(r.out, " sock_id=9 arg1=0x0 arg2=0x0 type=0x3(X) connect_rc=0x0 (Success)\n"), 1u);

    orv_sched_trace_alt_dispatch_t kind4;
    bytes alt = sched_alt(0);
    memcpy(&kind4, alt.data(), sizeof(kind4));
    // Only the layout number changes, to one without a handler; the rest remains a valid dispatch
    // record.
    kind4.h.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_SCHED, 0, 4);
    write_trace("k4.bin", {record_of(kind4)});
    r = run({"k4.bin"});
    EXPECT_EQ(count(r.out, "logsift_sched: no handler for type 4, record is invalid at "), 1u);
    EXPECT_EQ(count(r.out, "SCHED: "), 0u);
}

TEST_F(LogsiftDecoders, ThreadRecords)
{
    struct {
        orv_trace_rec_header_t hdr;
        orv_uint64_t tid1, tid2;
        orv_uint32_t stack1[12], stack2[12];
    } cs;
    memset(&cs, 0, sizeof(cs));
    // 24 bytes of header, two 8-byte ids and two stacks of 12 4-byte entries: 24 + 16 + 96 = 136.
    // Padding would shift the fields away from where the decoder reads them.
    static_assert(sizeof(cs) == 136);
    cs.hdr = header(ORV_TRACE_CODE_THREADS, 0, 3, 100);
    cs.tid1 = 0x11;
    cs.tid2 = 0x22;
    // The remaining entries stay zero, and a zero entry ends a stack: two addresses are printed
    // here and one for stack2.
    cs.stack1[0] = 0x10;
    cs.stack1[1] = 0x20;
    cs.stack2[0] = 0x30;
    struct {
        orv_trace_rec_header_t hdr;
        orv_uint32_t lineno, pad;
    } yield;
    memset(&yield, 0, sizeof(yield));
    yield.hdr = header(ORV_TRACE_CODE_THREADS, 0, 2, 101);
    yield.lineno = 77;
    // The comint record gives the yield a successor, which it needs to be decoded, as end.bin
    // shows below.
    write_trace("t.bin", {record_of(cs), record_of(yield), comint_status(8, ORV_OK, 102)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "] thread: cswitch 0x0000000000001234  from thread 0x11 _{10|20}_ to 0x22 _{30}_\n"), 1u)
        << r.out;
    EXPECT_EQ(count(r.out, "] thread: yield 0x0000000000001234 source line 77\n"), 1u);

    /* a yield record that ends the input is too short to be sized */
    write_trace("end.bin", {comint_status(8, ORV_OK, 100), record_of(yield)});
    r = run({"end.bin"});
    EXPECT_EQ(count(r.out, "COMINT: "), 1u);
    EXPECT_EQ(count(r.out, "yield"), 0u);
    EXPECT_EQ(count(r.out, "\n"), 2u) << r.out;
}

TEST_F(LogsiftDecoders, DumpHeadersInTheStream)
{
    orv_uint32_t hsize = 0;
    orv_trace_dump_header_t *h = nullptr;
    // With null inputs the call hands back a block through h and its size through hsize. The
    // caller owns the block, so its bytes are copied out before it is freed.
    ASSERT_EQ(orv_trace_dump_header_put(nullptr, nullptr, 0, ORV_FALSE, &hsize, &h), ORV_OK);
    bytes hdr(reinterpret_cast<orv_uint8_t *>(h), reinterpret_cast<orv_uint8_t *>(h) + hsize);
    orv_free(h, hsize, ORV_MEM_POOL_ID__ORV_MAIN); /* the header "put" block of the main pool */
    // Three headers in a row stand between two records; the second COMINT line shows that decoding
    // goes on behind them.
    write_trace("t.bin", {comint_status(8, ORV_OK, 100), hdr, hdr, hdr, comint_status(8, ORV_OK, 101)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "] TRACE: HEADER 0x0000000000000000 LITTLE_ENDIAN, flags: 0x1 64_BIT_PTRS , platform: "),
              3u)
        << r.out;
    EXPECT_EQ(count(r.out, "cycles/sec: 2400000000 (scale 1), version: linux_x86_64/release"), 3u);
    EXPECT_EQ(count(r.out, "COMINT: "), 2u);
}

TEST_F(LogsiftDecoders, SecAndLockStatRecordsNeverDecode)
{
    for (orv_uint32_t type : {ORV_TRACE_CODE_SEC, ORV_TRACE_CODE_LOCK_STAT}) {
        orv_comint_trace_status_t rec;
        bytes good = comint_status(8, ORV_OK, 100);
        memcpy(&rec, good.data(), sizeof(rec));
        // The bytes are those of a decodable comint record and only the event code is different,
        // so the refusal rests on the type alone.
        rec.h.hdr.event_code = orv_trace_event_code(type, 0, 7);
        write_trace("t.bin", {good, record_of(rec), comint_status(8, ORV_OK, 101)});
        run_result r = run({"t.bin"});
        // One, not two: the good record behind the refused one is not decoded either.
        EXPECT_EQ(count(r.out, "COMINT: "), 1u) << r.out;
        EXPECT_EQ(count(r.out, "unable to confirm handler " + std::to_string(type) + ": type code " +
                                   std::to_string(type) + " implies module '"),
                  1u)
            << r.out;
    }
}

TEST_F(LogsiftDecoders, SyncCallValidity)
{
    orv_trace_sync_call_tracerec_t call;
    memset(&call, 0, sizeof(call));
    // 99 names no module: the line shows <unknown>(0x63), and the id is also reported in a
    // message.
    call.hdr = header(ORV_TRACE_CODE_SYNC_CALL, 99, ORV_TRACE_SYNC_CALL_END, 100);
    strcpy(call.name, "op");
    strcpy(call.name_1, "x");
    call.thread_id = 5;
    // Each copy breaks one condition: a record needs a nonzero thread id and a nonempty name to be
    // printed.
    orv_trace_sync_call_tracerec_t no_thread = call, no_name = call;
    no_thread.thread_id = 0;
    no_name.name[0] = '\0';
    write_trace("t.bin", {record_of(call)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(count(r.out, "] SYNC_CALL: end 0x0000000000001234 op x module=<unknown>(0x63) thread_id=5\n"), 1u)
        << r.out;
    EXPECT_EQ(count(r.out, "Unknown module id 99 at "), 1u);
    for (const auto &bad : {no_thread, no_name}) {
        write_trace("bad.bin", {record_of(bad)});
        r = run({"bad.bin"});
        EXPECT_EQ(count(r.out, "SYNC_CALL"), 0u) << r.out;
    }
}

TEST_F(LogsiftDecoders, RuntimeWritersRecords)
{
    begin_trace("w.bin");
    ASSERT_EQ(orv_sched_trace_init(), ORV_OK);
    orv_trace_module_filter_t f = {};
    ASSERT_EQ(orv_trace_string_to_filter(&f, "comint:def;sched:def"), ORV_OK);
    ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
    orv_trace_filter_free(&f);
    // Event 8 is the one that comint_status(8, ...) writes by hand elsewhere, so the label is
    // again MEM_RECLAIM_ERR; 321 comes back as the source line.
    orv_comint_trace_status(321, 0x1, 8, ORV_E_NOMEM);
    orv_timespec_t fire = {5, 6};
    // The arguments come back in the line: 55 as the source line, flags 0x4 as hi_pri, the time of
    // 5 s and 6 ns as 5:000000006, and status 0x5 as running and periodic.
    _orv_sched_trace_timeout_dispatch(55, 0x1, 4, 0x99, (const void *)0x4000, (const void *)0x5000, 1, 2, 0x4, &fire,
                                      0x5);
    orv_sched_trace_shutdown();
    _orv_trace_sync_call(kTraceId, 1, "call_a", "part_b", ORV_TRUE);
    _orv_trace_sync_call(kTraceId, 1, "call_a", "part_b", ORV_FALSE);
    _orv_thread_trace_stack_backtrace(kTraceId, 0, "why", 17);
    end_trace("w.bin");
    run_result r = run({"w.bin"});
    EXPECT_EQ(r.status, 0);
    // Comparing whole vectors also fixes the number of lines and their order, so an extra record
    // fails.
    EXPECT_EQ(masked(r.out, "COMINT"),
              (std::vector<std::string>{"COMINT: MEM_RECLAIM_ERR line=321 thread_id=T 0x5 (Out of memory)"}))
        << r.out;
    EXPECT_EQ(masked(r.out, "SCHED"),
              (std::vector<std::string>{"SCHED: DISPATCH_BEGIN line=55 thread_id=T proc=0x4000 tm=0x5000 arg1=0x1 "
                                        "arg2=0x2 flags=0x4(hi_pri-) tm_fire_time=5:000000006 "
                                        "tm_status=0x5(running-periodic-)"}));
    EXPECT_EQ(masked(r.out, "SYNC_CALL"),
              (std::vector<std::string>{"SYNC_CALL: begin call_a part_b module=sock(0x1) thread_id=T",
                                        "SYNC_CALL: end call_a part_b module=sock(0x1) thread_id=T"}));
    EXPECT_EQ(masked(r.out, "thread"), (std::vector<std::string>{"thread: stack  from thread 0xT [why] _{S}_"}));
}

} // namespace
