/* Statistics records, and the files the wrapper writes and reads checked
 * with Berkeley DB's own tools. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/orv_mem.h"
#include "db/orv_db_stats_wire.h"
#include "debug/orv_debug_data.h"
#include "tests/db/orv_db_fixture.h"
#include "tests/support/orv_test_log.h"

namespace {

using DbStats = orv_db_test;

orv_uint32_t u32_at(const orv_otw_t *otw, size_t off)
{
    orv_uint32_t v;
    // Offsets count bytes of the marshalled record. memcpy reads the word without assuming
    // alignment, and in the host's byte order.
    memcpy(&v, otw + off, sizeof(v));
    return v;
}

TEST_F(DbStats, DatabaseRecordByKind)
{
    DB *bt = make_db("bt.db");
    for (const char *k : {"a", "b", "c"})
        put(bt, k, "v");
    orv_db_bdb_stat_t_otw_t otw;
    ASSERT_EQ(ORV_OK, orv_db_bdb_stat_collect(bt, otw));
    EXPECT_EQ(1, otw[0]);
    // The record opens with a four-byte kind, low byte first. Btree and recno share kind 1, hash
    // is 0 and queue is 2, and the fields that follow are laid out by kind.
    EXPECT_EQ(0, otw[1] | otw[2] | otw[3]);
    EXPECT_EQ(3u, u32_at(otw, 4 + 8)); /* btree_nkeys */
    /* the operation statistics follow at 84: put.successful is the second word */
    orv_uint64_t puts;
    // The counters are 64 bits wide, so the second one lies at 84 + 8 = 92. It matches the three
    // puts made above.
    memcpy(&puts, otw + 84 + 8, sizeof(puts));
    EXPECT_EQ(3u, puts);
    DB *rn = make_db("rn.db", DB_RECNO);
    ASSERT_EQ(ORV_OK, orv_db_bdb_stat_collect(rn, otw));
    EXPECT_EQ(1, otw[0]);
    DB *h = make_db("h.db", DB_HASH);
    ASSERT_EQ(ORV_OK, orv_db_bdb_stat_collect(h, otw));
    EXPECT_EQ(0, otw[0]);
    orv_db_create_params_t qp = {};
    // A queue stores fixed-length records, so it needs a record length; the same 16 is looked for
    // in the marshalled statistics below.
    qp.re_len = 16;
    DB *q = make_db("q.db", DB_QUEUE, &qp);
    ASSERT_EQ(ORV_OK, orv_db_bdb_stat_collect(q, otw));
    EXPECT_EQ(2, otw[0]);
    EXPECT_EQ(16u, u32_at(otw, 4 + 28)); /* queue_re_len */
    EXPECT_EQ(ORV_E_INVAL, orv_db_bdb_stat_collect(nullptr, otw));
    /* the dataset each database registered */
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    std::string name = "orv_db_bdb_stat." + dir.path() + "/bt.db";
    ASSERT_EQ(ORV_OK, orv_debug_data_read(0, name.c_str(), &data, &size));
    EXPECT_EQ(868u, size);
    // Byte 12 is the btree key count again, 4 for the kind plus 8, so the dataset carries the same
    // record as the direct collect.
    EXPECT_EQ(3u, u32_at((const orv_otw_t *)data, 12));
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    for (DB *db : {bt, rn, h, q})
        EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    // Closing a database also withdraws its dataset, so the read that worked before the close now
    // finds nothing.
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_debug_data_read(0, name.c_str(), &data, &size));
}

TEST_F(DbStats, EnvironmentRecord)
{
    open_env();
    std::string name = "orv_db_env_stat." + dir.path() + "/";
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(0, name.c_str(), &data, &size));
    ASSERT_EQ(1076u, size);
    const orv_otw_t *otw = (const orv_otw_t *)data;
    for (size_t i = 280; i < 328; i++) /* no database open: no file statistics */
        ASSERT_EQ(0, otw[i]) << i;
    // The cache size is split into whole gigabytes and remaining bytes, and either part may be
    // zero on its own, so only their combination is required to be non-zero.
    EXPECT_NE(0u, u32_at(otw, 4) | u32_at(otw, 0)); /* mp_gbytes, mp_bytes */
    EXPECT_NE(0u, u32_at(otw, 328 + 4));            /* lk_nmodes */
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_db_env_stat_t_otw_t buf;
    // A null environment answers NOT_FOUND, whereas a null database answers INVAL.
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_db_env_stat_collect(nullptr, buf));
}

TEST(DbStatsCodec, UnknownKindAndPrinters)
{
    orv_db_bdb_stat_t_otw_t otw = {};
    orv_db_bdb_stat_t rec;
    otw[0] = 3;
    EXPECT_EQ(2031u, orv_db_bdb_stat_t_unmarshall(otw, &rec));
    otw[0] = 1;
    // Byte 4 is the low byte of the first field after the kind, so the decoded version is 9.
    otw[4] = 9; /* btree_version */
    ASSERT_EQ(ORV_OK, orv_db_bdb_stat_t_unmarshall(otw, &rec));
    EXPECT_EQ(9u, rec.u.u.btree.btree_version);
    orv_test_log_capture cap;
    orv_db_bdb_stat_t_log(ORV_LOG_INFO, ORV_LOG_NONE, "x.", &rec);
    std::string all;
    for (const auto &e : cap.syslog())
        all += e.text;
    // Names are padded to 19 columns: btree_version has 13 letters and 6 spaces, btree_leaf_pgfree
    // 17 and 2. The prefix is printed directly before the name.
    EXPECT_NE(std::string::npos, all.find("x.btree_version      9\n")) << all;
    EXPECT_NE(std::string::npos, all.find("x.btree_leaf_pgfree  0\n"));
    EXPECT_NE(std::string::npos, all.find("x.put")) << all;
    // Only the members of the record's own kind are printed, so a btree record shows no hash
    // fields.
    EXPECT_EQ(std::string::npos, all.find("hash_"));
}

/* ---- the files, checked from outside ---------------------------------------------------------- */

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using DbFiles = orv_db_test;

TEST_F(DbFiles, WrittenFilesPassTheToolsAndLoadedFilesReadBack)
{
    if (!orv_db_test_have_tools())
        GTEST_SKIP() << "db5.3-util is not installed";
    DB *db = make_db("written.db");
    put(db, "alpha", "one");
    put(db, "beta", "two");
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    // Database and environment are closed before the tools run, so they see the finished file and
    // do not share it with a live environment. The pointer is cleared because the handle is gone.
    ASSERT_EQ(ORV_OK, orv_db_envclose(env));
    env = nullptr;
    std::string out;
    EXPECT_EQ(0, orv_db_test_run_in(dir.path(), {"db5.3_verify", "-h", dir.path(), "written.db"}, &out)) << out;
    ASSERT_EQ(0, orv_db_test_run_in(dir.path(), {"db5.3_dump", "-p", "-h", dir.path(), "written.db"}, &out)) << out;
    // The dump prints a key and its value on separate lines, each indented by one space, in btree
    // key order, which puts alpha before beta.
    EXPECT_NE(std::string::npos, out.find(" alpha\n one\n beta\n two\n")) << out;

    /* a file made by the tools reads back record for record */
    std::ofstream(dir.file("input.txt")) << "k1\nv1\nk2\nv2\nk3\nv3\n";
    ASSERT_EQ(0, orv_db_test_run("db5.3_load -T -t btree -f '" + dir.file("input.txt") + "' '" +
                                 dir.file("loaded.db") + "'", &out)) << out;
    std::string before = read_file(dir.file("loaded.db"));
    open_env();
    ASSERT_EQ(ORV_OK, orv_db_open("loaded.db", env, nullptr, &db));
    DBC *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_cursor_open(db, nullptr, 0, &c));
    std::string seen;
    // The first pass positions the cursor with DB_FIRST and later ones step with DB_NEXT. Running
    // off the end answers NOTFOUND, the only way out of the loop besides a failed ASSERT.
    for (orv_uint32_t op = DB_FIRST;; op = DB_NEXT) {
        DBT k = {}, d = {};
        // DB_DBT_MALLOC has each successful get allocate the key and the value. The caller owns
        // both and returns them to the main pool with their sizes.
        k.flags = d.flags = DB_DBT_MALLOC;
        orv_status_t rc = orv_db_cursor_get(c, op, &k, &d);
        if (rc == ORV_E_DB_NOTFOUND)
            break;
        ASSERT_EQ(ORV_OK, rc);
        seen += std::string((char *)k.data, k.size) + "=" + std::string((char *)d.data, d.size) + ";";
        orv_free(k.data, k.size, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    EXPECT_EQ("k1=v1;k2=v2;k3=v3;", seen);
    EXPECT_EQ(ORV_OK, orv_db_cursor_close(c));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    ASSERT_EQ(ORV_OK, orv_db_envclose(env));
    env = nullptr;
    EXPECT_EQ(before, read_file(dir.file("loaded.db"))); /* only read: unchanged */
}

TEST_F(DbFiles, DamagedFilesAnswerAStatus)
{
    open_env();
    DB *db = make_db("good.db");
    for (int i = 0; i < 200; i++)
        put(db, "key" + std::to_string(i), std::string(100, 'v'));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    ASSERT_EQ(ORV_OK, orv_db_envclose(env));
    env = nullptr;
    std::string good = read_file(dir.file("good.db"));
    // The file must be longer than 4096 bytes, or the cut copy below would be whole. 200 records
    // of 100-byte values make about 20000 bytes of data.
    ASSERT_GT(good.size(), 4096u);
    std::ofstream(dir.file("garbage.bad.db"), std::ios::binary) << std::string(8192, '\x5a');
    std::ofstream(dir.file("cut.bad.db"), std::ios::binary) << good.substr(0, 4096);
    std::ofstream(dir.file("empty.bad.db"), std::ios::binary) << "";
    open_env();
    for (const char *name : {"garbage.bad.db", "cut.bad.db", "empty.bad.db"}) {
        std::string before = read_file(dir.file(name));
        db = nullptr;
        orv_status_t rc = orv_db_open(name, env, nullptr, &db);
        if (rc == ORV_OK) { /* the cut file's meta page is whole: reading it must fail, not crash */
            DBC *c = nullptr;
            ASSERT_EQ(ORV_OK, orv_db_cursor_open(db, nullptr, 0, &c));
            orv_status_t walk;
            do {
                DBT k = {}, d = {};
                k.flags = d.flags = DB_DBT_MALLOC;
                // DB_NEXT on a cursor without a position starts at the first record, so no
                // separate DB_FIRST is needed.
                walk = orv_db_cursor_get(c, DB_NEXT, &k, &d);
                if (walk == ORV_OK) {
                    orv_free(k.data, k.size, ORV_MEM_POOL_ID__ORV_MAIN);
                    orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
                }
            } while (walk == ORV_OK);
            // NOTFOUND would mean the walk reached a normal end, passing the damaged file off as a
            // shorter or empty database.
            EXPECT_NE(ORV_E_DB_NOTFOUND, walk) << name;
            orv_db_cursor_close(c);
            orv_db_close(db, 0);
        } else {
            EXPECT_EQ(nullptr, db);
        }
        // Neither a refused open nor a failed walk may write to the file; in particular, the empty
        // one is not turned into a new database.
        EXPECT_EQ(before, read_file(dir.file(name))) << name;
    }
}

} // namespace

namespace {

class DbStatsAtExit : public orv_db_test {
    void adjust(orv_db_auto_opts_t *o) override { o->dump_stats_at_exit = ORV_TRUE; }
};

TEST_F(DbStatsAtExit, ClosesPrintTheirStatistics)
{
    DB *db = make_db("a.db");
    put(db, "k", "v");
    // Capturing starts after the put, so the text comes from the two closes. The database prints
    // its figures at its own close, the environment at envclose.
    orv_test_log_capture cap;
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    ASSERT_EQ(ORV_OK, orv_db_envclose(env));
    env = nullptr;
    std::string printed = cap.out();
    // The database name serves as the prefix and no separator follows it. btree_nkeys has 11
    // letters, so 8 spaces fill the 19 columns.
    EXPECT_NE(std::string::npos, printed.find("a.dbbtree_nkeys" + std::string(8, ' ') + "1\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("a.dbput")) << printed;
    EXPECT_NE(std::string::npos, printed.find(dir.path() + "memp")) << printed;
    EXPECT_NE(std::string::npos, printed.find(dir.path() + "dbe_txn_commit")) << printed;
    bool alert = false;
    for (const auto &e : cap.syslog())
        alert |= e.prio == ORV_LOG_ALERT && e.text.find("btree_nkeys") != std::string::npos;
    EXPECT_TRUE(alert);
}

} // namespace
