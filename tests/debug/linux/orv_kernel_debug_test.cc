/* Sub-device 'D' through the pseudo-device's ioctl rule, with the record,
 * the name and the output buffer in the kernel stand-in's user memory. */
#include <errno.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "debug/orv_kernel_debug.h"

namespace orv_kernel_debug_test {

constexpr orv_uint32_t kSize = 100;

void copy_out(void *in, void *out) { memcpy(out, in, kSize); }
void copy_in(void *in, void *out) { memcpy(out, in, kSize); }

/* User memory freed at the end of the test. */
struct user_mem {
    explicit user_mem(size_t n) : p((orv_uint8_t *)orv_sim_user_map(n)) {}
    ~user_mem() { orv_sim_user_unmap(p); }
    orv_uint8_t *p;
};

class DebugSubdev : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orv_debug_data_part1_init(), ORV_OK);
        ASSERT_EQ(orv_kernel_pdev_init(), ORV_OK);
        ASSERT_EQ(orv_kernel_debug_init(), ORV_OK);
        for (orv_uint32_t i = 0; i < kSize; i++)
            data[i] = (orv_uint8_t)(i + 1);
        ASSERT_EQ(_orv_debug_data_fixed_register("subdev.test", data, kSize, kSize, nullptr, ORV_DEBUG_DATA_LOCK_NONE,
                                                 ORV_FALSE, {copy_out}, {copy_in}, nullptr, nullptr),
                  ORV_OK);
        strcpy((char *)name.p, "subdev.test");
    }
    void TearDown() override
    {
        orv_debug_data_deregister("subdev.test");
        orv_kernel_debug_shutdown();
        orv_kernel_pdev_shutdown();
        orv_debug_data_part1_shutdown();
    }

    /* One read: the ioctl's answer; the record as it came back in *back. */
    long read(orv_uint32_t flags, const void *name_p, orv_uint32_t name_len, orv_uint32_t out_size,
              orv_debug_data_read_args_t *back = nullptr, orv_uint32_t command = ORV_KERNEL_DEBUG_IOC_DATA_READ)
    {
        orv_debug_data_read_args_t a = {};
        a.flags = flags;
        a.name = (orv_uint64_t)(uintptr_t)name_p;
        a.name_len = name_len;
        a.out_buf = (orv_uint64_t)(uintptr_t)out.p;
        a.out_size = out_size;
        memcpy(rec.p, &a, sizeof(a));
        long rc = orv_linux_kernel_pd_ioctl(nullptr, command, (unsigned long)rec.p);
        if (back != nullptr)
            memcpy(back, rec.p, sizeof(*back));
        return rc;
    }

    orv_uint8_t data[kSize];
    user_mem rec{sizeof(orv_debug_data_read_args_t)}, name{64}, out{2 * kSize};
};

TEST_F(DebugSubdev, FlagsAreTakenOutOfTheRecord)
{
    orv_debug_data_read_args_t back;
    EXPECT_EQ(read(0x4, name.p, 11, kSize, &back), -EINVAL);
    EXPECT_EQ(back.flags, 0x4u);
    EXPECT_EQ(read(0x5, name.p, 11, kSize, &back), -EINVAL);
    EXPECT_EQ(back.flags, 0x4u);
    EXPECT_EQ(read(0x3, name.p, 11, kSize, &back), 0);
    EXPECT_EQ(back.flags, 0u);
    EXPECT_EQ(back.name_len, 11u);
    EXPECT_EQ(back.out_size, kSize);
    /* Another 'D' command number. */
    EXPECT_EQ(read(0, name.p, 11, kSize, nullptr, 0xC0284402u), -EINVAL);
}

TEST_F(DebugSubdev, ReadsCutToTheBuffer)
{
    memset(out.p, 0xEE, 2 * kSize);
    EXPECT_EQ(read(0, name.p, 11, 4), 0);
    EXPECT_EQ(memcmp(out.p, data, 4), 0);
    EXPECT_EQ(out.p[4], 0xEE);
    EXPECT_EQ(read(0, name.p, 11, 2 * kSize), 0);
    EXPECT_EQ(memcmp(out.p, data, kSize), 0);
    EXPECT_EQ(out.p[kSize], 0xEE);
    /* A NUL inside the length ends the name. */
    user_mem padded(32);
    memcpy(padded.p, "subdev.test\0zz", 14);
    EXPECT_EQ(read(0, padded.p, 14, 8), 0);
}

TEST_F(DebugSubdev, RefusedNamesAndBuffers)
{
    EXPECT_EQ(read(0, "x", 0, kSize), -EIO); /* the empty name: none such */
    strcpy((char *)name.p, "no.such.dataset");
    EXPECT_EQ(read(0, name.p, 15, kSize), -EIO);
    /* An unreadable name, a length that would wrap the allocation, and one
     * longer than any dataset name: nothing allocated lasts (ASan). */
    EXPECT_EQ(read(0, (const void *)(uintptr_t)0x10, 11, kSize), -EINVAL);
    EXPECT_EQ(read(0, name.p, 0xFFFFFFFFu, kSize), -EINVAL);
    EXPECT_EQ(read(0, name.p, 256, kSize), -EINVAL);
    /* An unwritable output buffer. */
    strcpy((char *)name.p, "subdev.test");
    orv_debug_data_read_args_t a = {0, 0, (orv_uint64_t)(uintptr_t)name.p, 11, 0, 0x10, kSize, 0};
    memcpy(rec.p, &a, sizeof(a));
    EXPECT_EQ(orv_linux_kernel_pd_ioctl(nullptr, ORV_KERNEL_DEBUG_IOC_DATA_READ, (unsigned long)rec.p), -EINVAL);
}

TEST_F(DebugSubdev, ZeroAfterReading)
{
    EXPECT_EQ(read(0x2, name.p, 11, kSize), 0);
    EXPECT_EQ(out.p[0], 1);
    EXPECT_EQ(out.p[kSize - 1], kSize);
    EXPECT_EQ(read(0x2, name.p, 11, kSize), 0);
    orv_uint8_t zero[kSize] = {};
    EXPECT_EQ(memcmp(out.p, zero, kSize), 0);
}

TEST_F(DebugSubdev, IdentTakenOnce)
{
    EXPECT_EQ(orv_kernel_debug_init(), ORV_E_BUSY);
}

} // namespace orv_kernel_debug_test
