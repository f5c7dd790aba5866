/*
 * The file-manager namespace calls' shared rules: how lookup, readdir,
 * directory delete, create, file delete, rename and link judge the answer
 * of their one file-manager request. A success is checked for an agreed
 * call version and for a manager that restarted (the callbacks of that
 * manager are resynchronised, and an engine that changes the namespace
 * also drops the directory's cached state); 14018 makes the engine prepare
 * and send its request again to the current manager (ten in a row end
 * with 6816); everything else goes through the client's retry policy and
 * the four namespace status classes (a listing fails at once when
 * interrupted and reports every other end). Each engine keeps an
 * orv_fs_client_llapi_fm_ns_call_t in its llapi part.
 */
#pragma once

#include <cstring>

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_cancel.h" /* the status a result waiting for its RPC holds */
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"

/* The engines, each with its own counters. */
enum orv_fs_client_llapi_fm_ns_engine_e : orv_uint32_t {
    ORV_FS_CLIENT_FM_NS_LOOKUP = 0,
    ORV_FS_CLIENT_FM_NS_READDIR = 1,
    ORV_FS_CLIENT_FM_NS_DIR_DELETE = 2,
    ORV_FS_CLIENT_FM_NS_CREATE = 3,
    ORV_FS_CLIENT_FM_NS_FILE_DELETE = 4,
    ORV_FS_CLIENT_FM_NS_RENAME = 5,
    ORV_FS_CLIENT_FM_NS_LINK = 6,
    ORV_FS_CLIENT_FM_NS_ENGINES = 7,
};

/* The classes of the statuses that are not retried. */
enum orv_fs_client_llapi_fm_ns_class_e : orv_uint32_t {
    ORV_FS_CLIENT_FM_NS_CLASS_OTHER = 0,
    ORV_FS_CLIENT_FM_NS_CLASS_INTERRUPTED = 1,
    ORV_FS_CLIENT_FM_NS_CLASS_ANSWER = 2,
    ORV_FS_CLIENT_FM_NS_CLASS_GONE = 3,
};

enum : orv_uint32_t {
    /* Wrong-manager answers in a row before the engine gives up. */
    ORV_FS_CLIENT_FM_NS_WRONG_MGR_MAX = 10,
};

/* What the check step decided. */
enum orv_fs_client_llapi_fm_ns_verdict_e : orv_uint32_t {
    ORV_FS_CLIENT_FM_NS_SUCCESS = 0, /* a checked reply: the engine's own success handling */
    ORV_FS_CLIENT_FM_NS_RESTART = 1, /* 14018: back to START (arguments again) */
    ORV_FS_CLIENT_FM_NS_RETRY = 2,   /* the back-off has passed: issue the call again */
    ORV_FS_CLIENT_FM_NS_WAIT = 3,    /* the back-off is armed: return, the frame re-enters */
    ORV_FS_CLIENT_FM_NS_FAIL = 4,    /* end with *status, reported when *report */
};

/* One engine's call bookkeeping, in its llapi part. */
typedef struct orv_fs_client_llapi_fm_ns_call_s {
    orv_uint32_t attempts;           /* counted across restarts */
    orv_uint32_t wrong_mgr_in_a_row; /* 14018 answers since the last other answer */
    orv_timespec_t backoff;
    orv_fs_client_timeout_t timer; /* the delayed retry */
    /* What the delayed retry of an asynchronous frame re-enters through
     * (null: orv_fs_client_llapi_resume). */
    orv_fs_client_delayed_proc_t delay_closure;
    /* The orvnode whose manager binding the request goes through, the one
     * a 14018 exchanges (null: the directory's; a rename's is the moved
     * object's). The engine's to set after begin. */
    orv_fs_client_cache_orvnode_t *routed;
    /* The request's sequence number and connection, kept across the
     * engine's retries of one change (zero until its first send): a retry
     * after a lost reply is the same request to the manager, whose reply
     * cache answers it as the first time (the change is not made twice). */
    orv_rpc_retry_token_t token;
} orv_fs_client_llapi_fm_ns_call_t;

/* The header every file-manager result record begins with. */
typedef struct orv_fs_client_llapi_fm_ns_res_head_s {
    orv_uint32_t zero; /* the call version used; 0: none agreed */
    orv_status_t status;
    orv_fm_reply_serial_t reply_serial;
    orv_mgr_id_t mgr_id;
} orv_fs_client_llapi_fm_ns_res_head_t;
static_assert(offsetof(orv_fm_readdir_res_t, mgr_id) == offsetof(orv_fs_client_llapi_fm_ns_res_head_t, mgr_id));
static_assert(offsetof(orv_fm_lookup_res_t, mgr_id) == offsetof(orv_fs_client_llapi_fm_ns_res_head_t, mgr_id));

template <typename R> inline const orv_fs_client_llapi_fm_ns_res_head_t *orv_fs_client_llapi_fm_ns_head(const R *res)
{
    static_assert(offsetof(R, mgr_id) == offsetof(orv_fs_client_llapi_fm_ns_res_head_t, mgr_id));
    return reinterpret_cast<const orv_fs_client_llapi_fm_ns_res_head_t *>(res);
}

/* The namespace class of a status for an engine (14021 is gone only for
 * create and link). */
orv_uint32_t orv_fs_client_llapi_fm_ns_class(orv_uint32_t engine, orv_status_t status);

/* Before the call: clears the attempt count, the wrong-manager run and
 * the routed orvnode (the delay closure is the engine's to set). */
void orv_fs_client_llapi_fm_ns_begin(orv_fs_client_llapi_fm_ns_call_t *call);
/* The call step's count (the engine then stores its WAIT_FOR state and
 * calls its wrapper). */
inline void orv_fs_client_llapi_fm_ns_count_attempt(orv_fs_client_packed_args_t *pa,
                                                    orv_fs_client_llapi_fm_ns_call_t *call)
{
    call->attempts++;
    pa->num_fm_calls++;
}

/* The check step. call_status is what the wrapper returned (or the
 * completion's status), res the result record. dir is the orvnode whose
 * generation and manager are checked; changes_namespace flushes its
 * cached state after a generation move. attributes is what the
 * namespace-error handler is given for the gone class. On FAIL, *status is
 * the final status and *report whether it is reported; on SUCCESS *status
 * is 0; on RETRY and WAIT the engine has stored nothing: it sets its
 * re-issue state before calling (st->state is what a WAIT re-enters). */
orv_fs_client_llapi_fm_ns_verdict_e orv_fs_client_llapi_fm_ns_check(
    orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_fm_ns_call_t *call, orv_uint32_t engine,
    orv_fs_client_cache_orvnode_t *dir, orv_status_t call_status, const orv_fs_client_llapi_fm_ns_res_head_t *res,
    bool changes_namespace, orv_uint32_t attributes, orv_status_t *status, bool *report);

/* What an engine does after the check step: return (the back-off
 * re-enters), loop on (its state was set to issue the call again, or to
 * its START state after 14018), fail with *status, or handle its success. */
enum orv_fs_client_llapi_fm_ns_next_e : orv_uint32_t {
    ORV_FS_CLIENT_FM_NS_NEXT_RETURN = 0,
    ORV_FS_CLIENT_FM_NS_NEXT_LOOP = 1,
    ORV_FS_CLIENT_FM_NS_NEXT_FAIL = 2,
    ORV_FS_CLIENT_FM_NS_NEXT_SUCCESS = 3,
};
/* The check step of an engine whose state is already its re-issue state:
 * status is what re-entered the engine (the wrapper's answer or the
 * result's status); a restart stores start_state in *state. */
orv_fs_client_llapi_fm_ns_next_e orv_fs_client_llapi_fm_ns_check_step(
    orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_fm_ns_call_t *call, orv_uint32_t engine,
    orv_fs_client_cache_orvnode_t *dir, const orv_fs_client_llapi_fm_ns_res_head_t *res, bool changes_namespace,
    orv_uint32_t *state, orv_uint32_t start_state, orv_status_t *status, bool *report);

/* Writes the node's dirty cached data before a name changes: 0, or the
 * converted failure (nothing is to be sent then). */
orv_status_t orv_fs_client_llapi_fm_ns_sync_data(orv_fs_client_cache_orvnode_t *node);

/* The request's directory: its manager, id and map hint, under its spin
 * lock (A: any request record with target_mgr, dir_id, dir_map_hint). */
template <typename A> inline void orv_fs_client_llapi_fm_ns_dir_args(orv_fs_client_cache_orvnode_t *dir, A *args)
{
    orv_spinlock_lock(&dir->spinlock);
    args->target_mgr = dir->fm != nullptr ? dir->fm->mgr_id : 0;
    args->dir_id = dir->obj_id;
    memcpy(&args->dir_map_hint, dir->map_hint, sizeof(args->dir_map_hint));
    orv_spinlock_unlock(&dir->spinlock);
}

/* The request's object: its id and map hint (A: obj_id, obj_map_hint),
 * under its spin lock, which also clears the orvnode's mark bits. */
template <typename A>
inline void orv_fs_client_llapi_fm_ns_obj_args(orv_fs_client_cache_orvnode_t *obj, A *args, orv_uint32_t mark)
{
    orv_spinlock_lock(&obj->spinlock);
    args->obj_id = obj->obj_id;
    memcpy(&args->obj_map_hint, obj->map_hint, sizeof(args->obj_map_hint));
    obj->fs_flags &= ~mark;
    orv_spinlock_unlock(&obj->spinlock);
}

/* A tagged name into a request's 512 bytes (terminated). */
void orv_fs_client_llapi_fm_ns_name_args(const orv_fs_client_llapi_pathname_t *name, orv_uint8_t *out512);
/* A call on a name of dir naming obj, made afresh before each send
 * (G: res, args, name): the result waits for its RPC, the arguments carry
 * the directory, the object (its mark bits cleared) and the name. */
template <typename G>
inline void orv_fs_client_llapi_fm_ns_name_call(G *g, orv_fs_client_cache_orvnode_t *dir,
                                                orv_fs_client_cache_orvnode_t *obj, orv_uint32_t mark)
{
    memset(&g->res, 0, sizeof(g->res));
    g->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
    memset(&g->args, 0, sizeof(g->args));
    orv_fs_client_llapi_fm_ns_dir_args(dir, &g->args);
    orv_fs_client_llapi_fm_ns_obj_args(obj, &g->args, mark);
    orv_fs_client_llapi_fm_ns_name_args(g->name, g->args.name);
}
/* The frame's credentials for a call. */
orv_sec_creds_t *orv_fs_client_llapi_fm_ns_creds(orv_fs_client_packed_args_t *pa);
/* Deletes the object's coherent state; an error is only logged, with
 * who ("llapi_dir", "llapi_file"). */
void orv_fs_client_llapi_fm_ns_delete_coherent(orv_fs_client_cache_orvnode_t *obj, const char *who);
/* Before the check of a delete or rename: 14033, 14035 and 14072 mean
 * the object is gone, and its coherent state goes first. */
void orv_fs_client_llapi_fm_ns_gone_first(orv_status_t status, orv_fs_client_cache_orvnode_t *obj, const char *who);

/* The realm the call goes to: the directory's. */
inline const char *orv_fs_client_llapi_fm_ns_realm(const orv_fs_client_cache_orvnode_t *dir)
{
    return dir->realm != nullptr ? reinterpret_cast<const char *>(dir->realm->name) : nullptr;
}

/* ---- the parent directory after a change ----
 * The reply's words the engines read: deletes give the entry's length in
 * val1 and the directory's new length in val2; creates and links give
 * both in val1 (the entry's length in bits 0-15, the new length above).
 * An entry offset of 0 is none (the header is there). */
inline orv_uint32_t orv_fs_client_llapi_fm_ns_ent_len(orv_uint64_t val1) { return (orv_uint32_t)(val1 & 0xffff); }
inline orv_uint64_t orv_fs_client_llapi_fm_ns_new_len(orv_uint64_t val1) { return val1 >> 16; }

/* The counters of one kind of parent update. */
typedef struct orv_fs_client_llapi_fm_ns_parent_counters_s {
    orv_uint64_t *update, *invalidate_local, *invalidate_all;
} orv_fs_client_llapi_fm_ns_parent_counters_t;
extern const orv_fs_client_llapi_fm_ns_parent_counters_t orv_fs_client_llapi_fm_ns_delete_counters,
    orv_fs_client_llapi_fm_ns_create_counters, orv_fs_client_llapi_fm_ns_link_counters;

/* One entry change to repeat in the directory's cached page. */
typedef struct orv_fs_client_llapi_fm_ns_edit_s {
    bool remove;
    orv_uint32_t ent_type; /* of an insert */
    const orv_stor_obj_id_t *obj_id;
    const orv_fs_client_llapi_pathname_t *name; /* tagged */
    orv_fs_client_cache_orvnode_t *obj;        /* its map hint */
    orv_uint64_t ent_offset;                    /* 0: the reply gave none */
    orv_uint32_t ent_len;
    orv_uint64_t dir_len;
} orv_fs_client_llapi_fm_ns_edit_t;

/* Repeats the change in the cached page (in the frame's extra state, so
 * that the engine's own survives); when it cannot, drops the directory's
 * pages, or pages and attributes. True when the cached pages are
 * consistent afterwards (edited, or dropped), which is when the caller may
 * update the directory's cached attributes. */
bool orv_fs_client_llapi_fm_ns_parent_update(orv_fs_client_packed_args_t *pa, orv_fs_client_cache_orvnode_t *dir,
                                             const orv_fs_client_llapi_fm_ns_edit_t *edit,
                                             const orv_fs_client_llapi_fm_ns_parent_counters_t *counters);
/* Drops the directory's cached pages and attributes. */
void orv_fs_client_llapi_fm_ns_drop_dir(orv_fs_client_cache_orvnode_t *dir);

/* A completion's re-entry: the result into the engine's slot (unless it
 * was written in place), then the engine with the result's status. */
template <typename R> inline void orv_fs_client_llapi_fm_ns_reenter(orv_fs_client_packed_args_t *pa, R *slot, R *res)
{
    if (res != nullptr && res != slot)
        *slot = *res;
    orv_fs_client_llapi_reenter(pa, slot->status);
}
