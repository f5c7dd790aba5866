/*
 * Manager logs whose streams hold arbitrary records: the first byte picks
 * the payload size (0 to 63), the rest is cut into records of the log's
 * record size and appended as they are (headers of any magic, version,
 * length and generation). The log is then opened, checked, recovered
 * (every other old record removed), counted by a size check and closed;
 * each step may refuse the log with a status, none may crash or leak.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/orv_shutdown.h"
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "mgr/common/orv_mgr_log.h"
#include "tests/mgr/common/orv_mgr_log_runtime.h"

namespace {

constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{2} << 56) | 7;

void quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

std::string temp_dir(const char *tag)
{
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + tag + "_XXXXXX";
    orv_fuzz_check(mkdtemp(&p[0]) != nullptr);
    return p;
}

bool start()
{
    orv_sys_log_set_capture(quiet, nullptr);
    orv_fuzz_runtime();
    orv_fuzz_check(orv_test_mgr::log_runtime_start(temp_dir("fuzz_mgr_log_dev").c_str(),
                                                   temp_dir("fuzz_mgr_log_ft").c_str()) == ORV_OK);
    return true;
}

orv_status_t every_other(orv_mgr_log_rec_t *rec, void *arg1, void *, orv_uint32_t *disp)
{
    orv_uint32_t *n = static_cast<orv_uint32_t *>(arg1);
    orv_fuzz_check(rec->first != nullptr && rec->first->next == nullptr);
    volatile orv_uint8_t sink = 0;
    for (orv_uint32_t i = 0; i < rec->first->length; i++)
        sink = sink ^ static_cast<orv_uint8_t *>(rec->first->data)[i];
    *disp = (*n)++ % 2 == 0 ? ORV_MGR_LOG_DISP_REMOVE : ORV_MGR_LOG_DISP_KEEP;
    return ORV_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    if (size < 1)
        return 0;
    orv_uint32_t payload = data[0] % 64;
    orv_uint32_t rec_size = orv_mgr_log_klog_rec_size(payload);
    const orv_uint32_t max = 64;
    orv_fuzz_check(orv_mgr_log_create(MGR, "fuzz", payload, max, 0, 1) == ORV_OK);
    /* The records go in through a plain stream over the log's file. */
    orv_mgr_log_open_result_t r;
    orv_fuzz_check(orv_mgr_log_open(0, nullptr, MGR, "fuzz", payload, max, nullptr, nullptr, nullptr, &r) == ORV_OK);
    for (size_t at = 1, n = 0; at < size && n < max; at += rec_size, n++) {
        orv_uint8_t rec[36 + 64] = {};
        memcpy(rec, data + at, size - at < rec_size ? size - at : rec_size);
        orv_kern_log_iov_t iov = {rec, rec_size};
        orv_kern_log_record_id_t rid = 0;
        orv_kern_log_append_record(&r.log_hndl->stream_id, 1, &iov, ORV_KERN_LOG_UPDATE_LOCAL, nullptr, nullptr,
                                   nullptr, &rid);
    }
    orv_fuzz_check(orv_mgr_log_close(r.log_hndl) == ORV_OK);

    orv_status_t st = orv_mgr_log_open(0, nullptr, MGR, "fuzz", payload, max, nullptr, nullptr, nullptr, &r);
    if (st == ORV_OK || st == ORV_E_MGR_LOG_NEEDS_RECOVERY) {
        orv_fuzz_check(r.log_hndl != nullptr);
        orv_mgr_log_recover(r.log_hndl, ORV_MGR_LOG_RECOVER_F_CHECK_ONLY, nullptr, nullptr, nullptr);
        orv_uint32_t n = 0;
        orv_mgr_log_recover(r.log_hndl, 0, &n, nullptr, every_other);
        orv_fuzz_check(orv_mgr_log_close(r.log_hndl) == ORV_OK);
        orv_mgr_log_check_size_result_t cs;
        orv_mgr_log_check_size(MGR, "fuzz", payload, max, nullptr, nullptr, nullptr, &cs);
    } else {
        orv_fuzz_check(r.log_hndl == nullptr);
    }
    orv_fuzz_check(orv_mgr_log_handle_count() == 0);
    orv_fuzz_check(orv_mgr_log_delete(MGR, "fuzz") == ORV_OK);
    return 0;
}
