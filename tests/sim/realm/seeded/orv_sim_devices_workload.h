/*
 * A seeded workload over eight loopback storage devices, driven through
 * the storage transport's initiator of whichever build the binary links:
 * four tasks, each over two devices, write and read blocks drawn from the
 * seed while the seed also delays a device's answers or loses it and brings
 * it back. A model of every device's blocks checks each status and each
 * byte read; a lost device keeps its blocks, so after its return every
 * block reads as the model has it. The devices are reached through a table
 * of three functions, so the same workload runs over devices of the
 * initiator's own build and over the realm side of a process that holds
 * the module build (sim/realm/side).
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "common/orv_types.h"

/* How the workload starts, scripts and stops a device (a handle of the
 * table's own). */
struct orv_test_devices_ops {
    orv_status_t (*start)(uint32_t lun_bytes, void **dev, orv_uint16_t *port);
    bool (*script)(void *dev, const char *line);
    void (*stop)(void *dev);
    /* Every device's planted defect (orv_sim_osd_defect_t; 0: none). */
    void (*plant)(int defect);
};

/* One run over eight new devices, its draws from seed: the first fault
 * each task met ("" for none), each naming the device and where the model
 * saw it wrong. The caller started the initiator's transport. */
std::vector<std::string> orv_test_devices_workload(const orv_test_devices_ops &ops, uint64_t seed);
/* The test bodies both builds run: the workload of ORV_SIM_SEED (1 when
 * unset) meets no fault; each planted defect of the devices fails some
 * workload among the first seeds, with a message naming the device and
 * where the model saw it wrong. */
void orv_test_devices_expect_clean_run(const orv_test_devices_ops &ops);
void orv_test_devices_expect_defects_found(const orv_test_devices_ops &ops);
