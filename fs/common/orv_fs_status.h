/*
 * Status codes of the file-system common layer (range 5000-5099); their
 * texts are in the common status table.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_status_t {
    ORV_E_FS_ACE_PARSE = 5002,        /* "fs: ACE does not parse" */
    ORV_E_FS_ACL_FULL = 5005,         /* "fs: ACL is full" */
    ORV_E_FS_BAD_NAME = 5009,         /* "fs: invalid name for filesystem object" */
    ORV_E_FS_ACE_BAD_INHERIT = 5010,  /* "fs: ACE inheritance flag is not valid" */
};
