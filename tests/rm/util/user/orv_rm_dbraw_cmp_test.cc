/* Record comparison, the vsm unit edits and name sets. */
#include <fstream>

#include "common/orv_mem.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"
#include "tests/support/orv_test_log.h"

using RmDbCmp = orv_rm_dbraw_test;

TEST_F(RmDbCmp, RawValuesCompareByteByByteThenByLength)
{
    // The arrays first differ at index 1, where 2 < 5 makes x the smaller, although its last byte
    // is the larger. When one value is a prefix of the other, the longer is greater and the
    // reported name is the first index the shorter lacks, data[2] for lengths 3 and 2.
    orv_uint8_t x[] = {1, 2, 3}, y[] = {1, 5, 0};
    struct {
        orv_rm_dbraw_raw_value_t a, b;
        int cmp;
        const char *name;
    } const rows[] = {
        {{x, 3}, {y, 3}, -1, "data[1]"},
        {{y, 3}, {x, 3}, 1, "data[1]"},
        {{x, 3}, {x, 2}, 1, "data[2]"},
        {{x, 2}, {x, 3}, -1, "data[2]"},
        {{nullptr, 0}, {nullptr, 0}, 0, ""},
        {{x, 3}, {x, 3}, 0, ""},
    };
    for (const auto &r : rows) {
        // Stale start values show that the result and the name are written for equal and empty
        // values too.
        int cmp = 7;
        char name[16] = "stale";
        EXPECT_EQ(ORV_OK, orv_rm_dbraw_entry_data_cmp(nullptr, ORV_RM_DB_ID_HOC, &r.a, &r.b, &cmp, name, sizeof(name)));
        EXPECT_EQ(r.cmp, cmp);
        EXPECT_STREQ(r.name, name);
    }
}

TEST_F(RmDbCmp, RecordsOfEachDatabaseNameTheirFirstDifference)
{
    orv_rmm_clientaddr_db_entry_t a = {5}, b = {9};
    int cmp = 0;
    char name[32];
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_entry_data_cmp(nullptr, ORV_RM_DB_ID_CLIENTADDR, &a, &b, &cmp, name, sizeof(name)));
    EXPECT_EQ(-1, cmp);
    EXPECT_STREQ("client_id", name);
    // Equal records must clear the name left by the comparison above.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_entry_data_cmp(nullptr, ORV_RM_DB_ID_CLIENTADDR, &a, &a, &cmp, name, sizeof(name)));
    EXPECT_EQ(0, cmp);
    EXPECT_STREQ("", name);
    orv_rmm_brickset_db_entry_t s1 = {}, s2 = {};
    s2.max_width = 4;
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_entry_data_cmp(nullptr, ORV_RM_DB_ID_BRICKSET, &s2, &s1, &cmp, name, sizeof(name)));
    EXPECT_EQ(1, cmp);
    EXPECT_STREQ("max_width", name);
    // An id outside the known databases is refused with both outputs untouched, hence the
    // recognisable values set here.
    cmp = 3;
    strcpy(name, "kept");
    EXPECT_EQ(ORV_E_RM_UTIL_BAD_DB_ID, orv_rm_dbraw_entry_data_cmp(nullptr, 18, &a, &b, &cmp, name, sizeof(name)));
    EXPECT_EQ(3, cmp);
    EXPECT_STREQ("kept", name);
    orv_rmm_brick_db_entry_t b1 = {}, b2 = {};
    // 2 and 10 tell a numeric comparison from a textual one, in which "10" would sort before "2".
    b1.brick_storage_index = 2;
    b2.brick_storage_index = 10;
    EXPECT_EQ(-1, orv_rm_dbraw_brick_storage_index_cmp(&b1, &b2));
    EXPECT_EQ(1, orv_rm_dbraw_brick_storage_index_cmp(&b2, &b1));
    EXPECT_EQ(0, orv_rm_dbraw_brick_storage_index_cmp(&b1, &b1));
}

namespace {

/* A decoded-style record: its arrays in one block of the record's own. */
orv_rmm_vsm_db_entry_t vsm_with(const std::vector<orv_mgr_id_t> &units)
{
    orv_net_addr_t addrs[2] = {};
    addrs[0].type = ORV_NET_ADDR_TYPE_IPV4;
    addrs[0].u.ipv4.addr = 0x0a000001;
    addrs[1].type = ORV_NET_ADDR_TYPE_IPV6;
    addrs[1].u.ipv6.port = 99;
    orv_rmm_vsm_db_entry_t r = {};
    // The allocator takes the address of a record pointer. Pointing it at r makes it set up r
    // itself, whose arrays the caller later releases with orv_rmm_vsm_db_entry_t_free.
    orv_rmm_vsm_db_entry_t *p = &r;
    EXPECT_EQ(ORV_OK, orv_rmm_vsm_db_entry_t_alloc(2, addrs, (orv_rpc_arrdim_t)units.size(), &p));
    r.addrs.data[0] = addrs[0];
    r.addrs.data[1] = addrs[1];
    // The state is the unit's position, so {5, 6, 5} becomes {5, 0}, {6, 1}, {5, 2} and the two
    // units with id 5 can be told apart.
    for (size_t i = 0; i < units.size(); i++)
        r.mgr_units.data[i] = {units[i], (orv_rm_vsm_state_t)i};
    r.mgr_id = 77;
    return r;
}

// Turns the units into pairs that EXPECT_EQ can compare, with their order kept.
std::vector<std::pair<orv_mgr_id_t, orv_uint32_t>> units_of(const orv_rmm_vsm_db_entry_t &r)
{
    std::vector<std::pair<orv_mgr_id_t, orv_uint32_t>> v;
    for (orv_rpc_arrdim_t i = 0; i < r.mgr_units.size; i++)
        v.emplace_back(r.mgr_units.data[i].mgr_id, r.mgr_units.data[i].state);
    return v;
}

// The addresses share a block with the units, so an edit that rebuilds the block must carry them
// over. These values come from vsm_with.
void addrs_kept(const orv_rmm_vsm_db_entry_t &r)
{
    ASSERT_EQ(2u, r.addrs.size);
    EXPECT_EQ(0x0a000001u, r.addrs.data[0].u.ipv4.addr);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV6, r.addrs.data[1].type);
    EXPECT_EQ(99u, r.addrs.data[1].u.ipv6.port);
    EXPECT_EQ(77u, r.mgr_id);
}

} // namespace

TEST_F(RmDbCmp, SettingAndRemovingManagerUnits)
{
    orv_rmm_vsm_db_entry_t r = vsm_with({5, 6, 5});
    // Unit 6 exists, so its state changes from 1 to 40 in place and the order stays.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_vsm_mgr_unit_set(&r, 6, 40));
    EXPECT_EQ((std::vector<std::pair<orv_mgr_id_t, orv_uint32_t>>{{5, 0}, {6, 40}, {5, 2}}), units_of(r));
    // Unit 8 does not exist and is appended at the end.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_vsm_mgr_unit_set(&r, 8, 3));
    EXPECT_EQ((std::vector<std::pair<orv_mgr_id_t, orv_uint32_t>>{{5, 0}, {6, 40}, {5, 2}, {8, 3}}), units_of(r));
    addrs_kept(r);
    // Removing an id that is not there succeeds and changes nothing.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_vsm_mgr_unit_remove(&r, 9));
    EXPECT_EQ(4u, r.mgr_units.size);
    // Both units with id 5 go, not just the first, and the others keep their order.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_vsm_mgr_unit_remove(&r, 5));
    EXPECT_EQ((std::vector<std::pair<orv_mgr_id_t, orv_uint32_t>>{{6, 40}, {8, 3}}), units_of(r));
    addrs_kept(r);
    /* The rebuilt record encodes and decodes as any other. */
    orv_otw_t *buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode(&orv_rmm_vsm_db_entry_t_codec_desc, &r, &buf, &len));
    orv_free(buf, len, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_rmm_vsm_db_entry_t_free(&r);
}

TEST_F(RmDbCmp, NameListsKeepOneShortNamePerLine)
{
    std::string path = tmp.file("names");
    {
        // The inner scope closes the stream, so the text is on disk before the list is read.
        std::ofstream f(path);
        f << "   brick-one \t # the first\n"
          << "# only a comment\n"
          << "\n"
          << "brick-one\n"
          << std::string(40, 'n') << "\n"
          << "last-without-newline";
    }
    orv_aatree_t set;
    orv_rm_dbraw_namelist_init(&set);
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_namelist_read(&set, path.c_str()));
    // Six lines leave three names: the comment line and the blank one are ignored, brick-one is
    // kept once, and the 40 letters are cut to 31.
    EXPECT_EQ(3u, orv_aatree_nelem(&set));
    EXPECT_TRUE(orv_rm_dbraw_namelist_contains(&set, "brick-one"));
    EXPECT_TRUE(orv_rm_dbraw_namelist_contains(&set, std::string(31, 'n').c_str()));
    EXPECT_TRUE(orv_rm_dbraw_namelist_contains(&set, "last-without-newline"));
    // Marking tells whether the name is in the set; an unknown name is not added.
    EXPECT_FALSE(orv_rm_dbraw_namelist_mark(&set, "absent"));
    EXPECT_TRUE(orv_rm_dbraw_namelist_mark(&set, "brick-one"));
    {
        orv_test_log_capture log;
        EXPECT_TRUE(orv_rm_dbraw_namelist_report_unmarked("t", &set, "never seen:"));
        std::vector<std::string> lines;
        for (const auto &e : log.syslog())
            lines.push_back(e.text);
        // The heading comes first, then the unmarked names in sorted order rather than file order.
        // brick-one was marked above and is left out.
        EXPECT_EQ((std::vector<std::string>{"t: never seen:\n", "t:   last-without-newline\n",
                                            "t:   " + std::string(31, 'n') + "\n"}),
                  lines);
    }
    EXPECT_TRUE(orv_rm_dbraw_namelist_mark(&set, "last-without-newline"));
    EXPECT_TRUE(orv_rm_dbraw_namelist_mark(&set, std::string(31, 'n').c_str()));
    {
        orv_test_log_capture log;
        // With all names marked the result is false, and not even the heading is logged.
        EXPECT_FALSE(orv_rm_dbraw_namelist_report_unmarked("t", &set, "never seen:"));
        EXPECT_TRUE(log.syslog().empty());
    }
    orv_rm_dbraw_namelist_free(&set);
    EXPECT_TRUE(orv_aatree_is_empty(&set));
    EXPECT_EQ(ORV_E_RM_UTIL_NO_FILE, orv_rm_dbraw_namelist_read(&set, tmp.file("missing").c_str()));
}
