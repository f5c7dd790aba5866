/*
 * The conversion hooks of the capability, write and create operations:
 * what each version sends and fills, the address formats, the attribute
 * set seam, and results that own nothing after a failed copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/orv_error.h"
#include "fs/fm/client/orv_fm_client_conv.h"
#include "net/orv_net.h"
#include "tests/fs/fm/client/orv_fm_ops_test_util.h"
#include "tests/net/orv_net_test_util.h"

namespace {

using orv_test_fm::pool1_meter;

class FmConv : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_net_init());
        saved_ops_ = orv_fm_client_sm_attr_ops;
    }
    void TearDown() override
    {
        orv_net_addr_list_free(list_);
        orv_fm_client_sm_attr_ops = saved_ops_;
        orv_net_shutdown();
    }
    void add(const char *addr)
    {
        orv_net_addr_t a = orv_test_addr(addr, "3095");
        ASSERT_EQ(ORV_OK, orv_net_addr_list_append(&list_, &a));
    }
    orv_net_addr_list_t *list_ = nullptr;
    orv_fm_client_sm_attr_ops_t saved_ops_{};
};

/* Versions 1 to 5 send the older address form, which has no IPv6: the
 * owner's 102 comes back and the wire record is left cleared. Versions 6
 * and 7 send the current form. */
TEST_F(FmConv, GetReadCapabilityAddressFormsByVersion)
{
    add("10.1.2.3");
    orv_fm_obj_get_r_capability_args_t a{};
    a.target_mgr = 0x1111;
    a.flags = 0x100;
    a.callback_id = 77;
    a.cb_addrs = list_;
    for (orv_uint32_t v = 1; v <= 7; v++) {
        const orv_fm_conv_hooks_t &h = orv_fm_obj_get_r_capability_conv[v];
        if (v <= 5) {
            orv_fm_obj_get_r_capability_rpc_args_v1_t w;
            memset(&w, 0xcc, sizeof(w));
            ASSERT_EQ(ORV_OK, h.args_to_rpc(&a, &w)) << v;
            EXPECT_EQ(0x1111u, w.target_mgr);
            EXPECT_EQ(0x100u, w.flags);
            EXPECT_EQ(77u, w.callback_id);
            ASSERT_EQ(1u, w.cb_addrs.size) << v;
            EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, w.cb_addrs.data[0].addr.type);
            h.args_rpc_free(&w);
            EXPECT_EQ(nullptr, w.cb_addrs.data);
        } else {
            orv_fm_obj_get_r_capability_rpc_args_v6_t w;
            ASSERT_EQ(ORV_OK, h.args_to_rpc(&a, &w)) << v;
            ASSERT_EQ(1u, w.cb_addrs.size) << v;
            EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, w.cb_addrs.data[0].type);
            h.args_rpc_free(&w);
        }
    }
    add("fe80::1");
    orv_fm_obj_get_r_capability_rpc_args_v5_t w5;
    memset(&w5, 0xcc, sizeof(w5));
    pool1_meter meter;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_fm_obj_get_r_capability_conv[5].args_to_rpc(&a, &w5));
    EXPECT_EQ(0, pool1_meter::bytes()) << "the partly filled array was not freed";
    orv_fm_obj_get_r_capability_rpc_args_v5_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &w5, sizeof(w5)));

    orv_fm_obj_get_r_capability_rpc_args_v6_t w6;
    ASSERT_EQ(ORV_OK, orv_fm_obj_get_r_capability_conv[6].args_to_rpc(&a, &w6));
    ASSERT_EQ(2u, w6.cb_addrs.size);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV6, w6.cb_addrs.data[1].type);
    orv_fm_obj_get_r_capability_conv[6].args_rpc_free(&w6);
}

TEST_F(FmConv, NoAddressListAndNoSpecificationGoOutEmpty)
{
    orv_fm_obj_get_r_capability_args_t a{};
    orv_fm_obj_get_r_capability_rpc_args_v7_t w;
    memset(&w, 0xcc, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_fm_obj_get_r_capability_conv[7].args_to_rpc(&a, &w));
    EXPECT_EQ(0u, w.cb_addrs.size);
    EXPECT_EQ(nullptr, w.cb_addrs.data);
    orv_stor_attr_spec_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &w.attr_spec, sizeof(zero)));

    orv_stor_attr_spec_t spec;
    memset(&spec, 0, sizeof(spec));
    spec.type = 3;
    spec.u.obj.common = 0xe2d9;
    orv_fm_obj_start_write_args_t sa{};
    sa.attr_spec = &spec;
    sa.length = 4096;
    orv_fm_obj_start_write_rpc_args_v6_t sw;
    ASSERT_EQ(ORV_OK, orv_fm_obj_start_write_conv[6].args_to_rpc(&sa, &sw));
    EXPECT_EQ(0, memcmp(&spec, &sw.attr_spec, sizeof(spec)));
    EXPECT_EQ(4096u, sw.length);
}

/* A received capability with two security entries and three components:
 * the result gets its own copies, and every allocation failing in turn
 * leaves it owning nothing. */
TEST_F(FmConv, CapabilityResultCopiesOrOwnsNothing)
{
    std::vector<orv_sm_sec_t> secs(2);
    memset(secs.data(), 0, secs.size() * sizeof(secs[0]));
    secs[1].type = 2;

    std::vector<orv_agg_comp_obj_t> comps(3);
    memset(comps.data(), 0, comps.size() * sizeof(comps[0]));
    comps[2].sam_ic_flags = 9;
    orv_fm_obj_get_r_capability_rpc_res_v7_t w;
    memset(&w, 0, sizeof(w));
    w.status = 0;
    w.mgr_id = 0x42;
    w.callback_type = 2;
    w.perm_word2 = 0x77;
    w.map_cap.secs = {2, secs.data()};
    w.map_cap.map.components = {3, comps.data()};
    w.map_cap.offset = 512;

    for (unsigned fail = 1; fail < 10; fail++) {
        orv_fm_obj_get_r_capability_res_t r;
        memset(&r, 0xcc, sizeof(r));
        r.attrs = nullptr;
        orv_status_t st;
        {
            pool1_meter meter(fail);
            st = orv_fm_obj_get_r_capability_conv[7].rpc_to_res(&w, &r);
            if (st != ORV_OK) {
                EXPECT_EQ(ORV_E_NOMEM, st) << fail;
                EXPECT_EQ(nullptr, r.map_cap.secs.data) << fail;
                EXPECT_EQ(nullptr, r.map_cap.map.components.data) << fail;
                EXPECT_EQ(0, pool1_meter::bytes()) << "left owning memory at failure " << fail;
                continue;
            }
        }
        EXPECT_EQ(0u, r.zero);
        EXPECT_EQ(0x42u, r.mgr_id);
        EXPECT_EQ(2u, r.callback_type);
        EXPECT_EQ(0x77u, r.perm_word2);
        EXPECT_EQ(512u, r.map_cap.offset);
        ASSERT_EQ(2u, r.map_cap.secs.size);
        EXPECT_NE(secs.data(), r.map_cap.secs.data);
        EXPECT_EQ(2, r.map_cap.secs.data[1].type);
        ASSERT_EQ(3u, r.map_cap.map.components.size);
        EXPECT_NE(comps.data(), r.map_cap.map.components.data);
        EXPECT_EQ(9, r.map_cap.map.components.data[2].sam_ic_flags);
        EXPECT_EQ(ORV_OK, orv_fm_obj_get_r_capability_res_free(&r));
        EXPECT_EQ(nullptr, r.map_cap.secs.data);
        EXPECT_GE(fail, 3u) << "both copies must allocate";
        break;
    }
}

/* The attribute sets go through the storage-manager layer's conversions;
 * without them a named set cannot be converted, a failing one leaves the
 * result owning nothing. */
TEST_F(FmConv, AttributeSetsThroughTheSeam)
{
    orv_fm_file_create_args_t a{};
    a.attr_set = reinterpret_cast<const orv_sm_attr_set_t *>(&a);
    orv_fm_file_create_rpc_args_v9_t w;
    orv_fm_client_sm_attr_ops = {nullptr, nullptr};
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_fm_file_create_conv[9].args_to_rpc(&a, &w));

    static int to_calls, from_calls;
    to_calls = from_calls = 0;
    orv_fm_client_sm_attr_ops.to_stor = [](const orv_sm_attr_set_t *, orv_stor_attr_set_v1_t *out) -> orv_status_t {
        to_calls++;
        out->type = 3;
        return ORV_OK;
    };
    orv_fm_client_sm_attr_ops.from_stor = [](const orv_stor_attr_set_v1_t *, orv_sm_attr_set_t *) -> orv_status_t {
        from_calls++;
        return 2030;
    };
    ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[9].args_to_rpc(&a, &w));
    EXPECT_EQ(3, w.attr_set.type);
    a.attr_set = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[9].args_to_rpc(&a, &w));
    EXPECT_EQ(0, w.attr_set.type) << "no set: an all-zero wire set";
    EXPECT_EQ(1, to_calls);

    std::vector<orv_sm_sec_t> secs(1);
    orv_fm_obj_start_write_rpc_res_v6_t sw;
    memset(&sw, 0, sizeof(sw));
    sw.map_cap.secs = {1, secs.data()};
    orv_fm_obj_start_write_res_t r;
    memset(&r, 0xcc, sizeof(r));
    r.attrs = reinterpret_cast<orv_sm_attr_set_t *>(&r);
    pool1_meter meter;
    EXPECT_EQ(2030, orv_fm_obj_start_write_conv[6].rpc_to_res(&sw, &r));
    EXPECT_EQ(1, from_calls);
    EXPECT_EQ(nullptr, r.map_cap.secs.data);
    EXPECT_EQ(0, pool1_meter::bytes());
}

/* End-write versions 1 and 2 have neither elem_res_flags nor res_flags:
 * the scalar keeps the caller's value and the array is left empty, so the
 * result's free touches only what the conversion copied. */
TEST_F(FmConv, EndWriteOlderVersionsLeaveTheFlagsAlone)
{
    std::vector<orv_fm_obj_end_write_element_res_t> elems(2);
    elems[1].status = 14018;
    std::vector<orv_uint32_t> flags = {0x21, 0x31};
    for (orv_uint32_t v = 1; v <= 3; v++) {
        orv_fm_obj_end_write_rpc_res_v3_t w3{};
        orv_fm_obj_end_write_rpc_res_v1_t w1{};
        w1.mgr_id = w3.mgr_id = 5;
        w1.elem_status = w3.elem_status = 7;
        w1.elem_results = w3.elem_results = {2, elems.data()};
        w3.elem_res_flags = 0x31;
        w3.res_flags = {2, flags.data()};
        orv_fm_obj_end_write_res_t r;
        memset(&r, 0xcc, sizeof(r)); /* a caller's stale record: foreign pointers */
        pool1_meter meter;
        void *wire = v == 3 ? static_cast<void *>(&w3) : static_cast<void *>(&w1);
        ASSERT_EQ(ORV_OK, orv_fm_obj_end_write_conv[v].rpc_to_res(wire, &r)) << v;
        EXPECT_EQ(5u, r.mgr_id);
        EXPECT_EQ(7u, r.elem_status);
        ASSERT_EQ(2u, r.elem_results.size);
        EXPECT_EQ(14018u, r.elem_results.data[1].status);
        if (v == 3) {
            EXPECT_EQ(0x31u, r.elem_res_flags);
            ASSERT_EQ(2u, r.res_flags.size);
            EXPECT_EQ(0x31u, r.res_flags.data[1]);
        } else {
            EXPECT_EQ(0xccccccccu, r.elem_res_flags) << v;
            EXPECT_EQ(0u, r.res_flags.size) << v;
            EXPECT_EQ(nullptr, r.res_flags.data) << v;
        }
        orv_fm_obj_end_write_res_free(&r);
        EXPECT_EQ(0, pool1_meter::bytes()) << v;
    }
}

/* The creates: val1 only where the version has it, the special-file
 * record, and file create version 1 leaving dir_ent_info untouched. */
TEST_F(FmConv, CreatesByVersion)
{
    orv_fm_file_create_args_t a{};
    a.target_mgr = 3;
    a.val1 = 0xabc;
    a.dir_callback_id = 12;
    memcpy(&a.name, "name", 5);
    orv_fm_file_create_rpc_args_v6_t w6;
    orv_fm_file_create_rpc_args_v7_t w7;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[6].args_to_rpc(&a, &w6));
    ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[7].args_to_rpc(&a, &w7));
    EXPECT_EQ(0, memcmp(&w6.name, "name", 5));
    EXPECT_EQ(12u, w6.dir_callback_id);
    EXPECT_EQ(0xabcu, w7.val1);
    static_assert(sizeof(w7) == sizeof(w6) + 8, "version 7 adds val1");

    orv_fm_file_create_special_args_t s{};
    memset(&s.file_special, 0x3c, sizeof(s.file_special));
    s.val1 = 9;
    orv_fm_file_create_special_rpc_args_v6_t ws;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_special_conv[6].args_to_rpc(&s, &ws));
    EXPECT_EQ(0, memcmp(&s.file_special, &ws.file_special, sizeof(ws.file_special)));
    EXPECT_EQ(9u, ws.val1);

    orv_fm_file_create_rpc_res_v2_t w2{};
    w2.status = 0;
    w2.obj_id.obj_id = 99;
    w2.dir_ent_info.val3 = 4;
    orv_fm_file_create_rpc_res_v1_t w1{};
    w1.obj_id.obj_id = 98;
    for (orv_uint32_t v : {1u, 2u, 9u}) {
        orv_fm_file_create_res_t r;
        memset(&r, 0xcc, sizeof(r));
        void *wire = v == 1 ? static_cast<void *>(&w1) : static_cast<void *>(&w2);
        ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[v].rpc_to_res(wire, &r));
        EXPECT_EQ(0u, r.zero);
        EXPECT_EQ(v == 1 ? 98u : 99u, r.obj_id.obj_id);
        EXPECT_EQ(v == 1 ? 0xccccccccu : 4u, r.dir_ent_info.val3) << v;
    }
}

} // namespace
