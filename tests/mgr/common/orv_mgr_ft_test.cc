/* Fault-tolerance directories: names of a manager's directory and files,
 * the root's limits, clearing, the unit's environments opened once (and
 * not kept when their closing cannot be registered), and a database that
 * the database tools accept after it is closed. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/orv_freelist.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_shutdown.h"
#include "db/orv_db.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_unit.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

// Checks the names, limits and clearing of the fault-tolerance directories and the Berkeley DB
// environments and databases kept in them. Every test starts with the root moved to a temporary
// directory, and TearDown puts the former root back before the database layer shuts down. The root
// is one process-wide string, so a test may move it again but expected paths follow its current
// value; dir_of asks the library for them. Environments and databases register their closing on
// shutdown lists, which the tests run by hand: databases first, environments last.
class MgrFt : public ::testing::Test {
protected:
    orv_test_tmpdir tmp;
    std::string saved_root;

    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(orv_db_init(), ORV_OK);
        saved_root = orv_mgr_ft_root_dir;
        orv_mgr_ft_root_dir_set(tmp.path().c_str());
    }
    void TearDown() override
    {
        orv_mgr_ft_root_dir_set(saved_root.c_str());
        orv_db_shutdown();
        orv_test_runtime_stop();
    }
    static std::string dir_of(orv_mgr_id_t id)
    {
        char buf[ORV_MGR_FT_PATH_MAX];
        EXPECT_EQ(orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_DB, id, buf, sizeof(buf)), ORV_OK);
        return buf;
    }
};

TEST_F(MgrFt, DirectoryAndFileNames)
{
    // Back to the built-in root, because the fixture's temporary one would make the full paths
    // below unpredictable.
    orv_mgr_ft_root_dir_set(ORV_MGR_FT_DIR_DEFAULT);
    // The directory is the id in hex without leading zeros: 0x0200000000abcdef becomes
    // 0x200000000abcdef, fifteen digits.
    EXPECT_EQ(dir_of(0x0200000000abcdefull), "/orvdb/mgr-ft/0x200000000abcdef");
    // An id with 0x0e in the top byte gets a fixed name here, and its number 0x42 does not show in
    // the path.
    EXPECT_EQ(dir_of(0x0e00000000000042ull), "/orvdb/mgr-ft/orvdhcp");
    char log_dir[ORV_MGR_FT_PATH_MAX];
    ASSERT_EQ(orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, 0x0400000000000001ull, log_dir, sizeof(log_dir)), ORV_OK);
    EXPECT_EQ(std::string(log_dir), dir_of(0x0400000000000001ull)); /* one directory for both kinds */

    char name[64];
    ASSERT_EQ(orv_mgr_ft_file_name("hocdb", ORV_MGR_FT_KIND_DB, name, sizeof(name)), ORV_OK);
    EXPECT_STREQ(name, "hocdb.db");
    ASSERT_EQ(orv_mgr_ft_file_name("oplog", ORV_MGR_FT_KIND_LOG, name, sizeof(name)), ORV_OK);
    EXPECT_STREQ(name, "oplog.log");
    // The kind is checked at both ends: 3 and 0 are refused with 7, and no suffix is made up for
    // them.
    EXPECT_EQ(orv_mgr_ft_file_name("x", 3, name, sizeof(name)), 7u);
    EXPECT_EQ(orv_mgr_ft_file_name("x", 0, name, sizeof(name)), 7u);
}

TEST_F(MgrFt, RootIsCutAt4095AndCopiedOnlyWhole)
{
    std::string exact(4095, 'r');
    orv_mgr_ft_root_dir_set(exact.c_str());
    EXPECT_EQ(std::string(orv_mgr_ft_root_dir), exact);
    // 4099 characters, of which the first 4095 are kept; the tail is dropped without a status, as
    // the setter returns none.
    std::string longer = exact + "tail";
    orv_mgr_ft_root_dir_set(longer.c_str());
    EXPECT_EQ(std::string(orv_mgr_ft_root_dir), exact);

    orv_mgr_ft_root_dir_set("/some/root");
    // "/some/root" has 10 characters and needs 11 bytes with its terminator, so a size of 10 fails
    // and 11 is just enough. The fill with x shows which bytes the call wrote.
    char buf[11];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(orv_mgr_ft_root_dir_get(buf, 10), 22u); /* one byte short */
    // A refused copy zeroes the ten bytes it was given, so a caller that ignores the status reads
    // an empty string and not a cut path.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(buf[i], '\0') << i;
    EXPECT_EQ(orv_mgr_ft_root_dir_get(buf, 11), ORV_OK);
    EXPECT_STREQ(buf, "/some/root");
}

TEST_F(MgrFt, ClearRemovesTheDirectoryAndAcceptsNone)
{
    const orv_mgr_id_t id = 0x0200000000000007ull;
    EXPECT_EQ(orv_mgr_ft_clear_dir(id), ORV_OK);
    std::string d = dir_of(id);
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // With a file inside, a plain rmdir would fail; the clear has to empty the directory first.
    FILE *f = fopen((d + "/oplog.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(orv_mgr_ft_clear_dir(id), ORV_OK);
    struct stat st;
    EXPECT_NE(stat(d.c_str(), &st), 0);
}

TEST_F(MgrFt, RootComesFromTheOptionOrItsVariable)
{
    // Order of precedence: the built-in root when nothing is given, then the variable, and the
    // option over both.
    struct {
        const char *env;
        std::vector<std::string> args;
        const char *want;
    } cases[] = {
        {nullptr, {}, "/orvdb/mgr-ft"},
        {"/from/env", {}, "/from/env"},
        {"/from/env", {"--mgr-ft-dir", "/from/arg"}, "/from/arg"},
    };
    char *saved_prog = orv_progname; /* the set names the program after its argv */
    for (const auto &c : cases) {
        if (c.env)
            setenv("ORV_MGR_FT_DIR", c.env, 1);
        else
            unsetenv("ORV_MGR_FT_DIR");
        // The strings in words own the text and argv points into them, so words must not grow or
        // go away once argv is filled. The closing null matches what main receives.
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        orv_optset_t set;
        orv_optset_init(&set, (int)words.size(), argv.data());
        orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data());
        orv_getopt_mgr_ft_apply_auto(set.auto_opts);
        EXPECT_STREQ(orv_mgr_ft_root_dir, c.want) << (c.env ? c.env : "-");
        orv_optset_destroy(&set);
    }
    orv_progname = saved_prog;
    unsetenv("ORV_MGR_FT_DIR");
    /* Parsing applied every layer's options: back to the process's own. */
    orv_getopt_apply_auto(orv_test_runtime_optset()->auto_opts);
}

orv_freelist_get_proc_t saved_get;
// Put in place of the freelist's get, it makes every registration on a shutdown list fail for want
// of an entry.
void *no_entry(orv_freelist_t *, int, orv_bool_t, orv_uint32_t, const char *, int) { return nullptr; }

TEST_F(MgrFt, UnitEnvironmentsOpenOnceAndDatabasesVerify)
{
    orv_mgr_unit_t u = {};
    u.mgr_id = 0x0200000000000009ull;
    ASSERT_EQ(orv_shutdown_list_create(0, &u.shutdown_list), ORV_OK);
    ASSERT_EQ(orv_shutdown_list_create(0, &u.finalize_list), ORV_OK);
    ASSERT_EQ(orv_mgr_ft_context_init(&u), ORV_OK);

    /* A closing that cannot be registered leaves nothing open or kept. */
    saved_get = orv_shutdown_list_ent_freelist->get_proc;
    orv_shutdown_list_ent_freelist->get_proc = no_entry;
    // Starts as a non-null dummy, so finding null afterwards proves that the failed call cleared
    // it.
    DB_ENV *env = reinterpret_cast<DB_ENV *>(1);
    EXPECT_EQ(orv_mgr_ft_db_env_get(&u, &env), 5u);
    // The freelist serves the whole process, and the calls below must register their closings
    // again.
    orv_shutdown_list_ent_freelist->get_proc = saved_get;
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(u.ft_context.db_env, nullptr);

    DB_ENV *again = nullptr;
    ASSERT_EQ(orv_mgr_ft_db_env_get(&u, &env), ORV_OK);
    ASSERT_EQ(orv_mgr_ft_db_env_get(&u, &again), ORV_OK);
    EXPECT_EQ(env, again);
    ASSERT_EQ(orv_mgr_ft_log_env_get(&u, &again), ORV_OK);
    EXPECT_EQ(env, again); /* the same home: the wrapper's one environment */

    // The database has a list of its own so that it can be closed while its environment stays
    // open. The open keeps the address of db, which is how running the list sets it to null.
    orv_shutdown_list_t *dbs = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &dbs), ORV_OK);
    DB *db = nullptr;
    ASSERT_EQ(orv_mgr_ft_db_open("hocdb", ORV_MGR_FT_KIND_DB, DB_BTREE, env, nullptr, dbs, &db), ORV_OK);
    DBT key = {}, val = {};
    key.data = const_cast<char *>("key");
    key.size = 3;
    val.data = const_cast<char *>("value");
    val.size = 5;
    ASSERT_EQ(db->put(db, nullptr, &key, &val, 0), 0);
    orv_shutdown_list_run(dbs, 0); /* closes the database */
    EXPECT_EQ(db, nullptr);

    /* A database its owner closed before the list runs is not closed again. */
    ASSERT_EQ(orv_shutdown_list_create(0, &dbs), ORV_OK);
    ASSERT_EQ(orv_mgr_ft_db_open("blobdb", ORV_MGR_FT_KIND_DB, DB_BTREE, env, nullptr, dbs, &db), ORV_OK);
    // The close sets db to null, and the closing still registered on dbs finds nothing left to do;
    // an empty log shows it.
    ASSERT_EQ(orv_mgr_ft_db_close_p(&db, 0), ORV_OK);
    EXPECT_EQ(orv_test_logged([&] { orv_shutdown_list_run(dbs, 0); }), "");

    std::string home = dir_of(u.mgr_id);
    // The verifier is a separate process reading the file, so this comes after the close above.
    EXPECT_EQ(orv_test_run({"db5.3_verify", "-h", home, "hocdb.db"}).status, 0);
    EXPECT_EQ(orv_mgr_ft_db_remove("hocdb", ORV_MGR_FT_KIND_DB, env, 0), ORV_OK);
    EXPECT_EQ(orv_mgr_ft_db_remove("hocdb", ORV_MGR_FT_KIND_DB, env, 0), ORV_OK); /* gone counts as removed */
    // The last argument decides about a missing database: with 0 it is fine, with 1 it is answered
    // with 7.
    EXPECT_EQ(orv_mgr_ft_db_remove("hocdb", ORV_MGR_FT_KIND_DB, env, 1), 7u);

    orv_shutdown_list_run(u.shutdown_list, 0);
    orv_shutdown_list_run(u.finalize_list, 0); /* closes the environments */
}

TEST_F(MgrFt, EnvOpenCopiesItsPath)
{
    // Eight bytes cannot hold the path. The open then fails with 22 and leaves env null, so there
    // is nothing to close.
    char small[8];
    DB_ENV *env = nullptr;
    EXPECT_EQ(orv_mgr_ft_env_open(0x0200000000000003ull, nullptr, small, sizeof(small), &env), 22u);
    EXPECT_EQ(env, nullptr);
    char path[ORV_MGR_FT_PATH_MAX];
    ASSERT_EQ(orv_mgr_ft_env_open(0x0200000000000003ull, nullptr, path, sizeof(path), &env), ORV_OK);
    EXPECT_EQ(std::string(path), dir_of(0x0200000000000003ull));
    EXPECT_EQ(orv_mgr_ft_env_close_p(&env), ORV_OK);
    EXPECT_EQ(env, nullptr);
}

} // namespace
