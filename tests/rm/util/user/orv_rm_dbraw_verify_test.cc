/* The verifier's driver, its result rule, the serial-set, hocdb and
 * configdb checks, and verifying a directory read only. */
#include <fstream>

#include "common/orv_mem.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"
#include "tests/db/orv_db_fixture.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"

namespace realm = orv_rm_dbraw_realm;

namespace orv_rm_dbraw_verify_test {

constexpr orv_status_t damaged = ORV_E_RM_UTIL_DB_DAMAGED;

// Gives a test its own opened and indexed realm. The helpers change values in memory, after which
// a test calls either the whole verification or one single check.
class RmDbVerify : public orv_rm_dbraw_test {
protected:
    orv_rm_dbraw_set_t *set = nullptr;

    void SetUp() override
    {
        orv_rm_dbraw_test::SetUp();
        set = open_realm("r", nullptr, nullptr);
        ASSERT_NE(nullptr, set);
        // The hocdb and configdb helpers below find entries through lookups by key, which need the
        // index.
        ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, nullptr, 0));
    }

    // Gives null when there is no such entry; set_hoc turns that into a failure before touching
    // the value.
    orv_rm_dbraw_hoc_entry_t *hoc(const char *name)
    {
        orv_rm_dbraw_key32_t k;
        realm::key32(name, k);
        return dbraw_verify_lookup_hoc(set, &k);
    }
    /* Replaces a hocdb value with len bytes of value. */
    void set_hoc(const char *name, const void *value, size_t len)
    {
        orv_rm_dbraw_hoc_entry_t *e = hoc(name);
        ASSERT_NE(nullptr, e);
        // The old buffer is freed with its old length, so this has to happen before len is
        // changed. The new one comes from the same pool, because the set will later free it in the
        // same way.
        orv_free(e->data.data, e->data.len, ORV_MEM_POOL_ID__ORV_MAIN);
        e->data.data = (orv_uint8_t *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
        memcpy(e->data.data, value, len);
        e->data.len = len;
    }
    orv_rm_db_serial_set_t serials()
    {
        orv_rm_db_serial_set_t s;
        EXPECT_EQ(ORV_OK, dbraw_verify_read_db_serial_set("t", ORV_LOG_ERR, 0, set, &s));
        return s;
    }
    void set_serials(const orv_rm_db_serial_set_t &s)
    {
        // The marshalled form of a serial set is 296 bytes, the length the verifier expects of the
        // hocdb value.
        orv_uint8_t raw[296];
        orv_rm_db_serial_set_t_marshall(&s, raw);
        set_hoc("rm-db-serial-set", raw, sizeof(raw));
    }
    /* A configdb entry of that name (added when missing, the set
     * indexed again) holding value. */
    void set_config(const char *name, const orv_uint8_t (&value)[128])
    {
        orv_rm_dbraw_config_entry_t *e = dbraw_verify_lookup_config_by_name(set, name);
        if (e == nullptr) {
            e = (orv_rm_dbraw_config_entry_t *)orv_malloc_zero(sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
            realm::key32(name, e->key);
            e->next = (orv_rm_dbraw_config_entry_t *)set->db[ORV_RM_DB_ID_CONFIG].entries;
            set->db[ORV_RM_DB_ID_CONFIG].entries = e;
            // Needed just for a new entry, which a lookup by name would not find before. Later
            // calls with the same name find it and replace the value.
            ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, nullptr, 0));
        }
        // Writes the full 128 bytes, so nothing of an earlier value remains.
        memcpy(e->data.value, value, 128);
    }
    orv_status_t verify() { return orv_rm_dbraw_verify_all("t", ORV_LOG_ERR, 0, nullptr, set); }
};

// Counts messages, not occurrences: a message that holds the text twice adds 1.
size_t count(const orv_test_log_capture &log, const std::string &text)
{
    size_t n = 0;
    for (const auto &e : log.syslog())
        n += e.text.find(text) != std::string::npos;
    return n;
}

TEST(RmDbVerifyResult, AFindingAlwaysWinsAnotherStatusOnlyOverZero)
{
    // The first status that is not 0 is kept, so 7 after ORV_E_NOMEM changes nothing. A finding
    // replaces such a status, while nothing replaces a finding, as the last row shows.
    const struct {
        orv_status_t first, second, expected;
    } rows[] = {
        {ORV_E_NOMEM, 7, ORV_E_NOMEM}, {ORV_E_NOMEM, damaged, damaged}, {damaged, ORV_OK, damaged},
        {ORV_OK, ORV_OK, ORV_OK},      {ORV_OK, 7, 7},                  {damaged, ORV_E_NOMEM, damaged},
    };
    for (const auto &r : rows) {
        // Starts from ORV_OK, as the report function reads the old result to decide whether to
        // overwrite it.
        orv_status_t result = ORV_OK;
        orv_rm_dbraw_verify_report(&result, r.first);
        orv_rm_dbraw_verify_report(&result, r.second);
        EXPECT_EQ(r.expected, result) << r.first << " then " << r.second;
    }
}

TEST_F(RmDbVerify, TheConsistentRealmVerifiesClean)
{
    orv_test_log_capture log;
    EXPECT_EQ(ORV_OK, verify());
    // front() is evaluated when the expectation fails, that is when there is a message, so it is
    // not called on an empty log.
    EXPECT_TRUE(log.syslog().empty()) << log.syslog().front().text;
    /* Twice gives the same. */
    EXPECT_EQ(ORV_OK, verify());
}

TEST_F(RmDbVerify, AnEmptySetMissesTheHocRecords)
{
    // Zeroed, so it has no entries and is not marked as indexed. The verification has to index it
    // first, which the flag checked below shows.
    orv_rm_dbraw_set_t empty = {};
    orv_test_log_capture log;
    EXPECT_EQ(damaged, orv_rm_dbraw_verify_all("t", ORV_LOG_ERR, 0, nullptr, &empty));
    EXPECT_TRUE(empty.indexed);
    EXPECT_TRUE(log.syslog_has(
        "t: ORV_RM_HOC_KEY_DB_SERIAL_SET (rm-db-serial-set) not found in hocdb: 0x24b8 (rm_util: RM database damaged)"));
    EXPECT_TRUE(log.syslog_has("t: \"realm-datagen\" not found in hocdb"));
    EXPECT_TRUE(log.syslog_has("t: \"rm-db-version\" not found in hocdb"));
    /* The hoc check and every check that reads the serial set report it
     * missing themselves; the brick and zombie checks also miss the data
     * generation, the brick check the realm state and the next vosd owner. */
    EXPECT_EQ(9u, count(log, "rm-db-serial-set"));
    EXPECT_EQ(3u, count(log, "realm-datagen"));
    EXPECT_TRUE(log.syslog_has("t: \"realm-state\" not found in hocdb"));
    EXPECT_TRUE(log.syslog_has("t: \"activate-next-vosd-owner\" not found in hocdb"));
    // The sum of the messages above: 9 for the serial set, 3 for the data generation and one each
    // for the version, the realm state and the next vosd owner. An empty set thus causes no other
    // finding.
    EXPECT_EQ(15u, log.syslog().size());
}

TEST_F(RmDbVerify, AnIndexingFailureStopsBeforeAnyCheck)
{
    /* A second hoc entry with the first one's key. */
    auto *first = (orv_rm_dbraw_hoc_entry_t *)set->db[ORV_RM_DB_ID_HOC].entries;
    auto *dup = (orv_rm_dbraw_hoc_entry_t *)orv_malloc_zero(sizeof(orv_rm_dbraw_hoc_entry_t), ORV_MEM_POOL_ID__ORV_MAIN);
    memcpy(dup->key, first->key, 32);
    // Put behind the entry it copies, so the list stays intact and the set owns the duplicate.
    dup->next = first->next;
    first->next = dup;
    // SetUp has already indexed the set. Clearing the mark makes the verification index again and
    // meet the duplicate key.
    set->indexed = 0;
    orv_test_log_capture log;
    EXPECT_EQ(damaged, verify());
    // A single message shows that no check ran after the failure.
    ASSERT_EQ(1u, log.syslog().size());
    EXPECT_NE(std::string::npos, log.syslog()[0].text.find("t: cannot index databases for verify: "));
}

TEST_F(RmDbVerify, ZeroChangeTimesAreEachReported)
{
    orv_rm_db_serial_set_t s = serials();
    s.hocdb_change_time = {0, 0};
    s.configdb_change_time = {0, 0};
    s.snapdb_change_time = {0, 0};
    s.brickdb_change_time = {5, 1000000000u}; /* nanoseconds out of range */
    // A time is zero when both parts are; seconds of 0 with a nanosecond part is valid. Together
    // with the upper bound for nanoseconds this makes four findings: hoc, config, snap and brick.
    s.vsmdb_change_time = {0, 999999999u};    /* fine */
    set_serials(s);
    orv_test_log_capture log;
    EXPECT_EQ(damaged, verify());
    EXPECT_TRUE(log.syslog_has("t: db hoc invalid change time sec=0 nsec=0: 0x24b8 (rm_util: RM database damaged)"));
    EXPECT_TRUE(log.syslog_has("t: db snap invalid change time sec=0 nsec=0"));
    EXPECT_TRUE(log.syslog_has("t: db brick invalid change time sec=5 nsec=1000000000"));
    EXPECT_EQ(4u, count(log, "invalid change time"));

    orv_rm_db_serial_set_t zero = serials();
    // Clears 18 times in one go, which relies on them lying next to each other in the struct with
    // the hocdb one first.
    memset(&zero.hocdb_change_time, 0, 18 * sizeof(orv_timespec_t));
    set_serials(zero);
    log.clear();
    EXPECT_EQ(damaged, verify());
    EXPECT_EQ(18u, count(log, "invalid change time"));
    // The total equals the count above, so zero times cause no message of another kind.
    EXPECT_EQ(18u, log.syslog().size());
}

TEST_F(RmDbVerify, ASerialAboveTheCurrentOneIsReported)
{
    orv_rm_db_serial_set_t s = serials();
    // High and low half form one 64-bit number: 2 * 4294967296 + 100 = 8589934692, the value in
    // the message. The datacc serial is one more, while {1, 500} is smaller despite its larger low
    // half.
    s.cur_serial = {2, 100};
    s.hocdb_serial = {2, 100};   /* equal: fine */
    s.dataccdb_serial = {2, 101}; /* greater in lo only */
    s.blobdb_serial = {1, 500};   /* lower hi, greater lo: fine */
    set_serials(s);
    orv_test_log_capture log;
    EXPECT_EQ(damaged, verify());
    ASSERT_EQ(1u, log.syslog().size());
    EXPECT_TRUE(log.syslog_has("t: db_serial_set has cur serial 8589934692, but db datacc has serial 8589934693: "
                               "0x24b8 (rm_util: RM database damaged)"));
}

TEST_F(RmDbVerify, HocValuesOfTheWrongSizeOrValue)
{
    // The first bytes are 0x1554, the expected version, in little-endian order. The length is thus
    // the one thing wrong with it.
    const orv_uint8_t eight[8] = {0x54, 0x15};
    set_hoc("rm-db-version", eight, sizeof(eight));
    const orv_uint8_t short_set[100] = {};
    set_hoc("rm-db-serial-set", short_set, sizeof(short_set));
    const orv_uint8_t four[4] = {1};
    set_hoc("realm-datagen", four, sizeof(four));
    orv_test_log_capture log;
    EXPECT_EQ(damaged, dbraw_verify_hoc("t", ORV_LOG_ERR, 0, set));
    EXPECT_TRUE(log.syslog_has("t: hocdb entry \"rm-db-version\" is 8 bytes, expected 4: 0x24b8 (rm_util: RM database damaged)"));
    // A value of the wrong size is not compared, so the size message has to stand alone.
    EXPECT_FALSE(log.syslog_has("has value"));
    EXPECT_TRUE(log.syslog_has("t: read 100 bytes for serial set, expected 296: "));
    EXPECT_TRUE(log.syslog_has("t: hocdb entry \"realm-datagen\" is 4 bytes, expected 8: "));
    EXPECT_EQ(3u, log.syslog().size());

    const orv_uint32_t version = 5461;
    set_hoc("rm-db-version", &version, 4);
    log.clear();
    // Starts from ORV_OK, so the status tested next can come from this call alone. The check takes
    // the expected number as a parameter, and 5461 is one above it.
    orv_status_t result = ORV_OK;
    dbraw_verify_hoc_uint32("t", ORV_LOG_ERR, 0, set, "rm-db-version", 5460, &result);
    EXPECT_EQ(damaged, result);
    EXPECT_TRUE(log.syslog_has(
        "t: hocdb entry \"rm-db-version\" has value 5461 (0x1555), expected 5460 (0x1554): 0x24b8 (rm_util: RM database damaged)"));

    orv_uint64_t datagen = 0;
    result = ORV_OK;
    // The four-byte value from the start of the test is still stored, so this call must report the
    // length.
    dbraw_verify_read_realm_datagen("t", ORV_LOG_ERR, 0, set, &datagen, &result);
    EXPECT_EQ(damaged, result);
    // Eight different bytes, so a lost half or a changed byte order would show in the comparison.
    const orv_uint64_t gen = 0x1122334455667788ull;
    set_hoc("realm-datagen", &gen, 8);
    result = ORV_OK;
    dbraw_verify_read_realm_datagen("t", ORV_LOG_ERR, 0, set, &datagen, &result);
    EXPECT_EQ(ORV_OK, result);
    EXPECT_EQ(gen, datagen);
}

TEST_F(RmDbVerify, HocKeysMustBeTerminatedTextsOfZeroPadding)
{
    // Taken by position, as a bad key is reported by its number in the list, counted from 1.
    auto *first = (orv_rm_dbraw_hoc_entry_t *)set->db[ORV_RM_DB_ID_HOC].entries;
    auto *second = first->next;
    auto *third = second->next;
    /* Indexes stay as they are: the keys change in place. */
    memset(second->key, 'k', 32);     /* no terminator */
    third->key[31] = 'x';             /* garbage after the text */
    orv_test_log_capture log;
    // Calls the hocdb check alone, as the whole verification also looks up records by the keys
    // spoilt here.
    EXPECT_EQ(damaged, dbraw_verify_hoc("t", ORV_LOG_ERR, 0, set));
    EXPECT_TRUE(log.syslog_has("t: dbraw_verify_hoc: hocdb entry #2 has a bad key: 0x24b8 (rm_util: RM database damaged)"));
    EXPECT_TRUE(log.syslog_has("t: dbraw_verify_hoc: hocdb entry #3 has a bad key"));
    EXPECT_FALSE(log.syslog_has("entry #1 "));
}

TEST_F(RmDbVerify, ConfigValuesWithARange)
{
    const char *pri = "RM-volume-recov-pri-default";
    const struct {
        const char *name;
        orv_uint32_t value;
        int stray; /* offset of a stray non-zero byte, or -1 */
        // The range and the unused bytes are judged separately, so a row can expect either
        // message, both or none. The accepted range is 1 to 100 with both ends included.
        bool bad_value, bad_bytes;
    } rows[] = {
        {"zero", 0, -1, true, false},      {"hundred", 100, -1, false, false}, {"one", 1, -1, false, false},
        {"101", 101, -1, true, false},     {"negative", 0xffffffffu, -1, true, false},
        {"stray", 50, 100, false, true},   {"stray and zero", 0, 100, true, true},
        {"stray at 4", 7, 4, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        orv_uint8_t v[128] = {};
        // The number takes the first four of the 128 bytes and the rest must be zero. Offset 4,
        // used by the last row, is the first byte that has to be.
        memcpy(v, &r.value, 4);
        if (r.stray >= 0) {
            v[r.stray] = 1;
            v[127] = 1; /* only the first one is reported */
        }
        set_config(pri, v);
        orv_test_log_capture log;
        EXPECT_EQ(r.bad_value || r.bad_bytes ? damaged : ORV_OK, verify());
        // The value is printed as unsigned, so the row named negative appears as 4294967295.
        const std::string value_msg = "t: dbraw_verify_config: configdb entry \"RM-volume-recov-pri-default\" has "
                                      "invalid value " +
                                      std::to_string(r.value) + ": 0x24b8 (rm_util: RM database damaged)";
        EXPECT_EQ(r.bad_value, log.syslog_has(value_msg));
        EXPECT_EQ(r.bad_bytes ? 1u : 0u, count(log, "nonzero byte at offset"));
        if (r.bad_bytes) {
            EXPECT_TRUE(log.syslog_has("t: dbraw_validate_configdb_uint32: configdb entry for "
                                       "\"RM-volume-recov-pri-default\" has an invalid value (nonzero byte at offset " +
                                       std::to_string(r.stray) + "): "));
        }
        // The two flags add up to the number of messages, 0 to 2.
        EXPECT_EQ((size_t)r.bad_value + r.bad_bytes, log.syslog().size());
    }
}

TEST_F(RmDbVerify, FrameSizesLayoutTypesAndRetiredEntries)
{
    const char *fs = "dhcp.ethernet.bc0.framesize";
    const struct {
        const char *text;
        bool ok;
    } rows[] = {
        {"1500", true}, {"9000", true}, {"1500 ", false}, {"-1500", false}, {"9001", false}, {"", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        orv_uint8_t v[128] = {};
        // Copies no terminator, as the zeros of v end the text. The empty text leaves the value
        // all zero, which is refused like the other malformed ones. 9000 is the largest size
        // accepted.
        memcpy(v, r.text, strlen(r.text));
        set_config(fs, v);
        orv_test_log_capture log;
        EXPECT_EQ(r.ok ? ORV_OK : damaged, verify());
        EXPECT_EQ(!r.ok, log.syslog_has("t: dbraw_verify_config: configdb entry \"dhcp.ethernet.bc0.framesize\" has "
                                        "invalid value: 0x24b8 (rm_util: RM database damaged)"));
    }

    orv_uint8_t v[128] = {};
    // This entry and the next are reported for different reasons: the layout type because 0 is no
    // value to store, the timer because its entry should not exist.
    set_config("RM-realm-volume-layout-type", v); /* the default, 0, is not stored */
    set_config("RM-brickset-mia-timer", v);
    // The loop left the frame size empty, so a good value is put back. Otherwise it would add a
    // third message.
    memcpy(v, "1500", 4);
    set_config(fs, v);
    orv_test_log_capture log;
    EXPECT_EQ(damaged, verify());
    EXPECT_TRUE(log.syslog_has("t: dbraw_verify_config: configdb entry \"RM-realm-volume-layout-type\" has invalid "
                               "value 0: "));
    EXPECT_TRUE(log.syslog_has("t: dbraw_verify_config: configdb entry \"RM-brickset-mia-timer\" should not exist: "));
    EXPECT_EQ(2u, log.syslog().size());
}

TEST_F(RmDbVerify, ConfigKeysAreChecked)
{
    auto *e = (orv_rm_dbraw_config_entry_t *)set->db[ORV_RM_DB_ID_CONFIG].entries;
    // Spoils the last byte of the second key. The set is not indexed again, as the check goes
    // through the list and names the entry by its number.
    e->next->key[31] = 'z';
    orv_test_log_capture log;
    EXPECT_EQ(damaged, dbraw_verify_config("t", ORV_LOG_ERR, 0, set));
    EXPECT_TRUE(log.syslog_has("t: dbraw_verify_config: configdb entry #2 has a bad key: "));
    EXPECT_EQ(1u, log.syslog().size());
}

TEST_F(RmDbVerify, LookupsByKeyAndName)
{
    EXPECT_NE(nullptr, dbraw_verify_lookup_blob_by_name(set, "net.subnets.blob"));
    EXPECT_EQ(nullptr, dbraw_verify_lookup_blob_by_name(set, "no.such.blob"));
    EXPECT_NE(nullptr, dbraw_verify_lookup_volume(set, 2));
    EXPECT_EQ(nullptr, dbraw_verify_lookup_volume(set, 3));
    EXPECT_NE(nullptr, dbraw_verify_lookup_brickset(set, 1));
    EXPECT_NE(nullptr, dbraw_verify_lookup_ogroup(set, 0x102));
    const orv_rm_dbraw_config_entry_t *hb = dbraw_verify_lookup_config_by_name(set, "heartbeat-period");
    ASSERT_NE(nullptr, hb);
    EXPECT_EQ(30u, dbraw_config_value_uint32(hb));
    // Both outputs start with values that are not empty, so the test can tell that a failed lookup
    // resets them to null and 0.
    const orv_uint8_t *value = (const orv_uint8_t *)1;
    orv_uint64_t len = 1;
    EXPECT_EQ(ORV_E_NOT_FOUND, dbraw_verify_hoc_value(set, "nothing", &value, &len));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(ORV_OK, dbraw_verify_hoc_value(set, "rm-db-version", &value, &len));
    EXPECT_EQ(4u, len);
}

using RmDbVerifyDir = orv_rm_dbraw_test;

TEST_F(RmDbVerifyDir, ADirectoryIsVerifiedReadOnly)
{
    std::string good = subdir("good");
    ASSERT_EQ(ORV_OK, realm::build(good.c_str()));
    std::string bad = subdir("bad");
    // The bad directory starts as a copy of the good one, so the file overwritten next is the one
    // difference between them.
    ASSERT_EQ(0, orv_db_test_copy_db_files(good, bad));
    {
        // Replaces the volume database with bytes that are no database. The inner block closes the
        // stream, so the contents are on disk before the directory is read.
        std::ofstream f(bad + "/volumedb.db", std::ios::binary | std::ios::trunc);
        f << std::string(8192, 'x');
    }
    for (const std::string &dir : {good, bad}) {
        SCOPED_TRACE(dir);
        std::string before, after;
        ASSERT_EQ(0, orv_db_test_db_files(dir, &before));
        orv_test_log_capture log;
        orv_status_t st = orv_rm_dbraw_verify_dir("t", ORV_LOG_ERR, 0, dir.c_str());
        if (dir == good) {
            EXPECT_EQ(ORV_OK, st);
        } else {
            // The status of a failed open is passed on and is not pinned to one value here; the
            // message has to name the directory.
            EXPECT_NE(ORV_OK, st);
            EXPECT_TRUE(log.syslog_has("t: open/read failure on \"" + bad + "\": "));
        }
        ASSERT_EQ(0, orv_db_test_db_files(dir, &after));
        // Holds for both directories, so a failure to open must leave the files as they were too.
        EXPECT_EQ(before, after);
    }
}

} // namespace orv_rm_dbraw_verify_test
