/* The object-storage client's status codes (texts in common/orv_error_ext.inc). */
#pragma once

#include "common/orv_types.h"

enum : orv_status_t {
    ORV_OBSD_E_BAD_CAP = 1506,         /* "OBSD: Bad capability" */
    ORV_OBSD_E_INVALID_ATTR = 1511,    /* "OBSD: Invalid attribute" */
    ORV_OBSD_E_ATTR_BUF_SIZE = 1530,   /* "OBSD: Invalid attr buf size" */
    ORV_OBSD_E_ATTR_GROUP = 1602,      /* "OBSD: unknown attribute group type" */
    ORV_OBSD_E_OBJ_TYPE = 1603,        /* "OBSD: invalid object type" */
    ORV_OBSD_E_ATTR_VERSION = 1604,    /* "OBSD: unknown attribute version" */
    ORV_OBSD_E_ATTR_TYPE = 1605,       /* "OBSD: unknown attribute type" */
    ORV_OBSD_E_CAP_SELECTOR = 1606,    /* "OBSD: invalid capability discriminator" */
};
