/* The storage-manager decoder (smm): records written field by field at the
 * storage manager's offsets (storage managers are outside this system),
 * through logsift run as a process; the event names; the record sizes and
 * validation in the process. */
#include <string.h>

#include "common/orv_error.h"
#include "storage/sm/common/orv_sm_trace.h"
#include "tests/utils/trace/orv_logsift_golden.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_smm.h"
#include "utils/trace/orv_logsift_smm_names.h"


// Lays out storage-manager records at byte offsets and checks the text, names, sizes and refusals
// that the decoder gives for them. rec holds the bytes; begin_oid(), op() and op_enum() build
// common shapes on it. The LogsiftSmm tests decode a whole trace in a process, where state
// matters: a begin opens an entry under its uniq, later records with that uniq show the entry's
// object, and an end removes it, so the order of records is part of the test. The LogsiftSmmHooks
// tests call the hooks directly. every_layout() feeds both the golden-file test and the bounds
// test.
orv_status_t orv_logsift_lib_smm_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_smm_test {

using namespace orv_test_logsift;

enum : orv_uint32_t {
    BEGIN = ORV_LOGSIFT_SMM_F_BEGIN,
    BEGIN_INT = ORV_LOGSIFT_SMM_F_BEGIN_INT,
    END = ORV_LOGSIFT_SMM_F_END,
    END_INT = ORV_LOGSIFT_SMM_F_END_INT,
    OID = ORV_LOGSIFT_SMM_F_OID,
    DEV = ORV_LOGSIFT_SMM_F_DEV_ID,
    UNTRACKED = ORV_LOGSIFT_SMM_F_UNTRACKED,
    ENUM = ORV_LOGSIFT_SMM_F_ENUM,
};

/* A record of event with flags, size bytes, at 100 s + nsecs. */
struct rec {
    bytes b;
    // size is the whole record, header included, and has to be at least 32, because the
    // constructor itself writes up to that byte. The rest stays 0 until put() fills it.
    rec(orv_uint32_t event, orv_uint32_t flags, size_t size, orv_uint32_t nsecs = 5000, orv_uint32_t status = 0)
        : b(size, 0)
    {
        orv_trace_rec_header_t h = header(ORV_TRACE_CODE_SMM, 0, event, 100, nsecs);
        memcpy(b.data(), &h, sizeof(h));
        put<orv_uint16_t>(24, (orv_uint16_t)status).put<orv_uint16_t>(26, (orv_uint16_t)flags).put<orv_uint32_t>(28, 7);
    }
    // The argument's type decides how many bytes are written, so a plain literal needs an explicit
    // template argument: 0x30 alone would write an int where the field may have 8 bytes. The
    // offset is not checked against the record's size.
    template <typename T> rec &put(size_t off, T v)
    {
        memcpy(b.data() + off, &v, sizeof(v));
        return *this;
    }
    // Writes 8 + 8 + 4 = 20 bytes. The printed id puts grp before obj, so the object of
    // begin_oid(), with obj 9 and grp 8, reads as kOid.
    rec &oid(size_t off, orv_uint64_t dev, orv_uint64_t obj, orv_uint32_t grp)
    {
        return put(off, dev).put(off + 8, obj).put(off + 16, grp);
    }
    operator bytes() const { return b; }
};

/* A begin record with one object (event 550, RELEASE_CAPS__BEGIN). */
rec begin_oid(orv_uint64_t uniq, orv_uint32_t flags = BEGIN, orv_uint32_t req = 5)
{
    // In a plain begin the request type is at 32 and uniq at 40. The object ends at 48 + 20 = 68,
    // and the record is padded to 72.
    return rec(550, flags | OID, 72).put<orv_uint32_t>(32, req).put(40, uniq).oid(48, 0x0200000000000001ull, 9, 8);
}
/* An operation record without a value (event 551, RELEASE_CAPS__CAP_RELEASE).
 */
rec op(orv_uint64_t uniq, orv_uint32_t flags = 0, orv_uint32_t status = 0)
{
    // A plain operation has no request type, so uniq is at 32 and not at 40 as in a begin.
    return rec(551, flags, 48, 5000, status).put(32, uniq);
}
/* An operation record with enum data of kind (data after offset 52). */
rec op_enum(orv_uint32_t event, orv_uint32_t kind, orv_uint32_t data_size, orv_uint64_t uniq = 0x20)
{
    // The record states its own full length at 48, which the decoder compares with the length it
    // expects for kind. No begin here opens the default uniq 0x20, so these lines show no object.
    return rec(event, ENUM, 52 + data_size).put(32, kind).put(40, uniq).put<orv_uint32_t>(48, 52 + data_size);
}

/* The text of each SM line after its label and context id. */
std::vector<std::string> texts(const std::string &out) { return line_texts(out, "SM"); }

/* Every layout and data kind once (below). */
std::vector<bytes> every_layout();

class LogsiftSmm : public Logsift {
protected:
    run_result decode(const std::vector<bytes> &recs)
    {
        write_trace("t.bin", recs);
        run_result r = run({"-e", "err.txt", "t.bin"});
        r.err = read_text("err.txt");
        return r;
    }
};

const char *const kOid = "I-xD0200000000000001-xG00000008-xU0000000000000009";

TEST(LogsiftSmmNames, CodesGapsAndEnds)
{
    struct {
        orv_uint32_t code;
        const char *name; /* nullptr: unknown */
    } cases[] = {
        {50, "CLONE_GROUP__BEGIN"},
        {51, "CLONE_GROUP__END"},
        {52, nullptr},
        {232, nullptr},
        {233, "OBJ_LIST__VERIFY_OSD_RING"},
        {795, "OBJ_CACHE_LOAD_DETAILED__LAUNCH_GETATTR"},
        {797, "OBJ_CACHE_LOAD__STOP_MINI"},
        {4007, "DEV_REFRESH_CEL__MAKE_RECON_REPAIR__ENTRY"},
        {6337, "FAILURE_ANALYZE_SAM_OPERATION__END"},
        {6338, nullptr},
        {1000, nullptr},
        {0, nullptr},
        {49, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const auto &c : cases) {
        // Starts at a value that is neither answer, so the check below fails if the function
        // leaves the flag untouched.
        int unknown = -1;
        const char *name = orv_smm_trace_event_string(c.code, &unknown);
        EXPECT_STREQ(name, c.name != nullptr ? c.name : "(unknown trace code)") << c.code;
        EXPECT_EQ(unknown, c.name == nullptr ? 1 : 0) << c.code;
        EXPECT_STREQ(orv_smm_trace_event_string(c.code, nullptr), name) << c.code;
    }
    /* 1003 names, every one found by its code */
    size_t named = 0;
    // The range takes in 6337, the highest named code tried above. The count, together with the
    // lookup of each table row by its code, catches a row that can't be reached, such as one whose
    // code is also used by a row with another name.
    for (orv_uint32_t code = 0; code < 7000; code++) {
        int unknown = 0;
        (void)orv_smm_trace_event_string(code, &unknown);
        named += unknown == 0;
    }
    EXPECT_EQ(named, 1003u);
    for (const orv_logsift_smm_event_t &e : orv_logsift_smm_events)
        EXPECT_STREQ(orv_smm_trace_event_string(e.code, nullptr), e.name);
}

TEST_F(LogsiftSmm, AnOperationShowsTheObjectOfItsBegin)
{
    // One uniq through its life: opened, used, closed, used again. The begin prints the object
    // from its own record as obj=, the next two take it from the entry as obj_id, so the end must
    // print before its entry goes.
    run_result r = decode({begin_oid(0x10), op(0x10), op(0x10, END), op(0x10)});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 4u) << r.out;
    EXPECT_EQ(t[0], std::string(" 0x00000010 (line 7) (req_type 5) (obj=") + kOid + ") (flags BEGIN)");
    EXPECT_EQ(t[1], std::string(" 0x00000010 (line 7)  (obj_id: ") + kOid + ")");
    EXPECT_EQ(t[2], std::string(" 0x00000010 (line 7) (flags END) (obj_id: ") + kOid + ")");
    /* the end removed the entry: a later record starts a new one, without an
     * object */
    EXPECT_EQ(t[3], " 0x00000010 (line 7) ");
    EXPECT_EQ(count(r.out, "WARNING"), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(LogsiftSmm, NestingCountsAndTheYankWarning)
{
    // For 0x10 the inner begin and end cancel out before END. For 0x11 the END_INT is missing, so
    // END removes the entry with the count still at 1, and only that is warned about.
    run_result r = decode({begin_oid(0x10), begin_oid(0x10, BEGIN_INT), op(0x10, END_INT), op(0x10, END),
                           begin_oid(0x11), begin_oid(0x11, BEGIN_INT), op(0x11, END)});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 7u) << r.out;
    /* the nested begin prints as a line of the open operation */
    EXPECT_EQ(t[1], std::string(" 0x00000010 (line 7) (obj=") + kOid + ") (flags BEGIN_INT) (obj_id: " + kOid + ")");
    EXPECT_EQ(count(r.out, "yanked"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "smm: WARNING: uniq 0x00000011 yanked with nest_cnt 1\n"), 1u) << r.out;
}

TEST_F(LogsiftSmm, ValueForms)
{
    const orv_uint64_t dev = 0x0300000000000002ull;
    // 0x30 is never ended and the output still has no WARNING: an operation left open when the
    // trace stops is not reported.
    run_result r = decode({
        rec(550, BEGIN, 48).put<orv_uint32_t>(32, 0).put<orv_uint64_t>(40, 0x30), /* request type 0 */
        rec(550, BEGIN | DEV, 56).put<orv_uint32_t>(32, 4).put<orv_uint64_t>(40, 0x31).put(48, dev),
        rec(551, DEV, 48).put<orv_uint64_t>(32, 0x31).put(40, dev),
        rec(551, DEV | END, 48).put<orv_uint64_t>(32, 0x31).put(40, dev),
        op(0x10, 0, ORV_E_INVAL),
        begin_oid(0x40),
        op(0x40, UNTRACKED), /* no object, the table left alone */
        op(0x40, END),
        op_enum(603, 6, 8).put<orv_uint64_t>(52, ~0ull), /* no length */
        op_enum(603, 6, 8).put<orv_uint64_t>(52, 4096),
    });
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 10u) << r.out;
    EXPECT_EQ(t[0], " 0x00000030 (line 7) (flags BEGIN)");
    EXPECT_EQ(t[1], " 0x00000031 (line 7) (req_type 4) "
                    "0x0300000000000002(RECON_WORKER)(flags BEGIN)");
    EXPECT_EQ(t[2], " 0x00000031 (line 7) (dev_id=0x0300000000000002(RECON_WORKER)) ");
    EXPECT_EQ(t[3], " 0x00000031 (line 7) 0x0300000000000002(RECON_WORKER)(flags END)");
    EXPECT_EQ(t[4], " 0x00000010 (line 7)  (status 0x7 (Invalid argument))");
    // 0x40 has an entry with an object, so it is the UNTRACKED flag that keeps obj_id away; the
    // next line shows that the entry is still there.
    EXPECT_EQ(t[6], " 0x00000040 (line 7) ");
    EXPECT_EQ(t[7], std::string(" 0x00000040 (line 7) (flags END) (obj_id: ") + kOid + ")");
    EXPECT_EQ(t[8], " 0x00000020 (line 7) ");
    EXPECT_EQ(t[9], " 0x00000020 (line 7) (length=4096) ");
    EXPECT_EQ(count(r.out, "WARNING"), 0u) << r.out;
}

TEST_F(LogsiftSmm, EnumDataSizeCheckAndElementTexts)
{
    // op_enum states 52 + 64 = 116 bytes, and 117 is then written over that. The record itself
    // keeps its 116 bytes, so the ones after it are still framed correctly.
    run_result r = decode({
        op_enum(603, 12, 64).put<orv_uint32_t>(48, 117),
        op_enum(3188, 29, 16).put<orv_uint64_t>(52, 4096).put<orv_uint64_t>(60, 512),
        op_enum(3188, 31, 32).put<orv_uint64_t>(52, 1).put<orv_uint64_t>(60, 2),
        op_enum(3188, 21, 40).oid(52, 1, 2, 3).put<orv_uint64_t>(76, 4096).put<orv_uint64_t>(84, 512),
        op_enum(603, 21, 40).oid(52, 1, 2, 3).put<orv_uint64_t>(76, 10).put<orv_uint64_t>(84, 16),
        op_enum(603, 19, 12).put<orv_uint32_t>(52, 3).put<orv_int32_t>(56, -1).put<orv_uint32_t>(60, 1),
    });
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 6u) << r.out;
    EXPECT_EQ(count(r.out, " 0x00000020 (line 7) ORV_SMM_TRACE_E_GCO_QUOTA_UPDATE_CAP_USED: "
                           "bad buf size 117, "
                           "expected 116; may need to resync\n\n"),
              1u)
        << r.out;
    // Event 3188 has a text of its own for two values (kind 29) and for an object with two values
    // (kind 21), where the object is left out. With four values (kind 31) it falls back to the
    // general list, as event 603 does with kind 21.
    EXPECT_EQ(t[1], " 0x00000020 (line 7) offset=4096, length=512");
    EXPECT_EQ(t[2], " 0x00000020 (line 7) , 0x1(1), 0x2(2), 0x0(0), 0x0(0)");
    EXPECT_EQ(t[3], " 0x00000020 (line 7) offset=4096, length=512");
    EXPECT_EQ(t[4], " 0x00000020 (line 7) "
                    "I-xD0000000000000001-xG00000003-xU0000000000000002:, 0xa(10), 0x10(16)");
    EXPECT_EQ(t[5], " 0x00000020 (line 7) state 3, from_line -1, action_needed=TRUE");
}

TEST_F(LogsiftSmm, IoErrorReportLinesAreOneNanosecondApart)
{
    // The stamp is the last nanosecond of second 100, so the second line must carry into
    // 101:000000000. The record has a fixed part of 192 bytes and 72 more for each range, with the
    // count of ranges at 32.
    rec io(1000, BEGIN | END, 192 + 2 * 72, 999999999);
    io.put<orv_uint32_t>(32, 2).put<orv_uint64_t>(40, 0x0500000000000003ull).oid(48, 1, 2, 3);
    io.put<orv_uint64_t>(88, 0xabc).put<orv_uint32_t>(144, 0x30);
    for (int i = 0; i < 2; i++)
        io.oid(192 + 72 * i, 7, 8 + i, 9).put<orv_uint32_t>(192 + 72 * i + 64, ORV_E_INVAL);
    run_result r = decode({io, op(0x10)});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_with(r.out, "] SM: ");
    ASSERT_EQ(lines.size(), 6u) << r.out; /* five of the report, one of the operation */
    const char *stamps[] = {"[100:999999999] SM: 0x0500000000000003(PM): I/O ERROR report for ",
                            "[101:000000000] SM:          0: ", "[101:000000001] SM:               data_range=0:",
                            "[101:000000002] SM:          1: ", "[101:000000003] SM:               data_range=0:"};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(lines[i].rfind(stamps[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[0].find(" handle=0x0000000000000abc "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" action_mask=0x00000030 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" err=0x7 (Invalid argument)"), std::string::npos) << lines[1];
}

class LogsiftSmmHooks : public Logsift {
protected:
    void SetUp() override
    {
        // Output is opened before a hook can print, and start() can be called only after
        // registration has filled in h. TearDown undoes the steps in reverse.
        Logsift::SetUp();
        ASSERT_EQ(orv_logsift_printf_init("/dev/null", nullptr, ORV_FALSE), ORV_OK);
        ASSERT_EQ(orv_logsift_lib_smm_register(&h), ORV_OK);
        ASSERT_EQ(h.start(), ORV_OK);
    }
    void TearDown() override
    {
        h.stop();
        orv_logsift_printf_shutdown();
        Logsift::TearDown();
    }
    orv_logsift_event_handler_t h{};
};

TEST_F(LogsiftSmmHooks, SizesByFlagsAndTheReportsCount)
{
    // The size hook sees just 40 bytes, so a record here may be shorter than the size expected of
    // it. Event 1000 goes by its count and ignores the flags: 14560 ranges give 1048512 bytes,
    // within 1 MiB, 14561 give 1048584, and 59652323 would wrap to 152. In a begin, ENUM outranks
    // OID, hence 84 + 64 and not 72.
    struct {
        rec r;
        orv_uint32_t size;
    } cases[] = {
        {rec(1000, BEGIN | OID | ENUM, 48).put<orv_uint32_t>(32, 3), 192 + 3 * 72},
        {rec(1000, 0, 48).put<orv_uint32_t>(32, 0), 192},
        /* a count that wraps 32 bits, or one past 1 MiB, frames nothing */
        {rec(1000, 0, 48).put<orv_uint32_t>(32, 59652323), 0},
        {rec(1000, 0, 48).put<orv_uint32_t>(32, 14561), 0},
        {rec(1000, 0, 48).put<orv_uint32_t>(32, 14560), 192 + 14560 * 72},
        {rec(550, BEGIN | ENUM | OID, 48).put<orv_uint32_t>(32, 1), 84 + 64},
        {rec(550, BEGIN_INT | OID, 48), 72},
        {rec(550, BEGIN | 0x20, 48), 96},
        {rec(550, BEGIN | DEV, 48), 56},
        {rec(550, BEGIN, 48), 48},
        {rec(551, ENUM, 48).put<orv_uint32_t>(32, 12), 52 + 64},
        {rec(551, ENUM, 48).put<orv_uint32_t>(32, 16), 52}, /* no size: warned */
        {rec(551, ENUM, 48).put<orv_uint32_t>(32, 99), 52},
        {rec(551, OID, 48), 64},
        {rec(551, 0x40, 48), 48},
        {rec(551, 0x80, 48), 48},
        {rec(551, 0x100, 48), 56},
        {rec(551, DEV, 48), 48},
    };
    EXPECT_EQ(h.min(0), 40u);
    for (const auto &c : cases)
        EXPECT_EQ(h.size(c.r.b.data(), 40), c.size) << orv_logsift_rec_event(c.r.b.data());
}

TEST_F(LogsiftSmmHooks, ValidateRefusesUnknownOperationsAndBadTimes)
{
    // Event 1000 has no name in the event table and is still valid, being the I/O error report.
    // The limit on nanoseconds holds for it as well as for an operation.
    struct {
        rec r;
        bool valid;
    } cases[] = {
        {rec(52, BEGIN, 48), true}, /* an unknown begin is printed, then reported */
        {rec(52, 0, 48), false},
        {rec(551, 0, 48), true},
        {rec(551, 0, 48, 1000000000), false},
        {rec(1000, 0, 192, 1000000000), false},
        {rec(1000, 0, 192), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(h.validate(c.r.b.data(), (orv_uint32_t)c.r.b.size()), c.valid ? ORV_TRUE : ORV_FALSE)
            << orv_logsift_rec_event(c.r.b.data());
    /* an unknown begin is printed and refused */
    rec unknown_begin = rec(52, BEGIN, 48);
    EXPECT_EQ(h.detailed(unknown_begin.b.data(), 48), ORV_E_NOT_FOUND);
}

/* Each record alone in a buffer of its size, so that a read past it
 * faults; a begin with enum data and the two-object flag is among them. */
TEST_F(LogsiftSmmHooks, EveryPrinterStaysInsideItsRecord)
{
    std::vector<bytes> recs = every_layout();
    // The record ends with its fixed part of 84 bytes and carries no data. In the plain two-object
    // layout the second object lies at 72 to 92, so a printer that followed 0x20 in spite of ENUM
    // would read past the end.
    recs.push_back(rec(550, BEGIN | ENUM | 0x20, 84).put<orv_uint32_t>(32, 0).put<orv_uint32_t>(80, 84));
    recs.push_back(rec(550, BEGIN | ENUM | DEV, 84).put<orv_uint32_t>(32, 0).put<orv_uint32_t>(80, 84));
    decode_each_alone(h, recs);
}

/* A nested begin carrying enum data or a device id prints the object and
 * no value, instead of reading them at the offsets of another layout. */
TEST_F(LogsiftSmm, ANestedBeginWithEnumDataOrDeviceShowsItsObject)
{
    // A begin with enum data has offsets of its own: kind at 32, request type at 40, uniq at 48,
    // object at 56, full length at 80. In an operation, kind 6 prints its word as length=; here
    // 4096 must not appear.
    rec nested_enum = rec(550, BEGIN_INT | ENUM | OID, 84 + 8)
                          .put<orv_uint32_t>(32, 6)
                          .put<orv_uint32_t>(40, 5)
                          .put<orv_uint64_t>(48, 0x10)
                          .oid(56, 0x0200000000000001ull, 9, 8)
                          .put<orv_uint32_t>(80, 92)
                          .put<orv_uint64_t>(84, 4096);
    rec nested_dev = rec(550, BEGIN_INT | DEV, 56).put<orv_uint64_t>(40, 0x10).put<orv_uint64_t>(48, 0x77);
    // The two nested begins need two END_INT records to bring the count back. The outer begin
    // stays open, which gives no warning.
    run_result r = decode({begin_oid(0x10), nested_enum, nested_dev, op(0x10, END_INT), op(0x10, END_INT)});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> t = texts(r.out);
    ASSERT_EQ(t.size(), 5u) << r.out;
    // obj= is the object in the record itself and obj_id the one kept in the open entry. The
    // device record below has no object, so it shows only the second.
    EXPECT_EQ(t[1], std::string(" 0x00000010 (line 7) (obj=") + kOid + ") (flags BEGIN_INT) (obj_id: " + kOid + ")");
    EXPECT_EQ(t[2], std::string(" 0x00000010 (line 7) (flags BEGIN_INT) (obj_id: ") + kOid + ")");
    EXPECT_EQ(count(r.out, "WARNING"), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

/* Every layout and data kind once, and every event's own element text,
 * each value a word of its own (the n-th 8-byte word of a block holds n). */
std::vector<bytes> every_layout()
{
    // Fields ahead of from are left alone. A word is written only where 8 bytes remain, so 12
    // bytes of data get one word and a tail of four zeros.
    auto fill = [](rec r, size_t from) {
        for (size_t off = from, n = 1; off + 8 <= r.b.size(); off += 8, n++)
            r.put<orv_uint64_t>(off, n);
        return r;
    };
    const orv_uint64_t dev = 0x0300000000000002ull;
    // The order matters: the begins open 0x10 to 0x14, the operations then refer to them, and the
    // ends close them. 0x13 is closed by its device record with END, the other four by op().
    std::vector<bytes> v = {
        rec(550, BEGIN, 48).put<orv_uint32_t>(32, 5).put<orv_uint64_t>(40, 0x10),
        begin_oid(0x11),
        rec(550, BEGIN | 0x20, 96)
            .put<orv_uint32_t>(32, 5)
            .put<orv_uint64_t>(40, 0x12)
            .oid(48, 1, 2, 3)
            .oid(72, 4, 5, 6),
        rec(550, BEGIN | DEV, 56).put<orv_uint32_t>(32, 5).put<orv_uint64_t>(40, 0x13).put(48, dev),
        fill(rec(550, BEGIN | ENUM | OID, 84 + 64), 84)
            .put<orv_uint32_t>(32, 1)
            .put<orv_uint32_t>(40, 5)
            .put<orv_uint64_t>(48, 0x14)
            .oid(56, 1, 2, 3)
            .put<orv_uint32_t>(80, 84 + 64),
        op(0x10),
        rec(551, OID, 64).put<orv_uint64_t>(32, 0x11).oid(40, 7, 8, 9),
        rec(551, 0x40, 48).put<orv_uint64_t>(32, 0x12).put<orv_uint64_t>(40, 0xfeed),
        rec(551, 0x80, 48).put<orv_uint64_t>(32, 0x12).put<orv_uint32_t>(40, 5).put<orv_uint32_t>(44, 6),
        rec(551, 0x100, 56).put<orv_uint64_t>(32, 0x12).put(40, dev).put(48, dev + 1),
        rec(551, DEV, 48).put<orv_uint64_t>(32, 0x13).put(40, dev),
        rec(551, DEV | END, 48).put<orv_uint64_t>(32, 0x13).put(40, dev),
        op(0x10, END),
        op(0x11, END),
        op(0x12, END),
        op(0x14, END),
    };
    // Each kind gets as many data bytes as the size function gives for it, and op_enum states the
    // matching length. Raise the bound when a kind is added, or the golden file won't cover it.
    for (orv_uint32_t kind = 0; kind <= 36; kind++) {
        orv_uint32_t size = orv_sm_trace_enum_data_size(kind);
        v.push_back(fill(op_enum(603, kind, size), 52));
    }
    struct {
        orv_uint32_t event, n;
    } specials[] = {{798, 3},  {816, 8},  {826, 2},  {839, 1},  {864, 5},  {2075, 7}, {2304, 4}, {2308, 7},
                    {3151, 3}, {3188, 2}, {3190, 3}, {3194, 8}, {3195, 8}, {3891, 8}, {3903, 3}, {3905, 3},
                    {3908, 3}, {4027, 3}, {4028, 3}, {6251, 3}, {6252, 3}, {6270, 3}, {6273, 3}, {6274, 3},
                    {3906, 2}, {3907, 2}, {3912, 5}, {4000, 5}, {4007, 4}, {4008, 4}, {4009, 5}, {4026, 5},
                    {6254, 4}, {6271, 2}, {6272, 2}, {6334, 3}, {6335, 2}};
    // The kind for n values is n - 1 past ORV_SMM_TRACE_E_ELEM_1. Event 3188 with n = 2 gets 16
    // bytes of data, holding 1 and 2.
    for (const auto &sp : specials)
        v.push_back(fill(op_enum(sp.event, ORV_SMM_TRACE_E_ELEM_1 + sp.n - 1, 8 * sp.n), 52));
    // One range, so 192 + 72 = 264 bytes. The 64-bit fields hold different numbers, so two of them
    // swapped in the output would show against the golden file.
    rec io(1000, 0, 192 + 72, 5000);
    io.put<orv_uint32_t>(32, 1).put<orv_uint64_t>(40, dev).oid(48, 1, 2, 3).put<orv_uint64_t>(72, 4);
    io.put<orv_uint64_t>(88, 5).put<orv_uint16_t>(120, 1).put<orv_uint64_t>(128, 6).put<orv_uint64_t>(136, 7);
    io.put<orv_uint32_t>(144, 8).put<orv_uint64_t>(152, 9).put<orv_uint64_t>(160, 10);
    io.oid(192, 11, 12, 13).put<orv_uint16_t>(216, 2).put<orv_uint8_t>(218, 1).put<orv_uint64_t>(224, 14);
    io.put<orv_uint64_t>(232, 15).put<orv_uint64_t>(240, 16).put<orv_uint64_t>(248, 17).put<orv_uint32_t>(256, 7);
    v.push_back(io);
    return v;
}

TEST_F(LogsiftSmm, EveryLayoutMatchesTheGoldenFile)
{
    bytes file = write_trace("t.bin", every_layout());
    run_result r = run({"-q", "-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    expect_golden("orv_logsift_smm_golden.txt", "smm_layouts", record_lines(r.out), file);
    /* the kinds without a size are measured with a warning */
    EXPECT_EQ(count(read_text("err.txt"), "smm: invalid size for trace\n"), 4u) << read_text("err.txt");
}

} // namespace orv_logsift_smm_test
