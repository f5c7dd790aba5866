/*
 * The whole-system workload: several stand-in tasks (each its own process:
 * its own descriptors and byte-range lock owner) make system calls through
 * the kernel stand-in's system-call layer on a file system mounted at
 * `root`, drawing every operation from the seed, while a fault task runs
 * the harness's faults (orv_sim_whole_faults.h). A model file system
 * (orv_sim_whole_model.h) predicts every status and every byte read; the
 * first answer it did not predict ends the run with a message naming the
 * seed, the task, the operation, the path, the offset and length, what
 * was expected and what came.
 *
 * Tasks overlap freely where the answers do not depend on their order:
 * an operation first claims what it reads and changes (names, a file's
 * byte ranges and size, its links, its lock table) and waits while
 * another task holds a conflicting claim, so disjoint writes into one
 * stripe, reads beside writes and name changes in other directories all
 * run at once, and the model sees each operation in the order the run
 * gave it.
 *
 * The tree: root holds the layout directories the harness made (one per
 * layout: files made under one take its layout, wherever they move
 * later); the workload makes, renames and removes "s<n>" directories
 * under them and "f<n>" files in both. At the end every task closes what
 * it holds, the fault task restores what it took, and the whole tree is
 * read back and compared with the model; after faults, a new file of each
 * layout is also written, synced and read back from the devices.
 *
 * Runs on a stand-in task (a kernel thread, or the test's own), in the
 * simulation or on real threads; the names and buffers it passes are
 * kernel memory (it sets KERNEL_DS on its tasks).
 */
#pragma once

#include <stdint.h>

#include <string>

#include "tests/sim/whole/orv_sim_whole_faults.h"

typedef struct orv_sim_whole_layout_s {
    /* Its directory under root (made by the harness, empty). */
    const char *dir;
    /* Devices it may lose with nothing lost: 0 (striping), 1 (mirror,
     * parity), the group's maximum faults. */
    unsigned tolerates;
    /* Its files have a component on every device: with one lost there is
     * none to rebuild it on, and their writes are refused until it is
     * back (the degraded files' bytes read back, but new ones may not
     * reach them). */
    bool no_spare;
} orv_sim_whole_layout_t;

/* The kinds of fault the schedule draws from (orv_sim_whole_config_t's
 * fault_kinds), each one the harness serves. */
#define ORV_SIM_WHOLE_FAULT_DEVICES 0x01u    /* a device lost, a lost one restored */
#define ORV_SIM_WHOLE_FAULT_RESTART_FM 0x02u /* the file manager restarted */
#define ORV_SIM_WHOLE_FAULT_CLOCK 0x04u      /* the wall clock jumped */
#define ORV_SIM_WHOLE_FAULT_NET 0x08u        /* drops, delays, doubles, reorders, resets: on or off */
#define ORV_SIM_WHOLE_FAULT_RESET 0x10u      /* every connection reset */
/* A quiet loss: every task waits between its operations, every file is
 * synced and the page caches dropped, one device is lost while the whole
 * tree is read back (degraded where the device held a component) and is
 * restored, and the tasks go on. No write meets the lost device. */
#define ORV_SIM_WHOLE_FAULT_QUIET_LOSS 0x20u
#define ORV_SIM_WHOLE_FAULTS_DEFAULT 0x1fu /* all but the quiet loss */

typedef struct orv_sim_whole_config_s {
    const char *root; /* where the file system is mounted */
    const orv_sim_whole_layout_t *layouts;
    unsigned nlayouts;
    uint64_t seed;       /* every draw of the workload and the fault task */
    unsigned tasks;      /* 0: 4 */
    unsigned ops;        /* per task; 0: 150 */
    /* Faults the fault task runs over the run (0: none; ignored without
     * faults). */
    unsigned fault_steps;
    /* ORV_SIM_WHOLE_FAULT_* bits (0: ORV_SIM_WHOLE_FAULTS_DEFAULT). */
    unsigned fault_kinds;
    const orv_sim_whole_faults_t *faults; /* null: none */
    /* Names per directory: "f0".."f<files-1>", "s0".."s<dirs-1>" (0: 4, 2). */
    unsigned files, dirs;
    /* Writes and truncates stay below this (0: 1.25 MiB). */
    uint64_t max_size;
    /* Errors a data operation on a file whose bytes are no longer checked
     * may answer besides the predicted one (0-terminated; null: EIO). */
    const int *lost_errors;
    /* The mirrors each directory's object is kept on (0: directories
     * lose nothing): with as many devices lost, listings and name changes
     * may fail with a lost error. */
    unsigned dir_mirrors;
    /* Set: every call is printed as the model takes it (for a replay). */
    bool verbose;
    /* Set: an unlinked open file keeps its name (hidden) and link count
     * until its last close, as orvfs does (the model's rule of that name). */
    bool hidden_open_unlinks;
    /* A second client of the file system (null: none, and nothing of the
     * run draws for it): it gives the file at path (relative to root) size
     * bytes, as its truncate would, and the file system's callbacks on the
     * file are broken first; 0 or -errno. Tasks have it act now and then,
     * and the model takes its changes as a truncate's. */
    int (*other_truncate)(void *arg, const char *path, uint64_t size);
    void *other_arg;
    /* Virtual time a call may stay on its way after its start and the last
     * fault before the run ends naming it and every fiber's wait (0: no
     * watch; its wake-ups change the schedule, so a seed replays only with
     * the same value). */
    uint64_t hang_ns;
} orv_sim_whole_config_t;

typedef struct orv_sim_whole_result_s {
    /* "" when every answer was predicted; else the first one that was not
     * (the run stops there). */
    std::string failure;
    uint64_t calls;         /* system calls checked */
    uint64_t bytes_checked; /* bytes read and compared */
    uint64_t unchecked;     /* answers taken without a check of their bytes */
    uint64_t lock_conflicts; /* lock requests refused or reported as predicted */
    uint64_t faults;        /* faults run */
    uint64_t concurrent;    /* operations started while another was on its way */
    /* A hash of every checked call and its answer in the order the model
     * took them: runs of one seed agree, other seeds differ. */
    uint64_t digest;
} orv_sim_whole_result_t;

/* Runs the workload to its end (every task joined); 0 when the model
 * predicted every answer and the final sweep agreed, else -1 with
 * res->failure. */
int orv_sim_whole_run(const orv_sim_whole_config_t *cfg, orv_sim_whole_result_t *res);
