/*
 * Exercises the random generator through its public getters and through its module-wide state:
 * seven 64-bit registers, an upper and a lower position, a DES key schedule and the mutex that
 * guards them. The RandTest cases run between a start and a stop made by the fixture; the other
 * cases start and stop the module themselves or need it stopped. Since the state outlives each
 * test, every start must be paired with a stop.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sec/crypto/orv_sec_crypto_rand.h"
#include "sec/orv_sec_error.h"
#include "tests/sec/orv_sec_test_util.h"

using namespace orv_sec_test;

namespace {

// A failed start is fatal in SetUp, so the test body is then skipped.
class RandTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_init()); }
    void TearDown() override { orv_sec_crypto_rand_shutdown(); }
};

TEST_F(RandTest, BadSeedIsRefusedAndChangesNothing)
{
    // A copy of all seven registers, so a refused seed that had been partly mixed in would show.
    orv_uint64_t before[7];
    memcpy(before, orv_sec_crypto_rand_fsr, sizeof(before));
    orv_uint8_t b = 1;
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_RAND_SEED, orv_sec_crypto_rand_set_seed(nullptr, 8));
    EXPECT_EQ(ORV_SEC_CRYPTO_ERR_RAND_SEED, orv_sec_crypto_rand_set_seed(&b, 0));
    EXPECT_EQ(0, memcmp(before, orv_sec_crypto_rand_fsr, sizeof(before)));
}

/* One step recomputed by hand from the documented layout: the low words of
 * registers [upper] and [lower] through DES under the generator's key. */
TEST_F(RandTest, StepFollowsTheRegisterLayout)
{
    // Held from the snapshot to the step, so no other draw can move the registers in between. That
    // is why the step below is the variant that expects the lock to be held already.
    orv_sys_mutex_lock(&orv_sec_crypto_rand_global_protector);
    const orv_int32_t upper = orv_sec_crypto_rand_upper_idx, lower = orv_sec_crypto_rand_lower_idx;
    orv_uint64_t fsr[7];
    memcpy(fsr, orv_sec_crypto_rand_fsr, sizeof(fsr));
    orv_uint8_t block[8];
    // Bytes 0 to 3 take the low half of the upper register and bytes 4 to 7 that of the lower one,
    // least significant byte first.
    for (int i = 0; i < 4; i++) {
        block[i] = (orv_uint8_t)(fsr[upper] >> (8 * i));
        block[4 + i] = (orv_uint8_t)(fsr[lower] >> (8 * i));
    }
    orv_sec_crypto_des_encrypt(block, block, orv_sec_crypto_rand_key, ORV_SEC_CRYPTO_DES_ENCRYPT_MODE);
    orv_uint64_t v = orv_sec_crypto_rand_get_uint64_lock_held();
    orv_sys_mutex_unlock(&orv_sec_crypto_rand_global_protector);

    // The first half of the encrypted block is the output, which is why a 64-bit draw stays below
    // 2^32.
    EXPECT_EQ((orv_uint64_t)block[0] | (orv_uint64_t)block[1] << 8 | (orv_uint64_t)block[2] << 16 |
                  (orv_uint64_t)block[3] << 24,
              v);
    orv_uint64_t mixed = (orv_uint64_t)block[4] | (orv_uint64_t)block[5] << 8 | (orv_uint64_t)block[6] << 16 |
                         (orv_uint64_t)block[7] << 24;
    // The second half is XORed into the register the step read as upper; having only 32 bits, it
    // leaves that register's high half alone.
    EXPECT_EQ(fsr[upper] ^ mixed, orv_sec_crypto_rand_fsr[upper]);
    // Positions count down and wrap from 0 to 6.
    EXPECT_EQ(upper == 0 ? 6 : upper - 1, orv_sec_crypto_rand_upper_idx);
    /* Only the first round key is ever set; the rest stay zero. */
    for (int r = 1; r < 16; r++)
        EXPECT_EQ(bytes(8, 0), bytes(orv_sec_crypto_rand_key[r].key, orv_sec_crypto_rand_key[r].key + 8));
}

TEST_F(RandTest, PositionsCycleEverySevenSteps)
{
    const orv_int32_t upper = orv_sec_crypto_rand_upper_idx, lower = orv_sec_crypto_rand_lower_idx;
    // Upper runs four places ahead of lower, modulo 7. Adding 7 keeps the operand positive: upper
    // 1 and lower 4 give (1 - 4 + 7) % 7 = 4.
    EXPECT_EQ(4, (upper - lower + 7) % 7);
    for (int i = 0; i < 7; i++)
        orv_sec_crypto_rand_get_uint64();
    EXPECT_EQ(upper, orv_sec_crypto_rand_upper_idx);
    EXPECT_EQ(lower, orv_sec_crypto_rand_lower_idx);
}

/* Same seed, same key, same positions: same outputs (the discard of 21
 * steps and a draw of 14 leave the positions where they were). */
TEST_F(RandTest, ReseedingIsReproducible)
{
    const bytes seed = ascii("a seed of some thirty bytes....");
    std::vector<orv_uint64_t> first, second;
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_set_seed(seed.data(), (orv_uint32_t)seed.size()));
    // Seeding does not reset the positions, so the number of draws has to be a multiple of 7 for
    // the second run to start where the first did.
    for (int i = 0; i < 14; i++)
        first.push_back(orv_sec_crypto_rand_get_uint64());
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_set_seed(seed.data(), (orv_uint32_t)seed.size()));
    for (int i = 0; i < 14; i++)
        second.push_back(orv_sec_crypto_rand_get_uint64());
    EXPECT_EQ(first, second);
}

TEST_F(RandTest, OutputRanges)
{
    for (int i = 0; i < 20000; i++) {
        EXPECT_LT(orv_sec_crypto_rand_get_uint64(), 1ull << 32);
        // 65535 is outside the range of the 16-bit getter, although the type could hold it.
        EXPECT_NE(65535, orv_sec_crypto_rand_get_uint16());
        orv_bool_t b = orv_sec_crypto_rand_get_boolean();
        EXPECT_TRUE(b == 0 || b == 1);
    }
}

/* Five bytes: the top byte of a first word, then a second word little-endian. */
TEST_F(RandTest, BytesTakeTheTopOfAPartialWordFirst)
{
    const bytes seed = ascii("reproducible seed bytes");
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_set_seed(seed.data(), (orv_uint32_t)seed.size()));
    // Only w[0] and w[1] are compared, but seven words are drawn to bring the positions full
    // circle before the same seed is set again.
    orv_uint32_t w[7];
    for (auto &x : w)
        x = orv_sec_crypto_rand_get_uint32();
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_set_seed(seed.data(), (orv_uint32_t)seed.size()));
    orv_uint8_t buf[5];
    orv_sec_crypto_rand_get_bytes(buf, 5);
    // 5 % 4 = 1 byte is left over from whole words and is served first, from the top of its word.
    EXPECT_EQ((orv_uint8_t)(w[0] >> 24), buf[0]);
    EXPECT_EQ(w[1], (orv_uint32_t)buf[1] | (orv_uint32_t)buf[2] << 8 | (orv_uint32_t)buf[3] << 16 |
                        (orv_uint32_t)buf[4] << 24);
}

/* Started twice from the entropy source, the generator gives different
 * streams (the seed is not a constant). */
TEST(Rand, EachStartIsSeededAfresh)
{
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_init());
    orv_uint64_t a[4];
    for (auto &x : a)
        x = orv_sec_crypto_rand_get_uint64();
    // Stopped in between, so that the second start is a real one and seeds again.
    orv_sec_crypto_rand_shutdown();
    EXPECT_FALSE(orv_sec_crypto_rand_check_initted());
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_init());
    orv_uint64_t b[4];
    for (auto &x : b)
        x = orv_sec_crypto_rand_get_uint64();
    orv_sec_crypto_rand_shutdown();
    EXPECT_NE(0, memcmp(a, b, sizeof(a)));
}

/* A getter used while the module is stopped seeds the generator under its
 * own mutex instead of locking against itself. */
TEST(Rand, GetterBeforeStartDoesNotDeadlock)
{
    // Depends on the earlier tests having stopped the module.
    ASSERT_FALSE(orv_sec_crypto_rand_check_initted());
    orv_uint64_t v = orv_sec_crypto_rand_get_uint64();
    EXPECT_LT(v, 1ull << 32);
    // The draw loads the registers but does not count as a start: the module still reports itself
    // as stopped at the end.
    EXPECT_TRUE(orv_sec_crypto_rand_fsr_loaded);
    orv_uint8_t buf[33];
    orv_sec_crypto_rand_get_bytes(buf, sizeof(buf));
    EXPECT_FALSE(orv_sec_crypto_rand_check_initted());
}

TEST(RandStress, ConcurrentDrawsAndReseeds)
{
    ASSERT_EQ(ORV_OK, orv_sec_crypto_rand_init());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // t is captured by value because the loop variable changes while the threads run. Thread 0
        // also reseeds on every 100th round, 20 times in all, while the others draw.
        threads.emplace_back([t] {
            // 37 bytes are nine words and one byte, so each fill takes the partial-word path as
            // well.
            orv_uint8_t buf[37];
            for (int i = 0; i < 2000; i++) {
                if (t == 0 && i % 100 == 0)
                    orv_sec_crypto_rand_set_seed(buf, sizeof(buf));
                orv_sec_crypto_rand_get_bytes(buf, sizeof(buf));
                orv_sec_crypto_rand_get_uint16();
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // Read without the mutex, which is fine once all threads are joined. A position outside 0 to 6
    // would index past the seven registers.
    EXPECT_GE(orv_sec_crypto_rand_upper_idx, 0);
    EXPECT_LE(orv_sec_crypto_rand_upper_idx, 6);
    orv_sec_crypto_rand_shutdown();
}

}  // namespace
