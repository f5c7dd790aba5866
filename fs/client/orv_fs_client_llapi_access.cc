/* Access lists to ACE arrays, and the ACL text form both ways. */
#include "fs/client/orv_fs_client_llapi_access.h"

#include <cctype>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_identity.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_stor_attr_marshall_wire.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/common/orv_fs_acl.h"

// Copies linked lists of access entries into ACE arrays and converts ACLs to and from their text
// form. List nodes come from one freelist, which the layer's init creates, so the layer must be up
// before nodes are taken or given back. The text functions do not touch that freelist: formatting
// writes straight into the caller's buffer through out_text, and parsing works on a private copy
// of the text. The entries the formatter marks with "*" are the ones the parser hands back as
// owner and owning group.
static orv_freelist_t *freelist_llapi_access;
static orv_shutdown_list_t *access_shutdown_list;

namespace {

constexpr orv_mem_pool_id_t kPool = ORV_MEM_POOL_ID__ORV_MAIN;

void access_report(orv_status_t rc)
{
    orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &rollback);
}

// A comparison that fails counts as different, and a null b matches nothing, so the formatter can
// run without an owner or a group.
bool same(const orv_identity_t &a, const orv_identity_t *b)
{
    int cmp = 1;
    return b != nullptr && orv_identity_cmp(&a, b, &cmp) == ORV_OK && cmp == 0;
}

/* Appends text to the output; false when it does not fit. */
struct out_text {
    char *buf;
    orv_uint32_t size, len;
    bool put(const char *s, orv_uint32_t n)
    {
        // len stays at or below size, so the subtraction cannot wrap. With size 10 and len 7,
        // three bytes fit and four are refused with nothing written.
        if (n > size - len)
            return false;
        memcpy(buf + len, s, n);
        len += n;
        return true;
    }
    /* An entry in its text form, then its mark. */
    bool entry(const orv_fs_ace_t &ace, bool marked)
    {
        // The entry is written with a terminator, so fewer than two bytes could hold no character.
        // The terminator is not counted in len, and the next write replaces it.
        if (size - len < 2)
            return false;
        if (orv_fs_ace_to_string(&ace, buf + len, (int)(size - len)) != ORV_OK)
            return false;
        len += (orv_uint32_t)strlen(buf + len);
        return !marked || (size - len >= 2 && put("*", 1));
    }
    bool blank() { return size - len >= 2 && put(" ", 1); }
};

orv_status_t parse_failed(int check, orv_uint32_t ace_idx)
{
    orv_log(ORV_LOG_ERR, 0, "fs_client: Parsing ACL string failed at line: %d ace_idx: %d\n", check, (int)ace_idx);
    return ORV_E_INVAL;
}

// Both range tests depend on the order of the identity type enum. A type in neither range may
// still carry a "*" in the text; parse then ignores the mark.
bool owner_kind(orv_identity_type_t t) { return t >= ORV_IDENTITY_TYPE_UID && t <= ORV_IDENTITY_TYPE_ORV_UID; }
bool group_kind(orv_identity_type_t t) { return t >= ORV_IDENTITY_TYPE_GID && t <= ORV_IDENTITY_TYPE_ORV_GID; }

// Cuts the string into tokens in place, so s must be writable and terminated. count follows the
// entries as they are stored: after a failure count, aces, owner and group may hold what came
// before the bad entry.
orv_status_t parse(char *s, orv_uint16_t *count, orv_fs_ace_t *aces, orv_uint32_t *version, orv_identity_t *owner,
                   orv_identity_t *group)
{
    orv_uint32_t n = 0;
    bool have_owner = false, have_group = false;
    // Tested before blanks are skipped, so " empty" is not taken this way. owner and group stay
    // unwritten even when the caller asked for them.
    if (strcasecmp(s, "empty") == 0) {
        if (version != nullptr)
            *version = 2;
        return ORV_OK;
    }
    while (*s == ' ')
        s++;
    orv_uint32_t v = 1;
    if (*s == 'v' || *s == 'V') {
        char *colon = strchr(s, ':');
        if (colon == nullptr)
            return parse_failed(482, 0);
        if (colon == s + 1)
            return parse_failed(503, 0);
        v = 0;
        for (char *p = s + 1; p < colon; p++) {
            // Up to 429496728 another digit fits in 32 bits: 429496728 * 10 + 9 is 4294967289. The
            // test is slightly strict, as 4294967290 to 4294967295 are refused too.
            if (!isdigit((unsigned char)*p) || v > 429496728u)
                return parse_failed(503, 0);
            v = v * 10 + (orv_uint32_t)(*p - '0');
        }
        s = colon + 1;
        while (*s == ' ')
            s++;
    }
    while (*s != '\0') {
        // Checked before the slot is used: 128 entries pass, and one more fails without touching
        // aces[128].
        if (n == ORV_FS_CLIENT_ACCESS_MAX_ACES)
            return parse_failed(559, n);
        char *end = s;
        while (*end != '\0' && *end != ' ')
            end++;
        const bool last = *end == '\0';
        *end = '\0';
        bool marked = end > s && end[-1] == '*';
        if (marked)
            end[-1] = '\0';
        // An empty token fails here, which covers a lone "*" and two blanks in a row. A single
        // blank at the very end passes, because the loop then meets the terminator.
        if (*s == '\0' || orv_fs_string_to_ace(s, &aces[n]) != ORV_OK)
            return parse_failed(568, n);
        // A marked entry stays in aces like the others, and its identity is also copied out. A
        // second mark of the same class fails.
        if (marked) {
            const orv_identity_type_t t = aces[n].identity.type;
            if (owner_kind(t)) {
                if (have_owner || owner == nullptr)
                    return parse_failed(581, n);
                *owner = aces[n].identity;
                have_owner = true;
            } else if (group_kind(t)) {
                if (have_group || group == nullptr)
                    return parse_failed(593, n);
                *group = aces[n].identity;
                have_group = true;
            }
        }
        n++;
        *count = (orv_uint16_t)n;
        s = last ? end : end + 1;
    }
    // A caller that asks for an owner or group must get one, so "v2: " without entries passes only
    // when both pointers are null.
    if ((owner != nullptr && !have_owner) || (group != nullptr && !have_group))
        return parse_failed(608, 0);
    if (version != nullptr)
        *version = v;
    return ORV_OK;
}

} // namespace

orv_status_t orv_fs_client_llapi_access_convert_access_to_fsace(const orv_fs_client_llapi_access_t *list,
                                                                orv_fs_client_llapi_fsace_t *out)
{
    orv_uint32_t num_aces = 0;
    for (const orv_fs_client_llapi_access_t *a = list; a != nullptr; a = a->next)
        num_aces++;
    ORV_ASSERT(num_aces > 0);
    // An array already in the record must have room for the whole list, since the record's old
    // count is not consulted.
    if (out->aces == nullptr) {
        out->aces = static_cast<orv_fs_ace_t *>(orv_malloc(num_aces * sizeof(orv_fs_ace_t), kPool));
        if (out->aces == nullptr) {
            access_report(ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
    }
    out->count = num_aces;
    orv_uint32_t ace_index = 0;
    for (const orv_fs_client_llapi_access_t *a = list; a != nullptr; a = a->next)
        out->aces[ace_index++] = a->ace;
    ORV_ASSERT(num_aces == ace_index);
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_access_add_ace_to_acl(const orv_fs_ace_t *ace, orv_fs_client_llapi_access_t **head)
{
    orv_fs_client_llapi_access_t *node = nullptr;
    orv_status_t rc = orv_fs_client_llapi_access_get_slot(&node);
    if (rc != ORV_OK) {
        access_report(rc);
        return rc;
    }
    // New nodes go in front, so adding A and then B makes the converted array B, A.
    node->ace = *ace;
    node->next = *head;
    *head = node;
    return ORV_OK;
}

void orv_fs_client_llapi_access_destroy_fsace(orv_fs_client_llapi_fsace_t *fsace)
{
    // The size is computed from count, so count must still match the allocation. Clearing both
    // fields makes a second call harmless.
    if (fsace->aces != nullptr)
        orv_free(fsace->aces, fsace->count * sizeof(orv_fs_ace_t), kPool);
    fsace->aces = nullptr;
    fsace->count = 0;
}

orv_status_t orv_fs_client_llapi_access_get_slot(orv_fs_client_llapi_access_t **out)
{
    *out = static_cast<orv_fs_client_llapi_access_t *>(orv_freelist_get(freelist_llapi_access));
    if (*out == nullptr)
        return ORV_E_NOMEM;
    (*out)->next = nullptr;
    return ORV_OK;
}

void orv_fs_client_llapi_access_putback(orv_fs_client_llapi_access_t **head)
{
    while (*head != nullptr) {
        // next is read first, because the node belongs to the freelist once it is put back.
        orv_fs_client_llapi_access_t *next = (*head)->next;
        orv_freelist_put(freelist_llapi_access, *head);
        *head = next;
    }
}

orv_status_t orv_fs_client_llapi_access_fs_ace_v1_to_string(orv_uint32_t version, const orv_dynamic_array_t *acl,
                                                            const orv_identity_t *owner, const orv_identity_t *group,
                                                            char *buf, orv_uint32_t size, orv_uint32_t *len)
{
    out_text o = {buf, size, 0};
    *len = 0;
    if (acl == nullptr || acl->n_used == 0) {
        if (!o.put("empty", 5))
            return ORV_E_BUF_TOO_SMALL;
        *len = o.len;
        return ORV_OK;
    }
    char tag[16];
    if (orv_sprintf(tag, sizeof(tag), "v~u: ", version) != ORV_OK || !o.put(tag, (orv_uint32_t)strlen(tag)))
        return ORV_E_BUF_TOO_SMALL;
    const auto *e = static_cast<const orv_fs_ace_attr_t *>(acl->items);
    bool found_owner = false, found_group = false;
    for (orv_uint32_t i = 0; i < acl->n_used; i++) {
        const orv_fs_ace_t &ace = e[i].ace;
        bool marked = false;
        // Only the first match of each class is marked, since the parser refuses a second mark.
        if (!found_owner && same(ace.identity, owner))
            found_owner = marked = true;
        else if (!found_group && same(ace.identity, group))
            found_group = marked = true;
        if (!o.entry(ace, marked))
            return ORV_E_BUF_TOO_SMALL;
        const bool last = i + 1 == acl->n_used;
        // A blank follows even the last entry unless both marks are placed, because an entry for
        // the missing owner or group may come next. If none does, the blank is cut at the end.
        if (!(last && found_owner && found_group) && !o.blank())
            return ORV_E_BUF_TOO_SMALL;
    }
    // An owner or group without an entry still has to be named, so it gets a marked allow entry
    // with zero permissions. Parsed back, these are ordinary entries: two entries naming neither
    // become four.
    orv_fs_ace_t extra{};
    extra.info = ORV_FS_ACE_TYPE_ALLOW;
    if (!found_owner && owner != nullptr) {
        extra.identity = *owner;
        if (!o.entry(extra, true) || (!found_group && !o.blank()))
            return ORV_E_BUF_TOO_SMALL;
    }
    if (!found_group && group != nullptr) {
        extra.identity = *group;
        if (!o.entry(extra, true))
            return ORV_E_BUF_TOO_SMALL;
    }
    /* No trailing blank. */
    if (o.len > 0 && buf[o.len - 1] == ' ')
        o.len--;
    *len = o.len;
    return ORV_OK;
}

orv_status_t orv_fs_client_llapi_access_string_to_orvfs_acl(const char *text, orv_uint32_t len,
                                                            orv_uint16_t *count, orv_fs_ace_t *aces,
                                                            orv_uint32_t *version, orv_identity_t *owner,
                                                            orv_identity_t *group)
{
    *count = 0;
    // parse writes into its input and needs a terminator, hence the copy. Widening len before
    // adding 1 keeps 0xffffffff from wrapping to 0 where size_t has 64 bits.
    char *copy = static_cast<char *>(orv_malloc((size_t)len + 1, kPool));
    if (copy == nullptr)
        return ORV_E_NOMEM;
    memcpy(copy, text, len);
    copy[len] = '\0';
    orv_status_t rc = parse(copy, count, aces, version, owner, group);
    orv_free(copy, (size_t)len + 1, kPool);
    return rc;
}

/* ---- the layer ------------------------------------------------------------ */

orv_status_t orv_fs_client_llapi_access_real_init(void)
{
    // The list comes first because later steps register their undoing on it; the code at fail runs
    // it to take back what was registered.
    orv_status_t rc = orv_shutdown_list_create(0, &access_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(access_shutdown_list)) != ORV_OK)
        goto fail;
    // The item size is the literal 64 in the call below, so a node that outgrows it needs both
    // numbers changed.
    static_assert(sizeof(orv_fs_client_llapi_access_t) <= 64, "an access node fits its freelist item");
    rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, 64, 256, 16, kPool, nullptr, nullptr, nullptr, 0,
                             &freelist_llapi_access);
    if (rc != ORV_OK) {
        rc = ORV_E_NOMEM;
        goto fail;
    }
    if ((rc = orv_shutdown_freelist(access_shutdown_list, nullptr, &freelist_llapi_access)) != ORV_OK)
        goto fail;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_llapi_access", ORV_FILE_LINE, freelist_llapi_access,
                                                      "freelist_llapi_access", access_shutdown_list);
    return ORV_OK;

fail:
    orv_shutdown_list_run(access_shutdown_list, 0);
    access_shutdown_list = nullptr;
    return rc;
}

void orv_fs_client_llapi_access_real_shutdown(void)
{
    orv_shutdown_list_run(access_shutdown_list, 0);
    access_shutdown_list = nullptr;
}

static orv_layer_t orv_fs_client_llapi_access_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_llapi_access_init", "orv_fs_client_llapi_access_shutdown", orv_fs_client_llapi_access_real_init,
    orv_fs_client_llapi_access_real_shutdown, orv_fs_client_llapi_access_shutdown_auto,
    orv_fs_client_llapi_access_module_lock__init_once_proc);

void orv_fs_client_llapi_access_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_llapi_access_layer);
}
orv_status_t orv_fs_client_llapi_access_init(void) { return orv_layer_init(&orv_fs_client_llapi_access_layer); }
void orv_fs_client_llapi_access_shutdown(void) { orv_layer_shutdown(&orv_fs_client_llapi_access_layer); }
void orv_fs_client_llapi_access_shutdown_auto(void *) { orv_fs_client_llapi_access_shutdown(); }
orv_bool_t orv_fs_client_llapi_access_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_llapi_access_layer);
}
orv_status_t orv_fs_client_llapi_access_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_llapi_access_layer, sl);
}
