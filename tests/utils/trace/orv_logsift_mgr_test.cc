/* The decoders of the servers' own records: the manager runtime's, the
 * management agent's (bit-described layouts), the placeholders of the
 * manager database and policy manager, the consensus protocol's and the
 * kernel-log mock-up's; hooks in process, whole traces through logsift
 * run as a process. */
#include <arpa/inet.h>
#include <string.h>

#include <fstream>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "mgr/common/orv_mgr_trace.h"
#include "rm/util/orv_rm_util_names.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"


// Checks logsift's decoders for the servers' own records by handing them records built field by
// field at fixed byte offsets. The builders mgr, magent, ptp and klm fill the head and the first
// fields, and a test then patches in the rest. The fixture obtains a decoder's hooks through its
// register function, declared here, calls them in process with the output captured, and compares
// the text after the context id. Two tests instead write whole trace files and run the program on
// them. The offsets and sizes used here have to agree with the record layouts the decoders read.
orv_status_t orv_logsift_lib_mgr_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_magent_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_mgr_db_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_pmm_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_ptp_register(orv_logsift_event_handler_t *h);
orv_status_t orv_logsift_lib_kern_log_mockup_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_mgr_test {

using namespace orv_test_logsift;

// The trailing space belongs to the string, so that what body returns starts right at the payload
// text.
const std::string kCtx = "0x0000000000001234 ";

/* The text of the line after its context id. */
std::string body(const std::string &out)
{
    // Cuts after the first context id and keeps the newline. Without one the whole output is
    // returned, so a failed comparison shows what was printed and empty output stays empty.
    size_t at = out.find(kCtx);
    return at == std::string::npos ? out : out.substr(at + kCtx.size());
}

/* A manager record of format, manager event and line 7. */
rec_bytes mgr(orv_uint32_t format, orv_uint32_t event, size_t size)
{
    rec_bytes r(size);
    // The event goes to byte 24 and the line to byte 28, so the payload starts at 32, the smallest
    // size a manager record can have. The size is taken as given, which lets a test build a record
    // that does not fit its format.
    return r.head(ORV_TRACE_CODE_MGR, format).put32(24, event).put32(28, 7);
}

/* A management-agent record: trace event bits, code, line 3, n bytes. */
rec_bytes magent(orv_uint32_t ev_bits, orv_uint32_t code, size_t n)
{
    rec_bytes r(n);
    // The order is the reverse of a manager record's: the line is at byte 24 and the code at 28.
    return r.head(ORV_TRACE_CODE_MAGENT, ev_bits).put32(24, 3).put32(28, code);
}

/* A consensus-protocol record of event. */
rec_bytes ptp(orv_uint32_t event, orv_uint32_t line = 0, orv_uint16_t val = 0, orv_uint16_t flags = 0)
{
    rec_bytes r(80);
    // The word at 64 is named line but its meaning depends on the event: a descriptor, a decree
    // type, a time or a line number. The status at 72 is left for the tests to set.
    r.head(ORV_TRACE_CODE_PTP, event).put32(64, line).put16(68, val).put16(70, flags);
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(0x0a000001);
    a.u.ipv4.port = htons(3000);
    return r.put(24, &a, sizeof(a)).put64(56, 0x0100000000000002ull);
}

/* A kernel-log mock-up record of layout and step, size bytes, line 9. */
rec_bytes klm(orv_uint32_t layout, orv_uint32_t step, size_t size)
{
    rec_bytes r(size);
    // Same placing as in a manager record, step at byte 24 and line at 28, with the payload from
    // 32.
    return r.head(ORV_TRACE_CODE_KERN_LOG_MOCKUP, layout).put32(24, step).put32(28, 9);
}

class LogsiftServers : public Logsift {
protected:
    /* The line h prints for r (its size by default), after the context. */
    std::string line(const orv_logsift_event_handler_t &h, const rec_bytes &r, orv_status_t *st = nullptr,
                     std::string *err = nullptr, size_t size = 0)
    {
        // Starts as an error, so that a hook that did not run cannot pass for ORV_OK.
        orv_status_t s = ORV_E_SYSTEM;
        run_result out = in_process(
            [&] { s = h.detailed(r.b.data(), (orv_uint32_t)(size != 0 ? size : r.b.size())); });
        if (st != nullptr)
            *st = s;
        if (err != nullptr)
            *err = out.err;
        return body(out.out);
    }
    static orv_logsift_event_handler_t reg(orv_logsift_lib_register_t f)
    {
        // The table is cleared before the register function fills it. The check is an EXPECT
        // because ASSERT_EQ cannot be used in a function that returns a value.
        orv_logsift_event_handler_t h = {};
        EXPECT_EQ(f(&h), ORV_OK);
        return h;
    }
    /* Writes recs to name and, when asked, as the fuzz seed seed. */
    void write_seed(const std::string &name, const std::vector<bytes> &recs, const char *seed)
    {
        bytes file = write_trace(name, recs);
        // Seeds are written into the source tree, so an ordinary run, without the environment
        // variable, stops after writing the trace file.
        if (getenv("ORV_LOGSIFT_SEEDS_WRITE") == nullptr)
            return;
        std::ofstream f(std::string(ORV_LOGSIFT_SOURCE_DIR) + "/fuzz/corpus/fuzz_logsift/" + seed, std::ios::binary);
        // The length is passed explicitly because the two leading bytes are zeros, at which a
        // write of a plain C string would stop.
        f.write("\0\0", 2);
        f.write(reinterpret_cast<const char *>(file.data()), (std::streamsize)file.size());
    }
};

/* ---- manager ---- */

TEST_F(LogsiftServers, ManagerFormats)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_mgr_register);
    EXPECT_EQ(h.event_type, 4u);
    EXPECT_EQ(h.min(0), 32u);
    orv_timespec_t t1 = {1, 2}, t2 = {3, 4}, t3 = {5, 6};
    // The top byte of an id selects the manager type in the text: 0x0b prints as MCTRL.
    const orv_uint64_t id = 0x0b00000000000001ull;
    // Each row pairs a record with its text, where ~T1 to ~T3 mark times filled in below. In
    // format 5 the id is at 32, the states at 40 and 44 and the status at 48, so 2, 9 and 0 print
    // as RUN, unknown and no status at all. A zero line number is left out in the same way, as the
    // second row shows.
    struct {
        rec_bytes r;
        std::string want;
    } cases[] = {
        {mgr(10, 13, 32), "(line 7)\n"},
        {mgr(10, 13, 32).put32(28, 0), "\n"},
        {mgr(5, 200, 56).put64(32, id).put32(40, 2).put32(44, 9),
         "(line 7) 0x0b00000000000001(MCTRL) old_state=2(RUN) new_state=9(unknown)\n"},
        {mgr(5, 200, 56).put64(32, id).put32(40, 7).put32(44, 0).put32(48, 22),
         "(line 7) 0x0b00000000000001(MCTRL) old_state=7(FREE) new_state=0(BOGUS) (status 0x16 (Buffer is too small))\n"},
        {mgr(1, 209, 48).put64(32, id), "(line 7) 0x0b00000000000001(MCTRL)\n"},
        {mgr(2, 1, 40).put(32, &t1, 8), "(line 7) (time1 ~T1)\n"},
        {mgr(3, 1, 48).put(32, &t1, 8).put(40, &t2, 8), "(line 7) (time1 ~T1) (time2 ~T2)\n"},
        {mgr(4, 1, 56).put(32, &t1, 8).put(40, &t2, 8).put(48, &t3, 8), "(line 7) (time1 ~T1) (time2 ~T2) (time3 ~T3)\n"},
        {mgr(6, 4, 64).put64(32, id).put(40, &t1, 8).put(48, &t2, 8).put(56, &t3, 8),
         "(line 7) 0x0b00000000000001(MCTRL) last_hb_start=~T1 last_hb_complete=~T2 cur_time=~T3\n"},
        {mgr(7, 1226, 48).put64(32, 77).put32(40, 5), "(line 7) val1=77 (status 0x5 (Out of memory))\n"},
        {mgr(8, 1226, 40).put64(32, 78), "(line 7) val1=78\n"},
        {mgr(9, 1000, 40).put32(32, 5), "(line 7) (status 0x5 (Out of memory))\n"},
        {mgr(9, 1000, 40), "(line 7)\n"},
    };
    // The time texts are taken from logsift's own formatter, so the expectations do not depend on
    // how it writes a time.
    std::string times[3];
    {
        /* the formatter's text of the three times */
        run_result t = in_process([&] { orv_logsift_printf("~T|~T|~T|", &t1, &t2, &t3); });
        // Splits at the bars: for "A|B|C|" a and b run 0 and 1, 2 and 3, 4 and 5, which gives A, B
        // and C.
        size_t a = 0;
        for (std::string &s : times) {
            size_t b = t.out.find('|', a);
            s = t.out.substr(a, b - a);
            a = b + 1;
        }
    }
    for (auto &c : cases) {
        // Works on a copy, in which every marker is replaced by its time, ~T1 by times[0] and so
        // on, until find reports none left.
        std::string want = c.want;
        for (int i = 0; i < 3; i++)
            for (size_t at; (at = want.find("~T" + std::to_string(i + 1))) != std::string::npos;)
                want.replace(at, 3, times[i]);
        orv_status_t st = ORV_E_SYSTEM;
        EXPECT_EQ(line(h, c.r, &st), want);
        EXPECT_EQ(st, ORV_OK);
    }
}

TEST_F(LogsiftServers, ManagerRefusalsAndUnknownEvents)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_mgr_register);
    // Format 9 is valid and fixes the size at 40, while event 99 has no name; the test relies on
    // the two being judged separately.
    rec_bytes unknown = mgr(9, 99, 40);
    orv_logsift_summary_t sum = {};
    run_result r = in_process([&] {
        /* an unknown event passes validate: only the format is looked at */
        EXPECT_TRUE(h.validate(unknown.b.data(), 40));
        EXPECT_FALSE(h.validate(mgr(0, 1, 40).b.data(), 40));
        EXPECT_FALSE(h.validate(mgr(11, 1, 40).b.data(), 40));
        EXPECT_FALSE(h.validate(unknown.b.data(), 31));
        // The 32 bytes of the fixed part are enough for size, which derives 40 from the format. It
        // answers 0 for a format it does not know and for 31 bytes, one short of the minimum.
        EXPECT_EQ(h.size(unknown.b.data(), 32), 40u);
        EXPECT_EQ(h.size(mgr(11, 1, 40).b.data(), 32), 0u);
        EXPECT_EQ(h.size(unknown.b.data(), 31), 0u);
        EXPECT_EQ(h.summary(&sum, unknown.b.data(), 40), ORV_OK);
        EXPECT_STREQ(sum.description, "simple");
        EXPECT_EQ(h.summary(&sum, mgr(0, 1, 40).b.data(), 40), ORV_E_INVAL);
    });
    // Type 11 goes through validate and size, type 0 through validate and summary, and 31 bytes
    // through validate and size. Each pair leaves one message, so one hook of each pair refuses
    // silently.
    EXPECT_EQ(count(r.err, "logsift_mgr: no handler for type 11, record is invalid at "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "logsift_mgr: no handler for type 0, record is invalid at "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "logsift_mgr: bad record size 31 at "), 1u) << r.err;

    orv_status_t st = ORV_OK;
    std::string err;
    // A missing event name does not fail the record: the code is printed in hex, 99 as 0x63, and
    // the payload follows.
    EXPECT_EQ(line(h, unknown, &st, &err), "(event_code 0x63) (line 7)\n");
    EXPECT_EQ(st, ORV_OK);
    size_t before = err.find("logsift_mgr: unknown trace code 99 at "), after = err.find("MGR: unknown trace code 0x63\n");
    EXPECT_NE(before, std::string::npos) << err;
    EXPECT_LT(before, after);
    // Called without line here, because line cuts off the event name that stands before the
    // context id.
    r = in_process([&] { h.detailed(unknown.b.data(), 40); });
    EXPECT_EQ(count(r.out, "] MGR: MGR_TRACE_UNKNOWN 0x0000000000001234 (event_code 0x63) "), 1u) << r.out;

    // Format 9 asks for exactly 40 bytes. At 44 the common part is still printed, then the
    // mismatch in place of the payload, and the status is an error.
    EXPECT_EQ(line(h, mgr(9, 1000, 44), &st), "(line 7) size_mismatch size=44 hndlr->size=40\n");
    EXPECT_EQ(st, ORV_E_INVAL);
    // Unlike a size mismatch, a record too short for the fixed part or of an unknown format prints
    // nothing on stdout.
    r = in_process([&] {
        EXPECT_EQ(h.detailed(unknown.b.data(), 31), ORV_E_INVAL);
        EXPECT_EQ(h.detailed(mgr(12, 1, 40).b.data(), 40), ORV_E_INVAL);
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(r.err, "logsift_mgr: bad record size 31 at "), 1u);
    EXPECT_EQ(count(r.err, "logsift_mgr: no handler for type 12, record is invalid at "), 1u);
}

/* ---- management agent ---- */

constexpr orv_uint32_t kStatusBit = 0x40000000, kString1Bit = 0x8000000, kReqTypeBit = 0x80000000;

TEST_F(LogsiftServers, ManagementAgentFields)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_magent_register);
    EXPECT_EQ(h.event_type, 54u);
    // The argument is the record's event bits. Each of the two low bits adds one 4-byte string
    // length after the 32-byte fixed part, which gives 32, 36 and 40.
    EXPECT_EQ(h.min(0), 32u);
    EXPECT_EQ(h.min(1), 36u);
    EXPECT_EQ(h.min(3), 40u);

    /* only the status: 36 bytes, printed also for 0 */
    rec_bytes st0 = magent(0, kStatusBit | 2, 36);
    // The code word tells which fields follow, so size can work from the fixed part alone: 32 plus
    // 4 for the status.
    EXPECT_EQ(h.size(st0.b.data(), 32), 36u);
    EXPECT_EQ(line(h, st0), "(line 3) (status 0x0 (Success))\n");

    // The place of the first NUL within the counted length decides the remark: before the last
    // byte is truncated_early, none at all is not_truncated, and on the last byte there is no
    // remark. The length is listed separately because the texts contain NULs.
    struct {
        const char *text;
        orv_uint32_t len;
        const char *want;
    } strings[] = {
        {"abc\0d", 5, "(line 3) (string_1 \"abc\" truncated_early)\n"},
        {"abcde", 5, "(line 3) (string_1 \"abcde\" not_truncated)\n"},
        {"abcd\0", 5, "(line 3) (string_1 \"abcd\")\n"},
        {"", 0, "(line 3) (string_1 \"\")\n"},
    };
    for (const auto &s : strings) {
        rec_bytes r = magent(1, kString1Bit | 5, 36 + s.len);
        // The length word comes at 32 and the text at 36; size therefore needs 36 bytes to see the
        // length.
        r.put32(32, s.len).put(36, s.text, s.len);
        EXPECT_EQ(h.size(r.b.data(), 36), 36u + s.len);
        EXPECT_TRUE(h.validate(r.b.data(), (orv_uint32_t)r.b.size()));
        EXPECT_EQ(line(h, r), s.want) << s.len;
    }

    /* every field, in order */
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(0x0a000002);
    a.u.ipv4.port = htons(80);
    rec_bytes all = magent(3, 0xFD280000u | 11, 32 + 8 + 4 + 4 + 8 + 8 + 2 + 3 + 8 + 32 + 8);
    // The code has nine field bits set and nine fields are printed. The two string lengths come
    // first, at 32 and 36, but the texts only after the uniq values, at 64 and 66. Nothing is
    // aligned: with strings of 2 and 3 bytes the identity starts at 69, the address at 77 and the
    // manager id at 109, for 117 bytes in all.
    all.put32(32, 2).put32(36, 3).put32(40, 3).put32(44, 22).put64(48, 0xaa).put64(56, 0xbb);
    all.put(64, "hi", 2).put(66, "yo\0", 3).put64(69, 0x0100000000000005ull).put(77, &a, sizeof(a));
    all.put64(109, 0x0200000000000003ull);
    ASSERT_EQ(all.b.size(), 117u);
    EXPECT_EQ(h.size(all.b.data(), 40), 117u);
    EXPECT_EQ(line(h, all), "(line 3) (req_type 3(NOTIFY)) (status 0x16 (Buffer is too small)) (uniq_1 0x00000000000000aa) "
                            "(uniq_2 0x00000000000000bb) (string_1 \"hi\" not_truncated) (string_2 \"yo\") "
                            "(identity mgr:0x0100000000000005(RM)) (netaddr 10.0.0.2:80) "
                            "(mgr_id 0x0200000000000003(SM))\n");

    /* the short forms of an identity and an address, the u32 */
    rec_bytes shorts = magent(0, 0x00940000u | 11, 32 + 4 + 8 + 4);
    // The bytes 0a 00 00 03 are the address 10.0.0.3. The short address takes eight bytes, 36 to
    // 43, though the port ends at 41, so the u32 is at 44 and the record is 48 bytes long.
    shorts.put32(32, 1000).put32(36, 0x0300000a).put16(40, htons(8080)).put32(44, 6);
    EXPECT_EQ(h.size(shorts.b.data(), 32), 48u);
    EXPECT_EQ(line(h, shorts), "(line 3) (identity uid:1000) (netaddr 10.0.0.3:8080) (u32_1 6)\n");
    // Bit 22 is a third form of identity, a 4-byte value printed by name; 2 gives unknown:group.
    rec_bytes value = magent(0, 0x00400000u | 11, 36);
    value.put32(32, 2);
    EXPECT_EQ(line(h, value), "(line 3) (identity unknown:group)\n");

    /* request type 18: reported, "?" for its name */
    rec_bytes req = magent(0, kReqTypeBit | 11, 36);
    req.put32(32, 18);
    std::string err;
    EXPECT_EQ(line(h, req, nullptr, &err), "(line 3) (req_type 18(?))\n");
    EXPECT_EQ(count(err, "logsift_magent: unknown req_type 18 at "), 1u) << err;
    orv_logsift_summary_t sum = {};
    run_result r = in_process([&] { EXPECT_EQ(h.summary(&sum, req.b.data(), 36), ORV_OK); });
    EXPECT_STREQ(sum.description, "REQ");
}

TEST_F(LogsiftServers, ManagementAgentRefusals)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_magent_register);
    // Three kinds of bad head: event bits that disagree with the string bits of the code, more
    // than one bit from a group of alternatives, and a code without a name. The identity group
    // spans bits 22 to 25 and the address group bits 20 and 21; the number in parentheses is how
    // many were set.
    struct {
        rec_bytes r;
        const char *error; /* reported by each check */
    } cases[] = {
        /* bit 0 of the event without code bit 27, and the reverse */
        {magent(1, 2, 36), nullptr},
        {magent(0, kString1Bit | 2, 36), nullptr},
        {magent(2, 2, 36), nullptr},
        {magent(0, 0x00C00000u | 2, 40), "logsift_magent: code 0x00c00002 specifies too many ID bits (2)\n"},
        {magent(0, 0x03000000u | 2, 40), "logsift_magent: code 0x03000002 specifies too many ID bits (2)\n"},
        {magent(0, 0x00300000u | 2, 40), "logsift_magent: code 0x00300002 specifies too many NETADDR bits (2)\n"},
        {magent(0, 46, 40), "logsift_magent: unknown trace code 46 at "},
        {magent(0, 0, 40), "logsift_magent: unknown trace code 0 at "},
    };
    for (auto &c : cases) {
        run_result r = in_process([&] {
            // For a head it cannot make sense of, size answers 32, the fixed part alone; refusing
            // is left to validate and detailed.
            EXPECT_EQ(h.size(c.r.b.data(), 32), 32u);
            EXPECT_FALSE(h.validate(c.r.b.data(), (orv_uint32_t)c.r.b.size()));
            EXPECT_EQ(h.detailed(c.r.b.data(), (orv_uint32_t)c.r.b.size()), ORV_E_INVAL);
        });
        EXPECT_EQ(r.out, "");
        if (c.error != nullptr) {
            // The three hooks called above each report the bad code, hence 3, while "invalid
            // record" comes from one of them. Rows with a null error have just that last message.
            EXPECT_EQ(count(r.err, c.error), 3u) << r.err;
        }
        EXPECT_EQ(count(r.err, "logsift_magent: invalid record at "), 1u) << r.err;
    }
    // The record has 32 bytes but the hook is told 31, and it is the size passed in that counts.
    run_result r = in_process([&] { EXPECT_FALSE(h.validate(magent(0, 2, 32).b.data(), 31)); });
    EXPECT_EQ(r.err, "logsift_magent: record size 31 is less than the minimum size 32\n");
    orv_logsift_summary_t sum = {};
    r = in_process([&] { EXPECT_EQ(h.summary(&sum, magent(0, 46, 32).b.data(), 32), ORV_E_INVAL); });
    EXPECT_EQ(count(r.err, "logsift_magent: cannot process code 0x2e, record is invalid at "), 1u) << r.err;
}

TEST_F(LogsiftServers, ManagementAgentLengthsDoNotWrap)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_magent_register);
    /* lengths whose 32-bit sum wraps to a small size */
    rec_bytes wrap = magent(3, 0x0C000000u | 2, 64);
    // The lengths 0xFFFFFFF0 and 0x20 plus the 40 bytes before the texts make 4294967352. In 32
    // bits that would wrap to 56, which would seem to fit the 64-byte record.
    wrap.put32(32, 0xFFFFFFF0u).put32(36, 0x20);
    rec_bytes past = magent(1, kString1Bit | 2, 48);
    past.put32(32, 100);
    run_result r = in_process([&] {
        EXPECT_EQ(h.size(wrap.b.data(), 40), 0u);
        EXPECT_FALSE(h.validate(wrap.b.data(), 64));
        EXPECT_EQ(h.detailed(wrap.b.data(), 64), ORV_E_INVAL);
        /* a string past the framed size */
        EXPECT_EQ(h.size(past.b.data(), 36), 136u);
        EXPECT_FALSE(h.validate(past.b.data(), 48));
        EXPECT_EQ(h.detailed(past.b.data(), 48), ORV_E_INVAL);
    });
    EXPECT_EQ(count(r.err, "logsift_magent: measured size 4294967352 too large at "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "logsift_magent: short check_read, hdr_buf_offset=40 size=64 len=4294967280 line="), 1u)
        << r.err;
    EXPECT_EQ(count(r.err, "logsift_magent: short check_read, hdr_buf_offset=36 size=48 len=100 line="), 1u) << r.err;
}

/* ---- placeholders ---- */

TEST_F(LogsiftServers, PlaceholdersNeverPrint)
{
    // These decoders register a full set of hooks that never look at the record, which is why null
    // pointers and zero sizes can be passed.
    for (auto f : {orv_logsift_lib_mgr_db_register, orv_logsift_lib_pmm_register}) {
        orv_logsift_event_handler_t h = reg(f);
        orv_logsift_summary_t sum = {};
        EXPECT_EQ(h.min(0), 0u);
        EXPECT_EQ(h.size(nullptr, 0), 0u);
        EXPECT_FALSE(h.validate(nullptr, 0));
        EXPECT_EQ(h.summary(&sum, nullptr, 0), ORV_OK);
        EXPECT_EQ(sum.description, nullptr);
        EXPECT_EQ(h.detailed(nullptr, 0), ORV_OK);
        EXPECT_EQ(h.version(), nullptr);
        EXPECT_EQ(h.start(), ORV_OK);
        EXPECT_EQ(h.stop(), ORV_OK);
    }
    EXPECT_STREQ(reg(orv_logsift_lib_mgr_db_register).module_ev_type, "ORV_TRACE_CODE_MGR_DB()");
    EXPECT_EQ(reg(orv_logsift_lib_pmm_register).event_type, 15u);

    // A record with a working decoder leads the trace, so the run also shows that the program
    // prints it and exits with 0 although the handler of the next record is refused for its
    // minimum size of 0.
    bytes head = klm(1, 12, 40).b;
    rec_bytes db(40), pmm(40);
    db.head(ORV_TRACE_CODE_MGR_DB, 1);
    pmm.head(ORV_TRACE_CODE_PMM, 1);
    for (const auto &c : {std::make_pair(db.b, "21"), std::make_pair(pmm.b, "15")}) {
        write_trace("t.bin", {head, c.first});
        run_result r = run({"t.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count(r.out, "KERN_LOG_MOCKUP: "), 1u) << r.out;
        EXPECT_EQ(count(r.out, "unable to confirm handler " + std::string(c.second) + ": type code " + c.second +
                                   " implies module '"),
                  1u)
            << r.out;
        EXPECT_EQ(count(r.out, "but min-size 0 less than 4\n"), 1u) << r.out;
    }
}

/* ---- consensus protocol ---- */

TEST_F(LogsiftServers, ConsensusProtocolSteps)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_ptp_register);
    EXPECT_EQ(h.min(0), 80u);
    // Records of this protocol have one fixed size, so size answers 80 without reading anything.
    EXPECT_EQ(h.size(nullptr, 0), 80u);
    const std::string peer = "ip 10.0.0.1:3000 mgr 0x0100000000000002(RM)";
    // The flags are bits, 1 for SYNC, 2 for LOCK and 4 for TRY, so 7 prints all three and 5 prints
    // SYNC|TRY. In events 768 and 770 the value at 68 selects read for 0 and write for 1, and the
    // word at 64 is the descriptor.
    struct {
        rec_bytes r;
        std::string want;
    } cases[] = {
        {ptp(2), peer + " flags 0 rc 0x0 (Success)\n"},
        {ptp(2, 0, 0, 7).put16(72, 22), peer + " flags SYNC|LOCK|TRY rc 0x16 (Buffer is too small)\n"},
        {ptp(526, 0, 0, 5), peer + " flags SYNC|TRY rc 0x0 (Success)\n"},
        {ptp(770, 0x1234, 1, 2), "desc 0x1234 type write flags LOCK rc 0x0 (Success)\n"},
        {ptp(768, 0, 0), "desc 0x0 type read flags 0 rc 0x0 (Success)\n"},
        {ptp(24, 0x10001), "type OLIVE_DAY\n"},
        {ptp(25, 4), "type DS_UPDATE\n"},
        {ptp(27, 5), "type ~D5\n"},
        {ptp(29, 100, 5), "time_now 100 hb_period 5\n"},
        {ptp(30, 61, 5), "new_state PRES line 61\n"},
        {ptp(31, 62, 4).put16(72, 5), "val 4  rc 0x5 (Out of memory) line 62\n"},
    };
    for (auto &c : cases) {
        std::string want = c.want;
        // The name of decree type 5 is taken from the resource library's own function; a text has
        // at most one such marker, so a single replacement is enough.
        size_t at = want.find("~D5");
        if (at != std::string::npos) {
            want.replace(at, 3, orv_rm_decreetype_to_string(5));
        }
        EXPECT_EQ(line(h, c.r), want);
    }
    /* the label is padded to 23 characters */
    run_result r = in_process([&] { h.detailed(ptp(2).b.data(), 80); });
    EXPECT_EQ(count(r.out, "] PTP: HB_LOST                 0x0000000000001234 ip "), 1u) << r.out;

    // A value without a name is reported on stderr in hex, 1000 as 0x3e8, while the line is still
    // printed with a fixed text in its place.
    struct {
        rec_bytes r;
        const char *error, *text;
    } unnamed[] = {
        {ptp(24, 1000), "unknown decree type code 0x3e8 at ", "type (unknown dectype code)\n"},
        {ptp(30, 1, 7), "unknown ptp int opstate code 0x7 at ", "new_state (unknown ptp opstate) line 1\n"},
    };
    for (auto &c : unnamed) {
        std::string err;
        EXPECT_EQ(line(h, c.r, nullptr, &err), c.text);
        EXPECT_EQ(count(err, c.error), 1u) << err;
    }
    // Valid events lie in separate blocks, and the codes tried sit at their edges: 31 passes and
    // 32 fails, 262 passes and 263 fails, 772 passes and 773 fails.
    for (orv_uint32_t ev : {0u, 32u, 255u, 263u, 511u, 527u, 767u, 773u})
        EXPECT_FALSE(h.validate(ptp(ev).b.data(), 80)) << ev;
    for (orv_uint32_t ev : {1u, 31u, 256u, 262u, 512u, 772u})
        EXPECT_TRUE(h.validate(ptp(ev).b.data(), 80)) << ev;
    // The event stays 2 but the head now carries the RPC code, so validate must look at the module
    // code as well.
    rec_bytes other = ptp(2);
    other.head(ORV_TRACE_CODE_RPC, 2);
    EXPECT_FALSE(h.validate(other.b.data(), 80));
    // detailed does not repeat validate's check of the event: 32 is refused above, yet here it
    // prints a line with the peer and reports the code as 0x20.
    r = in_process([&] { h.detailed(ptp(32).b.data(), 80); });
    EXPECT_EQ(count(r.out, "] PTP: (unknown ptp trace code) 0x0000000000001234 ip "), 1u) << r.out;
    EXPECT_EQ(count(r.err, "unknown ptp trace code 0x20 at "), 1u) << r.err;
}

/* ---- kernel-log mock-up ---- */

TEST_F(LogsiftServers, KernelLogMockupLayouts)
{
    orv_logsift_event_handler_t h = reg(orv_logsift_lib_kern_log_mockup_register);
    EXPECT_EQ(h.min(0), 32u);
    // The layouts combine the same parts, and the status comes last. The stream tag is one byte at
    // 48, but the next value starts at 56. Values print in decimal and hex, 255 as 255 (0xff). Ids
    // are named by their top byte, 0x08 as GTWY; an id of 0 is ID_NULL, while 3, with a zero top
    // byte, has an unknown type.
    struct {
        rec_bytes r;
        std::string want;
    } cases[] = {
        {klm(1, 12, 40), "line=9 0x0 (Success)\n"},
        {klm(2, 13, 48).put64(32, 255).put32(40, 5), "line=9 val1 255 (0xff) 0x5 (Out of memory)\n"},
        {klm(3, 6, 64).put64(32, 0x0800000000000001ull).put64(40, 0x0800000000000002ull).put8(48, 7),
         "line=9 [mgr_id=0x0800000000000001(GTWY) log_group=0x0800000000000002(GTWY) stream_tag=0x07] 0x0 (Success)\n"},
        {klm(4, 20, 72).put8(48, 1).put64(56, 16),
         "line=9 [mgr_id=0x0000000000000000(ID_NULL) log_group=0x0000000000000000(ID_NULL) stream_tag=0x01] val1 16 (0x10) 0x0 "
         "(Success)\n"},
        {klm(5, 21, 80).put64(56, 1).put64(64, 2),
         "line=9 [mgr_id=0x0000000000000000(ID_NULL) log_group=0x0000000000000000(ID_NULL) stream_tag=0x00] val1 1 (0x1) val2 2 "
         "(0x2) 0x0 (Success)\n"},
        {klm(6, 4, 48).put64(32, 0x0800000000000009ull), "line=9 log_group=0x0800000000000009(GTWY) 0x0 (Success)\n"},
        {klm(7, 31, 56).put64(32, 3).put64(40, 4), "line=9 log_group=0x0000000000000003(unknown manager type) val1 4 (0x4) 0x0 (Success)\n"},
    };
    for (auto &c : cases) {
        orv_status_t st = ORV_E_SYSTEM;
        EXPECT_EQ(line(h, c.r, &st), c.want);
        EXPECT_EQ(st, ORV_OK);
    }
    run_result r = in_process([&] { h.detailed(klm(1, 12, 40).b.data(), 40); });
    EXPECT_EQ(count(r.out, "] KERN_LOG_MOCKUP: APPEND_RECORD_BEGIN 0x0000000000001234 line=9 "), 1u) << r.out;

    /* a layout 3 record of 72 bytes: the mismatch and no payload */
    orv_status_t st = ORV_OK;
    // Layout 3 fixes the size at 64, so the line number is still printed at 72 bytes and the rest
    // is not.
    EXPECT_EQ(line(h, klm(3, 6, 72), &st), "line=9 size_mismatch size=72 hndlr->size=64\n");
    EXPECT_EQ(st, ORV_E_INVAL);

    /* step 0: the unknown head, the payload, and one more error */
    r = in_process([&] { EXPECT_EQ(h.detailed(klm(1, 0, 40).b.data(), 40), ORV_OK); });
    EXPECT_EQ(count(r.out, "] KERN_LOG_MOCKUP: KERN_LOG_MOCKUP_TRACE_UNKNOWN 0x0000000000001234 (event_code 0x0) "
                           "line=9 0x0 (Success)\n"),
              1u)
        << r.out;
    size_t before = r.err.find("logsift_kern_log_mockup: unknown trace code 0 at "),
           after = r.err.find("KERN_LOG_MOCKUP: unknown trace code 0x0\n");
    EXPECT_NE(before, std::string::npos) << r.err;
    EXPECT_LT(before, after);

    orv_logsift_summary_t sum = {};
    r = in_process([&] {
        EXPECT_FALSE(h.validate(klm(8, 1, 40).b.data(), 40));
        EXPECT_FALSE(h.validate(klm(0, 1, 40).b.data(), 40));
        EXPECT_FALSE(h.validate(klm(1, 1, 40).b.data(), 31));
        EXPECT_TRUE(h.validate(klm(7, 1, 56).b.data(), 56));
        EXPECT_EQ(h.size(klm(5, 1, 80).b.data(), 32), 80u);
        EXPECT_EQ(h.size(klm(8, 1, 40).b.data(), 32), 0u);
        EXPECT_EQ(h.size(klm(1, 1, 40).b.data(), 31), 0u);
        EXPECT_EQ(h.summary(&sum, klm(2, 1, 48).b.data(), 48), ORV_OK);
        EXPECT_STREQ(sum.description, "kern_log_mockup_val_status");
        EXPECT_EQ(h.summary(&sum, klm(8, 1, 48).b.data(), 48), ORV_E_INVAL);
        EXPECT_EQ(h.detailed(klm(8, 1, 48).b.data(), 48), ORV_E_INVAL);
    });
    // Layout 8 is passed to validate, size, summary and detailed, but three messages are expected,
    // so one of the four refuses it silently.
    EXPECT_EQ(count(r.err, "logsift_kern_log_mockup: no handler for type 8, record is invalid at "), 3u) << r.err;
    EXPECT_EQ(count(r.err, "logsift_kern_log_mockup: bad record size 31 at "), 1u) << r.err;
}

/* Every layout of these decoders through the program, as the fuzz seeds. */
TEST_F(LogsiftServers, EveryLayoutThroughTheProgram)
{
    std::vector<bytes> recs;
    // Indexed by format minus 1. Each entry must be the exact size of its format, or the decoder
    // would print a size mismatch and return an error.
    const size_t mgr_sizes[] = {48, 40, 48, 56, 56, 64, 48, 40, 40, 32};
    for (orv_uint32_t f = 1; f <= 10; f++)
        recs.push_back(mgr(f, 1, mgr_sizes[f - 1]).b);
    const size_t klm_sizes[] = {40, 48, 64, 72, 80, 48, 56};
    for (orv_uint32_t l = 1; l <= 7; l++)
        recs.push_back(klm(l, l, klm_sizes[l - 1]).b);
    recs.push_back(magent(0, kStatusBit | 2, 36).b);
    rec_bytes s = magent(1, kString1Bit | kReqTypeBit | 5, 44);
    // The string length is at 32, ahead of the request type at 36, and the text comes last at 40,
    // which fills the 44 bytes.
    recs.push_back(s.put32(32, 4).put32(36, 6).put(40, "abcd", 4).b);
    recs.push_back(magent(0, 0x00940000u | 11, 48).b);
    for (orv_uint32_t ev : {2u, 24u, 29u, 30u, 31u, 262u, 512u, 770u})
        recs.push_back(ptp(ev).b);
    // Also writes t.bin, which the program reads next, so this has to come before the run.
    write_seed("t.bin", recs, "servers_layouts");
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    // The counts follow from the loops above: ten manager formats, seven kernel-log layouts, three
    // agent records and eight protocol events.
    EXPECT_EQ(lines_with(r.out, "] MGR: ").size(), 10u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] KERN_LOG_MOCKUP: ").size(), 7u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] MAGENT: ").size(), 3u) << r.out;
    EXPECT_EQ(lines_with(r.out, "] PTP: ").size(), 8u) << r.out;
    EXPECT_EQ(count(r.out, "(line 3) (req_type 6(REGISTER_EVENT)) (string_1 \"abcd\" not_truncated)\n"), 1u);
    // Empty stderr means that the events, steps and codes chosen above all have names and that the
    // sizes fit; adding one without a name would show up here.
    EXPECT_EQ(read_text("err.txt"), "");
}

} // namespace orv_logsift_mgr_test
