/*
 * Decoders of the metadata-log record data, file names, records and
 * batches on arbitrary bytes (see fuzz/orv_fuzz_codec.h).
 */
#include "common/orv_metalog_marshall_wire.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_metalog_rpc_rec_data_t_codec_desc,
    &orv_metalog_rpc_file_name_a_codec_desc,
    &orv_metalog_rpc_rec_t_codec_desc,
    &orv_metalog_record_batch_a_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
