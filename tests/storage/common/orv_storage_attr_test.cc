/* The storage attribute catalogue: lookups, the name limit, and the text
 * conversions of values, driven by the value type. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_dynamic_array.h"
#include "common/orv_mem.h"
#include "storage/common/orv_storage_attr.h"
#include "storage/common/orv_storage_common.h"

namespace {

// Exercises the storage attribute tables and the conversions that they drive. A name lookup yields
// a descriptor that points into a global table. The parse call uses it to turn text into a field
// of a record, and the unparse call to turn the field back into text. The tests share those
// tables, so the fixture starts the module before a test body and stops it afterwards, and a
// descriptor must not be carried from one test to another.
class StorageAttr : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, so the shutdown
    // can follow a start that failed.
    void SetUp() override { ASSERT_EQ(orv_storage_common_init(), ORV_OK); }
    void TearDown() override { orv_storage_common_shutdown(); }

    // Returns the descriptor for a name, or records a failure that shows the name. EXPECT is used
    // because ASSERT expands to a plain return, which a function with a result cannot contain. The
    // test therefore goes on after a failed lookup, and one that reads the descriptor needs a null
    // check first if it is to stop cleanly.
    static orv_stor_attr_field_info_t *info(const char *name)
    {
        orv_stor_attr_field_info_t *e = nullptr;
        EXPECT_EQ(orv_stor_attr_get_info_by_name(name, &e), ORV_OK) << name;
        return e;
    }
};

// Uses TEST with its own suite name because the fixture would start the module. It also holds when
// fixture tests ran earlier in the process, as their TearDown has stopped the module again.
TEST(StorageAttrNoModule, LookupBeforeStartGives2)
{
    EXPECT_EQ(orv_stor_attr_get_info_by_name("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", nullptr), 2);
}

TEST_F(StorageAttr, LookupIgnoresCaseAndMatchesTheTable)
{
    orv_stor_attr_field_info_t *e = info("orv_stor_attr_obj_common_v1_rsrc_length");
    ASSERT_NE(e, nullptr);
    // The lookup hands out the table slot itself, not a copy, so a change made to the table shows
    // through the descriptor.
    EXPECT_EQ(e, &orv_stor_obj_common_v1_attr_info[3]);
    EXPECT_STREQ(e->attr_name, "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH");
    // The number equals the slot's index, and parsing later turns it into the bit 1 << 3 of
    // valid_attrs.
    EXPECT_EQ(e->attr_num, 3u);
    EXPECT_EQ(e->page, 2);
    EXPECT_EQ(e->id, 1);
    EXPECT_EQ(e->obj_type, ORV_STOR_OBJ_TYPE_OBJ);
    EXPECT_EQ(e->group_type, ORV_STOR_ATTR_GROUP_TYPE_COMMON);
    EXPECT_EQ(e->offset, offsetof(orv_stor_attr_obj_common_v1_t, rsrc_length));
    EXPECT_EQ(e->size, 8u);
}

TEST_F(StorageAttr, LookupErrors)
{
    // These lengths sit on both sides of the limit: 59 characters are still searched for and
    // answer 8 (not found), while 60 are refused for their length.
    std::string n59(59, 'A'), n60(60, 'A');
    // This is just a recognisable address to compare with; it is never read through as a
    // descriptor.
    orv_stor_attr_field_info_t *keep = (orv_stor_attr_field_info_t *)&n59;
    EXPECT_EQ(orv_stor_attr_get_info_by_name(n59.c_str(), &keep), 8);
    EXPECT_EQ(keep, (orv_stor_attr_field_info_t *)&n59); /* untouched when not found */
    EXPECT_EQ(orv_stor_attr_get_info_by_name(n60.c_str(), &keep), ORV_E_SM_ATTR_NAME_TOO_LONG);
    EXPECT_EQ(orv_stor_attr_get_info_by_name(nullptr, &keep), 7);
}

/* Every filled slot is found by its own name, in lower case, and by
 * (page, id) within its group; list groups fill only slot 0. */
TEST_F(StorageAttr, EveryEntryIsIndexedAndUniqueByPageAndId)
{
    // Here slots is the table's length and filled the number of its slots that have a name; the
    // rest are holes. The array has to be built after the start, since the parent-information
    // table is a pointer that is null while the module is stopped.
    struct group {
        orv_stor_attr_field_info_t *table;
        size_t slots, filled;
    } groups[] = {
        {orv_stor_dco_common_v1_attr_info, 31, 28}, {orv_stor_dco_bucket_v1_attr_info, 18, 1},
        {orv_stor_dco_conf_v1_attr_info, 5, 5},     {orv_stor_gco_common_v1_attr_info, 19, 18},
        {orv_stor_gco_shadow_v1_attr_info, 3, 3},   {orv_stor_gco_fs_gco_v1_attr_info, 8, 8},
        {orv_stor_obj_common_v1_attr_info, 17, 17}, {orv_stor_obj_agg_v1_attr_info, 3, 3},
        {orv_stor_obj_shadow_v1_attr_info, 12, 12}, {orv_stor_obj_sm_map_v1_attr_info, 2002, 1},
        {orv_stor_obj_fs_obj_v1_attr_info, 10, 10}, {orv_stor_obj_fs_dev_v1_attr_info, 2, 2},
        {orv_stor_obj_fs_dir_v1_attr_info, 5, 5},   {orv_stor_obj_fs_ace_v1_attr_info, 129, 1},
        {orv_stor_obj_fs_parent_info_v1_attr_info, ORV_STOR_OBJ_FS_PARENT_INFO_V1_SLOTS, 1},
    };
    size_t total = 0;
    for (const group &g : groups) {
        size_t filled = 0;
        for (size_t i = 0; i < g.slots; i++) {
            const orv_stor_attr_field_info_t *e = &g.table[i];
            if (e->attr_name[0] == '\0')
                continue;
            filled++;
            EXPECT_EQ(e->attr_num, i);
            EXPECT_EQ(e->version, 1);
            EXPECT_LT(strlen(e->attr_name), 60u);
            std::string lower(e->attr_name);
            for (char &c : lower)
                c = (char)tolower(c);
            orv_stor_attr_field_info_t *found = nullptr;
            EXPECT_EQ(orv_stor_attr_get_info_by_name(lower.c_str(), &found), ORV_OK) << lower;
            // Comparing addresses also proves that names are unique across the tables: if two
            // slots shared one, the lookup could return just one of them and the other would fail
            // here.
            EXPECT_EQ(found, e);
            if (e->page == 0 && e->id == 0)
                continue; /* the layout group is not addressed by page */
            // Looking back at earlier slots is enough to meet every pair in the table once.
            for (size_t j = 0; j < i; j++) {
                const orv_stor_attr_field_info_t *o = &g.table[j];
                if (o->attr_name[0] != '\0') {
                    EXPECT_FALSE(o->page == e->page && o->id == e->id) << e->attr_name << " vs " << o->attr_name;
                }
            }
        }
        EXPECT_EQ(filled, g.filled) << g.table[0].attr_name;
        total += filled;
    }
    // The sum of the filled column above. A new named attribute changes both its group's count and
    // this total.
    EXPECT_EQ(total, 115u);
    // A slot may have a name and yet describe no bytes; it still counts as filled, because the
    // name alone decides that.
    const orv_stor_attr_field_info_t *none = info("ORV_STOR_ATTR_DCO_COMMON_V1_SEC_CAP_VER_B");
    EXPECT_EQ(none->size + none->otw_size + none->offset, 0u);
    const orv_stor_attr_field_info_t *list = info("ORV_STOR_ATTR_OBJ_FS_ACE_V1_ATTRS");
    EXPECT_EQ(list->vla_offset, 8u);
    EXPECT_EQ(list->page, 517);
}

/* A restart builds the tables again from clean ones: what was written
 * into a slot since (filled or not) is gone. The parent-information
 * table, taken by the start, is given back by the stop. */
TEST_F(StorageAttr, ARestartClearsWhatTheTablesGotSince)
{
    orv_stor_attr_field_info_t &filled = orv_stor_obj_common_v1_attr_info[3];
    // Slot 40000 is one of the unfilled ones, as this table fills slot 0 alone. The pattern has no
    // zero byte, so any byte that survived the restart would show.
    memset(&orv_stor_obj_fs_parent_info_v1_attr_info[40000], 0x5a, sizeof(orv_stor_attr_field_info_t));
    filled.version = 7;
    orv_storage_common_shutdown();
    EXPECT_EQ(nullptr, orv_stor_obj_fs_parent_info_v1_attr_info);
    ASSERT_EQ(orv_storage_common_init(), ORV_OK);
    ASSERT_NE(nullptr, orv_stor_obj_fs_parent_info_v1_attr_info);
    // The table pointer is read again after the start, because the stop gave the earlier block
    // back. The reference to the filled slot stays good: that table keeps its address, as the last
    // check confirms.
    const unsigned char *b = (const unsigned char *)&orv_stor_obj_fs_parent_info_v1_attr_info[40000];
    for (size_t i = 0; i < sizeof(orv_stor_attr_field_info_t); i++)
        ASSERT_EQ(0, b[i]) << "byte " << i;
    EXPECT_EQ(1, filled.version);
    EXPECT_EQ(&filled, info("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH"));
}

TEST_F(StorageAttr, ParseSetsTheValidBitOnly)
{
    orv_stor_attr_obj_common_v1_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.mod_attrs = 0x5;
    ASSERT_EQ(orv_stor_attr_parse_attr("12", info("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH"), &rec, 1), ORV_OK);
    EXPECT_EQ(rec.rsrc_length, 12u);
    // The attribute's number is 3, so the mask becomes 0x8, while mod_attrs keeps the 0x5 set
    // beforehand.
    EXPECT_EQ(rec.valid_attrs, 1u << 3);
    EXPECT_EQ(rec.mod_attrs, 0x5u);

    orv_stor_attr_obj_agg_v1_t agg;
    memset(&agg, 0, sizeof(agg));
    // A marker in another field of the record, to show that storing the type leaves it alone.
    agg.avail_state = 0x33;
    ASSERT_EQ(orv_stor_attr_parse_attr("7", info("ORV_STOR_ATTR_OBJ_AGG_V1_TYPE"), &agg, 0), ORV_OK);
    EXPECT_EQ(agg.type, 7);
    EXPECT_EQ(agg.avail_state, 0x33);

    /* A failed scan sets no bit. */
    memset(&rec, 0, sizeof(rec));
    EXPECT_NE(orv_stor_attr_parse_attr("x", info("ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH"), &rec, 1), ORV_OK);
    EXPECT_EQ(rec.valid_attrs, 0u);
}

TEST_F(StorageAttr, ParseUint8ArrStopsAtTheField)
{
    orv_stor_attr_gco_fs_v1_t rec;
    memset(&rec, 0, sizeof(rec));
    // If the copy ran on past magic into this field, its first byte would turn from 0x77 into 'm'.
    memset(rec.realmname, 0x77, sizeof(rec.realmname));
    std::string text(300, 'm');
    // Text that is too long is cut to the field and still answers ORV_OK; it is not refused.
    ASSERT_EQ(orv_stor_attr_parse_attr(text.c_str(), info("ORV_STOR_ATTR_GCO_FS_GCO_V1_MAGIC"), &rec, 1), ORV_OK);
    for (size_t i = 0; i < sizeof(rec.magic); i++)
        ASSERT_EQ(rec.magic[i], 'm');
    EXPECT_EQ(rec.realmname[0], 0x77);
}

TEST_F(StorageAttr, ParseListAppendsAnElement)
{
    orv_dynamic_array_t arr;
    // For a list attribute the record argument of the parse call is the dynamic array itself, so
    // it must be set up with the element's size first.
    orv_dynamic_array_setup(&arr, sizeof(orv_stor_bucket_info_attr_t), ORV_MEM_POOL_ID__ORV_MAIN);
    const orv_stor_attr_field_info_t *e = info("ORV_STOR_ATTR_DCO_BUCKET_V1_ATTRS");
    ASSERT_EQ(orv_stor_attr_parse_attr("100:40", e, &arr, 5), ORV_OK);
    ASSERT_EQ(arr.n_used, 1u);
    auto *el = (orv_stor_bucket_info_attr_t *)arr.items;
    // The last argument of the parse call, 5, ends up as the element's index.
    EXPECT_EQ(el->attr_index, 5);
    EXPECT_EQ(el->flags, 0);
    EXPECT_EQ(el->bucket_info.total_space, 100u);
    EXPECT_EQ(el->bucket_info.free_space, 40u);
    char buf[64];
    // Printing takes the address of the value inside the element, not the array that parsing took.
    // Input is decimal and output hexadecimal: 100:40 comes back as 0x64:0x28.
    ASSERT_EQ(orv_stor_attr_unparse_attr(&el->bucket_info, e, sizeof(buf), buf), ORV_OK);
    EXPECT_STREQ(buf, "0x64:0x28");
    // The element pointer points into this buffer, so it must not be used after this call.
    orv_dynamic_array_free_buf(&arr);
}

/* Printing by type, and parse/print round trips. */
TEST_F(StorageAttr, PrintsByType)
{
    char buf[128];
    orv_stor_attr_obj_shadow_v1_t sh;
    memset(&sh, 0, sizeof(sh));
    sh.sm_misc_comp_flags = 10;
    ASSERT_EQ(orv_stor_attr_unparse_attr(&sh, info("ORV_STOR_ATTR_OBJ_SHADOW_V1_SM_MISC_COMP_FLAGS"), sizeof(buf), buf),
              ORV_OK);
    // This type is padded to two digits, unlike the types in RoundTrips that print 3 as 0x3.
    EXPECT_STREQ(buf, "0x0a");

    orv_stor_attr_dco_common_v1_t dco;
    memset(&dco, 0, sizeof(dco));
    dco.rsrc_grp_count = 255;
    ASSERT_EQ(orv_stor_attr_unparse_attr(&dco, info("ORV_STOR_ATTR_DCO_COMMON_V1_RSRC_GRP_COUNT"), sizeof(buf), buf),
              ORV_OK);
    EXPECT_STREQ(buf, "0xff");
    // Status 1 means the type has no conversion in that direction. The name attribute below is
    // one-way: parsing it gives 1, yet it prints.
    EXPECT_EQ(orv_stor_attr_unparse_attr(&dco, info("ORV_STOR_ATTR_DCO_COMMON_V1_SEC_DEV_MASTER_KEY"), sizeof(buf),
                                         buf),
              1);
    EXPECT_EQ(orv_stor_attr_parse_attr("1", info("ORV_STOR_ATTR_DCO_COMMON_V1_INFO_NAME"), &dco, 2), 1);

    /* An empty length-prefixed array: a newline and the empty dump. */
    const orv_stor_attr_field_info_t *name = info("ORV_STOR_ATTR_DCO_COMMON_V1_INFO_NAME");
    ASSERT_EQ(orv_stor_attr_unparse_attr(&dco, name, sizeof(buf), buf), ORV_OK);
    EXPECT_EQ(buf[0], '\n');
    /* A long dump is cut and still terminated inside the buffer. */
    dco.info_name.size = 200;
    memset(dco.info_name.data, 0xab, 200);
    char small[20];
    // Filled with a non-zero character so that the final terminator can only have come from the
    // call.
    memset(small, 'Z', sizeof(small));
    ASSERT_EQ(orv_stor_attr_unparse_attr(&dco, name, sizeof(small), small), ORV_OK);
    EXPECT_EQ(small[0], '\n');
    EXPECT_EQ(small[sizeof(small) - 1], '\0');
}

TEST_F(StorageAttr, RoundTrips)
{
    // The text is decimal and the printed form hexadecimal. The value 300 shows the width of a
    // one-byte field: 300 is 0x12c, the low byte 0x2c is kept, and the parse still succeeds.
    struct rt {
        const char *name;
        const char *text;
        const char *printed;
    } cases[] = {
        {"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH", "4096", "0x1000"},
        {"ORV_STOR_ATTR_DCO_CONF_V1_CONF_BLOCK_SIZE", "512", "0x200"},
        {"ORV_STOR_ATTR_DCO_COMMON_V1_BUCKET_NUM_BUCKETS", "65535", "0xffff"},
        {"ORV_STOR_ATTR_OBJ_FS_OBJ_V1_OBJ_TYPE", "3", "0x3"},
        {"ORV_STOR_ATTR_OBJ_FS_DEV_V1_MINOR", "9", "0x9"},
        {"ORV_STOR_ATTR_OBJ_FS_DIR_V1_AGG_TYPE_FILES", "300", "0x2c"},
        {"ORV_STOR_ATTR_GCO_SHADOW_V1_SM_ID", "18446744073709551615", "0xffffffffffffffff"},
    };
    /* Room for the largest record: a field may lie past its first KiB. */
    constexpr size_t REC = 8192;
    for (const rt &c : cases) {
        alignas(8) unsigned char rec[REC] = {};
        const orv_stor_attr_field_info_t *e = info(c.name);
        // Must come before the parse, which writes at the descriptor's offset; a record that
        // outgrows the buffer then fails here instead of being written past its end.
        ASSERT_LE(e->offset + e->size, sizeof(rec)) << c.name;
        ASSERT_EQ(orv_stor_attr_parse_attr(c.text, e, rec, e->id), ORV_OK) << c.name;
        char buf[128];
        ASSERT_EQ(orv_stor_attr_unparse_attr(rec, e, sizeof(buf), buf), ORV_OK) << c.name;
        EXPECT_STREQ(buf, c.printed) << c.name;
    }
    /* Values whose printed text parses back to the same value. */
    const char *same[] = {"ORV_STOR_ATTR_OBJ_COMMON_V1_TIME_CREATE", "ORV_STOR_ATTR_OBJ_COMMON_V1_INFO_ID",
                          "ORV_STOR_ATTR_OBJ_SHADOW_V1_SM_MISC_OBJ_MAP_HINT"};
    for (const char *n : same) {
        const orv_stor_attr_field_info_t *e = info(n);
        alignas(8) unsigned char rec[REC] = {}, back[REC] = {};
        ASSERT_LE(e->offset + e->size, sizeof(rec)) << n;
        // Gives the bytes 1, 8, 15, 22 and so on, so that a dropped or swapped byte alters the
        // text.
        for (size_t i = 0; i < e->size; i++)
            rec[e->offset + i] = (unsigned char)(i * 7 + 1);
        // Has to follow the fill, whose pattern need not be a valid nanosecond count; this value
        // is below one billion.
        if (e->attr_type == ORV_STOR_ATTR_TYPE_TIMESPEC)
            ((orv_timespec_t *)(rec + e->offset))->ts_nsec = 123456789;
        char buf[256];
        ASSERT_EQ(orv_stor_attr_unparse_attr(rec, e, sizeof(buf), buf), ORV_OK) << n;
        ASSERT_EQ(orv_stor_attr_parse_attr(buf, e, back, e->id), ORV_OK) << n << " " << buf;
        char buf2[256];
        ASSERT_EQ(orv_stor_attr_unparse_attr(back, e, sizeof(buf2), buf2), ORV_OK);
        // The two texts are compared, not the bytes, so this shows that parsing keeps whatever the
        // printed form carries.
        EXPECT_STREQ(buf, buf2) << n;
    }
}

} // namespace
