/*
 * orv_sm_tools as a child process: started under a chosen argument 0 (or
 * with no arguments at all), with extra environment, its standard output
 * and error captured and a deadline after which it is killed.
 */
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct orv_sm_tools_result {
    int status = -1;        /* exit status; -1 when killed by a signal */
    bool timed_out = false; /* killed at the deadline */
    std::string out, err;
};

/* The program's path (the build's orv_sm_tools). */
std::string orv_sm_tools_program();
/* How a run starts beyond its arguments: a program that runs the tool
 * (its words; the tool is then started by the path of its name beside the
 * program, argv0's last part), and what to do with the child's pid once it
 * runs (a signal to send later, say). */
struct orv_sm_tools_spawn {
    std::vector<std::string> wrapper;
    std::function<void(pid_t)> started;
};
/* Runs it with argv = {argv0, args...}, or with an empty argument vector
 * when argv0 is absent; env entries are added to (or replace) the test's
 * environment. */
orv_sm_tools_result orv_sm_tools_run(const std::optional<std::string> &argv0, const std::vector<std::string> &args,
                                     const std::map<std::string, std::string> &env = {}, int deadline_s = 60,
                                     const orv_sm_tools_spawn &spawn = {});
