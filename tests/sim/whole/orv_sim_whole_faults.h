/*
 * What the whole-system run may do to the realm while its tasks work: the
 * harness fills the callbacks it can serve (a null one is a fault the run
 * never draws), and the workload's fault task draws from its own seeded
 * stream which one to run and when. Each callback runs on the fault task,
 * a stand-in kernel thread, while the other tasks go on; 0 or -errno (a
 * failed fault is reported, never ignored).
 *
 * Devices: the model is told before a device goes and after it comes
 * back, so a layout's promise is known at every moment: while no more
 * devices are lost than a layout tolerates, every byte of its files must
 * read back exactly; once more are lost, its files (those that exist then
 * and those made until the loss is mended) may answer EIO and their
 * bytes are no longer checked.
 */
#pragma once

#include <stdint.h>

#include "sim/platform/orv_sim_net.h"

typedef struct orv_sim_whole_faults_s {
    void *arg;
    /* Storage devices lose_device and restore_device name: 0..devices-1. */
    unsigned devices;
    /* At most this many lost at once (0: devices). */
    unsigned max_lost;
    /* Device i stops answering (its data stays where it was). */
    int (*lose_device)(void *arg, unsigned i);
    /* Device i answers again, with what it held when it was lost. */
    int (*restore_device)(void *arg, unsigned i);
    /* The file manager stops and starts again: its generation moves, and
     * clients must re-establish their callbacks. */
    int (*restart_fm)(void *arg);
    /* The clock moves forward by ns at once (timeouts, leases). */
    int (*jump_clock)(void *arg, uint64_t ns);
    /* The network's faults from now on (null: none); see orv_sim_net.h.
     * orv_sim_whole_net_faults below serves it on the in-memory network. */
    int (*net_faults)(void *arg, const orv_sim_net_faults_t *f);
    /* Every connection to or from port (0: every one) is reset. */
    int (*reset_connections)(void *arg, uint16_t port);
} orv_sim_whole_faults_t;

/* Fills net_faults and reset_connections with the in-memory network's
 * own (orv_sim_net_faults_set, orv_sim_net_reset_port). */
void orv_sim_whole_net_faults(orv_sim_whole_faults_t *f);
/* Fills jump_clock with the simulation's wall-clock step
 * (orv_sim_jump_wall): the time of day moves, the monotonic clock and its
 * deadlines stay. */
void orv_sim_whole_clock_faults(orv_sim_whole_faults_t *f);
