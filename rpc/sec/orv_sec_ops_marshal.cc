/*
 * The hand-written wire forms of the security operation set: the 44-byte
 * records that carry one identity (its 40-byte big-endian form, then 4
 * reserved bytes, zero on the wire and ignored when read).
 */
#include "rpc/sec/orv_sec_ops_marshal.h"

#include <string.h>

#include "common/orv_codec_extern.h"

namespace {

template <typename T, orv_identity_t T::*Id>
orv_status_t orv_sec_ident44_marshall(const T *in, orv_otw_t *out)
{
    memset(out + 40, 0, 4);
    return orv_identity_t_marshall(&(in->*Id), out);
}

template <typename T, orv_identity_t T::*Id>
orv_status_t orv_sec_ident44_unmarshall(const orv_otw_t *in, T *out)
{
    memset(out, 0, sizeof(*out));
    return orv_identity_t_unmarshall(in, &(out->*Id));
}

}  // namespace

orv_status_t orv_sec_loopback_send_identity_rpc_args_v1_t_marshall(const orv_sec_loopback_send_identity_rpc_args_v1_t *in,
                                                                   orv_otw_t *out)
{
    return orv_sec_ident44_marshall<orv_sec_loopback_send_identity_rpc_args_v1_t,
                                    &orv_sec_loopback_send_identity_rpc_args_v1_t::caller>(in, out);
}

orv_status_t orv_sec_loopback_send_identity_rpc_args_v1_t_unmarshall(const orv_otw_t *in,
                                                                     orv_sec_loopback_send_identity_rpc_args_v1_t *out)
{
    return orv_sec_ident44_unmarshall<orv_sec_loopback_send_identity_rpc_args_v1_t,
                                      &orv_sec_loopback_send_identity_rpc_args_v1_t::caller>(in, out);
}

orv_status_t orv_sec_win_get_challenge_rpc_args_v1_t_marshall(const orv_sec_win_get_challenge_rpc_args_v1_t *in,
                                                              orv_otw_t *out)
{
    return orv_sec_ident44_marshall<orv_sec_win_get_challenge_rpc_args_v1_t,
                                    &orv_sec_win_get_challenge_rpc_args_v1_t::user_identity>(in, out);
}

orv_status_t orv_sec_win_get_challenge_rpc_args_v1_t_unmarshall(const orv_otw_t *in,
                                                                orv_sec_win_get_challenge_rpc_args_v1_t *out)
{
    return orv_sec_ident44_unmarshall<orv_sec_win_get_challenge_rpc_args_v1_t,
                                      &orv_sec_win_get_challenge_rpc_args_v1_t::user_identity>(in, out);
}

const orv_codec_desc_t orv_sec_loopback_send_identity_rpc_args_v1_t_codec_desc =
    orv_codec_extern_desc<orv_sec_loopback_send_identity_rpc_args_v1_t,
                          orv_sec_loopback_send_identity_rpc_args_v1_t_marshall,
                          orv_sec_loopback_send_identity_rpc_args_v1_t_unmarshall>(
        "orv_sec_loopback_send_identity_rpc_args_v1_t", sizeof(orv_sec_loopback_send_identity_rpc_args_v1_t_otw_t));

const orv_codec_desc_t orv_sec_win_get_challenge_rpc_args_v1_t_codec_desc =
    orv_codec_extern_desc<orv_sec_win_get_challenge_rpc_args_v1_t, orv_sec_win_get_challenge_rpc_args_v1_t_marshall,
                          orv_sec_win_get_challenge_rpc_args_v1_t_unmarshall>(
        "orv_sec_win_get_challenge_rpc_args_v1_t", sizeof(orv_sec_win_get_challenge_rpc_args_v1_t_otw_t));
