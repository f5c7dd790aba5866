/*
 * The storage transport's PDU header printer of logsift: the fields of the
 * count captured bytes of one 48-byte header on the current line (fewer
 * bytes print the fields that lie within them and say so), then "\n".
 */
#pragma once

#include "common/orv_types.h"

void orv_logsift_ips_print_header(const orv_uint8_t *header, orv_uint32_t count);
