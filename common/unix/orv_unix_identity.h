/*
 * User and group lookups of the user-space platform. Every lookup goes
 * through a small table of lookup routines, the host's getpwnam and
 * getgrnam unless a test installs its own, so that nothing depends on the
 * accounts of the machine it runs on.
 *
 * The returned entries may live in static storage: a caller holds the
 * lookup lock (orv_unix_getpwnam_begin .. _end) around the lookup and every
 * use of its result.
 */
#pragma once

#include <grp.h>
#include <pwd.h>

#include "common/orv_types.h"

typedef struct orv_unix_identity_db_s {
    struct passwd *(*getpwnam)(const char *name);
    struct group *(*getgrnam)(const char *name);
} orv_unix_identity_db_t;

/* Installs db (NULL: the host's databases) and returns the table it
 * replaces. */
const orv_unix_identity_db_t *orv_unix_identity_db_set(const orv_unix_identity_db_t *db);

/* The process-wide lookup lock; a failing lock or unlock panics. */
void orv_unix_getpwnam_begin(void);
void orv_unix_getpwnam_end(void);

/* The entry of name (at most 255 characters: a longer name finds nothing),
 * or NULL. The caller holds the lookup lock. */
struct passwd *orv_unix_getpwnam(const char *name);
struct group *orv_unix_getgrnam(const char *name);
