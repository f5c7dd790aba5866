/* The lock-manager decoder: its hooks on records built field by field,
 * every format's text, the RPC format per request type and version, and
 * a trace of every format through logsift run as a process. */
#include <string.h>

#include <fstream>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_lmm.h"


// Tests the lmm decoder from its hooks up to logsift run as a process. lmm_rec builds a record of
// a given format and size, rpc extends it for requests and results, and the tests set further
// fields by offset. The fixture registers the decoder into h_, and its line method runs the
// detailed hook with the output captured and returns the text after the context id, which the
// table tests compare whole. The last test puts formats 1 to 14 and the accepted RPC variants into
// one trace and counts the lines by their beginnings.
orv_status_t orv_logsift_lib_lmm_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_lmm_test {

using namespace orv_test_logsift;

// These are event codes, which are separate from the format number. The two replace codes matter
// to format 12, where the start event reads the status as a number of locks. kUnknown is a code
// for which the decoder has no name.
constexpr orv_uint32_t kClientIdRecCreate = 1, kByteLockRecCreate = 1400, kReplaceStart = 1509,
                       kReplaceDone = 1510, kUnknown = 7;

/* A record of format and event, size bytes, with status and line 5. */
rec_bytes lmm_rec(orv_uint32_t format, orv_uint32_t event, size_t size, orv_uint32_t status = 0)
{
    // The format number at 24 selects the layout and thereby the one size detailed accepts. Fields
    // that a test does not set print as 0.
    rec_bytes r(size);
    r.head(ORV_TRACE_CODE_LMM, event).put32(24, format).put64(32, 0x5555).put32(40, 5); /* uniq: not printed */
    // The status takes bytes 48 to 51, so a record below 52 bytes has no room for it.
    if (size >= 52)
        r.put32(48, status);
    return r;
}

/* An RPC record (format 3) of request type, version and direction. */
rec_bytes rpc(orv_uint32_t type, orv_uint32_t version, bool args)
{
    rec_bytes r = lmm_rec(3, 1000, 1240);
    // Type, version and direction together choose how the body is read. The record is 1240 bytes
    // for all of them, so a short request leaves the rest of its body unused.
    r.put32(52, type).put32(56, version).put32(60, args ? 1 : 0);
    constexpr size_t b = ORV_LOGSIFT_LMM_RPC_BODY;
    // A result reads the same eight bytes as its status, so the result cases overwrite them with 0
    // to get Success.
    r.put64(b + 0, 0x0200000000000007ull); /* target manager, or the result's status word */
    return r;
}

// Being a macro for a literal, it joins the string literals on either side of it in the expected
// texts.
#define kZeroObj "I-xD0000000000000000-xG00000000-xU0000000000000000"

/* The text of the record's line after its context id. */
std::string body(const std::string &out)
{
    // If the context id is absent the whole output is returned, so a failed comparison shows what
    // was printed instead.
    const std::string ctx = "0x0000000000001234 ";
    size_t at = out.find(ctx);
    return at == std::string::npos ? out : out.substr(at + ctx.size());
}

class LogsiftLmm : public Logsift {
protected:
    void SetUp() override
    {
        Logsift::SetUp();
        ASSERT_EQ(orv_logsift_lib_lmm_register(&h_), ORV_OK);
    }
    /* The line detailed prints for r, after the context id; its status. */
    std::string line(const rec_bytes &r, orv_status_t *st = nullptr, std::string *err = nullptr)
    {
        // s is captured by reference to bring the hook's status out of the lambda. Errors go to a
        // separate stream and reach the caller through err, so a test that checks them has to pass
        // it.
        orv_status_t s = ORV_OK;
        run_result out = in_process([&] { s = h_.detailed(r.b.data(), (orv_uint32_t)r.b.size()); });
        if (st != nullptr)
            *st = s;
        if (err != nullptr)
            *err = out.err;
        return body(out.out);
    }
    // Filled by registration in SetUp, anew for each test.
    orv_logsift_event_handler_t h_ = {};
};

TEST_F(LogsiftLmm, RegistrationAndFraming)
{
    EXPECT_STREQ(h_.module_name, "lmm");
    EXPECT_STREQ(h_.module_ev_type, "ORV_TRACE_CODE_LMM()");
    EXPECT_EQ(h_.event_type, 45u);
    EXPECT_EQ(h_.version(), nullptr);
    EXPECT_EQ(h_.accumulate, nullptr);
    EXPECT_EQ(h_.print_stats, nullptr);
    // The smallest size does not depend on the event code: even 0xFFFFFFFF gives 48, which is the
    // part of the record before the status.
    EXPECT_EQ(h_.min(0xFFFFFFFF), 48u);

    rec_bytes rpc_head = rpc(4, 1, true);
    // Three odd records: format 0, whose row has size 0; a valid format with an unnamed event; and
    // format 15, one past the last.
    rec_bytes zero = lmm_rec(0, kClientIdRecCreate, 56), unknown_event = lmm_rec(6, kUnknown, 56),
        no_row = lmm_rec(15, kClientIdRecCreate, 56);
    orv_logsift_summary_t sum = {};
    run_result r = in_process([&] {
        /* only the head is looked at: the framing then needs 1240 bytes */
        EXPECT_EQ(h_.size(rpc_head.b.data(), 48), 1240u);
        // Format 0 yields 0 without a message, since its row exists. With 47 bytes the head is
        // incomplete, so the next call also returns 0 but reports the size.
        EXPECT_EQ(h_.size(zero.b.data(), 48), 0u);
        EXPECT_EQ(h_.size(zero.b.data(), 47), 0u);
        EXPECT_EQ(h_.size(no_row.b.data(), 48), 0u);
        EXPECT_TRUE(h_.validate(zero.b.data(), 56));
        EXPECT_FALSE(h_.validate(zero.b.data(), 47));
        EXPECT_FALSE(h_.validate(unknown_event.b.data(), 56));
        EXPECT_FALSE(h_.validate(no_row.b.data(), 56));
        EXPECT_EQ(h_.summary(&sum, rpc_head.b.data(), 1240), ORV_OK);
        EXPECT_STREQ(sum.description, "all lmm rpc args/res");
        EXPECT_EQ(h_.summary(&sum, no_row.b.data(), 56), ORV_E_INVAL);
        EXPECT_EQ(h_.summary(&sum, zero.b.data(), 40), ORV_E_INVAL);
    });
    EXPECT_EQ(r.out, "");
    /* validate reports nothing; the size's refusals do */
    EXPECT_EQ(count(r.err, "logsift_lmm: bad record size 47 at "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "logsift_lmm: bad record size 40 at "), 1u) << r.err;
    // The two messages come from size and summary, which both got the format 15 record. validate
    // got it as well and adds none, just as its call with 47 bytes adds nothing to the count of
    // one above.
    EXPECT_EQ(count(r.err, "logsift_lmm: no handler for type 15, record is invalid at "), 2u) << r.err;
    EXPECT_EQ(count(r.err, "unknown trace code"), 0u) << r.err;
}

TEST_F(LogsiftLmm, DetailedRefusalsAndUnknownEvents)
{
    orv_status_t st = ORV_OK;
    /* format 0 passes validate for a known event but never prints */
    EXPECT_EQ(line(lmm_rec(0, kClientIdRecCreate, 56), &st), " (line 5) size_mismatch size=56 hndlr->size=0\n");
    EXPECT_EQ(st, ORV_E_INVAL);
    // The size has to match exactly: 57 bytes against 56 is refused as well. This refusal is part
    // of the printed line, after the line number, and gives both sizes.
    EXPECT_EQ(line(lmm_rec(6, kClientIdRecCreate, 57), &st), " (line 5) size_mismatch size=57 hndlr->size=56\n");
    EXPECT_EQ(st, ORV_E_INVAL);
    rec_bytes short_rec = lmm_rec(6, kClientIdRecCreate, 56);
    run_result r = in_process([&] {
        // With an incomplete head or a format without a row, detailed gives up before printing, so
        // stdout stays empty and the reason goes to stderr. A size mismatch, by contrast, shows on
        // stdout.
        EXPECT_EQ(h_.detailed(short_rec.b.data(), 47), ORV_E_INVAL);
        EXPECT_EQ(h_.detailed(lmm_rec(16, 1, 56).b.data(), 56), ORV_E_INVAL);
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(r.err, "logsift_lmm: bad record size 47 at "), 1u);
    EXPECT_EQ(count(r.err, "logsift_lmm: no handler for type 16, record is invalid at "), 1u);

    /* an unknown event: reported before the line, named after it */
    rec_bytes unknown = lmm_rec(6, kUnknown, 56);
    // Format 6 keeps the number of a predefined string at 52; 2 is "callback starts".
    unknown.put32(52, 2);
    // detailed returns ORV_OK here although validate refuses such a record: the line gets a
    // placeholder name and shows the code as 0x7.
    r = in_process([&] { EXPECT_EQ(h_.detailed(unknown.b.data(), 56), ORV_OK); });
    EXPECT_EQ(count(r.out, "LMM: LMM_TRACE_UNKNOWN 0x0000000000001234  (event_code 0x7) (line 5)(callback starts) \n"),
              1u)
        << r.out;
    size_t first = r.err.find("logsift_lmm: unknown trace code 7 at "), last = r.err.find("LMM: unknown trace code 0x7\n");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_LT(first, last);
}

TEST_F(LogsiftLmm, FormatTexts)
{
    // Fills the text field of format 5, bytes 52 to 211, with no terminating zero. The decoder
    // must stop by itself and prints 159 characters, one less than the field holds.
    const std::string text160(160, 'q');
    rec_bytes text = lmm_rec(5, 1, 216);
    memcpy(&text.b[52], text160.data(), 160);
    // Addresses are given as little-endian words of network-order bytes: 0x0100a8c0 lies in memory
    // as c0 a8 00 01 and prints as 192.168.0.1. In format 8 the port is a plain number, 3095, but
    // in format 14 it is in network order too, so 0x1e00 prints as 30.
    struct {
        // In format 4 the lock kind is bits 24 and 25 of the flag, printed shifted right by 20:
        // 0x1000000 gives 0x10:RDLK, and 0x40000031 has neither bit and gives 0x0:NONE. Counts
        // such as ref_count are signed, so all bits set print as -1.
        rec_bytes r;
        // A status of 0 leaves its text out, apart from the replace start of format 12. Predefined
        // strings end at 25: number 26 and those above print "no such predefined string" and are
        // no failure.
        std::string want;
    } cases[] = {
        {lmm_rec(1, 1, 128, 22).put64(72, 3).put64(80, 4).put32(88, 30).put32(92, 1700).put32(96, 9),
         " (line 5) (status 0x16 (Buffer is too small)) (client id: [3,4]) (lease: 30 seconds) (expire_time: 1700 seconds)\n"},
        /* an open mode of 9 has no letters */
        {lmm_rec(2, 100, 152).put32(56, 0x5).put32(60, 9).put32(64, 7).put64(72, 77).put64(80, 1).put64(88, 2)
             .put64(96, 0xa).put64(104, 0xb).put64(128, 0xfeed),
         " (line 5) (lock owner:  [1,2]-[a,b]) (flag: 0x5 MAND RWOP) (open mode: 0x9) (share mode:  RWD) "
         "(handle: 77) (hash_node: 0xfeed)\n"},
        {lmm_rec(4, 1400, 176).put32(56, 0x40000031).put64(64, 10).put64(72, 20).put64(80, 9).put64(88, 1)
             .put64(96, 2).put64(104, 0xc).put64(112, 0xd).put32(120, (orv_uint32_t)-1).put64(136, 0xab)
             .put64(168, 0xcd),
         " (line 5) (lock owner: [1,2]-[c,d]) (handle: 9) (flag: 0x40000031 MAND TRYL LOCK OPLK) "
         "(lock: [10, 20, 0x0:NONE]) (ref_count: -1) (hash_node: 0xab) (rec pt: 0xcd)\n"},
        /* both kind bits: the kind and no closing text */
        {lmm_rec(4, 1400, 176).put32(56, 0x3000000),
         " (line 5) (lock owner: [0,0]-[0,0]) (handle: 0) (flag: 0x3000000) (lock: [0, 0, 0x30 (ref_count: 0) "
         "(hash_node: 0x0) (rec pt: 0x0)\n"},
        {lmm_rec(4, 1400, 176).put32(56, 0x1000000), " (line 5) (lock owner: [0,0]-[0,0]) (handle: 0) (flag: 0x1000000) "
                                                     "(lock: [0, 0, 0x10:RDLK]) (ref_count: 0) (hash_node: 0x0) "
                                                     "(rec pt: 0x0)\n"},
        {text, " (line 5)(" + text160.substr(0, 159) + ") \n"},
        {lmm_rec(6, 1, 56).put32(52, 25), " (line 5)(not in hash table) \n"},
        {lmm_rec(6, 1, 56).put32(52, 26), " (line 5)(no such predefined string) \n"},
        {lmm_rec(7, 1, 64).put32(52, 12).put32(56, (orv_uint32_t)-3),
         " (line 5)(LM extends grace period. Total grace period extended to : -3) \n"},
        {lmm_rec(7, 1, 64).put32(52, 99), " (line 5)(no such predefined string) \n"},
        {lmm_rec(8, 1, 64).put32(52, 2).put32(56, 0x0100a8c0).put32(60, 3095),
         " (line 5)(callback starts: 192.168.0.1:3095) \n"},
        {lmm_rec(8, 1, 64).put32(52, 2).put32(56, 0x80ff00c8).put32(60, 1), " (line 5)(callback starts: 200.0.255.128:1) \n"},
        {lmm_rec(9, 1, 72, 5).put64(56, 8).put64(64, 9), " (line 5) (status 0x5 (Out of memory)) (client id: [8,9])\n"},
        {lmm_rec(10, 1, 136).put64(64, 8).put64(72, 9).put32(80, 2).put64(88, 0x77),
         " (line 5) (client id: [8,9]) (ref_count: 2) (rec_tag : 0x77)\n"},
        {lmm_rec(11, 1, 72).put32(52, 0).put64(56, 8).put64(64, 9),
         " (line 5)(cannot find the file object)  (client id: [8,9])\n"},
        {lmm_rec(11, 1, 72).put32(52, 40), " (line 5)(no such predefined string)  (client id: [0,0])\n"},
        /* the replace's start counts locks in the status, also 0 */
        {lmm_rec(12, kReplaceStart, 72).put32(60, 1).put64(64, 42),
         " (line 5) (outstanding locks 0) (was_dirty generation: [1,42])\n"},
        {lmm_rec(12, kReplaceStart, 72, 3), " (line 5) (outstanding locks 3) (was_dirty generation: [0,0])\n"},
        {lmm_rec(12, kReplaceDone, 72), " (line 5) (was_dirty generation: [0,0])\n"},
        {lmm_rec(12, kReplaceDone, 72, 22), " (line 5) (status 0x16 (Buffer is too small)) (was_dirty generation: [0,0])\n"},
        {lmm_rec(13, 1, 72).put32(52, 21).put32(60, 1).put64(64, 42),
         " (line 5)(final reset)  (was_dirty generation: [1,42])\n"},
        {lmm_rec(14, 1, 80).put32(52, 15).put32(56, 0x000080fe).put32(68, 0x01000000).put32(76, 0x1e00),
         " (line 5)(open log: [fe80::1]:30) \n"},
        {lmm_rec(14, 1, 80).put32(52, 26), " (line 5)(no such predefined string) \n"},
    };
    for (auto &c : cases) {
        // Starts as an error, so that ORV_OK can come from detailed alone.
        orv_status_t st = ORV_E_SYSTEM;
        std::string got = line(c.r, &st), want = c.want;
        EXPECT_EQ(st, ORV_OK);
        // The table's cases have no names, so a failure shows the format read back from offset 24.
        EXPECT_EQ(got, want) << "format " << orv_logsift_get<orv_uint32_t>(c.r.b.data(), 24);
    }
}

TEST_F(LogsiftLmm, RpcRequestsByTypeAndVersion)
{
    // Offsets are written as 64, where the body starts, plus the field's place in the body.
    // Arguments begin with the target manager and results with the status, so the same offset can
    // mean different things in the two directions.
    struct {
        // The version can add fields at the end. Both results of type 67 hold 99 at 64 + 64, but
        // version 1 prints nothing for it and version 2 prints it as the blocking pid.
        rec_bytes r;
        // Parts the decoder does not unpack are still named in the text, such as the batch list of
        // type 8 and the net addresses of type 54, version 2.
        std::string want; /* after the line's " (line 5)" */
    } cases[] = {
        {rpc(1, 1, true).put32(64 + 8, 0x200), " (target_mgr: 0x0200000000000007(SM)) (flag: 0x200 NOID)\n"},
        {rpc(1, 1, false).put64(64, 0).put64(64 + 32, 5).put64(64 + 40, 6).put32(64 + 48, 90),
         " (res status: 0x0 (Success)) (client id: [5,6]) (lease: 90 seconds)\n"},
        {rpc(2, 1, true).put64(64 + 8, 1).put64(64 + 16, 2).put64(64 + 24, 0x3).put64(64 + 32, 0x4)
             .put64(64 + 48, 7).put64(64 + 56, 8).put32(64 + 64, 9).put32(64 + 72, 0x2).put32(64 + 76, 1)
             .put32(64 + 80, 3),
         " (target_mgr: 0x0200000000000007(SM)) (flag: 0x2 CIFS) (lock owner: [1,2]-[3,4]) "
         "(file obj id: I-xD0000000000000007-xG00000009-xU0000000000000008) (open mode: R) "
         "(share mode: RW)\n"},
        {rpc(2, 1, false).put64(64, 0).put64(64 + 40, 12), " (res status: 0x0 (Success)) (lock handle: 12)\n"},
        {rpc(4, 1, true).put64(64 + 8, 1).put64(64 + 16, 2).put32(64 + 24, 0x40).put64(64 + 40, 3),
         " (target_mgr: 0x0200000000000007(SM)) (client id: [1,2]) (flag: 0x40 UNLK) (lock handle: 3)\n"},
        {rpc(4, 1, false).put64(64, 0), " (res status: 0x0 (Success))\n"},
        {rpc(5, 1, true).put64(64 + 8, 1).put64(64 + 16, 2).put64(64 + 24, 0xa).put64(64 + 32, 0xb)
             .put32(64 + 40, 0x80),
         " (target_mgr: 0x0200000000000007(SM)) (client id: [1,2]-[a,b]) (flag: 0x80 RECV)\n"},
        {rpc(5, 1, false).put64(64, 0), " (res status: 0x0 (Success))\n"},
        {rpc(6, 1, true).put64(64 + 8, 1).put64(64 + 16, 2).put32(64 + 24, 0x100),
         " (target_mgr: 0x0200000000000007(SM)) (client id: [1,2]) (flag: 0x100 GATE)\n"},
        {rpc(6, 1, false).put64(64, 0), " (res status: 0x0 (Success))\n"},
        {rpc(8, 1, true).put64(64 + 8, 1).put64(64 + 16, 2).put32(64 + 744, 0x10),
         " (target_mgr: 0x0200000000000007(SM)) (client id: [1,2]) (flag: 0x10 TRYL) (lock batch list: not decoded)\n"},
        {rpc(8, 1, false).put64(64, 0), " (res status: 0x0 (Success))\n"},
        {rpc(9, 1, true).put64(64 + 8, 1).put64(64 + 16, 2).put32(64 + 24, 0x400),
         " (target_mgr: 0x0200000000000007(SM)) (old client id: [1,2]) (flag: 0x400 ENDL)\n"},
        {rpc(9, 1, false).put64(64, 0), " (res status: 0x0 (Success))\n"},
        {rpc(54, 2, true).put64(64 + 72, 100).put64(64 + 80, 50).put32(64 + 88, 2).put64(64 + 96, 4),
         " (target_mgr: 0x0200000000000007(SM)) (lock owner: [0,0]-[0,0]) (flag: 0x0) (file obj id: " kZeroObj ") (lock: [100,50]-0x2) "
         "(client lock handle: 4) (client net addrs: not decode)\n"},
        {rpc(54, 1, false).put64(64, 0).put64(64 + 32, 8), " (res status: 0x0 (Success)) (lock handle: 8)\n"},
        {rpc(67, 1, true).put64(64 + 72, 1).put64(64 + 80, 2).put32(64 + 88, 1),
         " (target_mgr: 0x0200000000000007(SM)) (lock owner: [0,0]-[0,0]) (flag: 0x0) (file obj id: " kZeroObj ") (lock: [1,2]-0x1)\n"},
        {rpc(67, 1, false).put64(64, 0).put64(64 + 32, 3).put64(64 + 40, 4).put64(64 + 48, 5).put32(64 + 56, 2)
             .put32(64 + 64, 99),
         " (res status: 0x0 (Success)) (lock handle: 3) (lock: [4,5]-0x2)\n"},
        {rpc(67, 2, false).put64(64, 0).put32(64 + 64, 99),
         " (res status: 0x0 (Success)) (lock handle: 0) (lock: [0,0]-0x0) (blocking pid: 99)\n"},
    };
    for (auto &c : cases) {
        // The status at 48 is 0 in these records, so the request's text follows the line number
        // directly.
        std::string got = line(c.r), want = " (line 5)" + c.want;
        EXPECT_EQ(got, want);
    }

    /* refused requests: reported, nothing printed after the status */
    struct {
        // The accepted versions depend on the type: 2 is too high for type 4 but fine for type 54,
        // which stops at 3. Types 50 and 53 are known but have nothing to print, which is reported
        // differently from the unknown types 0 and 3.
        rec_bytes r;
        const char *error;
    } refused[] = {
        {rpc(4, 2, true), "LMM: wrong rpc version - 2\n"},
        {rpc(54, 3, true), "LMM: wrong rpc version - 3\n"},
        {rpc(53, 1, true), "LMM: no trace codes in this request type 53\n"},
        {rpc(50, 1, false), "LMM: no trace codes in this request type 50\n"},
        {rpc(3, 1, true), "LMM: unknown request type 3\n"},
        {rpc(0, 1, true), "LMM: unknown request type 0\n"},
    };
    for (auto &c : refused) {
        // A nonzero status makes the common part of the line visible, which shows that the refusal
        // comes after it.
        c.r.put32(48, 22);
        orv_status_t st = ORV_E_SYSTEM;
        std::string err;
        std::string got = line(c.r, &st, &err);
        // A refused request does not fail the record: detailed returns ORV_OK, and the line stops
        // after the status without a newline.
        EXPECT_EQ(st, ORV_OK);
        EXPECT_EQ(got, " (line 5) (status 0x16 (Buffer is too small))");
        // Compares the whole of stderr, so a second message would fail the case.
        EXPECT_EQ(err, c.error);
    }
}

TEST_F(LogsiftLmm, EveryFormatThroughTheProgram)
{
    std::vector<bytes> recs;
    for (orv_uint32_t f = 1; f <= 14; f++) {
        // Indexed by format, with an unused 0 in front. The entries must be the exact sizes, as a
        // record one byte off prints a size mismatch instead of its text.
        static const orv_uint32_t sizes[] = {0, 128, 152, 1240, 176, 216, 56, 64, 64, 72, 136, 72, 72, 72, 80};
        // Format 12 gets its own event, so that its status reads as a lock count; the other 13
        // records share one event, which the count of 13 below relies on.
        rec_bytes r = lmm_rec(f, f == 12 ? kReplaceStart : kByteLockRecCreate, sizes[f]);
        // Type 0 is an unknown request and would put an error into err.txt, which has to stay
        // empty, so this record is made a version 1 request of type 1.
        if (f == 3)
            r.put32(52, 1).put32(56, 1).put32(60, 1);
        recs.push_back(r.b);
    }
    /* the RPC format: each request type's arguments and results */
    const struct {
        // The type and version pairs the decoder accepts here; types 54 and 67 have two versions.
        orv_uint32_t type, version;
    } requests[] = {{1, 1}, {2, 1}, {4, 1}, {5, 1}, {6, 1}, {8, 1}, {9, 1}, {54, 1}, {54, 2}, {67, 1}, {67, 2}};
    // Eleven pairs in two directions give 22 records.
    for (const auto &q : requests)
        for (bool args : {true, false})
            recs.push_back(rpc(q.type, q.version, args).b);
    bytes file = write_trace("t.bin", recs);
    // Writes the seed from the very bytes this test decodes, and does so when the variable is set,
    // so a normal run leaves the source tree alone.
    if (getenv("ORV_LOGSIFT_SEEDS_WRITE") != nullptr) {
        std::ofstream seed(std::string(ORV_LOGSIFT_SOURCE_DIR) + "/fuzz/corpus/fuzz_logsift/lmm_layouts",
                           std::ios::binary);
        // The length is given because the two zero bytes would end a C string at once. They come
        // before the trace, which follows unchanged.
        seed.write("\0\0", 2);
        seed.write(reinterpret_cast<const char *>(file.data()), (std::streamsize)file.size());
    }
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_with(r.out, "] LMM: ");
    // One line per record: 14 from the formats and 22 from the requests.
    ASSERT_EQ(lines.size(), 14u + 22u) << r.out;
    EXPECT_EQ(count(r.out, "] LMM: BYTE_LOCK_REC__CREATE 0x0000000000001234  (line 5)"), 13u);
    // The format 3 record of the first loop is also a request with arguments, but it carries the
    // other event name and is not among these 11.
    EXPECT_EQ(count(r.out, "] LMM: BYTE_LOCK__RECEIVED 0x0000000000001234  (line 5) (target_mgr: "), 11u);
    // These results keep the nonzero word that rpc puts there, so the check stops before the
    // status value.
    EXPECT_EQ(count(r.out, "] LMM: BYTE_LOCK__RECEIVED 0x0000000000001234  (line 5) (res status: "), 11u);
    EXPECT_EQ(count(r.out, "] LMM: DIRTY_LOG__REPLACE_START 0x0000000000001234  (line 5) (outstanding locks 0)"),
              1u);
    EXPECT_EQ(read_text("err.txt"), "");
}

} // namespace orv_logsift_lmm_test
