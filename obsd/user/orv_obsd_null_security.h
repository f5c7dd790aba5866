/*
 * The null-security capability: a capability that grants every permission
 * on every group, for programs that drive object storage devices without
 * a file manager. User-space programs only: the module never offers it.
 * Built on first use (expiring at the given time, or 30 days after that
 * use) and never changed afterwards.
 */
#pragma once

#include "obsd/common/orv_obsd_rpc_types_wire.h"

inline constexpr orv_uint64_t ORV_OBSD_NULL_SECURITY_LIFETIME_SECS = 2592000; /* 30 days */

/* *cap null: points it at the static capability; otherwise copies the
 * static capability into *cap. expiry is used only by the first call. */
void orv_obsd_null_security(orv_obsd_capability_t **cap, const orv_timespec_t *expiry);
