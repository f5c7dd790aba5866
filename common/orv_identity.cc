/*
 * Identities: built-in identities, predicates, the big-endian wire forms,
 * hashing, ordering and the text forms of identities and group lists.
 * Every failure of a codec, hash or comparison is logged once, at the
 * place that detects it; text functions and predicates never log.
 */
#include "common/orv_identity.h"

#include <string.h>

#include "common/orv_codec_extern.h"
#include "common/orv_codec_shape.h"
#include "common/orv_error.h"
#include "common/orv_hash_val.h"
#include "common/orv_log.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_sys_identity.h"
#include "common/orv_text_out.h"

namespace {

/* Logs the identity failure line with the place that found it. */
orv_status_t orv_identity_fail(orv_status_t status, int line)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "identity(%s:%d): ~E\n", __FILE__, line, status);
    return status;
}
// A macro so that __LINE__ expands at the place of use; inside the function it would name the same
// line for every failure.
#define ORV_IDENTITY_FAIL(status) orv_identity_fail((status), __LINE__)

void orv_put_be32(orv_otw_t *p, orv_uint32_t v)
{
    // Shifts of 24, 16, 8 and 0 put the high byte first whatever the host's byte order: 0x01020304
    // goes out as 01 02 03 04.
    for (int i = 0; i < 4; i++)
        p[i] = (orv_otw_t)(v >> (24 - 8 * i));
}

orv_uint32_t orv_get_be32(const orv_otw_t *p)
{
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // would not fit.
    return (orv_uint32_t)p[0] << 24 | (orv_uint32_t)p[1] << 16 | (orv_uint32_t)p[2] << 8 | p[3];
}

bool orv_identity_type_valid(orv_identity_type_t type) { return type <= ORV_IDENTITY_TYPE_MAX; }

/* The SID of a type-2 or type-5 identity (the two arms share a place). */
const orv_sid_t *orv_identity_sid(const orv_identity_t *identity)
{
    // Does not check the type: anything but a user SID yields the group_sid arm, so callers select
    // on the type first.
    return identity->type == ORV_IDENTITY_TYPE_USER_SID ? &identity->u.user_sid : &identity->u.group_sid;
}

/* The 32-bit value of the arms that hold one (types 0, 1, 3, 4 and 6 share
 * the place of u, so one read serves them all). */
orv_uint32_t orv_identity_value32(const orv_identity_t *identity) { return identity->u.uid; }

// Compares instead of subtracting: with 32-bit values 1 - 4294967295 wraps to 2, which would order
// the smaller value last.
template <typename T>
int orv_order(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

/* Length of the serial text: up to its first zero byte, at most 32. */
size_t orv_serial_len(const orv_brick_serial_t serial)
{
    // A serial that fills its 32 bytes has no terminator, so the search must be bounded by the
    // array size.
    return strnlen((const char *)serial, sizeof(orv_brick_serial_t));
}

// Appends to out without a tag, so the same code serves plain SID text and SIDs inside tagged
// texts. Revision 1, authority bytes 0 0 0 0 0 5 and sub-authorities 21 and 7 give "S-1-5-21-7".
orv_status_t orv_sid_text(const orv_sid_t *sid, orv_text_out_t *out)
{
    out->put("S-");
    out->put_num(sid->sid_rev_num);
    out->put_char('-');
    // Joins the six authority bytes, high byte first, into one number: 0 0 0 0 1 2 becomes 1 * 256
    // + 2 = 258.
    orv_uint64_t auth = 0;
    for (int i = 0; i < 6; i++)
        auth = auth << 8 | sid->id_auth[i];
    out->put_num(auth);
    // The count bounds the loop over sub_auths, so it must be checked before the first one is
    // read. The text written so far stays in the buffer.
    if (sid->num_auths > ORV_SID_MAX_SUB_AUTHS)
        return ORV_E_SID_TOO_MANY_AUTHS;
    for (unsigned i = 0; i < sid->num_auths; i++) {
        out->put_char('-');
        out->put_num(sid->sub_auths[i]);
    }
    // The put calls above are not checked one by one; a text that ran out of room is reported
    // here.
    return out->status();
}

/* The identity's text without the tag. */
orv_status_t orv_identity_text(const orv_identity_t *identity, orv_text_out_t *out)
{
    // The index is the stored value, so the order must match the table of the same name in
    // orv_identity_value_parse. Value 2 prints "unknown:group", value 9 prints "unknown:9".
    static constexpr const char *unknown_names[] = {"null", "user", "group", "volume"};
    orv_uint32_t v = orv_identity_value32(identity);
    switch (identity->type) {
    case ORV_IDENTITY_TYPE_UNKNOWN:
        out->put("unknown:");
        if (v < ORV_ARRAY_COUNT(unknown_names))
            out->put(unknown_names[v]);
        else
            out->put_num(v);
        break;
    case ORV_IDENTITY_TYPE_UID:
    case ORV_IDENTITY_TYPE_ORV_UID:
    case ORV_IDENTITY_TYPE_GID:
    case ORV_IDENTITY_TYPE_ORV_GID: {
        // Indexed by the type number. The null entries are types 0, 2 and 5, which the case labels
        // keep from getting here; a type added to this group needs its own entry.
        static constexpr const char *kinds[] = {nullptr, "uid:", nullptr, "orv_uid:", "gid:", nullptr, "orv_gid:"};
        out->put(kinds[identity->type]);
        out->put_num(v);
        break;
    }
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID: {
        out->put(identity->type == ORV_IDENTITY_TYPE_USER_SID ? "user_sid:" : "group_sid:");
        orv_status_t st = orv_sid_text(orv_identity_sid(identity), out);
        if (st != ORV_OK)
            return st;
        break;
    }
    case ORV_IDENTITY_TYPE_MGR_ID: {
        out->put("mgr:");
        // The next call writes straight into the rest of the buffer, so it is skipped once the
        // text is cut; the status at the end still reports the cut.
        if (out->cut)
            break;
        orv_status_t st = orv_mgr_id_to_string(identity->u.mgr_id, out->buf + out->len, (int)(out->size - out->len));
        // The manager text bypassed out, so its length is added by hand. Without this, the comma
        // and next member of a group list would overwrite it.
        out->len += strlen(out->buf + out->len);
        // A failed conversion is turned into a cut text, so the caller sees the status of out and
        // not the converter's own code.
        if (st != ORV_OK)
            out->cut = true;
        break;
    }
    case ORV_IDENTITY_TYPE_BLADE_SERIAL:
        out->put("blade:");
        // The size is passed along because a full-length serial has no zero byte to end it.
        out->put_n((const char *)identity->u.blade_serial, sizeof(orv_brick_serial_t));
        break;
    default:
        // The buffer gets a readable marker even though the call fails, so a caller that prints
        // the text regardless still shows something.
        out->put("(bad identity type)");
        return ORV_E_INVAL;
    }
    return out->status();
}

} // namespace

/* ---- built-in identities ----------------------------------------------- */

void orv_identity_get_everyone_group(orv_identity_t *identity)
{
    // Type and value must stay the pair that orv_identity_is_everyone_group tests. The parser also
    // calls this for "g:everyone", without a host lookup.
    identity->type = ORV_IDENTITY_TYPE_ORV_GID;
    identity->u.orv_gid = 1;
}

void orv_identity_get_temp_primary_group(orv_identity_t *identity)
{
    identity->type = ORV_IDENTITY_TYPE_ORV_GID;
    identity->u.orv_gid = 2;
}

void orv_identity_get_cifs_admin_group(orv_identity_t *identity)
{
    identity->type = ORV_IDENTITY_TYPE_ORV_GID;
    identity->u.orv_gid = 3;
}

void orv_identity_get_temp_owner(orv_identity_t *identity)
{
    // The number 1 is also the everyone group's; the type alone tells the two apart.
    identity->type = ORV_IDENTITY_TYPE_ORV_UID;
    identity->u.orv_uid = 1;
}

// Type and value must both match. The 32-bit arms share their place, so a plain uid 1 holds the
// same value as orv_uid 1 and would pass as the temporary owner if the type were not compared.
static orv_status_t orv_identity_is(const orv_identity_t *identity, orv_identity_type_t type, orv_uint32_t value,
                                    orv_bool_t *result)
{
    *result = identity->type == type && orv_identity_value32(identity) == value;
    return ORV_OK;
}

orv_status_t orv_identity_is_everyone_group(const orv_identity_t *identity, orv_bool_t *result)
{
    return orv_identity_is(identity, ORV_IDENTITY_TYPE_ORV_GID, 1, result);
}

orv_status_t orv_identity_is_temp_primary_group(const orv_identity_t *identity, orv_bool_t *result)
{
    return orv_identity_is(identity, ORV_IDENTITY_TYPE_ORV_GID, 2, result);
}

orv_status_t orv_identity_is_cifs_admin_group(const orv_identity_t *identity, orv_bool_t *result)
{
    return orv_identity_is(identity, ORV_IDENTITY_TYPE_ORV_GID, 3, result);
}

orv_status_t orv_identity_is_temp_owner(const orv_identity_t *identity, orv_bool_t *result)
{
    return orv_identity_is(identity, ORV_IDENTITY_TYPE_ORV_UID, 1, result);
}

orv_status_t orv_identity_get_nobody_identity(orv_identity_t *identity)
{
    return orv_sys_identity_get_nobody_identity(identity);
}

/* ---- predicates ---------------------------------------------------------- */

orv_bool_t orv_identity_is_user(const orv_identity_t *identity)
{
    // Relies on the numbering of the types: 1 to 3 are the user kinds, with the user SID in the
    // middle. Renumbering them or inserting a type would change the answer without a compile
    // error.
    return identity->type >= ORV_IDENTITY_TYPE_UID && identity->type <= ORV_IDENTITY_TYPE_ORV_UID;
}

orv_bool_t orv_identity_is_group(const orv_identity_t *identity)
{
    return identity->type >= ORV_IDENTITY_TYPE_GID && identity->type <= ORV_IDENTITY_TYPE_ORV_GID;
}

orv_bool_t orv_identity_is_user_or_group(const orv_identity_t *identity)
{
    // One range is enough because the group kinds, 4 to 6, follow directly on the user kinds.
    return identity->type >= ORV_IDENTITY_TYPE_UID && identity->type <= ORV_IDENTITY_TYPE_ORV_GID;
}

orv_bool_t orv_identity_is_root(const orv_identity_t *identity)
{
    switch (identity->type) {
    case ORV_IDENTITY_TYPE_UID:
    case ORV_IDENTITY_TYPE_ORV_UID:
    case ORV_IDENTITY_TYPE_GID:
    case ORV_IDENTITY_TYPE_ORV_GID:
        return orv_identity_value32(identity) == 0;
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID: {
        const orv_sid_t *sid = orv_identity_sid(identity);
        // With no sub-authorities the index num_auths - 1 below would fall before the array, and
        // above 7 it would fall past its end. Both count as not root, not as errors.
        if (sid->num_auths == 0 || sid->num_auths > ORV_SID_MAX_SUB_AUTHS)
            return ORV_FALSE;
        // The number depends on the type: S-1-5-21-1-2-3-500 has five sub-authorities, so
        // sub_auths[4] is read, and it is root as a user SID but not as a group SID.
        orv_uint32_t rid = identity->type == ORV_IDENTITY_TYPE_USER_SID ? 500 : 513;
        return sid->sub_auths[sid->num_auths - 1] == rid;
    }
    default:
        return ORV_FALSE;
    }
}

/* ---- host names and native ids ------------------------------------------- */

orv_status_t orv_identity_fill_native_id_by_name(const char *name, orv_identity_type_t type,
                                                 orv_identity_t *identity)
{
    return orv_sys_identity_fill_native_id_by_name(name, type, identity);
}

orv_status_t orv_identity_native_id_to_identity(orv_identity_type_t type, const void *native_id,
                                                orv_identity_t *identity)
{
    // Clearing first means a rejected type leaves an all-zero record, which reads as the unknown
    // identity with value 0.
    memset(identity, 0, sizeof(*identity));
    switch (type) {
    case ORV_IDENTITY_TYPE_UID:
    case ORV_IDENTITY_TYPE_GID:
        // Copied bytewise, so native_id needs no particular alignment. Writing through uid also
        // fills gid, which shares its place.
        memcpy(&identity->u.uid, native_id, sizeof(orv_uint32_t));
        break;
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID:
        // Takes a whole orv_sid_t whatever its count, so native_id must point to a full record.
        // The count is not checked here; the functions that walk the sub-authorities check it
        // themselves.
        memcpy(&identity->u.user_sid, native_id, sizeof(orv_sid_t));
        break;
    default:
        return ORV_IDENTITY_FAIL(ORV_E_INVAL);
    }
    identity->type = type;
    return ORV_OK;
}

/* ---- wire forms ------------------------------------------------------------ */

orv_status_t orv_sid_t_marshall(const orv_sid_t *in, orv_otw_t *out)
{
    // Checked before the first write, so on failure out is untouched. On success 8 + 4 * 7 = 36
    // bytes are written, however many sub-authorities are in use.
    if (in->num_auths > ORV_SID_MAX_SUB_AUTHS)
        return ORV_IDENTITY_FAIL(ORV_E_SID_TOO_MANY_AUTHS);
    // Head layout: revision at byte 0, count at byte 1, authority at bytes 2 to 7. The authority
    // is a byte array already, so it needs no conversion.
    out[0] = in->sid_rev_num;
    out[1] = in->num_auths;
    memcpy(out + 2, in->id_auth, sizeof(in->id_auth));
    /* Unused sub-authority slots go out as zeros, never as stale memory. */
    memset(out + 8, 0, 4 * ORV_SID_MAX_SUB_AUTHS);
    // Sub-authority i lands at offset 8 + 4 * i, so number 2 is at byte 16.
    for (unsigned i = 0; i < in->num_auths; i++)
        orv_put_be32(out + 8 + 4 * i, in->sub_auths[i]);
    return ORV_OK;
}

orv_status_t orv_sid_t_unmarshall(const orv_otw_t *in, orv_sid_t *out)
{
    // Slots beyond the count stay zero, and a refused SID leaves a cleared record and not half of
    // one.
    memset(out, 0, sizeof(*out));
    // The count comes from the wire and becomes the loop bound below, so it is tested before it is
    // stored.
    if (in[1] > ORV_SID_MAX_SUB_AUTHS)
        return ORV_IDENTITY_FAIL(ORV_E_SID_TOO_MANY_AUTHS);
    out->sid_rev_num = in[0];
    out->num_auths = in[1];
    memcpy(out->id_auth, in + 2, sizeof(out->id_auth));
    for (unsigned i = 0; i < out->num_auths; i++)
        out->sub_auths[i] = orv_get_be32(in + 8 + 4 * i);
    return ORV_OK;
}

orv_status_t orv_identity_t_marshall_any(const orv_identity_t *in, orv_otw_t *out)
{
    // The record has one fixed size for all types. Clearing it first pads the shorter arms with
    // zeros and leaves zeros behind when the type is refused.
    memset(out, 0, sizeof(orv_identity_t_otw_t));
    if (!orv_identity_type_valid(in->type))
        return ORV_IDENTITY_FAIL(ORV_E_INVAL);
    // The type takes bytes 0 to 3 and the value starts at byte 4, whichever arm is in use.
    orv_put_be32(out, in->type);
    switch (in->type) {
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID: {
        orv_status_t st = orv_sid_t_marshall(orv_identity_sid(in), out + 4);
        // The type word is already in place when the SID is refused, so the record is cleared
        // again; otherwise a valid type with an empty SID would remain.
        if (st != ORV_OK)
            memset(out, 0, sizeof(orv_identity_t_otw_t));
        return st;
    }
    case ORV_IDENTITY_TYPE_MGR_ID:
        // High word first: 0x0000000100000002 goes out as 00 00 00 01 00 00 00 02.
        orv_put_be32(out + 4, (orv_uint32_t)(in->u.mgr_id >> 32));
        orv_put_be32(out + 8, (orv_uint32_t)in->u.mgr_id);
        return ORV_OK;
    case ORV_IDENTITY_TYPE_BLADE_SERIAL:
        memcpy(out + 4, in->u.blade_serial, sizeof(orv_brick_serial_t));
        return ORV_OK;
    // Out-of-range types were refused above, so just the types with a plain 32-bit value get here.
    default:
        orv_put_be32(out + 4, orv_identity_value32(in));
        return ORV_OK;
    }
}

orv_status_t orv_identity_t_unmarshall_any(const orv_otw_t *in, orv_identity_t *out)
{
    memset(out, 0, sizeof(*out));
    orv_identity_type_t type = orv_get_be32(in);
    if (!orv_identity_type_valid(type))
        return ORV_IDENTITY_FAIL(ORV_E_INVAL);
    switch (type) {
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID: {
        // Decoding into user_sid serves group SIDs too, since both arms share a place.
        orv_status_t st = orv_sid_t_unmarshall(in + 4, &out->u.user_sid);
        if (st != ORV_OK)
            return st;
        break;
    }
    case ORV_IDENTITY_TYPE_MGR_ID:
        // The widening cast must precede the shift: shifting a 32-bit value by 32 is undefined.
        out->u.mgr_id = (orv_mgr_id_t)orv_get_be32(in + 4) << 32 | orv_get_be32(in + 8);
        break;
    case ORV_IDENTITY_TYPE_BLADE_SERIAL:
        memcpy(out->u.blade_serial, in + 4, sizeof(orv_brick_serial_t));
        break;
    default:
        out->u.uid = orv_get_be32(in + 4);
        break;
    }
    // Stored last, so each failure above returns a record that is still all zero, with type 0.
    out->type = type;
    return ORV_OK;
}

/* ---- hashing and ordering -------------------------------------------------- */

orv_status_t orv_identity_sid_hash(const orv_sid_t *sid, orv_uint32_t *hash)
{
    // The count sets how many bytes of sub_auths are hashed. Unused slots stay out of the hash, so
    // leftovers in them cannot make two equal SIDs hash differently.
    if (sid->num_auths > ORV_SID_MAX_SUB_AUTHS)
        return ORV_IDENTITY_FAIL(ORV_E_SID_TOO_MANY_AUTHS);
    *hash = orv_hash_val_block(sid, 8, 0) + orv_hash_val_block(sid->sub_auths, 4u * sid->num_auths, 0);
    return ORV_OK;
}

orv_status_t orv_identity_hash(const orv_identity_t *identity, orv_uint32_t *hash)
{
    // Built in a local, so *hash is not touched on failure.
    orv_uint32_t h;
    switch (identity->type) {
    case ORV_IDENTITY_TYPE_UNKNOWN:
        h = orv_identity_value32(identity);
        break;
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID: {
        orv_status_t st = orv_identity_sid_hash(orv_identity_sid(identity), &h);
        if (st != ORV_OK)
            return st;
        // Adding the type separates a user SID from a group SID with the same contents.
        h += identity->type;
        break;
    }
    case ORV_IDENTITY_TYPE_MGR_ID:
        // Folds the 64 bits into 32 by xor: 0x0000000100000002 gives 1 ^ 2 = 3 before the type is
        // added.
        h = (orv_uint32_t)(identity->u.mgr_id >> 32) ^ (orv_uint32_t)identity->u.mgr_id;
        h += identity->type;
        break;
    case ORV_IDENTITY_TYPE_BLADE_SERIAL:
        h = orv_hash_val_block(identity->u.blade_serial, sizeof(orv_brick_serial_t), 0) + identity->type;
        break;
    default:
        if (!orv_identity_type_valid(identity->type))
            return ORV_IDENTITY_FAIL(ORV_E_INVAL);
        // uid 5 hashes to 6 and gid 5 to 9, but uid 8 gives 9 as well: equal hashes still need
        // orv_identity_cmp to decide.
        h = orv_identity_value32(identity) + identity->type;
        break;
    }
    *hash = h;
    return ORV_OK;
}

orv_status_t orv_identity_sid_cmp(const orv_sid_t *a, const orv_sid_t *b, int *result)
{
    // Compares revision, count and authority in one go, which relies on them being the first 8
    // bytes of orv_sid_t without padding. The count weighs before the authority, so S-1-5-99 sorts
    // before S-1-5-1-1.
    int r = memcmp(a, b, 8);
    if (r != 0) {
        *result = r < 0 ? -1 : 1;
        return ORV_OK;
    }
    // Equal heads mean equal counts, so checking a covers b as well.
    if (a->num_auths > ORV_SID_MAX_SUB_AUTHS)
        return ORV_IDENTITY_FAIL(ORV_E_SID_TOO_MANY_AUTHS);
    *result = 0;
    // Stops at the first difference, which decides the order.
    for (unsigned i = 0; i < a->num_auths && *result == 0; i++)
        *result = orv_order(a->sub_auths[i], b->sub_auths[i]);
    return ORV_OK;
}

orv_status_t orv_identity_cmp(const orv_identity_t *a, const orv_identity_t *b, int *result)
{
    if (!orv_identity_type_valid(a->type) || !orv_identity_type_valid(b->type))
        return ORV_IDENTITY_FAIL(ORV_E_INVAL);
    // The type outranks the value, so any uid sorts before any gid, whatever their numbers.
    if (a->type != b->type) {
        *result = orv_order(a->type, b->type);
        return ORV_OK;
    }
    switch (a->type) {
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID:
        return orv_identity_sid_cmp(orv_identity_sid(a), orv_identity_sid(b), result);
    case ORV_IDENTITY_TYPE_MGR_ID:
        *result = orv_order(a->u.mgr_id, b->u.mgr_id);
        return ORV_OK;
    case ORV_IDENTITY_TYPE_BLADE_SERIAL: {
        /* As terminated texts: compare up to the shorter text's end. */
        size_t la = orv_serial_len(a->u.blade_serial), lb = orv_serial_len(b->u.blade_serial);
        // When the shared part is equal the shorter serial sorts first: "12" comes before "123".
        int r = memcmp(a->u.blade_serial, b->u.blade_serial, la < lb ? la : lb);
        *result = r != 0 ? (r < 0 ? -1 : 1) : orv_order(la, lb);
        return ORV_OK;
    }
    default:
        *result = orv_order(orv_identity_value32(a), orv_identity_value32(b));
        return ORV_OK;
    }
}

orv_status_t orv_user_groups_cmp(const orv_user_groups_t *a, const orv_user_groups_t *b, int *result)
{
    if (a->type != b->type) {
        *result = orv_order(a->type, b->type);
        return ORV_OK;
    }
    *result = 0;
    switch (a->type) {
    case ORV_USER_GROUPS_TYPE_NONE:
        return ORV_OK;
    case ORV_USER_GROUPS_TYPE_UNIX: {
        const orv_unix_user_groups_t &x = a->u.gids, &y = b->u.gids;
        // Both counts are checked before any member is read, since the loop below indexes both
        // arrays.
        if (x.size > ORV_UNIX_USER_GROUPS_T_MAX || y.size > ORV_UNIX_USER_GROUPS_T_MAX)
            return ORV_E_GROUP_VECTOR_TOO_LARGE;
        // The count outranks the members: a list holding just 9 sorts before the list 1,2.
        if (x.size != y.size) {
            *result = orv_order(x.size, y.size);
            return ORV_OK;
        }
        for (orv_rpc_arrdim_t i = 0; i < x.size && *result == 0; i++)
            *result = orv_order(x.data[i], y.data[i]);
        return ORV_OK;
    }
    case ORV_USER_GROUPS_TYPE_WIN: {
        const orv_win_user_groups_t &x = a->u.group_sids, &y = b->u.group_sids;
        if (x.size > ORV_WIN_USER_GROUPS_T_MAX || y.size > ORV_WIN_USER_GROUPS_T_MAX)
            return ORV_E_GROUP_VECTOR_TOO_LARGE;
        if (x.size != y.size) {
            *result = orv_order(x.size, y.size);
            return ORV_OK;
        }
        // Members are compared by position, so the same members in another order make a different
        // list.
        for (orv_rpc_arrdim_t i = 0; i < x.size && *result == 0; i++) {
            // When this fails *result is still 0, as set above, so callers must look at the status
            // before taking 0 as equal.
            orv_status_t st = orv_identity_cmp(&x.data[i], &y.data[i], result);
            if (st != ORV_OK)
                return st;
        }
        return ORV_OK;
    }
    default:
        // Logs one code and returns another, which ORV_IDENTITY_FAIL cannot do because it returns
        // the code it logs.
        orv_identity_fail(ORV_E_BAD_IDENTITY, __LINE__);
        return ORV_E_INVAL;
    }
}

/* ---- text ------------------------------------------------------------------------ */

orv_status_t orv_sid_to_string(const orv_sid_t *sid, char *buf, int size)
{
    // Tested while size is still signed; a negative value cast to size_t would become a huge
    // buffer length.
    if (size <= 0)
        return ORV_E_BUF_TOO_SMALL;
    orv_text_out_t out(buf, (size_t)size);
    return orv_sid_text(sid, &out);
}

orv_status_t orv_identity_to_string(const orv_identity_t *identity, char *buf, int size)
{
    if (buf == nullptr || identity == nullptr)
        return ORV_E_INVAL;
    // The tag and the terminator alone take two bytes.
    if (size < 2)
        return ORV_E_BUF_TOO_SMALL;
    orv_text_out_t out(buf, (size_t)size);
    out.put_char(ORV_IDENTITY_TEXT_TAG);
    return orv_identity_text(identity, &out);
}

orv_status_t orv_user_groups_to_string(const orv_user_groups_t *groups, char *buf, int size)
{
    if (buf == nullptr || groups == nullptr)
        return ORV_E_INVAL;
    if (size < 2)
        return ORV_E_BUF_TOO_SMALL;
    orv_text_out_t out(buf, (size_t)size);
    // The tag is written once for the whole list; the members below go through orv_identity_text,
    // which adds none.
    out.put_char(ORV_IDENTITY_TEXT_TAG);
    switch (groups->type) {
    case ORV_USER_GROUPS_TYPE_NONE:
        out.put("none");
        break;
    case ORV_USER_GROUPS_TYPE_UNIX: {
        const orv_unix_user_groups_t &g = groups->u.gids;
        if (g.size > ORV_UNIX_USER_GROUPS_T_MAX)
            return ORV_E_GROUP_VECTOR_TOO_LARGE;
        // An empty list has its own wording, with no colon, and the loop below then adds nothing.
        out.put(g.size == 0 ? "no gids" : "gids:");
        for (orv_rpc_arrdim_t i = 0; i < g.size; i++) {
            if (i != 0)
                out.put_char(',');
            out.put_num(g.data[i]);
        }
        break;
    }
    case ORV_USER_GROUPS_TYPE_WIN: {
        const orv_win_user_groups_t &g = groups->u.group_sids;
        if (g.size > ORV_WIN_USER_GROUPS_T_MAX)
            return ORV_E_GROUP_VECTOR_TOO_LARGE;
        out.put(g.size == 0 ? "no group sids" : "group_sids:");
        for (orv_rpc_arrdim_t i = 0; i < g.size; i++) {
            if (i != 0)
                out.put_char(',');
            // A member that fails or no longer fits ends the list here, with the members before it
            // left in the buffer.
            orv_status_t st = orv_identity_text(&g.data[i], &out);
            if (st != ORV_OK)
                return st;
        }
        break;
    }
    default:
        return ORV_E_INVAL;
    }
    // For gids, running out of room shows up here; the loop itself does not stop early and is
    // bounded by the size check.
    return out.status();
}

/* ---- group lists ------------------------------------------------------------------ */

orv_status_t orv_user_groups_t_alloc(orv_user_groups_type_t _type, orv_rpc_arrdim_t _u_gids_size,
                                     orv_rpc_arrdim_t _u_group_sids_size, orv_user_groups_t **the_struct)
{
    if (!orv_user_groups_t_type_valid(_type))
        orv_codec_bad_union("orv_user_groups_u");
    // The template carries just the type and the chosen count. For type 0 both counts stay zero,
    // whatever the caller passed.
    orv_user_groups_t tmpl = {};
    tmpl.type = _type;
    if (_type == ORV_USER_GROUPS_TYPE_UNIX)
        tmpl.u.gids.size = _u_gids_size;
    else if (_type == ORV_USER_GROUPS_TYPE_WIN)
        tmpl.u.group_sids.size = _u_group_sids_size;
    return orv_codec_alloc_shaped(&tmpl, the_struct, orv_user_groups_t_get_size_core,
                                  [](orv_user_groups_t *dst, const orv_user_groups_t *t, orv_uint8_t *block,
                                     size_t *used) {
                                      // The hook for each element does nothing, because neither a
                                      // gid nor an orv_identity_t has an array of its own to lay
                                      // out.
                                      auto none = [](auto *, const auto *, orv_uint8_t *, size_t *) {};
                                      // The type is set along with the arm it selects; without it
                                      // the new record's union could not be read correctly.
                                      dst->type = t->type;
                                      if (t->type == ORV_USER_GROUPS_TYPE_UNIX)
                                          orv_codec_shape_elements(&dst->u.gids, &t->u.gids, block, used, none);
                                      else if (t->type == ORV_USER_GROUPS_TYPE_WIN)
                                          orv_codec_shape_elements(&dst->u.group_sids, &t->u.group_sids, block,
                                                                   used, none);
                                  });
}

/* ---- descriptors --------------------------------------------------------------------- */

const orv_codec_desc_t orv_identity_t_codec_desc =
    orv_codec_extern_desc<orv_identity_t, orv_identity_t_marshall, orv_identity_t_unmarshall>(
        "orv_identity_t", sizeof(orv_identity_t_otw_t), orv_codec_v_order<orv_identity_t, orv_identity_cmp>);

// Binds the encoder, decoder, wire size and ordering together for code that works through
// descriptors. A change to the wire layout must reach both functions and the size given here.
const orv_codec_desc_t orv_sid_t_codec_desc = orv_codec_extern_desc<orv_sid_t, orv_sid_t_marshall, orv_sid_t_unmarshall>(
    "orv_sid_t", sizeof(orv_sid_t_otw_t), orv_codec_v_order<orv_sid_t, orv_identity_sid_cmp>);
