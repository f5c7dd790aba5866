/*
 * Text of small base-type values for the file-system tools.
 */
#pragma once

#include "common/orv_types.h"

/* The decimal text of val in buf, keeping the leading digits when buf is
 * short (255 in 3 bytes is "25"); nothing for bufsize 0, otherwise always
 * terminated. */
void orv_uint8_t_to_string(orv_uint8_t val, char *buf, size_t bufsize);
