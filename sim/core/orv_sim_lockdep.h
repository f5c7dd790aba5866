/*
 * The learnt order of locks, by name: every lock taken while others are
 * held adds an edge from each held lock's name to its own, with the two
 * acquisition sites of the first time it was seen. A new edge that closes
 * a cycle, or that goes against the documented order (docs/ARCHITECTURE.md,
 * "Lock order the simulation checks"), is an inversion. A lock created
 * without a name is a class of its own. Two locks of one name held together
 * (a pair taken by address order) add no edge.
 */
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orv_sim {

struct lockdep_site {
    const char *file;
    int line;
};

/* A lock the taker holds, with where it was taken. */
struct lockdep_held {
    int cls;
    lockdep_site site;
};

class lockdep {
public:
    /* order: the documented order, first taken first. */
    explicit lockdep(const std::vector<std::string> &order);

    /* The class of a lock named name (null: a class of its own). */
    int class_of(const char *name, uint64_t lock_id);
    const std::string &name(int cls) const { return names_[cls]; }

    /* Checks taking lock class cls at site while holding held, by fiber
     * `who`; learns the new edges. false with *report filled on an
     * inversion. */
    bool check(const std::vector<lockdep_held> &held, int cls, lockdep_site site, const std::string &who,
               std::string *report);

private:
    struct edge {
        int to;
        lockdep_site hold; /* where the earlier lock was taken */
        lockdep_site take; /* where the later one was taken under it */
        std::string who;
    };
    bool path(int from, int to, std::vector<const edge *> *via, std::vector<int> *from_of) const;

    std::unordered_map<std::string, int> by_name_;
    std::vector<std::string> names_;
    std::vector<int> rank_; /* place in the documented order, or -1 */
    std::vector<std::vector<edge>> out_;
    std::unordered_set<uint64_t> known_;
};

/* The documented order, read from docs/ARCHITECTURE.md at configure time. */
const std::vector<std::string> &lockdep_documented_order();

} // namespace orv_sim
