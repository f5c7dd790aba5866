/*
 * A 20-component path resolved by the link-following walk (each
 * component looked up, then read as a possible link: a read capability
 * and its release) against the plain resolver on the same path, which
 * only looks the components up, in the same run. The realm manager, file
 * manager and storage manager are in-memory stand-ins, so the numbers are
 * the library's own cost; the calls each makes per component are the
 * closing counters.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "bench/fs/fm/util/orv_fm_util_bench_realm.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

constexpr int kDepth = 20;
constexpr orv_uint64_t kDev = 0x0200000000000001ull;
constexpr orv_stor_obj_id_t kRoot = {kDev, 1, 7};

std::map<std::pair<orv_uint64_t, std::string>, orv_uint64_t> names; /* (directory, name) -> object */
std::string path;
unsigned long lookups, r_caps, releases;

orv_status_t root(orv_sec_creds_t *, orv_rm_realm_get_root_res_t *res)
{
    res->root_obj_id = kRoot;
    return ORV_OK;
}

orv_status_t lookup(orv_sec_creds_t *, orv_fm_lookup_args_t *args, orv_fm_lookup_res_t *res)
{
    lookups++;
    auto it = names.find({args->dir_id.obj_id, std::string((const char *)args->name + 1)});
    if (it == names.end())
        return ORV_FM_UTIL_FM_NO_SUCH_ENTRY;
    res->obj_id = {kDev, it->second, 7};
    return ORV_OK;
}

/* Every object is a directory: its read capability and attributes. */
orv_status_t get_r_cap(orv_sec_creds_t *, orv_timespec_t *, orv_fm_obj_get_r_capability_args_t *args,
                       orv_fm_obj_get_r_capability_res_t *res)
{
    r_caps++;
    orv_sm_attr_set_obj_t &s = res->attrs->u.obj;
    res->attrs->type = 3;
    if (orv_sm_attr_obj_common_v1_get(&s.common.v1) != ORV_OK || orv_sm_attr_obj_agg_v1_get(&s.agg.v1) != ORV_OK ||
        orv_sm_attr_obj_fs_obj_v1_get(&s.fs_obj.v1) != ORV_OK || orv_sm_attr_obj_fs_dir_v1_get(&s.fs_dir.v1) != ORV_OK)
        return ORV_E_NOMEM;
    s.common_vers = s.agg_vers = s.fs_obj_vers = s.fs_dir_vers = 1;
    s.common.v1->valid_attrs = 0xEADB;
    s.common.v1->info_id = args->obj_id;
    s.agg.v1->valid_attrs = 0x5;
    s.fs_obj.v1->valid_attrs = 0x1F5;
    s.fs_obj.v1->obj_type = 1;
    s.fs_dir.v1->valid_attrs = 1;
    s.fs_dir.v1->dir_version = 1;
    res->perm_word1 = 1;
    res->map_cap.handle = 1;
    res->map_cap.map.map_hdr.obj_id = args->obj_id;
    return ORV_OK;
}
orv_status_t no_storage(orv_sam_getattr_args_t *, orv_sam_obj_sec_t *, orv_timespec_t *, orv_sam_getattr_res_t *)
{
    return ORV_E_NOT_IMPLEMENTED;
}
orv_status_t no_read(orv_sam_read_args_t *, orv_sam_obj_sec_t *, const orv_sg_entry_t *, orv_timespec_t *,
                     orv_sam_read_res_t *)
{
    return ORV_E_NOT_IMPLEMENTED;
}
orv_status_t release(orv_uint64_t, const orv_stor_obj_id_t *, orv_uint64_t, const orv_sm_obj_map_hint_t *,
                     orv_timespec_t *)
{
    releases++;
    return ORV_OK;
}

constexpr orv_fm_util_path_calls_t path_calls = {root, lookup};
constexpr orv_fm_util_obj_util_calls_t obj_calls = {get_r_cap, no_storage, no_read, release};

struct world {
    world()
    {
        orv_fm_util_bench_start();
        orv_fm_util_path_set_calls(&path_calls);
        orv_fm_util_obj_util_set_calls(&obj_calls);
        orv_uint64_t dir = kRoot.obj_id;
        for (int i = 0; i < kDepth; i++) {
            const std::string name = "component-" + std::to_string(i);
            names[{dir, name}] = dir + 1;
            dir++;
            path += "/" + name;
        }
    }
};

world &the_world()
{
    static world w;
    return w;
}

void per_component(benchmark::State &state)
{
    const double n = (double)state.iterations() * kDepth;
    state.counters["lookups_per_component"] = (double)lookups / n;
    state.counters["r_caps_per_component"] = (double)r_caps / n;
    state.counters["releases_per_component"] = (double)releases / n;
    state.SetItemsProcessed(state.iterations() * kDepth);
}

void BM_FmUtilPathResolveWalk(benchmark::State &state)
{
    the_world();
    lookups = r_caps = releases = 0;
    for (auto _ : state) {
        orv_stor_obj_id_t obj{};
        if (orv_fm_util_path_resolve(path.c_str(), nullptr, 0, nullptr, nullptr, &obj, nullptr, nullptr, nullptr,
                                     nullptr) != ORV_OK ||
            obj.obj_id != kRoot.obj_id + kDepth)
            abort();
        benchmark::DoNotOptimize(obj);
    }
    per_component(state);
}
BENCHMARK(BM_FmUtilPathResolveWalk);

/* The peer: the resolver without link reads, on the same path. */
void BM_FmUtilPathStrToObjIdSamePath(benchmark::State &state)
{
    the_world();
    lookups = r_caps = releases = 0;
    for (auto _ : state) {
        orv_stor_obj_id_t obj{};
        if (orv_fm_util_path_str_to_obj_id(nullptr, path.c_str(), nullptr, nullptr, nullptr, nullptr, &obj,
                                           nullptr) != ORV_OK ||
            obj.obj_id != kRoot.obj_id + kDepth)
            abort();
        benchmark::DoNotOptimize(obj);
    }
    per_component(state);
}
BENCHMARK(BM_FmUtilPathStrToObjIdSamePath);

} // namespace
