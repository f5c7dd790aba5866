/* Loading databases into a set, indexing it, and the brickset recount. */
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/orv_mem.h"
#include "net/orv_net_addr.h"
#include "tests/db/orv_db_fixture.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"

namespace realm = orv_rm_dbraw_realm;

using RmDbLoad = orv_rm_dbraw_test;

namespace {

// Pushes a zeroed entry onto the front of one database's list, so a list built here runs from the
// newest entry to the oldest. The type and the id are given separately and the cast ties them
// together unchecked: a caller must name the entry type that belongs to that id, because the set's
// walks and frees go by the id alone.
template <typename E> E *new_entry(orv_rm_dbraw_set_t *set, orv_uint32_t id)
{
    auto *e = (E *)orv_malloc_zero(sizeof(E), ORV_MEM_POOL_ID__ORV_MAIN);
    // The old head must be saved in the new entry before the head is replaced, or the entries
    // added earlier would be lost. Pushing brick 3 and then brick 12 gives the list 12, 3.
    e->next = (E *)set->db[id].entries;
    set->db[id].entries = e;
    return e;
}

// Reads a whole file in binary mode, so zero bytes and line ends come through unchanged. A file
// that cannot be opened gives an empty string, not an error.
std::string file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

// Loads databases that exist but hold no records, first one alone and then the whole set, and
// expects success with null lists. Having nothing to index also counts as indexed.
TEST_F(RmDbLoad, EmptyDatabasesLoadAsNullListsAndIndex)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    // The pointer starts as a non-null value so that the null check below passes only if the
    // loader writes the out parameter itself.
    orv_rm_dbraw_brick_entry_t *list = (orv_rm_dbraw_brick_entry_t *)1;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_brick_load("t", env, (*h)[ORV_RM_DB_ID_BRICK], nullptr, &list));
    EXPECT_EQ(nullptr, list);
    orv_rm_dbraw_set_t set;
    // The set is filled with a non-zero pattern for the same reason: read_all has to initialise
    // each list head and cannot rely on a caller that zeroed the set.
    memset(&set, 0xee, sizeof(set));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_read_all("t", env, h, nullptr, &set));
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        EXPECT_EQ(nullptr, set.db[id].entries);
    char msg[64];
    // The buffer is uninitialised here, so the empty string expected below shows that the indexer
    // terminates the message on success too.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_index_entry(&set, msg, sizeof(msg)));
    EXPECT_EQ(1u, set.indexed);
    EXPECT_STREQ("", msg);
}

// A list free accepts null and otherwise follows the next pointers to the end, so callers need no
// check before freeing an empty list.
TEST_F(RmDbLoad, ListFreesTakeNullAndWholeChains)
{
    orv_rm_dbraw_dhcp_lease_list_free(nullptr);
    orv_rm_dbraw_dhcp_lease_t *chain = nullptr;
    for (orv_uint32_t i = 0; i < 3; i++) {
        auto *l = (orv_rm_dbraw_dhcp_lease_t *)orv_malloc_zero(sizeof(*chain), ORV_MEM_POOL_ID__ORV_MAIN);
        l->lease_no = i;
        // Links at the front, which leaves the leases in the order 2, 1, 0 and makes chain the
        // head that frees all three.
        l->next = chain;
        chain = l;
    }
    /* The leak check of the run finds what is left. */
    orv_rm_dbraw_dhcp_lease_list_free(chain);
    orv_rm_dbraw_brick_list_free(nullptr);
    orv_rm_dbraw_clientaddr_list_free(nullptr);
}

// A record whose key has the wrong length fails the load of its database, and that failure in turn
// fails the load of the whole set. Both levels write a line of their own: the inner one gives the
// sizes, the outer one names the database.
TEST_F(RmDbLoad, AShortConfigKeyFailsTheLoadAndLeavesTheSetEmpty)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    orv_uint8_t key[32];
    realm::key32("rm-db-version", key);
    orv_uint32_t v = 5460;
    // This hoc record has a full 32-byte key, yet its list is expected to be null at the end as
    // well: a failed read_all leaves no partly filled set behind.
    orv_rm_dbraw_test_put(env, (*h)[ORV_RM_DB_ID_HOC], key, 32, &v, 4);
    realm::key32("a-key-of-thirty-one-characters", key);
    orv_uint8_t value[128] = {};
    // Stores 31 of the buffer's 32 bytes as the key, which is the length the message below
    // reports.
    orv_rm_dbraw_test_put(env, (*h)[ORV_RM_DB_ID_CONFIG], key, 31, value, 128);

    orv_test_log_capture log;
    orv_rm_dbraw_config_entry_t *list = nullptr;
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_config_load("t", env, (*h)[ORV_RM_DB_ID_CONFIG], nullptr, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_TRUE(log.syslog_has("t: bad key size: got 31 expected 32: ")) << log.out();
    orv_rm_dbraw_set_t set = {};
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_read_all("t", env, h, nullptr, &set));
    EXPECT_TRUE(log.syslog_has("t: cannot read database config: ")) << log.out();
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        EXPECT_EQ(nullptr, set.db[id].entries);
}

// Contrasts two kinds of value. The hoc and blob loaders take a value of zero length and represent
// it as a null pointer, so code reading those entries must expect null data. A brickset value has
// a fixed width, and a different length is an error.
TEST_F(RmDbLoad, ValuesOfTheWrongLengthAndEmptyRawValues)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    orv_uint8_t key[32];
    realm::key32("empty", key);
    orv_rm_dbraw_test_put(env, (*h)[ORV_RM_DB_ID_HOC], key, 32, "", 0);
    orv_rm_dbraw_test_put(env, (*h)[ORV_RM_DB_ID_BLOB], key, 32, "", 0);
    orv_rm_dbraw_hoc_entry_t *hoc = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hoc_load("t", env, (*h)[ORV_RM_DB_ID_HOC], nullptr, &hoc));
    ASSERT_NE(nullptr, hoc);
    EXPECT_EQ(nullptr, hoc->data.data);
    EXPECT_EQ(0u, hoc->data.len);
    // A list loaded on its own belongs to the caller, not to a set, and needs the free function of
    // its own type.
    orv_rm_dbraw_hoc_list_free(hoc);
    orv_rm_dbraw_blob_entry_t *blob = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blob_load("t", env, (*h)[ORV_RM_DB_ID_BLOB], nullptr, &blob));
    ASSERT_NE(nullptr, blob);
    EXPECT_EQ(nullptr, blob->data.data);
    orv_rm_dbraw_blob_list_free(blob);

    /* A fixed record shorter or longer than its width. */
    struct {
        // The two wrong lengths fail at different points, hence the two status codes. With 112
        // bytes expected, 100 bytes can be read and are then rejected by the size check, while 120
        // bytes do not fit the buffer and the read itself fails.
        size_t len;
        orv_status_t want;
        const char *line;
    } const rows[] = {
        {100, ORV_E_RM_UTIL_DB_DAMAGED, "t: bad value size: got 100 expected 112: "},
        {120, ORV_E_BUF_TOO_SMALL, "t: failed reading database: "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.len);
        orv_uint32_t id = 7;
        orv_uint8_t bytes[128] = {};
        // Both rows write id 7, so the second put has to replace the first for the 120-byte value
        // to be the one the loader meets.
        orv_rm_dbraw_test_put(env, (*h)[ORV_RM_DB_ID_BRICKSET], &id, 4, bytes, r.len);
        // A fresh capture per row keeps a line logged for the previous row from satisfying this
        // one.
        orv_test_log_capture log;
        orv_rm_dbraw_brickset_entry_t *list = nullptr;
        EXPECT_EQ(r.want, orv_rm_dbraw_brickset_load("t", env, (*h)[ORV_RM_DB_ID_BRICKSET], nullptr, &list));
        EXPECT_EQ(nullptr, list);
        EXPECT_TRUE(log.syslog_has(r.line)) << log.out();
    }
}

// A key that cannot be decoded as an address fails the load with two messages, one from the
// address decoding and one naming the record type. The stored value has the proper 8 bytes, so the
// key is what fails.
TEST_F(RmDbLoad, AClientaddrKeyThatIsNoAddressNamesItsRecordType)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    orv_uint8_t key[8] = {77, 0, 0, 0, 1, 2, 3, 4};
    orv_uint64_t client = 5;
    orv_rm_dbraw_test_put(env, (*h)[ORV_RM_DB_ID_CLIENTADDR], key, sizeof(key), &client, 8);
    orv_test_log_capture log;
    orv_rm_dbraw_clientaddr_entry_t *list = nullptr;
    // The test accepts whatever error the decoding returns and pins just the messages and the null
    // list.
    EXPECT_NE(ORV_OK, orv_rm_dbraw_clientaddr_load("t", env, (*h)[ORV_RM_DB_ID_CLIENTADDR], nullptr, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_TRUE(log.syslog_has("t: problem net_addr ")) << log.out();
    EXPECT_TRUE(log.syslog_has("t: failed unmarshalling database key (orv_rmm_clientaddr_db_entry): ")) << log.out();
}

TEST_F(RmDbLoad, AClientaddrKeyWithBytesAfterItsAddressIsABadKeySize)
{
    /* The writer stores under the address's own bytes: a longer key read
     * as it is would be written back as a second record of the address. */
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    orv_net_addr_t addr = {};
    addr.type = ORV_NET_ADDR_TYPE_IPV4;
    addr.u.ipv4.addr = 0x0100007f;
    orv_otw_t *wire = nullptr;
    size_t wire_len = 0;
    // Marshalling gives the exact bytes an address is stored under. The buffer it returns is the
    // caller's, so it is copied into key and then freed with its length.
    ASSERT_EQ(ORV_OK, _orv_net_addr_t_marshall_buf(&addr, &wire, &wire_len, ORV_FILE_LINE));
    std::string key((const char *)wire, wire_len);
    orv_free(wire, wire_len, ORV_MEM_POOL_ID__ORV_MAIN);
    const orv_uint64_t client = 5;
    DB *db = (*h)[ORV_RM_DB_ID_CLIENTADDR];
    orv_rm_dbraw_test_put(env, db, key.data(), key.size(), &client, 8);
    orv_rm_dbraw_clientaddr_entry_t *list = nullptr;
    // The control case: the exact key loads, and the entry remembers how long the stored key was.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_clientaddr_load("t", env, db, nullptr, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(key.size(), list->key_stored_len);
    orv_rm_dbraw_clientaddr_list_free(list);

    // The length is passed to the string constructor explicitly, and the result is four bytes
    // longer than the marshalled address. The good record stays in the database beside this one,
    // so the null list below shows that one bad key fails the whole load.
    const std::string longer = key + std::string("\x01\x02\x03\x04", 4);
    orv_rm_dbraw_test_put(env, db, longer.data(), longer.size(), &client, 8);
    orv_test_log_capture log;
    list = nullptr;
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_clientaddr_load("t", env, db, nullptr, &list));
    EXPECT_EQ(nullptr, list);
    // The expected size is that of the address's own marshalled form, not a constant, so the line
    // is built from the two lengths.
    const std::string line = "t: bad key size: got " + std::to_string(longer.size()) + " expected " +
                             std::to_string(key.size()) + ": ";
    EXPECT_TRUE(log.syslog_has(line.c_str())) << log.out();
}

// Indexing refuses two entries with the same key unless one carries the no-index flag. The same
// set is indexed three times, which shows that indexing can be repeated after a failure and after
// a success.
TEST_F(RmDbLoad, DuplicateKeysAreReportedUnlessMarkedDeleted)
{
    orv_rm_dbraw_set_t set = {};
    for (int i = 0; i < 2; i++)
        new_entry<orv_rm_dbraw_brickset_entry_t>(&set, ORV_RM_DB_ID_BRICKSET)->key = 7;
    char msg[256];
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_index_entry(&set, msg, sizeof(msg)));
    EXPECT_EQ(0u, set.indexed);
    // Compares the first 25 characters, up to and including the space after the colon. What
    // follows is left open.
    EXPECT_EQ(0, strncmp("duplicate brickset id 7: ", msg, 25)) << msg;
    ((orv_rm_dbraw_brickset_entry_t *)set.db[ORV_RM_DB_ID_BRICKSET].entries)->flags = ORV_RM_DBRAW_ENTRY_F_NOINDEX;
    // The entry at the head of the list is now flagged, so one entry with key 7 remains to be
    // indexed. The old message has to be cleared as well.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_index_entry(&set, msg, sizeof(msg)));
    EXPECT_STREQ("", msg);
    EXPECT_EQ(1u, set.indexed);
    /* An earlier database in the visiting order is reported first. */
    for (int i = 0; i < 2; i++)
        new_entry<orv_rm_dbraw_alias_entry_t>(&set, ORV_RM_DB_ID_ALIAS)->key = 9;
    // Brings the unflagged entries with key 7 back to two, so both databases now hold a duplicate
    // and the message shows which was visited first.
    new_entry<orv_rm_dbraw_brickset_entry_t>(&set, ORV_RM_DB_ID_BRICKSET)->key = 7;
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_index_entry(&set, msg, sizeof(msg)));
    EXPECT_EQ(0, strncmp("duplicate alias id ", msg, 19)) << msg;
    orv_rm_dbraw_free(&set);
}

// Recounts one brickset from its bricks and compares the total, the width and the current spares
// with the expected T, W2 and C2. In the first row the stored width 4 rises to 5 with eight bricks
// in state 6. In the third, with two such bricks, it stays 4.
TEST_F(RmDbLoad, TheRecountFollowsTheBricksOfEachBrickset)
{
    struct {
        orv_uint32_t T, N, D, S, W, V;
        orv_uint32_t stored_T, stored_W, stored_C;
        orv_uint32_t W2, C2;
        bool changed;
    } const rows[] = {
        {10, 8, 1, 2, 4, 1, 0, 4, 0, 5, 2, true},
        {10, 8, 1, 2, 4, 0, 0, 4, 0, 5, 2, true},
        {10, 2, 1, 2, 4, 1, 0, 4, 0, 4, 2, true},
        {10, 2, 1, 2, 4, 1, 10, 4, 2, 4, 2, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.N * 10 + r.V);
        orv_rm_dbraw_set_t set = {};
        auto *bs = new_entry<orv_rm_dbraw_brickset_entry_t>(&set, ORV_RM_DB_ID_BRICKSET);
        bs->key = 3;
        bs->data.num_spares = r.S;
        bs->data.max_width = r.stored_W;
        bs->data.brickset_volume_count = r.V;
        bs->data.num_osds_total = r.stored_T;
        bs->data.cur_spares = r.stored_C;
        for (orv_uint32_t i = 0; i < r.T; i++) {
            auto *b = new_entry<orv_rm_dbraw_brick_entry_t>(&set, ORV_RM_DB_ID_BRICK);
            snprintf((char *)b->key, 32, "B%u", i);
            b->data.brick_type = 1;
            b->data.set_id = 3;
            // Splits the bricks by index. With N 8 and D 1, bricks 0 to 7 get state 6, brick 8
            // gets 9 and brick 9 gets 7. The total counts all ten whatever their state.
            b->data.brick_state = i < r.N ? 6 : i < r.N + r.D ? 9 : 7;
        }
        /* Neither a brick outside any brickset nor one storing no objects counts. */
        auto *loose = new_entry<orv_rm_dbraw_brick_entry_t>(&set, ORV_RM_DB_ID_BRICK);
        // This brick keeps the zero set_id of its zeroed entry, so it belongs to no brickset. The
        // next one names brickset 3 but has brick_type 2. Counting either would make the total 11
        // instead of 10.
        memcpy(loose->key, "LOOSE", 6);
        loose->data.brick_type = 1;
        loose->data.brick_state = 6;
        auto *other = new_entry<orv_rm_dbraw_brick_entry_t>(&set, ORV_RM_DB_ID_BRICK);
        memcpy(other->key, "OTHER", 6);
        other->data.brick_type = 2;
        other->data.set_id = 3;
        other->data.brick_state = 6;
        ASSERT_EQ(ORV_OK, orv_rm_dbraw_brickset_recompute_num_osds("t", ORV_LOG_ERR, 0, &set));
        EXPECT_EQ(r.T, bs->data.num_osds_total);
        EXPECT_EQ(r.W2, bs->data.max_width);
        EXPECT_EQ(r.C2, bs->data.cur_spares);
        // The changed flag is set when a stored number differs from the recount. The last row
        // already stores 10, 4 and 2, so its entry must stay unflagged.
        EXPECT_EQ(r.changed, (bs->flags & ORV_RM_DBRAW_ENTRY_F_CHANGED) != 0);
        orv_rm_dbraw_free(&set);
    }
}

// Ties the fixture to the recount: the numbers stored in its bricksets must be the ones the
// recount arrives at. Someone changing the fixture's bricks has to keep the brickset records in
// step.
TEST_F(RmDbLoad, TheFixtureRealmsBricksetsAgreeWithItsBricks)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("realm", &env, &h);
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_brickset_recompute_num_osds("t", ORV_LOG_ERR, 0, set));
    orv_uint32_t n = 0;
    for (auto *bs = (orv_rm_dbraw_brickset_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BRICKSET, set); bs != nullptr;
         bs = bs->next, n++)
        EXPECT_EQ(0u, bs->flags) << bs->key;
    // Without this count an empty list would pass, since the loop body would not run.
    EXPECT_EQ(realm::bricksets, n);
}

// A brick naming an unknown brickset is damage, and the recount must then leave the bricksets as
// they were.
TEST_F(RmDbLoad, ABrickOfAMissingBricksetEndsTheRecountWithNothingChanged)
{
    orv_rm_dbraw_set_t set = {};
    auto *bs = new_entry<orv_rm_dbraw_brickset_entry_t>(&set, ORV_RM_DB_ID_BRICKSET);
    bs->key = 3;
    // Brickset 3 exists, so its brick would raise the total from 0 to 1 if a partial recount were
    // stored.
    for (orv_uint32_t set_id : {3u, 12u}) {
        auto *b = new_entry<orv_rm_dbraw_brick_entry_t>(&set, ORV_RM_DB_ID_BRICK);
        snprintf((char *)b->key, 32, "BRICK-%u", set_id);
        b->data.brick_type = 1;
        b->data.set_id = set_id;
        b->data.brick_state = 6;
    }
    /* New entries go first: the brick of brickset 12 leads the list. */
    orv_test_log_capture log;
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_brickset_recompute_num_osds("t", ORV_LOG_ERR, 0, &set));
    EXPECT_TRUE(log.syslog_has("t: brick BRICK-12 has set_id 12 which is not found: ")) << log.out();
    EXPECT_EQ(0u, bs->data.num_osds_total);
    EXPECT_EQ(0u, bs->flags);
    orv_rm_dbraw_free(&set);
}

// Replaces one database file with unusable content and expects an error, a log message, empty
// lists and files left as they were. A status code is not pinned, because the open or the load may
// be the step that fails.
TEST_F(RmDbLoad, DamagedFilesEndTheOpenOrTheLoadWithAMessage)
{
    std::string good = subdir("good");
    ASSERT_EQ(ORV_OK, realm::build(good.c_str()));
    // Keeps the first 4096 bytes of a real database file, for a file that begins correctly and
    // then ends too early.
    const std::string page = file_bytes(good + "/brickdb.db").substr(0, 4096);
    struct {
        const char *name;
        std::string bytes;
    } const rows[] = {
        {"garbage", std::string(8192, 'x')},
        {"first-page", page},
        {"empty", std::string()},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string dir = subdir(r.name);
        ASSERT_EQ(0, orv_db_test_copy_db_files(good, dir));
        {
            // The inner block closes the stream, so the bytes are on file before the directory is
            // recorded and opened.
            std::ofstream f(dir + "/brickdb.db", std::ios::binary | std::ios::trunc);
            f << r.bytes;
        }
        std::string before;
        ASSERT_EQ(0, orv_db_test_db_files(dir, &before));
        orv_test_log_capture log;
        orv_rm_dbraw_set_t *set = nullptr;
        orv_status_t st = orv_rm_dbraw_open_env("t", dir.c_str(), sl, nullptr, nullptr, nullptr, &set);
        EXPECT_NE(ORV_OK, st);
        EXPECT_FALSE(log.syslog().empty());
        // A failed open may or may not hand back a set, so the loop condition allows for null. The
        // check has to come before release(), which frees the set.
        for (orv_uint32_t id = 0; set != nullptr && id < ORV_RM_DB_ID_COUNT; id++) {
            EXPECT_EQ(nullptr, set->db[id].entries);
        }
        // Closes what the failed open left on the list, so that writes made while closing would
        // show in the comparison, and gives the next row a new list.
        release();
        std::string after;
        ASSERT_EQ(0, orv_db_test_db_files(dir, &after));
        EXPECT_EQ(before, after);
    }
    /* And a good directory's files are not changed by a load either. */
    std::string before, after;
    ASSERT_EQ(0, orv_db_test_db_files(good, &before));
    orv_rm_dbraw_set_t *set = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("t", good.c_str(), sl, nullptr, nullptr, nullptr, &set));
    release();
    ASSERT_EQ(0, orv_db_test_db_files(good, &after));
    EXPECT_EQ(before, after);
}
