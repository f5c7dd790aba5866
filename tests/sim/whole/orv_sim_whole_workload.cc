/* The whole-system workload and its fault task (orv_sim_whole_workload.h). */
#include "tests/sim/whole/orv_sim_whole_workload.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "sim/core/orv_sim.h"
#include "sim/core/orv_sim_host.h"
#include "sim/core/orv_sim_rand.h"
#include "sim/kernel/orv_sim_kernel.h"
#include "sim/kernel/orv_sim_pagemap.h"
#include "tests/sim/whole/orv_sim_whole_model.h"

namespace {

typedef orv_sim_whole_ino_t ino_t_;
typedef std::vector<orv_sim_whole_claim> claims_t;

constexpr unsigned MAX_FDS = 4;
constexpr uint64_t STRIPE = 65536; /* writes and reads like to cross it */
constexpr size_t MAX_IO = 200 * 1024;

struct fd_rec {
    int fd;
    ino_t_ ino;
    int acc; /* O_RDONLY, O_WRONLY, O_RDWR */
    std::string path; /* as opened */
};

struct whole_run;

struct whole_task {
    whole_run *run = nullptr;
    unsigned index = 0;
    int pid = 0;
    orv_sim_xoshiro_t rng;
    claims_t claims;
    bool holding = false;
    std::vector<fd_rec> fds;
    unsigned op = 0;          /* the operation's number */
    bool dirs_broken = false; /* the directories were lost at the operation's claim or on its way */
    std::string what;         /* the operation now, for messages */
    uint64_t started_ns = 0;  /* when the operation now went on its way (holding) */
    std::vector<char> buf;    /* reads land here */
    struct completion done;
};

struct whole_run {
    const orv_sim_whole_config_t *cfg;
    std::string root;
    std::vector<std::string> dirs; /* the layouts' */
    std::vector<int> lost_errors;
    uint64_t max_size;
    unsigned files, subdirs;
    orv_sim_whole_model model;
    orv_sim_host_lock_t *lock;
    orv_sim_host_cond_t *cond;
    std::vector<whole_task *> tasks;
    unsigned in_flight = 0;
    uint64_t ops_done = 0;
    bool stop = false;
    unsigned lost = 0;
    std::vector<bool> device_lost;
    bool quiet = false; /* tasks start no operation (the fault task's quiet loss) */
    unsigned tasks_left = 0;  /* tasks not yet ended */
    uint64_t last_fault_ns = 0; /* the last fault's end (the hang watch counts from it) */
    orv_sim_whole_result_t *res;
    struct completion faults_done;
};

const orv_sim_host_ops_t *H() { return orv_sim_host(); }

/* Runs and their tasks are never freed: a task's complete may still touch
 * its completion as the waiter leaves. */
std::vector<whole_run *> &retired()
{
    static auto *v = new std::vector<whole_run *>; /* never destroyed */
    return *v;
}

struct run_guard {
    whole_run *r;
    explicit run_guard(whole_run *run) : r(run) { H()->lock(r->lock, __FILE__, __LINE__); }
    ~run_guard() { H()->unlock(r->lock, __FILE__, __LINE__); }
};

uint64_t draw(whole_task *t, uint64_t n) { return orv_sim_xoshiro_below(&t->rng, n); }
bool chance(whole_task *t, unsigned percent) { return draw(t, 100) < percent; }

std::string errname(long rc)
{
    if (rc >= 0)
        return std::to_string(rc);
    const char *n = strerrorname_np((int)-rc);
    return std::string("-") + (n != nullptr ? n : std::to_string(-rc).c_str());
}

/* The first failure ends the run (lock held). */
void fail_locked(whole_run *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fail_locked(whole_run *r, const char *fmt, ...)
{
    if (!r->res->failure.empty())
        return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    r->res->failure = "whole: seed " + std::to_string(r->cfg->seed) + ": " + buf;
    r->stop = true;
    H()->cond_broadcast(r->cond);
}

/* Names the task's operation: "task 2 op 17 write raid5.d/s0/f1 off 65530 len 12". */
std::string op_name(whole_task *t)
{
    return "task " + std::to_string(t->index) + " op " + std::to_string(t->op) + " " + t->what;
}

void mismatch(whole_task *t, const std::string &expected, const std::string &got)
{
    fail_locked(t->run, "%s: expected %s, got %s", op_name(t).c_str(), expected.c_str(), got.c_str());
}

/* A failed fsync or close the model did not allow: the failure names
 * where the bytes it lost were (waiting, the model's unsynced), when some
 * waited. */
void write_back_lost(whole_task *t, long rc, const std::string &waiting)
{
    mismatch(t, "0", errname(rc) + (waiting.empty() ? "" : ", " + waiting + " lost"));
}

/* Whether the call answered the predicted status and it was success (a
 * status other than the predicted one is a mismatch). */
bool succeeded(whole_task *t, long rc, long want)
{
    if (rc != want)
        mismatch(t, errname(want), errname(rc));
    return rc == want && rc == 0;
}

/* ---- claims ---------------------------------------------------------------------- */

bool claims_free(whole_run *r, whole_task *me)
{
    for (whole_task *o : r->tasks) {
        if (o == me || !o->holding)
            continue;
        for (const auto &a : o->claims)
            for (const auto &b : me->claims)
                if (orv_sim_whole_claims_conflict(a, b))
                    return false;
    }
    return true;
}

/* Whether another task's open of the node is on its way (run's lock held). */
bool opening(whole_run *r, whole_task *me, orv_sim_whole_ino_t ino)
{
    for (whole_task *o : r->tasks)
        if (o != me && o->holding)
            for (const auto &c : o->claims)
                if (c.kind == ORV_SIM_WHOLE_CLAIM_OPENING && c.ino == ino)
                    return true;
    return false;
}

/* Plans the operation under the run's lock (plan fills the claims and its
 * prediction from the model) until no other task holds a conflicting
 * claim; false when the run stops meanwhile. */
bool claim(whole_task *t, const std::function<void(claims_t &)> &plan)
{
    whole_run *r = t->run;
    run_guard g(r);
    for (;;) {
        if (r->stop)
            return false;
        if (r->quiet) {
            H()->cond_wait_until(r->cond, r->lock, 0, __FILE__, __LINE__);
            continue;
        }
        t->claims.clear();
        plan(t->claims);
        if (claims_free(r, t))
            break;
        H()->cond_wait_until(r->cond, r->lock, 0, __FILE__, __LINE__);
    }
    t->holding = true;
    t->dirs_broken = r->model.dirs_broken;
    if (r->cfg->hang_ns != 0) /* the watch's own records only: a run without it keeps its schedule */
        t->started_ns = H()->now_ns();
    if (r->in_flight > 0)
        r->res->concurrent++;
    r->in_flight++;
    return true;
}

/* Checks the answer and changes the model (check runs under the run's
 * lock), then lets the claims go. */
void finish(whole_task *t, long rc, const std::function<void()> &check)
{
    whole_run *r = t->run;
    run_guard g(r);
    r->res->calls++;
    r->res->digest = orv_sim_mix64(r->res->digest ^ orv_sim_hash_text(op_name(t).c_str()) ^ (uint64_t)rc);
    if (r->cfg->verbose) /* flushed: it interleaves with the kernel's log on stderr */
        fprintf(stderr, "whole: %s: %s\n", op_name(t).c_str(), errname(rc).c_str());
    check();
    t->holding = false;
    t->claims.clear();
    r->in_flight--;
    r->ops_done++;
    H()->cond_broadcast(r->cond);
}

bool lost_error(whole_run *r, long rc)
{
    return std::find(r->lost_errors.begin(), r->lost_errors.end(), (int)-rc) != r->lost_errors.end();
}

/* Whether rc is a lost error a path walk, a listing or a name change may
 * answer because the directories were lost while it ran: the names are in
 * directory objects no device then held (lock held). */
bool dirs_lost(whole_task *t, long rc)
{
    return rc < 0 && (t->dirs_broken || t->run->model.dirs_broken) && lost_error(t->run, rc);
}

/* Whether another task's write to ino is on its way on a layout that
 * refuses write-backs now: its bytes may be in the cache a name change
 * writes back first (lock held). */
bool write_out_refusable(whole_task *me, orv_sim_whole_ino_t ino)
{
    whole_run *r = me->run;
    const auto n = r->model.nodes.find(ino);
    if (n == r->model.nodes.end() || n->second.dir || !r->model.refusing[n->second.layout])
        return false;
    for (whole_task *o : r->tasks) {
        if (o == me || !o->holding)
            continue;
        for (const auto &c : o->claims)
            if (c.kind == ORV_SIM_WHOLE_CLAIM_BYTES && c.ino == ino && c.excl)
                return true;
    }
    return false;
}

/* ---- names ------------------------------------------------------------------------ */

/* Whether path names an object now: 1, 0 (ENOENT), or -1 when the file
 * system cannot tell. */
int named_now(const std::string &path)
{
    struct stat st;
    const long rc = sys_newlstat(path.c_str(), &st);
    return rc == 0 ? 1 : rc == -ENOENT ? 0 : -1;
}

std::string layout_dir(whole_task *t) { return t->run->dirs[draw(t, t->run->dirs.size())]; }
std::string sub_name(whole_task *t) { return "s" + std::to_string(draw(t, t->run->subdirs)); }
std::string file_name(whole_task *t) { return "f" + std::to_string(draw(t, t->run->files)); }

/* "L/fN" or "L/sM/fN"; one in four is one of a few files every task
 * goes for (their bytes and locks are where tasks meet). */
std::string file_path(whole_task *t)
{
    if (chance(t, 25))
        return t->run->dirs[draw(t, std::min<size_t>(2, t->run->dirs.size()))] + "/f" + std::to_string(draw(t, 2));
    std::string d = layout_dir(t);
    if (t->run->subdirs > 0 && chance(t, 50))
        d += "/" + sub_name(t);
    return d + "/" + file_name(t);
}

std::string abs_path(whole_task *t, const std::string &rel) { return t->run->root + "/" + rel; }

/* ---- bytes ------------------------------------------------------------------------ */

/* Eight bytes a draw, stored as a word (the draw's low byte first): a
 * byte at a time through the string's checked index was a fifth of the
 * VFS stand-in's seeded run. */
std::string pattern(whole_task *t, size_t len)
{
    uint64_t st = t->run->cfg->seed ^ ((uint64_t)t->index << 48) ^ ((uint64_t)t->op << 16);
    std::string s(len, '\0');
    char *out = s.data();
    for (size_t i = 0; i < len; i += 8) {
        const uint64_t x = orv_sim_splitmix64(&st);
        uint64_t w = 0;
        for (int k = 0; k < 8; k++) {
            const uint64_t c = (x >> (k * 8)) & 0xff;
            w |= (c != 0 ? c : (uint64_t)'Z') << (k * 8); /* never a hole's byte */
        }
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the draw's low byte goes first");
        memcpy(out + i, &w, std::min<size_t>(8, len - i));
    }
    return s;
}

/* An offset the file systems find interesting: around a stripe unit's
 * edge, the end of the file, the start, or anywhere. */
uint64_t pick_offset(whole_task *t, uint64_t size)
{
    uint64_t max = t->run->max_size;
    switch (draw(t, 5)) {
    case 0: {
        uint64_t edge = STRIPE * (1 + draw(t, max / STRIPE));
        uint64_t back = draw(t, 600);
        return edge > back ? edge - back : 0;
    }
    case 1:
        return std::min(size, max);
    case 2:
        return 0;
    default:
        return draw(t, max);
    }
}

size_t pick_len(whole_task *t)
{
    switch (draw(t, 6)) {
    case 0:
        return 1;
    case 1:
        return 1 + draw(t, 100);
    case 2:
        return 4096;
    case 3:
        return STRIPE + draw(t, 3) - 1;
    default:
        return 1 + draw(t, MAX_IO);
    }
}

/* Compares a read's bytes with the model's; false (with the failure) on
 * the first difference. */
bool same_bytes(whole_task *t, uint64_t off, const std::string &want, const char *got, long rc)
{
    if (rc != (long)want.size()) {
        mismatch(t, "a count of " + std::to_string(want.size()), errname(rc));
        return false;
    }
    if (memcmp(want.data(), got, want.size()) == 0) {
        t->run->res->bytes_checked += want.size();
        return true;
    }
    size_t i = 0;
    while (want[i] == got[i])
        i++;
    char e[96];
    snprintf(e, sizeof e, "byte 0x%02x at offset %" PRIu64, (unsigned)(unsigned char)want[i], off + i);
    char g[32];
    snprintf(g, sizeof g, "0x%02x", (unsigned)(unsigned char)got[i]);
    mismatch(t, e, g);
    return false;
}

fd_rec *pick_fd(whole_task *t)
{
    return t->fds.empty() ? nullptr : &t->fds[draw(t, t->fds.size())];
}

/* ---- operations -------------------------------------------------------------------- */

void op_open(whole_task *t)
{
    whole_run *r = t->run;
    std::string path = file_path(t);
    bool create = chance(t, 70), excl = create && chance(t, 15), trunc = chance(t, 10);
    int acc = chance(t, 75) ? O_RDWR : chance(t, 60) ? O_RDONLY : O_WRONLY;
    if (trunc && acc == O_RDONLY)
        acc = O_RDWR;
    int flags = acc | (create ? O_CREAT : 0) | (excl ? O_EXCL : 0) | (trunc ? O_TRUNC : 0);
    char oflags[16];
    snprintf(oflags, sizeof oflags, "0%o", (unsigned)flags);
    t->what = "open " + path + " flags " + oflags;
    orv_sim_whole_where w;
    long want = 0;
    bool unknown = false;
    if (!claim(t, [&](claims_t &c) {
            w = r->model.resolve(path, create, &c);
            if (w.err != 0)
                want = w.err;
            else if (w.ino == 0)
                want = create ? 0 : -ENOENT;
            else
                want = excl ? -EEXIST : 0;
            if (want == 0 && w.ino != 0 && trunc)
                c.push_back(r->model.bytes_claim(w.ino, 0, 0, true));
            /* An open of a file holds its links too: a close that may be
             * the last of a hidden file (its hidden name and a link go with
             * it) or an unlink (the file hidden while open) is planned
             * before or after it, never while it may count. */
            if (want == 0 && w.ino != 0) {
                c.push_back({ORV_SIM_WHOLE_CLAIM_OPENING, w.ino, "", 0, 0, false});
                c.push_back({ORV_SIM_WHOLE_CLAIM_LINKS, w.ino, "", 0, 0, false});
            }
            unknown = want == 0 && (w.ino != 0 ? (trunc ? r->model.may_refuse(w.ino) : r->model.nodes.at(w.ino).unknown)
                                               : r->model.broken[r->model.nodes.at(w.dir).layout]);
        }))
        return;
    long rc = sys_open(abs_path(t, path).c_str(), flags, 0644);
    finish(t, rc, [&] {
        if (rc >= 0 && want == 0) {
            ino_t_ ino = w.ino != 0 ? w.ino : r->model.make(w.dir, w.name, false);
            if (trunc)
                r->model.truncate(ino, 0);
            r->model.nodes.at(ino).open++;
            t->fds.push_back({(int)rc, ino, acc, path});
            return;
        }
        if (rc < 0 && rc == want)
            return;
        if (unknown && lost_error(r, rc)) {
            /* the name may or may not be there now: the file system says */
            r->res->unchecked++;
            if (w.ino != 0)
                r->model.refused(w.ino);
            struct stat st;
            if (w.ino == 0 && create && sys_newstat(abs_path(t, path).c_str(), &st) == 0) {
                ino_t_ ino = r->model.make(w.dir, w.name, false);
                r->model.nodes.at(ino).unknown = true;
                r->model.nodes.at(ino).bytes.resize((size_t)st.st_size, '\0');
            }
            return;
        }
        if (dirs_lost(t, rc)) {
            /* the walk, or the new name's entry, failed: the name is what
             * the file system gives */
            r->res->unchecked++;
            if (w.ino == 0 && create && named_now(abs_path(t, path)) == 1)
                r->model.make(w.dir, w.name, false);
            return;
        }
        mismatch(t, errname(want), errname(rc));
        if (rc >= 0)
            sys_close((unsigned)rc);
    });
}

void op_close(whole_task *t, size_t which)
{
    whole_run *r = t->run;
    fd_rec f = t->fds[which];
    t->fds.erase(t->fds.begin() + (long)which);
    t->what = "close " + f.path + " fd " + std::to_string(f.fd);
    bool unknown = false;
    /* not abandoned on a stop: the descriptor must go */
    {
        run_guard g(r);
        unknown = r->model.nodes.at(f.ino).unknown;
    }
    bool claimed = claim(t, [&](claims_t &c) {
        c.push_back({ORV_SIM_WHOLE_CLAIM_LOCKS, f.ino, "", 0, 0, true});
        /* The last close of an unlinked file takes its hidden name out of
         * the directory, and a link with it: an rmdir or a stat planned
         * meanwhile cannot tell. Any other close holds the links too, so
         * an unlink (or a rename over the file) hiding it is planned
         * before or after it, never while it may be the last. */
        const orv_sim_whole_node &n = r->model.nodes.at(f.ino);
        const bool hidden_last = n.open == 1 && n.hidden_in != 0;
        if (hidden_last)
            c.push_back({ORV_SIM_WHOLE_CLAIM_NAME, n.hidden_in, "", 0, 0, true});
        c.push_back({ORV_SIM_WHOLE_CLAIM_LINKS, f.ino, "", 0, 0, hidden_last});
    });
    long rc = sys_close((unsigned)f.fd);
    if (!claimed) {
        run_guard g(r);
        r->model.close(f.ino, t->index);
        return;
    }
    finish(t, rc, [&] {
        /* asked before the close: a last close may forget the file */
        const bool may_refuse = unknown || r->model.may_refuse(f.ino);
        const bool last = r->model.nodes.at(f.ino).open == 1;
        const std::string waiting = r->model.unsynced(f.ino);
        r->model.close(f.ino, t->index, opening(r, t, f.ino));
        if (rc != 0 && may_refuse && lost_error(r, rc)) {
            r->res->unchecked++;
            r->model.refused(f.ino);
            auto it = r->model.nodes.find(f.ino);
            if (last && it != r->model.nodes.end()) /* the length went with the pages it gave back */
                it->second.size_unknown = true;
        } else if (rc != 0) {
            write_back_lost(t, rc, waiting);
        }
    });
}

/* After a data operation on a file whose bytes are not checked failed:
 * what size it has now (lock held; the file's bytes are claimed). */
void resync_size(whole_task *t, const fd_rec &f)
{
    struct stat st;
    if (sys_newfstat((unsigned)f.fd, &st) == 0)
        t->run->model.nodes.at(f.ino).bytes.resize((size_t)st.st_size, '\0');
}

/* A read or write at off: pread/pwrite, or a seek and read/write (the
 * descriptor's position path). */
long io_at(whole_task *t, int fd, char *buf, size_t len, uint64_t off, bool write)
{
    if (chance(t, 70))
        return write ? sys_pwrite64((unsigned)fd, buf, len, (loff_t)off)
                     : sys_pread64((unsigned)fd, buf, len, (loff_t)off);
    long rc = sys_lseek((unsigned)fd, (off_t)off, SEEK_SET);
    if (rc != (long)off)
        return rc;
    return write ? sys_write((unsigned)fd, buf, len) : sys_read((unsigned)fd, buf, len);
}

void op_write(whole_task *t, fd_rec *f)
{
    whole_run *r = t->run;
    uint64_t off = 0;
    size_t len = 0;
    long want = 0;
    bool unknown = false;
    unsigned refusals = 0;
    fd_rec fr = *f;
    if (!claim(t, [&](claims_t &c) {
            orv_sim_whole_node &n = r->model.nodes.at(fr.ino);
            if (len == 0) {
                off = pick_offset(t, n.bytes.size());
                len = pick_len(t);
                if (off + len > r->max_size)
                    len = off < r->max_size ? (size_t)(r->max_size - off) : 1;
            }
            c.push_back(r->model.bytes_claim(fr.ino, off, len, true));
            want = fr.acc == O_RDONLY ? -EBADF : (long)len;
            /* A write begun while its layout refuses write-backs, or on
             * its way when it began to, may be refused although the
             * devices come back before it ends. */
            unknown = n.unknown || r->model.may_refuse(fr.ino);
            refusals = r->model.refusals_of(fr.ino);
        }))
        return;
    t->what = "write " + fr.path + " off " + std::to_string(off) + " len " + std::to_string(len);
    std::string bytes = pattern(t, len);
    long rc = io_at(t, fr.fd, const_cast<char *>(bytes.data()), len, off, true);
    finish(t, rc, [&] {
        if (rc == want) {
            if (rc > 0)
                r->model.write(fr.ino, off, bytes);
            return;
        }
        const bool refused_on_way = r->model.refusals_of(fr.ino) != refusals;
        if ((unknown || refused_on_way || r->model.may_refuse(fr.ino)) &&
            (lost_error(r, rc) || (rc > 0 && rc < (long)len))) {
            r->res->unchecked++;
            r->model.refused(fr.ino);
            resync_size(t, fr);
            return;
        }
        mismatch(t, errname(want), errname(rc));
    });
}

void op_read(whole_task *t, fd_rec *f)
{
    whole_run *r = t->run;
    uint64_t off = 0;
    size_t len = 0;
    std::string want;
    long want_rc = 0;
    bool unknown = false;
    fd_rec fr = *f;
    if (!claim(t, [&](claims_t &c) {
            orv_sim_whole_node &n = r->model.nodes.at(fr.ino);
            if (len == 0) {
                off = chance(t, 20) ? draw(t, n.bytes.size() + 1) : pick_offset(t, n.bytes.size());
                len = pick_len(t);
            }
            c.push_back(r->model.bytes_claim(fr.ino, off, len, false));
            want = off < n.bytes.size() ? n.bytes.substr(off, len) : std::string();
            want_rc = fr.acc == O_WRONLY ? -EBADF : (long)want.size();
            unknown = n.unknown;
        }))
        return;
    t->what = "read " + fr.path + " off " + std::to_string(off) + " len " + std::to_string(len);
    t->buf.assign(len, '\0');
    long rc = io_at(t, fr.fd, t->buf.data(), len, off, false);
    finish(t, rc, [&] {
        /* a device lost while the read was on its way may fail it */
        const bool broke = r->model.nodes.at(fr.ino).unknown;
        if (want_rc < 0 || rc < 0) {
            if (rc == want_rc)
                return;
            if ((unknown || broke) && lost_error(r, rc)) {
                r->res->unchecked++;
                return;
            }
            mismatch(t, errname(want_rc), errname(rc));
            return;
        }
        if (unknown || broke) {
            /* a write-back refused meanwhile dropped what waited with the
             * length it gave (the file is as long as storage holds it): a
             * read that came after answers short */
            r->res->unchecked++;
            return;
        }
        same_bytes(t, off, want, t->buf.data(), rc);
    });
}

void op_truncate(whole_task *t)
{
    whole_run *r = t->run;
    fd_rec *f = chance(t, 50) ? pick_fd(t) : nullptr;
    if (f != nullptr && f->acc == O_RDONLY)
        f = nullptr;
    fd_rec fr = f != nullptr ? *f : fd_rec{-1, 0, 0, file_path(t)};
    uint64_t size = UINT64_MAX;
    long want = 0;
    bool unknown = false;
    ino_t_ ino = fr.ino;
    if (!claim(t, [&](claims_t &c) {
            if (f == nullptr) {
                orv_sim_whole_where w = r->model.resolve(fr.path, false, &c);
                ino = w.ino;
                want = w.err != 0 ? w.err : w.ino == 0 ? -ENOENT : 0;
            }
            if (ino == 0)
                return;
            orv_sim_whole_node &n = r->model.nodes.at(ino);
            if (size == UINT64_MAX)
                size = chance(t, 25) ? 0 : chance(t, 50) ? draw(t, n.bytes.size() + 1) : pick_offset(t, n.bytes.size());
            c.push_back(r->model.bytes_claim(ino, std::min<uint64_t>(size, n.bytes.size()), 0, true));
            unknown = r->model.may_refuse(ino);
        }))
        return;
    if (size == UINT64_MAX)
        size = 0;
    t->what = std::string(f != nullptr ? "ftruncate " : "truncate ") + fr.path + " off " + std::to_string(size);
    long rc = f != nullptr ? sys_ftruncate((unsigned)fr.fd, size)
                           : sys_truncate(abs_path(t, fr.path).c_str(), (long)size);
    finish(t, rc, [&] {
        if (rc == want) {
            if (rc == 0)
                r->model.truncate(ino, size);
            return;
        }
        if ((unknown || (ino != 0 && r->model.may_refuse(ino))) && lost_error(r, rc)) {
            r->res->unchecked++;
            r->model.refused(ino);
            struct stat st;
            if (f != nullptr)
                resync_size(t, fr);
            else if (sys_newstat(abs_path(t, fr.path).c_str(), &st) == 0)
                r->model.nodes.at(ino).bytes.resize((size_t)st.st_size, '\0');
            return;
        }
        if (f == nullptr && dirs_lost(t, rc)) {
            /* the walk failed before the file was reached */
            r->res->unchecked++;
            return;
        }
        mismatch(t, errname(want), errname(rc));
    });
}

/* The second client truncates a file by name: the file system hears of
 * it through its callbacks alone (orv_sim_whole_config_t::other_truncate). */
void op_other_truncate(whole_task *t)
{
    whole_run *r = t->run;
    const std::string path = file_path(t);
    uint64_t size = UINT64_MAX;
    long want = 0;
    ino_t_ ino = 0;
    if (!claim(t, [&](claims_t &c) {
            orv_sim_whole_where w = r->model.resolve(path, false, &c);
            ino = w.ino;
            want = w.err != 0 ? w.err : w.ino == 0 ? -ENOENT : r->model.nodes.at(w.ino).dir ? -EISDIR : 0;
            if (want != 0)
                return;
            orv_sim_whole_node &n = r->model.nodes.at(ino);
            if (size == UINT64_MAX)
                size = chance(t, 25) ? 0 : chance(t, 50) ? draw(t, n.bytes.size() + 1) : pick_offset(t, n.bytes.size());
            c.push_back(r->model.bytes_claim(ino, std::min<uint64_t>(size, n.bytes.size()), 0, true));
        }))
        return;
    if (size == UINT64_MAX)
        size = 0;
    t->what = "other client's truncate " + path + " off " + std::to_string(size);
    long rc = r->cfg->other_truncate(r->cfg->other_arg, path.c_str(), size);
    finish(t, rc, [&] {
        if (rc != want)
            mismatch(t, errname(want), errname(rc));
        else if (rc == 0)
            r->model.other_truncate(ino, size);
    });
}

void op_fsync(whole_task *t, fd_rec *f)
{
    whole_run *r = t->run;
    fd_rec fr = *f;
    t->what = "fsync " + fr.path;
    bool unknown = false;
    unsigned writes = 0;
    if (!claim(t, [&](claims_t &) {
            unknown = r->model.nodes.at(fr.ino).unknown;
            writes = r->model.writes_of(fr.ino);
        }))
        return;
    long rc = chance(t, 50) ? sys_fsync((unsigned)fr.fd) : sys_fdatasync((unsigned)fr.fd);
    finish(t, rc, [&] {
        if (rc == 0) {
            r->model.synced(fr.ino, writes);
        } else if ((unknown || r->model.may_refuse(fr.ino)) && lost_error(r, rc)) {
            r->res->unchecked++;
            r->model.refused(fr.ino);
        } else {
            write_back_lost(t, rc, r->model.unsynced(fr.ino));
        }
    });
}

/* stat of a path or fstat of a descriptor: type, size and links. */
void op_stat(whole_task *t)
{
    whole_run *r = t->run;
    fd_rec *f = chance(t, 30) ? pick_fd(t) : nullptr;
    std::string path = f != nullptr ? f->path : chance(t, 25) ? layout_dir(t) + "/" + sub_name(t) : file_path(t);
    int fd = f != nullptr ? f->fd : -1;
    ino_t_ ino = f != nullptr ? f->ino : 0;
    long want = 0;
    bool dir = false, unknown = false;
    uint64_t size = 0;
    unsigned nlink = 0;
    if (!claim(t, [&](claims_t &c) {
            if (fd < 0) {
                orv_sim_whole_where w = r->model.resolve(path, false, &c);
                ino = w.ino;
                want = w.err != 0 ? w.err : w.ino == 0 ? -ENOENT : 0;
            }
            if (ino == 0)
                return;
            orv_sim_whole_node &n = r->model.nodes.at(ino);
            dir = n.dir;
            if (!dir) {
                c.push_back({ORV_SIM_WHOLE_CLAIM_LINKS, ino, "", 0, 0, false});
                c.push_back(r->model.bytes_claim(ino, n.bytes.size(), 0, false));
            }
            size = n.bytes.size();
            nlink = n.nlink;
            unknown = n.unknown;
        }))
        return;
    t->what = (fd >= 0 ? "fstat " : "stat ") + path;
    struct stat st;
    memset(&st, 0, sizeof st);
    long rc = fd >= 0 ? sys_newfstat((unsigned)fd, &st) : sys_newstat(abs_path(t, path).c_str(), &st);
    finish(t, rc, [&] {
        if (fd < 0 && rc != want && dirs_lost(t, rc)) {
            r->res->unchecked++;
            return;
        }
        if (!succeeded(t, rc, want))
            return;
        if (dir != S_ISDIR(st.st_mode) || (!dir && !S_ISREG(st.st_mode))) {
            mismatch(t, dir ? "a directory" : "a regular file", "mode 0" + std::to_string(st.st_mode));
            return;
        }
        if (dir)
            return;
        auto it = r->model.nodes.find(ino);
        if (it != r->model.nodes.end() && r->model.stat_size_from_storage(ino, size, unknown, (uint64_t)st.st_size)) {
            /* a write-back that reported its loss: the size is storage's */
            r->res->unchecked++;
            it->second.size_unknown = false;
            it->second.bytes.resize((size_t)st.st_size, '\0');
            size = it->second.bytes.size();
        }
        if ((uint64_t)st.st_size != size)
            mismatch(t, "size " + std::to_string(size),
                     "size " + std::to_string(st.st_size) + orv_sim_whole_model::size_lost(size, (uint64_t)st.st_size));
        else if (st.st_nlink != nlink)
            mismatch(t, "links " + std::to_string(nlink), "links " + std::to_string(st.st_nlink));
    });
}

/* The names of a directory (without "." and "..", nor, with
 * hidden_open_unlinks, the hidden names of unlinked open files), or
 * -errno. */
long list_dir(const std::string &abs, std::set<std::string> *names, bool skip_hidden)
{
    long fd = sys_open(abs.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return fd;
    std::vector<char> buf(4096);
    long rc;
    while ((rc = sys_getdents64((unsigned)fd, buf.data(), (unsigned)buf.size())) > 0) {
        for (long at = 0; at < rc;) {
            uint16_t reclen;
            memcpy(&reclen, buf.data() + at + 16, sizeof reclen);
            std::string name(buf.data() + at + 19);
            if (name != "." && name != ".." && !(skip_hidden && name.compare(0, 7, ".orvfs.") == 0))
                names->insert(name);
            at += reclen;
        }
    }
    sys_close((unsigned)fd);
    return rc;
}

std::string joined(const std::set<std::string> &s)
{
    std::string out = "{";
    for (const auto &n : s)
        out += (out.size() > 1 ? " " : "") + n;
    return out + "}";
}

void op_readdir(whole_task *t)
{
    whole_run *r = t->run;
    std::string path = chance(t, 50) ? layout_dir(t) : layout_dir(t) + "/" + sub_name(t);
    t->what = "readdir " + path;
    long want = 0;
    std::set<std::string> names;
    if (!claim(t, [&](claims_t &c) {
            orv_sim_whole_where w = r->model.resolve(path, false, &c);
            names.clear();
            want = w.err != 0 ? w.err : w.ino == 0 ? -ENOENT : 0;
            if (want != 0)
                return;
            c.push_back({ORV_SIM_WHOLE_CLAIM_NAME, w.ino, "", 0, 0, false});
            for (const auto &e : r->model.nodes.at(w.ino).entries)
                names.insert(e.first);
        }))
        return;
    std::set<std::string> got;
    long rc = list_dir(abs_path(t, path), &got, r->model.hidden_open_unlinks);
    finish(t, rc, [&] {
        if (rc != want && dirs_lost(t, rc)) {
            r->res->unchecked++;
            return;
        }
        if (succeeded(t, rc, want) && got != names)
            mismatch(t, joined(names), joined(got));
    });
}

/* A name change (op_names' kind) that failed while the directories were
 * lost: the manager may have made it before the directory's object failed
 * the call, so the names are what the file system gives now. */
void name_change_lost(whole_task *t, unsigned kind, const orv_sim_whole_where &wa, const orv_sim_whole_where &wb,
                      const std::string &pa, const std::string &pb)
{
    whole_run *r = t->run;
    const int a = named_now(pa), b = kind == 1 || kind == 2 || kind == 5 ? named_now(pb) : -1;
    switch (kind) {
    case 0:
    case 4:
        if (a == 0)
            r->model.unlink(wa.dir, wa.name);
        break;
    case 1:
        if (b == 1)
            r->model.link(wa.ino, wb.dir, wb.name);
        break;
    case 3:
        if (a == 1)
            r->model.make(wa.dir, wa.name, true);
        break;
    default:
        if (wa.ino != wb.ino && a == 0 && b == 1)
            r->model.rename(wa, wb);
        break;
    }
}

/* unlink, link, rename of files; mkdir, rmdir, rename of directories. */
void op_names(whole_task *t)
{
    whole_run *r = t->run;
    unsigned kind = (unsigned)draw(t, 6);
    bool dirs = kind >= 3 && r->subdirs > 0;
    std::string a = dirs ? layout_dir(t) + "/" + sub_name(t) : file_path(t);
    std::string b = dirs ? layout_dir(t) + "/" + sub_name(t) : file_path(t);
    static const char *const names[] = {"unlink", "link", "rename", "mkdir", "rmdir", "rename"};
    if (!dirs && kind >= 3)
        kind = 2;
    t->what = std::string(names[kind]) + " " + a + (kind == 1 || kind == 2 || kind == 5 ? " " + b : "");
    orv_sim_whole_where wa, wb;
    long want = 0;
    if (!claim(t, [&](claims_t &c) {
            wa = r->model.resolve(a, kind != 1, &c);
            if (kind == 1 || kind == 2 || kind == 5)
                wb = r->model.resolve(b, true, &c);
            switch (kind) {
            case 0: /* unlink */
                want = wa.err != 0 ? wa.err : wa.ino == 0 ? -ENOENT : 0;
                if (want == 0)
                    c.push_back({ORV_SIM_WHOLE_CLAIM_LINKS, wa.ino, "", 0, 0, true});
                break;
            case 1: /* link */
                want = wa.err != 0 ? wa.err : wa.ino == 0 ? -ENOENT : wb.err != 0 ? wb.err : wb.ino != 0 ? -EEXIST : 0;
                if (want == 0)
                    c.push_back({ORV_SIM_WHOLE_CLAIM_LINKS, wa.ino, "", 0, 0, true});
                break;
            case 3: /* mkdir */
                want = wa.err != 0 ? wa.err : wa.ino != 0 ? -EEXIST : 0;
                break;
            case 4: /* rmdir */
                want = wa.err != 0 ? wa.err : wa.ino == 0 ? -ENOENT : 0;
                if (want == 0) {
                    c.push_back({ORV_SIM_WHOLE_CLAIM_NAME, wa.ino, "", 0, 0, false});
                    if (!r->model.empty(wa.ino))
                        want = -ENOTEMPTY;
                }
                break;
            default: /* rename */
                want = wa.err != 0 ? wa.err : wa.ino == 0 ? -ENOENT : wb.err != 0 ? wb.err : 0;
                if (want == 0 && wb.ino != 0 && wb.ino != wa.ino) {
                    if (dirs) {
                        c.push_back({ORV_SIM_WHOLE_CLAIM_NAME, wb.ino, "", 0, 0, false});
                        if (!r->model.empty(wb.ino))
                            want = -ENOTEMPTY;
                    } else {
                        c.push_back({ORV_SIM_WHOLE_CLAIM_LINKS, wb.ino, "", 0, 0, true});
                    }
                }
                break;
            }
        }))
        return;
    std::string pa = abs_path(t, a), pb = abs_path(t, b);
    long rc;
    switch (kind) {
    case 0:
        rc = sys_unlink(pa.c_str());
        break;
    case 1:
        rc = sys_link(pa.c_str(), pb.c_str());
        break;
    case 3:
        rc = sys_mkdir(pa.c_str(), 0755);
        break;
    case 4:
        rc = sys_rmdir(pa.c_str());
        break;
    default:
        rc = sys_rename(pa.c_str(), pb.c_str());
        break;
    }
    finish(t, rc, [&] {
        /* unlink, link and rename write the files' cached data first and
         * fail at once when that write-back fails: no name changes */
        if (!dirs && want == 0 && rc != 0 && lost_error(r, rc)) {
            std::vector<ino_t_> synced = {wa.ino};
            if (kind == 2 && wb.ino != 0 && wb.ino != wa.ino)
                synced.push_back(wb.ino);
            /* a write of another task on its way counts as waiting */
            const auto refusable_one = [&](ino_t_ ino) {
                return r->model.may_refuse_write_back(ino) || write_out_refusable(t, ino);
            };
            bool refusable = false;
            for (ino_t_ ino : synced)
                refusable = refusable || refusable_one(ino);
            if (refusable) {
                /* what was waiting is gone: the size is the file system's */
                r->res->unchecked++;
                for (size_t i = 0; i < synced.size(); i++) {
                    if (!refusable_one(synced[i]))
                        continue;
                    r->model.refused(synced[i]);
                    struct stat st;
                    if (sys_newstat((i == 0 ? pa : pb).c_str(), &st) == 0)
                        r->model.nodes.at(synced[i]).bytes.resize((size_t)st.st_size, '\0');
                }
                return;
            }
        }
        if (rc != want && dirs_lost(t, rc)) {
            r->res->unchecked++;
            if (want == 0)
                name_change_lost(t, kind, wa, wb, pa, pb);
            return;
        }
        if (!succeeded(t, rc, want))
            return;
        switch (kind) {
        case 0:
        case 4:
            r->model.unlink(wa.dir, wa.name);
            break;
        case 1:
            r->model.link(wa.ino, wb.dir, wb.name);
            break;
        case 3:
            r->model.make(wa.dir, wa.name, true);
            break;
        default:
            r->model.rename(wa, wb);
            break;
        }
    });
}

/* F_SETLK (granted or refused as the model's table says) and F_GETLK
 * (some conflicting lock of another task, or none). */
void op_lock(whole_task *t, fd_rec *f)
{
    whole_run *r = t->run;
    fd_rec fr = *f;
    bool get = chance(t, 35);
    short type = chance(t, 45) ? F_RDLCK : chance(t, 70) ? F_WRLCK : F_UNLCK;
    if (get && type == F_UNLCK)
        type = F_WRLCK;
    uint64_t start = chance(t, 30) ? STRIPE * draw(t, 2) : draw(t, 2 * STRIPE);
    uint64_t len = chance(t, 20) ? 0 : 1 + draw(t, STRIPE + 100);
    orv_sim_whole_lock_t req = {t->index, start, len == 0 ? ORV_SIM_WHOLE_EOF : start + len - 1, type};
    t->what = std::string(get ? "getlk " : "setlk ") + fr.path + " off " + std::to_string(start) + " len " +
              std::to_string(len) + " type " + std::to_string(type);
    std::vector<orv_sim_whole_lock_t> conflicts;
    long want = 0;
    if (!claim(t, [&](claims_t &c) {
            c.push_back({ORV_SIM_WHOLE_CLAIM_LOCKS, fr.ino, "", 0, 0, !get});
            conflicts = r->model.lock_conflicts(fr.ino, req);
            if (!get && ((type == F_RDLCK && fr.acc == O_WRONLY) || (type == F_WRLCK && fr.acc == O_RDONLY)))
                want = -EBADF;
            else
                want = !get && !conflicts.empty() ? -EAGAIN : 0;
        }))
        return;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)start;
    fl.l_len = (off_t)len;
    long rc = sys_fcntl((unsigned)fr.fd, get ? F_GETLK : F_SETLK, (unsigned long)&fl);
    finish(t, rc, [&] {
        if (rc != want) {
            mismatch(t, errname(want), errname(rc));
            return;
        }
        if (!get) {
            if (rc == 0)
                r->model.lock_set(fr.ino, req);
            else
                r->res->lock_conflicts++;
            return;
        }
        if (conflicts.empty()) {
            if (fl.l_type != F_UNLCK)
                mismatch(t, "no conflicting lock",
                         "type " + std::to_string(fl.l_type) + " off " + std::to_string(fl.l_start));
            return;
        }
        uint64_t end = fl.l_len == 0 ? ORV_SIM_WHOLE_EOF : (uint64_t)(fl.l_start + fl.l_len - 1);
        for (const auto &l : conflicts) {
            if (l.type == fl.l_type && l.start == (uint64_t)fl.l_start && l.end == end &&
                r->tasks[l.owner]->pid == fl.l_pid) {
                r->res->lock_conflicts++;
                return;
            }
        }
        const auto &l = conflicts.front();
        mismatch(t,
                 "a conflicting lock such as type " + std::to_string(l.type) + " off " + std::to_string(l.start) +
                     " of pid " + std::to_string(r->tasks[l.owner]->pid),
                 "type " + std::to_string(fl.l_type) + " off " + std::to_string(fl.l_start) + " len " +
                     std::to_string(fl.l_len) + " pid " + std::to_string(fl.l_pid));
    });
}

void one_op(whole_task *t)
{
    if (t->fds.size() >= MAX_FDS && chance(t, 50)) {
        op_close(t, draw(t, t->fds.size()));
        return;
    }
    if (t->run->cfg->other_truncate != nullptr && chance(t, 6)) {
        op_other_truncate(t);
        return;
    }
    unsigned pick = (unsigned)draw(t, 100);
    fd_rec *f = pick_fd(t);
    if (f == nullptr && pick >= 30 && pick < 75)
        pick = 0; /* a descriptor first */
    if (pick < 12)
        op_open(t);
    else if (pick < 17)
        op_names(t);
    else if (pick < 22)
        op_stat(t);
    else if (pick < 26)
        op_readdir(t);
    else if (pick < 30)
        op_truncate(t);
    else if (pick < 50)
        op_write(t, f);
    else if (pick < 65)
        op_read(t, f);
    else if (pick < 68)
        op_fsync(t, f);
    else if (pick < 75)
        op_lock(t, f);
    else if (pick < 82 && !t->fds.empty())
        op_close(t, draw(t, t->fds.size()));
    else
        op_names(t);
}

int task_main(void *p)
{
    auto *t = (whole_task *)p;
    set_fs(KERNEL_DS);
    t->pid = current->pid;
    whole_run *r = t->run;
    for (t->op = 0; t->op < r->cfg->ops; t->op++) {
        {
            run_guard g(r);
            if (r->stop)
                break;
        }
        one_op(t);
    }
    while (!t->fds.empty())
        op_close(t, t->fds.size() - 1);
    if (r->cfg->hang_ns != 0) {
        run_guard g(r);
        r->tasks_left--;
        H()->cond_broadcast(r->cond);
    }
    complete(&t->done);
    return 0;
}

/* The hang watch (hang_ns): a call may wait for a server, but once the
 * faults are over (the network healthy, the manager back) it must end;
 * one still on its way hang_ns after both its start and the last fault
 * ends the simulation with every fiber's wait named. */
int hang_main(void *p)
{
    auto *r = (whole_run *)p;
    const uint64_t limit = r->cfg->hang_ns;
    run_guard g(r);
    while (!r->stop && r->tasks_left > 0) {
        H()->cond_wait_until(r->cond, r->lock, H()->now_ns() + limit / 4, __FILE__, __LINE__);
        const uint64_t now = H()->now_ns();
        for (whole_task *t : r->tasks) {
            const uint64_t from = std::max(t->started_ns, r->last_fault_ns);
            if (t->holding && now > from && now - from > limit)
                orv_sim_fail("whole: seed %llu: %s has not returned in %llu s of virtual time (started %llu s "
                             "ago, the last fault %llu s ago)",
                             (unsigned long long)r->cfg->seed, op_name(t).c_str(),
                             (unsigned long long)(limit / 1000000000ull),
                             (unsigned long long)((now - t->started_ns) / 1000000000ull),
                             (unsigned long long)((now - r->last_fault_ns) / 1000000000ull));
        }
    }
    return 0;
}

/* ---- the fault task ----------------------------------------------------------------- */

bool sweep(whole_run *r, whole_task *t, ino_t_ dir, const std::string &rel);

int fault_call(whole_run *r, const std::string &what, int rc)
{
    if (r->cfg->verbose)
        fprintf(stderr, "whole: fault %s: %s\n", what.c_str(), errname(rc).c_str());
    if (rc != 0) {
        run_guard g(r);
        fail_locked(r, "fault %s failed: %s", what.c_str(), errname(rc).c_str());
    }
    return rc;
}

void lose(whole_run *r, unsigned i)
{
    const orv_sim_whole_faults_t *f = r->cfg->faults;
    {
        run_guard g(r);
        r->model.devices_lost(r->lost + 1); /* before: reads on their way may fail */
        /* and so may any operation on its way once the directories are
         * lost, though it ends after one of them is back */
        if (r->model.dirs_broken)
            for (whole_task *t : r->tasks)
                if (t->holding)
                    t->dirs_broken = true;
    }
    if (fault_call(r, "lose device " + std::to_string(i), f->lose_device(f->arg, i)) == 0) {
        run_guard g(r);
        r->lost++;
        r->device_lost[i] = true;
    } else {
        run_guard g(r);
        r->model.devices_lost(r->lost);
    }
}

void restore(whole_run *r, unsigned i)
{
    const orv_sim_whole_faults_t *f = r->cfg->faults;
    if (fault_call(r, "restore device " + std::to_string(i), f->restore_device(f->arg, i)) == 0) {
        run_guard g(r);
        r->lost--;
        r->device_lost[i] = false;
        r->model.devices_lost(r->lost);
    }
}

/* The files the tree names, with their paths (relative to root). */
void named_files(const orv_sim_whole_model &m, ino_t_ dir, const std::string &rel,
                 std::vector<std::pair<std::string, ino_t_>> *out)
{
    for (const auto &e : m.nodes.at(dir).entries) {
        std::string path = rel.empty() ? e.first : rel + "/" + e.first;
        if (m.nodes.at(e.second).dir)
            named_files(m, e.second, path, out);
        else
            out->emplace_back(path, e.second);
    }
}

/* The quiet loss (ORV_SIM_WHOLE_FAULT_QUIET_LOSS); false when the run
 * stopped. */
bool quiet_loss(whole_run *r, unsigned device, unsigned step)
{
    std::vector<std::pair<std::string, ino_t_>> files;
    {
        run_guard g(r);
        r->quiet = true;
        while (!r->stop && r->in_flight > 0)
            H()->cond_wait_until(r->cond, r->lock, 0, __FILE__, __LINE__);
        named_files(r->model, orv_sim_whole_model::ROOT, "", &files);
    }
    whole_task checker;
    checker.run = r;
    checker.index = (unsigned)r->tasks.size();
    checker.op = step;
    auto stopped = [r] {
        run_guard g(r);
        return r->stop;
    };
    for (const auto &f : files) {
        if (stopped())
            break;
        long fd = sys_open((r->root + "/" + f.first).c_str(), O_RDONLY, 0);
        long rc = fd < 0 ? fd : sys_fsync((unsigned)fd);
        if (fd >= 0)
            sys_close((unsigned)fd);
        run_guard g(r);
        checker.what = "fsync " + f.first + " before a quiet loss";
        if (rc == 0)
            r->model.synced(f.second);
        else if (!(lost_error(r, rc) && (r->model.nodes.at(f.second).unknown || r->model.may_refuse(f.second))))
            write_back_lost(&checker, rc, r->model.unsynced(f.second));
    }
    orv_sim_drop_page_caches(); /* the reads below go to the devices */
    const unsigned max_lost = r->cfg->faults->max_lost != 0 ? r->cfg->faults->max_lost : r->cfg->faults->devices;
    bool lost = false;
    if (!stopped() && r->lost < max_lost && !r->device_lost[device]) {
        lose(r, device);
        lost = r->device_lost[device];
    }
    if (!stopped())
        sweep(r, &checker, orv_sim_whole_model::ROOT, "");
    if (lost)
        restore(r, device);
    run_guard g(r);
    r->quiet = false;
    H()->cond_broadcast(r->cond);
    return !r->stop;
}

int fault_main(void *p)
{
    auto *r = (whole_run *)p;
    set_fs(KERNEL_DS);
    const orv_sim_whole_faults_t *f = r->cfg->faults;
    orv_sim_xoshiro_t rng;
    orv_sim_xoshiro_seed(&rng, orv_sim_stream_seed(r->cfg->seed, "whole.faults"));
    auto below = [&](uint64_t n) { return orv_sim_xoshiro_below(&rng, n); };
    const uint64_t total = (uint64_t)r->cfg->ops * r->tasks.size();
    unsigned max_lost = f->max_lost != 0 ? f->max_lost : f->devices;
    const unsigned fault_kinds = r->cfg->fault_kinds != 0 ? r->cfg->fault_kinds : ORV_SIM_WHOLE_FAULTS_DEFAULT;
    bool net_on = false;
    for (unsigned step = 0; step < r->cfg->fault_steps; step++) {
        {
            /* spread over the run: the step's share of the operations first */
            uint64_t at = total * (step + 1) / (r->cfg->fault_steps + 1);
            run_guard g(r);
            while (!r->stop && r->ops_done < at)
                H()->cond_wait_until(r->cond, r->lock, 0, __FILE__, __LINE__);
            if (r->stop)
                break;
        }
        std::vector<int> kinds;
        auto drawn = [&](unsigned kind) { return (fault_kinds & kind) != 0; };
        if (drawn(ORV_SIM_WHOLE_FAULT_DEVICES) && f->lose_device != nullptr && f->devices > 0 && r->lost < max_lost)
            kinds.insert(kinds.end(), {0, 0});
        if (drawn(ORV_SIM_WHOLE_FAULT_DEVICES) && f->restore_device != nullptr && r->lost > 0)
            kinds.insert(kinds.end(), {1, 1});
        if (drawn(ORV_SIM_WHOLE_FAULT_RESTART_FM) && f->restart_fm != nullptr)
            kinds.push_back(2);
        if (drawn(ORV_SIM_WHOLE_FAULT_CLOCK) && f->jump_clock != nullptr)
            kinds.push_back(3);
        if (drawn(ORV_SIM_WHOLE_FAULT_NET) && f->net_faults != nullptr)
            kinds.push_back(4);
        if (drawn(ORV_SIM_WHOLE_FAULT_RESET) && f->reset_connections != nullptr)
            kinds.push_back(5);
        if (drawn(ORV_SIM_WHOLE_FAULT_QUIET_LOSS) && f->lose_device != nullptr && f->restore_device != nullptr &&
            f->devices > 0)
            kinds.push_back(6);
        if (kinds.empty())
            break;
        int kind = kinds[below(kinds.size())];
        switch (kind) {
        case 0: {
            unsigned i;
            do
                i = (unsigned)below(f->devices);
            while (r->device_lost[i]);
            lose(r, i);
            break;
        }
        case 1: {
            unsigned i;
            do
                i = (unsigned)below(f->devices);
            while (!r->device_lost[i]);
            restore(r, i);
            break;
        }
        case 2:
            /* It forgets the writes it opened; the client opens a write
             * again to end it with its length, so nothing is lost. */
            fault_call(r, "restart file manager", f->restart_fm(f->arg));
            break;
        case 3: {
            uint64_t ns = (1 + below(120)) * 1000000000ull;
            fault_call(r, "jump clock " + std::to_string(ns) + " ns", f->jump_clock(f->arg, ns));
            break;
        }
        case 4: {
            orv_sim_net_faults_t nf = {};
            if (!net_on) {
                nf.delay_ppm = (uint32_t)(1 + below(200000));
                nf.delay_max_ns = (1 + below(50)) * 1000000ull;
                nf.reset_ppm = (uint32_t)below(5000);
                nf.drop_ppm = (uint32_t)below(100000);
                nf.dup_ppm = (uint32_t)below(100000);
                nf.reorder_ppm = (uint32_t)below(100000);
            }
            net_on = !net_on;
            fault_call(r, net_on ? "network faults on" : "network faults off",
                       f->net_faults(f->arg, net_on ? &nf : nullptr));
            break;
        }
        case 5:
            fault_call(r, "reset connections", f->reset_connections(f->arg, 0));
            break;
        default:
            quiet_loss(r, (unsigned)below(f->devices), step);
            break;
        }
        run_guard g(r);
        r->res->faults++;
        if (r->cfg->hang_ns != 0)
            r->last_fault_ns = H()->now_ns();
    }
    if (net_on)
        fault_call(r, "network faults off", f->net_faults(f->arg, nullptr));
    for (unsigned i = 0; i < f->devices; i++)
        if (r->device_lost[i])
            restore(r, i);
    complete(&r->faults_done);
    return 0;
}

/* ---- the final sweep ---------------------------------------------------------------- */

/* Every name and every byte of the tree against the model (every task
 * has ended: the model holds still); false after a failure. */
bool sweep(whole_run *r, whole_task *t, ino_t_ dir, const std::string &rel)
{
    auto failed = [&](const std::string &what, const std::string &expected, const std::string &got) {
        run_guard g(r);
        t->what = what;
        mismatch(t, expected, got);
        return false;
    };
    const orv_sim_whole_node &d = r->model.nodes.at(dir);
    std::set<std::string> want, got;
    for (const auto &e : d.entries)
        want.insert(e.first);
    long rc = list_dir(r->root + "/" + rel, &got, r->model.hidden_open_unlinks);
    if (rc != 0 || got != want)
        return failed("readdir " + rel, joined(want), rc != 0 ? errname(rc) : joined(got));
    for (const auto &e : d.entries) {
        std::string path = rel.empty() ? e.first : rel + "/" + e.first;
        std::string abs = r->root + "/" + path;
        const orv_sim_whole_node &n = r->model.nodes.at(e.second);
        if (r->cfg->verbose)
            fprintf(stderr, "whole: sweep %s\n", path.c_str());
        if (n.dir) {
            if (!sweep(r, t, e.second, path))
                return false;
            continue;
        }
        struct stat st;
        rc = sys_newstat(abs.c_str(), &st);
        /* a file whose loss was reported: its size is what storage kept */
        const bool size_ok = n.size_unknown || n.unknown || (rc == 0 && (uint64_t)st.st_size == n.bytes.size());
        if (rc != 0 || !size_ok || st.st_nlink != n.nlink)
            return failed("stat " + path,
                          "size " + std::to_string(n.bytes.size()) + " links " + std::to_string(n.nlink),
                          rc != 0 ? errname(rc)
                                  : "size " + std::to_string(st.st_size) + " links " + std::to_string(st.st_nlink) +
                                        orv_sim_whole_model::size_lost(n.bytes.size(), (uint64_t)st.st_size));
        if (n.unknown) {
            r->res->unchecked++;
            continue;
        }
        long fd = sys_open(abs.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return failed("open " + path, "a descriptor", errname(fd));
        bool same = true;
        for (uint64_t off = 0; same && off <= n.bytes.size(); off += MAX_IO) {
            t->buf.assign(MAX_IO, '\0');
            rc = sys_pread64((unsigned)fd, t->buf.data(), MAX_IO, (loff_t)off);
            run_guard g(r);
            t->what = "read " + path + " off " + std::to_string(off) + " len " + std::to_string(MAX_IO);
            r->res->calls++;
            std::string want = off < n.bytes.size() ? n.bytes.substr(off, MAX_IO) : std::string();
            same = same_bytes(t, off, want, t->buf.data(), rc);
        }
        sys_close((unsigned)fd);
        if (!same)
            return false;
    }
    return true;
}

/* Once every fault is undone: each layout takes a new file's bytes, keeps
 * them through a sync and a dropped page cache, and reads them back, so a
 * run whose files all went unchecked (more devices lost than their
 * layouts tolerate) still checks bytes of every layout; false after a
 * failure. The file ("whole.final", a name the workload never draws) goes
 * again. */
bool final_files(whole_run *r, whole_task *t)
{
    const size_t len = 2 * STRIPE + 1234;
    t->buf.assign(len, '\0');
    for (const std::string &dir : r->dirs) {
        const std::string rel = dir + "/whole.final", abs = r->root + "/" + rel;
        const std::string want = pattern(t, len);
        auto step = [&](const std::string &what, long rc, long expect) {
            run_guard g(r);
            t->what = what + " " + rel;
            r->res->calls++;
            if (rc != expect)
                mismatch(t, errname(expect), errname(rc));
            return rc == expect;
        };
        long fd = sys_open(abs.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        if (!step("open", fd < 0 ? fd : 0, 0))
            return false;
        bool ok = step("write", sys_pwrite64((unsigned)fd, const_cast<char *>(want.data()), len, 0), (long)len) &&
                  step("fsync", sys_fsync((unsigned)fd), 0);
        if (!step("close", sys_close((unsigned)fd), 0) || !ok)
            return false;
        orv_sim_drop_page_caches(); /* the read below goes to the devices */
        fd = sys_open(abs.c_str(), O_RDONLY, 0);
        if (!step("open", fd < 0 ? fd : 0, 0))
            return false;
        const long rc = sys_pread64((unsigned)fd, t->buf.data(), len, 0);
        sys_close((unsigned)fd);
        {
            run_guard g(r);
            t->what = "read " + rel + " off 0 len " + std::to_string(len);
            r->res->calls++;
            if (!same_bytes(t, 0, want, t->buf.data(), rc))
                return false;
        }
        if (!step("unlink", sys_unlink(abs.c_str()), 0))
            return false;
    }
    return true;
}

} // namespace

int orv_sim_whole_run(const orv_sim_whole_config_t *cfg, orv_sim_whole_result_t *res)
{
    *res = orv_sim_whole_result_t{};
    auto *r = new whole_run();
    r->cfg = cfg;
    r->res = res;
    r->root = cfg->root;
    r->max_size = cfg->max_size != 0 ? cfg->max_size : 1280 * 1024;
    r->files = cfg->files != 0 ? cfg->files : 4;
    r->subdirs = cfg->dirs != 0 ? cfg->dirs : 2;
    if (cfg->lost_errors != nullptr)
        for (const int *e = cfg->lost_errors; *e != 0; e++)
            r->lost_errors.push_back(*e);
    else
        r->lost_errors.push_back(EIO);
    std::vector<unsigned> tolerates;
    std::vector<bool> no_spare;
    for (unsigned i = 0; i < cfg->nlayouts; i++) {
        r->dirs.push_back(cfg->layouts[i].dir);
        tolerates.push_back(cfg->layouts[i].tolerates);
        no_spare.push_back(cfg->layouts[i].no_spare);
    }
    r->model.init(r->dirs, tolerates, no_spare);
    r->model.hidden_open_unlinks = cfg->hidden_open_unlinks;
    if (cfg->dir_mirrors != 0)
        r->model.dir_tolerates = cfg->dir_mirrors - 1;
    r->lock = H()->lock_create("whole.model");
    r->cond = H()->cond_create("whole.model");
    unsigned ntasks = cfg->tasks != 0 ? cfg->tasks : 4;
    for (unsigned i = 0; i < ntasks; i++) {
        auto *t = new whole_task();
        t->run = r;
        t->index = i;
        orv_sim_xoshiro_seed(&t->rng, orv_sim_stream_seed(cfg->seed, ("whole.task" + std::to_string(i)).c_str()));
        init_completion(&t->done);
        r->tasks.push_back(t);
    }
    orv_sim_whole_config_t c = *cfg;
    if (c.ops == 0)
        c.ops = 150;
    r->cfg = &c;
    bool faults = cfg->faults != nullptr && cfg->fault_steps > 0;
    if (faults)
        r->device_lost.assign(cfg->faults->devices, false);
    init_completion(&r->faults_done);
    r->tasks_left = (unsigned)r->tasks.size();
    int started = 0;
    for (whole_task *t : r->tasks) {
        if (kernel_thread(task_main, t, 0) < 0) {
            run_guard g(r);
            fail_locked(r, "a task could not start");
            r->tasks_left--;
            complete(&t->done);
        }
        started++;
    }
    if (faults && kernel_thread(fault_main, r, 0) < 0) {
        run_guard g(r);
        fail_locked(r, "the fault task could not start");
        faults = false;
    }
    if (c.hang_ns != 0 && kernel_thread(hang_main, r, 0) < 0) {
        run_guard g(r);
        fail_locked(r, "the hang watch could not start");
    }
    for (whole_task *t : r->tasks)
        wait_for_completion(&t->done);
    if (faults)
        wait_for_completion(&r->faults_done);
    if (res->failure.empty()) {
        whole_task sweeper;
        sweeper.run = r;
        sweeper.index = ntasks;
        sweeper.op = c.ops;
        mm_segment_t old = get_fs();
        set_fs(KERNEL_DS);
        if (sweep(r, &sweeper, orv_sim_whole_model::ROOT, "") && faults)
            final_files(r, &sweeper);
        set_fs(old);
    }
    (void)started;
    int rc = res->failure.empty() ? 0 : -1;
    /* A task's complete may still touch its completion as the waiter
     * leaves: the records stay (their model's bytes go). */
    H()->cond_destroy(r->cond);
    H()->lock_destroy(r->lock);
    r->model.nodes.clear();
    retired().push_back(r);
    return rc;
}
