/*
 * The provider's masked printing: a process-wide 64-bit mask, 0 at start;
 * a line is printed (to standard output, the library formatter) only when
 * its mask word shares a bit with the mask. Written without a lock.
 */
#pragma once

#include <stdarg.h>

#include "common/orv_types.h"

static constexpr orv_uint64_t ORV_MGMT_PROV_PRINT_DEBUG = 0x100000;    /* the provider's trace */
static constexpr orv_uint64_t ORV_MGMT_PROV_PRINT_TEARDOWN = 0x200000; /* teardown errors, string lists */

void orv_print_mask_set(orv_uint64_t bits);
void orv_print_mask_clear(orv_uint64_t bits);
orv_uint64_t orv_print_mask_get(void);
void orv_print_masked(orv_uint64_t mask, const char *format, ...);
/* Each string as "[%s] " under the teardown bit; "(none)" for null. */
void orv_print_string_list(const char *const *strings);

/* The provider's debug trace. */
#define ORV_MGMT_PROV_TRACE(...) orv_print_masked(ORV_MGMT_PROV_PRINT_DEBUG, __VA_ARGS__)
