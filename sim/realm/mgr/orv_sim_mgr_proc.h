/*
 * orv_sim_mgr as a child process, for tests:
 *
 *   orv_sim_mgr_proc mgr;
 *   mgr.start(ORV_SIM_MGR_PROGRAM, {"--bindcache-config-dir=D", "A", "SH", "1", "BR"});
 *   mgr.wait_line("reload 7");     // a line of its standard output
 *   mgr.stop();                     // SIGTERM; its exit status
 *   mgr.signal(SIGURG); mgr.wait(); // another signal
 *   mgr.kill();                     // SIGKILL
 *
 * Its standard error (its log) goes to a file read by err().
 */
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

class orv_sim_mgr_proc {
public:
    ~orv_sim_mgr_proc();
    /* False when it ended before printing "ready" or took 30 s. */
    bool start(const char *program, const std::vector<std::string> &args);
    /* Reads its output up to a line starting with text (false: it ended
     * first, or after timeout_s). */
    bool wait_line(const std::string &text, int timeout_s = 30);
    void signal(int sig);
    /* Its exit status (-1: killed by a signal, or it did not end within
     * timeout_s and was killed). */
    int wait(int timeout_s = 30);
    int stop();
    void kill();
    std::string err() const;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::string pending_;
    std::string err_path_;
};
