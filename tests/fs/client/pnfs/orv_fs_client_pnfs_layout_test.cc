/* The objects layouts a pNFS server hands out: the data map of each
 * aggregation type, the XDR of layouts, device addresses, layout updates
 * and I/O errors, and the all-or-nothing rule of the encoders. Golden bytes
 * are written from the RFC's types; whole layouts are read back by the
 * tests' own reader. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fs/client/pnfs/orv_fs_client_pnfs_encode.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_map.h"
#include "obsd/common/orv_obsd_cap.h"
#include "tests/fs/client/pnfs/orv_fs_client_pnfs_xdr_reader.h"
#include "tests/support/orv_test_env.h"

namespace orv_fs_client_pnfs_layout_test {

// As a window length this stands for no upper limit. The cases that are not split into groups
// expect the same value back as their segment length.
constexpr orv_uint64_t ALL = ~0ull;

// The builders start from a zeroed header, then set the type together with the matching member of
// hdr. The two have to agree, because the type decides which member is read.
orv_agg_layout_hdr_t raid0(orv_uint16_t c, orv_uint32_t su)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID0;
    h.hdr.raid0 = {c, su};
    return h;
}
orv_agg_layout_hdr_t raid1(orv_uint16_t c)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID1;
    h.hdr.raid1 = {c};
    return h;
}
// The three stripe units are separate parameters so that a case can make them differ, which the
// mapping refuses.
orv_agg_layout_hdr_t raid5(orv_uint16_t c, orv_uint32_t su0, orv_uint32_t su1, orv_uint32_t su2)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_RAID5_LEFT;
    h.hdr.raid5_left = {c, su0, su1, su2};
    return h;
}
// The parameters are component count, stripe unit, group width, group depth and policy. Policy 1
// is the one the mapping accepts, hence the default.
orv_agg_layout_hdr_t grp5(orv_uint16_t c, orv_uint32_t su, orv_uint16_t w, orv_uint16_t d, orv_uint8_t policy = 1)
{
    orv_agg_layout_hdr_t h{};
    h.type = ORV_AGG_TYPE_GRP_RAID5_LEFT;
    h.hdr.grp_raid5_left = {c, su, w, d, policy};
    return h;
}
// Leaves the type's parameters zero. It serves the simple type, which needs none, and the types
// that are refused by type alone.
orv_agg_layout_hdr_t of_type(orv_agg_type_t t)
{
    orv_agg_layout_hdr_t h{};
    h.type = t;
    return h;
}

// One call of the mapping and its expected result. Rows with a non-zero status leave out the later
// members, which keep their defaults and are not compared.
struct MapCase {
    const char *what;
    orv_agg_layout_hdr_t hdr;
    // How many components the map really holds, which may be fewer than the header's own count:
    // raid1(3) with 2 here expects a mirror over two.
    orv_uint32_t map_comps;
    // The window is the byte range the map covers, and offset is the position asked for, which has
    // to lie inside it.
    orv_uint64_t win_offset, win_length, offset;
    orv_uint32_t status;
    /* data map, first component, count, segment */
    pnfs_osd_data_map_t map = {};
    // index is the first component handed out and count is how many follow from there. For a
    // grouped layout they select the components of a single group.
    orv_uint32_t index = 0, count = 0;
    // The byte range the layout is good for: the whole window without groups, or the part of one
    // group that lies inside the window.
    orv_uint64_t seg_offset = 0, seg_length = 0;
};

constexpr orv_uint64_t MiB = 1024 * 1024;
/* su 4 MiB, depth 128, width 16: a group holds 15 × 512 MiB of data. */
constexpr orv_uint64_t WIDE_GROUP = 4 * MiB * 128 * 15;

// In grp5(6, 16384, 3, 2) one of three components holds parity, so a group carries 2 × 16384 × 2 =
// 65536 bytes. Offset 70000 is therefore in group 1: components 3 to 5, segment 65536 to 131072. A
// window of 10000 bytes at 70000 cuts that segment to the window itself. In the partial raid0 that
// is refused, offset 5 × 65536 is stripe unit 5, which falls on component 1 of 4 rather than on
// the first. A raid5 of two has one data component and its parity, hence the mirror.
const MapCase map_cases[] = {
    {"simple", of_type(ORV_AGG_TYPE_SIMPLE), 1, 0, ALL, 0, 0, {1, 0, 0, 0, 0, 1}, 0, 1, 0, ALL},
    {"raid1 over the components the map has", raid1(3), 2, 0, ALL, 0, 0, {2, 0, 0, 0, 1, 1}, 0, 2, 0, ALL},
    {"raid0 whole map", raid0(4, 65536), 4, 0, ALL, 0, 0, {4, 65536, 0, 0, 0, 1}, 0, 4, 0, ALL},
    {"raid0 partial map from its first component", raid0(4, 65536), 2, 0, 131072, 0, 0, {4, 65536, 0, 0, 0, 1}, 0,
     2, 0, 131072},
    {"raid0 partial map past the components it holds", raid0(4, 65536), 2, 65536 * 5, 131072, 65536 * 5, 10059},
    {"raid0 stripe unit 0", raid0(4, 0), 4, 0, ALL, 0, 10059},
    {"raid5 unequal stripe units", raid5(3, 65536, 65536, 4096), 3, 0, ALL, 0, 10059},
    {"raid5 over three", raid5(3, 65536, 65536, 65536), 3, 0, ALL, 0, 0, {3, 65536, 0, 0, 0, 3}, 0, 3, 0, ALL},
    {"raid5 two components at 0: a mirror", raid5(2, 65536, 65536, 65536), 2, 0, ALL, 0, 0, {2, 0, 0, 0, 1, 1}, 0,
     2, 0, ALL},
    {"raid5 one component at 0", raid5(2, 65536, 65536, 65536), 1, 0, ALL, 0, 10059},
    {"grouped policy 2", grp5(6, 16384, 3, 2, 2), 6, 0, ALL, 0, 10059},
    {"grouped width 2: mirrored pairs", grp5(6, 65536, 2, 4), 6, 0, ALL, 0, 0, {6, 65536, 3, 4, 1, 1}, 0, 6, 0, ALL},
    {"grouped one group", grp5(6, 16384, 6, 2), 6, 0, ALL, 0, 0, {6, 16384, 0, 0, 0, 3}, 0, 6, 0, ALL},
    {"grouped second group", grp5(6, 16384, 3, 2), 6, 0, ALL, 70000, 0, {6, 16384, 3, 2, 0, 3}, 3, 3, 65536, 65536},
    {"grouped group clipped by the window", grp5(6, 16384, 3, 2), 6, 70000, 10000, 70000, 0, {6, 16384, 3, 2, 0, 3},
     3, 3, 70000, 10000},
    {"grouped group above 4 GiB", grp5(32, 4 * MiB, 16, 128), 32, 0, ALL, WIDE_GROUP + 5, 0,
     {32, 4 * MiB, 16, 128, 0, 3}, 16, 16, WIDE_GROUP, WIDE_GROUP},
    {"grouped offset outside the window", grp5(6, 16384, 3, 2), 6, 65536, 65536, 10, 10059},
    {"grouped map of one component", grp5(6, 16384, 3, 2), 1, 0, ALL, 0, 10059},
    {"grouped width 0", grp5(6, 16384, 0, 2), 6, 0, ALL, 0, 10059},
    {"grouped depth 0", grp5(6, 16384, 3, 0), 6, 0, ALL, 0, 10059},
    {"policy raid5", of_type(ORV_AGG_TYPE_POLICY_RAID5_LEFT), 3, 0, ALL, 0, 10059},
    {"grouped raid-n", of_type(ORV_AGG_TYPE_GRP_RAIDN_LEFT), 6, 0, ALL, 0, 10059},
};

TEST(PnfsLayoutMap, EachAggregationType)
{
    for (const MapCase &c : map_cases) {
        SCOPED_TRACE(c.what);
        orv_fs_client_pnfs_layout_map_t m;
        // The map is given as num_comps of the whole layout even when only some components are
        // handed out: the partial raid0 row expects 4 in the map and a count of 2.
        ASSERT_EQ(orv_fs_client_pnfs_layout_map(&c.hdr, c.map_comps, c.win_offset, c.win_length, c.offset, &m),
                  c.status);
        // On a refusal only the status is checked, as m was never initialised by the test.
        if (c.status != 0)
            continue;
        EXPECT_EQ(m.hdr.map.num_comps, c.map.num_comps);
        EXPECT_EQ(m.hdr.map.stripe_unit, c.map.stripe_unit);
        // Width and depth are non-zero only where the layout really has several groups. Six
        // components of width 6 form one group, so both are expected as 0 and the segment has no
        // limit.
        EXPECT_EQ(m.hdr.map.group_width, c.map.group_width);
        EXPECT_EQ(m.hdr.map.group_depth, c.map.group_depth);
        EXPECT_EQ(m.hdr.map.mirror_cnt, c.map.mirror_cnt);
        EXPECT_EQ(m.hdr.map.raid_algorithm, c.map.raid_algorithm);
        EXPECT_EQ(m.hdr.comps_index, c.index);
        EXPECT_EQ(m.hdr.num_comps, c.count);
        EXPECT_EQ(m.seg_offset, c.seg_offset);
        EXPECT_EQ(m.seg_length, c.seg_length);
    }
}

TEST(PnfsLayoutMap, GroupedKeepsTheFileSizesInSixtyFourBits)
{
    const orv_agg_layout_hdr_t h = grp5(32, 4 * MiB, 16, 128);
    orv_fs_client_pnfs_layout_map_t m;
    ASSERT_EQ(orv_fs_client_pnfs_layout_map(&h, 32, 0, ALL, 0, &m), 0u);
    // A stripe of width 16 has 15 data units of 4 MiB, or 60 MiB, and 128 such stripes make 7.5
    // GiB. Cut to 32 bits, the group size would read 3.5 GiB and offsets would be assigned to the
    // wrong group.
    EXPECT_EQ(m.stripe_data_size, 15 * 4 * MiB);
    EXPECT_EQ(m.group_data_size, WIDE_GROUP);
}

TEST(PnfsLayoutMap, RefusalsNameTheirReason)
{
    orv_fs_client_pnfs_layout_map_t m;
    const orv_agg_layout_hdr_t p = of_type(ORV_AGG_TYPE_POLICY_RAID5_LEFT), g = grp5(6, 16384, 3, 2, 2),
                               r = raid5(3, 1, 2, 3);
    // These refusals share the status 10059, so the logged text is the only thing that tells them
    // apart.
    EXPECT_NE(orv_test_logged([&] { (void)orv_fs_client_pnfs_layout_map(&p, 3, 0, ALL, 0, &m); })
                  .find("layout_get: unsupported aggregation type: 5"),
              std::string::npos);
    EXPECT_NE(orv_test_logged([&] { (void)orv_fs_client_pnfs_layout_map(&g, 6, 0, ALL, 0, &m); })
                  .find("layout_get: unsupported grp_raid5_left group_layout_policy: 2"),
              std::string::npos);
    EXPECT_NE(orv_test_logged([&] { (void)orv_fs_client_pnfs_layout_map(&r, 3, 0, ALL, 0, &m); })
                  .find("layout_get: unsupported raid5_left multiple stripe unit sizes"),
              std::string::npos);
}

/* ---- XDR ---- */

std::vector<uint8_t> be32(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
// XDR puts the most significant byte first, so the high word goes before the low one.
std::vector<uint8_t> be64(uint64_t v)
{
    std::vector<uint8_t> a = be32((uint32_t)(v >> 32)), b = be32((uint32_t)v);
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Joins the pieces without adding padding; a caller that needs XDR's four-byte alignment has to
// spell out the zero bytes.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PnfsXdr, LayoutHeaderGolden)
{
    const pnfs_osd_layout_hdr_t h = {{3, 65536, 0, 0, 0, 1}, 1, 2};
    uint8_t buf[64];
    orv_fs_client_pnfs_xdr_stream_t x;
    orv_fs_client_pnfs_xdr_stream_init(&x, buf, sizeof(buf));
    ASSERT_EQ(pnfs_osd_xdr_encode_layout_hdr(&x, &h), 0u);
    // The stripe unit takes eight bytes and the seven other fields four each, which makes 36. The
    // final 1 and 2 are the first component and the component count.
    const std::vector<uint8_t> want = {0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
    // The stream's p stands just past the last byte written, so this compares the length as well
    // as the content.
    EXPECT_EQ(std::vector<uint8_t>(buf, x.p), want);
}

TEST(PnfsXdr, CredentialGoldenPadsItsCapability)
{
    const uint8_t cap[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    const pnfs_osd_object_cred_t c = {0x1122334455667788ull, 0x0600000000000101ull, 7, 0x100, cap, 5};
    uint8_t buf[128];
    orv_fs_client_pnfs_xdr_stream_t x;
    orv_fs_client_pnfs_xdr_stream_init(&x, buf, sizeof(buf));
    ASSERT_EQ(pnfs_osd_xdr_encode_layout_cred(&x, &c), 0u);
    // The count says 5 although eight bytes follow, since XDR leaves the padding out of the
    // length. The fixed part is four 64-bit and four 32-bit fields, 48 bytes, so the whole is 56.
    const std::vector<uint8_t> want = cat({be64(0x1122334455667788ull), be64(0x0600000000000101ull), be64(7),
                                           be64(0x100), be32(2), be32(0), be32(0), be32(5),
                                           {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0, 0, 0}});
    EXPECT_EQ(std::vector<uint8_t>(buf, x.p), want);
    EXPECT_EQ(want.size(), (size_t)pnfs_osd_xdr_cred_size(5)); /* 48 + the padded capability */
}

/* Every length short of what an item needs: 10005 and nothing written. */
template <typename Enc> void expect_all_or_nothing(Enc encode, size_t full)
{
    // The full length is left out of the loop because the encoder must succeed there.
    for (size_t n = 0; n < full; n++) {
        // The buffer has its full size even though the stream is told only n, so a write past n
        // lands in the 0xee fill and is seen by the comparison instead of damaging the heap.
        std::vector<uint8_t> buf(full, 0xee);
        orv_fs_client_pnfs_xdr_stream_t x;
        orv_fs_client_pnfs_xdr_stream_init(&x, buf.data(), (orv_uint32_t)n);
        ASSERT_EQ(encode(&x), 10005u) << n;
        // The position has to be unchanged too, or a caller would count bytes that were never
        // filled in.
        ASSERT_EQ(x.p, buf.data()) << n;
        ASSERT_EQ(buf, std::vector<uint8_t>(full, 0xee)) << n;
    }
}

// The result keeps the addr and name pointers without copying the text, so both strings must
// outlive it. The callers pass literals.
pnfs_osd_deviceaddr_t device(bool available, const char *addr, const char *name)
{
    pnfs_osd_deviceaddr_t d{};
    d.available = available ? ORV_TRUE : ORV_FALSE;
    d.netid = "";
    d.addr = addr;
    // The address length counts the terminating NUL, unlike the name's length below, and is 0 when
    // the device is unavailable.
    d.addr_len = available ? (orv_uint32_t)strlen(addr) + 1 : 0;
    memcpy(d.lun, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    d.osdname = name;
    d.osdname_len = (orv_uint32_t)strlen(name);
    return d;
}

TEST(PnfsXdr, DeviceAddressGolden)
{
    const pnfs_osd_deviceaddr_t d = device(true, "iscsi://127.0.0.1:3251", "0600000000000101");
    uint8_t buf[256];
    orv_fs_client_pnfs_xdr_stream_t x;
    orv_fs_client_pnfs_xdr_stream_init(&x, buf, sizeof(buf));
    ASSERT_EQ(pnfs_osd_xdr_encode_deviceaddr(&x, &d), 0u);
    std::vector<uint8_t> addr(24, 0);
    memcpy(addr.data(), "iscsi://127.0.0.1:3251", 22); /* 23 with the NUL, padded to 24 */
    std::vector<uint8_t> name(16);
    memcpy(name.data(), "0600000000000101", 16);
    // The 48 bytes between the lun with its empty opaque and the name are a credential with no
    // capability: zeros apart from the 2 in its first 32-bit word. The total is 120 bytes.
    const std::vector<uint8_t> want =
        cat({be32(1), be32(1), be32(0), be32(23), addr, {1, 2, 3, 4, 5, 6, 7, 8}, be32(0), be64(0), be64(0), be64(0),
             be64(0), be32(2), be32(0), be32(0), be32(0), be32(16), name});
    EXPECT_EQ(std::vector<uint8_t>(buf, x.p), want);

    // An unavailable device leaves out the address fields altogether, so the lun comes straight
    // after the zero flag.
    const pnfs_osd_deviceaddr_t u = device(false, "", "00000000000000ff");
    orv_fs_client_pnfs_xdr_stream_init(&x, buf, sizeof(buf));
    ASSERT_EQ(pnfs_osd_xdr_encode_deviceaddr(&x, &u), 0u);
    PnfsXdrReader r(buf, x.p - buf);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 0u); /* no address follows */
    // Steps over the eight-byte lun, which the reader is not asked to decode.
    r.p += 8;
    EXPECT_EQ(r.opaque(), "");
    const PnfsCred root = pnfs_read_cred(r);
    EXPECT_EQ(root.dev, 0u);
    EXPECT_EQ(r.opaque(), "00000000000000ff");
    EXPECT_TRUE(r.done());
    // Tries the lengths 0 to 119, so the cut falls inside each field at least once, including the
    // embedded credential.
    expect_all_or_nothing([&](orv_fs_client_pnfs_xdr_stream_t *s) { return pnfs_osd_xdr_encode_deviceaddr(s, &d); },
                          want.size());
}

TEST(PnfsXdr, ShortStreamsWriteNothing)
{
    const pnfs_osd_layout_hdr_t h = {{3, 65536, 0, 0, 0, 1}, 0, 3};
    expect_all_or_nothing([&](orv_fs_client_pnfs_xdr_stream_t *s) { return pnfs_osd_xdr_encode_layout_hdr(s, &h); },
                          36);
    // Seven bytes need one byte of padding, so a room check that counted only the unpadded
    // capability would let length 55 through.
    const uint8_t cap[7] = {};
    const pnfs_osd_object_cred_t c = {1, 2, 3, 4, cap, 7};
    expect_all_or_nothing([&](orv_fs_client_pnfs_xdr_stream_t *s) { return pnfs_osd_xdr_encode_layout_cred(s, &c); },
                          pnfs_osd_xdr_cred_size(7));
}

TEST(PnfsXdr, LayoutUpdateStaysWithinItsLength)
{
    struct Case {
        std::vector<uint8_t> bytes;
        orv_uint32_t status, valid = 0;
        orv_uint64_t delta = 0;
        orv_uint32_t ioerr = 0;
    };
    // The delta is present only when the first word is non-zero. The shortest valid update is
    // therefore 8 bytes, as in the first row, and one with a delta takes 16.
    const Case cases[] = {
        {cat({be32(0), be32(1)}), 0, 0, 0, 1},
        {cat({be32(1), be64(0x0102030405060708ull), be32(0)}), 0, 1, 0x0102030405060708ull, 0},
        {{}, 10005},
        {cat({be32(1), be32(7)}), 10005},           /* the delta cut */
        {cat({be32(1), be64(9)}), 10005},           /* the error flag missing */
        {cat({be32(0), {0, 0, 0}}), 10005},
    };
    for (const Case &c : cases) {
        /* The bytes at the end of a heap block of their own size: a read
         * past them is ASan's to catch. */
        std::vector<uint8_t> exact(c.bytes);
        pnfs_osd_layoutupdate_t u;
        // For the row without bytes, data() may be a null pointer; the decoder has to refuse on
        // the length of 0 before reading anything.
        ASSERT_EQ(pnfs_osd_xdr_decode_layoutupdate(exact.data(), (orv_uint32_t)exact.size(), &u), c.status);
        if (c.status == 0) {
            EXPECT_EQ(u.dsu_valid, c.valid);
            EXPECT_EQ(u.dsu_delta, c.delta);
            EXPECT_EQ(u.ioerr_flag, c.ioerr);
        }
    }
}

TEST(PnfsXdr, IoErrorNeedsAllFiftySixBytes)
{
    // 16 bytes of device id, four 64-bit fields and two 32-bit ones add up to 56.
    std::vector<uint8_t> b = cat({std::vector<uint8_t>(16, 0xd0), be64(7), be64(0x100), be64(65536), be64(4096),
                                  be32(1), be32(5)});
    ASSERT_EQ(b.size(), 56u);
    orv_fs_client_pnfs_xdr_stream_t x;
    orv_fs_client_pnfs_xdr_stream_init(&x, b.data(), 56);
    pnfs_osd_ioerr_t e;
    // This decoder returns 1 for a record and 0 when none is left, not a status like the others. A
    // caller can loop until it returns 0.
    ASSERT_EQ(pnfs_osd_xdr_decode_ioerr(&x, &e), 1);
    EXPECT_EQ(e.dev_id[15], 0xd0);
    EXPECT_EQ(e.partition_id, 7u);
    EXPECT_EQ(e.object_id, 0x100u);
    EXPECT_EQ(e.comp_offset, 65536u);
    EXPECT_EQ(e.comp_length, 4096u);
    EXPECT_EQ(e.is_write, 1u);
    EXPECT_EQ(e.errno_value, 5u);
    EXPECT_EQ(pnfs_osd_xdr_decode_ioerr(&x, &e), 0); /* nothing left */
    orv_fs_client_pnfs_xdr_stream_init(&x, b.data(), 55);
    EXPECT_EQ(pnfs_osd_xdr_decode_ioerr(&x, &e), 0);
    // A record one byte short must not be consumed in part, so the position stays at its start.
    EXPECT_EQ(x.p, b.data());
}

/* ---- whole layouts over a map capability ---- */

/* A map capability of n components on devices 0x0600000000000100 + i,
 * each with a capability of cap_len bytes. */
struct MapCap {
    // cap points into the three vectors below and owns nothing. They get their final size in the
    // constructor and must not be resized later, and a copied MapCap would still point at the
    // original's storage.
    orv_sm_map_cap_t cap{};
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sm_sec_t> secs;
    std::vector<std::vector<uint8_t>> bytes;
    MapCap(const orv_agg_layout_hdr_t &hdr, size_t n, size_t cap_len, orv_uint8_t sec_type = 2)
        : comps(n), secs(n), bytes(n)
    {
        cap.map.layout_hdr = hdr;
        // The second and third values come back in the credentials as object 0x1234 and partition
        // 9.
        cap.map.map_hdr.obj_id = {0x0400000000000011ull, 0x1234, 9};
        for (size_t i = 0; i < n; i++) {
            comps[i].dev_id = 0x0600000000000100ull + i;
            // The fill differs by component, 0x40 for the first and 0x41 for the next, so a
            // credential carrying another component's capability is noticed.
            bytes[i].assign(cap_len, (uint8_t)(0x40 + i));
            secs[i].type = sec_type;
            secs[i].u.obsd.key_holder.type = 2;
            secs[i].u.obsd.cap.size = (orv_rpc_arrdim_t)cap_len;
            secs[i].u.obsd.cap.data = bytes[i].data();
        }
        cap.map.components = {(orv_rpc_arrdim_t)n, comps.data()};
        cap.secs = {(orv_rpc_arrdim_t)n, secs.data()};
        cap.length = ALL;
    }
    /* The storage-manager encoding of component i's record. */
    std::string sec_bytes(size_t i) const
    {
        // The size is asked for first to allocate the output, and the string is then cut to the
        // bytes the marshalling reports as used.
        size_t size = 0;
        EXPECT_EQ(orv_sm_sec_t_get_size(&secs[i], &size), ORV_OK);
        std::string out(size, '\0');
        orv_otw_t *p = reinterpret_cast<orv_otw_t *>(out.data());
        size_t used = 0;
        EXPECT_EQ(orv_sm_sec_t_marshall_internal(&secs[i], &p, size, &used), ORV_OK);
        out.resize(used);
        return out;
    }
};

// devices holds only the low part of the expected ids, in order; the test adds 0x0600000000000000
// before comparing.
struct Golden {
    const char *what;
    orv_agg_layout_hdr_t hdr;
    size_t comps;
    orv_uint64_t offset;
    PnfsLayout want; /* the creds' devices only */
    std::vector<uint64_t> devices;
};

TEST(PnfsLayoutEncode, GoldenLayoutsReadBack)
{
    // In the grouped case offset 65536 is the first byte of the second group, as a group carries 2
    // × 16384 × 2 bytes. The layout then starts at component 3 and has credentials for devices
    // 0x103 to 0x105 only.
    const Golden cases[] = {
        {"raid0", raid0(3, 65536), 3, 0, {3, 65536, 0, 0, 0, 1, 0, {}}, {0x100, 0x101, 0x102}},
        {"raid5", raid5(4, 16384, 16384, 16384), 4, 0, {4, 16384, 0, 0, 0, 3, 0, {}}, {0x100, 0x101, 0x102, 0x103}},
        {"grouped, second group", grp5(6, 16384, 3, 2), 6, 65536, {6, 16384, 3, 2, 0, 3, 3, {}},
         {0x103, 0x104, 0x105}},
    };
    for (const Golden &g : cases) {
        SCOPED_TRACE(g.what);
        MapCap mc(g.hdr, g.comps, 20);
        orv_fs_client_pnfs_layout_map_t m;
        ASSERT_EQ(orv_fs_client_pnfs_layout_map(&g.hdr, (orv_uint32_t)g.comps, 0, ALL, g.offset, &m), 0u);
        std::vector<uint8_t> buf(1024);
        orv_fs_client_pnfs_xdr_stream_t x;
        orv_fs_client_pnfs_xdr_stream_init(&x, buf.data(), (orv_uint32_t)buf.size());
        ASSERT_EQ(orv_fs_client_pnfs_encode_layout(&x, &m, 0xabcdef0012345678ull, &mc.cap), 0u);
        // The reader gets just the bytes written, so done() below shows that no field is left over
        // or missing.
        PnfsXdrReader r(buf.data(), orv_fs_client_pnfs_xdr_used(&x));
        const PnfsLayout l = pnfs_read_layout(r);
        ASSERT_TRUE(r.done());
        EXPECT_EQ(l.num_comps, g.want.num_comps);
        EXPECT_EQ(l.stripe_unit, g.want.stripe_unit);
        EXPECT_EQ(l.width, g.want.width);
        EXPECT_EQ(l.depth, g.want.depth);
        EXPECT_EQ(l.raid, g.want.raid);
        EXPECT_EQ(l.index, g.want.index);
        ASSERT_EQ(l.creds.size(), g.devices.size());
        for (size_t i = 0; i < l.creds.size(); i++) {
            const PnfsCred &c = l.creds[i];
            EXPECT_EQ(c.prefix, 0xabcdef0012345678ull);
            EXPECT_EQ(c.dev, 0x0600000000000000ull + g.devices[i]);
            EXPECT_EQ(c.partition, 9u);
            EXPECT_EQ(c.object, 0x1234u);
            EXPECT_EQ(c.version, 2u);
            // The credential carries the component's whole encoded security record, not only the
            // capability inside it. Subtracting 0x100 turns the device back into its component
            // index.
            EXPECT_EQ(c.cap, mc.sec_bytes((size_t)(g.devices[i] - 0x100)));
        }
    }
}

TEST(PnfsLayoutEncode, RefusesWhatItCannotCarryWhole)
{
    const orv_agg_layout_hdr_t h = raid0(2, 65536);
    orv_fs_client_pnfs_layout_map_t m;
    ASSERT_EQ(orv_fs_client_pnfs_layout_map(&h, 2, 0, ALL, 0, &m), 0u);
    std::vector<uint8_t> buf(4096);
    orv_fs_client_pnfs_xdr_stream_t x;
    struct Case {
        const char *what;
        size_t cap_len;
        orv_uint8_t type;
        orv_uint32_t status;
    } cases[] = {
        {"a capability encoding above 104 bytes is not cut", 90, 2, 10059},
        {"a record not of type 2", 20, 0, 10059},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapCap mc(h, 2, c.cap_len, c.type);
        orv_fs_client_pnfs_xdr_stream_init(&x, buf.data(), (orv_uint32_t)buf.size());
        EXPECT_EQ(orv_fs_client_pnfs_encode_layout(&x, &m, 0, &mc.cap), c.status);
        EXPECT_EQ(x.p, buf.data());
    }
    /* Too short for the second credential: nothing at all is left written. */
    MapCap mc(h, 2, 20);
    // Room for the header and one credential, with 8 bytes to spare. The encoder gets through
    // those before it runs short, so the check below shows that it takes back what was already
    // encoded. The size is computed from the real record so that it follows any change in the
    // encoding.
    const size_t one = 36 + pnfs_osd_xdr_cred_size((orv_uint32_t)mc.sec_bytes(0).size());
    orv_fs_client_pnfs_xdr_stream_init(&x, buf.data(), (orv_uint32_t)one + 8);
    EXPECT_EQ(orv_fs_client_pnfs_encode_layout(&x, &m, 0, &mc.cap), 10005u);
    EXPECT_EQ(x.p, buf.data());
}

/* The devices' capabilities in their big-endian form, as a file manager
 * hands them out inside a security record (a 4-byte head, the 24-byte key
 * holder, the counted bytes): even the smallest one, an attribute selector
 * with nothing in it, encodes above the 104 bytes a credential carries, so
 * no realm's layout is granted. The loopback realm's, one object by id,
 * encode to 136. */
TEST(PnfsLayoutEncode, NoCapabilityOfTheDevicesFitsACredential)
{
    const orv_agg_layout_hdr_t h = raid0(2, 65536);
    orv_fs_client_pnfs_layout_map_t m;
    ASSERT_EQ(orv_fs_client_pnfs_layout_map(&h, 2, 0, ALL, 0, &m), 0u);
    // cap is the expected size of the capability alone and sec that of the record around it, 38
    // bytes more in both rows. The limit of 104 applies to the record, so even the capability of
    // 78 bytes is too large at 116.
    struct Case {
        const char *what;
        orv_uint8_t kind;
        orv_uint32_t cap, sec;
    } cases[] = {
        {"an empty attribute selector", ORV_OBSD_CAP_SELECT_ATTRS, 78, 116},
        {"one object by id", ORV_OBSD_CAP_SELECT_OBJECT, 98, 136},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        orv_obsd_capability_t c;
        // Zeroing everything first leaves the selector empty apart from its kind, which gives the
        // smallest encoding for that kind.
        memset(&c, 0, sizeof(c));
        c.version = 1;
        c.object_selector.object_spec.selector_kind = k.kind;
        orv_uint32_t size = 0;
        ASSERT_EQ(orv_obsd_capability_t_get_size_to_ips(&c, &size), ORV_OK);
        EXPECT_EQ(size, k.cap);
        MapCap mc(h, 2, size);
        // The real encoding replaces the constructor's fill in place. The buffers were created
        // with exactly this size, so the pointers held by the capability stay valid.
        for (auto &b : mc.bytes)
            ASSERT_EQ(orv_obsd_capability_ips_t_marshall(&c, b.data()), ORV_OK);
        EXPECT_EQ(mc.sec_bytes(0).size(), k.sec);
        std::vector<uint8_t> buf(4096);
        orv_fs_client_pnfs_xdr_stream_t x;
        orv_fs_client_pnfs_xdr_stream_init(&x, buf.data(), (orv_uint32_t)buf.size());
        EXPECT_EQ(orv_fs_client_pnfs_encode_layout(&x, &m, 0, &mc.cap), 10059u);
    }
}

} // namespace orv_fs_client_pnfs_layout_test
