/*
 * Credentials that a user-space caller hands to the credentials cache in
 * place of a task's: a uid with up to 33 group ids, or a platform handle
 * naming credentials built before (its id and hash, and a use count that
 * the caller's release lowers atomically). The hooks here hash and compare
 * such credentials with the cache's entries and list an entry's
 * identities; they touch only their arguments.
 */
#pragma once

#include <atomic>

#include "common/orv_identity.h"
#include "sec/ucreds/orv_sec_ucreds.h"

/* Group ids that take part in hashing, comparing and copying. */
inline constexpr orv_uint32_t ORV_SYS_SEC_UCREDS_LOCAL_GROUPS = 33;

typedef struct orv_sys_sec_ucreds_handle_s {
    void *link;
    orv_uint32_t id;
    orv_uint32_t hash;
    std::atomic<orv_uint32_t> use_count;
} orv_sys_sec_ucreds_handle_t;

typedef struct orv_sys_sec_ucreds_local_s {
    orv_uint32_t uid;
    orv_uint16_t ngroups; /* given; only the first 33 are used */
    orv_uint32_t groups[ORV_SYS_SEC_UCREDS_LOCAL_GROUPS];
    orv_sys_sec_ucreds_handle_t *handle; /* null: none */
} orv_sys_sec_ucreds_local_t;

/* With a handle its hash; otherwise h = rotl(h, 4) ^ gid over the first
 * min(ngroups, 33) groups from 0, then h ^ uid. 0. */
orv_status_t orv_sys_sec_ucreds_local_ucreds_hash(const orv_sys_sec_ucreds_local_t *local, orv_uint32_t *hash);
/* 0 when the entry is the one local names, else 28: with a handle the
 * entry's identity is of type 2 and its id the handle's; without one its
 * identity is a unix uid and the compare finds them equal. */
orv_status_t orv_sys_sec_ucreds_matchfunc(const orv_sys_sec_ucreds_local_t *local, const orv_sec_ucreds_t *entry);
/* *order -1, 0 or 1 (1: local is greater) over uid, group count and group
 * ids in turn; -1 for an entry that is no unix uid with a unix (or empty)
 * group list. 0. */
orv_status_t orv_sys_sec_ucreds_compare(const orv_sec_ucreds_t *entry, const orv_sys_sec_ucreds_local_t *local,
                                        int *order);
/* The entry's identity, then one per group (type 4 gids of a unix list,
 * copies of an identity list): 0 with *count the number written, or 7
 * with only the first written when *count has no room for them all. */
orv_status_t orv_sys_sec_ucreds_get_identities(const orv_sec_ucreds_t *entry, orv_uint32_t *count,
                                               orv_identity_t *identities);
orv_status_t orv_sys_sec_ucreds_handle_set(orv_sys_sec_ucreds_local_t *local, orv_sys_sec_ucreds_handle_t *handle);
int orv_sys_sec_ucreds_handle_present(const orv_sys_sec_ucreds_local_t *local);
/* Lowers a stored handle's use count once and forgets it; 0. */
orv_status_t orv_sys_sec_ucreds_handle_release(orv_sys_sec_ucreds_local_t *local);
/* The same for a stored handle, which it returns. */
orv_sys_sec_ucreds_handle_t *orv_sys_sec_ucreds_handle_detach(orv_sys_sec_ucreds_local_t *local);
