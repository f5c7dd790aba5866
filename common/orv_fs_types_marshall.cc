/*
 * The short (8.3) name's wire slot: 11 bytes of name in a 16-byte slot
 * whose last bytes carry nothing. They go out as zeros so that no stale
 * memory of the sender reaches a peer or a directory object.
 */
#include "common/orv_fs_types_marshall.h"

#include <string.h>

#include "common/orv_codec_extern.h"

void orv_file_name_83_t_marshall(const orv_file_name_83_t *in, orv_otw_t *out)
{
    memset(out, 0, sizeof(orv_file_name_83_t_otw_t));
    orv_file_name_83_base_a_marshall(&in->base, out);
    orv_file_name_83_ext_a_marshall(&in->ext, out + sizeof(orv_file_name_83_base_a));
}

void orv_file_name_83_t_unmarshall(const orv_otw_t *in, orv_file_name_83_t *out)
{
    orv_file_name_83_base_a_unmarshall(in, &out->base);
    orv_file_name_83_ext_a_unmarshall(in + sizeof(orv_file_name_83_base_a), &out->ext);
}

namespace {

orv_status_t orv_file_name_83_order(const orv_file_name_83_t *a, const orv_file_name_83_t *b, int *result)
{
    int c = memcmp(a, b, sizeof(*a));
    *result = c < 0 ? -1 : c > 0 ? 1 : 0;
    return ORV_OK;
}

orv_status_t orv_file_name_83_marshall_st(const orv_file_name_83_t *in, orv_otw_t *out)
{
    orv_file_name_83_t_marshall(in, out);
    return ORV_OK;
}

orv_status_t orv_file_name_83_unmarshall_st(const orv_otw_t *in, orv_file_name_83_t *out)
{
    orv_file_name_83_t_unmarshall(in, out);
    return ORV_OK;
}

} // namespace

const orv_codec_desc_t orv_file_name_83_t_codec_desc =
    orv_codec_extern_desc<orv_file_name_83_t, orv_file_name_83_marshall_st, orv_file_name_83_unmarshall_st>(
        "orv_file_name_83_t", sizeof(orv_file_name_83_t_otw_t),
        orv_codec_v_order<orv_file_name_83_t, orv_file_name_83_order>);
