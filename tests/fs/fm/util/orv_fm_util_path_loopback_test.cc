/*
 * Paths over the whole call chain: the realm root from the loopback realm
 * managers, each component looked up in a loopback file manager that
 * keeps its directories in the directory format on the loopback storage
 * device, and the walk's attribute reads of every component from the
 * same manager.
 */
#include <gtest/gtest.h>

#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"

namespace orv_fm_util_path_loopback_test {

// Used both for the manager's state and for the address the realm publishes, so requests for this
// id arrive at fm1.
constexpr orv_uint64_t FM1 = 0x0400000000000011ull;

class FmUtilPathLoopback : public orv_fm_util_test::path_fixture {
protected:
    orv_sim_fm_t fm1;
    orv_sim_fm_state_t st{FM1, std::vector<uint8_t>(20, 7)};
    orv_stor_obj_id_t root{}, a{}, f{};

    // The manager is started first because its port, which goes into the published address, is
    // known only then.
    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm1.start());
        realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
    }
    void SetUp() override
    {
        // The simulated storage objects are reset before and after each test so that no directory
        // contents carry over.
        orv_sim_osd_obj_reset();
        path_fixture::SetUp();
        if (HasFatalFailure())
            return;
        root = realm.root;
        a = {root.dev_id, 0x40, root.grp_id};
        f = {root.dev_id, 0x41, root.grp_id};
        add_dir(root);
        add_dir(a);
        orv_sim_fm_object_t file;
        file.obj_id = f;
        file.fs_obj = true;
        st.add_object(file);
        ASSERT_EQ(0, st.dir_add(root.obj_id, "a", a, 1));
        ASSERT_EQ(0, st.dir_add(a.obj_id, "f", f, 2));
        // Handed over by pointer once it is filled, so st must outlive its use; TearDown detaches
        // it before stopping the manager.
        fm1.set_state(&st);
    }
    void TearDown() override
    {
        // The client side goes down first, while the manager it talks to is still running.
        path_fixture::TearDown();
        fm1.set_state(nullptr);
        fm1.stop();
        orv_sim_osd_obj_reset();
    }
    void add_dir(const orv_stor_obj_id_t &id)
    {
        orv_sim_fm_object_t d;
        d.obj_id = id;
        d.fs_obj = true;
        d.obj_type = 1;
        st.add_dir(d);
    }
    static bool same(const orv_stor_obj_id_t &x, const orv_stor_obj_id_t &y)
    {
        return x.dev_id == y.dev_id && x.obj_id == y.obj_id && x.grp_id == y.grp_id;
    }
};

TEST_F(FmUtilPathLoopback, ComponentsAreLookedUpInTheManagersDirectories)
{
    orv_stor_obj_id_t obj{}, parent{};
    char realm_out[50];
    ASSERT_EQ(ORV_OK, orv_fm_util_path_str_to_obj_id(nullptr, "/a/f", nullptr, realm_out, &parent, nullptr, &obj,
                                                     nullptr));
    EXPECT_TRUE(same(f, obj));
    EXPECT_TRUE(same(a, parent));
    EXPECT_STREQ("A", realm_out + 1);
    // One lookup for each component: "a" in the root, then "f" in a.
    EXPECT_EQ(2u, st.lookups());

    // The directory a is found and the last name is not, which gives a missing name and not a
    // missing object.
    EXPECT_EQ(ORV_E_FM_UTIL_NO_SUCH_NAME, orv_fm_util_path_str_to_obj_id(nullptr, "/a/g", nullptr, nullptr, nullptr,
                                                                        nullptr, &obj, nullptr));
}

TEST_F(FmUtilPathLoopback, TheWalkReadsEachComponentsAttributesFromItsManager)
{
    orv_stor_obj_id_t obj{};
    char *text = nullptr;
    orv_uint32_t len = 0;
    // The "." adds nothing to the resolved text, so "/a/./f" comes back as "/a/f". The caller owns
    // that text and frees it with the returned length.
    ASSERT_EQ(ORV_OK, orv_fm_util_path_resolve("/a/./f", nullptr, ORV_FM_UTIL_PATH_NO_ABSOLUTE_LINKS, nullptr,
                                               nullptr, &obj, nullptr, nullptr, &text, &len));
    EXPECT_TRUE(same(f, obj));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("/a/f", text);
    orv_free(text, len, ORV_MEM_POOL_ID__ORV_MAIN);
    // The first ".." leads from a back to the root and the second would leave it. That is an
    // error; the walk does not simply stay at the root.
    EXPECT_EQ(ORV_E_FM_UTIL_ABOVE_ROOT, orv_fm_util_path_resolve("/a/../..", nullptr, 0, nullptr, nullptr, &obj,
                                                                 nullptr, nullptr, nullptr, nullptr));
}

} // namespace orv_fm_util_path_loopback_test
