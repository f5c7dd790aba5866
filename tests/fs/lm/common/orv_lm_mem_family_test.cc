/* The lock-manager codec's memory family: every size function of the
 * lock-handle array at its limit, the unlock-code array's family, the
 * byte-lock arguments of both versions, and the trace-drop printer. */
#include <cstring>
#include <string>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "fs/lm/common/orv_lm_ops_marshall_wire.h"
#include "fs/lm/common/orv_lm_types_marshall_wire.h"

namespace {

// Entry texts are joined in order with no separator, so a message that the log splits over several
// entries is still found by one search.
std::string text_of(const orv_test_log_capture &cap)
{
    std::string text;
    for (const auto &e : cap.entries())
        text += e.text;
    return text;
}

TEST(LmMemFamily, EverySizeFunctionRefusesAbove5000)
{
    // One handle more than the limit is really there, so the count of 5001 set further down still
    // describes memory the array owns.
    std::vector<orv_lm_lock_handle_t> handles(5001, 7);
    orv_lm_lock_handle_a a = {5000, handles.data()};
    // The full array takes 4 + 5000 * 8 = 40004 bytes. The 64 spare bytes also cover the 40012
    // that 5001 handles would need, so the later refusals come from the limit and not from a short
    // buffer.
    std::vector<orv_otw_t> w(40004 + 64);
    size_t written = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode_into(&orv_lm_lock_handle_a_codec_desc, &a, w.data(), w.size(), &written));
    EXPECT_EQ(40004u, written);
    const orv_otw_t *p = w.data();
    size_t core = 0, wire = 0;
    ASSERT_EQ(ORV_OK, orv_lm_lock_handle_a_get_size_otw_internal(&p, &core, &wire, w.data() + written));
    EXPECT_EQ(40004u, wire);
    // The core size is the element block alone, 5000 * 8 bytes; the 4-byte count belongs only to
    // the wire size.
    EXPECT_EQ(40000u, core);

    // The count is raised in two places: in the record for the functions that measure it, and in
    // the first four wire bytes for those that read the wire.
    a.size = 5001;
    orv_uint32_t n = 5001;
    memcpy(w.data(), &n, 4);
    // The four calls run while this table is being built; the loop below only compares their
    // results.
    struct {
        const char *name;
        orv_status_t rc;
    } calls[] = {
        {"_get_size", orv_lm_lock_handle_a_get_size(&a, &core)},
        {"_get_size_core", orv_lm_lock_handle_a_get_size_core(&a, &core)},
        {"_get_size_otw_internal", [&] {
             // The lambda limits the capture to this one call, so it is gone before the next one
             // is created.
             orv_test_log_capture cap;
             return orv_lm_lock_handle_a_get_size_otw_internal(&p, &core, &wire, w.data() + w.size());
         }()},
        {"_get_size_otw_only_internal", [&] {
             orv_test_log_capture cap;
             return orv_lm_lock_handle_a_get_size_otw_only_internal(&p, &wire, w.data() + w.size());
         }()},
    };
    for (const auto &c : calls)
        EXPECT_EQ(2030, c.rc) << c.name;
    // The first call is repeated because its run in the table had no capture, and here the text of
    // the message matters too.
    orv_test_log_capture cap;
    EXPECT_EQ(2030, orv_lm_lock_handle_a_get_size(&a, &core));
    EXPECT_NE(std::string::npos,
              text_of(cap).find("orv_rpc: orv_lm_lock_handle_a_get_size: size 5001 > max 5000"))
        << text_of(cap);
}

TEST(LmMemFamily, UnlockCodeArrays)
{
    orv_lm_unlock_rtn_code_a empty = {0, nullptr};
    std::vector<orv_otw_t> w(16);
    size_t written = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode_into(&orv_lm_unlock_rtn_code_a_codec_desc, &empty, w.data(), w.size(), &written));
    EXPECT_EQ(4u, written);
    orv_lm_unlock_rtn_code_a_free(&empty); /* nothing to free */
    EXPECT_EQ(nullptr, empty.data);

    orv_lm_unlock_rtn_code_a *made = nullptr;
    ASSERT_EQ(ORV_OK, orv_lm_unlock_rtn_code_a_alloc(3, &made));
    ASSERT_EQ(3u, made->size);
    made->data[2] = 15513;
    orv_lm_unlock_rtn_code_a *copy = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(ORV_OK, orv_lm_unlock_rtn_code_a_dup(made, &copy, &bytes));
    // The byte count covers the copied elements, 3 * 4 = 12, and leaves out the record that holds
    // them.
    EXPECT_EQ(12u, bytes);
    EXPECT_EQ(15513u, copy->data[2]);
    // This form fills a record the caller owns and allocates only the element block, hence the
    // differing data pointers.
    orv_lm_unlock_rtn_code_a simple = {};
    ASSERT_EQ(ORV_OK, orv_lm_unlock_rtn_code_a_dup_simple(made, &simple));
    EXPECT_NE(made->data, simple.data);
    EXPECT_EQ(15513u, simple.data[2]);
    // Here the caller supplies both the record and the element storage. The copy's data points
    // into this local array, so rec must not go through the free function.
    orv_status_t block[3];
    orv_lm_unlock_rtn_code_a rec = {};
    orv_lm_unlock_rtn_code_a *inplace = &rec;
    ASSERT_EQ(ORV_OK, orv_lm_unlock_rtn_code_a_dup_noalloc(made, &inplace, block));
    EXPECT_EQ(block, rec.data);
    EXPECT_EQ(15513u, block[2]);
    // Release takes two steps in this order: the free function needs the record to find its
    // element block, then the record itself goes back to the descriptor's pool with its own size.
    for (orv_lm_unlock_rtn_code_a *r : {made, copy}) {
        orv_lm_unlock_rtn_code_a_free(r);
        orv_free(r, sizeof(*r), orv_codec_pool(&orv_lm_unlock_rtn_code_a_codec_desc));
    }
    // The record is a local variable, so only its element block is released.
    orv_lm_unlock_rtn_code_a_free(&simple);
}

TEST(LmMemFamily, ByteLockArgumentsOfBothVersions)
{
    orv_lm_byte_lock_rpc_args_v1_t *v1 = nullptr;
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v1_t_alloc(2, &v1));
    ASSERT_EQ(2u, v1->cb_addrs.size);
    v1->target_mgr = 0x1b00000000000001ull;
    // The last address is marked, so a copy that stopped after the first one would be noticed.
    v1->cb_addrs.data[1].weight = 9;
    size_t core = 0;
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v1_t_get_size_core(v1, &core));
    EXPECT_EQ(2 * sizeof(orv_net_addr_v1_t), core);
    orv_lm_byte_lock_rpc_args_v1_t d1 = {};
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v1_t_dup_simple(v1, &d1));
    EXPECT_EQ(v1->target_mgr, d1.target_mgr);
    EXPECT_EQ(9u, d1.cb_addrs.data[1].weight);
    // The copy has its own address block, so it is released separately and v1 stays usable for its
    // own release.
    orv_lm_byte_lock_rpc_args_v1_t_free(&d1);
    orv_lm_byte_lock_rpc_args_v1_t_free(v1);
    orv_free(v1, sizeof(*v1), orv_codec_pool(&orv_lm_byte_lock_rpc_args_v1_t_codec_desc));

    /* Version 2: each address of its own type; type 3 is no address. */
    orv_net_addr_t types[3] = {};
    // The allocation takes one type per entry and stores it there; 1, 2 and 0 are all accepted.
    types[0].type = 1;
    types[1].type = 2;
    types[2].type = 0;
    orv_lm_byte_lock_rpc_args_v2_t *v2 = nullptr;
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v2_t_alloc(3, types, &v2));
    EXPECT_EQ(2u, v2->cb_addrs.data[1].type);
    // Marking the last of the 16 address bytes shows that the whole IPv6 form is copied.
    v2->cb_addrs.data[1].u.ipv6.addr.addr[15] = 1;
    orv_lm_byte_lock_rpc_args_v2_t *d2 = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v2_t_dup(v2, &d2, &bytes));
    EXPECT_EQ(1, d2->cb_addrs.data[1].u.ipv6.addr.addr[15]);
    orv_lm_byte_lock_rpc_args_v2_t_free(d2);
    orv_free(d2, sizeof(*d2), orv_codec_pool(&orv_lm_byte_lock_rpc_args_v2_t_codec_desc));
    v2->cb_addrs.data[0].type = 3;
    // The pointer still holds the released copy, so it is cleared to let the check below prove
    // that a refused duplication hands nothing back.
    d2 = nullptr;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(2031, orv_lm_byte_lock_rpc_args_v2_t_dup(v2, &d2, &bytes));
    }
    EXPECT_EQ(nullptr, d2);
    // The valid type is put back so that the record is released in the state in which it was
    // allocated.
    v2->cb_addrs.data[0].type = 1;
    orv_lm_byte_lock_rpc_args_v2_t_free(v2);
    orv_free(v2, sizeof(*v2), orv_codec_pool(&orv_lm_byte_lock_rpc_args_v2_t_codec_desc));
}

/* An address not yet set (type 0xFFFFFFFF) is allocated and duplicated
 * as the IPv4 form in the byte-lock arguments, while the address type's
 * own allocation and duplication and every wire measure still refuse it. */
TEST(LmMemFamily, UnsetAddressTypeCopiesAsTheIpv4Form)
{
    orv_net_addr_t types[2] = {};
    // The cast forces the value into the enumeration; the checks below cast it back to 32 bits so
    // that the comparison is unsigned.
    types[0].type = (orv_net_addr_type_t)0xFFFFFFFFu;
    types[1].type = 2;
    orv_lm_byte_lock_rpc_args_v2_t *v2 = nullptr;
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v2_t_alloc(2, types, &v2));
    EXPECT_EQ(0xFFFFFFFFu, (orv_uint32_t)v2->cb_addrs.data[0].type);
    EXPECT_EQ(2u, (orv_uint32_t)v2->cb_addrs.data[1].type);
    v2->cb_addrs.data[0].u.ipv4.addr = 0x0100007f;
    v2->cb_addrs.data[0].u.ipv4.port = 3095;
    v2->cb_addrs.data[1].u.ipv6.addr.addr[15] = 1;

    orv_lm_byte_lock_rpc_args_v2_t *d2 = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v2_t_dup(v2, &d2, &bytes));
    // Both entries count at full structure size, whichever address form they use.
    EXPECT_EQ(2 * sizeof(orv_net_addr_t), bytes);
    // The unset type is carried over as it is: only the choice of form treats it as IPv4, the
    // stored value does not change.
    EXPECT_EQ(0xFFFFFFFFu, (orv_uint32_t)d2->cb_addrs.data[0].type);
    EXPECT_EQ(0x0100007fu, d2->cb_addrs.data[0].u.ipv4.addr);
    EXPECT_EQ(3095, d2->cb_addrs.data[0].u.ipv4.port);
    EXPECT_EQ(1, d2->cb_addrs.data[1].u.ipv6.addr.addr[15]);
    orv_lm_byte_lock_rpc_args_v2_t_free(d2);
    orv_free(d2, sizeof(*d2), orv_codec_pool(&orv_lm_byte_lock_rpc_args_v2_t_codec_desc));
    orv_lm_byte_lock_rpc_args_v2_t in_place = {};
    ASSERT_EQ(ORV_OK, orv_lm_byte_lock_rpc_args_v2_t_dup_simple(v2, &in_place));
    EXPECT_EQ(3095, in_place.cb_addrs.data[0].u.ipv4.port);
    orv_lm_byte_lock_rpc_args_v2_t_free(&in_place);

    /* Still refused on the wire, and by the address's own family. */
    size_t wire = 0;
    EXPECT_EQ(2031, orv_lm_byte_lock_rpc_args_v2_t_get_size(v2, &wire));
    orv_net_addr_t *one = nullptr;
    EXPECT_EQ(2031, orv_net_addr_t_dup(&v2->cb_addrs.data[0], &one, nullptr));
    EXPECT_EQ(nullptr, one);
    // Unlike in the test above, the type is not replaced first: a record with an unset address is
    // released as it stands.
    orv_lm_byte_lock_rpc_args_v2_t_free(v2);
    orv_free(v2, sizeof(*v2), orv_codec_pool(&orv_lm_byte_lock_rpc_args_v2_t_codec_desc));
}

TEST(LmMemFamily, TraceDropStatisticsPrinter)
{
    orv_lm_trace_drop_stats_t s = {12, 3};
    orv_test_log_capture cap;
    // With the print-only flag the text is checked in the capture's output, not in its entries.
    orv_lm_trace_drop_stats_t_log(ORV_LOG_NOTICE, ORV_LOG_PRINTONLY, "lm: ", &s);
    // Values start 26 characters after the prefix: the 14-letter name gets 12 spaces, the
    // 24-letter one below gets two.
    EXPECT_NE(std::string::npos, cap.out().find("lm: traces_dropped            12\n")) << cap.out();
    EXPECT_NE(std::string::npos, cap.out().find("lm: str_traces_dropped_nomem  3\n")) << cap.out();
}

} // namespace
