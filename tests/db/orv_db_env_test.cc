/* Environments, databases, records, cursors and transactions, and the
 * timers that keep environments clean, on the injectable clock. */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cstring>
#include <fstream>

#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_timeout_internal.h"
#include "net/orv_sock.h"
#include "tests/db/orv_db_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"
#include "tests/common/orv_fake_clock.h"

namespace {

/* An environment's statistics counter, read while its service thread or
 * the cleaning timer may count (they add atomically). */
template <typename T> T counted(const T &counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }

using DbEnv = orv_db_test;

TEST_F(DbEnv, SamePathSharesOneHandleUntilTheLastClose)
{
    // The fixture's open_env() also stores the handle in env, which other helpers such as make_db
    // use.
    DB_ENV *a = open_env();
    DB_ENV *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_envopen(0, dir.path().c_str(), nullptr, &b));
    EXPECT_EQ(a, b);
    // A second open of the path adds a reference to the existing record, so each open needs its
    // own close.
    EXPECT_EQ(2, env_record()->refcnt);
    EXPECT_EQ(ORV_OK, orv_db_envclose(a));
    DB *db = make_db("still.db"); /* the environment is still open */
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    EXPECT_EQ(ORV_OK, orv_db_envclose(b));
    // The test has closed the last reference itself, so the fixture's pointer to it is dropped.
    env = nullptr;
    EXPECT_EQ(nullptr, orv_db_env_data_list);
    EXPECT_EQ(ORV_E_INVAL, orv_db_envclose(nullptr));
}

/* Whether another process can take the directory's lock file: 0 when it
 * can, 3 when the lock is held. */
int other_process_locks(const std::string &lock)
{
    // The check needs a second process: fcntl record locks belong to a process, so a request from
    // the test itself would not conflict with its own lock. A child doesn't inherit them across
    // fork.
    pid_t child = fork();
    if (child == 0) {
        int fd = open(lock.c_str(), O_WRONLY);
        struct flock fl = {};
        // With start and length left at zero the lock covers the whole file.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // _exit leaves without running the exit handlers and stream flushes copied from the test
        // process. A lock file that can't be opened also counts as 3.
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 3);
    }
    int st = 0;
    waitpid(child, &st, 0);
    return WEXITSTATUS(st);
}

TEST_F(DbEnv, OtherNamesOfTheDirectoryShareTheHandleAndKeepTheLock)
{
    /* A second environment on the same files would run recovery under the
     * first and, closed, drop the process's lock on the lock file. */
    DB_ENV *a = open_env();
    // Three spellings of one directory: a trailing slash, a dot, and a mix of doubled slashes and
    // dots. Each has to be reduced to the same name before the list of open environments is
    // searched.
    const std::string names[] = {dir.path() + "/", dir.path() + "/.", dir.path() + "//./"};
    std::vector<DB_ENV *> others;
    for (const auto &n : names) {
        DB_ENV *e = nullptr;
        ASSERT_EQ(ORV_OK, orv_db_envopen(0, n.c_str(), nullptr, &e)) << n;
        EXPECT_EQ(a, e) << n;
        others.push_back(e);
    }
    // The first open and the three other names make four references on one record.
    EXPECT_EQ(4, env_record()->refcnt);
    // The record keeps the plain name, whichever spelling came later.
    EXPECT_STREQ(dir.path().c_str(), env_record()->name);
    const std::string lock = dir.file("orv_db_env_lock.dat");
    for (DB_ENV *e : others)
        EXPECT_EQ(ORV_OK, orv_db_envclose(e));
    // Three of the four references are gone here. POSIX drops a process's record locks on a file
    // as soon as it closes any descriptor of that file, so closing one of the names must not close
    // the lock file.
    EXPECT_EQ(3, other_process_locks(lock)) << "the lock went with a close of another name";
    EXPECT_EQ(ORV_OK, orv_db_envclose(a));
    env = nullptr;
    EXPECT_EQ(nullptr, orv_db_env_data_list);
    EXPECT_EQ(0, other_process_locks(lock));
}

TEST_F(DbEnv, SecondOpenAskingForMoreLocksIsRefused)
{
    open_env();
    orv_db_lock_sizing_t have;
    ASSERT_EQ(ORV_OK, orv_db_env_lock_values_get(env, &have));
    // Locks and objects are one above what the environment has, while lockers stay equal. That
    // makes two values to complain about, hence the two log lines expected below.
    orv_db_lock_sizing_t more = {have.lk_locks + 1, have.lk_lockers, have.lk_objects + 1};
    orv_db_env_sizing_t sizing = {};
    sizing.lock_sizing = &more;
    DB_ENV *again = nullptr;
    orv_test_log_capture cap;
    EXPECT_EQ(ORV_E_INVAL, orv_db_envopen(0, dir.path().c_str(), &sizing, &again));
    EXPECT_EQ(nullptr, again);
    // The refused open must give back the reference it may have taken, or the environment would
    // stay open after its last close.
    EXPECT_EQ(1, env_record()->refcnt);
    int lines = 0;
    for (const auto &e : cap.syslog())
        lines += e.text.find("db: check_lock_sizing env") != std::string::npos;
    EXPECT_EQ(2, lines);
    /* asking for no more than it has shares the handle */
    sizing.lock_sizing = &have;
    EXPECT_EQ(ORV_OK, orv_db_envopen(0, dir.path().c_str(), &sizing, &again));
    EXPECT_EQ(env, again);
    EXPECT_EQ(ORV_OK, orv_db_envclose(again));
}

// The limits are checked as lower bounds, since the environment may end up with more than was
// asked for.
TEST_F(DbEnv, FirstOpenRaisesLockLimits)
{
    orv_db_lock_sizing_t want = {5000, 3000, 4000};
    orv_db_env_sizing_t sizing = {};
    sizing.lock_sizing = &want;
    open_env(&sizing);
    orv_db_lock_sizing_t got;
    ASSERT_EQ(ORV_OK, orv_db_env_lock_values_get(env, &got));
    EXPECT_GE(got.lk_locks, 5000u);
    EXPECT_GE(got.lk_lockers, 3000u);
    EXPECT_GE(got.lk_objects, 4000u);
}

TEST_F(DbEnv, RefusesFilesBadFlagsAndOtherProcesses)
{
    // The temporary stream is closed at the end of the statement, so the file exists with its
    // content before the open below.
    std::ofstream(dir.file("plain")) << "x";
    DB_ENV *e = nullptr;
    EXPECT_EQ(ORV_E_FILEIO_NOT_DIR, orv_db_envopen(0, dir.file("plain").c_str(), nullptr, &e));
    EXPECT_EQ(ORV_E_INVAL, orv_db_envopen(1, dir.path().c_str(), nullptr, &e));
    EXPECT_EQ(ORV_E_FILEIO_NO_FILE, orv_db_envopen(0, dir.file("missing").c_str(), nullptr, &e));

    /* Another process holds the directory's lock file. */
    std::string lock = dir.file("orv_db_env_lock.dat");
    // The pipe orders the two processes: the child writes its answer after trying the lock, and
    // the parent's read blocks until then. The open below therefore runs with the lock surely
    // held.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t child = fork();
    if (child == 0) {
        int fd = open(lock.c_str(), O_WRONLY | O_CREAT, 0666);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(go[1], &c, 1);
        // The child has to stay alive, because its lock ends with the process.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(go[0], &c, 1));
    ASSERT_EQ('y', c);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(521u, orv_db_envopen(0, dir.path().c_str(), nullptr, &e));
        bool said = false;
        for (const auto &m : cap.syslog())
            said |= m.text.find("Another process has the BDB environment open") != std::string::npos;
        EXPECT_TRUE(said);
    }
    // Killing the child releases its lock, and waiting for it makes sure that has happened before
    // open_env() needs the lock.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    /* Once open here, another process cannot take the lock. */
    open_env();
    child = fork();
    if (child == 0) {
        int fd = open(lock.c_str(), O_WRONLY);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // The child tries the file while the parent has the environment open; 3 is its sign that
        // the lock was refused.
        _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 3);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(3, WEXITSTATUS(st));
}

TEST(DbEnvSizing, CacheSplitAndTransactionCount)
{
    // Bytes are split into whole gigabytes and a rest: (3 << 30) + 5 gives 3 and 5. No size means
    // 262144 bytes, and a count of 0 means one cache. A negative count is refused. So is the
    // largest 64-bit size, whose gigabyte part of 2^34 - 1 would not fit into the 32-bit gb.
    const struct {
        orv_uint64_t bytes;
        orv_int32_t count;
        orv_status_t rc;
        orv_uint32_t gb, b;
        int n;
    } cases[] = {
        {0, 0, 0, 0, 262144, 1},
        {(3ull << 30) + 5, 0, 0, 3, 5, 1},
        {1ull << 20, 4, 0, 0, 1u << 20, 4},
        {0, -1, 7, 0, 0, 0},
        {~0ull, 0, 5, 0, 0, 0},
    };
    for (const auto &c : cases) {
        orv_db_env_sizing_t s = {};
        s.cache_bytes = c.bytes;
        s.cache_count = c.count;
        orv_uint32_t gb = 0, b = 0;
        int n = 0;
        ASSERT_EQ(c.rc, orv_db_env_cache_split(&s, &gb, &b, &n)) << c.bytes;
        // On a refusal the three outputs are not compared, so the zeros in those rows are fillers.
        if (c.rc == ORV_OK) {
            EXPECT_EQ(c.gb, gb);
            EXPECT_EQ(c.b, b);
            EXPECT_EQ(c.n, n);
        }
    }
    // The thread pool size is a setting of the whole process. It is read here and put back at the
    // end, so that later tests don't depend on this one.
    orv_uint32_t saved;
    orv_sock_get_thpool_size(&saved);
    orv_sock_set_thpool_size(8);
    orv_db_env_sizing_t s = {};
    // Without a count from the caller, the result follows the thread pool but doesn't go below 20:
    // a pool of 8 gives 20, one of 40 gives 40. A count of 64 in the sizing is taken as it is. A
    // null sizing behaves like an empty one.
    EXPECT_EQ(20u, orv_db_env_max_txns(&s));
    EXPECT_EQ(20u, orv_db_env_max_txns(nullptr));
    s.max_txns = 64;
    EXPECT_EQ(64u, orv_db_env_max_txns(&s));
    orv_sock_set_thpool_size(40);
    EXPECT_EQ(40u, orv_db_env_max_txns(nullptr));
    orv_sock_set_thpool_size(saved);
}

TEST_F(DbEnv, SizedOpenHandsTheValuesToBerkeleyDb)
{
    orv_uint32_t saved;
    orv_sock_get_thpool_size(&saved);
    orv_sock_set_thpool_size(8);
    orv_db_env_sizing_t s = {};
    s.cache_bytes = 4u << 20;
    open_env(&s);
    // The pool size matters while the environment is opened, so it can be restored before the
    // checks.
    orv_sock_set_thpool_size(saved);
    // gb starts at 1 so that the 0 expected below has to come from the call.
    u_int32_t tx = 0, gb = 1, b = 0;
    int n = 0;
    ASSERT_EQ(0, env->get_tx_max(env, &tx));
    EXPECT_EQ(20u, tx);
    ASSERT_EQ(0, env->get_cachesize(env, &gb, &b, &n));
    EXPECT_EQ(0u, gb);
    // Berkeley DB enlarges small caches for its own overhead, so the size read back may exceed the
    // 4 MB asked for.
    EXPECT_GE(b, 4u << 20);
    EXPECT_EQ(1, n);
}

/* ---- records --------------------------------------------------------------------------- */

using DbData = orv_db_test;

TEST_F(DbData, UserMemTooSmallGivesTheSizeNeeded)
{
    DB *db = make_db("a.db");
    put(db, "k", std::string(32, 'v'));
    char buf[16];
    DBT k = orv_db_test_dbt("k"), d = {};
    d.data = buf;
    d.ulen = sizeof(buf);
    // With DB_DBT_USERMEM the result goes into the caller's buffer of ulen bytes, and nothing has
    // to be freed.
    d.flags = DB_DBT_USERMEM;
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_db_get(db, nullptr, &k, &d, 0));
    // The call fails, but size reports the length of the record, so a caller can get a buffer of
    // that size and repeat the call as done here.
    EXPECT_EQ(32u, d.size);
    char big[64];
    d.data = big;
    d.ulen = sizeof(big);
    ASSERT_EQ(ORV_OK, orv_db_get(db, nullptr, &k, &d, 0));
    EXPECT_EQ(std::string(32, 'v'), std::string(big, d.size));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbData, MallocResultsAreExactBlocks)
{
    DB *db = make_db("a.db");
    put(db, "k", std::string(1000, 'z'));
    put(db, "empty", "");
    DBT k = orv_db_test_dbt("k"), d = {};
    d.flags = DB_DBT_MALLOC;
    ASSERT_EQ(ORV_OK, orv_db_get(db, nullptr, &k, &d, 0));
    ASSERT_EQ(1000u, d.size);
    EXPECT_EQ(std::string(1000, 'z'), std::string((char *)d.data, d.size));
    orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN); /* exactly that size */
    DBT e = orv_db_test_dbt("empty"), ed = {};
    ed.flags = DB_DBT_MALLOC;
    ASSERT_EQ(ORV_OK, orv_db_get(db, nullptr, &e, &ed, 0));
    // An empty record is found, yet there is no block: data is null and size 0. The status, not
    // the pointer, tells it from a missing key.
    EXPECT_EQ(nullptr, ed.data);
    EXPECT_EQ(0u, ed.size);
    DBT missing = orv_db_test_dbt("nope");
    EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_db_get(db, nullptr, &missing, &ed, 0));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbData, FlagsFromOtherVersionsAreRefusedBeforeAnyWork)
{
    DB *db = make_db("a.db");
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    DBT k = orv_db_test_dbt("k"), d = {};
    d.flags = 0x400; /* DB_DBT_USERMEM's old number, DB_DBT_USERCOPY here */
    EXPECT_EQ(ORV_E_INVAL, orv_db_get(db, nullptr, &k, &d, 0));
    d.flags = DB_DBT_MALLOC;
    EXPECT_EQ(ORV_E_INVAL, orv_db_get(db, nullptr, &k, &d, 0x1000)); /* the old DB_RMW */
    DBT nodata = {};
    EXPECT_EQ(ORV_E_INVAL, orv_db_get(db, nullptr, &k, &nodata, 0)); /* neither MALLOC nor USERMEM */
    EXPECT_EQ(ORV_E_INVAL, orv_db_put(db, nullptr, &k, &d, 0x16));
    // The refused calls did not even count as started, which shows that the flags are checked
    // before the statistics and before the database is touched.
    EXPECT_EQ(0u, counted(r->stats.get.started) + counted(r->stats.put.started) + counted(r->stats.txn_put.started));
    DB_TXN *txn = nullptr;
    // The environment may have begun transactions already, when the database was made, so the
    // counter is compared with its value from just before.
    orv_uint64_t begun = env_record()->stats.dbe_txn_begin.started;
    EXPECT_EQ(ORV_E_INVAL, orv_db_txn_begin(env, nullptr, 4, &txn)); /* the old DB_TXN_SYNC */
    EXPECT_EQ(begun, env_record()->stats.dbe_txn_begin.started);
    // The two flags are valid together when a transaction begins. Commit accepts DB_TXN_SYNC but
    // refuses DB_TXN_NOWAIT.
    ASSERT_EQ(ORV_OK, orv_db_txn_begin(env, nullptr, DB_TXN_SYNC | DB_TXN_NOWAIT, &txn));
    EXPECT_EQ(ORV_E_INVAL, orv_db_txn_commit(txn, DB_TXN_NOWAIT));
    DBC *c = nullptr;
    // The refused commit left the transaction alive: it is used for the cursors below and
    // committed at the end.
    EXPECT_EQ(ORV_E_INVAL, orv_db_cursor_open(db, txn, 8, &c)); /* the old DB_WRITECURSOR */
    ASSERT_EQ(ORV_OK, orv_db_cursor_open(db, txn, 0, &c));
    DBT ck = {}, cd = {};
    ck.flags = cd.flags = DB_DBT_MALLOC;
    EXPECT_EQ(ORV_E_INVAL, orv_db_cursor_get(c, DB_FIRST | 0x1000, &ck, &cd));
    EXPECT_EQ(ORV_E_INVAL, orv_db_cursor_get(c, 0x1f + 2, &ck, &cd));
    EXPECT_EQ(ORV_E_INVAL, orv_db_cursor_put(c, DB_KEYFIRST, &ck, &cd));
    EXPECT_EQ(ORV_E_INVAL, orv_db_cursor_del(c, 1));
    DBC *dup = nullptr;
    EXPECT_EQ(ORV_E_INVAL, orv_db_cursor_dup(c, 23, &dup)); /* the old DB_POSITION */
    ASSERT_EQ(ORV_OK, orv_db_cursor_dup(c, DB_POSITION, &dup));
    // The duplicate is a cursor of its own and needs its own close. Both cursors are closed before
    // the commit, since Berkeley DB wants a transaction's cursors closed before it ends.
    EXPECT_EQ(ORV_OK, orv_db_cursor_close(dup));
    EXPECT_EQ(ORV_OK, orv_db_cursor_close(c));
    EXPECT_EQ(ORV_OK, orv_db_txn_commit(txn, DB_TXN_SYNC));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbData, PutAndDeleteWithoutTransactionWarnAndCommit)
{
    DB *db = make_db("a.db");
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    orv_uint64_t commits = env_record()->stats.dbe_txn_commit.successful;
    DBT k = orv_db_test_dbt("k"), v = orv_db_test_dbt("value");
    {
        orv_test_log_capture cap;
        ASSERT_EQ(ORV_OK, orv_db_put(db, nullptr, &k, &v, 0));
        int warnings = 0;
        // Counts entries that begin with this text, so a warning with anything in front would not
        // match.
        for (const auto &e : cap.syslog())
            warnings += e.text.find("db: warning: orv_db_put() called with no transaction ID from") == 0;
        EXPECT_EQ(1, warnings);
    }
    // A put without a transaction counts twice, as txn_put for the wrapped call and as put for the
    // write inside it. Its own transaction adds one commit to the environment.
    EXPECT_EQ(1u, counted(r->stats.txn_put.successful));
    EXPECT_EQ(1u, counted(r->stats.put.successful));
    EXPECT_EQ(commits + 1, env_record()->stats.dbe_txn_commit.successful);
    EXPECT_EQ(ORV_E_DB_KEYEXIST, orv_db_put(db, nullptr, &k, &v, DB_NOOVERWRITE));
    // The refused overwrite counts as an unsuccessful txn_put, though ORV_E_DB_KEYEXIST is an
    // ordinary answer for the caller.
    EXPECT_EQ(1u, counted(r->stats.txn_put.unsuccessful));
    {
        orv_test_log_capture cap;
        ASSERT_EQ(ORV_OK, orv_db_del(db, nullptr, &k, 0));
        // The warning has to be the first entry of the capture; at() throws if nothing was logged
        // at all.
        EXPECT_NE(std::string::npos, cap.syslog().at(0).text.find("orv_db_del() called with no transaction ID"));
    }
    DBT d = {};
    d.flags = DB_DBT_MALLOC;
    EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_db_get(db, nullptr, &k, &d, 0));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbData, EveryCommitAsksForTheThresholdCheckpoint)
{
    EXPECT_EQ(128u, orv_db_auto_opts.ckpt_threshold_kbytes);
    DB *db = make_db("a.db");
    orv_uint64_t before = env_record()->stats.dbe_txn_checkpoint.successful;
    for (int i = 0; i < 3; i++)
        put(db, "k" + std::to_string(i), "v");
    // Three tiny records come nowhere near 128 KB of log, but the counter still rises by one per
    // put. It counts the requests that succeeded, not the checkpoints written.
    EXPECT_EQ(before + 3, env_record()->stats.dbe_txn_checkpoint.successful);
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbData, ClearDeletesEveryRecordInItsOwnTransaction)
{
    DB *db = make_db("a.db");
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    orv_uint64_t commits = env_record()->stats.dbe_txn_commit.successful;
    EXPECT_EQ(ORV_OK, orv_db_clear("test", env, "a.db", db, nullptr)); /* empty */
    // Clearing an empty database still begins and commits a transaction when the caller passes
    // none.
    EXPECT_EQ(commits + 1, env_record()->stats.dbe_txn_commit.successful);
    for (const char *key : {"c", "a", "b"})
        put(db, key, std::string("value-") + key);
    EXPECT_EQ(ORV_OK, orv_db_clear("test", env, "a.db", db, nullptr));
    EXPECT_EQ(3u, counted(r->stats.cursor_del.successful));
    /* the walk read them in key order: first, then next, next, and the end */
    EXPECT_EQ(3u + 1 + 1, counted(r->stats.cursor_get.started));
    DBT k = orv_db_test_dbt("a"), d = {};
    d.flags = DB_DBT_MALLOC;
    EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_db_get(db, nullptr, &k, &d, 0));
    /* in the caller's transaction, which an abort undoes */
    put(db, "x", "1");
    DB_TXN *txn = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_txn_begin_db(db, nullptr, 0, &txn));
    // With a transaction given, the clear must leave the commit to the caller. The abort that
    // follows can bring "x" back only because of that.
    EXPECT_EQ(ORV_OK, orv_db_clear(nullptr, env, "a.db", db, txn));
    EXPECT_EQ(ORV_OK, orv_db_txn_abort(txn));
    DBT x = orv_db_test_dbt("x");
    ASSERT_EQ(ORV_OK, orv_db_get(db, nullptr, &x, &d, 0));
    orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbData, CreateParametersRemoveAndTypes)
{
    open_env();
    orv_db_create_params_t p = {};
    // A record length belongs to queue and recno databases, so a hash database with one is
    // refused, while the queue below accepts 100.
    p.re_len = 7;
    DB *db = nullptr;
    EXPECT_EQ(ORV_E_INVAL, orv_db_create("h.db", DB_HASH, nullptr, env, &p, &db));
    EXPECT_EQ(nullptr, db);
    p.re_len = 100;
    ASSERT_EQ(ORV_OK, orv_db_create("q.db", DB_QUEUE, nullptr, env, &p, &db));
    u_int32_t re_len = 0;
    ASSERT_EQ(0, db->get_re_len(db, &re_len));
    EXPECT_EQ(100u, re_len);
    DBTYPE t;
    EXPECT_EQ(ORV_OK, orv_db_get_type(db, &t));
    EXPECT_EQ(DB_QUEUE, t);
    EXPECT_EQ(ORV_OK, orv_db_sync(db, 0));
    EXPECT_EQ(ORV_E_INVAL, orv_db_sync(db, 1));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    p = {};
    // DB_RMW is a flag for reads and has no meaning when a database is created.
    p.flags = DB_RMW;
    EXPECT_EQ(ORV_E_INVAL, orv_db_create("d.db", DB_BTREE, nullptr, env, &p, &db));
    // Removing a database that doesn't exist succeeds, so a cleanup can be repeated without a
    // check beforehand.
    EXPECT_EQ(ORV_OK, orv_db_remove(env, "never-there.db", 0));
    EXPECT_EQ(ORV_OK, orv_db_remove(env, "q.db", 0));
    EXPECT_NE(0, access(dir.file("q.db").c_str(), F_OK));
    // Opening doesn't create a missing file; that takes orv_db_create.
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_db_open("q.db", env, nullptr, &db));
    // Accepted type numbers start above 0, and 5 and 6 lie past their end. Type 3 below is
    // DB_RECNO.
    for (orv_uint32_t v : {0u, 5u, 6u})
        EXPECT_EQ(ORV_E_INVAL, orv_db_type_to_bdb(v, &t));
    EXPECT_EQ(ORV_OK, orv_db_type_to_bdb(3, &t));
    EXPECT_EQ(DB_RECNO, t);
}

TEST_F(DbData, OpenAndRenameKeepTheRecords)
{
    DB *db = make_db("a.db");
    put(db, "k", "v");
    // The handle is closed before the rename, as Berkeley DB doesn't rename a database that is
    // open.
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
    EXPECT_EQ(ORV_OK, orv_db_envrename(env, "a.db", "b.db", 0));
    // The nonzero flag is refused before anything is renamed, so the records are still in b.db for
    // the open below.
    EXPECT_EQ(ORV_E_INVAL, orv_db_envrename(env, "b.db", "c.db", 1));
    orv_uint32_t revsplit = 1;
    orv_db_open_params_t op = {&revsplit, nullptr, nullptr};
    ASSERT_EQ(ORV_OK, orv_db_open("b.db", env, &op, &db));
    DBT k = orv_db_test_dbt("k"), d = {};
    d.flags = DB_DBT_MALLOC;
    ASSERT_EQ(ORV_OK, orv_db_get(db, nullptr, &k, &d, 0));
    EXPECT_EQ("v", std::string((char *)d.data, d.size));
    orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

// The key points into a static ring of 16 slots, so it stays valid for the next 15 calls and is
// then overwritten. The ring index is unguarded, which limits the helper to one thread.
DBT key8(orv_uint32_t hi, orv_uint32_t lo)
{
    static orv_uint32_t store[16][2];
    static int next;
    orv_uint32_t *k = store[next++ % 16];
    k[0] = hi;
    k[1] = lo;
    DBT d = {};
    d.data = k;
    d.size = 8;
    return d;
}

TEST(DbKeys, ComparisonsOfEightByteKeys)
{
    // The first word decides: (1, 0) is greater than (0, 0xffffffff) although its second word is
    // smaller. The second word counts when the first ones are equal, as in (1, 5) against (1, 6).
    DBT a = key8(1, 0), b = key8(0, 0xffffffffu);
    EXPECT_EQ(1, orv_db_keys_cmp_u32_pair(nullptr, &a, &b));
    EXPECT_EQ(-1, orv_db_keys_cmp_u32_pair(nullptr, &b, &a));
    DBT c = key8(1, 5), d = key8(1, 6);
    EXPECT_EQ(-1, orv_db_keys_cmp_u32_pair(nullptr, &c, &d));
    EXPECT_EQ(0, orv_db_keys_cmp_u32_pair(nullptr, &c, &c));
    // The same eight bytes are the largest unsigned value and -1 as a signed one, so the two
    // comparison functions must order this pair in opposite ways.
    orv_uint64_t big = ~0ull, small = 1;
    DBT u1 = {}, u2 = {};
    u1.data = &big;
    u2.data = &small;
    u1.size = u2.size = 8;
    EXPECT_EQ(1, orv_db_keys_cmp_u64(nullptr, &u1, &u2));
    EXPECT_EQ(-1, orv_db_keys_cmp_int64(nullptr, &u1, &u2)); /* -1 < 1 */
    orv_uint32_t four = 7;
    DBT shortkey = {};
    shortkey.data = &four;
    shortkey.size = 4;
    orv_test_log_capture cap;
    // A key of the wrong size must not compare as equal, or two different records would be taken
    // for one. The log names which argument was wrong.
    EXPECT_NE(0, orv_db_keys_cmp_u32_pair(nullptr, &shortkey, &a));
    EXPECT_NE(std::string::npos, cap.syslog().at(0).text.find("invalid size of arg 1 in compare\n"));
}

/* ---- timers on the injectable clock ----------------------------------------------------------- */

/* The timeout services' clock, moved by hand (tests/common/orv_fake_clock.h). */
void advance(orv_uint32_t secs) { orv_fake_clock::advance_s_kicked(secs); }

// Checks the condition 50 times, 4 ms apart, so about 200 ms of real time. The fake clock stands
// still meanwhile; the wait gives other threads the chance to do something they should not.
template <typename F> bool stays(F cond)
{
    for (int i = 0; i < 50; i++) {
        if (!cond())
            return false;
        usleep(4000);
    }
    return true;
}

/* Returns once the service thread waits again: it holds th_lock while it
 * works, and a timer's signal that comes while it works is lost. The
 * timeout engine signals the timers due at once one after the other in
 * one pass under its lock, so that lock first: a signal of the pass that
 * woke the thread, still to come when the clock moves on, would wake it
 * at the later time (and a checkpoint 3 s after the last one is due). */
void settle(orv_db_env_data_t *r)
{
    // Taking and releasing the engine's lock waits for a running pass to end. The thread's lock
    // must come second: in the reverse order the pass could still signal the thread after the
    // check.
    orv_mutex_lock(&orv_sys_timeout_mutex);
    orv_mutex_unlock(&orv_sys_timeout_mutex);
    orv_mutex_lock(&r->th_lock);
    orv_mutex_unlock(&r->th_lock);
}

class DbTimers : public orv_db_test {
protected:
    // Optional because the fake clock may be built only after the wheel is off, and has to go
    // before the wheel is turned on again.
    std::optional<orv_fake_clock> clock_;
    void SetUp() override
    {
        /* Off the wheel, whose time never goes back: the heap compares
         * fire times with the injected clock alone. */
        orv_timeout_tw_enable_set(ORV_FALSE);
        // The clock is in place before the fixture's own SetUp, so timers armed from there on take
        // their times from it.
        clock_.emplace(3000);
        orv_db_test::SetUp();
    }
    void TearDown() override
    {
        // The exact reverse of SetUp: the environments close while the fake clock still runs, and
        // the wheel returns once that clock is gone.
        orv_db_test::TearDown();
        clock_.reset();
        orv_timeout_tw_enable_set(ORV_TRUE);
    }
};

TEST_F(DbTimers, DefaultCleaningVisitsEnvironmentsInTurn)
{
    // The test needs the global cleaner. With other options an environment gets a service thread
    // instead, as the two fixtures below do.
    ASSERT_TRUE(orv_db_env_global_clean);
    orv_test_tmpdir other;
    // Opened first, a is the older environment. The cleaner starts with the newest, so b is
    // visited before it.
    DB_ENV *a = open_env(), *b = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_envopen(0, other.path().c_str(), nullptr, &b));
    orv_db_env_data_t *ra = orv_db_env_data_of(a), *rb = orv_db_env_data_of(b);
    EXPECT_EQ(0, ra->thread_group.created); /* no service thread */
    auto cleaned = [](orv_db_env_data_t *r) { return counted(r->stats.dbe_log_clean.started); };
    /* The cleaner arms its next visit after cleaning, from the clock's
     * time then: the clock moves on only once it has. */
    auto rearmed = [] { return orv_timeout_is_enqueued(&orv_db_env_global_clean_tm) != ORV_FALSE; };
    /* first pass 2 s after the start: the newest environment first */
    advance(2);
    ASSERT_TRUE(orv_test_wait_until([&] { return cleaned(rb) == 1; }, 10));
    EXPECT_EQ(0u, cleaned(ra));
    ASSERT_TRUE(orv_test_wait_until(rearmed, 10));
    // One second lies between two visits of a pass. Counted from the start, b is cleaned at 2 s, a
    // at 3 s, nothing happens up to 302 s, and b has its second turn at 303 s.
    advance(1);
    ASSERT_TRUE(orv_test_wait_until([&] { return cleaned(ra) == 1; }, 10));
    ASSERT_TRUE(orv_test_wait_until(rearmed, 10));
    /* the pass ended: the next one starts 300 s later */
    advance(299);
    EXPECT_TRUE(stays([&] { return cleaned(rb) == 1 && cleaned(ra) == 1; }));
    advance(1);
    ASSERT_TRUE(orv_test_wait_until([&] { return cleaned(rb) == 2; }, 10));
    /* The count moves when the cleaning starts; the cleaner gives its
     * reference back after it and only then arms its next visit. */
    ASSERT_TRUE(orv_test_wait_until(rearmed, 10));
    // The cleaner's thread changes refcnt under this lock, so the test reads it under the same
    // lock and compares the copy afterwards.
    orv_mutex_lock(&orv_db_env_lock);
    const int refs = rb->refcnt;
    orv_mutex_unlock(&orv_db_env_lock);
    EXPECT_EQ(1, refs); /* the cleaner gave its reference back */
    // Closes the second environment here, since the fixture's env refers to the first.
    EXPECT_EQ(ORV_OK, orv_db_envclose(b));
}

// With cklock_always off, deadlocks are looked for by polling. The environment then gets its own
// service thread, and the global cleaner stays off.
class DbTimersPolling : public DbTimers {
    void adjust(orv_db_auto_opts_t *o) override { o->cklock_always = ORV_FALSE; }
};

TEST_F(DbTimersPolling, DeadlockPollEverySecond)
{
    ASSERT_FALSE(orv_db_env_global_clean);
    open_env();
    orv_db_env_data_t *r = env_record();
    EXPECT_EQ(1, r->thread_group.created);
    auto passes = [r] { return counted(r->stats.dbe_check_deadlock.started); };
    // The clock hasn't moved yet, so a pass now would mean that the thread runs on real time or
    // without its timer.
    EXPECT_TRUE(stays([&] { return passes() == 0; }));
    // The thread must be waiting before the clock moves, or the timer's signal is lost and the
    // wait below runs into its limit.
    settle(r);
    for (orv_uint64_t n = 1; n <= 3; n++) {
        advance(1);
        // Waits for exactly n passes, so a second pass within the same second makes the wait fail.
        ASSERT_TRUE(orv_test_wait_until([&] { return passes() == n; }, 10)) << n;
        settle(r);
    }
    /* the first wake-up also cleaned */
    EXPECT_EQ(1u, counted(r->stats.dbe_log_clean.successful));
}

// Both thresholds at 0 switch the checkpoints from log volume to time, which again calls for a
// service thread.
class DbTimersCheckpoints : public DbTimers {
    void adjust(orv_db_auto_opts_t *o) override
    {
        o->ckpt_threshold = 0;
        o->ckpt_threshold_kbytes = 0;
    }
};

TEST_F(DbTimersCheckpoints, TimeBasedCheckpointEveryFourSeconds)
{
    ASSERT_FALSE(orv_db_env_global_clean);
    open_env();
    orv_db_env_data_t *r = env_record();
    auto ckpts = [r] { return counted(r->stats.dbe_txn_checkpoint.started); };
    settle(r);
    advance(1); /* the first wake-up: a checkpoint, and one before the cleaning */
    ASSERT_TRUE(orv_test_wait_until([&] { return ckpts() == 2 && counted(r->stats.dbe_log_clean.started) == 1; }, 10));
    settle(r);
    // Four seconds count from the last checkpoint at second 1. At second 4 nothing is due, at
    // second 5 the third checkpoint comes, and at second 9 the fourth.
    advance(3);
    EXPECT_TRUE(stays([&] { return ckpts() == 2; }));
    advance(1);
    ASSERT_TRUE(orv_test_wait_until([&] { return ckpts() == 3; }, 10));
    settle(r);
    advance(4);
    ASSERT_TRUE(orv_test_wait_until([&] { return ckpts() == 4; }, 10));
    // cklock_always keeps its default in this fixture, so the service thread has no deadlocks to
    // poll for.
    EXPECT_EQ(0u, counted(r->stats.dbe_check_deadlock.started));
}

} // namespace

namespace {

class DbLogs : public orv_db_test {
    /* The service thread's first wake-up (a deadlock poll period after the
     * start) checkpoints and cleans the logs too: on a loaded machine it
     * came between the test's count of the logs and its archive list. Put
     * off past the test, which checkpoints and cleans itself. So is the
     * module's global cleaning, which starts 2 s after the start when
     * checkpoints go by threshold (a loaded machine's writes outlast that). */
    void adjust(orv_db_auto_opts_t *o) override
    {
        // Small log files, so that the test's 300 records of 4000 bytes (1.2 MB) fill more than
        // four of them and some become unneeded.
        o->log_max_bytes = 256 * 1024;
        o->cklock_interval = {3600, 0};
        o->ckpt_threshold = 0;
    }
};

// Counts the files with the shell instead of the archive call, so the two can be checked against
// each other. The name is in single quotes and must not contain one.
size_t log_files(const std::string &dir)
{
    std::string out;
    orv_db_test_run("ls '" + dir + "' | grep -c '^log\\.'", &out);
    return (size_t)atoi(out.c_str());
}

TEST_F(DbLogs, ArchiveListsAndCleaningDeletesUnneededLogs)
{
    DB *db = make_db("big.db");
    for (int i = 0; i < 300; i++)
        put(db, "key" + std::to_string(i), std::string(4000, (char)('a' + i % 26)));
    ASSERT_EQ(ORV_OK, orv_db_txn_checkpoint(env, 0, 0, DB_FORCE));
    // DB_FORCE writes a checkpoint even when nothing has changed since the last one, which is the
    // case for this second call.
    ASSERT_EQ(ORV_OK, orv_db_txn_checkpoint(env, 0, 0, DB_FORCE));
    EXPECT_EQ(ORV_E_INVAL, orv_db_txn_checkpoint(env, 0, 0, 2));
    size_t before = log_files(dir.path());
    ASSERT_GT(before, 2u);
    orv_db_log_archive_node_t *all = nullptr, *unneeded = nullptr;
    // DB_ARCH_LOG lists all log files, in use or not, so the number has to match the directory.
    // DB_ARCH_ABS further down lists the ones no longer needed, with absolute paths.
    ASSERT_EQ(ORV_OK, orv_db_log_archive(env, DB_ARCH_LOG, &all));
    size_t n = 0;
    for (auto *p = all; p != nullptr; p = p->next, n++)
        EXPECT_EQ(0, strncmp(p->name, "log.", 4)) << p->name;
    EXPECT_EQ(before, n);
    ASSERT_EQ(ORV_OK, orv_db_log_archive(env, DB_ARCH_ABS, &unneeded));
    ASSERT_NE(nullptr, unneeded);
    EXPECT_EQ('/', unneeded->name[0]);
    // Each list belongs to the caller and is freed by itself; the names go with it, so they are
    // checked before this.
    orv_db_log_archive_list_free(all);
    orv_db_log_archive_list_free(unneeded);
    EXPECT_EQ(ORV_E_INVAL, orv_db_log_archive(env, 2, &all));
    EXPECT_EQ(ORV_OK, orv_db_env_clean_log(env));
    size_t after = log_files(dir.path());
    EXPECT_LT(after, before);
    // The log file being written is still needed and has to survive the cleaning.
    EXPECT_GE(after, 1u);
    /* the records are all still there */
    DBT k = orv_db_test_dbt("key299"), d = {};
    d.flags = DB_DBT_MALLOC;
    ASSERT_EQ(ORV_OK, orv_db_get(db, nullptr, &k, &d, 0));
    EXPECT_EQ(4000u, d.size);
    orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

TEST_F(DbEnv, ShutdownListClosesDatabaseAndEnvironment)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
    DB_ENV *e = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_envopen(0, dir.path().c_str(), nullptr, &e));
    ASSERT_EQ(ORV_OK, orv_shutdown_proc(sl, nullptr, db_env_shutdown_auto, e));
    DB *db = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_create("s.db", DB_BTREE, nullptr, e, nullptr, &db));
    // Berkeley DB wants a database closed before its environment, and here the database is
    // registered after it. The test closes neither handle itself: the empty environment list after
    // the run shows that the last reference has gone.
    ASSERT_EQ(ORV_OK, orv_shutdown_proc(sl, nullptr, db_shutdown_auto, db));
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(nullptr, orv_db_env_data_list);
}

} // namespace

namespace {

/* Threads open the one environment (sharing its handle), write in their
 * own transactions to one database and close again; the last close
 * closes it, and every record is there afterwards. */
TEST_F(DbEnv, ThreadsShareOneEnvironmentAndDatabase)
{
    DB *db = make_db("shared.db");
    // The threads add their failures up here, and the main thread checks the sum once they have
    // been joined.
    std::atomic<int> failures{0};
    std::vector<orv_test_thread> threads;
    // The thread number is captured by value, as the loop variable changes while the threads run;
    // the rest is shared by reference and outlives the joins.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            DB_ENV *mine = nullptr;
            // Besides succeeding, the open must return the handle the fixture already holds;
            // another one would mean a second environment on the same files.
            if (orv_db_envopen(0, dir.path().c_str(), nullptr, &mine) != ORV_OK || mine != env) {
                failures++;
                return;
            }
            for (int i = 0; i < 50; i++) {
                // Keys such as "2/17" differ between threads, so none overwrites another's record:
                // 4 * 50 = 200 records. The key is stored as the value too, which lets the final
                // walk check each pair.
                std::string key = std::to_string(t) + "/" + std::to_string(i);
                DBT k = orv_db_test_dbt(key), v = orv_db_test_dbt(key);
                DB_TXN *txn = nullptr;
                orv_status_t rc = orv_db_txn_begin(mine, nullptr, 0, &txn);
                // Commit ends the transaction whether it succeeds or not, so a failed commit must
                // not reach the abort. The abort is for a failed put; after a failed begin txn is
                // still null and is left alone.
                if (rc == ORV_OK && (rc = orv_db_put(db, txn, &k, &v, 0)) == ORV_OK)
                    rc = orv_db_txn_commit(txn, DB_TXN_NOSYNC);
                else if (txn != nullptr)
                    orv_db_txn_abort(txn);
                /* a deadlock victim is aborted by the detector: try again */
                if (rc == ORV_E_DB_LOCK_DEADLOCK) {
                    // Stepping back cancels the loop's increment, so the same key is written again
                    // in a new transaction. A deadlock doesn't count as a failure.
                    i--;
                    continue;
                }
                failures += rc != ORV_OK;
            }
            failures += orv_db_envclose(mine) != ORV_OK;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    // The threads' references are all returned; the one left is the fixture's.
    EXPECT_EQ(1, env_record()->refcnt);
    DBC *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_cursor_open(db, nullptr, 0, &c));
    int n = 0;
    // n grows when the loop goes round, so the read that finds the end leaves through break
    // without being counted.
    for (orv_uint32_t op = DB_FIRST;; op = DB_NEXT, n++) {
        // Fresh descriptors for each read, because the blocks of the previous one are freed at the
        // end of the turn.
        DBT k = {}, d = {};
        k.flags = d.flags = DB_DBT_MALLOC;
        orv_status_t rc = orv_db_cursor_get(c, op, &k, &d);
        if (rc != ORV_OK) {
            EXPECT_EQ(ORV_E_DB_NOTFOUND, rc);
            break;
        }
        EXPECT_EQ(std::string((char *)k.data, k.size), std::string((char *)d.data, d.size));
        orv_free(k.data, k.size, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    EXPECT_EQ(200, n);
    // The cursor is closed before its database, since it can't outlive it.
    EXPECT_EQ(ORV_OK, orv_db_cursor_close(c));
    EXPECT_EQ(ORV_OK, orv_db_close(db, 0));
}

} // namespace
