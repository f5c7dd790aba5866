/*
 * logsift's reading loop on arbitrary bytes, as one trace file or split in
 * two, with every framing search level (-R 0 to 3) and every registered
 * decoder (a decoder joins by its row in the registration table). The
 * first byte picks the level (bits 0-1), whether the data is split (bit 2)
 * and the split point (the next byte); what is printed goes to /dev/null.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "fuzz/orv_fuzz_codec.h"
#include "utils/trace/orv_logsift.h"

namespace {

char orv_fuzz_logsift_names[2][64];
orv_getopt_strlist_t orv_fuzz_logsift_files[2];

void orv_fuzz_logsift_start(void)
{
    orv_fuzz_runtime();
    orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr);
    orv_fuzz_check(orv_fileio_init() == ORV_OK);
    orv_fuzz_check(orv_logsift_ecode_to_string_init() == ORV_OK);
    orv_fuzz_check(orv_logsift_printf_init("/dev/null", nullptr, ORV_FALSE) == ORV_OK);
    orv_fuzz_check(orv_logsift_load_libs(nullptr) == ORV_OK);
    orv_logsift_num_verify = 10;
    orv_logsift_size_histo_max = 256;
    orv_logsift_size_histo_buckets = 20;
    cycles_per_second_arg = 851937643;
    orv_fuzz_check(orv_logsift_size_histo_init() == ORV_OK);
    do_size_histo_print = 1;
    for (int i = 0; i < 2; i++) {
        snprintf(orv_fuzz_logsift_names[i], sizeof(orv_fuzz_logsift_names[i]), "/tmp/fuzz_logsift.%d.%d", (int)getpid(),
                 i);
        orv_fuzz_logsift_files[i].str = orv_fuzz_logsift_names[i];
    }
}

void orv_fuzz_logsift_write(int i, const uint8_t *data, size_t n)
{
    FILE *f = fopen(orv_fuzz_logsift_names[i], "wb");
    orv_fuzz_check(f != nullptr);
    orv_fuzz_check(n == 0 || fwrite(data, 1, n, f) == n);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (orv_fuzz_logsift_start(), true);
    (void)started;
    if (size < 2)
        return 0;
    orv_logsift_reacquire_mode = data[0] & 3;
    bool split = (data[0] & 4) != 0;
    size_t cut = split ? (size_t)data[1] * (size - 2) / 255 : size - 2;
    orv_fuzz_logsift_write(0, data + 2, cut);
    orv_fuzz_logsift_files[0].next = nullptr;
    if (split) {
        orv_fuzz_logsift_write(1, data + 2 + cut, size - 2 - cut);
        orv_fuzz_logsift_files[0].next = &orv_fuzz_logsift_files[1];
    }
    orv_logsift_files = &orv_fuzz_logsift_files[0];
    orv_logsift_tot_recs = 0;
    orv_logsift_header_reset();
    orv_fuzz_check(orv_logsift_process_files() == ORV_OK);
    orv_logsift_free_dump_header();
    orv_logsift_files = nullptr;
    return 0;
}
