/*
 * The write-back chain of write pages: 1 GiB of sequential dirty pages
 * (262144 pages of 4096 bytes) gathered into a chain of I/O lists with
 * the chain's tail kept, against appending the same pages to a vector.
 * Items per second are pages.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "common/orv_common.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"

namespace {

constexpr size_t PAGES = 262144;

/* A file orvnode of a 64 KiB stripe and the pages of 1 GiB (their bytes
 * are never touched: only the chain is built). */
struct chain_fixture {
    std::vector<char> mem = std::vector<char>(sizeof(orv_fs_client_cache_orvnode_t));
    orv_fs_client_cache_orvnode_t *node = nullptr;
    std::vector<struct page> pages = std::vector<struct page>(PAGES);

    chain_fixture()
    {
        (void)_orv_common_init(ORV_FILE_LINE);
        (void)orv_fs_client_llapi_io_init();
        node = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(mem.data());
        (void)orv_fs_client_freelist_orvnode_init(node, nullptr);
        node->type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
        orv_kernel_fs_client_orvnode_reinit_sys_specific(node);
        node->sys_specific.preferred_io_size = 16; /* pages of one stripe */
        for (size_t i = 0; i < PAGES; i++)
            pages[i].index = i;
    }
    ~chain_fixture()
    {
        orv_fs_client_freelist_orvnode_clean(node, nullptr);
        orv_fs_client_llapi_io_shutdown();
        _orv_common_shutdown(ORV_FILE_LINE);
    }
};

chain_fixture &fixture()
{
    static chain_fixture *f = new chain_fixture; /* kept for the run */
    return *f;
}

void BM_WritePagesChain(benchmark::State &state)
{
    chain_fixture &f = fixture();
    for (auto _ : state) {
        orv_fs_client_llapi_io_list_t *head = nullptr, *tail = nullptr;
        for (size_t i = 0; i < PAGES; i++)
            if (orv_kernel_fs_client_cache_data_add_buffer_to_iolist_at_tail(f.node, 0, &f.pages[i], &head, &tail) !=
                ORV_OK) {
                state.SkipWithError("the chain could not grow");
                break;
            }
        benchmark::DoNotOptimize(head);
        state.PauseTiming();
        orv_fs_client_llapi_io_putback_iolist(&head);
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)PAGES);
}
BENCHMARK(BM_WritePagesChain)->Unit(benchmark::kMillisecond);

void BM_VectorAppend(benchmark::State &state)
{
    chain_fixture &f = fixture();
    for (auto _ : state) {
        std::vector<struct page *> v;
        for (size_t i = 0; i < PAGES; i++)
            v.push_back(&f.pages[i]);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)PAGES);
}
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMillisecond);

} // namespace
