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

// The count is the size of the memory form, so out must have room for all 20992 bytes of
// orv_getopt_auto_t_otw_t, and the two buffers must not overlap.
void orv_getopt_auto_t_marshall(const orv_getopt_auto_t *in, orv_otw_t *out) { memcpy(out, in, sizeof(*in)); }
void orv_getopt_auto_t_unmarshall(const orv_otw_t *in, orv_getopt_auto_t *out) { memcpy(out, in, sizeof(*out)); }

void orv_rm_bindcache_config_t_marshall(const orv_rm_bindcache_config_t *in, orv_otw_t *out)
{
    memcpy(out, in, sizeof(*in));
}
void orv_rm_bindcache_config_t_unmarshall(const orv_otw_t *in, orv_rm_bindcache_config_t *out)
{
    memcpy(out, in, sizeof(*out));
}

// Run this before options are parsed into the record: each field below is assigned outright, so a
// value stored earlier is lost.
void orv_mount_data_set_defaults(orv_mount_data_block_t *rec)
{
    rec->file_dirty_data_hwm = 0;
    rec->sam_resource_level = 0;
    rec->iscsi_sock_rsize = 0;
    rec->iscsi_sock_wsize = 0;
    rec->readahead_level = 7;
    rec->tile = 0;
    rec->statahead_level = 1;
    rec->statahead_max_inflight = -1;
    rec->bytelocking = 1;
    rec->num_stripes_per_read = 4;
    rec->blksize = 16384;
    rec->osd_timestamp_bypass = 1;
    rec->logging_flags = 0;
    rec->concurrent_sam_writes_per_file = 4;
    rec->max_async_writepages = 0;
    rec->syscall_timeout = -1;
    rec->sigtimeout = 300;
    rec->dir_caching_threshold = 262144;
    rec->rvp = 0;
    rec->ts_precision = 0;
    rec->xattr_level = 1;
    rec->statfs_renew_window = 30;
    rec->callback_addrs = 0;
    rec->callback_verbose = 0;
    rec->use_unique_listener_socket = 0;
    rec->force_fm_readdir = 0;
    rec->fm_readdir_bufsize = 4096;
}

namespace {

// Gives a void codec the status-returning signature that the descriptor wants. M is a template
// argument, so each codec gets its own plain function. A byte copy has no failure to report, hence
// the constant ORV_OK.
template <typename T, void (*M)(const T *, orv_otw_t *)>
orv_status_t orv_mount_data_marshall_st(const T *in, orv_otw_t *out)
{
    M(in, out);
    return ORV_OK;
}

// The reading direction of the same adapter. No content is checked here, so ORV_OK says only that
// the bytes were copied.
template <typename T, void (*U)(const orv_otw_t *, T *)>
orv_status_t orv_mount_data_unmarshall_st(const orv_otw_t *in, T *out)
{
    U(in, out);
    return ORV_OK;
}

} // namespace

// The size comes from the wire typedef while the copies use sizeof the struct. The two must stay
// equal, or a copy would run past the wire buffer or leave part of it unset.
const orv_codec_desc_t orv_getopt_auto_t_codec_desc =
    orv_codec_extern_desc<orv_getopt_auto_t, orv_mount_data_marshall_st<orv_getopt_auto_t, orv_getopt_auto_t_marshall>,
                          orv_mount_data_unmarshall_st<orv_getopt_auto_t, orv_getopt_auto_t_unmarshall>>(
        "orv_getopt_auto_t", sizeof(orv_getopt_auto_t_otw_t));
// Same pairing for the 968-byte bind-cache block: a field added to the struct changes the wire
// form, so the typedef must change with it.
const orv_codec_desc_t orv_rm_bindcache_config_t_codec_desc = orv_codec_extern_desc<
    orv_rm_bindcache_config_t,
    orv_mount_data_marshall_st<orv_rm_bindcache_config_t, orv_rm_bindcache_config_t_marshall>,
    orv_mount_data_unmarshall_st<orv_rm_bindcache_config_t, orv_rm_bindcache_config_t_unmarshall>>(
    "orv_rm_bindcache_config_t", sizeof(orv_rm_bindcache_config_t_otw_t));
