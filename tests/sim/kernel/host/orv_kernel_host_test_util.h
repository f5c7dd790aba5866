/* What the kernel host's tests share: a raw client of the gateway (the
 * test process as the process the host serves), the host program started
 * and stopped, and programs run through the shim. */
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sim/kernel/host/orv_kernel_host_proto.h"

/* A raw client speaking the gateway protocol on a connected socket. */
struct gw_client {
    int fd = -1;
    /* Set: the client closes the connection when the host asks for memory
     * (a process killed mid-call). */
    bool drop_on_memory = false;
    bool dropped = false;
    explicit gw_client(int connected) : fd(connected) {}
    gw_client(const gw_client &) = delete;
    gw_client &operator=(const gw_client &) = delete;
    ~gw_client();
    /* Connects to the host's socket; fd < 0 on failure. */
    static int connect_to(const std::string &path);
    /* HELLO: the host's answer (the pseudo-device's major), or INT64_MIN
     * when the connection broke. */
    int64_t hello(uint32_t umask = 022);
    /* A call with its segments (IN ones taken from their addresses in this
     * process), the host's memory questions answered from this process's
     * memory; the result, or INT64_MIN when the connection broke. */
    int64_t call(uint16_t no, std::vector<int64_t> args, std::vector<orv_gw_seg> segs = {});
    /* Raw bytes as a message; then the reply's result (INT64_MIN when the
     * connection ended instead). */
    int64_t raw(const orv_gw_hdr &h, const std::vector<uint8_t> &body);
    int64_t read_reply(const std::vector<orv_gw_seg> &segs);
    /* The host's counters. */
    bool stats(orv_gw_stats *out);
};

/* The host program, started with its socket in dir; "ready" waited for. */
struct host_program {
    pid_t pid = -1;
    int stdin_fd = -1, stdout_fd = -1;
    std::string socket;
    std::string stderr_path;
    std::vector<std::string> banner; /* the lines it printed before "ready" */
    /* With more options after the socket's and the reference mount's;
     * false (and the reason in *why) when it did not get ready. */
    bool start(const std::string &dir, const std::string &ref_mount, std::string *why,
               const std::vector<std::string> &more = {});
    /* One line to its standard input and the next line it prints (empty
     * when it printed none). */
    std::string say(const std::string &line);
    /* Closes its standard input and waits: its exit status (-1: killed;
     * -2: still running after two minutes, then killed). */
    int stop();
    ~host_program();
};

struct run_result {
    int status = -1; /* exit code; 128 + signal when killed */
    std::string out, err;
};
/* Runs argv (argv[0] looked up in PATH) with the shim preloaded on the
 * host's socket and prefix (when socket is not empty) and waits; its
 * standard output kept, or sent to /dev/null. */
run_result run_shimmed(const std::vector<std::string> &argv, const std::string &socket, const std::string &prefix,
                       bool keep_out = true);
/* The shim library and the host program of this build. */
const char *orv_kernel_shim_library(void);
const char *orv_kernel_host_program(void);
