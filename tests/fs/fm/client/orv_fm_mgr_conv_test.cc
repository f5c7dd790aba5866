/*
 * The management set's conversion hooks: plain copies of every pair, the
 * attribute set of dir_create_volume_root, the attr_spec and the
 * reply's attributes of obj_update_parent_info, and the debug result's own
 * copy of its buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/fm/client/user/orv_fm_mgr_conv.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_env.h"

namespace orv_fm_mgr_conv_test {

bool all_zero(const void *p, size_t n)
{
    const auto *b = (const orv_uint8_t *)p;
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

class FmMgrConv : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sm_common_init()); }
    void TearDown() override { orv_sm_common_shutdown(); }

    /* An obj set with a common group and one access entry. */
    void fill(orv_sm_attr_set_t *set)
    {
        orv_sm_attr_set_init(set);
        set->type = ORV_STOR_OBJ_TYPE_OBJ;
        ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set->u.obj.common.v1));
        set->u.obj.common_vers = 1;
        set->u.obj.common.v1->rsrc_length = 4096;
        ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_get(&set->u.obj.fs_ace.v1));
        set->u.obj.fs_ace_vers = 1;
        orv_fs_ace_attr_t *ace = nullptr;
        ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_get_with_index(set->u.obj.fs_ace.v1, &ace));
    }
};

/* Twelve operations copy every field; every reply conversion writes
 * version 0 and the reply's status. */
TEST_F(FmMgrConv, PlainPairsCopyEveryField)
{
    orv_fm_volume_flush_dirs_args_t a = {};
    a.mgr_id = 1, a.vol_id = 2, a.group_id = {3, 4}, a.rpc_deadline = {5, 6};
    orv_fm_volume_flush_dirs_rpc_args_v1_t w;
    memset(&w, 0xCC, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_fm_volume_flush_dirs_args_to_rpc_v1(&a, &w));
    EXPECT_EQ(0, memcmp(&a, &w, sizeof(w)));
    orv_fm_volume_flush_dirs_args_rpc_v1_free(&w);

    orv_fm_config_get_rpc_res_v1_t cr = {};
    cr.status = 14018, cr.reply_serial = {7, 8}, cr.subnet = {9, 10}, cr.config[25] = 11, cr.flag1 = 1, cr.flag2 = 2;
    orv_fm_config_get_res_t c;
    memset(&c, 0xCC, sizeof(c));
    ASSERT_EQ(ORV_OK, orv_fm_config_get_rpc_v1_to_res(&cr, &c));
    EXPECT_EQ(0u, c.version);
    EXPECT_EQ(14018u, c.status);
    EXPECT_EQ(8u, c.reply_serial.reply_seq);
    EXPECT_EQ(10u, c.subnet.netmask);
    EXPECT_EQ(11u, c.config[25]);
    EXPECT_EQ(2, c.flag2);

    orv_fm_dir_create_volume_root_rpc_res_v1_t vr = {};
    vr.status = 3, vr.value1 = 4, vr.obj_id = {5, 6, 7}, vr.value5 = 8, vr.value11 = 9, vr.map_hint.comp[1] = 10;
    orv_fm_dir_create_volume_root_res_t v;
    memset(&v, 0xCC, sizeof(v));
    ASSERT_EQ(ORV_OK, orv_fm_dir_create_volume_root_rpc_v1_to_res(&vr, &v));
    EXPECT_EQ(0u, v.version);
    EXPECT_EQ(4u, v.value1);
    EXPECT_EQ(7u, v.obj_id.grp_id);
    EXPECT_EQ(8u, v.value5);
    EXPECT_EQ(9u, v.value11);
    EXPECT_EQ(10u, v.map_hint.comp[1]);

    /* The status-only replies, and the others of one value. */
    struct {
        orv_status_t (*to_res)(void *, void *);
        size_t res_size;
    } const status_only[] = {
        {orv_fm_notify_ogroup_deleted_rpc_v1_to_res, sizeof(orv_fm_mgr_status_res_t)},
        {orv_fm_set_defer_delete_enable_rpc_v1_to_res, sizeof(orv_fm_mgr_status_res_t)},
        {orv_fm_volume_flush_dirs_rpc_v1_to_res, sizeof(orv_fm_mgr_status_res_t)},
    };
    for (const auto &s : status_only) {
        orv_fm_mgr_status_rpc_res_t sr = {77, {1, 2}};
        orv_fm_mgr_status_res_t r;
        memset(&r, 0xCC, sizeof(r));
        ASSERT_EQ(ORV_OK, s.to_res(&sr, &r));
        EXPECT_EQ(0u, r.version);
        EXPECT_EQ(77u, r.status);
        EXPECT_EQ(2u, r.reply_serial.reply_seq);
    }
    orv_fm_dir_batch_sync_all_rpc_res_v1_t br = {5, {1, 2}, 1};
    orv_fm_dir_batch_sync_all_res_t bres;
    memset(&bres, 0xCC, sizeof(bres));
    ASSERT_EQ(ORV_OK, orv_fm_dir_batch_sync_all_rpc_v1_to_res(&br, &bres));
    EXPECT_EQ(1, bres.value1);
    EXPECT_EQ(0u, bres.version);
    orv_fm_obj_recall_caps_rpc_res_v1_t rc = {5, {1, 2}, 3, 4};
    orv_fm_obj_recall_caps_res_t rres;
    ASSERT_EQ(ORV_OK, orv_fm_obj_recall_caps_rpc_v1_to_res(&rc, &rres));
    EXPECT_EQ(3u, rres.value1);
    EXPECT_EQ(4u, rres.value2);
}

/* Every reply conversion of the sixteen pairs: version 0, the reply's
 * status, 0 returned; the reply-free hooks of zeroed replies free nothing. */
TEST_F(FmMgrConv, EveryReplyConversionLeavesVersionZero)
{
    struct {
        const char *name;
        orv_status_t (*to_res)(void *, void *);
        void (*res_free)(void *);
    } const hooks[] = {
#define H(o, v) {#o " v" #v, orv_fm_##o##_rpc_v##v##_to_res, orv_fm_##o##_res_rpc_v##v##_free},
        H(obj_update_parent_info, 1) H(notify_new_volume_info, 1) H(notify_ogroup_deleted, 1)
        H(dir_create_realm_root, 1) H(debug, 1) H(debug, 2) H(dir_create_volume_root, 1)
        H(dir_delete_volume_root, 1) H(obj_recall_caps, 1) H(set_defer_delete_enable, 1)
        H(set_defer_dir_write_enable, 1) H(dir_batch_sync_all, 1) H(config_get, 1) H(dir_flush_for_fsrc, 1)
        H(obj_attrs_updated, 1) H(volume_flush_dirs, 1)
#undef H
    };
    for (const auto &h : hooks) {
        SCOPED_TRACE(h.name);
        std::vector<orv_uint64_t> reply(512, 0), res(512, 0);
        orv_uint32_t status = 42, unset = 0xFFFFFFFF;
        memcpy(reply.data(), &status, 4);
        memcpy(res.data(), &unset, 4);
        ASSERT_EQ(ORV_OK, h.to_res(reply.data(), res.data()));
        orv_uint32_t words[2];
        memcpy(words, res.data(), 8);
        EXPECT_EQ(0u, words[0]);
        EXPECT_EQ(42u, words[1]);
        h.res_free(reply.data());
    }
}

TEST_F(FmMgrConv, VolumeRootAttributes)
{
    orv_fs_ace_t aces[2] = {};
    orv_fm_dir_create_volume_root_args_t a = {};
    a.mgr_id = 1, a.value1 = 2, a.aces = {2, aces}, a.value12 = 12;
    orv_fm_dir_create_volume_root_rpc_args_v1_t w;

    /* No set: an all-zero wire set; the entries are the caller's. */
    memset(&w, 0xCC, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_fm_dir_create_volume_root_args_to_rpc_v1(&a, &w));
    EXPECT_TRUE(all_zero(&w.attrs, sizeof(w.attrs)));
    EXPECT_EQ(aces, w.aces.data);
    EXPECT_EQ(12u, w.value12);

    /* A set: a view of it in the scratch area of the arguments. */
    orv_sm_attr_set_t set;
    fill(&set);
    a.attrs = &set;
    ASSERT_EQ(ORV_OK, orv_fm_dir_create_volume_root_args_to_rpc_v1(&a, &w));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, w.attrs.type);
    EXPECT_EQ(&a.attr_scratch.fs_ace, w.attrs.u.obj.fs_ace.u.v1.data);
    EXPECT_EQ(2u, w.value1);

    /* A group of a version the conversion refuses: its status, the wire
     * set zero, nothing after it written. */
    set.u.obj.fs_ace_vers = 2;
    memset(&w, 0xCC, sizeof(w));
    orv_status_t st = orv_fm_dir_create_volume_root_args_to_rpc_v1(&a, &w);
    EXPECT_NE(ORV_OK, st);
    EXPECT_TRUE(all_zero(&w.attrs, sizeof(w.attrs)));
    EXPECT_EQ(0xCCCCCCCCCCCCCCCCull, w.value1);
    EXPECT_EQ(0xCCCCCCCCCCCCCCCCull, w.value12);
    set.u.obj.fs_ace_vers = 1;
    orv_sm_attr_set_free(&set);
}

TEST_F(FmMgrConv, ParentInfoAttrSpecAndReplyAttributes)
{
    orv_fm_obj_update_parent_info_args_t a = {};
    a.mgr_id = 1, a.index_num = 2, a.value2 = 3, a.callback_id = 4, a.flags = 5;
    orv_fm_obj_update_parent_info_rpc_args_v1_t w;
    memset(&w, 0xCC, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_fm_obj_update_parent_info_args_to_rpc_v1(&a, &w));
    EXPECT_TRUE(all_zero(&w.attr_spec, sizeof(w.attr_spec)));
    EXPECT_EQ(2u, w.index_num);
    EXPECT_EQ(5u, w.flags);
    orv_stor_attr_spec_t spec = {};
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    a.attr_spec = &spec;
    ASSERT_EQ(ORV_OK, orv_fm_obj_update_parent_info_args_to_rpc_v1(&a, &w));
    EXPECT_EQ(0, memcmp(&spec, &w.attr_spec, sizeof(spec)));

    /* The reply's attributes as a wire set (a view of a real set). */
    orv_sm_attr_set_t src;
    fill(&src);
    orv_sm_attr_stor_lists_t lists = {};
    orv_fm_obj_update_parent_info_rpc_res_v1_t wr = {};
    ASSERT_EQ(ORV_OK, orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &src, nullptr, &wr.attrs, &lists));
    wr.status = 6, wr.value1 = 7, wr.index_num = 8, wr.obj_deleted = 1, wr.obj_modified = 1;
    wr.new_callback_type = 3, wr.map_hint.comp[0] = 9;

    /* No set of the caller's: the attributes dropped, the rest delivered. */
    orv_fm_obj_update_parent_info_res_t r;
    memset(&r, 0xCC, sizeof(r));
    r.attrs = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_obj_update_parent_info_rpc_v1_to_res(&wr, &r));
    EXPECT_EQ(0u, r.version);
    EXPECT_EQ(6u, r.status);
    EXPECT_EQ(7u, r.value1);
    EXPECT_EQ(8u, r.index_num);
    EXPECT_EQ(1, r.obj_deleted);
    EXPECT_EQ(1, r.obj_modified);
    EXPECT_EQ(3u, r.new_callback_type);
    EXPECT_EQ(9u, r.map_hint.comp[0]);
    EXPECT_EQ(0xCC, r.attr_spare[0]);

    /* The caller's set receives copies of the groups. */
    orv_sm_attr_set_t got;
    orv_sm_attr_set_init(&got);
    r.attrs = &got;
    ASSERT_EQ(ORV_OK, orv_fm_obj_update_parent_info_rpc_v1_to_res(&wr, &r));
    ASSERT_EQ(ORV_STOR_OBJ_TYPE_OBJ, got.type);
    ASSERT_NE(nullptr, got.u.obj.common.v1);
    EXPECT_NE(src.u.obj.common.v1, got.u.obj.common.v1);
    EXPECT_EQ(4096u, got.u.obj.common.v1->rsrc_length);
    orv_sm_attr_set_free(&got);

    /* Each allocation of the conversion failing in turn: its status, the
     * caller's set holding no group, the fields after the set unwritten. */
    for (unsigned n = 1;; n++) {
        SCOPED_TRACE(n);
        orv_sm_attr_set_init(&got);
        memset(&r, 0xCC, sizeof(r));
        r.attrs = &got;
        orv_status_t st;
        {
            orv_test_mem_fail_at fail(n);
            st = orv_fm_obj_update_parent_info_rpc_v1_to_res(&wr, &r);
        }
        if (st == ORV_OK) {
            /* The entry list's array is taken after the common group was
             * copied from its freelist: the first failure is partway. */
            EXPECT_GT(n, 1u);
            orv_sm_attr_set_free(&got);
            break;
        }
        EXPECT_EQ(nullptr, got.u.obj.common.v1);
        EXPECT_EQ(nullptr, got.u.obj.fs_ace.v1);
        EXPECT_EQ(0xCCCCu, r.index_num);
        EXPECT_EQ(0xCCCCCCCCu, r.new_callback_type);
        ASSERT_LT(n, 20u);
    }
    orv_sm_attr_set_free(&src);
}

TEST_F(FmMgrConv, DebugResultsOwnTheirBuffer)
{
    orv_uint8_t text[4] = {'d', 'b', 'g', '!'};
    orv_fm_debug_rpc_res_v1_t w1 = {};
    w1.status = 1, w1.reply_serial = {2, 3}, w1.value = 4;
    orv_fm_debug_rpc_res_v2_t w2 = {};
    w2.status = 5, w2.value1 = 6, w2.value = 7;

    /* Version 1 leaves v2_word, version 2 sets it. */
    orv_fm_debug_res_t r;
    memset(&r, 0, sizeof(r));
    r.v2_word = 0xABCD;
    ASSERT_EQ(ORV_OK, orv_fm_debug_rpc_v1_to_res(&w1, &r));
    EXPECT_EQ(0xABCDu, r.v2_word);
    EXPECT_EQ(0u, r.version);
    EXPECT_EQ(1u, r.status);
    EXPECT_EQ(3u, r.reply_serial.reply_seq);
    EXPECT_EQ(4u, r.value);
    EXPECT_EQ(nullptr, r.debug_buf.data); /* no bytes, no block */
    ASSERT_EQ(ORV_OK, orv_fm_debug_rpc_v2_to_res(&w2, &r));
    EXPECT_EQ(6u, r.v2_word);
    EXPECT_EQ(7u, r.value);

    /* The reply's block freed by its hook; the result's copy stays. */
    orv_fm_debug_rpc_res_v1_t *dup_src = nullptr;
    w1.buf = {4, text};
    ASSERT_EQ(ORV_OK, orv_fm_debug_rpc_res_v1_t_dup(&w1, &dup_src, nullptr));
    ASSERT_EQ(ORV_OK, orv_fm_debug_rpc_v1_to_res(dup_src, &r));
    EXPECT_NE(dup_src->buf.data, r.debug_buf.data);
    orv_fm_debug_res_rpc_v1_free(dup_src);
    orv_free(dup_src, sizeof(*dup_src), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_EQ(4u, r.debug_buf.size);
    EXPECT_EQ(0, memcmp(r.debug_buf.data, "dbg!", 4));
    orv_fm_debug_res_free(&r);

    /* No block to be had: 5, the result's buffer as it was. */
    orv_fm_debug_res_t keep;
    memset(&keep, 0, sizeof(keep));
    {
        orv_test_mem_fail_at fail(1);
        EXPECT_EQ(ORV_E_NOMEM, orv_fm_debug_rpc_v1_to_res(&w1, &keep));
    }
    EXPECT_EQ(nullptr, keep.debug_buf.data);
    EXPECT_EQ(0u, keep.debug_buf.size);
    /* An over-long buffer: 2030 before anything is allocated. */
    std::vector<orv_uint8_t> big(65537);
    w2.buf = {65537, big.data()};
    orv_test_mem_fail_at fail(1);
    EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_fm_debug_rpc_v2_to_res(&w2, &keep));
    EXPECT_EQ(0u, fail.calls());
}

} // namespace orv_fm_mgr_conv_test
