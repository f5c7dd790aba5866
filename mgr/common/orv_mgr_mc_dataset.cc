/*
 * The manager controller's dataset operations (see the header). Create
 * and delete first stop a unit running under the id, whatever that stop
 * answers, then hand over to the manager type.
 */
#include "mgr/common/orv_mgr_mc_dataset.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "mem_sizing/orv_mem_sizing.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/common/orv_rm_types.h"
#include "rm/common/orv_rm_wire_support.h"

// Serves dataset requests in a per-request state overlaid on the request's union. Where there is a
// setup routine, it copies or borrows the call's arguments. The operation routine then checks the
// requester and either finishes at once or goes on from a callback, and the matching cleanup gives
// back what the state still holds. Create and delete share one path through the manager type's
// operations, while check resize and offline send are small state machines that re-enter
// themselves after each asynchronous answer. Offline send and offline receive are the two ends of
// one copy: each chunk read here becomes one receive request at the peer controller.
static_assert(sizeof(orv_mgr_mc_req_dataset_enumerate_t) <= sizeof(orv_mgr_mc_req_t::u));
static_assert(sizeof(orv_mgr_mc_req_dataset_offline_rcv_t) <= sizeof(orv_mgr_mc_req_t::u));

// This accessor and its siblings reinterpret the same bytes of the request's union, so only the
// one matching req_type may be used. The typed state lives exactly as long as the request.
orv_mgr_mc_req_dataset_create_t *orv_mgr_mc_req_dataset_create(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_create_t *>(&req->u);
}
orv_mgr_mc_req_dataset_delete_t *orv_mgr_mc_req_dataset_delete(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_delete_t *>(&req->u);
}
orv_mgr_mc_req_dataset_enumerate_t *orv_mgr_mc_req_dataset_enumerate(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_enumerate_t *>(&req->u);
}
orv_mgr_mc_req_dataset_offline_rcv_t *orv_mgr_mc_req_dataset_offline_rcv(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_offline_rcv_t *>(&req->u);
}

orv_mgr_mc_req_dataset_check_resize_t *orv_mgr_mc_req_dataset_check_resize(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_check_resize_t *>(&req->u);
}
// The state is laid over the union without any allocation, so a struct that outgrew it would
// overwrite whatever follows the union. Adding a field that is too large stops the build here.
static_assert(sizeof(orv_mgr_mc_req_dataset_check_resize_t) <= sizeof(orv_mgr_mc_req_t::u));
orv_mgr_mc_req_dataset_offline_send_t *orv_mgr_mc_req_dataset_offline_send(orv_mgr_mc_req_t *req)
{
    return reinterpret_cast<orv_mgr_mc_req_dataset_offline_send_t *>(&req->u);
}
static_assert(sizeof(orv_mgr_mc_req_dataset_offline_send_t) <= sizeof(orv_mgr_mc_req_t::u));

namespace {

constexpr orv_status_t ORV_E_MC_LOG_BUSY = 8615;
constexpr orv_status_t ORV_E_MC_REMOTE_IS_LOCAL = 8616;
// These are values of req->state for the resize check. Any other value on entry to check_step is a
// panic, which catches a request resumed without having been started.
constexpr orv_uint32_t CHECK_START = 100;
constexpr orv_uint32_t CHECK_RUNNING = 101;
constexpr orv_uint32_t ID_GROWTH = 8;
// The first byte position past the largest file a receive may write: 2^32, so the last writable
// byte is at offset 4294967295.
constexpr orv_uint64_t RCV_END_MAX = (orv_uint64_t)1 << 32;

/* Finishes the request with st and answers st (the implementations'
 * result). */
orv_status_t dataset_finish(orv_mgr_mc_req_t *req, orv_status_t st)
{
    // The address passed is that of this function's own parameter, so a caller's pointer is not
    // changed by the call. Callers here return right after finishing and do not touch the request
    // again.
    orv_mgr_mc_svr_done(&req, st);
    return st;
}

/* The memory sizing of the arguments computed as for a unit's creation,
 * then one use of the manager-log module taken with it. */
orv_status_t log_use_take(const orv_rm_realm_mem_sizing_info_t *in, orv_mem_sizing_effective_t *out)
{
    memset(out, 0, sizeof(*out));
    // The controller's own client mode wins when it is valid; the mode carried in the caller's
    // sizing is used only when it is not.
    const orv_rm_clientmode_t mode =
        orv_rm_clientmode_t_is_valid(orv_mgr_realm_clientmode) ? orv_mgr_realm_clientmode : in->realm_clientmode_current;
    const orv_uint64_t footprint = orv_mgr_controller_type == 1 ? (orv_uint64_t)orv_mem_footprint_limit_get() : 0;
    orv_mem_sizing_compute(in, orv_mem_physmem_get(), orv_mem_pagesize_get(), footprint, mode, out);
    // The status decides ownership: callers record a use in log_started only for ORV_OK, and only
    // then does log_use_give shut the module down once.
    return orv_mgr_log_init(out);
}

/* The use log_use_take took, given back once. */
void log_use_give(orv_bool_t *started)
{
    // Clearing the flag makes a second call harmless. A setup that failed leaves the flag false,
    // so its cleanup does not drop a use that belongs to another request.
    if (*started)
        orv_mgr_log_shutdown();
    *started = ORV_FALSE;
}

/* ---- create and delete: the stop of a running unit, then the type ---- */

/* The parts create and delete share: the id, the unit being stopped and
 * the stop's answer, and the texts of the operation. */
struct unit_part {
    // The id is a copy, but unit and stop_status point into the request's state. A unit_part can
    // thus be rebuilt at each step, and what one step stores is seen by the next, even when the
    // stop answers later.
    orv_mgr_id_t mgr_id;
    orv_mgr_unit_t **unit;
    orv_status_t *stop_status;
};
unit_part part_of(orv_mgr_mc_req_t *req)
{
    // Anything that is not a create is read as a delete, so only these two request types may reach
    // the shared path.
    if (req->req_type == ORV_MGR_MC_REQ_DATASET_CREATE) {
        orv_mgr_mc_req_dataset_create_t *u = orv_mgr_mc_req_dataset_create(req);
        return {u->mgr_id, &u->unit, &u->stop_status};
    }
    orv_mgr_mc_req_dataset_delete_t *u = orv_mgr_mc_req_dataset_delete(req);
    return {u->mgr_id, &u->unit, &u->stop_status};
}
const char *op_text(const orv_mgr_mc_req_t *req)
{
    return req->req_type == ORV_MGR_MC_REQ_DATASET_CREATE ? "dataset_create" : "dataset_delete";
}

// Declared ahead because the stop's callback, defined before it, goes on into it.
void by_type(orv_mgr_mc_req_t *req);

// Runs either as the callback of an asynchronous stop or by a direct call from stop_then_type when
// the stop answered at once. The stop's status is logged and otherwise ignored. The unit reference
// taken by orv_mgr_unit_get is dropped here, before the type works on the dataset, and by_type
// then finishes the request.
void dataset_stopped(orv_status_t *status, void *user_data, orv_uint64_t)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(user_data);
    unit_part p = part_of(req);
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: %s auto-stop for ~M complete: ~E\n", op_text(req), &p.mgr_id, *status);
    orv_mgr_unit_release_p(p.unit);
    by_type(req);
}

/* Create's and delete's first steps: the requester, then a unit running
 * under the id stopped. */
orv_status_t stop_then_type(orv_mgr_mc_req_t *req)
{
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return dataset_finish(req, st);
    unit_part p = part_of(req);
    // A failed lookup means there is nothing to stop. The pointer is cleared and the type is
    // called directly, without passing through dataset_stopped, which would release a unit that
    // was not obtained.
    if (orv_mgr_unit_get(p.mgr_id, p.unit) != ORV_OK) {
        *p.unit = nullptr;
        by_type(req);
        // by_type has already finished the request with its real status. The in-progress answer
        // tells the caller that the result is delivered through the request and not by this return
        // value, so req must not be used after this point.
        return ORV_E_IN_PROGRESS;
    }
    const orv_mgr_type_t type = orv_mgr_id_to_type(p.mgr_id);
    // The type's lock covers only the read of the unit's state for the log line. It is let go
    // before the stop is asked for.
    orv_mgr_type_lock_here(type);
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: received %s for outstanding mgr_unit ~M state ~u; will auto-stop\n",
            op_text(req), &p.mgr_id, (orv_uint32_t)(*p.unit)->state);
    orv_mgr_type_unlock_here(type);
    /* The controller this request runs on would wait for the request to
     * end: its stop fails, and the type goes on as after any failed stop. */
    st = *p.unit == req->mgr_unit ? ORV_E_MC_WRONG_TYPE
                                  : orv_mgr_unit_stop(*p.unit, req, 0, dataset_stopped, p.stop_status);
    // dataset_stopped will run later with the stop's status, so both the request and the unit
    // reference stay held until then.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    *p.stop_status = st;
    // The stop ended without a callback, so the callback is called by hand. This keeps one path
    // for the release and the type step, whichever way the stop went.
    dataset_stopped(p.stop_status, req, 0);
    return ORV_E_IN_PROGRESS;
}

// With the fs_only flag the type's own result is the answer and the directory is left to it.
// Without the flag a failure of the type is only logged, and the result of clearing the directory
// replaces it: a type that fails followed by a clear that succeeds answers ORV_OK.
orv_status_t delete_by_type(orv_mgr_mc_req_t *req, orv_mgr_ops_t *ops)
{
    orv_mgr_mc_req_dataset_delete_t *u = orv_mgr_mc_req_dataset_delete(req);
    if (ops->ops.mgr_op_dataset_delete == nullptr)
        return ORV_OK; /* the directory is the type's, not touched */
    orv_status_t st = ops->ops.mgr_op_dataset_delete(req);
    if ((u->flags & ORV_MGR_MC_DATASET_DELETE_FS_ONLY) != 0) {
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: %s, fs_only mgr_op_dataset_delete failed for ~M: ~E\n",
                    "orv_mgr_mc_dataset_delete", &u->mgr_id, st);
        return st;
    }
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "mc: (warning) %s, fs_only mgr_op_dataset_delete failed for ~M (will attempt clear_dir): ~E\n",
                "orv_mgr_mc_dataset_delete", &u->mgr_id, st);
    st = orv_mgr_ft_clear_dir(u->mgr_id);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: %s, orv_mgr_ft_clear_dir for ~M failed: ~E\n",
                "orv_mgr_mc_dataset_delete", &u->mgr_id, st);
    return st;
}

// The second half of create and delete, reached with no unit reference held. It finishes the
// request on every path, so callers must not finish it again.
void by_type(orv_mgr_mc_req_t *req)
{
    unit_part p = part_of(req);
    orv_mgr_ops_t *ops = nullptr;
    orv_status_t st = orv_mgr_ops_get(orv_mgr_id_to_type(p.mgr_id), &ops);
    if (st != ORV_OK) {
        (void)dataset_finish(req, st);
        return;
    }
    if (req->req_type == ORV_MGR_MC_REQ_DATASET_CREATE) {
        orv_mgr_mc_req_dataset_create_t *u = orv_mgr_mc_req_dataset_create(req);
        // A type without a create operation needs no preparation, and the request succeeds. Value
        // and data are handed over by address, and data still points into the call's arguments.
        st = ops->ops.mgr_op_dataset_create == nullptr
                 ? ORV_OK
                 : ops->ops.mgr_op_dataset_create(&u->mgr_id, &u->value, u->data);
    } else {
        st = delete_by_type(req, ops);
    }
    // The operations are held only for the duration of the type's call and are released before the
    // request is finished.
    orv_mgr_ops_release(ops);
    (void)dataset_finish(req, st);
}

/* ---- enumerate ---- */

orv_status_t id_add(orv_mgr_mc_req_dataset_enumerate_t *u, orv_mgr_id_t id)
{
    // An id already in the list is dropped silently, so two directory names that parse to the same
    // id give one entry in the reply. The search is linear over the ids found so far.
    for (orv_uint32_t i = 0; i < u->count; i++)
        if (u->ids[i] == id)
            return ORV_OK;
    // The array grows by 8 entries at a time. The first id allocates 8; the ninth finds count 8
    // equal to capacity 8, allocates 16, copies the 8 and frees the old block. Count, capacity and
    // ids must all be zero before the first id.
    if (u->count == u->capacity) {
        const orv_uint32_t capacity = u->capacity + ID_GROWTH;
        auto *ids = static_cast<orv_mgr_id_t *>(
            orv_malloc(capacity * sizeof(orv_mgr_id_t), ORV_MEM_POOL_ID__ORV_MAIN));
        // The old array and its capacity are still untouched here, so on failure the cleanup frees
        // the right block with the right size.
        if (ids == nullptr)
            return ORV_E_NOMEM;
        if (u->ids != nullptr) {
            memcpy(ids, u->ids, u->count * sizeof(orv_mgr_id_t));
            orv_free(u->ids, u->capacity * sizeof(orv_mgr_id_t), ORV_MEM_POOL_ID__ORV_MAIN);
        }
        u->ids = ids;
        u->capacity = capacity;
    }
    u->ids[u->count++] = id;
    return ORV_OK;
}

/* A directory named after a manager id (no '.' in it) is a dataset. */
orv_status_t entry_scan(orv_mgr_mc_req_dataset_enumerate_t *u)
{
    const char *name = u->entry.name;
    orv_mgr_id_t id = 0;
    // A name that is not an id is skipped and is no error, so unrelated entries under the root do
    // not fail the enumeration. The only failure that can come out of this function is running out
    // of memory in id_add.
    if (name == nullptr || strchr(name, '.') != nullptr || orv_mgr_id_string_parse(name, -1, &id, nullptr) != ORV_OK)
        return ORV_OK;
    return id_add(u, id);
}

/* ---- check resize: one log size check at a time ---- */

orv_status_t check_step(orv_mgr_mc_req_t *req, orv_status_t st, bool issue);

// Stores the answer and resumes check_step at the same log_index with issue false, so that the
// answer is judged and not asked for again. The request is finished here only when no further
// check was started.
void check_done(orv_mgr_log_check_size_result_t *result, void *arg1, void *)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(arg1);
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    u->check = *result;
    const orv_status_t st = check_step(req, result->status, false);
    if (st != ORV_E_IN_PROGRESS)
        (void)dataset_finish(req, st);
}

/* The check from the log at log_index on: 55 while a size check runs,
 * else the answer. */
orv_status_t check_step(orv_mgr_mc_req_t *req, orv_status_t st, bool issue)
{
    // With two logs whose checks both answer later, the first call asks about log 0 and returns
    // 55. The callback re-enters with issue false, judges log 0, moves to log 1 with issue true,
    // asks and returns 55 again. The second callback judges log 1 and the loop ends with ORV_OK.
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE, "orv_mgr_mc_dataset_check_resize");
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    const orv_uint32_t sizing = u->log_sizing->realm_log_sizing;
    const orv_uint32_t mode = u->log_sizing->realm_clientmode;
    if (req->state == CHECK_START) {
        if (!orv_rm_clientmode_t_is_valid(mode))
            return ORV_E_MC_INVALID_CLIENTMODE;
        // The operations stay referenced across all callbacks because the table of logs read below
        // belongs to them; the cleanup releases them. On failure the pointer is cleared so that
        // the cleanup has nothing to release.
        if ((st = orv_mgr_ops_get(orv_mgr_id_to_type(u->mgr_id), &u->ops)) != ORV_OK) {
            u->ops = nullptr;
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: dataset_check_resize cannot get mgr_ops for ~M: ~E\n", &u->mgr_id,
                    st);
            return st;
        }
        u->log_index = 0;
        req->state = CHECK_RUNNING;
        issue = true;
    } else if (req->state != CHECK_RUNNING) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: bad request state ~u req ~p type ~u ~S\n", req->state, req,
                req->req_type, req->name);
        orv_panic("mc: bad request state");
    }
    const auto *logs = static_cast<const orv_mgr_dataset_log_t *>(u->ops->ops.dataset_logs);
    // The increment also sets issue, so only the first pass of a resumed call skips the request
    // and uses the stored answer. A type with no logs goes straight to ORV_OK.
    for (; u->log_index < u->ops->ops.dataset_log_count; u->log_index++, issue = true) {
        const orv_mgr_dataset_log_t *log = &logs[u->log_index];
        if (issue) {
            orv_uint64_t max = 0;
            // Each log's table entry gives the byte offset of its limit within the effective
            // sizing. This lets one loop serve every log of every type, and the copy through
            // memcpy makes no demand on the alignment of that offset.
            memcpy(&max, reinterpret_cast<const char *>(u->log_sizing) + log->sizing_offset, sizeof(max));
            u->current_max = (orv_uint32_t)max;
            // Cleared so that the status and record count judged below cannot be left over from
            // the previous log.
            memset(&u->check, 0, sizeof(u->check));
            st = orv_mgr_log_check_size(u->mgr_id, log->name, (orv_uint32_t)log->payload_size, u->current_max, req,
                                        nullptr, check_done, &u->check);
            if (st == ORV_E_IN_PROGRESS)
                return st;
            // The check ended without a callback. The call's own status says only that the check
            // ran; the log's outcome is in the result, so that is taken next.
            if (st == ORV_OK)
                st = u->check.status;
        }
        // A log too big to be checked is reported with the same per-log status as one with too
        // many records, so the caller learns which limit was exceeded.
        if (st == ORV_KERN_LOG_E_TOO_BIG)
            st = log->over_limit;
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: dataset_check_resize ~M failed: ~E\n", &u->mgr_id, st);
            return st;
        }
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "mc: dataset_check_resize ~M found ~u records, with a max of ~u allowed for log_sizing ~u(%s) "
                "clientmode ~u(%s)\n",
                &u->mgr_id, u->check.records, u->current_max, sizing, orv_rm_realm_log_sizing_to_string(sizing), mode,
                orv_rm_clientmode_to_string(mode));
        // The limit itself is allowed: with a maximum of 1000, 1000 records pass and 1001 return
        // the log's over_limit status. The first log over its limit ends the check, and later logs
        // are not looked at.
        if (u->check.records > u->current_max) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mc: dataset_check_resize ~M found ~u records, but the max is ~u for log_sizing ~u(%s) "
                    "clientmode ~u(%s): ~E\n",
                    &u->mgr_id, u->check.records, u->current_max, sizing, orv_rm_realm_log_sizing_to_string(sizing),
                    mode, orv_rm_clientmode_to_string(mode), log->over_limit);
            return log->over_limit;
        }
    }
    return ORV_OK;
}

/* ---- offline send: file by file, one chunk per round trip ---- */

enum : orv_uint32_t { SEND_START = 1, SEND_NEXT_ENTRY = 2, SEND_ENTRY = 3, SEND_CHUNK = 4 };

void send_run(orv_mgr_mc_req_t *req);

void send_error(orv_status_t st)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: mc_dataset_offline_send_error ~E at ~F\n", st, ORV_FILE_LINE);
}

// The outcome is read from the result stored in the request, not from the first argument. On
// success the state is still 4, so send_run goes on by reading the next chunk of the same file.
void chunk_sent(void *, void *d1, void *)
{
    auto *req = static_cast<orv_mgr_mc_req_t *>(d1);
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND, "mc_dataset_offline_send");
    const orv_status_t st = orv_mgr_mc_req_dataset_offline_send(req)->out_res.status;
    if (st != ORV_OK) {
        send_error(st);
        (void)dataset_finish(req, st);
        return;
    }
    send_run(req);
}

/* The entry now current: 0 to send it (state 4), 2 to skip it, else the
 * failure ending the request. */
orv_status_t entry_start(orv_mgr_mc_req_dataset_offline_send_t *u, orv_uint32_t *next)
{
    const char *name = u->entry.name;
    *next = SEND_NEXT_ENTRY;
    // The directory's links to itself and its parent are skipped before anything is opened.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return ORV_OK;
    const int n = snprintf(u->file_path, sizeof(u->file_path), "%s%c%s", u->dir_path, '/', name);
    // A result equal to the buffer size already means the path was cut, since the terminator needs
    // a byte too. Opening a cut path could reach a different file, so it is refused.
    if (n < 0 || (size_t)n >= sizeof(u->file_path))
        return ORV_E_INVAL;
    // The file is opened before the log's state is checked. If a later step fails, the handle
    // stays in the request and the cleanup closes it.
    orv_status_t st = orv_fileio_open(u->file_path, ORV_FILEIO_READ_ONLY, &u->file);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot open %s for send from ~M to ~M: ~E\n", u->file_path,
                &u->mgr_id, &u->dest_mc_id, st);
        return st;
    }
    /* A log in use would be copied torn: only a stream that is not open. */
    orv_kern_log_stream_id_t sid;
    orv_uint32_t state = 0, mode = 0;
    /* The stream of a log file is named without its ".log". */
    char log_name[ORV_MGR_MC_DATASET_PATH_MAX];
    // Only a suffix that leaves a name before it is removed: "data.log" becomes "data", while
    // ".log" (length 4) and "data.txt" are kept whole.
    const size_t len = strlen(name);
    snprintf(log_name, sizeof(log_name), "%.*s", (int)(len > 4 && strcmp(name + len - 4, ".log") == 0 ? len - 4 : len),
             name);
    st = orv_mgr_log_stream_id(u->mgr_id, log_name, &sid);
    if (st == ORV_OK)
        st = orv_kern_log_state_get(&sid, &state, &mode);
    // A stream the log module does not know as initialized is not in use, so it counts as state 0
    // and the file may be sent.
    if (st == ORV_KERN_LOG_E_NOT_INITTED)
        st = ORV_OK, state = mode = 0;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot get kern_log state for %s for send from ~M to ~M: ~E\n",
                u->file_path, &u->mgr_id, &u->dest_mc_id, st);
        return st;
    }
    if (state != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mc: kern_log state ~u (mode ~u) inappropriate for offline_send of %s from ~M to ~M: ~E\n", state,
                mode, u->file_path, &u->mgr_id, &u->dest_mc_id, ORV_E_MC_LOG_BUSY);
        return ORV_E_MC_LOG_BUSY;
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: sending %s from ~M to ~M\n", u->file_path, &u->mgr_id, &u->dest_mc_id);
    // Offsets start again for each file, because the receiver writes every chunk at the offset it
    // carries.
    u->offset = 0;
    *next = SEND_CHUNK;
    return ORV_OK;
}

/* Drives the send until a remote call is outstanding or the end. */
void send_run(orv_mgr_mc_req_t *req)
{
    // Called for the start and again from chunk_sent. It returns either with one remote call
    // outstanding or with the request finished, so callers must not touch the request afterwards.
    // Errors set st and leave the switch for the common failure exit below it.
    orv_mgr_mc_req_dataset_offline_send_t *u = orv_mgr_mc_req_dataset_offline_send(req);
    for (;;) {
        orv_status_t st = ORV_OK;
        switch (u->state) {
        case SEND_START:
            st = orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, u->mgr_id, u->dir_path, sizeof(u->dir_path));
            if (st == ORV_OK) {
                st = orv_fileio_opendir(u->dir_path, &u->dir, &u->entry);
                // A manager without a log directory has nothing to copy, and the send succeeds.
                if (st == ORV_E_FILEIO_NO_FILE) {
                    (void)dataset_finish(req, ORV_OK); /* nothing to send */
                    return;
                }
                // Opening the directory already delivers its first entry, so the next state
                // handles that entry and does not read another one over it.
                u->state = SEND_ENTRY;
            }
            break;
        case SEND_NEXT_ENTRY:
            // The end of the directory finishes the request. The directory handle is left in the
            // state for the cleanup to close.
            if (orv_fileio_readdir(u->dir, &u->entry) != ORV_OK) {
                (void)dataset_finish(req, ORV_OK);
                return;
            }
            u->state = SEND_ENTRY;
            break;
        case SEND_ENTRY:
            // An open that delivered no name is passed over, since entry_start compares the name
            // without a null check.
            if (u->entry.name == nullptr) {
                u->state = SEND_NEXT_ENTRY;
                break;
            }
            if ((st = entry_start(u, &u->state)) == ORV_E_MC_LOG_BUSY) {
                send_error(st);
                (void)dataset_finish(req, st);
                return;
            }
            break;
        case SEND_CHUNK: {
            orv_fileio_offset_t n = 0;
            if ((st = orv_fileio_read(u->file, u->chunk, ORV_MGR_MC_DATASET_CHUNK, &n)) != ORV_OK)
                break;
            // Reading zero bytes marks the end of the file. The handle is forgotten even when the
            // close fails, so the cleanup does not close it a second time. An empty file gets here
            // on its first read and sends no chunk.
            if (n == 0) {
                st = orv_fileio_close(&u->file);
                u->file = nullptr;
                u->state = SEND_NEXT_ENTRY;
                break;
            }
            // The zeroing also terminates file_name, since the copy below writes at most one byte
            // less than its size.
            memset(&u->out, 0, sizeof(u->out));
            u->out.mc_id = u->dest_mc_id;
            u->out.mgr_id = u->mgr_id;
            strncpy(reinterpret_cast<char *>(u->out.file_name), u->entry.name, sizeof(u->out.file_name) - 1);
            u->out.offset = u->offset;
            u->out.data.size = (orv_rpc_arrdim_t)n;
            u->out.data.data = u->chunk;
            u->out.value64 = 0;
            u->out.mem_sizing = *u->mem_sizing_in;
            // Advanced only after the old value was put into the message: a first read of 100
            // bytes is sent with offset 0 and leaves 100 for the next chunk. The message, its data
            // and the result all live in the request because the call may outlast this function.
            u->offset += (orv_uint32_t)n;
            /* The chunk goes as the controller: the receiver takes only
             * a realm manager or a manager controller. */
            st = _orv_mc_dataset_offline_rcv(ORV_FILE_LINE, 0, nullptr, req->mgr_unit->creds, 0, nullptr, &u->out,
                                             req, nullptr, chunk_sent, &u->out_res);
            // chunk_sent takes over from here. With only one call outstanding, the single chunk
            // buffer is not overwritten while it is still being sent.
            if (st == ORV_E_IN_PROGRESS)
                return;
            // The call ended at once without a callback, so the receiver's status is checked here
            // and the loop reads the next chunk itself.
            if (st == ORV_OK)
                st = u->out_res.status;
            break;
        }
        default:
            orv_panic("mc: unknown state in mc_dataset_offline_send");
        }
        if (st != ORV_OK) {
            send_error(st);
            (void)dataset_finish(req, st);
            return;
        }
    }
}

/* ---- offline receive ---- */

} // namespace

// Accepts only a plain file name, because the receiver joins it to the log directory and a '/' or
// ".." would lead out of it. The name must also have its terminator within name_size: a field
// filled to the last byte is refused. For the range, offset 4294967295 with 1 byte ends at 2^32
// and passes, while 2 bytes there are refused.
orv_status_t orv_mgr_mc_dataset_rcv_check(const char *name, size_t name_size, orv_uint64_t offset,
                                          orv_uint64_t count)
{
    const size_t len = strnlen(name, name_size);
    if (len == 0 || len >= name_size || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        memchr(name, '/', len) != nullptr)
        return ORV_E_INVAL;
    return offset + count > RCV_END_MAX ? ORV_E_INVAL : ORV_OK;
}

orv_status_t orv_mgr_mc_dataset_create_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    auto *a = static_cast<orv_mc_dataset_create_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_create_t *u = orv_mgr_mc_req_dataset_create(req);
    u->mgr_id = a->mgr_id;
    u->value = a->flags;
    // Borrowed, not copied: the arguments must outlive a stop that answers later, because the type
    // reads this sizing only after the stop.
    u->data = &a->log_sizing_effective;
    return ORV_OK;
}

orv_status_t orv_mgr_mc_dataset_delete_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_delete_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_delete_t *u = orv_mgr_mc_req_dataset_delete(req);
    u->mgr_id = a->mgr_id;
    u->flags = a->flags;
    return ORV_OK;
}

orv_status_t orv_mgr_mc_dataset_create(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CREATE, "orv_mgr_mc_dataset_create");
    return stop_then_type(req);
}

void orv_mgr_mc_dataset_create_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CREATE, "orv_mgr_mc_dataset_create_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_dataset_delete(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_DELETE, "orv_mgr_mc_dataset_delete");
    return stop_then_type(req);
}

void orv_mgr_mc_dataset_delete_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_DELETE, "orv_mgr_mc_dataset_delete_rpc_v1_svr_done_cleanup");
}

orv_status_t orv_mgr_mc_dataset_enumerate(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_ENUMERATE, "orv_mgr_mc_dataset_enumerate");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return dataset_finish(req, st);
    orv_mgr_mc_req_dataset_enumerate_t *u = orv_mgr_mc_req_dataset_enumerate(req);
    const orv_mgr_id_t *mc = &req->mgr_unit->mgr_id;
    // The root directory's path is kept in the request because the cleanup logs it if closing
    // fails there.
    if ((st = orv_mgr_ft_root_dir_get(u->dir_path, sizeof(u->dir_path))) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M dataset_enumerate failed get_parent_dir: ~E\n", mc, st);
        return dataset_finish(req, st);
    }
    st = orv_fileio_opendir(u->dir_path, &u->dir, &u->entry);
    // A missing root directory means that no dataset exists yet, and the reply is then an empty
    // list with success.
    if (st != ORV_OK && st != ORV_E_FILEIO_NO_FILE) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M dataset_enumerate failed to open dir %s: ~E\n", mc, u->dir_path,
                st);
        return dataset_finish(req, st);
    }
    if (st == ORV_OK && u->dir == nullptr)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M dataset_enumerate got a NULL dir_handle (line %d)\n", mc,
                __LINE__);
    if (st == ORV_OK && u->dir != nullptr) {
        // The open already filled in the first entry, so it is scanned before the first readdir; a
        // loop that read first would lose it.
        do {
            if ((st = entry_scan(u)) != ORV_OK)
                return dataset_finish(req, st); /* the cleanup closes the directory */
        } while (orv_fileio_readdir(u->dir, &u->entry) == ORV_OK);
        // The handle is kept for the log line, as the close works on the field itself. A failed
        // close is only logged: the ids are complete by then and the reply still succeeds.
        void *dir = u->dir;
        if ((st = orv_fileio_closedir(&u->dir, &u->entry)) != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed post-scan fileio_closedir on %s (~p): ~E\n", mc,
                    u->dir_path, dir, st);
        // Tells the cleanup that the directory is done with, so it is not closed twice.
        u->dir = nullptr;
    }
    auto *res = static_cast<orv_mc_dataset_enumerate_rpc_res_v1_t *>(u->res);
    // The reply points at the request's own array, so it must have been sent before the cleanup
    // frees that array.
    res->mgr_ids.size = u->count;
    res->mgr_ids.data = u->ids;
    return dataset_finish(req, ORV_OK);
}

void orv_mgr_mc_dataset_enumerate_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_ENUMERATE,
                         "orv_mgr_mc_dataset_enumerate_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_enumerate_t *u = orv_mgr_mc_req_dataset_enumerate(req);
    // The size given back is the capacity that was allocated, not the count of ids in use.
    if (u->ids != nullptr)
        orv_free(u->ids, u->capacity * sizeof(orv_mgr_id_t), ORV_MEM_POOL_ID__ORV_MAIN);
    u->ids = nullptr;
    u->count = u->capacity = 0;
    // Still set only when the scan ended early, for example when id_add ran out of memory.
    if (u->dir != nullptr) {
        void *dir = u->dir;
        orv_status_t st = orv_fileio_closedir(&u->dir, &u->entry);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: ~M failed cleanup fileio_closedir on %s (~p): ~E at ~F\n",
                    &req->mgr_unit->mgr_id, u->dir_path, dir, st, ORV_FILE_LINE);
        u->dir = nullptr;
    }
}

orv_status_t orv_mgr_mc_dataset_check_resize_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_check_resize_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    u->mgr_id = a->mgr_id;
    // Both sizings stay in the call's arguments and are read through these pointers for as long as
    // checks are running.
    u->log_sizing = &a->log_sizing_effective;
    u->mem_sizing_in = &a->mem_sizing;
    u->ops = nullptr;
    u->log_index = 0;
    // The log module must be up before any size check, so its use is taken at setup and held until
    // the cleanup.
    orv_status_t st = log_use_take(u->mem_sizing_in, &u->mem_sizing);
    u->log_started = st == ORV_OK;
    return st;
}

orv_status_t orv_mgr_mc_dataset_check_resize(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE, "orv_mgr_mc_dataset_check_resize");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return dataset_finish(req, st);
    // Puts the state machine at its beginning; check_step gets the type's operations and sets the
    // first log index itself.
    req->state = CHECK_START;
    st = check_step(req, ORV_OK, true);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return dataset_finish(req, st);
}

void orv_mgr_mc_dataset_check_resize_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE,
                         "orv_mgr_mc_dataset_check_resize_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_check_resize_t *u = orv_mgr_mc_req_dataset_check_resize(req);
    // Null when the check did not get as far as obtaining the operations, for example when the
    // requester was refused.
    if (u->ops != nullptr)
        orv_mgr_ops_release(u->ops);
    u->ops = nullptr;
    log_use_give(&u->log_started);
}

orv_status_t orv_mgr_mc_dataset_offline_send_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_offline_send_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_offline_send_t *u = orv_mgr_mc_req_dataset_offline_send(req);
    // One buffer serves the whole send. It is allocated first, so every failure after it in this
    // function has to free it again.
    u->chunk = static_cast<orv_uint8_t *>(orv_malloc(ORV_MGR_MC_DATASET_CHUNK, ORV_MEM_POOL_ID__ORV_MAIN));
    if (u->chunk == nullptr)
        return ORV_E_NOMEM;
    u->file = u->dir = nullptr;
    u->state = SEND_START;
    u->dest_mc_id = a->peer_mc_id;
    u->mgr_id = a->mgr_id;
    u->mem_sizing_in = &a->mem_sizing;
    // Sending to the controller itself is refused before the log module is touched, because it
    // would write each file over the one being read.
    orv_status_t st = a->peer_mc_id == a->mc_id ? ORV_E_MC_REMOTE_IS_LOCAL : log_use_take(u->mem_sizing_in, &u->mem_sizing);
    u->log_started = st == ORV_OK;
    if (st != ORV_OK) {
        orv_free(u->chunk, ORV_MGR_MC_DATASET_CHUNK, ORV_MEM_POOL_ID__ORV_MAIN);
        // Cleared after the free so that a cleanup running on this state does not free the buffer
        // again.
        u->chunk = nullptr;
    }
    return st;
}

orv_status_t mc_dataset_offline_send(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND, "mc_dataset_offline_send");
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    if (st != ORV_OK)
        return dataset_finish(req, st);
    send_run(req);
    // The send may already be finished here, successfully or not; its status has gone out through
    // the request. The return value only says that the caller has nothing left to finish.
    return ORV_E_IN_PROGRESS;
}

void orv_mgr_mc_dataset_offline_send_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND,
                         "orv_mgr_mc_dataset_offline_send_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_offline_send_t *u = orv_mgr_mc_req_dataset_offline_send(req);
    orv_status_t st;
    // The directory is still open after a complete send as well as after a failed one, while a
    // file is open only if the send stopped in the middle of it. Close failures are logged and do
    // not change the answer already given.
    if (u->dir != nullptr && (st = orv_fileio_closedir(&u->dir, &u->entry)) != ORV_OK)
        send_error(st);
    if (u->file != nullptr && (st = orv_fileio_close(&u->file)) != ORV_OK)
        send_error(st);
    u->dir = u->file = nullptr;
    if (u->chunk != nullptr)
        orv_free(u->chunk, ORV_MGR_MC_DATASET_CHUNK, ORV_MEM_POOL_ID__ORV_MAIN);
    u->chunk = nullptr;
    log_use_give(&u->log_started);
}

orv_status_t orv_mgr_mc_dataset_offline_rcv_setup(orv_rpc_request_t *, void *args, void *, orv_mgr_mc_req_t *req)
{
    const auto *a = static_cast<const orv_mc_dataset_offline_rcv_rpc_args_v1_t *>(args);
    orv_mgr_mc_req_dataset_offline_rcv_t *u = orv_mgr_mc_req_dataset_offline_rcv(req);
    u->mem_sizing_in = &a->mem_sizing;
    // Each chunk is a request of its own, so the log module's use is taken and given back once per
    // chunk.
    orv_status_t st = log_use_take(u->mem_sizing_in, &u->mem_sizing);
    u->log_started = st == ORV_OK;
    return st;
}

orv_status_t mc_dataset_offline_rcv(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV, "mc_dataset_offline_rcv");
    const auto *a = static_cast<const orv_mc_dataset_offline_rcv_rpc_args_v1_t *>(req->args);
    orv_mgr_mc_req_dataset_offline_rcv_t *u = orv_mgr_mc_req_dataset_offline_rcv(req);
    /* A realm manager or a sending controller only: any other peer could
     * otherwise write files wherever the manager can. */
    orv_status_t st = orv_mgr_mc_requestor_check(req);
    // Only the "not a realm manager" refusal can be lifted, and only for a requester whose id has
    // type 11. Every other failure of the check stands.
    if (st == ORV_E_MC_REQUESTOR_NOT_RM && orv_mgr_id_to_type(req->requestor.u.mgr_id) == 11)
        st = ORV_OK;
    if (st != ORV_OK)
        return dataset_finish(req, st);
    const char *name = reinterpret_cast<const char *>(a->file_name);
    // The name and range are checked before any path is built or directory created, so a refused
    // chunk leaves nothing on disk. Each later step runs only while st is still ORV_OK, and the
    // first failure is the answer.
    st = orv_mgr_mc_dataset_rcv_check(name, sizeof(a->file_name), a->offset, a->data.size);
    if (st == ORV_OK)
        st = orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, a->mgr_id, u->dir_path, sizeof(u->dir_path));
    // Done for every chunk, as no state is kept between them and any chunk may be the first to
    // arrive for this manager.
    if (st == ORV_OK)
        st = orv_fileio_mkpath(u->dir_path, ORV_FALSE);
    if (st == ORV_OK) {
        const int n = snprintf(u->file_path, sizeof(u->file_path), "%s%c%s", u->dir_path, '/', name);
        st = n < 0 || (size_t)n >= sizeof(u->file_path) ? ORV_E_INVAL : ORV_OK;
    }
    // The chunk's own offset decides where it lands, so the receiver needs no open handle or
    // position from the chunk before.
    if (st == ORV_OK)
        st = orv_fileio_write_data(u->file_path, a->offset, a->data.size, a->data.data);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: mc_dataset_offline_rcv_error ~E at ~F\n", st, ORV_FILE_LINE);
        return dataset_finish(req, st);
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mc: received ~u bytes for ~M in %s at offset ~u\n", a->data.size,
            &a->mgr_id, u->file_path, a->offset);
    return dataset_finish(req, ORV_OK);
}

void orv_mgr_mc_dataset_offline_rcv_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req)
{
    orv_mgr_mc_gate_here(req, ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV,
                         "orv_mgr_mc_dataset_offline_rcv_rpc_v1_svr_done_cleanup");
    orv_mgr_mc_req_dataset_offline_rcv_t *u = orv_mgr_mc_req_dataset_offline_rcv(req);
    log_use_give(&u->log_started);
}
