/*
 * A 10000-entry directory object held in memory, parsed whole into a
 * directory record (entry records with their names) against the operation
 * engines' parser walking the same bytes entry by entry (fixed part, name
 * checks), in the same run (goal: within 2x). The utilities start over a
 * loopback realm, as their file-manager client needs one.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fs/fm/util/orv_fm_util_bench_realm.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/fm/util/orv_fm_util_dir_util.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

constexpr int kEntries = 10000;
constexpr orv_stor_obj_id_t kDir = {0x0200000000000001ull, 7, 5};

/* Entries that never cross a 4096-byte page, the rest of a page taken by
 * the page's last entry, as the writers lay them out. */
std::vector<orv_uint8_t> directory()
{
    std::vector<orv_uint8_t> b(8, 0);
    orv_fs_dir_header_v1_t h{1, 8};
    orv_fs_dir_header_v1_t_marshall(&h, b.data());
    for (int n = 0; n < kEntries; n++) {
        const std::string name = std::string("\x05") + "file-" + std::to_string(n);
        orv_uint32_t len = (orv_uint32_t)((96 + name.size() + 1 + 7) & ~size_t(7));
        const size_t page_left = 4096 - b.size() % 4096;
        if (page_left < 2 * len)
            len = (orv_uint32_t)page_left;
        orv_fs_dir_ent_v1_t e{};
        e.ent_len = len;
        e.type = 2;
        e.name_len = (orv_uint16_t)(name.size() + 1);
        e.obj_id = {0x0200000000000001ull, (orv_uint64_t)n, 7};
        const size_t at = b.size();
        b.resize(at + len, 0);
        orv_fs_dir_ent_v1_t_marshall(&e, b.data() + at);
        memcpy(b.data() + at + 96, name.data(), name.size());
    }
    return b;
}

struct world {
    std::vector<orv_uint8_t> bytes = directory();
    orv_fm_util_obj_t *obj = nullptr;
    world()
    {
        orv_fm_util_bench_start();
        if (orv_fm_util_obj_get(&obj) != ORV_OK)
            abort();
        orv_sm_attr_set_obj_t &s = obj->attr_set.u.obj;
        if (orv_sm_attr_obj_fs_dir_v1_get(&s.fs_dir.v1) != ORV_OK)
            abort();
        s.fs_dir_vers = 1;
        s.fs_dir.v1->valid_attrs = 1;
        s.fs_dir.v1->dir_version = 1;
    }
};

world &the_world()
{
    static world w;
    return w;
}

void BM_FmUtilDirParse(benchmark::State &state)
{
    world &w = the_world();
    for (auto _ : state) {
        orv_fm_util_dir_t d{};
        d.obj = w.obj;
        if (orv_fm_util_dir_util_parse(&kDir, w.bytes.data(), w.bytes.size(), &d) != ORV_OK)
            abort();
        benchmark::DoNotOptimize(d.ents);
        orv_fm_util_dir_ent_list_put(d.ents);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_FmUtilDirParse);

/* The peer: the engines' entry parser over the same bytes, page by page. */
void BM_EnginesDirParserSameBytes(benchmark::State &state)
{
    world &w = the_world();
    for (auto _ : state) {
        size_t n = 0;
        for (size_t off = 8; off < w.bytes.size();) {
            const size_t page_end = (off / 4096 + 1) * 4096;
            const orv_uint32_t avail = (orv_uint32_t)(std::min(page_end, w.bytes.size()) - off);
            orv_fs_dir_ent_v1_t e;
            orv_uint32_t name_bytes = 0;
            if (orv_fs_client_llapi_parse_read_dir_ent_name(w.bytes.data() + off, avail, &e, &name_bytes) != ORV_OK)
                abort();
            benchmark::DoNotOptimize(name_bytes);
            n++;
            off += e.ent_len;
        }
        if (n != (size_t)kEntries)
            abort();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_EnginesDirParserSameBytes);

} // namespace
