/* The shared storage-manager records, the repair records and the
 * administration command and response: golden sizes and offsets, zero
 * bytes, array limits and their log line, end checks, the block layout of
 * the reconstruction tree, and round trips over random shapes. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "storage/sm/common/orv_sm_admin_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_report_marshall_wire.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace orv_sm_types_marshall_test {

using orv_test::bytes_t;
using orv_test::expect_cuts_short;

bytes_t encode(const orv_codec_desc_t *desc, const void *value, orv_status_t want = ORV_OK)
{
    return orv_test::encoded(desc, value, want);
}
orv_uint64_t at(const bytes_t &b, size_t off, size_t width) { return orv_test::le_at(b, off, width); }
// Callers pass the last offset itself as to, not one past it: the gap before offset 48 is
// zeros(eb, 44, 47).
bool zeros(const bytes_t &b, size_t from, size_t to) { return orv_test::zero_run(b, from, to); }

/* Every counted array has this native shape. */
struct any_array {
    // The descriptors' functions take an untyped pointer, so one any_array can stand for every
    // counted array below, provided the count comes first and the pointer second as it does here.
    orv_rpc_arrdim_t size;
    void *data;
};

/* The limit line of a size function. */
std::string limit_line(const char *fn, unsigned count, unsigned max)
{
    // The function names passed in stay below 100 characters, so the text fits and snprintf cuts
    // nothing off.
    char text[200];
    snprintf(text, sizeof(text), "orv_rpc: %s: size %u > max %u", fn, count, max);
    return text;
}

/* Decodes bytes with one block; value back through out. */
orv_status_t decode(const orv_codec_desc_t *desc, const bytes_t &b, orv_test::scratch &out, void **block,
                    size_t *block_size)
{
    // On success a block that is not null belongs to the caller, who returns it with orv_free, the
    // same block_size and the descriptor's pool, as expect_round_trip does. The last argument, the
    // count of bytes read, is not asked for here.
    return orv_codec_decode(desc, b.data(), b.data() + b.size(), out.get(), block, block_size, nullptr);
}

/* ---- shared records */

TEST(SmTypesWire, ArraysRefuseOneAboveTheirMaximumFromEverySizeFunctionAndNameIt)
{
    // name is both the trace label and the stem of the function names in the log:
    // "orv_sm_set_dev_weight_a" plus "_get_size" must appear with size 10001 and max 10000. A
    // limit changed in the codec has to change here too.
    struct {
        const orv_codec_desc_t *desc;
        const char *name;
        unsigned max;
    } cases[] = {
        {&orv_sm_set_dev_weight_a_codec_desc, "orv_sm_set_dev_weight_a", 10000},
        {&orv_sm_set_dev_weight_status_a_codec_desc, "orv_sm_set_dev_weight_status_a", 10000},
        {&orv_sm_failure_report_a_codec_desc, "orv_sm_failure_report_a", 10000},
        {&orv_sm_simple_iobuf_t_codec_desc, "orv_sm_simple_iobuf_t", 262144},
        {&orv_sm_obj_list_uniq_a_codec_desc, "orv_sm_obj_list_uniq_a", 16500},
        {&orv_sm_obj_list_share_count_a_codec_desc, "orv_sm_obj_list_share_count_a", 16500},
        {&orv_sm_obj_list_num_obj_a_codec_desc, "orv_sm_obj_list_num_obj_a", 500},
        {&orv_sm_userquota_set_one_a_codec_desc, "orv_sm_userquota_set_one_a", 58},
        {&orv_sm_userquota_info_a_codec_desc, "orv_sm_userquota_info_a", 110000},
        {&orv_sm_userquota_key_arr_a_codec_desc, "orv_sm_userquota_key_arr_a", 110000},
        {&orv_sm_reconstruct_obj_id_a_codec_desc, "orv_sm_reconstruct_obj_id_a", 500},
        {&orv_sm_reconstruct_obj_status_a_codec_desc, "orv_sm_reconstruct_obj_status_a", 500},
        {&orv_sm_reconstruct_disk_comp_info_a_codec_desc, "orv_sm_reconstruct_disk_comp_info_a", 1024},
        {&orv_sm_reconstruct_disk_dev_index_a_codec_desc, "orv_sm_reconstruct_disk_dev_index_a", 3},
        {&orv_sm_reconstruct_disk_parity_group_info_a_codec_desc, "orv_sm_reconstruct_disk_parity_group_info_a", 2},
        {&orv_sm_reconstruct_disk_grp_id_a_codec_desc, "orv_sm_reconstruct_disk_grp_id_a", 33},
        {&orv_sm_reconstruct_disk_grp_info_a_codec_desc, "orv_sm_reconstruct_disk_grp_info_a", 33},
        {&orv_sm_reconstruct_disk_obj_info_a_codec_desc, "orv_sm_reconstruct_disk_obj_info_a", 600},
        {&orv_sm_reconstruct_scheduler_done_obj_status_a_codec_desc,
         "orv_sm_reconstruct_scheduler_done_obj_status_a", 100000},
        {&orv_sm_report_parity_comp_data_a_codec_desc, "orv_sm_report_parity_comp_data_a", 262144},
        {&orv_sm_report_parity_comp_a_codec_desc, "orv_sm_report_parity_comp_a", 16},
        {&orv_sm_reconstruct_batch_objs_a_codec_desc, "orv_sm_reconstruct_batch_objs_a", 10000},
        {&orv_sm_reconstruct_batch_a_codec_desc, "orv_sm_reconstruct_batch_a", 10000},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The capture lives for one case, so the count of 3 lines below covers this array alone.
        orv_test_log_capture log;
        // The data pointer is null on purpose: the count has to be refused before an element is
        // looked at, or the size functions would read through null.
        any_array a = {c.max + 1, nullptr};
        // The 99s prove that a failing size function stores 0 in its output and does not leave it
        // as it was.
        size_t size = 99, core = 99, wire = 99;
        EXPECT_EQ(c.desc->get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(c.desc->get_size_core(&a, &core), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(core, 0u);
        // The input is the 4-byte count and nothing more, yet the expected status is the array
        // limit and not short data: the limit is tested before the elements are measured against
        // the end.
        bytes_t count = orv_test::wire().u32(c.max + 1);
        const orv_otw_t *in = count.data();
        // core became 0 in get_size_core above, so it is set to 99 again to show that the next
        // function writes it as well.
        core = 99;
        EXPECT_EQ(c.desc->get_size_otw_internal(&in, &core, &wire, in + count.size()), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(core, 0u);
        EXPECT_EQ(wire, 0u);
        std::string name = c.name;
        for (const char *fn : {"_get_size", "_get_size_core", "_get_size_otw_internal"})
            EXPECT_TRUE(log.syslog_has(limit_line((name + fn).c_str(), c.max + 1, c.max))) << name + fn;
        EXPECT_EQ(log.syslog().size(), 3u);
        /* The maximum itself passes (zeroed elements of at most 160 bytes). */
        if (c.max <= 1024) {
            // Twenty 8-byte words make 160 zero bytes per element. Zeroed elements are valid
            // input: the arrays nested in them have count 0 and need no data. The larger maxima
            // are skipped here; 10000 is covered by the failure report test.
            std::vector<orv_uint64_t> zero_elements((size_t)c.max * 20 + 1, 0);
            a = {c.max, zero_elements.data()};
            EXPECT_EQ(c.desc->get_size(&a, &size), ORV_OK);
        }
    }
}

TEST(SmTypesWire, TenThousandFailureReportsGoOnTheWireAndTheCodecsCheckNoCounts)
{
    // There is one record more than the maximum, so that the same storage serves the accepted
    // count of 10000 and the refused count of 10001.
    std::vector<orv_sm_failure_report_t> r(10001);
    memset(r.data(), 0, r.size() * sizeof(r[0]));
    r[9999].error = 0x01020304;
    orv_sm_failure_report_a a = {10000, r.data()};
    size_t size = 0;
    ASSERT_EQ(orv_sm_failure_report_a_get_size(&a, &size), ORV_OK);
    // The count takes 4 bytes and each report 60, so 4 + 10000 * 60 = 600004.
    EXPECT_EQ(size, 600004u);
    bytes_t b = encode(&orv_sm_failure_report_a_codec_desc, &a);
    ASSERT_EQ(b.size(), 600004u);
    // error is the last field of a report, at offset 56 of its 60 bytes. For report 9999 that is 4
    // + 599940 + 56 = 600000, the last 4 bytes of the buffer.
    EXPECT_EQ(at(b, 4 + 9999 * 60 + 56, 4), 0x01020304u);

    orv_test_log_capture log;
    a.size = 10001;
    EXPECT_EQ(orv_sm_failure_report_a_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_TRUE(log.syslog_has(limit_line("orv_sm_failure_report_a_get_size", 10001, 10000)));
    EXPECT_EQ(log.syslog().size(), 1u);
    /* The marshaller and unmarshaller trust their caller's measurement. */
    bytes_t big(4 + 10001 * 60, 0xee);
    // From here the count is 10001. marshall_internal must succeed and write 4 + 10001 * 60 =
    // 600064 bytes, which shows that the limit is kept by the size functions alone; code that
    // skips measuring gets no limit at all.
    orv_otw_t *out = big.data();
    size_t written = 0;
    EXPECT_EQ(orv_sm_failure_report_a_marshall_internal(&a, &out, big.size(), &written), ORV_OK);
    EXPECT_EQ(written, big.size());
    std::vector<orv_sm_failure_report_t> back(10001);
    orv_sm_failure_report_a got = {0, nullptr};
    const orv_otw_t *in = big.data();
    size_t read = 0, used = 0;
    // The block is sized from the native struct, not from the 60 wire bytes, because the decoded
    // elements are laid out as in memory.
    EXPECT_EQ(orv_sm_failure_report_a_unmarshall_internal(&in, &got, back.data(), back.size() * sizeof(back[0]),
                                                          &read, &used),
              ORV_OK);
    EXPECT_EQ(got.size, 10001u);
    EXPECT_EQ(read, big.size());
    size_t only = 0;
    // This call relies on in still pointing at the count after the unmarshalling above: the
    // functions take its address but are expected to leave it in place. The last argument, a null
    // end, means that no end is checked.
    EXPECT_EQ(orv_sm_failure_report_a_get_size_otw_only_internal(&in, &only, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_TRUE(log.syslog_has(limit_line("orv_sm_failure_report_a_get_size_otw_only_internal", 10001, 10000)));
}

TEST(SmTypesWire, ArraysPadTheirDataAndEmptyOnesPointAtTheBlock)
{
    // One buffer serves all the byte and 8-byte cases. It is one byte longer than the largest
    // allowed array, so the case that is too long also has real data behind it.
    std::vector<orv_uint8_t> bytes(262145, 0x5a);
    orv_uint16_t u16s[3] = {0x1112, 0x2122, 0x3132};
    // The wire size is the count, then the data rounded up to a multiple of 4: one byte gives 4 +
    // 1 + 3 = 8, three 16-bit values 4 + 6 + 2 = 12. One 64-bit value gives 4 + 8 = 12, so it
    // starts at offset 4 with no padding to 8. An empty array is the count alone.
    struct {
        const char *what;
        const orv_codec_desc_t *desc;
        any_array value;
        orv_status_t status;
        size_t wire;
    } cases[] = {
        {"iobuf of 0", &orv_sm_simple_iobuf_t_codec_desc, {0, bytes.data()}, ORV_OK, 4},
        {"iobuf of 1", &orv_sm_simple_iobuf_t_codec_desc, {1, bytes.data()}, ORV_OK, 8},
        {"iobuf of 4", &orv_sm_simple_iobuf_t_codec_desc, {4, bytes.data()}, ORV_OK, 8},
        {"iobuf at most", &orv_sm_simple_iobuf_t_codec_desc, {262144, bytes.data()}, ORV_OK, 262148},
        {"iobuf too long", &orv_sm_simple_iobuf_t_codec_desc, {262145, bytes.data()}, ORV_E_CODEC_ARRAY_MAX, 0},
        {"u16 of 3", &orv_sm_obj_list_share_count_a_codec_desc, {3, u16s}, ORV_OK, 12},
        {"u16 of 2", &orv_sm_obj_list_num_obj_a_codec_desc, {2, u16s}, ORV_OK, 8},
        {"u64 of 1", &orv_sm_obj_list_uniq_a_codec_desc, {1, bytes.data()}, ORV_OK, 12},
        {"parity data of 5", &orv_sm_report_parity_comp_data_a_codec_desc, {5, bytes.data()}, ORV_OK, 12},
    };
    orv_test_log_capture quiet;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t size = 0;
        EXPECT_EQ(c.desc->get_size(&c.value, &size), c.status);
        EXPECT_EQ(size, c.wire);
        // A refused array has no wire form, so the steps below would have nothing to look at.
        if (c.status != ORV_OK)
            continue;
        bytes_t b = encode(c.desc, &c.value);
        ASSERT_EQ(b.size(), c.wire);
        EXPECT_EQ(at(b, 0, 4), c.value.size);
        // The element width follows from the descriptor: 1 byte for the two byte arrays, 8 for the
        // uniq list and 2 for the others. Three 16-bit values give data = 6, which leaves bytes 10
        // and 11 as padding. A new case of another width needs its own branch here.
        size_t data = c.desc == &orv_sm_simple_iobuf_t_codec_desc || c.desc == &orv_sm_report_parity_comp_data_a_codec_desc
                          ? c.value.size
                          : c.desc == &orv_sm_obj_list_uniq_a_codec_desc ? 8 * c.value.size : 2 * c.value.size;
        EXPECT_TRUE(memcmp(b.data() + 4, c.value.data, data) == 0);
        // With data that already ends on a multiple of 4, such as 4 bytes, there is no padding to
        // look at.
        if (4 + data < b.size()) {
            EXPECT_TRUE(zeros(b, 4 + data, b.size() - 1));
        }
        // The size limit keeps the 262148-byte case out of the cut check, whose work grows with
        // the length.
        if (b.size() < 4096)
            expect_cuts_short(c.what, c.desc, b);
    }

    /* An empty array is the count 0 and decodes to its place in the block. */
    orv_sm_failure_report_a empty = {0, nullptr};
    bytes_t b = encode(&orv_sm_failure_report_a_codec_desc, &empty);
    EXPECT_EQ(orv_test::show(b), "00 00 00 00 ");
    orv_uint64_t block[2];
    // size and data start with wrong values, so both must be written even though there are no
    // elements to decode.
    orv_sm_failure_report_a got = {7, nullptr};
    const orv_otw_t *in = b.data();
    size_t read = 0, used = 9;
    ASSERT_EQ(orv_sm_failure_report_a_unmarshall_internal(&in, &got, block, sizeof(block), &read, &used), ORV_OK);
    EXPECT_EQ(got.size, 0u);
    // The pointer of an empty array is the current place in the block, not null, and the array
    // takes no room there. Code must therefore go by size, since the pointer alone does not show
    // that there is an element.
    EXPECT_EQ((void *)got.data, (void *)block);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(used, 0u);
}

TEST(SmTypesWire, FixedRecordsKeepTheirOffsetsAndZeroBytesWhateverThePadding)
{
    /* Native records full of 0xff: the wire's zero bytes must not show it. */
    orv_sm_set_dev_weight_status_t ws[2];
    memset(ws, 0xff, sizeof(ws));
    ws[0] = {0x0102030405060708ull, 0x11};
    // This element is set field by field so that its padding keeps the 0xff from memset. On the
    // wire an element is 12 bytes, 8 of dev_id and 4 of status, so element 1 starts at 4 + 12 =
    // 16.
    ws[1].dev_id = 0x2122232425262728ull, ws[1].status = 0x31;
    orv_sm_set_dev_weight_status_a wa = {2, ws};
    bytes_t b = encode(&orv_sm_set_dev_weight_status_a_codec_desc, &wa);
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(at(b, 16, 8), ws[1].dev_id);
    EXPECT_EQ(at(b, 24, 4), 0x31u);

    orv_sm_failure_report_t f;
    memset(&f, 0xff, sizeof(f));
    // The object id takes 20 bytes, so op lies at 20, dir at 22 and a zero byte at 23 brings
    // offset to 24. Three more 8-byte fields lead to error at 56.
    f.obj_id = {1, 2, 3}, f.op = 0x4142, f.dir = 5, f.offset = 6, f.length = 7, f.cap_offset = 8, f.cap_length = 9;
    f.error = 0x51;
    orv_sm_failure_report_t_otw_t fw;
    orv_sm_failure_report_t_marshall(&f, fw);
    bytes_t fb(fw, fw + sizeof(fw));
    EXPECT_EQ(at(fb, 20, 2), 0x4142u);
    EXPECT_EQ(fb[22], 5);
    EXPECT_EQ(fb[23], 0);
    EXPECT_EQ(at(fb, 24, 8), 6u);
    EXPECT_EQ(at(fb, 56, 4), 0x51u);

    orv_sm_release_caps_new_attrs_t na;
    memset(&na, 0xff, sizeof(na));
    // flags is followed by 4 zero bytes so that off_plus_len starts at 8. The capacity and two
    // times of 8 bytes each come next, which puts fm_cap_ver_obsolete at 16 + 8 + 16 = 40.
    na.flags = 1, na.off_plus_len = 2, na.rsrc_capacity_used = 3, na.time_data_mod = {4, 5};
    na.time_attr_mod = {6, 7}, na.fm_cap_ver_obsolete = 8;
    orv_sm_release_caps_new_attrs_t_otw_t nw;
    orv_sm_release_caps_new_attrs_t_marshall(&na, nw);
    bytes_t nb(nw, nw + sizeof(nw));
    EXPECT_TRUE(zeros(nb, 4, 7));
    EXPECT_EQ(at(nb, 8, 8), 2u);
    EXPECT_EQ(at(nb, 40, 8), 8u);

    orv_sm_get_caps_current_attrs_t ca;
    memset(&ca, 0, sizeof(ca));
    ca.rsrc_length = 1, ca.time_data_mod = {2, 3}, ca.sec_cap_ver = 4;
    static_assert(sizeof(orv_sm_get_caps_current_attrs_t_otw_t) == 40);
    orv_sm_get_caps_current_attrs_t_otw_t cw;
    orv_sm_get_caps_current_attrs_t_marshall(&ca, cw);
    bytes_t cb(cw, cw + sizeof(cw));
    EXPECT_EQ(at(cb, 16, 4), 2u);
    EXPECT_EQ(at(cb, 32, 8), 4u);

    /* A release of type 1 has its handle at 4; type 3 is refused both ways. */
    orv_sm_release_caps_cap_id_t id;
    memset(&id, 0xff, sizeof(id));
    // The wire has the one-byte type, 3 zero bytes and then the 8-byte handle, low byte first. It
    // is 12 bytes long, with the handle at 4 and not at a multiple of 8.
    id.type = 1, id.u.handle = 0x0102030405060708ull;
    orv_sm_release_caps_cap_id_t_otw_t iw;
    ASSERT_EQ(orv_sm_release_caps_cap_id_t_marshall(&id, iw), ORV_OK);
    bytes_t ib(iw, iw + sizeof(iw));
    EXPECT_EQ(orv_test::show(ib), "01 00 00 00 08 07 06 05 04 03 02 01 ");
    // Writing the handle first fills the union with 0xff, and none then replaces 4 of those bytes.
    // The other 4 must appear as zeros on the wire, so a marshaller that copied the whole union
    // for type 0 would fail here.
    id.type = 0, id.u.handle = ~0ull, id.u.none = 0x11;
    ASSERT_EQ(orv_sm_release_caps_cap_id_t_marshall(&id, iw), ORV_OK);
    EXPECT_EQ(orv_test::dump(iw, 12), "00 00 00 00 11 00 00 00 00 00 00 00 ");
    id.type = 3;
    EXPECT_EQ(orv_sm_release_caps_cap_id_t_marshall(&id, iw), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The struct's type cannot be used to test the other direction, so the type byte is patched on
    // the wire.
    iw[0] = 3;
    EXPECT_EQ(orv_sm_release_caps_cap_id_t_unmarshall(iw, &id), ORV_E_CODEC_BAD_DISCRIMINATOR);

    /* A cap_spec record stops at an unknown attribute kind
     * before its last four fields. */
    orv_sm_cap_spec_t cs;
    memset(&cs, 0xff, sizeof(cs));
    cs.obj_id = {1, 2, 3}, cs.obj_create_time = {4, 5}, cs.key_type = 6, cs.value1 = 0x0708, cs.value2 = 9;
    cs.action_mask = 10;
    // The attribute part is zeroed after the 0xff fill because its type has to be a known kind; 0
    // is one, while 0xff left by the fill would not be a chosen value.
    memset(&cs.attr_spec, 0, sizeof(cs.attr_spec));
    cs.value3 = 11, cs.expiration_time = {12, 13}, cs.offset = 14, cs.length = 15;
    orv_sm_cap_spec_t_otw_t sw;
    // The 0xcc fill marks bytes that the marshaller has not written. On success it must not show
    // through in the gaps, and in the failing case below it tells how far the marshaller got.
    memset(sw, 0xcc, sizeof(sw));
    ASSERT_EQ(orv_sm_cap_spec_t_marshall(&cs, sw), ORV_OK);
    bytes_t sb(sw, sw + sizeof(sw));
    ASSERT_EQ(sb.size(), 160u);
    EXPECT_EQ(at(sb, 20, 4), 4u);
    EXPECT_EQ(sb[28], 6);
    EXPECT_EQ(sb[29], 0);
    EXPECT_EQ(at(sb, 30, 2), 0x0708u);
    EXPECT_EQ(at(sb, 32, 8), 9u);
    EXPECT_EQ(at(sb, 40, 4), 10u);
    EXPECT_EQ(at(sb, 128, 8), 11u);
    EXPECT_EQ(at(sb, 136, 4), 12u);
    EXPECT_EQ(at(sb, 152, 8), 15u);
    orv_sm_cap_spec_t back;
    ASSERT_EQ(orv_sm_cap_spec_t_unmarshall(sw, &back), ORV_OK);
    EXPECT_EQ(back.value3, 11u);
    EXPECT_EQ(back.length, 15u);
    cs.attr_spec.type = 9;
    memset(sw, 0xcc, sizeof(sw));
    EXPECT_EQ(orv_sm_cap_spec_t_marshall(&cs, sw), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The failure comes in the middle: action_mask at 40 is already written, while the 32 bytes
    // from value3 at 128 to the end are untouched. After an error the buffer holds part of a
    // record and must not be sent.
    EXPECT_EQ(sw[40], 10);
    for (size_t i = 128; i < 160; i++)
        EXPECT_EQ(sw[i], 0xcc) << i;
    // The attribute type is the byte at 44, right after the 4 bytes of action_mask. back is zeroed
    // first, so a length still 0 shows that decoding stopped before the last fields.
    sb[44] = 9;
    memset(&back, 0, sizeof(back));
    EXPECT_EQ(orv_sm_cap_spec_t_unmarshall(sb.data(), &back), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(back.length, 0u);
}

orv_sm_userquota_key_t quota_key(orv_uint32_t grp, orv_uint32_t uid)
{
    orv_sm_userquota_key_t k;
    memset(&k, 0xff, sizeof(k));
    // ident is cleared after the 0xff fill so that its parts beyond type and uid hold known bytes,
    // while the padding of the key around it keeps 0xff and would show up on the wire if it were
    // copied.
    memset(&k.ident, 0, sizeof(k.ident));
    k.grp_id = grp;
    k.ident.type = ORV_IDENTITY_TYPE_UID;
    k.ident.u.uid = uid;
    return k;
}

TEST(SmTypesWire, UserQuotaRecordsCarryTheIdentityInNetworkOrderAndItsStatus)
{
    orv_sm_userquota_ent_ext_t ext;
    memset(&ext, 0xff, sizeof(ext));
    ext.ent.key = quota_key(0x0a, 0x01020304);
    ext.ent.cap_used = 0x11, ext.ent.num_files = 0x12, ext.ent.flags = 0x1314, ext.ent.rec_idx = 0x1516;
    ext.value1 = 0x17;
    orv_sm_userquota_ent_ext_t_otw_t ew;
    ASSERT_EQ(orv_sm_userquota_ent_ext_t_marshall(&ext, ew), ORV_OK);
    bytes_t eb(ew, ew + sizeof(ew));
    ASSERT_EQ(eb.size(), 80u);
    EXPECT_EQ(at(eb, 0, 4), 0x0au);
    // The identity is in network order, high byte first, in a record whose other numbers are low
    // byte first: type 1 is 00 00 00 01 and uid 0x01020304 is 01 02 03 04.
    EXPECT_EQ(orv_test::dump(ew + 4, 8), "00 00 00 01 01 02 03 04 ");
    // The identity covers offsets 4 to 43, and the zeros up to 47 bring cap_used to 48. The two
    // 16-bit fields at 64 and 66 are followed by 4 more zeros, so value1 starts at 72.
    EXPECT_TRUE(zeros(eb, 44, 47));
    EXPECT_EQ(at(eb, 48, 8), 0x11u);
    EXPECT_EQ(at(eb, 64, 2), 0x1314u);
    EXPECT_EQ(at(eb, 66, 2), 0x1516u);
    EXPECT_TRUE(zeros(eb, 68, 71));
    EXPECT_EQ(at(eb, 72, 8), 0x17u);

    orv_sm_userquota_info_t info[2];
    memset(info, 0xff, sizeof(info));
    for (int i = 0; i < 2; i++) {
        info[i].key = quota_key(i, 100 + i);
        info[i].flags = 0x1000;
        info[i].mod_db_serial = {1, 2};
    }
    orv_sm_userquota_info_a ia = {2, info};
    bytes_t ib = encode(&orv_sm_userquota_info_a_codec_desc, &ia);
    ASSERT_EQ(ib.size(), 4u + 256u);
    // An info record is 128 bytes: its last two bytes are padding, and the gap after the key lies
    // at 44 to 47 as in the entry. Adding 128 looks at the same gap in the second record.
    EXPECT_TRUE(zeros(ib, 4 + 126, 4 + 127));
    EXPECT_TRUE(zeros(ib, 4 + 128 + 44, 4 + 128 + 47));

    /* Identity type 9: 7 from the key, the entry, the info and the array,
     * which stops at that element and reports no size. */
    info[1].key.ident.type = (orv_identity_type_t)9;
    ext.ent.key.ident.type = (orv_identity_type_t)9;
    orv_test_log_capture quiet;
    orv_sm_userquota_key_t_otw_t kw;
    EXPECT_EQ(orv_sm_userquota_key_t_marshall(&ext.ent.key, kw), ORV_E_INVAL);
    orv_sm_userquota_ent_t_otw_t nw;
    EXPECT_EQ(orv_sm_userquota_ent_t_marshall(&ext.ent, nw), ORV_E_INVAL);
    EXPECT_EQ(orv_sm_userquota_ent_ext_t_marshall(&ext, ew), ORV_E_INVAL);
    orv_sm_userquota_info_t_otw_t fw;
    EXPECT_EQ(orv_sm_userquota_info_t_marshall(&info[1], fw), ORV_E_INVAL);
    bytes_t out(ib.size());
    orv_otw_t *o = out.data();
    // The array marshaller leaves written alone when an element fails, so 99 stays. That differs
    // from the size functions, which store 0; a caller must look at the status before using the
    // count.
    size_t written = 99;
    EXPECT_EQ(orv_sm_userquota_info_a_marshall_internal(&ia, &o, out.size(), &written), ORV_E_INVAL);
    EXPECT_EQ(written, 99u);
    orv_sm_userquota_key_t keys[2] = {quota_key(1, 1), ext.ent.key};
    orv_sm_userquota_key_arr_a ka = {2, keys};
    EXPECT_EQ(orv_sm_userquota_key_arr_a_marshall_internal(&ka, &o, out.size(), &written), ORV_E_INVAL);
    EXPECT_EQ(written, 99u);

    /* Received: the second element's identity type patched to 9. */
    ib[4 + 128 + 4 + 3] = 9;
    orv_sm_userquota_info_t back[2];
    orv_sm_userquota_info_a got;
    const orv_otw_t *in = ib.data();
    size_t read = 99, used = 99;
    EXPECT_EQ(orv_sm_userquota_info_a_unmarshall_internal(&in, &got, back, sizeof(back), &read, &used), ORV_E_INVAL);
    EXPECT_EQ(read, 99u);
    EXPECT_EQ(used, 99u);
    EXPECT_EQ(orv_sm_userquota_info_t_unmarshall(ib.data() + 4 + 128, &back[0]), ORV_E_INVAL);
    // The bytes of an info record serve for the entry and the key too, because all three start
    // with the same key and the bad type is met there.
    EXPECT_EQ(orv_sm_userquota_ent_t_unmarshall(ib.data() + 4 + 128, &ext.ent), ORV_E_INVAL);
    EXPECT_EQ(orv_sm_userquota_key_t_unmarshall(ib.data() + 4 + 128, &ext.ent.key), ORV_E_INVAL);
}

TEST(SmTypesWire, MeasuringStopsAtTheEndOfTheReceivedBytes)
{
    orv_sm_failure_report_t r[2];
    memset(r, 0, sizeof(r));
    orv_sm_failure_report_a a = {2, r};
    bytes_t b = encode(&orv_sm_failure_report_a_codec_desc, &a);
    // Two reports take 4 + 2 * 60 = 124 bytes.
    ASSERT_EQ(b.size(), 124u);
    const orv_otw_t *in = b.data();
    /* A failing measurement leaves both outputs 0. */
    struct {
        // An end of 123 cuts the last byte of the second report, and an end of 3 cuts the count
        // itself. A null end turns the check off, so the caller then answers for the count being
        // covered by real bytes. core is counted in native structs and wire in wire bytes.
        const orv_otw_t *end;
        orv_status_t status;
        size_t core, wire;
    } cases[] = {
        {in + 124, ORV_OK, 2 * sizeof(r[0]), 124},
        {in + 123, ORV_E_CODEC_SHORT_DATA, 0, 0},
        {in + 3, ORV_E_CODEC_SHORT_DATA, 0, 0},
        {nullptr, ORV_OK, 2 * sizeof(r[0]), 124},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.end == nullptr ? -1 : (int)(c.end - in));
        size_t core = 99, wire = 99;
        EXPECT_EQ(orv_sm_failure_report_a_get_size_otw_internal(&in, &core, &wire, c.end), c.status);
        EXPECT_EQ(core, c.core);
        EXPECT_EQ(wire, c.wire);
    }
}

/* ---- the reconstruction tree */

struct tree {
    // Each array has one element more than its type's maximum: 1025 entries for 1024, 4 devices
    // for 3, 3 parity groups for 2 and 34 groups for 33. A test can thus raise a count over the
    // limit while the marshaller still reads real memory.
    orv_sm_reconstruct_disk_comp_info_t map[1025];
    orv_uint32_t dev[4] = {7, 8, 9, 10};
    orv_sm_reconstruct_disk_parity_group_info_t pg[3];
    orv_sm_reconstruct_disk_grp_info_t grp[34];
    orv_sm_reconstruct_disk_obj_info_t obj;
    // list, obj, grp and pg hold pointers into the same tree object. A copy of a tree would still
    // point into the original, so it is passed by reference.
    orv_sm_reconstruct_disk_obj_info_a list;

    /* One object, one group, one parity group, 2 map entries, 1 device. */
    tree()
    {
        // The arrays are cleared before they are linked, since a later memset would wipe the
        // counts and pointers. Elements that are not linked stay zero, which makes them valid
        // empty groups when a raised count brings them in.
        memset(map, 0, sizeof(map));
        for (int i = 0; i < 1025; i++)
            map[i].comp_index = (orv_uint16_t)i, map[i].value1 = 0x100 + i;
        memset(pg, 0, sizeof(pg));
        memset(grp, 0, sizeof(grp));
        memset(&obj, 0, sizeof(obj));
        pg[0].map = {2, map};
        pg[0].dev_index = {1, dev};
        grp[0].value1 = 0x21, grp[0].value2 = 0x22;
        grp[0].parity_group_info = {1, pg};
        obj.obj_uniq = 0x0102030405060708ull;
        obj.grp_info = {1, grp};
        obj.layout_hdr.type = 1;
        list = {1, &obj};
    }
};

TEST(SmRepairWire, TheObjectInfoTreeTakesItsDocumentedBytesAndLimitsEveryLevel)
{
    tree t;
    size_t size = 0, core = 0;
    ASSERT_EQ(orv_sm_reconstruct_disk_obj_info_a_get_size(&t.list, &size), ORV_OK);
    // The counted parts end at 68: list count 4, obj_uniq 8, group count 4, two 16-bit values 4,
    // parity group count 4, map 4 + 2 * 16 and devices 4 + 4. The layout header fills the other 20
    // of the 88 bytes.
    EXPECT_EQ(size, 88u);
    bytes_t b = encode(&orv_sm_reconstruct_disk_obj_info_a_codec_desc, &t.list);
    ASSERT_EQ(b.size(), 88u);
    bytes_t want = orv_test::wire()
                       .u32(1)
                       .u64(0x0102030405060708ull)
                       .u32(1)
                       .u16(0x21).u16(0x22)
                       .u32(1)
                       .u32(2).u16(0).zero(6).u64(0x100).u16(1).zero(6).u64(0x101)
                       .u32(1).u32(7);
    // The expected bytes stop where the layout header begins, so the comparison takes that prefix,
    // and of the header only its type is looked at.
    EXPECT_EQ(orv_test::show(bytes_t(b.begin(), b.begin() + want.size())), orv_test::show(want));
    EXPECT_EQ(b[want.size()], 1); /* the layout header's type */
    expect_cuts_short("object info", &orv_sm_reconstruct_disk_obj_info_a_codec_desc, b);

    /* Every level over its maximum, from every size function. */
    struct {
        const char *what, *array;
        // The lambdas capture nothing and so convert to plain function pointers. Each raises a
        // single count and leaves the rest of the tree valid, so the logged name can only come
        // from that array.
        void (*spoil)(tree &);
        unsigned count, max;
    } cases[] = {
        {"1025 map entries", "orv_sm_reconstruct_disk_comp_info_a", [](tree &x) { x.pg[0].map.size = 1025; }, 1025,
         1024},
        {"4 device indexes", "orv_sm_reconstruct_disk_dev_index_a", [](tree &x) { x.pg[0].dev_index.size = 4; }, 4, 3},
        {"3 parity groups", "orv_sm_reconstruct_disk_parity_group_info_a",
         [](tree &x) { x.grp[0].parity_group_info.size = 3; }, 3, 2},
        {"34 groups", "orv_sm_reconstruct_disk_grp_info_a", [](tree &x) { x.obj.grp_info.size = 34; }, 34, 33},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case keeps the count spoiled by one case out of the next.
        tree bad;
        c.spoil(bad);
        /* The wire form, written by the unchecked marshaller. */
        bytes_t wire(2 * 1024 * 1024);
        orv_otw_t *o = wire.data();
        size_t written = 0;
        ASSERT_EQ(orv_sm_reconstruct_disk_obj_info_a_marshall_internal(&bad.list, &o, wire.size(), &written), ORV_OK);
        // The buffer is cut to the bytes written, so that in + wire.size() is the true end of the
        // message and the failure cannot come from the end check.
        wire.resize(written);
        orv_test_log_capture log;
        EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_get_size(&bad.list, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_get_size_core(&bad.list, &core), ORV_E_CODEC_ARRAY_MAX);
        const orv_otw_t *in = wire.data();
        size_t w = 0;
        EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_get_size_otw_internal(&in, &core, &w, in + wire.size()),
                  ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_get_size_otw_only_internal(&in, &w, nullptr),
                  ORV_E_CODEC_ARRAY_MAX);
        std::string name = c.array;
        // The list itself holds one object, well within its limit. The line names the inner
        // array's own function, which shows that the outer size functions measure by calling the
        // inner ones and pass their status up.
        for (const char *fn : {"_get_size", "_get_size_core", "_get_size_otw_internal", "_get_size_otw_only_internal"})
            EXPECT_TRUE(log.syslog_has(limit_line((name + fn).c_str(), c.count, c.max))) << name + fn;
    }

    /* An unknown layout type fails the whole list both ways. */
    t.obj.layout_hdr.type = 0xee;
    bytes_t out(88);
    orv_otw_t *o = out.data();
    size_t written = 0;
    EXPECT_EQ(orv_sm_reconstruct_disk_obj_info_a_marshall_internal(&t.list, &o, out.size(), &written),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    // 68 is where the layout header starts, and its first byte is the type.
    b[68] = 0xee;
    orv_test::scratch back(sizeof(orv_sm_reconstruct_disk_obj_info_a));
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(decode(&orv_sm_reconstruct_disk_obj_info_a_codec_desc, b, back, &block, &block_size),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    // A failed decode hands out no block, so there is nothing to free on this path.
    EXPECT_EQ(block, nullptr);
}

TEST(SmRepairWire, AnUnmarshalledTreeLaysItsBlockOutInPreOrder)
{
    tree t;
    /* Two objects; the first with two groups, its second group with two
     * parity groups. */
    orv_sm_reconstruct_disk_obj_info_t objs[2];
    // Both objects and their groups share the native arrays of t, which works because encoding
    // only reads them. On the wire each use is written out in full, so the decoded tree has its
    // own copy for every place.
    objs[0] = t.obj, objs[1] = t.obj;
    t.grp[1] = t.grp[0];
    t.pg[1] = t.pg[0];
    t.pg[1].map.size = 3;
    t.grp[1].parity_group_info = {2, t.pg};
    objs[0].grp_info = {2, t.grp};
    t.list = {2, objs};
    bytes_t b = encode(&orv_sm_reconstruct_disk_obj_info_a_codec_desc, &t.list);
    const orv_otw_t *in = b.data();
    size_t core = 0, wire = 0;
    // The block size comes from measuring the wire form, and unmarshalling gets exactly that size.
    // used must equal core at the end: the two functions have to add up the same parts.
    ASSERT_EQ(orv_sm_reconstruct_disk_obj_info_a_get_size_otw_internal(&in, &core, &wire, in + b.size()), ORV_OK);
    EXPECT_EQ(wire, b.size());
    // The block is made of 64-bit words so that it is aligned for the structs placed in it; the
    // extra word covers the rounding of core / 8.
    std::vector<orv_uint64_t> block(core / 8 + 1);
    orv_sm_reconstruct_disk_obj_info_a got;
    size_t read = 0, used = 0;
    ASSERT_EQ(orv_sm_reconstruct_disk_obj_info_a_unmarshall_internal(&in, &got, block.data(), core, &read, &used),
              ORV_OK);
    EXPECT_EQ(used, core);
    /* Every part lies after the one before it, in pre-order. */
    std::vector<const void *> order = {got.data};
    const orv_sm_reconstruct_disk_obj_info_t *o = got.data;
    for (orv_rpc_arrdim_t i = 0; i < got.size; i++) {
        order.push_back(o[i].grp_info.data);
        for (orv_rpc_arrdim_t g = 0; g < o[i].grp_info.size; g++) {
            const auto &gi = o[i].grp_info.data[g];
            order.push_back(gi.parity_group_info.data);
            for (orv_rpc_arrdim_t p = 0; p < gi.parity_group_info.size; p++) {
                order.push_back(gi.parity_group_info.data[p].map.data);
                order.push_back(gi.parity_group_info.data[p].dev_index.data);
            }
        }
    }
    const char *prev = (const char *)block.data();
    EXPECT_EQ(order[0], (const void *)prev);
    for (size_t i = 1; i < order.size(); i++) {
        // Strictly rising pointers hold because no array in this tree is empty. An empty array
        // takes no room, so its pointer could equal that of the next part.
        EXPECT_GT((const char *)order[i], prev) << i;
        prev = (const char *)order[i];
    }
    EXPECT_LT(prev, (const char *)block.data() + core);
    EXPECT_EQ(o[0].grp_info.data[1].parity_group_info.data[1].map.size, 3u);
    // The third map entry exists in pg[1] alone, whose count was raised to 3, and carries 0x100 +
    // 2. It shows that the two parity groups were not mixed up.
    EXPECT_EQ(o[0].grp_info.data[1].parity_group_info.data[1].map.data[2].value1, 0x102u);
    EXPECT_EQ(o[1].grp_info.data[0].parity_group_info.data[0].dev_index.data[0], 7u);
}

TEST(SmRepairWire, ParityComponentsAndBatchesTakeTheirDocumentedBytes)
{
    orv_uint8_t data[5] = {1, 2, 3, 4, 5};
    orv_sm_report_parity_comp_t pc;
    memset(&pc, 0xff, sizeof(pc));
    pc.value1 = 0x11, pc.value2 = 0x12, pc.value3 = 0x13, pc.data = {5, data};
    bytes_t b = encode(&orv_sm_report_parity_comp_t_codec_desc, &pc);
    // value1 takes 8 bytes, value2 4, then 4 zeros, value3 8 and the data count 4. That makes 28,
    // and 5 data bytes with 3 of padding give 36.
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(at(b, 8, 4), 0x12u);
    EXPECT_TRUE(zeros(b, 12, 15));
    EXPECT_EQ(at(b, 16, 8), 0x13u);
    EXPECT_EQ(at(b, 24, 4), 5u);
    EXPECT_TRUE(zeros(b, 33, 35));

    orv_sm_reconstruct_batch_t batch;
    memset(&batch, 0, sizeof(batch));
    batch.value3 = 0x33;
    b = encode(&orv_sm_reconstruct_batch_t_codec_desc, &batch);
    // The three values take 8 + 4 + 4 bytes and the empty object list adds its count of 4, which
    // makes 20.
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(at(b, 12, 4), 0x33u);

    orv_sm_reconstruct_disk_comp_info_t ci;
    // Both records are filled with 0xff first, so the zeros after the 2-byte comp_index and after
    // the 4-byte status must come from the marshaller and not from memory.
    memset(&ci, 0xff, sizeof(ci));
    ci.comp_index = 0x0102, ci.value1 = 3;
    orv_sm_reconstruct_disk_comp_info_t_otw_t cw;
    orv_sm_reconstruct_disk_comp_info_t_marshall(&ci, cw);
    EXPECT_EQ(orv_test::dump(cw, 16), "02 01 00 00 00 00 00 00 03 00 00 00 00 00 00 00 ");
    orv_sm_reconstruct_scheduler_done_obj_status_t ds;
    memset(&ds, 0xff, sizeof(ds));
    ds.status = 1, ds.value1 = 2;
    orv_sm_reconstruct_scheduler_done_obj_status_t_otw_t dw;
    orv_sm_reconstruct_scheduler_done_obj_status_t_marshall(&ds, dw);
    EXPECT_EQ(orv_test::dump(dw, 16), "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 ");
    static_assert(sizeof(orv_sm_reconstruct_obj_status_t_otw_t) == 24);
}

/* ---- administration command and response */

TEST(SmAdminTypesWire, CommandsAndResponsesTakeTheirArmsBytes)
{
    orv_uint8_t text[5] = {'h', 'e', 'l', 'l', 'o'};
    orv_stor_dev_id_t ids[3] = {1, 2, 3};
    // wire includes the 4-byte code, and core is the block needed for decoded arrays. Response 1
    // takes 4 + 4 + 5 + 3 = 16 bytes on the wire but 5 in the block, as padding is not stored.
    // Response 34 takes 4 + 4 + 24 + 4 = 36 and a block of 3 * 8 = 24.
    struct {
        const char *what;
        bool response;
        orv_uint32_t code;
        size_t wire, core;
    } cases[] = {
        {"command 0", false, 0, 12, 0},     {"command 1", false, 1, 8, 0},
        {"command 12", false, 12, 68, 0},   {"command 18", false, 18, 40, 0},
        {"command 20", false, 20, 56, 0},   {"command 25", false, 25, 92, 0},
        {"command 31", false, 31, 32, 0},   {"command 33", false, 33, 12, 0},
        {"command 15", false, 15, 8, 0},    {"response 0", true, 0, 12, 0},
        {"response 20", true, 20, 8, 0},    {"response 1", true, 1, 16, 5},
        {"response 5", true, 5, 28, 0},     {"response 17", true, 17, 16, 0},
        {"response 33", true, 33, 28, 0},   {"response 34", true, 34, 36, 24},
        {"response 32", true, 32, 32, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        orv_sm_admin_cmd_t cmd;
        orv_sm_admin_response_t res;
        memset(&cmd, 0, sizeof(cmd));
        memset(&res, 0, sizeof(res));
        cmd.type = res.type = c.code;
        // value64 shares the start of the union with the other arms. For code 33 an array count
        // lies there, and a large number would be taken for a list length, so these two codes keep
        // their zeros.
        if (c.code != 15 && c.code != 33)
            cmd.u.value64 = 0x0102030405060708ull;
        if (c.code == 20) {
            // The type is set after value64, whose write can overlap it. It has to be a known
            // identity type, or the marshaller would return ORV_E_INVAL.
            cmd.u.userquota_refresh.args.identity.type = ORV_IDENTITY_TYPE_UID;
            cmd.u.userquota_refresh.args.value8_4 = 0x44;
        }
        if (c.code == 1)
            res.u.string = {5, text};
        else if (c.code == 34)
            res.u.dev_id_set = {{3, ids}, 9};
        else
            res.u.value64 = 0x1112131415161718ull;
        const orv_codec_desc_t *desc = c.response ? &orv_sm_admin_response_t_codec_desc : &orv_sm_admin_cmd_t_codec_desc;
        const void *v = c.response ? (const void *)&res : (const void *)&cmd;
        bytes_t b = encode(desc, v);
        ASSERT_EQ(b.size(), c.wire);
        size_t core = 99;
        EXPECT_EQ(desc->get_size_core(v, &core), ORV_OK);
        EXPECT_EQ(core, c.core);
        EXPECT_EQ(at(b, 0, 4), c.code);
        if (!c.response && c.code == 0) {
            EXPECT_EQ(at(b, 4, 8), 0x0102030405060708ull);
        }
        if (!c.response && c.code == 20) {
            // value8_4 is the last field of command 20 at offset 51, and 4 zero bytes after it
            // complete the 56.
            EXPECT_EQ(b[51], 0x44);
            EXPECT_TRUE(zeros(b, 52, 55));
        }
        if (c.response && c.code == 34) {
            EXPECT_EQ(at(b, 4, 4), 3u);
            // The third id lies at 4 + 4 + 2 * 8 = 24, and the value after the array follows at
            // 32.
            EXPECT_EQ(at(b, 24, 8), 3u);
            EXPECT_EQ(at(b, 32, 4), 9u);
        }
        if (c.response && c.code == 1) {
            // The string's 5 characters are at 8 to 12, and zeros fill up to 16.
            EXPECT_TRUE(zeros(b, 13, 15));
        }
        expect_cuts_short(c.what, desc, b);
        orv_test::scratch out(desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        const orv_otw_t *in = b.data();
        size_t read = 0;
        ASSERT_EQ(orv_codec_decode(desc, in, in + b.size(), out.get(), &block, &block_size, &read), ORV_OK);
        EXPECT_EQ(read, c.wire);
        EXPECT_EQ(block_size, c.core);
        // The decoded value is encoded again and the bytes are compared, because memory comparison
        // would fail on pointers and padding.
        EXPECT_EQ(orv_test::show(encode(desc, out.get())), orv_test::show(b));
        // A value without arrays gets no block. The block is freed after the last use of out,
        // whose pointers lead into it.
        if (block != nullptr)
            orv_free(block, block_size, orv_codec_pool(desc));
    }
}

TEST(SmAdminTypesWire, UnknownCodesAndShortDataAreRefused)
{
    orv_sm_admin_cmd_t cmd;
    memset(&cmd, 0, sizeof(cmd));
    // 38 is the first code past the known ones, which run from 0 to 37 as the random test below
    // draws them; 0xffffffff is the other extreme.
    for (orv_uint32_t code : {38u, 0xffffffffu}) {
        SCOPED_TRACE(code);
        cmd.type = code;
        size_t size = 99, core = 99, wire = 99;
        EXPECT_EQ(orv_sm_admin_cmd_t_get_size(&cmd, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(orv_sm_admin_cmd_t_get_size_core(&cmd, &core), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(core, 0u);
        bytes_t out(16, 0xcc);
        orv_otw_t *o = out.data();
        EXPECT_EQ(orv_sm_admin_cmd_t_marshall_internal(&cmd, &o, out.size(), nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
        // The marshaller writes the code before it finds that no arm belongs to it, and then
        // stops: bytes 0 to 3 hold the code and byte 4 is still 0xcc. Those bytes then serve as
        // the received message for the calls below.
        EXPECT_EQ(at(out, 0, 4), code);
        EXPECT_EQ(out[4], 0xcc);
        const orv_otw_t *in = out.data();
        EXPECT_EQ(orv_sm_admin_cmd_t_get_size_otw_internal(&in, &core, &wire, in + out.size()),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(orv_sm_admin_cmd_t_get_size_otw_only_internal(&in, &wire, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
        orv_sm_admin_cmd_t back;
        // No block is needed here, since the code is refused before an arm is decoded.
        EXPECT_EQ(orv_sm_admin_cmd_t_unmarshall_internal(&in, &back, nullptr, 0, nullptr, nullptr),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        orv_sm_admin_response_t res;
        memset(&res, 0, sizeof(res));
        res.type = code;
        EXPECT_EQ(orv_sm_admin_response_t_get_size(&res, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    }

    /* Response 5 measured against its end. */
    orv_sm_admin_response_t res;
    memset(&res, 0, sizeof(res));
    res.type = 5;
    bytes_t b = encode(&orv_sm_admin_response_t_codec_desc, &res);
    ASSERT_EQ(b.size(), 28u);
    const orv_otw_t *in = b.data();
    size_t core = 99, wire = 99;
    // One byte short gives 0 for wire, and the exact end gives 28. The end is thus one past the
    // last byte, and reaching it is allowed.
    EXPECT_EQ(orv_sm_admin_response_t_get_size_otw_internal(&in, &core, &wire, in + 27), ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(wire, 0u);
    EXPECT_EQ(orv_sm_admin_response_t_get_size_otw_internal(&in, &core, &wire, in + 28), ORV_OK);
    EXPECT_EQ(wire, 28u);
    EXPECT_EQ(core, 0u);

    /* Command 20 carries the identity's status both ways. */
    memset(&cmd, 0, sizeof(cmd));
    cmd.type = 20;
    cmd.u.userquota_refresh.args.identity.type = ORV_IDENTITY_TYPE_UID;
    b = encode(&orv_sm_admin_cmd_t_codec_desc, &cmd);
    ASSERT_EQ(b.size(), 56u);
    orv_test_log_capture quiet;
    cmd.u.userquota_refresh.args.identity.type = (orv_identity_type_t)9;
    size_t size = 0;
    // Measuring succeeds even with identity type 9, because the size does not depend on it. The
    // marshaller is the one that refuses, so a good size does not mean that the command can be
    // encoded.
    ASSERT_EQ(orv_sm_admin_cmd_t_get_size(&cmd, &size), ORV_OK);
    bytes_t out(size);
    orv_otw_t *o = out.data();
    EXPECT_EQ(orv_sm_admin_cmd_t_marshall_internal(&cmd, &o, out.size(), nullptr), ORV_E_INVAL);
    // The code takes 4 bytes and value32 another 4, so the identity type starts at 8, and in
    // network order its low byte is at 11.
    b[8 + 3] = 9;
    in = b.data();
    orv_sm_admin_cmd_t back;
    EXPECT_EQ(orv_sm_admin_cmd_t_unmarshall_internal(&in, &back, nullptr, 0, nullptr, nullptr), ORV_E_INVAL);

    /* The sets' arrays keep their own limits. */
    orv_test_log_capture log;
    // As the pointers are null, the limit has to be met before an element is touched. The log
    // names the inner array's function and not the set's, since the set leaves the check to its
    // array.
    orv_sm_admin_dev_id_set_t ds = {{10241, nullptr}, 0};
    EXPECT_EQ(orv_sm_admin_dev_id_set_t_get_size_core(&ds, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_TRUE(log.syslog_has(limit_line("orv_stor_dev_id_a_get_size_core", 10241, 10240)));
    orv_sm_admin_zombie_info_set_t zs = {{1025, nullptr}, 0};
    EXPECT_EQ(orv_sm_admin_zombie_info_set_t_get_size_core(&zs, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_TRUE(log.syslog_has(limit_line("orv_zombie_info_a_get_size_core", 1025, 1024)));
}

/* ---- round trips over random shapes */

struct rng {
    // The state must start at a nonzero value: the xors and shifts turn 0 into 0 for ever. The
    // same seed gives the same sequence, so a failing shape comes back on the next run.
    orv_uint64_t s;
    orv_uint64_t next()
    {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    }
    // n must not be 0. The result lies between 0 and n - 1.
    orv_uint32_t below(orv_uint32_t n) { return (orv_uint32_t)(next() % n); }
    template <typename T>
    void fill(T *p, size_t n = 1)
    {
        orv_uint8_t *b = (orv_uint8_t *)p;
        for (size_t i = 0; i < n * sizeof(T); i++)
            b[i] = (orv_uint8_t)next();
    }
};

/* Storage for the parts of one random value. */
struct arena {
    // Adding a part can move the outer vector, but the inner vectors keep their heap buffers when
    // moved, so pointers given out earlier stay valid until the arena goes away.
    std::vector<std::vector<orv_uint64_t>> parts;
    template <typename T>
    T *get(size_t n)
    {
        // The words of 8 bytes give the alignment that the structs need. The extra word covers the
        // rounding and makes the part nonempty for n = 0: five 16-bit values take 10 / 8 + 1 = 2
        // words.
        parts.emplace_back(n * sizeof(T) / 8 + 1, 0);
        return (T *)parts.back().data();
    }
    /* A counted array of n zeroed elements. */
    template <typename A>
    void shape(A &arr, orv_rpc_arrdim_t n)
    {
        arr.size = n;
        arr.data = get<std::remove_pointer_t<decltype(arr.data)>>(n);
    }
};

/* Encode, decode into one block, encode again: the same bytes and, where
 * the type compares, the same value; every cut is refused with 2306. */
void expect_round_trip(const char *what, const orv_codec_desc_t *desc, const void *value)
{
    SCOPED_TRACE(what);
    bytes_t b = encode(desc, value);
    // ASSERT leaves this helper but not the test that called it, so the test goes on with its next
    // value.
    ASSERT_FALSE(b.empty());
    orv_test::scratch out(desc->mem_size);
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(desc, b, out, &block, &block_size), ORV_OK);
    // Where otw_size is 0, the block that decoding allocated must have exactly the size that
    // get_size_core works out from the native value.
    if (desc->otw_size == 0) {
        size_t core = 0;
        EXPECT_EQ(desc->get_size_core(value, &core), ORV_OK);
        EXPECT_EQ(core, block_size);
    }
    EXPECT_EQ(orv_test::show(encode(desc, out.get())), orv_test::show(b));
    if (desc->cmp_full != nullptr) {
        // cmp starts at 7, so a comparison that returns ORV_OK without storing a result fails.
        int cmp = 7;
        EXPECT_EQ(desc->cmp_full(value, out.get(), &cmp, nullptr, 0), ORV_OK);
        EXPECT_EQ(cmp, 0);
    }
    if (block != nullptr)
        orv_free(block, block_size, orv_codec_pool(desc));
    if (b.size() <= 2048)
        expect_cuts_short(what, desc, b);
}

void random_obj_id(rng &r, orv_stor_obj_id_t *id)
{
    // Clearing the whole struct first gives the bytes that no field covers a fixed value.
    memset(id, 0, sizeof(*id));
    id->dev_id = r.next(), id->obj_id = r.next(), id->grp_id = (orv_uint32_t)r.next();
}

void random_key(rng &r, orv_sm_userquota_key_t *k)
{
    memset(k, 0, sizeof(*k));
    k->grp_id = (orv_uint32_t)r.next();
    // The type is drawn from the two kinds used here, because an unknown one would make the
    // marshaller return ORV_E_INVAL. The number goes in through uid in both cases, as the kinds
    // share the union.
    k->ident.type = r.below(2) ? ORV_IDENTITY_TYPE_UID : ORV_IDENTITY_TYPE_GID;
    k->ident.u.uid = (orv_uint32_t)r.next();
}

TEST(SmTypesWire, RandomShapesOfEveryTypeRoundTrip)
{
    // The fixed seed makes all six rounds repeatable. Adding or removing a draw shifts the
    // sequence and so changes the shapes of everything after it.
    rng r{0x9e3779b97f4a7c15ull};
    for (int round = 0; round < 6; round++) {
        // The arrays of a round live in this arena, so it has to outlast the values that point
        // into it.
        arena a;
        // The maximum is included: n(5) gives 0 to 5, so empty arrays come up as well.
        auto n = [&](orv_uint32_t max) { return r.below(max + 1); };

        orv_sm_set_dev_weight_status_a ws;
        a.shape(ws, n(5));
        for (orv_rpc_arrdim_t i = 0; i < ws.size; i++)
            ws.data[i].dev_id = r.next(), ws.data[i].status = (orv_uint32_t)r.next();
        expect_round_trip("weight status", &orv_sm_set_dev_weight_status_a_codec_desc, &ws);

        orv_sm_failure_report_a fr;
        a.shape(fr, n(4));
        for (orv_rpc_arrdim_t i = 0; i < fr.size; i++) {
            auto &f = fr.data[i];
            random_obj_id(r, &f.obj_id);
            f.op = (orv_uint16_t)r.next(), f.dir = (orv_uint8_t)r.next(), f.offset = r.next();
            f.length = r.next(), f.cap_offset = r.next(), f.cap_length = r.next(), f.error = (orv_status_t)r.next();
        }
        expect_round_trip("failure reports", &orv_sm_failure_report_a_codec_desc, &fr);

        orv_sm_simple_iobuf_t io;
        a.shape(io, n(9));
        r.fill(io.data, io.size);
        expect_round_trip("iobuf", &orv_sm_simple_iobuf_t_codec_desc, &io);

        orv_sm_obj_list_uniq_a uq;
        a.shape(uq, n(5));
        r.fill(uq.data, uq.size);
        expect_round_trip("uniq list", &orv_sm_obj_list_uniq_a_codec_desc, &uq);
        orv_sm_obj_list_share_count_a sc;
        a.shape(sc, n(7));
        r.fill(sc.data, sc.size);
        expect_round_trip("share counts", &orv_sm_obj_list_share_count_a_codec_desc, &sc);
        orv_sm_obj_list_num_obj_a no;
        a.shape(no, n(7));
        r.fill(no.data, no.size);
        expect_round_trip("object counts", &orv_sm_obj_list_num_obj_a_codec_desc, &no);

        orv_sm_cap_spec_t cs;
        memset(&cs, 0, sizeof(cs));
        random_obj_id(r, &cs.obj_id);
        // attr_spec is left zero on purpose, because a random attribute type would mostly be
        // unknown and the record would be refused.
        cs.obj_create_time = {(orv_uint32_t)r.next(), 5}, cs.key_type = (orv_uint8_t)r.next();
        cs.value1 = (orv_uint16_t)r.next(), cs.value2 = r.next(), cs.action_mask = (orv_uint32_t)r.next();
        cs.value3 = r.next(), cs.expiration_time = {6, (orv_uint32_t)r.next()}, cs.offset = r.next();
        cs.length = r.next();
        expect_round_trip("cap spec", &orv_sm_cap_spec_t_codec_desc, &cs);

        orv_sm_release_caps_cap_id_t id;
        memset(&id, 0, sizeof(id));
        // below(3) stays within the types 0, 1 and 2; type 3 is refused by the codec.
        id.type = (orv_uint8_t)r.below(3);
        if (id.type == 1)
            id.u.handle = r.next();
        else
            id.u.none = (orv_uint32_t)r.next();
        expect_round_trip("cap id", &orv_sm_release_caps_cap_id_t_codec_desc, &id);

        orv_sm_get_caps_current_attrs_t ca;
        memset(&ca, 0, sizeof(ca));
        ca.rsrc_length = r.next(), ca.rsrc_capacity_used = r.next(), ca.sec_cap_ver = r.next();
        ca.time_data_mod = {1, 2}, ca.time_attr_mod = {3, (orv_uint32_t)r.next()};
        expect_round_trip("current attrs", &orv_sm_get_caps_current_attrs_t_codec_desc, &ca);
        orv_sm_release_caps_new_attrs_t na;
        memset(&na, 0, sizeof(na));
        na.flags = (orv_uint32_t)r.next(), na.off_plus_len = r.next(), na.fm_cap_ver_obsolete = r.next();
        expect_round_trip("new attrs", &orv_sm_release_caps_new_attrs_t_codec_desc, &na);

        orv_sm_userquota_ent_ext_t ext;
        memset(&ext, 0, sizeof(ext));
        random_key(r, &ext.ent.key);
        ext.ent.cap_used = r.next(), ext.ent.num_files = r.next(), ext.ent.flags = (orv_uint16_t)r.next();
        ext.ent.rec_idx = (orv_uint16_t)r.next(), ext.value1 = r.next();
        expect_round_trip("quota entry", &orv_sm_userquota_ent_t_codec_desc, &ext.ent);
        expect_round_trip("quota entry ext", &orv_sm_userquota_ent_ext_t_codec_desc, &ext);

        orv_sm_userquota_info_a qi;
        a.shape(qi, n(3));
        for (orv_rpc_arrdim_t i = 0; i < qi.size; i++) {
            random_key(r, &qi.data[i].key);
            qi.data[i].cap_used = r.next(), qi.data[i].equiv_idx = (orv_uint32_t)r.next();
            qi.data[i].flags = (orv_uint16_t)r.next(), qi.data[i].mod_db_serial = {1, (orv_uint32_t)r.next()};
            qi.data[i].limits.hard_quota_files = r.next();
        }
        expect_round_trip("quota infos", &orv_sm_userquota_info_a_codec_desc, &qi);
        orv_sm_userquota_key_arr_a qk;
        a.shape(qk, n(3));
        for (orv_rpc_arrdim_t i = 0; i < qk.size; i++)
            random_key(r, &qk.data[i]);
        expect_round_trip("quota keys", &orv_sm_userquota_key_arr_a_codec_desc, &qk);

        orv_sm_userquota_set_one_a so;
        a.shape(so, n(3));
        for (orv_rpc_arrdim_t i = 0; i < so.size; i++) {
            auto &s = so.data[i];
            random_key(r, &s.set_one.key);
            s.set_one.update = 0x30000000, s.set_one.flags = (orv_uint32_t)r.next();
            // The element itself holds a counted array, so it needs its own part of the arena. s
            // stays valid while that part is added.
            a.shape(s.set_one.email_info, n(6));
            r.fill(s.set_one.email_info.data, s.set_one.email_info.size);
            s.cap_used = r.next(), s.num_files = r.next();
        }
        expect_round_trip("quota sets", &orv_sm_userquota_set_one_a_codec_desc, &so);
        // The array can be empty, and then there is no first element to encode on its own.
        if (so.size != 0)
            expect_round_trip("quota set", &orv_sm_userquota_set_one_t_codec_desc, &so.data[0]);

        /* Repair records. */
        orv_sm_reconstruct_obj_id_a oi;
        a.shape(oi, n(3));
        for (orv_rpc_arrdim_t i = 0; i < oi.size; i++)
            random_obj_id(r, &oi.data[i]);
        expect_round_trip("object ids", &orv_sm_reconstruct_obj_id_a_codec_desc, &oi);
        // The batch list borrows the elements of oi instead of drawing new ones; encoding reads
        // them without changing them.
        orv_sm_reconstruct_batch_objs_a bo = {oi.size, oi.data};
        expect_round_trip("batch objects", &orv_sm_reconstruct_batch_objs_a_codec_desc, &bo);
        orv_sm_reconstruct_obj_status_a os;
        a.shape(os, n(3));
        for (orv_rpc_arrdim_t i = 0; i < os.size; i++)
            os.data[i].status = (orv_uint32_t)r.next(), random_obj_id(r, &os.data[i].obj_id);
        expect_round_trip("object statuses", &orv_sm_reconstruct_obj_status_a_codec_desc, &os);
        orv_sm_reconstruct_scheduler_done_obj_status_a dn;
        a.shape(dn, n(3));
        for (orv_rpc_arrdim_t i = 0; i < dn.size; i++)
            dn.data[i].status = (orv_uint32_t)r.next(), dn.data[i].value1 = r.next();
        expect_round_trip("done list", &orv_sm_reconstruct_scheduler_done_obj_status_a_codec_desc, &dn);
        orv_sm_reconstruct_disk_grp_id_a gi;
        a.shape(gi, n(4));
        r.fill(gi.data, gi.size);
        expect_round_trip("group ids", &orv_sm_reconstruct_disk_grp_id_a_codec_desc, &gi);

        orv_sm_reconstruct_disk_obj_info_a ol;
        a.shape(ol, n(2));
        for (orv_rpc_arrdim_t i = 0; i < ol.size; i++) {
            auto &o = ol.data[i];
            o.obj_uniq = r.next();
            o.layout_hdr.type = 0;
            a.shape(o.grp_info, n(2));
            for (orv_rpc_arrdim_t g = 0; g < o.grp_info.size; g++) {
                auto &gr = o.grp_info.data[g];
                gr.value1 = (orv_uint16_t)r.next(), gr.value2 = (orv_uint16_t)r.next();
                // The random counts stay within the limits: up to 2 parity groups, which is the
                // maximum, up to 3 devices, also the maximum, and up to 3 of the 1024 map entries.
                a.shape(gr.parity_group_info, n(2));
                for (orv_rpc_arrdim_t p = 0; p < gr.parity_group_info.size; p++) {
                    auto &pg = gr.parity_group_info.data[p];
                    a.shape(pg.map, n(3));
                    for (orv_rpc_arrdim_t m = 0; m < pg.map.size; m++)
                        pg.map.data[m].comp_index = (orv_uint16_t)r.next(), pg.map.data[m].value1 = r.next();
                    a.shape(pg.dev_index, n(3));
                    r.fill(pg.dev_index.data, pg.dev_index.size);
                }
            }
        }
        expect_round_trip("object infos", &orv_sm_reconstruct_disk_obj_info_a_codec_desc, &ol);

        orv_sm_report_parity_comp_a pc;
        a.shape(pc, n(3));
        for (orv_rpc_arrdim_t i = 0; i < pc.size; i++) {
            auto &c = pc.data[i];
            c.value1 = r.next(), c.value2 = (orv_uint32_t)r.next(), c.value3 = r.next();
            a.shape(c.data, n(7));
            r.fill(c.data.data, c.data.size);
        }
        expect_round_trip("parity components", &orv_sm_report_parity_comp_a_codec_desc, &pc);

        orv_sm_reconstruct_batch_a ba;
        a.shape(ba, n(2));
        for (orv_rpc_arrdim_t i = 0; i < ba.size; i++) {
            auto &bt = ba.data[i];
            bt.value1 = r.next(), bt.value2 = (orv_uint32_t)r.next(), bt.value3 = (orv_uint32_t)r.next();
            // The batches share the ids of oi, so oi must not be changed before they are encoded.
            // Each batch still writes its own copy to the wire.
            bt.objs = {oi.size, oi.data};
        }
        expect_round_trip("batches", &orv_sm_reconstruct_batch_a_codec_desc, &ba);

        /* Administration: a random code of each union. */
        orv_sm_admin_response_t res;
        memset(&res, 0, sizeof(res));
        res.type = r.below(38);
        orv_uint8_t *text = a.get<orv_uint8_t>(8);
        r.fill(text, 8);
        orv_stor_dev_id_t *ids = a.get<orv_stor_dev_id_t>(4);
        r.fill(ids, 4);
        // Arms with arrays or inner types are built by hand, as random bytes there would act as a
        // count, a pointer or an unknown type. The default case puts 8 random bytes in value64 and
        // leaves the rest of the union zero.
        switch (res.type) {
        case 1: case 4: case 8: case 10: case 11: case 12: case 13: case 14: case 23: case 24: case 30: case 35:
            res.u.string = {n(8), text};
            break;
        case 7: case 19:
            res.u.variable_value.type = 2, res.u.variable_value.u.value32 = (orv_uint32_t)r.next();
            break;
        case 34:
            // ids holds 4 elements and n(4) gives at most 4, so the count stays within the
            // storage.
            res.u.dev_id_set = {{n(4), ids}, (orv_uint32_t)r.next()};
            break;
        case 17:
            res.u.dev_table_info.value8_1 = 1;
            break;
        case 18: case 25: case 26: case 27: case 28:
            break; /* zeroed fixed records */
        default:
            r.fill(&res.u.value64);
        }
        expect_round_trip("response", &orv_sm_admin_response_t_codec_desc, &res);

        orv_sm_admin_cmd_t cmd;
        memset(&cmd, 0, sizeof(cmd));
        cmd.type = r.below(38);
        orv_zombie_info_t *z = a.get<orv_zombie_info_t>(2);
        switch (cmd.type) {
        // These commands keep the zeros from memset, so their counts are 0 and no data pointer is
        // followed.
        case 7: case 15: case 19:
            break; /* empty names and lists */
        case 20:
            // The zeroed identity has no valid type yet, so one is set; the number stays 0.
            cmd.u.userquota_refresh.args.identity.type = ORV_IDENTITY_TYPE_GID;
            cmd.u.userquota_refresh.args.value32 = (orv_uint32_t)r.next();
            break;
        case 33:
            // Both elements are filled before the count is drawn, so whichever count comes up, 0
            // to 2, covers written elements.
            r.fill(z, 2);
            cmd.u.zombie_info = {{n(2), z}, (orv_uint32_t)r.next()};
            break;
        case 12: case 13: case 14: case 18: case 25: case 26: case 27: case 28: case 31:
            break; /* zeroed fixed records */
        default:
            r.fill(&cmd.u.value64);
        }
        expect_round_trip("command", &orv_sm_admin_cmd_t_codec_desc, &cmd);
    }
}

} // namespace orv_sm_types_marshall_test
