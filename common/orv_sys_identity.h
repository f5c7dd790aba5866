/*
 * The platform layer's user and group lookups behind the identities: each
 * platform (the user-space one in common/unix/orv_unix_identity.cc) looks
 * names up in its own user and group databases.
 */
#pragma once

#include "common/orv_identity_types.h"

/* Clears *identity, then looks name up as a user (type 1: type 1 and the
 * uid) or a group (type 4: type 4 and the gid); 7 for any other type, 45
 * when the name is not known. */
orv_status_t orv_sys_identity_fill_native_id_by_name(const char *name, orv_identity_type_t type,
                                                     orv_identity_t *identity);
/* Clears *identity, then the uid of the user "nobody" (type 1); 46 when
 * there is no such user. */
orv_status_t orv_sys_identity_get_nobody_identity(orv_identity_t *identity);
