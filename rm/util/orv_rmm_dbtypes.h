/*
 * Hand-written companions of the realm manager's stored records
 * (rm/util/orv_rmm_dbtypes_wire.h): the realm-manager types the records
 * embed.
 */
#pragma once

#include "rm/common/orv_rm_types.h"
