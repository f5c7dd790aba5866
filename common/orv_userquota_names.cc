/*
 * User-quota state and flag names (ascending tables, null-terminated).
 */
#include "common/orv_userquota_names.h"

#include "common/orv_convert.h"

namespace {

// Zero is itself a state here, so the null name, not the zero value, marks the end of the table.
const orv_convert_flags_32_t orv_userquota_state_table[] = {
    {0, "invalid"}, {1, "disable"}, {2, "report"}, {3, "enforce"}, {4, "inherit"}, {0, nullptr},
};

// Each entry is a single bit, so a set can carry several names: 0x5 is refresh_pending (0x1)
// together with mark_delete (0x4).
const orv_convert_flags_32_t orv_userquota_flags_table[] = {
    {0x1, "refresh_pending"}, {0x2, "refreshing"}, {0x4, "mark_delete"}, {0, nullptr},
};

}  // namespace

const char *orv_userquota_state_to_string(orv_uint32_t state)
{
    return orv_convert_to_string_32(state, orv_userquota_state_table);
}

const char *orv_userquota_flags_set_to_string(orv_uint32_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_userquota_flags_table, set, buf, bufsize,
                                              ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL);
}
