/*
 * Decoders of identities, security identifiers and group lists on
 * arbitrary bytes (see fuzz/orv_fuzz_codec.h for what every accepted input
 * must satisfy).
 */
#include "common/orv_identity.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_identity_t_codec_desc,          &orv_sid_t_codec_desc,
    &orv_identity_name_a_codec_desc,     &orv_unix_user_groups_t_codec_desc,
    &orv_win_user_groups_t_codec_desc,   &orv_user_groups_t_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip(types, data, size);
}
