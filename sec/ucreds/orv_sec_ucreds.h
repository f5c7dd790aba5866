/*
 * The user credentials cache: the RPC security credentials of every user
 * the client acts for, built once per key (the calling task, a unix uid, or
 * an identity with its group identities), shared through counted
 * references and freed only by memory reclaim when unreferenced, or at
 * shutdown.
 *
 * Invariants:
 * - an entry is in the table from its insertion until reclaim or shutdown
 *   removes it; reclaim removes only entries whose count is 0, and takes
 *   the table's write lock, so a reference taken under the read lock keeps
 *   its entry;
 * - no two entries of the table hold the same key: an insert looks again
 *   under the write lock and takes the entry that won instead;
 * - a failed lookup leaves no entry and no credentials behind.
 */
#pragma once

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_identity.h"
#include "common/orv_types.h"
#include "rpc/sec/orv_sec_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* A user-credentials entry (32 bytes). */
typedef struct orv_sec_ucreds_s {
    orv_sec_creds_t *creds;
    orv_uint32_t uniq;                /* from the module's counter, 1 first after start */
    orv_uint32_t hval;                /* the key's hash value */
    std::atomic<orv_uint32_t> refcnt; /* atomic; read by reclaim under the write lock */
    orv_uint32_t pad;
    struct orv_sec_ucreds_s *hash_link;
} orv_sec_ucreds_t;
static_assert(sizeof(orv_sec_ucreds_t) == 32 && offsetof(orv_sec_ucreds_t, hash_link) == 24,
              "orv_sec_ucreds_t layout");

/* Lookup kinds: the key a caller gives. */
typedef orv_uint32_t orv_sec_ucreds_kind_t;
enum : orv_sec_ucreds_kind_t {
    ORV_SEC_UCREDS_KIND_TASK = 4,     /* the calling task; no key */
    ORV_SEC_UCREDS_KIND_UID = 5,      /* key: const orv_uint32_t * */
    ORV_SEC_UCREDS_KIND_IDENTITY = 6, /* key: count identities, the user first, then its groups */
};

/* Supplementary groups the credentials of a task keep (its fs gid comes
 * first, so the vector holds at most 33). */
inline constexpr orv_uint32_t ORV_SEC_UCREDS_MAX_SUPP_GROUPS = 32;
/* Group identities kept for kind 6 (a count above 34 counts as 34). */
inline constexpr orv_uint32_t ORV_SEC_UCREDS_MAX_GROUPS = 33;
/* Bytes that reclaim charges at most per removed entry. */
inline constexpr size_t ORV_SEC_UCREDS_RECLAIM_CHARGE = 32;

/* 0 with a referenced entry in *out, else the status and null: 2 before
 * start, 7 for an unknown kind or a missing key, 5 for memory, or the
 * credentials layer's failure. */
orv_status_t _orv_sec_ucreds_lookup_core(const void *key, orv_sec_ucreds_kind_t kind, orv_uint32_t count,
                                         orv_sec_ucreds_t **out, const char *file, int line);
#define orv_sec_ucreds_lookup_core(key, kind, count, out) \
    _orv_sec_ucreds_lookup_core((key), (kind), (count), (out), ORV_FILE_LINE)
/* Adds a reference to an entry the caller holds one on. Inline, as are
 * drops: each request takes and drops its user's entry. */
static inline void _orv_sec_ucreds_take(orv_sec_ucreds_t *entry, const char *, int)
{
    entry->refcnt.fetch_add(1, std::memory_order_relaxed);
}
#define orv_sec_ucreds_take(e) _orv_sec_ucreds_take((e), ORV_FILE_LINE)
/* Drops the caller's reference and clears its pointer; the entry stays. A
 * drop with no reference left is an assertion failure ("refcnt > 0"). */
static inline void _orv_sec_ucreds_drop(orv_sec_ucreds_t **entry_p, const char *file, int line)
{
    orv_sec_ucreds_t *e = *entry_p;
    *entry_p = nullptr;
    if (e->refcnt.fetch_sub(1, std::memory_order_release) == 0)
        orv_assert_failed("refcnt > 0", nullptr, file, line);
}
#define orv_sec_ucreds_drop(ep) _orv_sec_ucreds_drop((ep), ORV_FILE_LINE)

/* True when the entry's credentials hold a unix gid vector with gid;
 * identity group lists never match. */
orv_bool_t orv_sec_ucreds_is_group_member(const orv_sec_ucreds_t *entry, orv_uint32_t gid);

/* Logs every referenced entry (priority 7, orv_sec_ucreds_log_print as
 * flags), under the write lock. */
void orv_sec_ucreds_dump_cache(void);
/* Reclaim with a byte budget (0: everything): removes unreferenced entries,
 * charging min(budget left, 32) each, until the budget is used. Registered
 * with the memory layer; returns the bytes charged. */
size_t orv_sec_ucreds_mem_reclaim_cb(void *rock, size_t amount_to_reclaim, int ntry);
/* Entries in the table (tests and the dump's callers). */
orv_uint32_t orv_sec_ucreds_count(void);

void orv_sec_ucreds_setup(orv_bool_t is_gateway);
extern orv_bool_t orv_sec_ucreds_is_gateway;
extern int orv_sec_ucreds_log_print;

orv_status_t orv_sec_ucreds_init(void);
void orv_sec_ucreds_shutdown(void);
orv_status_t orv_sec_ucreds_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sec_ucreds_check_initted(void);
void orv_sec_ucreds_shutdown_auto(void *ignored);

