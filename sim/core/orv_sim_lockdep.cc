/* The learnt lock order (see the header). */
#include "sim/core/orv_sim_lockdep.h"

#include <cstdio>
#include <deque>

#include "orv_sim_lock_order.h"

namespace orv_sim {

namespace {

std::string site_text(lockdep_site s)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s:%d", s.file ? s.file : "?", s.line);
    return buf;
}

} // namespace

const std::vector<std::string> &lockdep_documented_order()
{
    static const std::vector<std::string> order = [] {
        std::vector<std::string> v;
        for (const char *n : {ORV_SIM_LOCK_ORDER})
            v.emplace_back(n);
        return v;
    }();
    return order;
}

lockdep::lockdep(const std::vector<std::string> &order)
{
    for (const auto &n : order) {
        int cls = class_of(n.c_str(), 0);
        rank_[cls] = static_cast<int>(&n - order.data());
    }
}

int lockdep::class_of(const char *name, uint64_t lock_id)
{
    std::string key;
    if (name == nullptr) {
        key = "lock#" + std::to_string(lock_id);
    } else {
        key = name;
        auto it = by_name_.find(key);
        if (it != by_name_.end())
            return it->second;
    }
    int cls = static_cast<int>(names_.size());
    names_.push_back(key);
    rank_.push_back(-1);
    out_.emplace_back();
    if (name != nullptr)
        by_name_.emplace(std::move(key), cls);
    return cls;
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

bool lockdep::check(const std::vector<lockdep_held> &held, int cls, lockdep_site site, const std::string &who,
                    std::string *report)
{
    for (const auto &h : held) {
        if (h.cls == cls)
            continue;
        const uint64_t key = (static_cast<uint64_t>(h.cls) << 32) | static_cast<uint32_t>(cls);
        if (known_.count(key) != 0)
            continue;
        const std::string now_line = "fiber " + who + " takes '" + names_[cls] + "' at " + site_text(site) +
                                     " while holding '" + names_[h.cls] + "' (taken at " + site_text(h.site) + ")";
        if (rank_[h.cls] >= 0 && rank_[cls] >= 0 && rank_[h.cls] > rank_[cls]) {
            *report = "lock taken against the documented order (docs/ARCHITECTURE.md: '" + names_[cls] +
                      "' before '" + names_[h.cls] + "'):\n  " + now_line + "\n";
            return false;
        }
        std::vector<const edge *> via;
        std::vector<int> from_of;
        if (path(cls, h.cls, &via, &from_of)) {
            *report = "lock order inversion:\n  " + now_line + "\n  but earlier:\n";
            for (size_t i = 0; i < via.size(); i++) {
                const edge *e = via[i];
                *report += "    fiber " + e->who + " took '" + names_[e->to] + "' at " + site_text(e->take) +
                           " while holding '" + names_[from_of[i]] + "' (taken at " + site_text(e->hold) + ")\n";
            }
            return false;
        }
        out_[h.cls].push_back(edge{cls, h.site, site, who});
        known_.insert(key);
    }
    return true;
}

} // namespace orv_sim
