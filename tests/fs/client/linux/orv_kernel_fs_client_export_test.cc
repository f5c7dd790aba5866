/* The export operations: handles of each kind of object, handles refused
 * before any lookup, get_parent of a non-directory, and a mount without a
 * ready realm asking for the caller's credentials first. */
#include <string.h>

#include "fs/client/linux/orv_kernel_fs_client_export.h"
#include "fs/client/linux/orv_kernel_fs_client_fh.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

namespace {

// Takes hand-made nodes through the export operations in both directions: a node's inode becomes a
// dentry, the dentry a 48-byte handle, and a handle is either unpacked field by field or offered
// back for a dentry. The encode and decode_error helpers drop the dentry references they obtain
// and reduce the outcome to a number the tests compare. The super block comes from the base class,
// and its private pointer leads to mp while a test runs.
class Export : public GlueTest {
protected:
    void SetUp() override
    {
        GlueTest::SetUp();
        sb->s_fs_info = &mp;
    }
    void TearDown() override
    {
        // Undone in reverse order: the pointer to mp goes before the base class takes its own
        // state down.
        sb->s_fs_info = nullptr;
        GlueTest::TearDown();
    }
    /* encode_fh of the node's alias; words is the room offered. */
    int encode(orv_fs_client_cache_orvnode_t *n, orv_kernel_fs_client_fid_t *fh, int words = 12)
    {
        // d_obtain_alias consumes the inode reference it is given, so igrab supplies an extra one
        // and the node keeps its own.
        struct dentry *d = d_obtain_alias(igrab(inode(n)));
        int len = words;
        // The fill makes untouched bytes visible: a zero found later was written by the encoder,
        // and 0xEE means it left the byte alone.
        memset(fh, 0xEE, sizeof(*fh));
        int type = orv_kernel_fs_client_export_encode_fh(d, reinterpret_cast<__u32 *>(fh), &len, 1);
        // The length goes in as the room offered and comes out as the encoder left it, counted in
        // 32-bit words: 12 words are 48 bytes.
        last_len = len;
        dput(d);
        return type;
    }
    int last_len = 0;
    long decode_error(const orv_kernel_fs_client_fid_t &fh, int len = 12, int type = 1)
    {
        struct dentry *d = orv_kernel_fs_client_export_fh_to_dentry(
            sb, reinterpret_cast<struct fid *>(const_cast<orv_kernel_fs_client_fid_t *>(&fh)), len, type);
        if (!IS_ERR(d)) {
            dput(d);
            // A dentry that does come back counts as 0, so a test expecting an errno fails without
            // leaking the reference.
            return 0;
        }
        return PTR_ERR(d);
    }
};

TEST_F(Export, HandlesNameTheObjectAndItsKind)
{
    struct {
        orv_fs_client_cache_orvnode_type_t type;
        bool snapshot;
        // The low four bits hold the type and the high ones the flags: 0x2A is type 10 with 0x20,
        // and 0x42 is a file, type 2, with 0x40 for a snapshot.
        orv_uint8_t first;
    } cases[] = {
        {ORV_FS_CLIENT_ORVNODE_TYPE_FILE, false, 0x02},
        {ORV_FS_CLIENT_ORVNODE_TYPE_DIR, false, 0x01},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK, false, 0x03},
        {ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT, false, 0x2A},
        {ORV_FS_CLIENT_ORVNODE_TYPE_FILE, true, 0x42},
    };
    orv_uint64_t obj = 0x1122334455667788ull;
    for (const auto &c : cases) {
        orv_fs_client_cache_orvnode_t *n = node(obj++, 0xA1B2C3D4u, c.type, c.snapshot);
        orv_kernel_fs_client_fid_t fh;
        ASSERT_EQ(encode(n, &fh), 1) << c.type;
        EXPECT_EQ(last_len, 12);
        const auto *bytes = reinterpret_cast<const orv_uint8_t *>(&fh);
        EXPECT_EQ(bytes[0], c.first) << c.type;
        /* Little-endian fields at 8, 16 and 24; every other byte zero. */
        orv_uint64_t dev, uniq;
        orv_uint32_t grp;
        memcpy(&dev, bytes + 8, 8);
        memcpy(&grp, bytes + 16, 4);
        memcpy(&uniq, bytes + 24, 8);
        EXPECT_EQ(dev, n->obj_id.dev_id);
        EXPECT_EQ(grp, 0xA1B2C3D4u);
        EXPECT_EQ(uniq, n->obj_id.obj_id);
        // Bytes 20 to 23 are the gap between the 4-byte group and the 8-byte field at 24; 32, 40
        // and 47 sample the tail.
        for (int i : {1, 2, 3, 4, 5, 6, 7, 20, 21, 22, 23, 32, 40, 47})
            EXPECT_EQ(bytes[i], 0) << "byte " << i << " of type " << c.type;
        orv_stor_obj_id_t back;
        orv_uint32_t type = 0, flags = 0;
        EXPECT_EQ(orv_kernel_fs_client_internal_decode_filehandle(&back, &type, &flags, &fh), ORV_OK);
        EXPECT_EQ(back.dev_id, n->obj_id.dev_id);
        EXPECT_EQ(back.grp_id, n->obj_id.grp_id);
        EXPECT_EQ(back.obj_id, n->obj_id.obj_id);
        EXPECT_EQ(type, (orv_uint32_t)c.type);
    }
    /* The super-realm root gets none; too little room is "too small". */
    orv_kernel_fs_client_fid_t fh;
    EXPECT_EQ(encode(node(9, 1, ORV_FS_CLIENT_ORVNODE_TYPE_SUPER_REALM), &fh), 0);
    EXPECT_EQ(reinterpret_cast<const orv_uint8_t *>(&fh)[8], 0xEE) << "no handle written";
    // Eleven words are 44 bytes, 4 short of a handle.
    EXPECT_EQ(encode(node(10, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE), &fh, 11), 255);
    EXPECT_EQ(last_len, 11);
}

TEST_F(Export, BadHandlesAreStaleBeforeAnyLookup)
{
    orv_kernel_fs_client_fid_t good{};
    good.type_flags = 0x02;
    good.obj_uniq = 5;
    struct {
        const char *what;
        orv_uint8_t first;
        int len, type;
    } cases[] = {
        {"snapshot root without its flag", 0x0A, 12, 1},
        {"a directory with the snapshot-root flag", 0x21, 12, 1},
        {"type 0", 0x00, 12, 1},
        {"type 9", 0x09, 12, 1},
        {"type 12", 0x0C, 12, 1},
        {"type 15 with every flag", 0xFF, 12, 1},
        {"another handle type", 0x02, 12, 2},
        {"a short handle", 0x02, 11, 1},
    };
    for (const auto &c : cases) {
        // Each case starts from the same well-formed file handle; the last two keep its first
        // byte, so just the handle type or the length can cause the refusal.
        orv_kernel_fs_client_fid_t fh = good;
        fh.type_flags = c.first;
        EXPECT_EQ(decode_error(fh, c.len, c.type), -ESTALE) << c.what;
    }
}

TEST_F(Export, ParentOfANonDirectoryIsInvalid)
{
    for (auto type : {ORV_FS_CLIENT_ORVNODE_TYPE_FILE, ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK}) {
        struct dentry *d = d_obtain_alias(igrab(inode(node(3 + type, 1, type))));
        struct dentry *p = orv_kernel_fs_client_export_get_parent(d);
        EXPECT_TRUE(IS_ERR(p));
        EXPECT_EQ(PTR_ERR(p), -EINVAL);
        dput(d);
    }
}

TEST_F(Export, AMountWithoutARealmNeedsTheCallersCredentialsFirst)
{
    /* The credentials layer is not running here: the lookup fails before
     * the object is looked for. */
    mp.realm = nullptr;
    // The handle is well formed, so the -ESTALE checks let it through and the error comes from the
    // later step.
    orv_kernel_fs_client_fid_t fh{};
    fh.type_flags = 0x02;
    fh.obj_uniq = 5;
    EXPECT_EQ(decode_error(fh), -EACCES);
}

} // namespace
