/*
 * Byte-copy codecs of the mount record's library blocks. The copies keep
 * whatever pointers the helper's process left in them: the mount clears or
 * replaces those before it uses a block.
 */
#include "fs/client/unix/orv_mount_data_wire.h"

#include <string.h>

#include "common/orv_codec_extern.h"

/* The record's wire form is the size the helper writes and the module reads. */
static_assert(sizeof(orv_mount_data_block_t_otw_t) == ORV_MOUNT_DATA_SIZE);

void orv_getopt_auto_t_marshall(const orv_getopt_auto_t *in, orv_otw_t *out) {
  memcpy(out, in, sizeof(*in));
}
void orv_getopt_auto_t_unmarshall(const orv_otw_t *in, orv_getopt_auto_t *out) {
  memcpy(out, in, sizeof(*out));
}

void orv_rm_bindcache_config_t_marshall(const orv_rm_bindcache_config_t *in,
                                        orv_otw_t *out) {
  memcpy(out, in, sizeof(*in));
}
void orv_rm_bindcache_config_t_unmarshall(const orv_otw_t *in,
                                          orv_rm_bindcache_config_t *out) {
  memcpy(out, in, sizeof(*out));
}

namespace {

template <typename T, void (*M)(const T *, orv_otw_t *)>
orv_status_t orv_mount_data_marshall_st(const T *in, orv_otw_t *out) {
  M(in, out);
  return ORV_OK;
}

template <typename T, void (*U)(const orv_otw_t *, T *)>
orv_status_t orv_mount_data_unmarshall_st(const orv_otw_t *in, T *out) {
  U(in, out);
  return ORV_OK;
}

} // namespace

const orv_codec_desc_t orv_getopt_auto_t_codec_desc = orv_codec_extern_desc<
    orv_getopt_auto_t,
    orv_mount_data_marshall_st<orv_getopt_auto_t, orv_getopt_auto_t_marshall>,
    orv_mount_data_unmarshall_st<orv_getopt_auto_t,
                                 orv_getopt_auto_t_unmarshall>>(
    "orv_getopt_auto_t", sizeof(orv_getopt_auto_t_otw_t));
const orv_codec_desc_t orv_rm_bindcache_config_t_codec_desc =
    orv_codec_extern_desc<
        orv_rm_bindcache_config_t,
        orv_mount_data_marshall_st<orv_rm_bindcache_config_t,
                                   orv_rm_bindcache_config_t_marshall>,
        orv_mount_data_unmarshall_st<orv_rm_bindcache_config_t,
                                     orv_rm_bindcache_config_t_unmarshall>>(
        "orv_rm_bindcache_config_t", sizeof(orv_rm_bindcache_config_t_otw_t));
