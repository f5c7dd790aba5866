/* The NFS export file handle: its bytes, and which type bytes decode. */
#include <string.h>

#include <gtest/gtest.h>

#include "fs/client/linux/orv_kernel_fs_client_fh.h"

namespace {

// Checks the handle's build and decode functions directly on memory, with no mount or inode. The
// first test pins the byte layout, the second which first bytes are accepted, and the last that
// both functions agree with each other. Type and flags share byte 0, the type in the low four bits
// and the flags above it.
TEST(KernelFsClientFh, AFileHandleHasTheDocumentedBytes)
{
    orv_stor_obj_id_t id = {};
    id.dev_id = 0x10;
    id.obj_id = 0x20;
    id.grp_id = 7;
    orv_kernel_fs_client_fid_t fh;
    memset(&fh, 0xEE, sizeof(fh)); /* the build zeroes what it does not fill */
    orv_kernel_fs_client_internal_build_filehandle(&id, 2, 0, &fh);
    // Small values leave a single nonzero byte per field, the lowest, which comes first in
    // little-endian order.
    unsigned char want[48] = {};
    want[0] = 2;
    want[8] = 0x10;
    want[16] = 7;
    want[24] = 0x20;
    EXPECT_EQ(memcmp(&fh, want, sizeof(want)), 0);

    orv_kernel_fs_client_internal_build_filehandle(&id, 10, ORV_KERNEL_FS_CLIENT_FID_SNAPSHOT_ROOT |
                                                                ORV_KERNEL_FS_CLIENT_FID_LOOKUP_FLAG, &fh);
    // Type 10 is 0x0A, and the two flags add 0x20 and 0x40, which gives 0x6A.
    EXPECT_EQ(((unsigned char *)&fh)[0], 0x6A);
}

TEST(KernelFsClientFh, DecodeAcceptsKnownTypesAndWritesEveryField)
{
    struct {
        unsigned char byte0;
        orv_status_t status;
    } cases[] = {
        {0x2A, ORV_OK}, /* snapshot root with its flag */
        {0x41, ORV_OK}, /* directory with the lookup flag */
        {0x08, ORV_OK}, /* super-realm root: decodes, though never built */
        {0x01, ORV_OK}, {0x07, ORV_OK}, {0x0B, ORV_OK},
        {0x0A, ORV_E_INVAL}, /* snapshot root without its flag */
        {0x22, ORV_E_INVAL}, /* a file with the snapshot-root flag */
        {0x09, ORV_E_INVAL}, {0x00, ORV_E_INVAL}, {0x0C, ORV_E_INVAL}, {0x0F, ORV_E_INVAL},
    };
    for (const auto &c : cases) {
        orv_kernel_fs_client_fid_t fh;
        memset(&fh, 0, sizeof(fh));
        fh.type_flags = c.byte0;
        fh.dev_id = 0x1122334455667788ull;
        fh.grp_id = 9;
        fh.obj_uniq = 0xAABBull;
        orv_stor_obj_id_t id = {};
        // 99 can't pass for a decoded value: a type is at most 15 and the flags are a multiple of
        // 16.
        orv_uint32_t type = 99, flags = 99;
        EXPECT_EQ(orv_kernel_fs_client_internal_decode_filehandle(&id, &type, &flags, &fh), c.status)
            << "byte 0 = " << (int)c.byte0;
        // The outputs are compared for refused handles too: 0x22 returns ORV_E_INVAL yet still
        // yields type 2 and flags 0x20.
        EXPECT_EQ(type, c.byte0 & 0xFu);
        EXPECT_EQ(flags, c.byte0 & 0xF0u);
        EXPECT_EQ(id.dev_id, 0x1122334455667788ull);
        EXPECT_EQ(id.grp_id, 9u);
        EXPECT_EQ(id.obj_id, 0xAABBull);
    }
}

TEST(KernelFsClientFh, ABuiltHandleDecodesToWhatWentIn)
{
    orv_stor_obj_id_t id = {};
    id.dev_id = 3;
    // All bits set in the object and group numbers would expose a field that is narrowed or
    // overlaps its neighbour.
    id.obj_id = 0xFFFFFFFFFFFFFFFFull;
    id.grp_id = 0xFFFFFFFFu;
    orv_kernel_fs_client_fid_t fh;
    orv_kernel_fs_client_internal_build_filehandle(&id, 1, ORV_KERNEL_FS_CLIENT_FID_LOOKUP_FLAG, &fh);
    orv_stor_obj_id_t back = {};
    orv_uint32_t type, flags;
    ASSERT_EQ(orv_kernel_fs_client_internal_decode_filehandle(&back, &type, &flags, &fh), ORV_OK);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(flags, ORV_KERNEL_FS_CLIENT_FID_LOOKUP_FLAG);
    EXPECT_EQ(back.dev_id, id.dev_id);
    EXPECT_EQ(back.obj_id, id.obj_id);
    EXPECT_EQ(back.grp_id, id.grp_id);
}

} // namespace
