/* orv_sm_map_hint_util as a process: offline over realm-manager database
 * directories the test loads with db5.3_load (brick records from the
 * database tools' record codec, every other database empty), which must
 * verify and dump unchanged after each run; online against the loopback
 * storage manager's admin kinds 25 to 28; and its argument errors. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/orv_brick.h"
#include "rm/util/user/orv_rm_dbraw.h"
#include "rm/util/user/orv_rm_dbraw_int.h"
#include "tests/support/orv_test_process.h"
#include "tests/utils/sm/orv_sm_tools_realm.h"

namespace orv_sm_map_hint_util_test {

using namespace orv_sm_tools_realm;

constexpr orv_uint16_t FN_ADMIN = 76;
const char *const PROGRAM = "/opt/orv/bin/orv_sm_map_hint_util";

/* A shell command's exit status and standard output. */
int shell(const std::string &cmd, std::string *out = nullptr)
{
    // The redirection is appended to the caller's text, so after a command that ends in
    // ">/dev/null" the error output goes to /dev/null as well.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    // The pipe is read to its end even when the caller wants no text, so a command that prints a
    // lot can finish before pclose waits for it.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        if (out != nullptr)
            out->append(buf, n);
    // This is the wait status from pclose, in which 0 means a normal exit with code 0; the caller
    // in SetUp compares it with 0 and nothing else.
    return pclose(p);
}

/* A database tool run in directory dir, without a shell: its exit status;
 * its standard output and then its standard error appended to out. */
int db_tool(const std::string &dir, const std::vector<std::string> &argv, std::string *out = nullptr)
{
    orv_test_spawn how;
    how.dir = dir;
    const orv_test_run_result r = orv_test_run(argv, {}, how);
    if (out != nullptr)
        *out += r.out + r.err;
    return r.status;
}

// Gives two lower-case digits per byte with no separators, the form a bytevalue dump uses: the
// bytes 0x0a 0xff become "0aff".
std::string hex(const void *p, size_t n)
{
    std::string s;
    // Two digits and the terminating null that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", ((const orv_uint8_t *)p)[i]);
        s += b;
    }
    return s;
}

// One row of a test's brick database: the device id, from which the record's key is made, and the
// storage index stored in its value.
struct brick {
    orv_uint64_t dev;
    orv_uint64_t index;
};

// Fixture for the offline runs. db_dir builds directories and remembers them, and hint wraps each
// run of the tool in checks that those directories stayed intact, so a test that calls hint gets
// the read-only check without asking for it.
class SmMapHintUtil : public fixture {
protected:
    // Directories in the order db_dir made them. hint checks each of them after a run, also those
    // the run was not given.
    std::vector<std::string> made;
    /* The bytes of each database file as last verified, and of each brick
     * database as last dumped with that dump: the tools' answers are the
     * file's bytes', so a file unchanged since is not run through them again. */
    std::map<std::string, std::string> verified;
    // Keyed by the database's path; the pair holds the file's bytes first and the dump made from
    // them second.
    std::map<std::string, std::pair<std::string, std::string>> dumped;

    /* A directory of the 18 databases; the brick database holds one record
     * per brick, keyed by the device's serial. */
    std::string db_dir(const std::string &name, const std::vector<brick> &bricks)
    {
        // The name must be new within the test, since mkdir is expected to succeed.
        const std::string d = dir.file(name);
        EXPECT_EQ(0, mkdir(d.c_str(), 0700));
        std::string data;
        for (const brick &b : bricks) {
            orv_brick_serial_t serial;
            EXPECT_EQ(ORV_OK, orv_brick_mgr_id_to_serial(b.dev, &serial));
            orv_rmm_brick_db_entry_t rec;
            // Clears the whole record, padding included, so the fields not set below are encoded
            // as zero.
            memset(&rec, 0, sizeof(rec));
            rec.brick_storage_index = b.index;
            rec.brick_state = 6;
            orv_rm_dbraw_val_t v;
            EXPECT_EQ(ORV_OK, orv_rm_dbraw_val_encode(ORV_RM_DB_ID_BRICK, &rec, &v));
            // A record takes two lines in the load format, key and then value, each starting with
            // one space. The value must be copied into the text here, before the encoded buffer is
            // released.
            data += " " + hex(serial, sizeof(serial)) + "\n " + hex(v.data, v.len) + "\n";
            orv_rm_dbraw_val_release(&v);
        }
        // Each database id gets its own file, because the tool is given a complete directory. The
        // same dump file name is reused, rewritten and removed on each pass.
        for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
            const std::string dump = d + "/load.dump";
            {
                // The inner block ends the stream's life, which flushes and closes the dump before
                // db5.3_load opens it.
                std::ofstream f(dump);
                f << "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n"
                  << (id == ORV_RM_DB_ID_BRICK ? data : "") << "DATA=END\n";
            }
            std::string out;
            // Both file names are relative, as the loader runs with d as its working directory.
            EXPECT_EQ(0, db_tool(d, {"db5.3_load", "-f", "load.dump", orv_rm_db_id_to_file_name(id)}, &out))
                << out;
            unlink(dump.c_str());
        }
        made.push_back(d);
        return d;
    }
    // Returns the brick database as text. The file is read each time, but db5.3_dump runs only if
    // its bytes differ from those of the last dump, so a changed file cannot be answered from the
    // cache.
    std::string brick_dump(const std::string &d)
    {
        const std::string path = d + "/brickdb.db", bytes = orv_test_slurp(path);
        const auto at = dumped.find(path);
        if (at != dumped.end() && at->second.first == bytes)
            return at->second.second;
        std::string out;
        EXPECT_EQ(0, db_tool(d, {"db5.3_dump", "-p", "brickdb.db"}, &out)) << out;
        dumped[path] = {bytes, out};
        return out;
    }
    /* Whether the database verifies (its bytes verified before count). */
    void expect_verifies(const std::string &d, const char *file)
    {
        const std::string path = d + "/" + file, bytes = orv_test_slurp(path);
        const auto at = verified.find(path);
        // An empty file never counts as verified before; it goes to db5.3_verify whatever the
        // cache holds.
        if (at != verified.end() && at->second == bytes && !bytes.empty())
            return;
        std::string out;
        const int rc = db_tool(d, {"db5.3_verify", file}, &out);
        EXPECT_EQ(0, rc) << d << " " << file << ": " << out;
        // Only a success is remembered, so a file that failed is verified again, and reported
        // again, after the next run.
        if (rc == 0)
            verified[path] = bytes;
    }
    /* Runs the tool; afterwards every database of every directory verifies
     * and the brick records dump as before. */
    orv_sm_tools_result hint(const std::vector<std::string> &args)
    {
        // The dumps are taken before the tool starts, one per directory and in the order of made,
        // so before[k] belongs to made[k] in the comparison below.
        std::vector<std::string> before;
        for (const auto &d : made)
            before.push_back(brick_dump(d));
        const auto r = run(PROGRAM, args);
        for (size_t k = 0; k < made.size(); k++) {
            for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
                expect_verifies(made[k], orv_rm_db_id_to_file_name(id));
            EXPECT_EQ(before[k], brick_dump(made[k])) << made[k];
        }
        return r;
    }
    void SetUp() override
    {
        fixture::SetUp();
        // Being static, the probe runs once per process, and later tests reuse its result.
        static const bool have_tools = shell("command -v db5.3_load db5.3_dump db5.3_verify >/dev/null") == 0;
        // A skip raised in SetUp keeps gtest from running the test body. The online tests derive
        // from the base fixture directly and so do not depend on these programs.
        if (!have_tools)
            GTEST_SKIP() << "Berkeley DB tools missing";
    }
};

// These ids share the top byte 0x06; the refusal cases below use 0x05 there to get an id or hint
// that is turned down.
constexpr orv_uint64_t D1 = 0x0600000000000123ull, D2 = 0x0600000000000456ull, D3 = 0x0600000000000789ull;

// D1 is in a and c but not in b, so the answer is 11 and 33 in the order of the -r options, with
// nothing printed for b. A device found nowhere gives empty output and still exit status 0.
TEST_F(SmMapHintUtil, ToIntPrintsTheIndexOfEveryDirectoryThatHoldsTheDevice)
{
    const auto a = db_dir("a", {{D1, 11}, {D2, 12}});
    const auto b = db_dir("b", {{D2, 22}});
    const auto c = db_dir("c", {{D1, 33}});
    const auto r = hint({"-r", a, "-r", b, "-r", c, "-i", mgr_text(D1)});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("11\n33\n", r.out);
    const auto none = hint({"-r", b, "-i", mgr_text(D3)});
    EXPECT_EQ(0, none.status) << none.out;
    EXPECT_EQ("", none.out);
}

// The three-device result can be worked out from the indices 1, 2 and 3: 1 + (2 << 18) + (3 << 36)
// is 0x3000080001, and with 0x09 as the top byte that is 0x0900003000080001, printed without
// prefix or leading zero. The second case also shows that an empty item between commas is passed
// over.
TEST_F(SmMapHintUtil, EncodeNamesOneOrTwoDevicesDirectlyAndPacksThreeByIndex)
{
    const auto a = db_dir("a", {{D1, 1}, {D2, 2}, {D3, 3}});
    const struct {
        std::string devs, line;
    } cases[] = {
        {"0x0600000000000123", "0x0600000000000123:0\n"},
        {"0x0600000000000123,,0x0600000000000456", "0x0600000000000123:0x0600000000000456\n"},
        {"0x0600000000000123,0x0600000000000456,0x0600000000000789", "900003000080001:0\n"},
    };
    for (const auto &c : cases) {
        const auto r = hint({"-r", a, "-e", c.devs});
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(c.line, r.out) << c.devs;
    }
}

TEST_F(SmMapHintUtil, DecodePrintsFullDeviceIdsAndToDevTheSerial)
{
    const auto a = db_dir("a", {{D1, 1}, {D2, 2}, {D3, 3}});
    // The hint is the one the encode test expects for the same three records, so the two tests
    // together cover the round trip.
    const auto r = hint({"-r", a, "-d", "0x900003000080001:0"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("0x0600000000000123,0x0600000000000456,0x0600000000000789\n", r.out);
    /* A direct device word and an index nobody holds. */
    const auto mixed = hint({"-r", a, "-d", "0x0600000000000777:0x900000000000009"});
    EXPECT_EQ(0, mixed.status) << mixed.out;
    EXPECT_EQ("0x0600000000000777,0x00\n", mixed.out);
    const auto todev = hint({"-r", a, "-o", "2"});
    EXPECT_EQ(0, todev.status) << todev.out;
    EXPECT_EQ("0x0600000000000456\n", todev.out);
}

TEST_F(SmMapHintUtil, EncodeRefusesMissingIndicesBadListsAndBadHints)
{
    // D2 is left out on purpose. The first case lists three devices because one or two are written
    // into the hint directly and would need no index.
    const auto a = db_dir("a", {{D1, 1}, {D3, 3}});
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        /* The device in the middle has no index: nothing is packed. */
        {{"-e", "0x0600000000000123,0x0600000000000456,0x0600000000000789"},
         "orv_sm_map_hint_util: no storage index for 0x0600000000000456"},
        {{"-e", "0x0600000000000001,0x0600000000000002,0x0600000000000003,0x0600000000000004,0x0600000000000005,"
                "0x0600000000000006,0x0600000000000007"},
         "orv_sm_map_hint_util: device ids exceed max.\n"},
        {{"-e", "0x0500000000000001"}, ""},
        {{"-e", ",,"}, "orv_sm_map_hint_util: no device ids given\n"},
        {{"-e", "0x06zz"}, "orv_sm_map_hint_util: device id parse error: "},
        {{"-d", "0x0500000000000001:0"}, "orv_sm_map_hint_util: invalid map hint 0x0500000000000001:0\n"},
        {{"-d", "12"}, "orv_sm_map_hint_util: invalid map hint 12: "},
        /* A valid hint with more after it is not that hint. */
        {{"-d", "0x900003000080001:0:0x0600000000000123"},
         "orv_sm_map_hint_util: invalid map hint 0x900003000080001:0:0x0600000000000123: "},
        {{"-d", "0x900003000080001:0g"}, "orv_sm_map_hint_util: invalid map hint 0x900003000080001:0g: "},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-r", a};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = hint(args);
        EXPECT_EQ(1, r.status) << c.args.back() << "\n" << r.out;
        // An empty expected text demands no output at all. The other texts are searched for within
        // the output, since several end in a colon and a space and may be followed by more.
        if (c.out.empty())
            EXPECT_EQ("", r.out) << c.args.back();
        else
            EXPECT_TRUE(has(r.out, c.out)) << c.args.back() << "\n" << r.out;
    }
}

// None of the directories named here is created, so the exact messages show that the options are
// refused on their count and length. With no db_dir call, hint has nothing to check and is a plain
// run.
TEST_F(SmMapHintUtil, DirectoryOptionsAreBoundedWhileParsing)
{
    std::vector<std::string> many;
    // Passes d0 to d20, which is 21 directories.
    for (int i = 0; i < 21; i++)
        many.insert(many.end(), {"-r", dir.file("d" + std::to_string(i))});
    const auto r = hint(many);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string(PROGRAM) + ": orv_rm_dbtool: too many directories\n", r.out);

    const std::string longname(4096, 'x');
    const auto l = hint({"-r", longname});
    EXPECT_EQ(1, l.status);
    EXPECT_EQ(std::string(PROGRAM) + ": orv_rm_dbtool: cannot handle dir name \"" + longname + "\"\n", l.out);

    const auto neither = hint({"-e", "0x0600000000000123"});
    EXPECT_EQ(1, neither.status);
    EXPECT_TRUE(has(neither.out, "(-r) or an sm_id (-m) must be given")) << neither.out;
    // Covers the three runs above: none of them reached the storage manager.
    EXPECT_TRUE(sm.requests().empty());
}

/* ---- online ----------------------------------------------------------------- */

class SmMapHintUtilOnline : public fixture {
protected:
    // Guards kinds and asked while the handler appends to them. The tests read them without it,
    // after the tool's process has ended.
    std::mutex mu;
    // Request types in order of arrival; kinds[i] and asked[i] describe the same request.
    std::vector<orv_uint32_t> kinds;
    std::vector<orv_sm_admin_map_hint_info_t> asked;
    // One reply serves the four conversions, because each prints a different field: value64_2 for
    // -i, map_hint for -e, value64_1 for -o and decoded for -d.
    orv_sm_admin_map_hint_info_t answer{};

    void SetUp() override
    {
        fixture::SetUp();
        answer.value64_1 = 0x0600000000000042ull;
        answer.value64_2 = 77;
        answer.map_hint.comp[0] = 0x900003000080001ull;
        answer.decoded.comp[0] = 0x0600000000000001ull;
        answer.decoded.comp[1] = 0x0600000000000002ull;
        // The size is one more than the components filled in; the third stays 0 from the
        // initializer, which gives the trailing comma in the expected output.
        answer.decoded.size = 3;
        orv_sim_sm_answer_t a;
        a.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
            if (op->fn != FN_ADMIN)
                return;
            const auto *in = static_cast<const orv_sm_admin_rpc_args_v1_t *>(ins[0]);
            auto *r = static_cast<orv_sm_admin_rpc_res_v1_t *>(outs[0]);
            std::lock_guard<std::mutex> g(mu);
            kinds.push_back(in->cmd.type);
            asked.push_back(in->cmd.u.map_hint_info);
            // The reply repeats the request's type, which tells the reader which member of the
            // union holds the answer.
            r->response.type = in->cmd.type;
            r->response.u.map_hint_info = answer;
        };
        sm.set_default(a);
    }
};

TEST_F(SmMapHintUtilOnline, EachConversionIsOneAdminRequestWithTheBrickset)
{
    const auto r = run(PROGRAM, {"-m", mgr_text(SM), "-b", "1", "-i", mgr_text(D1), "-e",
                                 "0x0600000000000123,0x0600000000000456", "-o", "5", "-d", "0x900000000000009:0"});
    EXPECT_EQ(0, r.status) << r.out;
    // Requests follow the order of the options on the command line: -i sends 27, -e 25, -o 28 and
    // -d 26.
    EXPECT_EQ((std::vector<orv_uint32_t>{27, 25, 28, 26}), kinds);
    // value32 carries the brickset given with -b.
    for (const auto &a : asked)
        EXPECT_EQ(1u, a.value32);
    // Stops the test here if a request is missing, as the lines below index asked up to 3.
    ASSERT_EQ(4u, asked.size());
    EXPECT_EQ(D1, asked[0].value64_1);
    EXPECT_EQ(2u, asked[1].decoded.size);
    EXPECT_EQ(D2, asked[1].decoded.comp[1]);
    EXPECT_EQ(5u, asked[2].value64_2);
    EXPECT_EQ(0x900000000000009ull, asked[3].map_hint.comp[0]);
    for (const auto &q : sm.requests())
        EXPECT_EQ(SM, q.target_mgr);
    /* The decoded reply ends in 0, printed as the line's end. */
    EXPECT_EQ("77\n900003000080001:0\n600000000000042\n0x0600000000000001,0x0600000000000002,\n", r.out);
}

TEST_F(SmMapHintUtilOnline, WithoutABricksetOrWithAFailedRequestTheRunFails)
{
    // Without -b the run ends before a request is sent, which the empty kinds confirms.
    const auto nobset = run(PROGRAM, {"-m", mgr_text(SM), "-i", mgr_text(D1)});
    EXPECT_EQ(1, nobset.status);
    EXPECT_TRUE(has(nobset.out, "orv_sm_map_hint_util: must specify bset if sm_id is used: ")) << nobset.out;
    EXPECT_TRUE(kinds.empty());

    // 4210 is 0x1072, the storage manager's code for an object not found. It fails the -i request,
    // so the one for -o is never sent and the count stays at 1.
    sm.script({4210});
    const auto failed = run(PROGRAM, {"-m", mgr_text(SM), "-b", "1", "-i", mgr_text(D1), "-o", "5"});
    EXPECT_EQ(1, failed.status);
    EXPECT_TRUE(has(failed.out, "orv_sm_map_hint_util: Error in admin::map_hint_dev_to_idx: ")) << failed.out;
    EXPECT_EQ(1u, sm.requests().size()) << "the run ends at the failed step";
}

} // namespace orv_sm_map_hint_util_test
