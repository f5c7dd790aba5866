/*
 * Memory family of the volume types: shaped allocations lay out one block
 * exactly as a decoded value of that shape (the generated free releases it
 * with the measured size), maxima and allocation failures unwind, and the
 * generated duplications copy deeply into one block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/types/orv_volume_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test::alloc_counter;
using namespace orv_vol_test;

// An empty array is a valid result: the caller gets a record with size 0 and a null data pointer,
// and the generated free has to accept it. The record is still released separately.
TEST(VolumeMem, IdArrayOfNothingHasNoBlock)
{
    alloc_counter count;
    orv_volume_id_arr_a *a = nullptr;
    ASSERT_EQ(orv_volume_id_arr_a_alloc(0, &a), ORV_OK);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 0u);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(alloc_counter::mallocs, 1) << "the record only";
    orv_volume_id_arr_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST(VolumeMem, VolumeRecordBlockFollowsItsTemplates)
{
    // Address families are mixed at every level: a rule of each kind, an IPv6 subnet with an IPv4
    // netmask, an IPv6 router between two IPv4 ones, and a range whose ends differ. A kind taken
    // from the wrong neighbour would show.
    orv_volume_df_export_t rules[] = {rule("10.0.0.0/8", 2, 1, 0, 0), rule("fe80::/10", 3, 2, 0, 0)};
    orv_net_addr_t routers[] = {addr("10.0.0.1"), addr("::1"), addr("10.0.0.3")};
    orv_net_addr_range_t ranges[] = {{addr("10.0.0.10"), addr("fe80::1")}};
    orv_realm_netconfig_one_t sets[] = {entry("fe80::/10", "255.0.0.0", routers, 3, ranges, 1)};
    alloc_counter count;
    orv_volume_info_t *v = nullptr;
    ASSERT_EQ(orv_volume_info_t_alloc(ORV_AGG_TYPE_RAID0, 2, rules, 1, sets, &v), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 2) << "record and one block";
    EXPECT_EQ(v->volume_default_layout.type, ORV_AGG_TYPE_RAID0);
    // Templates give counts and kinds, not contents, so the identifier stays zero.
    EXPECT_EQ(v->vol_id, 0u);

    const orv_volume_df_export_a &r = v->volume_df_export_set.vdes_exports;
    const orv_realm_netconfig_one_a &n = v->volume_realm_netconfig.nc_sets;
    ASSERT_EQ(r.size, 2u);
    ASSERT_EQ(n.size, 1u);
    // Kind 1 stands for IPv4 and 2 for IPv6, as the template addresses show.
    EXPECT_EQ(r.data[0].vde_subnet.type, 1u);
    EXPECT_EQ(r.data[1].vde_subnet.type, 2u);
    const orv_realm_netconfig_one_t &e = n.data[0];
    EXPECT_EQ(e.nco_subnet.type, 2u);
    EXPECT_EQ(e.nco_netmask.type, 1u);
    ASSERT_EQ(e.nco_routers.size, 3u);
    ASSERT_EQ(e.nco_ranges.size, 1u);
    EXPECT_EQ(e.nco_routers.data[1].type, 2u);
    EXPECT_EQ(e.nco_ranges.data[0].addr2.type, 2u);
    /* One block: the rules, the entry, its routers, its ranges, in that order. */
    const char *b = (const char *)r.data;
    EXPECT_EQ((const char *)n.data, b + 2 * sizeof(orv_volume_df_export_t));
    EXPECT_EQ((const char *)e.nco_routers.data, (const char *)n.data + sizeof(orv_realm_netconfig_one_t));
    EXPECT_EQ((const char *)e.nco_ranges.data, (const char *)(e.nco_routers.data + 3));

    size_t core = 0;
    ASSERT_EQ(orv_volume_info_t_get_size_core(v, &core), ORV_OK);
    // Free works out the block size again from the finished record, so the size allocated must
    // equal the measured one.
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(orv_volume_info_t) + core) << "the block is what free releases";
    orv_volume_info_t_free(v);
    orv_free(v, sizeof(*v), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    // Equal counts alone would miss a block released with the wrong size; the byte totals do not.
    EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);
}

TEST(VolumeMem, RecordArrayTakesEachTemplateRecordsShape)
{
    orv_volume_df_export_t rules[] = {rule("10.0.0.0/8", 2, 1, 0, 0)};
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", nullptr, 0, nullptr, 0)};
    // The two shapes are opposites, rules only and entries only, so a shape applied to the wrong
    // element is noticed at once.
    orv_volume_info_t tmpl[2] = {volume(rules, 1, nullptr, 0), volume(nullptr, 0, sets, 1)};
    // 255 is an accepted layout kind and is carried over, while the death test below shows that 8
    // is not.
    tmpl[1].volume_default_layout.type = 255;
    alloc_counter count;
    orv_volume_info_arr_a *a = nullptr;
    ASSERT_EQ(orv_volume_info_arr_a_alloc(2, tmpl, &a), ORV_OK);
    ASSERT_EQ(a->size, 2u);
    EXPECT_EQ(a->data[0].volume_df_export_set.vdes_exports.size, 1u);
    EXPECT_EQ(a->data[0].volume_realm_netconfig.nc_sets.size, 0u);
    EXPECT_EQ(a->data[1].volume_realm_netconfig.nc_sets.size, 1u);
    EXPECT_EQ(a->data[1].volume_default_layout.type, 255);
    EXPECT_EQ(a->data[0].vol_id, 0u) << "elements are otherwise zero";
    orv_volume_info_arr_a_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);
}

TEST(VolumeMem, MaximaAndAllocationFailuresUnwind)
{
    // One rule more than the maximum of 512.
    std::vector<orv_volume_df_export_t> rules(513, rule("10.0.0.0/8", 1, 1, 0, 0));
    alloc_counter count;
    orv_volume_df_export_a *a = nullptr;
    std::string logged =
        orv_test_logged([&] { EXPECT_EQ(orv_volume_df_export_a_alloc(513, rules.data(), &a), 2030u); });
    EXPECT_EQ(a, nullptr);
    // The message names the sizing function although the allocator was called: the limit is
    // checked while the shape is measured.
    EXPECT_NE(logged.find("orv_volume_df_export_a_get_size_core: size 513 > max 512"), std::string::npos);
    // Whatever was allocated before the refusal has been released again.
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    // The limit also holds for an array nested inside an entry: 101 routers fail the whole volume
    // record.
    std::vector<orv_net_addr_t> routers(101, addr("10.0.0.1"));
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", routers.data(), 101, nullptr, 0)};
    orv_volume_info_t *v = nullptr;
    orv_test_logged([&] { EXPECT_EQ(orv_volume_info_t_alloc(0, 0, nullptr, 1, sets, &v), 2030u); });
    EXPECT_EQ(v, nullptr);

    /* Every allocation failing in turn leaves nothing behind. */
    sets[0].nco_routers.size = 2;
    // The counter is not reset here, so the checks below work with differences from these two
    // values.
    int mallocs = alloc_counter::mallocs, frees = alloc_counter::frees;
    for (int n = 1; n <= 2; n++) {
        // fail_at is the running number of the allocation, so the ones already made are added: n =
        // 1 hits the record and n = 2 the block.
        alloc_counter::fail_at = alloc_counter::mallocs + n;
        v = nullptr;
        EXPECT_EQ(orv_volume_info_t_alloc(0, 1, rules.data(), 1, sets, &v), ORV_E_NOMEM);
        EXPECT_EQ(v, nullptr);
    }
    alloc_counter::fail_at = 0;
    // Failed requests count too: one in the first round and two in the second make 3. Only the
    // second round had a record to give back.
    EXPECT_EQ(alloc_counter::mallocs - mallocs, 3) << "the record, then the block, failed";
    EXPECT_EQ(alloc_counter::frees - frees, 1) << "the record allocated before the block";
    EXPECT_EQ(orv_volume_info_t_alloc(0, 0, nullptr, 0, nullptr, nullptr), ORV_E_INVAL);

    /* A caller's record is never freed. */
    orv_volpath_info_t mine;
    orv_volpath_info_t *p = &mine;
    alloc_counter::fail_at = alloc_counter::mallocs + 1;
    EXPECT_EQ(orv_volpath_info_t_alloc(3, &p), ORV_E_NOMEM);
    EXPECT_EQ(p, &mine);
    alloc_counter::fail_at = 0;
    ASSERT_EQ(orv_volpath_info_t_alloc(3, &p), ORV_OK);
    EXPECT_EQ(p, &mine);
    EXPECT_EQ(mine.volume_path.size, 3u);
    // No orv_free follows, because the record lives on the stack; only its block is released.
    orv_volpath_info_t_free(&mine);
}

/* The panic text reaches the standard error stream through a mirroring capture. */
template <typename F>
void captured(F fn)
{
    orv_test_log_capture cap(true);
    fn();
}

TEST(VolumeMemDeathTest, UnknownKindsInShapesPanic)
{
    orv_volume_info_t *v = nullptr;
    // Each death statement runs in a child process, so v is still null here when it is used again
    // further down.
    EXPECT_DEATH(captured([&] { orv_volume_info_t_alloc(8, 0, nullptr, 0, nullptr, &v); }),
                 "invalid type code for union orv_agg_layout_hdr_u");
    orv_volume_df_export_t r = rule("10.0.0.0/8", 1, 1, 0, 0);
    // The rule is built with a valid kind first and then spoiled, so the kind is the only thing
    // wrong with it. The expected text names the union concerned: subnets and plain addresses have
    // different ones.
    r.vde_subnet.type = 3;
    orv_volume_df_export_a *arr = nullptr;
    EXPECT_DEATH(captured([&] { orv_volume_df_export_a_alloc(1, &r, &arr); }),
                 "invalid type code for union orv_net_subnet_v2_u");
    orv_realm_netconfig_one_t e = entry("10.0.0.0/8", "255.0.0.0", nullptr, 0, nullptr, 0);
    e.nco_netmask.type = 4;
    EXPECT_DEATH(captured([&] { orv_volume_info_t_alloc(0, 0, nullptr, 1, &e, &v); }),
                 "invalid type code for union orv_net_addr_v2_u");
    orv_volume_df_export_t *one = nullptr;
    EXPECT_DEATH(captured([&] { orv_volume_df_export_t_alloc(5, &one); }),
                 "invalid type code for union orv_net_subnet_v2_u");
}

TEST(VolumeMem, DuplicationCopiesIntoOneBlock)
{
    orv_volume_df_export_t rules[] = {rule("10.0.0.0/8", 2, 1, 0, 0)};
    orv_net_addr_t routers[] = {addr("10.0.0.1")};
    orv_realm_netconfig_one_t sets[] = {entry("10.0.0.0/8", "255.0.0.0", routers, 1, nullptr, 0),
                                        entry("10.1.0.0/16", "255.255.0.0", nullptr, 0, nullptr, 0)};
    orv_volume_info_t src = volume(rules, 1, sets, 2);
    alloc_counter count;
    orv_volume_info_t *d = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_volume_info_t_dup(&src, &d, &size), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 2);
    EXPECT_EQ(memcmp(d->pathname, src.pathname, sizeof(src.pathname)), 0);
    // The router lies three levels down, so its value shows that the copy reached the innermost
    // array. A shallow copy would pass this check too, which is why the next one demands a
    // different address.
    EXPECT_EQ(d->volume_realm_netconfig.nc_sets.data[0].nco_routers.data[0].u.ipv4.addr, routers[0].u.ipv4.addr);
    EXPECT_NE(d->volume_realm_netconfig.nc_sets.data, sets);
    orv_volume_info_t_free(d);
    orv_free(d, sizeof(*d), ORV_MEM_POOL_ID__ORV_MAIN);

    /* No rules and no entries: no block. */
    orv_volume_info_t bare = volume(nullptr, 0, nullptr, 0);
    // The pointer still holds the address of the record just released, so it is cleared before
    // being used again.
    d = nullptr;
    ASSERT_EQ(orv_volume_info_t_dup(&bare, &d, &size), ORV_OK);
    EXPECT_EQ(size, 0u);
    orv_volume_info_t_free(d);
    orv_free(d, sizeof(*d), ORV_MEM_POOL_ID__ORV_MAIN);

    /* No rules but entries: freeing releases the block through the entries. */
    orv_volume_info_t only_sets = volume(nullptr, 0, sets, 2);
    orv_volume_info_t mine;
    ASSERT_EQ(orv_volume_info_t_dup_simple(&only_sets, &mine), ORV_OK);
    orv_volume_info_t_free(&mine);

    /* A rule of unknown kind fails the copy; a caller's record stays. */
    orv_volume_df_export_t bad = rule("10.0.0.0/8", 1, 1, 0, 0), out;
    bad.vde_subnet.type = 5;
    orv_volume_df_export_t *outp = &out;
    EXPECT_EQ(orv_volume_df_export_t_dup_noalloc(&bad, &outp, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // src still says one rule, so the single bad one takes the place of the good one. The error
    // has to travel up from the nested rule to the call for the whole volume.
    src.volume_df_export_set.vdes_exports.data = &bad;
    EXPECT_EQ(orv_volume_info_t_dup_simple(&src, &mine), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The counter has run since the start of the test, so this also covers the failed copies: what
    // they allocated was released.
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

}  // namespace
