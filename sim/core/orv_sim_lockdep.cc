/* The learnt lock order (see the header). */
#include "sim/core/orv_sim_lockdep.h"

#include <cstdio>
#include <deque>

#include "orv_sim_lock_order.h"

namespace orv_sim {

namespace {

// Learns which lock classes are taken under which and refuses an acquisition that would close a
// cycle. The constructor seeds a directed graph with the documented chains; check then looks at
// each held lock, passes over pairs already known, and searches for a path the other way before it
// adds an edge. Each edge lives in its class's list and as a key in a hash set, so the repeated
// case costs one look-up and the search runs only for a new pair.
std::string site_text(lockdep_site s)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s:%d", s.file ? s.file : "?", s.line);
    return buf;
}

constexpr const char *kDoc = "docs/ARCHITECTURE.md";

} // namespace

const lockdep_order &lockdep_documented_order()
{
    static const lockdep_order order = [] {
        lockdep_order chains;
        /* ORV_SIM_LOCK_ORDER: the names of each chain, each chain ended by
         * a null. */
        static const char *const names[] = {ORV_SIM_LOCK_ORDER nullptr};
        std::vector<std::string> chain;
        for (const char *n : names) {
            // The last null finds an empty chain and adds nothing: a, b, null, c, d, null, null
            // gives {a, b} and {c, d}.
            if (n != nullptr) {
                chain.emplace_back(n);
            } else if (!chain.empty()) {
                chains.push_back(std::move(chain));
                chain.clear();
            }
        }
        return chains;
    }();
    return order;
}

lockdep::lockdep(const lockdep_order &order)
{
    for (const auto &chain : order) {
        for (size_t i = 1; i < chain.size(); i++) {
            const int from = class_of(chain[i - 1].c_str(), 0);
            const int to = class_of(chain[i].c_str(), 0);
            const uint64_t key = (static_cast<uint64_t>(from) << 32) | static_cast<uint32_t>(to);
            if (from == to || known_.has(key))
                continue;
            std::vector<const edge *> via;
            std::vector<int> from_of;
            // If the later name already leads to the earlier one, this link closes a cycle. The
            // first one found is kept for documented_cycle, and the link is added all the same.
            if (documented_cycle_.empty() && path(to, from, &via, &from_of))
                documented_cycle_ = "'" + chain[i - 1] + "' before '" + chain[i] + "', but also '" + chain[i] +
                                    "' before '" + chain[i - 1] + "'";
            add(from, edge{to, true, {nullptr, 0}, {nullptr, 0}, std::string()});
        }
    }
}

// Two calls with a null name give two classes even for the same id, since such keys never enter
// by_name_. The class number indexes names_ and out_, which must grow together.
int lockdep::class_of(const char *name, uint64_t lock_id)
{
    std::string key;
    if (name == nullptr) {
        key = "unnamed lock #" + std::to_string(lock_id);
    } else {
        key = name;
        auto it = by_name_.find(key);
        if (it != by_name_.end())
            return it->second;
    }
    int cls = static_cast<int>(names_.size());
    names_.push_back(key);
    out_.emplace_back();
    if (name != nullptr)
        by_name_.emplace(std::move(key), cls);
    return cls;
}

void lockdep::add(int from, edge e)
{
    known_.insert((static_cast<uint64_t>(from) << 32) | static_cast<uint32_t>(e.to));
    // The size before the push is the index the edge will get. An index stays right when
    // out_[from] reallocates, where a pointer would not.
    if (!e.documented)
        learnt_.emplace_back(from, out_[from].size());
    out_[from].push_back(std::move(e));
}

void lockdep::write_learnt(std::FILE *f) const
{
    for (const auto &[from, i] : learnt_) {
        const edge &e = out_[from][i];
        std::fprintf(f, "'%s' -> '%s'\theld at %s, taken at %s\n", names_[from].c_str(), names_[e.to].c_str(),
                     site_text(e.hold).c_str(), site_text(e.take).c_str());
    }
}

/* Breadth first, so the reported path is a shortest one. */
bool lockdep::path(int from, int to, std::vector<const edge *> *via, std::vector<int> *from_of) const
{
    std::vector<const edge *> reached_by(names_.size(), nullptr);
    std::vector<int> parent(names_.size(), -1);
    std::vector<bool> seen(names_.size(), false);
    std::deque<int> q{from};
    seen[from] = true;
    while (!q.empty()) {
        int c = q.front();
        q.pop_front();
        if (c == to) {
            // Walks back from the goal, putting each edge in front, so both lists read from start
            // to goal. With edges 1->2 and 2->3, path(1, 3) gives from_of {1, 2}. The pointers in
            // via hold only until the next add.
            for (int at = to; at != from; at = parent[at]) {
                via->insert(via->begin(), reached_by[at]);
                from_of->insert(from_of->begin(), parent[at]);
            }
            return true;
        }
        for (const auto &e : out_[c]) {
            if (!seen[e.to]) {
                seen[e.to] = true;
                parent[e.to] = c;
                reached_by[e.to] = &e;
                q.push_back(e.to);
            }
        }
    }
    return false;
}

std::string lockdep::edge_text(int from, const edge &e) const
{
    if (e.documented)
        return std::string(kDoc) + " puts '" + names_[from] + "' before '" + names_[e.to] + "'";
    return "fiber " + e.who + " took '" + names_[e.to] + "' at " + site_text(e.take) + " while holding '" +
           names_[from] + "' (taken at " + site_text(e.hold) + ")";
}

bool lockdep::check(const std::vector<lockdep_held> &held, int cls, lockdep_site site, const std::string &who,
                    std::string *report)
{
    for (const auto &h : held) {
        if (h.cls == cls)
            continue;
        const uint64_t key = (static_cast<uint64_t>(h.cls) << 32) | static_cast<uint32_t>(cls);
        if (known_.has(key))
            continue;
        std::vector<const edge *> via;
        std::vector<int> from_of;
        // Example: B (1) was once taken under A (0), so 0->1 is known. Taking A while holding B
        // finds the path from 0 to 1 and fails; the edge 1->0 is not added. Edges learnt for
        // earlier held locks in this call stay.
        if (path(cls, h.cls, &via, &from_of)) {
            const std::string now_line = "fiber " + who + " takes '" + names_[cls] + "' at " + site_text(site) +
                                         " while holding '" + names_[h.cls] + "' (taken at " + site_text(h.site) +
                                         ")";
            bool all_documented = true;
            for (const edge *e : via)
                all_documented = all_documented && e->documented;
            if (all_documented) {
                *report = "lock taken against the documented order (" + std::string(kDoc) + ": '" + names_[cls] +
                          "' before '" + names_[h.cls] + "'):\n  " + now_line + "\n";
            } else {
                *report = "lock order inversion:\n  " + now_line + "\n  but earlier:\n";
            }
            for (size_t i = 0; i < via.size(); i++)
                *report += "    " + edge_text(from_of[i], *via[i]) + "\n";
            return false;
        }
        // Later sightings of this pair stop at known_, so the edge keeps the sites and fiber of
        // the first.
        add(h.cls, edge{cls, false, h.site, site, who});
    }
    return true;
}

} // namespace orv_sim
