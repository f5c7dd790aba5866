/*
 * Manager-log files and streams: the path and stream of a log, create,
 * delete and close, and the handle teardown shared with a failed open.
 */
#include <string.h>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_string.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_freelist.h"
#include "net/orv_net_sys.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_log_int.h"

namespace {

/* Busy answers of a stream open, retried for a while. */
orv_bool_t busy(orv_status_t st)
{
    return st == ORV_KERN_LOG_E_OPEN_CONFLICT || st == ORV_KERN_LOG_E_ALREADY_OPEN || st == ORV_KERN_LOG_E_CLOSING;
}

/* The uses of file I/O and the kernel log a create or delete holds. */
orv_status_t take_uses(void)
{
    orv_status_t st = orv_fileio_init();
    if (st != ORV_OK)
        return st;
    if ((st = orv_kern_log_init()) != ORV_OK)
        orv_fileio_shutdown();
    return st;
}

void drop_uses(void)
{
    orv_kern_log_shutdown();
    orv_fileio_shutdown();
}

/* Opens the new stream over file, retrying busy answers for 15 s. */
orv_status_t create_stream_open(const char *name, orv_fileio_handle_t *file, orv_uint32_t rec_size,
                                orv_uint32_t count, orv_kern_log_stream_id_t *sid)
{
    orv_kern_log_open_params_t params;
    memset(&params, 0, sizeof(params));
    orv_sys_net_set_wildcard_addr(&params.peer_addr, 0);
    orv_timespec_t start;
    orv_timeout_gettime(&start);
    for (;;) {
        orv_status_t st = orv_kern_log_open(file, rec_size, count, &params, sid, nullptr, nullptr, nullptr);
        orv_uint32_t secs = orv_mgr_log_secs_since(&start);
        if (!busy(st) || secs > 15)
            return st;
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        orv_timespec_t elapsed = now;
        orv_timespec_sub_nowrap(&elapsed, &start);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: create failed for \"%s\" (~T elapsed, will retry): ~E\n", name,
                &elapsed, st);
        orv_mgr_log_sleep_proc(secs <= 2 ? 250 : 1000);
    }
}

} // namespace

orv_uint32_t orv_mgr_log_stream_records(orv_uint64_t record_count)
{
    return record_count >= 0xffffffffu ? 0xffffffffu : orv_uint64_trim_to_uint32(record_count + 1);
}

orv_status_t orv_mgr_log_path(orv_mgr_id_t mgr_id, const char *name, const char *suffix, char *buf, size_t size)
{
    char file[ORV_MGR_FT_PATH_MAX];
    orv_status_t st = orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_LOG, mgr_id, buf, size);
    if (st == ORV_OK && suffix != nullptr)
        st = orv_generic_strncat(buf, (orv_uint32_t)size, suffix, (orv_uint32_t)strlen(suffix), nullptr);
    if (st == ORV_OK)
        st = orv_generic_strncat(buf, (orv_uint32_t)size, "/", 1, nullptr);
    if (st == ORV_OK)
        st = orv_mgr_ft_file_name(name, ORV_MGR_FT_KIND_LOG, file, sizeof(file));
    if (st == ORV_OK)
        st = orv_generic_strncat(buf, (orv_uint32_t)size, file, (orv_uint32_t)strlen(file), nullptr);
    return st;
}

orv_status_t orv_mgr_log_stream_id(orv_mgr_id_t mgr_id, const char *name, orv_kern_log_stream_id_t *id)
{
    char file[ORV_MGR_FT_PATH_MAX];
    orv_status_t st = orv_mgr_ft_file_name(name, ORV_MGR_FT_KIND_LOG, file, sizeof(file));
    if (st != ORV_OK)
        return st;
    orv_uint32_t sum = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(file); *p != 0; p++)
        sum += *p;
    memset(id, 0, sizeof(*id));
    id->mgr_id = mgr_id;
    id->log_group = (mgr_id & 0x00ffffffffffffffull) | (0x1bull << 56);
    id->stream_tag = (orv_uint8_t)(13u * (sum % 256u) + 95u);
    return ORV_OK;
}

orv_status_t orv_mgr_log_create(orv_mgr_id_t mgr_id, const char *name, orv_uint32_t payload_size,
                                orv_uint64_t record_count, orv_uint32_t udata, orv_uint32_t user_version)
{
    if (name == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = take_uses();
    if (st != ORV_OK)
        return st;
    ORV_MGR_LOG_TRACE_NAME(1, name, mgr_id);
    orv_fileio_handle_t *file = nullptr;
    char *path = orv_mgr_log_path_alloc();
    orv_kern_log_stream_id_t sid;
    if (path == nullptr)
        st = ORV_E_NOMEM;
    if (st == ORV_OK)
        st = orv_mgr_log_path(mgr_id, name, nullptr, path, ORV_MGR_FT_PATH_MAX);
    if (st == ORV_OK)
        st = orv_fileio_mkpath(path, ORV_TRUE);
    if (st == ORV_OK)
        st = orv_fileio_open(path, ORV_FILEIO_READ_WRITE | ORV_FILEIO_CREATE | ORV_FILEIO_TRUNCATE, &file);
    if (st == ORV_OK)
        st = orv_mgr_log_stream_id(mgr_id, name, &sid);
    if (st == ORV_OK) {
        orv_uint32_t rec_size = orv_mgr_log_klog_rec_size(payload_size);
        orv_uint32_t count = orv_mgr_log_stream_records(record_count);
        st = create_stream_open(name, file, rec_size, count, &sid);
        if (st == ORV_OK || st == ORV_KERN_LOG_E_NEW_FILE) {
            orv_uint32_t word = udata;
            st = orv_kern_log_recovery_word(&sid, ORV_KERN_LOG_INFO_RECOVERY_WORD, ORV_KERN_LOG_RECOVERY_WORD_SET,
                                            &word, nullptr, nullptr, nullptr);
            if (st == ORV_OK) {
                orv_mgr_log_rec_hdr_t hdr = {ORV_MGR_LOG_HDR_MAGIC, ORV_MGR_LOG_HDR_VERSION, 1,
                                             (orv_uint32_t)sizeof(orv_mgr_log_rec_hdr_t), 0, {0, 0, 0}};
                orv_mgr_log_hdr_info_t info = {0, 1, 0, user_version};
                orv_kern_log_iov_t iov[2] = {{&hdr, sizeof(hdr)}, {&info, sizeof(info)}};
                orv_kern_log_record_id_t rid = 0;
                st = orv_kern_log_append_record(&sid, 2, iov, ORV_KERN_LOG_UPDATE_MIRRORED, nullptr, nullptr,
                                                nullptr, &rid);
            }
            orv_status_t cst = orv_kern_log_close(&sid, nullptr, nullptr, nullptr);
            if (st == ORV_OK)
                st = cst;
        }
    }
    orv_fileio_close(&file);
    orv_mgr_log_path_free(path);
    ORV_MGR_LOG_TRACE_RC(2, st);
    drop_uses();
    return st;
}

orv_status_t orv_mgr_log_delete(orv_mgr_id_t mgr_id, const char *name)
{
    if (name == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = take_uses();
    if (st != ORV_OK)
        return st;
    ORV_MGR_LOG_TRACE_NAME(3, name, mgr_id);
    char *path = orv_mgr_log_path_alloc();
    char *bak = orv_mgr_log_path_alloc();
    if (path == nullptr || bak == nullptr)
        st = ORV_E_NOMEM;
    if (st == ORV_OK)
        st = orv_mgr_log_path(mgr_id, name, nullptr, path, ORV_MGR_FT_PATH_MAX);
    if (st == ORV_OK)
        st = orv_mgr_log_path(mgr_id, name, ".bak", bak, ORV_MGR_FT_PATH_MAX);
    if (st == ORV_OK) {
        st = orv_fileio_mkpath(bak, ORV_TRUE);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: mgr_log_delete failed to generate path %s, deleting: ~E\n",
                    bak, st);
            st = orv_fileio_delete(path, 0);
        } else if ((st = orv_fileio_rename(path, bak)) != ORV_OK && st != ORV_E_FILEIO_NO_FILE) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: mgr_log_delete failed to rename log %s to %s, deleting: ~E\n",
                    path, bak, st);
            st = orv_fileio_delete(path, 0);
        }
        if (st == ORV_E_FILEIO_NO_FILE)
            st = ORV_OK;
    }
    orv_mgr_log_path_free(bak);
    orv_mgr_log_path_free(path);
    ORV_MGR_LOG_TRACE_RC(4, st);
    drop_uses();
    return st;
}

void orv_mgr_log_hndl_teardown(orv_mgr_log_hndl_t *h, orv_bool_t stream_open, orv_bool_t quiet)
{
    if (stream_open) {
        orv_status_t st = orv_kern_log_close(&h->stream_id, nullptr, nullptr, nullptr);
        if (st != ORV_OK && quiet)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr_log: ~M Error closing the log %s: ~E\n", &h->stream_id.mgr_id,
                    "", st);
    }
    memset(&h->stream_id, 0, sizeof(h->stream_id));
    if (h->file != nullptr) {
        orv_status_t st = orv_fileio_close(&h->file);
        if (st != ORV_OK && quiet)
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr_log: ~M error in fileio_close for log %s: ~E\n",
                    &h->stream_id.mgr_id, "", st);
    }
    if ((h->flags & ORV_MGR_LOG_HNDL_F_LISTED) != 0)
        orv_mgr_log_hndl_unlink(h);
    orv_freelist_put(orv_mgr_log_hndl_freelist, h);
}

orv_status_t orv_mgr_log_close(orv_mgr_log_hndl_t *hndl)
{
    if (hndl == nullptr)
        return ORV_E_INVAL;
    ORV_ASSERT((hndl->flags & ORV_MGR_LOG_HNDL_F_LISTED) != 0);
    ORV_MGR_LOG_TRACE(7, (ORV_TRACE_ARG_UINT64), (orv_uint64_t)(uintptr_t)hndl);
    orv_mgr_log_hndl_teardown(hndl, ORV_TRUE, ORV_FALSE);
    ORV_MGR_LOG_TRACE_RC(8, ORV_OK);
    return ORV_OK;
}

void orv_mgr_log_close_auto(void *hndl)
{
    if (hndl == nullptr)
        return;
    orv_status_t st = orv_mgr_log_close(static_cast<orv_mgr_log_hndl_t *>(hndl));
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: orv_mgr_log_close_auto: Failed. ~E\n", st);
}
