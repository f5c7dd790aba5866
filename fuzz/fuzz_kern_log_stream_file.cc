/*
 * Kernel-log stream files through the open-time scan: the first two bytes
 * choose the record size (1 to 64) and the most records (1 to 32), the
 * rest is the file. The open either refuses the file with a status or
 * opens it, and then every record reads back and the stream closes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/orv_fileio.h"
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "kern_log/orv_kern_log.h"
#include "sim/kern_log/orv_sim_kern_log.h"

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

static const std::string &file_path(void)
{
    static std::string path = [] {
        const char *dir = getenv("TMPDIR");
        std::string p = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/fuzz_kern_log_XXXXXX";
        int fd = mkstemp(&p[0]);
        orv_fuzz_check(fd >= 0);
        close(fd);
        return p;
    }();
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        orv_sys_log_set_capture(orv_fuzz_quiet, nullptr);
        orv_fuzz_runtime();
        orv_fuzz_check(orv_sim_kern_log_bindcache_start() == ORV_OK);
        orv_fuzz_check(orv_kern_log_init() == ORV_OK);
        return true;
    }();
    (void)started;
    if (size < 2)
        return 0;
    orv_uint32_t record_size = data[0] % 64 + 1, max = data[1] % 32 + 1;
    FILE *f = fopen(file_path().c_str(), "wb");
    orv_fuzz_check(f != nullptr);
    if (size > 2)
        orv_fuzz_check(fwrite(data + 2, 1, size - 2, f) == size - 2);
    fclose(f);
    orv_fileio_handle_t *h = nullptr;
    orv_fuzz_check(orv_fileio_open(file_path().c_str(), ORV_FILEIO_READ_WRITE, &h) == ORV_OK);
    orv_kern_log_stream_id_t id = {1, 1, 1, 0};
    if (orv_kern_log_open(h, record_size, max, nullptr, &id, nullptr, nullptr, nullptr) == ORV_OK) {
        orv_uint8_t buf[64];
        orv_uint64_t at = 0, next = 0, n = 0;
        while (orv_kern_log_read_next_record(&id, at, &next, buf) == ORV_OK) {
            orv_fuzz_check(next > at && ++n <= max);
            at = next;
        }
        orv_fuzz_check(orv_kern_log_close(&id, nullptr, nullptr, nullptr) == ORV_OK);
    }
    orv_fileio_close(&h);
    return 0;
}
