/* The security layers' load-list hooks (see the header): all empty. */
#include "sec/orv_sec_kernel_glue.h"

#include "common/orv_error.h"

// The init hooks report success without touching any state, so they cannot make a load fail, and
// the shutdown hooks have nothing to undo in any order.
orv_status_t orv_kernel_sec_crypto_init(void) { return ORV_OK; }
void orv_kernel_sec_crypto_shutdown(void) {}
orv_status_t orv_kernel_sec_cipher_init(void) { return ORV_OK; }
void orv_kernel_sec_cipher_shutdown(void) {}
orv_status_t orv_kernel_sec_wbd_init(void) { return ORV_OK; }
void orv_kernel_sec_wbd_shutdown(void) {}
orv_status_t orv_kernel_sec_ucreds_init(void) { return ORV_OK; }
void orv_kernel_sec_ucreds_shutdown(void) {}
