/* The database set: names, the raw module, opening a directory, and
 * walking, searching and relinking a loaded set. */
#include <sys/stat.h>

#include "common/orv_fileio.h"
#include "rm/common/orv_rm_common.h"
#include "tests/db/orv_db_fixture.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"

namespace realm = orv_rm_dbraw_realm;

// Checks the three name lookups against each other. An id has a short name and a separate database
// name, as with snap and snapshotdb for id 4, so one cannot be derived from the other. The file
// name is the database name with .db added.
TEST(RmDbNames, IdsNameTheirDatabasesAndFiles)
{
    // Id 18 stands for no database. The fallback is a printable string, not null, and the database
    // name's differs from the other two.
    EXPECT_STREQ("unrecognized_db_id", orv_rm_db_id_to_name(18));
    EXPECT_STREQ("INVALID", orv_rm_db_id_to_db_name(18));
    EXPECT_STREQ("unrecognized_db_id", orv_rm_db_id_to_file_name(18));
    EXPECT_STREQ("snap", orv_rm_db_id_to_name(4));
    EXPECT_STREQ("snapshotdb", orv_rm_db_id_to_db_name(4));
    EXPECT_STREQ("snapshotdb.db", orv_rm_db_id_to_file_name(4));
    EXPECT_STREQ("hoc", orv_rm_db_id_to_name(ORV_RM_DB_ID_HOC));
    EXPECT_STREQ("dataccdb.db", orv_rm_db_id_to_file_name(ORV_RM_DB_ID_DATACC));
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        EXPECT_EQ(std::string(orv_rm_db_id_to_db_name(id)) + ".db", orv_rm_db_id_to_file_name(id));
}

// Starts of the raw module are counted: after two starts the first stop changes nothing, and the
// second also takes down the modules it runs on. The runtime has to be started before the module
// and stopped after it.
TEST(RmDbModule, TwoStartsOneStopKeepItUpTheLastStopsWhatItStarted)
{
    orv_test_runtime_start();
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_init());
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_init());
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_shutdown());
    EXPECT_TRUE(orv_rm_dbraw_initted());
    EXPECT_TRUE(orv_db_check_initted());
    EXPECT_TRUE(orv_fileio_check_initted());
    EXPECT_TRUE(orv_rm_common_check_initted());
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_shutdown());
    EXPECT_FALSE(orv_rm_dbraw_initted());
    // These three checks hold only while nothing else in the process keeps the modules started.
    EXPECT_FALSE(orv_db_check_initted());
    EXPECT_FALSE(orv_fileio_check_initted());
    EXPECT_FALSE(orv_rm_common_check_initted());
    /* On a shutdown list. */
    orv_shutdown_list_t *list = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &list));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_init_on_shutdown_list(list));
    EXPECT_TRUE(orv_rm_dbraw_initted());
    // Running the list performs the stop that matches the start made on it, so no separate
    // shutdown call follows.
    orv_shutdown_list_run(list, 0);
    EXPECT_FALSE(orv_rm_dbraw_initted());
    orv_test_runtime_stop();
}

using RmDbOpen = orv_rm_dbraw_test;

// With one database file missing the open fails, and the message labels it snapdb, which is
// neither the short name snap nor the database name snapshotdb.
TEST_F(RmDbOpen, OpenAllNamesTheSnapshotDatabaseSnapdb)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    std::string dir = empty_env("e", &env, &h);
    // Closes the environment before the file is removed. The directory string stays valid for the
    // second open.
    release();
    ASSERT_EQ(0, unlink((dir + "/snapshotdb.db").c_str()));
    orv_test_log_capture log;
    EXPECT_NE(ORV_OK, orv_rm_dbraw_open_env("tool", dir.c_str(), sl, &env, &h, nullptr, nullptr));
    EXPECT_TRUE(log.syslog_has("tool:snapdb: cannot open database \"snapshotdb.db\" for ")) << log.out();
    /* The ones before it are open, the rest not; the list closes them. */
    ASSERT_NE(nullptr, h);
    // The handles are returned even though the open failed, so a caller must check single handles
    // for null. They still belong to the shutdown list.
    EXPECT_NE(nullptr, (*h)[ORV_RM_DB_ID_VSM]);
    EXPECT_EQ(nullptr, (*h)[ORV_RM_DB_ID_SNAP]);
    EXPECT_EQ(nullptr, (*h)[ORV_RM_DB_ID_DATACC]);
}

// Creating the databases must succeed over an existing file of the wrong type, and the result must
// be a btree. The environment is opened without a list here, so the test closes it itself.
TEST_F(RmDbOpen, CreateAllReplacesAStaleFileOfAnotherType)
{
    std::string dir = subdir("stale");
    DB_ENV *env = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_envopen(0, dir.c_str(), nullptr, &env));
    DB *db = nullptr;
    // Leaves a hash database under the hoc database's file name. It is closed again first, so no
    // open handle stands in the way of its replacement.
    ASSERT_EQ(ORV_OK, orv_db_create("hocdb.db", DB_HASH, nullptr, env, nullptr, &db));
    ASSERT_EQ(ORV_OK, orv_db_close(db, 0));
    /* The handles live here: so does the list that closes them. */
    orv_rm_db_handles_t h = {};
    orv_shutdown_list_t *list = nullptr;
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &list));
    EXPECT_EQ(ORV_OK, orv_rm_util_db_create_all("tool", env, 0, list, &h));
    DBTYPE type;
    ASSERT_EQ(ORV_OK, orv_db_get_type(h[ORV_RM_DB_ID_HOC], &type));
    EXPECT_EQ(DB_BTREE, type);
    // Closing sets the handles to null, which matters because the list run below still refers to
    // the same array.
    EXPECT_EQ(ORV_OK, orv_rm_util_db_close_all("tool", &h));
    for (DB *d : h)
        EXPECT_EQ(nullptr, d);
    // The list has to run while the handle array is in scope and before the environment is closed,
    // since databases must not outlive their environment.
    orv_shutdown_list_run(list, 0);
    EXPECT_EQ(ORV_OK, orv_db_envclose(env));
}

// Opens the same directory with different out parameters and reads the environment's transaction
// statistics to see what each choice did. A transaction that is asked for is left to the caller,
// while one needed just for loading is ended inside the call.
TEST_F(RmDbOpen, WhatIsWantedDecidesTransactionAndLoad)
{
    std::string dir = subdir("realm");
    ASSERT_EQ(ORV_OK, realm::build(dir.c_str()));
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    DB_TXN *txn = nullptr;
    orv_rm_dbraw_set_t *set = nullptr;

    /* Environment and handles: no transaction. */
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("tool", dir.c_str(), sl, &env, &h, nullptr, nullptr));
    ASSERT_NE(nullptr, env);
    for (DB *d : *h)
        EXPECT_NE(nullptr, d);
    /* Opening the databases takes one transaction each: the base. */
    DB_TXN_STAT *ts = nullptr;
    ASSERT_EQ(0, env->txn_stat(env, &ts, 0));
    // The later checks compare with this number directly, which works because an open after
    // release() starts its counts afresh. Otherwise the next count would be twice the base plus
    // one.
    const u_int32_t base = ts->st_nbegins;
    EXPECT_EQ(0u, ts->st_nactive);
    // The statistics block is allocated by the database library for the caller, who has to free it
    // after each query.
    orv_db_free(ts);
    release();

    /* A transaction and no set: begun, nothing loaded, left open. */
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("tool", dir.c_str(), sl, &env, &h, &txn, nullptr));
    ASSERT_NE(nullptr, txn);
    ASSERT_EQ(0, env->txn_stat(env, &ts, 0));
    EXPECT_EQ(base + 1, ts->st_nbegins);
    EXPECT_EQ(1u, ts->st_nactive);
    orv_db_free(ts);
    // The caller owns this transaction and must end it before release() closes the environment
    // beneath it.
    EXPECT_EQ(ORV_OK, orv_db_txn_abort(txn));
    release();

    /* A set and no transaction: loaded, the transaction aborted. */
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("tool", dir.c_str(), sl, &env, &h, nullptr, &set));
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(0, env->txn_stat(env, &ts, 0));
    EXPECT_EQ(base + 1, ts->st_nbegins);
    EXPECT_EQ(0u, ts->st_nactive);
    // One abort in total also shows that opening the databases aborted nothing.
    EXPECT_EQ(1u, ts->st_naborts);
    orv_db_free(ts);
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        orv_uint32_t n = 0;
        // The generic walk passes untyped entries, so the id given to get_next must be the one the
        // list was fetched with.
        for (void *e = orv_rm_dbraw_get_db(id, set); e != nullptr; e = orv_rm_dbraw_get_next(id, e))
            n++;
        EXPECT_EQ(realm::counts[id], n) << orv_rm_db_id_to_name(id);
    }
    EXPECT_EQ(nullptr, orv_rm_dbraw_get_db(18, set));
    /* The map-hint tool's walk: bricks with their storage indices. */
    orv_uint64_t index_sum = 0;
    for (void *e = orv_rm_dbraw_first_record(ORV_RM_DB_ID_BRICK, set); e != nullptr;
         e = orv_rm_dbraw_next_record(ORV_RM_DB_ID_BRICK, e))
        index_sum += ((orv_rm_dbraw_brick_entry_t *)e)->data.brick_storage_index;
    // The sum is 515. A brick left out or visited twice would change it.
    EXPECT_EQ(101u + 102 + 103 + 104 + 105, index_sum);
    /* Running the list frees the set and closes everything. */
    release();
    orv_shutdown_list_t *list = nullptr;
    // A separate list shows the cleanup without the fixture's own release(). After the run, env, h
    // and set point at things that are gone, and the next open overwrites the first two.
    ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &list));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("tool", dir.c_str(), list, &env, &h, nullptr, &set));
    orv_shutdown_list_run(list, 0);
    /* The directory is free again: another open succeeds. */
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_open_env("tool", dir.c_str(), sl, &env, &h, nullptr, nullptr));
}

// The out parameters start as non-null values, so the checks show that a failed open clears them.
// The transaction is passed as null because it is optional.
TEST_F(RmDbOpen, AMissingDirectoryIsReportedWithTheOutsNull)
{
    DB_ENV *env = (DB_ENV *)1;
    orv_rm_db_handles_t *h = (orv_rm_db_handles_t *)1;
    orv_rm_dbraw_set_t *set = (orv_rm_dbraw_set_t *)1;
    orv_test_log_capture log;
    EXPECT_NE(ORV_OK, orv_rm_dbraw_open_env("tool", tmp.file("none").c_str(), sl, &env, &h, nullptr, &set));
    EXPECT_EQ(nullptr, env);
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(nullptr, set);
    EXPECT_NE(std::string::npos, log.out().find("tool: cannot open db_env \"" + tmp.file("none") + "\": "));
}

// Follows a loaded set through its stages: lookups find nothing before indexing, flagged entries
// stay out of the index, and relinking rebuilds the lists in key order without them.
TEST_F(RmDbOpen, LookupsWaitForTheIndexAndRelinkingSortsAndDropsDeleted)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("realm", &env, &h);
    ASSERT_NE(nullptr, set);
    orv_brickset_id_t one = 1;
    // Brickset 1 is in the list already. Null here means that the set is not indexed yet, not that
    // the record is missing, so callers must index first.
    EXPECT_EQ(nullptr, orv_rm_dbraw_lookup(ORV_RM_DB_ID_BRICKSET, set, &one));

    /* Reverse the brick list and mark the third brick deleted. */
    auto *b = (orv_rm_dbraw_brick_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BRICK, set);
    orv_rm_dbraw_brick_entry_t *rev = nullptr;
    while (b != nullptr) {
        // The next pointer is saved before it is overwritten. The bricks 1, 2, 3, 4, 5 become 5,
        // 4, 3, 2, 1.
        auto *n = b->next;
        b->next = rev;
        rev = b;
        b = n;
    }
    // The set's old head is now the tail, so without this line the set would hold a list of one
    // brick.
    set->db[ORV_RM_DB_ID_BRICK].entries = rev;
    // Brick 3 is the middle of five, hence the third entry in either direction.
    rev->next->next->flags |= ORV_RM_DBRAW_ENTRY_F_NOINDEX;
    orv_brick_serial_t deleted;
    memcpy(deleted, rev->next->next->key, 32);
    /* The dropped entry is freed by the test: it leaves every list. */
    auto *dropped = rev->next->next;

    char msg[256];
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_all(set, msg, sizeof(msg)));
    EXPECT_EQ(1u, set->indexed);
    auto *found = (orv_rm_dbraw_brickset_entry_t *)orv_rm_dbraw_lookup(ORV_RM_DB_ID_BRICKSET, set, &one);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1u, found->key);
    // The flagged brick is still linked in the list at this point, but lookups no longer find it.
    EXPECT_EQ(nullptr, orv_rm_dbraw_lookup(ORV_RM_DB_ID_BRICK, set, deleted));
    EXPECT_EQ(nullptr, orv_rm_dbraw_lookup(18, set, &one));
    void *k = nullptr, *d = nullptr;
    orv_rm_dbraw_entry_key_data(ORV_RM_DB_ID_BRICKSET, found, &k, &d);
    // The key is the first member of the entry, so its address equals that of the entry itself.
    EXPECT_EQ((void *)found, k);
    EXPECT_EQ((void *)&found->data, d);
    // An unknown id must overwrite both outs with null, since k and d still hold the pointers from
    // the call before.
    orv_rm_dbraw_entry_key_data(18, found, &k, &d);
    EXPECT_EQ(nullptr, k);
    EXPECT_EQ(nullptr, d);

    // Turns 5, 4, 3, 2, 1 with brick 3 flagged into 1, 2, 4, 5. The dropped entry is unlinked but
    // not freed.
    orv_rm_dbraw_relink_sorted(set);
    std::vector<std::string> keys;
    for (auto *e = (orv_rm_dbraw_brick_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BRICK, set); e != nullptr;
         e = orv_rm_dbraw_brick_next(e))
        keys.emplace_back((const char *)e->key);
    EXPECT_EQ((std::vector<std::string>{"BRICK-00000000000001", "BRICK-00000000000002", "BRICK-00000000000004",
                                         "BRICK-00000000000005"}), keys);
    // The list free follows next pointers. Cutting this one first keeps it from freeing bricks
    // that are still in the set and will be freed with it.
    dropped->next = nullptr;
    orv_rm_dbraw_brick_list_free(dropped);
    /* The composite-keyed lookups. */
    orv_rm_datacc_key_t dk = {2, (2ull << 56) | 2};
    ASSERT_NE(nullptr, orv_rm_dbraw_datacc_lookup(set, &dk));
    // These lookups come after the relinking, so they also show that the index still works once
    // the lists have been rebuilt.
    EXPECT_EQ(2u, orv_rm_dbraw_datacc_lookup(set, &dk)->data.correctable_error_count);
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = 0xc0a80002u;
    ASSERT_NE(nullptr, orv_rm_dbraw_clientaddr_lookup(set, &a));
    EXPECT_EQ((7ull << 56) | 2, orv_rm_dbraw_clientaddr_lookup(set, &a)->data.client_id);
}
