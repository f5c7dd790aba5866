/*
 * Hand-written wire forms of the security operation set: the two records
 * that carry one identity in 44 bytes (the identity's 40-byte big-endian
 * form at 0, then 4 reserved bytes written as zero and ignored when read).
 * rpc/sec/orv_sec_ops.wire declares them extern; everything else of the
 * set is generated (include "rpc/sec/orv_sec_ops_mem.h" for all of it).
 */
#pragma once

#include "common/orv_codec.h"
#include "common/orv_identity_types.h"

typedef struct orv_sec_loopback_send_identity_rpc_args_v1_s {
    orv_identity_t caller;
} orv_sec_loopback_send_identity_rpc_args_v1_t;

typedef struct orv_sec_win_get_challenge_rpc_args_v1_s {
    orv_identity_t user_identity;
} orv_sec_win_get_challenge_rpc_args_v1_t;

typedef orv_otw_t orv_sec_loopback_send_identity_rpc_args_v1_t_otw_t[44];
typedef orv_otw_t orv_sec_win_get_challenge_rpc_args_v1_t_otw_t[44];

/* The identity codec's status (7 for an identity type above 8). */
orv_status_t orv_sec_loopback_send_identity_rpc_args_v1_t_marshall(const orv_sec_loopback_send_identity_rpc_args_v1_t *in,
                                                                   orv_otw_t *out);
orv_status_t orv_sec_loopback_send_identity_rpc_args_v1_t_unmarshall(const orv_otw_t *in,
                                                                     orv_sec_loopback_send_identity_rpc_args_v1_t *out);
orv_status_t orv_sec_win_get_challenge_rpc_args_v1_t_marshall(const orv_sec_win_get_challenge_rpc_args_v1_t *in,
                                                              orv_otw_t *out);
orv_status_t orv_sec_win_get_challenge_rpc_args_v1_t_unmarshall(const orv_otw_t *in,
                                                                orv_sec_win_get_challenge_rpc_args_v1_t *out);

extern const orv_codec_desc_t orv_sec_loopback_send_identity_rpc_args_v1_t_codec_desc;
extern const orv_codec_desc_t orv_sec_win_get_challenge_rpc_args_v1_t_codec_desc;
