/*
 * Manager-log records: write, replace and remove (each synchronous or
 * with a completion), the walk every reader goes through, the replay of
 * records written by earlier opens, and the stream's user-data word.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "mgr/common/orv_mgr_log_int.h"
#include "mgr/common/orv_mgr_unit.h"

namespace {

/* Exactly one confirmation flag, logged as write logs it. */
orv_status_t check_confirmation(orv_uint32_t flags, orv_bool_t log_both)
{
    orv_uint32_t c = flags & (ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION | ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION);
    if (c == 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_mgr_log_write: Must specify either ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION or "
                "ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION\n");
        return ORV_E_MGR_LOG_CONFIRM_FLAGS;
    }
    if (log_both && c == (ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION | ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_mgr_log_write: Must specify only one of ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION or "
                "ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION\n");
        return ORV_E_MGR_LOG_CONFIRM_FLAGS;
    }
    return ORV_OK;
}

void write_done(orv_status_t status, void *arg, void *)
{
    auto *req = static_cast<orv_mgr_log_req_t *>(arg);
    orv_mgr_log_write_result_t *res = req->write_result;
    res->status = orv_mgr_log_note_status(req->hndl, status);
    res->record_id = res->status == ORV_OK ? req->record_id : 0;
    orv_mgr_log_write_done_t done = req->done.write;
    void *a1 = req->arg1, *a2 = req->arg2;
    orv_mgr_log_req_put(req);
    done(res, a1, a2);
}

void replace_done(orv_status_t status, void *arg, void *)
{
    auto *req = static_cast<orv_mgr_log_req_t *>(arg);
    *req->status_out = orv_mgr_log_note_status(req->hndl, status);
    orv_mgr_log_replace_done_t done = req->done.replace;
    orv_status_t *out = req->status_out;
    void *a1 = req->arg1, *a2 = req->arg2;
    orv_mgr_log_req_put(req);
    done(out, a1, a2);
}

void status_done(orv_status_t status, void *arg, void *)
{
    auto *req = static_cast<orv_mgr_log_req_t *>(arg);
    status = orv_mgr_log_note_status(req->hndl, status);
    orv_mgr_log_status_done_t done = req->done.status;
    void *a1 = req->arg1, *a2 = req->arg2;
    orv_mgr_log_req_put(req);
    done(status, a1, a2);
}

struct recover_ctx {
    orv_uint32_t flags;
    orv_mgr_log_recover_cb_t cb;
    void *arg1;
    void *arg2;
};

orv_status_t recover_step(orv_mgr_log_hndl_t *h, const orv_mgr_log_rec_hdr_t *hdr, orv_uint64_t rid, void *payload,
                          void *arg1, void *, orv_uint32_t *disp)
{
    auto *c = static_cast<recover_ctx *>(arg1);
    *disp = ORV_MGR_LOG_DISP_KEEP;
    if (hdr->magic == ORV_MGR_LOG_HDR_MAGIC || hdr->generation >= h->generation)
        return ORV_OK;
    if ((c->flags & ORV_MGR_LOG_RECOVER_F_CHECK_ONLY) != 0)
        return ORV_E_MGR_LOG_NEEDS_RECOVERY;
    /* A length beyond the slot is damage: the callback sees at most the slot. */
    orv_uint32_t room = h->klog_rec_size - (orv_uint32_t)sizeof(orv_mgr_log_rec_hdr_t);
    orv_mgr_log_seg_t seg = {payload, hdr->length < room ? hdr->length : room, nullptr};
    orv_mgr_log_rec_t rec = {rid, &seg};
    return c->cb(&rec, c->arg1, c->arg2, disp);
}

void udata_done(orv_status_t status, void *arg, void *);

/* The user-data write's engine: 7 issues the set, 8 ends it. */
orv_status_t udata_run(orv_mgr_log_req_t *req, orv_status_t status)
{
    for (;;) {
        switch (req->state) {
        case 7: {
            if ((req->hndl->flags & ORV_MGR_LOG_HNDL_F_BACKUP) != 0) {
                status = ORV_E_MGR_LOG_BACKUP;
                req->state = 9;
                break;
            }
            req->state = 8;
            status = orv_kern_log_recovery_word(&req->hndl->stream_id, ORV_KERN_LOG_INFO_RECOVERY_WORD,
                                                ORV_KERN_LOG_RECOVERY_WORD_SET, &req->value,
                                                req->done.status != nullptr ? udata_done : nullptr, req, nullptr);
            if (status == ORV_E_IN_PROGRESS)
                return status;
            req->state = 9;
            break;
        }
        case 8:
            /* resumed by the kernel log's completion */
            status = orv_mgr_log_note_status(req->hndl, status);
            {
                orv_mgr_log_status_done_t done = req->done.status;
                void *a1 = req->arg1, *a2 = req->arg2;
                if (req->owned)
                    orv_mgr_log_req_put(req);
                done(status, a1, a2);
            }
            return ORV_E_IN_PROGRESS;
        case 9:
            status = orv_mgr_log_note_status(req->hndl, status);
            if (req->owned)
                orv_mgr_log_req_put(req);
            return status;
        default:
            orv_panic("orv_mgr_log_udata_write: Invalid engine state\n");
        }
    }
}

void udata_done(orv_status_t status, void *arg, void *) { udata_run(static_cast<orv_mgr_log_req_t *>(arg), status); }

} // namespace

orv_status_t orv_mgr_log_note_status(orv_mgr_log_hndl_t *h, orv_status_t status)
{
    if (status != ORV_KERN_LOG_E_NO_BACKUP || h == nullptr || h->mgr_unit == nullptr)
        return status;
    orv_mgr_unit_t *u = h->mgr_unit;
    if ((u->backup_addrs.size == 0 && u->backup_mgr_id == 0) || h->backup_disable_requested != 0)
        return status;
    h->backup_disable_requested = 1;
    orv_mgr_log_disable_backup(u);
    return status;
}

orv_status_t orv_mgr_log_write(orv_mgr_log_hndl_t *hndl, orv_uint32_t flags, const void *data1, orv_uint32_t len1,
                               const void *data2, orv_uint32_t len2, void *arg1, void *arg2,
                               orv_mgr_log_write_done_t done, orv_mgr_log_write_result_t *result)
{
    if (hndl == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_mgr_log_write: Missing log_hndl at %s:%d\n", __FILE__, __LINE__);
        return ORV_E_INVAL;
    }
    if ((hndl->flags & ORV_MGR_LOG_HNDL_F_BACKUP) != 0)
        return ORV_E_MGR_LOG_BACKUP;
    if (result == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_mgr_log_write: Missing result argument at %s:%d\n", __FILE__,
                __LINE__);
        return ORV_E_INVAL;
    }
    result->status = ORV_OK;
    result->record_id = 0;
    orv_status_t st = check_confirmation(flags, ORV_TRUE);
    if (st != ORV_OK)
        return result->status = st;
    orv_mgr_log_req_t *req = orv_mgr_log_req_get();
    if (req == nullptr)
        return result->status = ORV_E_NOMEM;
    orv_uint32_t p = len1 + len2;
    ORV_ASSERT(orv_mgr_log_klog_rec_size(p) <= hndl->klog_rec_size);
    req->hndl = hndl;
    req->hdr = {ORV_MGR_LOG_REC_MAGIC, ORV_MGR_LOG_REC_VERSION, hndl->generation, p, 0, {0, 0, 0}};
    orv_kern_log_iov_t iov[3] = {{&req->hdr, sizeof(req->hdr)}, {data1, len1}, {data2, len2}};
    req->write_result = result;
    req->done.write = done;
    req->arg1 = arg1;
    req->arg2 = arg2;
    orv_uint32_t mode = (flags & ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION) != 0 ? ORV_KERN_LOG_UPDATE_MIRRORED
                                                                             : ORV_KERN_LOG_UPDATE_LOCAL;
    st = orv_kern_log_append_record(&hndl->stream_id, len2 != 0 ? 3 : 2, iov, mode,
                                    done != nullptr ? write_done : nullptr, req, nullptr, &req->record_id);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    result->status = orv_mgr_log_note_status(hndl, st);
    result->record_id = result->status == ORV_OK ? req->record_id : 0;
    orv_mgr_log_req_put(req);
    return result->status;
}

orv_status_t orv_mgr_log_replace(orv_uint64_t record_id, orv_mgr_log_hndl_t *hndl, const void *data,
                                 orv_uint32_t len, void *arg1, void *arg2, orv_mgr_log_replace_done_t done,
                                 orv_status_t *status_out)
{
    if (record_id == 0 || hndl == nullptr || status_out == nullptr)
        return ORV_E_INVAL;
    orv_mgr_log_req_t *req = orv_mgr_log_req_get();
    if (req == nullptr)
        return *status_out = ORV_E_NOMEM;
    req->hndl = hndl;
    req->record_id = record_id;
    req->hdr = {ORV_MGR_LOG_REC_MAGIC, ORV_MGR_LOG_REC_VERSION, hndl->generation, len, 0, {0, 0, 0}};
    orv_kern_log_iov_t iov[2] = {{&req->hdr, sizeof(req->hdr)}, {data, len}};
    req->status_out = status_out;
    req->done.replace = done;
    req->arg1 = arg1;
    req->arg2 = arg2;
    orv_status_t st = orv_kern_log_replace_record(&hndl->stream_id, 2, iov, done != nullptr ? replace_done : nullptr,
                                                  req, nullptr, &req->record_id);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    *status_out = orv_mgr_log_note_status(hndl, st);
    orv_mgr_log_req_put(req);
    return *status_out;
}

orv_status_t orv_mgr_log_remove(orv_uint64_t *record_id, orv_mgr_log_hndl_t *hndl, orv_uint32_t flags, void *arg1,
                                void *arg2, orv_mgr_log_status_done_t done)
{
    if (record_id == nullptr || hndl == nullptr)
        return ORV_E_INVAL;
    if (done == nullptr || (flags & ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION) != 0) {
        if ((flags & ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION) == 0 ||
            (flags & ~(ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION | ORV_MGR_LOG_WRITE_F_KEEP_ON_ERROR)) != 0)
            return ORV_E_MGR_LOG_INVALID_FLAGS;
        if ((hndl->flags & ORV_MGR_LOG_HNDL_F_BACKUP) != 0)
            return ORV_E_MGR_LOG_BACKUP;
        if (*record_id == 0)
            return ORV_OK;
        orv_status_t st =
            orv_kern_log_delete_record(&hndl->stream_id, *record_id, ORV_KERN_LOG_UPDATE_LOCAL, nullptr, nullptr,
                                       nullptr);
        ORV_ASSERT(st != ORV_E_IN_PROGRESS);
        if (st == ORV_OK) {
            *record_id = 0;
            return st;
        }
        st = orv_mgr_log_note_status(hndl, st);
        if ((flags & ORV_MGR_LOG_WRITE_F_KEEP_ON_ERROR) == 0)
            *record_id = 0;
        return st;
    }
    orv_mgr_log_req_t *req = orv_mgr_log_req_get();
    if (req == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = ORV_OK;
    if ((hndl->flags & ORV_MGR_LOG_HNDL_F_BACKUP) != 0)
        st = ORV_E_MGR_LOG_BACKUP;
    else
        st = check_confirmation(flags, ORV_FALSE);
    if (st != ORV_OK || *record_id == 0) {
        orv_mgr_log_req_put(req);
        return st;
    }
    req->hndl = hndl;
    req->done.status = done;
    req->arg1 = arg1;
    req->arg2 = arg2;
    orv_kern_log_record_id_t rid = *record_id;
    *record_id = 0;
    st = orv_kern_log_delete_record(&hndl->stream_id, rid, ORV_KERN_LOG_UPDATE_MIRRORED, status_done, req, nullptr);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    st = orv_mgr_log_note_status(hndl, st);
    orv_mgr_log_req_put(req);
    return st;
}

orv_status_t orv_mgr_log_walk(orv_mgr_log_hndl_t *hndl, orv_mgr_log_walk_step_t step, void *arg1, void *arg2)
{
    orv_uint32_t size = hndl->klog_rec_size;
    orv_uint8_t *bufs[2] = {static_cast<orv_uint8_t *>(orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN)),
                     static_cast<orv_uint8_t *>(orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN))};
    orv_status_t st = ORV_OK;
    if (bufs[0] == nullptr || bufs[1] == nullptr) {
        st = ORV_E_NOMEM;
    } else {
        orv_uint64_t prev = 0;
        orv_uint32_t pass = 1, cur = 0;
        for (;;) {
            if (pass % 100 == 0 && hndl->mgr_unit != nullptr &&
                orv_mgr_log_unit_check_proc(hndl->mgr_unit) != ORV_OK) {
                st = ORV_E_MGR_LOG_RECOVERY_STOPPED;
                break;
            }
            orv_uint64_t id = 0;
            orv_status_t rst = orv_kern_log_read_record(&hndl->stream_id, prev, &id, bufs[cur]);
            if (prev != 0) {
                orv_uint8_t *pbuf = bufs[cur ^ 1];
                orv_mgr_log_rec_hdr_t hdr;
                memcpy(&hdr, pbuf, sizeof(hdr));
                orv_uint32_t disp = 0;
                orv_status_t sst = step(hndl, &hdr, prev, pbuf + sizeof(hdr), arg1, arg2, &disp);
                if (disp == ORV_MGR_LOG_DISP_REMOVE) {
                    if (sst != ORV_OK) {
                        st = sst;
                        break;
                    }
                    st = orv_mgr_log_remove(&prev, hndl, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, nullptr, nullptr,
                                            nullptr);
                    if (st != ORV_OK)
                        break;
                } else if (disp == ORV_MGR_LOG_DISP_KEEP) {
                    if (sst != ORV_OK) {
                        st = sst;
                        break;
                    }
                } else {
                    st = sst != ORV_OK ? sst : ORV_E_INVAL;
                    break;
                }
            }
            if (rst != ORV_OK) {
                st = rst == ORV_KERN_LOG_E_NO_MORE_RECORDS ? ORV_OK : rst;
                break;
            }
            if (id == 0 && prev == 0) {
                st = ORV_E_MGR_LOG_DAMAGED;
                break;
            }
            prev = id;
            cur ^= 1;
            if (++pass % 100 == 0)
                orv_mgr_log_yield_proc();
        }
    }
    for (orv_uint8_t *b : bufs)
        if (b != nullptr)
            orv_free(b, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

orv_status_t orv_mgr_log_recover(orv_mgr_log_hndl_t *hndl, orv_uint32_t flags, void *arg1, void *arg2,
                                 orv_mgr_log_recover_cb_t cb)
{
    if (hndl == nullptr || flags > ORV_MGR_LOG_RECOVER_F_CHECK_ONLY || (flags == 1 && cb != nullptr) ||
        (flags == 0 && cb == nullptr))
        return ORV_E_INVAL;
    if ((hndl->flags & ORV_MGR_LOG_HNDL_F_BACKUP) != 0)
        return ORV_E_MGR_LOG_BACKUP;
    orv_mutex_lock(&orv_mgr_log_lock);
    if ((hndl->flags & ORV_MGR_LOG_HNDL_F_RECOVERING) != 0) {
        orv_mutex_unlock(&orv_mgr_log_lock);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_mgr_log_recover: Already in progress: ~E\n", ORV_E_INVAL);
        return ORV_E_INVAL;
    }
    hndl->flags |= ORV_MGR_LOG_HNDL_F_RECOVERING;
    orv_mutex_unlock(&orv_mgr_log_lock);
    recover_ctx c = {flags, cb, arg1, arg2};
    orv_status_t st = orv_mgr_log_walk(hndl, recover_step, &c, nullptr);
    orv_mutex_lock(&orv_mgr_log_lock);
    hndl->flags &= ~ORV_MGR_LOG_HNDL_F_RECOVERING;
    orv_mutex_unlock(&orv_mgr_log_lock);
    return orv_mgr_log_note_status(hndl, st);
}

orv_status_t orv_mgr_log_udata_write(void *caller_req, orv_mgr_log_hndl_t *hndl, orv_uint32_t value, void *arg1,
                                     void *arg2, orv_mgr_log_status_done_t done)
{
    if (hndl == nullptr)
        return ORV_E_INVAL;
    auto *req = static_cast<orv_mgr_log_req_t *>(caller_req);
    if (req == nullptr) {
        if ((req = orv_mgr_log_req_get()) == nullptr)
            return ORV_E_NOMEM;
        req->owned = ORV_TRUE;
    } else {
        memset(req, 0, sizeof(*req));
    }
    req->state = 7;
    req->hndl = hndl;
    req->value = value;
    req->done.status = done;
    req->arg1 = arg1;
    req->arg2 = arg2;
    return udata_run(req, ORV_OK);
}

orv_status_t orv_mgr_log_udata_read(orv_mgr_log_hndl_t *hndl, orv_uint32_t *value)
{
    if (hndl == nullptr || value == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = orv_kern_log_recovery_word(&hndl->stream_id, ORV_KERN_LOG_INFO_RECOVERY_WORD,
                                                 ORV_KERN_LOG_RECOVERY_WORD_GET, value, nullptr, nullptr, nullptr);
    return orv_mgr_log_note_status(hndl, st);
}

size_t orv_mgr_log_req_size(void) { return sizeof(orv_mgr_log_req_t); }
