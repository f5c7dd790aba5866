/* Provisional assertion and panic ends; the real reporting replaces them. */
#include "common/orv_assert.h"

#include <stdio.h>
#include <stdlib.h>

orv_bool_t orv_assert_core_enabled = ORV_TRUE;

void orv_assert_failed(const char *assert_string, const char *, const char *file, int line)
{
    fprintf(stdout, "ORV_ASSERT failed at %s:%d (assert was %s)\n", file, line, assert_string);
    fflush(stdout);
    abort();
}

void _orv_panic(const char *file, int line, const char *str)
{
    fprintf(stdout, "PANIC at %s:%d\npanic: \"%s\"\n", file, line, str);
    fflush(stdout);
    abort();
}

