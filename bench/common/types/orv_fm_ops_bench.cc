/*
 * The largest file-manager records (a read-capability reply with 10000
 * components and capabilities, a 5000-element end-write request, a
 * 110000-entry quota reply, a directory read of 2048 entries with 255-byte
 * names): marshalled, then measured on receipt and unmarshalled into one
 * block, against memcpy of the same bytes; the directory read and 5000
 * end-write results duplicated and freed, against memcpy of their block.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <functional>
#include <vector>

#include "bench/common/orv_bench_codec.h"
#include "bench/common/orv_bench_map_cap.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"

namespace {

// Builds each large record once during static initialization, as a struct whose vectors own the
// elements and whose res, args or arr points into them. The records table pairs four of these
// values with their codec descriptors, and two lambdas register the runs as a side effect of
// initializing a bool. The benchmarks get pointers to these objects, so the objects must outlive
// the runs, which their static storage ensures. Copying one or resizing its vectors would leave
// the inner pointers on the old storage.
struct rcap_reply {
    orv_bench::map_cap cap = orv_bench::map_cap(10000);
    orv_fm_obj_get_r_capability_rpc_res_v7_t res = {};
    rcap_reply() { res.map_cap = cap.value; }
};

struct end_write_request {
    // The parentheses ask for 5000 value-initialized elements; a default member initializer cannot
    // use them directly, hence the repeated type.
    std::vector<orv_fm_obj_end_write_element_args_t> elems = std::vector<orv_fm_obj_end_write_element_args_t>(5000);
    orv_fm_obj_end_write_rpc_args_v3_t args = {};
    end_write_request() { args.end_write_type = 2, args.elems = {5000, elems.data()}; }
};

struct quota_reply {
    std::vector<orv_sm_userquota_info_t> infos = std::vector<orv_sm_userquota_info_t>(110000);
    orv_fm_userquota_get_rpc_res_v1_t res = {};
    quota_reply()
    {
        for (orv_sm_userquota_info_t &q : infos)
            q.key.ident.type = 1;
        res.quota_infos = {110000, infos.data()};
    }
};

struct readdir_reply {
    std::vector<orv_fm_readdir_ent_t> ents = std::vector<orv_fm_readdir_ent_t>(2048);
    // Parentheses matter here: (255, 'n') makes 255 copies of 'n', while {255, 'n'} would make a
    // vector of two bytes.
    std::vector<orv_uint8_t> name = std::vector<orv_uint8_t>(255, 'n');
    orv_fm_readdir_rpc_res_v1_t res = {};
    readdir_reply()
    {
        // All the entries share the one name buffer, so the record describes 2048 * 255 = 522240
        // name bytes while holding only 255.
        for (orv_fm_readdir_ent_t &e : ents)
            e.name = {255, name.data()};
        res.entries = {2048, ents.data()};
    }
};

const rcap_reply rcap;
const end_write_request end_write;
const quota_reply quota;
const readdir_reply readdir;

struct bench_record {
    const char *name;
    const orv_codec_desc_t *desc;
    const void *value;
};

const bench_record records[] = {
    {"get_r_cap_res_10000", &orv_fm_obj_get_r_capability_rpc_res_v7_t_codec_desc, &rcap.res},
    {"end_write_args_5000", &orv_fm_obj_end_write_rpc_args_v3_t_codec_desc, &end_write.args},
    {"userquota_res_110000", &orv_fm_userquota_get_rpc_res_v1_t_codec_desc, &quota.res},
    {"readdir_res_2048x255", &orv_fm_readdir_rpc_res_v1_t_codec_desc, &readdir.res},
};

/* 5000 end-write element results, duplicated into one block. */
struct end_write_results {
    std::vector<orv_fm_obj_end_write_element_res_t> res = std::vector<orv_fm_obj_end_write_element_res_t>(5000);
    orv_fm_obj_end_write_element_res_a arr = {5000, res.data()};
};
const end_write_results end_write_res;

const bool registered_mem = [] {
    using rd = orv_fm_readdir_rpc_res_v1_t;
    using ew = orv_fm_obj_end_write_element_res_a;
    benchmark::RegisterBenchmark("BM_fm_readdir_res_2048x255/dup_free",
                                 orv_bench::dup_free<rd, orv_fm_readdir_rpc_res_v1_t_dup,
                                                     orv_fm_readdir_rpc_res_v1_t_free>,
                                 &readdir.res, ORV_MEM_POOL_ID__ORV_DEBUG);
    // The length counts a name for each entry, 522240 bytes on top of the entry array, although
    // the source entries share one.
    benchmark::RegisterBenchmark("BM_fm_readdir_res_2048x255/memcpy_block", orv_bench::block_copy,
                                 2048 * (sizeof(orv_fm_readdir_ent_t) + 255));
    benchmark::RegisterBenchmark("BM_fm_end_write_res_5000/dup_free",
                                 orv_bench::dup_free<ew, orv_fm_obj_end_write_element_res_a_dup,
                                                     orv_fm_obj_end_write_element_res_a_free>,
                                 &end_write_res.arr, ORV_MEM_POOL_ID__ORV_DEBUG);
    // Nothing is added per element here: the block compared against is the array alone.
    benchmark::RegisterBenchmark("BM_fm_end_write_res_5000/memcpy_block", orv_bench::block_copy,
                                 5000 * sizeof(orv_fm_obj_end_write_element_res_t));
    return true;
}();

const bool registered = [] {
    // The prefix is joined to the table's name, so the first row is registered from
    // "BM_fm_get_r_cap_res_10000".
    for (const bench_record &r : records)
        orv_bench::register_runs(std::string("BM_fm_") + r.name, r.desc, r.value);
    return true;
}();

}  // namespace
