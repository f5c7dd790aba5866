/* What the realm text parsers (network configuration, exports) share: the
 * one status of a parse and the parser stack's size. */
#pragma once

#include "common/orv_types.h"

/* The parser stack holds this many entries; a parse needing more stops
 * with "yacc stack overflow". */
#define ORV_RM_REALM_PARSE_STACK_MAX 500000u

/* The first failure is kept, except that out of memory (5) always
 * replaces it. */
static inline void orv_rm_realm_parse_record(orv_status_t *status, orv_status_t st)
{
    if (st == ORV_E_NOMEM || (*status == ORV_OK && st != ORV_OK))
        *status = st;
}
