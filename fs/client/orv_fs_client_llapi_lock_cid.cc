/* Lock-manager client ids: validation, lease renewal, lease loss, and the
 * recovery engine that re-claims the client's locks under a new client id
 * after the lock manager restarted. Everything runs under the module
 * mutex; the calls that wait (client-id request, share-lock reclaims) are
 * made with it released. */
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_llapi_lock_internal.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {
constexpr orv_mem_pool_id_t kCidLockPool = ORV_MEM_POOL_ID__ORV_MAIN;
auto &cid_lock_g = orv_fs_client_llapi_lock_g;
auto &cid_lock_stats = orv_fs_client_opstats;
// Holds the last non-zero lease a lock manager granted, in seconds; 30 serves until one is known.
// One periodic timer renews every client id, so the value is shared by all lock managers.
orv_uint32_t lease_seconds = 30;
orv_bool_t timer_armed;

// Identical bytes settle the common case cheaply; otherwise the names are compared as Unicode
// text. A comparison that fails, for example on malformed text, counts as not equal, so such a
// name matches only its exact bytes.
bool cid_lock_realm_names_equal(const orv_uint8_t *a, const orv_uint8_t *b)
{
    if (memcmp(a, b, ORV_REALM_NAME_LEN) == 0)
        return true;
    int result = 1;
    return orv_unicode_strcmp_fixed_buffer(a, ORV_REALM_NAME_LEN, b, ORV_REALM_NAME_LEN, &result) == ORV_OK &&
           result == 0;
}

orv_fs_client_llapi_lock_cid_state_t *first_rec(void)
{
    // The null start value is what ends the walks: on an empty list item stays null, and callers
    // treat null as the end. next_rec works the same way after the last record.
    void *item = nullptr;
    orv_list_dl_head(&cid_lock_g.llapi_lock_client_list, &item);
    return static_cast<orv_fs_client_llapi_lock_cid_state_t *>(item);
}
orv_fs_client_llapi_lock_cid_state_t *next_rec(orv_fs_client_llapi_lock_cid_state_t *rec)
{
    void *item = nullptr;
    orv_list_dl_next(&cid_lock_g.llapi_lock_client_list, rec, &item);
    return static_cast<orv_fs_client_llapi_lock_cid_state_t *>(item);
}

// Unlinks and frees without looking at users, so the caller must know that nobody else holds the
// record. The size and pool must match those of the allocation in
// orv_fs_client_llapi_lock_get_client_id_state.
void free_rec(orv_fs_client_llapi_lock_cid_state_t *rec)
{
    orv_list_dl_remove(&cid_lock_g.llapi_lock_client_list, rec);
    cid_lock_stats.lock_num_client_ids--;
    orv_free(rec, sizeof(*rec), kCidLockPool);
}

void ensure_timer(orv_uint32_t lease)
{
    // Zero means the caller has no new lease to report and keeps the stored one. A lease learned
    // while the timer is armed is stored but does not change the running period: arming with 45
    // and then passing 20 leaves the timer at 45 seconds.
    if (lease != 0)
        lease_seconds = lease;
    // Arms at most once, and not at all once shutdown has begun, so no new renewal walk is
    // scheduled while the records are being torn down.
    if (timer_armed || cid_lock_g.llapi_lock_shutdown_started)
        return;
    timer_armed = ORV_TRUE;
    const orv_timespec_t period = {(orv_timespec_sec_t)lease_seconds, 0};
    orv_timeout_add(orv_fs_client_llapi_lock_timeout_proc, nullptr, nullptr, period, period, ORV_TIMEOUT_FLAG_PERIODIC,
                    &cid_lock_g.llapi_lock_lock_refresh_timeout);
}

void orv_fs_client_llapi_lock_recovery_engine(orv_fs_client_llapi_lock_cid_state_t *old);
} // namespace

/* ---- records --------------------------------------------------------------------------- */

orv_fs_client_llapi_lock_cid_state_t *orv_fs_client_llapi_lock_get_client_id_state(orv_uint64_t lm_id,
                                                                                  const orv_uint8_t *realm_name)
{
    // The new record starts with no users; the caller must take its own reference before it
    // releases the mutex. Null means out of memory, and nothing has been listed or counted then.
    auto *rec = static_cast<orv_fs_client_llapi_lock_cid_state_t *>(
        orv_malloc(sizeof(orv_fs_client_llapi_lock_cid_state_t), kCidLockPool));
    if (rec == nullptr)
        return nullptr;
    memset(rec, 0, sizeof(*rec));
    cid_lock_stats.lock_num_client_ids++;
    // REQUESTING makes validation of the same lock manager and realm wait, so that two threads do
    // not ask for two ids at once. It also keeps the refresh timer from renewing an id that has
    // not arrived yet.
    rec->state = ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING;
    rec->lm_id = lm_id;
    memcpy(rec->realm_name, realm_name, sizeof(rec->realm_name));
    // Insertion at the head matters: a dead record for the same lock manager may still be listed
    // while it has users, and a search from the head finds this newer one first.
    orv_list_dl_insert_at_head(&cid_lock_g.llapi_lock_client_list, rec);
    return rec;
}

orv_uint32_t orv_fs_client_llapi_lock_check_cid_state(orv_fs_client_llapi_lock_cid_state_t *rec)
{
    // Answers 1 for any dead record, whether it was freed here or is still held by others. After a
    // 1 the caller may touch the record only if it holds a reference of its own.
    if (rec == nullptr || !(rec->state & ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD))
        return 0;
    if (rec->users == 0)
        free_rec(rec);
    return 1;
}

void orv_fs_client_llapi_lock_cid_release(orv_fs_client_llapi_lock_cid_state_t *rec)
{
    if (rec == nullptr)
        return;
    // Gives back one reference. A live record stays listed at zero users, ready for the next
    // validation; a dead one is freed by the check that follows. The caller must not use rec
    // afterwards.
    if (--rec->users == 0)
        orv_cond_broadcast(&cid_lock_g.llapi_lock_client_shutdown_cond);
    (void)orv_fs_client_llapi_lock_check_cid_state(rec);
}

void orv_fs_client_llapi_lock_cid_mark_dead(orv_fs_client_llapi_lock_cid_state_t *rec)
{
    // Only adds the bit, so a renewal in flight keeps its RENEWING mark until its closure clears
    // it. Nothing removes DEAD again: the record leaves the list when its last user is gone.
    rec->state |= ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD;
}

orv_uint32_t orv_fs_client_llapi_lock_client_id_count(orv_uint32_t *alive)
{
    orv_uint32_t n = 0, a = 0;
    orv_fs_client_llapi_lock_mutex_take();
    for (auto *r = first_rec(); r != nullptr; r = next_rec(r)) {
        n++;
        // Records still waiting for their id count as alive, since only DEAD excludes them. With
        // three records, one of them dead, the function returns 3 and sets alive to 2.
        a += (r->state & ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD) ? 0 : 1;
    }
    orv_fs_client_llapi_lock_mutex_drop();
    if (alive != nullptr)
        *alive = a;
    return n;
}

/* ---- the retry decision --------------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_process_retry(orv_fs_client_cache_orvnode_t *orvnode,
                                                   orv_fs_client_packed_args_t *pa, orv_status_t status)
{
    orv_fs_client_llapi_lock_req_t *req = orv_fs_client_llapi_lock_req(pa);
    // The count and the back-off live in the request, so they carry over from one attempt to the
    // next and the retry decision sees the whole history of the operation.
    req->retry_count++;
    orv_status_t answer = orv_fs_client_internal_should_i_retry(orvnode, 0, status, &pa->timestamp,
                                                                req->retry_count, &req->backoff, &pa->eintr);
    if (answer == 6509) {
        cid_lock_stats.byte_lock_num_retries++;
        // The back-off can last long, so other threads must be able to use the module meanwhile.
        // The caller gets the mutex back but has to assume that lists and records changed, apart
        // from those it holds a reference on.
        orv_fs_client_llapi_lock_mutex_drop();
        orv_fs_client_timeout_t elem;
        (void)orv_fs_client_internal_delayed_callback(&elem, &req->backoff, nullptr, nullptr);
        orv_fs_client_llapi_lock_mutex_take();
        return answer;
    }
    // An ORV_OK answer means there is neither a retry nor a replacement error, so the original
    // failure is handed back. Returning the answer itself would make the failed call look
    // successful.
    return answer == ORV_OK ? status : answer;
}

/* ---- validation -------------------------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_lock_validate_client_id(orv_fs_client_packed_args_t *pa, orv_uint64_t lm_id,
                                                         orv_lm_client_id_t *out_cid,
                                                         orv_fs_client_llapi_lock_cid_state_t **out_rec)
{
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO];
    const orv_uint8_t *realm = orv_fs_client_llapi_lock_realm_name(node);
    orv_fs_client_llapi_lock_cid_state_t *rec;
    // The search starts again after every wait, because the record waited for may have been freed
    // when its request failed. The pointer from before the wait must not be used again.
    for (;;) {
        for (rec = first_rec(); rec != nullptr; rec = next_rec(rec))
            if (rec->lm_id == lm_id && cid_lock_realm_names_equal(rec->realm_name, realm))
                break;
        if (rec == nullptr || !(rec->state & ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING))
            break;
        orv_fs_client_llapi_lock_wait();
    }
    // A record being renewed is still usable; only a dead one is passed over, and a new record is
    // then created beside it. On success the caller owns one reference and must give it back
    // through orv_fs_client_llapi_lock_cid_release or a function that consumes it.
    if (rec != nullptr && !(rec->state & ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD)) {
        *out_cid = rec->cli_id;
        rec->users++;
        ensure_timer(0);
        *out_rec = rec;
        return ORV_OK;
    }
    if ((rec = orv_fs_client_llapi_lock_get_client_id_state(lm_id, realm)) == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock_share_acquire: failed to allocate cid state");
        return ORV_E_NOMEM;
    }
    // The mutex has been held since the search, so no other thread can have added a record for
    // this lock manager and realm. The reference keeps the new one alive while the request runs
    // without the mutex.
    rec->users++;
    // The flag is remembered because lease renewal, the recovery's own id request and the recovery
    // completion must later repeat it.
    rec->flag_word = orv_fs_client_llapi_lock_req(pa)->cid_flag;
    for (;;) {
        orv_lm_request_client_id_args_t args = {lm_id, rec->flag_word};
        orv_lm_request_client_id_res_t res = {};
        orv_fs_client_llapi_lock_mutex_drop();
        orv_status_t st = _orv_lm_request_client_id(ORV_FILE_LINE, 0, 0, 0, (const char *)rec->realm_name, pa->ucreds,
                                                    0, nullptr, &args, nullptr, nullptr, nullptr, &res);
        // st first tells whether the call itself worked; only then does the lock manager's own
        // answer count. Both kinds of failure take the same retry path below.
        if (st == ORV_OK)
            st = res.status;
        orv_fs_client_llapi_lock_mutex_take();
        if (st == ORV_OK) {
            rec->state &= ~ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING;
            rec->cli_id = res.cli_id;
            *out_cid = rec->cli_id;
            // Wakes the threads waiting in the search loop above. They find REQUESTING cleared and
            // share this id instead of requesting their own.
            orv_fs_client_llapi_lock_broadcast();
            ensure_timer((orv_uint32_t)res.lease_time);
            *out_rec = rec;
            return ORV_OK;
        }
        st = orv_fs_client_llapi_lock_process_retry(node, pa, st);
        if (st == 6509)
            continue;
        // Waiters hold no reference while the record is REQUESTING, so it can be freed directly.
        // The broadcast comes after the free: a woken thread then finds no record and makes the
        // request itself.
        rec->users--;
        free_rec(rec);
        orv_fs_client_llapi_lock_broadcast();
        orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock_share_acquire: orv_lm_request_client_id returned ~E\n", st);
        return orv_fs_client_internal_convert_status(st);
    }
}

/* ---- lease renewal ------------------------------------------------------------------------------ */

namespace {
// Finishes one renewal with the mutex held, whether the reply came through the callback or the
// call ended at once. It consumes the reference the renewal took, on every path.
void orv_fs_client_llapi_lock_lease_renew_closure(orv_fs_client_llapi_lock_cid_state_t *rec, orv_status_t status)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                        orv_fs_client_trace_insert__type_data_64_impl(
                            ORV_FS_CLIENT_TRACE_MSG_LOCK__LEASE_RENEW_END, nullptr, rec->lm_id, (orv_uint32_t)status));
    cid_lock_g.llapi_lock_lease_renews_outstanding--;
    // With RENEWING cleared, a healthy record is back at state 0, which is what the next timer
    // tick looks for.
    rec->state &= ~ORV_FS_CLIENT_LLAPI_LOCK_CID_RENEWING;
    if (status == ORV_LM_E_WRONG_GENERATION) {
        // This call consumes the renewal's reference itself, which is why the release stands only
        // in the other branch. A second release here would drop a reference that belongs to
        // someone else.
        orv_fs_client_llapi_lock_process_wrong_gen(rec);
    } else {
        if (status == ORV_LM_E_LEASE_EXPIRED) {
            orv_log(ORV_LOG_ERR, 0,
                    "orv_fs_client_llapi_lock_lease_renew_closure: failed (~E)against LM ~M. Fencing orvnode.\n",
                    status, &rec->lm_id);
            _orv_fs_client_llapi_lock_process_lock_timeout(rec, __LINE__);
        }
        if (status != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock_share_lease_renew_closure_internal: RPC failed ~E\n",
                    status);
        orv_fs_client_llapi_lock_cid_release(rec);
    }
    if (cid_lock_g.llapi_lock_lease_renews_outstanding == 0)
        orv_cond_signal(&cid_lock_g.llapi_lock_client_list_cond);
}

void orv_fs_client_llapi_lock_lease_renew_closure_wrapper(void *res, void *arg, void *)
{
    // Tested before the mutex is taken, hence the atomic flag. A reply that arrives after shutdown
    // has completed must not touch the record in arg, which may already be freed.
    if (cid_lock_g.llapi_lock_shutdown_completed)
        return;
    orv_fs_client_llapi_lock_mutex_take();
    orv_fs_client_llapi_lock_lease_renew_closure(static_cast<orv_fs_client_llapi_lock_cid_state_t *>(arg),
                        static_cast<orv_lm_lease_renew_res_t *>(res)->status);
    orv_fs_client_llapi_lock_mutex_drop();
}
} // namespace

void orv_fs_client_llapi_lock_timeout_proc(orv_timeout_t *, void *, void *)
{
    orv_fs_client_llapi_lock_mutex_take();
    // A tick that was already on its way when shutdown began starts no further renewals, so the
    // number outstanding can only fall.
    if (cid_lock_g.llapi_lock_shutdown_started) {
        orv_fs_client_llapi_lock_mutex_drop();
        return;
    }
    for (auto *rec = first_rec(); rec != nullptr;) {
        rec->users++; /* this walk's own, so the record outlives its renewal */
        // State 0 means the id has arrived, is not dead and has no renewal out. The last point
        // matters because arguments and result sit in the record, and a second call would
        // overwrite those of the first.
        if (rec->state == 0) {
            // This reference belongs to the renewal and lives until its closure runs, possibly
            // long after the walk has ended. It keeps renew_args and renew_res valid for the
            // asynchronous call.
            rec->users++;
            rec->state |= ORV_FS_CLIENT_LLAPI_LOCK_CID_RENEWING;
            cid_lock_g.llapi_lock_lease_renews_outstanding++;
            rec->renew_args = {rec->lm_id, rec->cli_id, rec->flag_word & ORV_LM_FLAG_CLIENT_ID_SCOPED};
            rec->renew_res = {};
            ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                                orv_fs_client_trace_insert__type_data_64_impl(
                                    ORV_FS_CLIENT_TRACE_MSG_LOCK__LEASE_RENEW_START, nullptr, rec->lm_id,
                                    rec->cli_id.seq_no));
            orv_status_t rc = _orv_lm_lease_renew(ORV_FILE_LINE, 0, 0, 0, (const char *)rec->realm_name, nullptr, 0,
                                                  nullptr, &rec->renew_args, rec, nullptr,
                                                  orv_fs_client_llapi_lock_lease_renew_closure_wrapper, &rec->renew_res);
            // Anything but in-progress means that the call is over and no callback is expected.
            // The inner closure is called directly because the mutex is already held; the wrapper
            // would try to take it a second time.
            if (rc != ORV_E_IN_PROGRESS) {
                if (rc != ORV_OK)
                    orv_log(ORV_LOG_ERR, 0,
                            "orv_fs_client_llapi_share_lock_timeout_proc: orv_lm_lease_renew returned ~E\n", rc);
                orv_fs_client_llapi_lock_lease_renew_closure(rec, rc);
            }
        }
        // The successor is read only now, since a closure that ran above may have started a
        // recovery, which changes the list and can release the mutex. The walk's reference keeps
        // rec linked until this point; the release after it may free rec.
        auto *next = next_rec(rec);
        orv_fs_client_llapi_lock_cid_release(rec);
        rec = next;
    }
    orv_fs_client_llapi_lock_mutex_drop();
}

/* ---- lease loss ---------------------------------------------------------------------------------- */

void orv_fs_client_llapi_lock_wakeup_all_pending(orv_fs_client_llapi_lock_cid_state_t *rec, orv_status_t status)
{
    void *item = nullptr;
    for (orv_list_dl_head(&cid_lock_g.llapi_lock_pending_list, &item); item != nullptr;
         orv_list_dl_next(&cid_lock_g.llapi_lock_pending_list, item, &item)) {
        auto *p = static_cast<orv_fs_client_llapi_lock_pending_t *>(item);
        // Without a record every pending request gets the status. With one, only blocking requests
        // of exactly that client id do, and only while their status is still ORV_OK or pending, so
        // that a result already decided is not overwritten.
        if (rec == nullptr)
            p->status = status;
        else if (p->cli_id.seq_no == rec->cli_id.seq_no && p->cli_id.generation == rec->cli_id.generation &&
                 (p->args.flag & ORV_FS_CLIENT_LLAPI_LOCK_F_BLOCK) &&
                 (p->status == ORV_OK || p->status == ORV_LM_E_PENDING))
            p->status = status;
    }
    orv_fs_client_llapi_lock_broadcast();
}

namespace {
void fence(orv_fs_client_cache_orvnode_t *node)
{
    // Setting the bit is a read followed by a write, so the orvnode's spin lock is taken to keep a
    // concurrent change of the other flags from being lost.
    orv_spinlock_lock(&node->spinlock);
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_LOCK_FENCED;
    orv_spinlock_unlock(&node->spinlock);
}
orv_uint32_t orv_fs_client_llapi_lock_err_scan_func(orv_fs_client_llapi_lock_cid_state_t *, orv_fs_client_cache_orvnode_t *node,
                           orv_fs_client_llapi_lock_rec_t *, void *)
{
    fence(node);
    // One matching lock is enough to fence the whole file, so the scan goes on to the next file
    // rather than to the next lock.
    return 1;
}
} // namespace

void _orv_fs_client_llapi_lock_process_lock_timeout(orv_fs_client_llapi_lock_cid_state_t *rec, int line)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                        orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_LOCK__LOCK_TIMEOUT,
                                                                      nullptr, rec->lm_id, (orv_uint64_t)line));
    // The wake-up and the scan both read the client id in rec, so they come before the death
    // check, which frees the record if it has no users. Callers that need rec afterwards must hold
    // a reference.
    orv_fs_client_llapi_lock_wakeup_all_pending(rec, ORV_LM_E_LEASE_EXPIRED);
    orv_fs_client_llapi_lock_scan(rec, orv_fs_client_llapi_lock_err_scan_func, nullptr);
    orv_fs_client_llapi_lock_cid_mark_dead(rec);
    (void)orv_fs_client_llapi_lock_check_cid_state(rec);
}

void _orv_fs_client_llapi_lock_shared_lock_process_timeout(orv_fs_client_llapi_lock_cid_state_t *rec, int line)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_LOCKS,
                        orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_LOCK__LOCK_TIMEOUT,
                                                                      nullptr, rec->lm_id, (orv_uint64_t)line));
    orv_fs_client_llapi_lock_walk_files(
        [](orv_fs_client_cache_orvnode_t *node, void *rock) -> orv_uint32_t {
            // Without its FM pointer the file's lock manager is not looked up; the file is left
            // unfenced and the walk goes on.
            if (node->fm == nullptr) {
                orv_log(ORV_LOG_WARNING, 0,
                        "orv_fs_client_llapi_lock_shared(lock_scan): NULL FM ptr on ~I.  Skipping.\n", &node->obj_id);
                return 0;
            }
            // Matches by lock manager and not by client id. A recovery that fails halfway has
            // already moved some share locks to the new id, and this way their files are fenced as
            // well.
            if (orv_fs_client_llapi_lock_lm_id(node) == *static_cast<orv_uint64_t *>(rock) &&
                orv_fs_client_llapi_lock_shared_count(node) != 0)
                fence(node);
            return 0;
        },
        &rec->lm_id);
    orv_fs_client_llapi_lock_cid_mark_dead(rec);
    (void)orv_fs_client_llapi_lock_check_cid_state(rec);
}

bool orv_fs_client_llapi_lock_lost_client_id(orv_status_t st, orv_fs_client_llapi_lock_cid_state_t *rec,
                                             orv_fs_client_cache_orvnode_t *node, orv_uint64_t lm_id,
                                             const char *lease_fmt)
{
    // True means that rec's reference is gone and the operation has to validate a client id again.
    // False leaves the reference with the caller, who handles the status itself.
    if (st == ORV_LM_E_WRONG_GENERATION) {
        orv_fs_client_llapi_lock_process_wrong_gen(rec);
        return true;
    }
    if (st != ORV_LM_E_LEASE_EXPIRED)
        return false;
    orv_log(ORV_LOG_ERR, 0, lease_fmt, st, &node->obj_id, &lm_id);
    _orv_fs_client_llapi_lock_process_lock_timeout(rec, __LINE__);
    // The timeout handling leaves the caller's reference alone, unlike the wrong-generation path,
    // so it is given back here. If it was the last one, the record, now dead, is freed.
    orv_fs_client_llapi_lock_cid_release(rec);
    return true;
}

/* ---- wrong generation and recovery ------------------------------------------------------------------ */

void orv_fs_client_llapi_lock_process_wrong_gen(orv_fs_client_llapi_lock_cid_state_t *rec)
{
    // Several operations and a renewal can each learn of the same restart. The first marks the
    // record dead and starts the recovery; later ones find DEAD set and only give back their
    // reference below.
    if (!(rec->state & ORV_FS_CLIENT_LLAPI_LOCK_CID_DEAD)) {
        orv_fs_client_llapi_lock_cid_mark_dead(rec);
        orv_fs_client_llapi_lock_wakeup_all_pending(rec, ORV_LM_E_WRONG_GENERATION);
        orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock: initiating lock recovery against ~M\n", &rec->lm_id);
        // This reference belongs to the recovery and is released in its state 5. It keeps the old
        // record, which holds all of the recovery's arguments and results, in place across
        // asynchronous calls and released mutexes.
        rec->users++;
        orv_fs_client_llapi_lock_recovery_t &r = rec->recovery;
        r.new_rec = nullptr;
        r.status = ORV_OK;
        r.state = 0;
        r.reclaimed = 0;
        orv_fs_client_llapi_lock_recovery_engine(rec);
    }
    orv_fs_client_llapi_lock_cid_release(rec);
}

namespace {
orv_uint32_t orv_fs_client_llapi_lock_assemble_batch_scan_func(orv_fs_client_llapi_lock_cid_state_t *old, orv_fs_client_cache_orvnode_t *node,
                                      orv_fs_client_llapi_lock_rec_t *lock, void *)
{
    // Copies one byte-range lock into the next batch slot. The record's address is kept too, so
    // that the reply can be matched with the locks still listed at that time.
    orv_fs_client_llapi_lock_recovery_t &r = old->recovery;
    orv_lm_lock_batch_t &e = r.batch_args.lock_batch[r.batch_count];
    e.owner = lock->owner;
    e.fobj_id = node->obj_id;
    e.lock.start_offset = lock->start;
    // The stored end is inclusive while the lock manager takes a length: start 100 and end 199
    // give 199 + 1 - 100 = 100 bytes. The to-end-of-file marker is no offset and is passed on
    // unchanged.
    e.lock.length = lock->end == ORV_LM_LENGTH_TO_EOF ? ORV_LM_LENGTH_TO_EOF : lock->end + 1 - lock->start;
    e.lock.lock_mode = lock->mode;
    e.flag = lock->flags;
    r.batch_recs[r.batch_count++] = lock;
    // Stopping the scan at a full batch keeps the next call from writing past the arrays. Locks
    // left over are picked up by the next pass of the engine.
    return r.batch_count == ORV_FS_CLIENT_LLAPI_LOCK_BATCH_MAX ? 2 : 0;
}

/* A batched record still listed moves to the new generation. */
orv_uint32_t reclaimed_scan_func(orv_fs_client_llapi_lock_cid_state_t *old, orv_fs_client_cache_orvnode_t *,
                                 orv_fs_client_llapi_lock_rec_t *lock, void *)
{
    orv_fs_client_llapi_lock_recovery_t &r = old->recovery;
    // The saved addresses are only compared, not followed, because a lock may have been released
    // while the call was out. Moving the generation also takes the lock out of later scans for the
    // old id.
    for (orv_uint32_t i = 0; i < r.batch_count; i++)
        if (r.batch_recs[i] == lock)
            lock->generation = r.new_rec->cli_id.generation;
    return 0;
}

void recovery_get_cl_id_done(orv_fs_client_llapi_lock_cid_state_t *old, orv_status_t status)
{
    // Shared by the callback and by a request that finishes at once. It sets the state the engine
    // continues with: 1 to collect locks, 4 to end with the failure.
    orv_fs_client_llapi_lock_recovery_t &r = old->recovery;
    if (status == ORV_OK) {
        r.new_rec->cli_id = r.cid_res.cli_id;
        // This brings the new record to state 0, so the refresh timer renews its lease while the
        // reclaims are still running.
        r.new_rec->state &= ~ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING;
        orv_fs_client_llapi_lock_broadcast();
        ensure_timer((orv_uint32_t)r.cid_res.lease_time);
        r.state = 1;
    } else {
        r.status = status;
        r.state = 4;
    }
}

void orv_fs_client_llapi_lock_recovery_get_cl_id_closure(void *res, void *arg, void *)
{
    if (cid_lock_g.llapi_lock_shutdown_completed)
        return;
    auto *old = static_cast<orv_fs_client_llapi_lock_cid_state_t *>(arg);
    orv_fs_client_llapi_lock_mutex_take();
    recovery_get_cl_id_done(old, static_cast<orv_lm_request_client_id_res_t *>(res)->status);
    orv_fs_client_llapi_lock_recovery_engine(old);
    orv_fs_client_llapi_lock_mutex_drop();
}

void orv_fs_client_llapi_lock_recover_closure(void *, void *arg, void *)
{
    if (cid_lock_g.llapi_lock_shutdown_completed)
        return;
    orv_fs_client_llapi_lock_mutex_take();
    // The reply is not read here: it lies in the recovery's batch_res, and the engine, which was
    // left in state 3, examines it there.
    orv_fs_client_llapi_lock_recovery_engine(static_cast<orv_fs_client_llapi_lock_cid_state_t *>(arg));
    orv_fs_client_llapi_lock_mutex_drop();
}

void orv_fs_client_llapi_lock_recovery_complete_closure(void *res, void *arg, void *)
{
    if (cid_lock_g.llapi_lock_shutdown_completed)
        return;
    orv_fs_client_llapi_lock_mutex_take();
    // The outcome is only logged, as the recovery itself has already ended. The log must come
    // before the release, because the result is part of the record that the release may free.
    orv_log(ORV_LOG_INFO, 0, "orv_fs_client_llapi_lock: orv_lm_recovery_complete returned status: ~E\n",
            static_cast<orv_lm_recovery_complete_res_t *>(res)->status);
    orv_fs_client_llapi_lock_cid_release(static_cast<orv_fs_client_llapi_lock_cid_state_t *>(arg));
    orv_fs_client_llapi_lock_mutex_drop();
}

/* A reclaimed share lock whose record went while the call was out: given
 * back, so the lock manager keeps nothing nobody holds. */
void release_orphan(orv_fs_client_llapi_lock_cid_state_t *old, orv_uint64_t handle)
{
    // The id is copied while the mutex is held, and the call then works only with local arguments.
    // Its result is ignored: the local record is gone, so there is nothing left to update.
    const orv_lm_client_id_t cid = old->recovery.new_rec->cli_id;
    orv_lm_unlock_args_t a = {old->lm_id, cid, 0, 0, handle};
    orv_lm_unlock_res_t res = {};
    orv_fs_client_llapi_lock_mutex_drop();
    (void)_orv_lm_unlock(ORV_FILE_LINE, 0, 0, 0, (const char *)old->realm_name, nullptr, 0, nullptr, &a, nullptr,
                         nullptr, nullptr, &res);
    orv_fs_client_llapi_lock_mutex_take();
}

/* State 2's share-lock reclaims, each with the module mutex released. */
orv_status_t reclaim_shares(orv_fs_client_llapi_lock_cid_state_t *old)
{
    orv_fs_client_llapi_lock_recovery_t &r = old->recovery;
    for (orv_uint32_t i = 0; i < r.shared_count; i++) {
        // Works on a copy of the pick, so nothing in this iteration depends on a lock record that
        // another thread may remove while the mutex is released.
        const orv_fs_client_llapi_lock_shared_pick_t pick = r.shared[i];
        orv_lm_share_lock_args_t a = {};
        a.target_mgr = old->lm_id;
        a.cli_id = r.new_rec->cli_id;
        a.owner = pick.owner;
        a.fobj_id = pick.obj_id;
        a.flag = pick.flags | ORV_LM_FLAG_RECLAIM;
        a.lock_mode = pick.lock_mode;
        orv_lm_share_lock_res_t res = {};
        orv_fs_client_llapi_lock_trace(ORV_FS_CLIENT_TRACE_MSG_LOCK__SHARE_REQ, &pick.obj_id, 0,
                                       orv_fs_client_trace_pack_sharelock_args(0, pick.lock_mode, 0));
        orv_fs_client_llapi_lock_mutex_drop();
        orv_status_t st = _orv_lm_share_lock(ORV_FILE_LINE, 0, 0, 0, (const char *)old->realm_name, nullptr, 0,
                                             nullptr, &a, nullptr, nullptr, nullptr, &res);
        if (st == ORV_OK)
            st = res.status;
        orv_fs_client_llapi_lock_mutex_take();
        orv_fs_client_llapi_lock_trace(ORV_FS_CLIENT_TRACE_MSG_LOCK__SHARE_REPL, &pick.obj_id, 0,
                                       orv_fs_client_trace_pack_sharelock_args(0, pick.lock_mode, st));
        // The first refusal ends the recovery. Shares reclaimed before it keep their new id, and
        // the engine's failure path then fences the files.
        if (st != ORV_OK)
            return st;
        const orv_lm_client_id_t new_cid = r.new_rec->cli_id;
        // A result other than ORV_OK means the record vanished during the call, so the handle just
        // granted has no owner on this side.
        if (orv_fs_client_llapi_lock_shared_rekey(&pick, &old->cli_id, &new_cid, res.lock_handle) != ORV_OK)
            release_orphan(old, res.lock_handle);
    }
    return ORV_OK;
}

// Runs the recovery as a state machine with the mutex held: 0 requests a new id, 1 collects locks,
// 2 sends them, 3 applies the reply, 4 settles the outcome and 5 lets go of the old record. When a
// call is in progress the engine returns, and the closure enters it again at the state set
// beforehand.
void orv_fs_client_llapi_lock_recovery_engine(orv_fs_client_llapi_lock_cid_state_t *old)
{
    orv_fs_client_llapi_lock_recovery_t &r = old->recovery;
    for (;;) {
        switch (r.state) {
        case 0: {
            // Presets the end state, so that a failed allocation goes straight to the failure
            // handling. Once the id request has an answer, recovery_get_cl_id_done overwrites it.
            r.state = 4;
            orv_fs_client_llapi_lock_cid_state_t *n =
                orv_fs_client_llapi_lock_get_client_id_state(old->lm_id, old->realm_name);
            if (n == nullptr) {
                r.status = ORV_E_NOMEM;
                continue;
            }
            n->users++;
            n->flag_word = old->flag_word;
            r.new_rec = n;
            r.cid_args = {old->lm_id, old->flag_word};
            r.cid_res = {};
            orv_status_t rc = _orv_lm_request_client_id(ORV_FILE_LINE, 0, 0, 0, (const char *)old->realm_name,
                                                        nullptr, 0, nullptr, &r.cid_args, old, nullptr,
                                                        orv_fs_client_llapi_lock_recovery_get_cl_id_closure, &r.cid_res);
            if (rc == ORV_E_IN_PROGRESS)
                return;
            recovery_get_cl_id_done(old, rc != ORV_OK ? rc : r.cid_res.status);
            continue;
        }
        case 1:
            // Clears the previous pass, so a shorter last batch carries no leftover entries and
            // the flag is built up from zero.
            memset(&r.batch_args, 0, sizeof(r.batch_args));
            r.batch_count = 0;
            // Both collections look for the old id. Locks reclaimed earlier have moved to the new
            // one, so each pass sees only what remains; with five locks more than a batch holds,
            // the first pass sends a full batch, the second five, and the third finds none and
            // ends.
            r.shared_count = orv_fs_client_llapi_lock_shared_collect(old->lm_id, &old->cli_id, r.shared,
                                                                     ORV_FS_CLIENT_LLAPI_LOCK_BATCH_MAX);
            orv_fs_client_llapi_lock_scan(old, orv_fs_client_llapi_lock_assemble_batch_scan_func, nullptr);
            if (r.batch_count == 0 && r.shared_count == 0) {
                r.status = ORV_OK;
                r.state = 4;
                continue;
            }
            r.state = 2;
            [[fallthrough]];
        case 2: {
            // Set before the calls so that the reply's closure continues with state 3. Share locks
            // go first, and if one is refused the byte-range batch is not sent at all.
            r.state = 3;
            r.batch_args.target_mgr = old->lm_id;
            r.batch_args.cli_id = r.new_rec->cli_id;
            if (old->flag_word & ORV_LM_FLAG_CLIENT_ID_SCOPED)
                r.batch_args.flag |= ORV_LM_FLAG_CLIENT_ID_SCOPED;
            orv_status_t st = reclaim_shares(old);
            if (st != ORV_OK) {
                r.status = st;
                r.state = 4;
                continue;
            }
            r.batch_res = {};
            orv_status_t rc = _orv_lm_byte_batch_trylock(ORV_FILE_LINE, 0, 0, 0, (const char *)old->realm_name,
                                                         nullptr, 0, nullptr, &r.batch_args, old, nullptr,
                                                         orv_fs_client_llapi_lock_recover_closure, &r.batch_res);
            if (rc == ORV_E_IN_PROGRESS)
                return;
            r.batch_res.status = rc;
            continue;
        }
        case 3:
            if (r.batch_res.status != ORV_OK) {
                r.status = r.batch_res.status;
                r.state = 4;
                continue;
            }
            // Only locks that are still listed are moved to the new generation; those released
            // during the call are skipped. The total below counts everything sent, including
            // shares that had to be given back.
            orv_fs_client_llapi_lock_scan(old, reclaimed_scan_func, nullptr);
            r.reclaimed += (orv_int32_t)(r.batch_count + r.shared_count);
            /* A lock manager that kept its generation would find the same
             * records again: one pass is all there is to send. */
            r.state = r.new_rec->cli_id.generation == old->cli_id.generation ? 4 : 1;
            continue;
        case 4: {
            orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock: lock recovery complete on ~d locks against ~M: ~E\n",
                    r.reclaimed, &old->lm_id, r.status);
            r.state = 5;
            if (r.status == ORV_OK) {
                r.new_rec->state &= ~ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING;
                // The new record is live, so it stays listed even at zero users and serves later
                // validations.
                orv_fs_client_llapi_lock_cid_release(r.new_rec);
            } else {
                if (orv_fs_client_llapi_lock_cid_state_t *n = r.new_rec) {
                    // The reference is dropped by hand because the record is not dead yet. Marking
                    // it dead and checking it afterwards frees it at once if nobody else uses it,
                    // so it must not be touched after the check.
                    if (--n->users == 0)
                        orv_cond_broadcast(&cid_lock_g.llapi_lock_client_shutdown_cond);
                    n->state &= ~ORV_FS_CLIENT_LLAPI_LOCK_CID_REQUESTING;
                    orv_fs_client_llapi_lock_cid_mark_dead(n);
                    (void)orv_fs_client_llapi_lock_check_cid_state(n);
                    r.new_rec = nullptr;
                }
                // Share locks and byte-range locks are found by different walks, so both handlers
                // are needed to fence all the files. Each also checks the old record for release,
                // and the recovery's reference keeps it from being freed here.
                _orv_fs_client_llapi_lock_shared_lock_process_timeout(old, __LINE__);
                _orv_fs_client_llapi_lock_process_lock_timeout(old, __LINE__);
            }
            r.new_rec = nullptr;
            if (old->flag_word & ORV_LM_FLAG_CLIENT_ID_SCOPED) {
                r.complete_args = {old->lm_id, old->cli_id, old->flag_word};
                r.complete_res = {};
                // The completion may be answered after state 5 has released the recovery's own
                // reference, so it needs a separate one to keep its arguments and result alive.
                old->users++; /* the completion's */
                orv_status_t rc = _orv_lm_recovery_complete(
                    ORV_FILE_LINE, 0, 0, 0, (const char *)old->realm_name, nullptr, 0, nullptr, &r.complete_args, old,
                    nullptr, orv_fs_client_llapi_lock_recovery_complete_closure, &r.complete_res);
                if (rc != ORV_E_IN_PROGRESS) {
                    orv_log(ORV_LOG_ERR, 0,
                            "orv_fs_client_llapi_lock: orv_lm_recovery_complete against LM ~M failed ~E\n",
                            &old->lm_id, rc);
                    // A plain decrement is enough: the recovery's reference is still held, so the
                    // count cannot reach zero here, and state 5 does the final release.
                    old->users--;
                }
            }
            continue;
        }
        case 5:
            // Wakes threads waiting on the module's condition so that they look at the client ids
            // again. The release after it may free old together with the recovery state, so the
            // engine returns without another look at either.
            orv_fs_client_llapi_lock_broadcast();
            orv_fs_client_llapi_lock_cid_release(old);
            return;
        default:
            orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock: invalid recovery state var ~d against LM ~M\n",
                    (int)r.state, &old->lm_id);
            return;
        }
    }
}
} // namespace

/* ---- shutdown ------------------------------------------------------------------------------------------ */

void orv_fs_client_llapi_lock_cid_shutdown(void)
{
    orv_timespec_t deadline;
    orv_timeout_gettime(&deadline);
    deadline.ts_sec += ORV_FS_CLIENT_LLAPI_LOCK_SHUTDOWN_WAIT_SEC;
    orv_timeout_elem_init(&cid_lock_g.llapi_lock_lock_shutdown_timeout);
    /* The timeout broadcasts without our mutex, so one may come between
     * the clock check and the wait: it repeats each second until then. */
    orv_timeout_cond(nullptr, &cid_lock_g.llapi_lock_client_shutdown_cond,
                     {ORV_FS_CLIENT_LLAPI_LOCK_SHUTDOWN_WAIT_SEC, 0}, {1, 0}, ORV_TIMEOUT_FLAG_PERIODIC,
                     &cid_lock_g.llapi_lock_lock_shutdown_timeout);
    bool timed_out = false;
    while (orv_fs_client_llapi_lock_cid_state_t *rec = first_rec()) {
        while (rec->users != 0 && !timed_out) {
            orv_cond_wait(&cid_lock_g.llapi_lock_client_shutdown_cond, &cid_lock_g.llapi_lock_client_list_mutex);
            orv_timespec_t now;
            orv_timeout_gettime(&now);
            // Compares seconds first and nanoseconds only on a tie. With a deadline of 130 s and
            // 500 ns, a clock at 130 s and 400 ns still waits, while 130 s and 500 ns has timed
            // out.
            timed_out = now.ts_sec > deadline.ts_sec ||
                        (now.ts_sec == deadline.ts_sec && now.ts_nsec >= deadline.ts_nsec);
        }
        if (timed_out) {
            orv_log(ORV_LOG_ERR, 0, "orv_fs_client_llapi_lock_real_shutdown: shutdown timed out\n");
            // The deadline covers the whole shutdown and not each record. Once it has passed, the
            // remaining records stay allocated, because a holder may still be using them.
            break;
        }
        free_rec(rec);
    }
    // The timeout repeats until it is cancelled, so it has to be stopped on both ways out of the
    // loop before its element is torn down.
    orv_timeout_cancel(&cid_lock_g.llapi_lock_lock_shutdown_timeout);
    orv_timeout_elem_uninit(&cid_lock_g.llapi_lock_lock_shutdown_timeout);
    // Lets ensure_timer arm the refresh timer again once the module is no longer shutting down.
    timer_armed = ORV_FALSE;
}
