/* Manager ids from a storage node's data serial. */
#include "rm/common/orv_rm_common_serial.h"

#include "common/orv_mgr_parse.h"

orv_status_t orv_rm_common_brick_canonize_serial(orv_brick_serial_t *dataserial, orv_brick_type_t brick_type,
                                                 orv_mgr_id_t *out_mgr_id_base, orv_mgr_id_t *out_osd_mgr_id)
{
    if (out_mgr_id_base != nullptr)
        *out_mgr_id_base = 0;
    if (out_osd_mgr_id != nullptr)
        *out_osd_mgr_id = 0;
    orv_mgr_id_t base = 0;
    orv_status_t rc = orv_brick_serial_to_mgr_id_base(dataserial, &base);
    if (rc != ORV_OK)
        return rc;
    if (out_mgr_id_base != nullptr)
        *out_mgr_id_base = base;
    if (out_osd_mgr_id == nullptr)
        return orv_brick_type_valid_or_any(brick_type) ? ORV_OK : ORV_E_RMM_INVALID_BLADE_TYPE;
    orv_uint64_t kind;
    switch (brick_type) {
    case ORV_BRICK_TYPE_MGR:
    case ORV_BRICK_TYPE_SBOX:
    case ORV_BRICK_TYPE_DBOX:
    case ORV_BRICK_TYPE_ABOX:
    case ORV_BRICK_TYPE_QNODE:
        kind = 20; /* BLADE */
        break;
    case ORV_BRICK_TYPE_OSD:
    case ORV_BRICK_TYPE_VOSD:
        kind = ORV_MGR_TYPE_OBSD;
        break;
    default:
        return ORV_E_RMM_INVALID_BLADE_TYPE;
    }
    *out_osd_mgr_id = (kind << 56) | (base & 0x00ffffffffffffffull);
    return ORV_OK;
}
