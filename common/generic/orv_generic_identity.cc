/*
 * Identity look-ups by name in the module build: the kernel has no user
 * or group databases to search, so both answer 49 after clearing the
 * identity.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_sys_identity.h"

orv_status_t orv_sys_identity_fill_native_id_by_name(const char *, orv_identity_type_t, orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    return ORV_E_NOT_IMPLEMENTED;
}

orv_status_t orv_sys_identity_get_nobody_identity(orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    return ORV_E_NOT_IMPLEMENTED;
}
