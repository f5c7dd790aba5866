/*
 * ringdump: drains one trace of the kernel module's trace buffers into a
 * file (or standard output) through the pseudo-device's trace sub-device,
 * continuously (each call waiting until the kernel buffer is three
 * quarters full) or once; or cancels a collect another ringdump waits in.
 * Its file starts with a dump header: a trace file as logsift reads it.
 * Messages go to standard error.
 */
#pragma once

#include "common/orv_types.h"

/* The program: its exit status (1 when an error was met). */
int orv_ringdump_main(int argc, char **argv);

/* The pseudo-device's ioctl as the program issues it (orv_alt_pdev_ioctl;
 * a test puts in device answers no module gives). */
typedef orv_status_t (*orv_ringdump_ioctl_proc_t)(int fd, orv_uint32_t cmd, void *record);
extern orv_ringdump_ioctl_proc_t orv_ringdump_ioctl;
