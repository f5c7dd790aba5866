/* The consensus protocol's records: golden sizes and offsets of the base,
 * client-operation and inter-manager records, the limits of their arrays
 * (the fault-injection majority set through every size function), the
 * decree union's tags, and replies cut at every byte. */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "net/orv_net_addr_offrev.h"
#include "ptp/orv_ptp_base_types_marshal_wire.h"
#include "ptp/orv_ptp_external_marshal_wire.h"
#include "ptp/orv_ptp_internal_marshal_wire.h"
#include "ptp/orv_ptp_stats_marshall_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace orv_ptp_records_test {

using orv_test::bytes_t;

using orv_test::expect_cuts_short;

bytes_t encode(const orv_codec_desc_t *desc, const void *value) { return orv_test::encoded(desc, value); }
orv_uint64_t at(const bytes_t &b, size_t off, size_t width) { return orv_test::le_at(b, off, width); }
// The callers give both ends as inclusive offsets: zeros(b, 13, 15) is meant for the three bytes
// 13, 14 and 15.
bool zeros(const bytes_t &b, size_t from, size_t to) { return orv_test::zero_run(b, from, to); }

orv_net_addr_t ipv4(orv_uint32_t a, orv_uint16_t port)
{
    orv_net_addr_t n;
    // Clearing the whole struct first leaves the union bytes that an IPv4 address does not use at
    // zero.
    memset(&n, 0, sizeof(n));
    n.type = ORV_NET_ADDR_TYPE_IPV4, n.u.ipv4.addr = a, n.u.ipv4.port = port;
    return n;
}

TEST(PtpBaseRecords, NodeIdsDecreesAndVotesHaveTheirDocumentedSizes)
{
    orv_ptp_node_id_wire_t id;
    memset(&id, 0, sizeof(id));
    id.mgr_id = 0x0100000000000005ull, id.extra = 0x77;
    bytes_t b = encode(&orv_ptp_node_id_wire_t_codec_desc, &id);
    // With no addresses the record is 48 bytes: the address count sits at 40 and extra at 44. Each
    // IPv4 address adds 12 bytes between the two, which the replication set test relies on.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(at(b, 32, 8), id.mgr_id);
    EXPECT_EQ(at(b, 40, 4), 0u);
    EXPECT_EQ(at(b, 44, 4), 0x77u);

    /* An application decree of 5 bytes: type, count, bytes, 3 zero bytes. */
    orv_uint8_t body[5] = {1, 2, 3, 4, 5};
    orv_ptp_decdata_t d;
    memset(&d, 0, sizeof(d));
    d.type = 5, d.u.app.size = 5, d.u.app.data = body;
    b = encode(&orv_ptp_decdata_t_codec_desc, &d);
    // 4 bytes of type, 4 of count and 5 of body make 13, rounded up to 16.
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(at(b, 0, 4), 5u);
    EXPECT_EQ(at(b, 4, 4), 5u);
    EXPECT_EQ(b[12], 5);
    EXPECT_TRUE(zeros(b, 13, 15));
    expect_cuts_short("app decree", &orv_ptp_decdata_t_codec_desc, b);
    // One byte over the limit of 65536. Setting size to 1 beforehand proves that the refusal
    // itself writes the 0. The limit is a multiple of 4, so the accepted size below has no
    // padding.
    std::vector<orv_uint8_t> big(65537, 0x5A);
    d.u.app.size = 65537, d.u.app.data = big.data();
    size_t size = 1;
    EXPECT_EQ(orv_ptp_decdata_t_get_size(&d, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(size, 0u);
    d.u.app.size = 65536;
    EXPECT_EQ(orv_ptp_decdata_t_get_size(&d, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 4u + 65536u);

    orv_ptp_decree_t dec;
    memset(&dec, 0, sizeof(dec));
    dec.hdr.value64 = 0x1111, dec.hdr.value32_2 = 0x2222;
    dec.data.type = 0, dec.data.u.blank = 0x0102030405060708ull;
    b = encode(&orv_ptp_decree_t_codec_desc, &dec);
    // A 16-byte header, a 4-byte tag and the 8-byte blank arm. The blank value starts at 20, so
    // the wire form does not align 64-bit values to 8 here.
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(at(b, 12, 4), 0x2222u);
    EXPECT_EQ(at(b, 16, 4), 0u);
    EXPECT_EQ(at(b, 20, 8), dec.data.u.blank);
    // The final 0 is the out-of-line memory the decoded value needs: a blank decree points to
    // nothing, whereas the replication set golden counts its node and address there.
    orv_test::golden blank{"blank decree", &orv_ptp_decree_t_codec_desc, &dec, b, 0};
    orv_test::expect_decodes(blank);
    dec.data.type = 3;
    // The union still holds the previous arm's bytes after the tag changes, so the new arm is
    // cleared before encoding. Only the chosen arm goes on the wire, hence 28, 164 and 60 bytes
    // for tags 0, 3 and 4.
    memset(&dec.data.u.drop_node, 0, sizeof(dec.data.u.drop_node));
    EXPECT_EQ(encode(&orv_ptp_decree_t_codec_desc, &dec).size(), 164u);
    dec.data.type = 4;
    memset(&dec.data.u.ds_update, 0, sizeof(dec.data.u.ds_update));
    EXPECT_EQ(encode(&orv_ptp_decree_t_codec_desc, &dec).size(), 60u);

    /* A vote's ballot pair follows its decree with no gap. */
    orv_ptp_vote_t v;
    memset(&v, 0, sizeof(v));
    v.decree.data.type = 5, v.decree.data.u.app.size = 5, v.decree.data.u.app.data = body;
    v.value64 = 0xA1A2A3A4A5A6A7A8ull, v.value32 = 0xB1B2B3B4;
    b = encode(&orv_ptp_vote_t_codec_desc, &v);
    // Header 16, application decree 16 with its padding, then 12 for the ballot pair, which
    // therefore starts at 32.
    ASSERT_EQ(b.size(), 16u + 16u + 12u);
    EXPECT_EQ(at(b, 32, 8), v.value64);
    EXPECT_EQ(at(b, 40, 4), v.value32);

    orv_ptp_node_addr_t addrs;
    // The vector holds 101 real elements, so only the count can cause the refusal. At the limit of
    // 100 the size is 4 + 100 * 12.
    std::vector<orv_net_addr_t> a(101, ipv4(1, 2));
    addrs.size = 101, addrs.data = a.data();
    EXPECT_EQ(orv_ptp_node_addr_t_get_size(&addrs, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_ptp_node_addr_t_get_size_core(&addrs, &size), ORV_E_CODEC_ARRAY_MAX);
    addrs.size = 100;
    EXPECT_EQ(orv_ptp_node_addr_t_get_size(&addrs, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 1200u);
}

TEST(PtpBaseRecords, UnionTagsOutsideTheArmsAreRefusedButAnUnsetUnionFrees)
{
    // Tag 6 is one past the application decree's 5. Eight bytes follow it, enough for a blank arm,
    // so the expected error is about the tag and not about short data.
    bytes_t wire = orv_test::wire().u32(6).u64(0);
    orv_test::scratch out(sizeof(orv_ptp_decdata_t));
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_ptp_decdata_t_codec_desc, wire.data(), wire.data() + wire.size(), out.get(), &block,
                               &block_size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(block, nullptr);

    orv_ptp_decdata_t d;
    memset(&d, 0, sizeof(d));
    d.type = 0xFFFFFFFFu, d.u.blank = 0x1234;
    size_t size = 0;
    EXPECT_EQ(orv_ptp_decdata_t_get_size(&d, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_ptp_decdata_t *copy = nullptr;
    EXPECT_EQ(orv_ptp_decdata_t_dup(&d, &copy, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(copy, nullptr);
    orv_ptp_decdata_t into;
    orv_ptp_decdata_t *into_p = &into;
    // Unlike the sizing and allocating calls above, this copy into the caller's struct accepts the
    // unknown tag, carries the blank word across and allows a null size pointer.
    EXPECT_EQ(orv_ptp_decdata_t_dup_noalloc(&d, &into_p, nullptr), ORV_OK);
    EXPECT_EQ(into.u.blank, 0x1234u);
    /* It owns nothing, so freeing it frees nothing (and does not panic). */
    orv_test::alloc_counter count;
    orv_ptp_decdata_t_free(&d);
    EXPECT_EQ(orv_test::alloc_counter::frees, 0);
}

TEST(PtpClientRecords, ReplicationSetRepliesInBothForms)
{
    orv_ptp_get_repset_outargs_t r;
    memset(&r, 0, sizeof(r));
    r.president = 0x0100000000000002ull, r.status = 534;
    bytes_t b = encode(&orv_ptp_get_repset_outargs_t_codec_desc, &r);
    // An empty set is just its 4-byte count, so president starts at 4, followed by status at 12.
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(at(b, 4, 8), r.president);
    EXPECT_EQ(at(b, 12, 4), 534u);

    orv_net_addr_t addr = ipv4(0x0a000001, 4000);
    orv_ptp_node_id_wire_t m;
    memset(&m, 0, sizeof(m));
    m.mgr_id = r.president, m.addrs.size = 1, m.addrs.data = &addr, m.extra = 9;
    r.repset.size = 1, r.repset.data = &m;
    b = encode(&orv_ptp_get_repset_outargs_t_codec_desc, &r);
    // Count 4, one node of 48 + 12 = 60, president 8 and status 4. The node starts at 4, so its
    // address count is at 4 + 40 and president at 4 + 60.
    ASSERT_EQ(b.size(), 76u);
    EXPECT_EQ(at(b, 0, 4), 1u);
    EXPECT_EQ(at(b, 4 + 40, 4), 1u);
    EXPECT_EQ(at(b, 4 + 60, 8), r.president);
    orv_test::golden v2{"repset v2", &orv_ptp_get_repset_outargs_t_codec_desc, &r, b,
                        sizeof(orv_ptp_node_id_wire_t) + sizeof(orv_net_addr_t)};
    orv_test::expect_decodes(v2);
    orv_test::expect_truncations_short(v2);

    orv_net_addr_v1_t old;
    // The same node and address are now built in the v1 form, which is larger on the wire: 140
    // bytes against 76.
    ASSERT_EQ(ORV_OK, orv_net_addr_t_to_v1_t(&addr, &old));
    orv_ptp_node_id_wire_v1_t m1;
    memset(&m1, 0, sizeof(m1));
    m1.mgr_id = r.president, m1.addrs.size = 1, m1.addrs.data = &old, m1.extra = 9;
    orv_ptp_get_repset_outargs_v1_t r1;
    memset(&r1, 0, sizeof(r1));
    r1.repset.size = 1, r1.repset.data = &m1, r1.president = r.president;
    b = encode(&orv_ptp_get_repset_outargs_v1_t_codec_desc, &r1);
    ASSERT_EQ(b.size(), 140u);
    expect_cuts_short("repset v1", &orv_ptp_get_repset_outargs_v1_t_codec_desc, b);

    std::vector<orv_ptp_node_id_wire_t> many(101);
    memset(many.data(), 0, many.size() * sizeof(many[0]));
    r.repset.size = 101, r.repset.data = many.data();
    size_t size = 0;
    EXPECT_EQ(orv_ptp_get_repset_outargs_t_get_size(&r, &size), ORV_E_CODEC_ARRAY_MAX);
}

TEST(PtpClientRecords, FixedRepliesAndRequestsHaveTheirSizes)
{
    EXPECT_EQ(sizeof(orv_ptp_get_president_outargs_t_otw_t), 44u);
    EXPECT_EQ(sizeof(orv_ptp_add_node_outargs_t_otw_t), 20u);
    EXPECT_EQ(sizeof(orv_ptp_drop_node_inargs_t_otw_t), 136u);
    EXPECT_EQ(sizeof(orv_ptp_drop_node_outargs_t_otw_t), 12u);
    EXPECT_EQ(sizeof(orv_ptp_pass_app_decree_outargs_t_otw_t), 16u);
    EXPECT_EQ(sizeof(orv_ptp_ds_query_inargs_t_otw_t), 32u);
    EXPECT_EQ(sizeof(orv_ptp_ds_update_inargs_t_otw_t), 40u);
    EXPECT_EQ(sizeof(orv_ptp_fi_delay_params_t_otw_t), 136u);
    orv_ptp_pass_app_decree_outargs_t p;
    // The source is filled with 0xFF and the output with 0xAA, so zeros in bytes 4 to 7 can only
    // come from the marshaller writing them, not from copied struct padding or untouched output.
    memset(&p, 0xFF, sizeof(p));
    p.value32 = 1, p.value64 = 2;
    orv_otw_t out[16];
    memset(out, 0xAA, sizeof(out));
    orv_ptp_pass_app_decree_outargs_t_marshall(&p, out);
    bytes_t b(out, out + 16);
    EXPECT_TRUE(zeros(b, 4, 7));
    EXPECT_EQ(at(b, 8, 8), 2u);

    orv_ptp_add_node_inargs_t add;
    memset(&add, 0, sizeof(add));
    EXPECT_EQ(encode(&orv_ptp_add_node_inargs_t_codec_desc, &add).size(), 172u);
}

/* The fault-injection size family: every size function of the three
 * types, at the limit and past it, with out-parameters read back. */
TEST(PtpFaultArgs, MajoritySetSizesAndTheirLimit)
{
    orv_ptp_fi_args_t fi;
    memset(&fi, 0, sizeof(fi));
    size_t size = 99;
    EXPECT_EQ(orv_ptp_fi_args_t_get_size(&fi, &size), ORV_OK);
    // The set's count is at 152, followed by 4 more bytes of its parameters and the trailing
    // 8-byte value: 152 + 4 + 4 + 8 = 168. An empty set needs no out-of-line memory, so the core
    // size is 0.
    EXPECT_EQ(size, 168u);
    EXPECT_EQ(orv_ptp_fi_args_t_get_size_core(&fi, &size), ORV_OK);
    EXPECT_EQ(size, 0u);

    // 101 members are allocated although 100 are used first, so the later count of 101 still has
    // real data behind it.
    std::vector<orv_uint32_t> members(101, 0xC0C0C0C0);
    fi.majset_params.majset.size = 100, fi.majset_params.majset.data = members.data();
    fi.value64 = 0x0807060504030201ull;
    EXPECT_EQ(orv_ptp_fi_majset_t_get_size(&fi.majset_params.majset, &size), ORV_OK);
    // The count and 100 members of 4 bytes make 404. The enclosing parameters add 4, and the whole
    // record is 152 + 408 + 8 = 568, which puts value64 at 560.
    EXPECT_EQ(size, 404u);
    EXPECT_EQ(orv_ptp_fi_majset_params_t_get_size(&fi.majset_params, &size), ORV_OK);
    EXPECT_EQ(size, 408u);
    bytes_t b = encode(&orv_ptp_fi_args_t_codec_desc, &fi);
    ASSERT_EQ(b.size(), 568u);
    EXPECT_EQ(at(b, 152, 4), 100u);
    EXPECT_EQ(at(b, 560, 8), fi.value64);

    /* A buffer that ends inside the trailing u64. */
    for (size_t cut : {561u, 567u}) {
        SCOPED_TRACE(cut);
        std::vector<orv_uint8_t> part(b.begin(), b.begin() + cut);
        const orv_otw_t *p = part.data();
        size_t core = 7, wire = 7;
        // The cuts leave one and seven bytes of the trailing value. The set has been passed by
        // then, yet both totals must come back as 0 and not as partial sums.
        EXPECT_EQ(orv_ptp_fi_args_t_get_size_otw_internal(&p, &core, &wire, p + cut), ORV_E_CODEC_SHORT_DATA);
        EXPECT_EQ(core, 0u);
        EXPECT_EQ(wire, 0u);
    }
    expect_cuts_short("fi args", &orv_ptp_fi_args_t_codec_desc, b);

    fi.majset_params.majset.size = 101;
    auto *ms = &fi.majset_params.majset;
    auto *mp = &fi.majset_params;
    size_t s = 7;
    {
        // The capture lasts for this one call, so the first log entry belongs to it. The text must
        // name the function, the count received and the limit.
        orv_test_log_capture cap;
        EXPECT_EQ(orv_ptp_fi_majset_t_get_size(ms, &s), ORV_E_CODEC_ARRAY_MAX);
        ASSERT_FALSE(cap.syslog().empty());
        EXPECT_NE(std::string::npos,
                  cap.syslog()[0].text.find("orv_rpc: orv_ptp_fi_majset_t_get_size: size 101 > max 100"));
    }
    EXPECT_EQ(s, 0u);
    // s is set to 7 again before each call, so a 0 left by the previous refusal cannot pass for a
    // new one. The set's limit must surface unchanged through the parameters and the whole record.
    s = 7;
    EXPECT_EQ(orv_ptp_fi_majset_t_get_size_core(ms, &s), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(s, 0u);
    s = 7;
    EXPECT_EQ(orv_ptp_fi_majset_params_t_get_size(mp, &s), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(s, 0u);
    s = 7;
    EXPECT_EQ(orv_ptp_fi_majset_params_t_get_size_core(mp, &s), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(s, 0u);
    s = 7;
    EXPECT_EQ(orv_ptp_fi_args_t_get_size(&fi, &s), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(s, 0u);
    s = 7;
    EXPECT_EQ(orv_ptp_fi_args_t_get_size_core(&fi, &s), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(s, 0u);

    /* The same count received: every wire-side function of the three. */
    bytes_t over = b;
    // Byte 152 is the low byte of the little-endian count, turning 100 into 101. The four bytes
    // inserted next make room for the extra member, so the buffer is long enough at 572 bytes and
    // only the limit can refuse it.
    over[152] = 101;
    over.insert(over.begin() + 560, 4, 0);
    // These pointers are taken after the insert, which may move the vector's storage. The set is
    // the first thing in its parameters, so ps serves the functions of both types.
    const orv_otw_t *p = over.data(), *ps = p + 152, *end = p + over.size();
    size_t core = 7, wire = 7;
    EXPECT_EQ(orv_ptp_fi_args_t_get_size_otw_internal(&p, &core, &wire, end), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(core + wire, 0u);
    // p and ps are passed on after each refusal without being reset, so these calls rely on a
    // failed call leaving the cursor where it was.
    wire = 7;
    EXPECT_EQ(orv_ptp_fi_args_t_get_size_otw_only_internal(&p, &wire, end), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(wire, 0u);
    core = wire = 7;
    EXPECT_EQ(orv_ptp_fi_majset_params_t_get_size_otw_internal(&ps, &core, &wire, end), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(core + wire, 0u);
    wire = 7;
    EXPECT_EQ(orv_ptp_fi_majset_params_t_get_size_otw_only_internal(&ps, &wire, end), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(wire, 0u);
    core = wire = 7;
    EXPECT_EQ(orv_ptp_fi_majset_t_get_size_otw_internal(&ps, &core, &wire, end), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(core + wire, 0u);
    wire = 7;
    EXPECT_EQ(orv_ptp_fi_majset_t_get_size_otw_only_internal(&ps, &wire, end), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(wire, 0u);
}

TEST(PtpInternalRecords, BallotsHeartbeatsTransfersAndStatistics)
{
    orv_ptp_nextballot_inargs_t nb;
    memset(&nb, 0, sizeof(nb));
    nb.value64_1 = 1, nb.value32 = 2, nb.value64_2 = 3, nb.value64_3 = 4;
    bytes_t b = encode(&orv_ptp_nextballot_inargs_t_codec_desc, &nb);
    ASSERT_EQ(b.size(), 36u);
    // Four zero bytes follow value32 at 8, so that the next 64-bit value starts at 16 and
    // value64_3 at 24.
    EXPECT_TRUE(zeros(b, 12, 15));
    EXPECT_EQ(at(b, 24, 8), 4u);

    orv_ptp_nextballot_outargs_t nbo;
    memset(&nbo, 0, sizeof(nbo));
    nbo.value32_2 = 5;
    b = encode(&orv_ptp_nextballot_outargs_t_codec_desc, &nbo);
    ASSERT_EQ(b.size(), 36u);
    // The offsets are written from byte 8, where the reply's inner part begins. It has the same
    // four-byte gap as the request.
    EXPECT_TRUE(zeros(b, 8 + 12, 8 + 15));
    EXPECT_EQ(at(b, 8 + 24, 4), 5u);
    expect_cuts_short("nextballot reply", &orv_ptp_nextballot_outargs_t_codec_desc, b);

    orv_net_addr_t v6;
    memset(&v6, 0, sizeof(v6));
    v6.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_ptp_heartbeat2_inargs_t hb;
    memset(&hb, 0, sizeof(hb));
    hb.addr.size = 1, hb.addr.data = &v6;
    EXPECT_EQ(encode(&orv_ptp_heartbeat2_inargs_t_codec_desc, &hb).size(), 1072u);

    orv_ptp_transfer_begin_outargs_t tb;
    memset(&tb, 0, sizeof(tb));
    b = encode(&orv_ptp_transfer_begin_outargs_t_codec_desc, &tb);
    EXPECT_EQ(b.size(), 56u);
    expect_cuts_short("transfer begin reply", &orv_ptp_transfer_begin_outargs_t_codec_desc, b);
    std::vector<orv_uint8_t> buf(8193);
    // buf really holds 8193 bytes, so the refusal comes from the size alone.
    tb.ds_buf.size = 8193, tb.ds_buf.data = buf.data();
    size_t size = 0;
    EXPECT_EQ(orv_ptp_transfer_begin_outargs_t_get_size(&tb, &size), ORV_E_CODEC_ARRAY_MAX);

    /* The vote's and the decree's trailing values follow them directly. */
    orv_ptp_beginballot_inargs_t bb;
    memset(&bb, 0, sizeof(bb));
    bb.value64 = 0x99;
    b = encode(&orv_ptp_beginballot_inargs_t_codec_desc, &bb);
    // The zeroed decree has tag 0 and takes the 28-byte blank form. The vote's 12 bytes end at 40,
    // where value64 starts without padding.
    ASSERT_EQ(b.size(), 28u + 12u + 8u);
    EXPECT_EQ(at(b, 40, 8), 0x99u);

    // Static storage keeps these large objects off the stack and starts the statistics at zero, so
    // only the started counters need filling.
    static orv_ptp_decree_stats_t st;
    for (int i = 0; i < 1000; i++)
        st.opstats.ops[i].started = (orv_uint64_t)i + 1;
    EXPECT_EQ(sizeof(orv_ptp_decree_stats_t_otw_t), 56000u);
    static orv_otw_t out[56000];
    orv_ptp_decree_stats_t_marshall(&st, out);
    bytes_t sb(out, out + 56000);
    EXPECT_EQ(at(sb, 0, 8), 1u);
    // Entry i holds i + 1, so the last of the 1000 entries, at 999 * 56 = 55944, must read 1000. A
    // wrong stride or a short loop would show here.
    EXPECT_EQ(at(sb, 999 * 56, 8), 1000u);
}

} // namespace orv_ptp_records_test
