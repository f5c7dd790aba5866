/* The VFS record conversions: attribute sets of setattr and create,
 * directory entries, space figures, timestamp precision, device aliases,
 * the read-only switch and the glue's start. */
#include "common/orv_shutdown.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

namespace {

// Feeds the glue's conversion routines with small tables of inputs and checks the records they
// fill. The attribute tests share one attribute set that SetUp wires to the common and fs_obj
// members, so a converted value is read straight from those. The listing tests use a fake filldir
// that records its call and can refuse the entry. The rest check figures, inode fields and globals
// after a direct call.
class Conversions : public GlueTest {
protected:
    orv_sm_attr_set_t set{};
    orv_sm_attr_obj_common_v1_t common{};
    orv_sm_attr_obj_fs_obj_v1_t fs_obj{};
    void SetUp() override
    {
        GlueTest::SetUp();
        orv_fs_client_llapi_attrib_initialize_attr_set(&set, &common, &fs_obj, nullptr, nullptr);
    }
};

TEST_F(Conversions, ModesAndOwnersBecomeFsFlags)
{
    // Bits 0x10 and 0x20 are setuid and setgid, 0x40 sticky, 0x80 dos-readonly. A chown of a file
    // clears 0x30 and sends 0, while a directory keeps both bits and sends nothing. chmod 0644
    // grants write and so drops 0x80; 0444 grants none, so the flags stay equal and nothing is
    // sent.
    struct {
        const char *what;
        int mode;
        unsigned valid;
        orv_uint64_t flags;
        bool owner, dir;
        bool sent;
        orv_uint64_t sent_flags;
    } cases[] = {
        {"chown of a setuid-setgid file", 0, ATTR_UID, 0x30 | 0x100000000ull, true, false, true, 0},
        {"chown of such a directory", 0, ATTR_UID, 0x30, true, true, false, 0},
        {"chmod 0644 of a dos-readonly file", 0644, ATTR_MODE, 0x80, false, false, true, 0},
        {"chmod 0444 keeps it", 0444, ATTR_MODE, 0x80, false, false, false, 0},
        {"chmod g+s", 02755, ATTR_MODE, 0, false, false, true, 0x20},
        {"chmod g-s", 0755, ATTR_MODE, 0x20, false, false, true, 0},
        {"chmod +t of a directory", 01777, ATTR_MODE, 0, false, true, true, 0x40},
    };
    for (const auto &c : cases) {
        // Bit 0x4 of valid_attrs says that the flags are sent; left over from the previous row, it
        // would make an unsent row look sent.
        fs_obj = {};
        struct iattr ia = {};
        ia.ia_valid = c.valid;
        ia.ia_mode = (umode_t)c.mode;
        EXPECT_EQ(
            orv_kernel_fs_client_internal_build_attrset(0, &ia, &c.flags, nullptr, ORV_FALSE, c.owner, c.dir, &set),
            ORV_OK);
        EXPECT_EQ((fs_obj.valid_attrs & 0x4) != 0, c.sent) << c.what;
        if (c.sent) {
            EXPECT_EQ(fs_obj.flags, c.sent_flags) << c.what; /* the low 32 bits only */
        }
    }
}

TEST_F(Conversions, CreateSendsEqualTimesAndSetattrItsOwn)
{
    EXPECT_EQ(orv_kernel_fs_client_internal_build_attrset(0100644, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FALSE,
                                                          ORV_FALSE, &set),
              ORV_OK);
    // 0x80 is the data modification time, as the setattr below shows on its own; the other bit,
    // 0x200, belongs to the attribute modification time.
    EXPECT_EQ(common.valid_attrs, 0x280u);
    EXPECT_EQ(common.time_data_mod.ts_sec, common.time_attr_mod.ts_sec);
    EXPECT_EQ(common.time_data_mod.ts_nsec, common.time_attr_mod.ts_nsec);
    EXPECT_NE(common.time_data_mod.ts_sec, 0u);
    EXPECT_EQ(fs_obj.valid_attrs, 0x4u); /* a create sends its flags */

    common = {};
    struct iattr ia = {};
    ia.ia_valid = ATTR_MTIME | ATTR_ATIME;
    // The seconds are cut to 32 bits: 0x100000007 arrives as 7.
    ia.ia_mtime = {0x100000007l, 9};
    EXPECT_EQ(orv_kernel_fs_client_internal_build_attrset(0, &ia, nullptr, nullptr, ORV_FALSE, ORV_FALSE, ORV_FALSE,
                                                          &set),
              ORV_OK);
    EXPECT_EQ(common.valid_attrs, 0x80u); /* never the access time */
    EXPECT_EQ(common.time_data_mod.ts_sec, 7u);
    EXPECT_EQ(common.time_data_mod.ts_nsec, 9u);

    /* A directory's layout goes to its fs_dir page; a refused one fails. */
    orv_sm_attr_obj_fs_dir_v1_t dir{};
    set.u.obj.fs_dir.v1 = &dir;
    orv_fs_client_sdk_layout_t layout{};
    layout.kind = ORV_FS_CLIENT_SDK_LAYOUT_RAID0;
    EXPECT_EQ(orv_kernel_fs_client_internal_build_attrset(0, nullptr, nullptr, &layout, ORV_TRUE, ORV_FALSE, ORV_TRUE,
                                                          &set),
              ORV_OK);
    EXPECT_EQ(dir.agg_type_files, 3);
    EXPECT_EQ(dir.valid_attrs, 0x8u);
    layout.kind = 9;
    EXPECT_EQ(orv_kernel_fs_client_internal_build_attrset(0, nullptr, nullptr, &layout, ORV_TRUE, ORV_FALSE, ORV_TRUE,
                                                          &set),
              ORV_E_INVAL);
}

// What the last filldir call received; answer is what the callback returns, 0 to accept the entry
// or a negative errno to refuse it.
struct filled {
    std::string name;
    loff_t pos;
    u64 ino;
    unsigned type;
    int answer = 0;
};
// Goes by len, not by a closing nul, and records the entry even when it then refuses it.
int fill(void *buf, const char *name, int len, loff_t pos, u64 ino, unsigned type)
{
    auto *f = static_cast<filled *>(buf);
    f->name.assign(name, (size_t)len);
    f->pos = pos;
    f->ino = ino;
    f->type = type;
    return f->answer;
}

TEST_F(Conversions, DirectoryEntriesReachFilldir)
{
    // Indexed by node type number: 10 and 11 are a second directory and symlink type, and numbers
    // with no match here come out as DT_UNKNOWN.
    const unsigned types[] = {DT_UNKNOWN, DT_DIR, DT_REG, DT_LNK, DT_BLK, DT_CHR, DT_FIFO, DT_UNKNOWN,
                              DT_UNKNOWN, DT_UNKNOWN, DT_DIR, DT_LNK, DT_UNKNOWN};
    for (orv_uint32_t t = 0; t < 13; t++)
        EXPECT_EQ(orv_kernel_fs_client_internal_dirent_type(t), types[t]) << t;

    filled out;
    orv_uint64_t cookie = 0, kept = 0;
    // The leading byte is not text and the closing nul is not counted, so filldir gets the 3 bytes
    // of ent.
    const orv_uint8_t name[] = {5, 'e', 'n', 't', 0};
    orv_kernel_fs_client_dirent_state_t st = {};
    st.obj_type = ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET;
    st.name = name;
    // Equal numbers XOR to 0, and the entry then carries inode number 2; directory readers
    // commonly skip entries with inode number 0.
    st.obj_num = 0xab;
    st.grp_id = 0xab;
    st.reclen = 24;
    st.filldir = fill;
    st.filldir_buf = &out;
    st.cookie = &cookie;
    // 100 is the offset after the entry and becomes the cookie once filldir accepts; 76, which is
    // 100 less the reclen of 24, is the entry's own and goes to filldir as its position.
    EXPECT_EQ(orv_kernel_fs_client_internal_construct_dirent(100, &st, 76, &kept), ORV_OK);
    EXPECT_EQ(out.name, "ent");
    EXPECT_EQ(out.pos, 76);
    EXPECT_EQ(out.ino, 2u); /* XOR of 0 */
    EXPECT_EQ(out.type, (unsigned)DT_UNKNOWN);
    EXPECT_EQ(cookie, 100u);
    // filldir refuses with -EINVAL when the reader's buffer is full. The cookie then stays at 100,
    // the refused entry's own offset, so that the entry is not lost.
    out.answer = -EINVAL;
    EXPECT_EQ(orv_kernel_fs_client_internal_construct_dirent(200, &st, 100, &kept), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(kept, 100u);
    EXPECT_EQ(cookie, 100u); /* the listing resumes there */
}

/* A stored name may be longer than the VFS takes (up to 510 bytes of
 * text): 22 would read as a full buffer, and every listing would stop
 * quietly at that entry with the names after it never listed. */
TEST_F(Conversions, ANameLongerThanTheVfsTakesFailsTheListing)
{
    struct {
        size_t text;
        orv_status_t rc;
    } cases[] = {{255, ORV_OK}, {256, ORV_FS_CLIENT_E_PATHNAME_TOO_LONG}, {510, ORV_FS_CLIENT_E_PATHNAME_TOO_LONG}};
    for (const auto &c : cases) {
        filled out;
        orv_uint64_t cookie = 40, kept = 0;
        // One leading byte, the text and a nul: 255 characters, the kernel's NAME_MAX, take 257
        // bytes with the nul at index 256.
        std::vector<orv_uint8_t> name(c.text + 2, 'n');
        name[0] = 1;
        name[c.text + 1] = 0;
        orv_kernel_fs_client_dirent_state_t st = {};
        st.name = name.data();
        st.reclen = 600;
        st.filldir = fill;
        st.filldir_buf = &out;
        st.cookie = &cookie;
        EXPECT_EQ(orv_kernel_fs_client_internal_construct_dirent(640, &st, 40, &kept), c.rc) << c.text;
        EXPECT_EQ(out.name.size(), c.rc == ORV_OK ? c.text : 0u) << c.text;
        EXPECT_EQ(cookie, c.rc == ORV_OK ? 640u : 40u) << c.text;
    }
}

TEST_F(Conversions, ListingSinkPassesEachEntryAtItsOwnOffset)
{
    filled out;
    orv_uint64_t cookie = 0;
    orv_kernel_fs_client_dirent_state_t st = {};
    st.filldir = fill;
    st.filldir_buf = &out;
    st.cookie = &cookie;
    const orv_uint8_t name[] = {1, 'd', 0};
    orv_fs_client_llapi_dirent_t e = {};
    e.obj_type = ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
    e.name = name;
    e.name_len = 2;
    e.obj_id.obj_id = 5;
    e.offset = 112;
    EXPECT_EQ(ORV_OK, orv_kernel_fs_client_internal_dirent_sink_fill(&st, &e, 312, 112));
    EXPECT_EQ(out.name, "d");
    EXPECT_EQ(out.pos, 112);
    EXPECT_EQ(out.type, (unsigned)DT_DIR);
    EXPECT_EQ(cookie, 312u);
    out.answer = -EINVAL;
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_kernel_fs_client_internal_dirent_sink_fill(&st, &e, 512, 312));
    EXPECT_EQ(cookie, 312u);
}

TEST_F(Conversions, SpaceFigures)
{
    const orv_uint64_t G = 1ull << 30;
    // The last two figures act as a limit and the usage under it. At 12 GiB used of 10 the size
    // grows to 12 and free is 0; at 4 of 10 free is 6. With the first member 1 they are ignored
    // and the 1 TiB and 512 GiB count. The file count is bytes >> 6 where that fits 0x0FFFFFFF;
    // 2^40 >> 6 is 2^34, too large, and 2^27 is expected.
    struct {
        orv_kernel_fs_client_space_t space;
        orv_uint64_t blocks, free, files;
    } cases[] = {
        {{0, 100 * G, 50 * G, 10 * G, 12 * G}, 12 * G / 4096, 0, (12 * G) >> 6},
        {{0, 100 * G, 50 * G, 10 * G, 4 * G}, 10 * G / 4096, 6 * G / 4096, (10 * G) >> 6},
        {{1, 1ull << 40, 1ull << 39, 10 * G, 12 * G}, (1ull << 40) / 4096, (1ull << 39) / 4096, 134217728},
    };
    for (const auto &c : cases) {
        struct kstatfs st = {};
        st.f_bsize = 4096;
        orv_kernel_fs_client_internal_statfs_copyout(&c.space, &st);
        EXPECT_EQ(st.f_blocks, c.blocks);
        EXPECT_EQ(st.f_bfree, c.free);
        EXPECT_EQ(st.f_bavail, c.free);
        EXPECT_EQ(st.f_files, c.files);
        EXPECT_LE(st.f_files, 0x0FFFFFFFu);
    }
}

TEST_F(Conversions, TimestampPrecision)
{
    // Levels 1, 2 and 3 cut to microseconds, milliseconds and seconds without rounding up:
    // 999999999 ns becomes 0 with no carry into the seconds. Level 0 and the unknown level 4 leave
    // the value alone.
    struct {
        orv_uint32_t level;
        long in, out;
    } cases[] = {{0, 123456789, 123456789}, {1, 123456789, 123456000}, {2, 1999999, 1000000},
                 {3, 999999999, 0},         {4, 123456789, 123456789}};
    for (const auto &c : cases) {
        struct timespec a = {5, c.in}, m = {6, c.in}, x = {7, c.in};
        orv_kernel_fs_client_internal_apply_ts_precision(c.level, &a, &x, &m);
        EXPECT_EQ(a.tv_nsec, c.out) << c.level;
        EXPECT_EQ(x.tv_nsec, c.out) << c.level;
        EXPECT_EQ(m.tv_nsec, c.out) << c.level;
        EXPECT_EQ(a.tv_sec, 5);
    }
    orv_uint32_t level = 9;
    EXPECT_EQ(orv_kernel_fs_client_internal_ts_precision_level('m', &level), ORV_OK);
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(orv_kernel_fs_client_internal_ts_precision_level('x', &level), ORV_E_INVAL);
}

TEST_F(Conversions, DeviceAliasesAndTheReadOnlySwitch)
{
    auto *b = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE);
    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_kernel_fs_client_internal_device_alias(b, 8, 3);
    EXPECT_EQ(inode(b)->i_mode & S_IFMT, (umode_t)S_IFBLK);
    // The kernel's dev_t keeps the minor in the low 20 bits, so 8 and 3 give 0x800003.
    EXPECT_EQ(inode(b)->i_rdev, (dev_t)(8u << 20 | 3u));
    orv_kernel_fs_client_internal_device_alias(f, 8, 3);
    EXPECT_EQ(inode(f)->i_mode, (umode_t)S_IFREG);
    EXPECT_FALSE(sb->s_flags & MS_RDONLY);
    // Given just one node, the switch acts on the whole super block.
    orv_kernel_fs_client_internal_mark_orvfs_as_readonly(f);
    EXPECT_TRUE(sb->s_flags & MS_RDONLY);
}

TEST_F(Conversions, PermissionLimitAndTheFreelistStart)
{
    // Sixteen times the memory, 1 GiB to 16 GiB in 4 KiB pages, raises the limit only about
    // fourfold.
    for (auto [pages, limit] : {std::pair<unsigned long, orv_uint32_t>{262144, 800000}, {4194304, 3200008}}) {
        orv_sim_set_totalram_pages(pages);
        orv_kernel_fs_client_internal_preinit();
        EXPECT_EQ(orv_fs_client_perm_memory_limit, limit) << pages;
    }
    orv_sim_set_totalram_pages(0);
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    ASSERT_EQ(orv_kernel_fs_client_internal_init(sl), ORV_OK);
    EXPECT_NE(orv_fs_client_file_priv_data_freelist, nullptr);
    // Init put its cleanup on the list it was given, so running the list takes the freelist down.
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(orv_fs_client_file_priv_data_freelist, nullptr);
}

} // namespace
