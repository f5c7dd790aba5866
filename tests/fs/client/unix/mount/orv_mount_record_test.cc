/* The mount record's wire form: the offsets the module reads, pinned by
 * distinct values at each field. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fs/client/unix/mount/orv_unix_fs_client_mount_main.h"
#include "fs/client/unix/orv_mount_data_wire.h"

namespace {

// Fills a mount record in memory, marshals it into a byte vector and reads values back at fixed
// offsets, so a field that moves or changes width shows up as a mismatch. This reader copies the
// bytes out because a vector offset promises no alignment for T; it does no bounds check, so off
// plus the size of T must stay within the vector. A second test covers the setter that cuts an
// overlong device name.
template <typename T> T at(const std::vector<unsigned char> &w, size_t off)
{
    T v;
    memcpy(&v, &w[off], sizeof(v));
    return v;
}

TEST(MountRecord, FieldsSitAtTheirOffsets)
{
    // 28088 is 0x6DB8, just past the last field checked below: four bytes at 0x6DB4.
    static_assert(sizeof(orv_mount_data_block_t_otw_t) == 28088);
    orv_mount_data_block_t rec;
    memset(static_cast<void *>(&rec), 0, sizeof(rec));
    // Runs after the zeroing and before the assignments; any later and it could overwrite the
    // values the test picks.
    orv_mount_data_set_defaults(&rec);
    rec.magic = ORV_MOUNT_DATA_MAGIC;
    // Eight different bytes, so swapped halves or a cut to 32 bits would show. It is carried as a
    // plain number and points at nothing here.
    rec.data_block_addr = 0x1122334455667788ull;
    strcpy(rec.version, "v1");
    rec.auto_opts.net_auto_opts.npool = 9;
    rec.bindcache_args.default_realm[0] = 5;
    rec.bindcache_args.default_realm[1] = 'r';
    rec.bindcache_args.nrealms = 1;
    rec.bindcache_args.realms[0].nrms = 2;
    // Using the second manager pins the array's stride as well: its fields are looked for 80 bytes
    // after those of the first.
    rec.bindcache_args.realms[0].rms[1].naddrs = 1;
    rec.bindcache_args.realms[0].rms[1].addrs[0].type = 1;
    strcpy(rec.dev_name, "orvfs://h/");
    // Counts the terminating NUL: ten characters plus one. The path length does the same, 3 for
    // "/m", while the options length of 2 for ",x" does not.
    rec.dev_name_len = 11;
    strcpy(rec.mount_path, "/m");
    rec.mount_path_len = 3;
    rec.root_obj_id.dev_id = 0xD1;
    rec.root_mgr_id = 0xAB;
    rec.root_map_hint[1] = 0x77;
    rec.readahead_level = -1;
    rec.tile = 65536;
    rec.global = 1;
    strcpy(rec.mount_options, ",x");
    rec.mount_options_len = 2;
    rec.callback_addrs = 0xCA11BAC0ull;
    rec.callback_verbose = 1;
    rec.use_unique_listener_socket = 1;
    rec.lane_info[0] = 3;
    rec.fm_readdir_bufsize = 8192;
    std::vector<unsigned char> w(sizeof(orv_mount_data_block_t_otw_t));
    orv_mount_data_block_t_marshall(&rec, reinterpret_cast<orv_otw_t *>(w.data()));
    EXPECT_EQ(0xAAD7AAEAu, at<orv_uint32_t>(w, 0x0000));
    EXPECT_EQ(0x1122334455667788ull, at<orv_uint64_t>(w, 0x0008));
    EXPECT_EQ('v', w[0x0010]);
    EXPECT_EQ(9u, at<orv_uint32_t>(w, 0x1208));
    EXPECT_EQ(5, w[0x5310]);
    EXPECT_EQ('r', w[0x5311]);
    EXPECT_EQ(1u, at<orv_uint32_t>(w, 0x5344));
    EXPECT_EQ(2u, at<orv_uint32_t>(w, 0x5348 + 52));
    EXPECT_EQ(1u, at<orv_uint32_t>(w, 0x5388 + 80));
    EXPECT_EQ(1u, at<orv_uint32_t>(w, 0x5390 + 80));
    EXPECT_STREQ("orvfs://h/", reinterpret_cast<const char *>(&w[0x56D8]));
    EXPECT_EQ(11u, at<orv_uint32_t>(w, 0x57D8));
    EXPECT_STREQ("/m", reinterpret_cast<const char *>(&w[0x57DC]));
    EXPECT_EQ(3u, at<orv_uint32_t>(w, 0x67DC));
    EXPECT_EQ(0xD1u, at<orv_uint64_t>(w, 0x67E0));
    EXPECT_EQ(0xABu, at<orv_uint64_t>(w, 0x67F8));
    EXPECT_EQ(0x77u, at<orv_uint64_t>(w, 0x6808));
    // Mixes values set above, such as the tile's 65536, with ones the test never assigned, which
    // come from the defaults or the zeroing. They are read as signed so that -1 compares directly.
    const struct {
        size_t off;
        orv_int32_t value;
    } tuning[] = {
        {0x6810, 0},  {0x6814, 0}, {0x6818, 0}, {0x681C, 0}, {0x6820, -1},   {0x6824, 65536}, {0x6828, 1},
        {0x682C, -1}, {0x6830, 1}, {0x6834, 4}, {0x6838, 16384}, {0x683C, 1}, {0x6840, 0},     {0x6844, 4},
        {0x6848, 0},  {0x684C, -1}, {0x6850, 300}, {0x6854, 1}, {0x6860, 0}, {0x6864, 0}, {0x6868, 1},
        {0x686C, 30},
    };
    for (const auto &t : tuning)
        EXPECT_EQ(t.value, at<orv_int32_t>(w, t.off)) << std::hex << t.off;
    // Eight bytes wide, hence its absence from the table of 32-bit values, which steps from 0x6854
    // to 0x6860.
    EXPECT_EQ(262144u, at<orv_uint64_t>(w, 0x6858));
    EXPECT_STREQ(",x", reinterpret_cast<const char *>(&w[0x6870]));
    EXPECT_EQ(2u, at<orv_uint32_t>(w, 0x6A70));
    EXPECT_EQ(0xCA11BAC0ull, at<orv_uint64_t>(w, 0x6A78));
    EXPECT_EQ(1u, at<orv_uint32_t>(w, 0x6A80));
    EXPECT_EQ(1u, at<orv_uint32_t>(w, 0x6A84));
    EXPECT_EQ(3, w[0x6A88]);
    EXPECT_EQ(0u, at<orv_uint32_t>(w, 0x6DB0));
    EXPECT_EQ(8192u, at<orv_uint32_t>(w, 0x6DB4));
}

TEST(MountRecord, LongDeviceIsCut)
{
    orv_mount_data_block_t rec;
    memset(static_cast<void *>(&rec), 0, sizeof(rec));
    // 10 + 290 = 300 characters, of which 255 are kept; with the NUL the stored length is 256.
    const std::string dev = "orvfs://h/" + std::string(290, 'd');
    orv_unix_fs_client_mount_set_device(&rec, dev.c_str());
    EXPECT_EQ(256u, rec.dev_name_len);
    EXPECT_EQ(dev.substr(0, 255), rec.dev_name);
}

} // namespace
