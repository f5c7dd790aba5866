/*
 * The headers nearly every library source includes, compiled once per build
 * into the precompiled header of orv_shared, which orv_posix reuses (see
 * CMakeLists.txt): <atomic> alone pulls in most of the standard library's
 * string and error machinery, which is most of a small source's compile
 * time. Sources still include what they use. Only the standard headers the
 * shared library may use and the foundation headers every layer includes
 * belong here; nothing generated, nothing that depends on a macro its
 * includer defines first.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <bit>
#include <type_traits>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_types.h"
