# Directories of the library, by build. A directory listed here that does
# not exist yet contributes nothing.

# Written once, built into both the module and the programs.
set(ORV_SHARED_DIRS
    common common/generic common/amd64 common/boot/devinfolib
    debug fault gen_cache mem_sizing
    net net/generic
    rpc/api rpc/api/native rpc/rts rpc/sec
    sec sec/crypto sec/ucreds
    ips
    rm/common rm/util storage/common storage/sm/common storage/sam sbox/common fs/common
    obsd/common fs/fm/common fs/fm/client
    gen_cli timerq id rm/client pm/client pm/common fs/lm/client fs/lm/common sec/wbd
    storage/sm/client ptp
)

# Shared sources that only the user-space archives link (orv_shared_user:
# written to the seam like the shared ones, but no part of the module): the
# management interfaces of the administration tools and the allocators
# of the realm-management records written by hand.
set(ORV_SHARED_USER_DIRS
    mgmt/shared mgmt/magent mgmt/provider
    rm/common/user
    obsd/user
)
# The database wrapper (db/, over Berkeley DB) is user-space only too: the
# realm manager's databases are read by the programs, never by the module
# (whose empty forms of the wrapper's option hooks live in the kernel layer).
list(APPEND ORV_SHARED_USER_DIRS db)
# The debug client: the programs call other nodes' debug sets (the module
# only serves its own).
list(APPEND ORV_SHARED_USER_DIRS debug/client)
# The manager-controller common layer and client: user space only (the
# manager runtime and the administration tools).
list(APPEND ORV_SHARED_USER_DIRS mgr/mc/common mgr/mc/client)

# The file manager's management set: the realm-root allocator, the operation
# names and the conversion hooks (the module carries no part of the set).
list(APPEND ORV_SHARED_USER_DIRS fs/fm/common/user fs/fm/client/user)

# The file-manager utility library: what the mount helper walks with and the
# storage-manager tools build on (user space only).
list(APPEND ORV_SHARED_USER_DIRS fs/fm/util)

# The user-space (POSIX) implementation of the platform layer.
set(ORV_POSIX_DIRS
    common/posix common/unix common/ansi sec/ucreds/unix
)

# User-space files that live beside the kernel layer in common/linux/,
# net/linux/, ips/linux/ and timerq/linux/ (the directories themselves
# belong to the module build), and
# the user build's socket table and dispatch thread in net/generic/ (a
# shared directory: the iovec helpers there serve both builds).
set(ORV_POSIX_FILES
    common/linux/orv_linux_user_threads.cc
    common/linux/orv_alt_pdev.cc
    common/linux/orv_linux_common.cc
    net/linux/orv_linux_net.cc
    net/linux/orv_sock_linux.cc
    net/linux/orv_sock_linux_owner.cc
    net/linux/orv_sock_linux_user.cc
    net/linux/orv_sock_linux_user_tick.cc
    net/linux/orv_sock_linux_user_stay_read.cc
    net/generic/orv_sock_generic.cc
    net/generic/orv_sock_generic_sys.cc
    rpc/sec/orv_sec_unix_send_uid_svr_user.cc
    ips/linux/orv_ips_nexus_linux_user.cc
    timerq/linux/orv_timer_queue_linux_user.cc
)

# Files of the POSIX layer that the kernel layer replaces (memory,
# freelists, threads, locks and waiting, per-thread data, the timeout
# thread, user copies, the trace writer's side lock, side-data sleep and
# spill files, SIMD bracketing, files, identity look-ups, log, time, panic,
# delays, the task's credentials and the common library's platform start):
# the user build alone links them.
# The module build takes every other POSIX file until the kernel layer has
# its own form of it.
set(ORV_POSIX_USER_ONLY_FILES
    common/posix/orv_posix_mem.cc
    common/posix/orv_posix_freelist.cc
    common/posix/orv_posix_sys_thread.cc
    common/posix/orv_pthread_v7.cc
    common/posix/orv_posix_thread_data.cc
    common/posix/orv_posix_timeout.cc
    common/posix/orv_posix_linux_lock.cc
    common/posix/orv_posix_copyinout.cc
    common/posix/orv_posix_trace.cc
    common/posix/orv_posix_sys_simd.cc
    common/posix/orv_posix_fileio.cc
    common/unix/orv_unix_identity.cc
    common/unix/orv_unix_log.cc
    common/posix/orv_posix_time.cc
    common/ansi/orv_ansi_panic.cc
    common/posix/orv_posix_sys_entropy.cc
    common/posix/orv_posix_dns_config.cc
    common/posix/orv_posix_delay.cc
    common/posix/orv_posix_trace_file.cc
    sec/ucreds/unix/orv_unix_sec_ucreds.cc
    net/linux/orv_linux_net.cc
    common/linux/orv_linux_common.cc
    common/linux/orv_linux_user_threads.cc
    common/linux/orv_alt_pdev.cc
    net/linux/orv_sock_linux.cc
    net/linux/orv_sock_linux_owner.cc
    net/linux/orv_sock_linux_user.cc
    net/linux/orv_sock_linux_user_tick.cc
    net/linux/orv_sock_linux_user_stay_read.cc
    net/generic/orv_sock_generic.cc
    net/generic/orv_sock_generic_sys.cc
    rpc/sec/orv_sec_unix_send_uid_svr_user.cc
    common/posix/orv_posix_platform.cc
    common/posix/orv_posix_env.cc
    ips/linux/orv_ips_nexus_linux_user.cc
    timerq/linux/orv_timer_queue_linux_user.cc
)

# Files of the user build that the simulation platform (sim/platform/)
# replaces: memory (new blocks filled with one byte, fixed sizes), threads,
# locks, conditions, once, per-thread data, time, the cycle counter, delays,
# entropy, the process id, the timeout thread's wait, sockets and the
# dispatch thread's wait, local addresses and a peer's owner. The user build links them with the rest of ORV_POSIX_USER_ONLY_FILES;
# the simulation build links the rest alone (every file compiles once).
set(ORV_POSIX_SIM_REPLACED_FILES
    common/posix/orv_posix_sys_thread.cc
    common/posix/orv_pthread_v7.cc
    common/posix/orv_posix_thread_data.cc
    common/linux/orv_linux_user_threads.cc
    common/posix/orv_posix_timeout.cc
    common/posix/orv_posix_time.cc
    common/posix/orv_posix_delay.cc
    common/posix/orv_posix_sys_entropy.cc
    net/linux/orv_sock_linux_user.cc
    net/linux/orv_sock_linux_user_tick.cc
    net/linux/orv_sock_linux_user_stay_read.cc
    net/linux/orv_sock_linux_owner.cc
    net/linux/orv_linux_net.cc
    common/posix/orv_posix_platform.cc
    common/posix/orv_posix_mem.cc
)

# POSIX files the module build still takes until the kernel layer has its
# own form (the check that it links no POSIX object leaves them out).
set(ORV_POSIX_MODULE_PENDING)

# The kernel's own socket entry points and operations, compiled but not yet
# linked into the module build, which still takes the user socket files
# above until the switch.
set(ORV_KERNEL_SOCK_PENDING)

# The kernel implementation of the platform layer (the module build). With
# no kernel at hand it runs over the stand-ins of sim/kernel/.
set(ORV_KERNEL_DIRS
    common/linux sec/ucreds/linux net/linux rpc/sec/linux ips/linux timerq/linux
)

# Files of the module build that live in shared directories (the kernel's
# forms of identity look-ups and the resolver reset, the file-manager common
# layer's hooks), and the layers only the module has so far (the
# asynchronous reader/writer lock, the RPC fault-injection interface, the
# log-stream stubs; move one to the shared list when a program needs it):
# the shared library leaves them out, the module build alone links them.
set(ORV_KERNEL_FILES
    common/generic/orv_generic_identity.cc
    common/generic/orv_generic_dns_config_reset.cc
    fs/fm/common/orv_kernel_fm_common.cc
    fs/lm/common/orv_kernel_lm_common.cc
    fs/lm/client/orv_kernel_lm_client.cc
    rwlock_async/orv_rwlock_async.cc
    kern_log/orv_kern_log_kernel.cc
    rpc/debug_api/orv_rpc_debug_api.cc
)

# The file-system client core (fs/client/): shared code, except its
# platform forms of the calling task's identity, the interruption check,
# the caller's privilege and the uninterruptible sleep (one file per build).
list(APPEND ORV_SHARED_DIRS fs/client)
# Its unix view of ACLs (fs/client/unix/): shared code too.
list(APPEND ORV_SHARED_DIRS fs/client/unix)
list(APPEND ORV_KERNEL_FILES fs/client/orv_kernel_fs_client_sys.cc)
list(APPEND ORV_POSIX_FILES fs/client/orv_posix_fs_client_sys.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES fs/client/orv_posix_fs_client_sys.cc)
# The storage access glue's call: the module's through the alternate
# dispatch, the user build's inline (one file per build).
list(APPEND ORV_KERNEL_FILES fs/client/orv_kernel_fs_client_sam_alt.cc)
list(APPEND ORV_POSIX_FILES fs/client/orv_posix_fs_client_sam_alt.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES fs/client/orv_posix_fs_client_sam_alt.cc)
# The user build's orvnode platform hooks (fs/client/unix/): a use count
# in place of the inode, the user data cache in place of its pages.
list(APPEND ORV_POSIX_FILES fs/client/unix/orv_unix_fs_client_orvnode.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES fs/client/unix/orv_unix_fs_client_orvnode.cc)
# The file ioctl switch and its command table: the module's alone (their
# handlers are the VFS glue's).
list(APPEND ORV_KERNEL_FILES fs/client/unix/orv_unix_fs_client_ioctl_switch.cc
                             fs/client/unix/orv_unix_fs_client_ioctl_table.cc
                             fs/client/unix/orv_unix_fs_client_ioctl_layout.cc
                             fs/client/unix/orv_unix_fs_client_ioctl_config.cc
                             fs/client/unix/orv_unix_fs_client_ioctl_stats.cc
                             fs/client/unix/orv_unix_fs_client_ioctl_statfs.cc
                             fs/client/unix/orv_unix_fs_client_ioctl_trace.cc)
# Statahead: the module's worker and prefetches; the user build has none.
list(APPEND ORV_KERNEL_FILES fs/client/orv_fs_client_statahead.cc)
list(APPEND ORV_POSIX_FILES fs/client/unix/orv_unix_fs_client_statahead.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES fs/client/unix/orv_unix_fs_client_statahead.cc)
# The caller-supplied credentials' hooks: the user build's alone.
list(APPEND ORV_POSIX_USER_ONLY_FILES sec/ucreds/unix/orv_unix_sec_ucreds_local.cc)
# Socket ping over a raw ICMP socket and host-name resolution: the mount
# helper's, user space only.
list(APPEND ORV_POSIX_USER_ONLY_FILES net/unix/orv_sock_ping.cc net/unix/orv_net_host.cc)

# The VFS glue (fs/client/linux/): the module build alone links it.
list(APPEND ORV_KERNEL_DIRS fs/client/linux)
# The pNFS objects-layout support (fs/client/pnfs/): the module's too.
list(APPEND ORV_KERNEL_DIRS fs/client/pnfs)

# The configuration-file language (parsecfg/): shared, though only the
# user-space programs read configuration files today.
list(APPEND ORV_SHARED_DIRS parsecfg)

# The realm-manager client configuration file (rm/client/user/) is read by
# user-space programs alone; the bind cache's start reaches it through its
# platform side (one file per build).
list(APPEND ORV_SHARED_USER_DIRS rm/client/user)
list(APPEND ORV_POSIX_FILES rm/client/orv_posix_rm_client_bindcache_sys.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES rm/client/orv_posix_rm_client_bindcache_sys.cc)
list(APPEND ORV_KERNEL_FILES rm/client/orv_kernel_rm_client_bindcache_sys.cc)
list(APPEND ORV_KERNEL_FILES rm/client/orv_kernel_rm_client_opsets.cc)
# The module's eight realm-manager wrappers and its profile registration
# (the programs': rm/client/user/).
list(APPEND ORV_KERNEL_FILES rm/client/orv_kernel_rm_client_calls.cc)

# The default identity of the identity service: the process's own in user
# space (id/unix/), none in the module.
list(APPEND ORV_POSIX_FILES id/unix/orv_unix_id.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES id/unix/orv_unix_id.cc)
list(APPEND ORV_KERNEL_FILES id/orv_kernel_id_sys.cc)

# The object-storage client (obsd/client/): shared code, except the
# dispatch of a bound command (alternate-dispatch threads in the module,
# the caller's thread in the programs; one file per build).
list(APPEND ORV_SHARED_DIRS obsd/client)
list(APPEND ORV_KERNEL_FILES obsd/client/orv_kernel_obsd_dispatch.cc)
list(APPEND ORV_POSIX_FILES obsd/client/orv_posix_obsd_dispatch.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES obsd/client/orv_posix_obsd_dispatch.cc)

# The storage access manager's simple-object path (storage/sam/ itself is
# listed above).
list(APPEND ORV_SHARED_DIRS storage/sam/simple_obsd)

# The debug-data sub-device 'D' of the pseudo-device: the module build alone.
list(APPEND ORV_KERNEL_FILES debug/orv_kernel_debug.cc)
# The fault client's platform side: the storage devices' base port from the
# environment in user space, fixed (with the unused kernel hooks) in the module.
list(APPEND ORV_POSIX_FILES fault/orv_posix_fault_rpc_cli_sys.cc)
list(APPEND ORV_POSIX_USER_ONLY_FILES fault/orv_posix_fault_rpc_cli_sys.cc)
list(APPEND ORV_KERNEL_FILES fault/orv_kernel_fault_rpc_cli_sys.cc)

# The manager runtime's common records and capabilities: user space only
# (the manager runtime and the administration tools).
list(APPEND ORV_SHARED_USER_DIRS mgr/common)
# A manager process's signal handling.
list(APPEND ORV_SHARED_USER_DIRS mgr/common/unix)

# The file-manager client's build points: the programs' forms live in
# fs/fm/client/user/ (the management set and the call timing), the
# module's empty forms here.
list(APPEND ORV_KERNEL_FILES fs/fm/client/orv_kernel_fm_client_build.cc)

# The storage-manager operation set's hand-written helpers (its records are
# the user build's alone).
list(APPEND ORV_SHARED_USER_DIRS storage/sm/common/user)
# The kernel log's front end, its mock-up and the mirroring set (63): the
# programs' (the module keeps the layer's stubs, kern_log_kernel above).
list(APPEND ORV_SHARED_USER_DIRS kern_log)

# The realm-manager database set, its loading, indexing, stores and
# write-back (over the database wrapper): user space only.
list(APPEND ORV_SHARED_USER_DIRS rm/util/user)

# The RAID engine's machines, stripe locks, resource tokens and stripes.
list(APPEND ORV_SHARED_DIRS storage/sam/raid)

# The storage-manager client's call layer: the programs' 37 profiles,
# conversions and 34 call procedures (storage/sm/client/user/, over the
# generated records of gen/storage/sm/client/user/); the module's four
# report profiles and their two calls.
list(APPEND ORV_SHARED_USER_DIRS storage/sm/client/user)
list(APPEND ORV_KERNEL_FILES storage/sm/client/orv_kernel_sm_client_calls.cc)

# The user build's data cache (fs/client/generic/): stands in for the
# module's page cache under the same layer name, so the programs alone link it.
list(APPEND ORV_SHARED_USER_DIRS fs/client/generic)
