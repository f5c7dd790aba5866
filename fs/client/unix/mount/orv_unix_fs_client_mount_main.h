/*
 * mount.orvfs's main procedure:
 *
 *   mount.orvfs [-o OPTIONS]... [-n] [-v] [-V] DEVICE MOUNTPOINT
 *
 * DEVICE is "orvfs://HOST/[PATH]" (the realm's root or a directory of it)
 * or "orvfs://HOST:global" (the whole realm namespace, on "/orvfs" only).
 * Exit status 0 only when the file system was mounted.
 *
 * Settings for runs without elevated privilege (tests): ORV_MOUNT_MTAB
 * names the mount table (default /etc/mtab), ORV_MOUNT_RM_PORT the realm
 * managers' port (default 3095).
 */
#pragma once

#include "fs/client/unix/orv_mount_data_wire.h"

int orv_unix_fs_client_mount_main(int argc, char **argv);
/* The device argument into the record, cut to 255 characters. */
void orv_unix_fs_client_mount_set_device(orv_mount_data_block_t *rec, const char *dev);
