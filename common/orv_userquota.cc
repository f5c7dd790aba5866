/*
 * User quotas: the state rule, state and flag names, the comparisons of
 * limits and e-mail information, and the log form of an entry.
 */
#include "common/orv_userquota.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_identity.h"

namespace {

// Used in both directions: value to name for logs and name to value for parsing, so changing a
// string here also changes the input that is accepted. The table is passed to the converters
// without a count, so the null entry must stay last.
constexpr orv_convert_flags_32_t orv_userquota_state_names[] = {
    {ORV_USERQUOTA_STATE_INVALID, "invalid"}, {ORV_USERQUOTA_STATE_DISABLE, "disable"},
    {ORV_USERQUOTA_STATE_REPORT, "report"},   {ORV_USERQUOTA_STATE_ENFORCE, "enforce"},
    {ORV_USERQUOTA_STATE_INHERIT, "inherit"}, {0, nullptr},
};

constexpr orv_convert_flags_32_t orv_userquota_flag_names[] = {
    {ORV_USERQUOTA_FLAGS_REFRESH_PENDING, "refresh_pending"},
    {ORV_USERQUOTA_FLAGS_REFRESHING, "refreshing"},
    {ORV_USERQUOTA_FLAGS_MARK_DELETE, "mark_delete"},
    {0, nullptr},
};

/* What a key's identity makes it. */
enum orv_userquota_key_kind_t { ORV_UQ_KEY_OTHER, ORV_UQ_KEY_USER, ORV_UQ_KEY_GROUP, ORV_UQ_KEY_VOLUME };

// Asks the identity helpers first and looks at u.unknown only when the type is
// ORV_IDENTITY_TYPE_UNKNOWN. A volume key can therefore come only from that last switch, while a
// user or group key can come from either route.
orv_userquota_key_kind_t orv_userquota_key_kind(const orv_userquota_key_t *key)
{
    const orv_identity_t *id = &key->ident;
    if (orv_identity_is_user(id))
        return ORV_UQ_KEY_USER;
    if (orv_identity_is_group(id))
        return ORV_UQ_KEY_GROUP;
    if (id->type != ORV_IDENTITY_TYPE_UNKNOWN)
        return ORV_UQ_KEY_OTHER;
    switch (id->u.unknown) {
    case ORV_IDENTITY_UNKNOWN_USER:
        return ORV_UQ_KEY_USER;
    case ORV_IDENTITY_UNKNOWN_GROUP:
        return ORV_UQ_KEY_GROUP;
    case ORV_IDENTITY_UNKNOWN_VOLUME:
        return ORV_UQ_KEY_VOLUME;
    default:
        return ORV_UQ_KEY_OTHER;
    }
}

// No information has two forms: an empty array, or a single zero byte. The size test comes first
// so that data[0] is read only when it exists.
bool orv_userquota_email_is_none(const orv_userquota_email_info_arr_a *e)
{
    return e->size == 0 || (e->size == 1 && e->data[0] == 0);
}

// The difference text is optional: a null buffer or a zero length skips it. A path too long for
// the buffer is cut but still terminated.
void orv_userquota_diff(char *diffbuf, size_t diffbuf_len, const char *path)
{
    if (diffbuf != nullptr && diffbuf_len != 0)
        snprintf(diffbuf, diffbuf_len, "%s", path);
}

/* One limit line: the value, or the words for its two special values. */
void orv_userquota_log_limit(orv_log_prio_t priority, int flags, const char *prefix, const char *name,
                             orv_uint64_t value)
{
    if (value == ORV_USERQUOTA_LIMIT_UNLIMITED)
        orv_log(priority, flags, "%s%-34sunlimited\n", prefix, name);
    else if (value == ORV_USERQUOTA_LIMIT_INHERIT)
        orv_log(priority, flags, "%s%-34sinherit\n", prefix, name);
    else
        orv_log(priority, flags, "%s%-34s~lu\n", prefix, name, (unsigned long)value);
}

} // namespace

// User and group keys accept only the disable state. Volume keys accept the range from disable to
// enforce, and inherit only when grp_id is nonzero; with grp_id 0 inherit is refused. Any other
// key refuses every state.
orv_bool_t orv_userquota_state_assignment_valid(const orv_userquota_key_t *key, orv_userquota_state_t state)
{
    switch (orv_userquota_key_kind(key)) {
    case ORV_UQ_KEY_USER:
    case ORV_UQ_KEY_GROUP:
        return state == ORV_USERQUOTA_STATE_DISABLE;
    case ORV_UQ_KEY_VOLUME:
        if (state == ORV_USERQUOTA_STATE_INHERIT)
            return key->grp_id != 0;
        // The range test relies on the numeric order of the state constants, so renumbering them
        // or adding one in between changes what is accepted here.
        return state >= ORV_USERQUOTA_STATE_DISABLE && state <= ORV_USERQUOTA_STATE_ENFORCE;
    default:
        return ORV_FALSE;
    }
}

const char *orv_userquota_state_to_string(orv_userquota_state_t state)
{
    return orv_convert_to_string_32(state, orv_userquota_state_names);
}

orv_status_t orv_userquota_state_string_to_state(const char *str, orv_userquota_state_t *out_state)
{
    return orv_convert_to_type_nocase_32(str, orv_userquota_state_names, out_state);
}

const char *orv_userquota_flags_set_to_string(orv_userquota_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_userquota_flag_names, set, buf, bufsize,
                                              ORV_CONVERT_FLAGS_CTRL_SET);
}

// Parses into a local so that the caller's flags are 0 after a failure, never a partial set. Every
// converter error is reported as 1.
orv_status_t orv_userquota_flags_string_to_set(const char *flags_str, orv_userquota_flags_t *out_flags)
{
    orv_uint32_t set = 0;
    *out_flags = 0;
    if (orv_convert_flags_string_to_set_32("orvfs", orv_userquota_flag_names, flags_str, ORV_CONVERT_FLAGS_CTRL_SET,
                                           &set) != ORV_OK)
        return 1;
    *out_flags = set;
    return ORV_OK;
}

orv_status_t orv_userquota_email_info_arr_a_cmp_full(const orv_userquota_email_info_arr_a *item1,
                                                     const orv_userquota_email_info_arr_a *item2, int *cmp,
                                                     char *diffbuf, size_t diffbuf_len)
{
    // The two forms of no information count as equal although their sizes differ, so size 0
    // against one zero byte gives 0. Pairs of equal size need no special case, as the general
    // comparison below handles them.
    if (orv_userquota_email_is_none(item1) && orv_userquota_email_is_none(item2) && item1->size != item2->size) {
        *cmp = 0;
        return ORV_OK;
    }
    *cmp = 0;
    orv_userquota_diff(diffbuf, diffbuf_len, "");
    orv_rpc_arrdim_t n = item1->size < item2->size ? item1->size : item2->size;
    // The first differing element decides; if the common part matches, the shorter array sorts
    // first. For example, {1,65} against {1,66} gives -1 and "data[1]", while {1,65} against
    // {1,65,0} gives -1 and "size".
    for (orv_rpc_arrdim_t i = 0; i < n; i++) {
        if (item1->data[i] != item2->data[i]) {
            *cmp = item1->data[i] < item2->data[i] ? -1 : 1;
            char path[32];
            snprintf(path, sizeof(path), "data[%u]", (unsigned)i);
            orv_userquota_diff(diffbuf, diffbuf_len, path);
            return ORV_OK;
        }
    }
    if (item1->size != item2->size) {
        *cmp = item1->size < item2->size ? -1 : 1;
        orv_userquota_diff(diffbuf, diffbuf_len, "size");
    }
    return ORV_OK;
}

void orv_userquota_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_userquota_info_t *info)
{
    char names[100];
    const orv_userquota_limits_t *l = &info->limits;
    orv_log(priority, flags, "%skey                               0x~08x:~i\n", prefix, (unsigned)info->key.grp_id,
            &info->key.ident);
    orv_userquota_log_limit(priority, flags, prefix, "soft_quota_bytes", l->soft_quota_bytes);
    orv_userquota_log_limit(priority, flags, prefix, "hard_quota_bytes", l->hard_quota_bytes);
    orv_userquota_log_limit(priority, flags, prefix, "soft_quota_files", l->soft_quota_files);
    orv_userquota_log_limit(priority, flags, prefix, "hard_quota_files", l->hard_quota_files);
    orv_log(priority, flags, "%suserquota_flags                   0x~lx(%s)\n", prefix, (unsigned long)info->flags,
            orv_userquota_flags_set_to_string(info->flags, names, sizeof(names)));
    orv_log(priority, flags, "%suserquota_state                   ~u(%s)\n", prefix, (unsigned)info->quota_state,
            orv_userquota_state_to_string(info->quota_state));
    const orv_userquota_email_info_arr_a *e = &info->email_info;
    // With fewer than two bytes there is no text after the tag. This also keeps size - 1 below
    // from wrapping when the size is 0.
    if (e->size < 2) {
        orv_log(priority, flags, "%semail_info                        \"\"\n", prefix);
    } else {
        /* The text after the tag byte, up to its terminator and never past
         * the array. */
        const char *text = (const char *)e->data + 1;
        // The bytes are not decoded, so the text ends at its first zero byte whatever the tag
        // says. For {5,'a','b',0} the limit is 3 and the length 2; without a zero byte the length
        // is size - 1, and the precision in the format stops the print there.
        int len = (int)strnlen(text, e->size - 1);
        orv_log(priority, flags, "%semail_info                        \"%.*s\"\n", prefix, len, text);
    }
    // The high half is widened before the shift so that it is done in 64 bits: hi 1 and lo 2 print
    // as 4294967298.
    orv_log(priority, flags, "%suserquota_mod_db_serial           ~lu\n", prefix,
            (unsigned long)((orv_uint64_t)info->mod_db_serial.hi << 32 | info->mod_db_serial.lo));
}
