/* The client file-system decoder (fs_client) and its message table, with
 * records of the client core's own trace writer, through logsift run as a
 * process. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_trace.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_fs_client.h"


// Checks the fs_client decoder at three levels: its message table and lock texts, the hooks it
// registers, and the lines logsift prints for whole traces. Traces come from the client core's
// insert functions, or from rec_of for records those functions cannot make. In the writer tests
// begin() must come before the inserts and end_trace() before run(), which reads the finished
// file. bodies() then cuts the printed lines down to label and text, and obj_text() supplies the
// expected object ids.
orv_status_t orv_logsift_lib_fs_client_register(orv_logsift_event_handler_t *h);

namespace orv_logsift_fs_client_test {

using namespace orv_test_logsift;

/* A record built field by field (for what the writer cannot make). */
orv_fs_client_trace_record_t rec_of(orv_uint32_t type, orv_uint32_t msg, orv_uint64_t ctxid = 0x1234,
                                    orv_uint32_t module = 41)
{
    orv_fs_client_trace_record_t r;
    // Fields not set below stay zero, and expected texts rely on it: the timeout record in
    // ContextLocksAndRefusedRecords prints bg_holder=0x0 and bg_state=NEW from an untouched
    // payload.
    memset(&r, 0, sizeof(r));
    r.hdr = header(ORV_TRACE_CODE_FS_CLIENT, module, 0, 100, 0, ctxid);
    r.pid = 4321;
    // Type and message are plain integers here, so that tests can also store values the decoder
    // has to refuse.
    r.type = type;
    r.msg = msg;
    // One fixed object id for all records built here lets a test compare them against a single
    // obj_text().
    r.uniquifier.obj_id = 0x99;
    return r;
}

/* The text after "FS_Client: <label> ", without the context id. */
std::vector<std::string> bodies(const std::string &out)
{
    std::vector<std::string> lines;
    for (std::string line : lines_with(out, "] FS_Client: ")) {
        // 13 is the length of "] FS_Client: ", so the line now starts at its label.
        line = line.substr(line.find("] FS_Client: ") + 13);
        // The first " 0x" is the context id, as just the label stands before it. Later values such
        // as bg_holder=0xbeef come after it and are left alone.
        size_t ctx = line.find(" 0x");
        if (ctx != std::string::npos)
            line = line.substr(0, ctx) + "|" + line.substr(line.find(' ', ctx + 1) + 1);
        lines.push_back(line);
    }
    return lines;
}

std::string obj_text(const orv_stor_obj_id_t &obj)
{
    char buf[128];
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), "~I", &obj), ORV_OK);
    return buf;
}

TEST(LogsiftFsClientMsgs, TableAndLockTexts)
{
    orv_uint32_t entries = 0;
    // A null category marks a message number that has no entry, so the entries are counted by
    // category and not by the size of the table.
    for (const orv_logsift_fs_client_msg_t &m : orv_logsift_fs_client_msgs)
        entries += m.category != nullptr;
    EXPECT_EQ(entries, 665u);
    // Gaps in the numbering must stay empty. WriterRecordsOfEachType depends on this for 216,
    // which it writes to get the unknown-message text.
    for (orv_uint32_t none : {0u, 216u, 253u, 254u, 273u, 319u, 320u, 589u, 590u, 674u})
        EXPECT_EQ(orv_logsift_fs_client_msgs[none].category, nullptr) << none;
    const orv_logsift_fs_client_msg_t &m = orv_logsift_fs_client_msgs[1];
    EXPECT_STREQ(m.category, "BG_SYSCALL__DISPATCH");
    EXPECT_STREQ(m.phase, "START");
    // Message 1 names three values, so the label after them is null; a fourth value in such a
    // record is not printed.
    EXPECT_EQ(m.labels[3], nullptr);
    // This name ends in "STOP_" with a trailing underscore, so it is not split into a name and a
    // STOP phase: the phase is EVENT and the category keeps the full text.
    EXPECT_STREQ(orv_logsift_fs_client_msgs[235].phase, "EVENT"); /* FM_GET_R_CAP__STOP_ */
    EXPECT_STREQ(orv_logsift_fs_client_msgs[235].category, "FM_GET_R_CAP__STOP_");
    struct {
        orv_uint32_t msg;
        // For byte locks, bit 56 alone reads as RDLCK, bits 56 and 57 together as UNLCK, and
        // neither as WRLCK; bit 58 adds WAIT, and bits 59 and 60 add EOF and OVFL. For share
        // requests, bits 16 and 18 give open_mode READ DELETE and bit 1 gives lock_mode WRITE.
        orv_uint64_t packed;
        // The two texts are looked up separately: 628 has a type name but no parameter text, while
        // 620, 625 and 635 have neither.
        const char *type, *desc;
    } cases[] = {
        {623, 1ull << 56 | 1ull << 58, "SETLK_REQ", "RDLCK WAIT"},
        {624, 1ull << 57 | 1ull << 56, "SETLK_REPL", "UNLCK"},
        {626, 1ull << 59 | 1ull << 60, "GETLK_REQ", "WRLCK EOF OVFL"},
        {633, 1ull << 16 | 1ull << 18 | 1ull << 1, "SHARE_REQ", "open_mode READ DELETE lock_mode WRITE"},
        {634, 0, "SHARE_REPL", "open_mode lock_mode"},
        {625, 0, "(unknown type)", "(unknown msg code)"},
        {628, 0, "LOCK_TIMEOUT", "(unknown msg code)"},
        {620, 0, "(unknown type)", "(unknown msg code)"},
        {635, 0, "(unknown type)", "(unknown msg code)"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(orv_logsift_fs_client_msg_type_str(c.msg), c.type) << c.msg;
        EXPECT_STREQ(orv_logsift_fs_client_unpack_lock_params(c.msg, c.packed), c.desc) << c.msg;
    }
}

TEST(LogsiftFsClientHooks, ValidationAndSizes)
{
    orv_logsift_event_handler_t h = {};
    // Registration fills in the hooks that the rest of the test calls through h, so nothing below
    // can run if it fails.
    ASSERT_EQ(orv_logsift_lib_fs_client_register(&h), ORV_OK);
    EXPECT_EQ(h.event_type, (orv_uint32_t)ORV_TRACE_CODE_FS_CLIENT);
    EXPECT_EQ(h.min(0), 120u);
    struct {
        orv_uint32_t module, type;
        // Module 41 is accepted with the types tried from 1 to 8, and refused with 0 and 9.
        // Modules 40 and 42 are refused although type 3 is valid in itself.
        orv_bool_t valid;
    } cases[] = {{41, 1, ORV_TRUE}, {41, 8, ORV_TRUE}, {41, 6, ORV_TRUE}, {41, 0, ORV_FALSE},
                 {41, 9, ORV_FALSE}, {40, 3, ORV_FALSE}, {42, 3, ORV_FALSE}};
    for (const auto &c : cases) {
        orv_fs_client_trace_record_t r = rec_of(c.type, 1, 0x1234, c.module);
        EXPECT_EQ(h.validate(&r, 120), c.valid) << c.module << " " << c.type;
        // The size is fixed and does not depend on validity: a refused record still reports 120
        // bytes.
        EXPECT_EQ(h.size(&r, 120), 120u);
    }
    orv_logsift_summary_t sum = {};
    orv_fs_client_trace_record_t r = rec_of(3, 1);
    ASSERT_EQ(h.summary(&sum, &r, 120), ORV_OK);
    EXPECT_STREQ(sum.description, "fs client");
}

class LogsiftFsClient : public Logsift {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the client trace lives entirely
        // inside its lifetime.
        Logsift::SetUp();
        ASSERT_EQ(orv_fs_client_trace_init(), ORV_OK);
    }
    void TearDown() override
    {
        orv_fs_client_trace_shutdown();
        Logsift::TearDown();
    }
    /* Starts the trace with the client core's module on. */
    void begin(const std::string &name)
    {
        begin_trace(name);
        // The filter is set by trace id, so this has to follow begin_trace. The mask turns on all
        // 32 bits for the fs_client module.
        orv_trace_module_filter_t f = {};
        ASSERT_EQ(orv_trace_string_to_filter(&f, "fs_client:0xffffffff"), ORV_OK);
        ASSERT_EQ(orv_trace_set_filter(kTraceId, &f), ORV_OK);
        // Releases what parsing the string put into the filter; it is no longer needed once set on
        // the trace.
        orv_trace_filter_free(&f);
    }
};

TEST_F(LogsiftFsClient, WriterRecordsOfEachType)
{
    begin("t.bin");
    orv_stor_obj_id_t obj{};
    obj.dev_id = 1;
    obj.obj_id = 2;
    obj.grp_id = 3;
    // Message 1 has three labels, so 0xbeef, 4 and 2 print and the fourth value, 777, must not
    // appear.
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__DISPATCH__START, &obj,
                                                  0xbeef, 4, 2, 777);
    orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__IOCTL__START, &obj,
                                                  0xc1c82409, 5);
    // 1ull << 40 needs more than 32 bits and must print whole, as 1099511627776, next to the two
    // smaller values.
    orv_fs_client_trace_insert__type_data_mix_impl(ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE1, &obj, 1ull << 40, 8, 9);
    orv_fs_client_trace_insert__type_data_objid_impl(ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE2, &obj, &obj, 10);
    // A null object prints as the all-zero id, and the 20 characters are cut to the first 16,
    // ending at p.
    orv_fs_client_trace_insert__type_data_string_impl(ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE3, nullptr,
                                                      "abcdefghijklmnopqrst", 20);
    // Message 216 has no table entry: the line says unknown for name and phase, leaves the four
    // values out, and the number goes to the error file.
    orv_fs_client_trace_insert__type_data_32_impl(216, &obj, 1, 2, 3, 4);
    // An error record prints under the label exception. The 12-character file name comes out as
    // its first 8, twelve_b.
    orv_fs_client_trace_error_impl(&obj, ORV_E_INVAL, 3, 2, "twelve_bytes", 12, 9);
    end_trace("t.bin");
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::string o = obj_text(obj), zero = obj_text(orv_stor_obj_id_t{});
    // An object id passed as a value comes back without its device id, so the expected v1 has just
    // obj_id and grp_id set, while the record's own object keeps all three.
    orv_stor_obj_id_t second{};
    second.obj_id = 2;
    second.grp_id = 3;
    EXPECT_EQ(bodies(r.out),
              (std::vector<std::string>{
                  "event|BG_SYSCALL__DISPATCH, START, obj_id=" + o + ", bg_holder=0xbeef, bg_type=READ, bg_state=IN_PROGRESS",
                  "event|LINUX_SYSCALL__IOCTL, START, obj_id=" + o + ", ioctl_command=GET_BINDCACHE_CFG",
                  "event|DEBUG_TRACE1, EVENT, obj_id=" + o + ", v1=1099511627776, v2=8, v3=9",
                  "event|DEBUG_TRACE2, EVENT, obj_id=" + o + ", v1=" + obj_text(second) + ", v2=10",
                  "event|DEBUG_TRACE3, EVENT, obj_id=" + zero + ", v1=abcdefghijklmnop",
                  "event|unknown, unknown, obj_id=" + o,
                  "exception|fs_client_error: filename=twelve_b line=9 rollback=2 error=3 rc=0x7 (Invalid argument)",
              }))
        << r.out;
    EXPECT_EQ(count(read_text("err.txt"), "unknown trace type 216\n"), 1u) << read_text("err.txt");
}

/* Messages the client core writes with values the list leaves unnamed
 * print them under what the trace points pass. */
TEST_F(LogsiftFsClient, WrittenMessagesWithoutListedLabels)
{
    begin("t.bin");
    orv_stor_obj_id_t obj{};
    obj.obj_id = 2;
    // The first three values print as a decimal pid, hexadecimal flags and a decimal signal; the
    // trailing 0 has no label and is left out.
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY__INTERRUPTED,
                                                  &obj, 4321, 3, 9, 0);
    orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__REGISTER__FAILED, &obj, 77,
                                                  ORV_E_INVAL);
    orv_fs_client_trace_insert__type_data_string_impl(
        ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY__INTERRUPTED_PROCESS, &obj, "sleeper", 7);
    end_trace("t.bin");
    run_result r = run({"t.bin"});
    EXPECT_EQ(r.status, 0);
    std::string o = obj_text(obj);
    EXPECT_EQ(bodies(r.out),
              (std::vector<std::string>{
                  "event|INTERNAL_SHOULD_I_RETRY__INTERRUPTED, EVENT, obj_id=" + o +
                      ", pid=4321, eintr_flags=0x3, signal=9",
                  "event|CALLBACK_CACHE__REGISTER__FAILED, EVENT, obj_id=" + o +
                      ", cb_id=77, rc=0x7 (Invalid argument)",
                  "event|INTERNAL_SHOULD_I_RETRY__INTERRUPTED_PROCESS, EVENT, obj_id=" + o + ", comm=sleeper",
              }))
        << r.out;
}

/* Trace points that name their node through the record's object, with
 * the values each one passes (as its writer calls the insert): every
 * value prints under its own name, a failure's status as rc. */
TEST_F(LogsiftFsClient, NodeTracePointsPrintTheirValuesUnderTheirNames)
{
    begin("t.bin");
    orv_stor_obj_id_t obj{};
    obj.obj_id = 2;
    const orv_uint32_t inval = ORV_E_INVAL;
    /* the permission check: bits, outcome (6 failure), status */
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_PERM_CHECK__STOP, &obj, 0, 6, inval, 0);
    // Here the status is the first value, whereas the check above passes it third. Which place
    // prints as rc depends on the message, so a change in a writer's argument order must be
    // matched in the table.
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_PERM_INSERT__STOP, &obj, inval, 0, 0, 0);
    /* the capability cache's own writer: flags, answer; a status */
    orv_fs_client_cache_orvnode_t node{};
    // Just the id is filled in, as the printed line names the node by it.
    node.obj_id = obj;
    // The fetch passes flags and then a status, while the deprecate call below passes the status
    // straight after the node; both must end up under rc.
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FETCH, &node, 0x20, inval);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_CAPS__STOP, &node, inval);
    /* the callback invalidated, status 0 */
    orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__INVALIDATE__STOP, &obj, 77,
                                                  0);
    /* the sync's result and whether it went on asynchronously */
    orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__SYNC_INODE__STOP, &obj, inval,
                                                  1, 0, 0);
    // The second value, 0, has no label for this message and must not show up after rc.
    orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__DO_IO__STOP, &obj, inval, 0);
    /* the result's status, the call's status */
    orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_FM_DIRCHECK__STOP, &obj, 5, inval);
    end_trace("t.bin");
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::string o = obj_text(obj);
    EXPECT_EQ(bodies(r.out),
              (std::vector<std::string>{
                  "event|PERM_CHECK, STOP, obj_id=" + o + ", accurate_perms=0, exit_path=6, rc=0x7 (Invalid argument)",
                  "event|PERM_INSERT, STOP, obj_id=" + o + ", rc=0x7 (Invalid argument)",
                  "event|CAP_CACHE__FETCH, EVENT, obj_id=" + o + ", flags=0x20, rc=0x7 (Invalid argument)",
                  "event|CAP_CACHE__DEPRECATE_CAPS, STOP, obj_id=" + o + ", rc=0x7 (Invalid argument)",
                  "event|CALLBACK_CACHE__INVALIDATE, STOP, obj_id=" + o + ", cb_id=77, rc=0",
                  "event|LINUX_INODE__SYNC_INODE, STOP, obj_id=" + o + ", rc=0x7 (Invalid argument), async=1",
                  "event|LINUX_INODE__DO_IO, STOP, obj_id=" + o + ", rc=0x7 (Invalid argument)",
                  "event|FM_DIRCHECK, STOP, obj_id=" + o + ", status=5, rc=0x7 (Invalid argument)",
              }))
        << r.out;
    // Unknown message numbers are reported in this file, so an empty one shows that all the
    // messages above have table entries.
    EXPECT_EQ(read_text("err.txt"), "");
}

TEST_F(LogsiftFsClient, ContextLocksAndRefusedRecords)
{
    // A context id of 0 makes the line show the record's pid in its place: 4321 is 0x10e1.
    orv_fs_client_trace_record_t pid_ctx = rec_of(ORV_FS_CLIENT_TRACE_TYPE__DATA_32, 12, 0);
    orv_fs_client_trace_record_t lock = rec_of(ORV_FS_CLIENT_TRACE_TYPE__LOCK, 623);
    lock.u.lock.offset = 4096;
    // One word holds both the lock bits and the length: bits 56 and 58 print as RDLCK WAIT, and
    // the low part as len=100.
    lock.u.lock.packed_len = 1ull << 56 | 1ull << 58 | 100;
    orv_fs_client_trace_record_t failed = lock;
    // The status sits from bit 40 up, so 7 sets bits 40 to 42 and disturbs neither the length nor
    // the lock bits. The cast is needed because shifting a 32-bit value by 40 is undefined.
    failed.u.lock.packed_len |= (orv_uint64_t)ORV_E_INVAL << 40;
    orv_fs_client_trace_record_t share = rec_of(ORV_FS_CLIENT_TRACE_TYPE__LOCK, 633);
    share.u.lock.packed_len = 1ull << 17;
    // Module 40 fails validation, so five records are written but four lines are expected.
    orv_fs_client_trace_record_t other = rec_of(ORV_FS_CLIENT_TRACE_TYPE__DATA_32, 1, 0x1234, 40);
    write_trace("t.bin", {record_of(pid_ctx), record_of(lock), record_of(failed), record_of(share), record_of(other)});
    run_result r = run({"-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::string o = obj_text(lock.uniquifier);
    EXPECT_EQ(count(r.out, "FS_Client: event 0x00000000000010e1 "), 1u) << r.out; /* pid 4321 */
    EXPECT_EQ(bodies(r.out),
              (std::vector<std::string>{
                  "event|BG_SYSCALL__TIMEOUT, EVENT, obj_id=" + o + ", bg_holder=0x0, bg_state=NEW",
                  "event|LOCK__BYTE_REQ, EVENT, obj_id=" + o + ", type=SETLK_REQ, offset=4096, len=100, params=RDLCK WAIT",
                  "event|LOCK__BYTE_REQ, EVENT, obj_id=" + o +
                      ", type=SETLK_REQ, offset=4096, len=100, params=RDLCK WAIT: 0x7 (Invalid argument)",
                  "event|LOCK__SHARE_REQ, EVENT, obj_id=" + o + ", type=SHARE_REQ, params=open_mode WRITE lock_mode",
              }))
        << r.out;
}

} // namespace orv_logsift_fs_client_test
