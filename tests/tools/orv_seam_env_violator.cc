/* An object that reads the environment itself instead of through
 * orv_sys_getenv: the seam check refuses it in shared code and lets the
 * kernel stand-in (--host) read its load-time parameters so. Never linked. */
#include <stdlib.h>

const char *orv_seam_env_violator(void) { return getenv("ORV_SEAM_ENV_VIOLATOR"); }
