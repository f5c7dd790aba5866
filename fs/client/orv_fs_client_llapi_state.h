/*
 * The engine state of one client operation (orv_fs_client_llapi_state_t):
 * the position and data of one running engine. A frame holds one inline
 * and may borrow a second for a nested operation; the in-flight dump copies
 * it byte for byte (3128 bytes, `state` at byte 64), so the head's layout
 * is a format. See "File-system client engines" in docs/ARCHITECTURE.md.
 */
#pragma once

#include <cstddef>

#include "common/orv_completion.h"
#include "common/orv_types.h"

typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;

/* An engine: re-entered with the outcome of the step that ran last (0 at
 * the first run) and its frame; it finds its state through frame->state. */
typedef void (*orv_fs_client_llapi_engine_t)(orv_status_t status, orv_fs_client_packed_args_t *pa);

enum : size_t {
    ORV_FS_CLIENT_LLAPI_STATE_SIZE = 3128,
    ORV_FS_CLIENT_LLAPI_STATE_HEAD_SIZE = 80,
    ORV_FS_CLIENT_LLAPI_STATE_U_SIZE = ORV_FS_CLIENT_LLAPI_STATE_SIZE - ORV_FS_CLIENT_LLAPI_STATE_HEAD_SIZE,
};

typedef struct orv_fs_client_llapi_state_s {
    orv_fs_client_packed_args_t *packed_args; /* the frame that holds this state */
    /* The caller's completion, fired as (status, callback_arg1, callback_arg2)
     * with the final status; clear for a synchronous call. Its d1 and d2 are
     * the caller's two words. */
    orv_completion_t callback;
    orv_fs_client_llapi_engine_t engine; /* what the closures re-enter */
    const char *file;                    /* the entry's caller, for traces */
    orv_uint32_t line;
    orv_uint32_t entry_flags;
    orv_uint32_t state;    /* the engine's state number */
    orv_int32_t rollback;  /* the failure path's progress level */
    orv_status_t status;   /* the operation's final status */
    orv_uint32_t pad;
    /* Each operation's own part: one member per operation. */
    union {
        orv_uint8_t raw[ORV_FS_CLIENT_LLAPI_STATE_U_SIZE];
        orv_uint64_t align;
    } u;
} orv_fs_client_llapi_state_t;
static_assert(sizeof(orv_fs_client_llapi_state_t) == ORV_FS_CLIENT_LLAPI_STATE_SIZE);
static_assert(offsetof(orv_fs_client_llapi_state_t, state) == 64);
static_assert(offsetof(orv_fs_client_llapi_state_t, u) == ORV_FS_CLIENT_LLAPI_STATE_HEAD_SIZE);

/* An operation's part of the union, for operations whose member lives
 * outside this header (test engines): T must fit. */
template <typename T>
inline T *orv_fs_client_llapi_part(orv_fs_client_llapi_state_t *st)
{
    static_assert(sizeof(T) <= ORV_FS_CLIENT_LLAPI_STATE_U_SIZE);
    return reinterpret_cast<T *>(st->u.raw);
}
