/* The credentials cache's hooks over credentials a user-space caller
 * supplies. */
#include "sec/ucreds/unix/orv_unix_sec_ucreds_local.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "rpc/sec/orv_sec_rpc.h"

namespace {

// Caps the caller's count at 33, the length of the groups array, so that hashing and comparing
// stay inside it: 40 given groups count as 33.
orv_uint32_t groups_used(const orv_sys_sec_ucreds_local_t *local)
{
    return local->ngroups < ORV_SYS_SEC_UCREDS_LOCAL_GROUPS ? local->ngroups : ORV_SYS_SEC_UCREDS_LOCAL_GROUPS;
}

int order_of(orv_uint32_t local, orv_uint32_t cached) { return local > cached ? 1 : local < cached ? -1 : 0; }

/* Groups of an entry's list (0 for none), bounded as a list may hold. */
orv_uint32_t entry_groups(const orv_user_groups_t &g)
{
    orv_uint32_t n = 0;
    if (g.type == ORV_USER_GROUPS_TYPE_UNIX)
        n = g.u.gids.size;
    else if (g.type == ORV_USER_GROUPS_TYPE_WIN)
        n = g.u.group_sids.size;
    return n < ORV_SYS_SEC_UCREDS_LOCAL_GROUPS ? n : ORV_SYS_SEC_UCREDS_LOCAL_GROUPS;
}

} // namespace

orv_status_t orv_sys_sec_ucreds_local_ucreds_hash(const orv_sys_sec_ucreds_local_t *local, orv_uint32_t *hash)
{
    if (local->handle != nullptr) {
        *hash = local->handle->hash;
        return ORV_OK;
    }
    // Mixes the groups in list order, so the same ids in another order usually hash differently.
    // With uid 1000 and groups 1 and 2, h goes 1, then 16 ^ 2 = 18, and the result is 18 ^ 1000 =
    // 1018.
    orv_uint32_t h = 0;
    for (orv_uint32_t i = 0; i < groups_used(local); i++)
        h = ((h << 4) | (h >> 28)) ^ local->groups[i];
    *hash = h ^ local->uid;
    return ORV_OK;
}

orv_status_t orv_sys_sec_ucreds_compare(const orv_sec_ucreds_t *entry, const orv_sys_sec_ucreds_local_t *local,
                                        int *order)
{
    const orv_sec_creds_t *c = entry->creds;
    const orv_user_groups_t &g = c->user_groups;
    // The type test comes first because the code below reads the uid and gid members of unions,
    // which hold something else for other types.
    if (c->identity.type != ORV_IDENTITY_TYPE_UID ||
        (g.type != ORV_USER_GROUPS_TYPE_NONE && g.type != ORV_USER_GROUPS_TYPE_UNIX)) {
        *order = -1;
        return ORV_OK;
    }
    const orv_uint32_t cached = entry_groups(g);
    int o = order_of(local->uid, c->identity.u.uid);
    if (o == 0)
        o = order_of(groups_used(local), cached);
    // Runs only when uid and group count are equal, so i stays below the count of both lists.
    // Groups 5, 9 against 5, 7 give 0, then 1.
    for (orv_uint32_t i = 0; o == 0 && i < cached; i++)
        o = order_of(local->groups[i], g.u.gids.data[i]);
    *order = o;
    return ORV_OK;
}

orv_status_t orv_sys_sec_ucreds_matchfunc(const orv_sys_sec_ucreds_local_t *local, const orv_sec_ucreds_t *entry)
{
    const orv_sec_creds_t *c = entry->creds;
    // A handle decides alone: uid and groups are not looked at, and the handle's id is compared
    // with the entry's counter value.
    if (local->handle != nullptr)
        return c->identity.type == ORV_IDENTITY_TYPE_USER_SID && entry->uniq == local->handle->id
                   ? ORV_OK
                   : ORV_E_HASH_NOT_ITEM;
    if (c->identity.type != ORV_IDENTITY_TYPE_UID)
        return ORV_E_HASH_NOT_ITEM;
    int order = -1;
    (void)orv_sys_sec_ucreds_compare(entry, local, &order);
    return order == 0 ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

orv_status_t orv_sys_sec_ucreds_get_identities(const orv_sec_ucreds_t *entry, orv_uint32_t *count,
                                               orv_identity_t *identities)
{
    const orv_sec_creds_t *c = entry->creds;
    const orv_uint32_t groups = entry_groups(c->user_groups);
    // Room for one identity is the least the caller must bring; with 0 nothing is written, not
    // even the entry's own identity.
    if (*count == 0)
        return ORV_E_INVAL;
    identities[0] = c->identity;
    // The caller's count is left as it was on this path. An entry with 3 groups needs room for 4.
    if (*count < groups + 1)
        return ORV_E_INVAL;
    for (orv_uint32_t i = 0; i < groups; i++) {
        orv_identity_t *out = &identities[i + 1];
        if (c->user_groups.type == ORV_USER_GROUPS_TYPE_UNIX) {
            *out = orv_identity_t{};
            out->type = ORV_IDENTITY_TYPE_GID;
            out->u.gid = c->user_groups.u.gids.data[i];
        } else {
            *out = c->user_groups.u.group_sids.data[i];
        }
    }
    *count = groups + 1;
    return ORV_OK;
}

orv_status_t orv_sys_sec_ucreds_handle_set(orv_sys_sec_ucreds_local_t *local, orv_sys_sec_ucreds_handle_t *handle)
{
    // Stores the pointer without raising the use count, so the count that a later detach lowers
    // must already be held by the caller.
    local->handle = handle;
    return ORV_OK;
}

int orv_sys_sec_ucreds_handle_present(const orv_sys_sec_ucreds_local_t *local)
{
    return local->handle != nullptr ? 1 : 0;
}

orv_sys_sec_ucreds_handle_t *orv_sys_sec_ucreds_handle_detach(orv_sys_sec_ucreds_local_t *local)
{
    orv_sys_sec_ucreds_handle_t *h = local->handle;
    ORV_ASSERT(h != nullptr);
    // Lowers the count but frees nothing, even when it reaches 0. The pointer is cleared next, so
    // one stored handle is counted down once.
    h->use_count.fetch_sub(1, std::memory_order_acq_rel);
    local->handle = nullptr;
    return h;
}

orv_status_t orv_sys_sec_ucreds_handle_release(orv_sys_sec_ucreds_local_t *local)
{
    // Detach asserts that a handle is present; this test makes a release without one, or a second
    // release, do nothing.
    if (local->handle != nullptr)
        (void)orv_sys_sec_ucreds_handle_detach(local);
    return ORV_OK;
}
