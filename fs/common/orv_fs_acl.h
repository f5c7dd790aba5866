/*
 * Access-control entries and lists: the entry's kinds, flags and
 * permission letters, the canonical order of a list, the comparison that
 * merges an entry into a list, sorted insertion, the version-1 permission
 * mapping, the mapping between unix mode bits and permissions, and the
 * text forms of permissions, inheritance flags and whole entries.
 *
 * A sorted list holds, in this order: explicit deny and allow entries
 * (deny first), inherited deny and allow entries (deny first), then
 * explicit and then inherited audit and "!" entries; insertion keeps it so
 * and never grows a list past its capacity or past 128 entries (5005).
 *
 * Everything works only on its arguments and takes no lock: callers that
 * share a list lock it themselves. The wire forms are in
 * common/orv_fs_types_marshall.h, the generated memory family of
 * orv_fs_ace_a (alloc, dup, dup_simple, dup_noalloc, free) with them.
 */
#pragma once

#include "common/orv_fs_types_marshall.h"
#include "fs/common/orv_fs_status.h"

/* ---- kinds (low byte of info) and flags (high byte) ---------------------- */

enum : orv_fs_ace_info_t {
    ORV_FS_ACE_TYPE_INVALID = 0,
    ORV_FS_ACE_TYPE_ALLOW = 1, /* "+" */
    ORV_FS_ACE_TYPE_DENY = 2,  /* "~" (also parsed from "-") */
    ORV_FS_ACE_TYPE_AUDIT = 3, /* "@" */
    ORV_FS_ACE_TYPE_ALARM = 4, /* "!" */
    ORV_FS_ACE_TYPE_MASK = 0x00FF,

    ORV_FS_ACE_FLAG_OI = 0x0100, /* files created below inherit the entry */
    ORV_FS_ACE_FLAG_CI = 0x0200, /* subdirectories inherit the entry */
    ORV_FS_ACE_FLAG_NP = 0x0400, /* inheritance stops after the next level */
    ORV_FS_ACE_FLAG_IO = 0x0800, /* inherit only: not for the carrier itself */
    ORV_FS_ACE_FLAG_SA = 0x1000, /* audit successful access (audit entries only) */
    ORV_FS_ACE_FLAG_FA = 0x2000, /* audit failed access (audit entries only) */
    ORV_FS_ACE_FLAG_ID = 0x8000, /* the entry was inherited */
    ORV_FS_ACE_FLAG_MASK = 0xFF00,
};

inline constexpr orv_fs_ace_info_t orv_fs_ace_kind(orv_fs_ace_info_t info) { return info & ORV_FS_ACE_TYPE_MASK; }

/* ---- permission bits, in the order their letters print ------------------- */

enum : orv_acl_permission_t {
    ORV_ACL_PERM_r = 0x1,
    ORV_ACL_PERM_w = 0x4,
    ORV_ACL_PERM_x = 0x2,
    ORV_ACL_PERM_a = 0x8,
    ORV_ACL_PERM_c = 0x10,
    ORV_ACL_PERM_d = 0x20,
    ORV_ACL_PERM_k = 0x40,
    ORV_ACL_PERM_p = 0x80,
    ORV_ACL_PERM_o = 0x100,
    ORV_ACL_PERM_s = 0x200,
    ORV_ACL_PERM_C = 0x1000,
    ORV_ACL_PERM_n = 0x2000,
    ORV_ACL_PERM_N = 0x4000,
    ORV_ACL_PERM_D = 0x8000,
    ORV_ACL_PERM_R = 0x10000,
    ORV_ACL_PERM_W = 0x20000,
    ORV_ACL_PERM_P = 0x40000,
    ORV_ACL_PERM_S = 0x80000,
    ORV_ACL_PERM_h = 0x100000,
    ORV_ACL_PERM_H = 0x200000,

    ORV_ACL_PERM_ALL = 0x3FF3FF,
    ORV_ACL_PERM_READ = 0x52001,      /* r n R P */
    ORV_ACL_PERM_WRITE_DIR = 0x2D030, /* c d C N D W */
    ORV_ACL_PERM_WRITE = 0x2404C,     /* w a k N W */
    ORV_ACL_PERM_EXECUTE = 0x2,       /* x */
};

inline constexpr orv_uint32_t ORV_FS_ACL_MAX = 128;

/* Owner mode bits (0400, 0200, 0100) that permissions grant. */
typedef orv_uint32_t orv_acl_unix_perm_type_t;

/* ---- order, comparison, insertion ----------------------------------------- */

/* Sort value: deny 0, allow 1, audit and "!" 4, other kinds 0; +2 when
 * inherited. */
orv_uint32_t orv_fs_acl_compute_ace_sort_value(const orv_fs_ace_t *ace);
/* -1, 0 or 1 by sort value; a null entry sorts after any entry. */
int orv_fs_acl_compare_aces_for_sort_order(const orv_fs_ace_t *ace1, const orv_fs_ace_t *ace2);

typedef orv_uint32_t orv_fs_ace_cmp_val_t;
enum : orv_fs_ace_cmp_val_t {
    ORV_FS_ACE_CMP_UNRELATED = 1,     /* or, without merging, not mergeable */
    ORV_FS_ACE_CMP_EQUAL = 2,         /* equal flags, nothing merged */
    ORV_FS_ACE_CMP_COVERS = 3,        /* one covers the other, nothing merged */
    ORV_FS_ACE_CMP_SAME_IDENTITY = 4, /* same identity and kind, neither covers */
    ORV_FS_ACE_CMP_MERGED = 5,        /* ace2 now covers ace1 */
};
enum : orv_uint32_t {
    ORV_FS_ACE_CMP_FLAG_MERGE = 0x1,
};

/* Compares ace1 (being added) with ace2 (in the list) and, with the merge
 * flag, merges ace1 into ace2. *line_num (optional) gets the number of the
 * decision taken. 7 for a null entry or cmp_res; the identity comparison's
 * failure. */
orv_status_t orv_fs_acl_compare_aces_and_merge(const orv_fs_ace_t *ace1, orv_fs_ace_t *ace2, orv_uint32_t flags,
                                               orv_fs_ace_cmp_val_t *cmp_res, orv_uint32_t *line_num);

/* Merges new_ace into the sorted list or inserts it in sort order (after
 * the entries of equal sort value). arr_ace->data has room for `capacity`
 * entries. 5005 when the list holds 128 entries, or when the entry needs a
 * new place and the list is at capacity; 7 for null arguments. */
orv_status_t orv_fs_acl_insert_ace_sorted(const orv_fs_ace_t *new_ace, orv_fs_ace_a *arr_ace, orv_uint32_t capacity);

/* ---- version-1 permissions ---------------------------------------------------- */

/* Rewrites a version-1 entry's permissions (and, for a directory, adds OI
 * and CI) into the current form. */
void orv_fs_acl_map_v1_perms_to_v2(orv_fs_ace_t *ace, orv_fs_obj_type_t obj_type);
/* The same for every entry of a list; nothing for a null list. */
void orv_fs_acl_convert_v1acl_perms_to_v2(orv_fs_ace_a *acl, orv_fs_obj_type_t obj_type);

/* ---- unix modes ------------------------------------------------------------------- */

/* The permissions that the read, write and execute bits of mode grant (any
 * of the three classes). An object type outside 1-7 panics. */
orv_acl_permission_t orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(orv_fs_obj_type_t object_type,
                                                                            orv_uint32_t mode);
/* The owner bits the permissions grant; *acl_is_pure_unix (optional) is
 * cleared when the permissions, p and o aside, say more than those bits.
 * An object type outside 1-7 panics. */
orv_acl_unix_perm_type_t orv_fs_common_acl_convert_perm_to_unix_mode(orv_fs_obj_type_t object_type,
                                                                     orv_acl_permission_t acl_permission,
                                                                     orv_bool_t *acl_is_pure_unix);
orv_acl_unix_perm_type_t orv_fs_common_cummulative_unix_perms(orv_acl_unix_perm_type_t owner_perms,
                                                              orv_acl_unix_perm_type_t group_perms,
                                                              orv_acl_unix_perm_type_t other_perms);

/* ---- text ------------------------------------------------------------------------- */

/* ":none:", ":all:" or ":full:" (the rest not looked at), or letters up to
 * the end or a ','. 7 for null arguments; 47 for a character that is no
 * letter (*perms_p holds the letters before it). */
orv_status_t orv_fs_string_to_acl_permissions(const char *str, orv_acl_permission_t *perms_p);
/* The codes after "I:": "none:" or empty for none, else OI CI NP ID IO SA
 * FA back to back. 5010 for any other code. */
orv_status_t orv_fs_string_to_ace_inherit_flags(const char *str, orv_fs_ace_info_t *p_flags);
/* [mark]identity,permissions[,I:flags], e.g. "~gid:100,:all:,I:OICI".
 * The entry is cleared first; info is set only on success. 5002 for a
 * text that does not parse (also SA or FA outside an audit entry), 5010,
 * 47, the identity parser's status, 5 out of memory. */
orv_status_t orv_fs_string_to_ace(const char *str, orv_fs_ace_t *ace);

/* Printers: 7 for a null or empty buffer, 22 when the text does not fit
 * (the text so far stays terminated). */
orv_status_t orv_fs_acl_permissions_to_string(orv_acl_permission_t in_perms, char *str, int str_len);
/* Empty for no flags, else "I:" and the codes in the order OI CI IO ID NP
 * SA FA; 5010 (empty text) when the unused flag bit is set. */
orv_status_t orv_fs_acl_inheritance_to_string(orv_fs_ace_info_t ace_info, char *str, int str_len);
/* "invalid" (kind 0), "unknown" (kinds above 4) or mark, identity, ",",
 * permissions and, with flags, "," and the flags. */
orv_status_t orv_fs_ace_to_string(const orv_fs_ace_t *ace, char *str, int str_len);
/* buf with the entry's text, or "ace_to_string:error=<status>", or "?". */
char *orv_fs_ace_to_string_simple(const orv_fs_ace_t *ace, char *buf, int buf_sz);

/* ---- lists from option strings ---------------------------------------------------- */

/* A new list of `count` entries in *ace_a (cleared first), parsed from the
 * texts next_text hands out in order. 2 before the file-system common
 * layer has started; 0 with an empty list for no texts; the allocation's
 * or the first parse failure's status (the list freed again). */
orv_status_t orv_fs_texts_to_fs_ace_a(orv_uint32_t count, const char *(*next_text)(void *cursor), void *cursor,
                                      orv_fs_ace_a *ace_a);

/* One entry per option string of the list (any list of {str, next}
 * records: the option machinery's string lists); entries are neither
 * sorted nor merged. warning_prefix is not used. */
template <typename L>
orv_status_t orv_fs_getopt_strlist_to_fs_ace_a(const L *ace_opts, const char *warning_prefix, orv_fs_ace_a *ace_a)
{
    (void)warning_prefix;
    orv_uint32_t count = 0;
    for (const L *l = ace_opts; l != nullptr; l = l->next)
        count++;
    const L *cursor = ace_opts;
    return orv_fs_texts_to_fs_ace_a(
        count,
        [](void *c) -> const char * {
            const L **at = static_cast<const L **>(c);
            const char *text = (*at)->str;
            *at = (*at)->next;
            return text;
        },
        &cursor, ace_a);
}

/* orv_fs_ace_a_free as a shutdown-list procedure (ace_a_arg: an orv_fs_ace_a). */
void orv_fs_ace_a_deallocate_auto(void *ace_a_arg);
