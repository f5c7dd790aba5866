/* The process's environment, for the user build and the simulation alike
 * (a simulated run reads the same variables every time). */
#include <stdlib.h>

#include "common/orv_error.h"
#include "common/orv_getopt.h"

orv_status_t orv_sys_getenv(const char *env_var, const char **var_valp)
{
    *var_valp = getenv(env_var);
    return *var_valp != nullptr ? ORV_OK : ORV_E_LOOKUP_NOTHING;
}
