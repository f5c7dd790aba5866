/*
 * A unit's reply_cache_log holding arbitrary records, replayed into a
 * fresh reply cache. The input is cut into records: a length byte, then a
 * record of that many bytes (at most the log's 100) whose header is taken
 * as it is, or, when the length byte's top bit is set, built from the
 * next eleven bytes (sequence number, address type, operation, segment
 * offset, segment size, reply size) with the rest as segment bytes. The
 * open may refuse the log or reset it; it may not crash, leak or leave an
 * operation or a log behind.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "tests/mgr/common/orv_mgr_reply_cache_runtime.h"

namespace {

constexpr orv_mgr_type_t TYPE = 2;
constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{TYPE} << 56) | 7;
constexpr orv_uint32_t PAYLOAD = 100;
constexpr orv_uint64_t RECORDS = 32;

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
    orv_fuzz_check(orv_test_mgr::log_runtime_start(temp_dir("fuzz_mgr_rc_dev").c_str(),
                                                   temp_dir("fuzz_mgr_rc_ft").c_str()) == ORV_OK);
    orv_fuzz_check(orv_test_mgr::reply_cache_runtime_start(TYPE) == ORV_OK);
    return true;
}

orv_uint16_t u16(const uint8_t *p) { return (orv_uint16_t)(p[0] | p[1] << 8); }

/* One record from the input at *at; false when the input is used up. */
bool next_record(const uint8_t *data, size_t size, size_t *at, orv_uint8_t *rec, orv_uint32_t *len)
{
    if (*at >= size)
        return false;
    orv_uint8_t head = data[(*at)++];
    memset(rec, 0, PAYLOAD);
    if (head & 0x80) {
        if (size - *at < 11)
            return false;
        const uint8_t *f = data + *at;
        *at += 11;
        orv_mgr_reply_cache_log_hdr_t h = {};
        h.rpc_seqno = f[0];
        h.conn_addr.type = f[1] % 4;
        h.conn_addr.u.ipv4.addr = 0x0100007f;
        h.conn_uniq = 1;
        h.rpc_opset = 40;
        h.rpc_opcode = f[2] % 3;
        h.seg_offset = u16(f + 3);
        h.seg_size = u16(f + 5);
        h.reply_size = u16(f + 7);
        orv_otw_t *cur = rec;
        orv_mgr_reply_cache_log_hdr_t_marshall_internal(&h, &cur, 48, nullptr);
        orv_uint32_t body = (orv_uint32_t)(head & 0x7f) % (PAYLOAD - 48 + 1);
        size_t take = size - *at < body ? size - *at : body;
        memcpy(rec + 48, data + *at, take);
        *at += take;
        *len = 48 + body;
        return true;
    }
    orv_uint32_t n = head % (PAYLOAD + 1);
    size_t take = size - *at < n ? size - *at : n;
    memcpy(rec, data + *at, take);
    *at += take;
    *len = n;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    orv_fuzz_check(orv_mgr_reply_cache_log_create(MGR, RECORDS + 2, 0) == ORV_OK);
    orv_mgr_log_open_result_t r;
    orv_fuzz_check(orv_mgr_log_open(0, nullptr, MGR, ORV_MGR_REPLY_CACHE_LOG_NAME, PAYLOAD, RECORDS + 2, nullptr,
                                    nullptr, nullptr, &r) == ORV_OK);
    if (size > 0)
        orv_mgr_log_udata_write(nullptr, r.log_hndl, data[0] % 5, nullptr, nullptr, nullptr);
    size_t at = 1;
    orv_uint8_t rec[PAYLOAD];
    orv_uint32_t len = 0;
    for (orv_uint64_t n = 0; n < RECORDS && next_record(data, size, &at, rec, &len); n++) {
        orv_mgr_log_write_result_t w;
        orv_mgr_log_write(r.log_hndl, ORV_MGR_LOG_WRITE_F_WITH_CONFIRMATION, rec, len, nullptr, 0, nullptr, nullptr,
                          nullptr, &w);
    }
    orv_fuzz_check(orv_mgr_log_close(r.log_hndl) == ORV_OK);

    orv_mgr_unit_t *u = orv_test_mgr::reply_cache_unit(MGR);
    orv_fuzz_check(u != nullptr);
    static orv_mgr_reply_cache_t cache;
    /* Few entries and items, so that a replay can run out of both. */
    orv_status_t st = orv_mgr_reply_cache_open(&cache, "fuzz_rc", u, 0, 3, 0, 8, nullptr, nullptr, nullptr);
    orv_fuzz_check(st != ORV_E_IN_PROGRESS);
    if (st == ORV_OK)
        orv_fuzz_check(cache.log_hndl != nullptr && cache.items_current <= 3 && cache.logitems_current <= 8);
    orv_test_mgr::reply_cache_unit_end(u);
    orv_fuzz_check(orv_mgr_reply_cache_ops_in_use() == 0);
    orv_fuzz_check(orv_mgr_log_handle_count() == 0);
    orv_status_t dst = orv_mgr_log_delete(MGR, ORV_MGR_REPLY_CACHE_LOG_NAME);
    orv_fuzz_check(dst == ORV_OK || dst == ORV_E_NOT_FOUND);
    return 0;
}
