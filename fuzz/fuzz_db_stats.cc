/*
 * The database wrapper's two statistics records (a database's, whose kind
 * byte selects its access-method part, and an environment's) decoded from
 * arbitrary bytes (see fuzz/orv_fuzz_codec.h for the round trip).
 */
#include "common/orv_sys_log.h"
#include "db/orv_db_stats_wire.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {&orv_db_bdb_stat_t_codec_desc, &orv_db_env_stat_t_codec_desc};

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    return orv_fuzz_codec_round_trip(types, data, size);
}
