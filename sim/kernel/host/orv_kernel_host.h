/*
 * The kernel host: the module build over the kernel stand-in, serving the
 * system calls of real processes (sim/kernel/host/orv_kernel_host_proto.h)
 * on a UNIX socket. Each connection is one stand-in task with the peer's
 * credentials and umask, served on a thread of its own; the task's user
 * memory is the process's, which the connection asks for as the calls
 * copy it. A connection's end closes every descriptor its task holds.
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

/* What a connection's task is: the peer's credentials. */
struct orv_kernel_host_peer {
    pid_t pid;
    uid_t uid;
    gid_t gid;
    int ngroups;
    gid_t groups[64];
};
/* The peer of a connected UNIX socket (SO_PEERCRED, SO_PEERGROUPS). */
bool orv_kernel_host_peer_of(int fd, orv_kernel_host_peer *peer);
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
