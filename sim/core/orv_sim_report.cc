/*
 * The simulation's reports: what went wrong, the fibers and what each
 * waits for, the ring of recent events, and how to replay the run (seed,
 * policy, commit, command). A report names values and source lines, never
 * addresses, so one seed gives one report.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <unistd.h>

#include "sim/core/orv_sim_internal.h"

#ifndef ORV_SIM_COMMIT
// A build that defines ORV_SIM_COMMIT puts its own text in the replay line; otherwise the line
// reads "commit unknown".
#define ORV_SIM_COMMIT "unknown"
#endif

namespace orv_sim {

namespace {

// These three hold interned strings, or null until orv_sim_set_replay stores them. They are atomic
// because a report can be written on a thread other than the one that set them, as outside_sim
// does.
std::atomic<const char *> replay_program{nullptr};
std::atomic<const char *> replay_filter{nullptr};
std::atomic<const char *> replay_env{nullptr};

/* The environment a replay needs besides the seed and the policy: every
 * ORV_SIM_ variable (the binaries' own knobs too, ORV_SIM_WHOLE_FAULTS
 * say) but those two and the diagnostics written beside a run, and the
 * shard a sharded run was; "NAME=VALUE " each, sorted. */
std::string replay_env_text(void)
{
    // The seed and policy are left out because replay_command prints them itself, from the run and
    // not from the environment.
    static const char *const kNotReplayed[] = {"ORV_SIM_SEED",        "ORV_SIM_POLICY",      "ORV_SIM_TRACE_FILE",
                                               "ORV_SIM_MARKS_FILE",  "ORV_SIM_MARKS_EVERY", "ORV_SIM_LOCK_GRAPH_FILE",
                                               "ORV_SIM_CHAIN_PER_TEST"};
    std::vector<std::string> vars;
    for (char **e = environ; e != nullptr && *e != nullptr; e++) {
        const std::string v = *e;
        // With no '=' in the entry, find gives npos and the whole entry counts as the name.
        const std::string name = v.substr(0, v.find('='));
        const bool sim = name.rfind("ORV_SIM_", 0) == 0, shard = name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX";
        if ((sim || shard) && std::none_of(std::begin(kNotReplayed), std::end(kNotReplayed),
                                           [&](const char *n) { return name == n; }))
            vars.push_back(v);
    }
    // The order of environ is not fixed, so without the sort the same settings could give
    // different replay lines.
    std::sort(vars.begin(), vars.end());
    std::string out;
    for (const std::string &v : vars)
        out += v + " ";
    return out;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    // Text beyond 1023 bytes is cut. Parts of unbounded length, such as the environment or a whole
    // command, are therefore appended as strings and not passed through here.
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string site(lockdep_site s)
{
    return fmt("%s:%d", s.file ? s.file : "?", s.line);
}

std::string fiber_label(const fiber *f)
{
    return fmt("fiber %" PRIu64 " '%s'", f->id, f->name.c_str());
}

std::string lock_label(const sim_lock *l)
{
    return fmt("lock '%s' #%" PRIu64, l->name ? l->name : "?", l->id);
}

std::string vtime(uint64_t ns)
{
    // The remainder is padded to nine digits: 1000000000007 ns prints as 1000.000000007s.
    return fmt("%" PRIu64 ".%09" PRIu64 "s", ns / 1000000000, ns % 1000000000);
}

/* What f waits for, and who could end the wait. */
std::string wait_line(const fiber *f)
{
    std::string s = "  " + fiber_label(f) + ": ";
    switch (f->state) {
    case fstate::lock_wait:
        // Two places are shown: where this fiber waits, and where the holder took the lock.
        s += "waits for " + lock_label(f->wait_lock) + " at " + site(f->wait_site);
        if (f->wait_lock->owner != nullptr)
            s += "; held by " + fiber_label(f->wait_lock->owner) + " (taken at " + site(f->wait_lock->site) + ")";
        break;
    case fstate::cond_wait:
        // A condition wait has both wait_cond and wait_lock set, the lock being the one to take
        // again on waking. A deadline of 0 means the wait has no time limit.
        s += fmt("waits on condition '%s' #%" PRIu64, f->wait_cond->name ? f->wait_cond->name : "?",
                 f->wait_cond->id) +
             " (with " + lock_label(f->wait_lock) + ") at " + site(f->wait_site) +
             (f->deadline != 0 ? " until " + vtime(f->deadline) : std::string("; nothing will signal it"));
        break;
    case fstate::sleeping:
        s += "sleeps until " + vtime(f->deadline);
        break;
    case fstate::joining:
        s += "joins " + fiber_label(f->wait_task);
        break;
    case fstate::runnable:
        s += std::string("runnable; last host call ") + f->last_call + " at " + site(f->last_site);
        break;
    case fstate::done:
        s += "ended";
        break;
    }
    s += "\n";
    // Listed for every state, in the order the locks were taken, which release() preserves.
    for (const auto &h : f->held)
        s += "      holds " + lock_label(h.lock) + " taken at " + site(h.site) + "\n";
    return s;
}

void ring_lines(sim *s, std::string *out)
{
    // ring_next counts all events ever recorded and is never wrapped; only the slot index is. With
    // a ring of 4 and ring_next at 6, i runs from 2 to 5 and reads slots 2, 3, 0, 1, oldest first.
    const size_t n = s->ring_next < kRingSize ? s->ring_next : kRingSize;
    for (size_t i = s->ring_next - n; i < s->ring_next; i++) {
        const ring_entry &e = s->ring[i % kRingSize];
        *out += fmt("  step %-8" PRIu64 " %s fiber %-3" PRIu64 " %-8s %" PRIu64 " %" PRIu64, e.step, vtime(e.now).c_str(),
                    e.fiber, e.what != nullptr ? e.what : e.note_text, e.a, e.b);
        if (e.site.file != nullptr)
            *out += " at " + site(e.site);
        *out += "\n";
    }
}

} // namespace

const char *intern(const std::string &name)
{
    // Names are never erased, and a set's elements stay put when it rehashes, so a returned
    // pointer stays valid while later names are added. Equal texts give the same pointer.
    static std::mutex lock;
    static std::unordered_set<std::string> names;
    std::lock_guard<std::mutex> g(lock);
    return names.insert(name).first->c_str();
}

const char *fstate_name(fstate st)
{
    // The names follow the order of fstate and are indexed without a range check, so a new state
    // needs its name at the matching position.
    static const char *const names[] = {"runnable", "lock wait", "condition wait", "sleeping", "joining", "done"};
    return names[static_cast<int>(st)];
}

std::string wait_graph(sim *s)
{
    std::string out;
    for (const fiber *f : s->all)
        if (f->state != fstate::done)
            out += wait_line(f);
    /* A cycle of lock waits, when there is one: the usual deadlock. */
    for (const fiber *f : s->all) {
        // Follows lock to owner from f until a fiber does not wait for a held lock or comes up
        // twice. The second test ends the walk when f only leads into a cycle without being on it.
        std::vector<const fiber *> path;
        const fiber *at = f;
        while (at != nullptr && at->state == fstate::lock_wait && at->wait_lock->owner != nullptr &&
               std::find(path.begin(), path.end(), at) == path.end()) {
            path.push_back(at);
            at = at->wait_lock->owner;
        }
        // Back at f means f itself is on the cycle; the path is empty when f waits for no lock. If
        // 3 waits for 5 and 5 for 3, this prints "cycle: 3 -> 5 -> 3". The break keeps the other
        // members from printing the same cycle again.
        if (at == f && !path.empty()) {
            out += "  cycle:";
            for (const fiber *p : path)
                out += fmt(" %" PRIu64 " ->", p->id);
            out += fmt(" %" PRIu64 "\n", f->id);
            break;
        }
    }
    return out;
}

std::string replay_text(uint64_t seed, int policy)
{
    std::string s = fmt("sim: seed %" PRIu64 " policy %s commit %s\n", seed, orv_sim_policy_name(policy),
                        orv_sim_commit());
    return s + "sim: replay: " + replay_command(seed, policy) + "\n";
}

std::string replay_command(uint64_t seed, int policy)
{
    const char *prog = replay_program.load();
    const char *filter = replay_filter.load();
    const char *env = replay_env.load();
    std::string s = fmt("ORV_SIM_SEED=%" PRIu64 " ORV_SIM_POLICY=%s ", seed, orv_sim_policy_name(policy));
    // Each environment entry already ends in a space, so the program follows directly.
    s += std::string(env != nullptr ? env : "") + (prog != nullptr ? prog : "<test binary>");
    if (filter != nullptr)
        s += std::string(" --gtest_filter=") + filter;
    return s;
}

std::string recent_events(sim *s)
{
    std::string out = "sim: recent events:\n";
    ring_lines(s, &out);
    return out;
}

std::string report_text(sim *s, orv_sim_end_t kind, const std::string &body)
{
    std::string out = std::string("sim: ") + orv_sim_end_name(kind) + ": " + body;
    // This follows body directly, so body must end its own last line; orv_sim_fail adds the
    // newline if it is missing.
    out += fmt("sim: at step %" PRIu64 ", virtual time %s, chain 0x%016" PRIx64 "\n", s->steps, vtime(s->now).c_str(),
               s->chain);
    // A deadlock's body already carries wait_graph, so its fibers are not listed twice.
    if (kind != ORV_SIM_END_DEADLOCK) {
        out += "sim: fibers:\n";
        for (const fiber *f : s->all)
            if (f->state != fstate::done)
                out += wait_line(f);
    }
    out += recent_events(s);
    // Passes the policy the run actually used, so a run whose policy came from its seed replays
    // under an explicit name.
    out += replay_text(s->cfg.seed, s->policy);
    return out;
}

} // namespace orv_sim

using namespace orv_sim;

const char *orv_sim_policy_name(int policy)
{
    switch (policy) {
    case ORV_SIM_POLICY_RANDOM:
        return "random";
    case ORV_SIM_POLICY_PRIORITY:
        return "priority";
    case ORV_SIM_POLICY_UNTIL_BLOCKED:
        return "until-blocked";
    default:
        return "by-seed";
    }
}

int orv_sim_policy_parse(const char *name)
{
    for (int p = 0; p < ORV_SIM_POLICY_COUNT; p++)
        if (std::strcmp(name, orv_sim_policy_name(p)) == 0)
            return p;
    // Otherwise the whole text must be a decimal policy number: "0" gives 0, while "0x" and the
    // empty string give -1.
    char *end = nullptr;
    long v = std::strtol(name, &end, 10);
    if (end != name && *end == '\0' && v >= 0 && v < ORV_SIM_POLICY_COUNT)
        return static_cast<int>(v);
    return -1;
}

const char *orv_sim_end_name(orv_sim_end_t end)
{
    static const char *const names[] = {"ok", "deadlock", "livelock", "lock order", "fault", "failed"};
    // The cast turns a negative value into a large one, so a single comparison covers both ends of
    // the range.
    return static_cast<unsigned>(end) < sizeof names / sizeof names[0] ? names[end] : "?";
}

void orv_sim_dump(FILE *out)
{
    // tl_sim is per thread, so this prints nothing on a thread that has no run.
    sim *s = tl_sim;
    if (s == nullptr)
        return;
    std::fprintf(out, "sim: the process ends during a simulation run, at step %" PRIu64 ", virtual time %s\n%s%s",
                 s->steps, vtime(s->now).c_str(), recent_events(s).c_str(),
                 replay_text(s->cfg.seed, s->policy).c_str());
    // The process may end right after this, so the text must not stay in the buffer.
    std::fflush(out);
}

const char *orv_sim_commit(void)
{
    return ORV_SIM_COMMIT;
}

size_t orv_sim_replay_command(uint64_t seed, int policy, char *out, size_t size)
{
    const std::string c = replay_command(seed, policy);
    // A size of 0 leaves out untouched, so a caller can measure first. The result is the full
    // length without the terminator, even when the copy was cut.
    if (size != 0)
        std::snprintf(out, size, "%s", c.c_str());
    return c.size();
}

void orv_sim_set_replay(const char *program, const char *filter)
{
    if (program != nullptr) {
        replay_program.store(intern(program));
        // The environment is read here, not when a report is written; later changes to it do not
        // reach the replay line until the next call with a program.
        replay_env.store(intern(replay_env_text()));
    }
    if (filter != nullptr)
        replay_filter.store(intern(filter));
}

namespace {

bool env_u64(const char *var, uint64_t *out)
{
    const char *v = std::getenv(var);
    // Unset or empty counts as success and leaves *out alone, so the caller's default stands.
    if (v == nullptr || *v == '\0')
        return true;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would look like a bad
    // number.
    errno = 0;
    // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
    unsigned long long x = std::strtoull(v, &end, 0);
    // strtoull would accept "-1" and return the largest value, hence the test for the sign.
    if (errno != 0 || *end != '\0' || v[0] == '-') {
        std::fprintf(stderr, "sim: %s=%s is not a number\n", var, v);
        return false;
    }
    *out = x;
    return true;
}

} // namespace

bool orv_sim_config_from_env(orv_sim_config_t *cfg)
{
    // Must come first: env_u64 writes only the variables that are set.
    orv_sim_config_default(cfg);
    uint64_t watchdog = 0;
    const char *spurious = std::getenv("ORV_SIM_SPURIOUS");
    // The first bad variable stops the chain, and the ones after it keep their defaults.
    bool ok = env_u64("ORV_SIM_SEED", &cfg->seed) && env_u64("ORV_SIM_LIVELOCK_STEPS", &cfg->livelock_steps) &&
              env_u64("ORV_SIM_WATCHDOG_MS", &watchdog) && env_u64("ORV_SIM_SPURIOUS", &cfg->spurious_one_in);
    /* Set to 0: none at all (the configuration's 0 is "by the seed"). */
    if (spurious != nullptr && *spurious != '\0' && cfg->spurious_one_in == 0)
        cfg->spurious_one_in = ORV_SIM_SPURIOUS_NEVER;
    // Checked before narrowing: 4294967296 would become 0, which orv_sim_run takes as a request
    // for its default limit.
    if (watchdog > UINT32_MAX) {
        std::fprintf(stderr, "sim: ORV_SIM_WATCHDOG_MS is too large\n");
        ok = false;
    }
    cfg->watchdog_ms = static_cast<uint32_t>(watchdog);
    const char *p = std::getenv("ORV_SIM_POLICY");
    if (p != nullptr && *p != '\0') {
        cfg->policy = orv_sim_policy_parse(p);
        if (cfg->policy < 0) {
            std::fprintf(stderr, "sim: ORV_SIM_POLICY=%s is none of random, priority, until-blocked\n", p);
            ok = false;
        }
    }
    return ok;
}
