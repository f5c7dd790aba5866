/*
 * Loopback storage devices (one process each, component i on device i)
 * under either the storage access manager started as a program starts it
 * (a realm without managers for its clients, the object-storage client on
 * the fixed-session setting, the RAID engine behind the entry points, and
 * error reports delivered at once and counted) or the RAID engine's pass
 * alone; and the random entry lists the model tests cut their buffers in.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "bench/common/orv_bench_osd_devices.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "tests/storage/sam/raid/orv_sam_raid_fixture.h"

namespace orv_test_raid {

class SamOverDevices : public ::testing::Test {
protected:
    static const orv_uint8_t realm[16];
    static std::atomic<int> reports;
    orv_bench_osd_devices devs;
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sam_ccap_t> ccaps;
    orv_sam_map_ccaps_t map{};
    orv_sam_obj_sec_t sec{};
    orv_stor_obj_id_t id{};

    /* Starts n devices and the manager; the map is hdr's over them. */
    void start(size_t n, const orv_agg_layout_hdr_t &hdr);
    void TearDown() override;
    /* A write through the entry; its result freed unless wr is given. */
    orv_status_t write(orv_uint64_t offset, orv_sg_entry_t *data, orv_sam_write_res_t *wr = nullptr);
    /* The object's length set through the entry (every component's). */
    orv_status_t set_length(orv_uint64_t length);
    /* A read through the entry: its status; *result the result record's,
     * *bytes the bytes it read. */
    orv_status_t read(orv_uint64_t offset, orv_sg_entry_t *data, orv_uint32_t flags, orv_uint32_t *result,
                      orv_uint64_t *bytes);
    /* A verify parity through the entry with correction mode `mode`;
     * *result, when given, the result record's status; `named` the
     * components mode 1 corrects. */
    orv_status_t verify(orv_uint64_t offset, orv_uint64_t length, orv_uint8_t mode, orv_uint32_t *parity_ok,
                        orv_uint32_t *result = nullptr, const std::vector<size_t> &named = {});
    /* Bytes written straight to device c, behind the engine's back. */
    orv_status_t write_behind(size_t c, orv_uint64_t at, std::vector<unsigned char> &bytes);

private:
    orv_status_t (*saved_send)(orv_sam_packed_args_t *, orv_bool_t, orv_timespec_t *, void *) = nullptr;
    bool started = false;
};

/* The RAID engine's pass alone over loopback devices (component i on
 * device i), on the engine fixture's layers: a request's stripes, their
 * graphs, the graph list and any gathered full-stripe write run to their
 * end, with no entry point or file manager in between. */
class RaidPassOverDevices : public RaidTest {
protected:
    orv_bench_osd_devices devs;
    std::vector<orv_agg_comp_obj_t> comps;
    std::vector<orv_sam_ccap_t> ccaps;
    orv_sam_map_ccaps_t map{};
    orv_sam_raid_layout_ops_and_params_t ops{};
    orv_sam_raid_rsrc_packet_t pk{};
    std::vector<orv_sam_direct_error_report_t> failures;
    orv_sam_failure_list_t failure_list{};

    /* Starts n devices, the object-storage client and the engine's layers;
     * the map is hdr's over the devices, the pass holds `toks` tokens. */
    void start(size_t n, const orv_agg_layout_hdr_t &hdr, void (*init_ops)(orv_sam_raid_layout_ops_and_params_t *),
               orv_uint32_t toks);
    void TearDown() override;
    /* One pass of the request (degraded when the map is); its status. */
    orv_status_t pass(orv_uint16_t stor_op, void *args, void *res, orv_sg_entry_t *data);

private:
    struct done_wait;
    static done_wait *current;
    std::vector<orv_sam_raid_dag_t *> kept;
    bool started = false;

    orv_status_t wait(orv_status_t st, done_wait &d);
    orv_status_t run_list();
    orv_status_t run_full_write();
    void release_kept();
};

/* Bytes written straight to device c's object at `at`, behind any
 * engine's back: the command's status or the device's. */
orv_status_t write_to_device(orv_bench_osd_devices &devs, size_t c, orv_uint64_t at, std::vector<unsigned char> &bytes);

/* Entries of random sizes over buf. */
std::vector<orv_sg_entry_t> random_entries(std::vector<unsigned char> &buf, std::mt19937_64 &rng);

} // namespace orv_test_raid
