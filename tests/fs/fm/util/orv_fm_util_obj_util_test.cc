/*
 * The object utilities over stand-ins of the file manager, storage access
 * and the storage manager: the attribute checks of take_attrs, the read
 * capability request, the redirect and capability-retry bounds, and the
 * release of every capability the utilities took.
 */
#include <gtest/gtest.h>

#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_util_obj_util_test {

using namespace orv_fm_util_test;

// Both ids have the same device part, from which the first manager to ask is derived.
constexpr orv_stor_obj_id_t FILE_ID = {0x0200000000000031ull, 9, 5}, DIR_ID = {0x0200000000000031ull, 7, 5};

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class FmUtilObj : public realm_fixture {
protected:

    static object file_object()
    {
        object o;
        o.id = FILE_ID;
        // Ten bytes make the length attribute 10, the value later checks look for.
        o.bytes.assign(10, 1);
        return o;
    }
    /* take_attrs of o's answer into a record holding old's. */
    orv_status_t take(const object &o, orv_fm_util_obj_t **rec, std::string *out = nullptr,
                      const object *old = nullptr)
    {
        // The record is the caller's to put, whatever status take returns.
        EXPECT_EQ(ORV_OK, orv_fm_util_obj_get(rec));
        // Fills the record beforehand, so that a refused answer can be told from one that replaced
        // the set.
        if (old != nullptr)
            fill_set(*old, &(*rec)->attr_set);
        orv_sm_attr_set_t set{};
        fill_set(o, &set);
        orv_test_log_capture log;
        orv_status_t st = orv_fm_util_obj_util_take_attrs(&o.id, *rec, &set);
        // A successful take has moved the groups out and left set empty, so this does not free
        // what the record now holds.
        orv_sm_attr_set_free(&set);
        if (out != nullptr)
            *out = log.out();
        return st;
    }
};

// Each case breaks one rule and expects its own status: 2713 for something missing, 2711 for a
// group the type does not have, 2714 for the wrong identity. A missing group logs no "missing
// attr" line, unlike a missing attribute.
TEST_F(FmUtilObj, TakeAttrsChecksEveryMandatoryAttributeAndTheGroupsOfTheType)
{
    // Two common bits and one fs_obj bit are cleared, so three log lines show that the check goes
    // on past the first missing attribute and into the next group.
    object missing3 = file_object();
    missing3.common_clear = (1u << 3) | (1u << 6); /* RSRC_LENGTH, TIME_CREATE */
    missing3.fs_obj_clear = 1u << 4;               /* OWNER */
    object file_with_dir = file_object();
    file_with_dir.fs_dir = true;
    object dir_without = file_object();
    dir_without.obj_type = 1;
    object other_id = file_object();
    // The answer then names DIR_ID while take passes FILE_ID as the object asked for.
    other_id.answer_id = DIR_ID;
    object dev_without = file_object();
    // Changing the type is enough, since fill_set makes no fs_dev group.
    dev_without.obj_type = 4;
    struct {
        const char *what;
        object o;
        orv_status_t st;
        size_t lines; /* "missing attr" lines */
    } const cases[] = {
        {"three missing", missing3, 2713, 3},
        {"file with fs_dir", file_with_dir, 2711, 0},
        {"directory without fs_dir", dir_without, 2713, 0},
        {"another object's answer", other_id, 2714, 0},
        {"device without fs_dev", dev_without, 2713, 0},
    };
    for (const auto &c : cases) {
        object old = file_object();
        old.link_count = 77; /* tells the old set from the answer */
        orv_fm_util_obj_t *rec = nullptr;
        std::string out;
        EXPECT_EQ(c.st, take(c.o, &rec, &out, &old)) << c.what;
        EXPECT_EQ(c.lines, count(out, "missing attr")) << c.what << ": " << out;
        // Must hold before the next line follows the group's pointer.
        ASSERT_EQ(1, rec->attr_set.u.obj.fs_obj_vers) << c.what;
        EXPECT_EQ(77u, rec->attr_set.u.obj.fs_obj.v1->link_count) << c.what << ": the old set stays";
        orv_fm_util_obj_put(rec);
    }
    orv_fm_util_obj_t *rec = nullptr;
    std::string out;
    // Run again for the attribute names in the log; the status was checked in the table.
    take(missing3, &rec, &out);
    EXPECT_NE(std::string::npos, out.find("missing attr COMMON_V1_RSRC_LENGTH")) << out;
    EXPECT_NE(std::string::npos, out.find("missing attr FS_OBJ_V1_OWNER")) << out;
    orv_fm_util_obj_put(rec);
}

TEST_F(FmUtilObj, TakeAttrsMovesTheSetAndItsListsIntoTheRecord)
{
    object o = file_object();
    orv_fm_util_obj_t *rec = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get(&rec));
    orv_sm_attr_set_t set{};
    fill_set(o, &set);
    // fill_set makes no ACL group, so one with a single entry is added by hand; the version marks
    // it as present.
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_get(&set.u.obj.fs_ace.v1));
    set.u.obj.fs_ace_vers = 1;
    orv_fs_ace_attr_t *ace = nullptr;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_get_with_index(set.u.obj.fs_ace.v1, &ace));
    EXPECT_EQ(ORV_OK, orv_fm_util_obj_util_take_attrs(&o.id, rec, &set));
    EXPECT_EQ(0, set.u.obj.common_vers) << "the argument is left empty";
    ASSERT_NE(nullptr, rec->acl);
    EXPECT_EQ(0, rec->attr_set.u.obj.fs_ace_vers) << "the ACL leaves the set";
    EXPECT_EQ(10u, rec->attr_set.u.obj.common.v1->rsrc_length);
    orv_fm_util_obj_t *copy = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_dup(rec, &copy));
    ASSERT_NE(nullptr, copy->acl);
    // Different pointers show that dup gives the copy a list of its own, so each record can be put
    // separately.
    EXPECT_NE(rec->acl, copy->acl);
    ASSERT_NE(nullptr, copy->parent_info) << "an empty list where the source has none";
    orv_fm_util_obj_put(copy);
    orv_fm_util_obj_put(rec);
}

// The request names only an fs_obj attribute, yet the spec that reaches the file manager must also
// carry the common group. What was added feeds created and version and is then kept out of the
// caller's set.
TEST_F(FmUtilObj, ReadCapabilityAlwaysAsksCreateTimeAndVersionButGivesNoUnaskedCommonGroup)
{
    fake f;
    f.add(file_object());
    orv_sm_attr_spec_t req{};
    req.type = 3;
    req.u.obj.fs_obj_max_vers = 1;
    req.u.obj.fs_obj = 0x1;
    orv_fm_util_map_ccaps_t mc{};
    orv_sm_attr_set_t out{};
    orv_timespec_t created{};
    orv_uint64_t version = 0;
    orv_uint32_t access = 0;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_r_cap(&FILE_ID, nullptr, nullptr, &mc, &req, &created, &version, &out,
                                                &access, nullptr));
    ASSERT_EQ(1u, f.r_caps.size());
    EXPECT_EQ(0x0400000000000031ull, f.r_caps[0].target_mgr) << "the device id with top byte 4";
    EXPECT_EQ(0x105u, f.r_caps[0].flags);
    EXPECT_EQ(1, f.r_cap_specs[0].u.obj.common_max_vers);
    // 0x40 is the creation time, the bit missing3 clears above, and 0x8000 is the version.
    EXPECT_EQ(0x8040u, f.r_cap_specs[0].u.obj.common);
    // The expected values are those of the fake: fill_set answers time 100 and version 7, and an
    // object's access is 1 by default.
    EXPECT_EQ(100, created.ts_sec);
    EXPECT_EQ(7u, version);
    EXPECT_EQ(1u, access);
    EXPECT_EQ(0, out.u.obj.common_vers) << "the caller did not ask for the common group";
    EXPECT_EQ(1, out.u.obj.fs_obj_vers);
    orv_sm_attr_set_free(&out);
    orv_fm_util_obj_release_caps(&FILE_ID, nullptr, &mc, nullptr);
    // 100 is the first handle a new fake gives out. Releasing also clears the handle in mc.
    EXPECT_EQ(std::vector<orv_uint64_t>{100}, f.released);
    EXPECT_EQ(0u, mc.handle);

    /* A request of another kind, and one without a set to fill. */
    req.type = 1;
    EXPECT_EQ(2723, orv_fm_util_obj_get_r_cap(&FILE_ID, nullptr, nullptr, &mc, &req, nullptr, nullptr, &out,
                                              nullptr, nullptr));
    // req still has the wrong kind here, so this also shows that the missing set is reported ahead
    // of the kind.
    EXPECT_EQ(ORV_E_INVAL, orv_fm_util_obj_get_r_cap(&FILE_ID, nullptr, nullptr, &mc, &req, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr));
    /* An answer without the creation time. */
    object bare = file_object();
    // Adding under the same id replaces the first object. Bit 6 is the creation time, which the
    // call needs because created is passed.
    bare.common_clear = 1u << 6;
    f.add(bare);
    EXPECT_EQ(2713, orv_fm_util_obj_get_r_cap(&FILE_ID, nullptr, nullptr, &mc, nullptr, &created, nullptr, nullptr,
                                              nullptr, nullptr));
    orv_fm_util_obj_release_caps(&FILE_ID, nullptr, &mc, nullptr);
}

TEST_F(FmUtilObj, RedirectsAreFollowedToTheManagerThatAnswersAndBounded)
{
    fake f;
    f.add(file_object());
    constexpr orv_mgr_id_t FM2 = 0x0400000000000077ull;
    // One queued redirect: the second request finds the script empty and is answered from the
    // object, so the manager reported is the one asked last.
    f.r_cap_script = {{14018, FM2}};
    orv_mgr_id_t mgr = 0;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_fm_mgr_id(&FILE_ID, nullptr, nullptr, &mgr));
    EXPECT_EQ(FM2, mgr);
    ASSERT_EQ(2u, f.r_caps.size());
    EXPECT_EQ(FM2, f.r_caps[1].target_mgr);
    // A first request carries 0x105, as the test above checks; after a redirect the 0x5 part is
    // gone.
    EXPECT_EQ(0x100u, f.r_caps[1].flags);

    /* A manager that keeps redirecting: three requests in all. */
    for (int get_r_cap = 0; get_r_cap < 2; get_r_cap++) {
        f.r_caps.clear();
        // Ten answers are more than the three requests allowed, so the script cannot run out and
        // let a request succeed.
        f.r_cap_script.assign(10, {14018, FM2});
        orv_fm_util_map_ccaps_t mc{};
        orv_status_t st = get_r_cap ? orv_fm_util_obj_get_r_cap(&FILE_ID, nullptr, nullptr, &mc, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr)
                                    : orv_fm_util_obj_get_fm_mgr_id(&FILE_ID, nullptr, nullptr, &mgr);
        EXPECT_EQ(2724, st);
        EXPECT_EQ(3u, f.r_caps.size());
    }
    // mgr held FM2 from the first part, so 0 shows that a failing call clears it.
    EXPECT_EQ(0u, mgr) << "no manager until success";
}

TEST_F(FmUtilObj, FetchRetriesWithFreshCapabilitiesFourTimesThenGivesUp)
{
    fake f;
    f.add(file_object());
    // Each try asks for a capability and then the attributes, using up one answer. A fifth try
    // would find the script empty and succeed, so 2715 proves the limit of four.
    f.storage_script.assign(4, {1806});
    orv_fm_util_obj_t *o = nullptr;
    EXPECT_EQ(2715, orv_fm_util_obj_fetch(&FILE_ID, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &o));
    EXPECT_EQ(nullptr, o);
    EXPECT_EQ(4u, f.getattrs);
    EXPECT_EQ(4u, f.r_caps.size());
    EXPECT_EQ((std::vector<orv_uint64_t>{100, 101, 102, 103}), f.released) << "every capability given back";

    /* Three 1806 answers, then the attributes. */
    f.storage_script.assign(3, {1806});
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_fetch(&FILE_ID, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &o));
    EXPECT_EQ(10u, o->attr_set.u.obj.common.v1->rsrc_length);
    orv_fm_util_obj_put(o);

    /* With the caller's capabilities 1806 is the caller's to handle. */
    f.released.clear();
    // One answer is enough: a retry would find the script empty and return ORV_OK, so getting 1806
    // shows that there was none.
    f.storage_script.assign(1, {1806});
    orv_fm_util_map_ccaps_t mine{};
    // A number the fake does not give out, since its own handles start at 100.
    mine.handle = 55;
    EXPECT_EQ(1806, orv_fm_util_obj_fetch(&FILE_ID, nullptr, nullptr, &mine, 1, nullptr, nullptr, &o));
    // The utilities release only capabilities they took themselves, so the caller's handle must
    // come back untouched.
    EXPECT_TRUE(f.released.empty());
    EXPECT_EQ(55u, mine.handle);
}

} // namespace orv_fm_util_obj_util_test
