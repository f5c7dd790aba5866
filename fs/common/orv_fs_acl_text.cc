/*
 * Text forms of access-control entries: permission letters, inheritance
 * codes and whole entries, read and printed, and lists built from option
 * strings. Printers write whole pieces only, so a cut text never ends in
 * half a code.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_text_out.h"
#include "common/orv_unicode.h"
#include "fs/common/orv_fs_acl.h"
#include "fs/common/orv_fs_common.h"

namespace {

// Reads and prints entries with the same two tables, one of permission letters and one of
// inheritance codes, so both directions agree on the spelling. The entry parser cuts its text at
// the commas and gives the pieces to the identity, permission and flag parsers in turn. The entry
// printer goes the same way back, collecting the pieces in one bounded output that remembers
// whether something was cut. The list builder calls the entry parser once per text and hands its
// result over only when every text has parsed.
struct orv_fs_acl_letter_t {
    char letter;
    orv_acl_permission_t bit;
};

/* In printing order. */
constexpr orv_fs_acl_letter_t orv_fs_acl_letters[] = {
    {'r', ORV_ACL_PERM_r}, {'w', ORV_ACL_PERM_w}, {'x', ORV_ACL_PERM_x}, {'a', ORV_ACL_PERM_a},
    {'c', ORV_ACL_PERM_c}, {'d', ORV_ACL_PERM_d}, {'k', ORV_ACL_PERM_k}, {'p', ORV_ACL_PERM_p},
    {'o', ORV_ACL_PERM_o}, {'s', ORV_ACL_PERM_s}, {'C', ORV_ACL_PERM_C}, {'n', ORV_ACL_PERM_n},
    {'N', ORV_ACL_PERM_N}, {'D', ORV_ACL_PERM_D}, {'R', ORV_ACL_PERM_R}, {'W', ORV_ACL_PERM_W},
    {'P', ORV_ACL_PERM_P}, {'S', ORV_ACL_PERM_S}, {'h', ORV_ACL_PERM_h}, {'H', ORV_ACL_PERM_H},
};

// Codes must be exactly two characters long, because the parser compares two characters and
// advances by two.
struct orv_fs_acl_code_t {
    const char *code;
    orv_fs_ace_info_t flag;
};

/* In printing order; parsing accepts them in any order. */
constexpr orv_fs_acl_code_t orv_fs_acl_codes[] = {
    {"OI", ORV_FS_ACE_FLAG_OI}, {"CI", ORV_FS_ACE_FLAG_CI}, {"IO", ORV_FS_ACE_FLAG_IO}, {"ID", ORV_FS_ACE_FLAG_ID},
    {"NP", ORV_FS_ACE_FLAG_NP}, {"SA", ORV_FS_ACE_FLAG_SA}, {"FA", ORV_FS_ACE_FLAG_FA},
};

/* Marks printed for kinds 1-4. */
constexpr char orv_fs_ace_marks[] = {'\0', '+', '~', '@', '!'};

// Flags that orv_fs_string_to_ace accepts only on an entry marked "@".
constexpr orv_fs_ace_info_t ORV_FS_ACE_AUDIT_FLAGS = ORV_FS_ACE_FLAG_SA | ORV_FS_ACE_FLAG_FA;

/* Appends s only when all of it fits with the terminator. */
bool orv_put_whole(orv_text_out_t *out, const char *s)
{
    if (!out->room(strlen(s))) {
        // Nothing is written for a piece that does not fit, so the cut is recorded by hand;
        // callers then return out->status().
        out->cut = true;
        return false;
    }
    out->put(s);
    return true;
}

/* The row of a table that match accepts, or null. */
template <typename T, size_t N, typename M>
const T *orv_fs_acl_find(const T (&table)[N], M match)
{
    for (const T &row : table)
        if (match(row))
            return &row;
    return nullptr;
}

// strncmp stops at the end of an s shorter than the prefix, so callers need no length check.
bool orv_starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* Parses a text of at most `len` characters of str (a copy, so the
 * identity parser sees a tagged, terminated text). */
orv_status_t orv_fs_ace_parse_identity(const char *str, size_t len, orv_identity_t *identity)
{
    // Two extra bytes hold the encoding tag and the terminator: "gid:100" has 7 characters and
    // takes 9 bytes, with the tag at 0, the text at 1 to 7 and the zero at 8. orv_free needs the
    // same size again.
    size_t size = len + 2;
    orv_uint8_t *tagged = (orv_uint8_t *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (tagged == nullptr)
        return ORV_E_NOMEM;
    tagged[0] = ORV_UNICODE_ENC_ASCII;
    memcpy(tagged + 1, str, len);
    tagged[len + 1] = '\0';
    orv_status_t st = orv_identity_string_parse((const char *)tagged, identity);
    orv_free(tagged, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

} // namespace

orv_status_t orv_fs_string_to_acl_permissions(const char *str, orv_acl_permission_t *perms_p)
{
    if (str == nullptr || perms_p == nullptr)
        return ORV_E_INVAL;
    *perms_p = 0;
    if (orv_starts_with(str, ":none:"))
        return ORV_OK;
    if (orv_starts_with(str, ":all:") || orv_starts_with(str, ":full:")) {
        *perms_p = ORV_ACL_PERM_ALL;
        return ORV_OK;
    }
    orv_acl_permission_t perms = 0;
    // Stopping at a comma lets orv_fs_string_to_ace pass the rest of its text uncut: "rw,I:OI"
    // gives 0x5. An empty text gives 0 and succeeds.
    for (const char *p = str; *p != '\0' && *p != ','; p++) {
        const orv_fs_acl_letter_t *l =
            orv_fs_acl_find(orv_fs_acl_letters, [p](const orv_fs_acl_letter_t &row) { return row.letter == *p; });
        if (l == nullptr) {
            *perms_p = perms;
            return ORV_E_ACL_PERMISSION;
        }
        perms |= l->bit;
    }
    *perms_p = perms;
    return ORV_OK;
}

orv_status_t orv_fs_string_to_ace_inherit_flags(const char *str, orv_fs_ace_info_t *p_flags)
{
    if (str == nullptr || p_flags == nullptr)
        return ORV_E_INVAL;
    *p_flags = 0;
    if (orv_starts_with(str, "none:"))
        return ORV_OK;
    orv_fs_ace_info_t flags = 0;
    // A text of odd length fails before the step can jump over the terminator: in "OIC" the second
    // round compares 'C' and the zero byte, which match no code. Repeated codes are harmless, and
    // *p_flags stays 0 on failure.
    for (const char *p = str; *p != '\0'; p += 2) {
        const orv_fs_acl_code_t *c = orv_fs_acl_find(
            orv_fs_acl_codes, [p](const orv_fs_acl_code_t &row) { return p[0] == row.code[0] && p[1] == row.code[1]; });
        if (c == nullptr)
            return ORV_E_FS_ACE_BAD_INHERIT;
        flags |= c->flag;
    }
    *p_flags = flags;
    return ORV_OK;
}

// Worked example: "~gid:100,:all:,I:OICI" gives kind deny, identity "gid:100", permissions
// 0x3FF3FF and flags 0x0300, so info becomes 0x0302. After a failure identity and permissions may
// already be filled in, but info is still 0, the invalid kind.
orv_status_t orv_fs_string_to_ace(const char *str, orv_fs_ace_t *ace)
{
    if (str == nullptr || ace == nullptr)
        return ORV_E_INVAL;
    memset(ace, 0, sizeof(*ace));
    if (strnlen(str, 2) < 2)
        return ORV_E_FS_ACE_PARSE;

    orv_fs_ace_info_t kind = ORV_FS_ACE_TYPE_ALLOW;
    const char *p = str;
    switch (*p) {
    case '+':
        p++;
        break;
    case '-':
    case '~':
        kind = ORV_FS_ACE_TYPE_DENY;
        p++;
        break;
    case '@':
        kind = ORV_FS_ACE_TYPE_AUDIT;
        p++;
        break;
    case '!':
        kind = ORV_FS_ACE_TYPE_ALARM;
        p++;
        break;
    // Without a mark the entry is an allow entry, and the first character already belongs to the
    // identity.
    default:
        break;
    }

    // The first comma ends the identity, so an identity text cannot contain one itself.
    const char *comma = strchr(p, ',');
    if (comma == nullptr)
        return ORV_E_FS_ACE_PARSE;
    orv_status_t st = orv_fs_ace_parse_identity(p, (size_t)(comma - p), &ace->identity);
    if (st != ORV_OK)
        return st;

    const char *perms = comma + 1;
    st = orv_fs_string_to_acl_permissions(perms, &ace->permissions);
    if (st != ORV_OK)
        return st;

    orv_fs_ace_info_t flags = 0;
    // The permission parser does not report where it stopped, so the second comma is searched for
    // separately.
    const char *next = strchr(perms, ',');
    if (next != nullptr) {
        if (!orv_starts_with(next + 1, "I:"))
            return ORV_E_FS_ACE_PARSE;
        // Skips the comma and "I:", three characters.
        st = orv_fs_string_to_ace_inherit_flags(next + 3, &flags);
        if (st != ORV_OK)
            return st;
    }
    // Can be tested only now, when both the mark and the flags are known.
    if ((flags & ORV_FS_ACE_AUDIT_FLAGS) && kind != ORV_FS_ACE_TYPE_AUDIT)
        return ORV_E_FS_ACE_PARSE;
    ace->info = kind | flags;
    return ORV_OK;
}

orv_status_t orv_fs_acl_permissions_to_string(orv_acl_permission_t in_perms, char *str, int str_len)
{
    if (str == nullptr || str_len < 1)
        return ORV_E_INVAL;
    orv_text_out_t out(str, (size_t)str_len);
    // Bits outside the known set are dropped without an error, so 0x400 alone prints as ":none:".
    orv_acl_permission_t perms = in_perms & ORV_ACL_PERM_ALL;
    if (perms == 0)
        out.put(":none:");
    else if (perms == ORV_ACL_PERM_ALL)
        out.put(":all:");
    else
        for (const orv_fs_acl_letter_t &l : orv_fs_acl_letters)
            if (perms & l.bit) {
                const char letter[2] = {l.letter, '\0'};
                if (!orv_put_whole(&out, letter))
                    break;
            }
    return out.status();
}

// The kind byte is masked off, so callers can pass a whole info word: 0x0302 prints as "I:OICI".
orv_status_t orv_fs_acl_inheritance_to_string(orv_fs_ace_info_t ace_info, char *str, int str_len)
{
    if (str == nullptr || str_len < 1)
        return ORV_E_INVAL;
    orv_text_out_t out(str, (size_t)str_len);
    orv_fs_ace_info_t flags = ace_info & ORV_FS_ACE_FLAG_MASK;
    if (flags == 0)
        return ORV_OK;
    if (!orv_put_whole(&out, "I:"))
        return out.status();
    for (const orv_fs_acl_code_t &c : orv_fs_acl_codes) {
        if (!(flags & c.flag))
            continue;
        if (!orv_put_whole(&out, c.code))
            return out.status();
        // Each printed flag is removed, so whatever is left after the loop has no code. That can
        // only be 0x4000, and the text is then emptied so that no partial list is taken for the
        // full one.
        flags &= ~c.flag;
    }
    if (flags != 0) {
        str[0] = '\0';
        return ORV_E_FS_ACE_BAD_INHERIT;
    }
    return ORV_OK;
}

orv_status_t orv_fs_ace_to_string(const orv_fs_ace_t *ace, char *str, int str_len)
{
    if (ace == nullptr || str == nullptr || str_len < 1)
        return ORV_E_INVAL;
    orv_text_out_t out(str, (size_t)str_len);
    orv_fs_ace_info_t kind = orv_fs_ace_kind(ace->info);
    // Must come before the mark lookup, as orv_fs_ace_marks has entries for kinds 0 to 4 only.
    if (kind == ORV_FS_ACE_TYPE_INVALID || kind > ORV_FS_ACE_TYPE_ALARM) {
        orv_put_whole(&out, kind == ORV_FS_ACE_TYPE_INVALID ? "invalid" : "unknown");
        return out.status();
    }
    const char mark[2] = {orv_fs_ace_marks[kind], '\0'};
    if (!orv_put_whole(&out, mark))
        return out.status();

    char work[2048];
    orv_status_t st = orv_identity_to_string(&ace->identity, work, sizeof(work));
    if (st != ORV_OK)
        return st;
    // The identity comes back with an encoding tag, so it is converted straight into the caller's
    // buffer behind the mark. This bypasses out, which is why out.len is moved forward by hand
    // below and the text is cut back to the mark on failure.
    st = orv_unicode_tagged_to_ascii((const orv_uint8_t *)work, str + out.len, (orv_uint32_t)(out.size - out.len));
    if (st != ORV_OK) {
        str[out.len] = '\0';
        return st;
    }
    out.len += strlen(str + out.len);

    // Large enough for either piece: at most 19 permission letters, since all 20 print as ":all:",
    // and at most 16 characters of inheritance text.
    char piece[64];
    if (!orv_put_whole(&out, ","))
        return out.status();
    st = orv_fs_acl_permissions_to_string(ace->permissions, piece, sizeof(piece));
    if (st != ORV_OK || !orv_put_whole(&out, piece))
        return st != ORV_OK ? st : out.status();
    if ((ace->info & ORV_FS_ACE_FLAG_MASK) != 0) {
        if (!orv_put_whole(&out, ","))
            return out.status();
        st = orv_fs_acl_inheritance_to_string(ace->info, piece, sizeof(piece));
        if (st != ORV_OK || !orv_put_whole(&out, piece))
            return st != ORV_OK ? st : out.status();
    }
    return ORV_OK;
}

// Returns buf in every case, so the call can stand directly as an argument of a print. A null ace
// yields the error text.
char *orv_fs_ace_to_string_simple(const orv_fs_ace_t *ace, char *buf, int buf_sz)
{
    if (buf == nullptr || buf_sz < 1)
        return buf;
    orv_status_t st = orv_fs_ace_to_string(ace, buf, buf_sz);
    if (st == ORV_OK)
        return buf;
    // If the error text does not fit either, a single "?" replaces it, or an empty text in a
    // buffer of one byte.
    if (orv_sprintf(buf, (size_t)buf_sz, "ace_to_string:error=~E", st) != ORV_OK) {
        buf[0] = buf_sz > 1 ? '?' : '\0';
        if (buf_sz > 1)
            buf[1] = '\0';
    }
    return buf;
}

orv_status_t orv_fs_texts_to_fs_ace_a(orv_uint32_t count, const char *(*next_text)(void *cursor), void *cursor,
                                      orv_fs_ace_a *ace_a)
{
    // This return leaves *ace_a untouched; every later failure leaves it an empty list.
    if (!orv_fs_common_check_initted())
        return ORV_E_NOT_INITTED;
    ace_a->size = 0;
    ace_a->data = nullptr;
    if (count == 0)
        return ORV_OK;
    // Built in a local list, so the caller does not see half-parsed entries.
    orv_fs_ace_a acl = {};
    orv_fs_ace_a *aclp = &acl;
    orv_status_t st = orv_fs_ace_a_alloc(count, &aclp);
    if (st != ORV_OK)
        return st;
    for (orv_uint32_t n = 0; n < count; n++) {
        ORV_ASSERT(n < acl.size);
        // next_text is called once per entry and moves the cursor itself, so count must not exceed
        // the texts it can supply. No further text is fetched after a failure, and a null text
        // fails with ORV_E_INVAL.
        st = orv_fs_string_to_ace(next_text(cursor), &acl.data[n]);
        if (st != ORV_OK) {
            orv_fs_ace_a_free(&acl);
            return st;
        }
    }
    *ace_a = acl;
    // The assignment passed the entry array to the caller, who frees it with orv_fs_ace_a_free;
    // freeing acl here would leave *ace_a dangling.
    return ORV_OK;
}
