/* Helpers of the security tests: hex text, random bytes, and a fixture that
 * keeps the cryptographic library started. */
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sec/orv_sec_cipher.h"
#include "tests/support/orv_test_hex.h"

namespace orv_sec_test {

typedef std::vector<orv_uint8_t> bytes;

using orv_test::hex;

inline std::string to_hex(const orv_uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const bytes &b) { return to_hex(b.data(), b.size()); }

inline bytes ascii(const std::string &s) { return bytes(s.begin(), s.end()); }

inline bytes random_bytes(std::mt19937 &rng, size_t n)
{
    bytes b(n);
    for (auto &x : b)
        x = (orv_uint8_t)rng();
    return b;
}

/* Keeps the library started for the duration of each test. */
class CipherSuiteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ORV_OK, orv_sec_cipher_suite_table_init()); }
    void TearDown() override { orv_sec_cipher_suite_table_shutdown(); }
};

}  // namespace orv_sec_test
