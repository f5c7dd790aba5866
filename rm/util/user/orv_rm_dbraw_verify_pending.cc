/* The checks of the databases whose cross-record rules are not verified
 * yet: each finds nothing. */
#include "rm/util/user/orv_rm_dbraw_verify.h"

// Gives each named check the same signature as the verifier's other checks. The set is never read,
// so ORV_OK from one of these says nothing about the contents of its database. The void casts only
// keep unused-parameter warnings quiet.
#define ORV_RM_DBRAW_VERIFY_NOTHING(name)                                                                  \
    orv_status_t name(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set) \
    {                                                                                                      \
        (void)progname, (void)priority, (void)log_flags, (void)set;                                        \
        return ORV_OK;                                                                                     \
    }

// When a real check is written for a database, its line here has to go, or the function would be
// defined twice.
ORV_RM_DBRAW_VERIFY_NOTHING(dbraw_verify_blob)
ORV_RM_DBRAW_VERIFY_NOTHING(dbraw_verify_alias)
ORV_RM_DBRAW_VERIFY_NOTHING(dbraw_verify_client)
ORV_RM_DBRAW_VERIFY_NOTHING(dbraw_verify_clientaddr)
ORV_RM_DBRAW_VERIFY_NOTHING(dbraw_verify_clistatus)
