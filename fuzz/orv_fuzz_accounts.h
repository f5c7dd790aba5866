/*
 * An empty account database for the targets that parse identities: user
 * and group names find nobody, so that runs do not depend on the machine.
 */
#pragma once

#include "common/unix/orv_unix_identity.h"

static inline struct passwd *orv_fuzz_no_user(const char *) { return nullptr; }
static inline struct group *orv_fuzz_no_group(const char *) { return nullptr; }

static inline void orv_fuzz_no_accounts(void)
{
    static const orv_unix_identity_db_t none = {orv_fuzz_no_user, orv_fuzz_no_group};
    orv_unix_identity_db_set(&none);
}
