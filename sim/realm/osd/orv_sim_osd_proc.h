/*
 * The loopback storage device as a child process, for tests and
 * benchmarks (and the bind cache's storage-transport bindings): start it
 * with its registered keys, learn its port, stop it cleanly or kill it.
 *
 *   orv_sim_osd_proc dev;
 *   dev.start(ORV_SIM_OSD_PROGRAM, {{"k1", key}});   // false: it did not come up
 *   login to 127.0.0.1:dev.port() ...
 *   dev.script("lose");    // sessions dropped, logins refused; "restore"
 *   dev.kill();            // SIGKILL, as a device that dies mid-command
 *   dev.stop();            // closes its input; its exit status
 *
 * Or the same device in this process (start_here), beside others and the
 * process's initiators: the same calls, its pid this process's; kill()
 * stops it and drops its store, as a killed process's objects go.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

struct orv_sim_osd_s;

class orv_sim_osd_proc {
public:
    typedef std::map<std::string, std::vector<uint8_t>> keys_t;

    ~orv_sim_osd_proc() { stop(); }
    /* Starts program with keys (handed over in a file only the owner can
     * read, which the device removes) and waits for its port. */
    bool start(const char *program, const keys_t &keys = {}, uint32_t lun_mib = 16);
    /* The device in this process (orv_sim_osd_start; defined with the
     * device, in the library orv_sim_osd). */
    bool start_here(const keys_t &keys = {}, uint32_t lun_mib = 16);
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    /* Whether it still runs: a process killed from outside is reaped
     * here (and its pid forgotten). */
    bool running();
    /* SIGSTOP: true once every thread of it has stopped, so nothing it
     * is asked after is answered (each thread takes a stop as it next
     * runs, which on a busy machine is milliseconds after the signal; a
     * thread not stopped yet still answers). resume: SIGCONT. A device
     * in this process cannot pause. */
    bool pause();
    bool resume();
    bool paused() const { return paused_; }
    /* Ends it at once (SIGKILL) and reaps it. */
    void kill();
    /* Closes its standard input and waits: its exit status, -1 when it
     * did not exit on its own. */
    int stop();
    /* One script line (orv_sim_osd_script: "lose", "restore", "delay MS",
     * ...); true once the device has taken it. */
    bool script(const std::string &line);
    /* The line "objdata GRP OBJ OFF HEX" with these bytes (at most a
     * line's worth); a device in this process takes them without the
     * text. */
    bool put_data(uint32_t grp, uint64_t obj, uint64_t off, const uint8_t *bytes, size_t n);

private:
    void close_acks();
    /* A device in this process, and how it is scripted and stopped (set
     * by start_here, so the handle alone links without the device). */
    orv_sim_osd_s *here_ = nullptr;
    bool (*here_script_)(orv_sim_osd_s *, const char *) = nullptr;
    bool (*here_put_)(orv_sim_osd_s *, uint32_t, uint64_t, uint64_t, const uint8_t *, size_t) = nullptr;
    void (*here_stop_)(orv_sim_osd_s *) = nullptr;
    /* Atomic: the realm's pause, resume and pid queries read it outside
     * the devices' lock, while a manager's check that reaps a process
     * killed from outside clears it. */
    std::atomic<pid_t> pid_{0};
    bool paused_ = false; /* a second SIGSTOP would bring no report to wait for */
    int stdin_ = -1;
    FILE *acks_ = nullptr;
    uint16_t port_ = 0;
};
