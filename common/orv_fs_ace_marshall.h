/*
 * The access-control entry (orv_fs_ace_t) and its 48-byte wire form are
 * generated from common/orv_fs_types_marshall.wire; this header stays for
 * the sources that name the entry.
 */
#pragma once

#include "common/orv_fs_types_marshall_wire.h"
