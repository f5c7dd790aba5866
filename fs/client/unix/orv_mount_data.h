/*
 * The mount record's hand-written members: the option block and the
 * bind-cache configuration travel as byte copies (their memory form, pinned
 * by static_asserts in their headers, is the wire form), plus the record's
 * constants. The record itself is fs/client/unix/orv_mount_data.wire.
 */
#pragma once

#include "common/orv_codec.h"
#include "common/orv_getopt_auto.h"
#include "rm/client/orv_rm_client_bindcache.h"

/* The file system's magic, first word of every mount record. */
#define ORV_MOUNT_DATA_MAGIC 0xAAD7AAEAu
#define ORV_MOUNT_DATA_SIZE 28088u
/* Most callback addresses one mount may ask for. */
#define ORV_MOUNT_CB_ADDRS_MAX 1024u
/* mount_options holds at most this many characters and its NUL. */
#define ORV_MOUNT_OPTIONS_MAX 510u

typedef struct orv_mount_data_block_s orv_mount_data_block_t;
/* The tuning fields' defaults, what a mount with no options asks for
 * (the rest of the record untouched, callback_addrs cleared). */
void orv_mount_data_set_defaults(orv_mount_data_block_t *rec);

typedef orv_otw_t orv_getopt_auto_t_otw_t[20992];
void orv_getopt_auto_t_marshall(const orv_getopt_auto_t *in, orv_otw_t *out);
void orv_getopt_auto_t_unmarshall(const orv_otw_t *in, orv_getopt_auto_t *out);
extern const orv_codec_desc_t orv_getopt_auto_t_codec_desc;

typedef orv_otw_t orv_rm_bindcache_config_t_otw_t[968];
void orv_rm_bindcache_config_t_marshall(const orv_rm_bindcache_config_t *in, orv_otw_t *out);
void orv_rm_bindcache_config_t_unmarshall(const orv_otw_t *in, orv_rm_bindcache_config_t *out);
extern const orv_codec_desc_t orv_rm_bindcache_config_t_codec_desc;
