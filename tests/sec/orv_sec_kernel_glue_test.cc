/* The security layers' kernel glue, over both builds: the load-list hooks
 * (load order crypto, cipher, and its reverse) succeed and start nothing,
 * as do the hooks nothing calls; the three layers whose module lock a
 * once-procedure creates start, nest and stop on that lock, whichever of
 * their entry points comes first and with the cipher table holding the
 * random generator. */
#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "rpc/sec/orv_sec_init.h"
#include "sec/crypto/orv_sec_crypto_rand.h"
#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_kernel_glue.h"
#include "sec/orv_sec_opstats.h"

namespace {

TEST(orv_sec_kernel_glue, HooksSucceedAndStartNothing)
{
    EXPECT_EQ(ORV_OK, orv_kernel_sec_crypto_init());
    EXPECT_EQ(ORV_OK, orv_kernel_sec_cipher_init());
    EXPECT_EQ(ORV_OK, orv_kernel_sec_wbd_init());
    EXPECT_EQ(ORV_OK, orv_kernel_sec_ucreds_init());
    EXPECT_FALSE(orv_sec_cipher_suite_table_check_initted());
    EXPECT_FALSE(orv_sec_crypto_rand_check_initted());
    EXPECT_FALSE(orv_sec_opstats_check_initted());
    EXPECT_FALSE(orv_sec_check_initted());
    orv_kernel_sec_ucreds_shutdown();
    orv_kernel_sec_wbd_shutdown();
    orv_kernel_sec_cipher_shutdown();
    orv_kernel_sec_crypto_shutdown();
}

struct sec_layer {
    const char *name;
    orv_status_t (*init)(void);
    void (*shutdown)(void);
    orv_bool_t (*check_initted)(void);
};

const sec_layer kOnceLayers[] = {
    {"cipher suite table", orv_sec_cipher_suite_table_init, orv_sec_cipher_suite_table_shutdown,
     orv_sec_cipher_suite_table_check_initted},
    {"opstats", orv_sec_opstats_init, orv_sec_opstats_shutdown, orv_sec_opstats_check_initted},
    {"random generator", orv_sec_crypto_rand_init, orv_sec_crypto_rand_shutdown, orv_sec_crypto_rand_check_initted},
};

TEST(orv_sec_kernel_glue, LayersStartAndStopOnTheirOnceCreatedLocks)
{
    for (const sec_layer &l : kOnceLayers) {
        SCOPED_TRACE(l.name);
        EXPECT_FALSE(l.check_initted());
        ASSERT_EQ(ORV_OK, l.init());
        ASSERT_EQ(ORV_OK, l.init());
        EXPECT_TRUE(l.check_initted());
        l.shutdown();
        EXPECT_TRUE(l.check_initted());
        l.shutdown();
        EXPECT_FALSE(l.check_initted());
    }
    /* The table's start holds the generator: each keeps its own count. */
    ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init());
    ASSERT_EQ(ORV_OK, orv_sec_opstats_init());
    EXPECT_TRUE(orv_sec_crypto_rand_check_initted());
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_init());
    orv_sec_cipher_suite_table_shutdown();
    EXPECT_TRUE(orv_sec_crypto_rand_check_initted());
    EXPECT_TRUE(orv_sec_opstats_check_initted());
    orv_sec_crypto_rand_shutdown();
    orv_sec_opstats_shutdown();
    for (const sec_layer &l : kOnceLayers)
        EXPECT_FALSE(l.check_initted()) << l.name;
}

} // namespace
