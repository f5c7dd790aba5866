/*
 * The learnt order of locks, by class: every lock taken while others are
 * held adds an edge from each held lock's class to its own, with the two
 * acquisition sites of the first time it was seen. A class is a name: the
 * library names a lock where it creates it (the wrapper's #m), so the locks
 * of every record of one type, made at one site, are one class, as a
 * kernel's lock classes are. A lock created without a name (a static lock
 * used without a creation) is a class of its own.
 *
 * The documented order (docs/ARCHITECTURE.md, the lines "Lock order the
 * simulation checks:") is a set of chains, first taken first; each link is
 * an edge of the graph from the start. A new edge that closes a cycle of
 * learnt and documented edges is an inversion, reported with every edge of
 * the cycle (the sites of the learnt ones). Two locks of one class held
 * together (a pair taken by address order, two records of one type) add no
 * edge. A try-lock that succeeds is held (locks taken under it learn their
 * edge from it) but learns no edge itself: it never waits.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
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

/* The edges known, as (from << 32 | to) keys: open addressing in a table
 * of a power of two, a multiplicative hash. A look-up is at every lock
 * taken under another, once a held lock; a node set's division and
 * pointer chase there were a percent of a seeded run. Key 0 (class 0 to
 * itself) is never an edge, so it marks a free place. */
class lockdep_edge_set {
public:
    bool has(uint64_t key) const
    {
        if (count_ == 0)
            return false;
        const size_t mask = places_.size() - 1;
        for (size_t i = place(key, mask);; i = (i + 1) & mask) {
            if (places_[i] == key)
                return true;
            if (places_[i] == 0)
                return false;
        }
    }
    void insert(uint64_t key)
    {
        if (key == 0 || has(key))
            return;
        if ((count_ + 1) * 2 > places_.size())
            grow();
        put(key);
        count_++;
    }

private:
    static size_t place(uint64_t key, size_t mask)
    {
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> 32) & mask;
    }
    void put(uint64_t key)
    {
        const size_t mask = places_.size() - 1;
        size_t i = place(key, mask);
        while (places_[i] != 0)
            i = (i + 1) & mask;
        places_[i] = key;
    }
    void grow()
    {
        std::vector<uint64_t> old;
        old.swap(places_);
        places_.assign(old.empty() ? 64 : old.size() * 2, 0);
        for (uint64_t k : old)
            if (k != 0)
                put(k);
    }
    std::vector<uint64_t> places_;
    size_t count_ = 0;
};

/* Chains of lock names, each first taken first. */
using lockdep_order = std::vector<std::vector<std::string>>;

class lockdep {
public:
    explicit lockdep(const lockdep_order &order);

    /* The class of a lock named name (null: a class of its own). */
    int class_of(const char *name, uint64_t lock_id);
    const std::string &name(int cls) const { return names_[cls]; }

    /* Whether taking class cls while holding class held adds nothing: the
     * same class, or an edge already learnt. */
    bool known(int held, int cls) const
    {
        return held == cls || known_.has((static_cast<uint64_t>(held) << 32) | static_cast<uint32_t>(cls));
    }
    /* Checks taking lock class cls at site while holding held, by fiber
     * `who`; learns the new edges. false with *report filled on an
     * inversion. */
    bool check(const std::vector<lockdep_held> &held, int cls, lockdep_site site, const std::string &who,
               std::string *report);

    /* Writes every learnt edge, one a line: "earlier -> later <TAB> the two
     * sites", in the order they were learnt. */
    void write_learnt(std::FILE *f) const;

    /* A cycle in the documented order itself ("" when there is none). */
    const std::string &documented_cycle() const { return documented_cycle_; }

private:
    struct edge {
        int to;
        bool documented;
        lockdep_site hold; /* where the earlier lock was taken */
        lockdep_site take; /* where the later one was taken under it */
        std::string who;
    };
    bool path(int from, int to, std::vector<const edge *> *via, std::vector<int> *from_of) const;
    std::string edge_text(int from, const edge &e) const;
    void add(int from, edge e);

    std::unordered_map<std::string, int> by_name_;
    std::vector<std::string> names_;
    std::vector<std::vector<edge>> out_;
    lockdep_edge_set known_;
    std::vector<std::pair<int, size_t>> learnt_; /* (from, index in out_[from]) */
    std::string documented_cycle_;
};

/* The documented order, read from docs/ARCHITECTURE.md at configure time. */
const lockdep_order &lockdep_documented_order();

} // namespace orv_sim
