/*
 * One CI run of a seed of a simulation test binary (cmake/orv_sim.cmake),
 * started by CTest as the entry's command:
 *
 *   orv_sim_seed_run BIN=<binary> SEED=<n> FILTER=<pattern, may be empty>
 *                    RUN=<once|first|again|fill_a5|compare> CHAINS=<path>
 *                    SHARDS=<n> SHARD=<i>
 *
 * SHARDS and SHARD are the part of the tests the entry runs (GoogleTest's
 * sharding; 1 and 0: all). RUN "once" is a run; "first", "again" and
 * "fill_a5" are a replay's runs, the first two with allocation fill byte
 * 0x5a, the third with 0xa5, each leaving its trace hash chain in
 * CHAINS.<run>; "compare" runs nothing: the three chains a replay's runs
 * left must agree. A replay's run also leaves its end and per-test lines in
 * CHAINS.r<n>.end and a mark every 256 steps in CHAINS.r<n>.marks (one name
 * length for the three: the environment's size stays put), so a compare
 * that fails shows how the runs differ and the stretch of steps where they
 * parted. A run fails when the binary exits other than 0, when the filter
 * selects no test, or when its output has no "sim: end" line.
 *
 * A native program of a few system calls rather than a CMake script: the
 * test phase starts one per seeded entry, and a CMake process costs some
 * 14 ms and 800 page faults to start. Built without the sanitizers.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string what; /* "seed <n>" and the shard's settings: the messages' head */

/* A message of the run, on standard error (where CTest shows it). */
void say(const std::string &text)
{
    std::string line = text + "\n";
    (void)!write(2, line.data(), line.size());
}

[[noreturn]] void fail(const std::string &text)
{
    say("error: " + what + ": " + text);
    exit(1);
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f)
        fail("cannot write " + path);
}

/* The non-empty lines of a file. */
std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

void remove_tree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void make_dirs(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!exists(path))
        fail("cannot make " + path + ": " + ec.message());
}

/* Eight hex digits of a 32-bit FNV-1a hash: the temporary directory's
 * name keeps entries apart at one length (a clash is refused by the
 * directory's lock). */
std::string hash_hex(const std::string &text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    char buf[9];
    snprintf(buf, sizeof(buf), "%08x", (unsigned)h);
    return buf;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

/* The first "sim: end: ...chain 0x<hex>" of the output, up to the line's
 * last chain, and that chain; false when no line has one. */
bool end_line(const std::string &out, std::string *line, std::string *chain)
{
    for (size_t at = out.find("sim: end: "); at != std::string::npos; at = out.find("sim: end: ", at + 1)) {
        size_t eol = out.find('\n', at);
        if (eol == std::string::npos)
            eol = out.size();
        const std::string rest = out.substr(at, eol - at);
        for (size_t c = rest.rfind("chain 0x"); c != std::string::npos; c = c == 0 ? std::string::npos : rest.rfind("chain 0x", c - 1)) {
            size_t end = c + 8;
            while (end < rest.size() && is_hex(rest[end]))
                end++;
            if (end == c + 8)
                continue;
            *line = rest.substr(0, end);
            *chain = rest.substr(c + 6, end - c - 6);
            return true;
        }
    }
    return false;
}

/* Every "sim: after ..." line of the output, joined by newlines. */
std::string after_lines(const std::string &out)
{
    std::string joined;
    for (size_t at = out.find("sim: after "); at != std::string::npos; at = out.find("sim: after ", at)) {
        size_t eol = out.find('\n', at);
        if (eol == std::string::npos)
            eol = out.size();
        if (!joined.empty())
            joined += "\n";
        joined += out.substr(at, eol - at);
        at = eol;
    }
    return joined;
}

/* Runs argv with its standard output and error read into out and err: the
 * exit status, or a description of the signal that ended it. */
bool run(const std::vector<std::string> &argv, std::string *out, std::string *err, std::string *how)
{
    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) != 0 || pipe2(pe, O_CLOEXEC) != 0)
        fail(std::string("pipe: ") + strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, po[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back((char *)a.c_str());
    args.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(po[1]);
    close(pe[1]);
    if (rc != 0) {
        close(po[0]);
        close(pe[0]);
        *how = std::string("cannot start: ") + strerror(rc);
        return false;
    }
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    std::string *into[2] = {out, err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("poll: ") + strerror(errno));
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                into[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            fail(std::string("waitpid: ") + strerror(errno));
    if (WIFEXITED(st)) {
        *how = std::to_string(WEXITSTATUS(st));
        return WEXITSTATUS(st) == 0;
    }
    *how = std::string("signal ") + std::to_string(WTERMSIG(st)) + " (" + strsignal(WTERMSIG(st)) + ")";
    return false;
}

/* The three chains a replay's runs left must agree; when they do not, each
 * run's end and the first mark the odd run and another disagree on. */
int compare(const std::string &chains)
{
    std::vector<std::string> got;
    for (const char *r : {"first", "again", "fill_a5"}) {
        const std::string path = chains + "." + r;
        if (!exists(path))
            fail(std::string("no chain of the run '") + r + "' (" + path + ")");
        got.push_back(slurp(path));
    }
    if (got[0] != got[1] || got[0] != got[2]) {
        std::string ends;
        for (int n = 1; n <= 3; n++) {
            const std::string path = chains + ".r" + std::to_string(n) + ".end";
            ends += "run " + std::to_string(n) + ":\n" + (exists(path) ? slurp(path) : "(no " + path + ")");
        }
        const std::string a = "r1", b = got[0] == got[1] ? "r3" : "r2";
        std::string parted = "no marks of runs " + a + " and " + b;
        if (exists(chains + "." + a + ".marks") && exists(chains + "." + b + ".marks")) {
            const auto ma = lines_of(chains + "." + a + ".marks"), mb = lines_of(chains + "." + b + ".marks");
            parted = "runs " + a + " and " + b + " agree on every mark";
            std::string last = "(none: they part before the first mark)";
            for (size_t i = 0; i < ma.size() || i < mb.size(); i++) {
                const std::string x = i < ma.size() ? ma[i] : "", y = i < mb.size() ? mb[i] : "";
                if (x != y) {
                    parted = "runs " + a + " and " + b + " part after the mark\n  " + last +
                             "\nfirst differing mark (step virtual-ns chain fiber kind a b line):\n  " + a + ": " + x +
                             "\n  " + b + ": " + y;
                    break;
                }
                last = x;
            }
        }
        say(ends + parted + "\n(the marks: " + chains + ".r<n>.marks; ORV_SIM_TRACE_FILE gives every step)");
        fail("the runs differ: chains " + got[0] + ", " + got[1] + ", " + got[2] + " (fill 0xa5)");
    }
    for (int n = 1; n <= 3; n++)
        unlink((chains + ".r" + std::to_string(n) + ".marks").c_str());
    say(what + ": three runs, one chain " + got[0]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> opt;
    for (int i = 1; i < argc; i++) {
        const char *eq = strchr(argv[i], '=');
        if (eq == nullptr) {
            fprintf(stderr, "usage: %s BIN=... SEED=... FILTER=... RUN=... CHAINS=... SHARDS=... SHARD=...\n",
                    argv[0]);
            return 2;
        }
        opt[std::string(argv[i], eq - argv[i])] = eq + 1;
    }
    const std::string bin = opt["BIN"], seed = opt["SEED"], filter = opt["FILTER"], run_kind = opt["RUN"],
                      chains = opt["CHAINS"], shard = opt["SHARD"].empty() ? "0" : opt["SHARD"];
    const int shards = opt["SHARDS"].empty() ? 1 : atoi(opt["SHARDS"].c_str());
    std::vector<std::string> shard_env;
    what = "seed " + seed;
    if (shards > 1) {
        shard_env = {"GTEST_TOTAL_SHARDS=" + std::to_string(shards), "GTEST_SHARD_INDEX=" + shard};
        what = "seed " + seed + " (" + shard_env[0] + ";" + shard_env[1] + ")";
    }
    static const char *const kinds[] = {"once", "first", "again", "fill_a5", "compare"};
    bool known = false;
    for (const char *k : kinds)
        known = known || run_kind == k;
    if (bin.empty() || seed.empty() || chains.empty() || !known)
        fail("BIN, SEED, CHAINS and RUN (once, first, again, fill_a5 or compare) are needed");
    if (run_kind == "compare")
        return compare(chains);

    /* Each run starts from the same empty temporary directory: what one run
     * left there (a file a test keeps between runs) must not steer the next,
     * and a path of another length must not change what tests send. Every
     * entry keeps apart, by its name (CHAINS ends in it): entries of one
     * binary, seed and filter under other environments (a fault schedule)
     * run at once in a full run, and one's clearing would empty the other's
     * directory under it. A hash: one length for every entry. A replay's
     * runs may run at once: each its own directory, of one length. */
    const char *base = getenv("TMPDIR");
    std::string tmp = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orv_sim_" +
                      bin.substr(bin.rfind('/') + 1) + "_seed" + seed;
    if (shards > 1)
        tmp += "_shard" + shard;
    const std::string entry_name = chains.substr(chains.rfind('/') + 1);
    tmp += "_" + hash_hex(entry_name + "|" + filter);
    std::string run_file, fill = "0x5a";
    if (run_kind == "first")
        run_file = "r1";
    else if (run_kind == "again")
        run_file = "r2";
    else if (run_kind == "fill_a5")
        run_file = "r3", fill = "0xa5";
    if (!run_file.empty())
        tmp += "_" + run_file;

    /* Every run names a fill byte, so the three environments have one size:
     * a run's memory layout (and anything that orders by address) stays. */
    std::vector<std::string> env = {"ORV_SIM_SEED=" + seed, "TMPDIR=" + tmp};
    env.insert(env.end(), shard_env.begin(), shard_env.end());
    env.push_back("ORV_SIM_FILL_BYTE=" + fill);
    if (!run_file.empty()) {
        const size_t slash = chains.rfind('/');
        if (slash != std::string::npos)
            make_dirs(chains.substr(0, slash));
        for (const std::string &f : {chains + "." + run_kind, chains + "." + run_file + ".end",
                                     chains + "." + run_file + ".marks"})
            unlink(f.c_str());
        env.push_back("ORV_SIM_MARKS_FILE=" + chains + "." + run_file + ".marks");
        env.push_back("ORV_SIM_CHAIN_PER_TEST=1");
    }

    /* Held for the run: a second run on this directory (two entries that
     * came to one name) fails here instead of clearing it under this one. */
    make_dirs(tmp.substr(0, tmp.rfind('/')));
    const std::string lock_path = tmp + ".lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (lock < 0 || fcntl(lock, F_SETLK, &fl) != 0)
        fail(tmp + " is another run's (" + strerror(errno) + ")");
    remove_tree(tmp);
    make_dirs(tmp);
    for (const std::string &setting : env) {
        const size_t eq = setting.find('=');
        setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
    }
    std::vector<std::string> argv_run = {bin};
    if (!filter.empty())
        argv_run.push_back("--gtest_filter=" + filter);
    std::string out, err, how;
    const bool ok = run(argv_run, &out, &err, &how);
    /* On standard error, as every message of the run: the standard output
     * of two runs started as one pipeline is the second's input, which it
     * does not read. */
    say(out);
    if (!err.empty())
        say(err);
    remove_tree(tmp);
    if (!ok)
        fail(bin + " exited with " + how);
    /* A filter that names no test (a test apart renamed) would pass empty. */
    if (out.find("[==========] 0 tests from 0 test suites ran") != std::string::npos)
        fail("the filter '" + filter + "' selects no test");
    std::string line, chain;
    if (!end_line(out, &line, &chain))
        fail("no 'sim: end' line in the output");
    if (!run_file.empty()) {
        put(chains + "." + run_file + ".end", line + "\n" + after_lines(out) + "\n");
        put(chains + "." + run_kind, chain);
        say(what + ": run '" + run_kind + "', chain " + chain);
    }
    close(lock);
    return 0;
}
