/*
 * The identities the quota tool asks about: an array in insertion order
 * that never holds two equal identities, filled from the command line's
 * uids, gids and identity texts, the caller's groups or "all".
 * A uid or gid that does not translate is skipped without counting; an
 * identity text that does not parse counts as an error.
 */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_convert.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "utils/fs/client/orv_quota_tool.h"

// The request is turned into identities source by source: texts go through add_list, which
// converts them, while the caller's own uid, the groups and the "all" identity are built directly.
// Both routes end in add, which reports failures, and in orv_quota_ident_insert, the one place
// that keeps the array free of duplicates and makes it grow. The order of insertion is the order
// in which the tables are later printed. This pointer is the only way the code reaches the group
// list, so a replacement must be set before the build starts.
orv_quota_getgroups_proc_t orv_quota_getgroups = ::getgroups;

// Compares the new identity with every one present before touching the array, so each failing
// return leaves the array as it was. The cost grows with the square of the number of identities.
orv_status_t orv_quota_ident_insert(orv_quota_ident_array_t *a, const orv_identity_t *identity,
                                    orv_uint32_t list_type, const char *text)
{
    for (orv_uint32_t i = 0; i < a->ident_array_num_valid; i++) {
        int cmp = 0;
        const orv_status_t rc = orv_identity_cmp(&a->ident_array[i].identity, identity, &cmp);
        if (rc != ORV_OK)
            return rc;
        if (cmp == 0)
            return ORV_E_EXISTS;
    }
    if (a->ident_array_num_valid == a->ident_array_size) {
        // The capacity goes 0, 4, 8, 16: the fifth identity finds 4 of 4 slots used and moves the
        // array to 8.
        const orv_uint32_t size = a->ident_array_size == 0 ? 4 : a->ident_array_size * 2;
        auto *grown = static_cast<orv_quota_ident_t *>(calloc(size, sizeof(orv_quota_ident_t)));
        if (grown == nullptr)
            return ORV_E_NOMEM;
        // On the first growth the old array is null, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (a->ident_array_num_valid != 0)
            memcpy(grown, a->ident_array, a->ident_array_num_valid * sizeof(orv_quota_ident_t));
        // Released only once the copy exists; pointers to entries taken before this call are
        // invalid afterwards.
        free(a->ident_array);
        a->ident_array = grown;
        a->ident_array_size = size;
    }
    orv_quota_ident_t &e = a->ident_array[a->ident_array_num_valid++];
    e.identity = *identity;
    e.list_type = list_type;
    // The identity is copied but the text is only pointed to, so the string must live as long as
    // the entry is used.
    e.text = text;
    return ORV_OK;
}

void orv_quota_ident_array_free(orv_quota_ident_array_t *a)
{
    // The struct is zeroed after this, so a second call frees null and the array can be filled
    // again.
    free(a->ident_array);
    *a = {};
}

namespace {

/* Inserts, reporting a failure (an identity already there is no failure). */
void add(const char *prog, orv_quota_ident_array_t *a, const orv_identity_t *id, orv_uint32_t list_type,
         const char *text, int *errors)
{
    const orv_status_t rc = orv_quota_ident_insert(a, id, list_type, text);
    // When two options name the same identity, the first entry stays with its own list type and
    // text, and the identity is queried once.
    if (rc == ORV_OK || rc == ORV_E_EXISTS)
        return;
    // Running out of memory prints this line and the general one below, but counts as one error.
    if (rc == ORV_E_NOMEM)
        orv_printf("%s:%d: Unable to grow identity array.  Error:~E\n", prog, __LINE__, rc);
    orv_printf("%s:%d error: Failed to insert ~i into identity array.  Error:~E.  Skipping...\n", prog, __LINE__,
               id, rc);
    (*errors)++;
}

/* A uid or gid text (a number or a name) into an identity. */
orv_status_t translate(const char *prog, const char *text, orv_uint32_t list_type, orv_identity_t *id)
{
    const orv_identity_type_t type = list_type == ORV_QUOTA_LIST_UID ? ORV_IDENTITY_TYPE_UID : ORV_IDENTITY_TYPE_GID;
    orv_status_t rc;
    // The first character alone decides: a text starting with a digit is never looked up as a
    // name, while "-5" or an empty text is. The cast keeps a negative char out of isdigit, which
    // does not accept one.
    if (isdigit((unsigned char)text[0])) {
        /* Read wide: the 32-bit reader saturates, and an id too large
         * must not become 4294967295. */
        orv_uint64_t wide = 0;
        char *end = nullptr;
        rc = orv_strtouint64(text, &end, 0, -1, &wide);
        // "12ab" stops at the "a" and becomes a parse error; 4294967296 is read whole and then
        // refused as an overflow, while 4294967295 passes.
        if (rc == ORV_OK && end != nullptr && *end != '\0')
            rc = ORV_E_PARSE;
        else if (rc == ORV_OK && wide > 0xffffffffull)
            rc = ORV_E_OVERFLOW;
        // May be cut short when the value was refused, but it is used only while rc is still
        // ORV_OK.
        const orv_uint32_t n = (orv_uint32_t)wide;
        if (rc != ORV_OK)
            orv_printf("%s error: Unable to translate:%s to an integer.  Error:~E\n", prog, text, rc);
        else if ((rc = orv_identity_native_id_to_identity(type, &n, id)) != ORV_OK)
            orv_printf("%s error: Unable to parse id:~u to a orv_identity.  Error:~E\n", prog, n, rc);
    } else if ((rc = orv_identity_fill_native_id_by_name(text, type, id)) != ORV_OK) {
        orv_printf("%s error: Failed to translate:%s to a orv_identity.  Error:~E\n", prog, text, rc);
    }
    // Follows the more specific message above and tells the user that the text is skipped; the
    // caller sees the status and moves on without counting.
    if (rc != ORV_OK)
        orv_printf("%s:%d error: Failed to translate %s:%s to a orv_identity.  Error:~E.  Skipping...\n", prog,
                   __LINE__, list_type == ORV_QUOTA_LIST_UID ? "UID" : "GID", text, rc);
    return rc;
}

// Converts and adds one list. A text that fails is passed over and the rest of the list is still
// handled.
void add_list(const char *prog, orv_quota_ident_array_t *a, const orv_getopt_strlist_t *l, orv_uint32_t list_type,
              int *errors)
{
    for (; l != nullptr; l = l->next) {
        orv_identity_t id{};
        if (list_type == ORV_QUOTA_LIST_ORV_ID) {
            const orv_status_t rc = orv_sscanf(l->str, (orv_uint32_t)strlen(l->str), "~i", &id);
            if (rc != ORV_OK) {
                orv_printf("%s:%d error: Failed to parse identity:%s.  Error: ~E.  Skipping...\n", prog, __LINE__,
                           l->str, rc);
                (*errors)++;
                continue;
            }
        } else if (translate(prog, l->str, list_type, &id) != ORV_OK) {
            continue;
        }
        add(prog, a, &id, list_type, l->str, errors);
    }
}

} // namespace

// "All" returns at once and ignores the rest of the request. Otherwise the order is the default
// uid, -u, -g, -i and then the caller's groups. The groups buffer is freed on every return after
// its allocation.
orv_status_t orv_quota_build_identities(const char *prog, orv_quota_request_t *req, orv_quota_ident_array_t *a,
                                        int *errors)
{
    if (req->all) {
        const orv_identity_t all{}; /* type 0, value 0 */
        add(prog, a, &all, ORV_QUOTA_LIST_ALL, nullptr, errors);
        return ORV_OK;
    }
    gid_t *groups = nullptr;
    int ngroups = 0;
    if (req->group_quota) {
        if (req->gids != nullptr) {
            orv_printf("Warning: Using -G overrides -g.  Continuing...\n");
            // Dropped before the lists are added below, so that only the caller's groups are asked
            // about.
            orv_getopt_strlist_release(&req->gids);
        }
        // The first call only asks for the number, which sizes the buffer for the second.
        ngroups = orv_quota_getgroups(0, nullptr);
        if (ngroups < 0) {
            orv_printf("error: Failed to determine the number of default groups.  Exiting...\n");
            (*errors)++;
            return ORV_E_INVAL;
        }
        /* One slot at least: a caller of no supplementary group is no
         * failure to allocate. */
        groups = static_cast<gid_t *>(calloc(ngroups > 0 ? (size_t)ngroups : 1, sizeof(gid_t)));
        if (groups == nullptr) {
            orv_printf("error: Failed to malloc groups array.  Exiting...\n");
            (*errors)++;
            return ORV_E_NOMEM;
        }
        // Skipped for zero groups, since a size of 0 would just ask for the number again. The
        // count from this second call bounds the loop below.
        if (ngroups > 0 && (ngroups = orv_quota_getgroups(ngroups, groups)) < 0) {
            orv_printf("error: Failed to getgroups().  error:%s.  Exiting...\n", strerror(errno));
            free(groups);
            (*errors)++;
            return ORV_E_INVAL;
        }
    }
    // The caller's own uid is the default only when nothing was asked for. With -G and no
    // supplementary groups the array stays empty instead of falling back to the uid.
    if (req->uids == nullptr && req->gids == nullptr && req->orv_ids == nullptr && !req->group_quota) {
        const orv_uint32_t uid = (orv_uint32_t)getuid();
        orv_identity_t id{};
        const orv_status_t rc = orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_UID, &uid, &id);
        if (rc != ORV_OK) {
            orv_printf("%s:%d error: Failed to convert %d into an identity with error: ~E.  Exiting...\n", prog,
                       __LINE__, (int)uid, rc);
            (*errors)++;
        } else {
            add(prog, a, &id, ORV_QUOTA_LIST_UID, nullptr, errors);
        }
    }
    add_list(prog, a, req->uids, ORV_QUOTA_LIST_UID, errors);
    add_list(prog, a, req->gids, ORV_QUOTA_LIST_GID, errors);
    add_list(prog, a, req->orv_ids, ORV_QUOTA_LIST_ORV_ID, errors);
    for (int i = 0; i < ngroups; i++) {
        const orv_uint32_t gid = (orv_uint32_t)groups[i];
        orv_identity_t id{};
        // A group that does not convert is passed over without a message or a count.
        if (orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_GID, &gid, &id) == ORV_OK)
            add(prog, a, &id, ORV_QUOTA_LIST_GID, nullptr, errors);
    }
    // Still null when -G was not given, which free accepts.
    free(groups);
    return ORV_OK;
}
