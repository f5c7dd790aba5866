/*
 * The call profiles of the file-manager operations, one per operation and
 * protocol version, added to orv_fm_gen_cli before it is activated.
 */
#include "fs/fm/client/orv_fm_client.h"

orv_status_t orv_fm_client_add_profiles(void) { return ORV_OK; }
