/* The storage manager's report, device-weight and administration records:
 * golden sizes and offsets of their wire forms, the limits of their arrays
 * and strings, the variable-value tags, and truncated input. */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "storage/sm/common/orv_sm_admin_marshall_wire.h"
#include "storage/sm/common/orv_sm_report_marshall_wire.h"
#include "tests/support/orv_codec_check.h"

namespace orv_sm_report_marshall_test {

using orv_test::bytes_t;

using orv_test::expect_cuts_short;

// The three helpers shorten calls into the shared codec support. Callers of zeros pass the first
// and the last byte of a gap: 74 and 79 name the bytes between a 2-byte field at 72 and the next
// field at 80.
bytes_t encode(const orv_codec_desc_t *desc, const void *value) { return orv_test::encoded(desc, value); }
orv_uint64_t at(const bytes_t &b, size_t off, size_t width) { return orv_test::le_at(b, off, width); }
bool zeros(const bytes_t &b, size_t from, size_t to) { return orv_test::zero_run(b, from, to); }

// Each record is zeroed first and then given a different value in each field under test, so a
// field written at another's offset, or with another's width, shows up as a wrong number. The gaps
// between fields are checked too, because padding is part of the wire form.
TEST(SmReportWire, ReportArgumentsHaveTheirDocumentedSizesAndOffsets)
{
    orv_sm_report_io_error_rpc_args_v2_t v2;
    memset(&v2, 0, sizeof(v2));
    v2.target_mgr = 0x0200000000000007ull;
    v2.map_version = 0x1112131415161718ull;
    v2.stor_op = 0x2122;
    v2.op_offset = 0x31, v2.op_length = 0x32;
    v2.cap_spec_action_mask = 0x41424344, v2.cap_spec_offset = 0x51, v2.cap_spec_length = 0x52;
    v2.options = 0x6162;
    bytes_t b = encode(&orv_sm_report_io_error_rpc_args_v2_t_codec_desc, &v2);
    // No failure entry is present, so this is the smallest size of the record: the count at 120
    // takes 4 bytes, options 2 bytes at 124, and two bytes of padding end it at 128.
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(at(b, 0, 8), v2.target_mgr);
    EXPECT_EQ(at(b, 32, 8), v2.map_version);
    EXPECT_EQ(at(b, 72, 2), 0x2122u);
    EXPECT_TRUE(zeros(b, 74, 79));
    EXPECT_EQ(at(b, 80, 8), 0x31u);
    EXPECT_EQ(at(b, 96, 4), 0x41424344u);
    EXPECT_TRUE(zeros(b, 100, 103));
    EXPECT_EQ(at(b, 112, 8), 0x52u);
    EXPECT_EQ(at(b, 120, 4), 0u); /* no failures */
    EXPECT_EQ(at(b, 124, 2), 0x6162u);
    EXPECT_TRUE(zeros(b, 126, 127));
    expect_cuts_short("io_error v2", &orv_sm_report_io_error_rpc_args_v2_t_codec_desc, b);

    orv_sm_report_io_error_rpc_args_v1_t v1;
    memset(&v1, 0, sizeof(v1));
    v1.stor_op = 0x2122, v1.op_offset = 0x31, v1.cap_spec_length = 0x52, v1.options = 0x6162;
    b = encode(&orv_sm_report_io_error_rpc_args_v1_t_codec_desc, &v1);
    // The older form places the same fields elsewhere. Here stor_op sits at 52 and needs only two
    // bytes of padding before op_offset at 56, where v2 has six.
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(at(b, 52, 2), 0x2122u);
    EXPECT_EQ(at(b, 56, 8), 0x31u);
    EXPECT_EQ(at(b, 88, 8), 0x52u);
    EXPECT_EQ(at(b, 100, 2), 0x6162u);

    /* One failure entry adds its 60 bytes. */
    orv_sm_failure_report_t f;
    memset(&f, 0, sizeof(f));
    f.error = 0x71727374;
    // The record only points at f, so f has to stay alive until the encode below has read it.
    v1.failure.size = 1, v1.failure.data = &f;
    b = encode(&orv_sm_report_io_error_rpc_args_v1_t_codec_desc, &v1);
    // 104 bytes without entries plus 60 for one entry makes 164. The entry starts right after the
    // count, at 100, and its error is its last 4 bytes, at 156. Options, which stood at 100 in the
    // empty record, moves to 160.
    ASSERT_EQ(b.size(), 164u);
    EXPECT_EQ(at(b, 96, 4), 1u);
    EXPECT_EQ(at(b, 100 + 56, 4), 0x71727374u);
    EXPECT_EQ(at(b, 160, 2), 0x6162u);

    orv_sm_report_parity_rpc_args_v1_t p1;
    memset(&p1, 0, sizeof(p1));
    p1.value64_1 = 0x81, p1.value64_2 = 0x82, p1.options = 0x9192;
    b = encode(&orv_sm_report_parity_rpc_args_v1_t_codec_desc, &p1);
    ASSERT_EQ(b.size(), 176u);
    EXPECT_EQ(at(b, 72, 8), 0x81u);
    EXPECT_TRUE(zeros(b, 156, 159));
    EXPECT_EQ(at(b, 160, 8), 0x82u);
    EXPECT_EQ(at(b, 172, 2), 0x9192u);

    orv_sm_report_parity_rpc_args_v2_t p2;
    memset(&p2, 0, sizeof(p2));
    // The address type is written at 80 and value64_2 follows at 92, so the offsets checked after
    // the address are those of a record that carries an IPv4 address.
    p2.addr.type = ORV_NET_ADDR_TYPE_IPV4, p2.addr.u.ipv4.addr = 0x0a000001;
    p2.value64_2 = 0x82, p2.options = 0x9192;
    b = encode(&orv_sm_report_parity_rpc_args_v2_t_codec_desc, &p2);
    // 92 bytes come before value64_2, 12 more lead up to options at 104, and options with its
    // padding takes the last 4, 108 in all.
    ASSERT_EQ(b.size(), 92u + 12u + 4u);
    EXPECT_EQ(at(b, 80, 4), (orv_uint64_t)ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(at(b, 92, 8), 0x82u);
    EXPECT_EQ(at(b, 104, 2), 0x9192u);
    expect_cuts_short("parity v2", &orv_sm_report_parity_rpc_args_v2_t_codec_desc, b);
}

// The array pointers stay null while the counts are too large, so a count has to be refused before
// any entry is read. Both the full and the core sizing function of the v2 error report are held to
// this.
TEST(SmReportWire, CountsAreBoundedBySizingAndEncoding)
{
    size_t size = 0;
    orv_sm_report_parity_rpc_args_v2_t p2;
    memset(&p2, 0, sizeof(p2));
    p2.comps.size = 17;
    EXPECT_EQ(orv_sm_report_parity_rpc_args_v2_t_get_size(&p2, &size), ORV_E_CODEC_ARRAY_MAX);
    orv_sm_report_io_error_rpc_args_v2_t v2;
    memset(&v2, 0, sizeof(v2));
    v2.failure.size = 10001;
    EXPECT_EQ(orv_sm_report_io_error_rpc_args_v2_t_get_size(&v2, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_sm_report_io_error_rpc_args_v2_t_get_size_core(&v2, &size), ORV_E_CODEC_ARRAY_MAX);
}

TEST(SmReportWire, DeviceWeightsPackTheirEntries)
{
    orv_sm_set_dev_weight_t w[2] = {{0x0102030405060708ull, 0x11}, {0x2122232425262728ull, 0x31}};
    orv_sm_set_dev_weight_a a = {2, w};
    bytes_t b = encode(&orv_sm_set_dev_weight_a_codec_desc, &a);
    // A 4-byte count and two entries of 12 bytes, 8 for the id and 4 for the weight, make 28. The
    // entries follow each other without padding, so the second id starts at 16.
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(at(b, 0, 4), 2u);
    EXPECT_EQ(at(b, 4, 8), w[0].dev_id);
    EXPECT_EQ(at(b, 12, 4), 0x11u);
    EXPECT_EQ(at(b, 16, 8), w[1].dev_id);
    EXPECT_EQ(at(b, 24, 4), 0x31u);
    // The array w still has two entries; the count alone must cause the refusal, before sizing
    // walks past them.
    a.size = 10001;
    size_t size = 0;
    EXPECT_EQ(orv_sm_set_dev_weight_a_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
}

// The tag and three zero bytes fill the first 4 bytes, and the body follows. Tags 0, 1 and 6 have
// an 8-byte body, tags 2, 3 and 4 a 4-byte one. Tag 5 has a 4-byte length and its text padded to a
// multiple of four, so "abc" takes 4 + 4 + 4.
TEST(SmAdminWire, VariableValuesTakeTheSizeOfTheirTag)
{
    struct {
        orv_uint8_t tag;
        size_t size;
    } cases[] = {{0, 12}, {1, 12}, {2, 8}, {3, 8}, {4, 8}, {5, 4 + 4 + 4}, {6, 12}};
    orv_uint8_t text[3] = {'a', 'b', 'c'};
    for (auto &c : cases) {
        SCOPED_TRACE(c.tag);
        orv_sm_admin_variable_value_t v;
        memset(&v, 0, sizeof(v));
        v.type = c.tag;
        // Only the string and the 16-bit value get contents; the other tags are encoded with a
        // zero body, since just their size and tag are checked.
        if (c.tag == 5)
            v.u.string.size = 3, v.u.string.data = text;
        else if (c.tag == 3)
            v.u.value16 = 0x4142;
        bytes_t b = encode(&orv_sm_admin_variable_value_t_codec_desc, &v);
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(b[0], c.tag);
        EXPECT_TRUE(zeros(b, 1, 3));
        // A 2-byte value still fills a 4-byte body, so bytes 6 and 7 must be zero.
        if (c.tag == 3) {
            EXPECT_EQ(at(b, 4, 2), 0x4142u);
            EXPECT_TRUE(zeros(b, 6, 7));
        }
        expect_cuts_short("variable value", &orv_sm_admin_variable_value_t_codec_desc, b);
    }
    orv_sm_admin_variable_value_t bad;
    memset(&bad, 0, sizeof(bad));
    // The table above ends at tag 6, so 7 is the first value past it.
    bad.type = 7;
    size_t size = 0;
    EXPECT_EQ(orv_sm_admin_variable_value_t_get_size(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The input has a whole tag word and a 4-byte body, as long as the shortest valid value, so
    // the decoder has to fail on the tag and not on a lack of bytes.
    bytes_t wire = orv_test::wire().u8(7).zero(3).u32(0);
    orv_test::scratch out(sizeof(orv_sm_admin_variable_value_t));
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_sm_admin_variable_value_t_codec_desc, wire.data(), wire.data() + wire.size(),
                               out.get(), &block, &block_size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    // A failed decode hands back no block, so there is nothing to free here.
    EXPECT_EQ(block, nullptr);
}

TEST(SmAdminWire, StringsAreBoundedAtAMillionBytes)
{
    // The buffer holds one byte more than the limit, so both counts tried below describe real
    // storage.
    std::vector<orv_uint8_t> text(1000001, 'x');
    orv_sm_admin_string_t s = {1000001, text.data()};
    size_t size = 0;
    EXPECT_EQ(orv_sm_admin_string_t_get_size(&s, &size), ORV_E_CODEC_ARRAY_MAX);
    s.size = 1000000;
    EXPECT_EQ(orv_sm_admin_string_t_get_size(&s, &size), ORV_OK);
    // The 4-byte length plus 1000000 bytes of text; that is already a multiple of four, so no
    // padding is added.
    EXPECT_EQ(size, 1000004u);

    orv_uint8_t name[5] = {'v', 'a', 'r', '_', '1'};
    orv_sm_admin_query_variable_args_t q;
    memset(&q, 0, sizeof(q));
    q.name.size = 5, q.name.data = name, q.type = 4;
    bytes_t b = encode(&orv_sm_admin_query_variable_args_t_codec_desc, &q);
    // A 4-byte length, five name bytes padded to 8, then the type byte at 12 with three zero bytes
    // after it: 16 in all.
    ASSERT_EQ(b.size(), 4u + 8u + 4u);
    EXPECT_EQ(b[12], 4);
    EXPECT_TRUE(zeros(b, 13, 15));
}

TEST(SmAdminWire, FixedRecordsHaveTheirDocumentedSizes)
{
    EXPECT_EQ(sizeof(orv_sm_admin_command_t_otw_t), 4u);
    EXPECT_EQ(sizeof(orv_sm_admin_hash_stats_t_otw_t), 24u);
    EXPECT_EQ(sizeof(orv_sm_admin_variable_type_t_otw_t), 4u);
    EXPECT_EQ(sizeof(orv_sm_admin_repair_info_t_otw_t), 64u);
    EXPECT_EQ(sizeof(orv_sm_admin_userquota_refresh_args_t_otw_t), 48u);
    EXPECT_EQ(sizeof(orv_sm_admin_dev_info_t_otw_t), 20u);
    EXPECT_EQ(sizeof(orv_sm_admin_failed_dev_ids_info_t_otw_t), 28u);
    EXPECT_EQ(sizeof(orv_sm_admin_dev_table_info_t_otw_t), 12u);
    EXPECT_EQ(sizeof(orv_sm_admin_dev_internal_t_otw_t), 36u);
    EXPECT_EQ(sizeof(orv_sm_admin_map_hint_info_t_otw_t), 88u);
    EXPECT_EQ(sizeof(orv_sm_admin_zombie_serials_t_otw_t), 24u);
    EXPECT_EQ(sizeof(orv_sm_report_io_error_rpc_res_v1_t_otw_t), 4u);

    orv_sm_admin_dev_info_t d[2];
    memset(d, 0, sizeof(d));
    d[1].value32_2 = 0x55;
    orv_sm_admin_dev_info_a a = {2, d};
    bytes_t b = encode(&orv_sm_admin_dev_info_a_codec_desc, &a);
    ASSERT_EQ(b.size(), 44u);
    // Skips the 4-byte count and the first 20-byte entry, then reads the last 4 bytes of the
    // second entry, at 40. Setting only d[1] shows that entries are spaced by their wire size.
    EXPECT_EQ(at(b, 4 + 20 + 16, 4), 0x55u);
    a.size = 2001;
    size_t size = 0;
    EXPECT_EQ(orv_sm_admin_dev_info_a_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
}

TEST(SmAdminWire, ObjectCacheEntryKeepsItsTailAtFixedDistances)
{
    orv_sm_admin_obj_cache_ent_t e;
    memset(&e, 0, sizeof(e));
    e.value8 = 0x21, e.value32_1 = 0x31, e.value32_2 = 0x32, e.value64_1 = 0x41, e.value16 = 0x5152;
    e.value64_2 = 0x61, e.value64_3 = 0x62;
    e.map_hint.comp[0] = 0x71, e.map_hint.comp[1] = 0x72;
    bytes_t b = encode(&orv_sm_admin_obj_cache_ent_t_codec_desc, &e);
    ASSERT_EQ(b.size(), 108u);
    // Offsets in the tail are counted from here. Its last field starts at A + 52 and takes 8
    // bytes, which ends the record at 48 + 60 = 108.
    const size_t A = 48;
    EXPECT_EQ(b[20], 0x21);
    EXPECT_TRUE(zeros(b, 21, 23));
    EXPECT_EQ(at(b, 44, 4), 0u);
    EXPECT_EQ(at(b, A, 4), 0x31u);
    EXPECT_EQ(at(b, A + 4, 4), 0x32u);
    EXPECT_TRUE(zeros(b, A + 8, A + 11));
    EXPECT_EQ(at(b, A + 12, 8), 0x41u);
    EXPECT_EQ(at(b, A + 20, 2), 0x5152u);
    // The 2-byte value ends at A + 22 and the next field starts at A + 28, which leaves six bytes
    // of padding.
    EXPECT_TRUE(zeros(b, A + 22, A + 27));
    EXPECT_EQ(at(b, A + 28, 8), 0x61u);
    EXPECT_EQ(at(b, A + 36, 8), 0x62u);
    EXPECT_EQ(at(b, A + 44, 8), 0x71u);
    EXPECT_EQ(at(b, A + 52, 8), 0x72u);
    expect_cuts_short("obj cache entry", &orv_sm_admin_obj_cache_ent_t_codec_desc, b);
}

} // namespace orv_sm_report_marshall_test
