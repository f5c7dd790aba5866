/* Programs the suites run as processes: one run to its end with its
 * standard output and standard error kept, or a server started and read
 * line by line until it says what the test waits for. Also what a program
 * run through the system-call shim needs: the sanitizer runtime of this
 * build, which must be preloaded before the shim in a sanitized program. */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/orv_test_thread.h"

extern char **environ;

struct orv_test_run_result {
    int status = -1; /* exit code; 128 + signal when killed */
    std::string out, err;
};

/* The environment with env's words added (replacing those of the same names). */
inline std::vector<std::string> orv_test_env(const std::vector<std::string> &env)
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

/* The words of a command line as a shell splits them: at spaces outside
 * single quotes, the quotes dropped (the tests' lines quote nothing else). */
inline std::vector<std::string> orv_test_words(const std::string &line)
{
    std::vector<std::string> out;
    std::string w;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word)
                out.push_back(w);
            w.clear();
            in_word = false;
        } else {
            w += c;
            in_word = true;
        }
    }
    if (in_word)
        out.push_back(w);
    return out;
}

/* A whole file (empty when it cannot be read). */
inline std::string orv_test_slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* The sanitizer runtime this process runs with (empty in a build without
 * sanitizers): a sanitized program run under the shim preloads it first.
 * The thread sanitizer's too: a shim preloaded before it runs its
 * instrumented code before the runtime has mapped its shadow. */
inline std::string orv_test_sanitizer_runtime()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos &&
            (line.find("libasan.so") != std::string::npos || line.find("libtsan.so") != std::string::npos))
            return line.substr(at);
    }
    return "";
}

/* How a program is started beyond its command line. Every member has an
 * initializer: braced lists that leave some out are complete. */
struct orv_test_spawn {
    /* Its standard output goes to this file instead of a pipe read here
     * (a server whose output nobody reads must not block on a full pipe). */
    std::string out_file{};
    /* The argv[0] it sees, when not argv's first word (the program that
     * runs stays argv's first word). */
    std::string argv0{};
    /* The directory it runs in, when not this process's (so a program run
     * in a directory needs no shell for its "cd"). */
    std::string dir{};
};

/* A started program: its standard input a pipe the test holds (closing it
 * ends servers that wait for it), its standard output read here, its
 * standard error kept in memory and read at the end (err()). */
struct orv_test_process {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string got;
    bool eof = false;

    bool start(std::vector<std::string> argv, const std::vector<std::string> &env = {},
               const orv_test_spawn &how = {})
    {
        int i[2], o[2];
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0)
            return false;
        if (!how.out_file.empty()) {
            close(o[1]);
            o[1] = open(how.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            out_file_ = how.out_file;
        }
        err_ = memfd_create("orv_test_stderr", MFD_CLOEXEC);
        std::vector<char *> a, e;
        std::string argv0 = how.argv0.empty() ? argv[0] : how.argv0;
        a.push_back(argv0.data());
        for (size_t k = 1; k < argv.size(); k++)
            a.push_back(argv[k].data());
        a.push_back(nullptr);
        std::vector<std::string> words = orv_test_env(env);
        for (auto &w : words)
            e.push_back(w.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        if (err_ >= 0)
            posix_spawn_file_actions_adddup2(&fa, err_, 2);
        int rc = how.dir.empty() ? 0 : posix_spawn_file_actions_addchdir_np(&fa, how.dir.c_str());
        if (rc == 0)
            rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data());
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
                    got = orv_test_slurp(out_file_);
                    return got.find(text) != std::string::npos;
                },
                seconds);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (got.find(text) == std::string::npos) {
            if (!read_some(deadline))
                return false;
        }
        return true;
    }
    /* Writes one command line to its input and reads its one-line answer
     * (without the newline; empty when none came within seconds). */
    std::string command(const std::string &line, int seconds)
    {
        const size_t from = got.size();
        const std::string cmd = line + "\n";
        if (in < 0 || write(in, cmd.data(), cmd.size()) != (ssize_t)cmd.size())
            return "";
        size_t nl = std::string::npos;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while ((nl = got.find('\n', from)) == std::string::npos) {
            if (!out_file_.empty()) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return "";
                orv_test_wait_until(
                    [&] {
                        got = orv_test_slurp(out_file_);
                        return got.find('\n', from) != std::string::npos;
                    },
                    1);
            } else if (!read_some(deadline))
                return "";
        }
        return got.substr(from, nl - from);
    }
    /* Reads its output to the end (eof) or until seconds pass. */
    void drain(int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!eof && read_some(deadline)) {
        }
    }
    /* Closes its input, reads the rest and waits: its status. */
    int finish(int seconds = 120)
    {
        if (in >= 0)
            close(in);
        in = -1;
        if (out >= 0 && out_file_.empty())
            drain(seconds);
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
    /* What it wrote to its standard error so far. */
    std::string err() const
    {
        std::string s;
        struct stat st;
        if (err_ < 0 || fstat(err_, &st) != 0)
            return s;
        s.resize((size_t)st.st_size);
        const ssize_t n = pread(err_, s.data(), s.size(), 0);
        s.resize(n > 0 ? (size_t)n : 0);
        return s;
    }
    orv_test_process() = default;
    orv_test_process(const orv_test_process &) = delete;
    orv_test_process &operator=(const orv_test_process &) = delete;
    ~orv_test_process()
    {
        finish(5);
        if (err_ >= 0)
            close(err_);
    }

private:
    /* Reads what comes of its output within a second: false once the
     * deadline has passed or the output ended (eof). */
    bool read_some(std::chrono::steady_clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, (int)std::min<long long>(left.count(), 1000)) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = read(out, buf, sizeof(buf));
        if (n <= 0) {
            eof = true;
            return false;
        }
        got.append(buf, (size_t)n);
        return true;
    }
    std::string out_file_;
    int reaped_ = 0;
    int err_ = -1;
};

/* Runs argv to its end: its status, standard output and standard error. */
inline orv_test_run_result orv_test_run(const std::vector<std::string> &argv,
                                        const std::vector<std::string> &env = {}, const orv_test_spawn &how = {})
{
    orv_test_run_result r;
    orv_test_process p;
    if (!p.start(argv, env, how))
        return r;
    close(p.in);
    p.in = -1;
    r.status = p.finish();
    r.out = p.got;
    r.err = p.err();
    return r;
}
