/*
 * Captures what the log and print functions would write to the system log
 * and to standard output, for as long as the object lives. One capture at
 * a time; logging threads must be joined before it goes.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/orv_sys_log.h"

class orv_test_log_capture {
public:
    struct entry {
        orv_sys_log_dest_t dest;
        int prio;  /* -1 for plain printing */
        int flags; /* as the sink received them */
        std::string text;
    };

    /* mirror_to_stderr: also copy standard-output text to stderr, where
     * death tests read it. */
    explicit orv_test_log_capture(bool mirror_to_stderr = false);
    ~orv_test_log_capture();
    orv_test_log_capture(const orv_test_log_capture &) = delete;
    orv_test_log_capture &operator=(const orv_test_log_capture &) = delete;

    /* Everything that would have reached standard output, in order. */
    std::string out() const;
    /* The messages sent to the system log, in order. */
    std::vector<entry> syslog() const;
    /* Whether a message sent to the system log holds text. */
    bool syslog_has(const std::string &text) const;
    /* Every piece handed to a sink, in order. */
    std::vector<entry> entries() const;
    void clear();

private:
    static void capture(void *arg, orv_sys_log_dest_t dest, int prio, int flags, const char *str, size_t size);

    bool mirror_;
    /* A plain mutex: it is held across no platform call, so no task of
     * the simulation's one-thread host can switch while holding it. */
    mutable std::mutex mutex_;
    std::vector<entry> entries_;
};
