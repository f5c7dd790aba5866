/*
 * Building a SCSI command PDU in the caller's descriptor (tag, table
 * entry, header, vector of references to the CDB and immediate data; no
 * allocation) and retiring it, against copying the same bytes into one
 * contiguous buffer as a copying sender would.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "bench/common/orv_bench_allocs.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_wire_data.h"

namespace {

struct bench_session {
    orv_ips_idref_t sidref;
    orv_ips_session_ctx_t *s = nullptr;
    orv_ips_cmd_desc_t cd;
};

bench_session *session()
{
    static std::once_flag once;
    static bench_session b;
    std::call_once(once, [] {
        if (orv_ips_init() != ORV_OK)
            abort();
        b.s = (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
        if (b.s == nullptr || orv_ips_nexus_session_create(b.s, ORV_IPS_DEVICE_INITIATOR) != ORV_OK ||
            orv_ips_nexus_isid_get(&b.s->isid) != ORV_OK ||
            orv_ips_idref_insert(&orv_ips_ctx.nexus.session_table, ORV_IPS_IDREF_TYPE_SESSION, b.s->isid, 0, b.s,
                                 ORV_FALSE) != ORV_OK ||
            orv_ips_cmd_desc_init(&b.cd) != ORV_OK)
            abort();
        orv_ips_idref_init(&b.sidref, ORV_IPS_IDREF_TYPE_SESSION, b.s->isid, 0, nullptr);
    });
    return &b;
}

void BM_ips_scsi_cmd_pdu(benchmark::State &state)
{
    bench_session *b = session();
    std::vector<orv_uint8_t> cdb(24, 0x11), imm((size_t)state.range(0), 0x22);
    orv_ips_buffer_t cb = {cdb.data(), 24}, ib = {imm.data(), (orv_uint32_t)imm.size()};
    orv_ips_id_table_t *sessions = &orv_ips_ctx.nexus.session_table;
    orv_uint64_t allocs0 = orv_bench_alloc_calls();
    for (auto _ : state) {
        orv_ips_idref_lock(sessions, &b->sidref);
        orv_ips_idref_t ref;
        if (orv_ips_wire_scsi_cmd_out(b->s, &b->s->connection, &cb, ORV_IPS_SCSI_CMD_FLAG_WRITE, &ib, nullptr, &ref,
                                      &b->cd) != ORV_OK)
            abort();
        benchmark::DoNotOptimize(b->cd.du.iovec.vec);
        (void)orv_ips_cmd_done(&ref, ORV_OK);
        orv_ips_nexus_itt_release_impl(&b->sidref, ORV_IPS_IDREF_TYPE_CMD, &ref);
        orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
        orv_ips_idref_unlock(sessions, &b->sidref);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(48 + 8 + imm.size()));
    /* One thread, no receive path: every allocation here is the send path's. */
    state.counters["allocs_per_cmd"] =
        state.iterations() != 0 ? (double)(orv_bench_alloc_calls() - allocs0) / (double)state.iterations() : 0;
}
BENCHMARK(BM_ips_scsi_cmd_pdu)->Arg(0)->Arg(4096)->Arg(65536);

/* The copying baseline: header, extra CDB bytes and data into one buffer. */
void BM_copy_baseline(benchmark::State &state)
{
    std::vector<orv_uint8_t> cdb(24, 0x11), imm((size_t)state.range(0), 0x22), out(48 + 8 + imm.size());
    for (auto _ : state) {
        memset(out.data(), 0, 32);
        memcpy(out.data() + 32, cdb.data(), 16);
        memcpy(out.data() + 48, cdb.data() + 16, 8);
        memcpy(out.data() + 56, imm.data(), imm.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_copy_baseline)->Arg(0)->Arg(4096)->Arg(65536);

} // namespace
