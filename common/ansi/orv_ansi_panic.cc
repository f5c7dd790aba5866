/* Provisional user-space end of a panic; the real reporting replaces it. */
#include <stdio.h>
#include <stdlib.h>

#include "common/orv_assert.h"

void orv_sys_panic(const char *file, int line, const char *str)
{
    fprintf(stdout, "PANIC at %s:%d\npanic: \"%s\"\n", file, line, str);
    fflush(stdout);
    abort();
}
