/*
 * Manager ids from a storage node's data serial: the manager-id base and,
 * for the node kinds that have one, the manager id of its object storage
 * device or blade.
 */
#pragma once

#include "common/orv_brick.h"

enum : orv_status_t {
    ORV_E_RMM_INVALID_BLADE_TYPE = 11035, /* "rmm: Invalid blade type" */
};

/* Outputs (each optional) are zeroed first; the base's status (52) for a
 * bad serial, whose trailing bytes are zeroed in place; 11035 for a node
 * kind without such an id (the base is then already stored). */
orv_status_t orv_rm_common_brick_canonize_serial(orv_brick_serial_t *dataserial, orv_brick_type_t brick_type,
                                                 orv_mgr_id_t *out_mgr_id_base, orv_mgr_id_t *out_osd_mgr_id);
