/*
 * Wire codecs of the file-system base types: everything is generated from
 * common/orv_fs_types_marshall.wire except the short name's 16-byte slot
 * (here).
 *
 * Fixed-size types: T_marshall (native, wire) and T_unmarshall (wire,
 * native). Only the special-file pair (2031 for a tag above 7; the encoder
 * then leaves only the tag written) and the entry's pair (the identity
 * codec's statuses) fail. Counted arrays (orv_file_name_var_size_a, at
 * most 512 bytes; orv_fs_ace_a, at most 128 entries): the generated
 * variable-size family with its memory family; 2030 above the maximum,
 * 2306 for received data that ends too early.
 */
#pragma once

#include "common/orv_fs_types_marshall_wire.h"
