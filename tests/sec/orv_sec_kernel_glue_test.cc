/* The security layers' load-list hooks: the load order (crypto, cipher)
 * and its reverse succeed and start nothing; the hooks nothing calls are
 * as empty. */
#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "rpc/sec/orv_sec_init.h"
#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_kernel_glue.h"

TEST(orv_sec_kernel_glue, HooksSucceedAndStartNothing)
{
    EXPECT_EQ(ORV_OK, orv_kernel_sec_crypto_init());
    EXPECT_EQ(ORV_OK, orv_kernel_sec_cipher_init());
    EXPECT_EQ(ORV_OK, orv_kernel_sec_wbd_init());
    EXPECT_EQ(ORV_OK, orv_kernel_sec_ucreds_init());
    EXPECT_FALSE(orv_sec_cipher_suite_table_check_initted());
    EXPECT_FALSE(orv_sec_check_initted());
    orv_kernel_sec_ucreds_shutdown();
    orv_kernel_sec_wbd_shutdown();
    orv_kernel_sec_cipher_shutdown();
    orv_kernel_sec_crypto_shutdown();
}
