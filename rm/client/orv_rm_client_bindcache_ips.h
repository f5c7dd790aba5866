/*
 * The bind cache's storage-transport side: the two parsed login key sets
 * made at the cache's start, and the header-digest setter new sessions go
 * through (the transport's own; tests put a failing one in its place).
 */
#pragma once

#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_txt_types.h"

extern orv_ips_txt_param_holder_t orv_rm_bindcache_login_txt_parsed_default;
extern orv_ips_txt_param_holder_t orv_rm_bindcache_login_txt_parsed_large_window;

extern orv_status_t (*orv_rm_bindcache_ips_set_digest)(orv_ips_idref_t *sidref, orv_bool_t header,
                                                       orv_ips_sec_digest_type_t type, orv_uint32_t size,
                                                       orv_uint32_t cipher_suite, const orv_sec_buffer_t *key_buf,
                                                       const orv_sec_cipher_key_t *key);
