/* The whole-system workload's model file system (orv_sim_whole_model.h). */
#include "tests/sim/whole/orv_sim_whole_model.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>

// Predicts file system answers from a map of nodes and decides which operations may overlap. An
// operation resolves its path, which gathers name claims, adds byte claims, and applies its change
// here once the real call has answered. Names, link counts and open counts together decide how
// long a node lives. Lost devices mark files as unknown or latched, and the later checks consult
// those marks to tell an allowed refusal or size from a real mismatch.
bool orv_sim_whole_claims_conflict(const orv_sim_whole_claim &a, const orv_sim_whole_claim &b)
{
    // Two shared claims pass here, so readers of one name or range never wait for each other; one
    // exclusive side is enough to go on.
    if (a.kind != b.kind || a.ino != b.ino || (!a.excl && !b.excl))
        return false;
    switch (a.kind) {
    case ORV_SIM_WHOLE_CLAIM_NAME:
        // An empty name stands for the whole listing, so it meets a claim on any name of the same
        // directory.
        return a.name.empty() || b.name.empty() || a.name == b.name;
    case ORV_SIM_WHOLE_CLAIM_BYTES:
        // Ends are exclusive: [0, 10) and [10, 20) may be held together.
        return a.start < b.end && b.start < a.end;
    default:
        return true;
    }
}

void orv_sim_whole_model::init(const std::vector<std::string> &layout_dirs,
                               const std::vector<unsigned> &layout_tolerates,
                               const std::vector<bool> &layout_no_spare)
{
    nodes.clear();
    next_ino = ROOT + 1;
    orv_sim_whole_node &root = nodes[ROOT];
    root.dir = true;
    root.nlink = 2;
    // The root is its own parent, so a climb through parents ends at a node that names itself.
    root.parent = ROOT;
    tolerates = layout_tolerates;
    broken.assign(layout_dirs.size(), false);
    no_spare = layout_no_spare;
    // A shorter or omitted list counts as false for the remaining layouts, which keeps every
    // per-layout vector indexable by the same number.
    no_spare.resize(layout_dirs.size(), false);
    refusing.assign(layout_dirs.size(), false);
    refusals.assign(layout_dirs.size(), 0);
    for (size_t i = 0; i < layout_dirs.size(); i++) {
        orv_sim_whole_ino_t d = make(ROOT, layout_dirs[i], true);
        // make copied the root's layout, so it is replaced here; whatever is created below then
        // inherits the right number.
        nodes[d].layout = (unsigned)i;
    }
}

orv_sim_whole_node *orv_sim_whole_model::node(orv_sim_whole_ino_t ino)
{
    auto it = nodes.find(ino);
    return it == nodes.end() ? nullptr : &it->second;
}

// A name is claimed before it is looked up, so an answer of "no such name" is covered by a claim
// as well. A missing last name is no error: err stays 0 and ino is 0, which is what a create
// needs.
orv_sim_whole_where orv_sim_whole_model::resolve(const std::string &path, bool excl,
                                                 std::vector<orv_sim_whole_claim> *claims) const
{
    orv_sim_whole_where w;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        // Empty pieces are dropped, so "a//b/" resolves like "a/b".
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    orv_sim_whole_ino_t dir = ROOT;
    for (size_t i = 0; i < parts.size(); i++) {
        bool last = i + 1 == parts.size();
        /* the root's names (the layout directories) never change */
        if (claims != nullptr && (dir != ROOT || last))
            claims->push_back({ORV_SIM_WHOLE_CLAIM_NAME, dir, parts[i], 0, 0, last && excl});
        const orv_sim_whole_node &d = nodes.at(dir);
        auto e = d.entries.find(parts[i]);
        orv_sim_whole_ino_t ino = e == d.entries.end() ? 0 : e->second;
        if (last) {
            w.dir = dir;
            w.name = parts[i];
            w.ino = ino;
            return w;
        }
        if (ino == 0) {
            w.err = -ENOENT;
            return w;
        }
        if (!nodes.at(ino).dir) {
            w.err = -ENOTDIR;
            return w;
        }
        dir = ino;
    }
    // A path with no parts is the root itself, with an empty name and no claim added.
    w.dir = ROOT;
    w.ino = ROOT;
    return w;
}

// With a size of 100, a read of 20 bytes at 10 claims [10, 30), while 10 bytes at 90 claim from 90
// to the end. A write at 150 claims from 100, since the hole between is filled too.
orv_sim_whole_claim orv_sim_whole_model::bytes_claim(orv_sim_whole_ino_t ino, uint64_t off, uint64_t len, bool excl)
{
    uint64_t size = nodes.at(ino).bytes.size();
    orv_sim_whole_claim c{ORV_SIM_WHOLE_CLAIM_BYTES, ino, "", off, off + len, excl};
    if (len == 0 || off + len >= size) {
        /* the answer (a short read) or the change (a new size, the zeros
         * of a hole) reaches the size */
        c.start = std::min(off, size);
        c.end = ORV_SIM_WHOLE_EOF;
    }
    return c;
}

// The name must be free: an entry already there would be replaced without its node's link count
// falling.
orv_sim_whole_ino_t orv_sim_whole_model::make(orv_sim_whole_ino_t dir, const std::string &name, bool is_dir)
{
    orv_sim_whole_ino_t ino = next_ino++;
    orv_sim_whole_node &parent = nodes.at(dir);
    orv_sim_whole_node n;
    n.dir = is_dir;
    n.nlink = is_dir ? 2 : 1;
    n.parent = dir;
    n.layout = parent.layout;
    // A file born in a broken layout is unchecked from the start.
    n.unknown = !is_dir && dir != ROOT && broken[parent.layout];
    parent.entries[name] = ino;
    if (is_dir)
        parent.nlink++;
    nodes[ino] = n;
    return ino;
}

void orv_sim_whole_model::forget_if_gone(orv_sim_whole_ino_t ino)
{
    orv_sim_whole_node *n = node(ino);
    if (n != nullptr && n->nlink == 0 && n->open == 0)
        nodes.erase(ino);
}

void orv_sim_whole_model::unlink(orv_sim_whole_ino_t dir, const std::string &name)
{
    orv_sim_whole_node &parent = nodes.at(dir);
    orv_sim_whole_ino_t ino = parent.entries.at(name);
    parent.entries.erase(name);
    orv_sim_whole_node &n = nodes.at(ino);
    if (n.dir) {
        // Both of a directory's own links go at once, and the parent loses the one the child held
        // on it.
        n.nlink = 0;
        parent.nlink--;
    } else if (hidden_open_unlinks && n.open > 0 && n.hidden_in == 0) {
        // A file is hidden at most once. With two names and a descriptor open, the first unlink
        // keeps the count at 2, the second lowers it to 1, and the last close takes it to 0.
        n.hidden_in = dir; /* the name moves, the link stays */
        parent.hidden++;
    } else {
        n.nlink--;
    }
    // This may erase the node, so the reference to it must not be used afterwards.
    forget_if_gone(ino);
}

bool orv_sim_whole_model::empty(orv_sim_whole_ino_t dir) const
{
    const orv_sim_whole_node &d = nodes.at(dir);
    return d.entries.empty() && d.hidden == 0;
}

void orv_sim_whole_model::rename(const orv_sim_whole_where &from, const orv_sim_whole_where &to)
{
    if (from.ino == to.ino)
        return; /* two names of one file: nothing happens */
    // The replaced target goes before the new entry is stored; in the other order this would
    // remove the name just moved.
    if (to.ino != 0)
        unlink(to.dir, to.name);
    orv_sim_whole_node &src = nodes.at(from.dir);
    src.entries.erase(from.name);
    nodes.at(to.dir).entries[to.name] = from.ino;
    orv_sim_whole_node &n = nodes.at(from.ino);
    // Only a directory moving to another parent shifts a link between the two. The node keeps its
    // layout wherever it goes.
    if (n.dir && from.dir != to.dir) {
        src.nlink--;
        nodes.at(to.dir).nlink++;
        n.parent = to.dir;
    }
}

void orv_sim_whole_model::link(orv_sim_whole_ino_t ino, orv_sim_whole_ino_t dir, const std::string &name)
{
    nodes.at(dir).entries[name] = ino;
    nodes.at(ino).nlink++;
}

void orv_sim_whole_model::write(orv_sim_whole_ino_t ino, uint64_t off, const std::string &bytes)
{
    orv_sim_whole_node &n = nodes.at(ino);
    const uint64_t end = off + bytes.size();
    // Both bounds read the old dirty flag, so it is set after them. A write of [50, 60) onto
    // waiting [100, 200) gives [50, 200), the gap included.
    n.dirty_start = n.dirty ? std::min(n.dirty_start, off) : off;
    n.dirty_end = n.dirty ? std::max(n.dirty_end, end) : end;
    n.dirty = true;
    n.writes++;
    if (refusing[n.layout] || broken[n.layout])
        n.unknown = n.latched = true; /* its write-back will likely be refused */
    std::string &b = n.bytes;
    if (b.size() < off + bytes.size())
        b.resize(off + bytes.size(), '\0');
    b.replace(off, bytes.size(), bytes);
}

void orv_sim_whole_model::truncate(orv_sim_whole_ino_t ino, uint64_t size)
{
    orv_sim_whole_node &n = nodes.at(ino);
    n.bytes.resize(size, '\0');
    n.size_unknown = false;
    // An empty file has no byte that could differ, so checking resumes unless the layout is still
    // broken. A latched error is left alone.
    if (size == 0 && !broken[n.layout])
        n.unknown = false; /* nothing left to doubt */
}

void orv_sim_whole_model::other_truncate(orv_sim_whole_ino_t ino, uint64_t size)
{
    orv_sim_whole_node &n = nodes.at(ino);
    const bool waiting = n.dirty && n.open > 0;
    truncate(ino, size);
    // Set after the truncation, which for size 0 would have cleared the mark again.
    if (waiting)
        n.unknown = true;
}

void orv_sim_whole_model::close(orv_sim_whole_ino_t ino, unsigned owner, bool opening)
{
    orv_sim_whole_node &n = nodes.at(ino);
    n.open--;
    if (n.open == 0 && !opening)
        n.latched = false; /* the last close answers and clears the latched error */
    if (n.open == 0 && n.hidden_in != 0) {
        // The directory is still there, because empty counts its hidden names and so keeps it from
        // being removed.
        nodes.at(n.hidden_in).hidden--; /* the hidden name goes with the last close */
        n.hidden_in = 0;
        n.nlink--;
    }
    auto &l = n.locks;
    // All of the owner's locks go, even if it holds other descriptors on the file.
    l.erase(std::remove_if(l.begin(), l.end(), [&](const orv_sim_whole_lock_t &x) { return x.owner == owner; }),
            l.end());
    forget_if_gone(ino);
}

std::vector<orv_sim_whole_lock_t> orv_sim_whole_model::lock_conflicts(orv_sim_whole_ino_t ino,
                                                                     const orv_sim_whole_lock_t &req)
{
    std::vector<orv_sim_whole_lock_t> out;
    if (req.type == F_UNLCK)
        return out;
    // Lock ends are inclusive, unlike those of claims: [0, 9] and [10, 19] do not meet. An owner
    // never conflicts with itself.
    for (const auto &l : nodes.at(ino).locks)
        if (l.owner != req.owner && l.start <= req.end && req.start <= l.end &&
            (l.type == F_WRLCK || req.type == F_WRLCK))
            out.push_back(l);
    return out;
}

// Other owners' locks are kept as they are, so conflicts must be ruled out first with
// lock_conflicts. A write lock on [40, 59] inside the owner's read lock [0, 99] leaves read [0,
// 39], write [40, 59] and read [60, 99]; an unlock leaves just the two outer pieces.
void orv_sim_whole_model::lock_set(orv_sim_whole_ino_t ino, const orv_sim_whole_lock_t &req)
{
    /* The owner's locks are painted over the range, then neighbours of
     * one type merge, as the kernel keeps them. */
    std::vector<orv_sim_whole_lock_t> mine, others;
    for (const auto &l : nodes.at(ino).locks)
        (l.owner == req.owner ? mine : others).push_back(l);
    std::vector<orv_sim_whole_lock_t> painted;
    for (const auto &l : mine) {
        if (l.end < req.start || l.start > req.end) {
            painted.push_back(l);
            continue;
        }
        if (l.start < req.start)
            painted.push_back({l.owner, l.start, req.start - 1, l.type});
        if (req.end != ORV_SIM_WHOLE_EOF && l.end > req.end)
            painted.push_back({l.owner, req.end + 1, l.end, l.type});
    }
    if (req.type != F_UNLCK)
        painted.push_back(req);
    // Merging compares each piece with the previous one alone, so the pieces must be in order of
    // start.
    std::sort(painted.begin(), painted.end(),
              [](const orv_sim_whole_lock_t &a, const orv_sim_whole_lock_t &b) { return a.start < b.start; });
    std::vector<orv_sim_whole_lock_t> merged;
    for (const auto &l : painted) {
        // The end is tested against EOF first, since adding 1 to it would wrap to 0. Touching
        // pieces of one type join: [0, 9] and [10, 19] become [0, 19].
        if (!merged.empty() && merged.back().type == l.type && merged.back().end != ORV_SIM_WHOLE_EOF &&
            merged.back().end + 1 >= l.start) {
            merged.back().end = std::max(merged.back().end, l.end);
            continue;
        }
        merged.push_back(l);
    }
    others.insert(others.end(), merged.begin(), merged.end());
    nodes.at(ino).locks = others;
}

// Files are marked only when a layout enters a state, and the marks outlast the devices' return.
// For a layout that tolerates 2 and has no spare, losses of 1, 3 and 1 in turn count three
// refusals: it refuses, breaks, then refuses anew.
void orv_sim_whole_model::devices_lost(unsigned lost)
{
    for (size_t i = 0; i < broken.size(); i++) {
        bool now = lost > tolerates[i];
        if (now && !broken[i]) {
            refusals[i]++;
            /* what waits to be written back may be refused, its error
             * latched past a truncation and the devices' return */
            for (auto &kv : nodes)
                if (!kv.second.dir && kv.second.layout == i) {
                    kv.second.unknown = true;
                    kv.second.latched = kv.second.latched || kv.second.dirty;
                }
        }
        broken[i] = now;
        // Refusing and broken exclude each other: this is the degraded state, with some devices
        // lost but no more than tolerated.
        const bool refuse = !now && lost > 0 && no_spare[i];
        if (refuse && !refusing[i]) {
            refusals[i]++;
            /* what waits to be written back may be dropped */
            for (auto &kv : nodes)
                if (!kv.second.dir && kv.second.layout == i && kv.second.dirty)
                    kv.second.unknown = kv.second.latched = true;
        }
        refusing[i] = refuse;
    }
    dirs_broken = lost > dir_tolerates;
}

bool orv_sim_whole_model::may_refuse(orv_sim_whole_ino_t ino) const
{
    const orv_sim_whole_node &n = nodes.at(ino);
    return n.unknown || n.latched || refusing[n.layout];
}

unsigned orv_sim_whole_model::refusals_of(orv_sim_whole_ino_t ino) const
{
    return refusals[nodes.at(ino).layout];
}

// Narrower than may_refuse: a layout that refuses writes matters here only if the node has bytes
// waiting.
bool orv_sim_whole_model::may_refuse_write_back(orv_sim_whole_ino_t ino) const
{
    const orv_sim_whole_node &n = nodes.at(ino);
    return n.unknown || n.latched || (n.dirty && refusing[n.layout]);
}

void orv_sim_whole_model::refused(orv_sim_whole_ino_t ino)
{
    /* A file its last close forgot leaves no byte to check. */
    auto it = nodes.find(ino);
    if (it != nodes.end())
        it->second.unknown = it->second.latched = true;
}

bool orv_sim_whole_model::stat_size_from_storage(orv_sim_whole_ino_t ino, uint64_t claimed_size,
                                                 bool claimed_unknown, uint64_t got) const
{
    const auto it = nodes.find(ino);
    if (it == nodes.end())
        return false;
    /* A device lost while the stat was on its way may have had a
     * write-back refused meanwhile, its pages dropped with the length they
     * gave (the file is as long as storage holds it), as for a read. */
    const orv_sim_whole_node &n = it->second;
    // If 4096 was claimed and 1000 came back, storage's size is accepted only if the bytes were
    // unknown at the claim or are now; otherwise the difference counts against the file system.
    return n.size_unknown || (got != claimed_size && (claimed_unknown || n.unknown));
}

unsigned orv_sim_whole_model::writes_of(orv_sim_whole_ino_t ino) const { return nodes.at(ino).writes; }

void orv_sim_whole_model::synced(orv_sim_whole_ino_t ino, unsigned writes_begun)
{
    orv_sim_whole_node &n = nodes.at(ino);
    // If the fsync began at 3 writes and a fourth was answered meanwhile, the counts differ and
    // the node stays dirty with its whole range.
    if (n.writes == writes_begun)
        n.dirty = false;
}

std::string orv_sim_whole_model::unsynced(orv_sim_whole_ino_t ino) const
{
    const auto it = nodes.find(ino);
    if (it == nodes.end() || !it->second.dirty)
        return "";
    const orv_sim_whole_node &n = it->second;
    /* a truncation since cut what waits */
    const uint64_t end = std::min<uint64_t>(n.dirty_end, n.bytes.size());
    // Clamping the start as well keeps the length from wrapping below zero: waiting [100, 200) cut
    // to size 150 reports off 100 len 50, and cut to 50 reports off 50 len 0.
    const uint64_t start = std::min(n.dirty_start, end);
    return "the write-back of off " + std::to_string(start) + " len " + std::to_string(end - start);
}

std::string orv_sim_whole_model::size_lost(uint64_t want, uint64_t got)
{
    // Wanting 100 and getting 60 names offset 60, the first byte missing.
    return got < want ? ": bytes from off " + std::to_string(got) + " lost" : "";
}
