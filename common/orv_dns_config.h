/* The platform's resolver configuration. */
#pragma once

/* Forgets cached name-server settings so the next resolution reads them
 * again (the bind cache calls it when it discards stale resolutions). The
 * module build has no resolver: nothing to do there. */
void orv_dns_config_reset(void);
