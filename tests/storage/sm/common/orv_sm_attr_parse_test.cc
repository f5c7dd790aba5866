/*
 * Attribute texts into requests, sets and filters, and ACE texts merged
 * into an ACE list: what each text adds, where a list of texts stops, and
 * what is left of the record then.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "fs/common/orv_fs_acl.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/user/orv_sm_attr_parse.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_attr_parse_test {

using namespace orv_test_sm_attr;

/* A text list as the option machinery collects repeated options (owned
 * copies, released with it). */
struct texts {
    // Null is the empty list here: the accumulator gets the pointer's address, and an object built
    // from no texts passes null to the parser.
    orv_getopt_strlist_t *list = nullptr;
    // Each text is copied by the accumulator, so the strings in the braces may end with the
    // statement. The cast only fits its char pointer parameter.
    texts(std::initializer_list<std::string> ts)
    {
        for (const auto &t : ts)
            orv_getopt_strlist_accum(&list, const_cast<char *>(t.c_str()));
    }
    ~texts() { orv_getopt_strlist_release(&list); }
};

/* The value text of a set's attribute (numbers in hexadecimal), "" when its group is absent or the
 * attribute's valid bit is clear. */
std::string value_of(const orv_sm_attr_set_t &set, const char *name)
{
    // The name resolves to an object kind, a group type and a bit number, and the rest of the
    // lookup works from those three.
    orv_stor_attr_field_info_t *info = nullptr;
    EXPECT_EQ(ORV_OK, orv_stor_attr_get_info_by_name(name, &info)) << name;
    // The kind is compared before any group is touched, because the set's groups sit in a union
    // that only its own type makes readable.
    if (info == nullptr || set.type != info->obj_type)
        return "";
    const orv_sm_attr_kind_desc_t *k = orv_sm_attr_kind_desc(set.type);
    for (orv_uint32_t i = 0; i < k->n_groups; i++) {
        const orv_sm_attr_group_desc_t *g = &k->groups[i];
        // List groups carry no attribute info to match. For the fixed ones the first info entry
        // stands for the whole group, since only its group type is compared.
        if (g->is_list || g->info == nullptr || g->info[0].group_type != info->group_type)
            continue;
        // A version of 0 marks the group absent, so the slot is read only behind that test.
        void *rec = orv_sm_attr_grp_vers(&set, g) != 0 ? orv_sm_attr_grp_slot(&set, g) : nullptr;
        // The attribute number is a bit position in the record's valid mask: 3 for the length
        // attribute, so the test is against 0x8. A record that is present but lacks the bit still
        // gives "".
        if (rec == nullptr || (*orv_sm_attr_rec_valid(rec) & (1u << info->attr_num)) == 0)
            return "";
        char buf[256] = {};
        EXPECT_EQ(ORV_OK, orv_stor_attr_unparse_attr(rec, info, sizeof(buf), buf));
        return buf;
    }
    return "";
}

constexpr const char *DCO_ID = "ORV_STOR_ATTR_DCO_COMMON_V1_INFO_ID";
constexpr const char *GCO_LAST = "ORV_STOR_ATTR_GCO_COMMON_V1_INFO_LAST_CREATED_OBJ_ID"; /* uint64, bit 3 */
constexpr const char *OBJ_LENGTH = "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH";              /* uint64, bit 3 */

// The derived fixture names the suite and inherits the start, stop and record balance of SmAttr. A
// test that leaves a filled set unfreed therefore fails in TearDown.
class SmAttrParse : public SmAttr {};

// Names match without regard to case, and one entry sets three things in a zeroed spec: the object
// kind, the group's version byte and the attribute's bit.
TEST_F(SmAttrParse, RequestEntriesSelectOneBitOfTheirGroupInEitherCase)
{
    for (const char *name : {"ORV_STOR_ATTR_DCO_COMMON_V1_INFO_ID", "orv_stor_attr_dco_common_v1_info_id",
                             "Orv_Stor_Attr_Dco_Common_V1_Info_Id"}) {
        orv_sm_attr_spec_t spec{};
        texts t{name};
        ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_spec(t.list, &spec)) << name;
        EXPECT_EQ(ORV_STOR_OBJ_TYPE_DCO, spec.type);
        EXPECT_EQ(1u, spec.u.dco.common_max_vers);
        EXPECT_EQ(1u, spec.u.dco.common); /* INFO_ID is bit 0 */
        // The bucket group was not asked for, so its version byte must stay 0.
        EXPECT_EQ(0u, spec.u.dco.bucket_max_vers);
    }
    /* Two of one group: both bits, one version byte; an empty list
     * changes nothing. */
    orv_sm_attr_spec_t spec{};
    texts two{OBJ_LENGTH, "ORV_STOR_ATTR_OBJ_COMMON_V1_INFO_ID"};
    ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_spec(two.list, &spec));
    // Length is bit 3 and the id is bit 0, so the mask is 0x8 | 0x1 = 0x9; the second entry adds
    // to the first instead of replacing it.
    EXPECT_EQ(0x9u, spec.u.obj.common);
    orv_sm_attr_spec_t before = spec;
    EXPECT_EQ(ORV_OK, orv_sm_attr_parse_as_spec(nullptr, &spec));
    EXPECT_EQ(0, memcmp(&before, &spec, sizeof(spec)));
}

// Entries are applied in list order with no rollback. The first one fixes the kind, and later ones
// must belong to it.
TEST_F(SmAttrParse, ARequestStopsAtTheFirstEntryItCannotTake)
{
    const struct {
        std::vector<std::string> names;
        orv_status_t status;
        const char *message;
    } cases[] = {
        /* A group attribute, then an object's: the first stays. */
        {{GCO_LAST, OBJ_LENGTH}, ORV_E_SM_ATTR_BAD_FOR_TYPE, nullptr},
        {{GCO_LAST, "ORV_STOR_ATTR_NO_SUCH"}, ORV_E_NOT_FOUND,
         "orv_sm_attr_parse_as_spec: couldn't get attr info for \"ORV_STOR_ATTR_NO_SUCH\": 0x8"},
        {{GCO_LAST, std::string(60, 'A')}, ORV_E_SM_ATTR_NAME_TOO_LONG, "couldn't get attr info"},
        /* A group the kind does not allow (the device's conf group). */
        {{GCO_LAST, "ORV_STOR_ATTR_DCO_CONF_V1_CONF_BLOCK_SIZE"}, ORV_E_SM_ATTR_BAD_FOR_TYPE, nullptr},
    };
    // In each case the good first text makes the spec a GCO request with bit 3 set. The second
    // text then fails, and both the kind and the bit must still be there.
    for (const auto &c : cases) {
        orv_test_log_capture log;
        orv_sm_attr_spec_t spec{};
        texts t{c.names[0], c.names[1]};
        EXPECT_EQ(c.status, orv_sm_attr_parse_as_spec(t.list, &spec)) << c.names[1];
        EXPECT_EQ(ORV_STOR_OBJ_TYPE_GCO, spec.type) << c.names[1];
        EXPECT_EQ(1u << 3, spec.u.gco.common) << c.names[1];
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, log.out().find(c.message)) << log.out();
        }
    }
    // With a fresh spec no earlier entry has fixed a kind, so the conf group that gave the
    // bad-for-type status above now gives the syntax status.
    orv_sm_attr_spec_t spec{};
    texts conf{"ORV_STOR_ATTR_DCO_CONF_V1_CONF_BLOCK_SIZE"};
    EXPECT_EQ(ORV_E_SM_ATTR_SYNTAX, orv_sm_attr_parse_as_spec(conf.list, &spec));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_parse_as_spec(conf.list, nullptr));
}

// A filter text is name:value or name:value:mask. The value goes to the data set, and the mask set
// is touched only when a third part is given.
TEST_F(SmAttrParse, FiltersFillTheDataSetAndWithAMaskTheMaskSet)
{
    orv_sm_ext_attr_set_t ext{};
    texts data_only{std::string(OBJ_LENGTH) + ":5"};
    ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_ext_attr(data_only.list, &ext));
    EXPECT_EQ("0x5", value_of(ext.data_set, OBJ_LENGTH));
    // No text carried a mask, so the mask set has not even been given a kind.
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_NONE, ext.mask_set.type);
    orv_sm_ext_attr_set_free(&ext);

    // The same variable is used again, so it is freed first and then initialised; records left
    // from the first round would upset the balance at TearDown.
    orv_sm_ext_attr_set_init(&ext);
    // One text has a mask and the next has none, which shows that masks belong to single
    // attributes and not to the whole filter.
    texts masked{std::string(OBJ_LENGTH) + ":5:7", "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP:9"};
    ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_ext_attr(masked.list, &ext));
    EXPECT_EQ("0x5", value_of(ext.data_set, OBJ_LENGTH));
    EXPECT_EQ("0x7", value_of(ext.mask_set, OBJ_LENGTH));
    EXPECT_EQ("0x9", value_of(ext.data_set, "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP"));
    // The mask set now has the kind and the common group because of the length's mask, but the bit
    // of this attribute is clear in it, so the text is empty.
    EXPECT_EQ("", value_of(ext.mask_set, "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP"));
    orv_sm_ext_attr_set_free(&ext);
}

TEST_F(SmAttrParse, BadTextsFailWithTheirStatusAndMessageKeepingWhatCameBefore)
{
    const std::string len = OBJ_LENGTH;
    // A status of 0 in a row means that some failure is expected without saying which, as the code
    // comes from the value parser.
    const struct {
        std::string text;
        orv_status_t status;
        std::string message;
    } cases[] = {
        {len, ORV_E_PARSE, "orv_sm_attr_parse_as_ext_attr: error parsing \"" + len + "\": expected attr:val\n"},
        {len + ":abc", 0, "orv_sm_attr_parse_as_ext_attr: couldn't parse attr \"" + len + ":abc\": "},
        {len + ":1:abc", 0, "orv_sm_attr_parse_as_ext_attr: couldn't parse attr mask \"" + len + ":abc\": "},
        {std::string(GCO_LAST) + ":1", ORV_E_SM_ATTR_WRONG_SET, ""},
        {std::string(61, 'X') + ":1", ORV_E_SM_ATTR_NAME_TOO_LONG, "couldn't get attr info for"},
    };
    for (const auto &c : cases) {
        orv_test_log_capture log;
        orv_sm_ext_attr_set_t ext{};
        // A valid text goes in front of the bad one, so every row also checks that the value 9
        // outlives the failure.
        texts t{"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP:9", c.text};
        const orv_status_t st = orv_sm_attr_parse_as_ext_attr(t.list, &ext);
        if (c.status != 0) {
            EXPECT_EQ(c.status, st) << c.text;
        } else {
            EXPECT_NE(ORV_OK, st) << c.text; /* the value parser's own status */
        }
        // An empty message is found in whatever was logged, so the wrong-set row checks nothing
        // about the log.
        EXPECT_NE(std::string::npos, log.out().find(c.message)) << c.text << "\n" << log.out();
        EXPECT_EQ("0x9", value_of(ext.data_set, "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP")) << c.text;
        // A failed parse leaves records in the filter, so the caller has to free it on this path
        // too.
        orv_sm_ext_attr_set_free(&ext);
    }
    /* The value form: the same checks, its own names. */
    orv_sm_attr_set_t set{};
    orv_test_log_capture log;
    char plain[80];
    // The parser is handed a writable copy of the name, without a colon, in place of the literal.
    snprintf(plain, sizeof(plain), "%s", OBJ_LENGTH);
    EXPECT_EQ(ORV_E_PARSE, orv_sm_attr_parse_as_attr(plain, &set));
    EXPECT_NE(std::string::npos, log.out().find("orv_sm_attr_parse_as_attr: error parsing \"" + len +
                                                "\": expected attr:val\n"));
    // Name and value come as separate arguments here, yet the message joins them again with a
    // colon.
    const orv_status_t letters = orv_sm_attr_parse_as_attr_val(OBJ_LENGTH, "abc", &set);
    EXPECT_NE(ORV_OK, letters);
    EXPECT_NE(std::string::npos,
              log.out().find("orv_sm_attr_parse_as_attr_val: couldn't parse attr data for \"" + len + ":abc\": "));
    EXPECT_EQ(ORV_E_SM_ATTR_WRONG_SET, orv_sm_attr_parse_as_attr_val(GCO_LAST, "1", &set));
    EXPECT_EQ(ORV_E_INVAL, orv_sm_attr_parse_as_attr_val(nullptr, "1", &set));
    // The second text has no value, so the list fails there with the first already stored. The 12
    // is read as decimal and printed in hexadecimal, hence 0xc.
    texts list{len + ":12", "ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_HOLE_CAP"};
    EXPECT_EQ(ORV_E_PARSE, orv_sm_attr_parse_as_attr_list(list.list, &set));
    EXPECT_EQ("0xc", value_of(set, OBJ_LENGTH));
    EXPECT_EQ(ORV_OK, orv_sm_attr_parse_as_attr_list(nullptr, &set));
    orv_sm_attr_set_free(&set);
}

/* ---- ACE lists ---------------------------------------------------------------- */

struct ace_row {
    // The entry's own index and flag word, apart from the inheritance flags that show up in the
    // text.
    orv_uint16_t index, flags;
    std::string text;
};

// Turns the array into plain rows in array order, so tests can compare strings; a null array gives
// no rows.
std::vector<ace_row> rows(const orv_dynamic_array_t *da)
{
    std::vector<ace_row> out;
    for (orv_uint32_t i = 0; da != nullptr && i < da->n_used; i++) {
        const auto *e = static_cast<const orv_fs_ace_attr_t *>(orv_sm_attr_list_entry(da, i));
        char buf[128] = {};
        EXPECT_EQ(ORV_OK, orv_fs_ace_to_string(&e->ace, buf, sizeof(buf)));
        out.push_back({e->attr_index, e->flags, buf});
    }
    return out;
}

// The merge looks up an entry by identity and type. A hit gets new permission bits, while a miss
// is appended under the lowest free index, counted from 1.
TEST_F(SmAttrParse, AceTextsChangeTheEntryOfTheirIdentityAndTypeOrTakeTheLowestFreeIndex)
{
    orv_sm_attr_obj_fs_ace_v1_t *aces = nullptr;
    texts first{"+uid:1,r,I:OI", "+uid:2,rw"};
    ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_ace_list(first.list, &aces));
    ASSERT_NE(nullptr, aces);
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, aces->user_flags & ORV_SM_ATTR_LIST_MODIFIED);
    auto r = rows(aces);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(1u, r[0].index);
    EXPECT_EQ(2u, r[1].index);

    /* The same identity and type: only its permission bits change (its
     * inheritance flags stay); another type of the same identity is new. */
    aces->user_flags = 0;
    // The marks left by the first merge are cleared here and on the list, so those seen afterwards
    // can only come from the second merge.
    static_cast<orv_fs_ace_attr_t *>(orv_sm_attr_list_entry(aces, 0))->flags = 0;
    // The first text hits the entry for uid 1. The second has the same identity but another type,
    // so it becomes a third entry.
    texts second{"+uid:1,w", "~uid:1,x"};
    ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_ace_list(second.list, &aces));
    r = rows(aces);
    ASSERT_EQ(3u, r.size());
    // The new bits replace the old ones: r became w, not rw, and I:OI from the first text is still
    // there.
    EXPECT_EQ("+uid:1,w,I:OI", r[0].text);
    EXPECT_EQ(ORV_SM_ATTR_ENTRY_SET, r[0].flags);
    // Indexes 1 and 2 are taken, so the new entry gets 3.
    EXPECT_EQ(3u, r[2].index);
    EXPECT_EQ(ORV_SM_ATTR_LIST_MODIFIED, aces->user_flags);

    /* Full at 128: the 129th distinct entry is refused; the caller's list
     * keeps what was merged before it. */
    std::vector<std::string> many;
    // Uids 10 to 134 make 125 new entries, which with the three already present come to exactly
    // 128.
    for (int i = 10; i < 10 + 125; i++)
        many.push_back("+uid:" + std::to_string(i) + ",r");
    texts fill{};
    for (auto &m : many)
        orv_getopt_strlist_accum(&fill.list, m.data());
    ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_ace_list(fill.list, &aces));
    EXPECT_EQ(128u, aces->n_used);
    // The first text only changes an entry that exists, so it succeeds in a full list; the second
    // would need a 129th entry and fails.
    texts over{"+uid:1,rwx", "+uid:999,r"};
    EXPECT_EQ(ORV_E_FS_ACL_FULL, orv_sm_attr_parse_as_ace_list(over.list, &aces));
    ASSERT_NE(nullptr, aces);
    EXPECT_EQ(128u, aces->n_used);
    EXPECT_EQ("+uid:1,rwx,I:OI", rows(aces)[0].text);
    // The caller owns the array whether the merge made it or not, and it must also be put after a
    // failed merge.
    orv_dynamic_array_put(aces);
}

// Who made the list decides what a failure leaves. Starting from null, the merge creates the
// array, drops it again and leaves the pointer null, although its first text was good.
TEST_F(SmAttrParse, AListTheMergeMadeIsGivenBackWhenATextFails)
{
    orv_sm_attr_obj_fs_ace_v1_t *aces = nullptr;
    texts bad{"+uid:1,r", "not an ace"};
    EXPECT_EQ(ORV_E_FS_ACE_PARSE, orv_sm_attr_parse_as_ace_list(bad.list, &aces));
    EXPECT_EQ(nullptr, aces);
    /* A caller's list keeps the entries before the bad text. */
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_get(&aces));
    // The same texts now meet an empty list made beforehand, so the entry for uid 1 survives the
    // failure on the second text.
    EXPECT_EQ(ORV_E_FS_ACE_PARSE, orv_sm_attr_parse_as_ace_list(bad.list, &aces));
    ASSERT_NE(nullptr, aces);
    ASSERT_EQ(1u, aces->n_used);
    EXPECT_EQ("+uid:1,r", rows(aces)[0].text);
    orv_dynamic_array_put(aces);
}

// A plain TEST without the fixture, so nothing here starts the module. The merge has to refuse
// before it makes a list, and the pointer stays null.
TEST(SmAttrParseStopped, AceListsNeedStorageManagerCommonStarted)
{
    orv_sm_attr_obj_fs_ace_v1_t *aces = nullptr;
    texts t{"+uid:1,r"};
    EXPECT_EQ(ORV_E_NOT_INITTED, orv_sm_attr_parse_as_ace_list(t.list, &aces));
    EXPECT_EQ(nullptr, aces);
}

} // namespace orv_sm_attr_parse_test
