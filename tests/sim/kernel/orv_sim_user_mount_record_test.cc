/* A mount record placed in the task's user memory reads back as the
 * module's mount reads it: the first page from the data pointer, the whole
 * record from the address the record names, the callback address header
 * and its addresses from theirs; a writer's failure leaves nothing mapped. */
#include <string.h>

#include <vector>

#include "sim/realm/fixture/orv_sim_realm_user_record.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_sim_user_mount_record_test {

using SimUserMountRecord = KernelLayer;

// The address is in network order as a little-endian host loads it, so the last octet is the top
// byte. For last = 1 the sum is 0x0200007f, stored as the bytes 7f 00 00 02, or 127.0.0.2. A last
// of 255 would wrap that octet to 0.
orv_net_addr_t addr(orv_uint8_t last)
{
    orv_net_addr_t a;
    // Clears the padding and unused union bytes as well, because the test compares whole
    // structures with memcmp.
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = 0x0100007f + ((orv_uint32_t)last << 24);
    return a;
}

TEST_F(SimUserMountRecord, ReadsBackAsTheMountCopiesIt)
{
    for (size_t n : {0, 3}) {
        SCOPED_TRACE(n);
        std::vector<orv_net_addr_t> addrs;
        for (size_t i = 0; i < n; i++)
            addrs.push_back(addr((orv_uint8_t)(i + 1)));
        orv_sim_user_mount_record um;
        ASSERT_EQ(ORV_OK, um.place(
                              [](orv_uint64_t at, orv_uint64_t hdr, orv_mount_data_block_t_otw_t *wire) {
                                  // Static keeps this large record off the stack. It also survives
                                  // from one pass to the next, hence the memset before each use.
                                  static orv_mount_data_block_t rec;
                                  memset(static_cast<void *>(&rec), 0, sizeof(rec));
                                  rec.magic = ORV_MOUNT_DATA_MAGIC;
                                  // The record names its own user address, which the writer can
                                  // only learn from its argument.
                                  rec.data_block_addr = at;
                                  rec.callback_addrs = hdr;
                                  strcpy(rec.dev_name, "orvfs://A/");
                                  orv_mount_data_block_t_marshall(&rec, *wire);
                                  return ORV_OK;
                              },
                              addrs));
        ASSERT_NE(0u, um.at());
        // Without addresses there is no header, and its address is 0; with three there must be
        // one.
        EXPECT_EQ(n == 0, um.cb_hdr_at() == 0);
        std::vector<unsigned char> page(4096), whole(ORV_MOUNT_DATA_SIZE);
        ASSERT_EQ(0u, copy_from_user(page.data(), (const void *)um.at(), page.size()));
        // Byte 8 of the wire record holds data_block_addr, well inside the first page, so one page
        // is enough to find the whole record.
        orv_uint64_t at = 0, hdr_at = 0;
        memcpy(&at, &page[8], 8);
        EXPECT_EQ(um.at(), at);
        ASSERT_EQ(0u, copy_from_user(whole.data(), (const void *)at, whole.size()));
        // 22232 and 27256 are the wire offsets of dev_name and callback_addrs. A change to the
        // record's layout has to be followed here.
        EXPECT_STREQ("orvfs://A/", (const char *)&whole[22232]);
        memcpy(&hdr_at, &whole[27256], 8);
        EXPECT_EQ(um.cb_hdr_at(), hdr_at);
        if (n == 0)
            continue;
        // The header has the count in its first 4 bytes and the user address of the array in bytes
        // 8 to 15.
        unsigned char hdr[16];
        ASSERT_EQ(0u, copy_from_user(hdr, (const void *)hdr_at, sizeof(hdr)));
        orv_uint32_t count = 0;
        orv_uint64_t data = 0;
        memcpy(&count, hdr, 4);
        memcpy(&data, hdr + 8, 8);
        // This must stop the test on a mismatch, since count sizes the vector and the copy that
        // follow.
        ASSERT_EQ(n, count);
        std::vector<orv_net_addr_t> got(count);
        ASSERT_EQ(0u, copy_from_user(got.data(), (const void *)data, count * sizeof(orv_net_addr_t)));
        EXPECT_EQ(0, memcmp(got.data(), addrs.data(), count * sizeof(orv_net_addr_t)));
    }
}

TEST_F(SimUserMountRecord, AFailingWriterLeavesNothingMapped)
{
    orv_sim_user_mount_record um;
    // One address is passed, so the header's address is put to the test as well as the record's.
    // The writer's own status must come back unchanged.
    EXPECT_EQ(ORV_E_NOT_FOUND,
              um.place([](orv_uint64_t, orv_uint64_t, orv_mount_data_block_t_otw_t *) { return (orv_status_t)ORV_E_NOT_FOUND; },
                       {addr(1)}));
    EXPECT_EQ(0u, um.at());
    EXPECT_EQ(0u, um.cb_hdr_at());
}

} // namespace orv_sim_user_mount_record_test
