/*
 * The client configuration and debugging ioctls: the running client's
 * tuning (CONFIGURE_CLIENT), the realm managers the bind cache knows for
 * the file's realm (GET_BINDCACHE_CFG), the deprecation of the file's
 * capabilities (DEPRECATE_CAPS), the debugging entry points
 * (DIAL_ANYWHERE) and the fault-injection commands this client
 * accepts and ignores.
 *
 * CONFIGURE_CLIENT checks every value it is given before it applies any:
 * a zero stripe count or stripe multiple would divide by zero where pages
 * are gathered. The deprecated W_CAP_EXPIRE_WINDOW still stops the call in
 * its place of the order, after the values before it.
 */
#pragma once

#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

/* Tuning words of layers that read them at their next use. */
extern orv_uint32_t orv_kernel_fs_client_vfs_syncer_window;
extern orv_uint32_t orv_fs_client_setattr_use_mounter_creds; /* the setattr call's */
extern orv_uint64_t orv_fs_client_llapi_io_readahead_trigger_offset;
extern orv_uint32_t orv_fs_client_llapi_io_readahead_initial_aggression;
extern orv_uint32_t orv_fs_client_llapi_io_readahead_aggression;

/* The completion of an asynchronous deprecation: its own result slot,
 * which outlives a waiter that was interrupted. */
void orv_kernel_fs_client_ioctl_deprecate_caps_closure(orv_status_t status, void *slot, void *unused);
/* Result slots not yet freed: waits going on, and deprecations whose
 * waiter left before they ended. */
orv_uint32_t orv_kernel_fs_client_ioctl_deprecate_caps_slots(void);

orv_status_t orv_kernel_fs_client_ioctl_configure_client_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_get_bindcache_cfg_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_deprecate_caps_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_dial_anywhere_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_control_rpc_faults_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_fault_insert_rc_handler(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_kernel_fs_client_ioctl_fault_insert_callout_handler(const orv_unix_fs_client_ioctl_call_t *call);
