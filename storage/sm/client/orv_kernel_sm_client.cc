/* The storage-manager client's module load and unload hooks: the storage
 * access manager starts the client, so they do nothing. */
#include "storage/sm/client/orv_sm_client.h"

orv_status_t orv_kernel_sm_client_init(void) { return ORV_OK; }
void orv_kernel_sm_client_shutdown(void) {}
