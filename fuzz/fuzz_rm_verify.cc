/*
 * The cross-database verifier on a database set built from arbitrary
 * bytes through the record decoders: records of the form database id (1
 * byte), key length and value length (2 bytes each, little-endian), key,
 * value; records that do not decode are skipped. Verifying twice must give
 * the same result, and the set is freed whole.
 */
#include <stdint.h>

#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rm/util/user/orv_rm_dbraw_int.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = false;
    if (!started) {
        orv_sys_log_set_capture(orv_fuzz_quiet, nullptr);
        orv_fuzz_check(orv_rm_dbraw_init() == ORV_OK);
        started = true;
    }
    orv_rm_dbraw_set_t set = {};
    void *tail[ORV_RM_DB_ID_COUNT] = {};
    size_t at = 0;
    while (size - at >= 5) {
        const orv_uint32_t id = data[at] % ORV_RM_DB_ID_COUNT;
        const size_t klen = (size_t)data[at + 1] | (size_t)data[at + 2] << 8;
        const size_t vlen = (size_t)data[at + 3] | (size_t)data[at + 4] << 8;
        at += 5;
        if (klen > size - at || vlen > size - at - klen)
            break;
        void *entry = nullptr;
        if (orv_rm_dbraw_decode_entry(id, "fuzz", data + at, klen, data + at + klen, vlen, &entry) == ORV_OK) {
            const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
            if (tail[id] == nullptr)
                set.db[id].entries = entry;
            else
                orv_rm_dbraw_entry_set_next(d, tail[id], entry);
            tail[id] = entry;
        }
        at += klen + vlen;
    }
    orv_status_t first = orv_rm_dbraw_verify_all("fuzz", ORV_LOG_ERR, 0, nullptr, &set);
    orv_status_t second = orv_rm_dbraw_verify_all("fuzz", ORV_LOG_ERR, 0, nullptr, &set);
    orv_fuzz_check(first == second);
    orv_rm_dbraw_free(&set);
    return 0;
}
