/*
 * The flag text of a storage box's virtual device flag word, which the
 * brick poll result prints. The storage-box types own this function; the
 * definition here is weak so that theirs, where linked, takes its place.
 */
#include "common/orv_convert.h"
#include "rm/common/orv_rm_types.h"

static const orv_convert_flags_64_t orv_rm_vosd_info_flag_names[] = {
    {0x1, "format_osdfs"},   {0x2, "format_vp"},      {0x4, "active"},         {0x8, "perm_failed"},
    {0x10, "soft_failed"},   {0x20, "brick_version_valid"}, {0x40, "iopath_running"}, {0x80, "brick_size_valid"},
    {0x100, "fsck"},         {0x2000, "secure_erase"}, {0x4000, "impaired"},   {0x8000, "prefer_ctlr_a"},
    {0x10000, "prefer_ctlr_b"}, {0, nullptr},
};

__attribute__((weak)) const char *orv_sbox_vosd_info_flags_set_to_string(orv_uint64_t set, char *buf,
                                                                         orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_rm_vosd_info_flag_names, set, buf, bufsize,
                                              ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL);
}
