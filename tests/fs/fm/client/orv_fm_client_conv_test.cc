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
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "tests/net/orv_net_test_util.h"

namespace orv_fm_client_conv_test {

using orv_test_fm::pool1_meter;

// Fixture for calling the conversion hooks directly, with no manager or connection behind them.
// Each test indexes an operation's table by wire version, hands the hook a caller record and a
// wire record, and inspects what was written. The fixture owns the address list that the callback
// arguments point to, and guards the global attribute hooks that some tests replace.
class FmConv : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_net_init());
        // orv_fm_client_sm_attr_ops is global, so it is copied by value before a test can
        // overwrite it; without the restore in TearDown, the stubs of one test would serve the
        // next.
        saved_ops_ = orv_fm_client_sm_attr_ops;
    }
    void TearDown() override
    {
        // The list goes before the net layer is shut down, the reverse of the order in which they
        // came up. In tests that don't call add, list_ is still null here.
        orv_net_addr_list_free(list_);
        orv_fm_client_sm_attr_ops = saved_ops_;
        orv_net_shutdown();
    }
    // Appends to list_, which the tests place in cb_addrs as a plain pointer. Tests add a second
    // address after that assignment and expect the arguments to see it, so appending to a list
    // that isn't empty must keep its head where it is. A failed assertion here returns from this
    // helper but does not stop the calling test.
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
            // One version 1 record receives the output of hooks 1 to 5, so the test depends on
            // those versions sharing its layout. The 0xcc fill makes a field that the hook skipped
            // show up as a wrong value instead of a lucky zero.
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
            // Versions 6 and 7 share this record in the same way. The type sits directly in the
            // address entry here, while the older form nests it one level deeper, under addr.
            orv_fm_obj_get_r_capability_rpc_args_v6_t w;
            ASSERT_EQ(ORV_OK, h.args_to_rpc(&a, &w)) << v;
            ASSERT_EQ(1u, w.cb_addrs.size) << v;
            EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, w.cb_addrs.data[0].type);
            h.args_rpc_free(&w);
        }
    }
    // The list now holds an IPv4 entry followed by an IPv6 one, so the older form can convert the
    // first and must fail on the second, with its array already allocated.
    add("fe80::1");
    orv_fm_obj_get_r_capability_rpc_args_v5_t w5;
    memset(&w5, 0xcc, sizeof(w5));
    // Constructed after the list was built, so the bytes() of 0 expected below speaks for the
    // conversion and not for the list, which is still alive.
    pool1_meter meter;
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_fm_obj_get_r_capability_conv[5].args_to_rpc(&a, &w5));
    EXPECT_EQ(0, pool1_meter::bytes()) << "the partly filled array was not freed";
    orv_fm_obj_get_r_capability_rpc_args_v5_t zero;
    memset(&zero, 0, sizeof(zero));
    // The comparison covers the whole record, padding included, and w5 began as 0xcc. The failing
    // hook therefore has to clear the full record, not just the address array.
    EXPECT_EQ(0, memcmp(&zero, &w5, sizeof(w5)));

    // The same arguments succeed at version 6 with both entries, in list order, which shows that
    // the earlier failure belongs to the address form and not to the list.
    orv_fm_obj_get_r_capability_rpc_args_v6_t w6;
    ASSERT_EQ(ORV_OK, orv_fm_obj_get_r_capability_conv[6].args_to_rpc(&a, &w6));
    ASSERT_EQ(2u, w6.cb_addrs.size);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV6, w6.cb_addrs.data[1].type);
    orv_fm_obj_get_r_capability_conv[6].args_rpc_free(&w6);
}

TEST_F(FmConv, NoAddressListAndNoAttrSpecGoOutEmpty)
{
    // Both cb_addrs and attr_spec are null here. The hook has to write an empty array and a zero
    // spec itself, because the wire record starts as 0xcc.
    orv_fm_obj_get_r_capability_args_t a{};
    orv_fm_obj_get_r_capability_rpc_args_v7_t w;
    memset(&w, 0xcc, sizeof(w));
    ASSERT_EQ(ORV_OK, orv_fm_obj_get_r_capability_conv[7].args_to_rpc(&a, &w));
    EXPECT_EQ(0u, w.cb_addrs.size);
    EXPECT_EQ(nullptr, w.cb_addrs.data);
    orv_stor_attr_spec_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &w.attr_spec, sizeof(zero)));

    // The other half of the rule: a spec that is given goes out byte for byte. It is cleared with
    // memset rather than an initializer so that its padding is defined too, as the memcmp below
    // needs.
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
    // In both arrays the last entry carries the distinguishing value, secs[1] and comps[2], so a
    // copy that stopped after the first entry would be noticed.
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
    // The wire record borrows the vectors' storage, as a size and a pointer. The result must not
    // keep these pointers, which the checks for unequal addresses confirm later.
    w.map_cap.secs = {2, secs.data()};
    w.map_cap.map.components = {3, comps.data()};
    w.map_cap.offset = 512;

    // The value of fail is which allocation is made to fail: 1 hits the first copy, 2 the second.
    // With one allocation per array, fail = 3 is the first round where nothing fails; the contents
    // are then checked and the loop ends.
    for (unsigned fail = 1; fail < 10; fail++) {
        orv_fm_obj_get_r_capability_res_t r;
        memset(&r, 0xcc, sizeof(r));
        // attrs is an input although it lives in the result record: it names the set to fill, and
        // null asks for none. Left at 0xcc it would be taken for a real pointer.
        r.attrs = nullptr;
        orv_status_t st;
        {
            // The inner block limits the meter's life to the conversion and the failure checks, so
            // the injected failure is gone before the successful result is examined and freed.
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
        // Success at fail = 1 or 2 would mean that fewer than two allocations were made, so one of
        // the arrays would have been shared with the wire record instead of copied.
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
    // Any pointer that isn't null will do as the set. It is not looked into: the hooks are null at
    // first, and the stubs installed later ignore their input.
    a.attr_set = reinterpret_cast<const orv_sm_attr_set_t *>(&a);
    orv_fm_file_create_rpc_args_v9_t w;
    orv_fm_client_sm_attr_ops = {nullptr, nullptr};
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_fm_file_create_conv[9].args_to_rpc(&a, &w));

    // The stubs must be lambdas without captures to convert to plain function pointers, so their
    // counters are static. Static locals survive a repeated run of the test in one process, hence
    // the explicit reset on the next line.
    static int to_calls, from_calls;
    to_calls = from_calls = 0;
    orv_fm_client_sm_attr_ops.to_stor = [](const orv_sm_attr_set_t *, orv_stor_attr_set_v1_t *out,
                                            orv_sm_attr_stor_lists_t *) -> orv_status_t {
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
    // w still holds type 3 from the conversion above, so reading 0 afterwards proves that the hook
    // rewrote the set. to_calls staying at 1 shows that a null set does not reach to_stor at all.
    a.attr_set = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[9].args_to_rpc(&a, &w));
    EXPECT_EQ(0, w.attr_set.type) << "no set: an all-zero wire set";
    EXPECT_EQ(1, to_calls);

    // The reply carries one security entry, so there is an array to copy besides the attribute
    // set. When from_stor fails with 2030, that code must come back unchanged and any copy already
    // made must be released.
    std::vector<orv_sm_sec_t> secs(1);
    orv_fm_obj_start_write_rpc_res_v6_t sw;
    memset(&sw, 0, sizeof(sw));
    sw.map_cap.secs = {1, secs.data()};
    orv_fm_obj_start_write_res_t r;
    memset(&r, 0xcc, sizeof(r));
    // Not null, so the hook is asked for attributes and calls from_stor. The stub does not write
    // through the pointer, which is why the record's own address can stand in for a set.
    r.attrs = reinterpret_cast<orv_sm_attr_set_t *>(&r);
    pool1_meter meter;
    EXPECT_EQ(2030, orv_fm_obj_start_write_conv[6].rpc_to_res(&sw, &r));
    EXPECT_EQ(1, from_calls);
    EXPECT_EQ(nullptr, r.map_cap.secs.data);
    EXPECT_EQ(0, pool1_meter::bytes());
}

/* With the storage-manager layer's own conversions (the default): a set
 * goes out as a view whose list records live in the argument record, and
 * a reply's storage set arrives as a set of owned groups. */
TEST_F(FmConv, AttributeSetsAsRealSets)
{
    // This test uses the hook pair that is in place by default, so it relies on TearDown having
    // undone the stubs of other tests. The layer is started before the first set is touched and
    // shut down after both sets are freed.
    ASSERT_EQ(ORV_OK, orv_sm_common_init());
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_common_v1_get(&set.u.obj.common.v1));
    // Each group is a pointer plus a version number, and both have to be set: obtaining the v1
    // record does not by itself mark the group as version 1 here.
    set.u.obj.common_vers = 1;
    set.u.obj.common.v1->valid_attrs = 0x8;
    set.u.obj.common.v1->rsrc_length = 4096;
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_get(&set.u.obj.fs_ace.v1));
    set.u.obj.fs_ace_vers = 1;
    orv_fs_ace_attr_t *ace = nullptr;
    // Takes one entry of the list. That single entry is what appears later as size 1 on the wire
    // and as n_used 1 in the set that comes back.
    ASSERT_EQ(ORV_OK, orv_sm_attr_obj_fs_ace_v1_attr_get_with_index(set.u.obj.fs_ace.v1, &ace));

    orv_fm_file_create_args_t a{};
    a.attr_set = &set;
    orv_fm_file_create_rpc_args_v9_t w;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_conv[9].args_to_rpc(&a, &w));
    EXPECT_EQ(ORV_STOR_OBJ_TYPE_OBJ, w.attr_set.type);
    // Equal addresses mean that the wire set borrows: common points into the caller's set, and
    // fs_ace to a list record inside the arguments. Both set and a must therefore outlive w.
    EXPECT_EQ(set.u.obj.common.v1, w.attr_set.u.obj.common.u.v1.data);
    ASSERT_EQ(&a.attr_lists.fs_ace, w.attr_set.u.obj.fs_ace.u.v1.data);
    EXPECT_EQ(1u, a.attr_lists.fs_ace.attrs.size);

    orv_fm_obj_setattr_rpc_res_v4_t wr;
    memset(&wr, 0, sizeof(wr));
    // A shallow copy, so the reply still points into set and a. Neither may be freed until
    // rpc_to_res has made its own copies.
    wr.attr_set = w.attr_set;
    orv_sm_attr_set_t got;
    // The caller supplies the set and the hook fills it through r.attr_set, so it has to be
    // initialized before the call.
    orv_sm_attr_set_init(&got);
    orv_fm_obj_setattr_res_t r{};
    r.attr_set = &got;
    ASSERT_EQ(ORV_OK, orv_fm_obj_setattr_conv[4].rpc_to_res(&wr, &r));
    ASSERT_EQ(ORV_STOR_OBJ_TYPE_OBJ, got.type);
    ASSERT_NE(nullptr, got.u.obj.common.v1);
    // Different addresses for the common group show that got has its own record, which is why both
    // sets are freed separately below.
    EXPECT_NE(set.u.obj.common.v1, got.u.obj.common.v1);
    EXPECT_EQ(4096u, got.u.obj.common.v1->rsrc_length);
    ASSERT_NE(nullptr, got.u.obj.fs_ace.v1);
    EXPECT_EQ(1u, got.u.obj.fs_ace.v1->n_used);
    orv_sm_attr_set_free(&got);
    orv_sm_attr_set_free(&set);
    orv_sm_common_shutdown();
}

/* End-write versions 1 and 2 have neither elem_res_flags nor res_flags:
 * the scalar keeps the caller's value and the array is left empty, so the
 * result's free touches only what the conversion copied. */
TEST_F(FmConv, EndWriteOlderVersionsLeaveTheFlagsAlone)
{
    std::vector<orv_fm_obj_end_write_element_res_t> elems(2);
    // Marks the second element, so that the check after the conversion shows the whole array was
    // copied.
    elems[1].status = 14018;
    std::vector<orv_uint32_t> flags = {0x21, 0x31};
    for (orv_uint32_t v = 1; v <= 3; v++) {
        orv_fm_obj_end_write_rpc_res_v3_t w3{};
        // Versions 1 and 2 are both read from this record and version 3 from w3. Both wire records
        // point to the same elems, which the conversions may copy but must not take over.
        orv_fm_obj_end_write_rpc_res_v1_t w1{};
        w1.mgr_id = w3.mgr_id = 5;
        w1.elem_status = w3.elem_status = 7;
        w1.elem_results = w3.elem_results = {2, elems.data()};
        w3.elem_res_flags = 0x31;
        w3.res_flags = {2, flags.data()};
        orv_fm_obj_end_write_res_t r;
        memset(&r, 0xcc, sizeof(r)); /* a caller's stale record: foreign pointers */
        pool1_meter meter;
        // The hooks take an untyped pointer, so nothing but the version index ties the table entry
        // to the record type. A wrong pairing would compile and read the fields from the wrong
        // places.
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
        // Freed with the meter still running: a byte count of 0 shows that the conversion's
        // allocations were all returned, and for versions 1 and 2 that the empty flags array
        // caused no trouble.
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
    // Five bytes take in the terminating zero, and the comparison after the conversion covers it
    // as well.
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
    // A fill that is neither zero nor 0xcc lets one memcmp show that the special-file record
    // arrived complete.
    memset(&s.file_special, 0x3c, sizeof(s.file_special));
    s.val1 = 9;
    orv_fm_file_create_special_rpc_args_v6_t ws;
    ASSERT_EQ(ORV_OK, orv_fm_file_create_special_conv[6].args_to_rpc(&s, &ws));
    EXPECT_EQ(0, memcmp(&s.file_special, &ws.file_special, sizeof(ws.file_special)));
    EXPECT_EQ(9u, ws.val1);

    // This record also feeds version 9 below, so the test depends on the two versions sharing a
    // layout. The object ids, 99 here and 98 in the version 1 record, tell which one a hook read.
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
        // Version 1 has no source for dir_ent_info, so four untouched 0xcc bytes read as
        // 0xcccccccc; versions 2 and 9 must deliver the 4.
        EXPECT_EQ(v == 1 ? 0xccccccccu : 4u, r.dir_ent_info.val3) << v;
    }
}

/* Bytes of a result that a conversion left as the caller had them (0xcc). */
template <class R> std::vector<size_t> untouched_at(const R &r, size_t from, size_t to)
{
    // Collects the offsets in [from, to) whose byte no longer holds 0xcc, so an empty result means
    // the range was left alone. If a hook had zeroed a four-byte field at offset 8, the result
    // would be 8, 9, 10 and 11.
    std::vector<size_t> out;
    // The bytes are read as unsigned: through a signed char, 0xcc would be -52 and would not equal
    // the constant.
    const auto *b = reinterpret_cast<const unsigned char *>(&r);
    for (size_t i = from; i < to; i++)
        if (b[i] != 0xcc)
            out.push_back(i);
    return out;
}

/* What an older version's answer fills: every field it has, and nothing of
 * what it lacks (the caller's values stay). */
TEST_F(FmConv, OlderResultsFillOnlyTheirFields)
{
    /* rename v2: status, reply_serial, mgr_id, val1, obj_ctime and
     * target_deleted, each from its own place in the version-2 record. */
    orv_fm_rename_rpc_res_v2_t w2{};
    // Each field gets a different value, so a hook that mixed up two source fields would fail a
    // check below.
    w2.status = 14018;
    w2.reply_serial.reply_seq = 5;
    w2.mgr_id = 0x66;
    w2.val1 = 8;
    w2.obj_ctime = {100, 7};
    w2.target_deleted = 1;
    orv_fm_rename_res_t r;
    memset(&r, 0xcc, sizeof(r));
    ASSERT_EQ(ORV_OK, orv_fm_rename_conv[2].rpc_to_res(&w2, &r));
    EXPECT_EQ(0u, r.zero);
    EXPECT_EQ(14018u, r.status);
    EXPECT_EQ(5u, r.reply_serial.reply_seq);
    EXPECT_EQ(0x66u, r.mgr_id);
    EXPECT_EQ(8u, r.val1);
    EXPECT_EQ(100u, r.obj_ctime.ts_sec);
    EXPECT_EQ(1, r.target_deleted);
    // Byte ranges rather than single fields: the first runs from target_reply_serial to the end of
    // target_link_count, the last from val2 to the end of the record. They follow the declaration
    // order of orv_fm_rename_res_t, so reordering that type changes what is checked.
    struct span {
        const char *name;
        size_t from, to;
    } const kept[] = {
        {"target_reply_serial", offsetof(orv_fm_rename_res_t, target_reply_serial),
         offsetof(orv_fm_rename_res_t, target_link_count) + sizeof(r.target_link_count)},
        {"reply_serial3", offsetof(orv_fm_rename_res_t, reply_serial3),
         offsetof(orv_fm_rename_res_t, reply_serial3) + sizeof(r.reply_serial3)},
        {"val2..val5", offsetof(orv_fm_rename_res_t, val2), sizeof(r)},
    };
    for (const span &k : kept)
        EXPECT_TRUE(untouched_at(r, k.from, k.to).empty()) << k.name;

    /* rename v1: as v2 without target_deleted. */
    orv_fm_rename_rpc_res_v1_t w1{};
    // Filled again because the version 2 call left target_deleted at 1, which would hide whether
    // version 1 writes it.
    memset(&r, 0xcc, sizeof(r));
    ASSERT_EQ(ORV_OK, orv_fm_rename_conv[1].rpc_to_res(&w1, &r));
    EXPECT_EQ(0xcc, r.target_deleted);

    /* file_delete v1 leaves the object fields. */
    orv_fm_file_delete_rpc_res_v1_t d1{};
    d1.val2 = 3;
    orv_fm_file_delete_res_t dr;
    memset(&dr, 0xcc, sizeof(dr));
    ASSERT_EQ(ORV_OK, orv_fm_file_delete_conv[1].rpc_to_res(&d1, &dr));
    EXPECT_EQ(3u, dr.val2);
    EXPECT_TRUE(untouched_at(dr, offsetof(orv_fm_file_delete_res_t, obj_reply_serial), sizeof(dr)).empty());
    /* ... v2 has obj_deleted only. */
    orv_fm_file_delete_rpc_res_v2_t d2{};
    d2.obj_deleted = 1;
    memset(&dr, 0xcc, sizeof(dr));
    ASSERT_EQ(ORV_OK, orv_fm_file_delete_conv[2].rpc_to_res(&d2, &dr));
    EXPECT_EQ(1, dr.obj_deleted);
    // The cast makes the 0xcc pattern compare as an unsigned value whatever the sign of the
    // field's type.
    EXPECT_EQ(0xccccccccu, static_cast<orv_uint32_t>(dr.obj_link_count));

    /* lookup v3 leaves val7; v4 fills it. renew_callback v1 leaves flags. */
    orv_fm_lookup_rpc_res_v3_t l3{};
    orv_fm_lookup_rpc_res_v4_t l4{};
    l4.val7 = 0;
    orv_fm_lookup_res_t lr;
    memset(&lr, 0xcc, sizeof(lr));
    ASSERT_EQ(ORV_OK, orv_fm_lookup_conv[3].rpc_to_res(&l3, &lr));
    EXPECT_TRUE(untouched_at(lr, offsetof(orv_fm_lookup_res_t, val7), offsetof(orv_fm_lookup_res_t, val7) + sizeof(lr.val7)).empty());
    // lr is deliberately not refilled: the check above has just shown val7 still at 0xcc, so the 0
    // read next can come only from the version 4 hook.
    ASSERT_EQ(ORV_OK, orv_fm_lookup_conv[4].rpc_to_res(&l4, &lr));
    EXPECT_EQ(0u, lr.val7);
    orv_fm_renew_callback_rpc_res_v1_t n1{};
    orv_fm_renew_callback_res_t nr;
    memset(&nr, 0xcc, sizeof(nr));
    ASSERT_EQ(ORV_OK, orv_fm_renew_callback_conv[1].rpc_to_res(&n1, &nr));
    EXPECT_EQ(0xccccccccu, nr.flags);
}

/* cancel_all_callbacks: version 1 has no flags on the wire, 2 and 3 send
 * the older address form, 4 the current; the free hook frees the array. */
TEST_F(FmConv, CancelAllCallbacksByVersion)
{
    add("10.0.0.9");
    orv_fm_cancel_all_callbacks_args_t a{};
    a.cb_addrs = list_;
    a.flags = 0x3;
    orv_fm_cancel_all_callbacks_rpc_args_v1_t w1;
    orv_fm_cancel_all_callbacks_rpc_args_v3_t w3;
    orv_fm_cancel_all_callbacks_rpc_args_v4_t w4;
    static_assert(sizeof(w1) < sizeof(w3), "version 1 carries no flags");
    ASSERT_EQ(ORV_OK, orv_fm_cancel_all_callbacks_conv[1].args_to_rpc(&a, &w1));
    ASSERT_EQ(ORV_OK, orv_fm_cancel_all_callbacks_conv[3].args_to_rpc(&a, &w3));
    ASSERT_EQ(ORV_OK, orv_fm_cancel_all_callbacks_conv[4].args_to_rpc(&a, &w4));
    EXPECT_EQ(1u, w1.cb_addrs.size);
    EXPECT_EQ(0x3u, w3.flags);
    EXPECT_EQ(0x3u, w4.flags);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, w4.cb_addrs.data[0].type);
    /* (ASan's leak check sees an array the free hook missed.) */
    orv_fm_cancel_all_callbacks_conv[1].args_rpc_free(&w1);
    // Each record goes back through the free hook of the version that built it, since versions 3
    // and 4 hold arrays of different entry types.
    orv_fm_cancel_all_callbacks_conv[3].args_rpc_free(&w3);
    orv_fm_cancel_all_callbacks_conv[4].args_rpc_free(&w4);
    EXPECT_EQ(nullptr, w1.cb_addrs.data);
    EXPECT_EQ(nullptr, w4.cb_addrs.data);
    add("::1");
    // a still points to the list that add has just extended. w3 is used again after its free, and
    // the failed conversion must leave it with no array.
    EXPECT_EQ(ORV_E_ADDR_TYPE_NOT_SUPPORTED, orv_fm_cancel_all_callbacks_conv[3].args_to_rpc(&a, &w3));
    EXPECT_EQ(nullptr, w3.cb_addrs.data);
}

/* readdir and userquota_get own their copied arrays; a failed copy owns
 * nothing and the free is then harmless. */
TEST_F(FmConv, OwnedArraysCopyOrStayEmpty)
{
    std::vector<orv_fm_readdir_ent_t> ents(3);
    memset(ents.data(), 0, ents.size() * sizeof(ents[0]));
    // The mark sits on the last of three entries, so the later check covers the end of the copied
    // array.
    ents[2].ent_offset = 42;
    orv_fm_readdir_rpc_res_v1_t w{};
    w.val1 = 1;
    w.entries = {3, ents.data()};
    orv_fm_readdir_res_t r;
    memset(&r, 0xcc, sizeof(r));
    {
        // Fails the first allocation, the copy of the entries. The block ends the injection, so
        // the same record can be converted again below and succeed.
        pool1_meter meter(1);
        EXPECT_EQ(ORV_E_NOMEM, orv_fm_readdir_conv[1].rpc_to_res(&w, &r));
        EXPECT_EQ(0u, r.entries.size);
        EXPECT_EQ(nullptr, r.entries.data);
        // The free runs on a result whose conversion failed. It relies on the hook having replaced
        // the 0xcc pointer with null, since the record was not cleared by the caller.
        EXPECT_EQ(ORV_OK, orv_fm_readdir_res_free(&r));
        EXPECT_EQ(0, pool1_meter::bytes());
    }
    ASSERT_EQ(ORV_OK, orv_fm_readdir_conv[1].rpc_to_res(&w, &r));
    ASSERT_EQ(3u, r.entries.size);
    EXPECT_NE(ents.data(), r.entries.data);
    EXPECT_EQ(42u, r.entries.data[2].ent_offset);
    EXPECT_EQ(ORV_OK, orv_fm_readdir_res_free(&r));
    EXPECT_EQ(nullptr, r.entries.data);

    orv_fm_userquota_get_rpc_res_v1_t q{};
    orv_fm_userquota_get_res_t qr;
    // The reply has no quota entries, yet the hook must still write the empty array: otherwise the
    // free below would work on a size and pointer made of 0xcc bytes.
    memset(&qr, 0xcc, sizeof(qr));
    ASSERT_EQ(ORV_OK, orv_fm_userquota_get_conv[1].rpc_to_res(&q, &qr));
    EXPECT_EQ(0u, qr.quota_infos.size);
    EXPECT_EQ(ORV_OK, orv_fm_userquota_get_res_free(&qr));
}

} // namespace orv_fm_client_conv_test
