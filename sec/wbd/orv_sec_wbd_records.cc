/* Field helpers of the winbind records (see the header). */
#include "sec/wbd/orv_sec_wbd_records.h"

#include "common/orv_error.h"
#include "common/orv_log.h"

orv_status_t orv_sec_wbd_copy_sid_wbd_to_orv(const orv_uint8_t *wbd_sid, orv_sid_t *sid)
{
    memset(sid, 0, sizeof(*sid));
    const orv_uint8_t count = wbd_sid[1];
    if (count > ORV_SID_MAX_SUB_AUTHS)
        return ORV_E_SID_TOO_MANY_AUTHS;
    sid->sid_rev_num = wbd_sid[0];
    sid->num_auths = count;
    memcpy(sid->id_auth, wbd_sid + 2, sizeof(sid->id_auth));
    memcpy(sid->sub_auths, wbd_sid + 8, count * sizeof(orv_uint32_t));
    return ORV_OK;
}

orv_status_t orv_sec_wbd_copy_sid_orv_to_wbd(const orv_sid_t *sid, orv_uint8_t *wbd_sid)
{
    if (sid->num_auths > ORV_SID_MAX_SUB_AUTHS)
        return ORV_E_SID_TOO_MANY_AUTHS;
    memset(wbd_sid, 0, ORV_SEC_WBD_SID_LEN);
    wbd_sid[0] = sid->sid_rev_num;
    wbd_sid[1] = sid->num_auths;
    memcpy(wbd_sid + 2, sid->id_auth, sizeof(sid->id_auth));
    memcpy(wbd_sid + 8, sid->sub_auths, sid->num_auths * sizeof(orv_uint32_t));
    return ORV_OK;
}

void orv_sec_wbd_copy_name(const orv_uint8_t *field, orv_uint32_t field_len, char *buf, orv_uint32_t size)
{
    if (buf == nullptr || size == 0)
        return;
    orv_uint32_t n = 0;
    while (n < field_len && n + 1 < size && field[n] != 0)
        n++;
    memcpy(buf, field, n);
    buf[n] = 0;
}

void orv_sec_wbd_put_name(orv_uint8_t *field, orv_uint32_t field_len, const char *name)
{
    memset(field, 0, field_len);
    for (orv_uint32_t i = 0; i + 1 < field_len && name[i] != 0; i++)
        field[i] = (orv_uint8_t)name[i];
}

orv_status_t orv_sec_wbd_map_result(orv_uint32_t result)
{
    switch (result) {
    case ORV_SEC_WBD_RESULT_SUCCESS:
        return ORV_OK;
    case ORV_SEC_WBD_RESULT_NO_SUCH_ID:
        return ORV_SEC_E_WBD_NO_SUCH_ID;
    case ORV_SEC_WBD_RESULT_ERROR:
    case ORV_SEC_WBD_RESULT_FAILURE:
        return ORV_SEC_E_WBD_BAD_RESULT;
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): Unable to convert winbindd status %d\n", __LINE__,
                (int)result);
        return ORV_E_INVAL;
    }
}

bool orv_sec_wbd_sid_is_unix_group(const orv_sid_t *sid, orv_uint32_t *gid)
{
    static const orv_uint8_t unix_auth[6] = {0, 0, 0, 0, 0, 22};
    if (sid->sid_rev_num != 1 || sid->num_auths != 2 || memcmp(sid->id_auth, unix_auth, 6) != 0 ||
        sid->sub_auths[0] != 2)
        return false;
    *gid = sid->sub_auths[1];
    return true;
}
