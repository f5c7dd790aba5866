/*
 * A loopback server's process started with posix_spawn rather than fork
 * and exec: a test process of the sanitizer build holds hundreds of MB,
 * whose page tables a fork copies and the exec tears down again, while
 * the parent takes a copy-on-write fault for each page it touches in
 * between. posix_spawn shares the parent's memory until the exec
 * (docs/ARCHITECTURE.md, "Test processes").
 */
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <utility>
#include <vector>

extern char **environ;

/* program with argv (null-terminated), each pair's first descriptor of
 * this process as the second of the child (dup2, so close-on-exec is
 * cleared there): the child's pid, or -1. */
inline pid_t orv_sim_spawn(const char *program, char *const *argv, const std::vector<std::pair<int, int>> &fds)
{
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return -1;
    bool ok = true;
    for (const auto &f : fds)
        ok = ok && posix_spawn_file_actions_adddup2(&fa, f.first, f.second) == 0;
    pid_t pid = -1;
    if (ok && posix_spawn(&pid, program, &fa, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}
