/*
 * Value encodings. Protocol integers are big-endian; the USER_ types and
 * the 16-bit arrays travel as stored, in native order; the generic records
 * take their common encodings.
 */
#include "obsd/common/orv_obsd_type.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fs_ace_marshall.h"
#include "common/orv_identity.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_error.h"

namespace {

// Indexed directly by the type code, so the order of the entries must follow the enum. Entry 0 is
// 0, which callers take to mean that the type has no encoding. For the two arrays with a length,
// the entry is an upper bound and not the actual size.
constexpr orv_uint32_t otw_sizes[] = {0,  2,  4,  8,  1,  2,  4,  8,  8,  256, 20, 12, 8,
                                      4,  20, 12, 48, 40, 16, 52, 16, 256, 256, 256, 256};
// Catches a table whose length no longer matches the last type code. A type added after UINT16_ARR
// also has to move the bound tested in orv_obsd_type_otw_size.
static_assert(sizeof(otw_sizes) / sizeof(otw_sizes[0]) == ORV_STOR_ATTR_TYPE_UINT16_ARR + 1, "one size per type");

// The seconds are widened to 64 bits before the multiplication, so the product is not cut to a
// narrower type. For example, 3 s and 7 ns give 3000000007; orv_obsd_type_unmarshall splits that
// back by division and remainder.
orv_uint64_t ts_to_ns(const orv_timespec_t &ts)
{
    return (orv_uint64_t)ts.ts_sec * 1000000000ull + (orv_uint64_t)ts.ts_nsec;
}

/* Calls a generated codec whether it returns a status or nothing. */
template <typename F> orv_status_t call(F f)
{
    // The test is made at compile time on the result type of f, and only the matching branch is
    // compiled. A codec returning void therefore counts as successful, while one returning a
    // status has it passed on.
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        return ORV_OK;
    } else {
        return f();
    }
}

} // namespace

orv_uint32_t orv_obsd_type_otw_size(orv_stor_attr_type_t type)
{
    // The unsigned cast turns a negative code into a large one, so a single comparison keeps the
    // index inside the table.
    return (orv_uint32_t)type <= ORV_STOR_ATTR_TYPE_UINT16_ARR ? otw_sizes[type] : 0;
}

// Accepts fewer types than otw_sizes covers: the group id or the layout records, for instance, end
// in the default branch, where *size is left unwritten. The sizes given here must agree with the
// table.
orv_status_t orv_obsd_type_get_size(orv_stor_attr_type_t type, orv_uint32_t *size)
{
    switch (type) {
    case ORV_STOR_ATTR_TYPE_UINT16:
    case ORV_STOR_ATTR_TYPE_USER_UINT16: *size = 2; return ORV_OK;
    case ORV_STOR_ATTR_TYPE_UINT32:
    case ORV_STOR_ATTR_TYPE_USER_UINT32: *size = 4; return ORV_OK;
    case ORV_STOR_ATTR_TYPE_UINT64:
    case ORV_STOR_ATTR_TYPE_USER_UINT64:
    case ORV_STOR_ATTR_TYPE_TIMESPEC: *size = 8; return ORV_OK;
    case ORV_STOR_ATTR_TYPE_STOR_KEY:
    case ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH:
    case ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH:
    case ORV_STOR_ATTR_TYPE_UINT8_ARR:
    case ORV_STOR_ATTR_TYPE_UINT16_ARR: *size = 256; return ORV_OK;
    case ORV_STOR_ATTR_TYPE_STOR_OBJ_ID: *size = 20; return ORV_OK;
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID: *size = 12; return ORV_OK;
    case ORV_STOR_ATTR_TYPE_IDENTITY: *size = 40; return ORV_OK;
    default: return ORV_E_INVAL;
    }
}

// The type alone decides how value is cast, so the caller must pass a pointer to the matching
// native type. On any error *end is left unwritten, and dst may already hold part of a value if a
// codec failed midway.
orv_status_t orv_obsd_type_marshall(const void *value, orv_stor_attr_type_t type, orv_bool_t with_length,
                                    orv_uint8_t *dst, orv_uint8_t **end)
{
    orv_uint32_t len = orv_obsd_type_otw_size(type);
    // Bucket info has a size in the table because it can be read, so it needs its own test to be
    // refused for writing.
    if (len == 0 || type == ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO)
        return ORV_OBSD_E_ATTR_TYPE;
    // The value goes in behind a gap of two bytes; the length is filled in last, because the
    // arrays with a length settle it only in the switch.
    orv_uint8_t *p = dst + (with_length ? 2 : 0);
    orv_status_t rc = ORV_OK;
    switch (type) {
    case ORV_STOR_ATTR_TYPE_UINT16: orv_obsd_put16(p, *(const orv_uint16_t *)value); break;
    case ORV_STOR_ATTR_TYPE_UINT32: orv_obsd_put32(p, *(const orv_uint32_t *)value); break;
    case ORV_STOR_ATTR_TYPE_UINT64: orv_obsd_put64(p, *(const orv_uint64_t *)value); break;
    case ORV_STOR_ATTR_TYPE_TIMESPEC: orv_obsd_put64(p, ts_to_ns(*(const orv_timespec_t *)value)); break;
    // Twelve bytes: the group in the first 4 and the object in the next 8. The device id is not
    // sent; the reader takes it from the addressed object.
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID: {
        auto *id = (const orv_stor_obj_id_t *)value;
        orv_obsd_put32(p, id->grp_id);
        orv_obsd_put64(p + 4, id->obj_id);
        break;
    }
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_UNIQ: orv_obsd_put64(p, ((const orv_stor_obj_id_t *)value)->obj_id); break;
    case ORV_STOR_ATTR_TYPE_OBSD_GRP_ID: orv_obsd_put32(p, ((const orv_stor_obj_id_t *)value)->grp_id); break;
    case ORV_STOR_ATTR_TYPE_STOR_OBJ_ID: orv_stor_obj_id_t_marshall((const orv_stor_obj_id_t *)value, p); break;
    case ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR:
        rc = call([&] { return orv_agg_layout_hdr_t_marshall((const orv_agg_layout_hdr_t *)value, p); });
        break;
    case ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ:
        rc = call([&] { return orv_agg_comp_obj_t_marshall((const orv_agg_comp_obj_t *)value, p); });
        break;
    case ORV_STOR_ATTR_TYPE_FS_ACE: rc = orv_fs_ace_t_marshall((const orv_fs_ace_t *)value, p); break;
    case ORV_STOR_ATTR_TYPE_IDENTITY: rc = orv_identity_t_marshall((const orv_identity_t *)value, p); break;
    case ORV_STOR_ATTR_TYPE_FS_PARENT_INFO:
        rc = call([&] { return orv_fs_parent_info_t_marshall((const orv_fs_parent_info_t *)value, p); });
        break;
    case ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT:
        rc = call([&] { return orv_sm_obj_map_hint_t_marshall((const orv_sm_obj_map_hint_t *)value, p); });
        break;
    // Only the bytes in use are sent, so len drops from the table's 256 to a->size. With a size of
    // 3 and a length prefix, *end is dst + 5; a size of 0 leaves just the prefix.
    case ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH: {
        auto *a = (const orv_stor_attr_uint8_256a_with_length_t *)value;
        len = a->size;
        memcpy(p, a->data, len);
        break;
    }
    case ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH: {
        auto *a = (const orv_stor_attr_uint16_128a_with_length_t *)value;
        // The size counts elements, not bytes, and is capped at the 128 the array holds: 5 gives
        // 10 bytes, and 200 gives 256 instead of reading beyond the array.
        len = 2u * (a->size > 128 ? 128 : a->size);
        memcpy(p, a->data, len);
        break;
    }
    // A type added to the table without a case of its own lands here and is copied unconverted.
    default: /* the native-order values and the plain byte arrays */
        memcpy(p, value, len);
        break;
    }
    if (rc != ORV_OK)
        return rc;
    if (with_length)
        orv_obsd_put16(dst, (orv_uint16_t)len);
    *end = p + len;
    return ORV_OK;
}

// Works in two passes over the type: the first checks length, the second decodes. Target is
// therefore untouched when the length or type is refused, but a codec that fails later may have
// written part of it.
orv_status_t orv_obsd_type_unmarshall(const orv_uint8_t *src, orv_uint16_t length, const orv_stor_obj_id_t *addressed,
                                      orv_stor_attr_type_t type, void *target)
{
    orv_uint32_t want = orv_obsd_type_otw_size(type);
    if (want == 0)
        return ORV_OBSD_E_ATTR_TYPE;
    switch (type) {
    // The size is kept in one byte, so 256 would be stored as 0. Zero is a valid length and gives
    // an empty array.
    case ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH:
        if (length > 255)
            return ORV_OBSD_E_ATTR_BUF_SIZE;
        break;
    // An odd length would end in the middle of an element; 256 bytes are the full 128 elements.
    case ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH:
        if (length > 256 || length % 2 != 0)
            return ORV_OBSD_E_ATTR_BUF_SIZE;
        break;
    default:
        /* Every fixed value must come whole: a shorter one would be read
         * past what the device sent. */
        if (length != want)
            return ORV_OBSD_E_ATTR_BUF_SIZE;
        break;
    }
    // Without an addressed object the device, and below the group, are completed with 0.
    orv_uint64_t dev = addressed != nullptr ? addressed->dev_id : 0;
    switch (type) {
    case ORV_STOR_ATTR_TYPE_UINT16: *(orv_uint16_t *)target = orv_obsd_get16(src); return ORV_OK;
    case ORV_STOR_ATTR_TYPE_UINT32: *(orv_uint32_t *)target = orv_obsd_get32(src); return ORV_OK;
    case ORV_STOR_ATTR_TYPE_UINT64: *(orv_uint64_t *)target = orv_obsd_get64(src); return ORV_OK;
    // The reverse of ts_to_ns: 3000000007 becomes 3 s and 7 ns, so ts_nsec always ends up below
    // one second.
    case ORV_STOR_ATTR_TYPE_TIMESPEC: {
        orv_uint64_t ns = orv_obsd_get64(src);
        auto *ts = (orv_timespec_t *)target;
        ts->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
        ts->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
        return ORV_OK;
    }
    // The id is cleared first, and the device is added only if the group or object is nonzero.
    // Group 0 with object 5 still gets the device, while 0 and 0 stay a wholly zero id that can be
    // told from a real one.
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_ID: {
        auto *id = (orv_stor_obj_id_t *)target;
        memset(id, 0, sizeof *id);
        id->grp_id = orv_obsd_get32(src);
        id->obj_id = orv_obsd_get64(src + 4);
        if (id->grp_id != 0 || id->obj_id != 0)
            id->dev_id = dev;
        return ORV_OK;
    }
    // Only the object number arrives, so both device and group come from the addressed object.
    case ORV_STOR_ATTR_TYPE_OBSD_OBJ_UNIQ: {
        auto *id = (orv_stor_obj_id_t *)target;
        memset(id, 0, sizeof *id);
        id->obj_id = orv_obsd_get64(src);
        if (id->obj_id != 0) {
            id->dev_id = dev;
            id->grp_id = addressed != nullptr ? addressed->grp_id : 0;
        }
        return ORV_OK;
    }
    // Names a group and no object: obj_id keeps the 0 from the memset.
    case ORV_STOR_ATTR_TYPE_OBSD_GRP_ID: {
        auto *id = (orv_stor_obj_id_t *)target;
        memset(id, 0, sizeof *id);
        id->grp_id = orv_obsd_get32(src);
        if (id->grp_id != 0)
            id->dev_id = dev;
        return ORV_OK;
    }
    // This form is decoded without the addressed object, unlike the three shorter id forms above.
    case ORV_STOR_ATTR_TYPE_STOR_OBJ_ID: orv_stor_obj_id_t_unmarshall(src, (orv_stor_obj_id_t *)target); return ORV_OK;
    case ORV_STOR_ATTR_TYPE_AGG_LAYOUT_HDR:
        return call([&] { return orv_agg_layout_hdr_t_unmarshall(src, (orv_agg_layout_hdr_t *)target); });
    case ORV_STOR_ATTR_TYPE_AGG_COMP_OBJ:
        return call([&] { return orv_agg_comp_obj_t_unmarshall(src, (orv_agg_comp_obj_t *)target); });
    case ORV_STOR_ATTR_TYPE_FS_ACE: return orv_fs_ace_t_unmarshall(src, (orv_fs_ace_t *)target);
    case ORV_STOR_ATTR_TYPE_IDENTITY: return orv_identity_t_unmarshall(src, (orv_identity_t *)target);
    // Two 8-byte counters, total first, make up the 16 bytes checked above. Other fields of the
    // target are not touched.
    case ORV_STOR_ATTR_TYPE_STOR_BUCKET_INFO: {
        auto *b = (orv_stor_bucket_info_t *)target;
        b->total_space = orv_obsd_get64(src);
        b->free_space = orv_obsd_get64(src + 8);
        return ORV_OK;
    }
    case ORV_STOR_ATTR_TYPE_FS_PARENT_INFO:
        return call([&] { return orv_fs_parent_info_t_unmarshall(src, (orv_fs_parent_info_t *)target); });
    case ORV_STOR_ATTR_TYPE_SM_OBJ_MAP_HINT:
        return call([&] { return orv_sm_obj_map_hint_t_unmarshall(src, (orv_sm_obj_map_hint_t *)target); });
    case ORV_STOR_ATTR_TYPE_UINT8_ARR_WITH_LENGTH: {
        auto *a = (orv_stor_attr_uint8_256a_with_length_t *)target;
        a->size = (orv_uint8_t)length;
        memcpy(a->data, src, length);
        return ORV_OK;
    }
    // Converts bytes back to elements, so 10 bytes give a size of 5. The elements are copied
    // without swapping, as the writer stored them.
    case ORV_STOR_ATTR_TYPE_UINT16_ARR_WITH_LENGTH: {
        auto *a = (orv_stor_attr_uint16_128a_with_length_t *)target;
        a->size = (orv_uint8_t)(length / 2);
        memcpy(a->data, src, length);
        return ORV_OK;
    }
    // Here want equals length, since the first switch let no other length through.
    default: memcpy(target, src, want); return ORV_OK;
    }
}
