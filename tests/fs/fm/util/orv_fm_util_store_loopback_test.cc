/*
 * The utilities over the whole loopback realm with a storage device
 * process: the realm managers name the root, the loopback file manager
 * answers read capabilities with its objects' attributes (object page,
 * ACL, directory version, parent list) and lookups from its directories,
 * and keeps the directory objects and the links' targets as object data
 * on the device, which the utilities read through storage access.
 *
 *   /           the realm root
 *   /d          a directory holding f and many names (over 4096 bytes)
 *   /d/f        a file with a two-entry ACL
 *   /rel -> d/f, /abs -> /d, /loop -> loop
 */
#include <gtest/gtest.h>

#include <string>

#include "bench/common/orv_bench_osd_object.h"
#include "common/orv_unicode.h"
#include "fs/fm/util/orv_fm_util_print.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_attr_groups.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_util_store_loopback_test {

/* Objects of device ...11 are first asked of manager ...11. */
constexpr orv_uint64_t FM1 = 0x0400000000000011ull, DEV = 0x0200000000000011ull;
// Together with f this gives /d 61 entries. SetUp checks that the resulting object really exceeds
// 4096 bytes, so lowering this number fails there rather than quietly weakening the long-read
// test.
constexpr unsigned MANY = 60; /* names enough for a directory object over 4096 bytes */

orv_identity_t uid(orv_uint32_t n)
{
    orv_identity_t i;
    memset(&i, 0, sizeof(i));
    i.type = ORV_IDENTITY_TYPE_UID;
    i.u.uid = n;
    return i;
}

// Joins three parts that must agree on the objects: the realm names the root, st answers for the
// manager fm1, and the device behind b stores the bytes. Tests change st, whose store writer
// passes the changes on to the device, and then look at the result through the utilities.
class FmUtilStoreLoopback : public orv_fm_util_test::path_fixture {
protected:
    orv_sim_fm_t fm1;
    orv_sim_fm_state_t st{FM1, orv_bench_osd_secret()};
    orv_bench_osd_object b;
    // Set once storage access has started, so that TearDown undoes the device part only if SetUp
    // got that far.
    bool device = false;
    orv_stor_obj_id_t root{}, d{}, f{}, rel{}, abs{}, loop{};

    void shape() override
    {
        // The manager has to be running before its address is given to the realm, because its port
        // is read from it here.
        ASSERT_EQ(ORV_OK, fm1.start());
        realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
        /* The realm manager's record of volume 7. */
        realm.mgmt->state.on = true;
        orv_volume_info_t v{};
        v.vol_id = 7;
        // Path names carry an encoding byte first and the text from byte 1. The value-initialised
        // record supplies the terminating zero.
        v.pathname[0] = ORV_UNICODE_ENC_ASCII;
        memcpy(v.pathname + 1, "/vol7", 5);
        realm.mgmt->state.volumes[7] = v;
    }
    /* The device once the realm is up; the objects live in the group it
     * creates, the realm's root among them. */
    void SetUp() override
    {
        path_fixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the device would be started over a realm that did not come up.
        if (HasFatalFailure())
            return;
        orv_bench_osd_start_device(&b);
        // The static address session is switched on before storage access starts, and TearDown
        // closes it after storage access has shut down.
        orv_obsd_set_static_ips_session(ORV_TRUE);
        ASSERT_EQ(ORV_OK, orv_sam_init());
        device = true;
        orv_bench_osd_open_object(&b, 16);
        // The group id is known only after the open above, so the root and every other object id
        // are built from here on and not in shape().
        const orv_uint32_t grp = (orv_uint32_t)b.obj.grp_id;
        realm.root = root = {DEV, 0x40, grp};
        d = {DEV, 0x41, grp};
        f = {DEV, 0x42, grp};
        rel = {DEV, 0x43, grp};
        abs = {DEV, 0x44, grp};
        loop = {DEV, 0x45, grp};
        /* The manager's objects go to the device by commands. */
        st.set_store_writer(
            [this](const orv_stor_obj_id_t &obj, const std::vector<uint8_t> *data, const orv_sm_attr_set_t &attrs) {
                // The objects are named by device DEV, but their data goes to the bench device, so
                // group and object id are kept and the device id is replaced. on_device gives the
                // manager the same device id, which is how the utilities find the bytes.
                const orv_obsd_obj_id_t at = {b.obj.dev_id, obj.grp_id, obj.obj_id};
                // A null data pointer means that the attributes alone changed. The object's
                // contents must then be left as they are.
                EXPECT_EQ(ORV_OK, data != nullptr ? orv_bench_osd_put_object(&b, at, *data, &attrs)
                                                  : orv_bench_osd_set_attrs(&b, at, &attrs));
            });
        // From here on objects are added, which needs the writer above in place for their bytes
        // and attributes to reach the device.
        add_dir(root);
        add_dir(d);
        orv_sim_fm_object_t file = on_device(f);
        file.fs_obj = true;
        file.owner = uid(500);
        // Two entries with different permissions: 0x7 for the owner, and 0x1 for uid 501, which
        // the printer shows as "r".
        file.acl = {ace(uid(500), 0x7), ace(uid(501), 0x1)};
        st.add_object(file);
        st.add_link(on_device(rel), "d/f");
        st.add_link(on_device(abs), "/d");
        st.add_link(on_device(loop), "loop");
        // The last argument is the kind of the entry: 2 for a directory, 3 for a link, 1 for a
        // file. It is not the numbering of obj_type, where a directory is 1 and a file is 2.
        ASSERT_EQ(0, st.dir_add(root.obj_id, "d", d, 2));
        ASSERT_EQ(0, st.dir_add(root.obj_id, "rel", rel, 3));
        ASSERT_EQ(0, st.dir_add(root.obj_id, "abs", abs, 3));
        ASSERT_EQ(0, st.dir_add(root.obj_id, "loop", loop, 3));
        ASSERT_EQ(0, st.dir_add(d.obj_id, "f", f, 1));
        for (unsigned i = 0; i < MANY; i++)
            ASSERT_EQ(0, st.dir_add(d.obj_id, "name" + std::to_string(i), {DEV, 0x100 + i, d.grp_id}, 1));
        // Guards the premise of the long-read test: a directory object of 4096 bytes or less could
        // be read whole at the first attempt.
        ASSERT_GT(st.dir_bytes(d.obj_id).size(), 4096u);
        // The manager gets its state last, when the directories, links and file are complete.
        fm1.set_state(&st);
    }
    void TearDown() override
    {
        // The writer captures this fixture and sends commands to the device, so it is removed
        // before the device stops.
        st.set_store_writer(nullptr);
        if (device) {
            // The reverse of SetUp: storage access goes first, then the static sessions it used,
            // and the device last.
            orv_sam_shutdown();
            orv_obsd_close_static_ips_session();
            orv_obsd_set_static_ips_session(ORV_FALSE);
            b.dev.stop();
        }
        // The base fixture is taken down while the manager still runs, and the manager loses its
        // state only afterwards, before it stops.
        path_fixture::TearDown();
        fm1.set_state(nullptr);
        fm1.stop();
    }
    // A base object with a simple layout on the one bench device. Callers add what makes it a
    // file, a link or a directory.
    orv_sim_fm_object_t on_device(const orv_stor_obj_id_t &id)
    {
        orv_sim_fm_object_t o;
        o.obj_id = id;
        o.layout.type = ORV_AGG_TYPE_SIMPLE;
        o.devices = {b.obj.dev_id};
        return o;
    }
    void add_dir(const orv_stor_obj_id_t &id) { st.add_dir(on_device(id)); }
    static orv_fs_ace_t ace(const orv_identity_t &who, orv_uint32_t perms)
    {
        orv_fs_ace_t a;
        memset(&a, 0, sizeof(a));
        a.identity = who;
        a.permissions = perms;
        a.info = 1;
        return a;
    }
    /* The manager's answer to the standard request, taken into a record. */
    orv_status_t take(const orv_stor_obj_id_t &id, orv_fm_util_obj_t **rec)
    {
        // The record is created before the request, so the caller owns *rec and must put it even
        // when take() fails, as the test of an unknown object does.
        EXPECT_EQ(ORV_OK, orv_fm_util_obj_get(rec));
        orv_fm_util_map_ccaps_t mc{};
        orv_sm_attr_set_t set;
        memset(&set, 0, sizeof(set));
        set.type = 3;
        orv_status_t rc = orv_fm_util_obj_get_r_cap(&id, nullptr, nullptr, &mc, &orv_fm_util_obj_util_attr_spec,
                                                    nullptr, nullptr, &set, nullptr, nullptr);
        // The attributes are moved into the record only after a successful answer, and the status
        // then also covers that step.
        if (rc == ORV_OK)
            rc = orv_fm_util_obj_util_take_attrs(&id, *rec, &set);
        // The set and the capability are given back on success and on failure alike, since both
        // started zeroed and a failed request may leave them empty.
        orv_sm_attr_set_free(&set);
        orv_fm_util_obj_release_caps(&id, nullptr, &mc, nullptr);
        return rc;
    }
    // The list stores its entries untyped. The index must be below n_used, which the tests check
    // before they call this.
    static const orv_fs_parent_info_attr_t *parent(const orv_fm_util_obj_t *rec, orv_uint32_t i)
    {
        return static_cast<const orv_fs_parent_info_attr_t *>(orv_sm_attr_list_entry(rec->parent_info, i));
    }
    static const orv_fs_ace_attr_t *entry(const orv_fm_util_obj_t *rec, orv_uint32_t i)
    {
        return static_cast<const orv_fs_ace_attr_t *>(orv_sm_attr_list_entry(rec->acl, i));
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(FmUtilStoreLoopback, TheManagersAnswerCarriesTheParentListAclAndDirectoryVersion)
{
    orv_fm_util_obj_t *file = nullptr, *dir = nullptr, *top = nullptr;
    ASSERT_EQ(ORV_OK, take(f, &file));
    ASSERT_NE(nullptr, file->parent_info);
    ASSERT_EQ(1u, file->parent_info->n_used);
    EXPECT_TRUE(orv_stor_obj_id_same(d, parent(file, 0)->parent_info.obj_id));
    ASSERT_NE(nullptr, file->acl);
    ASSERT_EQ(2u, file->acl->n_used);
    EXPECT_EQ(501u, entry(file, 1)->ace.identity.u.uid);
    EXPECT_EQ(0x1u, entry(file, 1)->ace.permissions);
    // A file carries no directory attributes, which the version number 0 tells. The directory
    // below has 1 there, and fs_dir may be read only in that case.
    EXPECT_EQ(0u, file->attr_set.u.obj.fs_dir_vers);

    ASSERT_EQ(ORV_OK, take(d, &dir));
    EXPECT_EQ(1u, (orv_uint32_t)dir->attr_set.u.obj.fs_obj.v1->obj_type);
    ASSERT_EQ(1u, dir->attr_set.u.obj.fs_dir_vers);
    EXPECT_EQ(1u, dir->attr_set.u.obj.fs_dir.v1->dir_version);
    ASSERT_EQ(1u, dir->parent_info->n_used);
    EXPECT_TRUE(orv_stor_obj_id_same(root, parent(dir, 0)->parent_info.obj_id));
    /* The root is named by no directory: its own parent. */
    ASSERT_EQ(ORV_OK, take(root, &top));
    ASSERT_EQ(1u, top->parent_info->n_used);
    EXPECT_TRUE(orv_stor_obj_id_same(root, parent(top, 0)->parent_info.obj_id));

    /* A name removed leaves the parent list. */
    ASSERT_EQ(0, st.dir_remove(d.obj_id, "f"));
    // take() overwrites the pointer with a new record, so the old one has to be put first.
    orv_fm_util_obj_put(file);
    file = nullptr;
    ASSERT_EQ(ORV_OK, take(f, &file));
    // f had d as its one parent. With that name gone, a missing list and an empty one are both
    // accepted.
    EXPECT_TRUE(file->parent_info == nullptr || file->parent_info->n_used == 0);

    /* An object the manager does not hold. */
    orv_fm_util_obj_t *none = nullptr;
    // 14072 is the manager's answer for an unknown object. The record exists all the same and is
    // put below with the others.
    EXPECT_EQ(14072, take({DEV, 0x999, d.grp_id}, &none));
    for (orv_fm_util_obj_t *r : {file, dir, top, none})
        orv_fm_util_obj_put(r);
}

TEST_F(FmUtilStoreLoopback, PrintersShowTheRealObjectsParentsAndAcl)
{
    // Runs a printer while its output is captured and returns the text. The capture ends with the
    // lambda, so the expectations that follow print normally. It is generic because objects and
    // directories have different printers and types.
    auto printed = [](auto print, const auto *what) {
        orv_test_log_capture log;
        print(what);
        return log.out();
    };
    orv_fm_util_obj_t *file = nullptr;
    ASSERT_EQ(ORV_OK, take(f, &file));
    std::string text = printed(orv_fm_util_obj_print, file);
    EXPECT_TRUE(has(text, "  obj_type              0x2 (FILE)\n")) << text;
    EXPECT_TRUE(has(text, "  mgr_id                0x0400000000000011(FM)\n")) << text;
    EXPECT_TRUE(has(text, "  owner                 uid:500\n")) << text;
    EXPECT_TRUE(has(text, " parents\n")) << text;
    // 0x41 is the object id of /d, so the parent is shown by its own id and not by that of the
    // file.
    EXPECT_TRUE(has(text, "xU0000000000000041")) << text; /* the parent directory */
    // The entry with permissions 0x1 from SetUp.
    EXPECT_TRUE(has(text, "+uid:501,r\n")) << text;
    EXPECT_FALSE(has(text, "zero-length parent list")) << text;
    EXPECT_FALSE(has(text, "cannot convert")) << text;
    orv_fm_util_obj_put(file);

    orv_fm_util_dir_t *dir = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_util_dir_read(&d, nullptr, nullptr, nullptr, &dir));
    text = printed(orv_fm_util_dir_util_print_dir, dir);
    // name59 is the last name added, so it appears only if the whole directory was read.
    EXPECT_TRUE(has(text, "name59")) << text;
    EXPECT_TRUE(has(text, "  obj_type              0x1 (DIR)\n")) << text;
    EXPECT_TRUE(has(text, "  Directory entries\n")) << text;
    orv_fm_util_dir_put(dir);
}

TEST_F(FmUtilStoreLoopback, ADirectoryObjectLongerThanTheFirstReadIsReadWhole)
{
    orv_fm_util_dir_t *dir = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_util_dir_read(&d, nullptr, nullptr, nullptr, &dir));
    ASSERT_NE(nullptr, dir->obj);
    // The length attribute must equal the size of the directory as the manager built it, which
    // SetUp has shown to be more than 4096.
    EXPECT_EQ(st.dir_bytes(d.obj_id).size(), dir->obj->attr_set.u.obj.common.v1->rsrc_length);
    unsigned names = 0;
    // Entries without a name are skipped, as the comparison adds 0 for them. The expected count is
    // 60 names plus f, 61.
    for (const orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next)
        names += e->ent_name != nullptr;
    EXPECT_EQ(MANY + 1, names);
    const orv_fm_util_dir_ent_t *last = orv_fm_util_dir_find_ent(dir, "name59");
    ASSERT_NE(nullptr, last);
    // SetUp gave name i the object id 0x100 + i, so name59 is 0x13b. The entry near the end must
    // have been decoded with its id intact and not just counted.
    EXPECT_EQ(0x100u + 59, last->ent.obj_id.obj_id);
    ASSERT_NE(nullptr, orv_fm_util_dir_find_ent(dir, "f"));
    orv_fm_util_dir_put(dir);

    /* A short directory fits the first read. */
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_util_dir_read(&root, nullptr, nullptr, nullptr, &dir));
    EXPECT_NE(nullptr, orv_fm_util_dir_find_ent(dir, "loop"));
    orv_fm_util_dir_put(dir);
}

TEST_F(FmUtilStoreLoopback, AFetchTakesTheAttributesTheDeviceKeeps)
{
    orv_fm_util_obj_t *o = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_fetch(&d, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &o));
    const orv_sm_attr_set_obj_t &s = o->attr_set.u.obj;
    // The attributes name the object itself, which shows that the answer belongs to /d and not to
    // another object in the same group.
    EXPECT_TRUE(orv_stor_obj_id_same(d, s.common.v1->info_id));
    EXPECT_EQ(st.dir_bytes(d.obj_id).size(), s.common.v1->rsrc_length);
    EXPECT_EQ(1u, (orv_uint32_t)s.fs_obj.v1->obj_type);
    ASSERT_EQ(1u, s.fs_dir_vers);
    EXPECT_EQ(1u, s.fs_dir.v1->dir_version);
    ASSERT_NE(nullptr, o->parent_info);
    ASSERT_EQ(1u, o->parent_info->n_used);
    EXPECT_TRUE(orv_stor_obj_id_same(root, parent(o, 0)->parent_info.obj_id));
    orv_fm_util_obj_put(o);

    /* A name added later reaches the child's parent list on the device. */
    ASSERT_EQ(0, st.dir_add(root.obj_id, "f2", f, 1));
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_fetch(&f, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &o));
    ASSERT_NE(nullptr, o->parent_info);
    EXPECT_EQ(2u, o->parent_info->n_used);
    orv_fm_util_obj_put(o);
}

TEST_F(FmUtilStoreLoopback, ReadlinkReadsTheTargetFromTheDevice)
{
    const struct {
        orv_stor_obj_id_t link;
        const char *target;
    } cases[] = {{rel, "d/f"}, {abs, "/d"}, {loop, "loop"}};
    for (const auto &c : cases) {
        char *text = nullptr;
        // The target comes back exactly as stored, relative or absolute. Reading a link does not
        // follow it, so even the link to itself succeeds here.
        ASSERT_EQ(ORV_OK, orv_fm_util_path_util_readlink(&c.link, nullptr, nullptr, &text)) << c.target;
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.target, text);
        // The text belongs to the caller and is freed as a 4096-byte block of the main pool,
        // whatever the length of the target.
        orv_free(text, 4096, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    char *text = nullptr;
    // Asking for the target of a plain file is refused, and the pointer stays null, so there is
    // nothing to free.
    EXPECT_EQ(ORV_E_FM_UTIL_NOT_A_LINK, orv_fm_util_path_util_readlink(&f, nullptr, nullptr, &text));
    EXPECT_EQ(nullptr, text);
}

// /rel is resolved from the directory holding the link, giving /d/f. /abs/f first becomes /d and
// then goes on to f, unless the flag refuses absolute links. /loop names itself, so the walk ends
// at the limit on links.
TEST_F(FmUtilStoreLoopback, TheWalkFollowsRealLinks)
{
    const struct {
        const char *path;
        orv_uint32_t flags;
        orv_status_t st;
        orv_stor_obj_id_t obj;
    } cases[] = {
        {"/rel", 0, ORV_OK, f},
        {"/abs/f", 0, ORV_OK, f},
        {"/abs/f", ORV_FM_UTIL_PATH_NO_ABSOLUTE_LINKS, ORV_E_FM_UTIL_ABSOLUTE_LINK, {}},
        {"/loop", 0, ORV_E_FM_UTIL_TOO_MANY_LINKS, {}},
    };
    for (const auto &c : cases) {
        orv_stor_obj_id_t obj{};
        EXPECT_EQ(c.st, orv_fm_util_path_resolve(c.path, nullptr, c.flags, nullptr, nullptr, &obj, nullptr, nullptr,
                                                 nullptr, nullptr))
            << c.path;
        // The object id is compared for successful walks alone, and the failing cases leave it
        // empty in the table.
        if (c.st == ORV_OK) {
            EXPECT_TRUE(orv_stor_obj_id_same(c.obj, obj)) << c.path;
        }
    }
}

TEST_F(FmUtilStoreLoopback, AnObjectsVolumeIsItsGroupsOnTheManager)
{
    orv_uint32_t vol = 0;
    orv_volume_info_t info;
    /* The group has no volume on the manager yet. */
    EXPECT_EQ(14072, orv_fm_util_obj_get_volume_info(&f, nullptr, 0, nullptr, &vol, &info));
    EXPECT_EQ(0u, vol);

    st.set_group_volume(f.grp_id, 7);
    ASSERT_EQ(ORV_OK, orv_fm_util_obj_get_volume_info(&f, nullptr, 0, nullptr, &vol, &info));
    EXPECT_EQ(7u, vol);
    // Skips the encoding byte that shape() put before the path.
    EXPECT_STREQ("/vol7", (const char *)info.pathname + 1);
    // A filled record owns memory and has to be freed before info is used again.
    orv_volume_info_t_free(&info);

    /* A volume the realm does not hold. */
    st.set_group_volume(f.grp_id, 8);
    // The manager now names volume 8, but the realm's records hold 7 alone, so the first step
    // succeeds and the second fails. Here the manager is given explicitly instead of 0.
    EXPECT_NE(ORV_OK, orv_fm_util_obj_get_volume_info(&f, nullptr, FM1, nullptr, &vol, &info));
}

} // namespace orv_fm_util_store_loopback_test
