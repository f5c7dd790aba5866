/*
 * Log lines of addresses, subnets and address configurations, the names of
 * the interface types, and the routines behind the formatter's ~N (address
 * and port), ~A (address only) and ~n (subnet).
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_net_addr_wire.h" /* orv_net_addr_config_t_log, generated */

enum : orv_net_ifc_type_t {
    ORV_NET_IFC_TYPE_INVALID = 0,
    ORV_NET_IFC_TYPE_PRIMARY = 1,
    ORV_NET_IFC_TYPE_SECONDARY = 2,
};

/* "invalid", "primary", "secondary"; "(invalid)" for other values. */
const char *orv_net_ifc_type_to_string(orv_net_ifc_type_t type);
/* The type named by text, ignoring case; 8 when no name matches. type_out
 * (optional) is cleared first. */
orv_status_t orv_net_ifc_type_string_to_type(const char *text, orv_net_ifc_type_t *type_out);

/* "%s ~N\n" and "%s ~n\n" with the prefix. */
void orv_net_addr_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_net_addr_t *addr);
void orv_net_subnet_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_net_subnet_t *subnet);
/* "%s aliases\n", then each configuration with an empty prefix. */
void orv_net_addr_config_a_log(orv_log_prio_t priority, int flags, const char *prefix,
                               const orv_net_addr_config_a *configs);

/* Installs the ~N/~A and ~n routines in the formatter's printer table;
 * the network layer's start calls it. */
void orv_net_log_register_printers(void);
