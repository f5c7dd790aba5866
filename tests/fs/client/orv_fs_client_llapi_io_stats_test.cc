/* The data path's statistics: wire form, printed columns, reset through
 * the client's statistics display, and the readahead policy table. */
#include <cstring>
#include <string>

#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// The counters are globals, so the tests fill the read and write records directly instead of
// running I/O.
class IoStats : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
    }
    void TearDown() override
    {
        orv_fs_client_llapi_io_shutdown();
        FsClientTest::TearDown();
    }
};

TEST_F(IoStats, WireFormZeroesThePaddingAndReadsBack)
{
    orv_fs_client_llapi_io_read_opstats_t r;
    memset(&r, 0xEE, sizeof(r)); /* garbage in the padding too */
    r.op__vfs_read_retried_may_block = 7;
    r.op__vfs_reads_in_parallel__max = -2;
    r.readahead__semi_sequential_seek = 9;
    orv_fs_client_llapi_io_read_opstats_t_otw_t w;
    // Pins the wire size, so a field added or resized fails to compile here before the byte
    // offsets below go stale.
    static_assert(sizeof(w) == 376);
    orv_fs_client_llapi_io_read_opstats_t_marshall(&r, w);
    const orv_uint8_t *b = reinterpret_cast<const orv_uint8_t *>(&w);
    // These are the four-byte gaps that follow a 32-bit field and align the next 64-bit one. The
    // 0xEE fill would show through if marshalling copied the struct as a whole.
    for (size_t pad : {44u, 76u, 140u})
        for (size_t i = pad; i < pad + 4; i++)
            EXPECT_EQ(b[i], 0) << i;
    orv_uint32_t u;
    // The retry counter sits at wire offset 40, directly before the first gap at 44.
    memcpy(&u, b + 40, 4);
    EXPECT_EQ(u, 7u);
    orv_fs_client_llapi_io_read_opstats_t back;
    // Clearing the target first means the values checked below can only come from the wire form.
    memset(&back, 0, sizeof(back));
    orv_fs_client_llapi_io_read_opstats_t_unmarshall(w, &back);
    EXPECT_EQ(back.op__vfs_reads_in_parallel__max, -2);
    EXPECT_EQ(back.readahead__semi_sequential_seek, 9u);
    // A field the test never set keeps its fill pattern, so the round trip is seen to carry it
    // too.
    EXPECT_EQ(back.cache_data__read_hit, 0xEEEEEEEEEEEEEEEEull);

    orv_fs_client_llapi_io_write_opstats_t wr;
    memset(&wr, 0xEE, sizeof(wr));
    orv_fs_client_llapi_io_write_opstats_t_otw_t ww;
    static_assert(sizeof(ww) == 520);
    orv_fs_client_llapi_io_write_opstats_t_marshall(&wr, ww);
    b = reinterpret_cast<const orv_uint8_t *>(&ww);
    for (size_t pad : {116u, 164u})
        for (size_t i = pad; i < pad + 4; i++)
            EXPECT_EQ(b[i], 0) << i;
}

TEST_F(IoStats, TheDisplayPrintsBothRecordsInTheirColumnsAndResetZeroesThem)
{
    orv_fs_client_llapi_io_read_opstats.cache_data__read_hit = 12;
    orv_fs_client_llapi_io_read_opstats.op__vfs_reads_in_parallel__max = -1;
    orv_fs_client_llapi_io_write_opstats.op__writepages__launder_page = 5;
    orv_fs_client_test_printk_clear();
    orv_fs_client_kernel_display_opstats();
    std::string log = orv_fs_client_test_printk_log();
    /* Name and padding: 71 columns in the read record, 66 in the write one. */
    EXPECT_NE(log.find("  cache_data__read_hit" + std::string(71 - 20, ' ') + " 12\n"), std::string::npos);
    // A negative maximum has to print as -1 and not as a large unsigned number. The value column
    // is the same for short and long names: 30 characters of name are followed by 41 of padding.
    EXPECT_NE(log.find("  op__vfs_reads_in_parallel__max" + std::string(71 - 30, ' ') + " -1\n"), std::string::npos);
    EXPECT_NE(log.find("  op__writepages__launder_page" + std::string(66 - 28, ' ') + " 5\n"), std::string::npos);

    orv_fs_client_opstats_reset();
    // Without this the log would still hold the first display.
    orv_fs_client_test_printk_clear();
    orv_fs_client_kernel_display_opstats();
    log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("  cache_data__read_hit" + std::string(71 - 20, ' ') + " 0\n"), std::string::npos);
    EXPECT_NE(log.find("  op__writepages__launder_page" + std::string(66 - 28, ' ') + " 0\n"), std::string::npos);
    // Checks the raw bytes, so fields that are not named above are covered as well.
    const orv_uint8_t *r = reinterpret_cast<const orv_uint8_t *>(&orv_fs_client_llapi_io_read_opstats);
    for (size_t i = 0; i < sizeof(orv_fs_client_llapi_io_read_opstats); i++)
        ASSERT_EQ(r[i], 0) << i;
}

// Runs without the fixture, as the policy call only fills in the mount point it is given.
TEST(IoReadaheadPolicy, LevelsSetSizeAndFlag)
{
    // Size does not grow steadily with the level: level 5 gives 256 KiB, less than the 1 MiB of
    // level 1. Levels 1 and 2 differ only in the flag.
    struct row {
        orv_uint32_t level;
        orv_uint64_t size;
        orv_uint32_t flag;
    } rows[] = {{0, 0, 0},         {1, 0x100000, 0}, {2, 0x100000, 1},   {5, 0x40000, 0},
                {7, 0x800000, 0},  {8, 0x800000, 1}, {10, 0x1000000, 1}};
    // Reused for every row, so each level must also set the flag back to 0, as level 5 does after
    // level 2.
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    for (const row &r : rows) {
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_policy_set_readahead(r.level, &mp)) << r.level;
        EXPECT_EQ(mp.readahead_max_size, r.size) << r.level;
        EXPECT_EQ(mp.readahead_flag, r.flag) << r.level;
    }
    // The loop ends on level 10 with 16 MiB and the flag set. Going to level 7 first gives known
    // values that the refused call must leave in place.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_policy_set_readahead(7, &mp));
    EXPECT_EQ(7u, orv_fs_client_llapi_io_policy_set_readahead(11, &mp));
    // The rejected level is still recorded; only size and flag keep their level 7 values.
    EXPECT_EQ(mp.readahead_level, 11u);
    EXPECT_EQ(mp.readahead_max_size, 0x800000u);
    EXPECT_EQ(mp.readahead_flag, 0u);
}

} // namespace
