/*
 * The security layers' hooks in the kernel module's load list. The cipher
 * suites, signing, wrapping, opstats and the primitives are the same code
 * in both builds; what the load list calls is below: the crypto and cipher
 * hooks (load: crypto, then cipher; unload in reverse) have nothing to do,
 * and the winbind client and the user credentials cache have empty hooks
 * that the load list does not call (the client core starts the cache at
 * the first mount; winbind use stays off in the module).
 */
#pragma once

#include "common/orv_types.h"

orv_status_t orv_kernel_sec_crypto_init(void);
void orv_kernel_sec_crypto_shutdown(void);
orv_status_t orv_kernel_sec_cipher_init(void);
void orv_kernel_sec_cipher_shutdown(void);
orv_status_t orv_kernel_sec_wbd_init(void);
void orv_kernel_sec_wbd_shutdown(void);
orv_status_t orv_kernel_sec_ucreds_init(void);
void orv_kernel_sec_ucreds_shutdown(void);
