/*
 * Response parameters, sense bytes and the permission and security-method
 * maps. One table gives each action its parameter length and reader; the
 * length check happens once, before any reader touches the bytes.
 */
#include "obsd/common/orv_obsd_res.h"

#include "common/orv_error.h"
#include "obsd/common/orv_obsd_be.h"

// No length is passed, so the caller must supply at least two readable bytes.
void orv_obsd_sense_t_unmarshall(const orv_uint8_t *wire, orv_obsd_sense_t *sense)
{
    sense->asc = wire[0];
    sense->ascq = wire[1];
}

namespace {

/* Refuses a response shorter than len and reports where the rest starts. */
bool short_rsp(const orv_uint8_t *rsp, const orv_uint8_t *end, orv_uint32_t len, const orv_uint8_t **next)
{
    // The order of the two tests matters: a negative difference cast to size_t would become huge
    // and pass as long enough. With 11 bytes received and 12 needed the response is refused and
    // *next is left alone.
    if (end < rsp || (size_t)(end - rsp) < len)
        return true;
    if (next != nullptr)
        *next = rsp + len;
    return false;
}

/* The shared forms write through a member pointer of the record type. */
template <typename R> orv_status_t value64_at0(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                               const orv_uint8_t **next, orv_uint32_t len)
{
    // R must be the record type that res really points to, since value lies at different offsets
    // in the records that share this form.
    if (short_rsp(rsp, end, len, next))
        return ORV_E_BUF_TOO_SMALL;
    ((R *)res)->value = orv_obsd_get64(rsp);
    return ORV_OK;
}

// Reads a 32-bit word at offset 0 and a 64-bit value at offset 4, with no padding between them on
// the wire. The word is widened into the record's 64-bit field.
template <typename R> orv_status_t word_value(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 12, next))
        return ORV_E_BUF_TOO_SMALL;
    auto *r = (R *)res;
    r->word = orv_obsd_get32(rsp);
    r->value = orv_obsd_get64(rsp + 4);
    return ORV_OK;
}

// Shared by the two listing commands: a 64-bit time, then the 32-bit count and form, 16 bytes in
// all. The listed entries begin right after, where *next points.
template <typename R> orv_status_t time_count_form(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 16, next))
        return ORV_E_BUF_TOO_SMALL;
    auto *r = (R *)res;
    // The wire carries one nanosecond total, split here into seconds and remainder: 1500000000
    // becomes 1 second and 500000000 nanoseconds.
    orv_uint64_t ns = orv_obsd_get64(rsp);
    r->time.ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    r->time.ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
    r->count = orv_obsd_get32(rsp + 8);
    r->form = orv_obsd_get32(rsp + 12);
    return ORV_OK;
}

} // namespace

// With no parameters to read there is no length check and the record is not touched. *next is the
// start of the response, since whatever was returned begins at once.
orv_status_t orv_obsd_generic_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *, void *,
                                               const orv_uint8_t **next)
{
    if (next != nullptr)
        *next = rsp;
    return ORV_OK;
}
// This reader and the three after it only forward to the generic one, so they succeed on an empty
// response too.
orv_status_t orv_obsd_move_space_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                  const orv_uint8_t **next)
{
    return orv_obsd_generic_res_t_unmarshall(rsp, end, res, next);
}
orv_status_t orv_obsd_commit_bucket_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                     const orv_uint8_t **next)
{
    return orv_obsd_generic_res_t_unmarshall(rsp, end, res, next);
}
orv_status_t orv_obsd_clear_error_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next)
{
    return orv_obsd_generic_res_t_unmarshall(rsp, end, res, next);
}
orv_status_t orv_obsd_clone_multi_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next)
{
    return orv_obsd_generic_res_t_unmarshall(rsp, end, res, next);
}

orv_status_t orv_obsd_create_group_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                    const orv_uint8_t **next)
{
    // All 12 bytes must be present and are skipped by *next, though only the first 4 are stored.
    // Reading returned attributes from rsp + 4 would start inside the parameters.
    if (short_rsp(rsp, end, 12, next))
        return ORV_E_BUF_TOO_SMALL;
    ((orv_obsd_create_group_res_t *)res)->group_id = orv_obsd_get32(rsp);
    return ORV_OK;
}

// Fills the same record type as CREATE_GROUP, but its parameters are 4 bytes long, so the two
// readers cannot be swapped: *next would be off by 8.
orv_status_t orv_obsd_clone_group_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 4, next))
        return ORV_E_BUF_TOO_SMALL;
    ((orv_obsd_clone_group_res_t *)res)->group_id = orv_obsd_get32(rsp);
    return ORV_OK;
}

orv_status_t orv_obsd_create_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 20, next))
        return ORV_E_BUF_TOO_SMALL;
    // Only the object number inside obj_id comes from the response. The device and group parts are
    // not written here and must be filled by the caller.
    auto *r = (orv_obsd_create_res_t *)res;
    r->obj_id.obj_id = orv_obsd_get64(rsp);
    r->value = orv_obsd_get64(rsp + 8);
    r->word = orv_obsd_get32(rsp + 16);
    return ORV_OK;
}

// SETATTR, CLEAR and CREATE_MULTI answer with a single 64-bit value. CREATE_MULTI's record has no
// attributes pointer ahead of the value, which is why each passes its own type.
orv_status_t orv_obsd_setattr_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                               const orv_uint8_t **next)
{
    return value64_at0<orv_obsd_setattr_res_t>(rsp, end, res, next, 8);
}
orv_status_t orv_obsd_clear_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                             const orv_uint8_t **next)
{
    return value64_at0<orv_obsd_clear_res_t>(rsp, end, res, next, 8);
}
orv_status_t orv_obsd_create_multi_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                    const orv_uint8_t **next)
{
    return value64_at0<orv_obsd_create_multi_res_t>(rsp, end, res, next, 8);
}

// The 32-bit transfer length is widened into a 64-bit field. The sg and attributes pointers in the
// record stay as the caller set them.
orv_status_t orv_obsd_read_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                            const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 4, next))
        return ORV_E_BUF_TOO_SMALL;
    ((orv_obsd_read_res_t *)res)->length = orv_obsd_get32(rsp);
    return ORV_OK;
}

// Fills only length; the record's value field is left as it was.
orv_status_t orv_obsd_wrx_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                           const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 4, next))
        return ORV_E_BUF_TOO_SMALL;
    ((orv_obsd_wrx_res_t *)res)->length = orv_obsd_get32(rsp);
    return ORV_OK;
}

// WRITE, APPEND and XOR_WRITE share a wire form, but APPEND's record orders its fields
// differently, so the template argument has to match the command.
orv_status_t orv_obsd_write_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                             const orv_uint8_t **next)
{
    return word_value<orv_obsd_write_res_t>(rsp, end, res, next);
}
orv_status_t orv_obsd_append_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next)
{
    return word_value<orv_obsd_append_res_t>(rsp, end, res, next);
}
orv_status_t orv_obsd_xor_write_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                 const orv_uint8_t **next)
{
    return word_value<orv_obsd_xor_write_res_t>(rsp, end, res, next);
}

orv_status_t orv_obsd_setattr_multi_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                     const orv_uint8_t **next)
{
    // Only the count is parsed. The values themselves start at *next, and the count is not
    // compared here with the record's capacity.
    if (short_rsp(rsp, end, 4, next))
        return ORV_E_BUF_TOO_SMALL;
    ((orv_obsd_setattr_multi_res_t *)res)->count = orv_obsd_get32(rsp);
    return ORV_OK;
}

// The count is stored as the device sent it, without comparing it with the room in entries; code
// that copies entries has to apply that limit.
orv_status_t orv_obsd_list_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                            const orv_uint8_t **next)
{
    return time_count_form<orv_obsd_list_res_t>(rsp, end, res, next);
}
orv_status_t orv_obsd_list_marked_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                   const orv_uint8_t **next)
{
    return time_count_form<orv_obsd_list_marked_res_t>(rsp, end, res, next);
}

orv_status_t orv_obsd_remove_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                              const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 16, next))
        return ORV_E_BUF_TOO_SMALL;
    // The two 64-bit values are stored in wire order, at offsets 0 and 8.
    auto *r = (orv_obsd_remove_res_t *)res;
    r->value = orv_obsd_get64(rsp);
    r->value2 = orv_obsd_get64(rsp + 8);
    return ORV_OK;
}
orv_status_t orv_obsd_clone_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                             const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 16, next))
        return ORV_E_BUF_TOO_SMALL;
    // Same 16-byte shape as REMOVE's answer, but the first value is the new object's number. The
    // device and group parts of obj_id are left alone.
    auto *r = (orv_obsd_clone_res_t *)res;
    r->obj_id.obj_id = orv_obsd_get64(rsp);
    r->value = orv_obsd_get64(rsp + 8);
    return ORV_OK;
}

orv_status_t orv_obsd_read_map_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 12, next))
        return ORV_E_BUF_TOO_SMALL;
    auto *r = (orv_obsd_read_map_res_t *)res;
    r->value = orv_obsd_get64(rsp);
    // The wire gives the map's size in bytes, turned here into whole entries: 48 becomes 3, and 50
    // also becomes 3 because the division drops the rest. The entries start at *next.
    r->count = orv_obsd_get32(rsp + 8) / ORV_OBSD_MAP_ENTRY_LEN;
    return ORV_OK;
}

orv_status_t orv_obsd_diff_read_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                 const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 20, next))
        return ORV_E_BUF_TOO_SMALL;
    // Like READ_MAP but with a second 64-bit value, which moves the map's byte size to offset 16
    // and the first entry to offset 20.
    auto *r = (orv_obsd_diff_read_res_t *)res;
    r->value = orv_obsd_get64(rsp);
    r->value2 = orv_obsd_get64(rsp + 8);
    r->count = orv_obsd_get32(rsp + 16) / ORV_OBSD_MAP_ENTRY_LEN;
    return ORV_OK;
}

// The leading word is a byte size over 12-byte entries, so 36 gives a count of 3. The record's
// capacity and entries are not set here.
orv_status_t orv_obsd_get_errors_res_t_unmarshall(const orv_uint8_t *rsp, const orv_uint8_t *end, void *res,
                                                  const orv_uint8_t **next)
{
    if (short_rsp(rsp, end, 4, next))
        return ORV_E_BUF_TOO_SMALL;
    ((orv_obsd_get_errors_res_t *)res)->count = orv_obsd_get32(rsp) / ORV_OBSD_ERROR_ENTRY_LEN;
    return ORV_OK;
}

namespace {

// Ties an action to its reader. param_length repeats the length the reader checks for itself, so
// the two must be changed together.
struct res_row_t {
    orv_uint32_t param_length;
    orv_obsd_res_unmarshall_fn reader;
};

// Both public lookups go through this switch, so an action's length and reader come from the same
// row. A new command needs a row here, or it counts as unknown.
constexpr res_row_t rows_for(orv_uint32_t action)
{
    switch (action) {
    // These four have no reader name of their own and use the generic one directly.
    case ORV_OBSD_REINITIALIZE:
    case ORV_OBSD_REMOVE_GROUP:
    case ORV_OBSD_GETATTR:
    case ORV_OBSD_REPLACE: return {0, orv_obsd_generic_res_t_unmarshall};
    case ORV_OBSD_MOVE_SPACE: return {0, orv_obsd_move_space_res_t_unmarshall};
    case ORV_OBSD_COMMIT_BUCKET: return {0, orv_obsd_commit_bucket_res_t_unmarshall};
    case ORV_OBSD_CLEAR_ERROR: return {0, orv_obsd_clear_error_res_t_unmarshall};
    case ORV_OBSD_CLONE_MULTI: return {0, orv_obsd_clone_multi_res_t_unmarshall};
    case ORV_OBSD_CREATE_GROUP: return {12, orv_obsd_create_group_res_t_unmarshall};
    case ORV_OBSD_CREATE: return {20, orv_obsd_create_res_t_unmarshall};
    case ORV_OBSD_SETATTR: return {8, orv_obsd_setattr_res_t_unmarshall};
    case ORV_OBSD_CLEAR: return {8, orv_obsd_clear_res_t_unmarshall};
    case ORV_OBSD_READ: return {4, orv_obsd_read_res_t_unmarshall};
    case ORV_OBSD_WRITE: return {12, orv_obsd_write_res_t_unmarshall};
    case ORV_OBSD_APPEND: return {12, orv_obsd_append_res_t_unmarshall};
    case ORV_OBSD_XOR_WRITE: return {12, orv_obsd_xor_write_res_t_unmarshall};
    case ORV_OBSD_WRX: return {4, orv_obsd_wrx_res_t_unmarshall};
    case ORV_OBSD_LIST: return {16, orv_obsd_list_res_t_unmarshall};
    case ORV_OBSD_LIST_MARKED: return {16, orv_obsd_list_marked_res_t_unmarshall};
    case ORV_OBSD_REMOVE: return {16, orv_obsd_remove_res_t_unmarshall};
    case ORV_OBSD_CLONE: return {16, orv_obsd_clone_res_t_unmarshall};
    case ORV_OBSD_CLONE_GROUP: return {4, orv_obsd_clone_group_res_t_unmarshall};
    case ORV_OBSD_SETATTR_MULTI: return {4, orv_obsd_setattr_multi_res_t_unmarshall};
    case ORV_OBSD_READ_MAP: return {12, orv_obsd_read_map_res_t_unmarshall};
    case ORV_OBSD_DIFF_READ: return {20, orv_obsd_diff_read_res_t_unmarshall};
    case ORV_OBSD_GET_ERRORS: return {4, orv_obsd_get_errors_res_t_unmarshall};
    case ORV_OBSD_CREATE_MULTI: return {8, orv_obsd_create_multi_res_t_unmarshall};
    // Length 0 is also what parameterless commands have, so only the null reader shows that an
    // action is unknown.
    default: return {0, nullptr};
    }
}

/* Bit pairs: storage action bit, permission bit. */
constexpr orv_uint32_t action_map[][2] = {
    {0x80000000, 0x001}, {0x40000000, 0x002}, {0x20000000, 0x004}, {0x10000000, 0x008},
    {0x08000000, 0x010}, {0x04000000, 0x020}, {0x02000000, 0x040}, {0x00400000, 0x080},
    {0x00200000, 0x100}, {0x00100000, 0x200}, {0x00080000, 0x400},
};
// These two bits are known but give no permission: a mask of 0x01800000 succeeds with permission
// 0.
constexpr orv_uint32_t action_accepted = 0x01000000 | 0x00800000;

// Pairs of level bit and method bit. The low eight bits move up by one place, 0x0100 wraps round
// to 0x0001 and 0x0200 stays put, so a plain shift would not do: level 0x0101 gives method 0x0003.
constexpr orv_uint16_t level_map[][2] = {
    {0x0001, 0x0002}, {0x0002, 0x0004}, {0x0004, 0x0008}, {0x0008, 0x0010}, {0x0010, 0x0020},
    {0x0020, 0x0040}, {0x0040, 0x0080}, {0x0080, 0x0100}, {0x0100, 0x0001}, {0x0200, 0x0200},
};

} // namespace

// An unknown action also gives 0 here; ask orv_obsd_res_reader to tell it from a command without
// parameters.
orv_uint32_t orv_obsd_res_param_length(orv_uint32_t action_code) { return rows_for(action_code).param_length; }
orv_obsd_res_unmarshall_fn orv_obsd_res_reader(orv_uint32_t action_code) { return rows_for(action_code).reader; }

orv_status_t orv_obsd_storactionmask_to_obsdpermission(orv_uint32_t action_mask, orv_uint32_t *permission)
{
    // known starts with the bits that need no permission and gains each table row's bit in the
    // loop, so adding a row also makes its bit accepted.
    orv_uint32_t out = 0, known = action_accepted;
    for (const auto &m : action_map) {
        known |= m[0];
        if (action_mask & m[0])
            out |= m[1];
    }
    *permission = out;
    // The permission is stored even when this returns 1, so the caller decides whether a partial
    // translation will do. For example, 0xC0000000 gives 0x003 and 0, while 0x80000001 gives 0x001
    // and 1.
    return (action_mask & ~known) != 0 ? 1 : 0;
}

orv_status_t orv_obsd_storseclevel_to_obsdsecurity(orv_uint16_t level, orv_uint16_t *method)
{
    orv_uint16_t out = 0, known = 0;
    for (const auto &m : level_map) {
        // The cast is needed because 16-bit operands are promoted to int before the OR. After the
        // loop known is 0x03FF.
        known = (orv_uint16_t)(known | m[0]);
        if (level & m[0])
            out = (orv_uint16_t)(out | m[1]);
    }
    *method = out;
    // As with permissions, mapped bits are stored before the status is known: level 0x0401 stores
    // method 0x0002 and returns 1, because 0x0400 has no row.
    return (level & ~known) != 0 ? 1 : 0;
}
