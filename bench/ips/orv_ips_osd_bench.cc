/*
 * The transport against the loopback storage device in its own process,
 * logged in with the HMAC header digest: 4 KiB reads (ops/s at queue
 * depth 1 and 16), 1 MiB writes (immediate data + R2Ts) and reads
 * (bytes/s), and two counters per run:
 *   allocs_per_cmd  pooled allocations counted while a command is issued
 *                   (the counts are charged per thread and summed when
 *                   read, so the receive thread's allocations for earlier
 *                   commands can land in the window: an upper bound; the
 *                   send path alone is BM_ips_scsi_cmd_pdu's counter);
 *   rx_syscalls_per_pdu  socket read calls of the receive path per PDU
 *                   received (a 4 KiB read brings a data-in and a
 *                   response; a 1 MiB read 4 data-ins and a response).
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/orv_bench_allocs.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_login.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_txt.h"
#include "net/orv_net_addr.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"

namespace {

const std::vector<uint8_t> kKey = {'b', 'e', 'n', 'c', 'h', '-', 'k', 'e', 'y'};

struct bench_device {
    orv_sim_osd_proc dev;
    orv_ips_session_id_t sid = 0;
};

bench_device *device()
{
    static bench_device *d = [] {
        bench_device *b = new bench_device;
        if (!b->dev.start(ORV_SIM_OSD_PROGRAM, {{"b", kKey}}, 64) || orv_ips_init() != ORV_OK ||
            orv_ips_txt_install_default_handlers() != ORV_OK)
            abort();
        std::string text = std::string("header_digest:hmac-sha1") + '\0' + "init_auth:b" + '\0';
        orv_ips_txt_param_holder_t mine = {0, nullptr}, theirs = {0, nullptr};
        if (orv_ips_txt_parse((const orv_uint8_t *)text.data(), (orv_uint32_t)text.size(), ORV_FALSE, &mine) !=
            ORV_OK)
            abort();
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
        orv_net_addr_set_port_host_order(&a, b->dev.port());
        orv_status_t login_status = 1;
        if (orv_ips_cmd_login_netaddr(&a, nullptr, &mine, nullptr, nullptr, nullptr, &b->sid, &login_status,
                                      &theirs) != ORV_OK ||
            login_status != ORV_OK || orv_ips_txt_invoke(&theirs, ORV_IPS_TXT_DIRECTION_IN, b->sid) != ORV_OK)
            abort();
        orv_ips_txt_param_holder_destroy(&mine);
        orv_ips_txt_param_holder_destroy(&theirs);
        orv_ips_idref_t r;
        orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, b->sid, 0, nullptr);
        orv_sec_buffer_t kb = {(orv_int32_t)kKey.size(), (orv_uint8_t *)kKey.data()};
        if (orv_ips_nexus_set_digest(&r, ORV_TRUE, ORV_IPS_SEC_DIGEST_HMAC_SHA_1, 20, 1, &kb, nullptr) != ORV_OK)
            abort();
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &r);
        return b;
    }();
    return d;
}

/* One reusable command slot: descriptor, CDB, results, completion. */
struct slot {
    orv_ips_cmd_desc_t cd;
    orv_ips_scsi_cmd_results_t res;
    orv_ips_buffer_t cdb = {nullptr, 0};
    std::vector<orv_uint8_t> buf;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    orv_status_t rc = ORV_OK;

    explicit slot(size_t bytes) : buf(bytes, 0x5A)
    {
        memset(&res, 0, sizeof(res));
        if (orv_ips_cmd_desc_init(&cd) != ORV_OK)
            abort();
    }
    ~slot()
    {
        if (cdb.ptr != nullptr)
            orv_ips_cdb_free(ORV_IPS_CDB_READ_10, &cdb);
        orv_ips_cmd_desc_destroy(&cd);
    }
    static void fn(orv_ips_cmd_desc_t *cd, void *arg1, void *)
    {
        slot *s = (slot *)arg1;
        std::lock_guard<std::mutex> g(s->m);
        s->rc = cd->cmd_rc;
        s->done = true;
        s->cv.notify_all();
    }
    /* The CDB is the caller's, made once: it is not part of the send path. */
    void prepare(bool write, orv_uint32_t lba)
    {
        orv_uint16_t blocks = (orv_uint16_t)(buf.size() / 512);
        if ((write ? orv_ips_cdb_out_write_10(0, lba, blocks, 0, &cdb) : orv_ips_cdb_out_read_10(0, lba, blocks, 0, &cdb)) !=
            ORV_OK)
            abort();
    }
    void issue(orv_ips_session_id_t sid, bool write)
    {
        done = false;
        orv_ips_callback_t cb;
        orv_ips_callback_set(&cb, fn, this, nullptr);
        orv_ips_buffer_t data = {buf.data(), (orv_uint32_t)buf.size()};
        orv_uint32_t imm_len = write ? std::min<orv_uint32_t>(data.size, orv_ips_cmd_get_max_imm_data(sid, ORV_TRUE)) : 0;
        orv_ips_buffer_t imm = {buf.data(), imm_len};
        orv_status_t st = orv_ips_cmd_scsi(sid, 0, &cdb, write ? ORV_IPS_SCSI_CMD_FLAG_WRITE : ORV_IPS_SCSI_CMD_FLAG_READ,
                                           data.size, 0, imm_len != 0 ? &imm : nullptr, &cb, write ? &data : nullptr,
                                           write ? nullptr : &data, &cd, &res, nullptr);
        if (st != ORV_IPS_E_CMD_PENDING)
            abort();
    }
    void wait()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done; });
        if (rc != ORV_OK)
            abort();
        orv_ips_mem_scsi_rsp_put(&res.rsp_data, &res.sense_data);
    }
};

orv_uint64_t rx_reads()
{
    return orv_ips_opstats.sock_read_calls;
}

/* range(0): bytes per command; range(1): queue depth; range(2): write. */
void BM_ips_osd(benchmark::State &state)
{
    bench_device *d = device();
    size_t bytes = (size_t)state.range(0);
    int depth = (int)state.range(1);
    bool write = state.range(2) != 0;
    std::vector<std::unique_ptr<slot>> slots;
    orv_uint32_t blocks = (orv_uint32_t)(bytes / 512);
    for (int i = 0; i < depth; i++) {
        slots.emplace_back(new slot(bytes));
        slots.back()->prepare(write, (orv_uint32_t)i * blocks);
    }
    orv_uint64_t allocs = 0, issued = 0;
    orv_uint64_t reads0 = rx_reads();
    for (auto _ : state) {
        for (int i = 0; i < depth; i++) {
            orv_uint64_t a0 = orv_bench_alloc_calls();
            slots[i]->issue(d->sid, write);
            allocs += orv_bench_alloc_calls() - a0;
            issued++;
        }
        for (int i = 0; i < depth; i++)
            slots[i]->wait();
    }
    /* PDUs the initiator receives per command: R2Ts for what immediate
     * data (64 KiB) did not carry and the response; data-ins and the
     * response (the device's PDUs carry at most 256 KiB). */
    orv_uint64_t chunks = write ? (bytes > 65536 ? (bytes - 65536 + 262143) / 262144 : 0) : (bytes + 262143) / 262144;
    orv_uint64_t pdus_per_cmd = 1 + chunks;
    state.SetItemsProcessed((int64_t)issued);
    state.SetBytesProcessed((int64_t)(issued * bytes));
    state.counters["allocs_per_cmd"] = issued != 0 ? (double)allocs / (double)issued : 0;
    state.counters["rx_syscalls_per_pdu"] =
        issued != 0 ? (double)(rx_reads() - reads0) / (double)(issued * pdus_per_cmd) : 0;
}
BENCHMARK(BM_ips_osd)
    ->ArgNames({"bytes", "depth", "write"})
    ->Args({4096, 1, 0})
    ->Args({4096, 16, 0})
    ->Args({4096, 16, 1})
    ->Args({1 << 20, 1, 0})
    ->Args({1 << 20, 1, 1})
    ->Args({1 << 20, 4, 1})
    ->UseRealTime();

} // namespace
