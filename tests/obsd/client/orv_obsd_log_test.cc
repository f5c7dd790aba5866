/*
 * The command log line: the command-specific part in the format of the
 * command's kind, the record's common fields, and a failed allocation.
 */
#include <functional>
#include <string>

#include "tests/obsd/client/orv_obsd_engine_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using namespace orv_test_obsd_engine;

/* The one "obsd_client: " line the call wrote, with its priority. */
std::string only_line(const orv_test_log_capture &log, int *prio)
{
    std::string found;
    int n = 0;
    for (const auto &e : log.syslog())
        if (e.text.find("obsd_client: ") != std::string::npos) {
            found = e.text;
            *prio = e.prio;
            n++;
        }
    EXPECT_EQ(1, n);
    return found;
}

class ObsdLog : public EngineTest {};

TEST_F(ObsdLog, EachKindHasItsFormatAfterThePrefixAndBeforeTheCommonPart)
{
    prepare(false);
    cmd.obj_id.dev_id = 0xabc;
    cmd.flags = 0x800;
    cmd.allocated_by_sam = 1;
    cmd.res_buffer_size = 77;
    struct {
        orv_uint16_t action;
        std::function<void(orv_obsd_cmd_args_t &)> fill;
        const char *specific;
    } cases[] = {
        {ORV_OBSD_REMOVE_GROUP,
         [](orv_obsd_cmd_args_t &a) {
             a.remove_group.options = 0x12;
             a.remove_group.group = 9;
         },
         "REMOVE_GROUP options=0x12 group=9"},
        {ORV_OBSD_COMMIT_BUCKET,
         [](orv_obsd_cmd_args_t &a) {
             a.commit_bucket.bucket_one = 3;
             a.commit_bucket.bucket_two = 4;
             a.commit_bucket.options = 1;
         },
         "COMMIT_BUCKET bucket_one=3 bucket_two=4 options=0x1"},
        {ORV_OBSD_MOVE_SPACE,
         [](orv_obsd_cmd_args_t &a) {
             a.move_space.bucket_one = 1;
             a.move_space.bucket_two = 2;
             a.move_space.byte_count = 5000000000ull;
             a.move_space.options = 0;
         },
         "MOVE_SPACE bucket_one=1 bucket_two=2 byte_count=5000000000 options=0x0"},
        {ORV_OBSD_LIST_MARKED,
         [](orv_obsd_cmd_args_t &a) {
             a.list_marked.group = 0x10;
             a.list_marked.max_entries = 7;
             a.list_marked.options = 2;
         },
         "LIST_MARKED group=0x10 max_entries=7 options=0x2"},
        {ORV_OBSD_GET_ERRORS, [](orv_obsd_cmd_args_t &a) { a.get_errors.options = 0xff; },
         "GET_ERRORS options=0xff"},
        {ORV_OBSD_SETATTR_MULTI, [](orv_obsd_cmd_args_t &) {}, "UNKNOWN action code 34"},
        {ORV_OBSD_CLONE_MULTI, [](orv_obsd_cmd_args_t &) {}, "UNKNOWN action code 35"},
    };
    for (const auto &c : cases) {
        memset((void *)&cmd.cdb.args, 0, sizeof cmd.cdb.args);
        cmd.cdb.action_code = (orv_obsd_action_t)c.action;
        c.fill(cmd.cdb.args);
        orv_test_log_capture log;
        orv_obsd_log_print_command_args("command timed out", &cmd);
        int prio = 0;
        std::string line = only_line(log, &prio);
        EXPECT_EQ(6, prio) << c.specific;
        std::string head = std::string("obsd_client: command timed out ") + c.specific + " realmname A ";
        EXPECT_EQ(0u, line.find(head)) << line;
        EXPECT_NE(std::string::npos, line.find("dev_id=0xabc flags=0x800 ")) << line;
        EXPECT_NE(std::string::npos, line.find(":77) callback(")) << line;
        EXPECT_NE(std::string::npos, line.find("allocated_by_sam=YES")) << line;
    }
}

TEST_F(ObsdLog, ObjectCommandsNameTheObjectAndAMissingPrefixIsEmpty)
{
    prepare(false);
    cmd.cdb.action_code = ORV_OBSD_READ;
    cmd.cdb.args.read.obj_id = orv_obsd_obj_id_t{0xabc, 0x22, 0x33};
    cmd.cdb.args.read.starting_byte = 4096;
    cmd.cdb.args.read.length = 512;
    cmd.cdb.args.read.options = 0x4;
    cmd.allocated_by_sam = 0;
    orv_test_log_capture log;
    orv_obsd_log_print_command_args(nullptr, &cmd);
    int prio = 0;
    std::string line = only_line(log, &prio);
    EXPECT_EQ(0u, line.find("obsd_client:  READ options=0x4 obj_id=")) << line;
    EXPECT_NE(std::string::npos, line.find(" starting_byte=4096 length=512 get_attributes=")) << line;
    EXPECT_NE(std::string::npos, line.find("allocated_by_sam=NO")) << line;
}

TEST_F(ObsdLog, AFailedAllocationLogsAndWritesNoLine)
{
    prepare(false);
    cmd.cdb.action_code = ORV_OBSD_GET_ERRORS;
    auto saved = orv_obsd_client_malloc;
    orv_obsd_client_malloc = [](size_t, orv_uint32_t, const char *, int) -> void * { return nullptr; };
    orv_test_log_capture log;
    orv_obsd_log_print_command_args("x", &cmd);
    orv_obsd_client_malloc = saved;
    EXPECT_TRUE(log.syslog_has("couldn't allocate buffer"));
    EXPECT_FALSE(log.syslog_has("GET_ERRORS"));
}

} // namespace
