/* The basis key of an object's device, from the realm manager. A failure
 * is returned, never a key no device accepts: every capability minted
 * from it would be refused later, far from the cause. */
#include "rm/client/user/orv_rm_client_obj_key.h"

#include <string.h>

#include "rm/client/user/orv_rm_client_calls_user_all.h"

orv_status_t orv_rm_client_get_obj_key(const orv_stor_obj_id_t *obj_id, orv_stor_key_t *basis_key,
                                       orv_uint8_t *key_type)
{
    const orv_uint32_t grp = obj_id->grp_id;
    *key_type = grp != 0 && grp != 0xFFFFFFFFu ? ORV_RM_OBJ_KEY_TYPE_GROUP : ORV_RM_OBJ_KEY_TYPE_DEVICE;
    memset(*basis_key, 0, sizeof(*basis_key));
    orv_stor_dev_id_t dev = obj_id->dev_id;
    orv_rm_get_dev_keys_args_t a;
    memset(&a, 0, sizeof(a));
    a.dev_ids = {1, &dev};
    a.key_type = ORV_RM_KEY_TYPE_DEV_WORKING;
    orv_rm_get_dev_keys_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st = _orv_rm_get_dev_keys(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                           nullptr, &r);
    if (st == ORV_OK)
        st = r.status;
    if (st == ORV_OK && (r.dev_keys.size != 1 || r.key_status.size != 1))
        st = ORV_E_NOT_FOUND;
    if (st == ORV_OK)
        st = r.key_status.data[0];
    if (st == ORV_OK)
        memcpy(*basis_key, r.dev_keys.data[0], sizeof(*basis_key));
    orv_rm_get_dev_keys_res_free(&r);
    return st;
}
