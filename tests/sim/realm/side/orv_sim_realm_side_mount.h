/*
 * The whole system in one simulated process, as the tests of this binary
 * run it: the realm side's runtime and whole loopback realm (its devices in
 * this process), the module loaded into the kernel stand-in, and the
 * realm's root mounted through the stand-in's mount(2) with the record the
 * mount helper would hand over, as the kernel host mounts it.
 */
#pragma once

#include <string>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

/* Where the realm's root is mounted. */
constexpr const char *kWholeMount = "/mnt/orvfs";

/* Everything up and the realm mounted at kWholeMount; "" or what failed.
 * What started is stopped again on a failure. With fm_second_address
 * (network order) the file manager's host has that address too. */
std::string orv_test_whole_start(vfs_user_mem &um, unsigned devices, uint32_t fm_second_address = 0);
/* Unmounts (when mounted), unloads the module and stops the realm side. */
void orv_test_whole_stop(vfs_user_mem &um);
