/*
 * The realm network-configuration text the realm manager keeps under the
 * blob key "net.subnets.blob": subnet blocks of a netmask, routers and
 * address ranges, and "ipaliases" blocks, which are skipped.
 *
 *     10.1.0.0/16 {
 *         netmask 255.255.0.0
 *         routers 10.1.0.1 10.1.0.2
 *         ipranges { 10.1.1.0 - 10.1.1.99 10.1.2.0 - 10.1.2.99 }
 *     }
 *
 * Parses of the process run one at a time under the module's parser
 * mutex; the module must be started first.
 */
#pragma once

#include "common/orv_realm.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

orv_status_t orv_rm_realm_netconfig_init(void);
orv_status_t orv_rm_realm_netconfig_shutdown(void);
orv_status_t orv_rm_realm_netconfig_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_rm_realm_netconfig_check_initted(void);

/* Parses text (text_len bytes; a zero byte is a character like any other).
 * Every message is appended to the growing buffer *err_buf (capacity
 * *err_len), which the caller frees from the main pool; *warn_buf is not
 * written. result (optional) is cleared first and on success receives the
 * configuration (free it with orv_realm_netconfig_t_free). 36 for a text
 * that is no configuration, a conversion's status for an address or subnet
 * it refuses, 5 when memory runs out. */
orv_status_t orv_rm_realm_netconfig_parse(const char *text, size_t text_len, char **warn_buf, size_t *warn_len,
                                          char **err_buf, size_t *err_len, orv_realm_netconfig_t *result);
