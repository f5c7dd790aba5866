/*
 * Name tables of the test printers: the callback types by value and the
 * request flag bits by bit.
 */
#pragma once

#include "common/orv_convert_flags_32.h"

inline const orv_convert_flags_32_t t_cb_type_names[] = {
    {0, "NONE"}, {1, "EX"}, {2, "RO"}, {3, "RW"}, {4, "CW"}, {5, "NC"}, {0, nullptr},
};
inline const orv_convert_flags_32_t t_flag_names[] = {
    {0x1, "READ"}, {0x4, "ALL_ATTRS"}, {0x100, "MAP"}, {0, nullptr},
};
