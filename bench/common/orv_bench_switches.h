/*
 * Context switches of this process and of a peer process, for counters
 * per operation that do not depend on the machine's load: `switches` is
 * every switch (voluntary and not), `sleeps` the voluntary ones alone,
 * each a thread that blocked (a futex wait, a poll or a read with nothing
 * there). This process's come from getrusage (threads that ended count
 * too); the peer's from its tasks' /proc status, so only its live threads
 * count. `runq_us` is the time both processes' live threads waited for a
 * processor once runnable (their tasks' schedstat): on a machine shared
 * past its processors, what a woken thread lost behind other programs'
 * threads, which the switch counts do not show.
 */
#ifndef ORV_BENCH_SWITCHES_H
#define ORV_BENCH_SWITCHES_H

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>

struct orv_bench_switches {
    long voluntary = 0, involuntary = 0;
    double runq_ns = 0;

    /* Summed over the live tasks of pid (0: this process). */
    static double runq_ns_of(pid_t pid)
    {
        char dir[64];
        if (pid > 0)
            snprintf(dir, sizeof(dir), "/proc/%d/task", (int)pid);
        else
            snprintf(dir, sizeof(dir), "/proc/self/task");
        DIR *d = opendir(dir);
        if (d == nullptr)
            return 0;
        double ns = 0;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char path[352];
            snprintf(path, sizeof(path), "%s/%s/schedstat", dir, e->d_name);
            FILE *f = fopen(path, "r");
            if (f == nullptr)
                continue;
            unsigned long long run = 0, wait = 0;
            if (fscanf(f, "%llu %llu", &run, &wait) == 2)
                ns += (double)wait;
            fclose(f);
        }
        closedir(d);
        return ns;
    }

    static orv_bench_switches self()
    {
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        return {ru.ru_nvcsw, ru.ru_nivcsw};
    }
    /* Summed over the tasks of pid (0: none). */
    static orv_bench_switches of(pid_t pid)
    {
        orv_bench_switches s;
        if (pid <= 0)
            return s;
        char dir[64];
        snprintf(dir, sizeof(dir), "/proc/%d/task", (int)pid);
        DIR *d = opendir(dir);
        if (d == nullptr)
            return s;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char path[352], line[128];
            snprintf(path, sizeof(path), "%s/%s/status", dir, e->d_name);
            FILE *f = fopen(path, "r");
            if (f == nullptr)
                continue;
            while (fgets(line, sizeof(line), f) != nullptr) {
                long v = 0;
                if (sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1)
                    s.voluntary += v;
                else if (sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1)
                    s.involuntary += v;
            }
            fclose(f);
        }
        closedir(d);
        return s;
    }
    static orv_bench_switches both(pid_t peer)
    {
        orv_bench_switches a = self(), b = of(peer);
        return {a.voluntary + b.voluntary, a.involuntary + b.involuntary,
                runq_ns_of(0) + (peer > 0 ? runq_ns_of(peer) : 0)};
    }
};

/* Counts from construction to report(): switches_per_op, sleeps_per_op
 * and runq_us_per_op over both processes. */
struct orv_bench_switch_counter {
    pid_t peer;
    orv_bench_switches at_start;

    explicit orv_bench_switch_counter(pid_t p) : peer(p), at_start(orv_bench_switches::both(p)) {}
    void report(benchmark::State &state, double ops)
    {
        if (ops <= 0)
            return;
        orv_bench_switches now = orv_bench_switches::both(peer);
        double vol = (double)(now.voluntary - at_start.voluntary);
        double inv = (double)(now.involuntary - at_start.involuntary);
        state.counters["switches_per_op"] = (vol + inv) / ops;
        state.counters["sleeps_per_op"] = vol / ops;
        state.counters["runq_us_per_op"] = (now.runq_ns - at_start.runq_ns) / 1000 / ops;
    }
};

#endif
