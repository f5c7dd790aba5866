/*
 * The pseudo-device "orvinta" from user space: open, ioctl and close.
 * The open works without a node in /dev: it makes a private node from the
 * major number that "/proc/devices" lists, once per process; ORV_PDNAME
 * names a node to open instead of everything else.
 *
 * The private node lives only between its creation and the open, in a
 * directory of its own (mode 0700) made for it, is opened without
 * following a link, and must be the pseudo-device's character device.
 */
#pragma once

#include <stdio.h>

#include "common/orv_types.h"

/* The pseudo-device's name in "/proc/devices" and its node in /dev. */
#define ORV_ALT_PDEV_NAME "orvinta"
#define ORV_ALT_PDEV_NODE "/dev/orvinta"

/* Opens the pseudo-device: 0 with *fd set, or 18 (*fd -1). */
orv_status_t orv_alt_pdev_open(int *fd);
/* One command on it (the record passed when the command has a direction):
 * 0, 17 bad handle, 5, 7, 15 unknown sub-device, 16 bad address, or 3. */
orv_status_t orv_alt_pdev_ioctl(int fd, orv_uint32_t cmd, void *record);
/* Closes *fd: 0, or 3. */
orv_status_t orv_alt_pdev_close(int *fd);

/* A descriptor of a private node of the device (major, minor), or -1
 * (logged). */
int orv_alt_pdev_create_and_open(int major_no, int minor_no);
/* Finds and remembers the major number (run once per process by the open). */
void orv_alt_pdev_once_proc(void);

/* The major number of the line of "orvinta" in a "/proc/devices" listing
 * read from f (path names it in the message): 0 with *major_no set, or 8
 * logged with the numbers of lines read and parsed. */
orv_status_t orv_alt_pdev_scan(FILE *f, const char *path, int *major_no);
