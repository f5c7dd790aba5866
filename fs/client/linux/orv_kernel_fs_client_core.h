/*
 * The "fs client" layer: the client core (caches, capabilities, callbacks,
 * engines and manager clients) as one layer. The first mount starts it,
 * the last unmount stops it, both under the module-init lock. The start
 * presets the library's freelist sizes, then starts thirty-three client
 * layers in a fixed order on one shutdown list, so the stop (and a failed
 * start's rollback) is one run of that list, newest first.
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* The layer's state: module lock, use count (live super blocks plus mounts
 * in progress) and initialised flag. */
extern orv_layer_t orv_fs_client_module_layer;
/* The core's shutdown list; null while the core is stopped. */
extern orv_shutdown_list_t *orv_fs_client_shutdown_list;
/* 1 from the end of a successful start to the end of the stop (a mount
 * seeing 0 is the first one and applies its option block). */
extern orv_int32_t orv_fs_client_module_initted;

void orv_fs_client_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_init(void);
void orv_fs_client_shutdown(void);
void orv_fs_client_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_check_initted(void);
orv_status_t orv_fs_client_init_on_shutdown_list(orv_shutdown_list_t *sl);

orv_status_t orv_fs_client_real_init(void);
void orv_fs_client_real_shutdown(void);

/* Writes the kernel's freelist sizes into the library's parameter globals
 * (flags left alone); only while the core is stopped. */
void orv_fs_client_preset_freelists(void);

/* One client layer of the start, in order (tests may replace a row). */
typedef struct orv_fs_client_start_row_s {
    orv_status_t (*start)(orv_shutdown_list_t *sl);
    const char *failure_msg; /* logged with the status as ~E */
} orv_fs_client_start_row_t;
#define ORV_FS_CLIENT_START_ROWS 33
/* The user-credentials layer's row (its status is replaced, see below). */
#define ORV_FS_CLIENT_START_ROW_UCREDS 15
/* The file-manager client's row (it sets the callback listener's port type). */
#define ORV_FS_CLIENT_START_ROW_FM_CLIENT 10
extern orv_fs_client_start_row_t orv_fs_client_start_rows[ORV_FS_CLIENT_START_ROWS];

/* The credentials layer's failure as the mount reports it: a failed answer
 * of the winbind service (10013) is 6757 (ENOTCONN), anything else 6775
 * (EPROTO). */
orv_status_t orv_fs_client_ucreds_status_replace(orv_status_t status);

/* The statuses the replacement gives. */
enum : orv_status_t {
    ORV_FS_CLIENT_E_NOT_CONNECTED = 6757, /* "fs client: Socket is not connected" */
    ORV_FS_CLIENT_E_PROG_VERSION = 6775,  /* "fs client: Program version wrong" */
};
