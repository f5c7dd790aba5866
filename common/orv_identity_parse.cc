/*
 * Identity text to identity: a tagged "<kind>:<value>" text, as options,
 * the scanner and access-rule texts carry it. The text is only read, in
 * place and without the heap, so options parse before the library starts;
 * the result is built aside and stored only on success, so a failure leaves
 * the caller's identity cleared.
 */
#include "common/orv_identity.h"

#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_mgr_parse.h"

namespace {

/* Kinds are matched whole; none is this long. */
constexpr size_t ORV_IDENTITY_KIND_MAX = 20;

/* A decimal number at *p through the runtime's parser (saturating); *p
 * moves past its digits. Text that does not start with a digit is the
 * parser's error: a sign would otherwise wrap into a huge id. */
orv_status_t orv_identity_dec64(const char **p, orv_uint64_t *value)
{
    *value = 0;
    if (!orv_isdigit(**p))
        return ORV_E_PARSE;
    char *end = nullptr;
    orv_status_t st = orv_strtouint64(*p, &end, 10, -1, value);
    if (st == ORV_OK)
        *p = end;
    return st;
}

orv_status_t orv_identity_dec32(const char **p, orv_uint32_t *value)
{
    *value = 0;
    if (!orv_isdigit(**p))
        return ORV_E_PARSE;
    char *end = nullptr;
    orv_status_t st = orv_strtouint32(*p, &end, 10, -1, value);
    if (st == ORV_OK)
        *p = end;
    return st;
}

/* "S-<revision>-<authority>-<sub>[-<sub>...]" at *p. */
orv_status_t orv_identity_sid_parse(const char **p, orv_sid_t *sid)
{
    const char *s = *p;
    orv_uint64_t n;
    orv_status_t st;
    if (s[0] != 'S' || s[1] != '-')
        return ORV_E_SID_STRING;
    s += 2;
    if ((st = orv_identity_dec64(&s, &n)) != ORV_OK)
        return st;
    if (n > 255)
        return ORV_E_SID_STRING;
    sid->sid_rev_num = (orv_uint8_t)n;
    if (*s++ != '-')
        return ORV_E_SID_STRING;
    if ((st = orv_identity_dec64(&s, &n)) != ORV_OK)
        return st;
    for (int i = 5; i >= 0; i--, n >>= 8)
        sid->id_auth[i] = (orv_uint8_t)n;
    if (*s != '-')
        return ORV_E_SID_STRING;
    while (*s == '-') {
        s++;
        if (sid->num_auths == ORV_SID_MAX_SUB_AUTHS)
            return ORV_E_SID_STRING;
        if ((st = orv_identity_dec32(&s, &sid->sub_auths[sid->num_auths])) != ORV_OK)
            return st;
        sid->num_auths++;
    }
    *p = s;
    return ORV_OK;
}

/* A user or group name: the whole value, 1 to 48 characters. */
orv_status_t orv_identity_name_parse(const char **p, orv_identity_type_t type, orv_identity_t *id)
{
    size_t len = strlen(*p);
    if (len == 0)
        return ORV_E_IDENTITY_NAME_EMPTY;
    if (len > ORV_IDENTITY_NAME_MAX)
        return ORV_E_IDENTITY_NAME_TOO_LONG;
    orv_status_t st;
    if (type == ORV_IDENTITY_TYPE_GID && strcmp(*p, "everyone") == 0) {
        orv_identity_get_everyone_group(id);
        st = ORV_OK;
    } else {
        st = orv_identity_fill_native_id_by_name(*p, type, id);
    }
    if (st == ORV_OK)
        *p += len;
    return st;
}

/* The value of kind (kind_len characters) at *p into *id; *p moves past
 * what was read. */
orv_status_t orv_identity_value_parse(const char *kind, size_t kind_len, const char **p, orv_identity_t *id)
{
    auto is = [&](const char *name) { return strlen(name) == kind_len && memcmp(kind, name, kind_len) == 0; };
    static constexpr struct {
        const char *kind;
        orv_identity_type_t type;
    } numbered[] = {
        {"uid", ORV_IDENTITY_TYPE_UID},
        {"gid", ORV_IDENTITY_TYPE_GID},
        {"orv_uid", ORV_IDENTITY_TYPE_ORV_UID},
        {"orv_gid", ORV_IDENTITY_TYPE_ORV_GID},
    };
    static constexpr const char *unknown_names[] = {"null", "user", "group", "volume"};

    if (kind_len >= ORV_IDENTITY_KIND_MAX)
        return **p == '\0' ? ORV_OK : ORV_E_IDENTITY_STRING;
    if (is("unknown")) {
        for (orv_uint32_t v = 0; v < ORV_ARRAY_COUNT(unknown_names); v++)
            if (strcmp(*p, unknown_names[v]) == 0) {
                id->type = ORV_IDENTITY_TYPE_UNKNOWN;
                id->u.unknown = v;
                *p += strlen(*p);
                return ORV_OK;
            }
        return ORV_E_IDENTITY_STRING;
    }
    if (is("u"))
        return orv_identity_name_parse(p, ORV_IDENTITY_TYPE_UID, id);
    if (is("g"))
        return orv_identity_name_parse(p, ORV_IDENTITY_TYPE_GID, id);
    for (const auto &n : numbered)
        if (is(n.kind)) {
            id->type = n.type;
            return orv_identity_dec32(p, &id->u.uid);
        }
    if (is("user_sid") || is("group_sid")) {
        id->type = is("user_sid") ? ORV_IDENTITY_TYPE_USER_SID : ORV_IDENTITY_TYPE_GROUP_SID;
        return orv_identity_sid_parse(p, &id->u.user_sid);
    }
    if (is("mgr")) {
        orv_uint32_t consumed = 0;
        id->type = ORV_IDENTITY_TYPE_MGR_ID;
        orv_status_t st = orv_mgr_id_string_parse(*p, -1, &id->u.mgr_id, &consumed);
        if (st == ORV_OK)
            *p += consumed;
        return st;
    }
    if (is("blade")) {
        size_t n = 0;
        while (orv_isxdigit((*p)[n]))
            n++;
        if (n > sizeof(orv_brick_serial_t))
            return ORV_E_BLADE_SERIAL_STRING;
        id->type = ORV_IDENTITY_TYPE_BLADE_SERIAL;
        memcpy(id->u.blade_serial, *p, n);
        *p += n;
        return ORV_OK;
    }
    /* A kind of no known name passes only with an empty value, as the null
     * identity: peers send "unknown-kind:" for it. */
    return **p == '\0' ? ORV_OK : ORV_E_IDENTITY_STRING;
}

} // namespace

orv_status_t orv_identity_string_parse(const char *text, orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    if (text == nullptr || text[0] != ORV_IDENTITY_TEXT_TAG)
        return ORV_E_IDENTITY_TEXT_NOT_ASCII;
    const char *kind = text + 1;
    const char *colon = strchr(kind, ':');
    if (colon == nullptr || colon == kind)
        return ORV_E_IDENTITY_TYPE;
    orv_identity_t id = {};
    const char *p = colon + 1;
    orv_status_t st = orv_identity_value_parse(kind, (size_t)(colon - kind), &p, &id);
    if (st == ORV_OK && *p != '\0')
        st = ORV_E_IDENTITY_STRING;
    if (st == ORV_OK)
        *identity = id;
    return st;
}
