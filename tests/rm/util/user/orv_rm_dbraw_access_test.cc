/* Single hoc, configuration and blob records in place, and the DHCP
 * lease records. */
#include <string>
#include <vector>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "rm/util/user/orv_rm_dbraw_access_int.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_rm_dbraw_access_test {

// Each test works inside one open transaction on an empty environment. SetUp begins it, the
// helpers below write and read through txn, so a test sees its own uncommitted records, and
// TearDown commits it. A test that passed another transaction to the accessors could wait on locks
// held by this one.
class RmDbAccess : public orv_rm_dbraw_test {
protected:
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    DB_TXN *txn = nullptr;
    DB *hoc = nullptr, *cfg = nullptr, *blob = nullptr;

    void SetUp() override
    {
        // The base SetUp has to come first: it creates the shutdown list that empty_env hands to
        // the new environment.
        orv_rm_dbraw_test::SetUp();
        empty_env("e", &env, &h);
        hoc = (*h)[ORV_RM_DB_ID_HOC];
        cfg = (*h)[ORV_RM_DB_ID_CONFIG];
        blob = (*h)[ORV_RM_DB_ID_BLOB];
        ASSERT_EQ(ORV_OK, orv_db_txn_begin(env, nullptr, DB_TXN_SYNC, &txn));
    }
    void TearDown() override
    {
        // Commit before the base TearDown, which runs the shutdown list the environment was
        // created on. txn is still null when SetUp stopped early, and then there is nothing to
        // commit.
        if (txn != nullptr) {
            EXPECT_EQ(ORV_OK, orv_db_txn_commit(txn, DB_TXN_SYNC));
        }
        orv_rm_dbraw_test::TearDown();
    }
    // Stores raw bytes under a name key without going through the typed writers, so a test can
    // plant records of a length those writers would not produce. A failed ASSERT here leaves this
    // helper, not the calling test.
    void put(DB *db, const char *name, const void *v, size_t len)
    {
        orv_uint8_t k[32];
        orv_rm_dbraw_name_key(name, k);
        ASSERT_EQ(ORV_OK, orv_rm_dbraw_put_bytes(db, txn, 0, k, 32, v, len));
    }
    // Writes the four bytes of v as they lie in memory. That is a well-formed scalar for hoc and
    // blob, but a record of the wrong size for the configuration database, whose reads expect 128
    // bytes.
    void put32(DB *db, const char *name, orv_uint32_t v) { put(db, name, &v, 4); }
    // Reads the record whatever its length, so damaged records count as present. Any status other
    // than ORV_OK gives false, a failed read included.
    bool exists(DB *db, const char *name)
    {
        orv_uint8_t k[32], *b;
        size_t len;
        orv_rm_dbraw_name_key(name, k);
        orv_status_t st = orv_rm_dbraw_get_alloc(db, txn, 0, k, &b, &len);
        // b is looked at whatever the status, so this depends on the read setting it on failure
        // too. The buffer is freed with the length the read returned.
        if (b != nullptr)
            orv_free(b, len, ORV_MEM_POOL_ID__ORV_MAIN);
        return st == ORV_OK;
    }
    void lease(orv_uint32_t n, orv_uint32_t alen = 4, size_t size = 40)
    {
        orv_uint8_t v[40] = {};
        orv_rm_dbraw_st32(v, alen);
        v[4] = 10, v[5] = 0, v[6] = 0, v[7] = (orv_uint8_t)n;
        v[10] = 0xaa, v[15] = (orv_uint8_t)n;
        // A marker in the last byte, so that a reader which drops the tail of the value is
        // noticed.
        v[39] = 0x5c;
        put(blob, ("ORVDHCP" + std::to_string(n)).c_str(), v, size);
    }
    // Returns the lease numbers in list order and the status through st. With keep the caller
    // takes over the list and must free it; without it the list is freed here.
    std::vector<orv_uint32_t> leases(orv_status_t *st, orv_rm_dbraw_dhcp_lease_t **keep = nullptr)
    {
        // The start value is neither null nor a usable address, so a failing read has to reset it
        // to null; the loop below would otherwise follow it.
        orv_rm_dbraw_dhcp_lease_t *l = (orv_rm_dbraw_dhcp_lease_t *)1;
        *st = orv_rm_dbraw_dhcp_leases_get("t", blob, txn, 0, &l);
        std::vector<orv_uint32_t> out;
        for (auto *e = l; e != nullptr; e = e->next)
            out.push_back(e->lease_no);
        if (keep != nullptr)
            *keep = l;
        else
            orv_rm_dbraw_dhcp_lease_list_free(l);
        return out;
    }
    // A failed read is reported as a test failure and gives 0, which differs from the bounds the
    // tests expect.
    orv_uint32_t maxkey()
    {
        orv_uint32_t v = 0;
        EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_get_uint32("t", blob, txn, 0, ORV_RM_DHCP_MAXKEY, &v));
        return v;
    }
};

// The two names share "abcdefghijklmnopqrstuvwxyz01234", 26 letters and 5 digits, and differ from
// the 32nd character on, just past what a key keeps.
const char long_a[] = "abcdefghijklmnopqrstuvwxyz01234-first";
const char long_b[] = "abcdefghijklmnopqrstuvwxyz01234-second";

TEST_F(RmDbAccess, NamesEqualInTheirFirst31CharactersAddressOneRecord)
{
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hocdb_put_uint32("t", hoc, txn, long_a, 7));
    orv_uint32_t v = 0;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_hocdb_get_uint32("t", hoc, txn, long_b, &v));
    EXPECT_EQ(7u, v);
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint32("t", cfg, txn, long_a, 8));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, long_b, &v));
    EXPECT_EQ(8u, v);
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blob_put_uint32("t", blob, txn, 0, long_a, 9));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_get_uint32("t", blob, txn, 0, long_b, &v));
    EXPECT_EQ(9u, v);
    // Deleting by the second name must remove what was stored under the first.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_del_by_name("t", blob, txn, 0, long_b));
    EXPECT_FALSE(exists(blob, long_a));
}

TEST_F(RmDbAccess, TheDatabaseVersionRefuses0And1WithoutAMessage)
{
    struct {
        orv_uint32_t stored;
        orv_status_t st;
        // The value expected in v afterwards. For a refused version it is 0, not the 99 that v
        // starts with, so the call must write its result on refusal as well.
        orv_uint32_t version;
    } const rows[] = {{0, 9400, 0}, {1, 9400, 0}, {2, 0, 2}, {5460, 0, 5460}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stored);
        ASSERT_EQ(ORV_OK, orv_rm_dbraw_db_version_put("t", hoc, txn, r.stored));
        // Started after the put and anew for each row, so the log holds just what this one read
        // says.
        orv_test_log_capture log;
        orv_uint32_t v = 99;
        EXPECT_EQ(r.st, orv_rm_dbraw_db_version_get("t", hoc, txn, &v));
        EXPECT_EQ(r.version, v);
        EXPECT_TRUE(log.syslog().empty()) << log.out();
    }
    // The status is the same 9400 as for versions 0 and 1, but a record of the wrong size is
    // logged. The message is what tells the two cases apart.
    put(hoc, ORV_RM_HOC_KEY_DB_VERSION, "abc", 3);
    orv_test_log_capture log;
    orv_uint32_t v;
    EXPECT_EQ(9400u, orv_rm_dbraw_db_version_get("t", hoc, txn, &v));
    EXPECT_TRUE(log.syslog_has("has size 3, expected 4")) << log.out();
    // With the record gone the status is 2859, and this reader logs it, unlike the plain
    // hocdb_get_uint32, which stays silent about an absent name.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hocdb_del("t", hoc, txn, ORV_RM_HOC_KEY_DB_VERSION));
    EXPECT_EQ(2859u, orv_rm_dbraw_db_version_get("t", hoc, txn, &v));
    EXPECT_TRUE(log.syslog_has("t: failed db_get for ORV_RM_HOC_KEY_DB_VERSION (rm-db-version)")) << log.out();
}

TEST_F(RmDbAccess, HocScalarsBoolsSerialSetsAndDataGeneration)
{
    // Starts as true so that the false expected for an absent flag must have been written by the
    // call. Absence is not an error for booleans.
    orv_bool_t b = ORV_TRUE;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_hocdb_get_bool("t", hoc, txn, "flag", &b));
    EXPECT_FALSE(b);
    // A stored value other than 0 or 1 still reads as true.
    put32(hoc, "flag", 2);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_hocdb_get_bool("t", hoc, txn, "flag", &b));
    EXPECT_TRUE(b);
    put32(hoc, "flag", 0);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_hocdb_get_bool("t", hoc, txn, "flag", &b));
    EXPECT_FALSE(b);

    /* Wrong lengths are damage, shorter and longer alike. */
    for (size_t len : {3u, 5u, 300u}) {
        std::vector<orv_uint8_t> v(len, 1);
        put(hoc, "odd", v.data(), len);
        orv_test_log_capture log;
        // A null result pointer does not skip the length check, so a caller can use the read
        // purely to test the record.
        EXPECT_EQ(9400u, orv_rm_dbraw_hocdb_get_uint32("t", hoc, txn, "odd", nullptr));
        EXPECT_TRUE(log.syslog_has("t: hocdb entry for \"odd\" has size " + std::to_string(len) + ", expected 4"))
            << log.out();
        // Filled with 9 to show that a read refused for its length leaves the caller's buffer
        // alone.
        orv_uint8_t fixed[4] = {9, 9, 9, 9};
        EXPECT_EQ(9400u, orv_rm_dbraw_hocdb_get_fixed("t", hoc, txn, 0, "odd", fixed, 4));
        EXPECT_EQ(9, fixed[0]);
    }
    // A fresh capture, since the one in the loop would hold the size messages and the next check
    // wants an empty log.
    orv_test_log_capture log;
    EXPECT_EQ(2859u, orv_rm_dbraw_hocdb_get_uint32("t", hoc, txn, "none", nullptr));
    EXPECT_TRUE(log.syslog().empty());

    orv_rm_db_serial_set_t s = {}, back;
    // Filling the whole struct, padding included, lets memcmp compare it after the round trip and
    // makes a dropped field visible.
    memset(&s, 0x21, sizeof(s));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hocdb_put_serial_set("t", hoc, txn, "serials", &s));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hocdb_get_serial_set("t", hoc, txn, "serials", &back));
    EXPECT_EQ(0, memcmp(&s, &back, sizeof(s)));

    const orv_uint32_t pair[2] = {0x11223344, 0x55667788};
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hocdb_put_uint32_pair("t", hoc, txn, "pair", pair));
    // Read back as bytes to pin the stored layout: each word is little-endian and the second
    // starts at offset 4, so 0x11223344 begins with 0x44 and 0x55667788 with 0x88.
    orv_uint8_t raw[8];
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_hocdb_get_fixed("t", hoc, txn, 0, "pair", raw, 8));
    EXPECT_EQ(0x44, raw[0]);
    EXPECT_EQ(0x88, raw[4]);

    ASSERT_EQ(ORV_OK, orv_rm_dbraw_datagen_put(hoc, txn, 0x0102030405060708ull));
    orv_uint64_t g = 0;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_datagen_get("t", hoc, txn, 0, &g));
    EXPECT_EQ(0x0102030405060708ull, g);
    // Replaces the 8-byte generation with a 4-byte record; the message must give both sizes.
    put32(hoc, ORV_RM_HOC_KEY_DATAGEN, 3);
    EXPECT_EQ(9400u, orv_rm_dbraw_datagen_get("t", hoc, txn, 0, &g));
    EXPECT_TRUE(log.syslog_has("t: data.size (4) != sizeof(datagen_otw) (8) at ")) << log.out();
}

TEST_F(RmDbAccess, DeleteListsGoOnAfterAFailureAndLogEveryName)
{
    put32(hoc, "a", 1);
    put32(hoc, "b", 2);
    orv_test_log_capture log;
    // The names end at a null pointer, cast so that it has the same type as they do. The result is
    // ORV_OK although "missing" could not be deleted, so the log is the one place that shows it,
    // and "b" after it is still removed.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_hocdb_del_list("t", hoc, txn, "a", "missing", "b", (const char *)nullptr));
    EXPECT_FALSE(exists(hoc, "a"));
    EXPECT_FALSE(exists(hoc, "b"));
    EXPECT_TRUE(log.syslog_has("t: delete hocdb \"missing\": ")) << log.out();
    // This 4-byte record would be refused by a configuration read, yet it can be deleted, because
    // deletion does not depend on the length.
    put32(cfg, "c", 1);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_del_list("t", cfg, txn, "c", (const char *)nullptr));
    // Successful deletions are logged too, not just failed ones.
    EXPECT_TRUE(log.syslog_has("t: delete configdb \"c\": ")) << log.out();
    EXPECT_FALSE(exists(cfg, "c"));
}

TEST_F(RmDbAccess, TypedConfigurationReadsCheckTheRecordEvenWithoutAResult)
{
    // An absent record gives 2859 even though no result is asked for.
    EXPECT_EQ(2859u, orv_rm_dbraw_configdb_get_uint16("t", cfg, txn, "k", nullptr));
    put32(cfg, "k", 5);
    orv_test_log_capture log;
    EXPECT_EQ(9400u, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, "k", nullptr));
    EXPECT_TRUE(log.syslog_has("t: configdb entry for \"k\" has size 4, expected 128")) << log.out();
    // The put overwrites the 4-byte record with a full one, which is why the same name now reads
    // without error.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint64("t", cfg, txn, "k", 0x1234567890ull));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint64("t", cfg, txn, "k", nullptr));
    orv_uint64_t v64 = 0;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint64("t", cfg, txn, "k", &v64));
    EXPECT_EQ(0x1234567890ull, v64);
    orv_uint8_t whole[128];
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_get("t", cfg, txn, "k", whole));
    // The value takes the first 8 of the 128 bytes and the rest must be zero, so no leftover
    // memory reaches the database.
    for (int i = 8; i < 128; i++)
        ASSERT_EQ(0, whole[i]) << i;
    orv_uint16_t v16 = 0;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint16("t", cfg, txn, "s", 0xbeef));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint16("t", cfg, txn, "s", &v16));
    EXPECT_EQ(0xbeef, v16);
    const orv_uint32_t pair[2] = {3, 4};
    orv_uint32_t back[2] = {};
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint32_pair("t", cfg, txn, "p", pair));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32_pair("t", cfg, txn, "p", back));
    EXPECT_EQ(4u, back[1]);
}

TEST_F(RmDbAccess, CompareAndReplaceStoresOnlyOverTheExpectedValue)
{
    // An absent record counts as changed: the call succeeds and must not create it.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_update_if_unchanged_uint32("t", cfg, txn, "k", 1, 2));
    EXPECT_FALSE(exists(cfg, "k"));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint32("t", cfg, txn, "k", 5));
    orv_uint32_t v = 0;
    // A mismatch is also ORV_OK. The stored 5 is not the expected 1, so it stays 5, and a caller
    // has to read the record again to learn whether the store took place.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_update_if_unchanged_uint32("t", cfg, txn, "k", 1, 2));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, "k", &v));
    EXPECT_EQ(5u, v);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_update_if_unchanged_uint32("t", cfg, txn, "k", 5, 6));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, "k", &v));
    EXPECT_EQ(6u, v);
    /* The 16-bit form compares 16 bits only. */
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint32("t", cfg, txn, "w", 0x10007));
    // The low 16 bits of 0x10007 are 7, so it matches. The replacement then rewrites the whole
    // record, which is why the 32-bit read gives 8 and not 0x10008.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_update_if_unchanged_uint16("t", cfg, txn, "w", 7, 8));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, "w", &v));
    EXPECT_EQ(8u, v);
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint64("t", cfg, txn, "q", 1ull << 40));
    // If just the low word were written, bit 40 would survive and the result would be (1 << 40) +
    // 3 instead of 3.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_update_if_unchanged_uint64("t", cfg, txn, "q", 1ull << 40, 3));
    orv_uint64_t q = 0;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint64("t", cfg, txn, "q", &q));
    EXPECT_EQ(3u, q);
    // A record that cannot be read is an error, not a mismatch, so the caller gets 9400 and the
    // log names the failing operation.
    put32(cfg, "bad", 1);
    orv_test_log_capture log;
    EXPECT_EQ(9400u, orv_rm_dbraw_configdb_update_if_unchanged_uint32("t", cfg, txn, "bad", 1, 2));
    EXPECT_TRUE(log.syslog_has("t: configdb_update_if_unchanged_uint32: failed reading bad: ")) << log.out();
}

TEST_F(RmDbAccess, RenamingMovesTheRecordAndAnAbsentOneCreatesNothing)
{
    // The flag decides whether a missing source is an error: 2859 with ORV_TRUE, ORV_OK with
    // ORV_FALSE. In neither case may the new name appear.
    EXPECT_EQ(2859u, orv_rm_dbraw_configdb_rename("t", cfg, txn, ORV_TRUE, "old", "new"));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_rename("t", cfg, txn, ORV_FALSE, "old", "new"));
    EXPECT_FALSE(exists(cfg, "new"));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_uint32("t", cfg, txn, "old", 42));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_rename("t", cfg, txn, ORV_TRUE, "old", "new"));
    EXPECT_FALSE(exists(cfg, "old"));
    orv_uint32_t v = 0;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, "new", &v));
    EXPECT_EQ(42u, v);

    // Zeroed entries make the one-letter keys zero-padded already, so the later read by the name
    // "y" finds the record put through the array.
    orv_rm_configdb_entry_t e[2] = {};
    memcpy(e[0].key, "x", 1);
    memcpy(e[1].key, "y", 1);
    e[1].data.value[0] = 7;
    orv_rm_configdb_arr_a arr = {2, e};
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_arr(cfg, txn, 0, &arr));
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_get_uint32("t", cfg, txn, "y", &v));
    EXPECT_EQ(7u, v);
    // An empty array is accepted and succeeds.
    arr.size = 0;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_configdb_put_arr(cfg, txn, 0, &arr));
}

TEST_F(RmDbAccess, BadBlobKeysAreRefusedBeforeTheDatabaseIsTouched)
{
    // The empty name, both kinds of quote and a newline are the refused cases. The key is zeroed
    // before the copy, so the copied text stays terminated.
    const char *bad[] = {"", "a\"b", "it's", "two\nlines"};
    for (const char *k : bad) {
        SCOPED_TRACE(k);
        orv_rm_blobdb_key_a key = {};
        memcpy(key, k, strlen(k));
        orv_rm_blobdb_value_a v = {3, (orv_byte_t *)"abc"};
        orv_rm_blobdb_value_a r = {};
        /* A null database handle proves no database call is made. */
        EXPECT_EQ(9430u, orv_rm_dbraw_blobdb_get(txn, nullptr, 0, &key, &r));
        EXPECT_EQ(9430u, orv_rm_dbraw_blobdb_del(txn, nullptr, 0, &key));
        EXPECT_EQ(9430u, orv_rm_dbraw_blobdb_put(txn, nullptr, 0, &key, &v));
        // The buffer form reports the same bad key with a status of its own, 11246 instead of
        // 9430.
        EXPECT_EQ(11246u, orv_rm_dbraw_blobdb_put_buf("t", nullptr, txn, 0, &key, "abc", 3));
    }
    orv_rm_blobdb_key_a key = {};
    memcpy(key, "good", 4);
    orv_rm_blobdb_value_a v = {3, (orv_byte_t *)"abc"}, r = {};
    // With a good key but no record these calls give 9429, whereas the by-name read further down
    // gives 2859 for the same situation.
    EXPECT_EQ(9429u, orv_rm_dbraw_blobdb_get(txn, blob, 0, &key, &r));
    EXPECT_EQ(9429u, orv_rm_dbraw_blobdb_del(txn, blob, 0, &key));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blobdb_put(txn, blob, 0, &key, &v));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blobdb_get(txn, blob, 0, &key, &r));
    EXPECT_EQ("abc", std::string((const char *)r.data, r.size));
    // The get allocated r.data, and the caller has to release it.
    orv_rm_blobdb_value_a_free(&r);
    // Both outputs start with junk, so the null and 0 expected below prove that a failed read
    // clears them.
    orv_uint8_t *b = (orv_uint8_t *)1;
    size_t len = 9;
    orv_test_log_capture log;
    EXPECT_EQ(2859u, orv_rm_dbraw_blob_get_by_name("t", blob, txn, 0, "nothing", &b, &len));
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(0u, len);
    EXPECT_TRUE(log.syslog().empty());
    put(blob, "three", "abc", 3);
    orv_uint32_t u;
    EXPECT_EQ(9400u, orv_rm_dbraw_blob_get_uint32("t", blob, txn, 0, "three", &u));
    EXPECT_TRUE(log.syslog_has("t: blobdb entry for \"three\" has size 3, expected 4: ")) << log.out();
}

TEST_F(RmDbAccess, LeasesAreReadInOrderUpToTheBound)
{
    // Number 2 is left out on purpose: a gap below the bound must be skipped, not end the read.
    lease(0);
    lease(1);
    lease(3);
    // The bound is exclusive, one more than the highest number in use, so 4 covers leases 0 to 3.
    put32(blob, ORV_RM_DHCP_MAXKEY, 4);
    orv_status_t st;
    orv_rm_dbraw_dhcp_lease_t *l = nullptr;
    EXPECT_EQ((std::vector<orv_uint32_t>{0, 1, 3}), leases(&st, &l));
    EXPECT_EQ(ORV_OK, st);
    ASSERT_NE(nullptr, l);
    const orv_rm_dbraw_dhcp_lease_t *third = l->next->next;
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, third->addr.type);
    const orv_uint8_t want_addr[4] = {10, 0, 0, 3};
    EXPECT_EQ(0, memcmp(&third->addr.u.ipv4.addr, want_addr, 4));
    EXPECT_STREQ("aa:00:00:00:00:03", third->hw_addr);
    EXPECT_EQ(0x5c, third->value[39]);
    orv_rm_dbraw_dhcp_lease_list_free(l);

    // Lease 3 is still stored, but with the bound at 2 it is no longer read.
    put32(blob, ORV_RM_DHCP_MAXKEY, 2);
    EXPECT_EQ((std::vector<orv_uint32_t>{0, 1}), leases(&st));
    EXPECT_EQ(ORV_OK, st);

    // Without the bound the read fails and returns no list, even though leases are still present.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blob_del_by_name("t", blob, txn, 0, ORV_RM_DHCP_MAXKEY));
    orv_test_log_capture log;
    EXPECT_TRUE(leases(&st).empty());
    EXPECT_EQ(2859u, st);
    EXPECT_TRUE(log.syslog_has("t: cannot read ORVDHCPmaxkey: ")) << log.out();
}

TEST_F(RmDbAccess, ADamagedLeaseFailsTheWholeRead)
{
    struct {
        orv_uint32_t alen;
        size_t size;
        const char *msg;
    } const rows[] = {
        {4, 39, "t: ORVDHCP1 blobdb entry has size 39, expected 40: "},
        {16, 40, "t: ORVDHCP1 blobdb entry has lease ip_addr.len 16, expected 4: "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        // Lease 0 is sound, but no partial list may come back when lease 1 is damaged. Both are
        // rewritten for each row, so the first row's damage does not carry over.
        lease(0);
        lease(1, r.alen, r.size);
        put32(blob, ORV_RM_DHCP_MAXKEY, 2);
        orv_test_log_capture log;
        orv_status_t st;
        EXPECT_TRUE(leases(&st).empty());
        EXPECT_EQ(9400u, st);
        EXPECT_TRUE(log.syslog_has(r.msg)) << log.out();
    }
}

TEST_F(RmDbAccess, ClearingProbesTwelveNumbersAboveTheBound)
{
    /* Lease 21 is the last probe (and resets the count); 34 lies past the
     * twelve misses that follow it. */
    for (orv_uint32_t n = 0; n < 10; n++)
        lease(n);
    lease(21);
    lease(34);
    // Leases 0 to 9 go first. Then 10 to 20 are eleven misses and 21, the twelfth probe, is found
    // and restarts the count. 22 to 33 are twelve misses in a row, which ends the scan one short
    // of 34.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_dhcp_leases_clear("t", blob, txn, 0, 5));
    for (orv_uint32_t n = 0; n < 22; n++)
        EXPECT_FALSE(exists(blob, ("ORVDHCP" + std::to_string(n)).c_str())) << n;
    EXPECT_TRUE(exists(blob, "ORVDHCP34"));
    // Clearing leaves the bound at 1, not 0, and does not remove its record.
    EXPECT_EQ(1u, maxkey());

    /* Numbers up to the bound never count as misses. */
    lease(20);
    // Counting starts after 8, so 9 to 19 are eleven misses and 20 is still reached.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_dhcp_leases_clear("t", blob, txn, 0, 8));
    EXPECT_FALSE(exists(blob, "ORVDHCP20"));
    lease(22);
    // With the bound at 9 the misses run from 10 to 21, twelve of them, and the scan stops just
    // before 22.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_dhcp_leases_clear("t", blob, txn, 0, 9));
    EXPECT_TRUE(exists(blob, "ORVDHCP22"));
}

TEST_F(RmDbAccess, ReplacingTheLeasesStoresTheListAndTheBoundAfterIt)
{
    // A null list is valid input: it clears the leases and leaves the bound at 1.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_dhcp_leases_put("t", blob, txn, 0, nullptr));
    EXPECT_EQ(1u, maxkey());
    // Old leases that must disappear. Number 4 lies above the stored bound of 1, so it is found by
    // the probing beyond it.
    lease(0);
    lease(4);
    orv_rm_dbraw_dhcp_lease_t a = {}, b = {};
    a.lease_no = 7;
    b.lease_no = 2;
    // The list is linked as 7, then 2. The bound must come from the largest number, 7 + 1 = 8, not
    // from the last element, and reading gives the numbers back in ascending order. The nodes live
    // on the stack, so the put must not free them.
    a.next = &b;
    // The address length must be 4, or the read back would refuse the lease with 9400.
    orv_rm_dbraw_st32(a.value, 4);
    orv_rm_dbraw_st32(b.value, 4);
    b.value[20] = 0x77;
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_dhcp_leases_put("t", blob, txn, 0, &a));
    EXPECT_EQ(8u, maxkey());
    orv_status_t st;
    orv_rm_dbraw_dhcp_lease_t *l = nullptr;
    EXPECT_EQ((std::vector<orv_uint32_t>{2, 7}), leases(&st, &l));
    EXPECT_EQ(ORV_OK, st);
    ASSERT_NE(nullptr, l);
    // The first element read is lease 2, so the marker set in b has to be here.
    EXPECT_EQ(0x77, l->value[20]);
    orv_rm_dbraw_dhcp_lease_list_free(l);
}

TEST_F(RmDbAccess, TheRealmIdReachesTheDeviceInformationLibrary)
{
    // The base directory is set before the library starts, so that its files go to the test's own
    // directory. Starting it on sl lets the base TearDown shut it down.
    orv_devinfolib_apply_basedir_option(subdir("devinfo").c_str());
    ASSERT_EQ(ORV_OK, orv_devinfolib_init_on_shutdown_list(sl));
    orv_test_log_capture log;
    EXPECT_EQ(2859u, orv_rm_dbraw_realm_id_to_devinfo("t", hoc, txn));
    EXPECT_TRUE(log.syslog_has("t: failed reading ORV_RM_HOC_KEY_REALM_ID: ")) << log.out();
    orv_uuid_t id;
    memset(&id, 0x3c, sizeof(id));
    put(hoc, ORV_RM_HOC_KEY_REALM_ID, &id, sizeof(id));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_realm_id_to_devinfo("t", hoc, txn));
    orv_uuid_t back = {};
    ASSERT_EQ(ORV_OK, orv_devinfolib_get_realm_id(&back));
    EXPECT_EQ(0, memcmp(&id, &back, sizeof(id)));
    // Takes back the directory setting, which the library holds outside this fixture and would
    // otherwise keep for later tests.
    orv_devinfolib_apply_basedir_option(nullptr);
}

} // namespace orv_rm_dbraw_access_test
