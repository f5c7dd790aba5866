/*
 * Opening a manager log: a state machine on one request record. It opens
 * the file, opens the stream (busy answers retried for 16 s, by sleeping
 * or by a timer), reads the log to find its header record (of two, the
 * higher generation stays) and bumps the generation in place. A log
 * holding data records opens with 6027: the caller must recover it.
 */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_fileio.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_log_int.h"
#include "mgr/common/orv_mgr_log_open.h"
#include "mgr/common/orv_mgr_unit.h"
#include "net/orv_net_sys.h"
#include "net/orv_sock.h"

namespace {

enum : orv_uint32_t {
    OPEN_FILE = 1,
    OPEN_STREAM = 2,
    RETRY_WAIT = 3,
    REDISPATCH = 4,
    READ_LOG = 5,
    FINISH = 6,
    /* waiting for the stream open's or the replace's completion */
    STREAM_WAIT = 20,
    REPLACE_WAIT = 21,
};

struct open_req {
    orv_uint32_t state;
    orv_uint32_t flags;
    orv_mgr_unit_t *unit;
    orv_mgr_id_t mgr_id;
    char *name;
    size_t name_size;
    orv_uint32_t payload_size;
    orv_uint64_t record_count;
    void *arg1;
    void *arg2;
    orv_mgr_log_open_done_t done;
    orv_mgr_log_open_result_t *result;
    orv_mgr_log_hndl_t *h;
    orv_kern_log_open_params_t params;
    orv_timespec_t start;
    orv_status_t status;
    orv_bool_t went_async;
    orv_bool_t stream_open;
    orv_bool_t backup;
    /* reading */
    orv_bool_t seen_hdr;
    orv_bool_t has_data;
    orv_uint64_t hdr_id;
    orv_mgr_log_hdr_info_t hdr_info;
    orv_mgr_log_rec_hdr_t new_hdr;
    orv_mgr_log_hdr_info_t new_info;
    orv_kern_log_iov_t iov[2];
    orv_timeout_t tm;
    orv_bool_t tm_inited;
    orv_sock_alt_dispatch_data_t disp;
};

/* True when the open finished without going asynchronous. */
orv_bool_t run(open_req *r);

void kern_done(orv_status_t status, void *arg, void *)
{
    auto *r = static_cast<open_req *>(arg);
    r->status = status;
    r->state = r->state == STREAM_WAIT ? OPEN_STREAM + 100 : READ_LOG + 100;
    run(r);
}

void redispatch(void *arg1, void *)
{
    auto *r = static_cast<open_req *>(arg1);
    r->state = OPEN_STREAM;
    run(r);
}

void timer_fired(orv_timeout_t *, void *arg1, void *)
{
    auto *r = static_cast<open_req *>(arg1);
    r->state = REDISPATCH;
    orv_sock_alt_dispatch_noalloc(&r->disp, redispatch, r, nullptr);
}

/* The step of the read: finds the current header record. */
orv_status_t read_step(orv_mgr_log_hndl_t *h, const orv_mgr_log_rec_hdr_t *hdr, orv_uint64_t rid, void *payload,
                       void *arg1, void *, orv_uint32_t *disp)
{
    auto *r = static_cast<open_req *>(arg1);
    *disp = ORV_MGR_LOG_DISP_KEEP;
    if (hdr->magic != ORV_MGR_LOG_HDR_MAGIC) {
        r->has_data = ORV_TRUE;
        return ORV_OK;
    }
    orv_mgr_log_hdr_info_t info;
    memcpy(&info, payload, sizeof(info));
    if (!r->seen_hdr) {
        r->seen_hdr = ORV_TRUE;
    } else if (r->hdr_info.generation >= info.generation) {
        *disp = ORV_MGR_LOG_DISP_REMOVE;
        return ORV_OK;
    } else {
        orv_uint64_t old = r->hdr_id;
        orv_status_t st = orv_mgr_log_remove(&old, h, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, nullptr, nullptr, nullptr);
        if (st != ORV_OK)
            return st;
    }
    r->hdr_id = rid;
    r->hdr_info = info;
    return ORV_OK;
}

/* The open parameters of the unit (or of a plain log). */
orv_status_t make_params(open_req *r)
{
    memset(&r->params, 0, sizeof(r->params));
    orv_sys_net_set_wildcard_addr(&r->params.peer_addr, 0);
    orv_mgr_unit_t *u = r->unit;
    if (u == nullptr)
        return ORV_OK;
    orv_bool_t has_backup = u->backup_addrs.size > 0 || u->backup_mgr_id != 0;
    if ((u->flags & ORV_MGR_UNIT_F_BACKUP) != 0) {
        r->params.flags = ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_BACKUP;
        if (u->backup_addrs.size > 0) {
            const orv_net_addr_t &a = u->backup_addrs.data[0];
            orv_sys_net_set_wildcard_addr(&r->params.peer_addr, a.type);
            if (a.type == ORV_NET_ADDR_TYPE_IPV4)
                r->params.peer_addr.u.ipv4.port = a.u.ipv4.port;
            else if (a.type == ORV_NET_ADDR_TYPE_IPV6)
                r->params.peer_addr.u.ipv6.port = a.u.ipv6.port;
            else
                return ORV_E_INVAL;
        }
    } else if (has_backup) {
        r->params.flags = ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_PRIMARY;
        if (u->backup_addrs.size > 0)
            r->params.peer_addr = u->backup_addrs.data[0];
    }
    return ORV_OK;
}

orv_bool_t busy_for(const open_req *r, orv_status_t st)
{
    if (st == ORV_KERN_LOG_E_OPEN_CONFLICT || st == ORV_KERN_LOG_E_CLOSING)
        return ORV_TRUE;
    return st == ORV_KERN_LOG_E_ALREADY_OPEN && (r->flags & ORV_MGR_LOG_OPEN_F_NOWAIT) == 0;
}

void finish(open_req *r)
{
    orv_mgr_log_open_result_t *res = r->result;
    orv_status_t st = r->status;
    if (st == ORV_OK || st == ORV_E_MGR_LOG_NEEDS_RECOVERY) {
        r->h->generation = r->backup ? r->h->generation : r->new_info.generation;
        res->status = st;
        res->status_flag = 0;
        res->log_hndl = r->h;
        res->user_version = r->backup ? 0 : r->hdr_info.user_version;
        if (r->backup)
            res->status = ORV_OK;
    } else {
        if (r->h != nullptr)
            orv_mgr_log_hndl_teardown(r->h, r->stream_open, ORV_TRUE);
        res->status = st;
        res->status_flag = orv_mgr_log_status_flag(st);
        res->log_hndl = nullptr;
        res->user_version = 0;
    }
}

orv_bool_t run(open_req *r)
{
    for (;;) {
        switch (r->state) {
        case OPEN_FILE: {
            auto *h = static_cast<orv_mgr_log_hndl_t *>(orv_freelist_get(orv_mgr_log_hndl_freelist));
            if (h == nullptr) {
                r->status = ORV_E_NOMEM;
                r->state = FINISH;
                break;
            }
            memset(h, 0, sizeof(*h));
            r->h = h;
            orv_mgr_log_hndl_link(h);
            orv_status_t st = orv_mgr_log_stream_id(r->mgr_id, r->name, &h->stream_id);
            h->klog_rec_size = orv_mgr_log_klog_rec_size(r->payload_size);
            h->record_count = orv_mgr_log_stream_records(r->record_count);
            h->mgr_unit = r->unit;
            r->backup = r->unit != nullptr && (r->unit->flags & ORV_MGR_UNIT_F_BACKUP) != 0;
            if (r->backup)
                h->flags |= ORV_MGR_LOG_HNDL_F_BACKUP;
            char *path = orv_mgr_log_path_alloc();
            if (path == nullptr && st == ORV_OK)
                st = ORV_E_NOMEM;
            if (st == ORV_OK)
                st = orv_mgr_log_path(r->mgr_id, r->name, nullptr, path, ORV_MGR_FT_PATH_MAX);
            if (st == ORV_OK) {
                st = orv_fileio_open(path, ORV_FILEIO_READ_WRITE, &h->file);
                if (st == ORV_E_FILEIO_NO_FILE)
                    st = ORV_E_NOT_FOUND;
                if (st != ORV_OK)
                    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: ~M Failed to open file %s: ~E\n", &r->mgr_id, path,
                            st);
            }
            orv_mgr_log_path_free(path);
            if (st == ORV_OK && (st = make_params(r)) != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: ~M unsupported address type for ~N: ~E\n", &r->mgr_id,
                        &r->params.peer_addr, st);
            if (st != ORV_OK) {
                r->status = st;
                r->state = FINISH;
                break;
            }
            orv_timeout_gettime(&r->start);
            r->state = OPEN_STREAM;
            break;
        }
        case OPEN_STREAM: {
            r->state = STREAM_WAIT;
            orv_mgr_log_hndl_t *h = r->h;
            orv_status_t st = orv_kern_log_open(h->file, h->klog_rec_size, h->record_count, &r->params,
                                                &h->stream_id, r->done != nullptr ? kern_done : nullptr, r, nullptr);
            if (st == ORV_E_IN_PROGRESS) {
                r->went_async = ORV_TRUE;
                return ORV_FALSE;
            }
            r->status = st;
            r->state = OPEN_STREAM + 100;
            break;
        }
        case OPEN_STREAM + 100: {
            orv_status_t st = r->status;
            if (st == ORV_OK) {
                r->stream_open = ORV_TRUE;
                r->state = r->backup ? FINISH : READ_LOG;
            } else if (busy_for(r, st)) {
                r->state = orv_mgr_log_secs_since(&r->start) < 16 ? RETRY_WAIT : FINISH;
            } else if (st == ORV_KERN_LOG_E_NO_BACKUP) {
                r->stream_open = ORV_TRUE;
                r->state = FINISH;
            } else if (st == ORV_KERN_LOG_E_NEW_FILE) {
                /* A file that was never made as a log: refused, left as it is. */
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: tried to open log file without signature\n");
                r->stream_open = ORV_TRUE;
                r->status = ORV_E_MGR_LOG_DAMAGED;
                r->state = FINISH;
            } else {
                r->state = FINISH;
            }
            break;
        }
        case RETRY_WAIT: {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: ~M %sOpen failed for '%s' - will retry. ~E\n", &r->mgr_id,
                    r->done == nullptr ? "Sync " : "", r->name, r->status);
            orv_uint32_t ms = orv_mgr_log_secs_since(&r->start) < 2 ? 500 : 1000;
            if (r->done == nullptr) {
                orv_mgr_log_sleep_proc(ms);
                r->state = OPEN_STREAM;
                break;
            }
            if (!r->tm_inited) {
                orv_timeout_elem_init(&r->tm);
                r->tm_inited = ORV_TRUE;
            }
            r->went_async = ORV_TRUE;
            orv_timespec_t at;
            orv_timeout_gettime(&at);
            orv_timespec_t add = {0, (orv_timespec_nsec_t)ms * 1000000};
            if (ms == 1000)
                add = {1, 0};
            orv_timespec_add(&at, &add);
            orv_timeout_add_fine_grain(timer_fired, r, nullptr, at, orv_timespec_t{0, 0}, ORV_TIMEOUT_FLAG_ABSOLUTE,
                                       &r->tm);
            return ORV_FALSE;
        }
        case REDISPATCH:
            r->state = OPEN_STREAM;
            break;
        case READ_LOG: {
            orv_mgr_log_hndl_t *h = r->h;
            orv_status_t st = orv_mgr_log_walk(h, read_step, r, nullptr);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: ~M Unable to parse log '%s'\n", &r->mgr_id, r->name);
                r->status = st;
                r->state = FINISH;
                break;
            }
            if (!r->seen_hdr) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: ~M Unable to find mgr_log header record in '%s'\n",
                        &r->mgr_id, r->name);
                r->status = ORV_E_MGR_LOG_DAMAGED;
                r->state = FINISH;
                break;
            }
            r->new_info = r->hdr_info;
            r->new_info.generation = r->hdr_info.generation + 1;
            r->new_hdr = {ORV_MGR_LOG_HDR_MAGIC, ORV_MGR_LOG_HDR_VERSION, r->new_info.generation,
                          (orv_uint32_t)sizeof(orv_mgr_log_rec_hdr_t), r->hdr_id, {0, 0, 0}};
            r->iov[0] = {&r->new_hdr, sizeof(r->new_hdr)};
            r->iov[1] = {&r->new_info, sizeof(r->new_info)};
            r->state = REPLACE_WAIT;
            st = orv_kern_log_replace_record(&h->stream_id, 2, r->iov, r->done != nullptr ? kern_done : nullptr, r,
                                             nullptr, &r->hdr_id);
            if (st == ORV_E_IN_PROGRESS) {
                r->went_async = ORV_TRUE;
                return ORV_FALSE;
            }
            r->status = st;
            r->state = READ_LOG + 100;
            break;
        }
        case READ_LOG + 100:
            r->status = orv_mgr_log_note_status(r->h, r->status);
            if (r->status == ORV_OK && r->has_data)
                r->status = ORV_E_MGR_LOG_NEEDS_RECOVERY;
            r->state = FINISH;
            break;
        case FINISH: {
            finish(r);
            ORV_MGR_LOG_TRACE(6, (ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT32),
                              (orv_uint64_t)(uintptr_t)r->result->log_hndl, (orv_uint32_t)r->result->status);
            orv_bool_t async = r->went_async;
            orv_mgr_log_open_done_t done = r->done;
            orv_mgr_log_open_result_t *res = r->result;
            void *a1 = r->arg1, *a2 = r->arg2;
            if (r->tm_inited)
                orv_timeout_elem_uninit(&r->tm);
            orv_free(r->name, r->name_size, ORV_MEM_POOL_ID__ORV_MAIN);
            orv_freelist_put(orv_mgr_log_req_freelist, r);
            if (async)
                done(res, a1, a2);
            return !async;
        }
        default:
            orv_panic("orv_mgr_log_open: Invalid engine state\n");
        }
    }
}

} // namespace

size_t orv_mgr_log_open_req_size(void) { return sizeof(open_req); }

orv_status_t orv_mgr_log_open(orv_uint32_t flags, orv_mgr_unit_t *unit, orv_mgr_id_t mgr_id, const char *name,
                              orv_uint32_t payload_size, orv_uint64_t record_count, void *arg1, void *arg2,
                              orv_mgr_log_open_done_t done, orv_mgr_log_open_result_t *result)
{
    ORV_ASSERT(unit == nullptr || mgr_id == 0);
    if (result == nullptr || name == nullptr)
        return ORV_E_INVAL;
    memset(result, 0, sizeof(*result));
    if (record_count == 0)
        return result->status = ORV_E_MGR_LOG_FREELIST_LENGTH;
    auto *r = static_cast<open_req *>(orv_freelist_get(orv_mgr_log_req_freelist));
    if (r == nullptr)
        return result->status = ORV_E_NOMEM;
    memset(r, 0, sizeof(*r));
    r->name_size = strlen(name) + 1;
    r->name = static_cast<char *>(orv_malloc(r->name_size, ORV_MEM_POOL_ID__ORV_MAIN));
    if (r->name == nullptr) {
        orv_freelist_put(orv_mgr_log_req_freelist, r);
        return result->status = ORV_E_NOMEM;
    }
    memcpy(r->name, name, r->name_size);
    ORV_MGR_LOG_TRACE_NAME(5, r->name, unit != nullptr ? unit->mgr_id : mgr_id);
    r->state = OPEN_FILE;
    r->flags = flags;
    r->unit = unit;
    r->mgr_id = unit != nullptr ? unit->mgr_id : mgr_id;
    r->payload_size = payload_size;
    r->record_count = record_count;
    r->arg1 = arg1;
    r->arg2 = arg2;
    r->done = done;
    r->result = result;
    /* Once the engine went asynchronous, neither the record nor the result
     * is ours to read. */
    if (!run(r))
        return ORV_E_IN_PROGRESS;
    return result->status;
}
