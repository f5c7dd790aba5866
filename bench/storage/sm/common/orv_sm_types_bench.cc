/*
 * Storage-manager records at their sizes in use: a map capability of 16
 * components with 16 object-storage capabilities, 10000 failure reports,
 * 110000 user-quota entries and an object whose groups, parity groups,
 * component maps and device indexes are all at their maxima. Each is
 * marshalled, then measured on receipt and unmarshalled into one block,
 * against memcpy of the same bytes; the map capability and the object tree
 * are also duplicated and freed, against memcpy of their block.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/common/orv_bench_codec.h"
#include "bench/common/orv_bench_map_cap.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

namespace {

struct failures {
    std::vector<orv_sm_failure_report_t> r = std::vector<orv_sm_failure_report_t>(10000);
    orv_sm_failure_report_a value = {10000, r.data()};
};

struct quotas {
    std::vector<orv_sm_userquota_info_t> infos = std::vector<orv_sm_userquota_info_t>(110000);
    orv_sm_userquota_info_a value = {110000, infos.data()};
    quotas()
    {
        for (orv_sm_userquota_info_t &q : infos)
            q.key.ident.type = 1;
    }
};

struct obj_tree {
    std::vector<orv_sm_reconstruct_disk_comp_info_t> map = std::vector<orv_sm_reconstruct_disk_comp_info_t>(1024);
    orv_uint32_t dev[3] = {0, 1, 2};
    orv_sm_reconstruct_disk_parity_group_info_t pg[2] = {};
    std::vector<orv_sm_reconstruct_disk_grp_info_t> grp = std::vector<orv_sm_reconstruct_disk_grp_info_t>(33);
    orv_sm_reconstruct_disk_obj_info_t obj = {};
    orv_sm_reconstruct_disk_obj_info_a value = {1, &obj};
    obj_tree()
    {
        for (auto &p : pg)
            p.map = {1024, map.data()}, p.dev_index = {3, dev};
        for (auto &g : grp)
            g.parity_group_info = {2, pg};
        obj.grp_info = {33, grp.data()};
    }
};

const orv_bench::map_cap cap(16);
const failures fails;
const quotas quota;
const obj_tree tree;

const bool registered = [] {
    const struct {
        const char *name;
        const orv_codec_desc_t *desc;
        const void *value;
    } records[] = {
        {"map_cap_16", &orv_sm_map_cap_t_codec_desc, &cap.value},
        {"failure_reports_10000", &orv_sm_failure_report_a_codec_desc, &fails.value},
        {"userquota_infos_110000", &orv_sm_userquota_info_a_codec_desc, &quota.value},
        {"obj_info_at_maxima", &orv_sm_reconstruct_disk_obj_info_a_codec_desc, &tree.value},
    };
    for (const auto &r : records)
        orv_bench::register_runs(std::string("BM_sm_") + r.name, r.desc, r.value);
    return true;
}();

/* The block size of a value: the bytes its copy's memcpy moves. */
size_t block_of(const orv_codec_desc_t *desc, const void *value)
{
    size_t bytes = 0;
    return desc->get_size_core(value, &bytes) == ORV_OK ? bytes : 0;
}

const bool registered_mem = [] {
    using mc = orv_sm_map_cap_t;
    using oi = orv_sm_reconstruct_disk_obj_info_a;
    const orv_mem_pool_id_t main = ORV_MEM_POOL_ID__ORV_MAIN;
    benchmark::RegisterBenchmark("BM_sm_map_cap_16/dup_free",
                                 orv_bench::dup_free<mc, orv_sm_map_cap_t_dup, orv_sm_map_cap_t_free>, &cap.value,
                                 main);
    benchmark::RegisterBenchmark("BM_sm_map_cap_16/memcpy_block", orv_bench::block_copy,
                                 block_of(&orv_sm_map_cap_t_codec_desc, &cap.value));
    benchmark::RegisterBenchmark("BM_sm_obj_info_at_maxima/dup_free",
                                 orv_bench::dup_free<oi, orv_sm_reconstruct_disk_obj_info_a_dup,
                                                     orv_sm_reconstruct_disk_obj_info_a_free>,
                                 &tree.value, main);
    benchmark::RegisterBenchmark("BM_sm_obj_info_at_maxima/memcpy_block", orv_bench::block_copy,
                                 block_of(&orv_sm_reconstruct_disk_obj_info_a_codec_desc, &tree.value));
    return true;
}();

}  // namespace
