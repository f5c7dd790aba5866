/* The programs' storage-manager conversions: data buffers, attribute sets,
 * specs, the old versions' special fields, result copies and their
 * failures, and every operation end to end over a loopback storage
 * manager. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/orv_mem.h"
#include "tests/support/orv_mem_kit.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/client/user/orv_sm_client_user_cases.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/storage/sm/client/orv_sm_loopback.h"

namespace orv_sm_client_user_conv_test {

using namespace orv_sm_loopback;

// Checks the conversions between the callers' structures and the wire forms, first by direct calls
// and then through whole operations. Targets are filled with 0xee or another leftover beforehand,
// so a field that a conversion skips shows up; all_zero tests for the cleared ones. A pool_kit
// counts the allocations and releases made while it is in scope and can make a chosen allocation
// fail, which is how ownership is checked. The operation tests take their calls, replies and
// comparisons from a table of cases and need the loopback fixture.
bool all_zero(const void *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (static_cast<const orv_uint8_t *>(p)[i] != 0)
            return false;
    return true;
}

class SmUserConv : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sm_common_init()); }
    void TearDown() override { orv_sm_common_shutdown(); }
};

TEST_F(SmUserConv, DataGoesInOneBufferInOrderAndItsReleaseFreesIt)
{
    char a[] = "abc", b[] = "defgh";
    orv_sg_entry_t sg[2] = {};
    // Two linked chunks of 3 and 5 bytes, which the conversion must join into a single buffer of
    // 8.
    sg[0].buffer = a, sg[0].chunk_size = 3, sg[0].next = &sg[1];
    sg[1].buffer = b, sg[1].chunk_size = 5;
    orv_sm_create_args_t args{};
    args.target_mgr = SM, args.group = 7, args.object = 9, args.param3 = 11;
    args.data = sg;
    orv_sm_create_rpc_args_v1_t w;
    memset(&w, 0xee, sizeof(w));
    {
        orv_test::pool_kit c;
        ASSERT_EQ(ORV_OK, orv_sm_create_args_to_rpc_v1(&args, &w));
        // One allocation for the whole list, not one for each chunk.
        EXPECT_EQ(1u, c.mallocs.size());
        ASSERT_EQ(8u, w.data.size);
        EXPECT_EQ(0, memcmp("abcdefgh", w.data.data, 8));
        EXPECT_EQ(7u, w.group);
        EXPECT_EQ(11u, w.param3);
        // The arguments name no attributes, so both sets are cleared in spite of the 0xee fill.
        EXPECT_TRUE(all_zero(&w.set_attributes, sizeof(w.set_attributes)));
        EXPECT_TRUE(all_zero(&w.get_attributes, sizeof(w.get_attributes)));
        orv_sm_create_args_rpc_v1_free(&w);
        EXPECT_EQ(1u, c.frees.size());
        // The release also empties the field, so no pointer to the freed buffer stays behind.
        EXPECT_EQ(0u, w.data.size);
        EXPECT_EQ(nullptr, w.data.data);
    }
    /* No list, or an empty one: an empty buffer and nothing allocated. */
    orv_sg_entry_t empty{};
    for (const orv_sg_entry_t *list : {(const orv_sg_entry_t *)nullptr, (const orv_sg_entry_t *)&empty}) {
        orv_sm_write_atomic_args_t wa{};
        wa.data = list;
        orv_sm_write_atomic_rpc_args_v1_t ww;
        memset(&ww, 0xee, sizeof(ww));
        orv_test::pool_kit c;
        ASSERT_EQ(ORV_OK, orv_sm_write_atomic_args_to_rpc_v1(&wa, &ww));
        EXPECT_EQ(0u, c.mallocs.size());
        EXPECT_EQ(0u, ww.data.size);
        EXPECT_EQ(nullptr, ww.data.data);
        orv_sm_write_atomic_args_rpc_v1_free(&ww);
        EXPECT_EQ(0u, c.frees.size());
    }
    /* No memory for the buffer: 5, the wire arguments hold nothing. */
    {
        orv_test::pool_kit c;
        // Makes the first allocation fail, which here is the data buffer.
        c.fail_at = 1;
        EXPECT_EQ(ORV_E_NOMEM, orv_sm_create_args_to_rpc_v1(&args, &w));
        EXPECT_EQ(0u, w.data.size);
        EXPECT_EQ(nullptr, w.data.data);
        // Nothing was allocated, so there is nothing to give back, and the earlier leftovers in w
        // aren't taken for a buffer.
        EXPECT_EQ(0u, c.frees.size());
    }
}

TEST_F(SmUserConv, NullSetsAndSpecsSendZerosAndASpecIsCopied)
{
    orv_sm_create_group_args_t a{};
    a.target_mgr = SM, a.param3 = 5, a.options = 0x100;
    orv_sm_create_group_rpc_args_v1_t w;
    memset(&w, 0xee, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_sm_create_group_args_to_rpc_v1(&a, &w));
    // Null attribute pointers become sets of zeros on the wire and not an error.
    EXPECT_TRUE(all_zero(&w.set_attributes, sizeof(w.set_attributes)));
    EXPECT_TRUE(all_zero(&w.get_attributes, sizeof(w.get_attributes)));
    EXPECT_EQ(5u, w.param3);
    EXPECT_EQ(0x100u, w.options);

    orv_sm_attr_spec_t spec;
    memset(&spec, 0, sizeof(spec));
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec.u.obj.common = 0x9;
    orv_sm_getattr_args_t g{};
    g.get_attributes = &spec, g.param6 = 66;
    orv_sm_getattr_rpc_args_v1_t gw;
    memset(&gw, 0xee, sizeof(gw));
    ASSERT_EQ(ORV_OK, orv_sm_getattr_args_to_rpc_v1(&g, &gw));
    // The spec is copied in full into the wire arguments, so the comparison covers all its bytes.
    EXPECT_EQ(0, memcmp(&spec, &gw.get_attributes, sizeof(spec)));
    EXPECT_EQ(66u, gw.param6);

    /* A list without a filter sends two empty sets. */
    orv_sm_list_args_t l{};
    l.max_entries = 3, l.options = 2;
    orv_sm_list_rpc_args_v1_t lw;
    memset(&lw, 0xee, sizeof(lw));
    ASSERT_EQ(ORV_OK, orv_sm_list_args_to_rpc_v1(&l, &lw));
    EXPECT_TRUE(all_zero(&lw.filter, sizeof(lw.filter)));
    EXPECT_EQ(3u, lw.max_entries);
    EXPECT_EQ(2u, lw.options);
}

TEST_F(SmUserConv, OldVersionsSendTheirOwnForms)
{
    orv_sm_get_caps_args_t a{};
    a.target_mgr = SM, a.param1 = 0x1234, a.options = 0x1100, a.share_mode = 3;
    orv_sm_get_caps_rpc_args_v1_t v1;
    orv_sm_get_caps_rpc_args_v2_t v2;
    ASSERT_EQ(ORV_OK, orv_sm_get_caps_args_to_rpc_v1(&a, &v1));
    ASSERT_EQ(ORV_OK, orv_sm_get_caps_args_to_rpc_v2(&a, &v2));
    // Version 1 sends 0 for param1 where version 2 carries the caller's 0x1234. The conversion
    // still succeeds, so the caller isn't told that the value was left out.
    EXPECT_EQ(0u, v1.param1);
    EXPECT_EQ(0x1234u, v2.param1);
    EXPECT_EQ(0x1100u, v1.options);
    EXPECT_EQ(3u, v1.share_mode);

    /* Version 1 of a parity report copies everything after the address. */
    orv_sm_report_parity_comp_t comps[2] = {};
    orv_sm_report_parity_args_t p;
    memset(&p, 0, sizeof(p));
    p.addr.type = ORV_NET_ADDR_TYPE_IPV4, p.addr.u.ipv4.addr = 0x0a000001;
    p.value64_2 = 8, p.comps.size = 2, p.comps.data = comps, p.options = 3;
    orv_sm_report_parity_rpc_args_v1_t pw;
    memset(&pw, 0xee, sizeof(pw));
    ASSERT_EQ(ORV_OK, orv_sm_report_parity_args_to_rpc_v1(&p, &pw));
    EXPECT_EQ(8u, pw.value64_2);
    EXPECT_EQ(2u, pw.comps.size);
    // The wire arguments borrow the caller's array and don't copy it, so it has to stay alive
    // while they are in use.
    EXPECT_EQ(comps, pw.comps.data);
    EXPECT_EQ(3u, pw.options);
}

TEST_F(SmUserConv, AnAttributeSetResultGoesIntoTheCallersSetOrNowhere)
{
    orv_stor_attr_obj_common_v1_t common{};
    common.valid_attrs = 0x9;
    orv_sm_getattr_rpc_res_v1_t w;
    memset(&w, 0, sizeof(w));
    w.status = 4242, w.result1 = 1, w.result2 = 2, w.result3 = 3, w.map_hint.comp[0] = 4;
    w.attributes.type = ORV_STOR_OBJ_TYPE_OBJ;
    w.attributes.u.obj.common.type = 1;
    w.attributes.u.obj.common.u.v1.size = 1;
    w.attributes.u.obj.common.u.v1.data = &common;
    orv_sm_getattr_res_t r;
    memset(&r, 0, sizeof(r));
    r.vers = 9;
    // The conversion's own status is separate from the manager's: it succeeds here and delivers
    // 4242 in the result.
    ASSERT_EQ(ORV_OK, orv_sm_getattr_rpc_v1_to_res(&w, &r));
    EXPECT_EQ(0u, r.vers);
    EXPECT_EQ(4242, r.status);
    EXPECT_EQ(1u, r.result1);
    EXPECT_EQ(3u, r.result3);
    EXPECT_EQ(4u, r.map_hint.comp[0]);
    // The caller gave no set, so the attributes in the reply are dropped while the other fields
    // are still copied.
    EXPECT_EQ(nullptr, r.attributes);

    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    // The pointer in the result is an input: it names the set to fill and must be in place, and
    // initialized, before the conversion.
    r.attributes = &set;
    ASSERT_EQ(ORV_OK, orv_sm_getattr_rpc_v1_to_res(&w, &r));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, set.type);
    ASSERT_NE(nullptr, set.u.obj.common.v1);
    EXPECT_EQ(0x9u, set.u.obj.common.v1->valid_attrs);
    // The set holds storage of its own, which the caller releases. The reply's common block is a
    // local variable and couldn't be freed.
    orv_sm_attr_set_free(&set);

    /* An unknown object type: the conversion's status, nothing after it
     * copied, nothing left in the set. */
    w.attributes.type = (orv_stor_obj_type_t)77;
    memset(&r, 0, sizeof(r));
    r.attributes = &set;
    EXPECT_NE(ORV_OK, orv_sm_getattr_rpc_v1_to_res(&w, &r));
    // The reply holds 2 here, but the copy stops at the attribute set, so the zero from the memset
    // remains.
    EXPECT_EQ(0u, r.result2);
    orv_sm_attr_set_free(&set);
}

TEST_F(SmUserConv, AFailedCopyReleasesOnlyWhatItCopied)
{
    orv_stor_obj_id_t ids[2] = {{1, 2, 3}, {4, 5, 6}};
    orv_sm_obj_map_hint_t hints[2] = {};
    hints[1].comp[1] = 7;
    orv_sm_list_rpc_res_v1_t w;
    memset(&w, 0, sizeof(w));
    w.result1 = 1, w.list_flags = 1;
    w.obj_ids.size = 2, w.obj_ids.data = ids;
    w.map_hints.size = 2, w.map_hints.data = hints;
    orv_sm_list_res_t r;
    /* The object ids' and map hints' families charge pools of their own. */
    const orv_mem_pool_id_t LIST_POOL = ORV_MEM_POOL_ID__NOT_VALID;
    {
        orv_test::pool_kit c(LIST_POOL);
        // The result holds garbage on purpose: the conversion must set both arrays itself and
        // can't free what it finds there.
        memset(&r, 0xee, sizeof(r));
        ASSERT_EQ(ORV_OK, orv_sm_list_rpc_v1_to_res(&w, &r));
        // One copy for each of the two arrays.
        EXPECT_EQ(2u, c.mallocs.size());
        ASSERT_EQ(2u, r.obj_ids.size);
        // A different address from the reply's array, so the result stays valid after the reply is
        // gone.
        EXPECT_NE(ids, r.obj_ids.data);
        EXPECT_EQ(6u, r.obj_ids.data[1].grp_id);
        EXPECT_EQ(7u, r.map_hints.data[1].comp[1]);
        orv_sm_list_res_free(&r);
        EXPECT_EQ(2u, c.frees.size());
        /* Empty after a release: a second one frees nothing. */
        orv_sm_list_res_free(&r);
        EXPECT_EQ(2u, c.frees.size());
    }
    /* The map hints' copy fails: the object ids' copy goes back, the
     * reply's own arrays are never freed. */
    {
        orv_test::pool_kit c(LIST_POOL);
        // The first copy, of the object ids, succeeds and the second fails.
        c.fail_at = 2;
        memset(&r, 0xee, sizeof(r));
        EXPECT_EQ(ORV_E_NOMEM, orv_sm_list_rpc_v1_to_res(&w, &r));
        EXPECT_EQ(1u, c.frees.size());
        EXPECT_EQ(0u, r.obj_ids.size);
        EXPECT_EQ(nullptr, r.obj_ids.data);
        EXPECT_EQ(nullptr, r.map_hints.data);
        // After a failure the result is already empty, so a caller may release it without looking
        // at the status, and the count stays at one.
        orv_sm_list_res_free(&r);
        EXPECT_EQ(1u, c.frees.size());
    }
    /* A release of empty arrays does nothing. */
    {
        orv_sm_list_res_t e{};
        orv_test::pool_kit c(LIST_POOL);
        orv_sm_list_res_free(&e);
        EXPECT_EQ(0u, c.frees.size());
    }
    /* One copy only: it fails, and nothing is freed. */
    orv_sm_set_dev_weight_status_t ws[1] = {};
    orv_sm_set_disk_weight_rpc_res_v1_t sw{};
    sw.weight_status.size = 1, sw.weight_status.data = ws;
    orv_sm_set_disk_weight_res_t sr;
    memset(&sr, 0xee, sizeof(sr));
    orv_test::pool_kit c;
    c.fail_at = 1;
    EXPECT_EQ(ORV_E_NOMEM, orv_sm_set_disk_weight_rpc_v1_to_res(&sw, &sr));
    // The only allocation failed, so a release here could only be of the reply's own array, which
    // is a local variable.
    EXPECT_EQ(0u, c.frees.size());
    EXPECT_EQ(nullptr, sr.weight_status.data);
}

/* ---- every operation over the loopback storage manager ------------------------ */

class SmUserOps : public fixture {};

TEST_F(SmUserOps, EveryOperationEndsWithTheRepliesFieldsInTheCallersResult)
{
    orv_sim_sm_answer_t a;
    // Serves one reply for all operations: it finds the cases by function code and lets them fill
    // the first output.
    a.fill = [](const orv_rpc_gen_op_t *op, void *const *, void *const *outs) {
        for (const orv_sm_client_user_case_t &c : orv_sm_client_user_cases)
            if (c.fn == op->fn)
                c.fill(outs[0]);
    };
    sm.set_default(a);
    orv_uint32_t vers = 0;
    const char *last = "";
    for (const orv_sm_client_user_case_t &c : orv_sm_client_user_cases) {
        // Neighbouring cases with the same name are its versions in rising order: the first is 1,
        // the next 2. The table must keep them together, or the count would start again at 1.
        vers = strcmp(last, c.name) == 0 ? vers + 1 : 1;
        last = c.name;
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(vers));
        // The expected reply is built in a plain 4096-byte buffer, which must be large enough for
        // the largest one.
        std::vector<orv_uint8_t> res(c.res_size, 0), want(4096, 0);
        const size_t sent = sm.requests().size();
        ASSERT_EQ(ORV_OK, c.call(realm_name(), vers, SM, res.data()));
        // Exactly one request for each call, so no version was refused and nothing was sent again.
        ASSERT_EQ(sent + 1, sm.requests().size());
        EXPECT_EQ(c.fn, sm.requests().back().fn);
        EXPECT_EQ(SM, sm.requests().back().target_mgr);
        // The same filler that produced the manager's reply builds the expected one, so the
        // comparison is between the wire form and the caller's result.
        c.fill(want.data());
        EXPECT_TRUE(c.same(want.data(), res.data()));
        // The version is the first word of each result, which lets it be read without knowing the
        // type.
        EXPECT_EQ(vers, reinterpret_cast<const orv_uint32_t *>(res.data())[0]);
        // Some cases have no release function; the others must give back what the conversion
        // copied.
        if (c.res_free != nullptr)
            c.res_free(res.data());
    }
}

TEST_F(SmUserOps, ACreatesDataReachesTheStorageManagerInOrder)
{
    char a[] = "0123", b[] = "456789";
    orv_sg_entry_t sg[2] = {};
    sg[0].buffer = a, sg[0].chunk_size = 4, sg[0].next = &sg[1];
    sg[1].buffer = b, sg[1].chunk_size = 6;
    orv_sm_create_args_t args{};
    args.target_mgr = SM, args.data = sg;
    orv_sm_create_res_t r{};
    ASSERT_EQ(ORV_OK, _orv_sm_create(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &args, nullptr,
                                     nullptr, nullptr, &r));
    // Takes a copy of the bytes, so they don't depend on the list that requests() returned.
    const auto bytes = sm.requests().back().bytes;
    const std::string sent(bytes.begin(), bytes.end());
    // Finding the ten digits in one run shows that the chunks of 4 and 6 bytes were joined in
    // order, with nothing between them.
    EXPECT_NE(std::string::npos, sent.find("0123456789"));
}

} // namespace orv_sm_client_user_conv_test
