/*
 * The debug operation set's records: their wire sizes, the maxima every
 * size function enforces, and the memory family's one core block per
 * value (layout, failures that leave nothing behind, the panic of a free
 * that cannot size its block).
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <vector>

#include "common/orv_mem.h"
#include "debug/orv_debug_rpc_types_wire.h"
#include "tests/support/orv_test_env.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;

orv_debug_rpc_string_a text(const char *s, orv_uint32_t size)
{
    return {size, (orv_uint8_t *)s};
}

TEST(DebugRpcTypes, WireSizesPadTextsToFourBytes)
{
    size_t n = 0;
    struct {
        orv_uint32_t size;
        size_t wire;
    } texts[] = {{5, 12}, {4, 8}, {0, 4}};
    for (auto &c : texts) {
        auto s = text("abcde", c.size);
        ASSERT_EQ(ORV_OK, orv_debug_rpc_string_a_get_size(&s, &n));
        EXPECT_EQ(c.wire, n) << c.size;
    }
    orv_debug_hook_rpc_args_v1_t hook = {};
    hook.hook_name = {2, (orv_uint8_t *)"h"};
    ASSERT_EQ(ORV_OK, orv_debug_hook_rpc_args_v1_t_get_size(&hook, &n));
    EXPECT_EQ(20u, n);
    orv_uint8_t ten[10] = {};
    orv_debug_trace_collect_rpc_res_v1_t res = {{10, ten}, 1, 0};
    ASSERT_EQ(ORV_OK, orv_debug_trace_collect_rpc_res_v1_t_get_size(&res, &n));
    EXPECT_EQ(24u, n);
    orv_debug_trace_filter_a empty = {0, nullptr};
    ASSERT_EQ(ORV_OK, orv_debug_trace_filter_a_get_size(&empty, &n));
    EXPECT_EQ(4u, n);

    /* The 5-byte text on the wire: its count, the bytes, three zeros. */
    auto five = text("abcd", 5);
    std::vector<orv_otw_t> wire(12, 0xee);
    size_t used = 0;
    ASSERT_EQ(ORV_OK, orv_codec_encode_into(&orv_debug_rpc_string_a_codec_desc, &five, wire.data(), wire.size(), &used));
    EXPECT_EQ(12u, used);
    const orv_otw_t want[12] = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(want, wire.data(), 12));
}

TEST(DebugRpcTypes, CountsAboveTheMaximaAnswer2030)
{
    size_t n = 0;
    std::vector<orv_debug_rpc_string_a> strings(21);
    orv_debug_rpc_list_of_strings_a list = {21, strings.data()};
    EXPECT_EQ(2030, orv_debug_rpc_list_of_strings_a_get_size(&list, &n));
    list.size = 20;
    EXPECT_EQ(ORV_OK, orv_debug_rpc_list_of_strings_a_get_size(&list, &n));
    /* Nested: one string of the 20 too long fails the list. */
    strings[7].size = 1048577;
    EXPECT_EQ(2030, orv_debug_rpc_list_of_strings_a_get_size(&list, &n));

    std::vector<orv_debug_module_sets_t> elems(1001);
    orv_debug_trace_filter_a filter = {1001, elems.data()};
    EXPECT_EQ(2030, orv_debug_trace_filter_a_get_size(&filter, &n));
    EXPECT_EQ(2030, orv_debug_trace_filter_a_get_size_core(&filter, &n));

    orv_debug_data_a data = {10485760, nullptr};
    EXPECT_EQ(ORV_OK, orv_debug_data_a_get_size_core(&data, &n));
    data.size = 10485761;
    EXPECT_EQ(2030, orv_debug_data_a_get_size(&data, &n));
    orv_debug_data_a *copy = nullptr;
    EXPECT_EQ(2030, orv_debug_data_a_dup(&data, &copy, nullptr));
    EXPECT_EQ(nullptr, copy);

    /* A failed alloc leaves no record behind, and gives back one it took. */
    orv_debug_rpc_list_of_strings_a *l = nullptr;
    EXPECT_EQ(2030, orv_debug_rpc_list_of_strings_a_alloc(21, strings.data(), &l));
    EXPECT_EQ(nullptr, l);
    EXPECT_EQ(ORV_E_INVAL, orv_debug_rpc_string_a_alloc(3, nullptr));

    /* Out of memory at the block: the record the call took goes back. */
    orv_debug_rpc_string_a one[1] = {{3, (orv_uint8_t *)"ab"}};
    orv_debug_rpc_list_of_strings_a src = {1, one};
    for (unsigned n : {1u, 2u}) {
        orv_debug_rpc_list_of_strings_a *d = nullptr;
        {
            orv_test_mem_fail_at fail(n);
            EXPECT_EQ(ORV_E_NOMEM, orv_debug_rpc_list_of_strings_a_dup(&src, &d, nullptr)) << n;
        }
        EXPECT_EQ(nullptr, d) << n;
    }
}

TEST(DebugRpcTypes, MemoryFamilyLaysOutOneCoreBlock)
{
    /* Count 0: no block. */
    orv_debug_rpc_string_a *s = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_rpc_string_a_alloc(0, &s));
    EXPECT_EQ(0u, s->size);
    EXPECT_EQ(nullptr, s->data);
    orv_debug_rpc_string_a_free(s);
    orv_free(s, sizeof(*s), POOL);

    /* Three entries with names of 5, 0 and 7 bytes: the entries, then 12
     * name bytes; the empty name points where the third one starts. */
    orv_debug_module_sets_t src[3] = {};
    src[0].pdms_name = text("mod1", 5);
    src[2].pdms_name = text("module", 7);
    src[2].pdms_sets.words[9] = 0x1234;
    orv_debug_trace_filter_a in = {3, src};
    orv_debug_trace_filter_a *out = nullptr;
    size_t core = 0;
    ASSERT_EQ(ORV_OK, orv_debug_trace_filter_a_dup(&in, &out, &core));
    EXPECT_EQ(3 * sizeof(orv_debug_module_sets_t) + 12, core);
    const orv_uint8_t *block = (const orv_uint8_t *)out->data;
    EXPECT_EQ(block + 3 * sizeof(orv_debug_module_sets_t), out->data[0].pdms_name.data);
    EXPECT_EQ(out->data[0].pdms_name.data + 5, out->data[1].pdms_name.data);
    EXPECT_EQ(out->data[1].pdms_name.data, out->data[2].pdms_name.data);
    EXPECT_STREQ("module", (const char *)out->data[2].pdms_name.data);
    EXPECT_EQ(0x1234u, out->data[2].pdms_sets.words[9]);
    orv_debug_trace_filter_a_free(out);
    orv_free(out, sizeof(*out), POOL);

    /* Templates give the inner lengths of an alloc. */
    orv_debug_rpc_string_a shape[2] = {{3, nullptr}, {9, nullptr}};
    orv_debug_rpc_list_of_strings_a *l = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_rpc_list_of_strings_a_alloc(2, shape, &l));
    EXPECT_EQ(9u, l->data[1].size);
    EXPECT_EQ(l->data[0].data + 3, l->data[1].data);
    orv_debug_rpc_list_of_strings_a_free(l);
    orv_free(l, sizeof(*l), POOL);

    /* A layout table without bricksets is freed through its devices. */
    orv_debug_sm_layout_table_t *t = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_sm_layout_table_t_alloc(0, 5, &t));
    EXPECT_EQ(5u, t->devs.size);
    EXPECT_EQ(nullptr, orv_debug_sm_bset_a_var_data(&t->bsets));
    EXPECT_EQ((void *)t->devs.data, orv_debug_sm_layout_table_t_var_data(t));
    memset(t->devs.data, 0xab, 5 * sizeof(orv_debug_sm_dev_t));
    orv_debug_sm_layout_table_t_free(t); /* a wrong block or size is a sanitizer report */
    orv_free(t, sizeof(*t), POOL);

    /* The hook request: input and name in one block, input first. */
    orv_debug_hook_rpc_args_v1_t *h = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_hook_rpc_args_v1_t_alloc(4, 2, &h));
    EXPECT_EQ(h->in_buf.data + 4, h->hook_name.data);
    orv_debug_hook_rpc_args_v1_t_free(h);
    orv_free(h, sizeof(*h), POOL);
}

TEST(DebugRpcTypes, LockProfileEntryWritesItsReservedWordAsZero)
{
    orv_debug_lock_prof_ent_t e;
    memset(&e, 0x5a, sizeof(e));
    memcpy(e.name, "lock", 5);
    e.value = 7;
    e.counts64[2] = 0x1122334455667788ull;
    e.counts32[7] = 99;
    orv_debug_lock_prof_ent_t_otw_t w;
    orv_debug_lock_prof_ent_t_marshall(&e, w);
    orv_uint32_t reserved, value, last;
    orv_uint64_t c64;
    memcpy(&value, w + 120, 4);
    memcpy(&reserved, w + 124, 4);
    memcpy(&c64, w + 144, 8);
    memcpy(&last, w + 180, 4);
    EXPECT_EQ(7u, value);
    EXPECT_EQ(0u, reserved);
    EXPECT_EQ(0x1122334455667788ull, c64);
    EXPECT_EQ(99u, last);
    orv_debug_lock_prof_ent_t back;
    memset(&back, 0, sizeof(back));
    orv_debug_lock_prof_ent_t_unmarshall(w, &back);
    EXPECT_STREQ("lock", (const char *)back.name);
    EXPECT_EQ(99u, back.counts32[7]);
}

TEST(DebugRpcTypesDeathTest, FreeOfARecordAboveItsLimitPanics)
{
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_debug_trace_filter_a bad;
            bad.size = 1001;
            bad.data = (orv_debug_module_sets_t *)8;
            orv_debug_trace_filter_a_free(&bad);
        },
        "rpc: get_size failed during _free");
}

} // namespace
