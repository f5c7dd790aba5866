/* The per-database stores and cursor reads, writing a loaded set back,
 * and the fixture realm checked with the Berkeley DB tools. */
#include <unistd.h>

#include <fstream>

#include "tests/db/orv_db_fixture.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"

namespace realm = orv_rm_dbraw_realm;

using RmDbStore = orv_rm_dbraw_test;
using RmDbWrite = orv_rm_dbraw_test;

namespace {

// The caller owns the transaction and has to commit or abort it. A failure to begin is recorded as
// a test failure here, but does not end the test.
DB_TXN *begin(DB_ENV *env)
{
    DB_TXN *txn = nullptr;
    EXPECT_EQ(ORV_OK, orv_db_txn_begin(env, nullptr, DB_TXN_SYNC, &txn));
    return txn;
}

// Flag 0 reads the statistics without resetting them, so two calls can be compared with each
// other. Berkeley DB allocates the structure and the caller has to free it.
u_int32_t commits(DB_ENV *env)
{
    DB_TXN_STAT *ts = nullptr;
    EXPECT_EQ(0, env->txn_stat(env, &ts, 0));
    u_int32_t n = ts->st_ncommits;
    orv_db_free(ts);
    return n;
}

// Works for every database, because the id selects both the list and the way to step through its
// entries. An empty list gives 0.
orv_uint32_t list_len(const orv_rm_dbraw_set_t *set, orv_uint32_t id)
{
    orv_uint32_t n = 0;
    for (void *e = orv_rm_dbraw_get_db(id, set); e != nullptr; e = orv_rm_dbraw_get_next(id, e))
        n++;
    return n;
}

/* The stored key bytes of an entry. */
std::string stored_key(orv_uint32_t id, const void *e)
{
    // A key_width of 0 marks the clientaddr database, whose keys vary in length and carry their
    // length in the entry. The others have a fixed width at a known offset. Passing the length to
    // std::string keeps zero bytes inside a key.
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    if (d->key_width == 0) {
        const auto *ca = (const orv_rm_dbraw_clientaddr_entry_t *)e;
        return std::string((const char *)ca->key_stored, ca->key_stored_len);
    }
    return std::string((const char *)orv_rm_dbraw_field(e, d->key_raw_off), d->key_width);
}

} // namespace

// A mismatch between key and mgr_id, or a missing generation, only causes a warning: the put still
// succeeds, and the record lands under the key that was passed in.
TEST_F(RmDbStore, TheVsmChecksWarnAndStoreUnderTheKey)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    DB *db = (*h)[ORV_RM_DB_ID_VSM];
    // Generation 0 warns for the id of kind 3 in the last row but not for kinds 1 and 11. The
    // first row has generation 4, so its one warning is about the differing ids.
    struct {
        orv_mgr_id_t key, rec_id;
        orv_uint64_t generation;
        bool id_warning, generation_warning;
    } const rows[] = {
        {(3ull << 56) | 1, (3ull << 56) | 2, 4, true, false},
        {(1ull << 56) | 3, (1ull << 56) | 3, 0, false, false},
        {(11ull << 56) | 4, (11ull << 56) | 4, 0, false, false},
        {(3ull << 56) | 5, (3ull << 56) | 5, 0, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.key);
        orv_rmm_vsm_db_entry_t v = {};
        v.mgr_id = r.rec_id;
        v.generation_no = r.generation;
        // A fresh capture for each row, so a warning from an earlier row cannot satisfy a later
        // one.
        orv_test_log_capture log;
        DB_TXN *txn = begin(env);
        EXPECT_EQ(ORV_OK, orv_rm_dbraw_vsm_db_put("t", db, txn, 0, r.key, &v));
        EXPECT_EQ(ORV_OK, orv_db_txn_commit(txn, DB_TXN_SYNC));
        EXPECT_EQ(r.id_warning, log.syslog_has("t: WARNING: vsm_db_put key ")) << log.out();
        EXPECT_EQ(r.generation_warning, log.syslog_has("has NULL generation number at ")) << log.out();
        // Rows without an expected warning must leave the syslog empty, which also catches
        // messages nobody asked for.
        EXPECT_EQ(r.id_warning || r.generation_warning, !log.syslog().empty());
    }
    orv_rm_dbraw_vsm_entry_t *list = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_vsm_load("t", env, db, nullptr, &list));
    /* The first record is stored under its key, not under its mgr_id. */
    orv_uint32_t n = 0;
    // Had the first record been stored under its mgr_id, no entry with key kind 3, number 1 would
    // turn up, and that entry's key and mgr_id would be equal.
    for (auto *e = list; e != nullptr; e = e->next, n++)
        if (e->key == ((3ull << 56) | 1))
            EXPECT_EQ((3ull << 56) | 2, e->data.mgr_id);
        else
            EXPECT_EQ(e->key, e->data.mgr_id);
    EXPECT_EQ(4u, n);
    orv_rm_dbraw_vsm_list_free(list);
}

// Three cases share one environment: a key that cannot be encoded, a stored record that is too
// short, and a cursor running off the end.
TEST_F(RmDbStore, RefusedKeysBadLengthsAndTheEndOfACursor)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    DB_TXN *txn = begin(env);
    orv_net_addr_t bad = {};
    // Type 7 has no encoding, so the put fails before anything is stored. The transaction stays
    // usable: the next put goes through it and commits.
    bad.type = 7;
    orv_rmm_clientaddr_db_entry_t ca = {5};
    EXPECT_EQ(ORV_E_CODEC_BAD_DISCRIMINATOR,
              orv_rm_dbraw_clientaddr_db_put((*h)[ORV_RM_DB_ID_CLIENTADDR], txn, 0, &bad, &ca));
    orv_rm_datacc_key_t dk = {3, 9};
    orv_rm_datacc_key_t_otw_t stored;
    // The raw put takes the key as stored bytes. Marshalling it here lets the typed read below
    // find the record with the same dk.
    orv_rm_datacc_key_t_marshall(&dk, stored);
    orv_uint8_t short_rec[48] = {};
    // 48 bytes, where a datacc record has 56. Writing raw bytes gets round the encoder of the
    // typed put and so plants the damage.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_put_bytes((*h)[ORV_RM_DB_ID_DATACC], txn, 0, stored, 16, short_rec, 48));
    EXPECT_EQ(ORV_OK, orv_db_txn_commit(txn, DB_TXN_SYNC));

    orv_rm_dbraw_clientaddr_entry_t *cal = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_clientaddr_load("t", env, (*h)[ORV_RM_DB_ID_CLIENTADDR], nullptr, &cal));
    EXPECT_EQ(nullptr, cal);
    orv_test_log_capture log;
    orv_rmm_datacc_db_entry_t rec = {};
    // A record of the wrong size is reported as damage, with the key and both sizes logged. It
    // must not look like the missing key tried below, which gives a different status.
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, orv_rm_dbraw_datacc_db_get("t", (*h)[ORV_RM_DB_ID_DATACC], nullptr, 0, &dk, &rec));
    EXPECT_TRUE(log.syslog_has("t: problem datacc 3:")) << log.out();
    EXPECT_TRUE(log.syslog_has("t: datacc entry has size 48, expected 56: ")) << log.out();
    orv_rm_datacc_key_t absent = {4, 9};
    EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_rm_dbraw_datacc_db_get("t", (*h)[ORV_RM_DB_ID_DATACC], nullptr, 0, &absent, &rec));

    /* A cursor over one vsm record: the record, then the end. */
    txn = begin(env);
    orv_rmm_vsm_db_entry_t v = {};
    v.mgr_id = (1ull << 56) | 8;
    v.volume_count = 3;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_vsm_db_put("t", (*h)[ORV_RM_DB_ID_VSM], txn, 0, v.mgr_id, &v));
    DBC *c = nullptr;
    // The cursor belongs to the same transaction as the put, so it sees the record before the
    // commit.
    ASSERT_EQ(ORV_OK, orv_db_cursor_open((*h)[ORV_RM_DB_ID_VSM], txn, 0, &c));
    orv_rmm_vsm_db_entry_t got = {};
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_vsm_db_cursor_get(DB_FIRST, c, &got));
    EXPECT_EQ(3u, got.volume_count);
    // Whatever the record owns has to be released before the memset below wipes out its pointers.
    orv_rmm_vsm_db_entry_t_free(&got);
    // A known pattern in every byte, so that any write by the failing read shows in the
    // comparison.
    memset(&got, 0x5a, sizeof(got));
    EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_rm_dbraw_vsm_db_cursor_get(DB_NEXT, c, &got));
    orv_uint8_t untouched[sizeof(got)];
    memset(untouched, 0x5a, sizeof(untouched));
    // At the end of the database the output must stay exactly as it was, so there is nothing to
    // free after that status.
    EXPECT_EQ(0, memcmp(&got, untouched, sizeof(got)));
    // Berkeley DB wants the cursors of a transaction closed before it is committed or aborted.
    EXPECT_EQ(ORV_OK, orv_db_cursor_close(c));
    EXPECT_EQ(ORV_OK, orv_db_txn_commit(txn, DB_TXN_SYNC));
}

TEST_F(RmDbStore, BrickCursorReadsGiveKeyAndRecord)
{
    std::string dir = subdir("realm");
    ASSERT_EQ(ORV_OK, realm::build(dir.c_str()));
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    // No set is asked for here, because the test reads through the cursor itself.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("t", dir.c_str(), sl, &env, &h, nullptr, nullptr));
    DB_TXN *txn = begin(env);
    DBC *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_db_cursor_open((*h)[ORV_RM_DB_ID_BRICK], txn, 0, &c));
    orv_uint32_t n = 0;
    orv_brick_serial_t key;
    orv_rmm_brick_db_entry_t b;
    orv_status_t st;
    // The first pass asks for the first record and later ones for the next. Any status other than
    // ORV_OK ends the loop, so it is kept in st and checked afterwards to tell the end from an
    // error.
    for (orv_uint32_t flags = DB_FIRST; (st = orv_rm_dbraw_brick_db_cursor_get(c, flags, &key, &b)) == ORV_OK;
         flags = DB_NEXT) {
        n++;
        EXPECT_EQ(0, memcmp(key, b.hwserial, 32));
        // n has already been raised, so the first brick must have index 101, the second 102, and
        // so on in key order.
        EXPECT_EQ(100u + n, b.brick_storage_index);
        orv_rmm_brick_db_entry_t_free(&b);
    }
    EXPECT_EQ(ORV_E_DB_NOTFOUND, st);
    EXPECT_EQ(realm::bricks, n);
    EXPECT_EQ(ORV_OK, orv_db_cursor_close(c));
    // Nothing was written, so an abort ends the transaction just as well as a commit.
    EXPECT_EQ(ORV_OK, orv_db_txn_abort(txn));
}

TEST_F(RmDbWrite, AnEmptySetCommitsAnEmptyTransaction)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    empty_env("e", &env, &h);
    orv_rm_dbraw_set_t set = {};
    // Taken after the environment is set up, so that the commits made on the way do not count.
    u_int32_t before = commits(env);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_write_all("t", env, h, nullptr, &set));
    // Exactly one more: the writer commits its transaction even if there is nothing to store.
    EXPECT_EQ(before + 1, commits(env));
}

// Writes a loaded realm into an empty environment and compares the two twice: entry by entry after
// reading back, then record by record in the text of the dump tool.
TEST_F(RmDbWrite, TheFixtureWrittenIntoANewPlaceReloadsEqual)
{
    std::string from;
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("from", &env, &h, &from);
    ASSERT_NE(nullptr, set);
    DB_ENV *env2 = nullptr;
    orv_rm_db_handles_t *h2 = nullptr;
    std::string to = empty_env("to", &env2, &h2);
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_write_all("t", env2, h2, nullptr, set));
    orv_rm_dbraw_set_t back = {};
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_read_all("t", env2, h2, nullptr, &back));
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        SCOPED_TRACE(orv_rm_db_id_to_name(id));
        EXPECT_EQ(realm::counts[id], list_len(&back, id));
        void *a = orv_rm_dbraw_get_db(id, set), *b = orv_rm_dbraw_get_db(id, &back);
        // Both lists are walked in step, so the entries must match in order as well as in content.
        for (; a != nullptr && b != nullptr; a = orv_rm_dbraw_get_next(id, a), b = orv_rm_dbraw_get_next(id, b)) {
            EXPECT_EQ(stored_key(id, a), stored_key(id, b));
            void *da = nullptr, *db = nullptr;
            orv_rm_dbraw_entry_key_data(id, a, nullptr, &da);
            orv_rm_dbraw_entry_key_data(id, b, nullptr, &db);
            // Starts at a value other than 0, so a comparison that never sets it cannot pass for
            // equal.
            int cmp = 9;
            char name[64];
            EXPECT_EQ(ORV_OK, orv_rm_dbraw_entry_data_cmp(nullptr, id, da, db, &cmp, name, sizeof(name)));
            EXPECT_EQ(0, cmp) << name;
        }
        // The pointers come from different lists and can only be equal when both are null, that
        // is, when both lists ended together.
        EXPECT_EQ(a, b);
    }
    orv_rm_dbraw_free(&back);
    // The environments are given up before the outside tools open the files. From here on only the
    // paths in from and to are used.
    release();
    if (!orv_db_test_have_tools())
        GTEST_SKIP() << "Berkeley DB tools missing";
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        std::string f = orv_rm_db_id_to_file_name(id), d1, d2;
        ASSERT_EQ(0, orv_db_test_run_in(from, {"db5.3_dump", "-p", f}, &d1));
        ASSERT_EQ(0, orv_db_test_run_in(to, {"db5.3_dump", "-p", f}, &d2));
        /* The records: everything after the header. */
        auto records = [](const std::string &d) { return d.substr(d.find("HEADER=END")); };
        EXPECT_EQ(records(d1), records(d2)) << f;
        // The closing marker shows that the dump ran to its end, so two equally cut-off texts
        // cannot pass.
        EXPECT_NE(std::string::npos, d1.find("DATA=END"));
    }
}

// Deleting a key that is not stored is the way to make a writer fail. The test does so in an empty
// place and in the realm's own, then shows that the same changes go through once the bad entry is
// gone.
TEST_F(RmDbWrite, AFailingWriterCommitsNothing)
{
    std::string from;
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("from", &env, &h, &from);
    ASSERT_NE(nullptr, set);

    /* Into a new place: a deleted entry's key is not there. */
    auto *zombie = (orv_rm_dbraw_zombie_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_ZOMBIE, set);
    // The flag turns the entry into a deletion when the set is written.
    zombie->flags |= ORV_RM_DBRAW_ENTRY_F_NOINDEX;
    DB_ENV *env2 = nullptr;
    orv_rm_db_handles_t *h2 = nullptr;
    empty_env("to", &env2, &h2);
    {
        orv_test_log_capture log;
        EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_rm_dbraw_write_all("t", env2, h2, nullptr, set));
        EXPECT_TRUE(log.syslog_has("t: failed deleting database record (orv_rmm_zombie_db_entry): ")) << log.out();
        EXPECT_TRUE(log.syslog_has("t: cannot write database zombie: ")) << log.out();
    }
    orv_rm_dbraw_set_t back = {};
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_read_all("t", env2, h2, nullptr, &back));
    // The other databases must be empty too, not only zombie: one transaction covers the whole
    // run.
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        EXPECT_EQ(nullptr, back.db[id].entries) << orv_rm_db_id_to_name(id);
    // With the flag cleared, the zombie is no longer a reason to fail in the next part.
    zombie->flags = 0;

    /* Back into its own place: a changed brick, then a userquota writer
     * that fails; nothing changes. */
    auto *brick = (orv_rm_dbraw_brick_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BRICK, set);
    brick->data.brick_state = 9;
    auto *uq = (orv_rm_dbraw_userquota_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_USERQUOTA, set);
    // Comes from the allocator because the list's own free function disposes of it later.
    auto *ghost = (orv_rm_dbraw_userquota_entry_t *)orv_malloc_zero(sizeof(*uq), ORV_MEM_POOL_ID__ORV_MAIN);
    memcpy(ghost->key_raw, uq->key_raw, sizeof(ghost->key_raw));
    // Flipping one bit is enough for a key that the realm does not hold, while the rest of the key
    // stays plausible.
    ghost->key_raw[0] ^= 0x40; /* another object group */
    ghost->flags = ORV_RM_DBRAW_ENTRY_F_NOINDEX;
    // The ghost takes over the rest of the list before uq points to it; the other way round the
    // rest would be lost.
    ghost->next = uq->next;
    uq->next = ghost;
    {
        orv_test_log_capture log;
        EXPECT_EQ(ORV_E_DB_NOTFOUND, orv_rm_dbraw_write_all("t", env, h, nullptr, set));
        EXPECT_TRUE(log.syslog_has("t: cannot write database userquota: ")) << log.out();
    }
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_read_all("t", env, h, nullptr, &back));
    // The stored state is still 6 although the entry in memory says 9, so the brick change went
    // down with the failing userquota.
    EXPECT_EQ(6u, ((orv_rm_dbraw_brick_entry_t *)back.db[ORV_RM_DB_ID_BRICK].entries)->data.brick_state);
    EXPECT_EQ(realm::userquotas, list_len(&back, ORV_RM_DB_ID_USERQUOTA));
    orv_rm_dbraw_free(&back);

    /* Without the ghost, a deleted entry whose key exists is removed and
     * the change stored, in one transaction. */
    uq->next = ghost->next;
    // The free function takes a whole list. Without this line it would also free the entries that
    // uq has just got back.
    ghost->next = nullptr;
    orv_rm_dbraw_userquota_list_free(ghost);
    uq->flags = ORV_RM_DBRAW_ENTRY_F_NOINDEX;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_write_all("t", env, h, nullptr, set));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_read_all("t", env, h, nullptr, &back));
    EXPECT_EQ(9u, ((orv_rm_dbraw_brick_entry_t *)back.db[ORV_RM_DB_ID_BRICK].entries)->data.brick_state);
    // One less than before, as uq's own key does exist and its deletion succeeds.
    EXPECT_EQ(realm::userquotas - 1, list_len(&back, ORV_RM_DB_ID_USERQUOTA));
    orv_rm_dbraw_free(&back);
}

TEST_F(RmDbWrite, ARecordItsEncoderRefusesStopsTheRun)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("from", &env, &h);
    ASSERT_NE(nullptr, set);
    auto *vol = (orv_rm_dbraw_volume_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_VOLUME, set);
    // A layout type the encoder does not know, so volume 1 fails while being marshalled, before
    // its record reaches the database.
    vol->data.volume_default_layout.type = 0xee;
    DB_ENV *env2 = nullptr;
    orv_rm_db_handles_t *h2 = nullptr;
    empty_env("to", &env2, &h2);
    orv_test_log_capture log;
    EXPECT_NE(ORV_OK, orv_rm_dbraw_write_all("t", env2, h2, nullptr, set));
    EXPECT_TRUE(log.syslog_has("t: problem volume 1\n")) << log.out();
    EXPECT_TRUE(log.syslog_has("t: failed marshalling database record (orv_rmm_volume_db_entry): ")) << log.out();
    EXPECT_TRUE(log.syslog_has("t: cannot write database volume: ")) << log.out();
    // The run stops at the first failure: brickset is never tried, so no message about it may
    // appear.
    EXPECT_FALSE(log.syslog_has("cannot write database brickset"));
    orv_rm_dbraw_set_t back = {};
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_read_all("t", env2, h2, nullptr, &back));
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        EXPECT_EQ(nullptr, back.db[id].entries) << orv_rm_db_id_to_name(id);
}

TEST_F(RmDbWrite, ConfigSettersAndZombieOverlap)
{
    orv_rm_dbraw_config_entry_t c;
    // All bytes start as 0xff, so each zero checked below must have been written by a setter.
    memset(&c, 0xff, sizeof(c));
    orv_rm_dbraw_config_entry_set_uint32(&c, 0x01020304);
    // The value is stored with its lowest byte first: 0x01020304 puts 0x04 at index 0 and 0x01 at
    // index 3, and the bytes after it are cleared.
    EXPECT_EQ(0x04, c.data.value[0]);
    EXPECT_EQ(0x01, c.data.value[3]);
    EXPECT_EQ(0, c.data.value[4]);
    orv_rm_dbraw_config_entry_set_uint64(&c, 0x0102030405060708ull);
    EXPECT_EQ(0x01, c.data.value[7]);
    // The last byte of the value is cleared as well, not just those next to the number.
    EXPECT_EQ(0, c.data.value[127]);

    struct range {
        orv_uint64_t joined, died;
    };
    // Builds a zombie list for volume 4 from the given ranges and returns the largest number that
    // overlap.
    auto overlap = [](std::vector<range> rs) {
        orv_rm_dbraw_set_t set = {};
        // Sized once with a spare place at the end, so the next pointers into it stay valid. The
        // vector owns the entries, and the set only borrows them for the call.
        std::vector<orv_rm_dbraw_zombie_entry_t> zs(rs.size() + 1);
        for (size_t i = 0; i < rs.size(); i++) {
            zs[i] = {};
            zs[i].key.vol_id = 4;
            zs[i].data.zombie_actions = 1;
            zs[i].data.data_generation_joined = rs[i].joined;
            zs[i].data.data_generation_died = rs[i].died;
            zs[i].next = &zs[i + 1];
        }
        /* One of another volume closes the list. */
        zs.back() = {};
        // This entry spans 0 to 100 and would overlap every range below. If volumes were not told
        // apart, the first case would give 3 and the empty one 1.
        zs.back().key.vol_id = 5;
        zs.back().data.zombie_actions = 1;
        zs.back().data.data_generation_died = 100;
        set.db[ORV_RM_DB_ID_ZOMBIE].entries = zs.data();
        return orv_rm_dbraw_zombie_overlap_max(&set, 4, 0);
    };
    // Both ranges cover 15 to 20, hence 2. Adding 40 to 50 changes nothing, since it meets neither
    // of them.
    EXPECT_EQ(2u, overlap({{10, 20}, {15, 30}}));
    EXPECT_EQ(2u, overlap({{10, 20}, {15, 30}, {40, 50}}));
    // The second range begins at 21, after the first has ended at 20, so they never overlap.
    EXPECT_EQ(1u, overlap({{10, 20}, {21, 30}}));
    EXPECT_EQ(0u, overlap({}));
}

TEST_F(RmDbWrite, TheFixtureFilesPassTheOutsideVerifier)
{
    if (!orv_db_test_have_tools())
        GTEST_SKIP() << "Berkeley DB tools missing";
    std::string dir = subdir("realm");
    ASSERT_EQ(ORV_OK, realm::build(dir.c_str()));
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        std::string out;
        EXPECT_EQ(0, orv_db_test_run_in(dir, {"db5.3_verify", orv_rm_db_id_to_file_name(id)}, &out))
            << out;
    }
}

TEST_F(RmDbWrite, ARealmLoadedByTheOutsideToolReadsBack)
{
    if (!orv_db_test_have_tools())
        GTEST_SKIP() << "Berkeley DB tools missing";
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    std::string dir = empty_env("e", &env, &h);
    // The environment is given up first, because its brickset file is about to be replaced from
    // outside.
    release();
    /* Brickset 7 (112 bytes: flags 0x10, num_osds_total 5 at 36) as
     * hexadecimal dump text. */
    std::string rec(224, '0');
    rec.replace(0, 2, "10");
    // Byte 36 begins at digit 72. The lowest byte comes first, so "05" followed by zeros reads as
    // 5.
    rec.replace(72, 2, "05");
    {
        std::ofstream f(tmp.file("bs.dump"));
        // The key line is 7 as four bytes, lowest first.
        f << "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n 07000000\n " << rec << "\nDATA=END\n";
    }
    // Removing the file makes the load tool create the database anew from the dump, rather than
    // add to the existing one.
    ASSERT_EQ(0, unlink((dir + "/bricksetdb.db").c_str()));
    ASSERT_EQ(0, orv_db_test_run_in(dir, {"db5.3_load", "-f", tmp.file("bs.dump"), "bricksetdb.db"}));
    orv_rm_dbraw_set_t *set = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_open_env("t", dir.c_str(), sl, &env, &h, nullptr, &set));
    auto *bs = (orv_rm_dbraw_brickset_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BRICKSET, set);
    ASSERT_NE(nullptr, bs);
    EXPECT_EQ(7u, bs->key);
    EXPECT_EQ(0x10u, bs->data.brickset_flags);
    EXPECT_EQ(5u, bs->data.num_osds_total);
    // The record from the dump must be the only one.
    EXPECT_EQ(nullptr, bs->next);
}
