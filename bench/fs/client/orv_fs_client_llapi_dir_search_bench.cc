/*
 * A mode-1 search for the last name of four cached directory pages (20
 * named entries of 200 bytes a page), page by page as the search engine
 * parses cached pages, against a loop walking the same entries by ent_len
 * and comparing names with memcmp, in the same run (goal: within 2x).
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_packed_args.h"

namespace {

constexpr int kPages = 4, kPerPage = 20, kEnt = 200;

// Page 0 gives its first 8 bytes to a header, so its entries start at 8 and those of later pages
// at 0. The number n runs on across pages, so the names go from file-0 to file-79 and last ends as
// file-79, the longest way for a front-to-back search.
struct dir_pages {
    std::vector<orv_uint8_t> bytes = std::vector<orv_uint8_t>(kPages * 4096, 0);
    std::string last;
    dir_pages()
    {
        bytes[0] = 1;
        bytes[4] = 8;
        int n = 0;
        for (int p = 0; p < kPages; p++) {
            orv_uint32_t at = p == 0 ? 8 : 0;
            for (int i = 0; i < kPerPage; i++, n++) {
                // The literal is split because a hex escape takes in every hex digit that follows
                // it: joined, the f of "file-" would become part of the escape.
                const std::string name = "\x05" "file-" + std::to_string(n);
                orv_fs_dir_ent_v1_t e{};
                // 19 entries of 200 bytes take 3800, so the last one gets 288 bytes on page 0
                // (4096 - 3808) and 296 on the others. The lengths thus add up to exactly the
                // page's end, and a walk by ent_len stops there.
                e.ent_len = i == kPerPage - 1 ? 4096 - at : kEnt; /* the page's rest */
                e.type = 2;
                // Counts a terminating zero, which the zero-filled buffer already holds: 9 for the
                // last name, from the lead byte, seven characters and the zero.
                e.name_len = (orv_uint16_t)(name.size() + 1);
                e.obj_id.dev_id = 0x0200000000000001ull;
                e.obj_id.obj_id = (orv_uint64_t)n;
                orv_fs_dir_ent_v1_t_otw_t otw;
                orv_fs_dir_ent_v1_t_marshall(&e, otw);
                orv_uint8_t *ent = bytes.data() + p * 4096 + at;
                memcpy(ent, otw, sizeof(otw));
                memcpy(ent + 96, name.data(), name.size());
                at += e.ent_len;
                last = name;
            }
        }
    }
};

orv_fs_client_cache_orvnode_t found_node;

void BM_parser_search_last_name(benchmark::State &state)
{
    static dir_pages d;
    static orv_fs_client_packed_args_t pa;
    orv_mutex_init(&pa.lock);
    orv_cond_init(&pa.cond);
    pa.state = &pa.llapi_state;
    pa.llapi_state.packed_args = &pa;
    orv_fs_client_llapi_parse_ops_t ops = {};
    // Ignores the identity it is given and hands back one fixed address, so no real node lookup is
    // timed and the check after the page loop has a known pointer to compare.
    ops.node_lookup = [](orv_fs_client_cache_orvnode_t *, const orv_stor_obj_id_t *, const orv_uint8_t *,
                         orv_uint32_t, orv_uint8_t, orv_fs_client_cache_orvnode_t **out) -> orv_status_t {
        *out = &found_node;
        return ORV_OK;
    };
    ops.node_release = [](orv_fs_client_cache_orvnode_t *) {};
    ops.coherent_get = [](orv_fs_client_llapi_state_t *, orv_fs_client_cache_orvnode_t *,
                          void (*)(orv_status_t, void *, void *), void *) -> orv_status_t { return ORV_OK; };
    orv_fs_client_llapi_parse_set_ops(&ops);
    orv_fs_client_cache_orvnode_t dir{};
    dir.type = ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
    std::string text = d.last;
    orv_fs_client_llapi_pathname_t name{};
    name.path = reinterpret_cast<orv_uint8_t *>(text.data());
    name.length = (orv_uint32_t)text.size();
    orv_fs_client_llapi_pathname_block_t block{};
    if (orv_fs_client_llapi_pathname_block_init(&block, &name) != ORV_OK)
        abort();
    for (auto _ : state) {
        orv_fs_client_llapi_parse_rec_t rec{};
        rec.dir_len = d.bytes.size();
        // rec and ps are declared outside the page loop because each page's parse carries on from
        // the one before; they are made anew for each timed search so that it starts over at page
        // 0.
        orv_uint32_t ps = ORV_FS_CLIENT_PARSE_STATE__START;
        orv_fs_client_cache_orvnode_t *found = nullptr;
        // Starts as the page-break status so that the loop is entered; any other status, a hit or
        // an error, ends it.
        orv_status_t rc = ORV_FS_CLIENT_E_PARSE_PAGE_BREAK;
        for (int p = 0; p < kPages && rc == ORV_FS_CLIENT_E_PARSE_PAGE_BREAK; p++) {
            orv_uint32_t used = 0;
            rc = orv_fs_client_llapi_parse_dir(&pa.llapi_state, d.bytes.data() + p * 4096, 0, 4096, &dir,
                                               (orv_uint64_t)p * 4096, ORV_FS_CLIENT_PARSE_MODE_SEARCH, &block,
                                               nullptr, &rec, &ps, &used, &found);
        }
        if (rc != ORV_OK || found != &found_node)
            abort();
        benchmark::DoNotOptimize(found);
    }
    orv_fs_client_llapi_pathname_block_destroy(&block);
    orv_fs_client_llapi_parse_ops_t none = {};
    orv_fs_client_llapi_parse_set_ops(&none);
}
BENCHMARK(BM_parser_search_last_name);

/* The peer: entries walked by ent_len, names compared with memcmp. */
void BM_memcmp_walk_last_name(benchmark::State &state)
{
    static dir_pages d;
    const std::string &want = d.last;
    for (auto _ : state) {
        const orv_uint8_t *hit = nullptr;
        for (int p = 0; p < kPages && hit == nullptr; p++) {
            const orv_uint8_t *page = d.bytes.data() + p * 4096;
            for (orv_uint32_t at = p == 0 ? 8 : 0; at + 96 <= 4096;) {
                orv_uint32_t len;
                orv_uint16_t name_len;
                memcpy(&len, page + at, 4);
                memcpy(&name_len, page + at + 20, 2);
                // A zero length would keep the walk on the same entry forever, so anything shorter
                // than the fixed part stops the run.
                if (len < 96)
                    abort();
                // The length test goes first: the ten one-digit names fail it, and memcmp runs
                // only for two-digit names, which share at least their first six bytes with the
                // wanted one.
                if (name_len == want.size() + 1 && memcmp(page + at + 96, want.data(), want.size()) == 0) {
                    hit = page + at;
                    break;
                }
                at += len;
            }
        }
        if (hit == nullptr)
            abort();
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_memcmp_walk_last_name);

} // namespace
