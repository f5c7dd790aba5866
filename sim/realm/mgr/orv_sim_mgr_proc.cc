/* orv_sim_mgr as a child process (see orv_sim_mgr_proc.h). */
#include "sim/realm/mgr/orv_sim_mgr_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim/realm/orv_sim_spawn.h"

namespace {

// Runs a program as a child process and lets a test follow it through its output, signals and exit
// status. A start makes a fresh error file and a pipe, spawns the child on them, and succeeds only
// once wait_line sees "ready". Output read but not yet consumed stays in pending_ between calls.
// The ways of ending the child meet in wait, which reaps it, closes the pipe and resets pid_ and
// out_. Deadlines use the monotonic clock, so setting the system time does not move them.
double now_s()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* The standard error file of the last start, if any, removed. */
void drop_err_file(std::string &path)
{
    if (!path.empty())
        unlink(path.c_str());
    path.clear();
}

} // namespace

orv_sim_mgr_proc::~orv_sim_mgr_proc()
{
    kill();
    drop_err_file(err_path_);
}

bool orv_sim_mgr_proc::start(const char *program, const std::vector<std::string> &args)
{
    drop_err_file(err_path_); /* a restart takes a new file */
    char tmpl[] = "/tmp/orv_sim_mgr_err.XXXXXX";
    int err = mkstemp(tmpl);
    if (err < 0)
        return false;
    err_path_ = tmpl;
    int out[2];
    // Close-on-exec keeps the raw pipe ends out of exec'd programs; the child gets its end as
    // descriptor 1 through the spawn's mapping.
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(err);
        return false;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = orv_sim_spawn(program, argv.data(), {{out[1], 1}, {err, 2}});
    // The parent must drop its write end, or read would never report end of file after the child
    // ends.
    close(out[1]);
    close(err);
    if (pid_ < 0) {
        pid_ = 0;
        close(out[0]);
        return false;
    }
    out_ = out[0];
    if (!wait_line("ready")) {
        kill();
        return false;
    }
    return true;
}

bool orv_sim_mgr_proc::wait_line(const std::string &text, int timeout_s)
{
    const double end = now_s() + timeout_s;
    for (;;) {
        size_t nl;
        // Lines that do not match are consumed for good, while those after a match stay for the
        // next call. The match is by prefix: "reload 7" also accepts "reload 71".
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (line.compare(0, text.size(), text) == 0)
                return true;
        }
        const double left = end - now_s();
        if (out_ < 0 || left <= 0)
            return false;
        pollfd p = {out_, POLLIN, 0};
        // Rounded up, so 0.0004 s left polls for 1 ms instead of spinning at 0. A timeout or an
        // interrupted poll goes back to the deadline check.
        if (poll(&p, 1, (int)(left * 1000) + 1) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(out_, buf, sizeof(buf));
        if (n <= 0)
            return false;
        pending_.append(buf, (size_t)n);
    }
}

void orv_sim_mgr_proc::signal(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}

int orv_sim_mgr_proc::wait(int timeout_s)
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    const double end = now_s() + timeout_s;
    pid_t r;
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && now_s() < end)
        usleep(10000);
    // Still running at the deadline: after SIGKILL the blocking waitpid reaps it, and -1 marks the
    // forced end.
    if (r == 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
    }
    pid_ = 0;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int orv_sim_mgr_proc::stop()
{
    signal(SIGTERM);
    return wait();
}

void orv_sim_mgr_proc::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    wait();
}

std::string orv_sim_mgr_proc::err() const
{
    std::ifstream f(err_path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
