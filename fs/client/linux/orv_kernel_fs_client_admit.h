/*
 * The gate the heavy VFS entries pass before they start work: it refuses
 * operations for fifteen seconds after a forced unmount, and while the
 * machine is short of low memory and three operations already run it
 * holds new ones back in 20 ms sleeps, so a memory shortage does not grow
 * with more concurrent client work.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_types.h"

struct inode;

/* Admitted operations not yet completed; never below 0. */
extern atomic_t concurrent_vfs;

/* 0: the operation may proceed and is counted (the caller then calls
 * orv_kernel_fs_client_complete_vfs_operation exactly once); 6705 (EIO)
 * inside the forced-unmount window; 6704 (EINTR) when a memory wait was
 * interrupted. Only a 0 is counted. */
orv_status_t orv_kernel_fs_client_admit_vfs_operation(struct inode *inode);
void orv_kernel_fs_client_complete_vfs_operation(void);

/* The clock the forced-unmount window is measured on (orv_gettime_mono;
 * tests set their own). */
extern void (*orv_kernel_fs_client_admit_clock)(orv_timespec_t *now);
