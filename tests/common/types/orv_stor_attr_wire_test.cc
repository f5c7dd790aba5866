/*
 * The storage attribute pages, reserved slots, sets and specs on the wire:
 * golden encodings written from the documented layouts (every one decodes
 * again, and every truncation of it is refused with 2306), the page
 * framing's refusals (2030, 2031), and the one-block native layout that
 * decoding, duplication, allocation and freeing share.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <random>
#include <type_traits>

#include "common/orv_fs_ace_marshall.h"
#include "tests/common/types/orv_stor_wire_util.h"

namespace orv_stor_attr_wire_test {

using namespace orv_stor_test;
using orv_test::alloc_counter;
using orv_test::golden;

/* One page of each scalar and list kind with its record, plus framing. */
struct pages {
    orv_stor_attr_dco_common_v1_t dco_common;
    orv_stor_attr_dco_conf_v1_t dco_conf;
    orv_stor_bucket_info_attr_t buckets[3];
    orv_stor_attr_dco_bucket_v1_t dco_bucket;
    orv_stor_attr_gco_common_v1_t gco_common;
    orv_stor_attr_gco_shadow_v1_t gco_shadow;
    orv_stor_attr_gco_fs_v1_t gco_fs;
    orv_stor_attr_obj_common_v1_t obj_common;
    orv_stor_attr_obj_agg_v1_t obj_agg;
    orv_stor_attr_obj_shadow_v1_t obj_shadow;
    orv_sm_map_comp_attr_t comps[2];
    orv_stor_attr_obj_sm_map_v1_t obj_sm_map;
    orv_stor_attr_obj_fs_obj_v1_t fs_obj;
    orv_stor_attr_obj_fs_dev_v1_t fs_dev;
    orv_stor_attr_obj_fs_dir_v1_t fs_dir;
    orv_fs_ace_attr_t aces[2];
    orv_stor_attr_obj_fs_ace_v1_t fs_ace;
    orv_fs_parent_info_attr_t parents[1];
    orv_stor_attr_obj_fs_parent_info_v1_t fs_parent_info;

    bytes_t w_dco_common, w_dco_conf, w_buckets, w_gco_common, w_gco_shadow, w_gco_fs, w_obj_common, w_obj_agg,
        w_obj_shadow, w_comps, w_fs_obj, w_fs_dev, w_fs_dir, w_aces, w_parents;

    pages()
    {
        w_dco_common = orv_stor_test::dco_common(&this->dco_common);
        w_dco_conf = orv_stor_test::dco_conf(&this->dco_conf);
        wire b;
        b.u32(3);
        for (orv_uint16_t i = 0; i < 3; i++)
            b.raw(bucket_elem(&buckets[i], i));
        w_buckets = b;
        dco_bucket.attrs = {3, buckets};
        w_gco_common = orv_stor_test::gco_common(&this->gco_common);
        w_gco_shadow = orv_stor_test::gco_shadow(&this->gco_shadow);
        w_gco_fs = orv_stor_test::gco_fs(&this->gco_fs);
        w_obj_common = orv_stor_test::obj_common(&this->obj_common);
        w_obj_agg = orv_stor_test::obj_agg(&this->obj_agg);
        w_obj_shadow = orv_stor_test::obj_shadow(&this->obj_shadow);
        wire c;
        c.u32(2).raw(comp_elem(&comps[0], 0)).raw(comp_elem(&comps[1], 1));
        w_comps = c;
        obj_sm_map.attrs = {2, comps};
        w_fs_obj = orv_stor_test::obj_fs_obj(&this->fs_obj);
        w_fs_dev = orv_stor_test::obj_fs_dev(&this->fs_dev);
        w_fs_dir = orv_stor_test::obj_fs_dir(&this->fs_dir);
        wire a;
        a.u32(2).raw(ace_elem(&aces[0], 0)).raw(ace_elem(&aces[1], 1));
        w_aces = a;
        fs_ace.attrs = {2, aces};
        wire p;
        p.u32(1).raw(parent_elem(&parents[0], 0));
        w_parents = p;
        fs_parent_info.attrs = {1, parents};
    }
};

/* A page of type 1 over one record. */
template <typename P, typename R>
P v1_page(R *rec)
{
    P p = {};
    p.type = 1;
    p.u.v1.size = 1;
    p.u.v1.data = rec;
    return p;
}
template <typename P>
P v0_page(orv_uint64_t v0)
{
    P p = {};
    p.u.v0 = v0;
    return p;
}

TEST(StorAttrRecords, EveryRecordHasItsDocumentedWireSize)
{
    EXPECT_EQ(sizeof(orv_stor_attr_dco_common_v1_t_otw_t), 3244u);
    EXPECT_EQ(sizeof(orv_stor_attr_dco_conf_v1_t_otw_t), 32u);
    EXPECT_EQ(sizeof(orv_stor_attr_gco_common_v1_t_otw_t), 924u);
    EXPECT_EQ(sizeof(orv_stor_attr_gco_shadow_v1_t_otw_t), 32u);
    EXPECT_EQ(sizeof(orv_stor_attr_gco_fs_v1_t_otw_t), 816u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_common_v1_t_otw_t), 164u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_agg_v1_t_otw_t), 32u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_shadow_v1_t_otw_t), 112u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_fs_obj_v1_t_otw_t), 152u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_fs_dev_v1_t_otw_t), 16u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_fs_dir_v1_t_otw_t), 68u);
    EXPECT_EQ(sizeof(orv_fs_parent_info_t_otw_t), 52u);
    EXPECT_EQ(sizeof(orv_stor_bucket_info_attr_t_otw_t), 20u);
    EXPECT_EQ(sizeof(orv_sm_map_comp_attr_t_otw_t), 16u);
    EXPECT_EQ(sizeof(orv_fs_ace_attr_t_otw_t), 56u);
    EXPECT_EQ(sizeof(orv_fs_parent_info_attr_t_otw_t), 56u);
    EXPECT_EQ(sizeof(orv_stor_attr_obj_reserved_t_otw_t), 12u);
    EXPECT_EQ(sizeof(orv_stor_attr_spec_dco_t_otw_t), 40u);
    EXPECT_EQ(sizeof(orv_stor_attr_spec_gco_t_otw_t), 40u);
    EXPECT_EQ(sizeof(orv_stor_attr_spec_obj_t_otw_t), 80u);
    EXPECT_EQ(sizeof(orv_stor_attr_spec_t_otw_t), 84u);
}

/* Pages of every kind, alone: each decodes to the bytes it came from, with
 * its record (and a list record's elements) in one block, and refuses
 * every truncation. */
TEST(StorAttrPages, GoldenPagesRoundTripAndRefuseEveryTruncation)
{
    pages p;
    auto dco_common = v1_page<orv_stor_attr_dco_common_t>(&p.dco_common);
    auto dco_conf = v1_page<orv_stor_attr_dco_conf_t>(&p.dco_conf);
    auto dco_bucket = v1_page<orv_stor_attr_dco_bucket_t>(&p.dco_bucket);
    auto gco_common = v1_page<orv_stor_attr_gco_common_t>(&p.gco_common);
    auto gco_shadow = v1_page<orv_stor_attr_gco_shadow_t>(&p.gco_shadow);
    auto gco_fs = v1_page<orv_stor_attr_gco_fs_t>(&p.gco_fs);
    auto obj_common = v1_page<orv_stor_attr_obj_common_t>(&p.obj_common);
    auto obj_agg = v1_page<orv_stor_attr_obj_agg_t>(&p.obj_agg);
    auto obj_shadow = v1_page<orv_stor_attr_obj_shadow_t>(&p.obj_shadow);
    auto obj_sm_map = v1_page<orv_stor_attr_obj_sm_map_t>(&p.obj_sm_map);
    auto fs_obj = v1_page<orv_stor_attr_obj_fs_obj_t>(&p.fs_obj);
    auto fs_dev = v1_page<orv_stor_attr_obj_fs_dev_t>(&p.fs_dev);
    auto fs_dir = v1_page<orv_stor_attr_obj_fs_dir_t>(&p.fs_dir);
    auto fs_ace = v1_page<orv_stor_attr_obj_fs_ace_t>(&p.fs_ace);
    auto fs_parent = v1_page<orv_stor_attr_obj_fs_parent_info_t>(&p.fs_parent_info);
    auto absent = v0_page<orv_stor_attr_obj_fs_dir_t>(0x1122334455667788ull);
    orv_stor_attr_gco_fs_t no_records = {};
    no_records.type = 1;
    orv_stor_attr_dco_bucket_v1_t empty_list = {};
    auto empty_bucket = v1_page<orv_stor_attr_dco_bucket_t>(&empty_list);

    const golden cases[] = {
        {"dco common", &orv_stor_attr_dco_common_t_codec_desc, &dco_common, page1(p.w_dco_common),
         sizeof(orv_stor_attr_dco_common_v1_t)},
        {"dco conf", &orv_stor_attr_dco_conf_t_codec_desc, &dco_conf, page1(p.w_dco_conf),
         sizeof(orv_stor_attr_dco_conf_v1_t)},
        {"dco bucket, 3 elements", &orv_stor_attr_dco_bucket_t_codec_desc, &dco_bucket, page1(p.w_buckets),
         sizeof(orv_stor_attr_dco_bucket_v1_t) + 3 * sizeof(orv_stor_bucket_info_attr_t)},
        {"dco bucket, no element", &orv_stor_attr_dco_bucket_t_codec_desc, &empty_bucket,
         orv_test::hex("01000000 01000000 00000000"), sizeof(orv_stor_attr_dco_bucket_v1_t)},
        {"gco common", &orv_stor_attr_gco_common_t_codec_desc, &gco_common, page1(p.w_gco_common),
         sizeof(orv_stor_attr_gco_common_v1_t)},
        {"gco shadow", &orv_stor_attr_gco_shadow_t_codec_desc, &gco_shadow, page1(p.w_gco_shadow),
         sizeof(orv_stor_attr_gco_shadow_v1_t)},
        {"gco fs", &orv_stor_attr_gco_fs_t_codec_desc, &gco_fs, page1(p.w_gco_fs), sizeof(orv_stor_attr_gco_fs_v1_t)},
        {"gco fs, no record", &orv_stor_attr_gco_fs_t_codec_desc, &no_records, orv_test::hex("01000000 00000000"), 0},
        {"obj common", &orv_stor_attr_obj_common_t_codec_desc, &obj_common, page1(p.w_obj_common),
         sizeof(orv_stor_attr_obj_common_v1_t)},
        {"obj agg", &orv_stor_attr_obj_agg_t_codec_desc, &obj_agg, page1(p.w_obj_agg), sizeof(orv_stor_attr_obj_agg_v1_t)},
        {"obj shadow", &orv_stor_attr_obj_shadow_t_codec_desc, &obj_shadow, page1(p.w_obj_shadow),
         sizeof(orv_stor_attr_obj_shadow_v1_t)},
        {"obj sm_map", &orv_stor_attr_obj_sm_map_t_codec_desc, &obj_sm_map, page1(p.w_comps),
         sizeof(orv_stor_attr_obj_sm_map_v1_t) + 2 * sizeof(orv_sm_map_comp_attr_t)},
        {"obj fs_obj", &orv_stor_attr_obj_fs_obj_t_codec_desc, &fs_obj, page1(p.w_fs_obj),
         sizeof(orv_stor_attr_obj_fs_obj_v1_t)},
        {"obj fs_dev", &orv_stor_attr_obj_fs_dev_t_codec_desc, &fs_dev, page1(p.w_fs_dev),
         sizeof(orv_stor_attr_obj_fs_dev_v1_t)},
        {"obj fs_dir", &orv_stor_attr_obj_fs_dir_t_codec_desc, &fs_dir, page1(p.w_fs_dir),
         sizeof(orv_stor_attr_obj_fs_dir_v1_t)},
        {"obj fs_ace", &orv_stor_attr_obj_fs_ace_t_codec_desc, &fs_ace, page1(p.w_aces),
         sizeof(orv_stor_attr_obj_fs_ace_v1_t) + 2 * sizeof(orv_fs_ace_attr_t)},
        {"obj fs_parent_info", &orv_stor_attr_obj_fs_parent_info_t_codec_desc, &fs_parent, page1(p.w_parents),
         sizeof(orv_stor_attr_obj_fs_parent_info_v1_t) + sizeof(orv_fs_parent_info_attr_t)},
        {"absent page", &orv_stor_attr_obj_fs_dir_t_codec_desc, &absent, page0(0x1122334455667788ull), 0},
    };
    for (const golden &g : cases)
        expect_golden(g);
    /* The documented page lengths. */
    EXPECT_EQ(page1(p.w_obj_common).size(), 172u);
    EXPECT_EQ(page1(p.w_fs_obj).size(), 160u);
    EXPECT_EQ(page1(p.w_fs_dev).size(), 24u);
    EXPECT_EQ(page1(p.w_fs_dir).size(), 76u);
}

TEST(StorAttrPages, RecordsCarryFieldsAtTheirOffsetsAndZeroTheirGaps)
{
    pages p;
    /* Fixed records write every byte, gaps and reserved rows as zero, over
     * whatever the buffer held. */
    std::vector<orv_uint8_t> out(3244, 0xee);
    orv_stor_attr_dco_common_v1_t_marshall(&p.dco_common, out.data());
    EXPECT_EQ(orv_test::show(out), orv_test::show(p.w_dco_common));
    out.assign(164, 0xee);
    orv_stor_attr_obj_common_v1_t_marshall(&p.obj_common, out.data());
    EXPECT_EQ(orv_test::show(out), orv_test::show(p.w_obj_common));
    /* A decoded gco common record keeps the unmasked info_unused_2; a
     * decoded obj common record keeps all five times. */
    orv_stor_attr_gco_common_v1_t g;
    orv_stor_attr_gco_common_v1_t_unmarshall(p.w_gco_common.data(), &g);
    EXPECT_EQ(g.info_unused_2, 0xbeef);
    orv_stor_attr_obj_common_v1_t o;
    orv_stor_attr_obj_common_v1_t_unmarshall(p.w_obj_common.data(), &o);
    EXPECT_EQ(o.time_virtual_create.ts_sec, 112u);
    EXPECT_EQ(o.time_virtual_create.ts_nsec, 5u);
    EXPECT_EQ(o.info_clone_src.grp_id, 15u);
    EXPECT_EQ(o.sec_cap_ver, 152u);
    /* The parent link is 52 bytes, its last 16 written as zero and ignored. */
    orv_fs_parent_info_t_otw_t pw;
    memset(pw, 0xee, sizeof(pw));
    orv_fs_parent_info_t_marshall(&p.parents[0].parent_info, pw);
    EXPECT_EQ(orv_test::show(bytes_t(pw, pw + 52)), orv_test::show(bytes_t(p.w_parents.begin() + 8, p.w_parents.end())));
    memset(pw + 36, 0x77, 16);
    orv_fs_parent_info_t back;
    orv_fs_parent_info_t_unmarshall(pw, &back);
    EXPECT_EQ(back.obj_id.obj_id, 21u);
    EXPECT_EQ(back.dir_ent_cr_time.ts_nsec, 26u);
}

TEST(StorAttrPages, AFailingCodecInsideARecordEndsThePageWithItsStatus)
{
    pages p;
    /* agg: a layout kind of 8 fails after the first 12 bytes are written. */
    p.obj_agg.layout_info.type = 8;
    std::vector<orv_uint8_t> out(32, 0xee);
    EXPECT_EQ(orv_stor_attr_obj_agg_v1_t_marshall(&p.obj_agg, out.data()), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test::show(bytes_t(out.begin(), out.begin() + 12)),
              orv_test::show(bytes_t(p.w_obj_agg.begin(), p.w_obj_agg.begin() + 12)));

    /* A shadow page whose record fails reports no length. */
    p.obj_shadow.agg_layout_hdr.type = 8;
    auto shadow = v1_page<orv_stor_attr_obj_shadow_t>(&p.obj_shadow);
    std::vector<orv_uint8_t> buf(200, 0);
    orv_otw_t *cursor = buf.data();
    size_t n = 77;
    EXPECT_EQ(orv_stor_attr_obj_shadow_t_marshall_internal(&shadow, &cursor, buf.size(), &n),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(buf[0], 1);

    /* fs_obj: a pgroup of kind 9 fails with 7 after owner is written. */
    p.fs_obj.pgroup.type = 9;
    out.assign(152, 0xee);
    EXPECT_EQ(orv_stor_attr_obj_fs_obj_v1_t_marshall(&p.fs_obj, out.data()), ORV_E_INVAL);
    EXPECT_EQ(orv_test::show(bytes_t(out.begin(), out.begin() + 72)),
              orv_test::show(bytes_t(p.w_fs_obj.begin(), p.w_fs_obj.begin() + 72)));
    orv_stor_attr_obj_fs_obj_v1_a arr = {1, &p.fs_obj};
    cursor = buf.data();
    n = 77;
    EXPECT_EQ(orv_stor_attr_obj_fs_obj_v1_a_marshall_internal(&arr, &cursor, buf.size(), &n), ORV_E_INVAL);
    EXPECT_EQ(n, 77u);

    /* An ACE list whose second ACE is refused has written the count and the
     * first element. */
    p.aces[1].ace.identity.type = 9;
    cursor = buf.data();
    buf.assign(200, 0xee);
    cursor = buf.data();
    EXPECT_EQ(orv_fs_ace_attr_a_marshall_internal(&p.fs_ace.attrs, &cursor, buf.size(), &n), ORV_E_INVAL);
    EXPECT_EQ(orv_test::show(bytes_t(buf.begin(), buf.begin() + 60)),
              orv_test::show(bytes_t(p.w_aces.begin(), p.w_aces.begin() + 60)));
}

/* An ACL element's array codec takes the entry's codec in (whole words
 * for the 32-bit identity kinds, the identity codec's other path for the
 * rest): every kind gives the head, the entry codec's own 48 bytes and
 * four zeros on the wire over a dirty buffer, and decodes over a dirty
 * record to the entry that codec reads. */
TEST(StorAttrPages, AclElementsOfEveryIdentityKindCodeAsTheirHeadAndEntry)
{
    for (orv_identity_type_t kind = 0; kind <= ORV_IDENTITY_TYPE_MAX; kind++) {
        SCOPED_TRACE(kind);
        orv_fs_ace_attr_t e[2] = {};
        for (int i = 0; i < 2; i++) {
            e[i].flags = (orv_uint16_t)(0x8001 + i), e[i].attr_index = (orv_uint16_t)(0x0203 + i);
            e[i].ace.identity.type = kind;
            if (kind == ORV_IDENTITY_TYPE_USER_SID || kind == ORV_IDENTITY_TYPE_GROUP_SID) {
                e[i].ace.identity.u.user_sid.sid_rev_num = 1, e[i].ace.identity.u.user_sid.num_auths = 2;
                e[i].ace.identity.u.user_sid.id_auth[5] = 5;
                e[i].ace.identity.u.user_sid.sub_auths[0] = 21, e[i].ace.identity.u.user_sid.sub_auths[1] = 1000u + i;
            } else if (kind == ORV_IDENTITY_TYPE_MGR_ID || kind == ORV_IDENTITY_TYPE_BLADE_SERIAL) {
                memset(&e[i].ace.identity.u, 0x31 + i, 8);
            } else {
                e[i].ace.identity.u.uid = 0x01020304u + i;
            }
            e[i].ace.permissions = 0x11223344u, e[i].ace.info = (orv_uint16_t)(0x0506 + i);
        }
        wire w;
        w.u32(2);
        for (int i = 0; i < 2; i++) {
            orv_otw_t entry[48];
            ASSERT_EQ(orv_fs_ace_t_marshall(&e[i].ace, entry), ORV_OK);
            w.u16(e[i].flags).u16(e[i].attr_index).raw(bytes_t(entry, entry + 48)).zero(4);
        }
        const bytes_t want = w;
        orv_fs_ace_attr_a arr = {2, e};
        bytes_t out(want.size() + 8, 0xee);
        orv_otw_t *cursor = out.data();
        size_t n = 0;
        ASSERT_EQ(orv_fs_ace_attr_a_marshall_internal(&arr, &cursor, out.size(), &n), ORV_OK);
        EXPECT_EQ(n, want.size());
        EXPECT_EQ(orv_test::show(bytes_t(out.begin(), out.begin() + (long)want.size())), orv_test::show(want));

        alignas(8) orv_uint8_t block[2 * sizeof(orv_fs_ace_attr_t)];
        memset(block, 0xee, sizeof(block));
        orv_fs_ace_attr_a back;
        const orv_otw_t *in = want.data();
        size_t used = 0;
        ASSERT_EQ(orv_fs_ace_attr_a_unmarshall_internal(&in, &back, block, sizeof(block), &n, &used), ORV_OK);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(back.data[i].flags, e[i].flags);
            EXPECT_EQ(back.data[i].attr_index, e[i].attr_index);
            orv_fs_ace_t expect;
            memset(&expect, 0xee, sizeof(expect));
            ASSERT_EQ(orv_fs_ace_t_unmarshall(want.data() + 8 + 56 * i, &expect), ORV_OK);
            EXPECT_EQ(memcmp(&back.data[i].ace, &expect, sizeof(expect)), 0) << "entry " << i;
        }
    }
}

/* The ACL kernel levels this processor runs, the portable one first. */
std::vector<int> ace_runs_levels()
{
    std::vector<int> levels;
    for (int limit : {ORV_FS_ACE_RUNS_PORTABLE, ORV_FS_ACE_RUNS_SSSE3, ORV_FS_ACE_RUNS_AVX2, ORV_FS_ACE_RUNS_AVX512})
        if (orv_fs_ace_runs_select(limit) == limit)
            levels.push_back(limit);
    return levels;
}

/* The ACL's runs of 32-bit kinds go through a vector kernel of the
 * processor's level, the rest through the element codec: over random
 * object sets (lists of 0 to 40 entries of every kind, some refused), the
 * SSSE3, AVX2 and AVX-512 kernels give the wire bytes, statuses and
 * decoded records (into a cleared block) of the portable level, which is
 * the element codec alone. */
TEST(StorAttrPages, AclRunsCodeAsTheElementCodecAtEveryKernelLevel)
{
    std::mt19937 rng(65);
    auto bits = [&](unsigned n) { return (orv_uint32_t)(rng() & ((1ull << n) - 1)); };
    const orv_identity_type_t value32[] = {0, 1, 3, 4, 6}, other[] = {2, 5, 7, 8};
    /* Refused kinds, among them one whose low five bits are a value32 kind
     * (33) and one whose low byte is one (0x101). */
    const orv_identity_type_t refused[] = {9, (orv_identity_type_t)33, (orv_identity_type_t)0x101};
    const std::vector<int> levels = ace_runs_levels();
    const int nlevels = (int)levels.size();
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        std::vector<orv_fs_ace_attr_t> aces(bits(6) % 41);
        for (orv_fs_ace_attr_t &e : aces) {
            memset(&e, (int)bits(8), sizeof(e));
            e.flags = (orv_uint16_t)bits(16), e.attr_index = (orv_uint16_t)bits(16);
            const orv_uint32_t pick = bits(6);
            orv_identity_t &id = e.ace.identity;
            id.type = pick < 50 ? value32[pick % 5] : pick < 62 ? other[pick % 4] : refused[bits(2) % 3];
            if (id.type == ORV_IDENTITY_TYPE_USER_SID || id.type == ORV_IDENTITY_TYPE_GROUP_SID)
                id.u.user_sid.num_auths = (orv_uint8_t)(bits(3) % 8);
            else if (orv_identity_value32_kind(id.type))
                id.u.uid = bits(32);
            e.ace.permissions = bits(32), e.ace.info = (orv_uint16_t)bits(16);
        }
        orv_stor_attr_obj_fs_ace_v1_t acl = {};
        acl.attrs = {(orv_rpc_arrdim_t)aces.size(), aces.data()};
        orv_stor_attr_set_obj_t set = {};
        set.fs_ace.type = 1;
        set.fs_ace.u.v1 = {1, &acl};
        size_t size = 0;
        ASSERT_EQ(orv_stor_attr_set_obj_t_get_size(&set, &size), ORV_OK);

        bytes_t ref;
        orv_status_t ref_st = ORV_OK;
        /* One block for every level's decode, so the pointers in it agree. */
        std::vector<orv_uint64_t> block, ref_block;
        orv_stor_attr_set_obj_t ref_back;
        orv_status_t ref_dec = ORV_OK;
        bytes_t in;
        for (int l = 0; l < nlevels; l++) {
            SCOPED_TRACE(levels[l]);
            orv_fs_ace_runs_select(levels[l]);
            bytes_t out(size, 0xee);
            orv_otw_t *cursor = out.data();
            const orv_status_t st = orv_stor_attr_set_obj_t_marshall_internal(&set, &cursor, out.size(), nullptr);
            if (l == 0) {
                ref = out, ref_st = st;
                /* A good encoding with one entry's kind made 9, or given a
                 * high byte over its value32 kind, in some rounds. */
                in = out;
                if (st == ORV_OK && !aces.empty() && bits(2) == 0) {
                    /* Seven absent pages, the page's tag and two counts. */
                    const size_t at = 96 + 56 * (bits(6) % aces.size()) + 7;
                    ASSERT_EQ(in[at - 3] | in[at - 2] | in[at - 1], 0);
                    const orv_uint32_t how = bits(2);
                    if (how == 0)
                        in[at - 3] = 1; /* a kind of 2^24 and more */
                    else if (how == 1)
                        in[at - 1] = 1; /* a kind of 0x100 and more */
                    else
                        in[at] = 9;
                }
            } else {
                EXPECT_EQ(st, ref_st);
                EXPECT_EQ(orv_test::show(out), orv_test::show(ref));
            }
            if (ref_st != ORV_OK)
                continue;
            const orv_otw_t *p = in.data();
            size_t core = 0, wire = 0;
            ASSERT_EQ(orv_stor_attr_set_obj_t_get_size_otw_internal(&p, &core, &wire, p + in.size()), ORV_OK);
            block.resize(core / 8 + 1);
            std::fill(block.begin(), block.end(), 0);
            orv_stor_attr_set_obj_t back;
            memset(&back, 0, sizeof(back));
            const orv_status_t dec =
                orv_stor_attr_set_obj_t_unmarshall_internal(&p, &back, block.data(), core, nullptr, nullptr);
            if (l == 0) {
                ref_block = block, ref_back = back, ref_dec = dec;
                continue;
            }
            EXPECT_EQ(dec, ref_dec);
            EXPECT_EQ(block, ref_block);
            EXPECT_EQ(memcmp(&back, &ref_back, sizeof(back)), 0);
        }
    }
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
}

/* A kernel writes its elements' bytes and no others: where it stops (at
 * an element of another kind, or at the end) the bytes after the last
 * element it took are as they were, encoding and decoding, at every
 * level. */
TEST(StorAttrPages, AclRunsWriteNothingPastTheElementsTheyTake)
{
    constexpr orv_rpc_arrdim_t n = 6;
    const std::vector<int> levels = ace_runs_levels();
    const int nlevels = (int)levels.size();
    for (const orv_rpc_arrdim_t other : {n, (orv_rpc_arrdim_t)4, (orv_rpc_arrdim_t)1}) {
        SCOPED_TRACE(other);
        orv_fs_ace_attr_t aces[n] = {};
        for (orv_rpc_arrdim_t i = 0; i < n; i++) {
            aces[i].flags = (orv_uint16_t)(0x101 * (i + 1)), aces[i].attr_index = (orv_uint16_t)i;
            aces[i].ace.identity.type = i == other ? ORV_IDENTITY_TYPE_MGR_ID : ORV_IDENTITY_TYPE_UID;
            if (i != other)
                aces[i].ace.identity.u.uid = 0x01020304u * (i + 1);
            aces[i].ace.permissions = 0xa0b0c0d0u, aces[i].ace.info = 0x0e0f;
        }
        for (int l = 0; l < nlevels; l++) {
            SCOPED_TRACE(levels[l]);
            orv_fs_ace_runs_select(levels[l]);
            bytes_t out(n * 56 + 64, 0xee);
            const orv_rpc_arrdim_t put = orv_fs_ace_attr_runs_marshall(out.data(), aces, 0, n);
            EXPECT_EQ(put, levels[l] == ORV_FS_ACE_RUNS_PORTABLE ? 0 : std::min(other, n));
            EXPECT_EQ(std::count(out.begin() + put * 56, out.end(), 0xee), (long)(out.size() - put * 56));
            /* The decode of the element codec's bytes, into records over
             * a filled block. */
            bytes_t in(n * 56);
            for (orv_rpc_arrdim_t i = 0; i < n; i++)
                ASSERT_EQ(orv_fs_ace_attr_t_marshall(&aces[i], in.data() + i * 56), ORV_OK);
            orv_fs_ace_attr_t back[n + 1];
            memset(back, 0xee, sizeof(back));
            const orv_rpc_arrdim_t got = orv_fs_ace_attr_runs_unmarshall(in.data(), back, 0, n);
            EXPECT_EQ(got, put);
            const orv_uint8_t *b = (const orv_uint8_t *)back;
            EXPECT_EQ(std::count(b + got * 64, b + sizeof(back), 0xee), (long)(sizeof(back) - got * 64));
        }
    }
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
}

/* At a page's end: entries encoded into bytes that end at or just before
 * an unreadable page, and decoded from such bytes, are the element codec's
 * at every level, with nothing read or written past them. */
TEST(StorAttrPages, AclRunsCodeAlikeUpToAPagesEnd)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *map = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    orv_fs_ace_attr_t aces[9] = {};
    for (int e = 0; e < 9; e++) {
        aces[e].flags = (orv_uint16_t)(0x0102 + e), aces[e].attr_index = (orv_uint16_t)e;
        aces[e].ace.identity.type = ORV_IDENTITY_TYPE_UID, aces[e].ace.identity.u.uid = 0x05060708u + e;
        aces[e].ace.permissions = 0x090a0b0cu + e, aces[e].ace.info = (orv_uint16_t)(0x0d0e + e);
    }
    for (int level : ace_runs_levels()) {
        orv_fs_ace_runs_select(level);
        for (orv_rpc_arrdim_t n : {4u, 5u, 8u, 9u})
            for (size_t gap : {0, 4, 8, 60}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " entries " << n << " gap " << gap);
                orv_otw_t *out = (orv_otw_t *)(map + page - gap - n * 56);
                memset(map, 0xee, page);
                const orv_rpc_arrdim_t put = orv_fs_ace_attr_runs_marshall(out, aces, 0, n);
                EXPECT_EQ(put, level == ORV_FS_ACE_RUNS_PORTABLE ? 0 : n);
                bytes_t want(n * 56);
                for (orv_rpc_arrdim_t e = 0; e < n; e++)
                    ASSERT_EQ(orv_fs_ace_attr_t_marshall(&aces[e], want.data() + e * 56), ORV_OK);
                EXPECT_EQ(memcmp(out, want.data(), put * 56), 0);
                EXPECT_EQ(std::count((const orv_uint8_t *)out + put * 56, (const orv_uint8_t *)map + page, 0xee),
                          (long)((n - put) * 56 + gap));
                memcpy(out, want.data(), want.size());
                orv_fs_ace_attr_t back[9];
                memset(back, 0, sizeof(back));
                EXPECT_EQ(orv_fs_ace_attr_runs_unmarshall(out, back, 0, n), put);
                for (orv_rpc_arrdim_t e = 0; e < put; e++) {
                    orv_fs_ace_attr_t one;
                    memset(&one, 0, sizeof(one));
                    ASSERT_EQ(orv_fs_ace_attr_t_unmarshall(want.data() + e * 56, &one), ORV_OK);
                    EXPECT_EQ(memcmp(&back[e], &one, sizeof(one)), 0);
                }
            }
    }
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
    munmap(map, 2 * page);
}

/* A kernel's decode is the element codec's wherever the records lie: with
 * the records at each 8-byte place of a cache line, a run starting at
 * element 0, 1 or 2, and a refused kind (a kind of 2^24 and more, of 0x100
 * and more, or one of another arm) at each position or none, every level
 * takes the elements up to the first refused one, writes their records as
 * the element codec decodes them (padding zero) and leaves every other
 * byte of a filled block as it was. */
TEST(StorAttrPages, AclRunsDecodeAlikeAtEveryPlaceOfTheRecords)
{
    constexpr orv_rpc_arrdim_t n = 13;
    orv_fs_ace_attr_t aces[n] = {};
    bytes_t wire(n * 56);
    for (orv_rpc_arrdim_t e = 0; e < n; e++) {
        aces[e].flags = (orv_uint16_t)(0x0102 + e), aces[e].attr_index = (orv_uint16_t)(0x0304 + e);
        aces[e].ace.identity.type = (orv_identity_type_t)(e % 3 == 2 ? ORV_IDENTITY_TYPE_ORV_GID : e % 3);
        aces[e].ace.identity.u.uid = 0x05060708u + e * 0x01010101u;
        aces[e].ace.permissions = 0x090a0b0cu + e, aces[e].ace.info = (orv_uint16_t)(0x0d0e + e);
        ASSERT_EQ(orv_fs_ace_attr_t_marshall(&aces[e], wire.data() + e * 56), ORV_OK);
    }
    /* The element codec's records. */
    orv_fs_ace_attr_t want[n];
    memset(want, 0, sizeof(want));
    for (orv_rpc_arrdim_t e = 0; e < n; e++)
        ASSERT_EQ(orv_fs_ace_attr_t_unmarshall(wire.data() + e * 56, &want[e]), ORV_OK);
    const std::vector<int> levels = ace_runs_levels();
    /* Where a refused element's kind word is changed: its first byte, its
     * third, or its last (the kind itself). */
    const int spoil_at[] = {4, 6, 7};
    const orv_uint8_t spoil_to[] = {1, 1, 5};
    alignas(64) orv_uint8_t block[(n + 2) * 64];
    for (int level : levels) {
        SCOPED_TRACE(level);
        orv_fs_ace_runs_select(level);
        for (size_t place = 0; place < 64; place += 8)
            for (orv_rpc_arrdim_t first = 0; first < 3; first++)
                for (orv_rpc_arrdim_t bad = first; bad <= n; bad++)
                    for (int how = 0; how < 3; how++) {
                        if (bad == n && how > 0)
                            continue;
                        SCOPED_TRACE(testing::Message() << "place " << place << " first " << first << " bad " << bad
                                                        << " how " << how);
                        bytes_t in = wire;
                        if (bad < n)
                            in[bad * 56 + spoil_at[how]] = spoil_to[how];
                        memset(block, 0xee, sizeof(block));
                        orv_fs_ace_attr_t *rec = (orv_fs_ace_attr_t *)(block + place);
                        const orv_rpc_arrdim_t got = orv_fs_ace_attr_runs_unmarshall(in.data(), rec, first, n);
                        ASSERT_EQ(got, level == ORV_FS_ACE_RUNS_PORTABLE ? first : bad);
                        const size_t from = place + first * 64, to = place + got * 64;
                        ASSERT_EQ(std::count(block, block + from, 0xee), (long)from);
                        ASSERT_EQ(std::count(block + to, block + sizeof(block), 0xee), (long)(sizeof(block) - to));
                        for (orv_rpc_arrdim_t e = first; e < got; e++)
                            ASSERT_EQ(memcmp(&rec[e], &want[e], sizeof(want[e])), 0) << "element " << e;
                    }
    }
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
}

/* Against a plain loop of the element codec, over counts of 0 to the list's
 * maximum (each vector step's width, one below and one above), runs from
 * element 0, 1 or 2, and at most one entry of another arm: with the wire
 * bytes at every offset of a line and the records at each 8-byte place of
 * one, each in an allocation that ends at the last entry's last byte (so
 * that ASan sees a read past it), every level takes the elements up to the
 * other one (none of fewer than four), codes them as the element codec does
 * and leaves every other byte as it was; and the list codec's bytes and
 * records are the plain loop's. */
TEST(StorAttrPages, AclRunsMatchAPlainLoopOverEveryCountAndPlace)
{
    std::mt19937 rng(91);
    const orv_identity_type_t value32[] = {0, 1, 3, 4, 6};
    const orv_rpc_arrdim_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128};
    /* An allocation of exactly n bytes, 64-aligned. */
    struct exact {
        size_t n;
        orv_uint8_t *p;
        explicit exact(size_t size) : n(size), p((orv_uint8_t *)::operator new(size != 0 ? size : 1, std::align_val_t(64))) {}
        ~exact() { ::operator delete(p, std::align_val_t(64)); }
    };
    for (int level : ace_runs_levels()) {
        orv_fs_ace_runs_select(level);
        for (orv_rpc_arrdim_t n : counts)
            for (int round = 0; round < 16; round++) {
                const orv_rpc_arrdim_t first = n == 0 ? 0 : (orv_rpc_arrdim_t)(rng() % std::min<orv_rpc_arrdim_t>(n, 3));
                const orv_rpc_arrdim_t other =
                    n == 0 || rng() % 2 == 0 ? n : first + (orv_rpc_arrdim_t)(rng() % (n - first));
                const size_t off = rng() % 64, place = 8 * (rng() % 8);
                SCOPED_TRACE(testing::Message() << "level " << level << " entries " << n << " first " << first
                                                << " other " << other << " offset " << off << " place " << place);
                std::vector<orv_fs_ace_attr_t> aces(n);
                for (orv_rpc_arrdim_t e = 0; e < n; e++) {
                    orv_fs_ace_attr_t &a = aces[e];
                    memset(&a, (int)(rng() & 0xff), sizeof(a));
                    a.flags = (orv_uint16_t)rng(), a.attr_index = (orv_uint16_t)rng();
                    if (e == other) {
                        memset(&a.ace.identity, 0, sizeof(a.ace.identity));
                        a.ace.identity.type = ORV_IDENTITY_TYPE_MGR_ID;
                    } else {
                        a.ace.identity.type = value32[rng() % 5];
                        a.ace.identity.u.uid = (orv_uint32_t)rng();
                    }
                    a.ace.permissions = (orv_uint32_t)rng(), a.ace.info = (orv_uint16_t)rng();
                }
                /* The plain loop's bytes and records (padding zero). */
                bytes_t want(n * 56);
                std::vector<orv_fs_ace_attr_t> back(n); /* zeroed */
                for (orv_rpc_arrdim_t e = 0; e < n; e++) {
                    ASSERT_EQ(orv_fs_ace_attr_t_marshall(&aces[e], want.data() + e * 56), ORV_OK);
                    ASSERT_EQ(orv_fs_ace_attr_t_unmarshall(want.data() + e * 56, &back[e]), ORV_OK);
                }
                const orv_rpc_arrdim_t taken =
                    level == ORV_FS_ACE_RUNS_PORTABLE || n - first < ORV_FS_ACE_RUN_MIN ? first : other;

                /* The records read from an allocation of exactly n records. */
                exact recs(n * 64 + 8);
                std::copy(aces.begin(), aces.end(), (orv_fs_ace_attr_t *)(recs.p + 8));
                exact wire(off + n * 56);
                memset(wire.p, 0xee, wire.n);
                orv_otw_t *out = wire.p + off;
                ASSERT_EQ(orv_fs_ace_attr_runs_marshall(out, (const orv_fs_ace_attr_t *)(recs.p + 8), first, n), taken);
                EXPECT_TRUE(std::equal(want.begin() + first * 56, want.begin() + taken * 56, out + first * 56));
                EXPECT_EQ(std::count(wire.p, out + first * 56, 0xee), (long)(off + first * 56));
                EXPECT_EQ(std::count(out + taken * 56, wire.p + wire.n, 0xee), (long)((n - taken) * 56));

                std::copy(want.begin(), want.end(), out);
                exact block(place + n * 64);
                memset(block.p, 0xee, block.n);
                orv_fs_ace_attr_t *rec = (orv_fs_ace_attr_t *)(block.p + place);
                ASSERT_EQ(orv_fs_ace_attr_runs_unmarshall(out, rec, first, n), taken);
                for (orv_rpc_arrdim_t e = first; e < taken; e++)
                    ASSERT_EQ(memcmp(&rec[e], &back[e], sizeof(back[e])), 0) << "element " << e;
                EXPECT_EQ(std::count(block.p, block.p + place + first * 64, 0xee), (long)(place + first * 64));
                EXPECT_EQ(std::count(block.p + place + taken * 64, block.p + block.n, 0xee),
                          (long)((n - taken) * 64));

                /* The list codec, from the count word at the offset. */
                orv_fs_ace_attr_a arr = {n, (orv_fs_ace_attr_t *)(recs.p + 8)};
                exact list(off + 4 + n * 56);
                orv_otw_t *cursor = list.p + off;
                size_t used = 0;
                ASSERT_EQ(orv_fs_ace_attr_a_marshall_internal(&arr, &cursor, list.n - off, &used), ORV_OK);
                ASSERT_EQ(used, 4 + n * 56);
                EXPECT_EQ(orv_test::show(bytes_t(list.p + off + 4, list.p + list.n)), orv_test::show(want));
                memset(block.p, 0, block.n);
                orv_fs_ace_attr_a got;
                const orv_otw_t *in = list.p + off;
                size_t core = 0;
                ASSERT_EQ(orv_fs_ace_attr_a_unmarshall_internal(&in, &got, block.p + place, n * 64, &used, &core),
                          ORV_OK);
                ASSERT_EQ(got.size, n);
                for (orv_rpc_arrdim_t e = 0; e < n; e++)
                    ASSERT_EQ(memcmp(&got.data[e], &back[e], sizeof(back[e])), 0) << "list element " << e;
            }
    }
    orv_fs_ace_runs_select(ORV_FS_ACE_RUNS_AVX512);
}

/* The page framing: a version other than 0 and 1 is refused everywhere
 * with the head already written; a reserved slot of another type is
 * refused over 12 zero bytes; two records are refused by every sizing
 * function with one log line each. */
TEST(StorAttrPages, FramingRefusesUnknownVersionsSlotsAndSecondRecords)
{
    orv_stor_attr_obj_common_t page = {};
    page.type = 2;
    size_t size = 5;
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size(&page, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size_core(&page, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    std::vector<orv_uint8_t> buf(16, 0xee);
    orv_otw_t *cursor = buf.data();
    EXPECT_EQ(orv_stor_attr_obj_common_t_marshall_internal(&page, &cursor, buf.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test::show(bytes_t(buf.begin(), buf.begin() + 5)), "02 00 00 00 ee ");
    bytes_t in = orv_test::hex("02000000 0000000000000000");
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size_otw_internal(&p, nullptr, &size, p + in.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_stor_attr_obj_common_t back;
    memset(&back, 0xee, sizeof(back));
    EXPECT_EQ(orv_stor_attr_obj_common_t_unmarshall_internal(&p, &back, nullptr, 0, nullptr, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(back.type, 2);
    EXPECT_EQ(back.u.v0, 0u);

    orv_stor_attr_dco_reserved_t slot = {};
    slot.type = 1;
    slot.u.v0 = ~0ull;
    orv_stor_attr_dco_reserved_t_otw_t sw;
    memset(sw, 0xee, sizeof(sw));
    EXPECT_EQ(orv_stor_attr_dco_reserved_t_marshall(&slot, sw), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test::show(bytes_t(sw, sw + 12)), orv_test::show(orv_test::hex("01000000 0000000000000000")));
    EXPECT_EQ(orv_stor_attr_dco_reserved_t_unmarshall(sw, &slot), ORV_E_CODEC_BAD_DISCRIMINATOR);

    orv_stor_attr_obj_common_v1_t recs[2] = {};
    page.type = 1;
    page.u.v1 = {2, recs};
    orv_test_log_capture cap;
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size(&page, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size_core(&page, &size), ORV_E_CODEC_ARRAY_MAX);
    bytes_t two = orv_test::wire().u8(1).zero(3).u32(2).zero(2 * 164);
    p = two.data();
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size_otw_internal(&p, nullptr, &size, p + two.size()),
              ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_stor_attr_obj_common_t_get_size_otw_only_internal(&p, &size, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(logged(cap), limit_lines("orv_stor_attr_obj_common_v1_a", 2, 1));
}

/* Element counts at each list's maximum are accepted and one more is
 * refused (the elements' contents do not matter to the sizing). */
TEST(StorAttrPages, ListLimitsAreTheElementMaxima)
{
    struct limit {
        const orv_codec_desc_t *desc;
        orv_rpc_arrdim_t max;
        size_t elem_wire;
    } limits[] = {
        {&orv_stor_bucket_info_attr_a_codec_desc, 256, 20}, {&orv_sm_map_comp_attr_a_codec_desc, 2001, 16},
        {&orv_fs_ace_attr_a_codec_desc, 128, 56},           {&orv_fs_parent_info_attr_a_codec_desc, 65535, 56},
        {&orv_fs_parent_info_a_codec_desc, 65535, 52},      {&orv_sm_obj_map_hint_a_codec_desc, 10000, 16},
    };
    for (const limit &l : limits) {
        SCOPED_TRACE(l.desc->name);
        struct {
            orv_rpc_arrdim_t size;
            void *data;
        } v = {l.max, nullptr};
        size_t size = 0;
        EXPECT_EQ(l.desc->get_size(&v, &size), ORV_OK);
        EXPECT_EQ(size, 4 + l.max * l.elem_wire);
        v.size = l.max + 1;
        orv_test_log_capture cap;
        EXPECT_EQ(l.desc->get_size(&v, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(cap.syslog().size(), 1u);
    }
    /* Inside a page: 128 ACEs make a 7180-byte page, 129 are refused. */
    std::vector<orv_fs_ace_attr_t> aces(129);
    orv_stor_attr_obj_fs_ace_v1_t rec = {};
    rec.attrs = {128, aces.data()};
    auto page = v1_page<orv_stor_attr_obj_fs_ace_t>(&rec);
    size_t size = 0;
    EXPECT_EQ(orv_stor_attr_obj_fs_ace_t_get_size(&page, &size), ORV_OK);
    EXPECT_EQ(size, 7180u);
    rec.attrs.size = 129;
    orv_test_log_capture cap;
    EXPECT_EQ(orv_stor_attr_obj_fs_ace_t_get_size(&page, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(logged(cap)[0].rfind("orv_rpc: orv_fs_ace_attr_a_get_size: size 129 > max 128", 0), 0u);
    orv_stor_attr_obj_sm_map_v1_t map = {};
    map.attrs = {2001, nullptr};
    auto map_page = v1_page<orv_stor_attr_obj_sm_map_t>(&map);
    EXPECT_EQ(orv_stor_attr_obj_sm_map_t_get_size(&map_page, &size), ORV_OK);
    EXPECT_EQ(size, 12u + 16 * 2001);
    map.attrs.size = 2002;
    EXPECT_EQ(orv_stor_attr_obj_sm_map_t_get_size(&map_page, &size), ORV_E_CODEC_ARRAY_MAX);
}

/* ---- sets ---- */

struct dco_set {
    pages p;
    orv_stor_attr_set_dco_t set = {};
    bytes_t bytes;
    dco_set()
    {
        set.common = v1_page<orv_stor_attr_dco_common_t>(&p.dco_common);
        set.bucket = v1_page<orv_stor_attr_dco_bucket_t>(&p.dco_bucket);
        set.conf = v1_page<orv_stor_attr_dco_conf_t>(&p.dco_conf);
        set.reserved3.u.v0 = 0x33;
        wire w;
        w.raw(page1(p.w_dco_common)).raw(page1(p.w_buckets)).raw(page1(p.w_dco_conf));
        for (int i = 1; i <= 5; i++)
            w.raw(reserved(i == 3 ? 0x33 : 0));
        bytes = w;
    }
};

struct obj_set {
    pages p;
    orv_stor_attr_set_obj_t set = {};
    bytes_t bytes;
    obj_set()
    {
        set.common = v1_page<orv_stor_attr_obj_common_t>(&p.obj_common);
        set.agg = v1_page<orv_stor_attr_obj_agg_t>(&p.obj_agg);
        set.shadow = v1_page<orv_stor_attr_obj_shadow_t>(&p.obj_shadow);
        set.sm_map = v1_page<orv_stor_attr_obj_sm_map_t>(&p.obj_sm_map);
        set.fs_obj = v1_page<orv_stor_attr_obj_fs_obj_t>(&p.fs_obj);
        set.fs_dev = v0_page<orv_stor_attr_obj_fs_dev_t>(9);
        set.fs_dir = v1_page<orv_stor_attr_obj_fs_dir_t>(&p.fs_dir);
        set.fs_ace = v1_page<orv_stor_attr_obj_fs_ace_t>(&p.fs_ace);
        set.fs_parent_info = v1_page<orv_stor_attr_obj_fs_parent_info_t>(&p.fs_parent_info);
        set.reserved7.u.v0 = 0x77;
        wire w;
        w.raw(page1(p.w_obj_common)).raw(page1(p.w_obj_agg)).raw(page1(p.w_obj_shadow)).raw(page1(p.w_comps));
        w.raw(page1(p.w_fs_obj)).raw(page0(9)).raw(page1(p.w_fs_dir)).raw(page1(p.w_aces)).raw(page1(p.w_parents));
        for (int i = 1; i <= 7; i++)
            w.raw(reserved(i == 7 ? 0x77 : 0));
        bytes = w;
    }
};

TEST(StorAttrSets, GoldenSetsOfTheThreeKindsRoundTrip)
{
    dco_set d;
    /* All three pages of type 1: 3364 + 20 per bucket element. */
    EXPECT_EQ(d.bytes.size(), 3364u + 20 * 3);
    size_t dco_block = sizeof(orv_stor_attr_dco_common_v1_t) + sizeof(orv_stor_attr_dco_bucket_v1_t) +
                       3 * sizeof(orv_stor_bucket_info_attr_t) + sizeof(orv_stor_attr_dco_conf_v1_t);

    pages p;
    orv_stor_attr_set_gco_t gco = {};
    gco.common = v1_page<orv_stor_attr_gco_common_t>(&p.gco_common);
    gco.shadow = v1_page<orv_stor_attr_gco_shadow_t>(&p.gco_shadow);
    gco.fs = v1_page<orv_stor_attr_gco_fs_t>(&p.gco_fs);
    wire gw;
    gw.raw(page1(p.w_gco_common)).raw(page1(p.w_gco_shadow)).raw(page1(p.w_gco_fs)).zero(60);
    EXPECT_EQ(gw.b.size(), 1856u);
    size_t gco_block =
        sizeof(orv_stor_attr_gco_common_v1_t) + sizeof(orv_stor_attr_gco_shadow_v1_t) + sizeof(orv_stor_attr_gco_fs_v1_t);

    obj_set o;
    size_t obj_block = sizeof(orv_stor_attr_obj_common_v1_t) + sizeof(orv_stor_attr_obj_agg_v1_t) +
                       sizeof(orv_stor_attr_obj_shadow_v1_t) + sizeof(orv_stor_attr_obj_sm_map_v1_t) +
                       2 * sizeof(orv_sm_map_comp_attr_t) + sizeof(orv_stor_attr_obj_fs_obj_v1_t) +
                       sizeof(orv_stor_attr_obj_fs_dir_v1_t) + sizeof(orv_stor_attr_obj_fs_ace_v1_t) +
                       2 * sizeof(orv_fs_ace_attr_t) + sizeof(orv_stor_attr_obj_fs_parent_info_v1_t) +
                       sizeof(orv_fs_parent_info_attr_t);

    orv_stor_attr_set_dco_t all0 = {};
    orv_stor_attr_set_obj_t obj0 = {};
    const golden cases[] = {
        {"dco set", &orv_stor_attr_set_dco_t_codec_desc, &d.set, d.bytes, dco_block},
        {"gco set", &orv_stor_attr_set_gco_t_codec_desc, &gco, gw, gco_block},
        {"obj set", &orv_stor_attr_set_obj_t_codec_desc, &o.set, o.bytes, obj_block},
        {"dco set, all type 0", &orv_stor_attr_set_dco_t_codec_desc, &all0, bytes_t(96, 0), 0},
        {"obj set, all type 0", &orv_stor_attr_set_obj_t_codec_desc, &obj0, bytes_t(192, 0), 0},
    };
    for (const golden &g : cases)
        expect_golden(g);
}

/* A set's measure takes an absent page, and a page of one counted run of
 * fixed records, in its own walk; whatever else goes through the page's
 * measure. Either way it finds what the pages' measures one after another
 * find: status, core size and length, over every cut of sets whose page
 * codes and counts are each made 0, 1, 2 or beyond, from core sizes on
 * either side of the fast path's bound and near the top, where a place
 * overflows. */
TEST(StorAttrSets, TheSetsMeasureFindsWhatItsPagesMeasuresFindInTurn)
{
    using walk_t = orv_status_t (*)(const orv_otw_t *, size_t *, size_t *, const orv_otw_t *, orv_codec_fn_t);
    struct kind {
        const char *name;
        walk_t set;
        std::vector<walk_t> pages;
        size_t reserved;
        bytes_t bytes;
    };
    obj_set o;
    dco_set d;
    const kind kinds[] = {
        {"obj",
         orv_stor_attr_set_obj_t_otw_sizes,
         {orv_stor_attr_obj_common_t_otw_sizes, orv_stor_attr_obj_agg_t_otw_sizes,
          orv_stor_attr_obj_shadow_t_otw_sizes, orv_stor_attr_obj_sm_map_t_otw_sizes,
          orv_stor_attr_obj_fs_obj_t_otw_sizes, orv_stor_attr_obj_fs_dev_t_otw_sizes,
          orv_stor_attr_obj_fs_dir_t_otw_sizes, orv_stor_attr_obj_fs_ace_t_otw_sizes,
          orv_stor_attr_obj_fs_parent_info_t_otw_sizes},
         84,
         o.bytes},
        {"dco",
         orv_stor_attr_set_dco_t_otw_sizes,
         {orv_stor_attr_dco_common_t_otw_sizes, orv_stor_attr_dco_bucket_t_otw_sizes,
          orv_stor_attr_dco_conf_t_otw_sizes},
         60,
         d.bytes},
    };
    struct found {
        orv_status_t st;
        size_t core, wire;
    };
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        auto in_turn = [&](const bytes_t &b, size_t len, size_t core) {
            const orv_otw_t *q = b.data(), *end = b.data() + len;
            for (walk_t page : k.pages) {
                size_t w = 0;
                const orv_status_t st = page(q, &core, &w, end, ORV_CODEC_GET_SIZE_OTW);
                if (st != ORV_OK)
                    return found{st, core, 0};
                q += w;
            }
            if ((size_t)(end - q) < k.reserved)
                return found{ORV_E_CODEC_SHORT_DATA, core, 0};
            return found{ORV_OK, core, (size_t)(q + k.reserved - b.data())};
        };
        auto whole = [&](const bytes_t &b, size_t len, size_t core) {
            size_t wire = 0;
            const orv_status_t st = k.set(b.data(), &core, &wire, b.data() + len, ORV_CODEC_GET_SIZE_OTW);
            return found{st, core, st == ORV_OK ? wire : 0};
        };
        /* The pages' starts in the good set, and every page absent. */
        std::vector<size_t> starts;
        {
            const found all = in_turn(k.bytes, k.bytes.size(), 0);
            ASSERT_EQ(all.st, ORV_OK);
            ASSERT_EQ(all.wire, k.bytes.size());
            const orv_otw_t *q = k.bytes.data();
            size_t core = 0;
            for (walk_t page : k.pages) {
                size_t w = 0;
                starts.push_back((size_t)(q - k.bytes.data()));
                ASSERT_EQ(page(q, &core, &w, k.bytes.data() + k.bytes.size(), ORV_CODEC_GET_SIZE_OTW), ORV_OK);
                q += w;
            }
        }
        std::vector<bytes_t> inputs = {k.bytes, bytes_t(12 * k.pages.size() + k.reserved, 0)};
        for (size_t at : starts) {
            for (orv_uint8_t code : {0, 1, 2, 255}) {
                inputs.push_back(k.bytes);
                inputs.back()[at] = code;
            }
            for (orv_uint32_t count : {0u, 1u, 2u, 0xffffffffu}) {
                inputs.push_back(k.bytes);
                memcpy(&inputs.back()[at + 4], &count, 4);
            }
        }
        int ok = 0;
        for (size_t start : {(size_t)0, SIZE_MAX / 2, SIZE_MAX / 2 + 1, SIZE_MAX - 64})
            for (size_t i = 0; i < inputs.size(); i++) {
                SCOPED_TRACE(i);
                for (size_t len = 0; len <= inputs[i].size(); len++) {
                    const found want = in_turn(inputs[i], len, start), got = whole(inputs[i], len, start);
                    ok += want.st == ORV_OK;
                    ASSERT_EQ(got.st, want.st) << "cut at " << len << " from core " << start;
                    ASSERT_EQ(got.core, want.core) << "cut at " << len << " from core " << start;
                    ASSERT_EQ(got.wire, want.wire) << "cut at " << len << " from core " << start;
                }
            }
        /* Beside the good sets, some changed ones measure whole. */
        EXPECT_GT(ok, 2);
    }
}

/* Decoding lays every page's records out in one block in set order, each
 * list page's records directly followed by their elements; freeing
 * releases that block from the first page that has records. */
TEST(StorAttrSets, DecodedSetsHoldAllPagesInOneBlockInSetOrder)
{
    obj_set o;
    alloc_counter count;
    orv_stor_attr_set_obj_t back;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_stor_attr_set_obj_t_codec_desc, o.bytes.data(), o.bytes.data() + o.bytes.size(),
                               &back, &block, &block_size, nullptr),
              ORV_OK);
    orv_uint8_t *b = (orv_uint8_t *)block;
    size_t at = 0;
    auto expect_at = [&](const void *ptr, size_t bytes, const char *what) {
        EXPECT_EQ((const orv_uint8_t *)ptr, b + at) << what;
        at += bytes;
    };
    expect_at(back.common.u.v1.data, sizeof(orv_stor_attr_obj_common_v1_t), "common");
    expect_at(back.agg.u.v1.data, sizeof(orv_stor_attr_obj_agg_v1_t), "agg");
    expect_at(back.shadow.u.v1.data, sizeof(orv_stor_attr_obj_shadow_v1_t), "shadow");
    expect_at(back.sm_map.u.v1.data, sizeof(orv_stor_attr_obj_sm_map_v1_t), "sm_map");
    expect_at(back.sm_map.u.v1.data[0].attrs.data, 2 * sizeof(orv_sm_map_comp_attr_t), "components");
    expect_at(back.fs_obj.u.v1.data, sizeof(orv_stor_attr_obj_fs_obj_v1_t), "fs_obj");
    EXPECT_EQ(back.fs_dev.type, 0);
    EXPECT_EQ(back.fs_dev.u.v0, 9u);
    expect_at(back.fs_dir.u.v1.data, sizeof(orv_stor_attr_obj_fs_dir_v1_t), "fs_dir");
    expect_at(back.fs_ace.u.v1.data, sizeof(orv_stor_attr_obj_fs_ace_v1_t), "fs_ace");
    expect_at(back.fs_ace.u.v1.data[0].attrs.data, 2 * sizeof(orv_fs_ace_attr_t), "aces");
    expect_at(back.fs_parent_info.u.v1.data, sizeof(orv_stor_attr_obj_fs_parent_info_v1_t), "fs_parent_info");
    expect_at(back.fs_parent_info.u.v1.data[0].attrs.data, sizeof(orv_fs_parent_info_attr_t), "parents");
    EXPECT_EQ(at, block_size);
    EXPECT_EQ(back.reserved7.u.v0, 0x77u);
    EXPECT_EQ(back.fs_ace.u.v1.data[0].attrs.data[1].ace.identity.u.uid, 501u);
    EXPECT_EQ(back.fs_ace.u.v1.data[0].attrs.data[1].attr_index, 1);
    orv_stor_attr_set_obj_t_free(&back);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* common absent, bucket with one record: the block starts at the bucket
     * record, and _free releases it there. */
    dco_set d;
    d.set.common = v0_page<orv_stor_attr_dco_common_t>(0);
    d.set.conf = v0_page<orv_stor_attr_dco_conf_t>(0);
    orv_stor_attr_set_dco_t *dup = nullptr;
    size_t dup_size = 0;
    ASSERT_EQ(orv_stor_attr_set_dco_t_dup(&d.set, &dup, &dup_size), ORV_OK);
    EXPECT_EQ(dup_size, sizeof(orv_stor_attr_dco_bucket_v1_t) + 3 * sizeof(orv_stor_bucket_info_attr_t));
    EXPECT_EQ((void *)dup->bucket.u.v1.data[0].attrs.data, (void *)(dup->bucket.u.v1.data + 1));
    EXPECT_EQ(dup->bucket.u.v1.data[0].attrs.data[2].bucket_info.free_space, 502u);
    orv_stor_attr_set_dco_t_free(dup);
    orv_free(dup, sizeof(*dup), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

/* A reserved slot of the obj set with a type other than 0 is refused only
 * by the codecs: the sizing functions count 12 bytes per slot unseen. */
TEST(StorAttrSets, ReservedSlotsAreCheckedOnlyByTheCodecs)
{
    orv_stor_attr_set_obj_t set = {};
    set.reserved4.type = 5;
    size_t size = 0;
    EXPECT_EQ(orv_stor_attr_set_obj_t_get_size(&set, &size), ORV_OK);
    EXPECT_EQ(size, 192u);
    bytes_t out(192);
    EXPECT_EQ(orv_codec_encode_into(&orv_stor_attr_set_obj_t_codec_desc, &set, out.data(), out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t in(192, 0);
    in[9 * 12 + 3 * 12] = 5;
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_stor_attr_set_obj_t_get_size_otw_internal(&p, nullptr, &size, p + in.size()), ORV_OK);
    orv_stor_attr_set_obj_t back;
    EXPECT_EQ(orv_codec_decode(&orv_stor_attr_set_obj_t_codec_desc, p, p + in.size(), &back, nullptr, nullptr, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

/* Allocation takes, per page, its type and record count (list pages also
 * their template), then each reserved slot's type; every pointer lands in
 * one block in the decoder's layout. */
TEST(StorAttrSets, AllocationShapesASetInTheDecodersLayout)
{
    alloc_counter count;
    orv_stor_attr_dco_bucket_v1_t templ = {};
    templ.attrs.size = 4;
    orv_stor_attr_set_dco_t *set = nullptr;
    ASSERT_EQ(orv_stor_attr_set_dco_t_alloc(0, 0, 1, 1, &templ, 1, 1, 0, 0, 0, 0, 0, &set), ORV_OK);
    EXPECT_EQ(set->common.type, 0);
    ASSERT_EQ(set->bucket.type, 1);
    ASSERT_EQ(set->bucket.u.v1.size, 1u);
    orv_stor_attr_dco_bucket_v1_t *rec = set->bucket.u.v1.data;
    EXPECT_EQ(rec->attrs.size, 4u);
    EXPECT_EQ((void *)rec->attrs.data, (void *)(rec + 1));
    EXPECT_EQ((void *)set->conf.u.v1.data, (void *)(rec->attrs.data + 4));
    size_t core = 0;
    EXPECT_EQ(orv_stor_attr_set_dco_t_get_size_core(set, &core), ORV_OK);
    EXPECT_EQ(core, sizeof(*rec) + 4 * sizeof(orv_stor_bucket_info_attr_t) + sizeof(orv_stor_attr_dco_conf_v1_t));
    orv_stor_attr_set_dco_t_free(set);
    orv_free(set, sizeof(*set), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    EXPECT_EQ(orv_stor_attr_set_dco_t_alloc(0, 0, 1, 1, &templ, 1, 1, 0, 0, 0, 0, 0, nullptr), ORV_E_INVAL);
    /* Out of memory at either allocation: 5, nothing kept. */
    for (int n = 1; n <= 2; n++) {
        alloc_counter::fail_at = n;
        alloc_counter::mallocs = alloc_counter::frees = 0;
        set = nullptr;
        EXPECT_EQ(orv_stor_attr_set_dco_t_alloc(0, 0, 1, 1, &templ, 1, 1, 0, 0, 0, 0, 0, &set), ORV_E_NOMEM) << n;
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs - 1) << n;
    }
    alloc_counter::fail_at = 0;
}

TEST(StorAttrSetsDeathTest, AllocationOfAnUnknownPageOrSlotTypePanicsNamingItsUnion)
{
    orv_stor_attr_set_gco_t *set = nullptr;
    EXPECT_PANIC(orv_stor_attr_set_gco_t_alloc(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, &set),
                 "invalid type code for union orv_stor_attr_gco_shadow_u");
    EXPECT_PANIC(orv_stor_attr_set_gco_t_alloc(0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, &set),
                 "invalid type code for union orv_stor_attr_gco_reserved_u");
    orv_stor_attr_obj_fs_ace_t page = {};
    page.type = 3;
    EXPECT_PANIC(orv_stor_attr_obj_fs_ace_t_free(&page), "rpc: get_size failed during _free");
}

/* ---- specs ---- */

TEST(StorAttrSpecs, SpecsAreTheirFieldsInOrderInAnEightyFourByteSlot)
{
    orv_stor_attr_spec_obj_t obj = {};
    orv_uint8_t *vers = &obj.common_max_vers;
    for (int i = 0; i < 16; i++)
        vers[i] = (orv_uint8_t)(i + 1);
    orv_stor_attr_mask_t *masks = &obj.common;
    for (int i = 0; i < 16; i++)
        masks[i] = 0x1000u + (orv_uint32_t)i;
    wire ow;
    for (int i = 0; i < 16; i++)
        ow.u8(i + 1);
    for (int i = 0; i < 16; i++)
        ow.u32(0x1000 + i);
    orv_stor_attr_spec_obj_t_otw_t obuf;
    orv_stor_attr_spec_obj_t_marshall(&obj, obuf);
    EXPECT_EQ(orv_test::show(bytes_t(obuf, obuf + 80)), orv_test::show(ow));

    orv_stor_attr_spec_gco_t gco = {};
    gco.common_max_vers = 1, gco.fs_max_vers = 1, gco.reserved5_max_vers = 9;
    gco.shadow = 0x3, gco.reserved5 = 0x55;
    bytes_t gw = wire().u8(1).u8(0).u8(1).zero(4).u8(9).u32(0).u32(3).u32(0).zero(16).u32(0x55);

    struct spec_case {
        orv_stor_obj_type_t type;
        bytes_t arm;
    } cases[] = {
        {0, wire().u64(0x0102030405060708ull)},
        {1, wire().u8(1).u8(1).u8(1).zero(5).u32(0xffffffff).u32(0).u32(0x1f).zero(20)},
        {2, gw},
        {3, ow},
    };
    for (const spec_case &c : cases) {
        SCOPED_TRACE((int)c.type);
        orv_stor_attr_spec_t spec = {};
        spec.type = c.type;
        if (c.type == 0)
            spec.u.none = 0x0102030405060708ull;
        if (c.type == 1) {
            spec.u.dco.common_max_vers = spec.u.dco.bucket_max_vers = spec.u.dco.conf_max_vers = 1;
            spec.u.dco.common = 0xffffffff, spec.u.dco.conf = 0x1f;
        }
        if (c.type == 2)
            spec.u.gco = gco;
        if (c.type == 3)
            spec.u.obj = obj;
        bytes_t want = wire().u8(c.type).zero(3).raw(c.arm);
        want.resize(84, 0);
        orv_stor_attr_spec_t_otw_t out;
        memset(out, 0xee, sizeof(out));
        ASSERT_EQ(orv_stor_attr_spec_t_marshall(&spec, out), ORV_OK);
        EXPECT_EQ(orv_test::show(bytes_t(out, out + 84)), orv_test::show(want));
        orv_stor_attr_spec_t back;
        memset(&back, 0xee, sizeof(back));
        ASSERT_EQ(orv_stor_attr_spec_t_unmarshall(out, &back), ORV_OK);
        EXPECT_EQ(back.type, c.type);
        orv_stor_attr_spec_t_otw_t again;
        ASSERT_EQ(orv_stor_attr_spec_t_marshall(&back, again), ORV_OK);
        EXPECT_EQ(memcmp(again, out, 84), 0);
    }
    /* An unknown kind: a zero slot holding only the kind byte. */
    orv_stor_attr_spec_t bad = {};
    bad.type = 4;
    bad.u.none = ~0ull;
    orv_stor_attr_spec_t_otw_t out;
    memset(out, 0xee, sizeof(out));
    EXPECT_EQ(orv_stor_attr_spec_t_marshall(&bad, out), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t want(84, 0);
    want[0] = 4;
    EXPECT_EQ(orv_test::show(bytes_t(out, out + 84)), orv_test::show(want));
}

/* ---- the set of any kind and the extended set ---- */

TEST(StorAttrSets, TheSetOfAnyKindFollowsItsKind)
{
    obj_set o;
    orv_stor_attr_set_v1_t any = {};
    any.type = 3;
    any.u.obj = o.set;
    orv_stor_attr_set_v1_t none = {};
    none.u.none = 0xabcdef;
    orv_stor_attr_set_v1_t all0 = {};
    all0.type = 3;
    orv_stor_ext_attr_set_t ext0 = {};

    /* Data: an obj set with one common record; mask: likewise. */
    pages p, q;
    orv_stor_ext_attr_set_t ext = {};
    ext.data_set.type = 3;
    ext.data_set.u.obj.common = v1_page<orv_stor_attr_obj_common_t>(&p.obj_common);
    ext.mask_set.type = 3;
    ext.mask_set.u.obj.common = v1_page<orv_stor_attr_obj_common_t>(&q.obj_common);
    q.obj_common.valid_attrs = 0x8;
    bytes_t mask_rec = q.w_obj_common;
    mask_rec[0] = 0x8, mask_rec[1] = mask_rec[2] = 0;
    wire ew;
    ew.u8(3).zero(3).raw(page1(p.w_obj_common)).zero(8 * 12 + 84);
    ew.u8(3).zero(3).raw(page1(mask_rec)).zero(8 * 12 + 84);

    /* A set of any kind has the block of its kind's set. */
    size_t obj_block = 0;
    ASSERT_EQ(orv_stor_attr_set_obj_t_get_size_core(&o.set, &obj_block), ORV_OK);
    const golden cases[] = {
        {"any kind, obj", &orv_stor_attr_set_v1_t_codec_desc, &any, wire().u8(3).zero(3).raw(o.bytes), obj_block},
        {"any kind, none", &orv_stor_attr_set_v1_t_codec_desc, &none, wire().u32(0).u64(0xabcdef).b, 0},
        {"any kind, obj all type 0", &orv_stor_attr_set_v1_t_codec_desc, &all0, wire().u8(3).zero(3 + 192).b, 0},
        {"extended, both none", &orv_stor_ext_attr_set_t_codec_desc, &ext0, bytes_t(24, 0), 0},
        {"extended, obj common each", &orv_stor_ext_attr_set_t_codec_desc, &ext, ew,
         2 * sizeof(orv_stor_attr_obj_common_v1_t)},
    };
    for (const golden &g : cases)
        expect_golden(g);
    EXPECT_EQ(wire().u8(3).zero(3 + 192).b.size(), 196u);

    /* The mask record lies right after the data record; _free of an
     * extended set whose data set is empty releases at the mask's block. */
    orv_stor_ext_attr_set_t back;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_stor_ext_attr_set_t_codec_desc, ew.b.data(), ew.b.data() + ew.b.size(), &back,
                               &block, &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ((void *)back.data_set.u.obj.common.u.v1.data, block);
    EXPECT_EQ((void *)back.mask_set.u.obj.common.u.v1.data, (void *)(back.data_set.u.obj.common.u.v1.data + 1));
    orv_stor_ext_attr_set_t_free(&back);

    alloc_counter count;
    ext.data_set = none;
    orv_stor_ext_attr_set_t *dup = nullptr;
    ASSERT_EQ(orv_stor_ext_attr_set_t_dup(&ext, &dup, nullptr), ORV_OK);
    EXPECT_EQ(dup->data_set.u.none, 0xabcdefu);
    orv_stor_ext_attr_set_t_free(dup);
    orv_free(dup, sizeof(*dup), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

TEST(StorAttrSets, AnUnknownKindIsRefusedAfterTheHeadAndAShortHeadIs2306)
{
    orv_stor_attr_set_v1_t bad = {};
    bad.type = 4;
    size_t size = 9;
    EXPECT_EQ(orv_stor_attr_set_v1_t_get_size(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_stor_attr_set_v1_t_get_size_core(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t out(16, 0xee);
    orv_otw_t *cursor = out.data();
    EXPECT_EQ(orv_stor_attr_set_v1_t_marshall_internal(&bad, &cursor, out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_test::show(bytes_t(out.begin(), out.begin() + 5)), "04 00 00 00 ee ");
    orv_stor_attr_set_v1_t *dst = nullptr;
    orv_stor_attr_set_v1_t room;
    dst = &room;
    EXPECT_EQ(orv_stor_attr_set_v1_t_dup_noalloc(&bad, &dst, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t three = orv_test::hex("030000");
    const orv_otw_t *p = three.data();
    EXPECT_EQ(orv_stor_attr_set_v1_t_get_size_otw_internal(&p, nullptr, &size, p + three.size()),
              ORV_E_CODEC_SHORT_DATA);
}

/* The specs of any kind and the object spec name their three
 * bytes after the tag `pad`. */
static_assert(offsetof(orv_stor_attr_spec_t, pad) == 1 && sizeof(orv_stor_attr_spec_t{}.pad) == 3 &&
                  offsetof(orv_stor_obj_spec_t, pad) == 1 && sizeof(orv_stor_obj_spec_t{}.pad) == 3,
              "tag pads");

/* The allocation families take the documented number of shape arguments,
 * always ending with the target. */
template <typename R, typename... A>
constexpr size_t arity(R (*)(A...))
{
    return sizeof...(A);
}
static_assert(arity(orv_stor_attr_set_dco_t_alloc) == 13 && arity(orv_stor_attr_set_gco_t_alloc) == 12 &&
                  arity(orv_stor_attr_set_obj_t_alloc) == 29 && arity(orv_stor_attr_set_v1_t_alloc) == 53 &&
                  arity(orv_stor_ext_attr_set_t_alloc) == 105,
              "allocation shape arguments");

} // namespace orv_stor_attr_wire_test
