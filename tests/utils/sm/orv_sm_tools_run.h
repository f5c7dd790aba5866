/*
 * orv_sm_tools as a child process: started under a chosen argument 0 (or
 * with no arguments at all), with extra environment, its standard output
 * and error captured and a deadline after which it is killed.
 */
#pragma once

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
/* Runs it with argv = {argv0, args...}, or with an empty argument vector
 * when argv0 is absent; env entries are added to (or replace) the test's
 * environment. */
orv_sm_tools_result orv_sm_tools_run(const std::optional<std::string> &argv0, const std::vector<std::string> &args,
                                     const std::map<std::string, std::string> &env = {}, int deadline_s = 60);
