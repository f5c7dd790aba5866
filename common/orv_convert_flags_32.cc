/* Lookup of 32-bit values and names in a name table (see the header). */
#include "common/orv_convert_flags_32.h"

#include <string.h>

#include "common/orv_error.h"

const char orv_convert_invalid_needle[] = "(invalid)";

const char *orv_convert_to_string_32(orv_uint32_t type_val, const orv_convert_flags_32_t *table)
{
    for (const orv_convert_flags_32_t *e = table; e->str != nullptr; e++)
        if (e->flag == type_val)
            return e->str;
    return orv_convert_invalid_needle;
}

orv_status_t orv_convert_to_type_32(const char *type_str, const orv_convert_flags_32_t *table,
                                    orv_uint32_t *type_val)
{
    *type_val = 0;
    for (const orv_convert_flags_32_t *e = table; e->str != nullptr; e++) {
        if (strcmp(e->str, type_str) == 0) {
            *type_val = e->flag;
            return ORV_OK;
        }
    }
    return ORV_E_NOT_FOUND;
}
