/*
 * Name checks for file-system objects and the file system's view of
 * network addresses (see the header). Every character is read through a
 * bound at the end of the available bytes, also while the reserved names
 * are recognised, so a name without a terminator in its buffer is refused
 * rather than read past.
 */
#include "fs/common/orv_fs_name.h"

#include "common/orv_error.h"
#include "common/orv_unicode.h"
#include "net/orv_net_addr.h"

namespace {

constexpr char ORV_FS_SNAPSHOT_NAME[] = ".snapshot";
constexpr orv_uint32_t ORV_FS_SNAPSHOT_LEN = sizeof(ORV_FS_SNAPSHOT_NAME) - 1;

/* The byte at i of the characters of an ASCII name, or -1 beyond them. */
struct orv_fs_ascii_name_t {
    const orv_uint8_t *chars;
    orv_uint32_t avail;
    int at(orv_uint32_t i) const { return i < avail ? chars[i] : -1; }
    /* Whether the name is exactly text (its terminator available too). */
    bool is(const char *text) const
    {
        orv_uint32_t i = 0;
        for (; text[i] != '\0'; i++)
            if (at(i) != (orv_uint8_t)text[i])
                return false;
        return at(i) == 0;
    }
};

orv_status_t orv_fs_validate_ascii(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes, orv_uint32_t *bytes,
                                   orv_uint32_t *glyphs)
{
    const orv_fs_ascii_name_t name = {obj_name + 1, obj_name_bytes - 1};
    if (name.at(0) <= 0)
        return ORV_E_FS_BAD_NAME;
    if ((name.at(0) == '^' && name.at(1) == '$') || (name.at(0) == '.' && name.at(1) == '^' && name.at(2) == '$'))
        return ORV_E_FS_BAD_NAME;
    if (name.is(".") || name.is("..") || name.is(ORV_FS_SNAPSHOT_NAME))
        return ORV_E_FS_BAD_NAME;
    bool pure_ascii = true;
    orv_uint32_t count = 0;
    for (orv_uint32_t i = 0;; i++) {
        if (name.at(i + 1) < 0) /* the character and its successor must be available */
            return ORV_E_FS_BAD_NAME;
        if (name.at(i) == '/')
            return ORV_E_FS_BAD_NAME;
        if (name.at(i) >= 0x80)
            pure_ascii = false;
        count++;
        if (name.at(i + 1) == 0)
            break;
    }
    if (pure_ascii)
        obj_name[0] = ORV_UNICODE_ENC_UTF8;
    *bytes = count + 2;
    *glyphs = count;
    return ORV_OK;
}

/* Whether the tagged name decodes to exactly ".snapshot" within end. */
bool orv_fs_is_snapshot(orv_unicode_to_glyph32_proc_t decode, const orv_uint8_t *pos, const orv_uint8_t *end)
{
    for (orv_uint32_t i = 0; i <= ORV_FS_SNAPSHOT_LEN; i++) {
        orv_uint32_t g = 0;
        if (decode(&pos, end, &g) != ORV_OK)
            return false;
        if (g != (i < ORV_FS_SNAPSHOT_LEN ? (orv_uint32_t)ORV_FS_SNAPSHOT_NAME[i] : 0))
            return false;
    }
    return true;
}

orv_status_t orv_fs_validate_tagged(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes, orv_uint32_t glyph_max,
                                    orv_uint32_t *bytes, orv_uint32_t *glyphs)
{
    orv_unicode_to_glyph32_proc_t decode = nullptr;
    orv_status_t st = orv_unicode_get_to_glyph32_proc(obj_name[0], &decode);
    if (st != ORV_OK)
        return st;
    const orv_uint8_t *const first = obj_name + 1, *const end = obj_name + obj_name_bytes;
    const orv_uint8_t *pos = first;
    orv_uint32_t g1 = 0, g2 = 0, g3 = 0;
    if ((st = decode(&pos, end, &g1)) != ORV_OK)
        return st;
    if (g1 == 0)
        return ORV_E_FS_BAD_NAME;
    if ((st = decode(&pos, end, &g2)) != ORV_OK)
        return st;
    if ((g1 == '^' && g2 == '$') || (g1 == '.' && g2 == 0))
        return ORV_E_FS_BAD_NAME;
    if (orv_fs_is_snapshot(decode, first, end))
        return ORV_E_FS_BAD_NAME;
    if (g2 != 0) {
        if ((st = decode(&pos, end, &g3)) != ORV_OK)
            return st;
        if (g1 == '.' && ((g2 == '^' && g3 == '$') || (g2 == '.' && g3 == 0)))
            return ORV_E_FS_BAD_NAME;
    }
    orv_uint32_t count = 0;
    for (pos = first;;) {
        orv_uint32_t g = 0;
        if (decode(&pos, end, &g) != ORV_OK || g == '/')
            return ORV_E_FS_BAD_NAME;
        if (g == 0)
            break;
        if (++count > glyph_max) /* refused below; no need to read on */
            break;
    }
    *bytes = (orv_uint32_t)(pos - obj_name);
    *glyphs = count;
    return ORV_OK;
}

} // namespace

orv_status_t orv_fs_obj_name_validate_core(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes, orv_uint16_t glyph_max,
                                           orv_uint16_t *name_bytes_p, orv_uint16_t *glyph_count_p)
{
    if (name_bytes_p != nullptr)
        *name_bytes_p = 0;
    if (glyph_count_p != nullptr)
        *glyph_count_p = 0;
    if (obj_name_bytes == 0)
        return ORV_E_BUF_TOO_SMALL;
    if (obj_name == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t bytes = 0, glyphs = 0;
    orv_status_t st = obj_name[0] == ORV_UNICODE_ENC_ASCII
                          ? orv_fs_validate_ascii(obj_name, obj_name_bytes, &bytes, &glyphs)
                          : orv_fs_validate_tagged(obj_name, obj_name_bytes, glyph_max, &bytes, &glyphs);
    if (st != ORV_OK)
        return st;
    /* Counts are reported in 16 bits: a name they cannot describe is refused. */
    if (glyphs == 0 || glyphs > glyph_max || bytes > 0xFFFF)
        return ORV_E_FS_BAD_NAME;
    if (name_bytes_p != nullptr)
        *name_bytes_p = (orv_uint16_t)bytes;
    if (glyph_count_p != nullptr)
        *glyph_count_p = (orv_uint16_t)glyphs;
    return ORV_OK;
}

orv_status_t orv_fs_obj_name_validate_existing(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes,
                                               orv_uint16_t *name_bytes_p, orv_uint16_t *glyph_count_p)
{
    return orv_fs_obj_name_validate_core(obj_name, obj_name_bytes, ORV_FS_OBJ_NAME_EXISTING_GLYPH_MAX, name_bytes_p,
                                         glyph_count_p);
}

orv_status_t orv_fs_obj_name_validate_new(orv_uint8_t *obj_name, orv_uint32_t obj_name_bytes,
                                          orv_uint16_t *name_bytes_p, orv_uint16_t *glyph_count_p)
{
    return orv_fs_obj_name_validate_core(obj_name, obj_name_bytes, ORV_FS_OBJ_NAME_NEW_GLYPH_MAX, name_bytes_p,
                                         glyph_count_p);
}

orv_bool_t orv_fs_net_addr_type_valid(orv_net_addr_type_t addr_type)
{
    return addr_type != ORV_NET_ADDR_TYPE_NONE && orv_net_addr_type_supported(addr_type) == ORV_OK;
}

orv_bool_t orv_fs_net_addr_valid(const orv_net_addr_t *addr)
{
    return addr != nullptr && orv_fs_net_addr_type_valid(addr->type);
}
