/*
 * Hand-written companions of the lock-manager records: the names under
 * which the operation statistics print, and the protocol's values.
 */
#pragma once

#include "common/orv_convert_flags_32.h"
#include "common/orv_types.h"

/* Entry names of orv_lm_op_stats_t, in its entry order. */
extern const orv_convert_flags_32_t orv_lm_op_names[];

enum : orv_uint32_t {
    ORV_LM_LOCK_MODE_SHARED = 0x10,
    ORV_LM_LOCK_MODE_EXCLUSIVE = 0x20,
    ORV_LM_SHARE_READ = 0x1,
    ORV_LM_SHARE_WRITE = 0x2,
    ORV_LM_SHARE_DELETE = 0x4,
    ORV_LM_FLAG_LOCK_NOWAIT = 0x10,
    ORV_LM_FLAG_LOCK_WAIT = 0x20,
    ORV_LM_FLAG_UNLOCK = 0x40,
    ORV_LM_FLAG_CLIENT_ID_SCOPED = 0x100,
    ORV_LM_FLAG_RECLAIM = 0x20000000,
    ORV_LM_BATCH_ENTRIES = 10,
    ORV_LM_INFO_ENTRIES = 10,
};
inline constexpr orv_uint64_t ORV_LM_LENGTH_TO_EOF = ~0ull;

/* The lock manager's outcomes. */
enum : orv_status_t {
    ORV_LM_E_WRONG_GENERATION = 15506,
    ORV_LM_E_LEASE_EXPIRED = 15512,
    ORV_LM_E_DENIED = 15513,
    ORV_LM_E_HANDLE_NOT_FOUND = 15514,
    ORV_LM_E_NO_OPLOCK = 15515,
    ORV_LM_E_PENDING = 15516,
    ORV_LM_E_VERSION_TOO_NEW = 15519,
    ORV_LM_E_DELAY_RETRY = 15520,
    ORV_LM_E_GRACE_PERIOD = 15521,
};
