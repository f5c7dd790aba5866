/*
 * The module's side of the default identity: the module works for the
 * calling tasks, and has no identity of its own.
 */
#include "common/orv_error.h"
#include "id/orv_id_api.h"

orv_status_t orv_id_sys_get_default_identity(orv_identity_t *, orv_user_groups_t *) { return ORV_E_NOT_SUPPORTED; }
