/* The network and RPC layers' decoders (sock, rpc, rpc_rw,
 * rpc_reply_cache, ksock, ktcp) and the RPC operation names, through
 * logsift run as a process. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "net/orv_sock_trace.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift_rpc.h"

using namespace orv_test_logsift;

namespace {

/* The writer's dump header states 2.4 GHz: cycles per microsecond. */
constexpr orv_uint64_t kCyclesPerUs = 2400;

/* A record of n bytes starting with a record header. */
bytes rec_of(orv_uint32_t type, orv_uint32_t module, orv_uint32_t event, size_t n, orv_uint32_t secs = 100)
{
    // Bytes past the header stay zero, so a field that a test does not set decodes as 0. The
    // payload offsets used below count from the start of the record and begin at 24; n must be at
    // least sizeof(h), since the copy is not bounds checked.
    bytes b(n, 0);
    orv_trace_rec_header_t h = header(type, module, event, secs);
    memcpy(b.data(), &h, sizeof(h));
    return b;
}
// The width written is the width of T. A plain literal deduces a 4-byte int, so a narrower or
// wider field needs T spelled out at the call. memcpy allows any alignment but checks no bounds:
// offset + sizeof(T) must stay within b.
template <typename T> void put(bytes &b, size_t offset, T v) { memcpy(b.data() + offset, &v, sizeof(v)); }

bytes rpc_call(orv_uint32_t module, orv_uint32_t event, orv_uint32_t opset, orv_int32_t rpc_id, orv_uint64_t seqno)
{
    // Module 27 records carry addresses after the call fields and need 104 bytes; the other
    // modules used here need 40. The word at 32 is a sequence number for the call records, but the
    // module 34 tests pass a count of cycles in it.
    bytes b = rec_of(ORV_TRACE_CODE_RPC, module, event, module == 27 ? 104 : 40);
    put(b, 24, opset);
    put(b, 28, rpc_id);
    put(b, 32, seqno);
    return b;
}

orv_net_addr_t ipv4(orv_uint32_t host_order, orv_uint16_t port)
{
    orv_net_addr_t a;
    // The whole struct is copied into a record, so the padding and the unused part of the union
    // are cleared too and the record's bytes are the same on each run.
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    // The address is stored in network order. On a little-endian machine 0x7F000001 is swapped to
    // 0x0100007F, which lies in memory as 7F 00 00 01 and prints as 127.0.0.1. Port 4660 (0x1234)
    // is swapped in the same way.
    a.u.ipv4.addr = __builtin_bswap32(host_order);
    a.u.ipv4.port = __builtin_bswap16(port);
    return a;
}

bytes sock_rec(orv_uint32_t event, orv_uint32_t sock, orv_uint64_t d1, orv_uint64_t d2)
{
    // One 48-byte layout serves each socket event, and the event decides what the fields mean. The
    // word at 24 is a socket for most, a thread id for event 35 and a file descriptor for event
    // 50. Bytes 28 to 31 stay zero.
    bytes b = rec_of(ORV_TRACE_CODE_SOCK, 0, event, 48);
    put(b, 24, sock);
    put(b, 32, d1);
    put(b, 40, d2);
    return b;
}

/* The text after the record head's context id. */
std::vector<std::string> bodies(const std::string &out, const std::string &module)
{
    std::vector<std::string> lines;
    // The search text includes the "] " before the module and the ": " after it, so asking for RPC
    // does not also return RPC_INT or RPC SHM lines.
    for (const std::string &line : lines_with(out, "] " + module + ": ")) {
        // Cuts a line into label and text around the context id, dropping the varying head. The
        // searched string is 20 characters long, hence ctx + 20. A second space after the id is
        // kept, which is why some expected texts start with a blank, as in "| sent 0x2". A line
        // without the id is returned whole, so it shows up in the failed comparison.
        size_t ctx = line.find(" 0x0000000000001234 ");
        lines.push_back(ctx == std::string::npos ? line : line.substr(line.find("] ") + 2, ctx - line.find("] ") - 2) +
                                                               "|" + line.substr(ctx + 20));
    }
    return lines;
}

// Adds nothing to Logsift; it gives these tests a suite name of their own.
class LogsiftNetRpc : public Logsift {};

} // namespace

// Declared between two unnamed namespaces on purpose: inside one, this would declare a separate
// function with internal linkage and the call below would not reach the library's.
orv_status_t orv_logsift_lib_sock_register(orv_logsift_event_handler_t *h);

namespace {

TEST(LogsiftRpcNames, TableAndLookups)
{
    EXPECT_EQ(orv_logsift_rpc_opset_count, 37u);
    EXPECT_EQ(orv_logsift_rpc_name_count, 563u);
    orv_uint32_t sets = 0, names = 0;
    // The tables are sparse: the operation code is the index, and a null entry is a code without a
    // name. Each table's own count must equal its non-null entries, and the sums over the tables
    // must equal the two exported totals, so a name added without updating the counts fails here.
    for (orv_uint32_t s = 0; s < ORV_LOGSIFT_RPC_OPSETS; s++) {
        const orv_logsift_rpc_opset_names_t &t = orv_logsift_rpc_opsets[s];
        orv_uint32_t n = 0;
        for (orv_uint32_t op = 0; op < t.limit; op++)
            n += t.ops[op] != nullptr;
        EXPECT_EQ(n, t.count) << s;
        sets += t.name != nullptr;
        names += n;
    }
    EXPECT_EQ(sets, 37u);
    EXPECT_EQ(names, 563u);
    // The null rows cover the ways a lookup can miss: a gap inside a set (0/1), a code just after
    // a named one (0/208), a negative code, a set without a name (4), and set numbers from 64 up
    // to the largest 32-bit value, which must not be used as an index.
    struct {
        orv_uint32_t opset;
        orv_int32_t op;
        const char *name;
    } cases[] = {
        {1, 7, "orv_fm_file_delete_rpc_v1"},
        {0, 3, "orv_rm_realm_get_root_rpc_v1"},
        {0, 207, "orv_rm_configdb_set_rpc_v1"},
        {11, 310, "orv_rm_volume_list_per_chunk_fast_rpc_v1"},
        {63, 2, "orv_kern_log_mockup_remote_batch_rpc_v1"},
        {0, 1, nullptr},
        {0, 208, nullptr},
        {1, -1, nullptr},
        {4, 1, nullptr},
        {64, 1, nullptr},
        {0xFFFFFFFFu, 1, nullptr},
    };
    for (const auto &c : cases) {
        // EXPECT_STREQ takes two null pointers as equal and null against a string as a failure, so
        // one loop serves both the found and the missing names.
        const char *got = orv_logsift_rpc_name_lookup(c.opset, c.op);
        EXPECT_STREQ(got, c.name) << c.opset << "/" << c.op;
    }
}

TEST(LogsiftNetRpcNames, ElapsedTimeAndSummaryNames)
{
    // Socket events have names in two separate runs, checked at their ends: 0 to 33, with a gap at
    // 9, and 512 to 546. The codes just outside, 34, 511 and 547, must give null.
    struct {
        orv_uint32_t event;
        const char *name;
    } sock_cases[] = {
        {0, "sock_generic_alt_dispatch"},   {9, nullptr},   {33, "sock_generic_get_flag"}, {34, nullptr},
        {511, nullptr}, {512, "sock_fbsd_kernel_err_to_orv"}, {546, "sock_fbsd_kernel_writev"}, {547, nullptr},
    };
    for (const auto &c : sock_cases) {
        // Starts as true so that a lookup which left the flag untouched for an unknown event would
        // be caught.
        orv_bool_t known = ORV_TRUE;
        const char *got =
            orv_logsift_etime_sock_ecode_to_name(orv_trace_event_code(ORV_TRACE_CODE_ETIME, 1, c.event), &known);
        EXPECT_STREQ(got, c.name) << c.event;
        EXPECT_EQ(known, c.name != nullptr ? ORV_TRUE : ORV_FALSE);
    }
    orv_bool_t known = ORV_TRUE;
    /* a code of another type or module is not trusted to be a socket one */
    EXPECT_EQ(orv_logsift_etime_sock_ecode_to_name(orv_trace_event_code(ORV_TRACE_CODE_ETIME, 2, 0), &known), nullptr);
    EXPECT_EQ(known, ORV_FALSE);
    // This lookup has no flag; null alone means unknown. The rows test the edges of the named
    // codes: 22 and 26 have names while 21 and 27 have none, and 41 has one while 42 has none.
    struct {
        orv_uint32_t event;
        const char *name;
    } rpc_cases[] = {
        {21, nullptr},
        {22, "svr_read_callback: checking rpc svr existence"},
        {26, "svr_dispatch: unpacking payload"},
        {27, nullptr},
        {32, "fm_CORE_rpc_v1_svr"},
        {41, "fm_CORE_rpc_v1_svr_complete: eval_next_request"},
        {42, nullptr},
    };
    for (const auto &c : rpc_cases)
        EXPECT_STREQ(orv_logsift_etime_rpc_ecode_to_name(orv_trace_event_code(ORV_TRACE_CODE_ETIME, 3, c.event)),
                     c.name)
            << c.event;
    // Unlike the two lookups above, this one returns a printable placeholder for an unknown event
    // instead of null, so a caller must look at the flag to tell the two apart.
    EXPECT_STREQ(orv_sock_trace_ev_string(56, ORV_FALSE, &known), "GET_FLAG");
    EXPECT_EQ(known, ORV_TRUE);
    EXPECT_STREQ(orv_sock_trace_ev_string(10, ORV_FALSE, &known), "(unknown trace code)");
    EXPECT_EQ(known, ORV_FALSE);

    // The summary hook is called directly here, without a process. It has its own wording: event
    // 35 is "thpool yield" in a summary but THP_YIELD in a printed record. Event 48 takes the
    // fallback text and still returns ORV_OK.
    orv_logsift_event_handler_t h = {};
    ASSERT_EQ(orv_logsift_lib_sock_register(&h), ORV_OK);
    orv_logsift_summary_t sum = {};
    bytes rec = sock_rec(35, 1, 0, 0);
    ASSERT_EQ(h.summary(&sum, rec.data(), 48), ORV_OK);
    EXPECT_STREQ(sum.description, "thpool yield");
    rec = sock_rec(48, 1, 0, 0);
    ASSERT_EQ(h.summary(&sum, rec.data(), 48), ORV_OK);
    EXPECT_STREQ(sum.description, "sock unkown");
}

TEST_F(LogsiftNetRpc, UnknownOperationNames)
{
    // Three ways to be unknown: set 0 has a name but no operation 1, set 4 has no name, and set 64
    // is outside the named sets. Only the first can print the set's name. The rpc_id doubles as
    // the sequence number, so each line can be told apart.
    write_trace("t.bin", {rpc_call(2, 1, 0, 1, 1), rpc_call(2, 1, 4, 2, 2), rpc_call(2, 1, 64, 3, 3)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out, "RPC"), (std::vector<std::string>{"RPC: unknown rpc: opset orv_rpc_opset_rm| sent 0x1",
                                                             "RPC: unknown rpc opset!| sent 0x2",
                                                             "RPC: unknown rpc opset!| sent 0x3"}))
        << r.out;
    // Besides the record's own line, each miss prints a message with the raw numbers, which the
    // record line leaves out. Without -e these messages are in the normal output.
    EXPECT_EQ(count(r.out, "unknown rpc: opset orv_rpc_opset_rm, call 1\n"), 1u);
    EXPECT_EQ(count(r.out, "unknown rpc opset 4, call 2\n"), 1u);
    EXPECT_EQ(count(r.out, "unknown rpc opset 64, call 3\n"), 1u);
}

TEST_F(LogsiftNetRpc, RpcCallRecords)
{
    bytes addrs = rpc_call(27, 3, 1, 7, 0xABC);
    orv_net_addr_t self = ipv4(0x7F000001, 4660);
    memcpy(addrs.data() + 72, &self, sizeof(self));
    bytes internal = rpc_call(2, 12, 1, 7, 9);
    // Module 47 records report a full buffer: event 1 is the kernel's, event 2 the user level's.
    // They need no operation, so the call fields are zero.
    bytes shm = rpc_call(47, 1, 0, 0, 0), shm_user = rpc_call(47, 2, 0, 0, 0);
    write_trace("t.bin", {rpc_call(2, 1, 1, 7, 0x55), addrs, rpc_call(2, 42, 1, 7, 1), rpc_call(2, 43, 1, 7, 1),
                          internal, shm, shm_user, rpc_call(2, 30, 1, 7, 0x77)});
    // With -e the decoder's complaints go to err.txt, so the unknown event 30 is looked for there
    // and not in r.out.
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    // Module 2 events spread over three labels: 42 and 43 come out as TMPL, 12 as RPC_INT, the
    // rest as RPC. Event 30 has no text of its own, yet its line is still printed with the
    // operation and sequence number.
    EXPECT_EQ(bodies(r.out, "RPC"),
              (std::vector<std::string>{"RPC: orv_fm_file_delete_rpc_v1| sent 0x55",
                                        "RPC: orv_fm_file_delete_rpc_v1| async callback called 0xabc peer "
                                        "0.0.0.0:0 self 127.0.0.1:4660",
                                        "RPC: orv_fm_file_delete_rpc_v1|  0x77"}))
        << r.out;
    EXPECT_EQ(bodies(r.out, "TMPL"), (std::vector<std::string>{"TMPL: entering template|", "TMPL: leaving template|"}));
    EXPECT_EQ(bodies(r.out, "RPC_INT"), (std::vector<std::string>{"RPC_INT: internal|cl handoff dispatch"}));
    EXPECT_EQ(count(r.out, "RPC SHM:  0x0000000000001234  kernel buffer is full\n"), 1u);
    EXPECT_EQ(count(r.out, "RPC SHM:  0x0000000000001234  userlevel buffer is full\n"), 1u);
    EXPECT_EQ(count(read_text("err.txt"), "unknown type 30 at "), 1u);
    // The statistics heading depends on module 34 records; this trace has none, so it must not
    // appear.
    EXPECT_EQ(count(r.out, "RPC Marshalling time statistics"), 0u);
}

TEST_F(LogsiftNetRpc, MarshallingStatistics)
{
    /* 1 us, 3 us and 2 us of marshalling, one unmarshalling of 3 s (past a
     * 32-bit count of nanoseconds), all of one operation */
    write_trace("t.bin", {rpc_call(34, 1, 1, 7, kCyclesPerUs), rpc_call(34, 1, 1, 7, 3 * kCyclesPerUs),
                          rpc_call(34, 1, 1, 7, 2 * kCyclesPerUs), rpc_call(34, 2, 1, 7, 3000000 * kCyclesPerUs),
                          comint_status(8, ORV_OK, 101)});
    // The cycle counts are divided by the dump header's rate: 2400 / 2400 is 1 us, printed as
    // 0:000001000 (seconds, then nanoseconds). The calls come as 1, 3 and 2 us, so neither the
    // maximum nor the total of 6 us can be mistaken for the last value. The long one is 3000000
    // us, printed as 3:000000000.
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    // Marshalling records are only added up and print no line of their own.
    EXPECT_EQ(count(r.out, "RPC: "), 0u) << r.out;
    // The totals come out once, after the last record, with one line per operation and direction:
    // event 1 counts as marsh and event 2 as unmarsh.
    EXPECT_EQ(count(r.out, "RPC Marshalling time statistics: ----------\n"), 1u);
    EXPECT_EQ(count(r.out, "CALL: orv_fm_file_delete_rpc_v1(marsh)      count: 3    min_time: 0:000001000     "
                           "max_time: 0:000003000     tot_time: 0:000006000\n"),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, "CALL: orv_fm_file_delete_rpc_v1(unmarsh)      count: 1    min_time: 3:000000000     "
                           "max_time: 3:000000000     tot_time: 3:000000000\n"),
              1u);
    /* the statistics follow the records */
    EXPECT_LT(r.out.find("COMINT: "), r.out.find("RPC Marshalling"));
}

TEST_F(LogsiftNetRpc, MarshallingTimeWithoutDumpHeader)
{
    /* entered past its dump header, the run has none: the time cannot be
     * converted and the record is skipped */
    write_trace("t.bin", {rpc_call(34, 1, 1, 7, kCyclesPerUs), rpc_call(2, 1, 1, 7, 5)});
    // The -s offset makes reading start just after the dump header, so the cycle rate is not known
    // to the run.
    run_result r = run({"-s", std::to_string(header_size()), "t.bin"});
    EXPECT_EQ(r.status, 0);
    // The plain call after the skipped record still prints, and the exit status stays 0: a missing
    // rate costs the timing record and not the rest of the trace. With no time added up, the
    // statistics heading is left out.
    EXPECT_EQ(count(r.out, "RPC: orv_fm_file_delete_rpc_v1"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "rpc: no dump header for marshalling time\n"), 1u);
    EXPECT_EQ(count(r.out, "RPC Marshalling time statistics"), 0u);
}

bytes rw_hdr(orv_uint32_t event, const void *otw, orv_uint64_t ptr)
{
    // The packed header is copied as it stands to offset 24 and the pointer goes to 72, so the
    // header has 48 bytes of room. Requests and replies are copied with the same size constant,
    // and otw must point to at least that many bytes.
    bytes b = rec_of(ORV_TRACE_CODE_RPC_RW, 18, event, 80);
    memcpy(b.data() + 24, otw, ORV_RPC_NATIVE_HDR_SIZE);
    put(b, 72, ptr);
    return b;
}

TEST_F(LogsiftNetRpc, RpcReadWriteRecords)
{
    orv_rpc_native_pkthdr_t req;
    // Fields not assigned below stay zero, which is where the "status 0" of the expected request
    // text comes from.
    memset(&req, 0, sizeof(req));
    req.rpc_seq_nonce = 0x1122;
    req.rpc_payload_len = 64;
    req.rpc_op_id = ORV_RPC_MSG_REQUEST;
    req.rpc_version = 1;
    req.rpc_flags = 0x3;
    req.opset_code = 1;
    req.fn_code = 7;
    req.authn_len = 8;
    req.sec_flags = 0x2;
    req.sec_session_id = 0x99;
    orv_rpc_native_pkthdr_otw_t req_otw;
    // Packing turns the host struct into its wire form, which is what a record holds. The decoder
    // has to undo it, so the expected text shows the same values as were set above.
    orv_rpc_native_pack_pkthdr(&req, &req_otw);
    // A reply has a different layout: it carries the nonce of the request it answers (0x1122 here)
    // in place of the set, function and session id, and its expected text differs accordingly.
    orv_rpc_native_replhdr_t rep;
    memset(&rep, 0, sizeof(rep));
    rep.rpc_seq_nonce = 0x3344;
    rep.rpc_payload_len = 16;
    rep.rpc_op_id = ORV_RPC_MSG_REPLY;
    rep.rpc_status = 5;
    rep.rpc_version = 1;
    rep.rpc_ref_nonce = 0x1122;
    orv_rpc_native_replhdr_otw_t rep_otw;
    orv_rpc_native_pack_replhdr(&rep, &rep_otw);
    bytes iov = rec_of(ORV_TRACE_CODE_RPC_RW, 18, 10, 80);
    // The types are spelled out because the literals are int: an untyped put at 64 would write
    // four bytes and overwrite the fields at 65 and 66.
    put<orv_int32_t>(iov, 24, 7);
    put<orv_uint64_t>(iov, 32, 0x1000);
    // Two buffers of 44 and 20 bytes add up to the 64 transferred bytes stored at 68.
    put<orv_uint64_t>(iov, 40, 44);
    put<orv_uint64_t>(iov, 48, 0x2000);
    put<orv_uint64_t>(iov, 56, 20);
    put<orv_uint8_t>(iov, 64, 3);
    put<orv_uint8_t>(iov, 65, 5);
    put<orv_uint16_t>(iov, 66, 0);
    put<orv_uint32_t>(iov, 68, 64);
    // The copy still holds the second buffer, but with kind 1 at offset 64 the line becomes a
    // plain "rd" and shows only the first one. Kind 3 is the write callback and shows both.
    bytes rd = iov;
    put<orv_uint8_t>(rd, 64, 1);
    put<orv_uint8_t>(rd, 65, 2);
    write_trace("t.bin", {rw_hdr(6, &req_otw, 0xA0), rw_hdr(7, &req_otw, 0xA1), rw_hdr(8, &rep_otw, 0xB0),
                          rw_hdr(9, &rep_otw, 0xB1), iov, rd, rec_of(ORV_TRACE_CODE_RPC_RW, 18, 3, 80)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    const std::string q = "seq 0x1122 payload 64 op 1 status 0 ver 1 flags 0x3 opset 1 fn 7 auth_len 8 sess_id 0x99 "
                          "sec_fl 0x2 ptr ";
    const std::string p = "seq 0x3344 payload 16 op 2 status 5 ver 1 flags 0x0 ref_nonce 0x1122 auth_len 0 sec_fl 0x0 "
                          "ptr ";
    // Events 6 and 7 are a request sent and received, 8 and 9 a reply sent and received, and 10 an
    // I/O vector. The unknown event 3 gives no RPC_INT line, only the message checked last.
    EXPECT_EQ(bodies(r.out, "RPC_INT"),
              (std::vector<std::string>{"RPC_INT: REQ|sent " + q + "0xa0", "RPC_INT: REQ|rcvd " + q + "0xa1",
                                        "RPC_INT: REPL|sent " + p + "0xb0", "RPC_INT: REPL|rcvd " + p + "0xb1",
                                        "RPC_INT: IOV| wr-cb sock 7 iov 0x1000/44 0x2000/20 flags 0x5 rc 0 n_xferred 64",
                                        "RPC_INT: IOV| rd sock 7 iov 0x1000/44 flags 0x2 rc 0 n_xferred 64"}))
        << r.out;
    EXPECT_EQ(count(r.out, "unknown type 3 at "), 1u);
}

bytes rc_rec(orv_uint32_t event, orv_uint16_t type, orv_uint32_t line, size_t n)
{
    // Two selectors work side by side: the event picks the label (HIT, INSERT, ...) and the 16-bit
    // type at offset 24 picks the layout and so the text. The caller must pass the n that suits
    // the type.
    bytes b = rec_of(ORV_TRACE_CODE_RPC_REPLY_CACHE, 0, event, n);
    put(b, 24, type);
    put(b, 28, line);
    return b;
}

TEST_F(LogsiftNetRpc, ReplyCacheRecords)
{
    bytes hit = rc_rec(2, 1, 378, 88);
    put<orv_uint16_t>(hit, 32, 1);
    put<orv_uint16_t>(hit, 34, 7);
    put<orv_uint64_t>(hit, 40, 0x42);
    // The port is set to 999, but the expected line shows only the address, 10.0.0.2.
    orv_net_addr_t a = ipv4(0x0A000002, 999);
    memcpy(hit.data() + 48, &a, sizeof(a));
    put<orv_uint16_t>(hit, 80, 0x1F);
    put<orv_uint16_t>(hit, 82, 120);
    // The same layout with and without a failure: a zero status at offset 40 prints as nothing and
    // leaves only the blanks around it, while ORV_E_NOMEM adds its code and text.
    bytes val_ok = rc_rec(4, 2, 10, 48), val_err = rc_rec(4, 2, 11, 48);
    put<orv_uint64_t>(val_ok, 32, 255);
    put<orv_uint64_t>(val_err, 32, 1);
    put<orv_status_t>(val_err, 40, ORV_E_NOMEM);
    bytes val2 = rc_rec(5, 3, 12, 56);
    put<orv_uint64_t>(val2, 32, 1);
    put<orv_uint64_t>(val2, 40, 2);
    // Type 4 holds a pair of statuses, the one mapped from at 32 and the one mapped to at 36, and
    // is printed with an arrow between them.
    bytes errmap = rc_rec(20, 4, 13, 40);
    put<orv_status_t>(errmap, 32, ORV_E_NOMEM);
    put<orv_status_t>(errmap, 36, ORV_E_INVAL);
    write_trace("t.bin", {hit, val_ok, val_err, val2, errmap, rc_rec(1, 7, 14, 32), comint_status(8, ORV_OK, 101)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bodies(r.out, "RPC_REPLY_CACHE"),
              (std::vector<std::string>{
                  "RPC_REPLY_CACHE: HIT|opset 1 opcode 7 seq 0x42 addr 10.0.0.2 uniq 0x1f 120 bytes (line 378)",
                  "RPC_REPLY_CACHE: INSERT|val 255 (0x00000000000000ff)   (line 10)",
                  "RPC_REPLY_CACHE: INSERT|val 1 (0x0000000000000001)   (0x5 (Out of memory))  (line 11)",
                  "RPC_REPLY_CACHE: QUERY|val1 1 (0x0000000000000001) val2 2 (0x0000000000000002)  (line 12)",
                  "RPC_REPLY_CACHE: ERRMAP|(0x5 (Out of memory)) ->  (0x7 (Invalid argument))  (line 13)",
                  "RPC_REPLY_CACHE: MISS|Unknown Trace type 7 (line 14)"}))
        << r.out;
    /* the type-7 record is 32 bytes: the next record is found */
    EXPECT_EQ(count(r.out, "COMINT: "), 1u);
}

TEST_F(LogsiftNetRpc, SocketRecords)
{
    bytes bad_ns = sock_rec(6, 3, 0, 0);
    // The second half of the time field holds nanoseconds, and 1000000000 is one more than the
    // largest valid value. The rest is an ordinary REGISTER record, so the time alone makes it
    // fail.
    put<orv_uint32_t>(bad_ns, offsetof(orv_trace_rec_header_t, time) + 4, 1000000000u);
    write_trace("t.bin", {sock_rec(14, 9, 0x301, 0), sock_rec(56, 9, 3, 0), sock_rec(6, 4, 2, 0),
                          sock_rec(18, 4, 1, 512), sock_rec(35, 0x77, 5, 0), sock_rec(50, 6, 0xBEEF, 100),
                          comint_status(8, ORV_OK, 101)});
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    // Flag names are joined without a separator, so 0x301 ends in three names run together and 3
    // in two. The same word also decides the READ, WRITE or OTHER in front of them.
    EXPECT_EQ(bodies(r.out, "sock"),
              (std::vector<std::string>{"sock: SET_FLAG| sock 9 READ NONBLOCKFREE_HTECONNECTIONLESS",
                                        "sock: GET_FLAG| sock 9 OTHER NONBLOCKHUP", "sock: REGISTER| sock 4 WRITE",
                                        "sock: RW| sock 4 READ sz 512",
                                        "sock: THP_YIELD|THPOOL Yielding: th_id=0x77 (num_of_loops=5)",
                                        "sock: AIO_WRITE_BEG| fd 6 buf 0xbeef size 100"}))
        << r.out;
    /* event 1 has a name but never decodes; nor does a bad time */
    for (const bytes &bad : {sock_rec(1, 3, 0, 0), bad_ns, sock_rec(10, 3, 0, 0)}) {
        // The bad record stands between two good ones, so the reader has already found its place
        // when it meets it. The record must give no socket line and exactly one validation
        // message.
        write_trace("bad.bin", {comint_status(8, ORV_OK, 100), bad, comint_status(8, ORV_OK, 101)});
        r = run({"bad.bin"});
        EXPECT_EQ(count(r.out, "sock: "), 0u) << r.out;
        EXPECT_EQ(count(r.out, "type code 5 implies module 'sock' but validation failed"), 1u) << r.out;
    }
}

bytes ksock(orv_uint32_t event, orv_uint64_t cycles)
{
    // Kernel socket records do not start with the common header: the event code is the first word,
    // and the time is a raw cycle count at offset 24. That is why they are not built with rec_of,
    // and why their lines carry no context id.
    bytes b(32, 0);
    put<orv_uint32_t>(b, 0, orv_trace_event_code(ORV_TRACE_CODE_SOSEND, 19, event));
    put<orv_uint32_t>(b, 4, 0xAB);
    put<orv_uint32_t>(b, 8, 0xCD);
    put<orv_uint32_t>(b, 12, 100);
    put<orv_uint32_t>(b, 16, 10);
    put<orv_uint32_t>(b, 20, 2);
    put<orv_uint64_t>(b, 24, cycles);
    return b;
}

bytes ktcp(orv_uint32_t layout, size_t n)
{
    // The event number picks the layout, and n has to match it: 128 bytes for a state, 56 for a
    // packet, 32 for a codepoint. The word at 8 is 64 bits wide but is expected as its low half,
    // 0x345678ab.
    bytes b(n, 0);
    put<orv_uint32_t>(b, 0, orv_trace_event_code(ORV_TRACE_CODE_TCP, 20, layout));
    put<orv_uint64_t>(b, 8, 0x12345678ABull);
    return b;
}

TEST_F(LogsiftNetRpc, KernelSocketIntervalsAcrossFiles)
{
    // The third column is the time since the previous record in microseconds, 0 for the first.
    // 36000 - 24000 = 12000 cycles make 5 us. The record in b.bin follows 16800 cycles later, 7
    // us, so the previous time must be carried over from one file to the next.
    write_trace("a.bin", {ksock(1, 24000), ksock(2, 24000 + 5 * kCyclesPerUs)});
    write_trace("b.bin", {ksock(1, 24000 + 12 * kCyclesPerUs)});
    run_result r = run({"a.bin", "b.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, "KSOCK"),
              (std::vector<std::string>{"KSOCK(SEND)    24000        0 addr ab uio cd sresid 100 eresid 10 vec_cnt 2",
                                        "KSOCK(SEND)    36000        5 addr ab uio cd sresid 100 eresid 10 vec_cnt 2",
                                        "KSOCK(SEND)    52800        7 addr ab uio cd sresid 100 eresid 10 vec_cnt 2"}))
        << r.out;
}

TEST_F(LogsiftNetRpc, KernelTcpRecords)
{
    bytes state = ktcp(1, 128), bad_point = ktcp(1, 128);
    // The word at 24 names the place in the kernel where the state was taken: 2 is
    // tcp_output_start. An unlisted value such as 9 prints "unknown" and a warning in err.txt, but
    // the state's fields are still printed.
    put<orv_uint32_t>(state, 24, 2);
    put<orv_uint32_t>(state, 28, 0x10);
    put<orv_uint32_t>(state, 32, 0x100);
    put<orv_uint64_t>(state, 64, 0x100000040ull); /* printed as its low 32 bits */
    put<orv_int32_t>(state, 108, 3);
    // A negative value shows that this field is printed as signed.
    put<orv_int32_t>(state, 112, -1);
    put<orv_int32_t>(state, 116, 2);
    put<orv_uint8_t>(state, 120, 6);
    put<orv_uint8_t>(state, 121, 7);
    put<orv_uint32_t>(bad_point, 24, 9);
    bytes pkt = ktcp(2, 56);
    // Unlike the addresses made by ipv4(), these are stored in host order and print unswapped:
    // 0x7F000001 comes out as 0x7f000001.
    put<orv_uint32_t>(pkt, 24, 0x7F000001);
    put<orv_uint32_t>(pkt, 28, 0x0A000001);
    put<orv_uint32_t>(pkt, 32, 0x11);
    put<orv_uint32_t>(pkt, 36, 0x22);
    put<orv_uint16_t>(pkt, 40, 0x50);
    put<orv_uint16_t>(pkt, 42, 0x1F90);
    put<orv_uint16_t>(pkt, 44, 0xFFFF);
    put<orv_uint16_t>(pkt, 46, 1500);
    put<orv_uint8_t>(pkt, 48, 0x12);
    bytes recv = pkt;
    // The byte at 49 is the direction: 0, as left in pkt, prints PKT-Send and 1 prints PKT-Recv.
    // Nothing else in the two lines differs.
    put<orv_uint8_t>(recv, 49, 1);
    bytes cp = ktcp(3, 32), cp_unknown = ktcp(3, 32);
    put<orv_uint32_t>(cp, 24, 25);
    put<orv_uint32_t>(cp_unknown, 24, 26);
    write_trace("t.bin", {state, bad_point, pkt, recv, cp, cp_unknown});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    for (const std::string &line : lines_with(r.out, "] KTCP: "))
        lines.push_back(line.substr(line.find("] KTCP: ")));
    const std::string fields = " flags 0x00000010 snd_una 0x00000100 snd_max 0x00000000 snd_nxt 0x00000000 rcv_nxt "
                               "0x00000000 rcv_adv 0x00000000 snd_wl1 0x00000000 snd_wl2 0x00000000 snd_recover "
                               "0x00000000 rcv_wnd 64 max_sndwnd 0 snd_wnd 0 snd_cwnd 0 snd_ssthresh 0 srtt -1 rttvar 2 "
                               "curr_retx 3 snd_scale 6 rcv_scale 7";
    // Builds the head shared by the three layouts. It ends in a blank and the texts appended to it
    // begin with one, hence the two blanks in the output.
    auto h = [&](const char *kind) { return "] KTCP: " + std::string(kind) + " 0x345678ab malloc=0 freelist=0 "; };
    const std::string pkt_text = " Local 0x7f000001:0x0050 Remote 0x0a000001:0x1f90 :: seq 0x00000011 ack 0x00000022 "
                                 "win 0xffff flags 0x12 ip_len 1500";
    EXPECT_EQ(lines, (std::vector<std::string>{h("STATE") + " @ tcp_output_start" + fields,
                                               h("STATE") + " @ unknown" +
                                                   " flags 0x00000000 snd_una 0x00000000 snd_max 0x00000000 snd_nxt "
                                                   "0x00000000 rcv_nxt 0x00000000 rcv_adv 0x00000000 snd_wl1 "
                                                   "0x00000000 snd_wl2 0x00000000 snd_recover 0x00000000 rcv_wnd 0 "
                                                   "max_sndwnd 0 snd_wnd 0 snd_cwnd 0 snd_ssthresh 0 srtt 0 rttvar 0 "
                                                   "curr_retx 0 snd_scale 0 rcv_scale 0",
                                               h("PKT-Send") + pkt_text, h("PKT-Recv") + pkt_text,
                                               h("Codepoint") + " WINDOW_PROBE", h("Codepoint") + " UNKOWN_CODE_POINT"}))
        << r.out;
    EXPECT_EQ(count(read_text("err.txt"), "ktcp: unknown insert_point 9 at "), 1u);

    /* layout 4 is refused and sized 0, with a warning */
    write_trace("l4.bin", {comint_status(8, ORV_OK, 100), ktcp(4, 32), comint_status(8, ORV_OK, 101)});
    // Two messages are expected for one record: the decoder's own about the event, and the
    // reader's, which finds the size of 0 below the minimum.
    r = run({"l4.bin"});
    EXPECT_EQ(count(r.out, "KTCP"), 0u) << r.out;
    EXPECT_EQ(count(r.out, "ktcp: unknown event 4 at "), 1u) << r.out;
    EXPECT_EQ(count(r.out, "type code 30 implies module 'ktcp' but size 0 less than"), 1u) << r.out;
}

} // namespace
