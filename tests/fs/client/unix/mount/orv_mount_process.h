/* Programs the mount helper's suites run: one run to its end with its
 * standard output kept, or a server started and read line by line until
 * it says what the test waits for. */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/orv_test_thread.h"

extern char **environ;

struct mount_run_result {
    int status = -1; /* exit code; 128 + signal when killed */
    std::string out;
};

/* The environment with env's words added (replacing those of the same names). */
inline std::vector<std::string> mount_test_env(const std::vector<std::string> &env)
{
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; e++) {
        bool replaced = false;
        for (const auto &w : env)
            replaced = replaced || strncmp(*e, w.c_str(), w.find('=') + 1) == 0;
        if (!replaced)
            out.push_back(*e);
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

/* A started program: its standard input a pipe the test holds (closing it
 * ends servers that wait for it), its standard output read here. */
struct mount_test_process {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string got;
    bool eof = false;

    /* With out_file its standard output and error go there instead (a
     * server whose output nobody reads must not block on a full pipe). */
    bool start(std::vector<std::string> argv, const std::vector<std::string> &env = {},
               const std::string &out_file = "")
    {
        int i[2], o[2];
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0)
            return false;
        if (!out_file.empty()) {
            close(o[1]);
            o[1] = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            out_file_ = out_file;
        }
        std::vector<char *> a, e;
        for (auto &w : argv)
            a.push_back(w.data());
        a.push_back(nullptr);
        std::vector<std::string> words = mount_test_env(env);
        for (auto &w : words)
            e.push_back(w.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        if (!out_file.empty())
            posix_spawn_file_actions_adddup2(&fa, o[1], 2);
        const int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
        if (rc != 0)
            pid = -1;
        return rc == 0;
    }
    /* Reads until text has been seen (true) or the output ends or seconds
     * pass (false). */
    bool wait_for(const std::string &text, int seconds)
    {
        if (!out_file_.empty())
            return orv_test_wait_until(
                [&] {
                    std::ifstream f(out_file_);
                    got.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
                    return got.find(text) != std::string::npos;
                },
                seconds);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (got.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            struct pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, (int)std::min<long long>(left.count(), 1000)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0) {
                eof = true;
                return false;
            }
            got.append(buf, (size_t)n);
        }
        return true;
    }
    /* Closes its input, reads the rest and waits: its status. */
    int finish(int seconds = 120)
    {
        if (in >= 0)
            close(in);
        in = -1;
        if (out >= 0 && out_file_.empty())
            wait_for(std::string(1, '\0'), seconds); /* to the end of its output */
        else if (pid > 0)
            eof = orv_test_wait_until([&] { return waitpid(pid, &reaped_, WNOHANG) == pid; }, seconds);
        int st = reaped_;
        if (pid > 0 && !(out_file_.empty() ? false : eof)) {
            /* One whose output did not end in time is stuck. */
            if (!eof)
                kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
        if (out >= 0)
            close(out);
        out = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ~mount_test_process() { finish(5); }

private:
    std::string out_file_;
    int reaped_ = 0;
};

/* Runs argv to its end: its status and standard output. */
inline mount_run_result mount_test_run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
{
    mount_run_result r;
    mount_test_process p;
    if (!p.start(argv, env))
        return r;
    close(p.in);
    p.in = -1;
    r.status = p.finish();
    r.out = p.got;
    return r;
}
