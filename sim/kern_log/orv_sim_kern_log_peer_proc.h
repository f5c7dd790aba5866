/*
 * The kernel-log peer as a child process, for tests and benchmarks:
 *
 *   orv_sim_kern_log_peer_proc peer;
 *   peer.start(ORV_SIM_KERN_LOG_PEER_PROGRAM);   // false: it did not come up
 *   peer.command("open /tmp/x 5 1 20 16");       // "ok 0"
 *   peer.kill();                                  // SIGKILL, a manager that dies
 *   peer.stop();                                  // "stop"; its exit status
 */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

class orv_sim_kern_log_peer_proc {
public:
    ~orv_sim_kern_log_peer_proc() { stop(); }
    bool start(const char *program);
    uint16_t port() const { return port_; }
    /* One command line; its answer line without the newline ("" when the
     * peer is gone). */
    std::string command(const std::string &line);
    void kill();
    int stop();

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    FILE *answers_ = nullptr;
    uint16_t port_ = 0;
};
