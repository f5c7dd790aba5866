/* The realm-manager decoder (rmm), its record types and its trace-code
 * names: records written through the project's trace writer from field
 * values, and logsift run as a process; the framing operations and the
 * value printers called directly. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>

#include "common/orv_error.h"
#include "rm/common/orv_rm_common.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift_rmm.h"
#include "utils/trace/orv_logsift_rmm_records.h"

namespace orv_logsift_rmm_test {

using namespace orv_test_logsift;

/* The head of a record of type, with the realm manager's code, line and uniquifier. */
orv_rmm_tracerec_hdr_t rmm_head(orv_uint32_t type, orv_uint32_t code, orv_uint32_t line = 0, orv_uint64_t uniq = 0,
                                orv_uint32_t secs = 100)
{
    // The whole struct goes into the trace as raw bytes, so padding and unset members are zeroed
    // first to keep the records the same from run to run.
    orv_rmm_tracerec_hdr_t h;
    memset(&h, 0, sizeof(h));
    h.hdr = header(ORV_TRACE_CODE_RMM, 0, type, secs);
    h.event_code = code;
    // Zero means absent for these two: the decoder leaves out "(line N)" and "(rm_uniq ...)" when
    // they are zero, so the default arguments give a bare head.
    h.line = line;
    h.uniq = uniq;
    return h;
}

/* A zero-filled record of T with its head. */
template <typename T> T rmm_rec(orv_uint32_t type, orv_uint32_t code, orv_uint32_t line = 0, orv_uint64_t uniq = 0)
{
    T r;
    // T has to be a plain struct whose head is a member named h. Zeroing comes before the head is
    // set, and a zero status is ORV_OK, so a test assigns just the fields it cares about.
    memset(&r, 0, sizeof(r));
    r.h = rmm_head(type, code, line, uniq);
    return r;
}

/* The decoded lines from "RMM: " on, each without the context id. */
std::vector<std::string> rmm_lines(const std::string &out)
{
    std::vector<std::string> lines;
    // The "] RMM: " filter keeps decoded records and drops the "RMM: unknown trace code" errors,
    // which the tests look for in the raw output instead.
    for (std::string line : lines_with(out, "] RMM: ")) {
        // Skipping two characters removes "] " and keeps the text from "RMM: " on, so the time and
        // whatever else stands before it do not enter the comparisons.
        line = line.substr(line.find("] RMM: ") + 2);
        // The searched text is 20 characters long, a blank, 18 for the number and a blank, which
        // is the length replaced below. " | " marks the place, so a line whose context id is
        // missing or misplaced does not match its expected text.
        size_t ctx = line.find(" 0x0000000000001234 ");
        if (ctx != std::string::npos)
            line.replace(ctx, 20, " | ");
        lines.push_back(line);
    }
    return lines;
}

// Fixture for the tests that go through the whole path: records to a trace file, logsift as a
// process on that file, and its output cut down to comparable lines. Tests that call the decoder
// directly use it for its base class's file helpers or just for the name.
class LogsiftRmm : public Logsift {
  protected:
    // Returns the decoded lines in output order. Pass res when the test also needs the raw output,
    // the error text or the exit status; a null res drops them.
    std::vector<std::string> decode(const std::vector<bytes> &recs, run_result *res = nullptr)
    {
        write_trace("t.bin", recs);
        run_result r = run({"t.bin"});
        if (res != nullptr)
            *res = r;
        return rmm_lines(r.out);
    }
};

/* ---- trace-code names ---- */

TEST(LogsiftRmmNames, TableAndLookups)
{
    // Strictly rising order rules out duplicates as well as disorder. It is asserted first because
    // the binary search further down gives meaningful answers on a sorted table alone.
    for (orv_uint32_t i = 1; i < ORV_LOGSIFT_RMM_CODES; i++)
        ASSERT_LT(orv_logsift_rmm_codes_sorted[i - 1], orv_logsift_rmm_codes_sorted[i]) << i;
    for (orv_uint32_t i = 0; i < ORV_LOGSIFT_RMM_CODES; i++) {
        // Starting from false makes the lookup set the flag itself; a lookup that left it alone
        // would fail the check below.
        orv_bool_t known = ORV_FALSE;
        ASSERT_STREQ(orv_logsift_lib_rmm_trace_ev_string(orv_logsift_rmm_codes_sorted[i], &known),
                     orv_logsift_rmm_names_sorted[i]);
        ASSERT_TRUE(known);
    }
    // Cases at the edges of the code families. A management code ends in its operation and a
    // two-digit step: 2000020310 is operation 203, step 10, and is named, while step 16 of the
    // same operation is not. Among the decree codes, 42250 starts a type, so 42261 is its step 11.
    struct {
        orv_uint32_t code;
        const char *name;
    } cases[] = {
        {2000020310u, "BRICKSET_MERGE_REQ_WORKER_DONE"},
        {2000020316u, nullptr}, /* step 16 */
        {2000020400u, nullptr}, /* 204 is no management operation */
        {1000001015u, "SNAPSHOT_GET_REQ_PATH"},
        {1000000600u, "CONFIGDB_GET_CALL"},
        {42250, "PTP_DECREE_CONFIGDB_SET_VERIFY"},
        {0, nullptr},
        {37, nullptr},
        {1, "FAILOVER_DISABLE_STALE_BACKUP"},
        {38, "FAILOVER_GET_ACTION_CHOOSE_MC"},
        {31, "FAILOVER_GET_ACTION_CONFUSED__OKAY_PARENT_MC"},
        {42230, nullptr}, /* decree type 4 */
        {42261, nullptr}, /* step 11 of decree type 5 */
        {43940, "PTP_DECREE_REPSET_INDICATE_STOP_UPDATE_BRICKSET_COUNTS"},
        {2000031015u, "VOLUME_LIST_PER_CHUNK_FAST_REQ_PATH"},
        {2000031016u, nullptr},
        {4294967295u, nullptr},
    };
    for (const auto &c : cases) {
        // The flag starts as the opposite of the expected answer, so a lookup that forgets to
        // write it fails for named and unnamed codes alike.
        orv_bool_t known = c.name == nullptr ? ORV_TRUE : ORV_FALSE;
        const char *name = orv_logsift_lib_rmm_trace_ev_string(c.code, &known);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.code;
            EXPECT_FALSE(known) << c.code;
        } else {
            EXPECT_STREQ(name, c.name) << c.code;
            EXPECT_TRUE(known) << c.code;
        }
    }
    /* the index finds a code exactly when the table holds it, across every family's range */
    const orv_uint32_t *begin = orv_logsift_rmm_codes_sorted, *end = begin + ORV_LOGSIFT_RMM_CODES;
    // Each base is followed by 44000 codes, enough to reach the highest ones tested: 43940 in the
    // first range and 2000031015, which is 31015 above the last base. The sums stay well below the
    // 32-bit limit.
    for (orv_uint32_t base : {0u, 1000000000u, 2000000000u}) {
        for (orv_uint32_t code = base; code < base + 44000; code++) {
            // Declared without a value on purpose for the check: the lookup has to write the flag
            // for a missing code too, not just for a found one.
            orv_bool_t known;
            // The table itself is the reference here, so a gap in the lookup's index and a code it
            // wrongly accepts both show up, with the code printed.
            bool listed = std::binary_search(begin, end, code);
            ASSERT_EQ(orv_logsift_lib_rmm_trace_ev_string(code, &known) != nullptr, listed) << code;
            ASSERT_EQ(known != ORV_FALSE, listed) << code;
        }
    }
    // Pins the table's last entry, so a higher code added later has to come with a look at the
    // range scanned above.
    EXPECT_EQ(orv_logsift_rmm_codes_sorted[ORV_LOGSIFT_RMM_CODES - 1], 2000031015u);
    // The flag pointer is optional, and a caller that wants just the name passes null. Comparing
    // with a std::string compares the text, not the pointers.
    EXPECT_EQ(orv_logsift_lib_rmm_trace_ev_string(1, nullptr), std::string("FAILOVER_DISABLE_STALE_BACKUP"));
}

/* ---- framing operations ---- */

TEST_F(LogsiftRmm, FramingSizeValidateSummaryAndRows)
{
    // The second argument is the path for error text, so the messages that the refused records
    // below cause do not clutter the test's output.
    ASSERT_EQ(orv_logsift_printf_init(nullptr, "/dev/null", ORV_FALSE), ORV_OK);
    // Two records with different framing: type 96 has fields after its head and takes 88 bytes,
    // type 105 is nothing but the 40-byte head.
    orv_rmm_trace_nnbs_t nnbs = rmm_rec<orv_rmm_trace_nnbs_t>(96, 1);
    orv_rmm_tracerec_hdr_t bare = rmm_head(105, 1);
    EXPECT_EQ(orv_logsift_lib_rmm_min_size(0), 40u);
    // Given 40 bytes, the call still answers 88: the head alone is enough to learn the type and
    // from it the full size. This lets a reader frame a record before it has all of it.
    EXPECT_EQ(orv_logsift_lib_rmm_struct_size(&nnbs, 40), 88u);
    EXPECT_EQ(orv_logsift_lib_rmm_struct_size(&bare, 40), 40u);
    // One byte short of a head gives size 0, the answer for "cannot be framed", which the unknown
    // types below get as well.
    EXPECT_EQ(orv_logsift_lib_rmm_struct_size(&bare, 39), 0u);
    EXPECT_TRUE(orv_logsift_lib_rmm_validate(&bare, 40));
    EXPECT_FALSE(orv_logsift_lib_rmm_validate(&bare, 39));
    // Types run from 1 to 135, so these are the value just below the range, the one just above it
    // and one far outside, which would also catch an index used without a bounds check.
    for (orv_uint32_t type : {0u, 136u, 0xFFFFu}) {
        orv_rmm_tracerec_hdr_t h = rmm_head(type, 1);
        // 200 bytes are more than enough for a head, so the refusal can come from the type alone
        // and not from the length.
        EXPECT_FALSE(orv_logsift_lib_rmm_validate(&h, 200)) << type;
        EXPECT_EQ(orv_logsift_lib_rmm_struct_size(&h, 40), 0u) << type;
        EXPECT_EQ(orv_logsift_lib_rmm_handler_get(type), nullptr) << type;
    }
    orv_logsift_summary_t summary;
    memset(&summary, 0, sizeof(summary));
    EXPECT_EQ(orv_logsift_lib_rmm_summary(&summary, &nnbs, 88), ORV_OK);
    EXPECT_STREQ(summary.description, "nnbs");
    // The record is the same one that was accepted with 88 bytes; cut below the head's 40 bytes it
    // has to be refused before its type is used.
    EXPECT_EQ(orv_logsift_lib_rmm_summary(&summary, &nnbs, 39), ORV_E_INVAL);
    // Here the length is fine and the type is not: type 0 has no row, so there is no description
    // to give.
    orv_rmm_tracerec_hdr_t none = rmm_head(0, 1);
    EXPECT_EQ(orv_logsift_lib_rmm_summary(&summary, &none, 40), ORV_E_INVAL);
    /* every row is found, once built, as the same row; the table ends in a zero row */
    for (orv_uint32_t type = 1; type <= ORV_LOGSIFT_RMM_TYPES; type++) {
        const orv_logsift_lib_rmm_handler_t *row = orv_logsift_lib_rmm_handler_get(type);
        ASSERT_NE(row, nullptr) << type;
        // Row n of the table describes type n + 1. A row inserted out of order would shift all
        // later types, which this and the check of row->type both catch.
        EXPECT_EQ(row, &orv_logsift_lib_rmm_handlers[type - 1]);
        // A second lookup of the same type has to return the same pointer, so the rows can be held
        // and compared by address.
        EXPECT_EQ(row, orv_logsift_lib_rmm_handler_get(type));
        EXPECT_EQ(row->type, type);
        EXPECT_TRUE(row->summary_description == std::string("nnbs") ||
                    strncmp(row->summary_description, "rmm_", 4) == 0)
            << type;
    }
    // The index is one past the last real row, so the array has 136 entries for 135 types. Code
    // that walks the table until type 0 depends on this row.
    const orv_logsift_lib_rmm_handler_t &end = orv_logsift_lib_rmm_handlers[ORV_LOGSIFT_RMM_TYPES];
    EXPECT_EQ(end.type, 0u);
    EXPECT_EQ(end.size, 0u);
    EXPECT_EQ(end.output, nullptr);
    // Index 95 holds type 96, by the same shift of one.
    EXPECT_STREQ(orv_logsift_lib_rmm_handlers[95].summary_description, "nnbs");
    orv_logsift_printf_shutdown();
}

/* ---- value printers ---- */

TEST(LogsiftRmmValues, FlagsPhasesAndEvents)
{
    // Named bits are printed in bit order and whatever has no name follows as one hex number. For
    // 0x3001, bits 0 and 12 have names and bit 13 is left, giving 0x2000. With all bits set, the
    // 13 names cover 0x1fff and 0xffffe000 remains.
    struct {
        orv_uint32_t flags;
        const char *text;
    } flags[] = {
        {0, "0(none)"},
        {3, "0x3(need_to_backup_enable,need_to_start)"},
        {1u << 20, "0x100000(0x100000)"},
        {(1u << 12) | (1u << 13) | 1u, "0x3001(need_to_backup_enable,tried_failover_to_backup,0x2000)"},
        {0xFFFFFFFFu, "0xffffffff(need_to_backup_enable,need_to_start,need_db_restart_flag,need_to_copy,"
                      "need_pri_inactive_copy,need_bck_inactive_copy,need_to_caller_update,need_to_eval_update,"
                      "started_at_all,corrupt,corrupt_fsonly,tried_corrupt,tried_failover_to_backup,0xffffe000)"},
    };
    for (const auto &f : flags)
        EXPECT_STREQ(vsmstate_vsm_flags_string(f.flags), f.text) << f.flags;
    // Phases 1 and 6 are the ends of the named range; 0 and 7 lie just outside it. The -1 checks
    // that the number is handled as signed and is not used as an index.
    struct {
        orv_int32_t phase;
        const char *text;
    } phases[] = {{0, "0(?)"}, {1, "1(stop)"}, {6, "6(start)"}, {7, "7(?)"}, {-1, "-1(?)"}};
    for (const auto &p : phases)
        EXPECT_STREQ(vsmstate_phase_string(p.phase), p.text) << p.phase;
    // The event ids have gaps, so the neighbours of a named id are tested too: 8450 has a name
    // while 8449 and 8451 do not. An unknown id gives "?" here, where the trace-code lookup gives
    // null.
    struct {
        orv_uint32_t id;
        const char *name;
    } events[] = {{8449, "?"},
                  {8450, "BRICK_MIA_NOTIMER"},
                  {8451, "?"},
                  {8666, "VOLSERVICE_CHANGED"},
                  {9101, "PM_DRAIN_BLADE_FAILURE"},
                  {9102, "?"},
                  {0, "?"}};
    for (const auto &e : events)
        EXPECT_STREQ(orv_logsift_lib_rmm_trace_mgmt_event_id_string(e.id), e.name) << e.id;
    // The first member is the high half: {3, 5} becomes 3 * 2^32 + 5 = 12884901893. Swapped halves
    // would give a different number, which equal members would not show.
    orv_rm_db_serial_t serial = {3, 5};
    EXPECT_EQ(orv_rm_db_serial_uint64(&serial), (3ull << 32) | 5);
}

/* ---- the record line ---- */

TEST_F(LogsiftRmm, HeadPositionAndErrors)
{
    run_result r;
    // Four bare heads go through the combinations of line and uniquifier: both, line alone,
    // uniquifier alone, neither. The fifth record has a code without a name and a value after the
    // head, so the order of all the parts is visible.
    std::vector<std::string> lines = decode(
        {
            record_of(rmm_head(105, 2000020310u, 77, 0xABC)),
            record_of(rmm_head(105, 1, 77, 0)),
            record_of(rmm_head(105, 1, 0, 0x5)),
            record_of(rmm_head(105, 1)),
            record_of(rmm_rec<orv_rmm_trace_val_t>(114, 0, 9)),
        },
        &r);
    // Order to keep: name, context id, event code if it has no name, line, uniquifier, then the
    // type's own fields. The blank after the context id is printed even when nothing follows.
    std::vector<std::string> expect = {
        "RMM: BRICKSET_MERGE_REQ_WORKER_DONE | (line 77) (rm_uniq 0x0000000000000abc)",
        "RMM: FAILOVER_DISABLE_STALE_BACKUP | (line 77)",
        "RMM: FAILOVER_DISABLE_STALE_BACKUP | (rm_uniq 0x0000000000000005)",
        "RMM: FAILOVER_DISABLE_STALE_BACKUP | ",
        "RMM: RMM_TRACE_UNKNOWN | (event_code 0x0) (line 9) val1=0 (0x0)",
    };
    EXPECT_EQ(lines, expect) << r.out;
    /* the unknown code's error follows its line */
    size_t line_at = r.out.find("(event_code 0x0)"), err_at = r.out.find("RMM: unknown trace code 0x0\n");
    EXPECT_NE(err_at, std::string::npos) << r.out;
    // The error must not break into the record's line or come before it, otherwise a reader could
    // not tell which record it is about.
    EXPECT_LT(line_at, err_at);
    EXPECT_EQ(count(r.out, "RMM: unknown trace code"), 1u);
    // A code without a name is reported but does not make the run fail; the record was still
    // decoded.
    EXPECT_EQ(r.status, 0);
}

// Calls the decoder in this process, because the sizes passed here deliberately disagree with the
// record, which a properly written trace would not contain.
TEST_F(LogsiftRmm, DetailedSizeMismatchAndMissingHandler)
{
    // Separate files for output and errors, so the checks can tell which of the two a message went
    // to.
    std::string out = path("out.txt"), err = path("err.txt");
    ASSERT_EQ(orv_logsift_printf_init(out.c_str(), err.c_str(), ORV_FALSE), ORV_OK);
    ASSERT_EQ(orv_logsift_create_dump_header(2400000000u), ORV_OK);
    // Larger than the 41 bytes claimed below, so the call with one byte too many stays inside the
    // buffer.
    orv_uint8_t rec[48];
    memset(rec, 0, sizeof(rec));
    orv_rmm_tracerec_hdr_t h = rmm_head(105, 1, 5);
    memcpy(rec, &h, sizeof(h));
    // The count is taken before the calls and subtracted afterwards, since earlier tests in the
    // same process may already have raised it.
    orv_uint32_t errors = orv_logsift_error_count();
    // Type 105 takes 40 bytes, so 41 is a mismatch: the call fails, yet the head is still printed
    // with both sizes so that the record is not lost from the output.
    EXPECT_EQ(orv_logsift_lib_rmm_detailed(rec, 41), ORV_E_INVAL);
    // Below the size of a head nothing can be decoded, so this one is reported as an error and
    // gives no record line.
    EXPECT_EQ(orv_logsift_lib_rmm_detailed(rec, 39), ORV_E_INVAL);
    h = rmm_head(0, 1);
    memcpy(rec, &h, sizeof(h));
    EXPECT_EQ(orv_logsift_lib_rmm_detailed(rec, 40), ORV_E_INVAL);
    h = rmm_head(136, 1);
    memcpy(rec, &h, sizeof(h));
    EXPECT_EQ(orv_logsift_lib_rmm_detailed(rec, 40), ORV_E_INVAL);
    // The three are the 39-byte record, type 0 and type 136.
    EXPECT_EQ(orv_logsift_error_count() - errors, 3u); /* the mismatch is no error */
    orv_logsift_free_dump_header();
    orv_logsift_header_reset();
    // The files are read after the shutdown, since text still buffered in this process would be
    // missing from them.
    orv_logsift_printf_shutdown();
    std::string text = read_text("out.txt"), errs = read_text("err.txt");
    EXPECT_EQ(count(text, "RMM: FAILOVER_DISABLE_STALE_BACKUP 0x0000000000001234 (line 5) size_mismatch size=41 "
                          "hndlr->size=40\n"),
              1u)
        << text;
    EXPECT_EQ(count(errs, "logsift_rmm: bad record size 39 at "), 1u) << errs;
    EXPECT_EQ(count(errs, "logsift_rmm: no handler for type 0, record is invalid at "), 1u);
    EXPECT_EQ(count(errs, "logsift_rmm: no handler for type 136, record is invalid at "), 1u);
    // Each of the two messages was found once in the error text above, so a total of two over both
    // texts proves that neither was also written to the output.
    EXPECT_EQ(count(text + errs, "logsift_rmm: no handler"), 2u);
}

/* ---- record types ---- */

TEST_F(LogsiftRmm, TypeEdgeCases)
{
    const orv_uint32_t code = 1;
    auto simple = rmm_rec<orv_rmm_trace_simple_t>(104, code);
    // The pair shows the rule for most statuses: ORV_OK prints nothing, and the first line ends
    // after the head, while any other status is added at the end.
    auto simple_bad = simple;
    simple_bad.status = ORV_E_INVAL;
    auto brick = rmm_rec<orv_rmm_trace_brick_val_nostatus_t>(19, code);
    // All 32 bytes are filled, leaving no terminator. The printer has to stop at the field's
    // length, or it would run on into val1, which follows directly.
    memset(brick.brick_serial1, 'S', sizeof(brick.brick_serial1));
    brick.val1 = 7;
    auto ogroup = rmm_rec<orv_rmm_trace_ogroup_reason_t>(99, code);
    ogroup.ogroup_id = 0x12;
    ogroup.reason = 1;
    auto ogroup_bad = ogroup;
    ogroup_bad.status = ORV_E_INVAL;
    auto mgr_ogroup = rmm_rec<orv_rmm_trace_mgrid_ogroup_reason_t>(73, code);
    // A manager id carries its kind in the top byte: 0x04 is printed as FM. An all-zero id is
    // printed as ID_NULL instead, as the later records show.
    mgr_ogroup.mgr_id = 0x0400000000000001ull;
    mgr_ogroup.ogroup_id = 0xAB;
    mgr_ogroup.reason = 1;
    // This type differs from the simple one: its status is left at ORV_OK and is printed all the
    // same, as "(status 0x0 (Success))".
    auto vol = rmm_rec<orv_rmm_trace_volstate_one_simple_t>(123, code);
    vol.vol_id = 5;
    auto mgmt = rmm_rec<orv_rmm_trace_mgmt_event_t>(50, code);
    // Just below the first named event, so the line must show the number with "?" and not drop the
    // event.
    mgmt.event_id = 8449;
    auto mgmt_named = mgmt;
    mgmt_named.event_id = 8666;
    auto desc = rmm_rec<orv_rmm_trace_vsmstate_desc_val_t>(131, code);
    // The three switches are integers read as yes or no. Both 1 and -1 must print yes, and
    // force_stop, left at zero, prints no, so a test for "equals 1" or "greater than 0" would
    // fail.
    desc.desc.force_restart = 1;
    desc.desc.force_dirty_start = -1;
    desc.desc.update = 0x10;
    desc.val1 = 3;
    auto choose = rmm_rec<orv_rmm_trace_vsmstate_choose_action_t>(130, code);
    // The phase and flags are printed through the value printers tested above, so 7 gives "(?)"
    // and 3 gives the names of the two lowest flags.
    choose.phase = 7;
    choose.flags = 3;
    auto choose_term = choose;
    choose_term.phase = 0;
    choose_term.flags = 1u << 20;
    // The terminal status follows the same rule as an ordinary one: absent from the first choose
    // record, printed at the end of this one.
    choose_term.terminal_status = ORV_E_INVAL;
    auto failover = rmm_rec<orv_rmm_trace_failover_get_action_t>(30, code);
    // Four bits are set but the expected line has just two words after the ids, so bits without a
    // text must add nothing. The unsigned 1 matters for bit 31, which a signed shift could not
    // hold portably.
    failover.b = (1u << 0) | (1u << 10) | (1u << 11) | (1u << 31);
    std::vector<std::string> lines =
        decode({record_of(simple), record_of(simple_bad), record_of(brick), record_of(ogroup), record_of(ogroup_bad),
                record_of(mgr_ogroup), record_of(vol), record_of(mgmt), record_of(mgmt_named), record_of(desc),
                record_of(choose), record_of(choose_term), record_of(failover)});
    const std::string head = "RMM: FAILOVER_DISABLE_STALE_BACKUP | ";
    const std::string mgr0 = "0x0000000000000000(ID_NULL)";
    // Same order as the records passed to decode. Reason and state texts come from the library's
    // own functions, so rewording them there does not break this test; the layout around them is
    // fixed here. The double blanks are part of the output.
    std::vector<std::string> expect = {
        head,
        head + " (status 0x7 (Invalid argument))",
        head + " sn1=" + std::string(32, 'S') + " 7",
        head + " ogroup_id=0x00000012 reason=1(" + orv_rm_ogroup_reason_to_string(1) + ")",
        head + " ogroup_id=0x00000012 reason=1(" + orv_rm_ogroup_reason_to_string(1) +
            ") (status 0x7 (Invalid argument))",
        head + " 0x0400000000000001(FM) ogroup_id=0x000000ab reason=1(" + orv_rm_ogroup_reason_to_string(1) + ")",
        head + " vol_id=5 (status 0x0 (Success))",
        head + " event_id=8449(?) event_time=0:000000000",
        head + " event_id=8666(VOLSERVICE_CHANGED) event_time=0:000000000",
        head + "  mgr_id=" + mgr0 + " parent_active=" + mgr0 + " parent_mc=" + mgr0 + " backup_active=" + mgr0 +
            " backup_mc=" + mgr0 + " force_restart=yes force_stop=no force_dirty_start=yes update=0x10 val1=3",
        head + "  " + mgr0 + " 0 phase=7(?) flags=0x3(need_to_backup_enable,need_to_start) stop=" + mgr0 +
            " bd=" + mgr0 + " state=0(" + orv_rm_common_orv_rm_vsm_state_to_string(0) + ") pa=" + mgr0 + " pm=" + mgr0 +
            " ba=" + mgr0 + " bm=" + mgr0,
        head + "  " + mgr0 + " 0 phase=0(?) flags=0x100000(0x100000) stop=" + mgr0 + " bd=" + mgr0 + " state=0(" +
            orv_rm_common_orv_rm_vsm_state_to_string(0) + ") pa=" + mgr0 + " pm=" + mgr0 + " ba=" + mgr0 +
            " bm=" + mgr0 + " (terminal_status 0x7 (Invalid argument))",
        head + " " + mgr0 + " op=" + mgr0 + " ob=" + mgr0 + " any_have_backup_active_count=0 all_pa=" + mgr0 +
            " all_ba=" + mgr0 + " any_active in_failover_new_window",
    };
    EXPECT_EQ(lines, expect);
}

/* A realm name that fills its field without a terminator prints up to the
 * field's end: ASCII whole, and UTF-16 glyphs whose last unit the field's
 * end cuts (a realm name's field holds the tag, 24 units and a byte). */
TEST_F(LogsiftRmm, ATaggedNameFillingItsFieldEndsThere)
{
    // The fill covers the whole field, so no zero byte is left in it, and the first byte is then
    // overwritten with the tag: 5 for ASCII here, 2 for UTF-16 below.
    auto ascii = rmm_rec<orv_rmm_trace_realm_get_root_args_t>(101, 1);
    memset(ascii.remote_realm, 'r', sizeof(ascii.remote_realm));
    ascii.remote_realm[0] = 5;
    auto wide = rmm_rec<orv_rmm_trace_realm_get_root_args_t>(101, 1);
    memset(wide.remote_realm, 'A', sizeof(wide.remote_realm));
    wide.remote_realm[0] = 2;
    run_result res;
    std::vector<std::string> lines = decode({record_of(ascii), record_of(wide)}, &res);
    // Stops the test here if a line is missing, because both are indexed below.
    ASSERT_EQ(2u, lines.size()) << res.out << res.err;
    const std::string head = "RMM: FAILOVER_DISABLE_STALE_BACKUP | ";
    const std::string tail = "\" client_current_time=0:000000000";
    // One less than the field's size, since the tag takes the first byte and is not printed. A
    // reader that looked for a terminator would go past the field into what follows it.
    EXPECT_EQ(head + " remote_realm=\"" + std::string(sizeof(ascii.remote_realm) - 1, 'r') + tail, lines[0]);
    /* 24 glyphs 0x4141 and the cut one completed with a zero, 0x4100:
     * none of them ASCII */
    EXPECT_EQ(head + " remote_realm=\"" + std::string(25, '?') + tail, lines[1]);
}

TEST_F(LogsiftRmm, CompactIdentityForms)
{
    const orv_uint32_t code = 1;
    const orv_mgr_id_t mgr = 0x0400000000000009ull;
    orv_net_addr_ipv4_t v4 = {0x0100007F, 0x5000};
    orv_net_addr_ipv6_t v6;
    memset(&v6, 0, sizeof(v6));
    v6.addr.addr[15] = 1;
    v6.port = 0x5000;
    std::vector<bytes> recs;
    /* each compact form against the full form it stands for */
    auto full = [&](orv_uint32_t id_type, orv_uint64_t value, orv_uint32_t addr_type) {
        // Builds type 32, which spells out both the identity and the address with their type tags.
        // It is the reference that the shorter types must print identically to.
        auto r = rmm_rec<orv_rmm_trace_id_net_t>(32, code);
        r.id.type = id_type;
        // A manager id needs the 64-bit member. The other identity types go through the 32-bit
        // one, which for the unknown type just stores the zero it was given.
        if (id_type == ORV_IDENTITY_TYPE_MGR_ID)
            r.id.u.mgr_id = value;
        else
            r.id.u.uid = (orv_uint32_t)value;
        r.net.type = addr_type;
        if (addr_type == ORV_NET_ADDR_TYPE_IPV4)
            r.net.u.ipv4 = v4;
        else
            r.net.u.ipv6 = v6;
        return record_of(r);
    };
    // From here on the records shorten one part or both: type 35 just the identity, 33 just the
    // address, 37, 39 and 42 both. The decoder has to supply the missing type tags from the record
    // type.
    auto idmgr = rmm_rec<orv_rmm_trace_idmgr_net_t>(35, code);
    idmgr.idmgr = mgr;
    idmgr.net.type = ORV_NET_ADDR_TYPE_IPV4;
    idmgr.net.u.ipv4 = v4;
    auto idmgr6 = rmm_rec<orv_rmm_trace_idmgr_netipv6_t>(37, code);
    idmgr6.idmgr = mgr;
    idmgr6.netipv6 = v6;
    auto iduid4 = rmm_rec<orv_rmm_trace_iduid_netipv4_t>(39, code);
    iduid4.iduid = 1234;
    iduid4.netipv4 = v4;
    // This type has no identity field at all, so it has to print like a full record whose identity
    // is of the unknown type.
    auto idunk4 = rmm_rec<orv_rmm_trace_idunk_netipv4_t>(42, code);
    idunk4.netipv4 = v4;
    auto id4 = rmm_rec<orv_rmm_trace_id_netipv4_t>(33, code);
    id4.id.type = ORV_IDENTITY_TYPE_UID;
    id4.id.u.uid = 1234;
    id4.netipv4 = v4;
    /* an identity from a type and a value: only a manager keeps all 64 bits */
    auto typeval = rmm_rec<orv_rmm_trace_id_typeval_val_t>(47, code);
    typeval.id_type = ORV_IDENTITY_TYPE_UID;
    // The 5 in the upper half must vanish for a uid: the value is cut to 32 bits and prints as
    // 1234, like idval below, which holds 1234 directly.
    typeval.id_typeval = (5ull << 32) | 1234;
    auto typeval_mgr = typeval;
    typeval_mgr.id_type = ORV_IDENTITY_TYPE_MGR_ID;
    // The manager id has bits set above the low 32, so cutting it as for a uid would change the
    // printed id.
    typeval_mgr.id_typeval = mgr;
    auto idval = rmm_rec<orv_rmm_trace_id_val_t>(46, code);
    idval.identity.type = ORV_IDENTITY_TYPE_UID;
    idval.identity.u.uid = 1234;
    auto idval_mgr = idval;
    idval_mgr.identity.type = ORV_IDENTITY_TYPE_MGR_ID;
    idval_mgr.identity.u.mgr_id = mgr;
    // The records alternate, shortened form at an even index and its full form right after it,
    // which the loop below relies on. New pairs of network records belong before the last four.
    std::vector<std::string> lines =
        decode({record_of(idmgr), full(ORV_IDENTITY_TYPE_MGR_ID, mgr, ORV_NET_ADDR_TYPE_IPV4), record_of(idmgr6),
                full(ORV_IDENTITY_TYPE_MGR_ID, mgr, ORV_NET_ADDR_TYPE_IPV6), record_of(iduid4),
                full(ORV_IDENTITY_TYPE_UID, 1234, ORV_NET_ADDR_TYPE_IPV4), record_of(idunk4),
                full(ORV_IDENTITY_TYPE_UNKNOWN, 0, ORV_NET_ADDR_TYPE_IPV4), record_of(id4),
                full(ORV_IDENTITY_TYPE_UID, 1234, ORV_NET_ADDR_TYPE_IPV4), record_of(typeval), record_of(idval),
                record_of(typeval_mgr), record_of(idval_mgr)});
    ASSERT_EQ(lines.size(), 14u);
    // Covers the five pairs with an address, indexes 0 to 9. The last four lines carry a value
    // instead and are compared separately.
    for (size_t i = 0; i < 10; i += 2)
        EXPECT_EQ(lines[i], lines[i + 1]) << i;
    // Guards against pairs that match because the address is not printed at all: the same manager
    // with IPv4 and with IPv6 must give different lines.
    EXPECT_NE(lines[0], lines[2]);
    EXPECT_EQ(count(lines[0], "127.0.0.1"), 1u) << lines[0];
    EXPECT_EQ(lines[10], lines[11]);
    EXPECT_EQ(lines[12], lines[13]);
    EXPECT_EQ(count(lines[10], " uid:1234 0(0x0)"), 1u) << lines[10];
}

/* ---- every type once: the golden file ---- */

/* The field kinds of the record layouts, and their test values. */
enum kind : orv_uint8_t {
    // Must stay first and so be zero: the unused entries of a layout's field array are
    // zero-filled, and that makes them END.
    END,
    U8,
    U16,
    U32,
    U64,
    I32,
    STATUS,
    MGR,
    TIME,
    TEXT32,
    REALM,
    ADDR,
    IPV4,
    IPV6,
    IDENTITY,
    UUID,
    ZOMBIE,
    DBSERIAL,
    GROUP,
    LOCATIONS,
    DATACC,
    DESC,
    OGROUPDB,
};

// The offset counts from the start of the record, so the first field after the head is at 40.
struct field {
    orv_uint16_t offset;
    kind k;
};

// The array is exactly as long as the largest type needs: type 130 fills all 12 entries and has no
// END after them, so loops over it must check the count as well. Type 105 has no fields and starts
// with END.
struct layout {
    orv_uint32_t type, size;
    field fields[12];
};

/* The layouts as offsets and kinds, apart from the decoder's structures. */
const layout layouts[] = {
    {1, 112, {{40, TEXT32}, {72, ADDR}, {104, STATUS}}},
    {2, 88, {{40, TEXT32}, {72, IPV4}, {80, STATUS}}},
    {3, 104, {{40, TEXT32}, {72, IPV6}, {96, STATUS}}},
    {4, 104, {{40, U8}, {44, U32}, {48, U32}, {52, U32}, {56, U32}, {60, U32}, {64, U32}, {68, TEXT32}}},
    {5, 80, {{40, ADDR}, {72, STATUS}}},
    {6, 56, {{40, IPV4}, {48, STATUS}}},
    {7, 72, {{40, IPV6}, {64, STATUS}}},
    {8, 80, {{40, TEXT32}, {72, STATUS}}},
    {9, 72, {{40, TEXT32}}},
    {10, 112, {{40, TEXT32}, {72, TEXT32}, {104, STATUS}}},
    {11, 120, {{40, TEXT32}, {72, TEXT32}, {104, U64}, {112, STATUS}}},
    {12,
     200,
     {{40, TEXT32},
      {72, TEXT32},
      {104, U8},
      {105, TEXT32},
      {140, U32},
      {144, ADDR},
      {176, TIME},
      {184, TIME},
      {192, U8},
      {196, U32}}},
    {13,
     200,
     {{40, U16},
      {42, TEXT32},
      {74, TEXT32},
      {106, U8},
      {107, TEXT32},
      {140, U32},
      {144, U8},
      {152, UUID},
      {168, TEXT32}}},
    {14, 80, {{40, U8}, {41, U8}, {42, TEXT32}}},
    {15, 80, {{40, TEXT32}, {72, U8}, {76, U32}}},
    {16, 88, {{40, TEXT32}, {72, U8}, {80, U64}}},
    {17, 96, {{40, TEXT32}, {72, U8}, {80, U64}, {88, U64}}},
    {18, 88, {{40, TEXT32}, {72, U64}, {80, STATUS}}},
    {19, 80, {{40, TEXT32}, {72, U64}}},
    {20, 96, {{40, TEXT32}, {72, U64}, {80, U64}, {88, STATUS}}},
    {21, 104, {{40, TEXT32}, {72, U64}, {80, U64}, {88, U64}, {96, STATUS}}},
    {22, 72, {{40, TEXT32}}},
    {23, 64, {{40, U8}, {44, U32}, {48, U32}, {52, U32}, {56, U32}}},
    {24, 64, {{40, DATACC}, {56, STATUS}}},
    {25, 48, {{40, STATUS}, {44, STATUS}}},
    {26, 48, {{40, U32}, {44, STATUS}}},
    {27, 64, {{40, U32}, {48, U64}, {56, STATUS}}},
    {28, 80, {{40, U32}, {48, U64}, {56, U32}, {64, U64}, {72, STATUS}}},
    {29, 64, {{40, U32}, {44, U32}, {48, U64}, {56, STATUS}}},
    {30, 96, {{40, MGR}, {48, MGR}, {56, MGR}, {64, U32}, {72, MGR}, {80, MGR}, {88, U32}}},
    {31, 64, {{40, GROUP}, {56, STATUS}}},
    {32, 120, {{40, IDENTITY}, {88, ADDR}}},
    {33, 96, {{40, IDENTITY}, {88, IPV4}}},
    {34, 112, {{40, IDENTITY}, {88, IPV6}}},
    {35, 80, {{40, MGR}, {48, ADDR}}},
    {36, 56, {{40, MGR}, {48, IPV4}}},
    {37, 72, {{40, MGR}, {48, IPV6}}},
    {38, 80, {{40, U32}, {48, ADDR}}},
    {39, 56, {{40, U32}, {44, IPV4}}},
    {40, 72, {{40, U32}, {44, IPV6}}},
    {41, 72, {{40, ADDR}}},
    {42, 48, {{40, IPV4}}},
    {43, 64, {{40, IPV6}}},
    {44, 136, {{40, IDENTITY}, {88, MGR}, {96, U64}, {104, U64}, {112, U64}, {120, U64}, {128, STATUS}}},
    {45, 104, {{40, U32}, {48, U64}, {56, MGR}, {64, U64}, {72, U64}, {80, U64}, {88, U64}, {96, STATUS}}},
    {46, 104, {{40, IDENTITY}, {88, U64}, {96, STATUS}}},
    {47, 72, {{40, U32}, {48, U64}, {56, U64}, {64, STATUS}}},
    {48, 112, {{40, IDENTITY}, {88, U64}, {96, U64}, {104, STATUS}}},
    {49, 80, {{40, U32}, {48, U64}, {56, U64}, {64, U64}, {72, STATUS}}},
    {50, 56, {{40, TIME}, {48, U32}, {52, STATUS}}},
    {51, 160, {{40, TIME}, {48, U32}, {52, TEXT32}, {84, U8}, {85, TEXT32}, {120, U32}, {128, ADDR}}},
    {52, 168, {{40, TIME}, {48, U32}, {52, TEXT32}, {84, U8}, {85, TEXT32}, {120, U32}, {128, ADDR}, {160, U32}}},
    {53, 88, {{40, TIME}, {48, U32}, {52, U32}, {56, TEXT32}}},
    {54, 144, {{40, U32}, {44, TIME}, {56, MGR}, {64, TEXT32}, {96, TEXT32}, {128, DBSERIAL}, {136, STATUS}}},
    {55, 80, {{40, TIME}, {48, U32}, {52, U32}, {56, U32}, {64, U64}, {72, U32}, {76, U32}}},
    {56, 88, {{40, MGR}, {48, TEXT32}, {80, STATUS}}},
    {57, 96, {{40, MGR}, {48, TEXT32}, {80, U64}, {88, STATUS}}},
    {58, 104, {{40, MGR}, {48, TEXT32}, {80, U64}, {88, U64}, {96, STATUS}}},
    {59, 56, {{40, MGR}, {48, STATUS}, {52, STATUS}}},
    {60, 56, {{40, MGR}, {48, STATUS}}},
    {61, 48, {{40, MGR}}},
    {62, 80, {{40, MGR}, {48, TIME}, {56, TIME}, {64, U64}, {72, STATUS}}},
    {63, 64, {{40, MGR}, {48, MGR}, {56, STATUS}}},
    {64, 56, {{40, MGR}, {48, MGR}}},
    {65, 72, {{40, MGR}, {48, MGR}, {56, TIME}, {64, STATUS}}},
    {66, 64, {{40, MGR}, {48, MGR}, {56, TIME}}},
    {67, 88, {{40, MGR}, {48, MGR}, {56, UUID}, {72, UUID}}},
    {68, 72, {{40, MGR}, {48, MGR}, {56, U64}, {64, STATUS}}},
    {69, 88, {{40, MGR}, {48, MGR}, {56, MGR}, {64, U64}, {72, U64}, {80, STATUS}}},
    {70, 80, {{40, MGR}, {48, MGR}, {56, MGR}, {64, U64}, {72, U64}}},
    {71, 72, {{40, MGR}, {48, MGR}, {56, MGR}, {64, STATUS}}},
    {72, 64, {{40, MGR}, {48, MGR}, {56, MGR}}},
    {73, 64, {{40, MGR}, {48, U32}, {52, U32}, {56, STATUS}}},
    {74, 56, {{40, MGR}, {48, U32}, {52, U32}}},
    {75, 88, {{40, MGR}, {48, TEXT32}, {80, U32}}},
    {76, 64, {{40, MGR}, {48, MGR}, {56, STATUS}}},
    {77, 72, {{40, MGR}, {48, MGR}, {56, MGR}, {64, STATUS}}},
    {78, 104, {{40, MGR}, {48, MGR}, {56, MGR}, {64, LOCATIONS}, {88, U64}, {96, STATUS}}},
    {79, 80, {{40, MGR}, {48, MGR}, {56, MGR}, {64, U64}, {72, STATUS}}},
    {80, 88, {{40, MGR}, {48, MGR}, {56, MGR}, {64, U64}, {72, U64}, {80, STATUS}}},
    {81, 104, {{40, MGR}, {48, MGR}, {56, MGR}, {64, U64}, {72, U64}, {80, U64}, {88, U64}, {96, STATUS}}},
    {82, 80, {{40, MGR}, {48, MGR}, {56, MGR}, {64, MGR}, {72, STATUS}}},
    {83, 88, {{40, MGR}, {48, MGR}, {56, MGR}, {64, MGR}, {72, U64}, {80, STATUS}}},
    {84, 96, {{40, MGR}, {48, MGR}, {56, MGR}, {64, MGR}, {72, U64}, {80, U64}, {88, STATUS}}},
    {85, 96, {{40, MGR}, {48, MGR}, {56, MGR}, {64, MGR}, {72, MGR}, {80, U64}, {88, STATUS}}},
    {86, 96, {{40, MGR}, {48, MGR}, {56, LOCATIONS}, {80, U64}, {88, STATUS}}},
    {87, 104, {{40, MGR}, {48, MGR}, {56, LOCATIONS}, {80, U64}, {88, U64}, {96, STATUS}}},
    {88, 72, {{40, MGR}, {48, MGR}, {56, U64}, {64, STATUS}}},
    {89, 80, {{40, MGR}, {48, MGR}, {56, U64}, {64, U64}, {72, STATUS}}},
    {90, 88, {{40, MGR}, {48, MGR}, {56, U64}, {64, U64}, {72, U64}, {80, STATUS}}},
    {91, 64, {{40, MGR}, {48, U64}, {56, STATUS}}},
    {92, 72, {{40, MGR}, {48, U64}, {56, U64}, {64, STATUS}}},
    {93, 64, {{40, MGR}, {48, U64}, {56, U64}}},
    {94, 80, {{40, MGR}, {48, U64}, {56, U64}, {64, U64}, {72, STATUS}}},
    {95, 88, {{40, MGR}, {48, U64}, {56, U64}, {64, U64}, {72, U64}, {80, STATUS}}},
    {96, 88, {{40, MGR}, {48, DBSERIAL}, {56, DBSERIAL}, {64, DBSERIAL}, {72, DBSERIAL}, {80, STATUS}}},
    {97, 48, {{40, U32}}},
    {98, 128, {{40, U32}, {48, OGROUPDB}, {120, STATUS}}},
    {99, 56, {{40, U32}, {44, U32}, {48, STATUS}}},
    {100, 48, {{40, U32}, {44, U32}}},
    {101, 104, {{40, REALM}, {92, TIME}}},
    {102, 80, {{40, TEXT32}, {72, STATUS}}},
    {103, 88, {{40, TEXT32}, {72, U64}, {80, STATUS}}},
    {104, 48, {{40, STATUS}}},
    {105, 40, {}},
    {106, 48, {{40, U32}, {44, STATUS}}},
    {107, 56, {{40, U32}, {44, TIME}, {52, STATUS}}},
    {108, 64, {{40, U32}, {48, U64}, {56, STATUS}}},
    {109, 56, {{40, TIME}, {48, STATUS}}},
    {110, 64, {{40, TIME}, {48, U64}, {56, STATUS}}},
    {111, 72, {{40, TIME}, {48, U64}, {56, U64}, {64, STATUS}}},
    {112, 64, {{40, TIME}, {48, TIME}, {56, STATUS}}},
    {113, 80, {{40, TIME}, {48, TIME}, {56, U64}, {64, U64}, {72, STATUS}}},
    {114, 56, {{40, U64}, {48, STATUS}}},
    {115, 64, {{40, U64}, {48, U64}, {56, STATUS}}},
    {116, 72, {{40, U64}, {48, U64}, {56, U64}, {64, STATUS}}},
    {117, 80, {{40, U64}, {48, U64}, {56, U64}, {64, U64}, {72, STATUS}}},
    {118, 72, {{40, U64}, {48, U64}, {56, U64}, {64, U64}}},
    {119, 88, {{40, U64}, {48, U64}, {56, U64}, {64, U64}, {72, U64}, {80, STATUS}}},
    {120, 64, {{40, U32}, {44, U32}, {48, U64}, {56, STATUS}}},
    {121, 56, {{40, U32}, {44, STATUS}, {48, STATUS}}},
    {122, 56, {{40, U32}, {48, MGR}}},
    {123, 48, {{40, U32}, {44, STATUS}}},
    {124, 48, {{40, U32}}},
    {125, 56, {{40, U32}, {44, TIME}}},
    {126, 72, {{40, U32}, {44, U32}, {48, U64}, {56, U64}, {64, U64}}},
    {127, 72, {{40, U32}, {44, U32}, {48, U64}, {56, U32}, {64, U64}}},
    {128, 64, {{40, U32}, {44, U32}, {48, U32}, {56, U64}}},
    {129, 56, {{40, MGR}, {48, STATUS}}},
    {130,
     128,
     {{40, MGR},
      {48, U32},
      {52, I32},
      {56, U32},
      {64, MGR},
      {72, MGR},
      {80, U32},
      {88, MGR},
      {96, MGR},
      {104, MGR},
      {112, MGR},
      {120, STATUS}}},
    {131, 120, {{40, U32}, {48, DESC}, {104, U64}, {112, STATUS}}},
    {132, 56, {{40, U32}, {44, U32}, {48, U32}, {52, U32}}},
    {133, 96, {{40, ZOMBIE}, {76, U32}, {80, U32}, {84, U32}, {88, DBSERIAL}}},
    {134, 80, {{40, ZOMBIE}}},
    {135, 96, {{40, ZOMBIE}, {80, U64}, {88, U64}}},
};
// A type added to the decoder without a layout here stops the build, so the golden test cannot
// quietly skip it.
static_assert(sizeof(layouts) / sizeof(layouts[0]) == ORV_LOGSIFT_RMM_TYPES);

/* Writes a value of kind k at p; seed tells the fields apart. */
void put_field(orv_uint8_t *p, kind k, orv_uint32_t seed)
{
    // The number of bytes written is the size of the argument's type, so the casts at the calls
    // are needed: without one, a constant could be written with the wrong width. memcpy also
    // spares the offsets any alignment rule.
    auto put = [&](size_t at, auto v) { memcpy(p + at, &v, sizeof(v)); };
    // The top byte is n % 31 + 1, from 1 to 31 and never 0, so different kinds of manager turn up
    // and none is null. For n = 976 that is 15 + 1 = 16, giving 0x10000000000003D0.
    auto mgr = [&](size_t at, orv_uint32_t n) { put(at, (orv_uint64_t)(n % 31 + 1) << 56 | n); };
    // Copies the letter and the digits without a terminator. The record was zero-filled before, so
    // the rest of the field ends the text.
    auto text = [&](size_t at, size_t len) {
        char t[33];
        snprintf(t, sizeof(t), "T%u", seed);
        memcpy(p + at, t, strlen(t) < len ? strlen(t) : len);
    };
    switch (k) {
    case END:
        break;
    case U8:
        // Gives 0 to 4, so some flags and small codes are zero in the golden lines, while the
        // 32-bit values below run from 1 to 5 and are never zero.
        put(0, (orv_uint8_t)(seed % 5));
        break;
    case U16:
        put(0, (orv_uint16_t)(0x100 + seed));
        break;
    case U32:
        put(0, (orv_uint32_t)(seed % 5 + 1));
        break;
    case U64:
        // Above 32 bits on purpose, so a printer that drops the upper half shows up in the line.
        put(0, (orv_uint64_t)0x100000000ull + seed);
        break;
    case I32:
        // The seed is a multiple of 16 plus the field's index, so the one signed field, at index 2
        // of type 130, gets 2, a phase with a name.
        put(0, (orv_int32_t)(seed % 8));
        break;
    case STATUS:
        // The seed is odd exactly when the field's index is odd. A status at index 1, as in type
        // 60, is therefore an error, and one at index 0, as in type 104, is ORV_OK, so both
        // outcomes are covered.
        put(0, (orv_status_t)(seed % 2 ? ORV_E_INVAL : ORV_OK));
        break;
    case MGR:
        mgr(0, seed);
        break;
    case TIME:
        put(0, (orv_uint32_t)(1000 + seed));
        put(4, (orv_uint32_t)(seed * 1000));
        break;
    case TEXT32:
        text(0, 32);
        break;
    case REALM:
        p[0] = 5; /* the ASCII tag */
        // A realm field is 50 bytes, one for the tag and 49 for the name.
        text(1, 49);
        break;
    case ADDR:
        put(0, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV4);
        // The address itself starts 8 bytes in, after the type tag and its padding, and is filled
        // like a plain IPv4 field with the same seed.
        put_field(p + 8, IPV4, seed);
        break;
    case IPV4:
        // The shift keeps just the seed's low byte and puts it last in memory on a little-endian
        // machine: seed 33 gives 0x2100000A, printed as 10.0.0.33.
        put(0, (orv_uint32_t)(0x0000000A | seed << 24));
        put(4, (orv_uint16_t)(0x1000 + seed));
        break;
    case IPV6:
        p[0] = 0xFE;
        p[1] = 0x80;
        p[15] = (orv_uint8_t)seed;
        // The port sits at 20, not directly behind the 16 address bytes; the four bytes between
        // them stay zero.
        put(20, (orv_uint16_t)(0x2000 + seed));
        break;
    case IDENTITY:
        put(0, (orv_uint32_t)ORV_IDENTITY_TYPE_UID);
        put(8, (orv_uint32_t)(500 + seed));
        break;
    case UUID:
        for (int i = 0; i < 16; i++)
            p[i] = (orv_uint8_t)(seed + i);
        break;
    case ZOMBIE:
        text(0, 32);
        put(32, (orv_uint32_t)(seed + 1));
        break;
    case DBSERIAL:
        // The high half is 1, so a printer that shows just the low half or swaps the two gives a
        // different line.
        put(0, (orv_uint32_t)1);
        put(4, (orv_uint32_t)seed);
        break;
    case GROUP:
        put(0, (orv_uint64_t)(0x2000 + seed));
        put(8, (orv_uint32_t)(0x30 + seed));
        break;
    case LOCATIONS:
        for (orv_uint32_t i = 0; i < 3; i++)
            mgr(8 * i, seed + i);
        break;
    case DATACC:
        put(0, (orv_uint32_t)(seed + 1));
        mgr(8, seed);
        break;
    case DESC:
        for (orv_uint32_t i = 0; i < 5; i++)
            mgr(8 * i, seed + i);
        // The three switches become yes, no, yes. The 2 is there because any nonzero value counts
        // as yes.
        put(40, (orv_int32_t)1);
        put(44, (orv_int32_t)0);
        put(48, (orv_int32_t)2);
        put(52, (orv_uint32_t)(0x40 + seed));
        break;
    case OGROUPDB:
        mgr(0, seed);
        // Writes 2, 3 and 4 at offsets 8, 12 and 16; the later loop writes 1, 2 and 3 at 28, 32
        // and 36. Neighbouring numbers differ, so swapped fields are noticed. The field's bytes
        // from 48 on stay zero.
        for (orv_uint32_t at = 8; at < 20; at += 4)
            put(at, (orv_uint32_t)(at / 4));
        put_field(p + 20, TIME, seed);
        for (orv_uint32_t at = 28; at < 40; at += 4)
            put(at, (orv_uint32_t)(at / 4 - 6));
        put_field(p + 40, DBSERIAL, seed);
        break;
    }
}

/* A record of the layout, its fields filled; the trace code is a named
 * one for most types and an unnamed one for every ninth. */
bytes layout_record(const layout &l)
{
    bytes rec(l.size, 0);
    // Steps 0 to 15 all have names, hence the remainder by 16. The other codes start at
    // 4000000000, which is 0xEE6B2800, and types up to 135 change just the last two hex digits.
    // There are 15 multiples of nine up to 135, the number of errors the golden test expects.
    orv_uint32_t code = l.type % 9 == 0 ? 4000000000u + l.type : 2000020300u + l.type % 16;
    // The two remainders produce all four combinations: type 1 has line and uniquifier, type 2
    // just the line, type 3 just the uniquifier and type 6 neither.
    orv_rmm_tracerec_hdr_t h = rmm_head(l.type, code, l.type % 3 ? l.type : 0, l.type % 2 ? 0x1000ull * l.type : 0);
    memcpy(rec.data(), &h, sizeof(h));
    // With at most 12 fields and 16 seeds per type, no two fields in the whole trace share a seed,
    // so a value printed from the wrong field can be traced back.
    for (orv_uint32_t i = 0; i < 12 && l.fields[i].k != END; i++)
        put_field(rec.data() + l.fields[i].offset, l.fields[i].k, l.type * 16 + i);
    return rec;
}

// The golden lines depend on the layouts, on put_field and on layout_record; changing any value or
// the order of types there means the golden file has to change with it.
TEST_F(LogsiftRmm, EveryTypeMatchesTheGoldenFile)
{
    std::vector<bytes> recs;
    for (const layout &l : layouts)
        recs.push_back(layout_record(l));
    run_result r;
    std::vector<std::string> lines = decode(recs, &r);
    std::ifstream f(ORV_LOGSIFT_RMM_GOLDEN);
    std::vector<std::string> golden;
    for (std::string line; std::getline(f, line);)
        golden.push_back(line);
    // A golden file that cannot be opened leaves the list empty and is caught here, with its path
    // in the message.
    ASSERT_EQ(golden.size(), ORV_LOGSIFT_RMM_TYPES) << ORV_LOGSIFT_RMM_GOLDEN;
    /* the rows frame each type by the size of its layout */
    for (const layout &l : layouts) {
        const orv_logsift_lib_rmm_handler_t *row = orv_logsift_lib_rmm_handler_get(l.type);
        ASSERT_NE(row, nullptr) << l.type;
        // Compares the decoder's own size with the hand-written one, so a struct whose padding or
        // members changed is caught even if its line still looks right.
        EXPECT_EQ(row->size, l.size) << l.type;
        EXPECT_LE(row->size, ORV_LOGSIFT_LAYOUT_MAX);
    }
    // Has to hold before the loop, which uses one index for the lines, the golden lines and the
    // layouts. Line i belongs to type i + 1 because the layouts are listed in type order.
    ASSERT_EQ(lines.size(), golden.size()) << r.out;
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i], golden[i]) << "type " << layouts[i].type;
    /* the unnamed codes are reported once each, after their lines */
    EXPECT_EQ(count(r.out, "RMM: unknown trace code 0xee6b28"), 15u) << r.out;
    EXPECT_EQ(r.status, 0);
}

} // namespace orv_logsift_rmm_test
