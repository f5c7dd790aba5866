/*
 * The realm network configuration: its records and codecs are generated
 * from common/orv_realm_marshall.wire (entries at most 965, routers and
 * ranges at most 100 each); its one-line log form is written here.
 */
#pragma once

#include "common/orv_realm_marshall_wire.h"

/* orv_realm_netconfig_t_log (declared with the record): the prefix, then
 * per entry " <subnet> { netmask <addr> routers <addr>... ranges
 * <first>-<last>... }" (an empty list as " {}"), " {}" when there are no
 * entries; one log line. */

/* The parser's result is duplicated under this name: the configuration's
 * T_dup_simple (one block: the entries, then per entry its routers and
 * ranges; 2031 for an unknown address or subnet kind). */
inline orv_status_t orv_realm_rec_dup_simple(const orv_realm_netconfig_t *src, orv_realm_netconfig_t *dest)
{
    return orv_realm_netconfig_t_dup_simple(src, dest);
}
