/*
 * The kernel host: the module build over the kernel stand-in, serving the
 * system calls of real processes (sim/kernel/host/orv_kernel_host_proto.h)
 * on a UNIX socket. Each connection is one stand-in task with the peer's
 * credentials (the kernel's word, at the connect and whenever the process
 * says they changed) and umask, served on a thread of its own; the task's
 * user memory is the process's, which the connection asks for as the
 * calls copy it. A connection's end closes every descriptor its task
 * holds.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_host_proto.h"

/* ---- requests ---- */

struct orv_kernel_host_seg {
    uint64_t addr;
    uint32_t len;
    uint32_t flags;
    const uint8_t *in; /* the IN bytes (inside the request's body), or null */
};
struct orv_kernel_host_call {
    uint16_t no;
    int64_t args[6];
    uint32_t nsegs;
    orv_kernel_host_seg segs[ORV_GW_MAX_SEGS];
};
/* Decodes a CALL's body: 0, -ENOSYS for a call the host does not know,
 * -EINVAL for a body too short, too long or inconsistent (a segment past
 * the body's end, of no or unknown flags, wrapping, overlapping another,
 * or OUT segments larger than a reply may be). */
long orv_kernel_host_decode(uint16_t call, const uint8_t *body, size_t len, orv_kernel_host_call *out);

/* ---- the commands ---- */

/* Runs a decoded call on the current task: the system call's answer. */
long orv_kernel_host_dispatch(const orv_kernel_host_call *call);
/* The call's name ("open", ...), or null. */
const char *orv_kernel_host_call_name(uint16_t no);

/* ---- connections ---- */

/* The credentials of a connection's task (orv_kernel_host_creds.cc). */
#define ORV_KERNEL_HOST_NGROUPS 64
struct orv_kernel_host_creds {
    uid_t uid, euid, suid, fsuid; /* real, effective, saved, file-system */
    gid_t gid, egid, sgid, fsgid;
    int ngroups;
    gid_t groups[ORV_KERNEL_HOST_NGROUPS];
};
/* What a connection's task is at its start: the peer's credentials. */
struct orv_kernel_host_peer {
    pid_t pid;
    orv_kernel_host_creds creds;
};
/* uid and gid as every id of *out, and no groups. */
void orv_kernel_host_creds_of_ids(uid_t uid, gid_t gid, orv_kernel_host_creds *out);
/* The peer of a connected UNIX socket (SO_PEERCRED: its effective ids at
 * the connect; SO_PEERGROUPS: none when it has more than the host keeps). */
bool orv_kernel_host_peer_of(int fd, orv_kernel_host_peer *peer);
/* The credentials in the text of a /proc status file: false when its
 * Uid, Gid or Groups line is missing, repeated or malformed; groups past
 * the 64th are not kept. */
bool orv_kernel_host_creds_parse(const char *status, size_t len, orv_kernel_host_creds *out);
/* The /proc directory of the peer pid of connection fd (a path
 * descriptor, close-on-exec, the caller's), bound to that process: once it
 * is gone nothing is found in it, whatever process takes its pid next.
 * -1 when the peer is gone or unknown. */
int orv_kernel_host_peer_dir(int fd, pid_t pid);
/* The credentials of thread tid of dir's process now: 0, or -ESRCH when
 * it has no such thread (any more). */
long orv_kernel_host_thread_creds(int dir, uint32_t tid, orv_kernel_host_creds *out);
/* Makes c task t's credentials, its capabilities those its ids give
 * (every one for the effective uid 0, less the file system's unless the
 * file-system uid is 0). */
struct task_struct;
void orv_kernel_host_task_set_creds(struct task_struct *t, const orv_kernel_host_creds *c);
/* Serves one connection on the calling thread until it ends or breaks,
 * as a stand-in task of the peer's credentials; closes fd. */
void orv_kernel_host_serve(int fd, const orv_kernel_host_peer *peer);
/* The watcher that interrupts the calls of processes gone away. */
void orv_kernel_host_watch_start(void);
void orv_kernel_host_watch_stop(void);
/* The host's counters now. */
void orv_kernel_host_stats(orv_gw_stats *out);

/* ---- the host ---- */

struct orv_kernel_host_options {
    std::string socket_path;
    std::string ref_mount;     /* empty: none */
    std::string realm_mount;   /* empty: no loopback realm */
    unsigned realm_devices = 3; /* its storage devices */
    std::string realm_layouts; /* the realm's layout configuration file (empty: none) */
    unsigned realm_lun_mib = 0; /* each device's block space (0: the realm's default) */
};
/* Loads the module, makes "/dev/orvinta", mounts the reference file
 * system and the loopback realm when asked and listens on the socket;
 * false with *error set. */
bool orv_kernel_host_start(const orv_kernel_host_options *opts, std::string *error);
/* Stops listening, ends the connections, unmounts and stops the realm and
 * unloads the module. */
void orv_kernel_host_stop(void);

/* mkdir -p in the stand-in's namespace (host memory): 0 or -errno. */
long orv_kernel_host_make_dirs(const std::string &dir, int mode);

/* ---- the loopback realm (orv_kernel_host_realm.cc) ---- */

struct orv_kernel_host_realm_info {
    std::string rm_address;        /* its first realm manager: "127.0.0.1:PORT" */
    std::vector<long> device_pids; /* its storage devices' processes, in order */
};
/* Starts the realm's process and mounts its root at opts->realm_mount
 * (the module loaded); false with *error set and nothing left. */
bool orv_kernel_host_realm_start(const orv_kernel_host_options *opts, std::string *error);
/* One command line to the realm's process and its one-line answer; false
 * when no realm runs or it did not answer. */
bool orv_kernel_host_realm_command(const std::string &line, std::string *answer);
/* The running realm, or null. */
const orv_kernel_host_realm_info *orv_kernel_host_realm(void);
/* Unmounts the realm and ends its process (nothing when none runs). */
void orv_kernel_host_realm_stop(void);
