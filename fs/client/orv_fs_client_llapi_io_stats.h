/*
 * The data path's statistics (read and write event counters, incremented
 * without locks by the I/O engines, the storage access glue and the VFS
 * glue) and the mount's readahead policy.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "fs/client/orv_fs_client_llapi_io_stats_wire.h"
#include "fs/client/orv_fs_client_stats.h"

typedef struct orv_fs_client_llapi_realm_mountpoint_s orv_fs_client_llapi_realm_mountpoint_t;

extern orv_fs_client_llapi_io_read_opstats_t orv_fs_client_llapi_io_read_opstats;
extern orv_fs_client_llapi_io_write_opstats_t orv_fs_client_llapi_io_write_opstats;

/* Relaxed adds without a lock: concurrent engines may lose a count, but
 * no access is a data race. */
#define ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(c, n)                                                                 \
    orv_fs_client_opstat_add(&orv_fs_client_llapi_io_read_opstats.c,                                         \
                             (decltype(orv_fs_client_llapi_io_read_opstats.c))(n))
#define ORV_FS_CLIENT_IO_WRITE_OPSTAT_ADD(c, n)                                                                \
    orv_fs_client_opstat_add(&orv_fs_client_llapi_io_write_opstats.c,                                        \
                             (decltype(orv_fs_client_llapi_io_write_opstats.c))(n))
#define ORV_FS_CLIENT_IO_READ_OPSTAT_INC(c) ORV_FS_CLIENT_IO_READ_OPSTAT_ADD(c, 1)
#define ORV_FS_CLIENT_IO_WRITE_OPSTAT_INC(c) ORV_FS_CLIENT_IO_WRITE_OPSTAT_ADD(c, 1)

/* One line per counter to the log at warning priority. */
void orv_fs_client_llapi_io_read_opstats_t_p_printk(const char *prefix,
                                                     const orv_fs_client_llapi_io_read_opstats_t *rec);
void orv_fs_client_llapi_io_write_opstats_t_p_printk(const char *prefix,
                                                      const orv_fs_client_llapi_io_write_opstats_t *rec);
/* Zero the whole record; 0. */
orv_status_t _orv_fs_client_llapi_io_read_reset_opstats(void);
orv_status_t _orv_fs_client_llapi_io_write_reset_opstats(void);

/* Registers both records as debug datasets and as the statistics
 * display's I/O peers (the I/O module's start; on its shutdown list). */
void orv_fs_client_llapi_io_stats_register(orv_shutdown_list_t *sl);

/* Stores the level and sets the readahead size and flag from it; a level
 * outside the policy table is 7 (the level stored, size and flag kept). */
orv_status_t orv_fs_client_llapi_io_policy_set_readahead(orv_uint32_t level,
                                                         orv_fs_client_llapi_realm_mountpoint_t *mp);
