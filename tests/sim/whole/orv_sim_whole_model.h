/*
 * The whole-system workload's oracle: a file system in memory (names,
 * links, sizes, bytes, byte-range locks, open descriptors) that says what
 * each system call must answer, and the claims that keep the tasks'
 * calls from depending on each other's order (orv_sim_whole_workload.h).
 *
 * Not locked itself: the workload calls it under one lock, and changes a
 * node only under a claim that covers it.
 */
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

typedef uint64_t orv_sim_whole_ino_t;

#define ORV_SIM_WHOLE_EOF UINT64_MAX

/* A byte-range lock: [start, end] (end ORV_SIM_WHOLE_EOF: to the end of
 * the file), of one owner (a task), F_RDLCK or F_WRLCK. */
typedef struct orv_sim_whole_lock_s {
    unsigned owner;
    uint64_t start, end;
    short type;
} orv_sim_whole_lock_t;

struct orv_sim_whole_node {
    bool dir = false;
    unsigned layout = 0; /* the layout it was made with */
    unsigned nlink = 1;
    unsigned open = 0;     /* descriptors on it */
    /* Kept open past its unlink under a hidden name in this directory
     * (0: none; see hidden_open_unlinks). */
    orv_sim_whole_ino_t hidden_in = 0;
    unsigned hidden = 0; /* a directory's hidden names */
    bool unknown = false;  /* its bytes are no longer checked */
    bool dirty = false;    /* written since its last fsync: a refused write-back drops those bytes */
    /* The writes it answered: an fsync covers those answered before it
     * began, not one answered while it was on its way. */
    unsigned writes = 0;
    /* The bytes written since its last fsync lie in [dirty_start,
     * dirty_end) (while dirty): where a lost write-back's bytes were. */
    uint64_t dirty_start = 0, dirty_end = 0;
    /* A refused write-back's error, which the file system keeps for the
     * file (its writes, fsyncs and closes answer it) until its last close
     * (one that no open overlapped): no truncation or restored device
     * ends it. */
    bool latched = false;
    /* Its last close answered a refused write-back: the length it held
     * may have been dropped with the pages, so its size is the one the
     * file system gives next (a truncation sets it again). */
    bool size_unknown = false;
    std::string bytes;     /* a file's */
    std::map<std::string, orv_sim_whole_ino_t> entries; /* a directory's */
    orv_sim_whole_ino_t parent = 0;                     /* a directory's */
    std::vector<orv_sim_whole_lock_t> locks;
};

/* What an operation claims: a name of a directory ("" with wildcard: every
 * name, its listing), a file's bytes [start, end) (end EOF: and its size),
 * its links, its lock table; or only marks an open of a file on its way
 * (OPENING, shared by every open: it waits for nothing). */
typedef enum orv_sim_whole_claim_kind_e {
    ORV_SIM_WHOLE_CLAIM_NAME,
    ORV_SIM_WHOLE_CLAIM_BYTES,
    ORV_SIM_WHOLE_CLAIM_LINKS,
    ORV_SIM_WHOLE_CLAIM_LOCKS,
    ORV_SIM_WHOLE_CLAIM_OPENING,
} orv_sim_whole_claim_kind_t;

struct orv_sim_whole_claim {
    orv_sim_whole_claim_kind_t kind;
    orv_sim_whole_ino_t ino;
    std::string name;      /* NAME; empty: every name */
    uint64_t start = 0, end = 0; /* BYTES */
    bool excl = false;
};

/* Whether two claims may not be held at once. */
bool orv_sim_whole_claims_conflict(const orv_sim_whole_claim &a, const orv_sim_whole_claim &b);

/* A path of the tree resolved: its directory and last name. */
struct orv_sim_whole_where {
    int err = 0;                  /* -ENOENT, -ENOTDIR when the parent is not there */
    orv_sim_whole_ino_t dir = 0;  /* the parent */
    std::string name;
    orv_sim_whole_ino_t ino = 0;  /* 0: no such name */
};

struct orv_sim_whole_model {
    std::map<orv_sim_whole_ino_t, orv_sim_whole_node> nodes;
    orv_sim_whole_ino_t next_ino = 2;
    static constexpr orv_sim_whole_ino_t ROOT = 1;
    /* Per layout: what it tolerates, whether it is broken now. */
    std::vector<unsigned> tolerates;
    std::vector<bool> broken;
    /* Per layout: its files have a component on every device, so a lost
     * device leaves them degraded with nowhere to rebuild on; whether
     * their writes are refused now (a write is never made to a degraded
     * object: the file system answers -EIO once it gave up on a new map). */
    std::vector<bool> no_spare;
    std::vector<bool> refusing;
    /* Per layout: how many times it began refusing or broke, so an
     * operation can tell whether that happened while it was on its way
     * (the devices may be back before it ends). */
    std::vector<unsigned> refusals;
    /* The devices the directories themselves may lose (UINT_MAX: not
     * modelled), and whether more are lost now: a listing, or a name
     * change that reads or writes a directory's object, may then fail
     * with a lost device's error. */
    unsigned dir_tolerates = UINT32_MAX;
    bool dirs_broken = false;
    /* Unlinking an open file renames it to a hidden name of its directory
     * until its last close: it keeps its link count, and the directory is
     * not empty, till then (orvfs); else the POSIX count drops at once. */
    bool hidden_open_unlinks = false;

    /* The root and one directory per layout. */
    void init(const std::vector<std::string> &layout_dirs, const std::vector<unsigned> &layout_tolerates,
              const std::vector<bool> &layout_no_spare = {});
    /* Resolves "a/b/c" (relative to root), adding the claims the walk
     * needs: a shared claim of each name passed (final one: excl as
     * asked). */
    orv_sim_whole_where resolve(const std::string &path, bool excl, std::vector<orv_sim_whole_claim> *claims) const;
    orv_sim_whole_node *node(orv_sim_whole_ino_t ino);
    /* The claims of a file's bytes [off, off + len) as a read (shared) or
     * a change (excl) sees them: to the end when the range reaches the
     * size (or is empty: a new size at off), where the size itself is
     * what is read or changed. */
    orv_sim_whole_claim bytes_claim(orv_sim_whole_ino_t ino, uint64_t off, uint64_t len, bool excl);

    /* Changes, once the file system answered as predicted. */
    orv_sim_whole_ino_t make(orv_sim_whole_ino_t dir, const std::string &name, bool is_dir);
    void unlink(orv_sim_whole_ino_t dir, const std::string &name); /* a file's or an empty directory's */
    /* A directory holds no name, hidden ones included. */
    bool empty(orv_sim_whole_ino_t dir) const;
    void rename(const orv_sim_whole_where &from, const orv_sim_whole_where &to);
    void link(orv_sim_whole_ino_t ino, orv_sim_whole_ino_t dir, const std::string &name);
    void write(orv_sim_whole_ino_t ino, uint64_t off, const std::string &bytes);
    void truncate(orv_sim_whole_ino_t ino, uint64_t size);
    /* Another client gave the file size bytes: a truncate, but a break
     * that finds data of this client waiting to be written keeps it, with
     * its length (the local data and length win; its write-back comes
     * after the change), so a file open with writes since its last fsync
     * goes unchecked from then on. */
    void other_truncate(orv_sim_whole_ino_t ino, uint64_t size);
    /* A descriptor closed: the owner's locks on the node go (POSIX). With
     * an open of it on its way (opening), which the file system may have
     * counted first, the close may not have been its last. */
    void close(orv_sim_whole_ino_t ino, unsigned owner, bool opening = false);
    /* Drops a node nothing names or holds open any more. */
    void forget_if_gone(orv_sim_whole_ino_t ino);

    /* Locks: the conflicting ones for a request (F_RDLCK, F_WRLCK), and a
     * granted request (F_UNLCK too) merged into the owner's locks. */
    std::vector<orv_sim_whole_lock_t> lock_conflicts(orv_sim_whole_ino_t ino, const orv_sim_whole_lock_t &req);
    void lock_set(orv_sim_whole_ino_t ino, const orv_sim_whole_lock_t &req);

    /* The devices lost now: every layout that tolerates fewer breaks (its
     * files' bytes are no longer checked), one that tolerates as many is
     * whole again (its new files are checked). */
    void devices_lost(unsigned lost);
    /* Whether a write-back of the node may fail with a lost device's
     * error: its bytes are unknown, an error is latched, or its layout
     * refuses writes now. */
    bool may_refuse(orv_sim_whole_ino_t ino) const;
    /* The file's layout's count of refusals (compare the claim's and the
     * end's). */
    unsigned refusals_of(orv_sim_whole_ino_t ino) const;
    /* Whether writing back what waits of the node may fail so: its bytes
     * are unknown, or some wait and its layout refuses writes now. */
    bool may_refuse_write_back(orv_sim_whole_ino_t ino) const;
    /* A write-back failed as may_refuse allowed: its bytes go unchecked,
     * and its error stays latched until the file's last close. */
    void refused(orv_sim_whole_ino_t ino);
    /* Whether a stat of the node that answered size got, claimed when the
     * node held claimed_size and was unknown or not (claimed_unknown),
     * reports storage's size rather than the model's: a write-back that
     * reported its loss, or a size that differs while the bytes are
     * unknown, at the claim or since (a device lost while the stat was on
     * its way). */
    bool stat_size_from_storage(orv_sim_whole_ino_t ino, uint64_t claimed_size, bool claimed_unknown,
                                uint64_t got) const;
    /* The node's count of writes answered (at an fsync's claim). */
    unsigned writes_of(orv_sim_whole_ino_t ino) const;
    /* An fsync claimed when the node had answered writes_begun writes
     * succeeded: what was written before it began is on storage. It claims
     * nothing a write does, so a write answered since may have reached the
     * cache after its write-back: then the node still waits to be written. */
    void synced(orv_sim_whole_ino_t ino, unsigned writes_begun);
    /* An fsync with no write on its way succeeded: nothing waits. */
    void synced(orv_sim_whole_ino_t ino) { synced(ino, writes_of(ino)); }
    /* Where the node's write-back would land, for a failure that lost it:
     * "the write-back of off N len M" ("" when nothing waits). */
    std::string unsynced(orv_sim_whole_ino_t ino) const;
    /* Where a size check's shorter file lost its tail, for its failure:
     * ": bytes from off N lost" ("" when it is not shorter). */
    static std::string size_lost(uint64_t want, uint64_t got);
};
