/*
 * Storage-box information records: wire images byte for byte from their
 * documented offsets (the packed LUN, the vosd whose brick_size follows a
 * 12- or 28-byte address), array limits, bad address types, the memory
 * family, flag and type texts, and the printers' columns and bounded texts.
 */
#include "common/orv_brick.h"
#include "tests/sbox/common/orv_sbox_test_util.h"

namespace orv_sbox_types_test {

using namespace orv_sbox_test;

/* Writes n little-endian bytes of v at off. */
void put(bytes_t &b, size_t off, orv_uint64_t v, size_t n)
{
    // at() makes a wrong offset throw instead of writing outside the image. Only the low n bytes
    // are stored: 0x5000 with n = 2 gives 00 50.
    for (size_t i = 0; i < n; i++)
        b.at(off + i) = (orv_uint8_t)(v >> (8 * i));
}

// Neither a terminator nor padding is written, so the image must be zeroed beforehand and must
// have room for the text after off.
void put_text(bytes_t &b, size_t off, const char *text) { memcpy(&b.at(off), text, strnlen(text, 32)); }

/* The vosd record of vosd() written out by hand from the documented
 * offsets; the address and brick_size as the address type puts them. */
bytes_t vosd_golden(orv_net_addr_type_t type, orv_uint64_t brick_size)
{
    // 176 bytes up to the address, 12 or 28 for the address with its type, and 8 for brick_size.
    // Types other than IPv6 get the short form.
    bytes_t b(type == ORV_NET_ADDR_TYPE_IPV6 ? 212 : 196, 0);
    put(b, 0, 0x0102030405060708ull, 8);
    put_text(b, 8, "HW1");
    put(b, 40, 0x5, 8);
    put(b, 48, 2, 4);
    put_text(b, 52, "model");
    put(b, 84, 0x1111111111111111ull, 8);
    put(b, 92, 0x2222222222222222ull, 8);
    put_text(b, 100, "SHELF");
    put(b, 132, 3, 4);
    put(b, 136, 1000, 4);
    put(b, 140, 2000, 4);
    put_text(b, 144, "4.1");
    put(b, 176, type, 4);
    if (type == ORV_NET_ADDR_TYPE_IPV4) {
        put(b, 180, 0x0100007f, 4);
        // The port fills 184 and 185; the two bytes after it stay zero, and brick_size starts at
        // 188.
        put(b, 184, 0x5000, 2);
        put(b, 188, brick_size, 8);
    } else if (type == ORV_NET_ADDR_TYPE_IPV6) {
        // The 16 address bytes run from 180 to 195, and vosd() sets only the last. The port does
        // not follow directly: 196 to 199 stay zero.
        b.at(180 + 15) = 1;
        put(b, 200, 0x5000, 2);
        put(b, 204, brick_size, 8);
    } else {
        // Without an address the 8 bytes after the type are still there, as zeros, so brick_size
        // is where IPv4 has it.
        put(b, 188, brick_size, 8);
    }
    return b;
}

TEST(SboxRecords, DriveImageEndsRightAfterItsType)
{
    // With every byte set to 0xee first, memory padding that reached the wire would differ from
    // the zero-based image below.
    orv_sbox_drive_info_v1_t d;
    memset(&d, 0xee, sizeof(d));
    set_text(d.drive_serial, "S1");
    set_text(d.drive_model, "M1");
    set_text(d.drive_fw, "F1");
    d.tray_id = 1;
    d.drawer_id = 2;
    d.slot_id = 3;
    set_text(d.raid_group, "RG");
    d.flags = 0x81;
    d.drive_size = 0x1122334455667788ull;
    d.drive_type = ORV_SBOX_DRIVE_TYPE_SAS;

    bytes_t want(156, 0);
    put_text(want, 0, "S1");
    put_text(want, 32, "M1");
    put_text(want, 64, "F1");
    put(want, 96, 1, 4);
    put(want, 100, 2, 4);
    put(want, 104, 3, 4);
    put_text(want, 108, "RG");
    put(want, 140, 0x81, 4);
    put(want, 144, 0x1122334455667788ull, 8);
    // The number is written out instead of the SAS constant, so changing the constant's value
    // would make the comparison fail. The type ends at 156, the full length.
    put(want, 152, 3, 4);
    EXPECT_EQ(sizeof(orv_sbox_drive_info_v1_otw_t), 156u);
    EXPECT_EQ(encode(&orv_sbox_drive_info_v1_t_codec_desc, &d), want);
}

TEST(SboxRecords, LunImageIsPackedAndRestoresEveryField)
{
    orv_sbox_lun_info_v1_t l;
    // The fill matters for the end of the image: the two bytes after the last text must be zero
    // although the record was full of 0xee.
    memset(&l, 0xee, sizeof(l));
    l.lun_id = 7;
    l.lun_hwraid_type = 3;
    set_text(l.lun_wwid, "WWID");
    l.lun_capacity = 0x0102030405060708ull;
    set_text(l.lun_owner, "OWNER");
    set_text(l.lun_dev_name, "sdb");
    set_text(l.lun_serial, "SER");
    l.lun_flags = 1;
    l.lun_realm_id.b[0] = 0xa1a2a3a4a5a6a7a8ull;
    l.lun_realm_id.b[1] = 0xb1b2b3b4b5b6b7b8ull;
    l.lun_pref_controller = 'A';
    l.lun_cur_controller = 'B';
    l.lun_status = 0x1234;
    l.lun_action = 0x5678;
    set_text(l.lun_name, "LUN-NAME");
    // All 32 bytes are used, so anything that looks for a terminator in this field would run on
    // into what follows it.
    set_text(l.lun_raid_group, "0123456789abcdef0123456789abcdef"); /* 32: no terminator */

    bytes_t want(236, 0);
    put(want, 0, 7, 4);
    put(want, 4, 3, 4);
    put_text(want, 8, "WWID");
    put(want, 40, 0x0102030405060708ull, 8);
    put_text(want, 48, "OWNER");
    put_text(want, 80, "sdb");
    put_text(want, 112, "SER");
    put(want, 144, 1, 4);
    // The realm id starts at 148, directly after the 4-byte flags, and is not moved up to a
    // multiple of 8.
    put(want, 148, 0xa1a2a3a4a5a6a7a8ull, 8);
    put(want, 156, 0xb1b2b3b4b5b6b7b8ull, 8);
    // Two single bytes, then two 16-bit numbers at 166 and 168, which leaves the name at 170.
    want[164] = 'A';
    want[165] = 'B';
    put(want, 166, 0x1234, 2);
    put(want, 168, 0x5678, 2);
    put_text(want, 170, "LUN-NAME");
    put_text(want, 202, "0123456789abcdef0123456789abcdef");
    bytes_t got = encode(&orv_sbox_lun_info_v1_t_codec_desc, &l);
    EXPECT_EQ(got, want);
    // The raid group text covers 202 to 233, so these are the two bytes that complete the 236.
    // Checking them by themselves gives a clearer failure than the whole-image comparison.
    EXPECT_EQ(got.at(234), 0);
    EXPECT_EQ(got.at(235), 0);

    // The record is left unset before unmarshalling, so the values compared below can only come
    // from the wire image.
    orv_sbox_lun_info_v1_t back;
    orv_sbox_lun_info_v1_t_unmarshall(want.data(), &back);
    EXPECT_EQ(back.lun_realm_id.b[0], l.lun_realm_id.b[0]);
    EXPECT_EQ(back.lun_realm_id.b[1], l.lun_realm_id.b[1]);
    EXPECT_EQ(back.lun_capacity, l.lun_capacity);
    EXPECT_EQ(back.lun_cur_controller, 'B');
    EXPECT_EQ(back.lun_action, 0x5678);
    // memcmp with a fixed length, because the text has no terminator.
    EXPECT_EQ(memcmp(back.lun_raid_group, l.lun_raid_group, 32), 0);
    // Encoding the restored record covers the fields that were not compared singly.
    EXPECT_EQ(encode(&orv_sbox_lun_info_v1_t_codec_desc, &back), want);
}

TEST(SboxRecords, ShelfArrayAndEnclosureNestTheShelfAtTheirOffsets)
{
    orv_sbox_array_info_v1_t a;
    memset(&a, 0, sizeof(a));
    // A shelf is 72 bytes on the wire: two 32-byte texts and two 4-byte numbers. In the array
    // record it comes first, so the array's own flags start at 72.
    a.shelf_info = shelf("SH");
    a.flags = 1;
    set_text(a.array_name, "ARR");
    a.num_groups = 11;
    a.num_controllers = 17;
    set_text(a.fw_version, "FW");
    set_text(a.nvsram_version, "NV");
    bytes_t ab = encode(&orv_sbox_array_info_v1_t_codec_desc, &a);
    ASSERT_EQ(ab.size(), 200u);
    EXPECT_EQ(text_at(ab, 0), "SH");
    EXPECT_EQ(text_at(ab, 32), "M-1");
    EXPECT_EQ(le(ab, 64, 4), 4u);
    EXPECT_EQ(le(ab, 68, 4), 16u);
    EXPECT_EQ(le(ab, 72, 4), 1u);
    EXPECT_EQ(text_at(ab, 76), "ARR");
    EXPECT_EQ(le(ab, 108, 4), 11u);
    EXPECT_EQ(le(ab, 132, 4), 17u);
    EXPECT_EQ(text_at(ab, 136), "FW");
    // The last text starts at 168 and ends the record at 200.
    EXPECT_EQ(text_at(ab, 168), "NV");

    orv_sbox_enclosure_info_v1_t e;
    memset(&e, 0, sizeof(e));
    set_text(e.array_wwid, "WW");
    e.tray_id = 9;
    e.shelf_info = shelf("SH2");
    bytes_t eb = encode(&orv_sbox_enclosure_info_v1_t_codec_desc, &e);
    // 32 + 4 + 72: here the shelf comes last, after the text and the tray number.
    ASSERT_EQ(eb.size(), 108u);
    EXPECT_EQ(le(eb, 32, 4), 9u);
    EXPECT_EQ(text_at(eb, 36), "SH2");
    // num_slots is 68 bytes into the shelf, so at 104 it fills the last 4 bytes of the enclosure.
    EXPECT_EQ(le(eb, 36 + 68, 4), 16u);
}

TEST(SboxRecords, VosdBrickSizeFollowsTheAddressAtOnce)
{
    // brick_size is the last field, so its offset is always the length minus 8. A vosd without an
    // address is as long as one with IPv4.
    const struct {
        orv_net_addr_type_t type;
        size_t length, brick_size_at;
    } cases[] = {
        {ORV_NET_ADDR_TYPE_NONE, 196, 188},
        {ORV_NET_ADDR_TYPE_IPV4, 196, 188},
        {ORV_NET_ADDR_TYPE_IPV6, 212, 204},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        orv_sbox_vosd_info_v1_t v = vosd(c.type, 0xfedcba9876543210ull);
        bytes_t want = vosd_golden(c.type, 0xfedcba9876543210ull);
        // The handwritten image is checked against the table first, so a mistake in vosd_golden()
        // is not mistaken for one in the codec.
        ASSERT_EQ(want.size(), c.length);
        EXPECT_EQ(le(want, c.brick_size_at, 8), 0xfedcba9876543210ull);
        EXPECT_EQ(encode(&orv_sbox_vosd_info_v1_t_codec_desc, &v), want);
        // core starts at 9 so that the expected zero has to be written by the call and cannot be
        // left over.
        size_t size = 0, core = 9;
        EXPECT_EQ(orv_sbox_vosd_info_v1_t_get_size(&v, &size), ORV_OK);
        EXPECT_EQ(size, c.length);
        EXPECT_EQ(orv_sbox_vosd_info_v1_t_get_size_core(&v, &core), ORV_OK);
        EXPECT_EQ(core, 0u); /* the address lives in the record */

        decoded d(&orv_sbox_vosd_info_v1_t_codec_desc, want);
        ASSERT_EQ(d.status, ORV_OK);
        EXPECT_EQ(d.read, c.length);
        EXPECT_EQ(d.block, nullptr);
        EXPECT_EQ(d.as<orv_sbox_vosd_info_v1_t>()->brick_size, 0xfedcba9876543210ull);
        EXPECT_EQ(encode(&orv_sbox_vosd_info_v1_t_codec_desc, d.as<orv_sbox_vosd_info_v1_t>()), want);
        // An IPv6 image cut to 200 bytes would be long enough for an IPv4 vosd, yet it must count
        // as short: the length needed depends on the type read from the image itself.
        for (size_t cut = 0; cut < want.size(); cut++) {
            decoded s(&orv_sbox_vosd_info_v1_t_codec_desc, bytes_t(want.begin(), want.begin() + cut));
            ASSERT_EQ(s.status, ORV_E_CODEC_SHORT_DATA) << cut;
        }
    }
}

TEST(SboxRecords, VosdArrayOfOneOfEachAddressHoldsBothLengths)
{
    // The elements have different wire lengths, so the second one cannot be found by multiplying
    // an index: it starts at 4 + 196 = 200.
    orv_sbox_vosd_info_v1_t elems[2] = {vosd(ORV_NET_ADDR_TYPE_IPV4, 1), vosd(ORV_NET_ADDR_TYPE_IPV6, 2)};
    orv_sbox_vosd_info_v1_arr_a arr = {2, elems};
    bytes_t want = {2, 0, 0, 0};
    for (bytes_t part : {vosd_golden(ORV_NET_ADDR_TYPE_IPV4, 1), vosd_golden(ORV_NET_ADDR_TYPE_IPV6, 2)})
        want.insert(want.end(), part.begin(), part.end());
    ASSERT_EQ(want.size(), 4u + 196 + 212);
    EXPECT_EQ(encode(&orv_sbox_vosd_info_v1_arr_a_codec_desc, &arr), want);
    decoded d(&orv_sbox_vosd_info_v1_arr_a_codec_desc, want);
    ASSERT_EQ(d.status, ORV_OK);
    // In memory both elements have the same size, since the record has room for either address
    // type.
    EXPECT_EQ(d.block_size, 2 * sizeof(orv_sbox_vosd_info_v1_t));
    auto *back = d.as<orv_sbox_vosd_info_v1_arr_a>();
    // These values come out right only if the decoder moved on by the first element's real length
    // of 196 bytes.
    EXPECT_EQ(back->data[1].vosd_addr.type, ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(back->data[1].brick_size, 2u);
}

TEST(SboxRecords, BadAddressTypeIsRefusedEverywhere)
{
    // 3 is none of the known address types; vosd() stores it and leaves the address itself zero.
    orv_sbox_vosd_info_v1_t v = vosd(3, 1);
    size_t size = 0;
    orv_status_t st = ORV_OK;
    EXPECT_EQ(orv_sbox_vosd_info_v1_t_get_size(&v, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_TRUE(encode(&orv_sbox_vosd_info_v1_t_codec_desc, &v, &st).empty());
    EXPECT_EQ(st, ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_sbox_vosd_info_v1_t *copy = nullptr;
    // The copy is refused for the same reason, and the caller's pointer stays null, so nothing has
    // to be released.
    EXPECT_EQ(orv_sbox_vosd_info_v1_t_dup(&v, &copy, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(copy, nullptr);

    bytes_t wire = vosd_golden(ORV_NET_ADDR_TYPE_IPV4, 1);
    // Only the type at 176 is changed in an otherwise valid image of 196 bytes, so the error can
    // come from nothing but the type.
    put(wire, 176, 3, 4);
    decoded d(&orv_sbox_vosd_info_v1_t_codec_desc, wire);
    EXPECT_EQ(d.status, ORV_E_CODEC_BAD_DISCRIMINATOR);

    /* A template with a bad type: the array allocator refuses it. */
    orv_sbox_vosd_info_v1_t templ[2] = {vosd(ORV_NET_ADDR_TYPE_IPV6, 0), vosd(7, 0)};
    orv_sbox_vosd_info_v1_arr_a *arr = nullptr;
    // The first template is valid and the second is not: one bad entry is enough to refuse the
    // whole array.
    EXPECT_EQ(orv_sbox_vosd_info_v1_arr_a_alloc(2, templ, &arr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(arr, nullptr);
}

TEST(SboxRecordsDeathTest, AllocatorGivenABadAddressTypePanics)
{
    orv_sbox_vosd_info_v1_t *v = nullptr;
    // The statement runs in a child process, so the panic does not end the test program, and the
    // text is looked for in what the child writes to stderr. Unlike the array allocator, which
    // returns an error for a bad template, the allocator of a single vosd panics.
    EXPECT_DEATH(
        {
            orv_test_log_capture cap(true);
            orv_sbox_vosd_info_v1_t_alloc(3, &v);
        },
        "invalid type code for union orv_net_addr_v2_u");
}

TEST(SboxRecords, ArrayLimits)
{
    struct limit {
        const char *name;
        const orv_codec_desc_t *desc;
        orv_uint32_t max;
        size_t elem_wire;
    };
    // The elements listed here have a fixed wire length, which lets one formula check them all. A
    // vosd has no such single length.
    const limit limits[] = {
        {"orv_sbox_shelf_info_v1_arr_a", &orv_sbox_shelf_info_v1_arr_a_codec_desc, 100, 72},
        {"orv_sbox_enclosure_info_v1_arr_a", &orv_sbox_enclosure_info_v1_arr_a_codec_desc, 2048, 108},
        {"orv_sbox_drive_info_v1_arr_a", &orv_sbox_drive_info_v1_arr_a_codec_desc, 2048, 156},
        {"orv_sbox_lun_info_v1_arr_a", &orv_sbox_lun_info_v1_arr_a_codec_desc, 2048, 236},
        {"orv_sbox_lun_a", &orv_sbox_lun_a_codec_desc, 2048, 4},
    };
    for (const limit &l : limits) {
        SCOPED_TRACE(l.name);
        /* Every array has {size, data}; zeroed elements encode as zeros. */
        std::vector<orv_uint64_t> elems((l.max + 1) * 40, 0);
        // This struct takes the place of the real array types, which works because the descriptor
        // functions take an untyped pointer. The zeroed memory behind it allows 320 bytes per
        // element and has one element more than the limit.
        struct {
            orv_rpc_arrdim_t size;
            void *data;
        } arr = {l.max, elems.data()};
        size_t size = 0;
        ASSERT_EQ(l.desc->get_size(&arr, &size), ORV_OK);
        // The count and max elements: 4 + 100 * 72 = 7204 for shelves, 4 + 2048 * 236 = 483332 for
        // LUNs. The limit itself is still allowed.
        EXPECT_EQ(size, 4 + l.max * l.elem_wire);
        bytes_t wire = encode(l.desc, &arr);
        EXPECT_EQ(wire.size(), size);

        // One above the limit is the smallest count that must fail.
        arr.size = l.max + 1;
        std::vector<std::string> lines = log_lines([&] {
            EXPECT_EQ(l.desc->get_size(&arr, &size), ORV_E_CODEC_ARRAY_MAX);
            EXPECT_EQ(l.desc->get_size_core(&arr, &size), ORV_E_CODEC_ARRAY_MAX);
        });
        // Both size functions write one line each. The first must begin with the array's own name,
        // for instance "orv_rpc: orv_sbox_lun_a_get_size: size 2049 > max 2048".
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind(std::string("orv_rpc: ") + l.name + "_get_size: size " +
                                     std::to_string(l.max + 1) + " > max " + std::to_string(l.max),
                                 0),
                  0u)
            << lines[0];
        // Only the count in the valid image is raised, so the bytes for the extra element are
        // missing. The limit error is expected all the same, not the one for short data.
        put(wire, 0, l.max + 1, 4);
        decoded d(l.desc, wire);
        EXPECT_EQ(d.status, ORV_E_CODEC_ARRAY_MAX);
    }
}

TEST(SboxRecords, MemoryFamilyOfTheVosdArray)
{
    // The type without an address is in the middle, so an element that took its type from a
    // neighbour would be noticed.
    orv_sbox_vosd_info_v1_t templ[3] = {vosd(ORV_NET_ADDR_TYPE_IPV6, 0), vosd(ORV_NET_ADDR_TYPE_NONE, 0),
                                        vosd(ORV_NET_ADDR_TYPE_IPV4, 0)};
    orv_sbox_vosd_info_v1_arr_a *arr = nullptr;
    ASSERT_EQ(orv_sbox_vosd_info_v1_arr_a_alloc(3, templ, &arr), ORV_OK);
    ASSERT_EQ(arr->size, 3u);
    EXPECT_EQ(arr->data[0].vosd_addr.type, ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(arr->data[1].vosd_addr.type, ORV_NET_ADDR_TYPE_NONE);
    EXPECT_EQ(arr->data[2].vosd_addr.type, ORV_NET_ADDR_TYPE_IPV4);
    // Gives the first element real contents with the same address type, so that the copy has more
    // than zeros to carry over.
    arr->data[0] = vosd(ORV_NET_ADDR_TYPE_IPV6, 77);

    orv_sbox_vosd_info_v1_arr_a *copy = nullptr;
    size_t block = 0;
    ASSERT_EQ(orv_sbox_vosd_info_v1_arr_a_dup(arr, &copy, &block), ORV_OK);
    // The reported block covers the elements only. The small {size, data} record is separate,
    // which is why it is freed by a call of its own below.
    EXPECT_EQ(block, 3 * sizeof(orv_sbox_vosd_info_v1_t));
    EXPECT_NE(copy->data, arr->data);
    // Comparing the wire forms ignores the data pointers, which must differ, and any padding in
    // memory.
    EXPECT_EQ(encode(&orv_sbox_vosd_info_v1_arr_a_codec_desc, copy),
              encode(&orv_sbox_vosd_info_v1_arr_a_codec_desc, arr));
    // The copy is released completely before the source. For each of them the elements go first,
    // while the record that points to them still exists.
    orv_sbox_vosd_info_v1_arr_a_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sbox_vosd_info_v1_arr_a_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_MAIN);

    orv_sbox_drive_info_v1_arr_a *drives = nullptr;
    EXPECT_EQ(orv_sbox_drive_info_v1_arr_a_alloc(2049, &drives), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(drives, nullptr);
    // A count within the limit does not help when there is nowhere to store the result.
    EXPECT_EQ(orv_sbox_lun_a_alloc(1, nullptr), ORV_E_INVAL);
}

TEST(SboxText, FlagSetsAndTypes)
{
    char buf[128];
    // The converters take 32-bit or 64-bit flags. Lambdas without captures turn into plain
    // function pointers, so one table can hold them all, with a cast where the converter is
    // narrower. Each known flag adds its name and a "-", and bits without a name are gathered at
    // the end: 0x3 gives "error-(unknown_flags 0x2)".
    const struct {
        const char *(*fn)(orv_uint64_t, char *, orv_uint32_t);
        orv_uint64_t value;
        const char *want;
    } cases[] = {
        {[](orv_uint64_t v, char *b, orv_uint32_t n) { return orv_sbox_vosd_info_flags_set_to_string(v, b, n); }, 0,
         "(none)"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) { return orv_sbox_vosd_info_flags_set_to_string(v, b, n); }, 0x5,
         "format_osdfs-active-"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) { return orv_sbox_vosd_info_flags_set_to_string(v, b, n); },
         0x200, "(unknown_flags 0x200)"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) { return orv_sbox_vosd_info_flags_set_to_string(v, b, n); },
         0x10000, "prefer_ctlr_b-"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) { return orv_sbox_vosd_info_flags_set_to_string(v, b, n); },
         0x100000000ull, "(unknown_flags 0x100000000)"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) {
             return orv_sbox_drive_info_flags_set_to_string((orv_uint32_t)v, b, n);
         },
         0x81, "failed-failed_unresponsive-"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) {
             return orv_sbox_lun_info_flags_set_to_string((orv_uint32_t)v, b, n);
         },
         0x1, "foreign_storage-"},
        {[](orv_uint64_t v, char *b, orv_uint32_t n) {
             return orv_sbox_array_info_flags_set_to_string((orv_uint32_t)v, b, n);
         },
         0x3, "error-(unknown_flags 0x2)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.fn(c.value, buf, sizeof(buf)), c.want) << c.value;
    // With no buffer the result is a fixed text and not null, so it can be printed as it is.
    EXPECT_STREQ(orv_sbox_vosd_info_flags_set_to_string(4, nullptr, 0), "out_of_memory_converting_flags");
    EXPECT_STREQ(orv_sbox_drive_type_to_string(2), "SATA");
    // 6 is the last drive type with a name; 7 is the first invalid one.
    EXPECT_STREQ(orv_sbox_drive_type_to_string(6), "ALL");
    EXPECT_STREQ(orv_sbox_drive_type_to_string(7), "(invalid)");
}

/* The value of a printed line: what follows prefix + label column. */
std::string value_of(const std::string &line, size_t column) { return line.substr(column, line.size() - column - 1); }

TEST(SboxLog, ShelfLinesAlignAndTextsStopAt32Characters)
{
    orv_sbox_shelf_info_v1_t s = shelf("");
    // The model "M-1" is expected on a line of its own, so a printer that read past the 32
    // characters could not produce the expected serial line.
    memcpy(s.shelf_serial, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32); /* no terminator */
    std::vector<std::string> lines = log_lines([&] { orv_sbox_shelf_info_v1_t_log(ORV_LOG_INFO, 0, "P:", &s); });
    std::vector<std::string> want = {
        "P:shelf_serial  ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n",
        "P:shelf_model   \"M-1\"\n",
        std::string("P:shelf_type    4 (") + orv_shelf_type_to_string(4) + ")\n",
        "P:num_slots     16\n",
    };
    // The whole output is compared, line ends included. Values start two columns after the longest
    // label, shelf_serial, and the model is quoted while the serial is not.
    EXPECT_EQ(lines, want);
}

TEST(SboxLog, ArrayAndEnclosureNestTheShelfUnderALongerPrefix)
{
    orv_sbox_array_info_v1_t a;
    memset(&a, 0, sizeof(a));
    a.shelf_info = shelf("SH");
    a.flags = 1;
    std::vector<std::string> lines = log_lines([&] { orv_sbox_array_info_v1_t_log(ORV_LOG_INFO, 0, "P ", &a); });
    // Four lines for the shelf, then eleven for the array's own fields.
    ASSERT_EQ(lines.size(), 4u + 11);
    EXPECT_EQ(lines[0], "P shelf_info.shelf_serial  SH\n");
    EXPECT_EQ(lines[3], "P shelf_info.num_slots     16\n");
    // The longer prefix must apply to the shelf alone and be gone when the array's own fields are
    // printed.
    for (size_t i = 4; i < lines.size(); i++)
        EXPECT_EQ(lines[i].find("shelf_info."), std::string::npos) << lines[i];
    // The array's labels are padded to the width of "shelf_info.shelf_serial", so nested and own
    // values share one column.
    EXPECT_EQ(lines[4], "P flags                    0x1 (error-)\n");
    EXPECT_EQ(lines[5], "P array_name               \"\"\n");
    EXPECT_EQ(lines[7], "P num_luns                 0\n");
    EXPECT_EQ(lines[14], "P nvsram_version           \"\"\n");

    orv_sbox_enclosure_info_v1_t e;
    memset(&e, 0, sizeof(e));
    set_text(e.array_wwid, "WW");
    e.tray_id = 9;
    e.shelf_info = shelf("SH2");
    lines = log_lines([&] { orv_sbox_enclosure_info_v1_t_log(ORV_LOG_INFO, 0, "E ", &e); });
    // In the enclosure the shelf is the last field, so its four lines come after the two own ones.
    ASSERT_EQ(lines.size(), 2u + 4);
    EXPECT_EQ(lines[0], "E array_wwid               WW\n");
    EXPECT_EQ(lines[1], "E tray_id                  9\n");
    EXPECT_EQ(lines[2], "E shelf_info.shelf_serial  SH2\n");
}

TEST(SboxLog, DriveLunAndVosdColumns)
{
    orv_sbox_drive_info_v1_t d;
    memset(&d, 0, sizeof(d));
    set_text(d.drive_serial, "S1");
    // All bits set, to show that the tray number is printed as signed: the line reads -1.
    d.tray_id = 0xffffffff;
    d.flags = 0x81;
    // Larger than 32 bits can hold, so a printer that cut the size short would show another
    // number.
    d.drive_size = 5000000000ull;
    d.drive_type = 7;
    std::vector<std::string> lines = log_lines([&] { orv_sbox_drive_info_v1_t_log(ORV_LOG_INFO, 0, "", &d); });
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "drive_serial         S1\n");
    EXPECT_EQ(lines[3], "tray_id              -1\n");
    EXPECT_EQ(lines[7], "flags                0x81 (failed-failed_unresponsive-)\n");
    EXPECT_EQ(lines[8], "drive_size           5000000000\n");
    // The converter's text already has parentheses and the printer adds its own pair, hence the
    // double ones.
    EXPECT_EQ(lines[9], "drive_type           7 ((invalid))\n");

    orv_sbox_lun_info_v1_t l;
    memset(&l, 0, sizeof(l));
    l.lun_flags = 1;
    l.lun_pref_controller = 'A';
    // The highest 16-bit value: it must appear as 65535, not as the -1 of a signed number.
    l.lun_status = 65535;
    lines = log_lines([&] { orv_sbox_lun_info_v1_t_log(ORV_LOG_INFO, 0, "", &l); });
    ASSERT_EQ(lines.size(), 15u);
    // The number here is decimal, without the 0x that the drive, array and vosd printers put
    // before their flags.
    EXPECT_EQ(lines[7], "lun_flags        1 (foreign_storage-)\n");
    EXPECT_EQ(lines[9], "pref_controller  A\n");
    EXPECT_EQ(lines[11], "status           65535\n");
    // An empty raid group is printed without quotes, so only the padding of the label is left on
    // the line.
    EXPECT_EQ(lines[14], "lun_raid_group   \n");

    orv_sbox_vosd_info_v1_t v = vosd(ORV_NET_ADDR_TYPE_IPV4, 123);
    lines = log_lines([&] { orv_sbox_vosd_info_v1_t_log(ORV_LOG_INFO, 0, "", &v); });
    ASSERT_EQ(lines.size(), 12u);
    const char *labels[] = {"vosd_mgr_id", "vosd_hwserial", "vosd_flags",   "vosd_hwraid_type",
                            "vosd_model",  "vosd_realm_id", "shelf_serial", "slot",
                            "boot_epoch",  "brick_version", "vosd_addr",    "brick_size"};
    // The longest label, vosd_hwraid_type, has 16 characters, so values start in column 18. A
    // space in 17 and something else in 18 proves this for each line.
    for (size_t i = 0; i < 12; i++) {
        EXPECT_EQ(lines[i].rfind(labels[i], 0), 0u) << lines[i];
        EXPECT_NE(lines[i][18], ' ') << lines[i];
        EXPECT_EQ(lines[i][17], ' ') << lines[i];
    }
    // value_of() also drops the line end, which is why none is expected here.
    EXPECT_EQ(value_of(lines[2], 18), "0x5 (format_osdfs-active-)");
    EXPECT_EQ(value_of(lines[4], 18), "\"model\"");
    EXPECT_EQ(value_of(lines[11], 18), "123");
}

TEST(SboxLog, PrintersWithoutBuffersPrintLess)
{
    orv_sbox_array_info_v1_t a;
    memset(&a, 0, sizeof(a));
    a.shelf_info = shelf("SH");
    a.flags = 1;
    orv_sbox_enclosure_info_v1_t e;
    memset(&e, 0, sizeof(e));
    e.shelf_info = shelf("SH2");
    orv_sbox_lun_info_v1_t l;
    memset(&l, 0, sizeof(l));
    l.lun_flags = 1;
    orv_sbox_drive_info_v1_t d;
    memset(&d, 0, sizeof(d));
    d.flags = 0x81;
    // Declared outside the block so that the lines can be checked once the allocator works again.
    std::vector<std::string> arr, enc, lun, drv;
    {
        no_memory none;
        arr = log_lines([&] { orv_sbox_array_info_v1_t_log(ORV_LOG_INFO, 0, "P ", &a); });
        enc = log_lines([&] { orv_sbox_enclosure_info_v1_t_log(ORV_LOG_INFO, 0, "P ", &e); });
        lun = log_lines([&] { orv_sbox_lun_info_v1_t_log(ORV_LOG_INFO, 0, "", &l); });
        drv = log_lines([&] { orv_sbox_drive_info_v1_t_log(ORV_LOG_INFO, 0, "", &d); });
    }
    // All 15 lines are still there. Unlike the operation statistics, these printers leave out
    // text, not whole lines.
    ASSERT_EQ(arr.size(), 15u);
    // The joined prefix needs a buffer. Without one the shelf lines get a fixed prefix and the
    // caller's "P " is missing from them, while the array's own lines keep it.
    EXPECT_EQ(arr[0], "  shelf_info.shelf_serial  SH\n");
    // The flag names need a buffer too, so only the number is printed.
    EXPECT_EQ(arr[4], "P flags                    0x1\n");
    ASSERT_EQ(enc.size(), 6u);
    // The enclosure's fixed prefix is not the same as the array's: it has a dot before shelf_info.
    EXPECT_EQ(enc[2], "  .shelf_info.shelf_serial  SH2\n");
    ASSERT_EQ(lun.size(), 15u);
    EXPECT_EQ(lun[7], "lun_flags        1\n");
    ASSERT_EQ(drv.size(), 10u);
    EXPECT_EQ(drv[7], "flags                0x81\n");
}

} // namespace orv_sbox_types_test
