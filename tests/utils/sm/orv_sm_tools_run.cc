/* Running orv_sm_tools as a child process (orv_sm_tools_run.h). */
#include "tests/utils/sm/orv_sm_tools_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Spawns the program with both outputs on pipes, drains them in one poll loop until both close or
// the deadline passes, then reaps the child and records how it ended. The word and environment
// strings own the text that argv and envp point into, so they must not change once those pointers
// are taken. A failure before the child starts returns status -1 with timed_out false.
extern char **environ;

std::string orv_sm_tools_program() { return std::string(ORV_SM_TOOLS_DIR) + "/orv_sm_tools"; }

orv_sm_tools_result orv_sm_tools_run(const std::optional<std::string> &argv0, const std::vector<std::string> &args,
                                     const std::map<std::string, std::string> &env, int deadline_s,
                                     const orv_sm_tools_spawn &spawn)
{
    orv_sm_tools_result r;
    std::vector<std::string> words = spawn.wrapper;
    if (argv0 && !spawn.wrapper.empty()) {
        // Only a slash separates parts here: "/x/orv_sm_cli" becomes orv_sm_cli in the tools
        // directory. Without a slash, rfind gives npos, npos + 1 is 0 and the whole name is kept.
        words.push_back(std::string(ORV_SM_TOOLS_DIR) + "/" + argv0->substr(argv0->rfind('/') + 1));
        words.insert(words.end(), args.begin(), args.end());
    } else if (argv0) {
        words.push_back(*argv0);
        words.insert(words.end(), args.begin(), args.end());
    }
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> envs;
    for (char **e = environ; *e != nullptr; e++) {
        const std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        // Overridden variables are left out, as a second entry with the same key could hide the
        // new value.
        if (env.count(key) == 0)
            envs.push_back(kv);
    }
    for (auto &[k, v] : env)
        envs.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // The child keeps only the copies made on descriptors 1 and 2, since dup2 clears the
    // close-on-exec flag on them.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = 0;
    // The file to execute is chosen apart from argv[0], so a test can present any name.
    // posix_spawn does not search PATH, so wrapper[0] must be a path.
    const std::string prog = spawn.wrapper.empty() ? orv_sm_tools_program() : spawn.wrapper[0];
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held a write end, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        r.err = std::string("posix_spawn: ") + strerror(rc);
        return r;
    }

    if (spawn.started)
        spawn.started(pid);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left_ms = deadline_s * 1000L - ((now.tv_sec - start.tv_sec) * 1000L +
                                                   (now.tv_nsec - start.tv_nsec) / 1000000L);
        if (left_ms <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll retries with the time that is left. A timeout returns 0 with no
        // events set, and the next pass finds the deadline reached.
        if (poll(fds, 2, (int)left_ms) < 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors and zeroes their revents, so a finished stream
                // is not read again.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int ws = 0;
    // Also reaps a child killed at the deadline, so none stays a zombie.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}
