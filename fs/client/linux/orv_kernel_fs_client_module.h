/*
 * The module's frame: load (init_module) makes the backing device, the
 * file-system type "orvfs", the SysRq key, the /proc entries and starts
 * the twenty library layers in order; unload (cleanup_module) undoes it
 * in reverse. A failing layer rolls the started ones back and the load
 * leaves nothing registered. The client core starts at the first mount,
 * not here.
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

struct backing_dev_info;
struct file_system_type;
struct sysrq_key_op;
struct file;

/* The readahead window of the backing device, in bytes (module parameter). */
extern long bdi_readahead;
extern struct backing_dev_info *orv_kernel_fs_client_backing_dev_info;
extern struct file_system_type orv_kernel_fs_client__fs_type;
extern struct sysrq_key_op orv_kernel_fs_client_sysrq_op;
extern const int orv_kernel_fs_client_sysrq_magickey; /* 'a' */
extern orv_int32_t orv_kernel_fs_client_sysrq_enabled;
/* Held by mount and unmount while they start or stop the client core. */
extern orv_sys_mutex_t orv_unix_fs_client_module_init_lock;

int init_module(void);
void cleanup_module(void);

/* One library layer of the load. */
typedef struct orv_kernel_fs_client_layer {
    const char *name;
    orv_status_t (*init)(void);
    void (*shutdown)(void);
} orv_kernel_fs_client_layer_t;
#define ORV_KERNEL_FS_CLIENT_LAYERS 20
/* The layers in load order (tests may replace a row). */
extern orv_kernel_fs_client_layer_t orv_kernel_fs_client_layers[ORV_KERNEL_FS_CLIENT_LAYERS];
/* Starts the layers with staged rollback: 0 or a positive errno. */
orv_int32_t orv_unix_fs_client_module_init(void);
/* Stops them in reverse and destroys the module-init lock. */
orv_int32_t orv_unix_fs_client_module_shutdown(void);

/* The SysRq key's handler (prints the statistics and in-flight operations). */
void orv_kernel_fs_client_sysrq_handle(int key, struct tty_struct *tty);

/* ---- /proc/fs/orvfs ---- */

extern const char orv_proc_dirname[];
extern const char orv_proc_info_filename[];
extern const char orv_proc_tracebuf_filename[];
extern const char orv_proc_trigger_filename[];
struct proc_dir_entry;
extern struct proc_dir_entry *orv_proc_orvfs_pde, *orv_proc_info_pde, *orv_proc_trace_buf_pde,
    *orv_proc_trigger_pde;
/* 0 when all four entries exist, 3 otherwise. */
orv_status_t orv_kernel_fs_client_create_proc_entries(void);
/* Removes the three entries and the directory, made or not. */
void orv_kernel_fs_client_remove_proc_entries(void);
ssize_t orv_kernel_fs_client_proc_read_tracebuf(struct file *file, char *buf, size_t count, loff_t *ppos);
ssize_t orv_kernel_fs_client_proc_write_trigger(struct file *file, const char *buf, size_t count, loff_t *ppos);

/* ---- the glue's own layers (empty but for rpc) ---- */

orv_status_t orv_kernel_rpc_init(void);
void orv_kernel_rpc_shutdown(void);
orv_status_t orv_kernel_ips_init(void);
void orv_kernel_ips_shutdown(void);
orv_status_t orv_kernel_sbox_common_init(void);
void orv_kernel_sbox_common_shutdown(void);
orv_status_t orv_kernel_unicode_casefold_init(void);
void orv_kernel_unicode_casefold_shutdown(void);
orv_status_t orv_kernel_mem_sizing_init(void);
void orv_kernel_mem_sizing_shutdown(void);
orv_status_t orv_kernel_cache_trace_init(void);
void orv_kernel_cache_trace_shutdown(void);
/* Rows whose layers other parts of the tree fill. */
orv_status_t orv_kernel_debug_init(void);
void orv_kernel_debug_shutdown(void);
orv_status_t orv_kernel_sm_common_init(void);
void orv_kernel_sm_common_shutdown(void);
orv_status_t orv_kernel_ptp_client_init(void);
void orv_kernel_ptp_client_shutdown(void);
orv_status_t orv_kernel_sm_client_init(void);
void orv_kernel_sm_client_shutdown(void);
orv_status_t orv_kernel_obsd_common_init(void);
void orv_kernel_obsd_common_shutdown(void);
orv_status_t orv_kernel_obsd_client_init(void);
void orv_kernel_obsd_client_shutdown(void);
orv_status_t orv_kernel_sam_init(void);
void orv_kernel_sam_shutdown(void);
